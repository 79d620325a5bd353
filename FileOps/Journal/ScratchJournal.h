#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QUuid>
#include <optional>

namespace kestrove {

// The crash journal of the hidden scratch names Kestrove makes beside a
// user's files: an archive's staging folder, a compressed archive or a PDF
// or media output being written, a file rewritten in place. Before a writer
// makes its scratch name, one file "<UUID>.json" in the journal folder names
// it; the file is deleted once the scratch name is gone (renamed into place
// or removed). The writing process holds a lock on the file until then, so
// another process never takes a running writer for an interrupted one. At
// the next launch an entry still there belongs to a writer a crash cut
// short: its scratch file or folder is removed. What a writer had already
// put in place is complete (it is renamed there in one step) and stays.
namespace ScratchJournal {

struct Entry {
    QUuid id;
    QByteArray staging; // the scratch name's path
    Date started;
    // The path (in the scratch name's folder) a complete scratch file takes
    // should a crash leave that name free: the file it replaces was moved
    // away and the new one not yet put there. Empty for a scratch name
    // that only goes.
    QByteArray target;
    bool operator==(const Entry&) const = default;

    // {"id","staging","started"}, then "target" when set, compact; paths as
    // a file URL's encoded text (names that are not UTF-8 survive),
    // "started" in seconds since 2001.
    QByteArray toJson() const;
    // Every key but "target" required; none when anything is missing or
    // unreadable.
    static std::optional<Entry> fromJson(const QByteArray& json);
};

// The largest journal file read.
inline constexpr qint64 entryLimit = 64 * 1024;

// An override of the journal folder (a path), none by default.
std::optional<QByteArray> directory();
void setDirectory(const std::optional<QByteArray>& folder);
// The folder in use: the override, else "Journal/Scratch" in the support folder.
QByteArray dir();

// The scratch name of the entry with this id: `prefix` (one of
// TemporaryNames' prefixes), the id, then `suffix` (an extension a tool
// needs to see, or nothing). Recovery removes no other name.
QByteArray scratchName(const char* prefix, const QUuid& id, const QByteArray& suffix = {});
// Whether `name` is a scratch name of the entry `id`: a known prefix, the
// id, and a suffix without a slash.
bool isScratchName(const QByteArray& name, const QUuid& id);

// Writes a new entry for the scratch name `scratchName(prefix, id, suffix)`
// inside `folder` (not made here) and keeps it locked until `end`; when
// writing fails the run has no journal and the entry is returned all the same.
Entry begin(const QByteArray& folder, const char* prefix, const QByteArray& suffix = {});
// Rewrites the entry, once its scratch file is complete and on disk, with
// the name it is to take should a crash leave that name free (`target`, a
// path in the same folder). False when the entry couldn't be rewritten.
bool settleAt(Entry& entry, const QByteArray& target);
// Deletes the entry's file and drops its lock; errors are ignored. Called
// once the scratch name is gone.
void end(const Entry& entry);
// The readable entries not locked by a running writer.
QList<Entry> unfinished();

// The launch check: removes the half-written entry files of writers that are
// gone (JournalFolder::removeAbandoned), then the scratch file or folder of
// every unfinished entry (never following a link, only a name that is the
// entry's own scratch name) and deletes the entry; an entry whose scratch
// name could not be removed stays for the next launch. A scratch file
// whose entry names a target takes that name instead when it is free (and
// goes when it is taken). Entries of the earlier expansion journal
// ("Journal/Expanding") are recovered the same way. Returns how many
// scratch names it removed or put in place.
int recover();

// Writes `data` as the file `path` (mode `mode`, less the umask), replacing
// what is there: written whole and put on disk under a scratch name beside
// it, noted here, then renamed over the name in one step. A crash leaves the
// name holding what it held, and the next launch removes the scratch file.
// 0, or the error number.
int writeFile(const QByteArray& path, const QByteArray& data, int mode = 0644);

// Makes this journal the one that notes the hidden names of code below the
// file operations (ScratchNotes: a download from a server), from now on.
void noteLowerLevelNames();

// A scratch name held for one scope: noted in the journal when made, and
// when the scope ends removed if it is still there, then the entry ended.
// `release()` (after renaming the scratch name into place) ends the entry
// without removing anything.
class Scratch {
public:
    Scratch(const QByteArray& folder, const char* prefix, const QByteArray& suffix = {});
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&& other) noexcept;
    Scratch& operator=(Scratch&&) = delete;

    const QByteArray& path() const { return m_entry.staging; }
    const Entry& entry() const { return m_entry; }
    // See `ScratchJournal::settleAt`.
    bool settleAt(const QByteArray& target) { return ScratchJournal::settleAt(m_entry, target); }
    // The scratch name is gone (renamed into place): end the entry now.
    void release();

private:
    Entry m_entry;
    bool m_held = true;
};

} // namespace ScratchJournal
} // namespace kestrove
