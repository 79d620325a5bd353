// Trashing with administrator rights: the item goes into the asking user's
// own Trash, in the freedesktop layout, and is then given to that user. The
// Trash folders lie in places the user controls, so each is opened through
// the one above it without following a link and must belong to the user;
// the helper never writes through a link the user put there.
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/admin-helper/HelperActions.h"
#include "FileOps/admin-helper/HelperSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <QList>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::AdminHelper {

namespace {

using FileCalls::Descriptor;

const QList<QByteArray> homeTrashPath{".local", "share", "Trash"};

// Gives a folder made here to the user, then insists that it is theirs.
FileCalls::FolderCheck ownedBy(const User& user) {
    return [user](int fd, bool made) {
        if (made && ::fchown(fd, user.uid, user.gid) != 0) return errno;
        struct ::stat st {};
        if (::fstat(fd, &st) != 0) return errno;
        return st.st_uid == user.uid ? 0 : EPERM;
    };
}

// The device of the deepest existing folder of the home Trash's path (the
// home folder itself when none exists), or -1 with errno when one of them is
// not a real folder.
int homeTrashDevice(int home, dev_t* device) {
    Descriptor current(::fcntl(home, F_DUPFD_CLOEXEC, 0));
    if (!current.isOpen()) return -1;
    for (const QByteArray& name : homeTrashPath) {
        Descriptor next(
            ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            if (errno == ENOENT) break;
            return -1;
        }
        current = std::move(next);
    }
    struct ::stat st {};
    if (::fstat(current.get(), &st) != 0) return -1;
    *device = st.st_dev;
    return 0;
}

struct TrashFolder {
    Descriptor folder;
    QByteArray topdir; // empty for the home Trash
};

// $topdir/.Trash/$uid when $topdir/.Trash is a real, sticky folder and that
// one belongs to the user, else $topdir/.Trash-$uid.
int volumeTrash(const User& user, const QByteArray& parentPath, dev_t device, TrashFolder& out) {
    const std::optional<MountEntry> mount = MountTable::entryFor(parentPath);
    if (!mount) return EXDEV;
    const Descriptor top(FileCalls::openFolder(mount->mountPoint));
    struct ::stat st {};
    if (!top.isOpen() || ::fstat(top.get(), &st) != 0 || st.st_dev != device) return EXDEV;
    out.topdir = mount->mountPoint;
    const QByteArray uid = QByteArray::number(user.uid);
    const Descriptor shared(::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.isOpen() && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
        out.folder = Descriptor(FileCalls::openOrMakeFolders(shared.get(), {uid}, 0700, ownedBy(user)));
        if (out.folder.isOpen()) return 0;
    }
    out.folder = Descriptor(FileCalls::openOrMakeFolders(top.get(), {".Trash-" + uid}, 0700, ownedBy(user)));
    return out.folder.isOpen() ? 0 : errno;
}

// The Trash for an item in the folder `parent`.
int trashFor(const User& user, int parent, const QByteArray& parentPath, TrashFolder& out) {
    struct ::stat st {};
    if (::fstat(parent, &st) != 0) return errno;
    const Descriptor home(FileCalls::openFolder(user.home));
    if (!home.isOpen()) return errno;
    struct ::stat homeStatus {};
    if (::fstat(home.get(), &homeStatus) != 0) return errno;
    if (homeStatus.st_uid != user.uid) return EPERM;
    dev_t device = 0;
    if (homeTrashDevice(home.get(), &device) != 0) return errno;
    if (device != st.st_dev) return volumeTrash(user, parentPath, st.st_dev, out);
    out.folder = Descriptor(FileCalls::openOrMakeFolders(home.get(), homeTrashPath, 0700, ownedBy(user)));
    return out.folder.isOpen() ? 0 : errno;
}

int writeAll(int fd, const QByteArray& text) {
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t w = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        written += w;
    }
    return 0;
}

// Gives the user what was trashed, so that they can empty their Trash. A
// folder is given after what it holds, so nothing in it is the user's to
// change while the walk is inside. A file with other names elsewhere keeps
// its owner: giving it away would give those names away too.
void giveToUser(const User& user, int files, const QByteArray& name) {
    changeTree(files, name.constData(), true, [&user](int fd, const struct ::stat& st, const struct ::stat&) {
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) return 0;
        return ownerOf(fd, user.uid, user.gid);
    });
}

} // namespace

Outcome trash(const User& user, const QByteArray& item) {
    Place place;
    if (const auto problem = openPlace(user, item, place)) return *problem;
    if (const std::optional<Outcome> refused = refusal(user, place)) return *refused;
    const QByteArray& name = place.name;
    const Descriptor& parent = place.folder;
    struct ::stat st {};
    if (FileCalls::statAt(parent.get(), name.constData(), &st) != 0) return failureFor(errno);

    TrashFolder trash;
    if (const int rc = trashFor(user, parent.get(), FileUrl::parentPath(item), trash)) {
        if (rc == ELOOP || rc == ENOTDIR || rc == EPERM)
            return failure("The Trash folder isn't a folder of yours, so nothing was moved to it.");
        return failureFor(rc);
    }
    const Descriptor files(FileCalls::openOrMakeFolders(trash.folder.get(), {"files"}, 0700, ownedBy(user)));
    const Descriptor info(FileCalls::openOrMakeFolders(trash.folder.get(), {"info"}, 0700, ownedBy(user)));
    if (!files.isOpen() || !info.isOpen()) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR || error == EPERM)
            return failure("The Trash folder isn't a folder of yours, so nothing was moved to it.");
        return failureFor(error);
    }

    // The path holds no link: it is where the item really lies.
    QByteArray pathInInfo = item;
    if (!trash.topdir.isEmpty()) {
        const QByteArray prefix = trash.topdir == "/" ? QByteArray("/") : trash.topdir + '/';
        if (item.startsWith(prefix)) pathInInfo = item.mid(prefix.size());
    }
    const QByteArray text = FreedesktopTrash::infoText(pathInInfo, ::time(nullptr));

    for (int n = 1; n < 100000; ++n) {
        if (isCanceled()) return failureFor(ECANCELED);
        const QByteArray candidate = FreedesktopTrash::candidateName(name, n);
        struct ::stat there {};
        if (FileCalls::statAt(files.get(), candidate.constData(), &there) == 0) continue;
        const QByteArray infoName = candidate + ".trashinfo";
        Descriptor infoFile(::openat(info.get(), infoName.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.isOpen()) {
            if (errno == EEXIST) continue;
            return failureFor(errno);
        }
        int error = writeAll(infoFile.get(), text);
        if (!error && ::fchown(infoFile.get(), user.uid, user.gid) != 0) error = errno;
        if (!error && ::close(infoFile.release()) != 0 && errno != EINTR) error = errno;
        if (error) {
            infoFile.reset();
            FileCalls::unlinkAt(info.get(), infoName.constData());
            return failureFor(error);
        }
        beforeActing();
        if (renameExclusive(parent.get(), name, files.get(), candidate) != 0) {
            error = errno;
            FileCalls::unlinkAt(info.get(), infoName.constData());
            if (error == EEXIST) continue;
            return failureFor(error);
        }
        giveToUser(user, files.get(), candidate);
        struct ::stat moved {};
        if (FileCalls::statAt(files.get(), candidate.constData(), &moved) != 0 ||
            FileCalls::statAt(parent.get(), name.constData(), &there) == 0)
            return failure(quoted(name) + " was not moved to the Trash.");
        return {};
    }
    return failureFor(EEXIST);
}

} // namespace kestrove::AdminHelper
