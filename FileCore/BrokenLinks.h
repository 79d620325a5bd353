#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

namespace kestrove {

// Finds the symbolic links below a folder whose target does not exist (a
// missing target, a path through something that is not a folder, or a loop
// of links). Alias files don't exist on this system. Hidden folders (a dot
// name, or listed in their folder's ".hidden") are not walked; hidden links in
// a walked folder are tested. The walk never follows a link, stays on the
// folder's file system, skips a folder it has already entered higher up (a
// bind mount of an ancestor), and keeps a bounded number of folders open
// however deep the tree goes. Synchronous; run it off the main thread.
namespace BrokenLinks {

struct Link {
    QUrl url;       // the link itself
    QString target; // the destination text it stores, lossless-decoded (platform/FileName.h)
    bool operator==(const Link&) const = default;
};

using CancelTest = std::function<bool()>;

// The broken links below `folder` in walking order, at most `limit` of them
// (none for a limit of 0 or less); the walk stops early when `isCancelled`
// answers true, and gives what it found so far. A folder that can't be read
// is passed over.
QList<Link> find(const QUrl& folder, int limit, const CancelTest& isCancelled = {});

} // namespace BrokenLinks
} // namespace kestrove
