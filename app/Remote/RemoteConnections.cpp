/*
 * Hands out one client per server and keeps the browser panes in step with the servers. A pane's
 * URL is parsed into a server id and a path; the id leads to a record, in-memory registrations
 * first, and the record to a client that stays in `m_open`. A change of the server list drops the
 * saved servers' clients and then sends the server panes home or relists them. The end of a
 * listing either clears a folder's retry count, schedules a new try, or wakes the failed panes of
 * a server that answers again.
 */
#include "Remote/RemoteConnections.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"

#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/SFTPClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace kestrove {

// The application object must exist before the first call, since the constructor takes it as the
// parent.
RemoteConnections& RemoteConnections::shared() {
    static RemoteConnections* instance = new RemoteConnections();
    return *instance;
}

RemoteConnections::RemoteConnections() : QObject(QCoreApplication::instance()) {
    // Delivered on the main thread; the connection goes with this object.
    connect(&RemoteServerStore::shared(), &RemoteServerStore::changed, this, [this] { serverListChanged(); });
}

QUrl RemoteConnections::registerServer(const RemoteServer& server,
                                       std::shared_ptr<RemoteFileSystem> fileSystem) {
    // Both maps get the id: the record lets `server` find it, and the ready client lets
    // `fileSystem` answer without building one. `insert` replaces an earlier entry of the same id.
    m_transient.insert(server.id, server);
    m_open.insert(server.id, std::move(fileSystem));
    return RemoteLocation(server.id, RemotePath::normalize(QStringLiteral("/"))).url(true);
}

std::optional<RemoteServer> RemoteConnections::server(const QUuid& id) const {
    const auto found = m_transient.constFind(id);
    if (found != m_transient.constEnd()) return *found;
    return RemoteServerStore::shared().server(id);
}

std::shared_ptr<RemoteFileSystem> RemoteConnections::fileSystem(const QUuid& id) {
    if (const auto found = m_open.constFind(id); found != m_open.constEnd()) return *found;
    const std::optional<RemoteServer> record = server(id);
    if (!record) throw RemoteError::configuration(QStringLiteral("This server is no longer in the sidebar."));
    // Building may throw, and the insert comes after it, so a failure leaves nothing cached and
    // the next call tries again.
    std::shared_ptr<RemoteFileSystem> client = RemoteServerStore::shared().fileSystem(*record);
    m_open.insert(id, client);
    return client;
}

std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation>
RemoteConnections::fileSystemFor(const QUrl& url) {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    if (!location) {
        QString name = url.path();
        // Trailing slashes go first, or the name after the last slash would be empty:
        // "/home/docs/" is cut to "/home/docs" and gives "docs". A path of slashes alone gives an
        // empty name.
        while (name.endsWith(u'/'))
            name.chop(1);
        name = name.mid(name.lastIndexOf(u'/') + 1);
        throw RemoteError::configuration(u'\u201C' + name + QStringLiteral("\u201D isn't on a server."));
    }
    return {fileSystem(location->server()), *location};
}

std::optional<QString> RemoteConnections::crumbTitle(const QUrl& url) const {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    if (!location) return std::nullopt;
    if (location->path() == QStringLiteral("/")) {
        const std::optional<RemoteServer> record = server(location->server());
        return record ? record->displayName() : QStringLiteral("Server");
    }
    return location->name();
}

void RemoteConnections::serverListChanged() {
    // `erase` returns the next entry, so the iterator moves on by itself only when an entry is
    // kept. A pane or transfer that still holds a dropped client keeps it alive through its own
    // shared pointer.
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (m_transient.contains(it.key()))
            ++it;
        else
            it = m_open.erase(it);
    }
    // Comes after the clients are dropped, so that the relisting panes get clients built from the
    // changed records rather than the old ones.
    RemotePanes::serversChanged();
}

namespace RemotePanes {

QList<FolderViewController*> all() {
    QList<FolderViewController*> panes;
    for (BrowserWindowController* window : BrowserWindowController::all())
        panes.append(window->panes());
    return panes;
}

void reload(const QUrl& url) {
    if (!RemoteLocation::isRemote(url)) return;
    // The shown URL is compared whole, so the asked one is brought to the standard form first.
    const QUrl folder = RemoteLocation::standardize(url);
    for (FolderViewController* pane : all()) {
        const QUrl shown = pane->session().url();
        if (RemoteLocation::isRemote(shown) && shown == folder)
            pane->session().reload(FolderSession::ChangeReason::refreshed);
    }
}

void serversChanged() {
    // A pane may close or change while another one is sent home.
    QList<QPointer<FolderViewController>> panes;
    for (FolderViewController* pane : all())
        if (RemoteLocation::isRemote(pane->session().url())) panes.append(pane);
    for (const QPointer<FolderViewController>& pane : panes) {
        if (!pane) continue;
        FolderSession& session = pane->session();
        // The URL is read again here, as the pane may have moved to a local folder since the list
        // was made.
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(session.url());
        if (!location) continue;
        if (!RemoteConnections::shared().server(location->server()))
            session.goTo(session.localURL());
        else
            session.reload(FolderSession::ChangeReason::refreshed);
    }
}

namespace {

// Retry state is kept by folder, not by pane, so panes that show the same folder share one count
// and one timer.
struct Retries {
    QHash<QUrl, int> tries; // failed tries of each folder in a row
    QSet<QUrl> waiting;     // folders with a try scheduled
};

Retries& retries() {
    static Retries state;
    return state;
}

// A pane that is loading again doesn't count, even if it still holds the error of its last
// listing: its running try will tell the result.
bool showsFailure(FolderViewController* pane, const QUrl& folder) {
    const FolderSession& session = pane->session();
    return session.url() == folder && session.remoteError() && !session.isLoading();
}

} // namespace

void listingEnded(const QUrl& url, bool failed, bool outage) {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    if (!location) return;
    const QUrl folder = RemoteLocation::standardize(url);
    Retries& state = retries();
    if (!failed) {
        state.tries.remove(folder);
        // The server answers again: the panes of its other folders that
        // show a failure try once more.
        QList<QPointer<FolderViewController>> panes;
        // Only panes with a failure are picked. Relisting healthy ones as well would make each
        // success set off further listings of the same server without end.
        for (FolderViewController* pane : all()) {
            const std::optional<RemoteLocation> shown = RemoteLocation::fromUrl(pane->session().url());
            if (shown && shown->server() == location->server() && pane->session().url() != folder &&
                showsFailure(pane, pane->session().url()))
                panes.append(pane);
        }
        for (const QPointer<FolderViewController>& pane : panes)
            if (pane) pane->session().reload(FolderSession::ChangeReason::refreshed);
        return;
    }
    // A refusal such as a missing folder ends the row of failures, so a later outage starts again
    // at the shortest delay.
    if (!outage) {
        state.tries.remove(folder);
        return;
    }
    // Several panes of one folder can each report the same outage; the first report schedules the
    // try and the others stop here, without raising the count.
    if (state.waiting.contains(folder) || retryDelays.isEmpty()) return;
    const int tried = state.tries.value(folder);
    state.tries.insert(folder, tried + 1);
    state.waiting.insert(folder);
    // With the default five delays, the first failure (`tried` 0) waits 2000 ms and the third
    // 15000 ms; from the fifth on the index stays at 4, which is 60000 ms.
    const int delay = retryDelays.at(std::min<qsizetype>(tried, retryDelays.size() - 1));
    QTimer::singleShot(delay, &RemoteConnections::shared(), [folder] {
        Retries& now = retries();
        // Cleared before the panes reload, so that a new failure of this folder can schedule the
        // next try.
        now.waiting.remove(folder);
        QList<QPointer<FolderViewController>> panes;
        for (FolderViewController* pane : all())
            if (showsFailure(pane, folder)) panes.append(pane);
        // Nobody looks at the failure any more: the count starts afresh.
        if (panes.isEmpty()) now.tries.remove(folder);
        for (const QPointer<FolderViewController>& pane : panes)
            if (pane) pane->session().reload(FolderSession::ChangeReason::refreshed);
    });
}

bool isOutage(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        // Rethrowing is how the stored exception's type is found; the handlers below are tried in
        // order.
        std::rethrow_exception(error);
    } catch (const SFTPHostKeyError&) {
        // A host key problem needs the user's decision, so it ends here before the broader handler
        // is tried.
        return false;
    } catch (const RemoteError& remote) {
        switch (remote.code) {
        case RemoteError::Code::http:
            // 503 counts as an outage, as do 408 (request timeout) and 429 (too many requests);
            // 404 or 401 doesn't.
            return remote.status >= 500 || remote.status == 408 || remote.status == 429;
        // The case is told by the start of the message, so this test depends on the exact wording
        // of that text.
        case RemoteError::Code::process:
            // sftp's failures: all but a changed host key, which needs the user.
            return !remote.text.startsWith(QStringLiteral("The server's host key"));
        default:
            return false;
        }
    } catch (const URLError& url) {
        switch (url.code()) {
        case URLError::Code::timedOut:
        case URLError::Code::cannotFindHost:
        case URLError::Code::dnsLookupFailed:
        case URLError::Code::cannotConnectToHost:
        case URLError::Code::networkConnectionLost:
        case URLError::Code::notConnectedToInternet:
            return true;
        default:
            return false; // certificates, addresses and files don't mend by waiting
        }
    } catch (...) {
        return false;
    }
}

} // namespace RemotePanes
} // namespace kestrove
