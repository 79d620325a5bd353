#pragma once

#include "platform/AtomicFile.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace kestrove {

// A regular file opened for reading the safe way for files found in a
// folder: no final link followed, no wait on a FIFO, and nothing but a
// regular file accepted. Closed when it goes.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path`; not open (and `error` set) when it is missing, a link
    // (unless `followLinks`: then the file it leads to), a folder, a FIFO or
    // device, or can't be opened.
    static RegularFile open(const QByteArray& path, bool followLinks = false);

    bool isOpen() const { return m_fd >= 0; }
    // errno of the failed open; EINVAL for an item that is no regular file.
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // What fstat said when it was opened.
    int64_t size() const { return m_size; }
    mode_t mode() const { return m_mode; } // permission bits
    uint64_t device() const { return m_device; }
    uint64_t inode() const { return m_inode; }
    // Seconds since 1970 of its last content change.
    double modified() const { return m_modified; }

    // The first `limit` bytes (fewer when it is shorter).
    QByteArray head(int64_t limit) const;
    // The whole file up to `limit` bytes (tooLarge beyond).
    AtomicFile::ReadResult readAll(int64_t limit) const;

    // Gives the descriptor to the caller, who closes it.
    int release();
    // A stdio stream for reading with blocking reads, which takes the
    // descriptor over (this object is no longer open); null on failure, the
    // file then stays open here.
    FILE* takeStream();

private:
    int m_fd = -1;
    int m_error = 0;
    int64_t m_size = 0;
    mode_t m_mode = 0;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    double m_modified = 0;
};

// Questions about what this process may do with an item, as the system
// answers them for its effective user.
namespace FileAccess {

// Whether the item at `path` (links followed) may be written to.
bool canWrite(const QByteArray& path);
// Whether the file at `path` (links followed) may be run.
bool canRun(const QByteArray& path);

} // namespace FileAccess
} // namespace kestrove
