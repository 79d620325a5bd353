// What the backups hold: snapper's and ZFS's snapshots, Timeshift's in both
// its forms and Déjà Dup's last backup, laid out as those programs leave
// them on fixture volumes of a made-up mount table.
#include "FileOps/Backups/BackupStatus.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace kestrove::test {
namespace {

MountEntry mount(const QByteArray& point, const QByteArray& type) {
    MountEntry entry;
    entry.mountPoint = point;
    entry.fsType = type;
    return entry;
}

QByteArray info(const char* date) {
    return QByteArray("<?xml version=\"1.0\"?>\n<snapshot>\n  <type>single</type>\n  <num>1</num>\n  <date>") +
           date + "</date>\n  <description>x</description>\n</snapshot>\n";
}

// A btrfs volume with three snapper snapshots (the middle one without its
// info.xml), a ZFS volume with one, and a disk with Timeshift's rsync and
// btrfs snapshots; the ext4 disk at "plain" holds a Timeshift folder too but
// is mounted over NFS, where Timeshift keeps none.
struct Fixture {
    TempDir dir;
    QList<MountEntry> table;
    Fixture() {
        dir.makeFolder("btrfs/.snapshots/2/snapshot/Documents/Taxes");
        dir.writeFile("btrfs/.snapshots/2/info.xml", info("2024-03-02 09:00:00"));
        dir.makeFolder("btrfs/.snapshots/10/snapshot/Documents");
        dir.writeFile("btrfs/.snapshots/10/info.xml", info("2024-03-10 09:00:00"));
        dir.makeFolder("btrfs/.snapshots/7/snapshot");
        dir.makeFolder("btrfs/.snapshots/8"); // being made: no snapshot yet
        dir.makeFolder("zfs/.zfs/snapshot/auto-daily/photos");
        dir.makeFolder("disk/timeshift/snapshots/2024-03-05_12-30-00/localhost/etc");
        dir.makeFolder("disk/timeshift-btrfs/snapshots/2024-03-12_08-00-00/@/etc");
        dir.makeFolder("disk/timeshift-btrfs/snapshots/2024-03-12_08-00-00/@home/me/Music");
        dir.makeFolder("nfs/timeshift/snapshots/2024-04-01_00-00-00/localhost");
        table = {mount(dir.path("btrfs"), "btrfs"), mount(dir.path("btrfs"), "btrfs"),
                 mount(dir.path("zfs"), "zfs"), mount(dir.path("disk"), "ext4"), mount(dir.path("nfs"), "nfs4")};
    }
};

QStringList names(const QList<BackupStatus::Snapshot>& list) {
    QStringList out;
    for (const BackupStatus::Snapshot& s : list)
        out.append(s.program + u':' + s.name);
    return out;
}

Date utc(const char* text) {
    return Date::fromDateTime(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate));
}

TEST(BackupStatus, DatesAsEachProgramWritesThem) {
    EXPECT_EQ(BackupStatus::snapperDate(info("2024-03-10 09:00:00")), utc("2024-03-10T09:00:00Z"));
    EXPECT_EQ(BackupStatus::snapperDate("<snapshot><num>3</num></snapshot>"), std::nullopt);
    EXPECT_EQ(BackupStatus::timeshiftDate(QStringLiteral("2024-03-05_12-30-00")), utc("2024-03-05T12:30:00Z"))
        << "the tests run in UTC";
    EXPECT_EQ(BackupStatus::timeshiftDate(QStringLiteral("notes")), std::nullopt);
    // GLib writes microseconds: the time is kept to the millisecond.
    const std::optional<Date> precise = BackupStatus::dejaDupDate(QStringLiteral("2024-03-11T18:45:12.345678Z"));
    ASSERT_TRUE(precise);
    EXPECT_NEAR(precise->unixSeconds(), utc("2024-03-11T18:45:12.345Z").unixSeconds(), 0.0015);
    EXPECT_EQ(BackupStatus::dejaDupDate(QStringLiteral("2024-03-11T20:45:12+02:00")), utc("2024-03-11T18:45:12Z"));
    EXPECT_EQ(BackupStatus::dejaDupDate(QString()), std::nullopt) << "no backup made yet";
    EXPECT_EQ(BackupStatus::dejaDupDate(QStringLiteral("soon")), std::nullopt);
}

TEST(BackupStatus, SnapshotsOfEveryVolumeNewestFirst) {
    Fixture f;
    // A volume mounted twice counts once; undated ones come last.
    EXPECT_EQ(names(BackupStatus::localSnapshots(f.table)),
              (QStringList{"snapper:10", "snapper:2", "snapper:7", "ZFS:auto-daily"}));
    EXPECT_EQ(names(BackupStatus::timeshiftSnapshots(f.table)),
              (QStringList{"Timeshift:2024-03-12_08-00-00", "Timeshift:2024-03-05_12-30-00"}))
        << "none read from a network file system";
    EXPECT_TRUE(BackupStatus::localSnapshots({mount(f.dir.path("disk"), "ext4")}).isEmpty());
}

TEST(BackupStatus, TheAlertNamesTheLatestBackupAndTheNewestSnapshot) {
    Fixture f;
    const QString none = QStringLiteral("none found (or Kestrove isn't allowed to see it)");
    const struct {
        const char* what;
        QList<MountEntry> table;
        std::optional<QString> dejaDup;
        QString text;
    } cases[] = {
        {"nothing at all", {}, std::nullopt, "Latest backup: " + none + "\nLocal snapshots on this computer: 0"},
        {"Déjà Dup before its first backup", {}, QString(),
         "Latest backup: " + none + "\nLocal snapshots on this computer: 0"},
        {"Déjà Dup alone", {}, QStringLiteral("2024-03-11T18:45:00Z"),
         "Latest backup: 2024-03-11 18:45 (Déjà Dup)\nLocal snapshots on this computer: 0"},
        {"Timeshift is later than Déjà Dup", f.table, QStringLiteral("2024-03-11T18:45:00Z"),
         "Latest backup: 2024-03-12 08:00 (Timeshift)\nLocal snapshots on this computer: 4\n\n"
         "Newest: 2024-03-10 09:00"},
        {"Déjà Dup is later than Timeshift", f.table, QStringLiteral("2024-03-20T07:00:00Z"),
         "Latest backup: 2024-03-20 07:00 (Déjà Dup)\nLocal snapshots on this computer: 4\n\n"
         "Newest: 2024-03-10 09:00"},
        {"an undated snapshot alone is named", {mount(f.dir.path("zfs"), "zfs")}, std::nullopt,
         "Latest backup: " + none + "\nLocal snapshots on this computer: 1\n\nNewest: auto-daily"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupStatus::informativeText(BackupStatus::read(c.table, c.dejaDup)), c.text) << c.what;
}

TEST(BackupStatus, BrowsingOpensTheFolderInTheNewestSnapshotThatKeepsIt) {
    Fixture f;
    const BackupStatus::State state = BackupStatus::read(f.table, std::nullopt);
    const QByteArray btrfs = f.dir.path("btrfs");
    const struct {
        QByteArray folder;
        std::optional<QByteArray> place;
    } cases[] = {
        {btrfs + "/Documents", btrfs + "/.snapshots/10/snapshot/Documents"},
        // Only an older snapshot keeps it.
        {btrfs + "/Documents/Taxes", btrfs + "/.snapshots/2/snapshot/Documents/Taxes"},
        {btrfs, btrfs + "/.snapshots/10/snapshot"},
        {btrfs + "/Gone", std::nullopt},
        {f.dir.path("zfs/photos"), f.dir.path("zfs/.zfs/snapshot/auto-daily/photos")},
        // Timeshift mirrors the whole computer: "@home" for /home, "@" and "localhost" for the rest.
        {"/home/me/Music", f.dir.path("disk/timeshift-btrfs/snapshots/2024-03-12_08-00-00/@home/me/Music")},
        {"/etc", f.dir.path("disk/timeshift-btrfs/snapshots/2024-03-12_08-00-00/@/etc")},
        // A name that only starts like a mirrored folder is no part of it.
        {btrfs + "x/Documents", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupStatus::browsePlace(state, c.folder), c.place) << c.folder.constData();
}

} // namespace
} // namespace kestrove::test
