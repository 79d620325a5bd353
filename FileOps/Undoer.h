#pragma once

#include "FileOps/OperationRecord.h"

#include <QList>
#include <QUrl>

namespace kestrove {

class TrashCan;

// Reverses an operation record, from its last step to its first, and returns
// what was put back, what failed, and the inverse record: exactly the changes
// the undo made, so that undoing the inverse is the redo. Nothing is ever
// overwritten: an item goes back only when its old place is free. Before it
// acts on an item whose identity the record noted (the inverse of an earlier
// undo notes every item it places), it checks that the same file is still
// there and leaves an unrelated one alone.
namespace Undoer {

struct Result {
    // The old places of the items moved back (moved, renamed and trashed
    // steps), in the order they were restored.
    QList<QUrl> restored;
    // One entry per step that could not be undone, in the order met.
    QList<OperationRecord::Failure> failures;
};

struct Outcome {
    Result result;
    // New id, the record's kind, dated now, one step per change the undo
    // made, in the order made.
    OperationRecordPtr inverse;
};

// Never throws; runs synchronously on the caller's thread. A move back across
// file systems runs a transfer engine on this thread.
Outcome undo(const OperationRecord& record, const TrashCan& trash);

} // namespace Undoer
} // namespace kestrove
