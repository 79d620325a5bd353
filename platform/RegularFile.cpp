/*
 * Opens a path for reading, accepts it only if the opened descriptor is a regular file, and keeps
 * that descriptor with the facts of one fstat. open() fills the object; head() and readAll() read
 * through the descriptor, while release() and takeStream() hand it on. An m_fd of -1 means not
 * open, which is how the destructor and the moves keep to one owner.
 */
#include "platform/RegularFile.h"

#include "platform/MountStall.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrove {

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(other.m_error), m_size(other.m_size), m_mode(other.m_mode),
      m_device(other.m_device), m_inode(other.m_inode), m_modified(other.m_modified) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep its dead number.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
        m_size = other.m_size;
        m_mode = other.m_mode;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_modified = other.m_modified;
    }
    return *this;
}

RegularFile RegularFile::open(const QByteArray& path, bool followLinks) {
    RegularFile file;
    MountStall::at(path);
    // O_NONBLOCK lets the open of a FIFO without a writer return, so that the type check below can
    // refuse it.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        file.m_error = errno;
        return file;
    }
    struct ::stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        // errno is stored before close() can change it.
        file.m_error = examined ? EINVAL : errno;
        ::close(fd);
        return file;
    }
    file.m_fd = fd;
    file.m_size = int64_t(st.st_size);
    // Drops the file type: 0100644 becomes 0644.
    file.m_mode = st.st_mode & 07777;
    file.m_device = uint64_t(st.st_dev);
    file.m_inode = uint64_t(st.st_ino);
    file.m_modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    return file;
}

QByteArray RegularFile::head(int64_t limit) const {
    if (m_fd < 0) return {};
    return AtomicFile::readHead(m_fd, limit);
}

AtomicFile::ReadResult RegularFile::readAll(int64_t limit) const {
    if (m_fd < 0) return {};
    return AtomicFile::readOpenFile(m_fd, limit);
}

int RegularFile::release() {
    return std::exchange(m_fd, -1);
}

FILE* RegularFile::takeStream() {
    if (m_fd < 0) return nullptr;
    // Opened without waiting on a FIFO; a regular file reads as before.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* stream = ::fdopen(m_fd, "rb");
    if (!stream) {
        m_error = errno;
        return nullptr;
    }
    // fclose() on the stream now closes the descriptor; a second close in the destructor could hit
    // a number reused elsewhere.
    m_fd = -1;
    return stream;
}

namespace FileAccess {

bool canWrite(const QByteArray& path) {
    return ::access(path.constData(), W_OK) == 0;
}

bool canRun(const QByteArray& path) {
    return ::access(path.constData(), X_OK) == 0;
}

} // namespace FileAccess
} // namespace kestrove
