#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace kestrove {

// The move of one plain file into a folder on another file system, as a
// folder rule makes it: the file is copied under a hidden partial name in the
// folder, put on disk, renamed into place, and only then is the original
// removed, once a last look shows it is still the file that was copied. A
// file that changed meanwhile (a download that went on) stays where it was
// and the copy goes; the rule tries again once it has settled.
//
// A crash journal keeps the move whole: before the partial name is made, one
// file "<UUID>.json" in the journal folder names the file, the partial name
// and the final one; it is written again with the copy's identity before the
// copy takes its final name, and deleted when the move is over. The moving
// process holds a lock on it until then. At the next launch an entry still
// there is put right so that the file lies under one of its two names,
// complete: the partial copy is removed, and a finished copy whose original
// is still there is removed too (the original stays). Nothing else is ever
// touched.
namespace MoveAcross {

struct Entry {
    QUuid id;
    QByteArray source; // the file's path
    uint64_t sourceDevice = 0;
    uint64_t sourceInode = 0;
    QByteArray partial;      // the partial name's path in the destination folder
    QByteArray target;       // the path the copy is renamed to
    uint64_t copyDevice = 0; // the copy's identity, 0 until it is complete
    uint64_t copyInode = 0;
    Date started;
    bool operator==(const Entry&) const = default;

    // {"id","source","sourceDevice","sourceInode","partial","target",
    // "copyDevice","copyInode","started"}, compact; paths as file URLs'
    // encoded text (names that are not UTF-8 survive), identities as decimal
    // text, "started" in seconds since 2001.
    QByteArray toJson() const;
    // Every key required; none when anything is missing or unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// The largest journal file read.
inline constexpr qint64 entryLimit = 64 * 1024;

// An override of the journal folder (a path), none by default.
std::optional<QByteArray> directory();
void setDirectory(const std::optional<QByteArray>& folder);
// The folder in use: the override, else "Journal/RuleMoves" in the support folder.
QByteArray dir();

struct Result {
    enum class Outcome : uint8_t { moved, changed, failed };
    Outcome outcome = Outcome::failed;
    QUrl target;   // moved: where the file now lies
    int error = 0; // failed: the errno
};

// Moves the plain file at `file` into `folder` (which exists, on another file
// system), under its own name (or `name` when given) or, when that is taken,
// the next free "name 2" form. A move that can't be journalled is not made.
// The record gets a `moved` step with the new item's identity; nothing is
// recorded when the file stays.
Result move(const QUrl& file, const QUrl& folder, OperationRecord& record,
            const std::optional<QString>& name = std::nullopt);

// The launch check: removes the half-written entry files of movers that are
// gone, then puts every unfinished move right (see above) and deletes its
// entry; one that couldn't be put right stays for the next launch. Returns
// how many names it removed.
int recover();

} // namespace MoveAcross
} // namespace kestrove
