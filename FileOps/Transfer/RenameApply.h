#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/Undoer.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

// Renaming many items at once, all or nothing: the engine behind
// `RenamePlan::apply()` and behind undoing (and redoing) a batch rename.
namespace RenameApply {

struct Move {
    QUrl from;
    QUrl to; // in the same folder as `from`
    bool operator==(const Move&) const = default;
};

// Gives every item its new name. An item whose new name another item of the
// batch holds (a swap, a rotation, a change of letter case alone) goes in two
// steps: first each such item, in order, takes a temporary
// ".kestrove-rename-" name beside it, then the others are renamed straight,
// then each of the first takes its new name. Names may therefore swap or
// rotate among the items, and a change of letter case alone works on a file
// system that ignores case. No rename ever replaces an existing item. The
// batch (every item's old, temporary and new name and its identity) is
// written to the operation journal in growing parts while the renames go on,
// each item only renamed once its part is on disk, so that a run cut short
// by a crash is settled as one step at the next launch
// (OperationJournal::settle).
//
// On a failure every item is put back under its old name (one that can't go
// back takes its new name; one that can take neither stays under its
// temporary name and its journal entry is kept for the next launch) and
// OperationError::system is thrown: "“<name>”: <the system's message>", with
// the item's current name for a failure of the first phase and its new name
// for the second, and the error number. `afterEachRename` (when set) is
// called after every rename made on disk.
void renameAll(const QList<Move>& moves, const std::function<void()>& afterEachRename = {});

// Undoes a batch-rename record as one batch (the record's renamed steps
// reversed, through `renameAll`), so that swapped and rotated names go back
// too. Items the deletion guard protects, and items replaced by another
// since (by the identity the record noted), are failures and stay. When the
// batch fails, every remaining step is a failure with its reason and
// nothing is renamed back. The inverse (kind batchRename) holds the renames
// made and notes each item's identity, so that undoing it is the redo.
Undoer::Outcome undo(const OperationRecord& record, Undoer::Cancellation* cancellation = nullptr);

// Whether `undo` above handles the record: a batch rename made only of
// renamed steps.
bool isBatchRename(const OperationRecord& record);

} // namespace RenameApply
} // namespace kestrove
