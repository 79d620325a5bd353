#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QUuid>
#include <optional>

namespace kestrove {

// The crash journal of archive expansions. Before an expansion makes its
// hidden staging folder, one file "<UUID>.json" in the journal folder names
// that folder; the file is deleted once the staging folder is gone. The
// process expanding holds a lock on the file until then, so another process
// never takes a running expansion for an interrupted one. At the next launch
// an entry still there belongs to an expansion a crash cut short: its staging
// folder is removed. What the expansion had already put in place is complete
// (it is moved there in one step) and stays.
namespace ExpansionJournal {

struct Entry {
    QUuid id;
    QByteArray staging; // the staging folder's path
    Date started;
    bool operator==(const Entry&) const = default;

    // {"id","staging","started"}, compact; "staging" as a file URL's encoded
    // text (names that are not UTF-8 survive), "started" in seconds since 2001.
    QByteArray toJson() const;
    // Every key required; none when anything is missing or unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// The largest journal file read.
inline constexpr qint64 entryLimit = 64 * 1024;

// An override of the journal folder (a path), none by default.
std::optional<QByteArray> directory();
void setDirectory(const std::optional<QByteArray>& folder);
// The folder in use: the override, else "Journal/Expanding" in the support folder.
QByteArray dir();

// The name of the staging folder of the entry with this id: the expanding
// prefix followed by the id. Recovery removes no other name.
QByteArray stagingName(const QUuid& id);

// Writes a new entry for a staging folder inside `folder` (not made here) and
// keeps it locked until `end`; when writing fails the run has no journal and
// the entry is returned all the same.
Entry begin(const QByteArray& folder);
// Deletes the entry's file and drops its lock; errors are ignored.
void end(const Entry& entry);
// The readable entries not locked by a running expansion.
QList<Entry> unfinished();

// The launch check: removes the half-written entry files of writers that are
// gone (JournalFolder::removeAbandoned), then the staging folder of every
// unfinished entry (never following a link, only a name that is the entry's
// own staging name) and deletes the entry; an entry whose folder could not be
// removed stays for the next launch. Returns how many staging folders it
// removed.
int recover();

} // namespace ExpansionJournal
} // namespace kestrove
