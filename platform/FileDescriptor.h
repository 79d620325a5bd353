#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kestrove {

// An owned file descriptor with the few calls that streaming bodies to and
// from files needs. Paths are bytes; errno of the last failure is kept.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd), m_error(other.m_error) {
        other.m_fd = -1;
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    static FileDescriptor openForReading(const QByteArray& path);
    // Opens for writing, creating it (with `mode`, less the umask) when missing; `exclusive`
    // fails when it exists, `truncate` empties it.
    static FileDescriptor openForWriting(const QByteArray& path, bool exclusive = false,
                                         bool truncate = false, int mode = 0600);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int error() const { return m_error; }

    // Reads up to `length` bytes (retrying on EINTR); 0 at the end, -1 on failure.
    int64_t read(char* buffer, int64_t length);
    // Reads until `length` bytes or the end; -1 on failure.
    int64_t readFully(char* buffer, int64_t length);
    // Writes everything; false on failure.
    bool writeAll(const char* data, int64_t length);
    bool truncate(int64_t length);
    int64_t seekToEnd();
    bool seek(int64_t offset);
    // Size from fstat, -1 on failure.
    int64_t size();
    bool close();

    static QString errorText(int error);
    static int64_t sizeOf(const QByteArray& path); // -1 when it can't be read
    static bool remove(const QByteArray& path);

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace kestrove
