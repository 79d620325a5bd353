/*
 * Makes, renames and removes items by path, and works out the path of a folder known by its
 * descriptor. makeFolders climbs to an ancestor that exists and creates the missing folders on the
 * way back down, while makeRealFolder makes one level and looks at the item itself. pathOf asks
 * /proc first; if that answer doesn't hold, it walks up to the root, and nameIn searches each
 * parent for the folder just left.
 */
#include "platform/LocalFolder.h"

#include "platform/DirectoryScan.h"
#include "platform/FileUrl.h"

#include <QList>
#include <dirent.h>
#include <fcntl.h>
#include <memory>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::LocalFolder {

int makeFolders(const QByteArray& path, int mode) {
    if (path.isEmpty()) return ENOENT;
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const QByteArray parent = FileUrl::parentPath(path);
    // A path that is its own parent ends the recursion.
    if (parent != path) {
        if (const int error = makeFolders(parent, mode)) return error;
    }
    if (::mkdir(path.constData(), mode_t(mode)) == 0) return 0;
    const int error = errno;
    // Another process may have made the folder since the first look, which is as good as making it
    // here. The errno of mkdir is kept aside because this stat can overwrite it.
    if (error == EEXIST && ::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
}

int makeRealFolder(const QByteArray& path, int mode) {
    if (::mkdir(path.constData(), mode_t(mode)) == 0) return 0;
    const int error = errno;
    if (error != EEXIST) return error;
    struct stat st {};
    // lstat, since stat would follow a link and report the folder behind it.
    if (::lstat(path.constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return 0;
    return S_ISLNK(st.st_mode) ? EEXIST : ENOTDIR;
}

int rename(const QByteArray& from, const QByteArray& to) {
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int removeFile(const QByteArray& path) {
    return ::unlink(path.constData()) == 0 ? 0 : errno;
}

namespace {

bool sameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name under which `parentFd` holds the folder `child`; empty when none does.
QByteArray nameIn(int parentFd, const struct stat& parent, const struct stat& child) {
    // Opened anew, because a duplicate of parentFd would share its reading position.
    const int fd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    constexpr long kBuffer = 32 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    DirectoryScan scan(fd, buffer.get(), kBuffer);
    DirectoryScan::Entry entry;
    // A mount point's entry carries the inode of the folder below the mount:
    // across a mount every subfolder is examined.
    const bool acrossMount = parent.st_dev != child.st_dev;
    QByteArray found;
    while (found.isEmpty() && scan.next(entry)) {
        if (!acrossMount && entry.inode != child.st_ino) continue;
        // Some file systems don't report a type; the fstatat below then decides.
        if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) continue;
        struct stat st {};
        if (::fstatat(fd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(st, child))
            found = QByteArray(entry.name.data(), qsizetype(entry.name.size()));
    }
    ::close(fd);
    return found;
}

} // namespace

QByteArray pathOf(int folderFd) {
    struct stat self {};
    if (::fstat(folderFd, &self) != 0 || !S_ISDIR(self.st_mode)) return {};
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(link, text.data(), size_t(text.size()));
    // readlink cuts a long text without an error, so a full buffer counts as too long.
    if (n > 0 && n < text.size() && text.at(0) == '/') {
        text.truncate(n);
        struct stat there {};
        // The text can be out of date, and for a removed folder the kernel appends " (deleted)" to
        // it; it counts only if it leads to the same device and inode.
        if (::stat(text.constData(), &there) == 0 && sameObject(there, self)) return text;
    }
    // Longer than the kernel hands out, or not what it names now: climb up
    // through ".." and find each folder's name in its parent.
    QList<QByteArray> names;
    struct stat current = self;
    // The climb closes each descriptor it leaves, so it starts from a duplicate and the caller's
    // stays open.
    int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        struct stat parent {};
        if (fd < 0 || ::fstat(fd, &parent) != 0) break;
        if (sameObject(parent, current)) { // the root
            ::close(fd);
            // Names were gathered from the innermost folder outwards, so c, b, a becomes "/a/b/c";
            // with no names the folder is the root itself.
            QByteArray path;
            for (auto it = names.crbegin(); it != names.crend(); ++it)
                path += '/' + *it;
            return path.isEmpty() ? QByteArray("/") : path;
        }
        QByteArray name = nameIn(fd, parent, current);
        if (name.isEmpty()) break;
        names.append(std::move(name));
        current = parent;
    }
    if (fd >= 0) ::close(fd);
    return {};
}

} // namespace kestrove::LocalFolder
