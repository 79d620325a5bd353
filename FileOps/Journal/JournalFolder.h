#pragma once

#include "platform/FileCalls.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QUuid>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace kestrove {

// The entry files of a journal folder: "<id>.json" files written whole by a
// run that holds a lock on its entry while it goes on.
namespace JournalFolder {

// Where one kind of journal keeps its entries: "Journal/<name>" in the
// support folder, or a folder set in its place (tests).
class Location {
public:
    explicit Location(const char* name) : m_name(name) {}
    std::optional<QByteArray> directory() const;
    void setDirectory(const std::optional<QByteArray>& folder);
    QByteArray path() const;

private:
    const char* m_name;
    mutable std::mutex m_lock;
    std::optional<QByteArray> m_directory;
};

// A piece of an entry file as it is written: text, or a range of bytes of
// another open file (the entry's last version), copied by the system
// without passing through the program.
struct Piece {
    QByteArrayView text;
    int fd = -1; // with `offset` and `length`, in place of `text`
    int64_t offset = 0;
    int64_t length = 0;
    Piece(QByteArrayView t) : text(t) {} // NOLINT: text is the common case
    Piece(int file, int64_t at, int64_t size) : fd(file), offset(at), length(size) {}
};

// The entry files this process's running runs hold, by entry id: for each,
// the descriptor that keeps its file locked. One table per kind of journal.
class HeldLocks {
public:
    HeldLocks() = default;
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;

    // Writes `data` as `folder/name` (see `writeLocked`) and holds its lock
    // for the entry `id`, in place of the one held for it before, which goes
    // now that the new file has the name. False, with errno set, when it
    // couldn't be written: the old file and its lock then stay.
    bool write(const QUuid& id, const QByteArray& folder, const QByteArray& name, const QByteArray& data);
    // The same for data given in pieces, written one after the other.
    bool write(const QUuid& id, const QByteArray& folder, const QByteArray& name,
               const std::vector<QByteArrayView>& pieces, bool synced = true);
    bool write(const QUuid& id, const QByteArray& folder, const QByteArray& name,
               const std::vector<Piece>& pieces, bool synced = true);
    // Deletes `folder/name`, then drops the entry's lock (a file already gone
    // is no error).
    void end(const QUuid& id, const QByteArray& folder, const QByteArray& name);

private:
    std::mutex m_lock;
    QHash<QUuid, int> m_fds;
};

// One kind of journal whose runs each keep one entry "<ID>.json" (the id in
// upper case) locked while they go on: where its entries are, and the locks
// this process holds on them.
class Journal {
public:
    explicit Journal(const char* name) : m_location(name) {}
    std::optional<QByteArray> directory() const { return m_location.directory(); }
    void setDirectory(const std::optional<QByteArray>& folder) { m_location.setDirectory(folder); }
    QByteArray path() const { return m_location.path(); }
    // Writes the entry of run `id` (the journal's folder made first when
    // missing) and holds its lock; false, with errno set, when it couldn't
    // be written (see `HeldLocks::write`). An entry not `synced` is left to
    // the system to put on disk: it outlasts the program's crash, not
    // always a power cut.
    bool write(const QUuid& id, const QByteArray& data, bool synced = true);
    // Deletes the entry of run `id` and drops its lock.
    void end(const QUuid& id);
    static QByteArray fileName(const QUuid& id);

private:
    Location m_location;
    HeldLocks m_locks;
};

struct File {
    QByteArray name;            // the entry file's name in the folder
    QByteArray data;            // what it holds
    FileCalls::Descriptor lock; // locked for as long as it is kept
    dev_t device = 0;
    ino_t inode = 0;
};

// Every entry file of the folder that no run (in this process or another)
// holds: regular files only, opened without following links or blocking, and
// read up to `limit` bytes. Half-written entries ("<id>.json.tmp-…"), hidden
// names and anything unreadable are passed over.
std::vector<File> readUnheld(const QByteArray& folder, int64_t limit);

// Writes `data` as `folder/name` the way AtomicFile::write does (exclusive
// temporary file, synced, renamed into place, folder synced), with the file
// locked before it gets its name. Returns the locked descriptor, or -1 with
// errno set.
int writeLocked(const QByteArray& folder, const QByteArray& name, const QByteArray& data);
// The same for data given in pieces, written one after the other (a large
// entry isn't copied into one block first); without `synced`, neither the
// file nor the folder is synced.
int writeLocked(const QByteArray& folder, const QByteArray& name, const std::vector<QByteArrayView>& pieces,
                bool synced = true);
// The same for pieces that may be ranges of other files.
int writeLocked(const QByteArray& folder, const QByteArray& name, const std::vector<Piece>& pieces,
                bool synced = true);

// Whether `name` is a temporary name `writeLocked` gives an entry file:
// "<UUID>.json.tmp-" (the UUID in upper case, as the journals name their
// entries) and six letters or digits, nothing else.
bool isTemporaryName(const QByteArray& name);
// Removes the half-written entry files (see `isTemporaryName`) of writers
// that are gone: regular files of the folder itself that no process holds
// locked. Links, folders and every other name are left alone. Returns how
// many were removed.
int removeAbandoned(const QByteArray& folder);

// Removes the entry file `name` (relative to `folderFd`, or a path with
// AT_FDCWD) when that name still holds the file that was read.
void removeIfSame(int folderFd, const QByteArray& name, dev_t device, ino_t inode);

} // namespace JournalFolder
} // namespace kestrove
