#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteLocation.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace kestrove {

// The file record of a server item: panes and views show server items through
// the same record as local ones, with a server location as the parent URL.
namespace RemoteFileItem {

// Bits of a server record's flags for an item that is neither a file nor a
// folder (kind other): what it is, so that it shows as that.
constexpr uint32_t namedPipeFlag = 0x10000;
constexpr uint32_t socketFlag = 0x20000;
constexpr uint32_t deviceFlag = 0x40000;

// A record for a listed server item in the folder `location` (id: FNV-1a of its path).
FileItem make(const RemoteItem& remote, const RemoteLocation& location);
// The record's parent is a server location.
bool isRemote(const FileItem& item);
// The server location of a server record; none for local records.
std::optional<RemoteLocation> location(const FileItem& item);
// The server item of a server record (its location's path, folder flag, size,
// the date when later than 1970-01-01 00:00:01, no tag); none for local records.
std::optional<RemoteItem> item(const FileItem& item);
// 64-bit FNV-1a of a server path's UTF-8 bytes.
uint64_t id(const QString& path);

} // namespace RemoteFileItem
} // namespace kestrove
