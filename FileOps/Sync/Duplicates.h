#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace kestrove {

class TrashCan;

// Finds files with exactly the same contents below folders, in three
// narrowing stages: same size, same quick key (SHA-256 of the first 4 KiB),
// same full key (SHA-256 of the whole file). Only files that share their
// size are opened; whole files are read only when their quick keys agree.
// Synchronous for the caller; the files are read on a few threads.
namespace Duplicates {

// Which file a member was and its state when its contents were read.
struct Facts {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0; // nanoseconds since 1970
    int64_t changedNs = 0;  // status change: moved by every write and by setting the dates
    bool operator==(const Facts&) const = default;
};

// One set of identical files.
struct Group {
    QString hash;          // lower-case hexadecimal SHA-256 of the shared contents
    int64_t size = 0;      // bytes of each file
    QList<FileItem> files; // two or more, oldest creation date first
    // By path: each member as it was when its contents were read (a member
    // without facts is read again in full before anything is done with it).
    QHash<QByteArray, Facts> facts;

    // The bytes every copy but one takes up.
    int64_t wasted() const { return size * (files.size() - 1); }
    bool operator==(const Group&) const = default;
};

using CancelTest = std::function<bool()>;
using Progress = std::function<void(int64_t candidates)>;

// The groups of identical files of at least `minSize` bytes below the
// folders, most wasted bytes first; empty when cancelled. Hidden items
// (dot names, names in ".hidden") and what lies in hidden folders take part
// only with `includeHidden`. Links, packages and files whose contents are not
// present are left out. A file reached twice (a hard link, overlapping
// folders) counts once: hard links share one copy of the contents, so they
// are never duplicates of each other. `progress` hears the number of
// candidate files after every 2,000th. Unreadable folders and files are
// skipped without a report.
QList<Group> find(const QList<QUrl>& folders, int64_t minSize, bool includeHidden,
                  const CancelTest& isCancelled = {}, const Progress& progress = {});

// Sends the ticked copies to the Trash (one record), group by group, each
// checked right before it goes: a copy goes only while it is still the file
// found with the same size, modification and status change times, or, when
// any of that differs, still has the group's contents (read again, in
// full), and while its group keeps an unticked copy that passed the same
// check just before. Every other ticked copy is left alone and named, with
// the reason, among the record's failures. A group whose every copy is
// ticked keeps its first one.
OperationRecordPtr trash(const QList<Group>& groups, const QSet<QByteArray>& ticked,
                         const TrashCan& trashCan);

} // namespace Duplicates
} // namespace kestrove
