#include "Remote/RemoteDragData.h"

#include "Browser/ViewSupport/DragRules.h"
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
#include <QHash>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace kestrove {

namespace {

const QString uriList = QStringLiteral("text/uri-list");
const QString plainData = QStringLiteral("application/octet-stream");

int64_t byteCap() {
    return std::min(RemoteDragData::byteLimit, DirectSave::largestAnswer());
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

// Work that ends in a callback, waited for by each ask in an event loop of
// its own. An ask made while another waits (in a loop nested in the other's)
// waits for the same end, never for the other's loop to return, which it
// can't before the nested one does.
struct RemoteDragData::Completion {
    bool done = false;
    QList<QEventLoop*> loops;
    QList<std::function<void()>> then;

    void finish() {
        done = true;
        for (QEventLoop* loop : std::as_const(loops))
            loop->quit();
        for (const std::function<void()>& next : std::exchange(then, {}))
            next();
    }
    // Runs `next` once it is done (now, when it is).
    void whenDone(std::function<void()> next) {
        if (done)
            next();
        else
            then.append(std::move(next));
    }
    // Handles events until it is done; false when the program quits first.
    bool wait() {
        QEventLoop loop;
        loops.append(&loop);
        while (!done) {
            loop.exec();
            if (!done && QCoreApplication::closingDown()) break;
        }
        loops.removeOne(&loop);
        return done;
    }
};

// The downloads of the server items, one after another.
struct RemoteDragData::Downloads {
    QList<std::pair<qsizetype, RemoteDragItem>> items; // with their entry's index
    qsizetype next = 0;
    QHash<qsizetype, QUrl> downloaded; // by entry index
    Completion completion;
};

// The bytes of the one server item, read once it is downloaded.
struct RemoteDragData::Fetch {
    std::optional<QByteArray> data;
    Completion completion;
};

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
    // Bytes that couldn't be had are no longer offered.
    const bool failed = m_fetch && m_fetch->completion.done && !m_fetch->data;
    if (!item || failed || item->fileType() == QLatin1String("inode/directory")) return {};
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

void RemoteDragData::startDownload(const RemoteDragItem& item, const QUrl& target,
                                   std::function<void(bool)> done) {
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
        [job, done = std::move(done)](const std::optional<QString>& error) {
            if (job) OperationCenter::shared().progress().finish(job);
            done(!error);
        },
        report, context);
}

bool RemoteDragData::download(const RemoteDragItem& item, const QUrl& target) {
    struct State {
        bool ok = false;
        Completion completion;
    };
    auto state = std::make_shared<State>();
    startDownload(item, target, [state](bool ok) {
        state->ok = ok;
        state->completion.finish();
    });
    return state->completion.wait() && state->ok;
}

void RemoteDragData::downloadNext(const std::shared_ptr<Downloads>& downloads) {
    while (downloads->next < downloads->items.size()) {
        const auto& [index, item] = downloads->items[downloads->next++];
        const QUrl folder = newDownloadFolder();
        if (folder.isEmpty()) continue;
        const bool isFolder = item.fileType() == QLatin1String("inode/directory");
        const QUrl target = FileUrl::appending(folder, item.name(), isFolder);
        startDownload(item, target, [downloads, index, target](bool ok) {
            if (ok) downloads->downloaded.insert(index, target);
            downloadNext(downloads);
        });
        return;
    }
    downloads->completion.finish();
}

void RemoteDragData::startDownloads() const {
    if (m_downloads) return;
    m_downloads = std::make_shared<Downloads>();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].remote) m_downloads->items.append({i, *m_entries[i].remote});
    downloadNext(m_downloads);
}

QList<QUrl> RemoteDragData::files() const {
    startDownloads();
    // Also an ask made while an earlier one waits gets every file.
    const std::shared_ptr<Downloads> downloads = m_downloads;
    downloads->completion.wait();
    QList<QUrl> urls;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const QUrl url = m_entries[i].remote ? downloads->downloaded.value(i) : m_entries[i].local;
        if (!url.isEmpty()) urls.append(url);
    }
    return urls;
}

std::optional<QByteArray> RemoteDragData::bytes() const {
    if (!m_fetch) {
        if (byteTypes().isEmpty()) return std::nullopt;
        m_fetch = std::make_shared<Fetch>();
        startDownloads();
        // The file is read on its volume's pool once it is here, whoever
        // waits for it then.
        m_downloads->completion.whenDone([fetch = m_fetch, downloads = m_downloads, limit = byteCap()] {
            if (downloads->downloaded.size() != 1) {
                fetch->completion.finish();
                return;
            }
            const QUrl file = downloads->downloaded.begin().value();
            WorkPools::run(
                WorkPools::forUrl(file), qApp,
                [path = FileUrl::path(file), limit] { return AtomicFile::readRegular(path, limit); },
                [fetch](const AtomicFile::ReadResult& result) {
                    if (result.ok()) fetch->data = result.data;
                    fetch->completion.finish();
                });
        });
    }
    // An ask made while an earlier one waits gets the same bytes.
    const std::shared_ptr<Fetch> fetch = m_fetch;
    fetch->completion.wait();
    return fetch->data;
}

QByteArray RemoteDragData::saveDirectly(const std::optional<QByteArray>& url) const {
    const std::optional<RemoteDragItem> item = directItem();
    if (!item || !url) return QByteArrayLiteral("E");
    const std::optional<QByteArray> path = localPath(*url);
    // A place this program can't write: the receiving program may ask for
    // the bytes instead, once they are here; a folder or a file too large
    // to send as bytes is downloaded into the private folder first, and the
    // receiving program takes that copy from the URL list.
    if (!path) {
        if (bytes()) return QByteArrayLiteral("F");
        return files().isEmpty() ? QByteArrayLiteral("E") : QByteArrayLiteral("F");
    }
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
