#pragma once

#include <QByteArray>
#include <cstdint>
#include <string_view>

namespace kestrove {

// Reads a folder's entries with getdents64 on an open descriptor, many at a
// time, without building paths. "." and ".." are skipped. Names are bytes.
class DirectoryReader {
public:
    struct Entry {
        std::string_view name; // valid until the next call of next()
        uint64_t inode = 0;
        unsigned char type = 0; // DT_* (DT_UNKNOWN when the file system doesn't say)
    };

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
    int error() const { return m_error; }

    // The next entry; false at the end or on a read error (see error()).
    bool next(Entry& entry);
    // True when the entries of the last bulk read are used up (the next call
    // of next() reads again).
    bool bufferDrained() const { return m_pos >= m_size; }

private:
    DirectoryReader() = default;
    bool fill();

    int m_fd = -1;
    int m_error = 0;
    char* m_buffer = nullptr;
    long m_size = 0;
    long m_pos = 0;
    bool m_done = false;
};

} // namespace kestrove
