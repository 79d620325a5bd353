#include "Remote/RemoteDragData.h"

#include "Browser/DragRules.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/ServerPane.h"
#include "Support/DirectSave.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDrag>
#include <QEventLoop>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace kestrove {

namespace {

const QString uriList = QStringLiteral("text/uri-list");
const QString plainData = QStringLiteral("application/octet-stream");

int64_t byteCap() {
    return std::min(RemoteDragData::byteLimit, DirectSave::largestAnswer());
}

// Reads a downloaded file on its volume's pool, handling events meanwhile;
// none when it can't be read whole within `limit`.
std::optional<QByteArray> readOffThread(const QUrl& file, int64_t limit) {
    struct State {
        std::optional<AtomicFile::ReadResult> result;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    QObject context;
    WorkPools::run(
        WorkPools::forUrl(file), &context,
        [path = FileUrl::path(file), limit] { return AtomicFile::readRegular(path, limit); },
        [state](AtomicFile::ReadResult result) {
            state->result = std::move(result);
            state->loop.quit();
        });
    while (!state->result) {
        state->loop.exec();
        if (!state->result && QCoreApplication::closingDown()) return std::nullopt;
    }
    if (!state->result->ok()) return std::nullopt;
    return state->result->data;
}

// A new private folder for downloads of dragged items, or an empty URL.
QUrl newDownloadFolder() {
    const QByteArray root = ServerPane::services().temporaryRoot();
    if (root.isEmpty()) return {};
    const QByteArray folder =
        root + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toLatin1();
    if (!SupportPaths::makeFolders(folder)) return {};
    return FileUrl::fromPath(folder, true);
}

// The local path of a file URL another program wrote, when it names this
// computer.
std::optional<QByteArray> localPath(const QByteArray& text) {
    const QUrl url = QUrl::fromEncoded(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray path = FileUrl::path(url);
    if (!path.startsWith('/') || path == "/") return std::nullopt;
    return path;
}

bool dragRunning(const QMimeData* data) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (const QDrag* drag : window->findChildren<QDrag*>())
            if (drag->mimeData() == data) return true;
    return false;
}

} // namespace

RemoteDragData::RemoteDragData(const QList<FileItem>& items) {
    QByteArray remote;
    for (const FileItem& item : items) {
        if (RemoteLocation::isRemote(item.parent)) {
            remote += item.url().toEncoded() + "\r\n";
            m_entries.append({QUrl(), RemoteDragItem(item)});
        } else {
            m_entries.append({item.url(), std::nullopt});
        }
    }
    if (!remote.isEmpty()) setData(DragRules::remoteType(), remote);
    // The receiving program reads the offered name off the drag window when
    // the drop comes, so it is written as soon as the drag runs.
    if (const std::optional<RemoteDragItem> item = directItem())
        QTimer::singleShot(0, this, [this, name = item->name().toUtf8()] {
            if (dragRunning(this)) DirectSave::announce(name);
        });
}

std::optional<RemoteDragItem> RemoteDragData::directItem() const {
    if (m_entries.size() != 1 || !m_entries.first().remote) return std::nullopt;
    return m_entries.first().remote;
}

QStringList RemoteDragData::byteTypes() const {
    const std::optional<RemoteDragItem> item = directItem();
    if (!item || m_bytesFailed || item->fileType() == QLatin1String("inode/directory")) return {};
    if (item->size() > byteCap()) return {};
    QStringList types{plainData};
    // Text types also stand for the text of a drop (a terminal would paste
    // the file's contents instead of its name), so they are left out.
    const QString& own = item->fileType();
    if (own != plainData && !own.startsWith(QLatin1String("text/"))) types.append(own);
    return types;
}

QStringList RemoteDragData::formats() const {
    QStringList types = QMimeData::formats();
    types.append(uriList);
    if (directItem()) types.append(QString::fromLatin1(DirectSave::type));
    types.append(byteTypes());
    return types;
}

bool RemoteDragData::hasFormat(const QString& type) const {
    return formats().contains(type);
}

QVariant RemoteDragData::retrieveData(const QString& type, QMetaType preferred) const {
    if (type == uriList) {
        // This program's own drop code asks for the URL list and gets the
        // local items only; other programs ask for the bytes.
        if (preferred.id() != QMetaType::QByteArray) {
            QVariantList local;
            for (const Entry& entry : m_entries)
                if (!entry.remote) local.append(entry.local);
            return local;
        }
        QByteArray text;
        for (const QUrl& url : files())
            text += url.toEncoded() + "\r\n";
        return text;
    }
    if (type == QLatin1String(DirectSave::type)) return saveDirectly(DirectSave::requestedTarget());
    if (byteTypes().contains(type)) return bytes().value_or(QByteArray());
    return QMimeData::retrieveData(type, preferred);
}

bool RemoteDragData::download(const RemoteDragItem& item, const QUrl& target) {
    struct State {
        std::optional<bool> ok;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    auto context = std::make_shared<TransferContext>();
    const QString name = item.name();
    QPointer<ProgressPanelController::Job> job = OperationCenter::shared().beginJob(
        QStringLiteral("Downloading \u201C") + name + QStringLiteral("\u201D"),
        [context] { context->cancel(); });
    if (job) job->update(TransferProgress{0, 0, 1, 0, name});
    auto throttle = std::make_shared<Throttle>([job, name](int64_t done, int64_t total) {
        if (job) job->update(TransferProgress{total, done, 1, 0, name});
    });
    const RemoteProgress report = [throttle, reporter = throttle->report()](int64_t done, int64_t total) {
        reporter(done, total);
    };
    item.writePromise(
        target,
        [state, job](const std::optional<QString>& error) {
            if (job) OperationCenter::shared().progress().finish(job);
            state->ok = !error;
            state->loop.quit();
        },
        report, context);
    while (!state->ok) {
        state->loop.exec();
        if (!state->ok && QCoreApplication::closingDown()) return false;
    }
    return *state->ok;
}

QList<QUrl> RemoteDragData::files() const {
    if (!m_downloaded) {
        m_downloaded = true;
        for (Entry& entry : m_entries) {
            if (!entry.remote) continue;
            const QUrl folder = newDownloadFolder();
            if (folder.isEmpty()) continue;
            const bool isFolder = entry.remote->fileType() == QLatin1String("inode/directory");
            const QUrl target = FileUrl::appending(folder, entry.remote->name(), isFolder);
            if (download(*entry.remote, target)) entry.local = target;
        }
    }
    QList<QUrl> urls;
    for (const Entry& entry : m_entries)
        if (!entry.local.isEmpty()) urls.append(entry.local);
    return urls;
}

std::optional<QByteArray> RemoteDragData::bytes() const {
    if (m_bytes) return m_bytes;
    // Asked again while the first ask still waits for the download: nothing
    // yet, and no failure either.
    if (m_fetching || byteTypes().isEmpty()) return std::nullopt;
    m_fetching = true;
    const QList<QUrl> downloaded = files();
    std::optional<QByteArray> data =
        downloaded.size() == 1 ? readOffThread(downloaded.first(), byteCap()) : std::nullopt;
    m_fetching = false;
    if (data)
        m_bytes = data;
    else
        m_bytesFailed = true;
    return data;
}

QByteArray RemoteDragData::saveDirectly(const std::optional<QByteArray>& url) const {
    const std::optional<RemoteDragItem> item = directItem();
    if (!item || !url) return QByteArrayLiteral("E");
    const std::optional<QByteArray> path = localPath(*url);
    // A place this program can't write: the receiving program may ask for
    // the bytes instead, once they are here.
    if (!path) return bytes() ? QByteArrayLiteral("F") : QByteArrayLiteral("E");
    const bool isFolder = item->fileType() == QLatin1String("inode/directory");
    return download(*item, FileUrl::fromPath(*path, isFolder)) ? QByteArrayLiteral("S")
                                                               : QByteArrayLiteral("E");
}

DragRules::RemoteRules& serverDragRules() {
    struct ServerDrags final : DragRules::RemoteRules {
        QList<QUrl> urls(const QMimeData* data) override { return DragRules::remoteURLs(data); }
        Qt::DropAction operation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                                 Qt::KeyboardModifiers modifiers) override {
            return DragRules::remoteOperation(sources, destination, allowed, modifiers);
        }
        QMimeData* dragData(const QList<FileItem>& items) override { return new RemoteDragData(items); }
    };
    static ServerDrags rules;
    return rules;
}

} // namespace kestrove
