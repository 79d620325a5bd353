/*
 * Moves or hard-links items into the user's Trash or a plain folder, and moves trashed ones back.
 * Moving and linking share one path through the code and differ only in the function handed down
 * for the last step. URLs become standardized byte paths before FreedesktopTrash or the file
 * system sees them, and errno failures come back as thrown OperationErrors. The static calls rely
 * on the info file beside an item, so it has to outlive the reading of the origin.
 */
#include "FileOps/Trash/TrashCan.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Uses lstat, so a link to a folder counts as a plain item; a path that can't be examined gives
// false.
bool isDirectory(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link still occupies its name, which lstat sees and stat would miss.
bool existsAt(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    return renameExclusive(from, to);
}

// A hard link that never replaces what is there (link(2) fails with EEXIST).
int linkNoReplace(const QByteArray& from, const QByteArray& to) {
    return FileCalls::linkAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
}

// `put` decides whether the item leaves its place (rename) or gains a second name (link). The
// folder flag is read at the new place, since after a rename nothing is left at the old one.
QUrl putInSystem(const QUrl& item, FreedesktopTrash::RenameFunction put) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
    const FreedesktopTrash::Result result = FreedesktopTrash::trash(path, FreedesktopTrash::currentUser(), put);
    if (result.error) throw OperationError::fromErrno(result.error);
    return FileUrl::fromPath(result.inTrash, isDirectory(result.inTrash));
}

QUrl trashInSystem(const QUrl& item) {
    return putInSystem(item, &renameNoReplace);
}

QUrl linkInSystem(const QUrl& item) {
    return putInSystem(item, &linkNoReplace);
}

// mkdir -p keeping errno of the failure; 0 or errno.
int makeFolders(const QByteArray& path) {
    struct stat st {};
    // stat follows links here, so a link to a folder is accepted as the folder.
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const QByteArray parent = FileUrl::parentPath(path);
    // The root is its own parent, which ends the recursion. With only /a present, /a/b/c first
    // makes /a/b, then itself.
    if (parent != path) {
        if (const int rc = makeFolders(parent)) return rc;
    }
    if (::mkdir(path.constData(), 0755) == 0) return 0;
    // EEXIST means someone else made the folder after the stat above, which serves as well.
    return errno == EEXIST ? 0 : errno;
}

} // namespace

const TrashCan& TrashCan::system() {
    static const TrashCan can(&trashInSystem, &linkInSystem);
    return can;
}

QUrl TrashCan::link(const QUrl& item) const {
    if (!m_link) throw OperationError::fromErrno(ENOTSUP);
    return m_link(item);
}

TrashCan TrashCan::folder(const QUrl& folder) {
    const QByteArray folderPath = FileUrl::standardizedPath(FileUrl::path(folder));
    // Holds the path by value because the returned TrashCan outlives this call. The folder is made
    // on each use, not when the TrashCan is built.
    const auto put = [folderPath](const QUrl& item, FreedesktopTrash::RenameFunction how) -> QUrl {
        if (const int rc = makeFolders(folderPath)) throw OperationError::fromErrno(rc);
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
        QString name = FileName::decode(FileUrl::lastPathComponent(path));
        const auto taken = [&](const QString& candidate) {
            return existsAt(FileUrl::joinPath(folderPath, FileName::encode(candidate)));
        };
        // A name another item took meanwhile (trashed at the same time) makes it try the next one.
        for (int attempt = 0;; ++attempt) {
            // Starts again from the item's own name each round, so a name freed meanwhile can be
            // used.
            const QString free = taken(name) ? Naming::keepBoth(name, false, taken) : name;
            const QByteArray target = FileUrl::joinPath(folderPath, FileName::encode(free));
            if (how(path, target) == 0) return FileUrl::fromPath(target, isDirectory(target));
            // Only EEXIST is tried again, up to 101 attempts in all; EIO stands in if errno is 0,
            // so the error never carries a success code.
            if (errno != EEXIST || attempt == 100) throw OperationError::fromErrno(errno ? errno : EIO);
        }
    };
    return TrashCan([put](const QUrl& item) { return put(item, &renameNoReplace); },
                    [put](const QUrl& item) { return put(item, &linkNoReplace); });
}

bool TrashCan::forgetTrashed(const QUrl& inTrash) {
    return FreedesktopTrash::forget(FileUrl::standardizedPath(FileUrl::path(inTrash)));
}

std::optional<QUrl> TrashCan::originalPlace(const QUrl& inTrash) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(inTrash));
    const std::optional<QByteArray> original = FreedesktopTrash::originalPath(path);
    if (!original) return std::nullopt;
    // The folder flag comes from the item in the Trash, as its original place may now be empty.
    return FileUrl::fromPath(*original, isDirectory(path));
}

QUrl TrashCan::putBack(const QUrl& inTrash) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(inTrash));
    const std::optional<FreedesktopTrash::Origin> origin = FreedesktopTrash::origin(path);
    if (!origin) throw OperationError::fromErrno(ENOENT);
    // Read before the move, because afterwards nothing lies at `path`.
    const bool folder = isDirectory(path);
    if (const int error = FreedesktopTrash::putBack(path, *origin, &renameExclusiveAt)) {
        if (error == EEXIST)
            throw OperationError::system(
                QStringLiteral("Something named \u201C%1\u201D is already there.")
                    .arg(FileName::displayText(FileName::decode(FileUrl::lastPathComponent(origin->path)))),
                error);
        throw OperationError::fromErrno(error);
    }
    // Comes last, since the info file is what makes a failed put back repeatable. Its result is
    // ignored: the item is already restored.
    FreedesktopTrash::forget(path);
    return FileUrl::fromPath(origin->path, folder);
}

} // namespace kestrove
