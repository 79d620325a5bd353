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
// except `prune`.
namespace RemotePreviews {

// The cache root: <caches>/Kestrove/Remote Previews.
QByteArray cacheRoot();
// The entry folder's name for a version of a server file.
QString cacheKey(const QUuid& server, const QString& path, int64_t size, int64_t modifiedSince1970);
// Where the item's copy goes; none for a local item. Does not look at the disk.
std::optional<QUrl> cacheURL(const FileItem& item);
// The copy when it exists.
std::optional<QUrl> cached(const FileItem& item);
// Hands `done` a local copy (none on failure), exactly once on the main
// thread, possibly before this returns.
void local(const FileItem& item, std::function<void(const std::optional<QUrl>&)> done);
// Local copies of the server files among `items`, in order, for Quick Look;
// a progress job shows while downloads are needed; failures are reported.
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
