/*
 * Promises a dragged server item as a file and keeps the promise. The constructors fix the name,
 * type and size up front, so offering the item needs no server. writePromise then finds the
 * server's client on the calling thread, downloads on a worker of the URL's pool and posts the
 * outcome through the application object. When the item or its client can't be had, `done` is
 * called before writePromise returns.
 */
#include "Remote/RemoteDragItem.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteTree.h"
#include "Operations/OperationCenter.h"
#include "Remote/ServerPane.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QMimeType>
#include <QThreadPool>

namespace kestrove {

namespace {

QString typeOf(const FileItem& item) {
    if (item.kind == FileItem::Kind::folder) return QStringLiteral("inode/directory");
    const std::optional<QMimeType> type = item.contentType();
    return type ? type->name() : QStringLiteral("application/octet-stream");
}

void reportFailure(const QUrl& url, const QString& reason) {
    OperationCenter::shared().report({OperationRecord::Failure(url, reason)}, QStringLiteral("copy"));
}

} // namespace

RemoteDragItem::RemoteDragItem()
    : m_name(QStringLiteral("Download")), m_fileType(QStringLiteral("application/octet-stream")) {}

RemoteDragItem::RemoteDragItem(const FileItem& item)
    : m_remoteURL(item.url()), m_name(item.name), m_fileType(typeOf(item)),
      m_size(item.kind == FileItem::Kind::folder ? 0 : item.size) {}

void RemoteDragItem::writePromise(const QUrl& target,
                                  std::function<void(const std::optional<QString>& error)> done,
                                  RemoteProgress progress, std::shared_ptr<TransferContext> context) const {
    const std::optional<RemoteItem> item = m_remoteURL ? RemoteItem::fromUrl(*m_remoteURL) : std::nullopt;
    const std::optional<RemoteLocation> location =
        m_remoteURL ? RemoteLocation::fromUrl(*m_remoteURL) : std::nullopt;
    // Both readings of the URL are needed: the item says what to download, the location says from
    // which server.
    if (!item || !location) {
        done(RemoteError::notFound(m_name).description());
        return;
    }
    const QUrl url = *m_remoteURL;
    std::shared_ptr<RemoteFileSystem> client;
    try {
        client = ServerPane::services().fileSystem(location->server());
    } catch (const Error& error) {
        done(error.description());
        reportFailure(url, error.description());
        return;
    }
    // The worker uses the context unconditionally, so a caller that passes none gets one of its
    // own.
    if (!context) context = std::make_shared<TransferContext>();
    // Everything is captured by value, so this object may be gone before the download ends.
    WorkPools::forUrl(url)->start([client, item = *item, target, url, done, progress, context] {
        std::optional<QString> failure;
        try {
            RemoteTree::downloadAs(*client, item, target, progress, *context);
        } catch (const Error& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!qApp) return;
        // A stopped download still gives `done` its error text; only the report is left out.
        const bool stopped = context->isCancelled();
        QMetaObject::invokeMethod(
            qApp,
            [done, failure, url, stopped] {
                done(failure);
                if (failure && !stopped) reportFailure(url, *failure);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove
