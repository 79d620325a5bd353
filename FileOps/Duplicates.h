#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace kestrove {

// Finds files with exactly the same contents below folders, in three
// narrowing stages: same size, same quick key (SHA-256 of the first and last
// 64 KiB), same full key (SHA-256 of the whole file). Only files that share
// their size are opened; whole files are read only when their quick keys
// agree. Synchronous on the caller's thread.
namespace Duplicates {

// One set of identical files.
struct Group {
    QString hash;          // lower-case hexadecimal SHA-256 of the shared contents
    int64_t size = 0;      // bytes of each file
    QList<FileItem> files; // two or more, oldest creation date first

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

// What may go to the Trash of what the user ticked, checked again right
// before: a ticked copy goes only when it still has the size, the
// modification date and the contents (its SHA-256) it was found with, and
// its group keeps an unticked copy that still has them too. Every other
// ticked copy is left alone and listed with the reason.
struct Recheck {
    QList<QUrl> confirmed;
    QList<OperationRecord::Failure> changed;
};
Recheck recheck(const QList<Group>& groups, const QSet<QByteArray>& ticked);

} // namespace Duplicates
} // namespace kestrove
