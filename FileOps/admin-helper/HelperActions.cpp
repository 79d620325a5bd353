#include "FileOps/admin-helper/HelperActions.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/admin-helper/HelperSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileUrl.h"
#include "platform/NoFollowPath.h"
#include "platform/TemporaryNames.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <mutex>
#include <pwd.h>
#include <sys/ioctl.h>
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
std::function<void()>& actingHook() {
    static std::function<void()> hook;
    return hook;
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

// Whether the open folder `folder` is the item `name` of the open folder
// `dir` or lies inside it: by the paths they were opened by (neither holds a
// link), and by the identities of `folder` and of every folder above it.
bool isInside(int folder, const QByteArray& folderPath, int dir, const QByteArray& name,
              const QByteArray& itemPath) {
    if (folderPath == itemPath || folderPath.startsWith(itemPath + '/')) return true;
    struct ::stat item {};
    if (FileCalls::statAt(dir, name.constData(), &item) != 0 || !S_ISDIR(item.st_mode)) return false;
    Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.isOpen() && depth < 4096; ++depth) {
        struct ::stat st {};
        if (::fstat(current.get(), &st) != 0) return false;
        if (st.st_dev == item.st_dev && st.st_ino == item.st_ino) return true;
        Descriptor up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct ::stat above {};
        if (!up.isOpen() || ::fstat(up.get(), &above) != 0) return false;
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false; // the root
        current = std::move(up);
    }
    return false;
}

bool inGroup(const User& user, gid_t gid) {
    if (gid == user.gid) return true;
    for (const gid_t g : user.groups)
        if (g == gid) return true;
    return false;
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

// Whom the items a copy or move puts in `folder` belong to. Where the asking
// user may write, a copy is theirs and a move keeps its owners. Where they
// can't, what lands belongs to the folder's owner, as `sudo cp` and install(1)
// make it, and no mode bit leaves the user write access: a script copied into
// /usr/local/bin must not stay open to every program of the user's session.
struct Landing {
    const User* user = nullptr;
    bool userMayWrite = true;
    uid_t uid = 0; // the folder's owner and group, where the user may not write
    gid_t gid = 0;
};

bool landingIn(const User& user, int folder, Landing& landing) {
    struct ::stat st {};
    if (::fstat(folder, &st) != 0) return false;
    landing = {&user, userMay(user, st, 3), st.st_uid, st.st_gid};
    return true;
}

// The write bits of `st` that grant the user write access through its group
// or others.
mode_t userWriteBits(const User& user, const struct ::stat& st) {
    if (user.uid == 0) return 0;
    mode_t bits = S_IWOTH;
    if (inGroup(user, st.st_gid)) bits |= S_IWGRP;
    return st.st_mode & bits;
}

int chmodOpened(int fd, mode_t mode) {
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::chmod(proc.constData(), mode) == 0 ? 0 : errno;
}

// Nothing the helper makes is set-user-ID or set-group-ID. A copy belongs
// to whom `landing` says (a move, without one, keeps its owners here; into a
// folder the user can't write it is handed over by handOver() once in place).
int settle(int dir, const QByteArray& name, const Landing* landing) {
    const Descriptor item(::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.isOpen()) return errno;
    if (landing) {
        const uid_t uid = landing->userMayWrite ? landing->user->uid : landing->uid;
        const gid_t gid = landing->userMayWrite ? landing->user->gid : landing->gid;
        if (const int rc = ownerOf(item.get(), uid, gid)) return rc;
    }
    struct ::stat st {};
    if (::fstat(item.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return 0;
    constexpr mode_t setId = S_ISUID | S_ISGID;
    mode_t dropped = st.st_mode & setId;
    if (landing && !landing->userMayWrite) dropped |= userWriteBits(*landing->user, st);
    if (!dropped) return 0;
    return chmodOpened(item.get(), st.st_mode & 07777 & ~dropped);
}

// Hands the item `name` of `dir`, moved into a folder the user can't write,
// and everything in it over to that folder's owner: what the user owns gets
// the folder's owner and group, and every mode loses the write access it
// gives the user. A folder is handed over before what it holds, so that the
// user can no longer change a folder already handed over. Never follows a
// link. Carries on; 0 or the first errno.
int handOver(int dir, const QByteArray& name, const Landing& landing, int depth = 0) {
    if (depth > 4096) return ELOOP;
    const Descriptor item(::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.isOpen()) return errno;
    struct ::stat st {};
    if (::fstat(item.get(), &st) != 0) return errno;
    int first = 0;
    if (st.st_uid == landing.user->uid) {
        first = ownerOf(item.get(), landing.uid, landing.gid);
        if (!first && ::fstat(item.get(), &st) != 0) first = errno;
    }
    if (!S_ISLNK(st.st_mode))
        if (const mode_t dropped = userWriteBits(*landing.user, st))
            if (const int rc = chmodOpened(item.get(), st.st_mode & 07777 & ~dropped); rc && !first)
                first = rc;
    if (!S_ISDIR(st.st_mode)) return first;
    DirectoryReader reader(item.get(), ".", false);
    if (!reader.isOpen()) return first ? first : reader.error();
    const QList<QByteArray> names = namesIn(reader);
    if (reader.error() && !first) first = reader.error();
    for (const QByteArray& child : names)
        if (const int rc = handOver(reader.fd(), child, landing, depth + 1); rc && !first) first = rc;
    return first;
}

int copyTree(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& toName,
             const Landing* landing, Copied& copied) {
    if (isCanceled()) return ECANCELED;
    struct ::stat st {};
    if (FileCalls::statAt(fromDir, fromName.constData(), &st) != 0) return errno;
    copied.name = fromName;
    copied.device = st.st_dev;
    copied.inode = st.st_ino;
    copied.folder = S_ISDIR(st.st_mode);
    if (!copied.folder) {
        // A copy for the user shows them the file: not someone else's file
        // they may have linked into a folder of theirs.
        struct ::stat holder {};
        if (::fstat(fromDir, &holder) != 0) return errno;
        if (landing && isForeignName(*landing->user, holder, st)) return foreignNameInside;
        FileCopy::SourceFacts facts;
        const auto progress = [](int64_t) { return !isCanceled(); };
        // Copied only while it is still the item just examined.
        const int rc = FileCopy::copyItem(fromDir, fromName.constData(), st, toDir, toName.constData(),
                                          progress, &facts);
        if (rc) return rc == EISDIR ? ENOENT : rc;
        copyPrivilegedAttributes(fromDir, fromName, toDir, toName);
        copied.device = dev_t(facts.device);
        copied.inode = ino_t(facts.inode);
        return settle(toDir, toName, landing);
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
        if (const int rc = copyTree(reader.fd(), name, target.get(), name, landing, copied.children.back()))
            return rc;
    }
    FileCopy::copyFolderMetadata(reader.fd(), target.get());
    ExtendedAttributes::copy(reader.fd(), target.get(),
                             {QByteArrayLiteral("trusted."), QByteArrayLiteral("security.")});
    return settle(toDir, toName, landing);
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
// renames the copy into place as `newName`, exclusively. `landing`: see settle().
Outcome copyInPlace(int from, const QByteArray& name, int to, const QByteArray& newName,
                    const Landing* landing, Copied& copied) {
    const QByteArray partial = partialName();
    if (const int rc = copyTree(from, name, to, partial, landing, copied)) {
        FileCalls::removeTree(to, partial.constData());
        if (rc == foreignNameInside)
            return failure("Nothing was copied: the folder holds someone else's files with other names "
                           "elsewhere, in folders you can change.");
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

// The item is in its folder and the target name in `to` is free; an
// outcome when not.
std::optional<Outcome> checkEnds(const Place& from, int to, const QByteArray& newName) {
    if (!exists(from.folder.get(), from.name)) return failureFor(errno);
    if (exists(to, newName)) return taken(newName);
    return std::nullopt;
}

// Moves or renames the opened item into the opened folder `to` (reached by
// `folderPath`) as `newName`; across file systems (moves only) by copying
// and then removing the original.
Outcome moveTo(const Place& item, const Descriptor& to, const QByteArray& folderPath,
               const QByteArray& newName, bool mayCopy) {
    if (const auto problem = checkEnds(item, to.get(), newName)) return *problem;
    const QByteArray& name = item.name;
    const Descriptor& from = item.folder;
    if (isCanceled()) return failureFor(ECANCELED);
    beforeActing();
    if (renameExclusive(from.get(), name, to.get(), newName) != 0) {
        const int error = errno;
        if (error == EEXIST) return taken(newName);
        if (error != EXDEV || !mayCopy) return failureFor(error);
        if (isInside(to.get(), folderPath, from.get(), name, item.path))
            return failure(quoted(name) + " can't be moved into itself.");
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

std::optional<Outcome> refusal(const User& user, const Place& item) {
    if (const std::optional<QString> text =
            DeletionGuard::refusalForOpened(item.folder.get(), item.name, item.path, user.home))
        return failure(text->toUtf8());
    return std::nullopt;
}

namespace {

// Why a walk stopped, in plain words.
Outcome walkFailure(const User& user, int error, const NoFollowPath::Stop& stop) {
    if (error == ELOOP && S_ISLNK(stop.item.st_mode)) {
        // A link of theirs, or one in a folder where they may put or replace
        // one, leads wherever they like.
        const bool theirs = stop.item.st_uid == user.uid ||
                            (userMay(user, stop.folder, 3) &&
                             !((stop.folder.st_mode & S_ISVTX) && stop.folder.st_uid != user.uid));
        if (theirs)
            return failure(
                quoted(stop.path) +
                " is a symbolic link you can change, so it could lead anywhere, also to places you "
                "can't open yourself. The administrator helper doesn't follow it; nothing was "
                "changed.");
        return failure(
            quoted(stop.path) +
            " is a symbolic link. The administrator helper doesn't follow links, so choose the item "
            "where it really lies; nothing was changed.");
    }
    if (error == ENOTDIR && !stop.path.isEmpty())
        return failure(quoted(stop.path) + " is not a folder; nothing was changed.");
    return failureFor(error);
}

} // namespace

std::optional<Outcome> openPlace(const User& user, const QByteArray& path, Place& place) {
    NoFollowPath::Stop stop;
    place.path = path;
    place.folder = Descriptor(NoFollowPath::openParent(path, &place.name, &stop));
    if (place.folder.isOpen()) return std::nullopt;
    return walkFailure(user, errno, stop);
}

std::optional<Outcome> openFolderAt(const User& user, const QByteArray& path, Descriptor& folder) {
    NoFollowPath::Stop stop;
    folder = Descriptor(NoFollowPath::openFolder(path, &stop));
    if (folder.isOpen()) return std::nullopt;
    return walkFailure(user, errno, stop);
}

bool userMay(const User& user, const struct ::stat& st, int wanted) {
    if (user.uid == 0) return true;
    const mode_t mode = st.st_mode;
    const int bits = st.st_uid == user.uid      ? int(mode >> 6) & 7
                     : inGroup(user, st.st_gid) ? int(mode >> 3) & 7
                                                : int(mode) & 7;
    return (bits & wanted) == wanted;
}

bool isForeignName(const User& user, const struct ::stat& holder, const struct ::stat& st) {
    return user.uid != 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) && st.st_nlink > 1 &&
           st.st_uid != user.uid && userMay(user, holder, 3);
}

std::optional<Outcome> foreignNameRefusal(const User& user, const Place& item) {
    struct ::stat holder {};
    struct ::stat st {};
    if (::fstat(item.folder.get(), &holder) != 0 ||
        FileCalls::statAt(item.folder.get(), item.name.constData(), &st) != 0)
        return std::nullopt; // the action itself reports what is missing
    if (!isForeignName(user, holder, st)) return std::nullopt;
    return failure(quoted(item.path) +
                   " is someone else's file with other names elsewhere, in a folder you can change: it may "
                   "have been linked there from a place you can't reach. The administrator helper doesn't "
                   "act on it; nothing was changed.");
}

void setBeforeActingHook(std::function<void()> hook) {
    std::lock_guard guard(cancelLock);
    actingHook() = std::move(hook);
}

void beforeActing() {
    std::function<void()> hook;
    {
        std::lock_guard guard(cancelLock);
        hook = actingHook();
    }
    if (hook) hook();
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
    struct ::stat holder {};
    if (::fstat(dir, &holder) != 0) return errno;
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
    const int rc = change(item.get(), st, holder);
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
    User user{uid, entry->pw_gid, FileUrl::standardizedPath(QByteArray(entry->pw_dir)), {}};
    const QByteArray userName(entry->pw_name ? entry->pw_name : "");
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        user.groups.assign(size_t(count), 0);
        const int capacity = count;
        if (::getgrouplist(userName.constData(), user.gid, user.groups.data(), &count) >= 0) {
            user.groups.resize(size_t(count));
            break;
        }
        if (count <= capacity) count = capacity * 4;
        user.groups.clear();
    }
    return user;
}

// ---- actions --------------------------------------------------------------------

Outcome copy(const User& user, const QByteArray& item, const QByteArray& folder) {
    Place from;
    if (const auto problem = openPlace(user, item, from)) return *problem;
    Descriptor to;
    if (const auto problem = openFolderAt(user, folder, to)) return *problem;
    const QByteArray& name = from.name;
    if (const auto problem = checkEnds(from, to.get(), name)) return *problem;
    if (isInside(to.get(), folder, from.folder.get(), name, item))
        return failure(quoted(name) + " can't be copied into itself.");
    if (const auto refused = foreignNameRefusal(user, from)) return *refused;
    Landing landing;
    if (!landingIn(user, to.get(), landing)) return failureFor(errno);
    beforeActing();
    Copied copied;
    if (const Outcome o = copyInPlace(from.folder.get(), name, to.get(), name, &landing, copied);
        o.status != done)
        return o;
    if (!exists(to.get(), name)) return failure(quoted(name) + " was not copied.");
    return {};
}

Outcome move(const User& user, const QByteArray& item, const QByteArray& folder) {
    Place from;
    if (const auto problem = openPlace(user, item, from)) return *problem;
    if (const std::optional<Outcome> refused = refusal(user, from)) return *refused;
    Descriptor to;
    if (const auto problem = openFolderAt(user, folder, to)) return *problem;
    Landing landing;
    if (!landingIn(user, to.get(), landing)) return failureFor(errno);
    const Outcome moved = moveTo(from, to, folder, from.name, true);
    if (moved.status != done || landing.userMayWrite) return moved;
    if (const int rc = handOver(to.get(), from.name, landing))
        return failure(quoted(from.name) + " was moved, but it couldn't be given to the owner of " +
                       quoted(folder) + ": " + QByteArray(::strerror(rc)));
    return moved;
}

Outcome rename(const User& user, const QByteArray& item, const QByteArray& newName) {
    if (!isPlainName(newName)) return failure("That name can't be used.");
    Place from;
    if (const auto problem = openPlace(user, item, from)) return *problem;
    if (const std::optional<Outcome> refused = refusal(user, from)) return *refused;
    const Descriptor to(::fcntl(from.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!to.isOpen()) return failureFor(errno);
    return moveTo(from, to, FileUrl::parentPath(item), newName, false);
}

Outcome makeFolder(const User& user, const QByteArray& folder) {
    Place place;
    if (const auto problem = openPlace(user, folder, place)) return *problem;
    beforeActing();
    if (::mkdirat(place.folder.get(), place.name.constData(), 0755) != 0) return failureFor(errno);
    return {};
}

namespace {

// The outcome of a change to a tree.
Outcome treeOutcome(int rc) {
    if (rc == foreignNameInside)
        return failure("Some files were left unchanged: they are someone else's files with other names "
                       "elsewhere, in folders you can change.");
    return rc ? failureFor(rc) : Outcome{};
}

} // namespace

Outcome setMode(const User& user, const QByteArray& item, mode_t mode, bool recursive) {
    Place place;
    if (const auto problem = openPlace(user, item, place)) return *problem;
    const QByteArray& name = place.name;
    struct ::stat top {};
    if (FileCalls::statAt(place.folder.get(), name.constData(), &top) != 0) return failureFor(errno);
    if (S_ISLNK(top.st_mode))
        return failure(quoted(name) + " is a symbolic link; a link has no permissions of its own.");
    constexpr mode_t setId = S_ISUID | S_ISGID;
    const QByteArray setIdRefusal = "The set-user-ID and set-group-ID bits can be kept, but not added.";
    // An item may keep these bits but never gain them; for a whole tree they
    // are never asked for.
    if ((mode & setId) && (recursive || (mode & setId & ~top.st_mode))) return failure(setIdRefusal);
    if (const auto refused = foreignNameRefusal(user, place)) return *refused;
    beforeActing();
    const int rc = changeTree(place.folder.get(), name.constData(), recursive,
                              [&user, mode](int fd, const struct ::stat& st, const struct ::stat& folder) {
                                  if (S_ISLNK(st.st_mode)) return 0; // links inside have no mode of their own
                                  if (mode & setId & ~st.st_mode) return EPERM;
                                  if (isForeignName(user, folder, st)) return foreignNameInside;
                                  const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
                                  return ::chmod(proc.constData(), mode) == 0 ? 0 : errno;
                              });
    return treeOutcome(rc);
}

Outcome setOwner(const User& user, const QByteArray& item, uid_t uid, gid_t gid, bool recursive) {
    Place place;
    if (const auto problem = openPlace(user, item, place)) return *problem;
    if (const auto refused = foreignNameRefusal(user, place)) return *refused;
    beforeActing();
    const int rc =
        changeTree(place.folder.get(), place.name.constData(), recursive,
                   [&user, uid, gid](int fd, const struct ::stat& st, const struct ::stat& folder) {
                       if (isForeignName(user, folder, st)) return foreignNameInside;
                       return ownerOf(fd, uid, gid);
                   });
    return treeOutcome(rc);
}

Outcome setLocked(const User& user, const QByteArray& item, bool lock) {
    Place place;
    if (const auto problem = openPlace(user, item, place)) return *problem;
    if (const auto refused = foreignNameRefusal(user, place)) return *refused;
    struct ::stat st {};
    if (FileCalls::statAt(place.folder.get(), place.name.constData(), &st) != 0) return failureFor(errno);
    // Only regular files and folders are opened for their attributes.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return failureFor(EOPNOTSUPP);
    const Descriptor fd(::openat(place.folder.get(), place.name.constData(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen()) return failureFor(errno);
    struct ::stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return failureFor(errno);
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return failureFor(ENOENT); // replaced meanwhile
    beforeActing();
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return failureFor(errno == ENOTTY ? EOPNOTSUPP : errno);
    const int wanted = (flags & ~FS_IMMUTABLE_FL) | (lock ? FS_IMMUTABLE_FL : 0);
    if (wanted != flags && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0)
        return failureFor(errno == ENOTTY ? EOPNOTSUPP : errno);
    return {};
}

} // namespace kestrove::AdminHelper
