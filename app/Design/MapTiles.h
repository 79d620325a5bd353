#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace kestrove {

// The square pictures a map is drawn from, OpenStreetMap's standard tiles
// by default, fetched over HTTPS as its tile policy asks: a User-Agent that
// names the program, at most two connections at once, and every tile kept
// on disk (in the cache folder) and used from there for a week before it is
// asked for again. A tile the server refused (or that didn't come) is not
// asked for again for a few minutes. Reading and writing the disk happen on the cache folder's pool; the
// network calls are asynchronous. Lives on the main thread.
class MapTiles : public QObject {
    Q_OBJECT
public:
    struct Key {
        int zoom = 0;
        int x = 0;
        int y = 0;
        bool operator==(const Key&) const = default;
        QString text() const;
    };
    static constexpr int side = 256;
    static constexpr int maxZoom = 19;
    static constexpr int connections = 2;
    static constexpr qint64 freshSeconds = 7 * 24 * 3600;
    static constexpr const char* defaultServer = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    static constexpr const char* copyrightPage = "https://www.openstreetmap.org/copyright";

    // `server` is an address with "{z}", "{x}" and "{y}" in it; empty: the
    // one of `serverTemplate()` at each request.
    explicit MapTiles(QString server = {}, QObject* parent = nullptr);
    ~MapTiles() override;
    // The one the map pages share.
    static MapTiles& shared();

    // The tile's picture when it is at hand; otherwise none, and it is read
    // from the disk or fetched: `arrived` tells when it is there.
    std::optional<QImage> tile(const Key& key);
    // The tiles (`Key::text()`) a map now shows: tiles asked for but not
    // fetched yet that no map shows any more are dropped from the queue
    // (they are asked for again when shown). `forget` when the map goes.
    void keepOnly(const void* map, const QSet<QString>& wanted);
    void forget(const void* map);
    // Tiles waiting for a connection.
    qsizetype waiting() const { return m_queue.size(); }

    // KESTROVE_TILE_SERVER when set (a test's own server), else the default.
    static QString serverTemplate();
    static QUrl address(const QString& server, const Key& key);
    // "Kestrove/<version> (Linux file manager; photo map)".
    static QByteArray userAgent();
    // Where a server's tiles are kept: <cache>/map-tiles/<host and port>.
    QByteArray cacheFolder() const;
    QString server() const { return m_server.isEmpty() ? serverTemplate() : m_server; }

Q_SIGNALS:
    void arrived(const kestrove::MapTiles::Key& key);

private:
    struct Read {
        QImage image;
        bool fresh = false;
        qint64 modified = 0; // seconds since 1970 of the kept copy
    };
    void fromDisk(const Key& key);
    void fetch(const Key& key, const QString& id, qint64 modified);
    void pump();
    void done(const QString& id);
    QByteArray pathOf(const Key& key) const;
    // The key of a tile of the server in use in the sets below.
    QString idOf(const Key& key) const;

    QString m_server;
    QNetworkAccessManager* m_network = nullptr;
    QCache<QString, QImage> m_images;
    QSet<QString> m_pending;          // being read or fetched
    QHash<QString, qint64> m_refused; // when the server refused each
    struct Waiting {
        Key key;
        QString id;
        qint64 modified = 0;
    };
    QList<Waiting> m_queue; // the newest last
    QHash<const void*, QSet<QString>> m_wanted; // by map
    void prune();
    int m_running = 0;
};

} // namespace kestrove
