/*
 * Sends items to the user's Trash or to a plain folder by renaming, and brings trashed ones back.
 * system() and folder() each wrap a callable that turns a URL into a standardized byte path,
 * renames without replacing, and returns the new URL or throws an OperationError built from errno.
 * The static functions work from an item's path in the Trash and its info file, which putBack
 * removes only after the item has moved.
 */
#include "FileOps/TrashCan.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/FreedesktopTrash.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// A link to a folder is not a folder here, because lstat looks at the link itself.
bool isDirectory(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any failure of lstat, not just a missing entry, reads as "not there"; the exclusive rename still
// guards against replacing something.
bool existsAt(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Has the exact signature of FreedesktopTrash::RenameFunction, so its address can be passed to
// trash().
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    return renameExclusive(from, to);
}

QUrl trashInSystem(const QUrl& item) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
    const FreedesktopTrash::Result result =
        FreedesktopTrash::trash(path, FreedesktopTrash::currentUser(), &renameNoReplace);
    if (result.error) throw OperationError::fromErrno(result.error);
    // Asks about the item where it now lies; its old path is empty after the rename.
    return FileUrl::fromPath(result.inTrash, isDirectory(result.inTrash));
}

// mkdir -p keeping errno of the failure; 0 or errno.
int makeFolders(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Only a missing path is worth creating; errors such as EACCES or ENOTDIR go straight back to
    // the caller.
    if (errno != ENOENT) return errno;
    const QByteArray parent = FileUrl::parentPath(path);
    // Stops at the root, whose parent is itself.
    if (parent != path) {
        if (const int rc = makeFolders(parent)) return rc;
    }
    if (::mkdir(path.constData(), 0755) == 0) return 0;
    // Another process may create the folder between stat and mkdir, so EEXIST counts as done.
    return errno == EEXIST ? 0 : errno;
}

} // namespace

const TrashCan& TrashCan::system() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const TrashCan can(&trashInSystem);
    return can;
}

TrashCan TrashCan::folder(const QUrl& folder) {
    const QByteArray folderPath = FileUrl::standardizedPath(FileUrl::path(folder));
    // The lambda copies `folderPath`, as it runs long after folder() has returned.
    return TrashCan([folderPath](const QUrl& item) -> QUrl {
        if (const int rc = makeFolders(folderPath)) throw OperationError::fromErrno(rc);
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
        QString name = FileName::decode(FileUrl::lastPathComponent(path));
        const auto taken = [&](const QString& candidate) {
            return existsAt(FileUrl::joinPath(folderPath, FileName::encode(candidate)));
        };
        // Numbered names are tried only when the item's own name is in use.
        if (taken(name)) name = Naming::keepBoth(name, false, taken);
        const QByteArray target = FileUrl::joinPath(folderPath, FileName::encode(name));
        // If the name is taken after the check above, this fails with EEXIST and replaces nothing.
        // EIO covers an errno of 0.
        if (renameExclusive(path, target) != 0) throw OperationError::fromErrno(errno ? errno : EIO);
        return FileUrl::fromPath(target, isDirectory(target));
    });
}

bool TrashCan::forgetTrashed(const QUrl& inTrash) {
    return FreedesktopTrash::forget(FileUrl::standardizedPath(FileUrl::path(inTrash)));
}

std::optional<QUrl> TrashCan::originalPlace(const QUrl& inTrash) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(inTrash));
    const std::optional<QByteArray> original = FreedesktopTrash::originalPath(path);
    if (!original) return std::nullopt;
    // Whether it is a folder is learned from the trashed item, the one that surely is the item
    // meant.
    return FileUrl::fromPath(*original, isDirectory(path));
}

QUrl TrashCan::putBack(const QUrl& inTrash) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(inTrash));
    const std::optional<FreedesktopTrash::Origin> origin = FreedesktopTrash::origin(path);
    // An item without a usable origin is reported as ENOENT, before anything is touched.
    if (!origin) throw OperationError::fromErrno(ENOENT);
    // Has to be asked before the move empties `path`.
    const bool folder = isDirectory(path);
    if (const int error = FreedesktopTrash::putBack(path, *origin, &renameExclusiveAt)) {
        // A name conflict gets its own message with the item's original name, which may differ
        // from its name in the Trash.
        if (error == EEXIST)
            throw OperationError::system(
                QStringLiteral("Something named \u201C%1\u201D is already there.")
                    .arg(FileName::displayText(FileName::decode(FileUrl::lastPathComponent(origin->path)))),
                error);
        throw OperationError::fromErrno(error);
    }
    // Runs only after a successful move; a failure to remove the info file doesn't undo or fail
    // the restore.
    FreedesktopTrash::forget(path);
    return FileUrl::fromPath(origin->path, folder);
}

} // namespace kestrove
