#pragma once

#include "platform/FileCalls.h"

#include <QByteArray>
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

struct File {
    QByteArray name; // the entry file's name in the folder
    QByteArray data; // what it holds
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

// Removes the half-written entry files ("<id>.json.tmp-…") of writers that
// are gone: those no process holds locked. Returns how many were removed.
int removeAbandoned(const QByteArray& folder);

// Removes the entry file `name` (relative to `folderFd`, or a path with
// AT_FDCWD) when that name still holds the file that was read.
void removeIfSame(int folderFd, const QByteArray& name, dev_t device, ino_t inode);

} // namespace JournalFolder
} // namespace kestrove
