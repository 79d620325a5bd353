/*
 * Creates a file exclusively, fills it through its descriptor and takes the name away again unless
 * finish() succeeds. create() records the device and inode of what it opened, and discard() and a
 * failed finish() compare them with what the name holds before unlinking. A descriptor of -1 means
 * nothing is left to close or remove, so the destructor does nothing after finish(), discard() or
 * a move.
 */
#include "platform/NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrove {

namespace {

// Removes the name only while it still holds the file made here.
void removeIfOurs(int folder, const QByteArray& name, uint64_t device, uint64_t inode) {
    struct ::stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode) ::unlinkat(folder, name.constData(), 0);
}

} // namespace

NewFile::~NewFile() {
    discard();
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder), m_name(std::move(other.m_name)), m_fd(std::exchange(other.m_fd, -1)),
      m_error(other.m_error), m_device(other.m_device), m_inode(other.m_inode) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // An unfinished file held here is removed first, while its folder, name and identity are
        // still known.
        discard();
        m_folder = other.m_folder;
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

NewFile NewFile::create(int folder, const QByteArray& name, int mode) {
    NewFile file;
    file.m_folder = folder;
    file.m_name = name;
    int fd = -1;
    do {
        // O_EXCL also refuses a name held by a dangling link; the process's umask may clear bits
        // of mode.
        fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.m_error = errno;
        return file;
    }
    file.m_fd = fd;
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
        // Unknown identity: the name can't be removed safely, so it stays.
        file.m_error = errno;
        ::close(fd);
        file.m_fd = -1;
        return file;
    }
    file.m_device = uint64_t(st.st_dev);
    file.m_inode = uint64_t(st.st_ino);
    return file;
}

NewFile NewFile::create(const QByteArray& path, int mode) {
    return create(AT_FDCWD, path, mode);
}

bool NewFile::write(const QByteArray& data) {
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    // One call may take only part of the data: if 4 of 10 bytes go out, done is 4 and the next
    // call offers the other 6.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    return true;
}

FILE* NewFile::openStream() {
    if (m_fd < 0) {
        m_error = EBADF;
        return nullptr;
    }
    // The copy shares its file offset with m_fd, but output still buffered in the stream is not in
    // the file yet: close the stream before finish().
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        m_error = errno;
        return nullptr;
    }
    FILE* stream = ::fdopen(copy, "wb");
    if (!stream) {
        m_error = errno;
        ::close(copy);
    }
    return stream;
}

bool NewFile::finish(bool sync) {
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    bool ok = true;
    if (sync && ::fsync(m_fd) != 0) {
        m_error = errno;
        ok = false;
    }
    // Linux releases the descriptor even when close fails, so it is given up first and not closed
    // twice. An fsync error is kept over one from close.
    if (::close(std::exchange(m_fd, -1)) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    if (!ok) removeIfOurs(m_folder, m_name, m_device, m_inode);
    return ok;
}

void NewFile::discard() {
    if (m_fd < 0) return;
    ::close(std::exchange(m_fd, -1));
    removeIfOurs(m_folder, m_name, m_device, m_inode);
}

} // namespace kestrove
