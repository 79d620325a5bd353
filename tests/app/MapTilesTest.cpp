// The map's tiles from a tile server of the tests' own: what is asked of
// the server (the program's name, at most two at once, a kept tile not
// asked again for a week), what is kept on disk, and the map's projection.
#include "Design/MapTiles.h"
#include "Design/MapView.h"
#include "TileServer.h"
#include "common/TestSupport.h"
#include "platform/SupportPaths.h"

#include <QSignalSpy>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// The picture of a tile once it is there (read from the disk or fetched).
std::optional<QImage> whenThere(MapTiles& tiles, const MapTiles::Key& key) {
    std::optional<QImage> image;
    waitFor([&] { return (image = tiles.tile(key)).has_value(); }, 10000);
    return image;
}

QByteArray keptPath(const MapTiles& tiles, const MapTiles::Key& key) {
    return tiles.cacheFolder() + '/' + QByteArray::number(key.zoom) + '/' + QByteArray::number(key.x) + '/' +
           QByteArray::number(key.y) + ".png";
}

TEST(MapTiles, ATileIsFetchedWithTheProgramsNameKeptOnDiskAndReadFromThereForAWeek) {
    TileServer server;
    const MapTiles::Key key{3, 4, 2};
    {
        MapTiles tiles(server.address());
        EXPECT_FALSE(tiles.tile(key).has_value());
        const std::optional<QImage> image = whenThere(tiles, key);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(256, 256));
        EXPECT_EQ(image->pixelColor(10, 10), QColor(Qt::darkGreen));
        ASSERT_EQ(server.paths(), QStringList{"/3/4/2.png"});
        EXPECT_TRUE(server.requests[0].userAgent.startsWith("Kestrove/"))
            << server.requests[0].userAgent.constData();
        EXPECT_TRUE(server.requests[0].ifModifiedSince.isEmpty());
        // Asked again in this run: from memory.
        EXPECT_TRUE(tiles.tile(key).has_value());
    }
    const QByteArray kept = keptPath(MapTiles(server.address()), key);
    EXPECT_EQ(readFile(kept), TileServer::png(Qt::darkGreen));
    {
        // Another run: from the disk, the server isn't asked.
        MapTiles tiles(server.address());
        ASSERT_TRUE(whenThere(tiles, key));
        runFor(100);
        EXPECT_EQ(server.requests.size(), 1);
    }
    {
        // A week later the kept tile is shown at once and the server asked
        // whether it changed; "not modified" keeps it another week.
        const timespec old[2] = {{std::time(nullptr) - MapTiles::freshSeconds - 60, 0},
                                 {std::time(nullptr) - MapTiles::freshSeconds - 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, kept.constData(), old, 0), 0);
        server.statusOf.insert(QStringLiteral("/3/4/2.png"), "304 Not Modified");
        MapTiles tiles(server.address());
        ASSERT_TRUE(whenThere(tiles, key));
        ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2; }));
        EXPECT_FALSE(server.requests[1].ifModifiedSince.isEmpty());
        ASSERT_TRUE(waitFor([&] {
            struct ::stat st {};
            return ::stat(kept.constData(), &st) == 0 && std::time(nullptr) - st.st_mtim.tv_sec < 60;
        }));
        EXPECT_TRUE(tiles.tile(key).has_value());
    }
}

TEST(MapTiles, ARefusedTileIsNotAskedAgainAndNoMoreThanTwoAreAskedAtOnce) {
    TileServer server;
    server.statusOf.insert(QStringLiteral("/2/1/1.png"), "404 Not Found");
    server.bodyOf.insert(QStringLiteral("/2/1/2.png"), "<html>no tile</html>");
    MapTiles tiles(server.address());
    for (const MapTiles::Key& key : {MapTiles::Key{2, 1, 1}, MapTiles::Key{2, 1, 2}}) {
        EXPECT_FALSE(tiles.tile(key).has_value());
        ASSERT_TRUE(waitFor([&] { return server.requests.size() == (key.y == 1 ? 1 : 2); }));
    }
    runFor(200);
    for (const MapTiles::Key& key : {MapTiles::Key{2, 1, 1}, MapTiles::Key{2, 1, 2}})
        EXPECT_FALSE(tiles.tile(key).has_value());
    runFor(200);
    EXPECT_EQ(server.requests.size(), 2);
    // What isn't a picture isn't kept either.
    EXPECT_FALSE(exists(keptPath(tiles, {2, 1, 2})));
    // Tiles outside the world are never asked for.
    for (const MapTiles::Key& key :
         {MapTiles::Key{2, 4, 0}, MapTiles::Key{2, 0, -1}, MapTiles::Key{20, 0, 0}})
        EXPECT_FALSE(tiles.tile(key).has_value());

    // Eight tiles at once: the server never sees more than two connections asking.
    server.delayMs = 80;
    QSignalSpy arrived(&tiles, &MapTiles::arrived);
    for (int x = 0; x < 8; ++x)
        tiles.tile({3, x, 3});
    ASSERT_TRUE(waitFor([&] { return arrived.count() == 8; }));
    EXPECT_EQ(server.requests.size(), 10);
    EXPECT_EQ(server.mostOpen, MapTiles::connections);
}

// Two maps on the same tiles (the inspector's and the page's): what one
// no longer shows is dropped from the queue, what the other shows is not.
TEST(MapTiles, TheQueueKeepsWhatAnyMapShows) {
    TileServer server;
    server.delayMs = 150;
    MapTiles tiles(server.address());
    QSignalSpy arrived(&tiles, &MapTiles::arrived);
    QList<MapTiles::Key> keys;
    for (int x = 0; x < 6; ++x)
        keys.append({4, x, 1});
    // The first map shows three tiles, the second two; the sixth neither.
    const int first = 1, second = 2;
    const QSet<QString> firstShows = {keys[0].text(), keys[1].text(), keys[2].text()};
    tiles.keepOnly(&first, firstShows);
    tiles.keepOnly(&second, {keys[3].text(), keys[4].text()});
    for (const MapTiles::Key& key : keys)
        tiles.tile(key);
    // Two are asked of the server, four wait.
    ASSERT_TRUE(
        waitFor([&] { return server.requests.size() == MapTiles::connections && tiles.waiting() == 4; }));
    const QString sixth = QStringLiteral("/4/5/1.png");
    const bool sixthAsked = server.paths().contains(sixth);
    // The first map is drawn again: only what no map shows leaves the queue.
    tiles.keepOnly(&first, firstShows);
    EXPECT_EQ(tiles.waiting(), sixthAsked ? 4 : 3);
    const int expected = sixthAsked ? 6 : 5;
    ASSERT_TRUE(waitFor([&] { return arrived.count() == expected; }));
    EXPECT_EQ(server.paths().contains(sixth), sixthAsked);
    // Maps that go no longer hold tiles in the queue.
    tiles.tile(keys[5]);
    tiles.forget(&second);
    tiles.forget(&first);
    EXPECT_EQ(tiles.waiting(), 0);
}

TEST(MapView, PlacesProjectOntoTheWorldAndEveryPinFits) {
    const struct {
        double latitude, longitude;
        int zoom;
        QPointF at;
    } places[] = {
        {0, 0, 0, {128, 128}},
        {0, -180, 1, {0, 256}},
        {85.0511287798, 180, 0, {256, 0}},
        {-89, 0, 0, {128, 256}}, // past the map's edge: on the edge
    };
    for (const auto& p : places) {
        const QPointF at = MapView::project(p.latitude, p.longitude, p.zoom);
        EXPECT_NEAR(at.x(), p.at.x(), 0.5) << p.latitude << "," << p.longitude;
        EXPECT_NEAR(at.y(), p.at.y(), 0.5) << p.latitude << "," << p.longitude;
    }
    // The Eiffel Tower's tile at zoom 12 is (2074, 1409).
    const QPointF tower = MapView::project(48.85837, 2.29448, 12) / MapTiles::side;
    EXPECT_EQ(QPoint(int(tower.x()), int(tower.y())), QPoint(2074, 1409));

    const QList<MapView::Pin> pins = {{48.85837, 2.29448, "paris.jpg"}, {40.68925, -74.0445, "new york.jpg"}};
    const int zoom = MapView::fittingZoom(pins, {800, 500}, 40, 16);
    EXPECT_EQ(zoom, 3);
    EXPECT_EQ(MapView::fittingZoom({pins[0]}, {800, 500}, 40, 16), 16) << "a single pin at the closest zoom";
    EXPECT_EQ(MapView::fittingZoom({}, {800, 500}, 40, 16), 0);

    // Shown, the view holds both pins and a click on one activates it.
    TileServer server;
    MapTiles tiles(server.address());
    MapView view(tiles);
    view.resize(800, 500);
    view.setPins(pins);
    view.show();
    EXPECT_EQ(view.zoom(), 3);
    for (int n = 0; n < 2; ++n)
        EXPECT_TRUE(view.rect().contains(view.pinPosition(n).toPoint())) << n;
    EXPECT_EQ(view.pinAt(view.pinPosition(1) + QPointF(3, 3)), 1);
    EXPECT_EQ(view.pinAt(view.pinPosition(1) + QPointF(30, 30)), -1);
    // Zooming in around a pin keeps it under the pointer.
    const QPointF before = view.pinPosition(0);
    view.setZoom(5, before);
    EXPECT_NEAR((view.pinPosition(0) - before).manhattanLength(), 0, 1.0);
    // The tiles it shows were asked of the server.
    ASSERT_TRUE(waitFor([&] { return !server.requests.isEmpty(); }));
    EXPECT_TRUE(server.requests[0].path.startsWith(QStringLiteral("/5/")));
}

} // namespace
} // namespace kestrove::test
