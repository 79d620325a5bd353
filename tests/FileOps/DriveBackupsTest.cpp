/*
 * Follows backup rules from storage through the choice of folder names to real runs. A folder
 * inside the temporary directory plays the drive, and another one takes the trash. Runs decide by
 * modification date, so the tests set dates explicitly after writing, then compare both the counts
 * and the file contents. Several tests run the same rules again, because a repeated run must find
 * its earlier copies and leave them alone.
 */
#include "FileOps/Backups/DriveBackups.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Sets whole seconds, and changes a link itself rather than its target. A failed assertion here
// ends only this helper; the calling test is marked as failed but goes on.
void setModified(const QByteArray& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(DriveBackupsTest, RulesAreStoredAsJsonAndAFolderIsAddedOncePerDrive) {
    UserDefaults defaults(QStringLiteral("drive-backups-test"));
    EXPECT_TRUE(DriveBackups::rules(defaults).isEmpty());
    const QUrl photos = FileUrl::fromPath("/home/u/Photos", true);
    // The same folder comes twice in one call, then again in a second call, and both repeats are
    // dropped. Under another volume ID it counts as a new rule, which leaves two.
    QList<DriveBackups::Rule> rules = DriveBackups::adding({}, "uuid-1", "Disk", {photos, photos});
    rules = DriveBackups::adding(rules, "uuid-1", "Disk", {photos});
    rules = DriveBackups::adding(rules, "uuid-2", "Other", {photos});
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0], (DriveBackups::Rule{"uuid-1", "Disk", "/home/u/Photos"}));
    DriveBackups::setRules(defaults, rules);
    EXPECT_EQ(DriveBackups::rules(defaults), rules);
    // An entry without a destination still decodes, with that field left at its default.
    EXPECT_EQ(DriveBackups::decode(R"([{"volumeID":"a","volumeName":"b","folder":"/c"}])"),
              (QList<DriveBackups::Rule>{{"a", "b", "/c"}}));

    // What doesn't decode counts as no rules.
    for (const char* bad : {"not json", "{}", R"([{"volumeID":1,"volumeName":"b","folder":"/c"}])"})
        EXPECT_TRUE(DriveBackups::decode(bad).isEmpty()) << bad;
    // The same rule when read through the stored value: broken text gives an empty list.
    defaults.setValue(DriveBackups::rulesKey, QStringLiteral("!!"));
    EXPECT_TRUE(DriveBackups::rules(defaults).isEmpty());
}

TEST(DriveBackupsTest, ConflictsMergeFoldersAndReplaceOnlyCopiesMoreThanASecondOlder) {
    // A date passed as nullopt stays unset in the conflict, which stands for an item whose date is
    // unknown. The sizes are equal unless a case sets them.
    const auto conflict = [](bool sourceFolder, bool existingFolder, std::optional<double> source,
                             std::optional<double> existing, int64_t sourceSize = 5,
                             int64_t existingSize = 5) {
        Conflict c;
        c.sourceIsFolder = sourceFolder;
        c.existingIsFolder = existingFolder;
        if (source) c.sourceModified = Date::fromUnix(*source);
        if (existing) c.existingModified = Date::fromUnix(*existing);
        c.sourceSize = sourceSize;
        c.existingSize = existingSize;
        return DriveBackups::answer(c).choice;
    };
    EXPECT_EQ(conflict(true, true, 100, 200), ConflictChoice::merge);
    // Two seconds newer is enough to replace; the next case, with exactly one second, is not.
    EXPECT_EQ(conflict(false, false, 102, 100), ConflictChoice::replace);
    EXPECT_EQ(conflict(false, false, 101, 100), ConflictChoice::skip); // a FAT drive's rounding
    EXPECT_EQ(conflict(false, false, 100, 101), ConflictChoice::skip);
    EXPECT_EQ(conflict(false, false, 100, 200), ConflictChoice::skip); // the drive's copy is newer
    // A different size doesn't outweigh the dates.
    EXPECT_EQ(conflict(false, false, 100, 200, 5, 6), ConflictChoice::skip);
    EXPECT_EQ(conflict(false, false, 100, 100, 5, 6), ConflictChoice::skip); // same age
    // With either date unknown there is no telling which is newer, so the copy on the drive stays.
    EXPECT_EQ(conflict(false, false, std::nullopt, 100), ConflictChoice::skip);
    EXPECT_EQ(conflict(false, false, 300, std::nullopt), ConflictChoice::skip);
    // A file never replaces a folder, however much newer it is.
    EXPECT_EQ(conflict(false, true, 300, 100), ConflictChoice::skip);
    // Each conflict has its own dates, so one answer must not carry over to the rest.
    EXPECT_FALSE(DriveBackups::answer({}).applyToAll);
}

TEST(DriveBackupsTest, RunsCopyNewAndChangedItemsOnlyAndLeaveTheBackupsOwnNewerFiles) {
    TempDir dir;
    dir.makeFolder("drive");
    dir.makeFolder("Photos");
    dir.writeFile("Photos/a.jpg", "a");
    dir.writeFile("Photos/b.jpg", "b");
    setModified(dir.path("Photos/a.jpg"), 1000000);
    setModified(dir.path("Photos/b.jpg"), 1000000);
    // The second folder is never made. Its rule must neither stop the run nor count as a failure.
    const QList<DriveBackups::Rule> rules{{"id", "drive", QString::fromUtf8(dir.path("Photos"))},
                                          {"id", "drive", QString::fromUtf8(dir.path("Vanished"))}};
    const QUrl drive = dir.url("drive", true);
    const TrashCan trash = TrashCan::folder(dir.url("trash", true));

    // The first run copies the folder whole: one item.
    EXPECT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{1, 0}));
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Photos/a.jpg")), "a");

    // Nothing is copied, and nothing is counted as a newer copy either. That needs the copies to
    // carry their source's date: with the time of copying they would all look newer than files
    // dated 1000000.
    EXPECT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{0, 0}));

    // One edited file, one new file; a backup copy edited on the drive
    // (newer than its source) is kept and counted.
    dir.writeFile("Photos/a.jpg", "a2");
    // Writing sets the current time, so the date has to be set afterwards. At 2000000 the source
    // is newer than the copy's 1000000 and replaces it.
    setModified(dir.path("Photos/a.jpg"), 2000000);
    dir.writeFile("Photos/c.jpg", "c");
    dir.writeFile("drive/Kestrove Backups/Photos/b.jpg", "mine");
    setModified(dir.path("drive/Kestrove Backups/Photos/b.jpg"), 3000000);
    // The counts are copied, failed and newer copies kept: a.jpg and c.jpg, none, and b.jpg.
    EXPECT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{2, 0, 1}));
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Photos/a.jpg")), "a2");
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Photos/b.jpg")), "mine");

    // Rules whose folders all vanished copy nothing.
    EXPECT_EQ(DriveBackups::run({rules[1]}, drive, trash), (DriveBackups::Counts{0, 0}));
}

TEST(DriveBackupsTest, AnOlderVersionPutBackNeverMakesTheDrivesCopyOlder) {
    TempDir dir;
    dir.makeFolder("drive");
    // All four start with the same contents and date, so each difference after the first run comes
    // from the edits below.
    for (const char* name : {"Docs/older.txt", "Docs/kept.txt", "Docs/same.txt", "Docs/newer.txt"}) {
        dir.writeFile(name, "version 1");
        setModified(dir.path(name), 2000000);
    }
    const QList<DriveBackups::Rule> rules{{"id", "drive", QString::fromUtf8(dir.path("Docs")), {}}};
    const QUrl drive = dir.url("drive", true);
    const TrashCan trash = TrashCan::folder(dir.url("trash", true));
    ASSERT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{1, 0}));

    // An older version put back (other size, older time), an edit that kept
    // size and time, and a newer edit.
    dir.writeFile("Docs/older.txt", "v0");
    setModified(dir.path("Docs/older.txt"), 1000000);
    // Both versions are nine bytes long, so with the date put back nothing but the contents
    // differs.
    dir.writeFile("Docs/kept.txt", "version 2");
    setModified(dir.path("Docs/kept.txt"), 2000000);
    dir.writeFile("Docs/newer.txt", "version 2");
    // Two seconds ahead of the copy, just past the one second of tolerance.
    setModified(dir.path("Docs/newer.txt"), 2000002);
    const DriveBackups::Counts counts = DriveBackups::run(rules, drive, trash);
    // newer.txt is copied and older.txt is the newer copy kept; kept.txt and same.txt count as
    // unchanged.
    EXPECT_EQ(counts, (DriveBackups::Counts{1, 0, 1}));
    EXPECT_EQ(
        DriveBackups::body(counts),
        QStringLiteral("1 new or changed item copied and checked. 1 newer copy on the drive was kept."));
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Docs/older.txt")), "version 1");
    // Equal size and date pass for unchanged, so this edit does not reach the drive.
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Docs/kept.txt")), "version 1");
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Docs/same.txt")), "version 1");
    EXPECT_EQ(test::readFile(dir.path("drive/Kestrove Backups/Docs/newer.txt")), "version 2");
    // older.txt is still behind its copy, so it is counted again on each run until the dates
    // change.
    EXPECT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{0, 0, 1}));
}

TEST(DriveBackupsTest, AStoppedRunLeavesWhatIsInPlaceAndSaysSo) {
    TempDir dir;
    dir.makeFolder("drive");
    dir.writeFile("A/a.txt", "a");
    dir.writeFile("B/b.txt", "b");
    const QList<DriveBackups::Rule> rules{{"id", "drive", QString::fromUtf8(dir.path("A")), {}},
                                          {"id", "drive", QString::fromUtf8(dir.path("B")), {}}};
    QStringList folders;
    DriveBackups::RunWatch watch;
    // Progress can be reported many times for one folder, so each name is noted once, in the order
    // the folders begin.
    watch.progress = [&](const QString& folder, const TransferProgress&) {
        if (!folders.contains(folder)) folders.append(folder);
    };
    // Stops once the first folder is in place.
    watch.stopped = [&] { return test::exists(dir.path("drive/Kestrove Backups/A/a.txt")); };
    const DriveBackups::Counts counts =
        DriveBackups::run(rules, dir.url("drive", true), TrashCan::folder(dir.url("trash", true)), watch);
    // A stop is not a failure: the finished folder stays counted, and the second one never reports
    // progress or appears on the drive.
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(counts.copied, 1);
    EXPECT_EQ(folders, QStringList{"A"});
    EXPECT_FALSE(test::exists(dir.path("drive/Kestrove Backups/B")));
    EXPECT_EQ(DriveBackups::body(counts),
              QStringLiteral("1 new or changed item copied and checked. Stopped before the end."));
}

TEST(DriveBackupsTest, FoldersOfOneNameBackUpUnderNamesOfTheirOwn) {
    TempDir dir;
    dir.makeFolder("drive");
    // Three folders are called Docs and two of those have a parent called Personal, so the
    // parent's name alone can't tell them apart. The last differs from the first only in case,
    // which drives that ignore case would treat as one name.
    dir.writeFile("Work/Docs/a.txt", "work");
    dir.writeFile("Personal/Docs/a.txt", "personal");
    dir.writeFile("Old/Personal/Docs/a.txt", "old");
    dir.writeFile("Other/docs/b.txt", "other");
    const auto url = [&](const char* folder) { return dir.url(folder, true); };
    const QList<DriveBackups::Rule> rules = DriveBackups::adding(
        {}, "id", "drive",
        {url("Work/Docs"), url("Personal/Docs"), url("Old/Personal/Docs"), url("Other/docs")});
    QStringList given;
    for (const DriveBackups::Rule& rule : rules)
        given.append(rule.destination);
    // An empty destination means the folder's plain name, which the first one gets. The third
    // would also be "Docs (Personal)", so it takes a number.
    EXPECT_EQ(given, (QStringList{"", "Docs (Personal)", "Docs (Personal 2)", "docs (Other)"}));
    EXPECT_EQ(DriveBackups::decode(DriveBackups::encode(rules)), rules);
    // Another drive's names don't count; a folder at the top has no parent to name.
    EXPECT_EQ(DriveBackups::adding(rules, "id2", "other", {url("Personal/Docs")}).last().destination,
              QString());
    // "/Docs" has no parent name to add, so the second one gets a bare number.
    EXPECT_EQ(DriveBackups::destinations(
                  {{"id", "d", "/Docs", {}}, {"id", "d", "/home/Docs", {}}, {"id", "d", "/Docs", {}}}),
              (QStringList{"Docs", "Docs (home)", "Docs (2)"}));

    const QUrl drive = dir.url("drive", true);
    const TrashCan trash = TrashCan::folder(dir.url("trash", true));
    EXPECT_EQ(DriveBackups::run(rules, drive, trash).failed, 0);
    const QByteArray backups = "drive/Kestrove Backups/";
    EXPECT_EQ(test::readFile(dir.path(backups + "Docs/a.txt")), "work");
    EXPECT_EQ(test::readFile(dir.path(backups + "Docs (Personal)/a.txt")), "personal");
    EXPECT_EQ(test::readFile(dir.path(backups + "Docs (Personal 2)/a.txt")), "old");
    EXPECT_EQ(test::readFile(dir.path(backups + "docs (Other)/b.txt")), "other");
    // Each source finds its own copy again. If two shared a folder, their a.txt files would meet
    // there.
    EXPECT_EQ(DriveBackups::run(rules, drive, trash), (DriveBackups::Counts{0, 0}));

    // Rules stored before destinations were given keep their folders apart too.
    QList<DriveBackups::Rule> stored = rules;
    for (DriveBackups::Rule& rule : stored)
        rule.destination.clear();
    // Names are worked out from the rules in their order, so the same list gives the same names
    // with or without stored destinations.
    EXPECT_EQ(DriveBackups::destinations(stored), DriveBackups::destinations(rules));
    // Zero copies shows that the older rules lead to the folders already on the drive.
    EXPECT_EQ(DriveBackups::run(stored, drive, trash), (DriveBackups::Counts{0, 0}));
    EXPECT_EQ(test::readFile(dir.path(backups + "Docs/a.txt")), "work");
}

TEST(DriveBackupsTest, AnUnreadableSourceFileIsCountedAsFailed) {
    // Root ignores the permission bits, so the file below would be copied without an error.
    if (test::runningAsRoot()) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    dir.makeFolder("drive");
    dir.makeFolder("Docs");
    dir.writeFile("Docs/ok.txt", "ok");
    dir.writeFile("Docs/locked.txt", "secret");
    // Mode 0 stops the file from being opened, while its folder can still be listed.
    ASSERT_EQ(::chmod(dir.path("Docs/locked.txt").constData(), 0), 0);
    const DriveBackups::Counts counts =
        DriveBackups::run({{"id", "drive", QString::fromUtf8(dir.path("Docs"))}}, dir.url("drive", true),
                          TrashCan::folder(dir.url("trash", true)));
    EXPECT_EQ(counts.failed, 1);
}

TEST(DriveBackupsTest, NotificationTexts) {
    EXPECT_EQ(DriveBackups::title("Backup Disk"), QStringLiteral("Backed up to \u201cBackup Disk\u201d"));
    EXPECT_EQ(DriveBackups::body({1, 0}), QStringLiteral("1 new or changed item copied and checked."));
    // Zero takes the plural; only exactly one is singular.
    EXPECT_EQ(DriveBackups::body({0, 0}), QStringLiteral("0 new or changed items copied and checked."));
    // Any failure switches to the shorter text, which gives both numbers.
    EXPECT_EQ(DriveBackups::body({3, 1}), QStringLiteral("3 copied, 1 couldn't be."));
}
