#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

namespace kestrove {

class FolderViewController;

// The one client per server for the whole application, and the record
// behind a server location. Saved servers' clients are built on first use
// and dropped at every change of the server list (the next use builds them
// again from the changed record); transient servers (registered in memory,
// never saved) keep theirs until quit and hide a saved server with the same
// id. Main thread only; nothing here waits for a server.
class RemoteConnections : public QObject {
    Q_OBJECT
public:
    static RemoteConnections& shared();

    // Registers a server and its ready client without saving it, replacing an
    // earlier registration of the id; returns the server's root folder URL.
    QUrl registerServer(const RemoteServer& server, std::shared_ptr<RemoteFileSystem> fileSystem);
    // The transient record first, then the saved one.
    std::optional<RemoteServer> server(const QUuid& id) const;
    // The cached client, else a new one from the record (cached on success).
    // Throws RemoteError configuration when the server is unknown, and
    // whatever building the client throws.
    std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id);
    // The client of a location URL with the location; a URL that is not a
    // server location throws RemoteError configuration.
    std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation> fileSystemFor(const QUrl& url);
    // Breadcrumb and job title of a location: none for other URLs; the
    // server's display name (or "Server") at the root; else the item's name.
    std::optional<QString> crumbTitle(const QUrl& url) const;

    // Whether a client is cached for the id (tests and diagnostics).
    bool isOpen(const QUuid& id) const { return m_open.contains(id); }
    bool isTransient(const QUuid& id) const { return m_transient.contains(id); }

    // Runs the clean-up of a server-list change now (also what the observer does).
    void serverListChanged();

private:
    RemoteConnections();

    QHash<QUuid, std::shared_ptr<RemoteFileSystem>> m_open;
    QHash<QUuid, RemoteServer> m_transient;
};

// Keeps the browser panes that show server folders in step with the servers.
namespace RemotePanes {

// Every folder pane of every browser window, windows in opening order.
QList<FolderViewController*> all();
// Relists every pane whose folder is exactly this server folder; other URLs
// do nothing.
void reload(const QUrl& url);
// Panes of servers that are gone go back to their last local folder; the
// other server panes relist.
void serversChanged();

// Told the end of every listing of a server folder. A listing that failed
// because the server couldn't be reached (`outage`) is tried again while a
// pane still shows that folder's failure, after each of `retryDelays` in
// turn (the last repeats). A listing that succeeded means the server is
// back: the other panes of that server that show a failure relist.
void listingEnded(const QUrl& folder, bool failed, bool outage);
// Milliseconds before each new try of a failed listing.
inline QList<int> retryDelays = {2000, 5000, 15000, 30000, 60000};
// Whether a failure of a server call looks like the server being out of
// reach for now (a dropped or refused connection, a timeout, a 5xx answer),
// rather than a refusal that a new try would only repeat (sign-in, access,
// a missing folder, a setting).
bool isOutage(const std::exception_ptr& error);

} // namespace RemotePanes
} // namespace kestrove
