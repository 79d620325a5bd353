// kestrove-admin-helper: carries out one file action with administrator
// rights. Started through pkexec with an argument list; never runs a shell.
//
//   copy   <item> <folder>                    copy into the folder under the item's name
//   move   <item> <folder>                    move into the folder under the item's name
//   rename <item> <new name>                  rename where it lies
//   trash  <item> <home Trash> <uid> <gid>    move to that user's Trash
//   mkdir  <folder>
//   chmod  [-R] <octal mode> <item>
//   chown  [-R] <user[:group]> <item>
//   lock   <item> | unlock <item>
//
// Nothing is ever replaced: a taken name fails. A move, rename or trash that
// leaves the item where it was is a failure. Exit status 0 on success, 1 on a
// failure (one line on standard error says why), 2 for a bad argument list;
// never 126 or 127, which pkexec uses for itself.
#include "FileOps/FreedesktopTrash.h"
#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"

#include <QList>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace kestrove;

namespace {

using FileCalls::Descriptor;

int fail(const QByteArray& message) {
    const QByteArray line = message + '\n';
    [[maybe_unused]] const ssize_t n = ::write(2, line.constData(), size_t(line.size()));
    return 1;
}
int failErrno(int error) {
    return fail(QByteArray(::strerror(error)));
}
int usage() {
    fail("usage: kestrove-admin-helper copy|move|rename|trash|mkdir|chmod|chown|lock|unlock …");
    return 2;
}

QByteArray quoted(const QByteArray& name) {
    return "\xE2\x80\x9C" + name + "\xE2\x80\x9D";
}
int failTaken(const QByteArray& name) {
    return fail("The name " + quoted(name) + " is already taken. Please choose a different name.");
}

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}
bool gone(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) != 0 && errno == ENOENT;
}

int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (FileCalls::renameNoReplace(AT_FDCWD, from.constData(), AT_FDCWD, to.constData()) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A file system without the exclusive flag: rename only onto a free name.
    if (exists(to)) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return FileCalls::renamePlain(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
}

QByteArray realPath(const QByteArray& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.constData(), buffer) ? QByteArray(buffer) : path;
}

// ---- copying (owner, mode, times and extended attributes kept) -------------

const QList<QByteArray> attributePrefixes{"user.", "trusted.", "security.", "system."};

int keepStatus(int fd, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return errno;
    if (::fchmod(fd, st.st_mode & 07777) != 0) return errno; // after chown, which clears set-id bits
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0) return errno;
    return 0;
}

int copyTree(int fromDir, const char* fromName, int toDir, const char* toName) {
    struct stat st {};
    if (FileCalls::statAt(fromDir, fromName, &st) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlinkat(fromDir, fromName, target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[size_t(n)] = 0;
        if (::symlinkat(target.data(), toDir, toName) != 0) return errno;
        if (::fchownat(toDir, toName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        const Descriptor in(::openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.isOpen()) return errno;
        const Descriptor out(
            ::openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.isOpen()) return errno;
        for (;;) {
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return errno;
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const ssize_t r = ::read(in.get(), buffer.data(), buffer.size());
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) return errno;
                if (r == 0) break;
                for (ssize_t done = 0; done < r;) {
                    const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(r - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return w < 0 ? errno : EIO;
                    done += w;
                }
            }
            break;
        }
        ExtendedAttributes::copy(in.get(), out.get(), attributePrefixes);
        return keepStatus(out.get(), st);
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(toDir, toName, 0700) != 0) return errno;
        DirectoryReader reader(fromDir, fromName, false);
        if (!reader.isOpen()) return reader.error();
        const Descriptor out(::openat(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out.isOpen()) return errno;
        QList<QByteArray> names;
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
        if (reader.error()) return reader.error();
        for (const QByteArray& name : names) {
            if (const int rc = copyTree(reader.fd(), name.constData(), out.get(), name.constData()))
                return rc;
        }
        ExtendedAttributes::copy(reader.fd(), out.get(), attributePrefixes);
        return keepStatus(out.get(), st);
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        if (::mknodat(toDir, toName, st.st_mode, st.st_rdev) != 0) return errno;
        if (::fchownat(toDir, toName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (::fchmodat(toDir, toName, st.st_mode & 07777, 0) != 0) return errno;
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    return EOPNOTSUPP; // sockets
}

QByteArray partialName() {
    return ".kestrove-partial-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// Copies `item` into `folder` under a hidden partial name, then renames the
// copy into place exclusively. 0, or the exit status after reporting.
int copyInto(const QByteArray& item, const QByteArray& folder, const QByteArray& name) {
    const QByteArray realItem = realPath(item);
    const QByteArray realFolder = realPath(folder);
    if (realFolder == realItem || realFolder.startsWith(realItem + '/'))
        return fail(quoted(name) + " can't be copied into itself.");
    QByteArray itemName;
    const Descriptor from(FileCalls::openParent(item, &itemName));
    if (!from.isOpen()) return failErrno(errno);
    const Descriptor to(FileCalls::openFolder(folder));
    if (!to.isOpen()) return failErrno(errno);
    const QByteArray partial = partialName();
    if (const int rc = copyTree(from.get(), itemName.constData(), to.get(), partial.constData())) {
        FileCalls::removeTree(to.get(), partial.constData());
        return failErrno(rc);
    }
    if (FileCalls::renameNoReplace(to.get(), partial.constData(), to.get(), name.constData()) != 0) {
        const int error = errno;
        FileCalls::removeTree(to.get(), partial.constData());
        return error == EEXIST ? failTaken(name) : failErrno(error);
    }
    return 0;
}

// ---- actions ----------------------------------------------------------------

int copyAction(const QByteArray& item, const QByteArray& folder) {
    if (!exists(item)) return failErrno(errno);
    const QByteArray name = FileUrl::lastPathComponent(item);
    const QByteArray target = FileUrl::joinPath(folder, name);
    if (exists(target)) return failTaken(name);
    if (const int rc = copyInto(item, folder, name)) return rc;
    if (!exists(target)) return fail(quoted(name) + " was not copied.");
    return 0;
}

// Moves or renames `item` to `target`; across file systems (moves only) by
// copying and then removing the original.
int moveAction(const QByteArray& item, const QByteArray& target, bool mayCopy) {
    if (!exists(item)) return failErrno(errno);
    const QByteArray name = FileUrl::lastPathComponent(target);
    if (exists(target)) return failTaken(name);
    if (renameNoReplace(item, target) != 0) {
        const int error = errno;
        if (error == EEXIST) return failTaken(name);
        if (error != EXDEV || !mayCopy) return failErrno(error);
        if (const int rc = copyInto(item, FileUrl::parentPath(target), name)) return rc;
        QByteArray itemName;
        const Descriptor parent(FileCalls::openParent(item, &itemName));
        if (!parent.isOpen() || FileCalls::removeTree(parent.get(), itemName.constData()) != 0)
            return fail("The copy is in place, but the original couldn't be removed: " +
                        QByteArray(::strerror(errno)));
    }
    if (!gone(item) || !exists(target))
        return fail(quoted(FileUrl::lastPathComponent(item)) + " was not moved.");
    return 0;
}

// Applies `change` to the item and, with `recursive`, to everything inside
// it, never following a symbolic link met inside the tree.
using Change = std::function<int(int dir, const char* name, const struct stat& st, bool top)>;
int changeTree(int dir, const char* name, bool top, bool recursive, const Change& change) {
    struct stat st {};
    if (FileCalls::statAt(dir, name, &st, top) != 0) return errno;
    if (const int rc = change(dir, name, st, top)) return rc;
    if (!recursive || !S_ISDIR(st.st_mode)) return 0;
    DirectoryReader reader(dir, name, top);
    if (!reader.isOpen()) return reader.error();
    QList<QByteArray> names;
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    if (reader.error()) return reader.error();
    int first = 0;
    for (const QByteArray& child : names) {
        const int rc = changeTree(reader.fd(), child.constData(), false, true, change);
        if (rc && !first) first = rc;
    }
    return first;
}

int changeItem(const QByteArray& path, bool recursive, const Change& change) {
    QByteArray name;
    const Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return failErrno(errno);
    if (const int rc = changeTree(parent.get(), name.constData(), true, recursive, change))
        return failErrno(rc);
    return 0;
}

int chmodAction(bool recursive, const QByteArray& modeText, const QByteArray& path) {
    bool ok = false;
    const uint mode = modeText.toUInt(&ok, 8);
    if (!ok || modeText.isEmpty() || modeText.startsWith('+') || modeText.startsWith('-') || mode > 07777)
        return usage();
    return changeItem(path, recursive, [mode](int dir, const char* name, const struct stat& st, bool top) {
        if (S_ISLNK(st.st_mode)) return 0; // links have no mode of their own
        // Through an O_PATH descriptor, so that an entry swapped for a link
        // meanwhile is not followed.
        const Descriptor fd(::openat(dir, name, O_PATH | O_CLOEXEC | (top ? 0 : O_NOFOLLOW)));
        if (!fd.isOpen()) return errno;
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) return errno;
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || S_ISLNK(now.st_mode)) return EAGAIN;
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd.get());
        return ::chmod(proc.constData(), mode_t(mode)) == 0 ? 0 : errno;
    });
}

int chownAction(bool recursive, const QByteArray& owner, const QByteArray& path) {
    const qsizetype colon = owner.indexOf(':');
    const QByteArray userName = colon < 0 ? owner : owner.left(colon);
    const QByteArray groupName = colon < 0 ? QByteArray() : owner.mid(colon + 1);
    if (userName.isEmpty() || (colon >= 0 && groupName.isEmpty())) return usage();
    const struct passwd* user = ::getpwnam(userName.constData());
    if (!user) return fail("There is no user named " + quoted(userName) + ".");
    const uid_t uid = user->pw_uid;
    gid_t gid = gid_t(-1);
    if (!groupName.isEmpty()) {
        const struct group* group = ::getgrnam(groupName.constData());
        if (!group) return fail("There is no group named " + quoted(groupName) + ".");
        gid = group->gr_gid;
    }
    return changeItem(path, recursive, [uid, gid](int dir, const char* name, const struct stat&, bool top) {
        return ::fchownat(dir, name, uid, gid, top ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    });
}

int trashAction(const QByteArray& item, const QByteArray& homeTrash, const QByteArray& uidText,
                const QByteArray& gidText) {
    bool uidOk = false;
    bool gidOk = false;
    FreedesktopTrash::Owner owner{homeTrash, uid_t(uidText.toUInt(&uidOk)), gid_t(gidText.toUInt(&gidOk))};
    if (!uidOk || !gidOk || !homeTrash.startsWith('/')) return usage();
    if (!exists(item)) return failErrno(errno);
    const FreedesktopTrash::Result result = FreedesktopTrash::trash(item, owner, &renameNoReplace);
    if (result.error) return failErrno(result.error);
    // Give the item to the user, so that they can empty their Trash.
    QByteArray name;
    const Descriptor parent(FileCalls::openParent(result.inTrash, &name));
    if (parent.isOpen())
        changeTree(parent.get(), name.constData(), false, true,
                   [&owner](int dir, const char* entry, const struct stat&, bool) {
                       return ::fchownat(dir, entry, owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                     : errno;
                   });
    if (!gone(item) || !exists(result.inTrash))
        return fail(quoted(FileUrl::lastPathComponent(item)) + " was not moved to the Trash.");
    return 0;
}

bool isPlainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

} // namespace

int main(int argc, char** argv) {
    ::umask(022);
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    if (args.isEmpty()) return usage();
    const QByteArray action = args.takeFirst();
    // Every path must be absolute; "." and ".." are folded away.
    const auto path = [&](qsizetype i) { return FileUrl::standardizedPath(args.value(i)); };
    const auto absolute = [&](qsizetype i) { return args.value(i).startsWith('/') && path(i) != "/"; };

    if (action == "copy" && args.size() == 2 && absolute(0) && args[1].startsWith('/'))
        return copyAction(path(0), path(1));
    if (action == "move" && args.size() == 2 && absolute(0) && args[1].startsWith('/'))
        return moveAction(path(0), FileUrl::joinPath(path(1), FileUrl::lastPathComponent(path(0))), true);
    if (action == "rename" && args.size() == 2 && absolute(0)) {
        if (!isPlainName(args[1])) return fail("That name can't be used.");
        return moveAction(path(0), FileUrl::joinPath(FileUrl::parentPath(path(0)), args[1]), false);
    }
    if (action == "trash" && args.size() == 4 && absolute(0))
        return trashAction(path(0), args[1], args[2], args[3]);
    if (action == "mkdir" && args.size() == 1 && absolute(0))
        return ::mkdir(path(0).constData(), 0755) == 0 ? 0 : failErrno(errno);
    if ((action == "chmod" || action == "chown") && (args.size() == 2 || args.size() == 3)) {
        const bool recursive = args.size() == 3;
        if (recursive && args[0] != "-R") return usage();
        const qsizetype at = recursive ? 1 : 0;
        if (!absolute(at + 1)) return usage();
        return action == "chmod" ? chmodAction(recursive, args[at], path(at + 1))
                                 : chownAction(recursive, args[at], path(at + 1));
    }
    if ((action == "lock" || action == "unlock") && args.size() == 1 && absolute(0)) {
        const int rc = FileFlags::setImmutable(path(0), action == "lock");
        return rc ? failErrno(rc) : 0;
    }
    return usage();
}
