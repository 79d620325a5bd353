// Disk images handed to Kestrove: an .iso is attached and mounted through the
// disk service (a stand-in on the private bus) and its volume shown in the
// front window; a .dmg is converted to a raw image first; images that can't
// be opened and a failed mount say why in an alert; a folder named
// like an image is shown as a folder. The Settings toggle makes Kestrove the
// desktop's handler of disk images and gives the role back.
#include "App/DiskImages.h"
#include "AlertAnswers.h"
#include "App/DesktopIntegration.h"
#include "App/Router.h"
#include "App/SettingsPage.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/PaneServices.h"
#include "Browser/PaneVaultCommands.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/VolumeEject.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "ShellWiring.h"
#include "Sidebar/SidebarSections.h"
#include "common/EncryptedAppleImage.h"
#include "common/FakeDiskService.h"
#include "common/TestSupport.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SpawnProcess.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The question asked before an image handed in is opened, as the alerts record it.
QString question(const QString& name) {
    return QStringLiteral(
               "Open the disk image \u201C%1\u201D? / Another program asked Kestrove to open it. Opening "
               "attaches the image and mounts the volume it holds. Open it only if you meant to.")
        .arg(name);
}

// The desktop as the pane hands it a file: Kestrove is the disk images' application.
struct KestroveOpensImages final : DesktopOpener {
    void open(const QUrl& url) override { Router::openURLs({url}); }
};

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

    // Opens a window on the folder and opens the image `name` from its pane,
    // as a double-click does; the pane, or null when the image isn't listed.
    FolderViewController* openFromPane(const QByteArray& folder, QStringView name) {
        BrowserWindowController* window = BrowserWindowController::open(dir.url(folder, true));
        window->window()->show();
        settle();
        FolderViewController* pane = window->folder();
        FileItem item;
        if (!waitFor([&] {
                for (const FileItem& shown : pane->visibleItems())
                    if (shown.name == name) item = shown;
                return !item.name.isEmpty();
            }))
            return nullptr;
        pane->open({item}, false);
        return pane;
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
    EXPECT_EQ(alerts, QStringList{question(QStringLiteral("Debian.ISO"))});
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
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts.value(0), question(QStringLiteral("blank.img")));
    EXPECT_EQ(alerts.value(1), QStringLiteral("The disk image \u201Cblank.img\u201D couldn't be opened. / "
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
        if (!alert.accessoryView) return PaneAlert::firstButton; // "Open"
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        EXPECT_TRUE(field && field->echoMode() == QLineEdit::Password);
        if (field && !typed.isEmpty()) field->setText(typed.takeFirst());
        return PaneAlert::firstButton;
    });
    Router::openURLs({dir.url("secret.img")});
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Secret"); }));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Open the disk image \u201Csecret.img\u201D?"),
                                  QStringLiteral("Unlock \u201Csecret.img\u201D"),
                                  QStringLiteral("That password doesn't unlock \u201Csecret.img\u201D.")}));

    // Cancel lets the image go.
    test::answerAlerts([](PaneAlert& alert) {
        return alert.accessoryView ? PaneAlert::firstButton + 1 : PaneAlert::firstButton;
    });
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

// The first bytes of a LUKS volume: its magic, version and identity.
QByteArray luksHeader(const QUuid& id) {
    QByteArray header("LUKS\xba\xbe\x00\x02", 8);
    header.append(QByteArray(168 - header.size(), '\0'));
    header.append(id.toString(QUuid::WithoutBraces).toLatin1());
    header.append(QByteArray(4096 - header.size(), '\0'));
    return header;
}

TEST(EncryptedVolumeId, IsReadFromTheHeaderOfALuksImageOnly) {
    TempDir dir;
    const QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("a.img", luksHeader(id))), id);
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("cd.iso", QByteArray(4096, 'C'))),
              std::nullopt);
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("short.img", "LUKS\xba\xbe")), std::nullopt);
    QByteArray noId = luksHeader(id);
    noId.replace(168, 36, QByteArray(36, 'x'));
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("bad.img", noId)), std::nullopt);
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.path("missing.img")), std::nullopt);
}

// Ticked at unlocking, an image's password is kept in the keyring and
// unlocks it the next time without a question; a kept password that no
// longer unlocks it is forgotten and asked for; the image's context menu
// forgets a kept one.
TEST_F(DiskImagesWindowTest, AnImagesPasswordIsKeptWhenTickedAndForgottenFromItsMenu) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "no Secret Service on this session bus";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    runner.service.holds = ImageHolds::lockedVolume;
    dir.makeFolder("Secret");
    runner.service.mountPoint = dir.path("Secret");
    const QUuid id = QUuid::createUuid();
    dir.writeFile("Images/secret.img", luksHeader(id));
    const QUrl image = dir.url("Images/secret.img");
    const RemoteKeychain keychain{QString::fromLatin1(PaneVaultCommands::imageKeyringService)};
    const auto restart = [&] {
        QMutexLocker guard(&runner.service.lock);
        runner.service.unlocked = false;
        runner.service.calls.clear();
    };
    BrowserWindowController* window = BrowserWindowController::open(dir.url("Images", true));
    window->window()->show();
    settle();
    QStringList asked;
    QString typed = QStringLiteral("open sesame");
    test::answerAlerts([&](PaneAlert& alert) {
        if (!alert.accessoryView) return PaneAlert::firstButton; // "Open"
        asked.append(alert.messageText);
        EXPECT_TRUE(alert.showsSuppressionButton);
        EXPECT_EQ(alert.suppressionButton()->text(), QStringLiteral("Remember the password in the keyring"));
        alert.suppressionButton()->setChecked(true);
        qobject_cast<QLineEdit*>(alert.accessoryView.data())->setText(typed);
        return PaneAlert::firstButton;
    });
    const auto openAndWait = [&] {
        window->folder()->goTo(dir.url("Images", true));
        EXPECT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
        Router::openURLs({image});
        return waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Secret"); });
    };

    ASSERT_TRUE(openAndWait());
    EXPECT_EQ(asked, QStringList{QStringLiteral("Unlock \u201Csecret.img\u201D")});
    ASSERT_TRUE(waitFor([&] { return keychain.get(id) == QStringLiteral("open sesame"); }));
    EXPECT_TRUE(waitFor([&] { return PaneVaultCommands::hasSavedPassword(image); }));

    // Kept: no question the next time.
    restart();
    asked.clear();
    ASSERT_TRUE(openAndWait());
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u'\n').toStdString();

    // The image's password changed: the kept one is forgotten and the plain question asked.
    restart();
    {
        QMutexLocker guard(&runner.service.lock);
        runner.service.passphrase = QStringLiteral("new words");
    }
    typed = QStringLiteral("new words");
    asked.clear();
    ASSERT_TRUE(openAndWait());
    EXPECT_EQ(asked, QStringList{QStringLiteral("Unlock \u201Csecret.img\u201D")});
    ASSERT_TRUE(waitFor([&] { return keychain.get(id) == QStringLiteral("new words"); }));

    // Forgotten from the context menu of the image in its folder.
    FolderViewController* pane = window->folder();
    pane->goTo(dir.url("Images", true));
    ASSERT_TRUE(
        waitFor([&] { return pane->isListed() && FileUrl::path(pane->folder()) == dir.path("Images"); }));
    pane->select({image}, false);
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("forgetImagePassword:"), nullptr); }));
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    QAction* forget = nullptr;
    std::function<void(QMenu*)> find = [&](QMenu* in) {
        for (QAction* action : in->actions()) {
            if (action->text() == QStringLiteral("Forget Saved Password for This Image")) forget = action;
            if (action->menu()) find(action->menu());
        }
    };
    find(menu.get());
    ASSERT_TRUE(forget);
    forget->trigger();
    EXPECT_TRUE(waitFor([&] { return !keychain.get(id).has_value(); }));
    EXPECT_FALSE(pane->validate(QStringLiteral("forgetImagePassword:"), nullptr));
}

TEST_F(DiskImagesWindowTest, AnImageHandedInIsMountedOnlyWhenTheUserSaysSoUnlessOpenedHere) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    dir.writeFile("Downloads/setup\u202Eosi.exe.iso", "CD001");
    const QUrl image = dir.url("Downloads/setup\u202Eosi.exe.iso");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("Downloads", true));
    window->window()->show();
    settle();

    // A browser hands the download over (D-Bus, or a second start): the user is asked, and says no.
    QStringList buttons;
    QString drawn;
    test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText + QStringLiteral(" / ") + alert.informativeText);
        for (ModalButton* button : alert.buttons())
            buttons.append(button->text());
        if (auto* label = alert.panel()->findChild<QLabel*>(QStringLiteral("PaneAlertMessage")))
            drawn = label->text();
        return PaneAlert::firstButton + 1;
    });
    Router::openURLs({image});
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{question(QStringLiteral("setup\u202Eosi.exe.iso"))});
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Open"), QStringLiteral("Cancel")}));
    EXPECT_EQ(drawn,
              QStringLiteral("Open the disk image \u201C\u2068setup\u27E8RLO\u27E9osi.exe.iso\u2069\u201D?"));
    runFor(300);
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.calls.isEmpty()) << runner.service.calls.join(u' ').toStdString();
        EXPECT_TRUE(runner.service.imageStart.isEmpty());
    }
    EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Downloads"));

    // Opened in the pane, the image comes back from the desktop and is mounted without a question.
    alerts.clear();
    KestroveOpensImages desktop;
    DesktopOpener* const before = std::exchange(PaneServices::application().desktop, &desktop);
    DiskImages::noteOpenings();
    FolderViewController* pane = window->folder();
    FileItem item;
    ASSERT_TRUE(waitFor([&] {
        for (const FileItem& shown : pane->visibleItems())
            if (shown.url() == image) item = shown;
        return !item.name.isEmpty();
    }));
    pane->open({item}, false);
    const bool mounted =
        waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Volume"); });
    PaneServices::application().desktop = before;
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

TEST_F(DiskImagesWindowTest, AnImageOpenedInAPaneIsMountedReadOnlyWithoutTheDesktop) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    dir.writeFile("Images/Debian.iso", "CD001");
    ShellWiring shell;
    // Whatever reaches the desktop is noted, and goes no further.
    struct Noted final : DesktopOpener {
        QList<QUrl> opened;
        void open(const QUrl& url) override { opened.append(url); }
    } desktop;
    DesktopOpener* const before = std::exchange(PaneServices::application().desktop, &desktop);
    FolderViewController* pane = openFromPane("Images", u"Debian.iso");
    ASSERT_TRUE(pane);
    const bool mounted = waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); });
    PaneServices::application().desktop = before;
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    QMutexLocker locked(&runner.service.lock);
    EXPECT_EQ(runner.service.imageStart, QByteArray("CD001"));
    EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
}

// An Apple disk image (UDIF) as the test writes it: the raw bytes in two
// chunks, the first stored as it is, the second zlib-compressed, then the
// property list whose "blkx" entry lists the chunks, then the trailer.
QByteArray appleImage(const QByteArray& raw) {
    const auto big = [](quint64 value, int bytes) {
        QByteArray out(bytes, '\0');
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            out[i] = char(value & 0xff);
        return out;
    };
    const qsizetype half = raw.size() / 1024 * 512;
    const QByteArray stored = raw.left(half);
    const QByteArray packed = qCompress(raw.mid(half)).mid(4); // without Qt's length prefix
    const QByteArray data = stored + packed;
    const quint64 sectors = quint64(raw.size()) / 512;
    struct Run {
        quint32 type;
        quint64 sector, count, at, length;
    };
    const QList<Run> runs{{0x00000001, 0, quint64(half) / 512, 0, quint64(stored.size())},
                          {0x80000005, quint64(half) / 512, sectors - quint64(half) / 512,
                           quint64(stored.size()), quint64(packed.size())},
                          {0xffffffff, sectors, 0, quint64(data.size()), 0}};
    QByteArray table = "mish" + big(1, 4) + big(0, 8) + big(sectors, 8) + big(0, 8) + big(0, 4) + big(0, 4) +
                       QByteArray(24, '\0') + big(2, 4) + QByteArray(12, '\0') + QByteArray(120, '\0') +
                       big(quint64(runs.size()), 4);
    for (const Run& run : runs)
        table += big(run.type, 4) + big(0, 4) + big(run.sector, 8) + big(run.count, 8) + big(run.at, 8) +
                 big(run.length, 8);
    const QByteArray list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "<key>resource-fork</key>\n<dict>\n<key>blkx</key>\n<array>\n<dict>\n"
                            "<key>Data</key>\n<data>" +
                            table.toBase64() +
                            "</data>\n<key>Name</key>\n<string>whole disk (Apple_HFS : 0)</string>\n"
                            "</dict>\n</array>\n</dict>\n</dict>\n</plist>\n";
    QByteArray trailer = "koly" + big(4, 4) + big(512, 4) + big(1, 4) + big(0, 8) + big(0, 8) +
                         big(quint64(data.size()), 8) + big(0, 8) + big(0, 8) + big(1, 4) + big(1, 4);
    trailer = trailer.leftJustified(216, '\0') + big(quint64(data.size()), 8) + big(quint64(list.size()), 8);
    trailer = trailer.leftJustified(488, '\0') + big(1, 4) + big(sectors, 8);
    return data + list + trailer.leftJustified(512, '\0');
}

// Raw bytes that no two sectors share.
QByteArray rawDisk(int sectors) {
    QByteArray raw(sectors * 512, '\0');
    for (qsizetype i = 0; i < raw.size(); ++i)
        raw[i] = char((i * 7 + i / 512) % 251);
    return raw;
}

QStringList convertedCopies() {
    return QDir(QFile::decodeName(DiskImageMount::convertedImagesFolder())).entryList(QDir::Files);
}

// PATH for the length of a test.
struct ProgramPath {
    QByteArray before = qgetenv("PATH");
    explicit ProgramPath(const QByteArray& path) { qputenv("PATH", path); }
    ~ProgramPath() { qputenv("PATH", before); }
};

TEST_F(DiskImagesWindowTest, AnAppleImageOpenedInAPaneIsConvertedAndAttachedReadOnly) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        GTEST_SKIP() << "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    const QByteArray raw = rawDisk(24);
    dir.writeFile("Images/Setup.DMG", appleImage(raw));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Setup.DMG");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.imageBytes == raw)
            << runner.service.imageBytes.size() << " bytes attached";
        EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
    }
    // The converted copy is the loop device's alone now; the user's image is as it was.
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(QFile::decodeName(DiskImageMount::convertedImagesFolder())).permissions() &
                 others);
    QFile image(QFile::decodeName(dir.path("Images/Setup.DMG")));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), appleImage(raw));
}

// An encrypted Apple image opened in a pane asks for its password, asks
// again after a wrong one, and with the right one is decrypted, converted
// and attached read-only, leaving no copy in the cache. One whose
// encryption header is damaged says so once a password is given.
TEST_F(DiskImagesWindowTest, AnEncryptedAppleImageAsksItsPasswordThenOpensReadOnly) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        GTEST_SKIP() << "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    const QByteArray raw = rawDisk(24);
    dir.writeFile("Images/Secret.dmg", encryptAppleImage(appleImage(raw)));
    dir.writeFile("Images/Broken.dmg", QByteArray("encrcdsa") + QByteArray(4096, 'x'));

    QStringList typed{QStringLiteral("guess"), QStringLiteral("open sesame")};
    QStringList asked;
    test::answerAlerts([&](PaneAlert& alert) {
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        asked.append(field ? alert.messageText
                           : alert.messageText + QStringLiteral(" / ") + alert.informativeText);
        EXPECT_TRUE(!alert.accessoryView || (field && field->echoMode() == QLineEdit::Password));
        if (field) {
            // The image's identity names its keyring entry, as a LUKS volume's does.
            EXPECT_TRUE(alert.showsSuppressionButton);
            if (alert.showsSuppressionButton) alert.suppressionButton()->setChecked(true);
            if (!typed.isEmpty()) field->setText(typed.takeFirst());
        }
        return PaneAlert::firstButton;
    });
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Secret.dmg");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); }));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Unlock \u201CSecret.dmg\u201D"),
                                  QStringLiteral("That password doesn't unlock \u201CSecret.dmg\u201D.")}));
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.imageBytes == raw)
            << runner.service.imageBytes.size() << " bytes attached";
        EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
    }
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    if (RemoteKeychain::isAvailable()) {
        const RemoteKeychain keychain{QString::fromLatin1(PaneVaultCommands::imageKeyringService)};
        EXPECT_TRUE(
            waitFor([&] { return keychain.get(AppleEncryption().id) == QStringLiteral("open sesame"); }));
        keychain.deleteItem(AppleEncryption().id);
    }

    asked.clear();
    typed = {QStringLiteral("open sesame")};
    ASSERT_TRUE(openFromPane("Images", u"Broken.dmg"));
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.value(0), QStringLiteral("Unlock \u201CBroken.dmg\u201D"));
    EXPECT_EQ(
        asked.value(1),
        QStringLiteral("The disk image \u201CBroken.dmg\u201D couldn't be opened. / The Apple disk image is "
                       "damaged, or in a form dmg2img can't convert.\n\nIts encryption header is damaged, "
                       "or of a kind that isn't supported."));
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
}

// What an Apple image that can't be opened says, when it is handed in;
// nothing reaches the disk service. A folder named like an image is shown.
TEST_F(DiskImagesWindowTest, AppleImagesThatCantBeOpenedSayWhy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    const QString dmg2img = QStandardPaths::findExecutable(QStringLiteral("dmg2img"));
    const bool converter = !dmg2img.isEmpty();
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Empty");
    // The converter alone, without fsapfsmount.
    dir.makeFolder("ConverterOnly");
    if (converter) ASSERT_TRUE(QFile::link(dmg2img, QFile::decodeName(dir.path("ConverterOnly/dmg2img"))));
    // An APFS container at the start of the raw image.
    QByteArray apfs = rawDisk(8);
    apfs.replace(32, 4, "NXSB");
    const struct Case {
        const char* name;
        QByteArray contents;
        bool noConverter;
        bool needsConverter;
        QString says;
        bool noApfsTool = false;
    } cases[] = {
        {"Old.sparseimage", "sprs", false, false,
         QStringLiteral(
             "\u201COld.sparseimage\u201D can't be opened. / Apple sparse disk images (.sparseimage) "
             "can't be opened on Linux: no program that converts them is available.")},
        {"Setup.dmg", appleImage(rawDisk(8)), true, false,
         QStringLiteral(
             "The disk image \u201CSetup.dmg\u201D couldn't be opened. / Apple disk images are opened "
             "with the program dmg2img, which isn't installed. Install the package \u201Cdmg2img\u201D "
             "and try again.")},
        {"Broken.dmg", "not an image at all", false, true,
         QStringLiteral("The disk image \u201CBroken.dmg\u201D couldn't be opened. / The Apple disk image is "
                        "damaged, or in a form dmg2img can't convert.")},
        {"Mac.dmg", appleImage(apfs), false, true,
         QStringLiteral(
             "The disk image \u201CMac.dmg\u201D couldn't be opened. / The disk image holds an APFS "
             "volume. Those are opened with the program fsapfsmount, which isn't installed. Install "
             "the package \u201Clibfsapfs-utils\u201D and try again."),
         true},
    };
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    window->window()->show();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsConverter && !converter) continue;
        alerts.clear();
        const QByteArray name(c.name);
        dir.writeFile("Images/" + name, c.contents);
        std::optional<ProgramPath> path;
        if (c.noConverter) path.emplace(dir.path("Empty"));
        if (c.noApfsTool) path.emplace(dir.path("ConverterOnly"));
        Router::openURLs({dir.url("Images/" + name)});
        ASSERT_TRUE(waitFor(
            [&] { return !alerts.isEmpty() && alerts.constLast() != question(QString::fromUtf8(name)); }));
        EXPECT_EQ(alerts.constLast(), c.says);
    }
    QMutexLocker locked(&runner.service.lock);
    EXPECT_TRUE(runner.service.imageStart.isEmpty());
    EXPECT_TRUE(runner.service.calls.isEmpty()) << runner.service.calls.join(u' ').toStdString();
    locked.unlock();
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();

    alerts.clear();
    // Folders handed in are shown within the budget of outside requests, which other tests spend.
    Router::OutsideRequests::shared().reset();
    for (const QByteArray folder : {"Downloads/backup.iso", "Downloads/Backup.DMG"}) {
        dir.makeFolder(folder);
        Router::openURLs({dir.url(folder)});
        EXPECT_TRUE(waitFor([&] {
            for (BrowserWindowController* w : BrowserWindowController::all())
                if (FileUrl::path(w->folder()->folder()) == dir.path(folder)) return true;
            return false;
        })) << folder.constData();
    }
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// Stop in the progress panel ends the converter and removes what it wrote.
TEST_F(DiskImagesWindowTest, StoppingAConversionRemovesItsPartialCopy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    // A converter that writes part of its output, then waits to be stopped.
    const QByteArray program =
        dir.writeFile("bin/dmg2img", "#!/bin/sh\nprintf partial > \"$5\"\nexec /bin/cat >/dev/null\n");
    ASSERT_TRUE(QFile::setPermissions(QFile::decodeName(program), QFile::ReadOwner | QFile::ExeOwner));
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    dir.writeFile("Images/Slow.dmg", appleImage(rawDisk(8)));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Slow.dmg");
    ASSERT_TRUE(pane);
    ProgressPanelController& progress = OperationCenter::shared().progress();
    const auto job = [&]() -> ProgressPanelController::Job* {
        for (ProgressPanelController::Job* one : progress.jobs())
            if (one->title() == QStringLiteral("Converting \u201CSlow.dmg\u201D")) return one;
        return nullptr;
    };
    const QString folder = QFile::decodeName(DiskImageMount::convertedImagesFolder());
    ASSERT_TRUE(waitFor([&] {
        const QStringList copies = convertedCopies();
        if (copies.size() != 1) return false;
        QFile copy(folder + u'/' + copies.constFirst());
        return copy.open(QIODevice::ReadOnly) && copy.readAll() == "partial";
    }));
    ASSERT_TRUE(job());
    ASSERT_TRUE(waitFor([&] { return job()->row() != nullptr; }));
    job()->stop();
    ASSERT_TRUE(waitFor([&] { return !job(); }));
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(FileUrl::path(pane->folder()), dir.path("Images"));
    QMutexLocker locked(&runner.service.lock);
    EXPECT_TRUE(runner.service.imageStart.isEmpty());
}

// A stand-in fsapfsmount first on PATH: it notes its arguments, one a line,
// then runs `then` (a shell command: the real program, or a refusal).
QByteArray standInFsapfsmount(TempDir& dir, const QByteArray& then) {
    const QByteArray program =
        dir.writeFile("bin/fsapfsmount",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.path("arguments") + "\"\n" + then + "\n");
    EXPECT_TRUE(QFile::setPermissions(QFile::decodeName(program), QFile::ReadOwner | QFile::ExeOwner));
    return dir.path("arguments");
}

QList<QByteArray> linesOf(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
}

// An Apple image holding a real (empty) APFS container, as mkapfs makes it:
// its volume is mounted read-only through fsapfsmount in the private folder,
// named after the image, and shown in the pane; the converted copy is gone
// while the volume stays readable; the sidebar lists it, and ejecting it
// unmounts it and removes its folder.
TEST_F(DiskImagesWindowTest, AnAppleImagesApfsVolumeIsMountedReadOnlyAndEjected) {
    const QString fsapfsmount = QStandardPaths::findExecutable(QStringLiteral("fsapfsmount"));
    const QString mkapfs = QStandardPaths::findExecutable(
        QStringLiteral("mkapfs"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty() || fsapfsmount.isEmpty() ||
        mkapfs.isEmpty())
        GTEST_SKIP() << "dmg2img, fsapfsmount or mkapfs isn't installed (scripts/install-deps.sh --tests)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
    // The smallest container mkapfs makes; its blocks are far apart.
    const QByteArray container = dir.path("container.raw");
    {
        QFile file(QFile::decodeName(container));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(128 << 20));
    }
    const SpawnProcess::Outcome made =
        SpawnProcess::run(QFile::encodeName(mkapfs), {"-L", "Mac HD", container});
    ASSERT_EQ(made.exitStatus, 0) << made.errorOutput.constData();
    QByteArray raw;
    {
        QFile file(QFile::decodeName(container));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        raw = file.readAll();
    }
    dir.writeFile("Images/Mac.dmg", appleImage(raw));
    raw.clear();
    const QByteArray arguments =
        standInFsapfsmount(dir, "exec \"" + QFile::encodeName(fsapfsmount) + "\" \"$@\"");
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Mac.dmg");
    ASSERT_TRUE(pane);
    const QByteArray point = DiskImageMount::appleVolumesRoot() + "/Mac";
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == point && pane->isListed(); }, 60000))
        << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    // Read-only, in the private folder, and no password on the command line.
    const QList<QByteArray> given = linesOf(arguments);
    ASSERT_EQ(given.size(), 7) << given.join(' ').constData();
    EXPECT_EQ(given.mid(0, 5), (QList<QByteArray>{"-o", "0", "-X", "ro,subtype=fsapfs", "--"}));
    EXPECT_EQ(FileUrl::parentPath(given.at(5)), DiskImageMount::convertedImagesFolder());
    EXPECT_EQ(given.at(6), point);
    const std::optional<MountEntry> mounted = MountTable::entryFor(point);
    ASSERT_TRUE(mounted && mounted->mountPoint == point);
    EXPECT_TRUE(mounted->isReadOnly());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(QFile::decodeName(DiskImageMount::appleVolumesRoot())).permissions() & others);
    // The copy is fsapfsmount's alone now, and the volume still reads.
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    QDir volume(QFile::decodeName(point));
    EXPECT_TRUE(volume.exists() && volume.isReadable());
    EXPECT_FALSE(QFile(volume.filePath(QStringLiteral("new.txt"))).open(QIODevice::WriteOnly));

    QList<QByteArray> listed;
    for (const MountEntry& entry : SidebarSections::volumeMounts(MountTable::read()))
        listed.append(entry.mountPoint);
    EXPECT_TRUE(listed.contains(point)) << listed.join(' ').constData();

    // Ejected as the sidebar's eject button does it, while the pane shows it.
    const VolumeEject::Result ejected = VolumeEject::eject(point);
    EXPECT_EQ(ejected.outcome, VolumeEject::Outcome::ejected) << ejected.message.toStdString();
    EXPECT_FALSE(MountTable::isMountPoint(point));
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(point)));
}

// An APFS container in a partition of the image's GUID partition table is
// handed to fsapfsmount at its offset; a volume fsapfsmount can't unlock (it
// would need a password) or can't open is refused and says why; its folder
// and the converted copy go, and the pane stays where it was.
TEST_F(DiskImagesWindowTest, ApfsVolumesThatCantBeMountedSayWhy) {
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        GTEST_SKIP() << "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    // A GUID partition table whose first entry is an APFS container at sector 40.
    const auto little = [](quint64 value, int bytes) {
        QByteArray out(bytes, '\0');
        for (int i = 0; i < bytes; ++i, value >>= 8)
            out[i] = char(value & 0xff);
        return out;
    };
    QByteArray raw = rawDisk(48);
    raw.replace(512, 8, "EFI PART");
    raw.replace(512 + 72, 8, little(2, 8));
    raw.replace(512 + 80, 4, little(4, 4));
    raw.replace(512 + 84, 4, little(128, 4));
    raw.replace(1024, 16, QByteArray("\xEF\x57\x34\x7C\x00\x00\xAA\x11\xAA\x11\x00\x30\x65\x43\xEC\xAC", 16));
    raw.replace(1024 + 32, 8, little(40, 8));
    for (int entry = 1; entry < 4; ++entry)
        raw.replace(1024 + entry * 128, 16, QByteArray(16, '\0'));
    dir.writeFile("Images/Locked.dmg", appleImage(raw));
    const struct Case {
        QByteArray fsapfsmount;
        QString says;
    } cases[] = {
        {"echo 'Unable to unlock source container' >&2; exit 1",
         QStringLiteral(
             "The disk image \u201CLocked.dmg\u201D couldn't be opened. / The APFS volume in the disk "
             "image is encrypted, which Kestrove can't open.")},
        {"echo 'Unable to open source container' >&2; exit 1",
         QStringLiteral(
             "The disk image \u201CLocked.dmg\u201D couldn't be opened. / The APFS volume in the disk "
             "image couldn't be opened.\n\nUnable to open source container")},
    };
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    ShellWiring shell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fsapfsmount.constData());
        alerts.clear();
        const QByteArray arguments = standInFsapfsmount(dir, c.fsapfsmount);
        FolderViewController* pane = openFromPane("Images", u"Locked.dmg");
        ASSERT_TRUE(pane);
        ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
        EXPECT_EQ(alerts, QStringList{c.says});
        const QList<QByteArray> given = linesOf(arguments);
        ASSERT_EQ(given.size(), 7) << given.join(' ').constData();
        EXPECT_EQ(given.mid(0, 5), (QList<QByteArray>{"-o", "20480", "-X", "ro,subtype=fsapfs", "--"}));
        EXPECT_EQ(given.at(6), DiskImageMount::appleVolumesRoot() + "/Locked");
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(given.at(6))));
        EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
        EXPECT_EQ(FileUrl::path(pane->folder()), dir.path("Images"));
    }
}

TEST(DiskImageHandler, TheSettingsToggleTakesTheRoleAndGivesItBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
    const QByteArray applications = SupportPaths::dataHome() + "/applications";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
    for (const char* id : {DefaultViewer::desktopId, "mounter.desktop"}) {
        QFile entry(QFile::decodeName(applications + '/' + id));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=X\nExec=true\n"
                    "MimeType=application/x-cd-image;application/x-raw-disk-image;\n");
    }
    SpawnProcess::run("/usr/bin/xdg-mime", {"default", "mounter.desktop", "application/x-cd-image",
                                            "application/x-raw-disk-image"});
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
    EXPECT_FALSE(DefaultViewer::isKestrove());
}

} // namespace
