/*
 * Wraps the POSIX calls on one owned descriptor: the open functions hand back an object that is
 * either open or carries the errno, and reads, writes and seeks then share the kernel's file
 * offset. A failed call stores errno in m_error, which a later success doesn't clear, so check the
 * return value first.
 */
#include "platform/FileDescriptor.h"

#include "platform/TemporaryNames.h"

#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // Closing comes first, or the descriptor held until now would leak; the self-assignment
        // check keeps this from closing the one being kept.
        close();
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

FileDescriptor FileDescriptor::openForReading(const QByteArray& path) {
    FileDescriptor f(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!f.isOpen()) f.m_error = errno;
    return f;
}

FileDescriptor FileDescriptor::openForWriting(const QByteArray& path, bool exclusive, bool truncate,
                                              int mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (exclusive) flags |= O_EXCL | O_NOFOLLOW;
    if (truncate) flags |= O_TRUNC;
    FileDescriptor f(::open(path.constData(), flags, mode_t(mode)));
    if (!f.isOpen()) f.m_error = errno;
    return f;
}

int64_t FileDescriptor::read(char* buffer, int64_t length) {
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(length));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        m_error = errno;
        return -1;
    }
}

int64_t FileDescriptor::readFully(char* buffer, int64_t length) {
    int64_t done = 0;
    while (done < length) {
        const int64_t n = read(buffer + done, length - done);
        if (n < 0) return -1;
        // End of file before the requested length: with 10 asked and 6 left, the result is 6, not
        // an error.
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool FileDescriptor::writeAll(const char* data, int64_t length) {
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_error = errno;
            return false;
        }
        // A write may take only part of the data, so the next round continues after the bytes
        // accepted.
        data += n;
        length -= n;
    }
    return true;
}

bool FileDescriptor::truncate(int64_t length) {
    // The file offset stays where it was; after shrinking, seek before writing or a gap of zeros
    // appears.
    if (::ftruncate(m_fd, off_t(length)) == 0) return true;
    m_error = errno;
    return false;
}

int64_t FileDescriptor::seekToEnd() {
    const off_t r = ::lseek(m_fd, 0, SEEK_END);
    if (r < 0) m_error = errno;
    return r;
}

bool FileDescriptor::seek(int64_t offset) {
    if (::lseek(m_fd, off_t(offset), SEEK_SET) >= 0) return true;
    m_error = errno;
    return false;
}

int64_t FileDescriptor::size() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        return -1;
    }
    return st.st_size;
}

bool FileDescriptor::close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    // Forgotten even when close fails: Linux has already freed the number, and a second close
    // could hit a file opened since by another thread.
    m_fd = -1;
    if (rc != 0) m_error = errno;
    return rc == 0;
}

QString FileDescriptor::errorText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

int64_t FileDescriptor::sizeOf(const QByteArray& path) {
    struct stat st {};
    // Links are followed, and a folder, FIFO or device also gives -1.
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool FileDescriptor::remove(const QByteArray& path) {
    return ::unlink(path.constData()) == 0;
}

} // namespace kestrove
