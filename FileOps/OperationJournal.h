#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <optional>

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
    struct Rename {
        QUrl from;
        QByteArray temporary;
        QUrl to;
        bool operator==(const Rename&) const = default;
    };
    QList<Rename> renames;

    bool operator==(const Entry& o) const {
        return id == o.id && move == o.move && sources == o.sources && destination == o.destination &&
               started == o.started && renames == o.renames;
    }

    // {"id","move","sources","destination","started"} in this order, compact,
    // then "renames" ([{"from","temporary","to"}]) when there are any.
    QByteArray toJson() const;
    // All five members required, "renames" optional, others ignored; none
    // when unreadable.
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
void discard(const Entry& entry);

// Writes the entry of a batch rename, as `begin` does, with one temporary
// name per item (`TemporaryNames::renamePrefix`, marked with the entry's id)
// decided before any of them is made. `moves` are (old URL, new URL) pairs,
// each within one folder.
Entry beginRenames(const QList<QPair<QUrl, QUrl>>& moves);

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
// For a batch rename, every item still under its temporary name gets its old
// name back, else (when that is taken) its new name; nothing is removed.
int cleanUp(const Entry& entry);

// What an interrupted-transfer check found: the entries (oldest first, their
// files now deleted) and the number of leftovers removed for all of them.
struct Recovery {
    QList<Entry> entries;
    int removed = 0;
};
// The launch check in one call, for a given journal folder: every unfinished
// entry there is cleaned up and ended.
Recovery recover(const QByteArray& journalFolder);

} // namespace OperationJournal
} // namespace kestrove
