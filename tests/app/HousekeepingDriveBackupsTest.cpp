#include "Housekeeping/DriveBackupRuns.h"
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

TEST(HousekeepingDriveBackups, SettingUpStoresTheFoldersRunsAtOnceAndNotifies) {
    TempDir dir;
    dir.makeFolder("Backup Disk");
    dir.makeFolder("Photos");
    dir.writeFile("Photos/a.jpg", "a");
    struct DriveBackupsSink : NotificationSink {
        QList<QPair<QString, QString>> posted;
        void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
            posted.append({title, body});
        }
    } sink;
    NotificationRouter::shared().setSink(&sink);
    QList<QPair<QString, QString>>& posted = sink.posted;
    struct Host final : DriveBackups::Host {
        QString id = QStringLiteral("uuid-1");
        QList<QUrl> chosen;
        QString asked;
        std::optional<QString> volumeID(const QUrl&) override { return id; }
        QList<QUrl> chooseFolders(QWidget*, const QString& message) override {
            asked = message;
            return chosen;
        }
    } host;
    host.chosen = {dir.url("Photos", true)};
    const QString& asked = host.asked;
    DriveBackups::setHost(&host);
    const QUrl drive = dir.url("Backup Disk", true);
    DriveBackups::setUp(drive);
    ASSERT_TRUE(test::waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral("Choose folders to back up to \u201cBackup Disk\u201d whenever it's connected."));
    EXPECT_EQ(DriveBackups::rules(UserDefaults::standard()),
              (QList<DriveBackups::Rule>{{"uuid-1", "Backup Disk", FileName::decode(dir.path("Photos"))}}));
    EXPECT_EQ(posted[0], (QPair<QString, QString>{QStringLiteral("Backed up to \u201cBackup Disk\u201d"),
                                                  QStringLiteral("1 new or changed item copied and checked.")}));
    EXPECT_TRUE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos/a.jpg")));

    // Mounting again with nothing changed still reports, with 0.
    DriveBackups::volumeMounted(drive);
    ASSERT_TRUE(test::waitFor([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[1].second, QStringLiteral("0 new or changed items copied and checked."));

    // A drive of another id has no rules: nothing runs.
    host.id = QStringLiteral("uuid-2");
    DriveBackups::volumeMounted(drive);
    test::runFor(300);
    EXPECT_EQ(posted.size(), 2);

    DriveBackups::setRules(UserDefaults::standard(), {});
    DriveBackups::setHost(nullptr);
    NotificationRouter::shared().setSink(nullptr);
}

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
        QSemaphore release;
        std::optional<QString> volumeID(const QUrl&) override {
            release.acquire();
            return QStringLiteral("uuid-1");
        }
        QList<QUrl> chooseFolders(QWidget*, const QString&) override { return {}; }
    } host;
    DriveBackups::setHost(&host);
    DriveBackups::setRules(UserDefaults::standard(),
                           {{"uuid-1", "Backup Disk", FileName::decode(dir.path("Photos"))}});
    const QUrl drive = dir.url("Backup Disk", true);

    const auto rowOf = [] {
        ProgressPanelController::Job* found = nullptr;
        for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
            if (job->title() == QStringLiteral("Backing up to \u201cBackup Disk\u201d")) found = job;
        return found;
    };
    bool finished = false;
    DriveBackups::runBackups(drive, [&](const DriveBackups::Counts&) { finished = true; });
    ProgressPanelController::Job* row = rowOf();
    ASSERT_TRUE(row);
    row->stop();
    host.release.release();
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_EQ(sink.bodies, QStringList{"0 new or changed items copied and checked. Stopped before the end."});
    EXPECT_FALSE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos")));
    EXPECT_FALSE(rowOf());

    // The next run copies what the stopped one left.
    finished = false;
    host.release.release();
    DriveBackups::runBackups(drive, [&](const DriveBackups::Counts&) { finished = true; });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_TRUE(test::exists(dir.path("Backup Disk/Kestrove Backups/Photos/a.jpg")));
    EXPECT_FALSE(rowOf());

    DriveBackups::setRules(UserDefaults::standard(), {});
    DriveBackups::setHost(nullptr);
    NotificationRouter::shared().setSink(nullptr);
}
