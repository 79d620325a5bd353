#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kestrove {

// Stored state (settings, journal entries, undo history, pins, notes, marker
// files of a folder) is written whole or not at all, and read defensively: a
// FIFO, a device or a link in a file's place never hangs or floods a reader.
namespace AtomicFile {

// The largest file `read` takes unless told otherwise.
inline constexpr int64_t defaultReadLimit = 16 * 1024 * 1024;

// Writes `data` to an exclusive temporary file beside `path`, syncs it,
// renames it over `path` and syncs the folder, so readers see the old or the
// new content, never a mix, also after a power cut. Creates missing parent
// folders. Returns false (errno set) on failure; `path` is then untouched.
bool write(const QByteArray& path, const QByteArray& data, int mode = 0600);
// The same without the syncs, for what can be made again (a cache): readers
// still see the old or the new content, but after a power cut the file may
// be empty or hold less.
bool writeUnsynced(const QByteArray& path, const QByteArray& data, int mode = 0600);

enum class ReadStatus : uint8_t {
    ok,
    missing,    // nothing by that name (ENOENT, ENOTDIR)
    notRegular, // a folder, FIFO, device, socket or symbolic link
    tooLarge,   // larger than the limit
    failed,     // any other error; `error` holds errno
};

struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    QByteArray data;
    int error = 0;
    bool ok() const { return status == ReadStatus::ok; }
};

// Reads a regular file without following a link at the last component and
// without blocking on a FIFO, up to `limit` bytes.
ReadResult readRegular(const QByteArray& path, int64_t limit = defaultReadLimit);
// The same relative to an open folder.
ReadResult readRegularAt(int folderFd, const QByteArray& name, int64_t limit = defaultReadLimit);
// The same for a file the caller opened itself (O_NONBLOCK|O_NOFOLLOW), for
// example to hold a lock on it while it is read; reads from its offset.
ReadResult readOpenFile(int fd, int64_t limit = defaultReadLimit);
// The first `limit` bytes of an open file, read from its start whatever its
// offset (fewer when it is shorter or a read fails part way).
QByteArray readHead(int fd, int64_t limit);

// The whole file, or none when it is missing or can't be read as above.
std::optional<QByteArray> read(const QByteArray& path, int64_t limit = defaultReadLimit);

// Renames an unreadable stored file to `<path>.corrupt-<yyyyMMdd-HHmmss>` (a
// free name), so nothing is ever written over what could not be read.
// Returns the new path, or empty when nothing was there or renaming failed.
QByteArray setAside(const QByteArray& path);

} // namespace AtomicFile
} // namespace kestrove
