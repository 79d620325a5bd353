/*
 * Takes drive backups from the choice of folders to the copied files, the closing notification and
 * the progress row, on real temporary folders. A fake host supplies the drive's id, an answering
 * desk the chosen folders, and a sink records what is posted. Host and sink are locals installed
 * process-wide, so the end of each test puts null back and empties the stored rules. Results come
 * in later, so the tests wait for a posted message or the finished callback before they look at
 * the disk.
 */
#include "Housekeeping/DriveBackupRuns.h"
#include "DeskTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Support/NotificationRouter.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QSemaphore>
#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

// Setting up asks the desk for several folders at once; a cancel stores
// nothing, and the folders chosen (a name that isn't UTF-8 among them) are
// stored and backed up at once.
TEST(HousekeepingDriveBackups, SettingUpStoresTheFoldersRunsAtOnceAndNotifies) {
    TempDir dir;
    dir.makeFolder("Backup Disk");
    dir.makeFolder("Photos");
    dir.writeFile("Photos/a.jpg", "a");
    // E9 opens a three-byte sequence in UTF-8 but a space follows it, and FF never occurs there,
    // so the name survives only where paths are kept as bytes.
    dir.writeFile("Caf\xE9 \xFF/b.txt", "b");
    struct DriveBackupsSink : NotificationSink {
        QList<QPair<QString, QString>> posted;
        void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
            posted.append({title, body});
        }
    } sink;
    NotificationRouter::shared().setSink(&sink);
    QList<QPair<QString, QString>>& posted = sink.posted;
    struct Host final : DriveBackups::Host {
        // Changeable, so that the same folder can pose as another drive later on.
        QString id = QStringLiteral("uuid-1");
        std::optional<QString> volumeID(const QUrl&) override { return id; }
    } host;
    DriveBackups::setHost(&host);
    test::AnsweringDesk desk;
    const QUrl drive = dir.url("Backup Disk", true);
    DriveBackups::setUp(drive); // cancelled
    ASSERT_TRUE(test::waitFor([&] { return desk.asked.size() == 1; }));
    // Used only before the second setUp: another question grows the list, which may move its
    // elements.
    const Desk::FileQuestion& asked = desk.asked.first();
    EXPECT_EQ(
        asked.title,
        QStringLiteral("Choose folders to back up to \u201cBackup Disk\u201d whenever it's connected."));
    EXPECT_EQ(asked.pick, Desk::FileQuestion::Pick::folders);
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Back Up"));
    EXPECT_TRUE(DriveBackups::rules(UserDefaults::standard()).isEmpty());

    desk.answers.push_back({dir.url("Photos", true), dir.url("Caf\xE9 \xFF", true)});
    DriveBackups::setUp(drive);
    // The message marks the end of the run: rules and copies are checked below with no further
    // wait.
    ASSERT_TRUE(test::waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(desk.asked.size(), 2);
    // One rule for each folder, in the order chosen, with the drive's id and name repeated in
    // both.
    EXPECT_EQ(
        DriveBackups::rules(UserDefaults::standard()),
        (QList<DriveBackups::Rule>{{"uuid-1", "Backup Disk", FileName::decode(dir.path("Photos"))},
                                   {"uuid-1", "Backup Disk", FileName::decode(dir.path("Caf\xE9 \xFF"))}}));
    // The count runs over both rules: one file in each folder gives 2, in a single message.
    EXPECT_EQ(posted[0],
              (QPair<QString, QString>{QStringLiteral("Backed up to \u201cBackup Disk\u201d"),
                                       QStringLiteral("2 new or changed items copied and checked.")}));
    EXPECT_TRUE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos/a.jpg")));
    EXPECT_TRUE(test::exists(dir.path("Backup Disk/Kestrove Backups/Caf\xE9 \xFF/b.txt")));

    // Mounting again with nothing changed still reports, with 0.
    DriveBackups::volumeMounted(drive);
    ASSERT_TRUE(test::waitFor([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[1].second, QStringLiteral("0 new or changed items copied and checked."));

    // A drive of another id has no rules: nothing runs.
    host.id = QStringLiteral("uuid-2");
    DriveBackups::volumeMounted(drive);
    // There is no event to wait for when nothing should happen, so the loop turns for a while to
    // let an unwanted run show itself.
    test::runFor(300);
    EXPECT_EQ(posted.size(), 2);

    DriveBackups::setRules(UserDefaults::standard(), {});
    DriveBackups::setHost(nullptr);
    NotificationRouter::shared().setSink(nullptr);
}

// Holds the run at the id lookup, so that the stop arrives before a single file is copied. The
// lookup has to happen off this thread: acquire would otherwise block the very code that releases
// it.
TEST(HousekeepingDriveBackups, ARunHasAProgressRowWhoseStopLeavesTheRestForTheNextRun) {
    TempDir dir;
    dir.makeFolder("Backup Disk");
    dir.writeFile("Photos/a.jpg", "a");
    struct Sink : NotificationSink {
        QStringList bodies;
        void deliver(const QString&, const QString& body, const std::optional<QUrl>&) override {
            bodies.append(body);
        }
    } sink;
    NotificationRouter::shared().setSink(&sink);
    // The drive's id comes only once the test lets it.
    struct Host final : DriveBackups::Host {
        // Starts with no permits, and the test gives one for each run, so a run can look the id up
        // only once.
        QSemaphore release;
        std::optional<QString> volumeID(const QUrl&) override {
            release.acquire();
            return QStringLiteral("uuid-1");
        }
    } host;
    DriveBackups::setHost(&host);
    DriveBackups::setRules(UserDefaults::standard(),
                           {{"uuid-1", "Backup Disk", FileName::decode(dir.path("Photos"))}});
    const QUrl drive = dir.url("Backup Disk", true);

    // Finds the row by its title, or null. It is looked up afresh each time because the row goes
    // away when the run ends.
    const auto rowOf = [] {
        ProgressPanelController::Job* found = nullptr;
        for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
            if (job->title() == QStringLiteral("Backing up to \u201cBackup Disk\u201d")) found = job;
        return found;
    };
    bool finished = false;
    DriveBackups::runBackups(drive, [&](const DriveBackups::Counts&) { finished = true; });
    // No wait here: the row must be there when runBackups returns, even though the drive's id is
    // still unknown.
    ProgressPanelController::Job* row = rowOf();
    ASSERT_TRUE(row);
    // Stop comes before the release. The other way round, the worker could copy a.jpg first and
    // the count would be 1.
    row->stop();
    host.release.release();
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    // The whole list is compared, so a stopped run posts exactly one message too.
    EXPECT_EQ(sink.bodies, QStringList{"0 new or changed items copied and checked. Stopped before the end."});
    EXPECT_FALSE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos")));
    EXPECT_FALSE(rowOf());

    // The next run copies what the stopped one left.
    finished = false;
    // The permit is given ahead, so this run passes the lookup without being held.
    host.release.release();
    DriveBackups::runBackups(drive, [&](const DriveBackups::Counts&) { finished = true; });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_TRUE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos/a.jpg")));
    EXPECT_FALSE(rowOf());

    DriveBackups::setRules(UserDefaults::standard(), {});
    DriveBackups::setHost(nullptr);
    NotificationRouter::shared().setSink(nullptr);
}
