/*
 * Wraps one POSIX descriptor so that reads and writes interrupted by a signal are retried and the
 * errno of a failed call is kept in the object. Results are reported by return value. A success
 * doesn't clear the stored errno, so it means something only right after a failure. Reads, writes
 * and seeks share the descriptor's single file position, so their order matters. The path-based
 * helpers at the end need no open object; the move among them builds on the descriptor methods
 * when a plain rename can't cross file systems.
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

// Closes what this object held before taking over the other's descriptor, which is then set to -1
// so that one owner remains.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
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

// `mode` counts only when the file is created, and the umask reduces it. With `exclusive` an
// existing name fails with EEXIST. With neither flag, old bytes beyond those written stay in the
// file.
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

// A count below `length` means the end was reached: asking 16 bytes of a 10-byte file reads 10,
// then 0, and returns 10. After a failure the bytes already read are not reported, though the
// position has moved past them.
int64_t FileDescriptor::readFully(char* buffer, int64_t length) {
    int64_t done = 0;
    while (done < length) {
        const int64_t n = read(buffer + done, length - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// On failure part of the data may already be in the file.
bool FileDescriptor::writeAll(const char* data, int64_t length) {
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_error = errno;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

bool FileDescriptor::truncate(int64_t length) {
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
    // Forgotten even when close fails, because Linux has released the number by then and a second
    // close could hit another file.
    m_fd = -1;
    if (rc != 0) m_error = errno;
    return rc == 0;
}

QString FileDescriptor::errorText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

// Follows links; -1 stands for a missing path as well as for anything but a regular file.
int64_t FileDescriptor::sizeOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool FileDescriptor::remove(const QByteArray& path) {
    return ::unlink(path.constData()) == 0;
}

bool FileDescriptor::moveReplacing(const QByteArray& from, const QByteArray& to, int* error) {
    auto fail = [error](int code) {
        if (error) *error = code;
        return false;
    };
    if (::rename(from.constData(), to.constData()) == 0) return true;
    if (errno != EXDEV) return fail(errno);

    // Another file system: copy into a new temporary file beside the target,
    // put it on disk, rename it over the target, and only then remove the source.
    FileDescriptor in(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.isOpen()) return fail(errno);
    struct stat st {};
    if (::fstat(in.fd(), &st) != 0) return fail(errno);
    // A plain rename moves items of any type; across file systems only regular files are moved.
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    const qsizetype slash = to.lastIndexOf('/');
    // Keeps the slash: "/a/b" gives "/a/", while a bare "b" gives an empty folder, meaning the
    // current one.
    const QByteArray folder = slash < 0 ? QByteArray() : to.left(slash + 1);
    QByteArray temp;
    FileDescriptor out;
    for (int attempt = 0; attempt < 16 && !out.isOpen(); ++attempt) {
        temp = folder + TemporaryNames::partialPrefix +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        out = FileDescriptor(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    st.st_mode & 07777));
        // Only a taken name is worth another try with a fresh UUID.
        if (!out.isOpen() && errno != EEXIST) return fail(errno);
    }
    if (!out.isOpen()) return fail(EEXIST);
    // Takes the errno by value, before the close and unlink here can overwrite it.
    auto discard = [&](int code) {
        out.close();
        ::unlink(temp.constData());
        return fail(code);
    };
    // The umask may have cut the mode given to open.
    if (::fchmod(out.fd(), st.st_mode & 07777) != 0) return discard(errno);
    bool inKernel = true;
    QByteArray buffer;
    for (;;) {
        if (inKernel) {
            // Null offsets make the call advance both file positions, which lets the fallback
            // below continue without a seek.
            const ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                return discard(errno);
            inKernel = false; // plain reads and writes from where the call stopped
            buffer.resize(1 << 20);
            continue;
        }
        const int64_t r = in.read(buffer.data(), buffer.size());
        if (r == 0) break;
        if (r < 0) return discard(in.error());
        if (!out.writeAll(buffer.constData(), r)) return discard(out.error());
    }
    // Data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (::fdatasync(out.fd()) != 0) return discard(errno);
    if (!out.close()) return discard(out.error());
    if (::rename(temp.constData(), to.constData()) != 0) return discard(errno);
    FileDescriptor dir(
        ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable before the source goes; a failure here is ignored.
    if (dir.isOpen()) (void)::fsync(dir.fd());
    // On failure the target is already replaced and the source still exists.
    if (::unlink(from.constData()) != 0) return fail(errno);
    return true;
}

} // namespace kestrove
