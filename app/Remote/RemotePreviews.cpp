/*
 * Turns a server file into a local copy in three stages: the request is registered under the
 * copy's path, a worker looks for the copy on disk, and a download starts when it is missing and
 * the server has a client. The stages share `inFlight`, `checks`, `queue` and `running`, which
 * have no lock and rely on staying on the main thread. A request stays in `inFlight` until
 * `takeChecks` or `end` takes its callbacks out. `fetch` looks for a whole batch first and goes
 * through `local` for each item if one is missing. `prune` works on the disk alone and touches
 * none of that state.
 */
#include "Remote/RemotePreviews.h"

#include "FileCore/ContentTypes.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteWork.h"
#include "Support/Preferences.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::RemotePreviews {

namespace {

using Callback = std::function<void(const std::optional<QUrl>&)>;

// Main thread only.
QHash<QString, QList<Callback>>& inFlight() {
    // Keyed by the copy's full path. An entry covers the disk lookup, the wait for a slot and the
    // download, so a request made during any of them joins the list.
    static QHash<QString, QList<Callback>> waiting;
    return waiting;
}
int running = 0;
std::deque<std::function<void()>>& queue() {
    static std::deque<std::function<void()>> starts;
    return starts;
}
constexpr int maxRunning = 3;
constexpr int64_t thumbnailLimit = 12000000;

void end(const QString& key, const std::optional<QUrl>& result) {
    // The slot is freed before the callbacks run. The callbacks are taken out of the table first,
    // so one that asks for the same file again begins a new request instead of growing the list
    // being walked.
    --running;
    const QList<Callback> callbacks = inFlight().take(key);
    for (const Callback& callback : callbacks)
        callback(result);
    // One ended download frees one slot, so one queued start is enough. It is removed from the
    // queue before it runs.
    if (!queue().empty()) {
        std::function<void()> start = std::move(queue().front());
        queue().pop_front();
        start();
    }
}

// One download into the entry folder, put in place only when complete.
void download(const QUrl& server, std::shared_ptr<RemoteFileSystem> client, RemoteItem item, QUrl cacheFile) {
    // Counted here, not on the worker, so the next check in the same `takeChecks` loop already
    // sees the slot as taken. With five missing copies ready at once, three start and two are
    // queued.
    ++running;
    const QString key = QString::fromUtf8(FileUrl::path(cacheFile));
    RemoteWork::run(
        server,
        [client, item, cacheFile] {
            const QByteArray path = FileUrl::path(cacheFile);
            const QByteArray folder = FileUrl::parentPath(path);
            if (const int error = LocalFolder::makeFolders(folder, 0700))
                throw LocalFileError(error, folder, LocalFileError::Action::createFolder);
            // The part file lies in the entry folder itself, so the rename stays within one
            // folder. Its name differs from the copy's, so `isOnDisk` can't mistake a half-written
            // file for a finished one.
            const QByteArray temp = folder + "/.part-" + FileUrl::lastPathComponent(path);
            TransferContext context;
            client->download(item.path, FileUrl::fromPath(temp), {}, context);
            LocalFolder::removeFile(path);
            if (const int error = LocalFolder::rename(temp, path))
                throw LocalFileError(error, path, LocalFileError::Action::save);
        },
        [key, cacheFile](std::exception_ptr error) {
            // Whatever the worker threw, the callbacks get just an empty result; the reason is
            // dropped here.
            end(key, error ? std::nullopt : std::optional<QUrl>(cacheFile));
        });
}

bool isPicture(const QMimeType& type) {
    const QStringList lineage = ContentTypes::lineage(type);
    if (lineage.contains(QStringLiteral("application/pdf"))) return true;
    // This has to come before the prefix test, because "image/svg+xml" starts with "image/" too
    // and would pass it.
    if (lineage.contains(QStringLiteral("image/svg+xml"))) return false;
    return ContentTypes::anyStartsWith(lineage, QLatin1StringView("image/"));
}

} // namespace

QByteArray cacheRoot() {
    return SupportPaths::cacheFolder() + "/Remote Previews";
}

QString cacheKey(const QUuid& server, const QString& path, int64_t size, int64_t modifiedSince1970) {
    // Size and date are part of the text, so a changed server file gets a new folder and its old
    // copy is not found again. Changing this format or the hash makes every existing entry a miss.
    const QByteArray text = (remoteServerIdText(server) + u'|' + path + u'|' + QString::number(size) + u'|' +
                             QString::number(modifiedSince1970))
                                .toUtf8();
    // 64-bit FNV-1a: xor a byte in, then multiply, with unsigned overflow wrapping as intended.
    // The cast to `uint8_t` matters where `char` is signed, as a non-ASCII byte would otherwise
    // flip the upper bits and change the key.
    uint64_t hash = 14695981039346656037ull;
    for (const char byte : text) {
        hash ^= uint8_t(byte);
        hash *= 1099511628211ull;
    }
    return QString::number(hash, 16);
}

std::optional<QUrl> cacheURL(const FileItem& item) {
    const std::optional<RemoteLocation> location = RemoteFileItem::location(item);
    if (!location) return std::nullopt;
    // Fractions of a second are cut off: a date of 1700000000.7 enters the key as 1700000000.
    const QString key =
        cacheKey(location->server(), location->path(), item.size, int64_t(item.modified.unixSeconds()));
    return FileUrl::appending(FileUrl::fromPath(cacheRoot() + '/' + key.toLatin1(), true), item.name);
}

bool isOnDisk(const QUrl& copy) {
    return FileStatus::read(FileUrl::path(copy), true).has_value();
}

namespace {

// Looks for each copy on the cache folder's volume, never on the main thread,
// and hands `answer` whether each is there, in order, on the main thread.
void lookFor(const QList<QUrl>& copies, std::function<void(const QList<bool>&)> answer) {
    WorkPools::run(
        WorkPools::forPath(cacheRoot()), QCoreApplication::instance(),
        [copies] {
            QList<bool> found;
            found.reserve(copies.size());
            for (const QUrl& copy : copies)
                found.append(isOnDisk(copy));
            return found;
        },
        std::move(answer));
}

// A request whose copy is being looked for. Answers are taken in the order
// the requests came, so that downloads start in that order.
struct Check {
    QString key;
    QUrl copy;
    QUrl server;
    std::shared_ptr<RemoteFileSystem> client;
    RemoteItem item;
    // Empty until the lookup has answered. While the front check is empty, those behind it wait.
    std::optional<bool> found;
};
std::deque<std::shared_ptr<Check>>& checks() {
    static std::deque<std::shared_ptr<Check>> looking;
    return looking;
}

void takeChecks() {
    // If B's lookup answers before A's, this loop stops at A and B waits; when A's answer comes,
    // the same call handles A and then B.
    while (!checks().empty() && checks().front()->found) {
        const std::shared_ptr<Check> check = checks().front();
        checks().pop_front();
        // Without a client nothing can be downloaded, so the request is answered now either way:
        // with the copy if it was found, with nothing if not.
        if (*check->found || !check->client) {
            const std::optional<QUrl> answer =
                *check->found ? std::optional<QUrl>(check->copy) : std::nullopt;
            const QList<Callback> callbacks = inFlight().take(check->key);
            for (const Callback& callback : callbacks)
                callback(answer);
        } else if (running >= maxRunning) {
            queue().push_back([check] { download(check->server, check->client, check->item, check->copy); });
        } else {
            download(check->server, check->client, check->item, check->copy);
        }
    }
}

} // namespace

void local(const FileItem& item, std::function<void(const std::optional<QUrl>&)> done) {
    const std::optional<QUrl> cacheFile = cacheURL(item);
    const std::optional<RemoteItem> remote = RemoteFileItem::item(item);
    if (!cacheFile || !remote) {
        done(std::nullopt);
        return;
    }
    const QString key = QString::fromUtf8(FileUrl::path(*cacheFile));
    if (auto waiting = inFlight().find(key); waiting != inFlight().end()) {
        waiting->append(std::move(done));
        return;
    }
    // Without a connection a copy already on disk still answers.
    std::shared_ptr<RemoteFileSystem> client;
    try {
        client = RemoteConnections::shared().fileSystemFor(item.url()).first;
    } catch (...) {
    }
    // Registered before the lookup starts, so a second request for the same file joins this one
    // instead of starting its own check.
    inFlight().insert(key, {std::move(done)});
    auto check = std::make_shared<Check>(Check{key, *cacheFile, item.url(), client, *remote, std::nullopt});
    checks().push_back(check);
    lookFor({*cacheFile}, [check](const QList<bool>& found) {
        check->found = found.value(0);
        takeChecks();
    });
}

namespace {

void fetchMissing(const QList<FileItem>& kept, const std::function<void(const QList<QUrl>&)>& done) {
    const qsizetype n = kept.size();
    const QString title = n == 1 ? L("Fetching \u201C%1\u201D to preview", kept.first().name)
                                 : LN("Fetching %n file to preview", "Fetching %n files to preview", n);
    OperationCenter& center = OperationCenter::shared();
    QPointer<ProgressPanelController::Job> job = center.beginJob(title, [] {});
    if (job) job->update(TransferProgress{0, 0, n, 0, kept.first().name});
    struct State {
        QList<std::optional<QUrl>> filled;
        qsizetype remaining = 0;
    };
    auto state = std::make_shared<State>();
    state->filled.resize(n);
    // Set to the full count before the loop, because `local` may answer at once for an item
    // without a copy; counting up inside the loop could reach zero early and finish the batch too
    // soon.
    state->remaining = n;
    for (qsizetype i = 0; i < n; ++i) {
        const FileItem item = kept[i];
        local(item, [state, i, n, job, kept, done, name = item.name](const std::optional<QUrl>& result) {
            // Stored by position, since downloads may end in any order. If the second of three
            // fails, `urls` holds the first and third in that order and `failures` holds one.
            state->filled[i] = result;
            --state->remaining;
            if (job) job->update(TransferProgress{0, 0, n, n - state->remaining, name});
            if (state->remaining > 0) return;
            if (job) OperationCenter::shared().progress().finish(job);
            QList<OperationRecord::Failure> failures;
            QList<QUrl> urls;
            for (qsizetype k = 0; k < n; ++k) {
                if (state->filled[k])
                    urls.append(*state->filled[k]);
                else
                    failures.append(OperationRecord::Failure(
                        kept[k].url(), QStringLiteral("It couldn't be fetched from the server.")));
            }
            OperationCenter::shared().report(failures, QStringLiteral("preview"));
            done(urls);
        });
    }
}

} // namespace

void fetch(const QList<FileItem>& items, std::function<void(const QList<QUrl>&)> done) {
    QList<FileItem> kept;
    for (const FileItem& item : items)
        if (item.kind == FileItem::Kind::file && RemoteFileItem::isRemote(item)) kept.append(item);
    const qsizetype n = kept.size();
    if (n == 0) {
        done({});
        return;
    }
    // One entry per kept item, with an empty URL where there is no cache location, so the list
    // lines up with `kept`.
    QList<QUrl> copies;
    for (const FileItem& item : kept)
        copies.append(cacheURL(item).value_or(QUrl()));
    lookFor(copies, [kept, copies, done = std::move(done)](const QList<bool>& found) {
        // When every copy is there, no progress job is begun. One missing copy sends the whole
        // batch through `local`, which answers the present ones from disk.
        if (!found.contains(false))
            done(copies);
        else
            fetchMissing(kept, done);
    });
}

bool wantsThumbnail(const FileItem& item) {
    if (!RemoteFileItem::isRemote(item) || item.kind != FileItem::Kind::file) return false;
    // Tested before the type, so an empty or too large file is refused without asking for its
    // content type.
    if (item.size < 1 || item.size > thumbnailLimit) return false;
    const std::optional<QMimeType> type = item.contentType();
    return type && type->isValid() && isPicture(*type);
}

void prune(double days) {
    const double cutoff = Date::now().unixSeconds() - days * 86400.0;
    const QByteArray root = cacheRoot();
    DirectoryReader reader(root, false);
    if (!reader.isOpen()) return;
    // Names are gathered first and removed after the reading ends, as deleting while a folder is
    // being read can disturb the listing.
    QList<QByteArray> old;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        const std::optional<FileStatus> status = FileStatus::read(reader.fd(), name.constData());
        // The date is the entry folder's own, so opening a copy does not keep it longer. With 7
        // days the cutoff is 604,800 seconds ago; an entry whose status can't be read is kept.
        if (status && status->modified.unixSeconds() < cutoff) old.append(name);
    }
    for (const QByteArray& name : old)
        FileCalls::removeTree(reader.fd(), name.constData());
}

// A request still being looked for on disk is in neither this number nor the queued one.
int runningForTesting() {
    return running;
}

int queuedForTesting() {
    return int(queue().size());
}

} // namespace kestrove::RemotePreviews
