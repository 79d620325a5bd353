// The favourite places GTK's and KDE's lists share: what is read from each
// file, and how the GTK file changes when a folder is added or removed.
#include "FileCore/SharedPlaces.h"
#include "platform/AtomicFile.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;
using Place = SharedPlaces::Place;

namespace {

// For tests that go through the real files at the paths SharedPlaces gives. Both are removed after
// each test, so the next one starts with neither; removing a file that was not made does no harm.
class SharedPlacesTest : public ::testing::Test {
protected:
    void TearDown() override {
        QFile::remove(QFile::decodeName(SharedPlaces::gtkBookmarksPath()));
        QFile::remove(QFile::decodeName(SharedPlaces::kdePlacesPath()));
    }
    static QByteArray gtkFile() { return AtomicFile::readRegular(SharedPlaces::gtkBookmarksPath()).data; }
};

// A KDE places file with one bookmark per entry.
QByteArray kdePlaces(const QByteArray& bookmarks) {
    // The bookmark prefix declared here is the one kdeBookmark uses for its icon element, so
    // entries are only valid inside this wrapper. The version metadata comes before the entries
    // and must not be read as a place.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
           "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
           " <info><metadata owner=\"http://www.kde.org\"><kde_places_version>4</kde_places_version>"
           "</metadata></info>\n" +
           bookmarks + "</xbel>\n";
}

// The arguments go into the XML unescaped, so they must already be valid there. kdeMarks lands in
// the metadata owned by kde.org, beside the ID, which is where marks such as IsHidden are looked
// for.
QByteArray kdeBookmark(const QByteArray& href, const QByteArray& title, const QByteArray& kdeMarks = {}) {
    return " <bookmark href=\"" + href + "\">\n  <title>" + title +
           "</title>\n  <info>\n   <metadata owner=\"http://freedesktop.org\"><bookmark:icon "
           "name=\"folder\"/>"
           "</metadata>\n   <metadata owner=\"http://www.kde.org\"><ID>1/0</ID>" +
           kdeMarks + "</metadata>\n  </info>\n </bookmark>\n";
}

} // namespace

TEST(SharedPlaces, UrisAndPathsKeepEveryByte) {
    struct Case {
        QByteArray uri;
        std::optional<QByteArray> path;
    };
    // An empty host and localhost both mean this machine; another host or scheme gives no path. An
    // encoded NUL is refused, since a path cannot hold one.
    const QList<Case> cases = {
        {"file:///home/u/Music", "/home/u/Music"},
        {"file:///home/u/My%20Projects", "/home/u/My Projects"},
        {"file:///home/u/Caf%C3%A9", "/home/u/Caf\xc3\xa9"},
        {"file:///home/u/raw%FFname", "/home/u/raw\xffname"}, // not UTF-8
        {"file:///home/u/trailing/", "/home/u/trailing"},
        {"file://localhost/srv/data", "/srv/data"},
        {"file:///", "/"},
        {"sftp://host/home/u", std::nullopt},
        {"file://otherhost/home/u", std::nullopt},
        {"file:relative", std::nullopt},
        {"file:///bad%00nul", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SharedPlaces::pathOfUri(c.uri), c.path) << c.uri.constData();
        if (c.path && !c.uri.endsWith('/') && !c.uri.contains("localhost") && c.uri != "file:///") {
            EXPECT_EQ(SharedPlaces::uriOfPath(*c.path), c.uri) << c.uri.constData();
        }
    }
    // Left bare, # and ? would start a fragment or a query and % an escape. The slashes stay as
    // separators.
    EXPECT_EQ(SharedPlaces::uriOfPath("/a b/#?%"), "file:///a%20b/%23%3F%25");
}

TEST(SharedPlaces, GtkBookmarksGiveLocalFoldersWithTheirLabels) {
    // The first space ends the address and the rest is the label, which is why spaces in a folder
    // name are written %20. The space after the last label is trimmed, and the remote and empty
    // lines give no place.
    const QByteArray text = "file:///home/u/Music\n"
                            "file:///home/u/My%20Projects Work stuff\n"
                            "sftp://server/home/u Server\n"
                            "\n"
                            "file:///home/u/Caf%C3%A9 Caf\xc3\xa9 \n";
    EXPECT_EQ(SharedPlaces::parseGtk(text),
              (QList<Place>{{"/home/u/Music", {}},
                            {"/home/u/My Projects", "Work stuff"},
                            {"/home/u/Caf\xc3\xa9", QString::fromUtf8("Café")}}));
    EXPECT_TRUE(SharedPlaces::parseGtk({}).isEmpty());
}

TEST(SharedPlaces, KdePlacesLeaveOutHiddenSystemAndOneProgramEntries) {
    // Of six entries two remain. The last one shows that IsHidden counts by its value, not by its
    // presence, and remote:/ drops out because it is no local folder.
    const QByteArray text =
        kdePlaces(kdeBookmark("file:///home/u", "Home", "<isSystemItem>true</isSystemItem>") +
                  kdeBookmark("file:///home/u/Photos", "Photos") +
                  kdeBookmark("file:///home/u/Old", "Old", "<IsHidden>true</IsHidden>") +
                  kdeBookmark("file:///home/u/Mine", "Mine", "<OnlyInApp>kate</OnlyInApp>") +
                  kdeBookmark("remote:/", "Network") +
                  kdeBookmark("file:///home/u/Shown", "Shown", "<IsHidden>false</IsHidden>"));
    EXPECT_EQ(SharedPlaces::parseKde(text),
              (QList<Place>{{"/home/u/Photos", "Photos"}, {"/home/u/Shown", "Shown"}}));
    EXPECT_TRUE(SharedPlaces::parseKde("not xml").isEmpty());
}

TEST(SharedPlaces, AddingAndRemovingKeepsTheOtherLinesAsTheyWere) {
    // These functions work on text alone: they return the whole new file, or nullopt when it needs
    // no write.
    const QByteArray text = "sftp://server/x Server\nfile:///home/u/My%20Projects Work\n";
    // Already there (in another spelling of the same folder): nothing to write.
    EXPECT_EQ(SharedPlaces::gtkWithAdded(text, "/home/u/./My Projects/"), std::nullopt);
    EXPECT_EQ(SharedPlaces::gtkWithAdded(text, "/home/u/raw\xff"),
              QByteArray(text + "file:///home/u/raw%FF\n"));
    // A last line without a newline gets one first; otherwise the two addresses would run
    // together.
    EXPECT_EQ(SharedPlaces::gtkWithAdded("file:///a", "/b"), QByteArray("file:///a\nfile:///b\n"));
    EXPECT_EQ(SharedPlaces::gtkWithRemoved(text, "/home/u/My Projects"),
              QByteArray("sftp://server/x Server\n"));
    EXPECT_EQ(SharedPlaces::gtkWithRemoved(text, "/home/u/Other"), std::nullopt);
}

TEST_F(SharedPlacesTest, ReadsBothFilesGtkFirstAndEachFolderOnce) {
    ASSERT_TRUE(AtomicFile::write(SharedPlaces::gtkBookmarksPath(), "file:///srv/a A\nfile:///srv/b\n"));
    EXPECT_EQ(SharedPlaces::read(), (QList<Place>{{"/srv/a", "A"}, {"/srv/b", {}}}));
    // The KDE entry for /srv/b differs by a slash and a title but is the same folder, so the GTK
    // entry stays, with its empty label. Only /srv/c is new, and it comes after the GTK places.
    ASSERT_TRUE(AtomicFile::write(
        SharedPlaces::kdePlacesPath(),
        kdePlaces(kdeBookmark("file:///srv/b/", "Bee") + kdeBookmark("file:///srv/c", "C"))));
    EXPECT_EQ(SharedPlaces::read(), (QList<Place>{{"/srv/a", "A"}, {"/srv/b", {}}, {"/srv/c", "C"}}));
}

TEST_F(SharedPlacesTest, TheGtkFileIsMadeWrittenAndLeftAloneWhenNothingChanges) {
    // This has to run before the add below, while there is still no file. Success here means the
    // folder is not listed, and no empty file may be left behind.
    EXPECT_TRUE(SharedPlaces::removeFromGtk("/srv/none")); // no file: nothing to remove
    EXPECT_FALSE(QFile::exists(QFile::decodeName(SharedPlaces::gtkBookmarksPath())));
    // The folder given twice in one call is written once, at its first position.
    ASSERT_TRUE(SharedPlaces::addToGtk({"/srv/My Folder", "/srv/b", "/srv/My Folder"}));
    EXPECT_EQ(gtkFile(), "file:///srv/My%20Folder\nfile:///srv/b\n");
    ASSERT_TRUE(SharedPlaces::removeFromGtk("/srv/My Folder"));
    EXPECT_EQ(gtkFile(), "file:///srv/b\n");
}
