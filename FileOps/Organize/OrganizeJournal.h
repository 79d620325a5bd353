#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kestrove {

class TrashCan;

// The crash journal of organise runs. While a run moves files, one file
// "<UUID>.json" in the journal folder lists the folders it makes and every
// move with its actual destination; it is written before the first folder is
// made, written again before a move that takes another name, and deleted
// when the run's record is complete (or kept, where the journal hands
// over). The process running the run holds a lock on the file until then, so
// another process never takes a running run for an interrupted one. At the
// next launch an entry still there is a run that a crash cut short: what it
// had done is reversed.
namespace OrganizeJournal {

struct Entry {
    QUuid id;
    QString root;
    QStringList folders; // folders the run makes, parents before children
    QStringList from;    // source path of every move, in move order
    QStringList to;      // destination path of every move, same order
    Date started;

    bool operator==(const Entry&) const = default;

    // {"id","root","folders","from","to","started"}, compact; "started" in
    // seconds since 2001-01-01 UTC.
    QByteArray toJson() const;
    // All six keys required; none when anything is missing or unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// The largest journal file read.
inline constexpr qint64 entryLimit = 64 * 1024 * 1024;

// An override of the journal folder (a path), none by default.
std::optional<QByteArray> directory();
void setDirectory(const std::optional<QByteArray>& folder);
// The folder in use: the override, else "Journal/Organize" in the support folder.
QByteArray dir();

// Writes a new entry atomically and keeps it locked until `end`; errors only
// mean the run has no journal.
Entry begin(const QString& root, const QStringList& folders, const QList<QPair<QString, QString>>& moves);
// Writes the entry again as it now is (a move given another destination),
// still locked; false when it couldn't be written (the old file then stays).
bool update(const Entry& entry);
// Deletes the entry's file and drops its lock; errors are ignored.
void end(const Entry& entry);
// The readable entries not locked by a running run, oldest `started` first.
// Unreadable files are left where they are.
QList<Entry> unfinished();
// The part of the entry's run that had happened: made folders that exist,
// then the moves whose destination is taken and whose source is free.
OperationRecordPtr record(const Entry& entry);

struct Recovered {
    QString root;
    int restored = 0;
    QList<OperationRecord::Failure> failures;
    bool operator==(const Recovered&) const = default;
};
// The launch check: removes the half-written entry files of writers that are
// gone (JournalFolder::removeAbandoned), then reverses every unfinished run
// (in `unfinished` order) and deletes its file. A run whose reversal failed
// keeps its file, for the next launch to try again; its failures are
// reported in its `Recovered`.
QList<Recovered> recover(const TrashCan& trash);

} // namespace OrganizeJournal
} // namespace kestrove
