// Earlier versions of a file from the snapshots of its volume: a real btrfs
// volume with snapper-style snapshots, and ZFS's snapshot folders.
#include "FileOps/Backups/SnapshotVersions.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/BtrfsVolume.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QSet>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// Local time, as the copy's name writes it.
Date at(int year, int month, int day, int hour, int minute) {
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute)));
}

void write(const QByteArray& path, const QByteArray& content, Date modified) {
    QFile file(QString::fromLocal8Bit(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    const int64_t seconds = int64_t(modified.unixSeconds());
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

QByteArray contents(const QByteArray& path) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(SnapshotVersions, CopyNamesCarryTheDate) {
    const Date march = at(2024, 3, 3, 14, 7);
    const struct {
        const char* name;
        std::optional<Date> date;
        const char* copy;
    } cases[] = {
        {"Report.txt", march, "Report (2024-03-03 1407).txt"},
        {"Notes", march, "Notes (2024-03-03 1407)."},
        {"archive.tar.gz", march, "archive.tar (2024-03-03 1407).gz"},
        {"Report.txt", std::nullopt, "Report (version).txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotVersions::copyName(QString::fromUtf8(c.name), c.date), QString::fromUtf8(c.copy))
            << c.name;
}

// ZFS keeps each snapshot as a folder of `.zfs/snapshot`; snapper numbers
// its own under `.snapshots`, and only those with a `snapshot` folder count.
TEST(SnapshotVersions, SnapshotFoldersOfBothLayouts) {
    TempDir dir;
    dir.makeFolder("zfs/.zfs/snapshot/daily-2");
    dir.makeFolder("zfs/.zfs/snapshot/daily-1");
    dir.makeFolder("btrfs/.snapshots/10/snapshot");
    dir.makeFolder("btrfs/.snapshots/9/snapshot");
    dir.makeFolder("btrfs/.snapshots/11"); // being made: no snapshot yet
    dir.writeFile("btrfs/.snapshots/9/info.xml", "<snapshot/>");
    const auto names = [](const QList<SnapshotVersions::Snapshot>& list) {
        QStringList out;
        for (const auto& s : list)
            out.append(s.name);
        return out;
    };
    EXPECT_EQ(names(SnapshotVersions::snapshots(dir.path("zfs"))), (QStringList{"daily-1", "daily-2"}));
    const QList<SnapshotVersions::Snapshot> snapper = SnapshotVersions::snapshots(dir.path("btrfs"));
    EXPECT_EQ(names(snapper), (QStringList{"9", "10"}));
    ASSERT_EQ(snapper.size(), 2);
    EXPECT_EQ(snapper[0].root, dir.path("btrfs/.snapshots/9/snapshot"));
    EXPECT_TRUE(SnapshotVersions::snapshots(dir.path("none")).isEmpty());
}

class SnapshotVolume : public ::testing::Test {
protected:
    std::unique_ptr<BtrfsVolume> volume;
    const Date first = at(2024, 3, 3, 14, 7);
    const Date second = at(2024, 5, 1, 9, 30);
    const Date present = at(2024, 6, 2, 8, 0);

    // Report.txt as saved before each snapshot, then as it is now;
    // same.txt never changed.
    void SetUp() override {
        QString why;
        volume = BtrfsVolume::make(&why);
        if (!volume) GTEST_SKIP() << "no btrfs volume: " << why.toStdString();
        write(volume->path("Report.txt"), "first", first);
        write(volume->path("same.txt"), "same", first);
        ASSERT_TRUE(volume->snapshot(1));
        write(volume->path("Report.txt"), "second!", second);
        ASSERT_TRUE(volume->snapshot(2));
        ASSERT_TRUE(volume->snapshot(3)); // the same as snapshot 2
        write(volume->path("Report.txt"), "present", present);
    }
    QUrl url(const QByteArray& name) const { return FileUrl::fromPath(volume->path(name)); }
};

TEST_F(SnapshotVolume, ListsEachEarlierVersionOnceNewestFirst) {
    const QList<SnapshotVersions::Version> versions = SnapshotVersions::versions(url("Report.txt"));
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].snapshot, "3"); // the newest snapshot that keeps it
    EXPECT_EQ(versions[0].size, 7);
    EXPECT_EQ(versions[0].modified->unixSeconds(), second.unixSeconds());
    EXPECT_EQ(versions[1].snapshot, "1");
    EXPECT_EQ(contents(FileUrl::path(versions[1].url)), "first");
    // A file no snapshot kept differently has no earlier version, nor has a new one.
    EXPECT_TRUE(SnapshotVersions::versions(url("same.txt")).isEmpty());
    write(volume->path("new.txt"), "x", present);
    EXPECT_TRUE(SnapshotVersions::versions(url("new.txt")).isEmpty());

    // The volumes that keep snapshots, as the menus ask about them after a
    // look at every candidate.
    SnapshotVolumes volumes;
    const QList<MountEntry> table = MountTable::read();
    QSet<QByteArray> found;
    for (const QByteArray& point : SnapshotVolumes::candidates(table))
        if (SnapshotVolumes::keepsSnapshots(point)) found.insert(point);
    volumes.answer(found, volumes.nextSurvey());
    EXPECT_TRUE(volumes.hasSnapshots(table, volume->path("Report.txt")));
    TempDir elsewhere;
    EXPECT_FALSE(volumes.hasSnapshots(table, elsewhere.path("a.txt")));
    // An answer from a look begun before a later one's is stale.
    const int early = volumes.nextSurvey();
    volumes.answer(found, volumes.nextSurvey());
    volumes.answer({}, early);
    EXPECT_TRUE(volumes.hasSnapshots(table, volume->path("Report.txt")));
}

TEST_F(SnapshotVolume, SavesACopyBesideTheFileOnce) {
    const QList<SnapshotVersions::Version> versions = SnapshotVersions::versions(url("Report.txt"));
    ASSERT_EQ(versions.size(), 2);
    const OperationRecordPtr record = SnapshotVersions::saveCopy(versions[1], url("Report.txt"));
    const QUrl copy = url("Report (2024-03-03 1407).txt");
    EXPECT_EQ(record->kind(), OperationRecord::Kind::copy);
    EXPECT_EQ(record->steps(), (QList<OperationRecord::Step>{OperationRecord::Step::created(copy)}));
    EXPECT_EQ(contents(FileUrl::path(copy)), "first");
    EXPECT_EQ(contents(volume->path("Report.txt")), "present");
    // The name is taken now: a second copy is refused and the first stays.
    try {
        SnapshotVersions::saveCopy(versions[1], url("Report.txt"));
        ADD_FAILURE() << "a second copy was made";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    EXPECT_EQ(contents(FileUrl::path(copy)), "first");
}

TEST_F(SnapshotVolume, RestoreSendsThePresentFileToTheTrash) {
    const TrashCan trash = TrashCan::folder(FileUrl::fromPath(volume->path("trash"), true));
    const QList<SnapshotVersions::Version> versions = SnapshotVersions::versions(url("Report.txt"));
    ASSERT_EQ(versions.size(), 2);
    const OperationRecordPtr record = SnapshotVersions::restore(versions[0], url("Report.txt"), trash);
    EXPECT_EQ(contents(volume->path("Report.txt")), "second!");
    struct ::stat st {};
    ASSERT_EQ(::stat(volume->path("Report.txt").constData(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec), int64_t(second.unixSeconds()));
    const QList<OperationRecord::Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].type, OperationRecord::Step::Case::trashed);
    EXPECT_EQ(contents(FileUrl::path(steps[0].inTrash())), "present");
    EXPECT_EQ(steps[1], OperationRecord::Step::created(url("Report.txt")));
    // The snapshot keeps its version as it was.
    EXPECT_EQ(contents(FileUrl::path(versions[0].url)), "second!");
}

} // namespace
} // namespace kestrove::test
