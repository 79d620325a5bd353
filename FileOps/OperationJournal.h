#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrove {

// Notes on disk every copy or move under way, so that a transfer cut short by
// a crash, a forced quit or a power loss is found at the next launch. One
// entry is one file `<UUID>.json` in the journal folder, written when a run
// starts and deleted when it ends, however it ends.
namespace OperationJournal {

struct Entry {
    QUuid id;
    bool move = false;
    QList<QUrl> sources; // the items being transferred, as given
    QUrl destination;    // the folder they go into
    Date started;

    bool operator==(const Entry&) const = default;

    // {"id","move","sources","destination","started"} in this order, compact.
    QByteArray toJson() const;
    // All five members required, others ignored; none when unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// Temporary names the journal clears away.
inline constexpr char partialPrefix[] = ".kestrove-partial-";
inline constexpr char renamePrefix[] = ".kestrove-rename-";

// The default journal folder: `Journal` in the support folder (a directory URL).
QUrl folder();
// An override of the folder, none at start. Set it, if at all, before any
// other use of the journal.
std::optional<QUrl> directory();
void setDirectory(const std::optional<QUrl>& folder);
// The folder in use (the override when set), as a path.
QByteArray folderPath();

// Writes a new entry (new id, started now) atomically and returns it; when
// writing fails nothing is written and the entry is returned all the same.
Entry begin(bool move, const QList<QUrl>& sources, const QUrl& destination);
// Deletes the entry's file; a file already gone is no error.
void end(const Entry& entry);
void discard(const Entry& entry);

// The entries of every readable entry file, oldest `started` first (stable).
// Files that can't be read or decoded, and folders, are skipped and left alone.
QList<Entry> unfinished();
QList<Entry> unfinished(const QByteArray& journalFolder);

// Removes the partial copies and rename leftovers of the entry's run under
// its destination: in the destination itself and, inside the transferred
// items, down to four folder levels below it. Symbolic links are neither
// followed nor searched; the sources themselves are never entered or removed.
// Returns how many items it removed.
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
