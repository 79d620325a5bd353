#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Organize/OrganizePlan.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace kestrove {

// The outcome of one organise run.
struct OrganizeResult {
    OperationRecordPtr record; // kind organize
    int moved = 0;             // files moved
    int folders = 0;           // distinct folders that received a file
    QStringList skipped;       // planned files not moved, in the order set aside
    bool stopped = false;      // the run was stopped before every move was made

    // "Organized 12 files into 3 folders in Downloads".
    static QString summary(int moved, int folders, const QString& folderPath);
};

// Carries a plan out on disk. Every file is looked at again first and left
// alone when it changed, vanished or became busy; with `journal`, the
// folders to make and every move are noted in the organise journal before the
// first folder is made, and a move that must take another free name is noted
// again before it is made; destination folders are made one level at a time;
// every move takes a free name and never replaces anything; folders made but
// not used are removed again. One record of kind
// `organize` describes the run, so one undo reverses it. Synchronous.
class OrganizeApplier {
public:
    // Another process has the file open. When empty, FileInUse: one snapshot
    // of the open files taken when the run starts.
    std::function<bool(const QString& path)> isInUse;
    bool journal = false;
    // Asked before each move: once it answers true, the files not yet moved
    // stay where they are (skipped) and the run ends as if they had been
    // left alone, with its record of what was done.
    std::function<bool()> stopped;

    OrganizeApplier();
    OrganizeApplier(std::function<bool(const QString& path)> isInUse, bool journal);

    // True when the item may still be moved: not a link now, same
    // modification time (within a second), same size (files), not protected,
    // not open elsewhere.
    bool stillSafe(const OrganizeItem& item) const;
    // Never throws.
    OrganizeResult apply(const OrganizePlan& plan) const;
};

} // namespace kestrove
