#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/TransferEngine.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

class TrashCan;

// Putting items of the system Trash back where their info files say they
// came from, for the operation centre's Put Back.
namespace TrashRestore {

// Puts the items back one after another and returns one record of kind
// `other`: a `created` step per item put back (undo sends it to the Trash
// again) and a `trashed` step per item that a Replace sent to `trash`. A
// folder missing on the way is made again. When the original name is taken,
// `conflicts` decides, as in a transfer (two folders are never merged):
// keepBoth puts the item back under the first free name, replace sends what
// is there to `trash` first (unless the deletion guard refuses it), skip
// leaves the item in the Trash, stop ends the run with the record cancelled.
// `cancelled` is asked before each item; `progress` is told each item done.
// Failures (an item the Trash can't say the origin of, a refused or failed
// move) become the record's failures. Blocks: call it off the main thread.
OperationRecordPtr putBack(const QList<QUrl>& items, const TrashCan& trash,
                           const TransferEngine::ConflictHandler& conflicts,
                           const std::function<bool()>& cancelled = {},
                           const std::function<void(int done)>& progress = {});

} // namespace TrashRestore
} // namespace kestrove
