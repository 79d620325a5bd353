#pragma once

#include <cstdint>
#include <string_view>

namespace kestrove {

// getdents64 on a folder descriptor the caller keeps open, into a buffer the
// caller owns and reuses: for tree walks that hold many folders open at once
// and read thousands of them (DirectoryReader owns its descriptor and buffer).
// "." and ".." are skipped; names are bytes.
class DirectoryScan {
public:
    struct Entry {
        std::string_view name; // NUL-terminated; valid until the next call of next()
        uint64_t inode = 0;
        unsigned char type = 0; // DT_* (DT_UNKNOWN when the file system doesn't say)
    };

    DirectoryScan(int fd, char* buffer, long capacity) : m_fd(fd), m_buffer(buffer), m_capacity(capacity) {}

    // The next entry (its name NUL-terminated, valid until the next call); false at the end or
    // on a read error (see error()).
    bool next(Entry& entry);
    // True when the entries of the last bulk read are used up.
    bool bufferDrained() const { return m_pos >= m_size; }
    int error() const { return m_error; }

    // Opens a subfolder read-only, never following a link; -1 with errno set.
    static int openChild(int dirfd, const char* name);
    // Opens the folder above an open one (its ".."); -1 with errno set.
    static int openAbove(int fd);
    static void close(int fd);
    // Inode and device (makedev form) of an open descriptor.
    static bool identify(int fd, uint64_t* inode, uint64_t* device);

private:
    int m_fd;
    char* m_buffer;
    long m_capacity;
    long m_size = 0;
    long m_pos = 0;
    int m_error = 0;
    bool m_done = false;
};

} // namespace kestrove
