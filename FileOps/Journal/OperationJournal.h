#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kestrove {

// Notes on disk every copy or move under way, so that a transfer cut short by
// a crash, a forced quit or a power loss is found at the next launch. One
// entry is one file `<UUID>.json` in the journal folder, written when a run
// starts and deleted when it ends, however it ends. The process that wrote an
// entry holds a lock on its file until the run ends, so another Kestrove
// process never takes a running transfer for an interrupted one.
//
// Every temporary name a run makes comes from `temporaryName`, which marks it
// with the entry's id: the entry, on disk before the first such name exists,
// records them all, and recovery removes only names marked with the id of an
// unfinished entry. A user's item never carries such a mark.
namespace OperationJournal {

struct Entry {
    QUuid id;
    bool move = false;
    QList<QUrl> sources; // the items being transferred, as given
    QUrl destination;    // the folder they go into
    Date started;
    // The journal file the entry was read from (its name in the journal
    // folder); empty for an entry made by `begin`. Not stored, not compared.
    QByteArray fileName;

    // A batch rename under way (empty for a transfer): for each item its old
    // URL, the temporary name (from `temporaryName`) it passes through in its
    // own folder, and its new URL in that folder.
    // `device` and `inode` tell the item apart from anything else that
    // takes one of its names (0 when unknown: any item there counts).
    struct Rename {
        QUrl from;
        QByteArray temporary;
        QUrl to;
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Rename&) const = default;
    };
    QList<Rename> renames;
    // A batch rename noted in parts (RenameNotes) whose later parts are not
    // on disk yet: items it doesn't list may be renamed after it, so
    // recovery never completes it, only rolls it back.
    bool partial = false;

    // A tool that reshapes a folder tree by moves (flatten, split, sort by
    // date): the folders it makes (parents first, each noted before it is
    // made) and every move with the item's identity, each noted with its
    // actual destination before it is made. `destination` is the folder
    // reshaped.
    struct Move {
        QUrl from;
        QUrl to;
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Move&) const = default;
    };
    QList<QUrl> folders;
    QList<Move> moves;

    // A batch that recovery puts right on its own (`settle`): a rename or a
    // reshaping, not a transfer to resume.
    bool isBatch() const { return !renames.isEmpty() || !moves.isEmpty() || !folders.isEmpty(); }

    bool operator==(const Entry& o) const {
        return id == o.id && move == o.move && sources == o.sources && destination == o.destination &&
               started == o.started && renames == o.renames && partial == o.partial && folders == o.folders &&
               moves == o.moves;
    }

    // {"id","move","sources","destination","started"} in this order, compact,
    // then "partial" (true) when set, "renames" ([{"from","temporary","to","device","inode"}]),
    // "folders" and "moves" ([{"from","to","device","inode"}]) when there
    // are any.
    QByteArray toJson() const;
    // All five members required, the others optional (identities too);
    // unknown members are ignored; none when unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// The default journal folder: `Journal` in the support folder (a directory URL).
QUrl folder();
// An override of the folder, none at start. Set it, if at all, before any
// other use of the journal.
std::optional<QUrl> directory();
void setDirectory(const std::optional<QUrl>& folder);
// The folder in use (the override when set), as a path.
QByteArray folderPath();

// Writes a new entry (new id, started now) atomically and returns it; the
// file stays locked by this process until `end`. When writing fails nothing
// is written and the entry is returned all the same.
Entry begin(bool move, const QList<QUrl>& sources, const QUrl& destination);
// Deletes the entry's file (the one it was read from, when read) and drops
// the lock; a file already gone is no error.
void end(const Entry& entry);

// A finished batch (rename, reshaping, organise) may hand its journal entry
// over to its record instead of ending it: the entry then stays until
// whoever keeps the record (the operation centre, once it has stored it)
// says so, and no moment passes in which a finished change has neither its
// journal entry nor its undo record. A record never kept leaves the entry
// for the next launch to settle. Set by a program that keeps every such
// record; off at start.
void setHandOver(bool handOver);
bool handsOver();
// Runs `release` once the record with this id is kept (at once when the
// journal doesn't hand over).
void holdUntilKept(const QUuid& recordId, std::function<void()> release);
// The record is kept: what was held for it is released.
void recordKept(const QUuid& recordId);
// Ends the entry of a finished batch, or holds it until its record is kept.
void finish(const Entry& entry, const OperationRecord& record);

// The entry of a batch rename written in growing parts while its renames go
// on: each `write` puts the whole entry on disk (synced, as `begin` does)
// with every item noted so far, so an item may be renamed once the part that
// notes it is written. Until the last part the entry is `partial`. The items
// noted before are copied from the entry's last version on disk, not kept.
class RenameNotes {
public:
    // One item: its old and new paths (in one folder), the temporary name
    // it may pass through (from `temporaryName(&entry(), …)`) and its
    // identity (0 when unknown).
    struct Item {
        QByteArray from;
        QByteArray to;
        QByteArray temporary;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    RenameNotes(); // a new id, started now
    // The entry's id, start and first item (its `renames` stay empty here),
    // for `end` and `finish`.
    const Entry& entry() const { return m_entry; }
    // Notes `items` after those noted before and writes the entry again,
    // `partial` unless `last`. 0, or the errno of a failure to write it (the
    // file then keeps the parts written before).
    int write(const std::vector<Item>& items, bool last);

private:
    Entry m_entry;
    // Where the noted items' sources and renames lie in the entry's file
    // (the text within each array's brackets).
    int64_t m_sourcesAt = 0;
    int64_t m_sourcesLength = 0;
    int64_t m_renamesAt = 0;
    int64_t m_renamesLength = 0;
    size_t m_noted = 0;
};

// Writes the entry of a reshaping of `folder` (see Entry::Move), as `begin`
// does, before the first folder is made or item moved. Each move's identity
// is read now.
Entry beginMoves(const QUrl& folder, const QList<QUrl>& folders, const QList<QPair<QUrl, QUrl>>& moves);
// Writes the entry again as it now is (a move given another destination),
// still locked by this process; false when it couldn't be written (the old
// contents then stay).
bool update(const Entry& entry);

// A new temporary name for the entry's run, `prefix` (one of TemporaryNames)
// followed by the entry's id and a number unique in this process. Without an
// entry (a run that keeps no journal) the name is `prefix` and a random UUID,
// which recovery never removes.
QByteArray temporaryName(const Entry* entry, const char* prefix);

// The entries of every readable entry file (a regular file named "….json",
// at most `entryLimit` bytes, with local file URLs only), oldest `started`
// first (stable). Files that can't be read or decoded, files still being
// written, entries locked by a running transfer, and folders are skipped and
// left alone.
QList<Entry> unfinished();
QList<Entry> unfinished(const QByteArray& journalFolder);

// The largest entry file read.
inline constexpr int64_t entryLimit = 32 * 1024 * 1024;

// Clears away what the entry's run left under its destination, in the
// destination itself and, inside the transferred items, down to four folder
// levels below it: partial copies marked with the entry's id are removed; an
// item under a rename name marked with the id (the user's item, caught
// between the two steps of a rename) is given back the name of the entry's
// source when that name is free, and is never removed. Symbolic links are
// neither followed nor searched; the sources themselves are never entered or
// removed. Returns how many items it removed.
// A batch is settled instead (see `settle`); nothing is removed.
int cleanUp(const Entry& entry);

// What putting one batch entry right did.
struct Settled {
    // The change the recovery completed, for the undo history; none when it
    // put every item back as it was.
    OperationRecordPtr record;
    // What it could not put right; then the entry must be kept for the next
    // launch.
    QList<OperationRecord::Failure> failures;
};
// Puts an interrupted batch right as one step:
// - a batch rename whose items all left their old names (its first phase
//   done) is completed, and the record of the renames made is returned;
//   one that can't be completed, or had not got that far, is rolled back
//   with every item under its old name. Items are told apart by identity,
//   and steps are undone latest first, so an item inside a renamed folder
//   is found too.
// - a reshaping is rolled back: every move made is undone (latest first,
//   a folder that has gone made again) and the folders it made are removed
//   when empty.
// An entry that is not a batch is cleaned up (`cleanUp`) and settles with
// nothing to report.
Settled settle(const Entry& entry);

} // namespace OperationJournal
} // namespace kestrove
