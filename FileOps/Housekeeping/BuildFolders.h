#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstdint>

namespace kestrove {

class TrashCan;

// A project's build output folders (node_modules, build, dist …), as the
// Clean Build Folders command leaves out what Git keeps and sends the rest
// to the Trash.
namespace BuildFolders {

// Of `folders` (absolute real paths), those that hold no file Git tracks, as
// the index of the repository at or above each says (read once for each
// repository). A folder inside a repository whose index can't be read is
// left out as well: what it holds can't be told.
QList<QByteArray> withoutTrackedFiles(const QList<QByteArray>& folders);

// A folder found, and which folder it was.
struct Folder {
    QByteArray path; // absolute, below the project's real root
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Folder&) const = default;
};

// Sends the folders to the Trash as one record, each checked right before
// it goes: it is reached again from `root` (the project's real path) one
// folder at a time through descriptors, never following a link, and must be
// the folder found, with one of the `names`, and still hold no file Git
// tracks; its path must lead to that same folder. Any other is left in
// place and named among the record's failures.
OperationRecordPtr trash(const QByteArray& root, const QList<Folder>& folders, const QStringList& names,
                         const TrashCan& trashCan);

} // namespace BuildFolders
} // namespace kestrove
