/*
 * Moves items out of the Trash to their recorded places and returns a record of what happened. For
 * each item the status and the recorded origin are read, then the move is tried. Only when the
 * name turns out to be taken is an answer sought, from an earlier "apply to all" or from the
 * conflict callback. That answer changes either the name in the origin or what occupies it, and
 * the move is tried again. A failure is noted in the record and the next item follows; a cancel or
 * a stop ends the run, keeping the steps recorded so far.
 */
#include "FileOps/Transfer/TrashRestore.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace kestrove::TrashRestore {

namespace {

// Uses lstat, so a symbolic link is described itself: a dangling one still counts as a taken name,
// and a link to a folder is not a folder.
std::optional<struct stat> restoreStatusOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return st;
}

QString quotedRestoreName(const QByteArray& path) {
    return u'\u201C' + FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) + u'\u201D';
}

// The origin with its last name replaced.
FreedesktopTrash::Origin renamedOrigin(FreedesktopTrash::Origin origin, const QByteArray& name) {
    // Both forms of the origin have to change together, or they would name different places. An
    // empty relative path stays empty.
    origin.path = FileUrl::joinPath(FileUrl::parentPath(origin.path), name);
    if (!origin.relative.isEmpty()) {
        const qsizetype slash = origin.relative.lastIndexOf('/');
        // "docs/a.txt" with the new name "b.txt" has its slash at 4, keeps the first 5 bytes and
        // gives "docs/b.txt"; a plain "a.txt" becomes "b.txt".
        origin.relative = (slash < 0 ? QByteArray() : origin.relative.left(slash + 1)) + name;
    }
    return origin;
}

} // namespace

OperationRecordPtr putBack(const QList<QUrl>& items, const TrashCan& trash,
                           const TransferEngine::ConflictHandler& conflicts,
                           const std::function<bool()>& cancelled, const std::function<void(int)>& progress) {
    OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
    const QByteArray home = SupportPaths::home();
    std::optional<ConflictAnswer> remembered;
    int done = 0;
    for (const QUrl& item : items) {
        if (cancelled && cancelled()) {
            record->wasCancelled = true;
            break;
        }
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(item));
        // Read before the move, because afterwards this path no longer names the item; the device
        // and inode noted in the record come from here.
        const std::optional<struct stat> source = restoreStatusOf(path);
        std::optional<FreedesktopTrash::Origin> origin = FreedesktopTrash::origin(path);
        if (!source) {
            record->fail(item, OperationError::messageFor(errno ? errno : ENOENT));
        } else if (!origin) {
            record->fail(
                item,
                QStringLiteral("The Trash doesn't say where %1 came from.").arg(quotedRestoreName(path)));
        }
        if (!source || !origin) {
            if (progress) progress(++done);
            continue;
        }
        const bool folder = S_ISDIR(source->st_mode);
        bool stop = false;
        // Each pass either ends the item or changes what is in the way.
        for (int pass = 0; pass < 100; ++pass) {
            // The attempt itself tells whether the name is taken; there is no look beforehand
            // whose result could be outdated.
            const int rc = FreedesktopTrash::putBack(path, *origin, &renameExclusiveAt);
            if (rc == 0) {
                // Only after success: a skipped or failed item stays in the Trash and still needs
                // its origin.
                FreedesktopTrash::forget(path);
                const QUrl placed = FileUrl::fromPath(origin->path, folder);
                record->add(OperationRecord::Step::created(placed));
                record->noteIdentity(placed, {uint64_t(source->st_dev), uint64_t(source->st_ino)});
                break;
            }
            // Stays empty for errors other than EEXIST, and also when the item in the way has
            // vanished or can't be read; each of these ends the item as a failure.
            const std::optional<struct stat> existing =
                rc == EEXIST ? restoreStatusOf(origin->path) : std::nullopt;
            if (!existing) {
                record->fail(item, rc == EEXIST ? QStringLiteral("Something named %1 is already there.")
                                                      .arg(quotedRestoreName(origin->path))
                                                : OperationError::messageFor(rc));
                break;
            }
            const QUrl there = FileUrl::fromPath(origin->path, S_ISDIR(existing->st_mode));
            // Without a callback or a remembered answer, the first taken name stops the run.
            ConflictAnswer answer{ConflictChoice::stop, false};
            if (remembered) {
                answer = *remembered;
            } else if (conflicts) {
                Conflict conflict;
                conflict.source = item;
                conflict.existing = there;
                // Nothing is merged here: a folder comes back whole or not at all.
                conflict.sourceIsFolder = false;
                conflict.existingIsFolder = S_ISDIR(existing->st_mode);
                conflict.sourceModified = Date::fromUnix(double(source->st_mtim.tv_sec));
                conflict.existingModified = Date::fromUnix(double(existing->st_mtim.tv_sec));
                // Sizes are given for non-folders only; a folder's total would need a walk of its
                // tree.
                if (!folder) conflict.sourceSize = source->st_size;
                if (!S_ISDIR(existing->st_mode)) conflict.existingSize = existing->st_size;
                answer = conflicts(conflict);
                if (answer.applyToAll && answer.choice != ConflictChoice::stop) remembered = answer;
            }
            if (answer.choice == ConflictChoice::skip) break;
            if (answer.choice == ConflictChoice::keepBoth) {
                const QByteArray parent = FileUrl::parentPath(origin->path);
                const QString name = Naming::keepBoth(
                    FileName::decode(FileUrl::lastPathComponent(origin->path)), folder,
                    [&](const QString& candidate) {
                        // A candidate may still be taken before the next pass, which then meets
                        // the conflict again, starting from the changed name.
                        return restoreStatusOf(FileUrl::joinPath(parent, FileName::encode(candidate)))
                            .has_value();
                    });
                origin = renamedOrigin(*origin, FileName::encode(name));
                continue;
            }
            if (answer.choice == ConflictChoice::replace) {
                if (const std::optional<QString> refused = DeletionGuard::refusal(there, home)) {
                    record->fail(there, *refused);
                    break;
                }
                try {
                    // Recorded at once, so the step is kept even if the next pass fails to put the
                    // item back.
                    record->add(OperationRecord::Step::trashed(there, trash.trash(there)));
                } catch (const Error& error) {
                    record->fail(there, error.description());
                    break;
                }
                continue;
            }
            stop = true; // stop, and a merge no question offers
            break;
        }
        // Skipped, failed and stopped items count as done too.
        if (progress) progress(++done);
        if (stop) {
            record->wasCancelled = true;
            break;
        }
    }
    return record;
}

} // namespace kestrove::TrashRestore
