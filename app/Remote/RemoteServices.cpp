#include "Remote/RemoteServices.h"

#include "Browser/FolderSession.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteEditing.h"
#include "Remote/RemotePreviews.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/RemoteWork.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace kestrove::RemoteServices {

namespace {

void listRemote(const QUrl& url, std::function<void(QList<FileItem>, QString)> done) {
    std::shared_ptr<RemoteFileSystem> client;
    std::optional<RemoteLocation> location;
    try {
        auto [fs, place] = RemoteConnections::shared().fileSystemFor(url);
        client = std::move(fs);
        location = place;
    } catch (...) {
        done({}, RemoteWork::text(std::current_exception()));
        return;
    }
    auto listed = std::make_shared<QList<RemoteItem>>();
    const RemoteLocation folder = *location;
    RemoteWork::run(
        [client, folder, listed] {
            TransferContext context;
            *listed = client->list(folder.path(), context);
        },
        [done, folder, listed](std::exception_ptr error) {
            if (error)
                done({}, RemoteWork::text(error));
            else
                done(RemoteListing::items(*listed, folder), QString());
        });
}

} // namespace

void install() {
    RemoteConnections::shared();
    if (!FolderSession::remoteLister) FolderSession::remoteLister = listRemote;
    OperationCenter::shared().setRemoteRoad(
        [](const QList<QUrl>& sources, const QUrl& into) { return RemoteTransfers::involves(sources, into); },
        [](OperationCenter::Mode mode, const QList<QUrl>& sources, const QUrl& into,
           const OperationCenter::Completion& completion) {
            RemoteTransfers::run(mode, sources, into, completion);
        });
    const QStringList args = QCoreApplication::arguments();
    const bool scripted = args.contains(QStringLiteral("--e2e")) ||
                          args.contains(QStringLiteral("--snapshot")) ||
                          args.contains(QStringLiteral("--demo"));
    if (!scripted) QThreadPool::globalInstance()->start([] { RemotePreviews::prune(7); });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { RemoteEditing::shared().stopAll(); });
}

} // namespace kestrove::RemoteServices
