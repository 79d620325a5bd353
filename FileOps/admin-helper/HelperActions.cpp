#include "FileOps/admin-helper/HelperActions.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/admin-helper/HelperSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::AdminHelper {

using FileCalls::Descriptor;

namespace {

std::mutex cancelLock;
std::function<bool()>& cancelCheck() {
    static std::function<bool()> check;
    return check;
}

bool exists(int dir, const QByteArray& name) {
    struct ::stat st {};
    return FileCalls::statAt(dir, name.constData(), &st) == 0;
}
bool gone(int dir, const QByteArray& name) {
    struct ::stat st {};
    return FileCalls::statAt(dir, name.constData(), &st) != 0 && errno == ENOENT;
}

Outcome taken(const QByteArray& name) {
    return failure("The name " + quoted(name) + " is already taken. Please choose a different name.");
}

bool isPlainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Whether `folder` is `item` or lies inside it, links resolved.
bool isInside(const QByteArray& folder, const QByteArray& item) {
    const QByteArray realItem = FileCalls::realPath(item);
    const QByteArray realFolder = FileCalls::realPath(folder);
    if (realItem.isEmpty() || realFolder.isEmpty()) return false;
    return realFolder == realItem || realFolder.startsWith(realItem + '/');
}

QByteArray partialName() {
    return QByteArray(TemporaryNames::partialPrefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QList<QByteArray> namesIn(DirectoryReader& reader) {
    QList<QByteArray> names;
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    return names;
}

// ---- copying -----------------------------------------------------------------

// What a copy took from its source: the identity of each item, so that a
// move removes exactly these and nothing that took their place meanwhile.
struct Copied {
    QByteArray name;
    dev_t device = 0;
    ino_t inode = 0;
    bool folder = false;
    std::vector<Copied> children;
};

// The attributes only an administrator may set, which the platform copier
// leaves alone: file capabilities, security labels, trusted attributes.
void copyPrivilegedAttributes(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& toName) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct ::stat st {};
    if (FileCalls::statAt(toDir, toName.constData(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return;
    const Descriptor from(::openat(fromDir, fromName.constData(), flags));
    const Descriptor to(::openat(toDir, toName.constData(), flags));
    if (from.isOpen() && to.isOpen())
        ExtendedAttributes::copy(from.get(), to.get(),
                                 {QByteArrayLiteral("trusted."), QByteArrayLiteral("security.")});
}

// An original that is no longer the item that was copied.
constexpr int changedMeanwhile = -1;

// Nothing the helper makes is set-user-ID or set-group-ID, and a copy
// belongs to the user it was made for (`owner`; a move keeps its owner).
int settle(int dir, const QByteArray& name, const User* owner) {
    const Descriptor item(::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.isOpen()) return errno;
    if (owner)
        if (const int rc = ownerOf(item.get(), owner->uid, owner->gid)) return rc;
    struct ::stat st {};
    if (::fstat(item.get(), &st) != 0) return errno;
    constexpr mode_t setId = S_ISUID | S_ISGID;
    if (S_ISLNK(st.st_mode) || !(st.st_mode & setId)) return 0;
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(item.get());
    return ::chmod(proc.constData(), st.st_mode & 07777 & ~setId) == 0 ? 0 : errno;
}

int copyTree(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& toName, const User* owner,
             Copied& copied) {
    if (isCanceled()) return ECANCELED;
    struct ::stat st {};
    if (FileCalls::statAt(fromDir, fromName.constData(), &st) != 0) return errno;
    copied.name = fromName;
    copied.device = st.st_dev;
    copied.inode = st.st_ino;
    copied.folder = S_ISDIR(st.st_mode);
    if (!copied.folder) {
        FileCopy::SourceFacts facts;
        const auto progress = [](int64_t) { return !isCanceled(); };
        const int rc =
            FileCopy::copyItem(fromDir, fromName.constData(), toDir, toName.constData(), progress, &facts);
        if (rc) return rc == EISDIR ? ENOENT : rc;
        copyPrivilegedAttributes(fromDir, fromName, toDir, toName);
        copied.device = dev_t(facts.device);
        copied.inode = ino_t(facts.inode);
        return settle(toDir, toName, owner);
    }
    DirectoryReader reader(fromDir, fromName.constData(), false);
    if (!reader.isOpen()) return reader.error();
    struct ::stat opened {};
    if (::fstat(reader.fd(), &opened) != 0) return errno;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return ENOENT; // replaced meanwhile
    if (::mkdirat(toDir, toName.constData(), 0700) != 0) return errno;
    const Descriptor target(
        ::openat(toDir, toName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.isOpen()) return errno;
    const QList<QByteArray> names = namesIn(reader);
    if (reader.error()) return reader.error();
    for (const QByteArray& name : names) {
        copied.children.emplace_back();
        if (const int rc = copyTree(reader.fd(), name, target.get(), name, owner, copied.children.back()))
            return rc;
    }
    FileCopy::copyFolderMetadata(reader.fd(), target.get());
    ExtendedAttributes::copy(reader.fd(), target.get(),
                             {QByteArrayLiteral("trusted."), QByteArrayLiteral("security.")});
    return settle(toDir, toName, owner);
}

// Removes what copyTree copied, through the folder it was copied from: an
// item goes only while its device and inode are the copied ones, a folder
// only once empty. Carries on; 0, changedMeanwhile or the first errno.
int removeCopied(int dir, const Copied& copied) {
    struct ::stat st {};
    if (FileCalls::statAt(dir, copied.name.constData(), &st) != 0) return errno;
    if (st.st_dev != copied.device || st.st_ino != copied.inode) return changedMeanwhile;
    if (!copied.folder) return FileCalls::unlinkAt(dir, copied.name.constData()) == 0 ? 0 : errno;
    int first = 0;
    {
        const Descriptor folder(
            ::openat(dir, copied.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen()) return errno == ELOOP || errno == ENOTDIR ? changedMeanwhile : errno;
        struct ::stat opened {};
        if (::fstat(folder.get(), &opened) != 0) return errno;
        if (opened.st_dev != copied.device || opened.st_ino != copied.inode) return changedMeanwhile;
        for (const Copied& child : copied.children) {
            const int rc = removeCopied(folder.get(), child);
            if (rc && !first) first = rc;
        }
    }
    if (FileCalls::unlinkAt(dir, copied.name.constData(), AT_REMOVEDIR) != 0 && !first) first = errno;
    return first;
}

// Copies the item `name` of `from` into `to` under a hidden partial name and
// renames the copy into place as `newName`, exclusively. `owner`: see settle().
Outcome copyInPlace(int from, const QByteArray& name, int to, const QByteArray& newName, const User* owner,
                    Copied& copied) {
    const QByteArray partial = partialName();
    if (const int rc = copyTree(from, name, to, partial, owner, copied)) {
        FileCalls::removeTree(to, partial.constData());
        return failureFor(rc);
    }
    if (isCanceled()) {
        FileCalls::removeTree(to, partial.constData());
        return failureFor(ECANCELED);
    }
    if (FileCalls::renameNoReplace(to, partial.constData(), to, newName.constData()) != 0) {
        const int error = errno;
        FileCalls::removeTree(to, partial.constData());
        return error == EEXIST ? taken(newName) : failureFor(error);
    }
    return {};
}

// The item's folder and the target folder, opened and checked: the item is
// there and the target name is free. An outcome when they are not.
struct Ends {
    QByteArray name;
    Descriptor from;
    Descriptor to;
};
std::optional<Outcome> openEnds(const QByteArray& item, const QByteArray& folder, const QByteArray& newName,
                                Ends& ends) {
    ends.from = Descriptor(FileCalls::openParent(item, &ends.name));
    if (!ends.from.isOpen()) return failureFor(errno);
    if (!exists(ends.from.get(), ends.name)) return failureFor(errno);
    ends.to = Descriptor(FileCalls::openFolder(folder));
    if (!ends.to.isOpen()) return failureFor(errno);
    const QByteArray target = newName.isEmpty() ? ends.name : newName;
    if (exists(ends.to.get(), target)) return taken(target);
    return std::nullopt;
}

// Moves or renames `item` into `folder` as `newName`; across file systems
// (moves only) by copying and then removing the original.
Outcome moveTo(const QByteArray& item, const QByteArray& folder, const QByteArray& newName, bool mayCopy) {
    Ends ends;
    if (const auto problem = openEnds(item, folder, newName, ends)) return *problem;
    const QByteArray& name = ends.name;
    const Descriptor& from = ends.from;
    const Descriptor& to = ends.to;
    if (isCanceled()) return failureFor(ECANCELED);
    if (renameExclusive(from.get(), name, to.get(), newName) != 0) {
        const int error = errno;
        if (error == EEXIST) return taken(newName);
        if (error != EXDEV || !mayCopy) return failureFor(error);
        if (isInside(folder, item)) return failure(quoted(name) + " can't be moved into itself.");
        Copied copied;
        if (const Outcome o = copyInPlace(from.get(), name, to.get(), newName, nullptr, copied);
            o.status != done)
            return o;
        if (const int rc = removeCopied(from.get(), copied)) {
            const QByteArray why = rc == changedMeanwhile
                                       ? QByteArray("it changed while it was being copied.")
                                       : QByteArray(::strerror(rc));
            return failure("The copy is in place, but the original couldn't be removed: " + why);
        }
    }
    if (!gone(from.get(), name) || !exists(to.get(), newName))
        return failure(quoted(name) + " was not moved.");
    return {};
}

} // namespace

// ---- shared pieces --------------------------------------------------------------

Outcome failure(const QByteArray& message) {
    return {failed, message};
}

Outcome failureFor(int error) {
    if (error == ECANCELED) return {canceled, "The operation was canceled."};
    return failure(QByteArray(::strerror(error)));
}

QByteArray quoted(const QByteArray& name) {
    return "\xE2\x80\x9C" + name + "\xE2\x80\x9D";
}

void setCancelCheck(std::function<bool()> check) {
    std::lock_guard guard(cancelLock);
    cancelCheck() = std::move(check);
}

bool isCanceled() {
    std::lock_guard guard(cancelLock);
    return cancelCheck() && cancelCheck()();
}

std::optional<Outcome> refusal(const User& user, const QByteArray& item) {
    if (const std::optional<QString> text = DeletionGuard::refusalForPath(item, user.home))
        return failure(text->toUtf8());
    return std::nullopt;
}

int renameExclusive(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (FileCalls::renameNoReplace(fromDir, from.constData(), toDir, to.constData()) == 0) return 0;
    if (errno != EINVAL) return -1;
    if (exists(toDir, to)) {
        errno = EEXIST;
        return -1;
    }
    return FileCalls::renamePlain(fromDir, from.constData(), toDir, to.constData());
}

int ownerOf(int fd, uid_t uid, gid_t gid) {
    return ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int changeTree(int dir, const char* name, bool recursive, const Change& change) {
    if (isCanceled()) return ECANCELED;
    const Descriptor item(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.isOpen()) return errno;
    struct ::stat st {};
    if (::fstat(item.get(), &st) != 0) return errno;
    int first = 0;
    if (recursive && S_ISDIR(st.st_mode)) {
        DirectoryReader reader(item.get(), ".", false);
        if (!reader.isOpen()) {
            first = reader.error();
        } else {
            const QList<QByteArray> names = namesIn(reader);
            first = reader.error();
            for (const QByteArray& child : names) {
                const int rc = changeTree(reader.fd(), child.constData(), true, change);
                if (rc == ECANCELED) return rc;
                if (rc && !first) first = rc;
            }
        }
    }
    const int rc = change(item.get(), st);
    return first ? first : rc;
}

// ---- the user -------------------------------------------------------------------

std::optional<User> invokingUser(QByteArray* problem) {
    uid_t uid = ::getuid();
    if (const char* text = ::getenv("PKEXEC_UID")) {
        const QByteArray digits(text);
        bool ok = !digits.isEmpty() && digits.size() <= 10;
        for (const char c : digits)
            ok = ok && c >= '0' && c <= '9';
        const qulonglong value = ok ? digits.toULongLong(&ok) : 0;
        if (!ok || value >= qulonglong(uid_t(-1))) {
            *problem = "The user who asked is unknown.";
            return std::nullopt;
        }
        uid = uid_t(value);
    }
    const struct passwd* entry = ::getpwuid(uid);
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') {
        *problem = "The user who asked is unknown.";
        return std::nullopt;
    }
    return User{uid, entry->pw_gid, FileUrl::standardizedPath(QByteArray(entry->pw_dir))};
}

// ---- actions --------------------------------------------------------------------

Outcome copy(const User& user, const QByteArray& item, const QByteArray& folder) {
    Ends ends;
    if (const auto problem = openEnds(item, folder, {}, ends)) return *problem;
    const QByteArray& name = ends.name;
    const Descriptor& from = ends.from;
    const Descriptor& to = ends.to;
    if (isInside(folder, item)) return failure(quoted(name) + " can't be copied into itself.");
    Copied copied;
    if (const Outcome o = copyInPlace(from.get(), name, to.get(), name, &user, copied); o.status != done)
        return o;
    if (!exists(to.get(), name)) return failure(quoted(name) + " was not copied.");
    return {};
}

Outcome move(const User& user, const QByteArray& item, const QByteArray& folder) {
    if (const std::optional<Outcome> refused = refusal(user, item)) return *refused;
    return moveTo(item, folder, FileUrl::lastPathComponent(item), true);
}

Outcome rename(const User& user, const QByteArray& item, const QByteArray& newName) {
    if (!isPlainName(newName)) return failure("That name can't be used.");
    if (const std::optional<Outcome> refused = refusal(user, item)) return *refused;
    return moveTo(item, FileUrl::parentPath(item), newName, false);
}

Outcome makeFolder(const QByteArray& folder) {
    QByteArray name;
    const Descriptor parent(FileCalls::openParent(folder, &name));
    if (!parent.isOpen()) return failureFor(errno);
    if (::mkdirat(parent.get(), name.constData(), 0755) != 0) return failureFor(errno);
    return {};
}

Outcome setMode(const QByteArray& item, mode_t mode, bool recursive) {
    QByteArray name;
    const Descriptor parent(FileCalls::openParent(item, &name));
    if (!parent.isOpen()) return failureFor(errno);
    struct ::stat top {};
    if (FileCalls::statAt(parent.get(), name.constData(), &top) != 0) return failureFor(errno);
    if (S_ISLNK(top.st_mode))
        return failure(quoted(name) + " is a symbolic link; a link has no permissions of its own.");
    constexpr mode_t setId = S_ISUID | S_ISGID;
    const QByteArray setIdRefusal = "The set-user-ID and set-group-ID bits can be kept, but not added.";
    // An item may keep these bits but never gain them; for a whole tree they
    // are never asked for.
    if ((mode & setId) && (recursive || (mode & setId & ~top.st_mode))) return failure(setIdRefusal);
    const int rc =
        changeTree(parent.get(), name.constData(), recursive, [mode](int fd, const struct ::stat& st) {
            if (S_ISLNK(st.st_mode)) return 0; // links inside have no mode of their own
            if (mode & setId & ~st.st_mode) return EPERM;
            const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
            return ::chmod(proc.constData(), mode) == 0 ? 0 : errno;
        });
    return rc ? failureFor(rc) : Outcome{};
}

Outcome setOwner(const QByteArray& item, uid_t uid, gid_t gid, bool recursive) {
    QByteArray name;
    const Descriptor parent(FileCalls::openParent(item, &name));
    if (!parent.isOpen()) return failureFor(errno);
    const int rc = changeTree(parent.get(), name.constData(), recursive,
                              [uid, gid](int fd, const struct ::stat&) { return ownerOf(fd, uid, gid); });
    return rc ? failureFor(rc) : Outcome{};
}

Outcome setLocked(const QByteArray& item, bool lock) {
    const int rc = FileFlags::setImmutable(item, lock);
    return rc ? failureFor(rc) : Outcome{};
}

} // namespace kestrove::AdminHelper
