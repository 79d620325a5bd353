#pragma once

#include "FileOps/Organize/OrganizePlan.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

namespace kestrove {

// Whether another process has a file open.
namespace FileInUse {
// The files other processes hold open, read once from the open descriptors of
// the processes this user may see (/proc/<pid>/fd), by device and inode. The
// helpers this program runs only to show a file (ChildProcess's display
// readers) count as this program.
class Snapshot {
public:
    static Snapshot take();
    // True when the item at the path (a final link not followed) is open.
    bool contains(const QString& path) const;
    bool contains(uint64_t device, uint64_t inode) const;

private:
    QSet<QPair<quint64, quint64>> m_open;
};
// True when a process other than this one holds the file open; a path that
// can't be examined is not in use. Reads the process table on every call:
// callers asking about many files take one `Snapshot`.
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

    // Another process has the file open (may be called from any thread). When
    // empty, FileInUse: one snapshot of the open files per scan.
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
