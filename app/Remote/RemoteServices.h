#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class RemoteFolderLister;

// Puts the server services in place for the application: server folders are
// listed through the shared connections, transfers that involve a server go
// to the remote transfers, thumbnails, Quick Look and the mosaic view get
// server files through the preview copies, server folders are measured through
// their listings, old preview copies are pruned at
// launch (outside scripted runs) and every edit session ends at quit.
namespace RemoteServices {

void install();

// Lists a server folder through the shared connections on a worker and
// hands the items, or the failure's sentence, to `done` on the main thread;
// a failure caused by an outage is tried again while a pane shows it, and a
// success relists the panes of the same server that show a failure
// (RemotePanes::listingEnded).
// The display name of the server of a location; none for other URLs and
// unknown servers.
std::optional<QString> serverName(const QUrl& url);

void listRemote(const QUrl& url, std::function<void(QList<FileItem>, QString)> done);

// What folder sizes walk a server folder with: a lister over the server's
// client and, in `path`, the folder's server path; none when the location
// names no known server.
std::shared_ptr<RemoteFolderLister> folderLister(const QUrl& location, QString* path);

} // namespace RemoteServices
} // namespace kestrove
