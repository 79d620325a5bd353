#include "Remote/RemoteServices.h"

#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteEditing.h"
#include "Remote/RemotePreviews.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/RemoteWork.h"
#include "Support/FolderSizes.h"
#include "Support/NotificationRouter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "Support/Thumbnails.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace kestrove::RemoteServices {

// None for a URL that isn't a server location, and also for a server that isn't known.
std::optional<QString> serverName(const QUrl& url) {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    const std::optional<RemoteServer> server =
        location ? RemoteConnections::shared().server(location->server()) : std::nullopt;
    if (!server) return std::nullopt;
    return server->displayName();
}

void listRemote(const QUrl& url, std::function<void(QList<FileItem>, QString)> done) {
    std::shared_ptr<RemoteFileSystem> client;
    std::optional<RemoteLocation> location;
    try {
        auto [fs, place] = RemoteConnections::shared().fileSystemFor(url);
        client = std::move(fs);
        location = place;
    } catch (...) {
        done({}, RemoteWork::text(std::current_exception()));
        RemotePanes::listingEnded(url, true, false);
        return;
    }
    auto listed = std::make_shared<QList<RemoteItem>>();
    const RemoteLocation folder = *location;
    RemoteWork::run(
        url,
        [client, folder, listed] {
            TransferContext context;
            *listed = client->list(folder.path(), context);
        },
        [done, url, folder, listed](std::exception_ptr error) {
            if (error)
                done({}, RemoteWork::text(error));
            else
                done(RemoteListing::items(*listed, folder), QString());
            // After the pane took the result: a failure it shows may be tried again.
            RemotePanes::listingEnded(url, bool(error), RemotePanes::isOutage(error));
        });
}

namespace {

// Thumbnails of server pictures come from their preview copies.
class PreviewThumbnails : public RemoteThumbnailSource {
public:
    bool wantsThumbnail(const FileItem& item) const override { return RemotePreviews::wantsThumbnail(item); }
    void local(const FileItem& item, std::function<void(std::optional<QUrl>)> done) override {
        RemotePreviews::local(item, [done](const std::optional<QUrl>& url) { done(url); });
    }
};

// Folder sizes of server folders: the walk lists through the server's
// client on the measuring worker; a listing that fails gives nothing. A link
// to a folder counts as one item, never walked into, as on this computer.
class ServerFolderLister : public RemoteFolderLister {
public:
    explicit ServerFolderLister(std::shared_ptr<RemoteFileSystem> client) : m_client(std::move(client)) {}
    // An empty list means an empty folder, none a failed listing.
    std::optional<QList<Entry>> list(const QString& path) override {
        try {
            TransferContext context;
            QList<Entry> entries;
            for (const RemoteItem& item : m_client->list(path, context)) {
                // A link to a folder loses its folder flag and its size: one reported with 4096
                // bytes becomes a plain entry of 0 bytes. This also keeps a link to a parent
                // folder from making the walk endless. A link to a file keeps its size.
                const bool linkedFolder = item.isFolder && item.isLink;
                entries.append(
                    Entry{item.path, item.isFolder && !linkedFolder, linkedFolder ? 0 : item.size});
            }
            return entries;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    // Shared ownership keeps the client alive as long as the lister is in use.
    std::shared_ptr<RemoteFileSystem> m_client;
};

// The names of servers, for the titles of server panes.
class ServerNameService final : public ServerNames {
public:
    std::optional<QString> serverName(const QUrl& location) override {
        return RemoteServices::serverName(location);
    }
};

} // namespace

// Null when no client can be had for the location; `path` is written only on success.
std::shared_ptr<RemoteFolderLister> folderLister(const QUrl& location, QString* path) {
    try {
        auto [client, place] = RemoteConnections::shared().fileSystemFor(location);
        if (path) *path = place.path();
        return std::make_shared<ServerFolderLister>(std::move(client));
    } catch (...) {
        return nullptr;
    }
}

void install() {
    RemoteConnections::shared();
    // What a server keeps of an interrupted upload and won't remove is told
    // once, as a notification (from whichever worker found it).
    RemoteStaging::setNotice([](const QString& text) {
        QMetaObject::invokeMethod(qApp, [text] {
            NotificationRouter::shared().post(L("An unfinished upload stays on a server"), text, std::nullopt);
        });
    });
    // Uploads a process that ended couldn't abort are aborted now, not only
    // at the next connection to their server.
    // Mostly a reading of the staging records in the support folder; the
    // servers are reached only for what was left there.
    RemoteWork::run(
        WorkPools::forPath(SupportPaths::supportFolder()),
        [] { RemoteServerStore::shared().removeLeftOverUploads(TransferContext()); },
        [](std::exception_ptr) {});
    struct Listing final : ServerListing {
        void list(const QUrl& location, std::function<void(QList<FileItem>, QString)> done) override {
            listRemote(location, std::move(done));
        }
    };
    static Listing listing;
    if (!PaneServices::application().serverListing) PaneServices::application().serverListing = &listing;
    static ServerNameService names;
    PaneServices::application().serverNames = &names;
    OperationCenter::shared().setRemoteRoad(
        [](const QList<QUrl>& sources, const QUrl& into) { return RemoteTransfers::involves(sources, into); },
        [](OperationCenter::Mode mode, const QList<QUrl>& sources, const QUrl& into,
           const OperationCenter::Completion& completion) {
            RemoteTransfers::run(mode, sources, into, completion);
        });
    Thumbnails::shared().setRemoteSource(std::make_shared<PreviewThumbnails>());
    FolderSizes::shared().setRemoteResolver(folderLister);
    QuickLookController::shared().setRemoteFetcher(
        [](const QList<FileItem>& items, std::function<void(QList<QUrl>)> done) {
            RemotePreviews::fetch(items, [done](const QList<QUrl>& urls) { done(urls); });
        });
    struct Copies final : ServerCopies {
        std::optional<QUrl> copyURL(const FileItem& item) override { return RemotePreviews::cacheURL(item); }
        void fetch(const FileItem& item, std::function<void(std::optional<QUrl>)> done) override {
            RemotePreviews::local(item, [done](const std::optional<QUrl>& url) { done(url); });
        }
    };
    static Copies copies;
    PaneServices::application().serverCopies = &copies;
    if (RunMode::current().prunesServerCopies)
        WorkPools::forPath(SupportPaths::cacheHome())->start([] { RemotePreviews::prune(7); });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { RemoteEditing::shared().stopAll(); });
}

} // namespace kestrove::RemoteServices
