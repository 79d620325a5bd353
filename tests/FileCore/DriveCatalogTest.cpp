/*
 * Tests the catalogue that remembers what is on a drive after it is unplugged. index walks a
 * mounted volume and leaves two files named after the drive's id, a ".drive" record and a ".list"
 * of entries; drives, entries and search then work from those files alone. Some tests skip the
 * walk and call store with made-up entries, or rename, damage and delete the files directly to see
 * how reading copes. They all share the one folder that DriveCatalog::directory() names, so the
 * fixture empties it around each test.
 */
#include "FileCore/Search/DriveCatalog.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

class DriveCatalogTest : public ::testing::Test {
protected:
    // Emptied beforehand too, because files left by a run that was cut short would show up as
    // extra drives.
    void SetUp() override { test::removeTree(DriveCatalog::directory()); }
    void TearDown() override { test::removeTree(DriveCatalog::directory()); }

    static QStringList paths(const QList<DriveCatalog::Entry>& entries) {
        QStringList result;
        for (const auto& e : entries)
            result.append(e.path);
        return result;
    }
    static QList<QByteArray> catalogFiles() { return test::namesIn(DriveCatalog::directory()); }
};

// Makes a record without a volume behind it; the mount path need not exist. The half second in the
// date shows whether fractions survive being stored.
DriveCatalog::Drive drive(const char* id, const char* name) {
    DriveCatalog::Drive d;
    d.id = QString::fromUtf8(id);
    d.name = QString::fromUtf8(name);
    d.indexed = Date::fromReference(100.5);
    d.mountPath = "/media/u/" + QByteArray(name);
    return d;
}

// The text is captured by value, as the matcher is used after this function has returned. Only the
// item's name is searched, not the folders above it.
DriveCatalog::Matcher nameContains(const QString& text) {
    return [text](const FileItem& item) { return item.name.contains(text, Qt::CaseInsensitive); };
}

} // namespace

TEST_F(DriveCatalogTest, IndexesAVolumeAndFindsItOffline) {
    TempDir volume;
    volume.writeFile("Photos/2024/a.jpg", "12345");
    volume.writeFile("Photos/b.jpg", "12");
    volume.writeFile(".DS_Store", "x");
    volume.writeFile("notes.txt", "abc");
    // This folder and the two below hold trash or system logs and must be left out with their
    // contents, one of them below the top level. Each contains a ".jpg" that would turn up in the
    // search at the end if it were walked.
    volume.writeFile(".Trashes/gone.jpg", "x");
    volume.writeFile("Deep/.fseventsd/log.jpg", "x");
    volume.writeFile(".Trash-1000/files/old.jpg", "x");
    volume.makeFolder("App.app/Contents");
    volume.writeFile("App.app/Contents/Info.plist", "<plist/>");
    volume.writeFile("App.app/Contents/inner.jpg", "x");
    volume.makeSymlink("link", "Photos");
    volume.writeFile("bad\xff.jpg", "1");

    const std::optional<DriveCatalog::Drive> made =
        DriveCatalog::index(volume.url({}, true), QStringLiteral("1234-ABCD"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, "1234-ABCD");
    EXPECT_EQ(made->mountPath, volume.path());
    EXPECT_EQ(made->name, FileName::decode(FileUrl::lastPathComponent(volume.path())));

    const QList<DriveCatalog::Entry> entries = DriveCatalog::entries(*made);
    const QStringList all = paths(entries);
    // Folders, packages and links count as well, not just plain files.
    EXPECT_EQ(made->fileCount, entries.size());
    int64_t sum = 0;
    for (const DriveCatalog::Entry& e : entries)
        sum += e.size;
    EXPECT_EQ(made->totalBytes, sum);
    // The contents of a.jpg, b.jpg, .DS_Store, notes.txt and the badly named file come to 12
    // bytes. It is a lower bound, since other entries may add a size of their own.
    EXPECT_GE(sum, 5 + 2 + 1 + 3 + 1);
    for (const char* kept : {"Photos", "Photos/2024", "Photos/2024/a.jpg", "Photos/b.jpg", ".DS_Store",
                             "notes.txt", "Deep", "App.app", "link"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(kept))) << kept;
    for (const QString& path : all) {
        EXPECT_FALSE(path.contains(u".Trash")) << path.toStdString();
        EXPECT_FALSE(path.contains(u".fseventsd")) << path.toStdString();
        EXPECT_FALSE(path.startsWith(u"App.app/")) << path.toStdString();
        EXPECT_FALSE(path.startsWith(u"link/")) << path.toStdString();
    }
    for (const DriveCatalog::Entry& e : entries) {
        // Packages and links are stored as single items: neither is entered, and neither is marked
        // as a folder.
        if (e.path == u"App.app" || e.path == u"link") {
            EXPECT_FALSE(e.isFolder) << e.path.toStdString();
        }
        if (e.path == u"Photos") {
            EXPECT_TRUE(e.isFolder);
        }
    }

    // The walk is depth-first: the root's items come first.
    const qsizetype photos = all.indexOf(QStringLiteral("Photos"));
    const qsizetype inner = all.indexOf(QStringLiteral("Photos/b.jpg"));
    EXPECT_LT(photos, inner);
    EXPECT_LT(all.indexOf(QStringLiteral("notes.txt")), inner);

    // A name that is not valid UTF-8 keeps its bytes through the files.
    const QByteArray badPath = volume.path() + "/bad\xff.jpg";
    bool foundBad = false;
    for (const DriveCatalog::Entry& e : entries)
        if (DriveCatalog::item(*made, e).path() == badPath) foundBad = true;
    EXPECT_TRUE(foundBad);

    ASSERT_EQ(DriveCatalog::drives(), QList<DriveCatalog::Drive>{*made});
    const auto found = DriveCatalog::search(nameContains(QStringLiteral(".jpg")), 1000);
    QStringList foundPaths;
    for (const auto& [d, e] : found)
        foundPaths.append(e.path);
    // Search results follow the order of the walk, which depends on the file system, so they are
    // sorted before the comparison.
    foundPaths.sort();
    EXPECT_EQ(foundPaths,
              (QStringList{"Photos/2024/a.jpg", "Photos/b.jpg", FileName::decode("bad\xff.jpg")}));
}

TEST_F(DriveCatalogTest, ItemsLiveUnderTheMountPointOfTheirDrive) {
    const DriveCatalog::Drive d = drive("X", "Backup");
    // The fields are path, size, modification time and whether it is a folder.
    const FileItem top = DriveCatalog::item(d, {QStringLiteral("Photos"), 0, 1.5, true});
    EXPECT_EQ(top.name, "Photos");
    EXPECT_EQ(top.path(), "/media/u/Backup/Photos");
    EXPECT_EQ(top.kind, FileItem::Kind::folder);
    const FileItem deep = DriveCatalog::item(d, {QStringLiteral("Photos/2024/a.jpg"), 7, 1.5, false});
    EXPECT_EQ(deep.name, "a.jpg");
    EXPECT_EQ(deep.path(), "/media/u/Backup/Photos/2024/a.jpg");
    EXPECT_EQ(deep.size, 7);
    // An entry holds one size and one time, so the item uses them for both sizes and for both the
    // modified and created dates. The time counts from 1970, unlike a drive's indexed date.
    EXPECT_EQ(deep.allocatedSize, 7);
    EXPECT_EQ(deep.modified.unixSeconds(), 1.5);
    EXPECT_EQ(deep.created.unixSeconds(), 1.5);
    EXPECT_FALSE(deep.added);
}

TEST_F(DriveCatalogTest, CancelledOrUnidentifiedWalksWriteNothing) {
    TempDir volume;
    volume.writeFile("a/b.txt", "1");
    EXPECT_FALSE(DriveCatalog::index(volume.url({}, true), QStringLiteral("C"), [] { return true; }));
    EXPECT_TRUE(catalogFiles().isEmpty());

    ASSERT_TRUE(DriveCatalog::index(volume.url({}, true), QStringLiteral("C")));
    const QByteArray before = test::readFile(DriveCatalog::directory() + "/C.list");
    volume.writeFile("a/new.txt", "1");
    // Answers false the first time and true from then on, so the walk is stopped after it has
    // begun. The list of the earlier run must remain byte for byte, without "a/new.txt".
    int calls = 0;
    EXPECT_FALSE(
        DriveCatalog::index(volume.url({}, true), QStringLiteral("C"), [&calls] { return ++calls > 1; }));
    EXPECT_EQ(test::readFile(DriveCatalog::directory() + "/C.list"), before);

    // The id becomes part of a file name, so an empty one, "..", and ids with a slash or a line
    // break are refused.
    for (const char* bad : {"", "..", "a/b", "x\ny"})
        EXPECT_FALSE(DriveCatalog::index(volume.url({}, true), QString::fromUtf8(bad))) << bad;
}

TEST_F(DriveCatalogTest, EmptyVolumeGivesAnEmptyList) {
    TempDir volume;
    const auto made = DriveCatalog::index(volume.url({}, true), QStringLiteral("E"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->fileCount, 0);
    EXPECT_EQ(made->totalBytes, 0);
    // An empty volume still gets a list file, holding a valid empty array.
    EXPECT_EQ(test::readFile(DriveCatalog::directory() + "/E.list"), "[]");
}

TEST_F(DriveCatalogTest, DrivesAreSortedByNameAndOnlyDriveFilesCount) {
    ASSERT_TRUE(DriveCatalog::store(drive("1", "beta"), {}));
    ASSERT_TRUE(DriveCatalog::store(drive("2", "alpha"), {}));
    ASSERT_TRUE(DriveCatalog::store(drive("3", "Alpha"), {}));
    // Not drive files: another letter case, and a record whose id isn't its name.
    ::rename((DriveCatalog::directory() + "/1.drive").constData(),
             (DriveCatalog::directory() + "/1.DRIVE").constData());
    ASSERT_TRUE(DriveCatalog::store(drive("4", "delta"), {}));
    ::rename((DriveCatalog::directory() + "/4.drive").constData(),
             (DriveCatalog::directory() + "/5.drive").constData());
    QStringList names;
    for (const auto& d : DriveCatalog::drives())
        names.append(d.name);
    // Letter case doesn't separate the two names at first, and the tie puts the capital first,
    // although "alpha" was stored earlier. "beta" and "delta" are missing because of the renames.
    EXPECT_EQ(names, (QStringList{"Alpha", "alpha"}));
}

TEST_F(DriveCatalogTest, SearchStopsAtTheLimitInDriveAndFileOrder) {
    using E = DriveCatalog::Entry;
    ASSERT_TRUE(DriveCatalog::store(drive("B", "Bravo"), {E{"m1", 1, 0, false}, E{"m2", 1, 0, false}}));
    ASSERT_TRUE(DriveCatalog::store(drive("A", "Alpha"),
                                    {E{"m3", 1, 0, false}, E{"other", 1, 0, false}, E{"x/m4", 1, 0, false}}));
    QStringList order;
    for (const auto& [d, e] : DriveCatalog::search(nameContains("m"), 3))
        order.append(d.name + u':' + e.path);
    // Drives come in order of name, although Bravo was stored first, and entries in the order of
    // their list. The third match reaches the limit, so "m2" is left out.
    EXPECT_EQ(order, (QStringList{"Alpha:m3", "Alpha:x/m4", "Bravo:m1"}));
    // A limit of 0 still yields one match, so it can't be used to ask for none.
    EXPECT_EQ(DriveCatalog::search(nameContains("m"), 0).size(), 1);
}

TEST_F(DriveCatalogTest, CorruptFilesAreSetAsideNotOverwritten) {
    using E = DriveCatalog::Entry;
    ASSERT_TRUE(DriveCatalog::store(drive("G", "Good"), {E{"a", 1, 0, false}}));
    ASSERT_TRUE(DriveCatalog::store(drive("L", "List"), {E{"a", 1, 0, false}}));
    {
        FILE* f = ::fopen((DriveCatalog::directory() + "/Bad.drive").constData(), "wb");
        ::fputs("{\"id\":\"Bad\",", f);
        ::fclose(f);
        f = ::fopen((DriveCatalog::directory() + "/L.list").constData(), "wb");
        ::fputs("[{\"path\":\"a\",\"size\":1}]", f); // an element without all its keys
        ::fclose(f);
    }
    // Reading the drives is what moves the cut-off "Bad.drive" aside. The drive "List" stays, as
    // its own record is intact.
    const QList<DriveCatalog::Drive> listed = DriveCatalog::drives();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, "Good");
    const DriveCatalog::Drive list = listed[1];
    // One element without all its keys spoils the whole list: nothing is returned and the file is
    // renamed. The search below then finds only the "a" of the drive "Good".
    EXPECT_TRUE(DriveCatalog::entries(list).isEmpty());
    EXPECT_TRUE(DriveCatalog::search(nameContains("a"), 10).size() == 1);
    int setAside = 0;
    for (const QByteArray& name : catalogFiles()) {
        if (name.startsWith("Bad.drive.corrupt-") || name.startsWith("L.list.corrupt-")) ++setAside;
        EXPECT_NE(name, "Bad.drive");
        EXPECT_NE(name, "L.list");
    }
    EXPECT_EQ(setAside, 2);
}

TEST_F(DriveCatalogTest, DriveWithoutListAndForgetting) {
    const DriveCatalog::Drive d = drive("D", "Disk");
    ASSERT_TRUE(DriveCatalog::store(d, {{"a", 1, 0, false}}));
    ::unlink((DriveCatalog::directory() + "/D.list").constData());
    EXPECT_EQ(DriveCatalog::drives().size(), 1);
    // A missing list reads as an empty one, and the drive itself remains listed.
    EXPECT_TRUE(DriveCatalog::entries(d).isEmpty());
    EXPECT_TRUE(DriveCatalog::search(nameContains("a"), 10).isEmpty());
    DriveCatalog::forget(d);
    EXPECT_TRUE(DriveCatalog::drives().isEmpty());
    DriveCatalog::forget(d); // already gone: nothing happens
    EXPECT_TRUE(catalogFiles().isEmpty());
}

TEST_F(DriveCatalogTest, FileFormatsReadBack) {
    DriveCatalog::Drive d = drive("F", "Näme/\"q\"");
    d.fileCount = 3;
    // Too large for 32 bits but below 2^53, so it stays exact even if a JSON reader turns it into
    // a double.
    d.totalBytes = 9'000'000'000'000LL;
    const QByteArray json = DriveCatalog::encode(d);
    // The name contains no space, so one found here could only come from formatting.
    EXPECT_FALSE(json.contains(' '));
    EXPECT_EQ(DriveCatalog::decodeDrive(json), d);
    const QVariantMap keys = QJsonDocument::fromJson(json).toVariant().toMap();
    EXPECT_EQ(keys.value("indexed").toDouble(), 100.5); // seconds since 2001

    // The first path holds a real backslash before its slash, which must not come back as JSON's
    // escaped slash. The negative time lies before 1970.
    const QList<DriveCatalog::Entry> entries = {{"a\\/b", 0, 1.25, true},
                                                {FileName::decode("x\xfe"), 5, -3.5, false}};
    EXPECT_EQ(DriveCatalog::decodeEntries(DriveCatalog::encode(entries)), entries);
    // Keys may come in any order, an unknown one is ignored, and the JSON escape "\/" is read as a
    // plain slash.
    EXPECT_EQ(
        DriveCatalog::decodeEntries(R"([{"isFolder":false,"modified":2,"size":3,"path":"a\/b","extra":1}])"),
        (QList<DriveCatalog::Entry>{{"a/b", 3, 2, false}}));
    // Each of these is refused as a whole: a wrong outer type, an element that isn't an object, a
    // path that isn't text, a size that isn't a whole number, and text that isn't complete JSON.
    for (const char* bad : {"{}", "[1]", R"([{"path":1,"size":1,"modified":1,"isFolder":true}])",
                            R"([{"path":"a","size":1.5,"modified":1,"isFolder":true}])", "[", ""})
        EXPECT_FALSE(DriveCatalog::decodeEntries(bad)) << bad;
}
