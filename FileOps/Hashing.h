#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// SHA-256 of a file's contents, for read-back verification of copies, folder
// sync and the checksums window.
namespace Hashing {

// The digest as 64 lower-case hexadecimal characters, or none when the file
// can't be opened or read (a folder included). Reads the disk rather than the
// page cache: the file's pages are written out and dropped from the cache
// first, and the file is read in 4 MiB chunks with one reused buffer.
// Synchronous, on the caller's thread.
std::optional<QString> sha256(const QUrl& file);
std::optional<QString> sha256OfPath(const QByteArray& path);
// The same for a file the caller opened (and checked) and keeps open: read
// from the descriptor's offset to the end.
std::optional<QString> sha256OfDescriptor(int fd);

} // namespace Hashing
} // namespace kestrove
