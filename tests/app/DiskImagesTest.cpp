// Disk images handed to Kestrove: an .iso is attached and mounted through the
// disk service (a stand-in on the private bus) and its volume shown in the
// front window; a .dmg and a failed mount say why in an alert; a folder named
// like an image is shown as a folder. The Settings toggle makes Kestrove the
// desktop's handler of disk images and gives the role back.
#include "App/DesktopIntegration.h"
#include "AlertAnswers.h"
#include "App/DiskImages.h"
#include "App/Router.h"
#include "App/SettingsPage.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "common/FakeDiskService.h"
#include "common/TestSupport.h"
#include "platform/SpawnProcess.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class DiskImagesWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    QStringList alerts;

    void SetUp() override {
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" / ") + alert.informativeText);
            return PaneAlert::firstButton;
        });
        DiskImages::setBus(QDBusConnection::SessionBus);
    }
    void TearDown() override {
        test::answerAlerts({});
        DiskImages::setBus(QDBusConnection::SystemBus);
        closeWindowsAndForget();
    }
};

TEST_F(DiskImagesWindowTest, AHandedInImageOpensInTheFrontWindowsPane) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    dir.writeFile("Volume/inside.txt", "x");
    runner.service.mountPoint = dir.path("Volume");
    dir.writeFile("Images/Debian.ISO", "CD001");
    dir.makeFolder("Elsewhere");

    BrowserWindowController* window = BrowserWindowController::open(dir.url("Elsewhere", true));
    window->window()->show();
    settle();
    Router::openURLs({dir.url("Images/Debian.ISO")});
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Volume"); }));
    EXPECT_EQ(BrowserWindowController::all().size(), 1);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    QMutexLocker locked(&runner.service.lock);
    EXPECT_EQ(runner.service.imageStart, QByteArray("CD001"));
}

TEST_F(DiskImagesWindowTest, WithNoWindowTheImagesFolderOpensFirstAndFailuresSayWhy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    runner.service.holds = ImageHolds::nothing;
    dir.writeFile("Images/blank.img", "nothing");
    closeWindowsAndForget();
    Router::openURLs({dir.url("Images/blank.img")});
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    BrowserWindowController* window = BrowserWindowController::all().constFirst();
    EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Images"));
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.value(0), QStringLiteral("The disk image \u201Cblank.img\u201D couldn't be opened. / "
                                              "The disk image holds no volume that can be opened."));
    EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Images"));
}

TEST_F(DiskImagesWindowTest, AnEncryptedImageAsksForItsPasswordUntilItUnlocks) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    runner.service.holds = ImageHolds::lockedVolume;
    dir.makeFolder("Secret");
    runner.service.mountPoint = dir.path("Secret");
    dir.writeFile("secret.img", "LUKS");
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    window->window()->show();
    settle();

    QStringList typed{QStringLiteral("guess"), QStringLiteral("open sesame")};
    QStringList asked;
    test::answerAlerts([&](PaneAlert& alert) {
        asked.append(alert.messageText);
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        EXPECT_TRUE(field && field->echoMode() == QLineEdit::Password);
        if (field && !typed.isEmpty()) field->setText(typed.takeFirst());
        return PaneAlert::firstButton;
    });
    Router::openURLs({dir.url("secret.img")});
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Secret"); }));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Unlock \u201Csecret.img\u201D"),
                                  QStringLiteral("That password doesn't unlock \u201Csecret.img\u201D.")}));

    // Cancel lets the image go.
    test::answerAlerts([](PaneAlert&) { return PaneAlert::firstButton + 1; });
    {
        QMutexLocker guard(&runner.service.lock);
        runner.service.unlocked = false;
        runner.service.calls.clear();
        runner.service.looks = 0;
    }
    Router::openURLs({dir.url("secret.img")});
    EXPECT_TRUE(waitFor([&] {
        QMutexLocker guard(&runner.service.lock);
        return runner.service.calls.contains(QStringLiteral("Delete"));
    }));
}

TEST_F(DiskImagesWindowTest, AppleImagesAreNamedAndAFolderNamedLikeAnImageIsShown) {
    dir.writeFile("Downloads/setup.DMG", "koly");
    dir.makeFolder("Downloads/backup.iso");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("Downloads", true));
    window->window()->show();
    settle();
    Router::openURLs({dir.url("Downloads/setup.DMG")});
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.value(0), QStringLiteral("\u201Csetup.DMG\u201D can't be opened. / Apple disk images (.dmg, "
                                              ".sparseimage) can't be opened on Linux."));
    Router::openURLs({dir.url("Downloads/backup.iso")});
    EXPECT_TRUE(waitFor([&] {
        for (BrowserWindowController* w : BrowserWindowController::all())
            if (FileUrl::path(w->folder()->folder()) == dir.path("Downloads/backup.iso")) return true;
        return false;
    }));
    EXPECT_EQ(alerts.size(), 1);
}

TEST(DiskImageHandler, TheSettingsToggleTakesTheRoleAndGivesItBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
    const QByteArray applications = SupportPaths::dataHome() + "/applications";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
    for (const char* id : {"kestrove.desktop", "mounter.desktop"}) {
        QFile entry(QFile::decodeName(applications + '/' + id));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=X\nExec=true\n"
                    "MimeType=application/x-cd-image;application/x-raw-disk-image;\n");
    }
    SpawnProcess::run("/usr/bin/xdg-mime",
                      {"default", "mounter.desktop", "application/x-cd-image", "application/x-raw-disk-image"});
    ASSERT_EQ(DiskImageHandler::currentHandler(), QByteArray("mounter.desktop"));

    SettingsView view;
    view.show();
    auto* box = view.findChild<QCheckBox*>(QStringLiteral("diskImages"));
    ASSERT_TRUE(box);
    if (auto* tabs = view.findChild<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(box)) tabs->setCurrentIndex(i);
    ASSERT_TRUE(waitFor([&] { return box->isEnabled(); }));
    EXPECT_FALSE(box->isChecked());
    for (const bool on : {true, false}) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        ASSERT_TRUE(waitFor([&] { return box->isEnabled(); }));
        EXPECT_EQ(box->isChecked(), on);
        EXPECT_EQ(DiskImageHandler::isKestrove(), on);
    }
    EXPECT_EQ(DiskImageHandler::currentHandler(), QByteArray("mounter.desktop"));
    // The folder role is a separate one.
    EXPECT_NE(DefaultViewer::currentHandler(), QByteArray("kestrove.desktop"));
}

} // namespace
