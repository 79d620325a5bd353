#include "App/FileManagerService.h"

#include "App/Router.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace kestrove {

FileManagerService::FileManagerService(QObject* parent) : QObject(parent) {
    new FileManagerAdaptor(this);
}

void FileManagerService::registerOnSessionBus() {
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::sessionBus().isConnected(); },
        [this](bool connected) {
            if (!connected) return;
            if (!QDBusConnection::sessionBus().registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                              this))
                return;
            WorkPools::run(WorkPools::system(), [] {
                QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.FileManager1"));
            });
        });
}

QList<QUrl> FileManagerService::fileURLs(const QStringList& uris) {
    QList<QUrl> urls;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == u"file" &&
            (url.host().isEmpty() || url.host() == u"localhost") && url.path().startsWith(u'/'))
            urls.append(FileUrl::fromPath(FileUrl::path(url)));
    }
    return urls;
}

FileManagerAdaptor::FileManagerAdaptor(FileManagerService* service) : QDBusAbstractAdaptor(service) {}

void FileManagerAdaptor::ShowFolders(const QStringList& uris, const QString&) {
    for (const QUrl& url : FileManagerService::fileURLs(uris))
        Router::show(FileUrl::asDirectory(url));
}

void FileManagerAdaptor::ShowItems(const QStringList& uris, const QString&) {
    Router::openURLs(FileManagerService::fileURLs(uris));
}

void FileManagerAdaptor::ShowItemProperties(const QStringList& uris, const QString&) {
    // The item is shown selected in a window of its folder.
    Router::openURLs(FileManagerService::fileURLs(uris));
}

} // namespace kestrove
