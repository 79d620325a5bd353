#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrove {

// The crash journal of the Compare Folders actions. While an apply runs, one
// file "<UUID>.json" in the journal folder, locked by the running process,
// holds a line of JSON for each thing about to happen (a step with the
// identity of the item it replaces or trashes, a folder about to be made) and
// one for each batch of steps done, with that batch's record. At the next
// launch a file no process holds is a run that a crash cut short: what it had
// done is kept and given back as a record for undo, each step of the batch
// under way is finished or rolled back (its partial copy removed, a replaced
// item taken back out of the Trash when its copy never took its place), and
// the file is deleted.
namespace SyncJournal {

// An override of the journal folder (a path), none by default.
std::optional<QByteArray> directory();
void setDirectory(const std::optional<QByteArray>& folder);
// The folder in use: the override, else "Journal/Sync" in the support folder.
QByteArray dir();

// The journal of one apply. Writing errors only mean the run has no journal.
class Run {
public:
    Run(const QUrl& left, const QUrl& right);
    ~Run(); // ends the run: deletes its file and drops the lock
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Before step `step` copies `source` into the folder `into`, where it
    // becomes `target` (replacing what is there now, if anything). Written
    // to the disk by the next `flush`, `makingFolder` or `done`.
    void copying(int step, const QUrl& source, const QUrl& into, const QUrl& target);
    // Before step `step` sends `item` to the Trash (written as `copying` is).
    void trashing(int step, const QUrl& item);
    // Writes the steps announced so far to the disk: call it before the
    // first of them begins.
    void flush();
    // Before a folder is made for the batch under way (written at once).
    void makingFolder(const QUrl& folder);
    // After the batch of steps announced since the last `done`, with what
    // they did; `step` is the last of them (written at once).
    void done(int step, const OperationRecord& record);

private:
    void write(const QByteArray& line, bool sync);
    QUuid m_id;
    int m_fd = -1;
};

struct Recovered {
    OperationRecordPtr record; // what the run had done, for undo (may be empty)
    QList<OperationRecord::Failure> failures;
};
// Recovers every run in the journal folder that no process holds, oldest
// file first, and deletes its file. Runs the interrupted copy's own transfer
// journal clean-up first, so no partial copy of it is left. Half-written
// entry files of writers that are gone are removed from this journal folder
// and the transfer journal's.
QList<Recovered> recover();

} // namespace SyncJournal
} // namespace kestrove
