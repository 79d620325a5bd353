#include "Remote/RemoteConnections.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QPointer>

namespace kestrove {

RemoteConnections& RemoteConnections::shared() {
    static RemoteConnections* instance = new RemoteConnections();
    return *instance;
}

RemoteConnections::RemoteConnections() : QObject(QCoreApplication::instance()) {
    // Delivered on the main thread; the observer goes with this object.
    NotificationCenter::shared().addObserver(
        QString::fromLatin1(RemoteServerStore::didChange),
        [this](const Notification&) { serverListChanged(); }, this);
}

QUrl RemoteConnections::registerServer(const RemoteServer& server,
                                       std::shared_ptr<RemoteFileSystem> fileSystem) {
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
    std::shared_ptr<RemoteFileSystem> client = RemoteServerStore::shared().fileSystem(*record);
    m_open.insert(id, client);
    return client;
}

std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation>
RemoteConnections::fileSystemFor(const QUrl& url) {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    if (!location) {
        QString name = url.path();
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
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (m_transient.contains(it.key()))
            ++it;
        else
            it = m_open.erase(it);
    }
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
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(session.url());
        if (!location) continue;
        if (!RemoteConnections::shared().server(location->server()))
            session.goTo(session.localURL());
        else
            session.reload(FolderSession::ChangeReason::refreshed);
    }
}

} // namespace RemotePanes
} // namespace kestrove
