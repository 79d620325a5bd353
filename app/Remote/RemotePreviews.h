#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// Local copies of server files for thumbnails, Quick Look and the inspector,
// cached under "Kestrove/Remote Previews" in the caches folder: one folder
// per version of a file (server, path, size and date hashed), holding the
// file under its own name. Requests for one file share one download; at most
// three downloads start at once, the rest wait their turn. Main thread only,
// except `prune` and `isOnDisk`.
namespace RemotePreviews {

// The cache root: <caches>/Kestrove/Remote Previews.
QByteArray cacheRoot();
// The entry folder's name for a version of a server file.
QString cacheKey(const QUuid& server, const QString& path, int64_t size, int64_t modifiedSince1970);
// Where the item's copy goes; none for a local item. Does not look at the disk.
std::optional<QUrl> cacheURL(const FileItem& item);
// Whether the copy at `cacheURL` is there. Looks at the disk: call it off
// the main thread (on the pool of the cache folder's volume).
bool isOnDisk(const QUrl& copy);
// Hands `done` a local copy (none on failure), exactly once on the main
// thread; at once only for an item that has no copy (a local one). Whether
// the copy is already there is looked for on the cache folder's volume, and
// a download starts when it isn't.
void local(const FileItem& item, std::function<void(const std::optional<QUrl>&)> done);
// Local copies of the server files among `items`, in order, for Quick Look;
// a progress job shows while downloads are needed; failures are reported.
// Answered on the main thread, at once only when there is no server file.
void fetch(const QList<FileItem>& items, std::function<void(const QList<QUrl>&)> done);
// Whether a server item gets a picture thumbnail: a file of 1 to 12,000,000
// bytes that is a picture (not SVG) or a PDF.
bool wantsThumbnail(const FileItem& item);
// Removes entry folders last written before `days` days ago. Any thread.
void prune(double days);

// Downloads started and not yet ended; queued starts (tests).
int runningForTesting();
int queuedForTesting();

} // namespace RemotePreviews
} // namespace kestrove
