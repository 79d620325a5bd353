/*
 * Opens folders by walking an absolute path from "/", holding a descriptor for the folder reached
 * and opening the next name relative to it, so renaming a folder already passed does not redirect
 * the walk. openParent() splits off the last component and leaves the rest to openFolder(), which
 * takes each step through openChildFolder(). A step uses openat2 where a single probe finds it
 * usable, and openat otherwise.
 */
#include "platform/NoFollowPath.h"

#include "platform/FileCalls.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrove::NoFollowPath {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int retry(const auto& call) {
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int openat2Call(int dir, const char* name) {
    struct open_how how {};
    how.flags = folderFlags;
    // RESOLVE_BENEATH also refuses an absolute name or a ".." that would leave dir.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    return retry([&] { return int(::syscall(SYS_openat2, dir, name, &how, sizeof how)); });
}

// Whether openat2 can be used here, asked once by opening "/" with it: a
// kernel without it answers ENOSYS, and some sandboxes' system-call filters
// EPERM.
bool haveOpenat2() {
    static const bool answer = [] {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const int fd = retry([&] { return int(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how)); });
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Other errors, such as EMFILE when descriptors run out, don't show that the call is
        // missing, and a false answer would last until the program ends.
        return errno != ENOSYS && errno != EPERM;
    }();
    return answer;
}

} // namespace

int openChildFolder(int dir, const char* name) {
    if (haveOpenat2()) return openat2Call(dir, name);
    // O_NOFOLLOW guards only the final component, so name must be a single one without a slash.
    return retry([&] { return ::openat(dir, name, folderFlags); });
}

int openFolder(const QByteArray& path, Stop* stop) {
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    FileCalls::Descriptor current(retry([] { return ::open("/", folderFlags); }));
    if (!current.isOpen()) return -1;
    QByteArray walked;
    for (const QByteArray& piece : path.split('/')) {
        // "/a//b/" splits into "", "a", "", "b" and "", of which only "a" and "b" are opened.
        if (piece.isEmpty()) continue;
        walked += '/' + piece;
        int error = 0;
        if (piece == "." || piece == "..") {
            error = EINVAL;
        } else {
            FileCalls::Descriptor next(openChildFolder(current.get(), piece.constData()));
            if (next.isOpen()) {
                current = std::move(next);
                continue;
            }
            // Saved at once, because the status calls below may overwrite errno.
            error = errno;
        }
        Stop here;
        here.path = walked;
        ::fstatat(current.get(), piece.constData(), &here.item, AT_SYMLINK_NOFOLLOW);
        ::fstat(current.get(), &here.folder);
        // O_NOFOLLOW | O_DIRECTORY may answer either for a link.
        if (S_ISLNK(here.item.st_mode)) error = ELOOP;
        if (stop) *stop = here;
        errno = error;
        return -1;
    }
    return current.release();
}

int openParent(const QByteArray& path, QByteArray* name, Stop* stop) {
    QByteArray p = path;
    // "/srv/data//" becomes "/srv/data", which gives the name "data" and the folder "/srv"; "//"
    // shrinks to "/" and is refused.
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    if (!p.startsWith('/') || p == "/") {
        errno = EINVAL;
        return -1;
    }
    const qsizetype slash = p.lastIndexOf('/');
    *name = p.mid(slash + 1);
    if (*name == "." || *name == "..") {
        errno = EINVAL;
        return -1;
    }
    // For "/data" the part before the slash is empty, which openFolder() would refuse as not
    // absolute.
    return openFolder(slash == 0 ? QByteArray("/") : p.left(slash), stop);
}

} // namespace kestrove::NoFollowPath
