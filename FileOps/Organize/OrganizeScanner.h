#pragma once

#include "FileOps/Organize/OrganizePlan.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

namespace kestrove {

// Whether another process has a file open.
namespace FileInUse {
// True when a process other than this one holds the file open. Looks through
// the open descriptors of the processes it may see (/proc/<pid>/fd), compared
// by device and inode; a path that can't be examined is not in use. A
// snapshot of the open files is kept for a moment, so asking about many
// files in a row reads the process table once.
bool isOpenElsewhere(const QString& path);
} // namespace FileInUse

// Walks the folder chosen for organising and describes each loose item:
// where it lies, how large it is, its dates and what holds it in place.
// Enters subfolders only when asked, keeps project folders and packages
// whole, never follows links, and stops at fixed limits. Changes nothing on
// disk; synchronous on the caller's thread.
class OrganizeScanner {
public:
    static constexpr int maxDepth = 12;
    static constexpr int maxItems = 20000;
    // The in-use question is asked only of scans this small.
    static constexpr int inUseLimit = 2000;
    // Folder sizes look at no more entries than this.
    static constexpr int64_t sizeEntryLimit = 200000;
    static const QSet<QString>& projectFolderNames();
    static const QSet<QString>& projectFolderExtensions();
    static const QSet<QString>& projectMarkers();

    // Another process has the file open (may be called from any thread).
    std::function<bool(const QString& path)> isInUse;

    OrganizeScanner();
    explicit OrganizeScanner(std::function<bool(const QString& path)> isInUse);

    // Never fails: what can't be read is left out. `root` is used unchanged.
    OrganizeScan scan(const QString& root, bool includeSubfolders) const;

    static bool isProjectFolder(const QString& path);
    // The total allocated size of the folder's contents in bytes.
    static int64_t folderSize(const QString& path);
};

} // namespace kestrove
