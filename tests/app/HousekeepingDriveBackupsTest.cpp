#include "Housekeeping/DriveBackupRuns.h"
#include "Support/NotificationRouter.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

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
