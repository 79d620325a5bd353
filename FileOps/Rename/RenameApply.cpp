#include "FileOps/Rename/RenameApply.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationJournal.h"
#include "FileOps/Rename/RenamePlan.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <cerrno>

namespace kestrove {

namespace {

struct Item {
    QByteArray from;
    QByteArray temporary;
    QByteArray to;
};

QString quoted(const QByteArray& path) {
    return QStringLiteral("\u201C") +
           FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) +
           QStringLiteral("\u201D");
}

OperationError failure(const QByteArray& path, int error) {
    return OperationError::system(quoted(path) + QStringLiteral(": ") + OperationError::messageFor(error),
                                  error);
}

// Puts an item held under its temporary name back under its old name, else
// its new one. False when it stays under the temporary name.
bool putBack(const Item& item) {
    if (renameExclusive(item.temporary, item.from) == 0) return true;
    return errno == EEXIST && renameExclusive(item.temporary, item.to) == 0;
}

std::optional<OperationRecord::ItemIdentity> identityAt(const QUrl& url) {
    const auto status = FileStatus::read(FileUrl::path(url), false);
    if (!status) return std::nullopt;
    return OperationRecord::ItemIdentity{status->device, status->inode};
}

// The batch rename of `renameAll`, its journal entry still held when it
// succeeds (none for no moves), for the caller to end.
std::optional<OperationJournal::Entry> renameAllHeld(const QList<RenameApply::Move>& moves,
                                                     const std::function<void()>& afterEachRename,
                                                     const std::function<bool()>& stopped = {}) {
    if (moves.isEmpty()) return std::nullopt;
    QList<QPair<QUrl, QUrl>> pairs;
    pairs.reserve(moves.size());
    for (const RenameApply::Move& move : moves)
        pairs.append({move.from, move.to});
    // Every temporary name is on disk in the journal before the first is made;
    // without the journal nothing is renamed.
    int journalError = 0;
    const OperationJournal::Entry entry = OperationJournal::beginRenames(pairs, &journalError);
    if (journalError) {
        OperationJournal::end(entry);
        throw OperationError::system(QStringLiteral("The rename's journal couldn't be written (") +
                                         OperationError::messageFor(journalError) + QStringLiteral(")."),
                                     journalError);
    }
    std::vector<Item> items;
    items.reserve(size_t(moves.size()));
    for (qsizetype i = 0; i < moves.size(); ++i) {
        const QByteArray from = FileUrl::path(moves.at(i).from);
        items.push_back({from, FileUrl::joinPath(FileUrl::parentPath(from), entry.renames.at(i).temporary),
                         FileUrl::path(moves.at(i).to)});
    }
    const auto tick = [&] {
        if (afterEachRename) afterEachRename();
    };

    // A stop asked for before a rename puts every item back, as a failure does.
    const auto stop = [&]() -> std::optional<OperationError> {
        if (!stopped || !stopped()) return std::nullopt;
        return OperationError::system(QStringLiteral("The rename was stopped."), ECANCELED);
    };

    // Phase one: every item to its temporary name.
    size_t moved = 0;
    std::optional<OperationError> error;
    for (; moved < items.size(); ++moved) {
        if ((error = stop())) break;
        if (renameExclusive(items[moved].from, items[moved].temporary) != 0) {
            error = failure(items[moved].from, errno);
            break;
        }
        tick();
    }
    // Phase two: every item to its new name.
    size_t named = 0;
    if (!error) {
        for (; named < items.size(); ++named) {
            if ((error = stop())) break;
            if (renameExclusive(items[named].temporary, items[named].to) != 0) {
                error = failure(items[named].to, errno);
                break;
            }
            tick();
        }
    }
    if (!error) return entry;

    // Back to the old names: the named ones to their temporary names first
    // (latest first), so that the old names they took are free again.
    bool stranded = false;
    std::vector<bool> atNewName(items.size(), false);
    for (size_t i = named; i-- > 0;) {
        if (renameExclusive(items[i].to, items[i].temporary) != 0) atNewName[i] = true;
    }
    for (size_t i = moved; i-- > 0;) {
        if (atNewName[i]) continue;
        if (!putBack(items[i])) stranded = true;
    }
    // An item left under a temporary name keeps the journal entry, so that
    // the next launch puts it right.
    if (!stranded) OperationJournal::end(entry);
    throw *error;
}

} // namespace

namespace RenameApply {

void renameAll(const QList<Move>& moves, const std::function<void()>& afterEachRename) {
    if (const auto entry = renameAllHeld(moves, afterEachRename)) OperationJournal::end(*entry);
}

bool isBatchRename(const OperationRecord& record) {
    if (record.kind() != OperationRecord::Kind::batchRename) return false;
    const QList<OperationRecord::Step> steps = record.steps();
    if (steps.isEmpty()) return false;
    for (const OperationRecord::Step& step : steps)
        if (step.type != OperationRecord::Step::Case::renamed) return false;
    return true;
}

Undoer::Outcome undo(const OperationRecord& record, Undoer::Cancellation* cancellation) {
    Undoer::Outcome outcome;
    outcome.inverse = OperationRecord::make(record.kind(), Date::now());
    Undoer::Result& result = outcome.result;
    const QByteArray home = SupportPaths::home();

    QList<Move> moves;
    QList<QUrl> pending; // the places the moves start from, for failures
    for (const OperationRecord::Step& step : record.steps()) {
        if (const auto refusal = DeletionGuard::refusal(step.to(), home)) {
            result.failures.append({step.to(), *refusal});
            continue;
        }
        const auto expected = record.identity(step.to());
        const auto current = identityAt(step.to());
        if (expected && current && *expected != *current) {
            result.failures.append({step.to(), quoted(FileUrl::path(step.to())) +
                                                   QStringLiteral(" was replaced by another item, so it was "
                                                                  "left alone.")});
            continue;
        }
        moves.append({step.to(), step.from()});
        pending.append(step.to());
    }
    if (moves.isEmpty()) return outcome;
    if (cancellation && cancellation->isCancelled()) {
        result.cancelled = true;
        result.failures.append(
            {pending.first(), QStringLiteral("The undo was cancelled before this item was put back.")});
        return outcome;
    }
    try {
        renameAll(moves);
    } catch (const OperationError& e) {
        for (const QUrl& url : pending)
            result.failures.append({url, e.description()});
        return outcome;
    }
    for (const Move& move : moves) {
        result.restored.append(move.to);
        outcome.inverse->add(OperationRecord::Step::renamed(move.from, move.to));
        if (const auto identity = identityAt(move.to)) outcome.inverse->noteIdentity(move.to, *identity);
    }
    return outcome;
}

} // namespace RenameApply

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename) const {
    return apply(afterEachRename, {});
}

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename,
                                     const std::function<bool()>& stopped) const {
    if (!isValid()) {
        const QList<Entry> found = problems();
        throw OperationError::badName(found.isEmpty() ? QStringLiteral("Nothing would change.")
                                                      : *found.first().problem);
    }
    QList<RenameApply::Move> moves;
    for (const Entry& entry : entries) {
        if (!entry.changes()) continue;
        // A folder's new URL is a folder URL, as a single rename gives it.
        const auto status = FileStatus::read(FileUrl::path(entry.url), false);
        const bool isFolder = FileUrl::isDirectoryUrl(entry.url) || (status && status->isDirectory());
        moves.append({entry.url, FileUrl::appending(FileUrl::parent(entry.url), entry.newName, isFolder)});
    }
    const auto entry = renameAllHeld(moves, afterEachRename, stopped);
    auto record = OperationRecord::make(OperationRecord::Kind::batchRename);
    for (const RenameApply::Move& move : moves) {
        record->add(OperationRecord::Step::renamed(move.from, move.to));
        if (const auto identity = identityAt(move.to)) record->noteIdentity(move.to, *identity);
    }
    if (entry) OperationJournal::finish(*entry, *record);
    return record;
}

} // namespace kestrove
