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
// move with its actual destination and the identity (file system and inode)
// of the item it moves; it is written before the first folder is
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
    // Which item every move takes, same order (file system and inode); empty
    // in entries of earlier versions, whose moves are told by name alone.
    QList<OperationRecord::ItemIdentity> items = {};

    bool operator==(const Entry&) const = default;

    // {"id","root","folders","from","to","started","items"}, compact;
    // "items" (left out when there are none) as "device:inode" texts,
    // "started" in seconds since 2001-01-01 UTC.
    QByteArray toJson() const;
    // All keys but "items" required; none when anything is missing or
    // unreadable, or when "items" doesn't list one item per move.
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
Entry begin(const QString& root, const QStringList& folders, const QList<QPair<QString, QString>>& moves,
            const QList<OperationRecord::ItemIdentity>& items = {});
// Writes the entry again as it now is (a move given another destination),
// still locked; false when it couldn't be written (the old file then stays).
bool update(const Entry& entry);
// Deletes the entry's file and drops its lock; errors are ignored.
void end(const Entry& entry);
// A move of the run that had happened, to be put back: the item now at
// `to` goes back to `from`, or to `putBackAs` (a free name beside it) when
// another item has taken `from` since.
struct PutBack {
    QString from;
    QString to;
    QString putBackAs;
    bool operator==(const PutBack&) const = default;
};
// The moves of the entry's run that had happened: those whose destination
// holds the very item the move took (by identity, where the entry noted it;
// else those whose destination is taken and whose source is free).
QList<PutBack> movesDone(const Entry& entry);
// The part of the entry's run that had happened, as a record to undo: the
// made folders that exist, then `movesDone`, each going back to its
// `putBackAs`, with the identity of the item at its destination noted.
OperationRecordPtr record(const Entry& entry);

struct Recovered {
    QString root;
    int restored = 0;
    QList<OperationRecord::Failure> failures;
    // Items put back under another name than they had, because another item
    // has taken theirs since: the name each had, and the name it has now.
    QList<QPair<QString, QString>> renamed;
    bool operator==(const Recovered&) const = default;

    // Whether the run is worth telling the user about: something was put
    // back or couldn't be.
    bool worthTelling() const { return restored > 0 || !failures.isEmpty(); }
    // "Organizing “Downloads” didn't finish."
    QString title() const;
    // What was put back, what went back under another name and how many
    // couldn't go back.
    QString text() const;
};
// The launch check: removes the half-written entry files of writers that are
// gone (JournalFolder::removeAbandoned), then reverses every unfinished run
// (oldest `started` first) and deletes its file. A run whose reversal failed
// keeps its file, for the next launch to try again; its failures are
// reported in its `Recovered`.
QList<Recovered> recover(const TrashCan& trash);

} // namespace OrganizeJournal
} // namespace kestrove
