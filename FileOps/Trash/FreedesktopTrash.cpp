/*
 * Moves files into freedesktop.org Trash folders, tells where they came from, and lists, puts back
 * or erases them. A Trash folder keeps each item in "files" and a note on it, named alike plus
 * ".trashinfo", in "info"; the code works by pairing the two. `trash` picks a folder on the item's
 * own file system, because the move is a rename, and writes the note first. `origin` reads the
 * note for `putBack`, and `forget` drops it once the item is gone. `see` records an item's state,
 * and `erase` refuses when that state no longer holds.
 */
#include "FileOps/Trash/FreedesktopTrash.h"

#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/KeyFile.h"
#include "platform/MountStall.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QDateTime>
#include <QHash>
#include <QMutex>

namespace kestrove::FreedesktopTrash {

namespace {

constexpr int maxTrashName = 255 - 10; // room for ".trashinfo"
const QByteArray infoSuffix = QByteArrayLiteral(".trashinfo");

// Folders of mode 0700 made by a process running as root would be closed to the user they are
// meant for, so whatever is made while this is true is handed over to the owner.
bool runsForOtherUser(const Owner& owner) {
    return ::geteuid() != owner.uid;
}

// Makes a folder and its missing parents; folders made for another user are
// given to that user. 0 or errno.
int makeFolders(const QByteArray& path, mode_t mode, const Owner& owner) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        // A link that leads to a folder is accepted; a dangling link or any other kind of file
        // gives ENOTDIR.
        if (!S_ISLNK(st.st_mode) || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return ENOTDIR;
        return 0;
    }
    if (errno != ENOENT) return errno;
    const QByteArray parent = FileUrl::parentPath(path);
    if (parent != path) {
        // Missing parents get 0700 whatever `mode` says. The comparison above ends the recursion
        // at the root.
        if (const int rc = makeFolders(parent, 0700, owner)) return rc;
    }
    // Another process may have made the folder since the lstat; that counts as success, and its
    // mode and owner stay as they are.
    if (::mkdir(path.constData(), mode) != 0) return errno == EEXIST ? 0 : errno;
    if (runsForOtherUser(owner)) ::lchown(path.constData(), owner.uid, owner.gid);
    return 0;
}

// The device of the nearest existing folder on the way to `path`.
std::optional<dev_t> deviceOfNearest(QByteArray path) {
    struct stat st {};
    while (!path.isEmpty()) {
        // The home Trash may not exist yet, and then the folder it would be made in decides. With
        // "/home/u" present and "/home/u/.local" missing, the answer for
        // "/home/u/.local/share/Trash" is the device of "/home/u".
        if (::stat(path.constData(), &st) == 0) return st.st_dev;
        if (errno != ENOENT || path == "/") return std::nullopt;
        path = FileUrl::parentPath(path);
    }
    return std::nullopt;
}

bool isOwnFolder(const QByteArray& path, uid_t uid) {
    struct stat st {};
    // Uses lstat, so a link to a folder fails here, as does a folder of another user.
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The Trash of another file system: $topdir/.Trash/$uid when $topdir/.Trash
// is a real sticky folder and that one can be used, else $topdir/.Trash-$uid.
int volumeTrash(const QByteArray& topdir, const Owner& owner, QByteArray& out) {
    const QByteArray uid = QByteArray::number(owner.uid);
    const QByteArray shared = FileUrl::joinPath(topdir, ".Trash");
    struct stat st {};
    // The sticky bit keeps users from renaming or removing each other's entries in the shared
    // folder; without it the shared folder is passed over.
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray mine = FileUrl::joinPath(shared, uid);
        // A failed mkdir isn't an error here: the folder is often there already. The ownership
        // check below decides, and when it fails the user's own ".Trash-$uid" is tried instead.
        if (::mkdir(mine.constData(), 0700) == 0 && runsForOtherUser(owner))
            ::lchown(mine.constData(), owner.uid, owner.gid);
        if (isOwnFolder(mine, owner.uid)) {
            out = mine;
            return 0;
        }
    }
    const QByteArray own = FileUrl::joinPath(topdir, ".Trash-" + uid);
    if (::mkdir(own.constData(), 0700) == 0) {
        if (runsForOtherUser(owner)) ::lchown(own.constData(), owner.uid, owner.gid);
    } else if (errno != EEXIST) {
        return errno;
    }
    // The name may have existed before as a link, a file or someone else's folder; nothing is put
    // into those.
    if (!isOwnFolder(own, owner.uid)) return EPERM;
    out = own;
    return 0;
}

QByteArray realParentPath(const QByteArray& parent) {
    char buffer[PATH_MAX];
    // A parent that can't be resolved is used as it was given.
    if (!::realpath(parent.constData(), buffer)) return parent;
    return QByteArray(buffer);
}

// Cuts `bytes` to at most `size` bytes without splitting a UTF-8 sequence.
QByteArray truncated(const QByteArray& bytes, qsizetype size) {
    if (bytes.size() <= size) return bytes;
    qsizetype cut = std::max<qsizetype>(size, 0);
    // Steps back while the first byte cut off is a continuation byte. "aé" is 3 bytes; cut to 2,
    // the byte at index 2 continues the "é", so the cut moves to 1 and "a" is left.
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

} // namespace

Owner currentUser() {
    return {FileUrl::joinPath(SupportPaths::dataHome(), "Trash"), ::getuid(), ::getgid()};
}

namespace {

// The last number each name took in each Trash folder, so that trashing
// many items of one name tries the next number at once instead of every
// number from 2 up (which grows with the square of their count).
class TakenNumbers {
public:
    // Gives 1 for a name not noted yet, which makes the caller go on with 2.
    int after(const QByteArray& files, const QByteArray& name) {
        const QMutexLocker lock(&m_lock);
        return m_taken.value(files + '/' + name, 1);
    }
    void took(const QByteArray& files, const QByteArray& name, int n) {
        const QMutexLocker lock(&m_lock);
        // Bounds the memory used. Forgetting the numbers costs only extra tries, since the table
        // is a hint and the file system decides what is free.
        if (m_taken.size() >= 4096) m_taken.clear();
        m_taken.insert(files + '/' + name, n);
    }

private:
    QMutex m_lock;
    QHash<QByteArray, int> m_taken;
};

TakenNumbers& takenNumbers() {
    static TakenNumbers numbers;
    return numbers;
}

} // namespace

// The name an item gets in the Trash at try `n`: "photo.jpg" stays itself at 1 and becomes "photo
// 2.jpg" at 2. Only the base is shortened, so the number and the extension survive: a 250-byte
// name ending in ".jpg" keeps 241 bytes of its base at try 1, 245 in all, and 239 at try 2.
QByteArray candidateName(const QByteArray& name, int n) {
    if (n <= 1 && name.size() <= maxTrashName) return name;
    QByteArray base = name;
    QByteArray ext;
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot (".bashrc") or a trailing one starts no extension, and neither does one
    // followed by more than 31 bytes, which would leave less room for the base.
    if (dot > 0 && dot < name.size() - 1 && name.size() - dot <= 32) {
        base = name.left(dot);
        ext = name.mid(dot);
    }
    const QByteArray suffix = n <= 1 ? QByteArray() : " " + QByteArray::number(n);
    return truncated(base, maxTrashName - suffix.size() - ext.size()) + suffix + ext;
}

// Percent-encoding keeps any file name on one line: a space becomes "%20" and a line break "%0A",
// while "/" stays readable. The date is local time without a zone, which is also how `parseInfo`
// reads it.
QByteArray infoText(const QByteArray& pathInInfo, time_t deletion) {
    struct tm local {};
    ::localtime_r(&deletion, &local);
    char date[32];
    ::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + pathInInfo.toPercentEncoding("/") + "\nDeletionDate=" + QByteArray(date) +
           "\n";
}

std::optional<QByteArray> pathFromInfo(const QByteArray& text) {
    return parseInfo(text).path;
}

// Reads path and date independently, so a broken date doesn't lose the path, nor the reverse. The
// path is as written in the file; `originIn` still has to check it.
Info parseInfo(const QByteArray& text) {
    Info info;
    const QList<KeyFile::Entry> entries = KeyFile::entries(text);
    if (const std::optional<QByteArray> path = KeyFile::value(entries, "Trash Info", "Path")) {
        const QByteArray value = QByteArray::fromPercentEncoding(*path);
        // A zero byte would end the path early in the system calls it is passed to, so such a path
        // counts as missing.
        if (!value.isEmpty() && !value.contains('\0')) info.path = value;
    }
    if (const std::optional<QByteArray> deleted = KeyFile::value(entries, "Trash Info", "DeletionDate")) {
        const QDateTime date =
            QDateTime::fromString(QString::fromLatin1(*deleted), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        if (date.isValid()) info.deleted = Date::fromDateTime(date);
    }
    return info;
}

// Moves one item to the Trash and returns its new place, or an empty one with the errno.
// `renameExclusive` must return 0 or set errno, and must report EEXIST rather than replace a file,
// because the search for a free name relies on that.
Result trash(const QByteArray& path, const Owner& owner, RenameFunction renameExclusive) {
    if (!path.startsWith('/') || path == "/") return {{}, EINVAL};
    struct stat st {};
    // The item itself isn't followed when it is a link: the link is what goes to the Trash.
    if (::lstat(path.constData(), &st) != 0) return {{}, errno};
    const QByteArray parent = FileUrl::parentPath(path);
    const QByteArray name = FileUrl::lastPathComponent(path);
    struct stat parentStatus {};
    if (::stat(parent.constData(), &parentStatus) != 0) return {{}, errno};

    QByteArray trashFolder;
    QByteArray topdir; // empty for the home Trash
    // A rename can't cross file systems, so the home Trash serves only items on its own device.
    // When its device can't be told, the comparison is false and the volume's Trash is used.
    if (deviceOfNearest(owner.homeTrash) == parentStatus.st_dev) {
        trashFolder = owner.homeTrash;
        if (const int rc = makeFolders(trashFolder, 0700, owner)) return {{}, rc};
    } else {
        const std::optional<MountEntry> mount = MountTable::entryFor(parent);
        struct stat top {};
        // The mount point must be on the same device as the item's folder, or a Trash made there
        // couldn't take the item by a rename.
        if (!mount || ::stat(mount->mountPoint.constData(), &top) != 0 || top.st_dev != parentStatus.st_dev)
            return {{}, EXDEV};
        topdir = mount->mountPoint;
        if (const int rc = volumeTrash(topdir, owner, trashFolder)) return {{}, rc};
    }
    const QByteArray files = FileUrl::joinPath(trashFolder, "files");
    const QByteArray info = FileUrl::joinPath(trashFolder, "info");
    if (const int rc = makeFolders(files, 0700, owner)) return {{}, rc};
    if (const int rc = makeFolders(info, 0700, owner)) return {{}, rc};

    QByteArray pathInInfo = path;
    if (!topdir.isEmpty()) {
        // Only the parent is resolved, because resolving the item would replace a link by its
        // target. With the volume at "/mnt/usb", "/mnt/usb/docs/a.txt" is noted as "docs/a.txt",
        // which stays right when the volume is mounted elsewhere.
        const QByteArray real = FileUrl::joinPath(realParentPath(parent), name);
        // A volume mounted at "/" needs the prefix "/", not "//", which no path would match.
        const QByteArray prefix = topdir == "/" ? QByteArray("/") : topdir + '/';
        if (real.startsWith(prefix)) pathInInfo = real.mid(prefix.size());
    }
    const QByteArray text = infoText(pathInInfo, ::time(nullptr));

    // The name itself first; when it is taken, the number after the last
    // one this name took here (the numbers below it were taken then).
    const int last = takenNumbers().after(files, name);
    // With 7 as the last number taken, the tries run 1, 8, 9 and so on; with none noted they run
    // 1, 2, 3.
    for (int n = 1; n < 100000; n = n == 1 && last > 1 ? last + 1 : n + 1) {
        const QByteArray candidate = candidateName(name, n);
        const QByteArray target = FileUrl::joinPath(files, candidate);
        struct stat there {};
        // Taken, even if by a dangling link, as lstat doesn't follow it.
        if (::lstat(target.constData(), &there) == 0) continue;
        const QByteArray infoPath = FileUrl::joinPath(info, candidate + infoSuffix);
        // O_EXCL makes creating the info file the claim on the name: of two processes trashing
        // "a.txt" at once, one gets it and the other moves on. It also keeps an info file left
        // without its item from being overwritten.
        const int fd =
            ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {{}, errno};
        }
        qsizetype written = 0;
        while (written < text.size()) {
            const ssize_t w = ::write(fd, text.constData() + written, size_t(text.size() - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            written += w;
        }
        // A note cut short, say by a full disk, would give a wrong origin, so it is removed and
        // the item stays where it was.
        if (written < text.size()) {
            const int error = errno ? errno : EIO;
            ::close(fd);
            ::unlink(infoPath.constData());
            return {{}, error};
        }
        if (runsForOtherUser(owner)) ::fchown(fd, owner.uid, owner.gid);
        ::close(fd);
        // The move comes last, so an item doesn't arrive in the Trash before its origin is written
        // down.
        if (renameExclusive(path, target) == 0) {
            if (n > 1) takenNumbers().took(files, name, n);
            return {target, 0};
        }
        // Saved before unlink can change errno. The claim is given up on any failure; EEXIST means
        // the place in "files" was taken after the lstat, and the next number is tried.
        const int error = errno;
        ::unlink(infoPath.constData());
        if (error != EEXIST) return {{}, error};
    }
    return {{}, EEXIST};
}

// Goes by the path alone: "/T/files/a" gives "/T". Anything not directly inside a folder named
// "files" gives none, so a file deeper inside a trashed folder isn't taken for an item of its own.
std::optional<QByteArray> trashFolderOf(const QByteArray& inTrash) {
    const QByteArray files = FileUrl::parentPath(inTrash);
    if (files == inTrash || FileUrl::lastPathComponent(files) != "files") return std::nullopt;
    const QByteArray folder = FileUrl::parentPath(files);
    if (folder == files) return std::nullopt;
    return folder;
}

namespace {

std::optional<QByteArray> readInfo(const QByteArray& infoPath) {
    auto result = AtomicFile::readRegular(infoPath, infoLimit);
    if (!result.ok()) return std::nullopt;
    return std::move(result.data);
}

// The steps of a path, none of them empty, "." or "..".
std::optional<QList<QByteArray>> plainSteps(const QByteArray& path) {
    QList<QByteArray> steps;
    for (const QByteArray& step : path.split('/')) {
        if (step.isEmpty()) continue;
        // Such a step could lead out of the folder the path seems to lie in, so the whole path is
        // refused. Empty steps are merely dropped: "/home//a/" gives "home" and "a".
        if (step == "." || step == "..") return std::nullopt;
        steps.append(step);
    }
    return steps;
}

bool isDigits(const QByteArray& text) {
    // The check for empty text matters, as `all_of` is true for an empty range and a bare
    // ".Trash-" would pass.
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The top folder of a volume Trash; empty for any other Trash folder.
QByteArray topdirOf(const QByteArray& trashFolder) {
    const QByteArray name = FileUrl::lastPathComponent(trashFolder);
    const QByteArray above = FileUrl::parentPath(trashFolder);
    // Both "/mnt/usb/.Trash-1000" and "/mnt/usb/.Trash/1000" give "/mnt/usb"; 7 is the length of
    // ".Trash-".
    if (name.startsWith(".Trash-") && isDigits(name.mid(7))) return above;
    if (isDigits(name) && FileUrl::lastPathComponent(above) == ".Trash") return FileUrl::parentPath(above);
    return {};
}

} // namespace

namespace {

QByteArray infoPathOf(const QByteArray& folder, const QByteArray& inTrash) {
    return FileUrl::joinPath(FileUrl::joinPath(folder, "info"),
                             FileUrl::lastPathComponent(inTrash) + infoSuffix);
}

// The checked origin of an item of the Trash `folder` whose info file gives `path`.
std::optional<Origin> originIn(const QByteArray& folder, const QByteArray& path) {
    const std::optional<QList<QByteArray>> steps = plainSteps(path);
    // A path of slashes alone names no item.
    if (!steps || steps->isEmpty()) return std::nullopt;
    const QByteArray plain = steps->join('/');
    Origin result;
    result.topdir = topdirOf(folder);
    if (result.topdir.isEmpty()) {
        // The home Trash holds absolute paths.
        if (!path.startsWith('/')) return std::nullopt;
        result.path = '/' + plain;
    } else {
        // A volume Trash holds paths relative to its top folder.
        if (path.startsWith('/')) return std::nullopt;
        result.relative = plain;
        result.path = FileUrl::joinPath(result.topdir, plain);
    }
    return result;
}

} // namespace

// None when the item's place isn't one in a Trash, or its info file can't be read, has no usable
// path, or gives a path of the wrong kind for its Trash folder.
std::optional<Origin> origin(const QByteArray& inTrash) {
    const std::optional<QByteArray> folder = trashFolderOf(inTrash);
    if (!folder) return std::nullopt;
    const std::optional<QByteArray> text = readInfo(infoPathOf(*folder, inTrash));
    if (!text) return std::nullopt;
    const std::optional<QByteArray> path = pathFromInfo(*text);
    if (!path) return std::nullopt;
    return originIn(*folder, *path);
}

std::optional<QByteArray> originalPath(const QByteArray& inTrash) {
    const std::optional<Origin> found = origin(inTrash);
    if (!found) return std::nullopt;
    return found->path;
}

// Moves the item to its origin, making missing folders on the way, and returns 0 or an errno. The
// walk goes from one open folder to the next and the rename is relative to the last, so a folder
// renamed or swapped meanwhile can't redirect it. The info file is left in place; `forget` removes
// it afterwards.
int putBack(const QByteArray& inTrash, const Origin& origin, RenameAtFunction renameExclusiveAt) {
    const std::optional<QByteArray> folder = trashFolderOf(inTrash);
    if (!folder) return EINVAL;
    struct stat trashStatus {};
    if (::stat(folder->constData(), &trashStatus) != 0) return errno;

    // Where the walk starts, and the folders to go through or make below it.
    QByteArray start;
    QList<QByteArray> steps;
    if (!origin.topdir.isEmpty()) {
        start = origin.topdir;
        steps = origin.relative.split('/');
        // The last step is the item's own name: "docs/old/a.txt" leaves "docs" and "old" to walk.
        steps.removeLast();
    } else {
        // The nearest folder on the way that exists; the user's own links
        // up to it count as they resolve.
        start = FileUrl::parentPath(origin.path);
        struct stat st {};
        // Climbs until a folder exists, collecting the missing names in order. With only "/home/u"
        // there, "/home/u/x/y/a.txt" starts at "/home/u" with steps "x" and "y".
        while (::stat(start.constData(), &st) != 0) {
            if (errno != ENOENT || start == "/") return errno;
            steps.prepend(FileUrl::lastPathComponent(start));
            start = FileUrl::parentPath(start);
        }
    }
    FileCalls::Descriptor at(::open(start.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.isOpen()) return errno;
    const auto onTrashVolume = [&](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_dev == trashStatus.st_dev;
    };
    // Checked before any folder is made, so a move that would have to cross file systems fails
    // with EXDEV and leaves no empty folders behind.
    if (!onTrashVolume(at.get())) return EXDEV;
    for (const QByteArray& step : steps) {
        // O_NOFOLLOW refuses links below the start: in a volume Trash they could lead off the
        // volume, and below the nearest existing folder a link could only be dangling or new.
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(at.get(), step.constData(), flags);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST means the folder appeared just now; the open below then decides whether it
            // can be used.
            if (::mkdirat(at.get(), step.constData(), 0755) != 0 && errno != EEXIST) return errno;
            fd = ::openat(at.get(), step.constData(), flags);
        }
        if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;
        at.reset(fd);
        // An existing step may be the mount point of another file system, which a rename can't
        // reach.
        if (!onTrashVolume(at.get())) return EXDEV;
    }
    const QByteArray name = FileUrl::lastPathComponent(origin.path);
    if (renameExclusiveAt(AT_FDCWD, inTrash, at.get(), name) != 0) return errno;
    return 0;
}

bool forget(const QByteArray& inTrash) {
    const std::optional<QByteArray> folder = trashFolderOf(inTrash);
    if (!folder) return false;
    struct stat st {};
    // Only ENOENT proves that the item has left. While it is still there, or can't be looked at,
    // the info file stays, since it alone tells the item's origin.
    if (::lstat(inTrash.constData(), &st) == 0 || errno != ENOENT) return false;
    const QByteArray infoPath = FileUrl::joinPath(FileUrl::joinPath(*folder, "info"),
                                                  FileUrl::lastPathComponent(inTrash) + infoSuffix);
    if (::lstat(infoPath.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(infoPath.constData()) == 0;
}

namespace {

// The identity of `name` in the open folder `dir`; 0 or errno.
int identityAt(int dir, const QByteArray& name, Identity& identity) {
    struct stat st {};
    if (FileCalls::statAt(dir, name.constData(), &st) != 0) return errno;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    // The change time moves on with writes and with changes of mode, owner or name, so an item
    // altered in place no longer matches. Only the item itself is covered: an edit deep inside a
    // folder leaves the folder's own time as it was.
    identity.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    identity.handle.clear();
    union {
        struct file_handle handle;
        char bytes[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    } buffer{};
    // The kernel reads the room for the handle from this field and writes the used size back.
    buffer.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    // An inode number can be used again after a deletion; the handle helps tell the new file from
    // the old where the file system supports it. Elsewhere it stays empty and the other fields
    // have to do.
    if (::name_to_handle_at(dir, name.constData(), &buffer.handle, &mountId, 0) == 0)
        identity.handle = QByteArray::number(buffer.handle.handle_type) + ':' +
                          QByteArray(reinterpret_cast<const char*>(buffer.handle.f_handle),
                                     qsizetype(buffer.handle.handle_bytes));
    return 0;
}

// The text of the info file `name` in the open "info" folder when it is the
// regular file `identity` tells, of a size an info file may have.
std::optional<QByteArray> infoTextAt(int infoFolder, const QByteArray& name, const Identity& identity) {
    // O_NONBLOCK keeps the open from hanging when a FIFO bears the name.
    const FileCalls::Descriptor fd(
        ::openat(infoFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Asked of the opened file, not of the name, so a file swapped in since `identityAt` is turned
    // away.
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != identity.device ||
        st.st_ino != identity.inode || st.st_size > infoLimit)
        return std::nullopt;
    // One byte more than the limit, so that a file that grew after the size check shows itself by
    // filling the buffer.
    QByteArray text(qsizetype(infoLimit) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, size_t(text.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    if (got > infoLimit) return std::nullopt;
    text.truncate(got);
    return text;
}

// The info file of `name` as it is now (in `seen`'s info fields); 0, or the
// errno of a failure other than its absence. Without an "info" folder that
// opens there is no info file.
int infoAt(int infoFolder, const QByteArray& name, Seen& seen) {
    seen.info.reset();
    seen.infoText.reset();
    if (infoFolder < 0) return 0;
    const QByteArray infoName = name + infoSuffix;
    Identity identity;
    if (const int error = identityAt(infoFolder, infoName, identity)) return error == ENOENT ? 0 : error;
    seen.info = identity;
    // May be none while `info` is set: the file is there but can't be read as an info file.
    seen.infoText = infoTextAt(infoFolder, infoName, identity);
    return 0;
}

int openTrashPart(const QByteArray& folder, const char* part) {
    return ::open(FileUrl::joinPath(folder, part).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

// Records what an item and its info file are now, for a later `erase`. None when the item can't be
// identified; a missing info file is no obstacle.
std::optional<Seen> see(const QByteArray& inTrash) {
    const std::optional<QByteArray> folder = trashFolderOf(inTrash);
    if (!folder) return std::nullopt;
    const FileCalls::Descriptor files(openTrashPart(*folder, "files"));
    if (!files.isOpen()) return std::nullopt;
    const QByteArray name = FileUrl::lastPathComponent(inTrash);
    Seen seen;
    seen.inTrash = inTrash;
    if (identityAt(files.get(), name, seen.item) != 0) return std::nullopt;
    const FileCalls::Descriptor infoFolder(openTrashPart(*folder, "info"));
    if (infoAt(infoFolder.get(), name, seen) != 0) seen.info.reset();
    return seen;
}

// Deletes an item for good if it and its info file are still what `see` recorded, and returns 0 or
// an errno. ESTALE means that something changed in between, and then nothing is deleted.
int erase(const Seen& seen) {
    const std::optional<QByteArray> folder = trashFolderOf(seen.inTrash);
    if (!folder) return EINVAL;
    const FileCalls::Descriptor files(openTrashPart(*folder, "files"));
    if (!files.isOpen()) return errno;
    const QByteArray name = FileUrl::lastPathComponent(seen.inTrash);
    const auto sameItem = [&]() -> int {
        Identity now;
        if (const int error = identityAt(files.get(), name, now)) return error;
        return now == seen.item ? 0 : ESTALE;
    };
    if (const int error = sameItem()) return error;

    const FileCalls::Descriptor infoFolder(openTrashPart(*folder, "info"));
    Seen now;
    if (const int error = infoAt(infoFolder.get(), name, now)) return error;
    // An info file that appeared, vanished or was rewritten also stops the deletion, as the name
    // may by now stand for another trashed item.
    if (now.info != seen.info || now.infoText != seen.infoText) return ESTALE;

    // The item is looked at once more right before it goes.
    if (const int error = sameItem()) return error;
    if (FileCalls::removeTree(files.get(), name.constData()) != 0) return errno;
    const QByteArray infoName = name + infoSuffix;
    Identity info;
    // The info file goes after the item, so a failed deletion keeps the origin known. It is
    // checked again because deleting a large tree takes time; if it can't be removed, the result
    // is still 0, as the item is gone.
    if (seen.info && identityAt(infoFolder.get(), infoName, info) == 0 && info == *seen.info)
        FileCalls::unlinkAt(infoFolder.get(), infoName.constData());
    return 0;
}

namespace {

// A real folder (not a link) owned by `uid`.
bool isOwnRealFolder(const QByteArray& path, uid_t uid) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

} // namespace

// Lists the user's existing Trash folders, the home one first, without making any. Both kinds of
// volume Trash are looked for on each mount point, because `volumeTrash` may have used either.
QList<QByteArray> trashFolders(const QByteArray& homeTrash, const QList<QByteArray>& mountPoints, uid_t uid) {
    QList<QByteArray> folders;
    const auto add = [&](const QByteArray& trash) {
        // A mount point listed twice, or a home Trash that is also a volume's, would otherwise
        // show its items twice.
        if (folders.contains(trash)) return;
        MountStall::at(trash);
        if (!isOwnRealFolder(trash, uid) || !isOwnRealFolder(FileUrl::joinPath(trash, "files"), uid)) return;
        folders.append(trash);
    };
    if (!homeTrash.isEmpty()) add(homeTrash);
    const QByteArray number = QByteArray::number(uint(uid));
    for (const QByteArray& mountPoint : mountPoints) {
        // $topdir/.Trash must itself be a real, sticky folder to be used.
        const QByteArray shared = FileUrl::joinPath(mountPoint, ".Trash");
        struct stat st {};
        if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
            add(FileUrl::joinPath(shared, number));
        add(FileUrl::joinPath(mountPoint, ".Trash-" + number));
    }
    return folders;
}

// Lists what lies in "files", so an info file without an item doesn't appear. An item without a
// readable info file does, with no date or original path; a folder that can't be opened is passed
// over.
QList<Entry> entries(const QList<QByteArray>& folders) {
    QList<Entry> found;
    for (const QByteArray& folder : folders) {
        const QByteArray files = FileUrl::joinPath(folder, "files");
        DirectoryReader reader(files, false);
        if (!reader.isOpen()) continue;
        DirectoryReader::Entry item;
        while (reader.next(item)) {
            Entry entry;
            entry.inTrash =
                FileUrl::joinPath(files, QByteArray(item.name.data(), qsizetype(item.name.size())));
            if (const std::optional<QByteArray> text = readInfo(infoPathOf(folder, entry.inTrash))) {
                const Info info = parseInfo(*text);
                entry.deleted = info.deleted;
                // A path that `originIn` refuses leaves the original path unset, but the item
                // keeps its deletion date.
                if (info.path)
                    if (const std::optional<Origin> where = originIn(folder, *info.path))
                        entry.originalPath = where->path;
            }
            found.append(entry);
        }
    }
    return found;
}

} // namespace kestrove::FreedesktopTrash
