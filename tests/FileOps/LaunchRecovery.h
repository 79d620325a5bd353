#pragma once

#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/Journal/OperationJournal.h"

#include <QList>

namespace kestrove::test {

// What the launch check found in the transfer journal: the entries (oldest
// first), the leftovers removed for all of them, the records of completed
// batches and what could not be put right.
struct Recovery {
    QList<OperationJournal::Entry> entries;
    int removed = 0;
    QList<OperationRecordPtr> records;
    QList<OperationRecord::Failure> failures;
};

// The operation centre's launch check on the journal folder in use, at once:
// the half-written entry files of writers that are gone removed, every
// unfinished batch settled (its entry ended unless that failed), every
// interrupted transfer's leftovers cleaned up and its entry ended, as once
// its question is answered.
inline Recovery launchRecovery() {
    Recovery recovery;
    JournalFolder::removeAbandoned(OperationJournal::folderPath());
    for (const OperationJournal::Entry& entry : OperationJournal::unfinished()) {
        recovery.entries.append(entry);
        if (entry.isBatch()) {
            const OperationJournal::Settled settled = OperationJournal::settle(entry);
            if (settled.record) recovery.records.append(settled.record);
            recovery.failures += settled.failures;
            if (settled.failures.isEmpty()) OperationJournal::end(entry);
        } else {
            recovery.removed += OperationJournal::cleanUp(entry);
            OperationJournal::end(entry);
        }
    }
    return recovery;
}

} // namespace kestrove::test
