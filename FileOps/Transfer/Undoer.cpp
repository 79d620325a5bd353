#include "FileOps/Transfer/Undoer.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/RenameApply.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"

#include <cerrno>

namespace kestrove::Undoer {

void Cancellation::cancel() {
    std::lock_guard guard(m_lock);
    m_cancelled = true;
    if (m_engine) m_engine->cancel();
}

bool Cancellation::isCancelled() const {
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

// Makes an engine reachable by a cancellation while it runs; one cancelled
// already stops it before it starts.
struct RunningEngine {
    RunningEngine(Cancellation* cancellation, TransferEngine& engine) : cancellation(cancellation) {
        if (!cancellation) return;
        std::lock_guard guard(cancellation->m_lock);
        cancellation->m_engine = &engine;
        if (cancellation->m_cancelled) engine.cancel();
    }
    ~RunningEngine() {
        if (!cancellation) return;
        std::lock_guard guard(cancellation->m_lock);
        cancellation->m_engine = nullptr;
    }
    RunningEngine(const RunningEngine&) = delete;
    RunningEngine& operator=(const RunningEngine&) = delete;
    Cancellation* cancellation;
};

namespace {

using Step = OperationRecord::Step;
using Case = Step::Case;

QString quotedName(const QByteArray& path) {
    return QStringLiteral("\u201C") +
           FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) +
           QStringLiteral("\u201D");
}

QString alreadyThere(const QByteArray& path) {
    return QStringLiteral("Something named ") + quotedName(path) + QStringLiteral(" is already there.");
}

QString cancelledText() {
    return QStringLiteral("The undo was cancelled before this item was put back.");
}

QString errorText(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

std::optional<OperationRecord::ItemIdentity> identityAt(const QByteArray& path) {
    return OperationRecord::identityAt(path);
}

// Notes on the inverse which file now lies at `url`, for the redo's check.
void noteIdentity(OperationRecord& inverse, const QUrl& url) {
    if (const auto identity = identityAt(FileUrl::path(url))) inverse.noteIdentity(url, *identity);
}

// False when the record knows which file belongs at `url` and another one
// lies there now. A missing item passes: the action itself then fails.
bool isSameItem(const OperationRecord& record, const QUrl& url) {
    const auto expected = record.identity(url);
    if (!expected) return true;
    const auto current = identityAt(FileUrl::path(url));
    return !current || current->sameItem(*expected);
}

// True when the item at `url` is the one the record noted but no longer in
// the state noted.
bool isChanged(const OperationRecord& record, const QUrl& url) {
    const auto expected = record.identity(url);
    if (!expected) return false;
    const auto current = identityAt(FileUrl::path(url));
    return current && current->sameItem(*expected) && !current->unchanged(*expected);
}

QString changedSinceText(const QByteArray& path) {
    return quotedName(path) + QStringLiteral(" was changed after the operation, so it was left alone.");
}

bool samePath(const QUrl& a, const QUrl& b) {
    return FileUrl::path(a) == FileUrl::path(b);
}

// Whether a folder holds nothing but ".DS_Store". A folder that can't be
// listed counts as not empty.
bool isEmptyFolder(const QByteArray& path) {
    DirectoryReader reader(path, false);
    if (!reader.isOpen()) return false;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        if (entry.name != ".DS_Store") return false;
    }
    return reader.error() == 0;
}

// Moves the item at `cur` back to `old`, never replacing anything. Returns
// where the item now lies: `old` on success (also appended to `restored`),
// another place when it moved but couldn't take its old name, none when it
// stayed. Every shortfall leaves a failure on `result`. Changes beside the
// item itself (a copy left behind by a move across file systems whose
// original couldn't be removed) go into `inverse` here.
std::optional<QUrl> moveBack(const QUrl& cur, const QUrl& old, const TrashCan& trash, Result& result,
                             OperationRecord& inverse, Cancellation* cancellation) {
    const QByteArray curPath = FileUrl::path(cur);
    const QByteArray oldPath = FileUrl::path(old);
    if (renameExclusive(curPath, oldPath) == 0) {
        result.restored.append(old);
        return old;
    }
    const int error = errno;
    if (error == EEXIST) {
        result.failures.append({old, alreadyThere(oldPath)});
        return std::nullopt;
    }
    if (error != EXDEV) {
        result.failures.append({old, OperationError::messageFor(error)});
        return std::nullopt;
    }

    // Across file systems: the transfer engine moves the item into the old
    // folder under its current name, then it takes its old name. The rename
    // above may report EXDEV before it looks at the old place, so that place
    // is checked first.
    if (FileStatus::read(oldPath, false)) {
        result.failures.append({old, alreadyThere(oldPath)});
        return std::nullopt;
    }
    const QUrl folder = FileUrl::parent(old);
    OperationRecordPtr moved;
    bool conflict = false;
    try {
        TransferEngine engine(trash, std::nullopt);
        const RunningEngine running(cancellation, engine);
        moved = engine.run(TransferEngine::Mode::move, {cur}, folder, [&](const Conflict&) {
            conflict = true;
            return ConflictAnswer{ConflictChoice::stop, false};
        });
    } catch (const std::exception& e) {
        result.failures.append({old, errorText(e)});
        return std::nullopt;
    }
    std::optional<QUrl> landed;
    for (const Step& step : moved->steps()) {
        if (step.type == Case::moved && samePath(step.from(), cur)) landed = step.to();
        // A copy whose original couldn't be removed: the undo made it, so the
        // inverse lists it and a redo takes it away again.
        if (step.type == Case::created) {
            inverse.add(Step::created(step.url()));
            noteIdentity(inverse, step.url());
        }
    }
    const QList<OperationRecord::Failure> failures = moved->failures();
    if (!landed || moved->wasCancelled || !failures.isEmpty()) {
        QString reason;
        if (!failures.isEmpty()) {
            reason = failures.first().reason;
        } else if (moved->wasCancelled && conflict) {
            reason =
                alreadyThere(FileUrl::joinPath(FileUrl::path(folder), FileUrl::lastPathComponent(curPath)));
        } else if (moved->wasCancelled) {
            reason = cancelledText();
            result.cancelled = true;
        } else
            reason = OperationError::messageFor(EIO);
        result.failures.append({old, reason});
        return landed;
    }
    if (!samePath(*landed, old)) {
        if (renameExclusive(FileUrl::path(*landed), oldPath) != 0) {
            const int renameError = errno;
            result.failures.append({old, renameError == EEXIST ? alreadyThere(oldPath)
                                                               : OperationError::messageFor(renameError)});
            return landed;
        }
    }
    result.restored.append(old);
    return old;
}

// Sends an item the record made to the Trash; the inverse gets its place there.
void trashItem(const QUrl& url, const TrashCan& trash, Result& result, OperationRecord& inverse) {
    QUrl inTrash;
    try {
        inTrash = trash.trash(url);
    } catch (const std::exception& e) {
        result.failures.append({url, errorText(e)});
        return;
    }
    inverse.add(Step::trashed(url, inTrash));
    noteIdentity(inverse, inTrash);
}

// A record of the steps an undo left, with what the record knew of their items.
OperationRecordPtr leftOf(const OperationRecord& record, const QList<Step>& steps) {
    if (steps.isEmpty()) return nullptr;
    OperationRecordPtr left = OperationRecord::make(record.kind(), record.date());
    for (const Step& step : steps) {
        left->add(step);
        for (const QUrl& url : {step.first, step.second})
            if (const auto identity = record.identity(url); identity && !url.isEmpty()) left->noteIdentity(url, *identity);
    }
    return left;
}

} // namespace

bool hasItemsLeft(const OperationRecord& record) {
    for (const Step& step : record.steps()) {
        const QUrl& current =
            step.type == Case::created || step.type == Case::madeFolder || step.type == Case::removedFolder
                ? step.url()
                : step.second;
        // A removed folder is made again by the undo: that counts as
        // something left to do while its place is free.
        const bool there = identityAt(FileUrl::path(current)).has_value();
        if (step.type == Case::removedFolder ? !there : there) return true;
    }
    return false;
}

QList<QUrl> changedItems(const OperationRecord& record) {
    QList<QUrl> changed;
    const QList<Step> steps = record.steps();
    for (auto it = steps.crbegin(); it != steps.crend(); ++it)
        if (it->type == Case::created && isChanged(record, it->url()) && !changed.contains(it->url()))
            changed.append(it->url());
    return changed;
}

Outcome undo(const OperationRecord& record, const TrashCan& trash, Cancellation* cancellation,
             const Decisions& decisions) {
    // Names swapped or rotated among the items go back only all at once.
    if (RenameApply::isBatchRename(record)) {
        Outcome batch = RenameApply::undo(record, cancellation);
        // Left: the steps whose items failed (every remaining one when the batch failed).
        QSet<QUrl> failed;
        for (const OperationRecord::Failure& failure : batch.result.failures)
            failed.insert(failure.url);
        QList<Step> left;
        for (const Step& step : record.steps())
            if (failed.contains(step.second) || failed.contains(step.first)) left.append(step);
        batch.result.left = leftOf(record, left);
        return batch;
    }
    Outcome outcome;
    const QByteArray home = SupportPaths::home();
    outcome.inverse = OperationRecord::make(record.kind(), Date::now());
    Result& result = outcome.result;
    OperationRecord& inverse = *outcome.inverse;

    const QList<Step> steps = record.steps();
    // The steps not undone, in the record's order: those that failed, and
    // all from the one a stop came at.
    QList<Step> left;
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        const Step& step = *it;
        // The place where the step left its item, which the undo acts on.
        const QUrl& current =
            step.type == Case::created || step.type == Case::madeFolder || step.type == Case::removedFolder
                ? step.url()
                : step.second;
        if (!result.cancelled && cancellation && cancellation->isCancelled()) {
            result.failures.append({current, cancelledText()});
            result.cancelled = true;
        }
        if (result.cancelled) {
            for (auto rest = it; rest != steps.crend(); ++rest)
                left.prepend(*rest);
            break;
        }
        const qsizetype failuresBefore = result.failures.size();
        [&] {
            // Undo takes the item away from `current`: never a protected one.
            // (Making a removed folder again takes nothing away.)
            if (step.type != Case::removedFolder) {
                if (const auto refusal = DeletionGuard::refusal(current, home)) {
                    result.failures.append({current, *refusal});
                    return;
                }
            }
            if (!isSameItem(record, current)) {
                result.failures.append(
                    {current, quotedName(FileUrl::path(current)) +
                                  QStringLiteral(" was replaced by another item, so it was left "
                                                 "alone.")});
                return;
            }
            switch (step.type) {
            case Case::created:
                if (isChanged(record, current) && !decisions.takeAnyway.contains(current)) {
                    if (!decisions.leave.contains(current))
                        result.failures.append({current, changedSinceText(FileUrl::path(current))});
                    break;
                }
                trashItem(step.url(), trash, result, inverse);
                break;
            case Case::madeFolder:
                // A folder that now holds anything (or can't be listed) stays.
                if (isEmptyFolder(FileUrl::path(step.url()))) trashItem(step.url(), trash, result, inverse);
                break;
            case Case::removedFolder: {
                // Made again (empty) so that what was moved out of it can go back.
                const QByteArray path = FileUrl::path(step.url());
                if (const auto status = FileStatus::read(path, false); status && !status->isDirectory()) {
                    result.failures.append({step.url(), alreadyThere(path)});
                } else if (!status) {
                    if (const int rc = LocalFolder::makeFolders(path); rc != 0) {
                        result.failures.append({step.url(), OperationError::messageFor(rc)});
                        break;
                    }
                    inverse.add(Step::madeFolder(step.url()));
                    noteIdentity(inverse, step.url());
                }
                break;
            }
            case Case::moved:
            case Case::renamed: {
                if (step.type == Case::moved && record.kind() == OperationRecord::Kind::organize)
                    LocalFolder::makeFolders(FileUrl::parentPath(FileUrl::path(step.from())));
                const auto landed = moveBack(step.to(), step.from(), trash, result, inverse, cancellation);
                if (landed) {
                    inverse.add(step.type == Case::moved ? Step::moved(step.to(), *landed)
                                                         : Step::renamed(step.to(), *landed));
                    noteIdentity(inverse, *landed);
                }
                break;
            }
            case Case::trashed: {
                LocalFolder::makeFolders(FileUrl::parentPath(FileUrl::path(step.original())));
                const auto landed =
                    moveBack(step.inTrash(), step.original(), trash, result, inverse, cancellation);
                if (landed) {
                    // The item left the Trash: its ".trashinfo" goes with it.
                    TrashCan::forgetTrashed(step.inTrash());
                    inverse.add(Step::created(*landed));
                    noteIdentity(inverse, *landed);
                }
                break;
            }
            }
        }();
        if (result.failures.size() > failuresBefore) left.prepend(step);
    }
    outcome.result.left = leftOf(record, left);
    return outcome;
}

} // namespace kestrove::Undoer
