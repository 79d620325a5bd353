#pragma once

#include "FileOps/OperationRecord.h"

#include <QList>
#include <QUrl>
#include <mutex>

namespace kestrove {

class TrashCan;
class TransferEngine;

// Reverses an operation record, from its last step to its first, and returns
// what was put back, what failed, and the inverse record: exactly the changes
// the undo made, so that undoing the inverse is the redo. Nothing is ever
// overwritten: an item goes back only when its old place is free. Before it
// acts on an item whose identity the record noted (the inverse of an earlier
// undo notes every item it places), it checks that the same file is still
// there and leaves an unrelated one alone. Items the deletion guard protects
// (the home folder, its standard folders, system folders, mount points) are
// never trashed or moved away.
namespace Undoer {

// Stops an undo under way, from any thread: the step being undone (a move
// back across file systems stops between chunks) and the steps after it are
// left as they are.
class Cancellation {
public:
    void cancel();
    bool isCancelled() const;

private:
    friend struct RunningEngine;
    mutable std::mutex m_lock;
    bool m_cancelled = false;
    TransferEngine* m_engine = nullptr;
};

struct Result {
    // The old places of the items moved back (moved, renamed and trashed
    // steps), in the order they were restored.
    QList<QUrl> restored;
    // One entry per step that could not be undone, in the order met.
    QList<OperationRecord::Failure> failures;
    // The undo was stopped before it finished: the steps from the one it
    // stopped at on were not undone (that step is among the failures).
    bool cancelled = false;
};

struct Outcome {
    Result result;
    // New id, the record's kind, dated now, one step per change the undo
    // made, in the order made.
    OperationRecordPtr inverse;
};

// Never throws; runs synchronously on the caller's thread. A move back across
// file systems runs a transfer engine on this thread, which `cancellation`
// (when given) stops.
Outcome undo(const OperationRecord& record, const TrashCan& trash, Cancellation* cancellation = nullptr);

} // namespace Undoer
} // namespace kestrove
