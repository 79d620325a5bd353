#include "platform/NoFollowPath.h"

#include "platform/FileCalls.h"

#include <QList>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrove::NoFollowPath {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel answers that it has no openat2.
std::atomic<bool> haveOpenat2{true};

int retry(const auto& call) {
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

int openChildFolder(int dir, const char* name) {
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = folderFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const int fd = retry([&] { return int(::syscall(SYS_openat2, dir, name, &how, sizeof how)); });
        if (fd >= 0 || errno != ENOSYS) return fd;
        haveOpenat2.store(false, std::memory_order_relaxed);
    }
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
    return openFolder(slash == 0 ? QByteArray("/") : p.left(slash), stop);
}

} // namespace kestrove::NoFollowPath
