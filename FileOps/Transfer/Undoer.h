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
    // What is left to undo: the record's steps that failed or that a stop
    // kept from their turn, in the record's order, with the identities the
    // record noted for their items; none when every step was undone.
    std::shared_ptr<OperationRecord> left = {};
};

struct Outcome {
    Result result;
    // New id, the record's kind, dated now, one step per change the undo
    // made, in the order made.
    OperationRecordPtr inverse;
};

// The items of the record that the undo would take away (to the Trash) that
// are still the items the operation made but no longer in the state it left
// them (edited, grown, touched), in the order the undo meets them. Without
// the user's word such an item stays where it is. Reads the file system; in the order the undo meets them.
// Reads the file system.
QList<QUrl> changedItems(const OperationRecord& record);

// Whether anything the record's undo would act on is still where the record
// left it (any step's item). False when every item is gone: nothing is left
// to undo. Reads the file system.
bool hasItemsLeft(const OperationRecord& record);

// The user's word on changed items: those to take away all the same, and
// those to leave without counting them as failures. A changed item in
// neither list stays and is reported.
struct Decisions {
    QList<QUrl> takeAnyway;
    QList<QUrl> leave;
};

// Never throws; runs synchronously on the caller's thread. A move back across
// file systems runs a transfer engine on this thread, which `cancellation`
// (when given) stops.
Outcome undo(const OperationRecord& record, const TrashCan& trash, Cancellation* cancellation = nullptr,
             const Decisions& decisions = {});

} // namespace Undoer
} // namespace kestrove
