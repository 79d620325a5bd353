// The sidebar's rules apart from its widgets: the sections a world gives,
// the volumes it lists, the favourites store, what a click, a right click
// and a drop mean, row icons, the storage card's look and folder names.
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Sidebar/SidebarActions.h"
#include "Sidebar/SidebarFavourites.h"
#include "Sidebar/SidebarIcons.h"
#include "Sidebar/SidebarSections.h"
#include "Sidebar/StorageCard.h"
#include "common/TestSupport.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using SidebarActions::Click;
using SidebarActions::Command;
using SidebarActions::Decision;
using SidebarActions::Proposal;

namespace {

// The defaults let a case name only what its rule looks at: a titled row without a symbol that
// can't be ejected. The tag stays as SidebarPlace makes it.
SidebarPlace place(const QUrl& url, const QString& title = QStringLiteral("T"), const QString& symbol = {},
                   bool ejectable = false) {
    SidebarPlace p;
    p.url = url;
    p.title = title;
    p.symbol = symbol;
    p.ejectable = ejectable;
    return p;
}

// Takes bytes because a path on disk need not be valid text. The row's title is decoded from the
// last component, so "/media/ann/USB" gives a row titled "USB".
SidebarPlace folder(const QByteArray& path, bool ejectable = false) {
    return place(FileUrl::fromPath(path, true), QString::fromUtf8(FileUrl::lastPathComponent(path)), {},
                 ejectable);
}

// Every tag row points at the root folder, so the URL alone would pass for the startup disk. A
// test that gets a tag's answer from such a row shows that the tag decides before the URL does.
SidebarPlace tagRow(const QString& name, FileTag::Color color) {
    SidebarPlace p = place(FileUrl::fromPath("/", true), name);
    p.tag = FileTag(name, color);
    return p;
}

// Keyed by section title, so the order of the sections is lost; titles() checks that. Looking up a
// section that isn't there gives an empty list, the same as a section without rows.
QHash<QString, QStringList> contents(const QList<SidebarSection>& sections) {
    QHash<QString, QStringList> result;
    for (const SidebarSection& s : sections) {
        QStringList titles;
        for (const SidebarPlace& p : s.items)
            titles.append(p.title);
        result.insert(s.title, titles);
    }
    return result;
}

QStringList titles(const QList<SidebarSection>& sections) {
    QStringList result;
    for (const SidebarSection& s : sections)
        result.append(s.title);
    return result;
}

// The root within the file system is "/" for every entry, so the entries of a test table differ
// only in device, mount point and type.
MountEntry mount(uint64_t device, const QByteArray& point, const QByteArray& type = "ext4") {
    MountEntry e;
    e.device = device;
    e.mountPoint = point;
    e.root = "/";
    e.fsType = type;
    return e;
}

} // namespace

// --- Sections ---

TEST(SidebarSections, AnEmptyWorldKeepsTheAlwaysShownSectionsInOrder) {
    // With nothing in the world, seven sections still come out. Smart Folders, Offline Disks,
    // Network and Phones are not among them, so those depend on having rows.
    const QList<SidebarSection> sections = SidebarSections::build({});
    EXPECT_EQ(titles(sections),
              (QStringList{"Kestrove", "Places", "Workspaces", "Devices", "Servers", "Searches", "Tags"}));
    const auto c = contents(sections);
    EXPECT_EQ(c.value("Kestrove"), (QStringList{"Start", "Library"}));
    EXPECT_EQ(c.value("Workspaces"), QStringList{"Save Windows…"});
    // The fixed position relies on the order of titles compared above, where Workspaces is third.
    EXPECT_EQ(sections.at(2).items.first().url, SidebarSections::newWorkspaceURL());
    // The lookup is empty for a missing section too; it is the title list above that shows Places
    // to be there.
    EXPECT_TRUE(c.value("Places").isEmpty());
}

TEST(SidebarSections, RowsFollowTheWorld) {
    // Each case changes a fresh world through `set` and then looks at one section only, so a
    // failure names one rule.
    struct Case {
        const char* what;
        std::function<void(SidebarSections::World&)> set;
        QString section;
        QStringList rows; // empty with `absent`: the section is not there
        // Needed because an empty `rows` can't tell a section without rows from a section that was
        // not built.
        bool absent = false;
    };
    const QUrl a = FileUrl::fromPath("/data/A", true), b = FileUrl::fromPath("/data/B", true);
    const QList<Case> cases = {
        {"a missing favourite is hidden, the rest keep their order",
         [&](auto& w) {
             // The order is deliberately not alphabetical: B comes before A and must stay so. C is
             // in the stored list but not in `existing`, so it alone drops out.
             w.favourites = {b, a, FileUrl::fromPath("/data/C", true)};
             w.existing = {"/data/A", "/data/B"};
         },
         "Places",
         {"B", "A"}},
        {"workspaces replace the save row",
         [](auto& w) {
             w.workspaces = {"Morning", "Taxes"};
         },
         "Workspaces",
         {"Morning", "Taxes"}},
        {"a screenshot run lists only the startup volume",
         [](auto& w) {
             w.demoDisks = true;
             // The second volume differs from the first in being external and ejectable, and with
             // `demoDisks` set only the one mounted at "/" remains.
             w.volumes = {{.mountPoint = "/", .name = "Root"},
                          {.mountPoint = "/media/u/USB",
                           .name = "USB",
                           .ejectable = true,
                           .removable = true,
                           .internal = false}};
         },
         "Devices",
         {"Root"}},
        {"a volume that can't be browsed is left out",
         [](auto& w) {
             // Covers two rules at once: the volume at "/" has no name and is titled "Computer",
             // while X is dropped for `browsable` alone, although it has a name.
             w.volumes = {{.mountPoint = "/"}, {.mountPoint = "/mnt/x", .name = "X", .browsable = false}};
         },
         "Devices",
         {"Computer"}},
        {"a plugged-in catalogued drive is not offline",
         [](auto& w) {
             w.volumes = {{.mountPoint = "/media/u/Photos",
                          .name = "Photos",
                          .uuid = "UUID-1",
                          .ejectable = true,
                          .removable = true,
                          .internal = false}};
             // An entry is an identifier, a title and a volume UUID. The UUID of d1 equals that of
             // the mounted volume, so d1 is left out and only "Backup" is offline.
             w.drives = {{"d1", "Photos", "UUID-1"}, {"d2", "Backup", "UUID-2"}};
         },
         "Offline Disks",
         {"Backup"}},
        {"no offline drive: no section",
         [](auto& w) {
             w.drives = {{"d1", "Photos", "UUID-1"}};
             // This volume has no name, so only the UUID can match it to the catalogued drive.
             // With its one drive plugged in, the whole section goes, not just the row.
             w.volumes = {{.mountPoint = "/media/u/P", .uuid = "UUID-1"}};
         },
         "Offline Disks",
         {},
         true},
        {"network hosts sorted by code point, unusable addresses left out",
         [](auto& w) {
             // The hosts are given out of order on purpose: "A" is U+0041 and "b" is U+0062, so
             // Alpha moves to the front. The third host has a name but its address makes no usable
             // URL, so it gets no row.
             w.networkHosts = {{"beta", "smb://beta.local"}, {"Alpha", "smb://Alpha.local"}, {"bad", "::"}};
         },
         "Network",
         {"Alpha", "beta"}},
        {"smart folders are titled without their extension",
         [](auto& w) { w.smartFolders = {FileUrl::fromPath("/s/Big files.savedSearch")}; },
         "Smart Folders",
         {"Big files"}},
        {"tags in library order",
         [](auto& w) {
             // Work stays ahead of Home, which sorting by name would reverse.
             w.tags = {FileTag("Work", FileTag::Color::red), FileTag("Home", {})};
         },
         "Tags",
         {"Work", "Home"}},
        {"no phones: no section", [](auto&) {}, "Phones", {}, true},
    };
    for (const Case& c : cases) {
        // A new world for each case, so that no favourite, volume or flag leaks from one case into
        // the next.
        SidebarSections::World world;
        c.set(world);
        const QList<SidebarSection> sections = SidebarSections::build(world);
        const QStringList names = titles(sections);
        // Absence is tested on the titles, since the lookup by title would read as an empty list
        // either way. The row comparison would then prove nothing, so it is skipped.
        if (c.absent) {
            EXPECT_FALSE(names.contains(c.section)) << c.what;
            continue;
        }
        EXPECT_EQ(contents(sections).value(c.section), c.rows) << c.what;
    }
}

TEST(SidebarSections, RowURLsCarryWhatTheirClicksNeed) {
    SidebarSections::World world;
    world.workspaces = {"One", "Two"};
    world.drives = {{"drive-7", "Old Disk", ""}};
    world.tags = {FileTag("Work", FileTag::Color::blue)};
    const auto sections = SidebarSections::build(world);
    // Gives an empty list for an unknown section. The checks below index into the result directly,
    // so they need their sections to have been built.
    const auto find = [&](const QString& title) {
        for (const auto& s : sections)
            if (s.title == title) return s.items;
        return QList<SidebarPlace>();
    };
    // Workspace numbers count from zero: "Two" is the second row and reads back as 1, the position
    // a click needs to find it in the world's list.
    EXPECT_EQ(SidebarSections::workspaceIndex(find("Workspaces").at(1).url), 1);
    EXPECT_EQ(SidebarSections::catalogID(find("Offline Disks").first().url), QStringLiteral("drive-7"));
    // A tag travels in the row itself, with its name and colour, and not in the URL.
    EXPECT_EQ(find("Tags").first().tag, FileTag("Work", FileTag::Color::blue));
}

// Both readers see every URL, so each must also refuse the other's scheme. A number read out of a
// catalogue URL would send the click to a workspace.
TEST(SidebarSections, WorkspaceAndCatalogURLsReadBack) {
    struct Case {
        QString url;
        std::optional<int> workspace;
        std::optional<QString> drive;
    };
    // "new" belongs to the save row and is no number; a negative or missing number is refused as
    // well. In the last URL the scheme's text stands in the path of a file URL, so it must not
    // count.
    const QList<Case> cases = {
        {"kestrove-workspace:0", 0, {}},          {"kestrove-workspace:12", 12, {}},
        {"kestrove-workspace:new", {}, {}},       {"kestrove-workspace:-1", {}, {}},
        {"kestrove-workspace:", {}, {}},          {"kestrove-catalog:ABC-1", {}, QStringLiteral("ABC-1")},
        {"file:///kestrove-workspace:1", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SidebarSections::workspaceIndex(QUrl(c.url)), c.workspace) << c.url.toStdString();
        EXPECT_EQ(SidebarSections::catalogID(QUrl(c.url)), c.drive) << c.url.toStdString();
    }
}

TEST(SidebarSections, TheVolumesOfAMountTable) {
    // The order of the table matters: the first mount of device 1 is "/", so the later bind mount
    // of it is the one left out. Device 13 is in a folder whose path merely begins with the same
    // text as the private folder's, so a prefix test has to end at a slash.
    const QList<MountEntry> table = {
        mount(1, "/"),
        mount(2, "/proc", "proc"),
        mount(3, "/media/ann/USB STICK", "vfat"),
        mount(1, "/mnt/bind-of-root"),   // a second mount of the root's device
        mount(4, "/mnt/auto", "autofs"), // an automounter's trigger
        mount(5, "/run/media/ann/Card", "exfat"),
        mount(6, "/home"), // a system folder on its own disk
        mount(7, "/media/ann/Old"),
        mount(8, "/media/ann/Old"), // mounted over the one before
        mount(9, "/media/"),        // the folder itself
        // An Apple disk image's APFS volume in its private folder; nothing
        // else of the runtime folder, nor the private folder itself.
        mount(10, DiskImageMount::appleVolumesRoot() + "/Mac", "fuse.fsapfs"),
        mount(11, DiskImageMount::appleVolumesRoot() + "/Mac/inner", "fuse.fsapfs"),
        mount(12, DiskImageMount::appleVolumesRoot(), "tmpfs"),
        mount(13, DiskImageMount::appleVolumesRoot() + "-other/Mac", "fuse.fsapfs"),
    };
    QList<QByteArray> points;
    for (const MountEntry& e : SidebarSections::volumeMounts(table))
        points.append(e.mountPoint);
    // The rows keep the order of the table. "/media/ann/Old" appears once although two entries
    // have that mount point.
    EXPECT_EQ(points, (QList<QByteArray>{"/", "/media/ann/USB STICK", "/run/media/ann/Card", "/media/ann/Old",
                                         DiskImageMount::appleVolumesRoot() + "/Mac"}));
}

TEST(SidebarSections, WhichVolumesCanBeEjected) {
    struct Case {
        QByteArray point;
        // An empty optional means the system didn't say, which is not the same as false: an
        // unknown `internal` counts as internal, while an explicit false makes the disk external.
        std::optional<bool> ejectable, removable, internal;
        bool expected;
    };
    // Any one of three facts is enough: ejectable, removable, or known not to be internal. For B,
    // `ejectable` is false but `removable` is true, so the row can be ejected; a false fact
    // doesn't overrule a true one. The mount point "/" overrules them all.
    const QList<Case> cases = {
        {"/", true, true, false, false},          // never the startup volume
        {"/media/u/A", true, {}, {}, true},       // the drive says so
        {"/media/u/B", false, true, true, true},  // removable media
        {"/media/u/C", {}, {}, false, true},      // an external disk
        {"/media/u/D", {}, {}, {}, false},        // nothing known: internal
        {"/mnt/data", false, false, true, false}, // an internal disk
    };
    for (const Case& c : cases) {
        SidebarSections::Volume v{
            .mountPoint = c.point, .ejectable = c.ejectable, .removable = c.removable, .internal = c.internal};
        EXPECT_EQ(SidebarSections::volumePlace(v).ejectable, c.expected) << c.point.toStdString();
    }
    // Without a name the title is the last component of the mount point, spaces included; a name
    // takes precedence over it.
    EXPECT_EQ(SidebarSections::volumeTitle({.mountPoint = "/media/u/USB STICK"}), "USB STICK");
    EXPECT_EQ(SidebarSections::volumeTitle({.mountPoint = "/media/u/X", .name = "Holiday"}), "Holiday");
}

TEST(SidebarSections, ServerRowsEndWithTheAddRow) {
    RemoteServer dav, s3, sftp;
    dav.id = QUuid::createUuid();
    dav.name = "Files";
    dav.kind = RemoteServer::Kind::webdav;
    s3.id = QUuid::createUuid();
    s3.name = "Bucket";
    s3.kind = RemoteServer::Kind::s3;
    sftp.id = QUuid::createUuid();
    sftp.name = "Box";
    sftp.kind = RemoteServer::Kind::sftp;
    const QList<SidebarPlace> rows = SidebarSections::serverPlaces({dav, s3, sftp});
    // Three servers and the add row. The check stops the test on a different count, since the
    // lines below read the rows by position.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(0).symbol, "remote:globe");
    EXPECT_EQ(rows.at(1).symbol, "remote:shippingbox.fill");
    EXPECT_EQ(rows.at(2).symbol, "remote:terminal.fill");
    // The row's URL must read back to the server's id, which is what a click has to go on. It
    // leads to the top of that server.
    EXPECT_EQ(RemoteLocation::fromUrl(rows.at(1).url)->server(), s3.id);
    EXPECT_TRUE(RemoteLocation::fromUrl(rows.at(1).url)->isRoot());
    EXPECT_EQ(rows.at(3).url, SidebarSections::addServerURL());
    EXPECT_EQ(rows.at(3).symbol, "remote:plus");
}

// --- Favourites ---

class SidebarFavouritesTest : public ::testing::Test {
protected:
    TempDir dir;
    // The process id in the name keeps test programs that run side by side from sharing one store.
    UserDefaults settings{QStringLiteral("sidebar-favourites-test-") + QString::number(::getpid())};
    // All tests of this fixture in one process use the same store name, so a list left behind
    // would be read by the next test in place of the defaults.
    void TearDown() override { settings.remove(SidebarFavourites::key); }
};

TEST_F(SidebarFavouritesTest, WithoutAStoredListTheDefaultsShowAndNothingIsWritten) {
    const QList<QUrl> read = SidebarFavourites::read(settings);
    ASSERT_FALSE(read.isEmpty());
    // Compared as path bytes in standard form, so a different spelling of the home folder doesn't
    // fail the test. Home is the last default and the desktop the first.
    EXPECT_EQ(SidebarFavourites::identity(read.last()),
              FileUrl::standardizedPath(FileName::encode(QDir::homePath())));
    EXPECT_EQ(SidebarFavourites::identity(read.first()),
              FileName::encode(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
    // An undefined value means that nothing is stored, which differs from a stored empty list.
    // Reading must leave it that way.
    EXPECT_TRUE(settings.storedValue(SidebarFavourites::key).isUndefined());
    // Something that is not a list of paths reads as the defaults too.
    settings.setValue(SidebarFavourites::key, QJsonArray{1, 2});
    EXPECT_EQ(SidebarFavourites::read(settings), read);
}

TEST_F(SidebarFavouritesTest, AFolderWhoseNameIsNotUTF8StaysAFavourite) {
    // In UTF-8 the byte E9 must be followed by continuation bytes, and FF never occurs, so the
    // name can't be decoded. The hyphen also ends the first hex escape in the literal.
    const QByteArray odd = dir.makeFolder(QByteArray("caf\xe9-\xff"));
    const QUrl url = FileUrl::fromPath(odd, true);
    ASSERT_TRUE(SidebarFavourites::isPlainFolder(url));
    const QList<QUrl> list = SidebarFavourites::inserting({}, {url}, std::nullopt);
    ASSERT_TRUE(SidebarFavourites::write(settings, list));
    // The list has to be written out before a second object opens the same store, as the test is
    // about what survives storing.
    ASSERT_TRUE(settings.flush());
    UserDefaults again(settings.domainName());
    const QList<QUrl> read = SidebarFavourites::read(again);
    ASSERT_EQ(read.size(), 1);
    // Compared as bytes: a trip through text would replace the two odd bytes, and the path would
    // no longer lead to the folder.
    EXPECT_EQ(FileUrl::path(read.first()), odd);
    EXPECT_EQ(SidebarFavourites::removing(read, url), QList<QUrl>());
}

TEST_F(SidebarFavouritesTest, InsertingSkipsWhatIsNoPlainFolder) {
    // The folders have to exist on disk, because a path with nothing behind it is refused.
    // Pack.app is a folder too, and the Info.plist written below makes it a recognisable package.
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "Pack.app"})
        dir.makeFolder(name);
    dir.writeFile("Pack.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("file.txt");
    const auto u = [&](const char* name) { return dir.url(name, true); };
    // Each case starts from these same four entries; `inserting` returns a new list, so no case
    // sees the result of another.
    const QList<QUrl> four = {u("A"), u("B"), u("C"), u("D")};
    const auto paths = [](const QList<QUrl>& list) {
        QStringList names;
        for (const QUrl& url : list)
            names.append(FileUrl::lastComponent(url));
        return names;
    };
    struct Case {
        const char* what;
        QList<QUrl> adding;
        std::optional<int> index;
        QStringList expected;
    };
    // At index 1 the three new folders go between A and B and keep their own order. "B/../A" is A
    // under another spelling, and an entry already in the list is neither added again nor moved,
    // even with index 0. A repeat within one drop is dropped in the same way.
    const QList<Case> cases = {
        {"three at index 1, in their order",
         {u("E"), u("F"), u("G")},
         1,
         {"A", "E", "F", "G", "B", "C", "D"}},
        {"beyond the end appends", {u("E")}, 40, {"A", "B", "C", "D", "E"}},
        {"no index appends", {u("E")}, {}, {"A", "B", "C", "D", "E"}},
        {"a duplicate, spelt differently",
         {FileUrl::fromPath(dir.path("B/../A"), true)},
         0,
         {"A", "B", "C", "D"}},
        {"a file and a package", {dir.url("file.txt"), u("Pack.app")}, 0, {"A", "B", "C", "D"}},
        {"something missing", {u("Nothing")}, 0, {"A", "B", "C", "D"}},
        {"the same folder twice in one drop", {u("E"), u("E")}, {}, {"A", "B", "C", "D", "E"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths(SidebarFavourites::inserting(four, c.adding, c.index)), c.expected) << c.what;
}

TEST_F(SidebarFavouritesTest, RemovingTakesEveryEntryOfTheFolder) {
    // The first and third entries are both "/x/A" once the trailing slash and the "." are taken
    // away. Neither is spelt as the argument is, at least not both, so the comparison has to use
    // the standard form.
    const QList<QUrl> list = {FileUrl::fromPath("/x/A/", true), FileUrl::fromPath("/x/B"),
                              FileUrl::fromPath("/x/./A")};
    EXPECT_EQ(SidebarFavourites::removing(list, FileUrl::fromPath("/x/A")), QList<QUrl>{list.at(1)});
}

TEST_F(SidebarFavouritesTest, MovingAFavourite) {
    const QList<QUrl> list = {FileUrl::fromPath("/1"), FileUrl::fromPath("/2"), FileUrl::fromPath("/3"),
                              FileUrl::fromPath("/4")};
    // Turns a moved list into its digits. No result at all gives an empty text, so a refused move
    // can't pass for an order.
    const auto order = [](const std::optional<QList<QUrl>>& moved) {
        QString text;
        if (moved)
            for (const QUrl& url : *moved)
                text += FileUrl::lastComponent(url);
        return text;
    };
    // The target counts rows as they stand before the move. With 1 taken out, the list is 2, 3, 4
    // and target 3 becomes 2, which puts 1 between 3 and 4. Without that step a downward move
    // would land one row too far.
    EXPECT_EQ(order(SidebarFavourites::moving(list, "/1", 3)), "2314"); // between the third and fourth rows
    EXPECT_EQ(order(SidebarFavourites::moving(list, "/1", 4)), "2341"); // onto the header: the end
    // An upward move needs no such correction, as the rows before the target don't shift.
    EXPECT_EQ(order(SidebarFavourites::moving(list, "/4", 0)), "4123");
    // A target past the end is held to the end instead of being refused.
    EXPECT_EQ(order(SidebarFavourites::moving(list, "/2", 99)), "1342");
    // A path that isn't in the list gives no result, so a caller can tell it from a move that
    // changes nothing.
    EXPECT_FALSE(SidebarFavourites::moving(list, "/9", 0));
}

// --- Clicks and menus ---

TEST(SidebarClicks, EachKindOfRowHasItsAction) {
    struct Case {
        SidebarPlace row;
        Click expected;
    };
    QUuid server = QUuid::createUuid();
    // The rows carry no symbols and mostly the same title, so the tag or the URL has to decide. An
    // ejectable volume is selected just like an ordinary folder.
    const QList<Case> cases = {
        {tagRow("Work", FileTag::Color::red), Click::tag},
        {place(FileUrl::fromPath("/s/Big.savedSearch")), Click::smartFolder},
        {place(SidebarSections::catalogURL("d1")), Click::catalog},
        {place(SidebarSections::workspaceURL(1)), Click::openWorkspace},
        {place(SidebarSections::workspaceURL(2)), Click::saveWorkspace}, // beyond the list
        {place(SidebarSections::newWorkspaceURL()), Click::saveWorkspace},
        {place(SidebarSections::startURL()), Click::start},
        {place(SidebarSections::libraryURL()), Click::library},
        {place(RemoteLocation(server, "/").url(true)), Click::server},
        {place(SidebarSections::addServerURL()), Click::addServer},
        {place(QUrl("kestrove-phone:1234")), Click::phone},
        {place(QUrl("kestrove-live:abc")), Click::liveSearch},
        {place(QUrl("smb://nas.local")), Click::connectHost},
        {folder("/home/ann/Documents"), Click::select},
        {folder("/media/ann/USB", true), Click::select},
    };
    // The 2 is the number of workspaces: index 1 is the last valid one and opens, while index 2
    // has nothing behind it and is treated as the save row.
    for (const Case& c : cases)
        EXPECT_EQ(SidebarActions::click(c.row, 2), c.expected) << c.row.url.toString().toStdString();
}

TEST(SidebarMenus, EachKindOfRowHasItsItems) {
    // Flattens a menu to its titles, with a dash for each separator. Submenus are not followed, so
    // "Colour" stands for itself here and its contents are checked in the next test.
    const auto describe = [](const QList<SidebarActions::MenuItem>& items) {
        QStringList out;
        for (const auto& i : items)
            out.append(i.isSeparator() ? QStringLiteral("—") : i.title);
        return out;
    };
    SidebarPlace workspace = place(SidebarSections::workspaceURL(0), "Taxes");
    SidebarPlace usb = folder("/media/ann/USB", true);
    usb.title = "USB";
    struct Case {
        const char* what;
        // No row means a right click on empty space.
        std::optional<SidebarPlace> row;
        SidebarActions::MenuContext context;
        QStringList expected;
    };
    // Titles in quotes come from the row's title and not its path: the startup disk reads
    // "Computer" though its path is "/". Of the two context flags, the first is set in just the
    // folder cases that offer "Remove from Sidebar". A tag offers that item without it.
    const QList<Case> cases = {
        {"empty space",
         {},
         {},
         {"New Folder…", "Add Folder to Sidebar…", "—", "Save These Windows as a Workspace…"}},
        {"a workspace",
         workspace,
         {},
         {"Open “Taxes”", "Replace with These Windows", "Rename…", "—",
          "Save These Windows as a New Workspace…", "Delete “Taxes”"}},
        {"the new-workspace row",
         place(SidebarSections::newWorkspaceURL()),
         {},
         {"Save These Windows as a Workspace…"}},
        {"an offline disk", place(SidebarSections::catalogURL("d")), {}, {"Forget This Disk"}},
        {"a server's add row", place(SidebarSections::addServerURL()), {}, {}},
        {"an ejectable favourite volume",
         usb,
         {true, true},
         {"Drive Health…", "Open in New Tab", "New Folder in “USB”…", "Add Folder to Sidebar…",
          "Remove from Sidebar", "Back Up Folders to This Disk…", "Eject “USB”"}},
        {"a favourite inside a volume",
         folder("/media/ann/USB/Work"),
         {true, false},
         {"Open in New Tab", "New Folder in “Work”…", "Add Folder to Sidebar…", "Remove from Sidebar"}},
        {"the startup disk",
         place(FileUrl::fromPath("/", true), "Computer"),
         {false, false},
         {"Drive Health…", "Open in New Tab", "New Folder in “Computer”…", "Add Folder to Sidebar…"}},
        {"a smart folder",
         place(FileUrl::fromPath("/s/Big.savedSearch"), "Big"),
         {},
         {"Open in New Tab", "Add Folder to Sidebar…"}},
        {"the start page",
         place(SidebarSections::startURL(), "Start", "start"),
         {},
         {"Open in New Tab", "Add Folder to Sidebar…"}},
        {"a tag",
         tagRow("Work", FileTag::Color::red),
         {},
         {"Rename “Work”…", "Colour", "—", "Remove from Sidebar"}},
    };
    // `menu` takes a pointer, and null is how it is told of empty space.
    for (const Case& c : cases)
        EXPECT_EQ(describe(SidebarActions::menu(c.row ? &*c.row : nullptr, c.context)), c.expected) << c.what;
}

TEST(SidebarMenus, TheColourSubmenuChecksTheTagsColourOnly) {
    // A tag without a colour is tried as well, since it must check the entry for no colour and not
    // leave the submenu unchecked.
    for (FileTag::Color colour : {FileTag::Color::none, FileTag::Color::orange}) {
        const SidebarPlace row = tagRow("Work", colour);
        const auto items = SidebarActions::menu(&row, {});
        // Position 1 is "Colour", after the rename item. The reference points into `items`, which
        // therefore has to stay alive through the loop.
        const auto& submenu = items.at(1).submenu;
        ASSERT_EQ(submenu.size(), 8);
        QStringList checked;
        for (int i = 0; i < 8; ++i) {
            // The colour stored in an entry equals its position, so the entries must stay in the
            // order of the colour values or a click would set the wrong colour.
            EXPECT_EQ(submenu.at(i).colour, i);
            EXPECT_EQ(submenu.at(i).command, Command::recolourTag);
            if (submenu.at(i).checked) checked.append(submenu.at(i).title);
        }
        EXPECT_EQ(checked, QStringList{FileTag::colorName(colour)});
    }
}

// --- Drops ---

TEST(SidebarDrops, WhereADragGoes) {
    using What = Decision::What;
    using Kind = Proposal::Kind;
    // The proposals below hold pointers to these rows, so the rows must outlive the table of
    // cases.
    const SidebarPlace favourite = folder("/home/ann/Work");
    const SidebarPlace tag = tagRow("Red", FileTag::Color::red);
    const SidebarPlace workspace = place(SidebarSections::workspaceURL(0));
    const QUrl savedServer = RemoteLocation(QUuid::createUuid(), "/").url(true);
    const SidebarPlace saved = place(savedServer);
    // Has a new random id, so it never equals the one URL that `serverSaved` accepts: a row whose
    // server is no longer known.
    const SidebarPlace stale = place(RemoteLocation(QUuid::createUuid(), "/").url(true));
    const SidebarPlace sameFolder = folder("/home/ann/Inbox");
    // A files drag is the remaining kind: neither a favourite nor made up of plain folders only.
    enum Drag { favouriteDrag, foldersDrag, filesDrag };
    struct Case {
        const char* what;
        Drag drag;
        // A kind, the section's title, the row under the pointer if there is one, and the index
        // between rows. An index of -1 means onto the section or row itself.
        Proposal proposal;
        Decision expected;
    };
    // An empty expected decision means the drop is refused. On the Places header, -1 becomes 4 for
    // a favourite, the number of places, because a move needs a real target; for new folders -1 is
    // passed on. Plain folders dropped where nothing takes them in become favourites, while files
    // there are refused.
    const QList<Case> cases = {
        {"a favourite between rows",
         favouriteDrag,
         {Kind::section, "Places", nullptr, 2},
         {What::moveFavourite, Qt::MoveAction, 2}},
        {"a favourite onto the Places header goes to the end",
         favouriteDrag,
         {Kind::section, "Places", nullptr, -1},
         {What::moveFavourite, Qt::MoveAction, 4}},
        {"a favourite onto another section", favouriteDrag, {Kind::section, "Devices", nullptr, 0}, {}},
        {"a favourite onto a row", favouriteDrag, {Kind::place, "Places", &favourite, -1}, {}},
        {"folders between favourites",
         foldersDrag,
         {Kind::section, "Places", nullptr, 1},
         {What::addFavourites, Qt::LinkAction, 1}},
        {"folders onto another section",
         foldersDrag,
         {Kind::section, "Devices", nullptr, -1},
         {What::addFavourites, Qt::LinkAction, -1}},
        {"folders onto empty space",
         foldersDrag,
         {Kind::root, {}, nullptr, -1},
         {What::addFavourites, Qt::LinkAction, -1}},
        {"folders onto a workspace row",
         foldersDrag,
         {Kind::place, "Workspaces", &workspace, -1},
         {What::addFavourites, Qt::LinkAction, -1}},
        {"folders onto a folder row go into it",
         foldersDrag,
         {Kind::place, "Places", &favourite, -1},
         {What::intoPlace, Qt::MoveAction, -1}},
        {"files between favourites", filesDrag, {Kind::section, "Places", nullptr, 1}, {}},
        {"files onto a folder row",
         filesDrag,
         {Kind::place, "Places", &favourite, -1},
         {What::intoPlace, Qt::MoveAction, -1}},
        {"files onto a tag", filesDrag, {Kind::place, "Tags", &tag, -1}, {}},
        {"files onto a saved server",
         filesDrag,
         {Kind::place, "Servers", &saved, -1},
         {What::server, Qt::CopyAction, -1}},
        {"files onto a server that is gone", filesDrag, {Kind::place, "Servers", &stale, -1}, {}},
        {"files onto a workspace row", filesDrag, {Kind::place, "Workspaces", &workspace, -1}, {}},
        {"files already in that folder", filesDrag, {Kind::place, "Places", &sameFolder, -1}, {}},
    };
    for (const Case& c : cases) {
        SidebarActions::DragFacts facts;
        facts.placesCount = 4;
        facts.isFavourite = c.drag == favouriteDrag;
        facts.allPlainFolders = c.drag == foldersDrag;
        facts.serverSaved = [&](const QUrl& url) { return url == savedServer; };
        // Ignoring the drop stands for items that are already in the folder. The decision then has
        // to be empty, although the row itself would accept files.
        facts.operationInto = [&](const QUrl& url) {
            return url == sameFolder.url ? Qt::IgnoreAction : Qt::MoveAction;
        };
        EXPECT_EQ(SidebarActions::decide(c.proposal, facts), c.expected) << c.what;
    }
    // The same drop on empty space adds favourites in the table above. Without a Places section
    // there is nowhere to put them, so it must be refused.
    SidebarActions::DragFacts noPlaces;
    noPlaces.hasPlaces = false;
    noPlaces.allPlainFolders = true;
    EXPECT_EQ(SidebarActions::decide({Kind::root, {}, nullptr, -1}, noPlaces), Decision{});
}

namespace {

// An operation centre whose Trash, undo history and questions are the test's.
struct Centre {
    // Declared first because the members are made in this order and the trash folder lies inside
    // this directory.
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    QList<OperationCenter::Question> questions;
    // Declared last so that it is destroyed first: its hooks point at the trash and the question
    // list, which have to outlive it. For the same reason a Centre must stay where it was made.
    std::unique_ptr<OperationCenter> center;
    Centre() {
        OperationCenter::Hooks h;
        // Answers at once, so a name conflict can't leave a test waiting for someone to choose.
        h.askConflict = [](const Conflict&) { return ConflictAnswer{ConflictChoice::skip, false}; };
        h.ask = [this](const OperationCenter::Question& q) {
            questions.append(q);
            return -1;
        };
        h.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
        h.trash = &trash;
        // A local that the hook below copies, because the hook may run after this constructor has
        // returned.
        const QUrl file = dir.url("UndoHistory.json");
        h.makeUndoStore = [file] { return std::make_unique<UndoStore>(true, file); };
        h.endToEnd = false;
        // Made only now, when all the hooks it is given are filled in.
        center = std::make_unique<OperationCenter>(h);
    }
};

} // namespace

TEST(SidebarDrops, DroppedItemsGoThroughTheOperationCentre) {
    struct Case {
        Qt::DropAction action;
        bool sourceStays;
        bool linked;
    };
    for (const Case& c : {Case{Qt::CopyAction, true, false}, Case{Qt::MoveAction, false, false},
                          Case{Qt::LinkAction, true, true}}) {
        // New folders, trash and history for each action; otherwise the move would take away the
        // file that the link case needs, and the history would hold more than one entry.
        Centre f;
        f.dir.writeFile("src/note.txt", "hello");
        f.dir.makeFolder("Target");
        QList<OperationRecordPtr> recorded;
        // Connected before the transfer starts, so the record can't be missed.
        QObject::connect(f.center.get(), &OperationCenter::operationRecorded,
                         [&](const OperationRecordPtr& r) { recorded.append(r); });
        // A true result says nothing yet about the files; the signal waited for below reports the
        // finished operation.
        ASSERT_TRUE(SidebarActions::transfer(*f.center, {f.dir.url("src/note.txt")},
                                             f.dir.url("Target", true), c.action));
        ASSERT_TRUE(waitFor([&] { return !recorded.isEmpty(); })) << int(c.action);
        EXPECT_EQ(exists(f.dir.path("src/note.txt")), c.sourceStays);
        const struct ::stat st = statOf(f.dir.path("Target/note.txt"));
        // This has to look at the link itself. Following it would report the regular file it leads
        // to, and the link case would seem to be a copy.
        EXPECT_EQ(S_ISLNK(st.st_mode), c.linked);
        EXPECT_EQ(f.center->history().size(), 1);
    }
    // With no items there is nothing to start, which is reported as false. The target doesn't
    // exist here and doesn't need to.
    Centre f;
    EXPECT_FALSE(SidebarActions::transfer(*f.center, {}, f.dir.url("Target", true), Qt::CopyAction));
}

// --- Folder names ---

TEST(SidebarFolderNames, TypedNamesAreTrimmedAndUnsafeOnesRefused) {
    struct Case {
        QString typed;
        QString name;
        bool refused;
    };
    // Trimming comes before the checks, so " .. " is refused as "..". Only "." and ".." are
    // special names: "..." is an ordinary one, and a line break is allowed too. A slash or a null
    // character can't be part of a file name. The null is added as a QChar because a C string
    // literal would end there.
    const QList<Case> cases = {
        {"  Invoices\t", "Invoices", false},
        {"   ", "", false}, // nothing to make, nothing to say
        {"a/b", "a/b", true},
        {"/", "/", true},
        {"../escape", "../escape", true},
        {QString("nul") + QChar(0) + "x", QString("nul") + QChar(0) + "x", true},
        {".", ".", true},
        {" .. ", "..", true},
        {"...", "...", false},
        {"line\nbreak", "line\nbreak", false},
    };
    for (const Case& c : cases) {
        const SidebarActions::FolderName result = SidebarActions::folderName(c.typed);
        // The trimmed name comes back even when it is refused, so a message can quote it.
        EXPECT_EQ(result.name, c.name) << c.typed.toStdString();
        // A blank entry has no problem but also no name, so a caller must check for an empty name
        // as well before making a folder.
        EXPECT_EQ(result.problem.has_value(), c.refused) << c.typed.toStdString();
    }
}

// --- Looks ---

TEST(SidebarIcons, EachRowHasItsSymbolAndColour) {
    // Folders with a look of their own, matched by whole path: Work lies inside "/home/ann" but
    // still gets the plain folder symbol and not the house.
    const QList<std::pair<QByteArray, SidebarIcons::Style>> folders = {
        {"/home/ann/Downloads", {"arrow.down.circle.fill", QColor("#10B981")}},
        {"/home/ann", {"house.fill", QColor("#3B82F6")}},
        {"/", {"internaldrive.fill", QColor("#64748B")}},
    };
    struct Case {
        SidebarPlace row;
        QString symbol;
        QString colour;
    };
    // Downloads is matched despite its trailing slash. A volume is shown as external either for
    // its place under "/media" or for being ejectable, so "/srv/disk" qualifies by its flag alone.
    // A saved search ignores the row's own symbol, whereas "remote:globe" yields the part after
    // the colon.
    const QList<Case> cases = {
        {folder("/home/ann/Downloads/"), "arrow.down.circle.fill", "#10b981"},
        {folder("/home/ann/Work"), "folder.fill", "#3b82f6"},
        {folder("/home/ann"), "house.fill", "#3b82f6"},
        {folder("/"), "internaldrive.fill", "#64748b"},
        {folder("/media/ann/Stick"), "externaldrive.fill", "#64748b"}, // not ejectable, still external
        {folder("/srv/disk", true), "externaldrive.fill", "#64748b"},  // ejectable elsewhere
        {place(FileUrl::fromPath("/s/A.savedSearch"), "A", "gearshape.2"), "sparkle.magnifyingglass",
         "#f59e0b"},
        {place(QUrl("smb://nas"), "nas", "network"), "server.rack", "#64748b"},
        {place(SidebarSections::startURL(), "Start", "start"), "sparkles", "#4f46e5"},
        {place(SidebarSections::libraryURL(), "Library", "library"), "square.stack.3d.up.fill", "#ec4899"},
        {place(SidebarSections::workspaceURL(0), "W", "workspace"), "rectangle.3.group.fill", "#f97316"},
        {place(SidebarSections::newWorkspaceURL(), "S", "workspace-new"), "plus.rectangle.on.rectangle",
         "#94a3b8"},
        {place(SidebarSections::catalogURL("d"), "D", "offline"), "externaldrive.badge.xmark", "#94a3b8"},
        {place(QUrl("kestrove-remote:x"), "S", "remote:globe"), "globe", "#0d9488"},
        {place(QUrl("kestrove-phone:1"), "P", "iphone"), "cloud.fill", "#38bdf8"},
    };
    for (const Case& c : cases) {
        const SidebarIcons::Style style = SidebarIcons::style(c.row, folders);
        EXPECT_EQ(style.symbol, c.symbol) << c.row.url.toString().toStdString();
        // QColor writes its name in lower case, so the expected values are in lower case although
        // the table above uses capitals.
        EXPECT_EQ(style.color.name(), c.colour) << c.row.url.toString().toStdString();
    }
}

TEST(SidebarStorageCard, TheLookOfAReading) {
    using Tint = StorageCard::Look::Tint;
    struct Case {
        int64_t free, total;
        double used;
        Tint tint;
        bool warns;
    };
    // The used share is one minus free over total: 7 of 100 free gives 0.93. The look is plain at
    // 0.85, orange at 0.9 and red at 0.93, and the tool tip appears with orange and red alike.
    const QList<Case> cases = {
        {10, 100, 0.9, Tint::orange, true},   {7, 100, 0.93, Tint::red, true},
        {15, 100, 0.85, Tint::accent, false}, {50, 100, 0.5, Tint::accent, false},
        {0, 100, 1.0, Tint::red, true},
    };
    for (const Case& c : cases) {
        const auto look = StorageCard::look(c.free, c.total);
        // Stops here if there is no look, as the lines below dereference it.
        ASSERT_TRUE(look);
        // Compared with a tolerance because shares such as 0.93 have no exact binary form.
        EXPECT_NEAR(look->used, c.used, 1e-9) << c.free;
        EXPECT_EQ(look->tint, c.tint) << c.free;
        EXPECT_EQ(look->toolTip, c.warns ? QStringLiteral("Your disk is getting full.") : QString())
            << c.free;
    }
    // Sixteen characters cover the words and the space after them, so only the wording for zero is
    // fixed here and not how the total is written.
    EXPECT_EQ(StorageCard::look(0, 994'660'000'000)->detail.left(16), "Zero bytes free ");
    // A total of zero gives no look at all, since a share of it can't be worked out.
    EXPECT_FALSE(StorageCard::look(10, 0));
}
