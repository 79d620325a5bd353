#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QSet>
#include <cstdint>
#include <optional>

struct statx;

namespace kestrove {

// One entry's status as statx reports it. Birth time falls back to the
// modification time on file systems that don't keep it.
struct FileStatus {
    uint32_t mode = 0;
    uint64_t inode = 0;
    uint64_t device = 0; // makedev(major, minor) of the file system
    uint32_t links = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t size = 0;
    int64_t blocks = 0; // 512-byte blocks allocated
    uint64_t attributes = 0; // STATX_ATTR_* bits
    bool hasBirth = false;
    Date birth;
    Date modified;
    Date changed;
    Date accessed;

    bool isDirectory() const;
    bool isRegular() const;
    bool isSymlink() const;
    bool isImmutable() const;

    // statx relative to an open folder (AT_FDCWD for the current one); errno is
    // kept on failure. `follow` follows a final symbolic link.
    static std::optional<FileStatus> read(int dirfd, const char* name, bool follow = false);
    static std::optional<FileStatus> read(const QByteArray& path, bool follow = false);
    // Fills from a raw statx record (the listing's hot loop uses this).
    static FileStatus fromStatx(const struct ::statx& sx);
};

// The names a folder lists in its ".hidden" file, the convention Linux file
// managers share for hiding entries without a leading dot. Missing or
// unreadable files give an empty set.
namespace HiddenFile {
QSet<QByteArray> namesIn(int dirfd);
QSet<QByteArray> namesIn(const QByteArray& folderPath);
QSet<QByteArray> parse(const QByteArray& content);
} // namespace HiddenFile

} // namespace kestrove
