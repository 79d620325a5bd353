// Which mounts the sidebar lists as the user's disks, the Places' own rows
// (Home, the user's folders, the Trash), read from a fake world.
#include "App/Snapshot.h"
#include "Sidebar/SidebarFavourites.h"
#include "Sidebar/SidebarSections.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// The root is "/" in each entry, so the cases differ only in device, mount point, type and source.
MountEntry mount(uint64_t device, const QByteArray& point, const QByteArray& type, const QByteArray& source) {
    MountEntry e;
    e.device = device;
    e.mountPoint = point;
    e.root = "/";
    e.fsType = type;
    e.source = source;
    return e;
}

QList<QByteArray> pointsOf(const QList<MountEntry>& mounts) {
    QList<QByteArray> points;
    for (const MountEntry& m : mounts)
        points.append(m.mountPoint);
    return points;
}

} // namespace

TEST(SidebarDisks, SystemAndTinyMountsAreNotTheUsersDisks) {
    // Eleven mounts go in and five come out, judged from the table alone. Place decides between
    // like devices: the loop under /mnt is dropped and the one under /media is kept. /boot/efi is
    // dropped, yet /mnt/boot stays, so the word "boot" in a path is not what counts.
    const QList<MountEntry> table{
        mount(1, "/", "ext4", "/dev/sda2"),
        mount(2, "/boot/efi", "vfat", "/dev/sda1"),
        mount(3, "/media/u/tiny", "tmpfs", "tmpfs"),            // a 4 KB tmpfs
        mount(4, "/snap/core22/864", "squashfs", "/dev/loop0"), // a snap
        mount(5, "/mnt/snapshot", "squashfs", "/dev/loop1"),
        mount(6, "/mnt/image", "ext4", "/dev/loop2"),          // a loop the system set up
        mount(7, "/media/u/Install", "iso9660", "/dev/loop3"), // one the desktop mounted for the user
        mount(8, "/media/u/Data", "ext4", "/dev/sdb1"),        // a real disk
        mount(9, "/mnt/boot", "ext4", "/dev/sdc1"),
        mount(10, "/run/media/u/Stick", "vfat", "/dev/sdd1"),
        mount(11, "/mnt/overlay", "overlay", "overlay"),
    };
    EXPECT_EQ(
        pointsOf(SidebarSections::volumeMounts(table)),
        (QList<QByteArray>{"/", "/media/u/Install", "/media/u/Data", "/mnt/boot", "/run/media/u/Stick"}));

    // What UDisks2 and the size say, once read.
    using Volume = SidebarSections::Volume;
    // The mount point and three facts that the mount table lacks: the capacity, which may not be
    // known yet, and the two UDisks2 hints.
    const auto volume = [](const QByteArray& point, std::optional<int64_t> capacity, bool ignore,
                           bool system) {
        Volume v;
        v.mountPoint = point;
        v.capacity = capacity;
        v.hintIgnore = ignore;
        v.hintSystem = system;
        return v;
    };
    // The rules have an order. The root is listed whatever else is said of it; after that the
    // ignore hint and a size below smallestDisk drop a volume. The system hint drops one under
    // /mnt but not one under /media. An unread size counts in the volume's favour, so a disk is
    // not hidden while its size is awaited.
    const struct {
        const char* what;
        Volume volume;
        bool listed;
    } cases[] = {
        {"a real disk", volume("/media/u/Data", 500LL << 30, false, false), true},
        {"size not read yet", volume("/media/u/Data", std::nullopt, false, false), true},
        {"a 4 KB file system", volume("/mnt/tiny", 4096, false, false), false},
        {"just under a megabyte", volume("/mnt/small", SidebarSections::smallestDisk - 1, false, false),
         false},
        {"UDisks2 says to ignore it", volume("/media/u/Recovery", 1LL << 30, true, false), false},
        {"a system device mounted by hand", volume("/mnt/data", 1LL << 30, false, true), false},
        {"a system device the desktop mounted", volume("/media/u/Data", 1LL << 30, false, true), true},
        {"the root, whatever it is", volume("/", 4096, true, true), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarSections::isUserDisk(c.volume), c.listed) << c.what;

    // The Devices section follows both.
    SidebarSections::World world;
    // Three volumes go in and two rows come out, because the 4096-byte one fails the size rule.
    // The root has no name and is titled "Computer".
    world.volumes = {volume("/", 64LL << 30, false, true), volume("/mnt/tiny", 4096, false, false),
                     volume("/media/u/Data", 500LL << 30, false, false)};
    // Index 2 is the volume at /media/u/Data, so this must follow the order of the list above.
    world.volumes[2].name = QStringLiteral("Data");
    for (const SidebarSection& section : SidebarSections::build(world)) {
        if (section.title != u"Devices") continue;
        QStringList rows;
        for (const SidebarPlace& place : section.items)
            rows.append(place.title);
        EXPECT_EQ(rows, (QStringList{"Computer", "Data"}));
    }
}

TEST(SidebarDisks, HomeReadsHomeAndTheTrashEndsThePlaces) {
    SidebarSections::World world;
    // The home is placed after Music on purpose: favourites keep the order they are stored in, and
    // the Trash is added behind them without being a favourite.
    world.favourites = {FileUrl::fromPath("/home/ann/Music", true), FileUrl::fromPath("/home/ann", true)};
    // Favourites are shown only if their path is in this list, so both have to be named here.
    world.existing = {"/home/ann/Music", "/home/ann"};
    world.home = "/home/ann";
    world.trash = FileUrl::fromPath("/home/ann/.local/share/Trash/files", true);
    for (const SidebarSection& section : SidebarSections::build(world)) {
        if (section.title != u"Places") continue;
        // Stops before the items are indexed if the count is wrong.
        ASSERT_EQ(section.items.size(), 3);
        EXPECT_EQ(section.items[0].title, QStringLiteral("Music"));
        // The folder's own name would be "ann"; the match with world.home is what turns the title
        // into "Home".
        EXPECT_EQ(section.items[1].title, QStringLiteral("Home"));
        EXPECT_EQ(section.items[2].title, QStringLiteral("Trash"));
        EXPECT_EQ(section.items[2].symbol, QStringLiteral("trash"));
        EXPECT_EQ(section.items[2].url, *world.trash);
    }
}

TEST(SidebarDisks, TheDefaultPlacesAreTheUsersFoldersOnceEachNeverTheHomeTwice) {
    // The user's folder settings: Music renamed, Pictures and Videos set to the home itself.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // The file is written below this folder, so an empty value would put it at the root of the
    // file system.
    ASSERT_FALSE(config.isEmpty());
    SupportPaths::makeFolders(config);
    const QByteArray file = config + "/user-dirs.dirs";
    // A null array stands for "there was no file", which decides at the end between removing the
    // file and writing the old text back.
    const QByteArray old = test::exists(file) ? test::readFile(file) : QByteArray();
    // Six settings, two of which lead to the home, one with a trailing slash and one without. Both
    // spellings must count as the same folder.
    ASSERT_TRUE(AtomicFile::write(file, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                        "XDG_MUSIC_DIR=\"$HOME/Songs\"\n"
                                        "XDG_PICTURES_DIR=\"$HOME/\"\n"
                                        "XDG_VIDEOS_DIR=\"$HOME\"\n"));
    // Brought to the same standard form that identity() gives, so that the comparison does not
    // depend on how the home is spelt.
    const QByteArray home = FileUrl::standardizedPath(FileUrl::path(Snapshot::home()));
    QList<QByteArray> paths;
    for (const QUrl& url : SidebarFavourites::defaults())
        paths.append(SidebarFavourites::identity(url));
    // Music follows its setting to Songs instead of a fixed name. Pictures and Videos add no rows
    // of their own, and the home comes once, at the end.
    EXPECT_EQ(paths, (QList<QByteArray>{home + "/Desktop", home + "/Documents", home + "/Downloads",
                                        home + "/Songs", home}));
    // Other tests read the same folder settings, so the file is put back as it was found.
    if (old.isNull())
        ::unlink(file.constData());
    else
        AtomicFile::write(file, old);
}
