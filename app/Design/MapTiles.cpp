/*
 * Answers requests for map tiles from memory at once, and otherwise looks on disk and then on the
 * network, announcing each picture through `arrived`. A request passes from `tile` to `fromDisk`,
 * then, when the kept copy is absent or stale, to `fetch`, the queue and `pump`. An id stays in
 * `m_pending` for that whole path, so repeated paints don't start the same work twice; each way
 * out of the path has to remove it, or the tile could not be asked for again. Disk work and
 * decoding run on a pool, while the sets, the queue and the picture cache are touched in the
 * callbacks given `this`.
 */
#include "Design/MapTiles.h"

#include "Support/RunMode.h"
#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/ItemTimes.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>
#include <algorithm>
#include <ctime>

namespace kestrove {

namespace {

// About 25 MB of decoded tiles: several screens of a large map.
constexpr int memoryTiles = 384;
// Tiles asked for and not fetched yet; the oldest are dropped past this.
constexpr int queueLimit = 96;
// A tile that didn't come is asked for again after this long.
constexpr qint64 refusedSeconds = 5 * 60;
// No tile is larger than this.
constexpr qint64 tileLimit = 2 * 1024 * 1024;

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// Has no server in it, unlike `idOf`: maps pass this form to `keepOnly`, and `prune` compares it
// with the queued keys.
QString MapTiles::Key::text() const {
    return QStringLiteral("%1/%2/%3").arg(zoom).arg(x).arg(y);
}

MapTiles::MapTiles(QString server, QObject* parent) : QObject(parent), m_server(std::move(server)) {
    // Pictures are inserted with the default cost of 1, so the limit is a number of tiles, not
    // bytes.
    m_images.setMaxCost(memoryTiles);
}

MapTiles::~MapTiles() = default;

MapTiles& MapTiles::shared() {
    // The parent is read once, at the first call, so the application object has to exist by then.
    // It deletes the tiles when it goes, possibly before a map that still refers to them.
    static MapTiles* tiles = new MapTiles(QString(), QCoreApplication::instance()); // kept until quit
    return *tiles;
}

QString MapTiles::serverTemplate() {
    const QString own = qEnvironmentVariable("KESTROVE_TILE_SERVER");
    return own.isEmpty() ? QString::fromLatin1(defaultServer) : own;
}

QUrl MapTiles::address(const QString& server, const Key& key) {
    QString text = server;
    text.replace(QStringLiteral("{z}"), QString::number(key.zoom))
        .replace(QStringLiteral("{x}"), QString::number(key.x))
        .replace(QStringLiteral("{y}"), QString::number(key.y));
    return QUrl(text);
}

QByteArray MapTiles::userAgent() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral("dev");
    return "Kestrove/" + version.toUtf8() + " (Linux file manager; photo map)";
}

// The folder is named after the server's host, taken from a sample address for tile 0/0/0, so that
// pictures of different hosts stay apart. `port()` is -1 when the address names none; with one,
// "localhost:8080" becomes "localhost_8080".
QByteArray MapTiles::cacheFolder() const {
    const QUrl sample = address(server(), {});
    QString host = sample.host();
    if (sample.port() > 0) host += u'_' + QString::number(sample.port());
    if (host.isEmpty()) host = QStringLiteral("tiles");
    return SupportPaths::cacheFolder() + "/map-tiles/" + host.toUtf8();
}

// Zoom 3, x 4, y 2 is kept as "3/4/2.png" under the cache folder.
QByteArray MapTiles::pathOf(const Key& key) const {
    return cacheFolder() + '/' + QByteArray::number(key.zoom) + '/' + QByteArray::number(key.x) + '/' +
           QByteArray::number(key.y) + ".png";
}

// The server is part of the id because `serverTemplate()` is read anew at each call: a picture, a
// refusal or a pending mark of one server must not answer for another.
QString MapTiles::idOf(const Key& key) const {
    return server() + u'|' + key.text();
}

// Never waits: it returns the picture from memory or starts the work and returns none. Memory is
// asked first, so a stale copy is still shown while its replacement is pending.
std::optional<QImage> MapTiles::tile(const Key& key) {
    const QString text = idOf(key);
    if (const QImage* image = m_images.object(text)) return *image;
    if (m_pending.contains(text)) return std::nullopt;
    if (const auto refused = m_refused.constFind(text); refused != m_refused.cend()) {
        if (now() - *refused < refusedSeconds) return std::nullopt;
        // The wait is over: the mark goes and the tile takes the normal path again, disk first.
        m_refused.erase(refused);
    }
    // Each level has 2^zoom tiles a side: at zoom 3, x and y run from 0 to 7.
    const int count = 1 << key.zoom;
    if (key.zoom < 0 || key.zoom > maxZoom || key.x < 0 || key.y < 0 || key.x >= count || key.y >= count)
        return std::nullopt;
    // Marked before the read starts; from here `done` or a drop from the queue has to clear it.
    m_pending.insert(text);
    fromDisk(key);
    return std::nullopt;
}

void MapTiles::keepOnly(const void* map, const QSet<QString>& wanted) {
    m_wanted.insert(map, wanted);
    prune();
}

void MapTiles::forget(const void* map) {
    m_wanted.remove(map);
    prune();
}

// Drops queued tiles that none of the maps wants. Only the queue is searched, so disk reads and
// running requests go on. The pending mark goes with the entry, which lets `tile` ask again later.
// Walking from the end keeps the indexes still to be visited valid after `removeAt`.
void MapTiles::prune() {
    for (qsizetype n = m_queue.size() - 1; n >= 0; --n) {
        const QString text = m_queue[n].key.text();
        const bool shown = std::any_of(m_wanted.cbegin(), m_wanted.cend(),
                                       [&text](const QSet<QString>& tiles) { return tiles.contains(text); });
        if (shown) continue;
        m_pending.remove(m_queue[n].id);
        m_queue.removeAt(n);
    }
}

// Reads and decodes the kept copy on the pool, then continues in the second function with the
// result. A fresh copy ends the request; a stale one is shown and then checked with the server;
// without a copy the tile is fetched outright.
void MapTiles::fromDisk(const Key& key) {
    const QByteArray path = pathOf(key);
    const QString id = idOf(key);
    WorkPools::run(
        WorkPools::forPath(path), this,
        [path] {
            Read read;
            const std::optional<FileStatus> status = FileStatus::read(path, true);
            if (!status || !status->isRegular()) return read;
            const std::optional<QByteArray> data = AtomicFile::read(path, tileLimit);
            // An unreadable picture gives an empty `Read` with `modified` 0, so the fetch is
            // unconditional and can't be answered with "not modified" for a useless file.
            if (!data || !read.image.loadFromData(*data)) return Read();
            read.modified = qint64(status->modified.unixSeconds());
            // The file's modification time serves as the time of the last check with the server: a
            // copy eight days old is shown, but asked for again.
            read.fresh = now() - read.modified < freshSeconds;
            return read;
        },
        [this, key, id](Read read) {
            if (!read.image.isNull()) {
                m_images.insert(id, new QImage(read.image));
                Q_EMIT arrived(key);
                if (read.fresh) return done(id);
            }
            fetch(key, id, read.modified);
        });
}

void MapTiles::fetch(const Key& key, const QString& id, qint64 modified) {
    // With fetching turned off the tile isn't marked as refused, so a later `tile` call looks on
    // the disk again.
    if (!RunMode::current().fetchesMapTiles) return done(id);
    m_queue.append({key, id, modified});
    // The 97th entry pushes out the oldest, whose pending mark is cleared so that it can be asked
    // for again.
    while (m_queue.size() > queueLimit)
        m_pending.remove(m_queue.takeFirst().id);
    pump();
}

void MapTiles::done(const QString& id) {
    m_pending.remove(id);
}

// Starts requests until both connections are busy or the queue is empty. It runs after each
// addition to the queue and after each finished reply, which keeps the queue moving.
void MapTiles::pump() {
    while (m_running < connections && !m_queue.isEmpty()) {
        // What the map asked for last is what it shows now.
        const Waiting next = m_queue.takeLast();
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        QNetworkRequest request(address(server(), next.key));
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
        // A transfer that stalls for 30 seconds is aborted and ends in `finished` with an error,
        // which frees its connection.
        request.setTransferTimeout(30000);
        if (next.modified > 0)
            request.setHeader(QNetworkRequest::IfModifiedSinceHeader,
                              QDateTime::fromSecsSinceEpoch(next.modified, QTimeZone::utc()));
        ++m_running;
        QNetworkReply* reply = m_network->get(request);
        const Key key = next.key;
        const QString id = next.id;
        const QByteArray path = pathOf(key);
        connect(reply, &QNetworkReply::finished, this, [this, reply, key, id, path] {
            reply->deleteLater();
            // The connection is free before the picture is decoded, so the `pump` below can start
            // the next request meanwhile.
            --m_running;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status == 304) {
                // Still the same: kept for another week.
                WorkPools::run(WorkPools::forPath(path), [path] { ItemTimes::setToAgo(path, 0); });
                done(id);
            } else if (reply->error() == QNetworkReply::NoError && status == 200) {
                const QByteArray data = reply->read(tileLimit);
                WorkPools::run(
                    WorkPools::forPath(path), this,
                    [path, data] {
                        QImage image;
                        // Decoded before it is written, so a reply that isn't a picture never
                        // reaches the disk. A failed write doesn't matter to the caller: the
                        // picture is returned anyway.
                        if (!image.loadFromData(data)) return image;
                        const qsizetype slash = path.lastIndexOf('/');
                        if (SupportPaths::makeFolders(path.left(slash), 0700))
                            AtomicFile::write(path, data, 0600);
                        return image;
                    },
                    [this, key, id](QImage image) {
                        // The pending mark goes in either case; a body that didn't decode counts
                        // as a refusal and waits five minutes.
                        done(id);
                        if (image.isNull()) {
                            m_refused.insert(id, now());
                            return;
                        }
                        m_images.insert(id, new QImage(image));
                        Q_EMIT arrived(key);
                    });
            } else {
                // A kept copy, however old, stays in use.
                if (!m_images.contains(id)) m_refused.insert(id, now());
                done(id);
            }
            pump();
        });
    }
}

} // namespace kestrove
