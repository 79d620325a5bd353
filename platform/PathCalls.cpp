/*
 * Single path and descriptor steps, each a thin layer over a system call or FileCalls. The tree
 * removals open the parent folder and pass that descriptor with the item's name to FileCalls,
 * which does the walk. Nothing is kept between calls, and descriptors handed out belong to the
 * caller.
 */
#include "platform/PathCalls.h"

#include "platform/FileCalls.h"
#include "platform/MountStall.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::PathCalls {

bool exists(const QByteArray& path) {
    MountStall::at(path);
    struct ::stat st {};
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0;
}

bool isFolder(const QByteArray& path) {
    MountStall::at(path);
    struct ::stat st {};
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QByteArray& path) {
    struct ::stat st {};
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool makeFolder(const QByteArray& path, int mode) {
    return ::mkdir(path.constData(), mode_t(mode)) == 0;
}

QByteArray makeUniqueFolder(const QByteArray& pattern) {
    // mkdtemp writes the chosen name over the X's, so it works on a copy; data() detaches that
    // copy from the caller's pattern.
    QByteArray path = pattern;
    if (!::mkdtemp(path.data())) return {};
    return path;
}

bool removeTree(const QByteArray& path) {
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return false;
    return FileCalls::removeTree(parent.get(), name.constData()) == 0;
}

bool removeTreeOnItsDisk(const QByteArray& path) {
    struct ::stat top {};
    if (::lstat(path.constData(), &top) != 0) return false;
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return false;
    // The disk is the item's own, not its parent's: when `path` is itself a mount point, lstat
    // reports the mounted disk, and that one counts as home.
    const dev_t disk = top.st_dev;
    return FileCalls::removeTree(parent.get(), name.constData(),
                                 [disk](const struct ::stat& entry) { return entry.st_dev == disk; }) == 0;
}

std::optional<QByteArray> linkTarget(const QByteArray& path) {
    QByteArray target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0) return std::nullopt;
        // readlink neither ends the text with a null nor reports a cut, so only a result shorter
        // than the buffer is known to be whole. One of 4096 bytes is read again with 8192, and so
        // on up to a buffer of 1 MiB.
        if (n < target.size()) {
            target.truncate(qsizetype(n));
            return target;
        }
        if (target.size() >= (1 << 20)) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(target.size() * 2);
    }
}

int openItem(const QByteArray& path) {
    return ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int statusOf(int fd, struct ::stat* status) {
    return ::fstat(fd, status);
}

int duplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

} // namespace kestrove::PathCalls
