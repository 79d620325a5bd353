#pragma once

#include "platform/DirectoryScan.h"

#include <QByteArray>

namespace kestrove {

// Reads a folder's entries with getdents64 on a descriptor it owns, many at a
// time, without building paths. "." and ".." are skipped. Names are bytes.
class DirectoryReader {
public:
    using Entry = DirectoryScan::Entry;

    // Opens `path` (O_DIRECTORY | O_NOFOLLOW unless `followLink`); check isOpen()/error().
    explicit DirectoryReader(const QByteArray& path, bool followLink = true);
    // Opens `name` relative to an open folder.
    DirectoryReader(int dirfd, const char* name, bool followLink = false);
    // Takes ownership of an open folder descriptor.
    static DirectoryReader adopt(int fd);
    ~DirectoryReader();
    DirectoryReader(DirectoryReader&& other) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    DirectoryReader& operator=(DirectoryReader&&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // errno of the failed open or read; 0 when none.
    int error() const { return m_error ? m_error : m_scan.error(); }

    // The next entry; false at the end or on a read error (see error()).
    bool next(Entry& entry);
    // True when the entries of the last bulk read are used up (the next call
    // of next() reads again).
    bool bufferDrained() const { return m_scan.bufferDrained(); }

    // Asks for large pages behind a large buffer that a listing fills (one
    // page fault per 2 MiB instead of per 4 KiB); a hint only, smaller
    // buffers are left alone.
    static void adviseLargeBuffer(void* data, size_t bytes);

private:
    explicit DirectoryReader(int fd);

    int m_fd = -1;
    int m_error = 0;
    char* m_buffer = nullptr;
    DirectoryScan m_scan;
};

} // namespace kestrove
