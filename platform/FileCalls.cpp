/*
 * Wraps file system calls that work relative to folder descriptors, repeating them when a signal
 * interrupts, and builds folder walks on top: opening very long paths, removing whole trees and
 * making nested folders. The walks go from descriptor to descriptor, so renaming a folder already
 * opened does not divert them, and removal also compares device and inode before it trusts a
 * folder it opened. Failing calls leave the reason in errno. A hook can make some of the calls
 * fail before they reach the kernel.
 */
#include "platform/FileCalls.h"

#include "platform/DirectoryScan.h"
#include "platform/MountStall.h"

#include <QList>
#include <memory>
#include <vector>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrove::FileCalls {

namespace {

std::atomic<bool> g_hookSet{false};
FaultHook g_hook;

template <typename F> int retry(F&& f) {
    int rc;
    do {
        rc = f();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int renameat2Call(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return retry([&] { return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags)); });
}

} // namespace

void Descriptor::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

// The function is stored before the flag, with release order matched by the acquire load in
// `injectedFault`, so a thread that sees the flag set also sees the function. An empty hook clears
// the flag, and the check then costs one atomic load.
void setFaultHook(FaultHook hook) {
    g_hook = std::move(hook);
    g_hookSet.store(bool(g_hook), std::memory_order_release);
}

int injectedFault(Call call, const char* name) {
    if (!g_hookSet.load(std::memory_order_acquire)) return 0;
    return g_hook ? g_hook(call, name) : 0;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (const int fault = injectedFault(Call::renameNoReplace, to)) {
        errno = fault;
        return -1;
    }
    return renameat2Call(fromDir, from, toDir, to, RENAME_NOREPLACE);
}

int renameExchange(int fromDir, const char* from, int toDir, const char* to) {
    return renameat2Call(fromDir, from, toDir, to, RENAME_EXCHANGE);
}

int renamePlain(int fromDir, const char* from, int toDir, const char* to) {
    return retry([&] { return ::renameat(fromDir, from, toDir, to); });
}

// With flags 0 a symbolic link is itself linked, not the file it points to.
int linkAt(int fromDir, const char* from, int toDir, const char* to) {
    return retry([&] { return ::linkat(fromDir, from, toDir, to, 0); });
}

int unlinkAt(int dir, const char* name, int flags) {
    return retry([&] { return ::unlinkat(dir, name, flags); });
}

int statAt(int dir, const char* name, struct ::stat* st, bool follow) {
    return retry([&] { return ::fstatat(dir, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW); });
}

int syncData(int fd) {
    if (const int fault = injectedFault(Call::syncData, "")) {
        errno = fault;
        return -1;
    }
    return retry([&] { return ::fdatasync(fd); });
}

int syncFileSystem(int fd) {
    if (const int fault = injectedFault(Call::syncFileSystem, "")) {
        errno = fault;
        return -1;
    }
    return retry([&] { return ::syncfs(fd); });
}

QByteArray realPath(const QByteArray& path) {
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) return {};
    QByteArray result(resolved);
    ::free(resolved);
    return result;
}

int openFolder(const QByteArray& path) {
    MountStall::at(path);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // PATH_MAX counts the terminating null: on Linux, where it is 4096, a path of 4095 bytes still
    // fits in one call.
    if (path.size() < PATH_MAX) return retry([&] { return ::open(path.constData(), flags); });
    // Too long for one call: walk it in pieces that each fit.
    Descriptor current(retry([&] { return ::open(path.startsWith('/') ? "/" : ".", flags); }));
    if (!current.isOpen()) return -1;
    qsizetype pos = 0;
    while (pos < path.size()) {
        // Slashes are skipped first because a piece that began with one would be absolute, and
        // openat would then start at the root and ignore `current`.
        while (pos < path.size() && path[pos] == '/')
            ++pos;
        if (pos >= path.size()) break;
        qsizetype end = pos;
        qsizetype lastSlash = -1;
        while (end < path.size() && end - pos < PATH_MAX - 1) {
            if (path[end] == '/') lastSlash = end;
            ++end;
        }
        // The window ended in the middle of a name, so the piece is cut back to the last slash. If
        // a name starts after a slash at 4090 and runs past 4096, the first piece ends at 4090 and
        // the rest is opened from there. No slash in the window means a single name too long for
        // any call.
        if (end < path.size() && path[end] != '/') {
            if (lastSlash < 0) {
                errno = ENAMETOOLONG;
                return -1;
            }
            end = lastSlash;
        }
        const QByteArray piece = path.mid(pos, end - pos);
        Descriptor next(retry([&] { return ::openat(current.get(), piece.constData(), flags); }));
        if (!next.isOpen()) return -1;
        current = std::move(next);
        pos = end;
    }
    return current.release();
}

// Trailing slashes are dropped first: "/a/b//" opens "/a" and gives "b", while a bare "b" opens
// the current folder. "/" and the empty path have no name inside a parent and fail with EINVAL,
// leaving `name` untouched.
int openParent(const QByteArray& path, QByteArray* name) {
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (p == "/" || p.isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    *name = p.mid(slash + 1);
    if (slash < 0) return openFolder(".");
    return openFolder(slash == 0 ? QByteArray("/") : p.left(slash));
}

namespace {

// One folder being emptied: its descriptor (closed while deeper folders are
// worked on, when too many are open), its identity, and the names still to remove.
struct RemovalFrame {
    // -1 while the folder is closed; `device` and `inode` then tell whether a reopened folder is
    // the same one.
    int fd;
    dev_t device;
    ino_t inode;
    QByteArray name; // in its parent
    QList<QByteArray> pending;
};

constexpr size_t kMaxOpenRemovalFolders = 32;

// Opens `name` in `dir` as a folder without following a link and checks that
// it is the object examined as `st`; -1 with errno set otherwise.
int openExamined(int dir, const char* name, const struct ::stat& st) {
    const int fd =
        retry([&] { return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return -1;
    struct ::stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        errno = ESTALE; // replaced since it was examined
        return -1;
    }
    return fd;
}

} // namespace

// A failure below the top does not end the walk: whatever else can be removed still is, so after
// -1 the tree may be partly gone. If `mayRemove` refuses the top item itself, nothing is touched.
int removeTree(int dir, const char* name, const RemovalTest& mayRemove) {
    struct ::stat st {};
    if (statAt(dir, name, &st) < 0) return -1;
    if (mayRemove && !mayRemove(st)) {
        errno = ENOTEMPTY;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) return unlinkAt(dir, name);

    // Depth first with an explicit stack, so that trees of any depth need
    // neither call depth nor one descriptor per level: only the deepest few
    // folders stay open, the others are reopened through ".." (and checked
    // to be the same folders) when the walk climbs back to them.
    int firstError = 0;
    // The first error is kept because later ones often follow from it, such as ENOTEMPTY from the
    // folders above a file that could not be removed.
    auto fail = [&firstError](int error) {
        if (!firstError) firstError = error;
    };
    std::vector<RemovalFrame> frames;
    size_t open = 0;
    std::unique_ptr<char[]> buffer(new char[32 * 1024]);
    // Enters an examined folder: its names are read first, since removing
    // while reading can make getdents skip entries on some file systems.
    auto enter = [&](int parentFd, const QByteArray& childName, const struct ::stat& childSt) {
        const int fd = openExamined(parentFd, childName.constData(), childSt);
        if (fd < 0) return fail(errno);
        RemovalFrame frame{fd, childSt.st_dev, childSt.st_ino, childName, {}};
        DirectoryScan scan(fd, buffer.get(), 32 * 1024);
        DirectoryScan::Entry entry;
        while (scan.next(entry))
            frame.pending.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
        if (scan.error()) fail(scan.error());
        frames.push_back(std::move(frame));
        // Entering a 33rd folder closes the open one nearest the top of the tree, which is needed
        // again last. The open frames thus form an unbroken run at the deep end, and the folder
        // being worked on stays open.
        if (++open > kMaxOpenRemovalFolders) {
            for (RemovalFrame& f : frames) {
                if (f.fd >= 0) {
                    ::close(f.fd);
                    f.fd = -1;
                    --open;
                    break;
                }
            }
        }
    };
    enter(dir, QByteArray(name), st);
    while (!frames.empty()) {
        RemovalFrame& top = frames.back();
        if (top.pending.isEmpty()) {
            RemovalFrame done = std::move(top);
            frames.pop_back();
            int parentFd = dir;
            if (!frames.empty()) {
                RemovalFrame& parent = frames.back();
                // The parent was closed on the way down. `done.fd` must still be open here, since
                // ".." is looked up from it.
                if (parent.fd < 0) {
                    const int above =
                        retry([&] { return ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
                    struct ::stat aboveSt {};
                    if (above >= 0 && ::fstat(above, &aboveSt) == 0 && aboveSt.st_dev == parent.device &&
                        aboveSt.st_ino == parent.inode) {
                        parent.fd = above;
                        ++open;
                    } else {
                        // The tree moved meanwhile: what is left of the parent can't be reached safely.
                        if (above >= 0) ::close(above);
                        // With no names left and its descriptor still -1, the parent is popped in
                        // the next round. The folders above it are closed too and can't be reached
                        // through it, so they are given up in the same way.
                        parent.pending.clear();
                        fail(ESTALE);
                    }
                }
                parentFd = parent.fd;
            }
            if (done.fd >= 0) {
                ::close(done.fd);
                --open;
            }
            if (parentFd >= 0 && unlinkAt(parentFd, done.name.constData(), AT_REMOVEDIR) < 0) fail(errno);
            continue;
        }
        const QByteArray child = top.pending.takeLast();
        struct ::stat childSt {};
        if (statAt(top.fd, child.constData(), &childSt) < 0) {
            fail(errno);
            continue;
        }
        if (mayRemove && !mayRemove(childSt)) {
            fail(ENOTEMPTY);
            continue;
        }
        if (!S_ISDIR(childSt.st_mode)) {
            if (unlinkAt(top.fd, child.constData()) < 0) fail(errno);
            continue;
        }
        // `enter` can grow `frames` and leave `top` dangling, so the name and the stat data it
        // gets live outside the vector, and `top` is not used afterwards.
        enter(top.fd, child, childSt);
    }
    if (firstError) {
        errno = firstError;
        return -1;
    }
    return 0;
}

int openOrMakeFolder(int dir, const char* name, mode_t mode, bool* made) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (made) *made = false;
    // Another process may make the folder between the failed open and mkdirat (EEXIST), or remove
    // it before it is reopened (ENOENT); three rounds ride out such races. O_NOFOLLOW refuses a
    // symbolic link under this name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = retry([&] { return ::openat(dir, name, flags); });
        if (fd >= 0 || errno != ENOENT) return fd;
        if (::mkdirat(dir, name, mode) == 0) {
            if (made) *made = true;
        } else if (errno != EEXIST) {
            return -1;
        }
        // Made here or by someone else meanwhile: open what is there now.
    }
    return -1;
}

int openOrMakeFolders(int dir, const QList<QByteArray>& names, mode_t mode, const FolderCheck& check) {
    Descriptor current;
    // Each folder is checked before anything is made inside it. A failed check stops the walk
    // there, and folders made so far stay.
    for (const QByteArray& name : names) {
        bool made = false;
        Descriptor next(
            openOrMakeFolder(current.isOpen() ? current.get() : dir, name.constData(), mode, &made));
        if (!next.isOpen()) return -1;
        if (check) {
            if (const int error = check(next.get(), made)) {
                errno = error;
                return -1;
            }
        }
        current = std::move(next);
    }
    // Without names the result is a duplicate of `dir`, so the caller owns the returned descriptor
    // in either case and closing it leaves `dir` open.
    if (!current.isOpen()) return retry([&] { return ::fcntl(dir, F_DUPFD_CLOEXEC, 0); });
    return current.release();
}

} // namespace kestrove::FileCalls
