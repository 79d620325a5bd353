/*
 * Reads and changes the immutable attribute through the inode flag ioctls on a descriptor of the
 * item itself. Both functions open through one helper, which turns away anything but regular files
 * and folders, and map ioctl failures the same way.
 */
#include "platform/FileFlags.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::FileFlags {

namespace {

// Opens a regular file or folder for its attributes; -1 with errno.
int openForFlags(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The entry can change after the lstat: O_NOFOLLOW refuses a link put there since, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

int flagsError() {
    return errno == ENOTTY ? EOPNOTSUPP : errno;
}

} // namespace

int setImmutable(const QByteArray& path, bool immutable) {
    const int fd = openForFlags(path);
    if (fd < 0) return errno;
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = flagsError();
    } else {
        const int wanted = (flags & ~FS_IMMUTABLE_FL) | (immutable ? FS_IMMUTABLE_FL : 0);
        // Asking for the state already set writes nothing, so it needs no privilege.
        if (wanted != flags && ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) error = flagsError();
    }
    ::close(fd);
    return error;
}

int isImmutable(const QByteArray& path) {
    const int fd = openForFlags(path);
    if (fd < 0) return -1;
    int flags = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    // Mapped before close, which may overwrite errno.
    const int error = rc != 0 ? flagsError() : 0;
    ::close(fd);
    if (rc != 0) {
        errno = error;
        return -1;
    }
    return (flags & FS_IMMUTABLE_FL) ? 1 : 0;
}

} // namespace kestrove::FileFlags
