#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// SHA-256 of a file's contents, for comparing files by their contents
// (duplicates, folder sync, drive backups) and the checksums window.
namespace Hashing {

// The digest as 64 lower-case hexadecimal characters, or none when the file
// can't be opened or read (a folder included). Read in 64 KiB chunks with one
// reused buffer (each chunk is hashed while it is still in the processor's
// cache), through the page cache, which is left as it was found for
// other programs: nothing is written out or dropped. Synchronous, on the
// caller's thread.
std::optional<QString> sha256(const QUrl& file);
std::optional<QString> sha256OfPath(const QByteArray& path);
// The same for a file the caller opened (and checked) and keeps open: read
// from the descriptor's offset to the end.
std::optional<QString> sha256OfDescriptor(int fd);

// The SHA-256, SHA-1 and MD5 digests of one file, lower-case hexadecimal.
struct Checksums {
    QString sha256;
    QString sha1;
    QString md5;
    bool operator==(const Checksums&) const = default;
};
// All three from one pass over a regular file (not through a final symbolic
// link), in 64 KiB chunks. None when the file can't be opened or is not a
// regular file, when a read fails part of the way (a digest of part of a file
// would pass for the file's), or when `cancelled` answers true between chunks.
// Synchronous, on the caller's thread.
std::optional<Checksums> checksums(const QUrl& file, const std::function<bool()>& cancelled = {});

} // namespace Hashing
} // namespace kestrove
