// Disk images handed to Kestrove: an .iso is attached and mounted through the
// disk service (a stand-in on the private bus) and its volume shown in the
// front window (Apple's .dmg images: DiskImagesAppleTest.cpp); images that
// can't be opened and a failed mount say why in an alert; a folder named
// like an image is shown as a folder. The Settings toggle makes Kestrove the
// desktop's handler of disk images and gives the role back.
#include "AlertAnswers.h"
#include "App/DesktopIntegration.h"
#include "App/DiskImages.h"
#include "App/Router.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "DiskImagesWindowFixture.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/VolumeEject.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "SettingsBoxes.h"
#include "ShellWiring.h"
#include "Sidebar/SidebarSections.h"
#include "WindowThreadLookups.h"
#include "common/EncryptedAppleImage.h"
#include "common/FakeDiskService.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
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

// The stand-in service holds a locked volume, which unlocks into the
// fixture's folder "Secret".
void lockedVolumeInSecret(DiskServiceRunner& runner, TempDir& dir) {
    // Set without taking the service's lock, since the tests call this before an image is handed
    // over. Changes made later in a test take the lock first.
    runner.service.holds = ImageHolds::lockedVolume;
    dir.makeFolder("Secret");
    runner.service.mountPoint = dir.path("Secret");
}

// The desktop as the pane hands it a file: Kestrove is the disk images' application.
struct KestroveOpensImages final : DesktopOpener {
    // Sends the file back in through the call that outside requests use, so an image opened in a
    // pane makes the full round: pane, desktop, Router, pane. It does no mounting itself.
    void open(const QUrl& url) override { Router::openURLs({url}); }
};

// The window starts in Elsewhere, so arriving at Volume proves that the pane moved, and the window
// count of one proves that no second window was opened for the image. The single alert is the
// question whether to open it.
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

    BrowserWindowController* window = shownWindow("Elsewhere");
    Router::openURLs({dir.url("Images/Debian.ISO")});
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Volume"); }));
    EXPECT_EQ(BrowserWindowController::all().size(), 1);
    EXPECT_EQ(alerts, QStringList{question(QStringLiteral("Debian.ISO"))});
    QMutexLocker locked(&runner.service.lock);
    EXPECT_EQ(runner.service.imageStart, QByteArray("CD001"));
}

// Two alerts are expected in order: the question, then the failure with its reason. The pane must
// stay in the image's own folder afterwards, as there is no volume to show.
TEST_F(DiskImagesWindowTest, WithNoWindowTheImagesFolderOpensFirstAndFailuresSayWhy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    runner.service.holds = ImageHolds::nothing;
    dir.writeFile("Images/blank.img", "nothing");
    closeWindowsAndForget();
    Router::openURLs({dir.url("Images/blank.img")});
    // Checked without a wait: the window has to exist by the time openURLs returns, before the
    // outcome of the image is known. The later checks rely on this pointer.
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    BrowserWindowController* window = BrowserWindowController::all().constFirst();
    EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Images"));
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts.value(0), question(QStringLiteral("blank.img")));
    EXPECT_EQ(alerts.value(1), QStringLiteral("The disk image \u201Cblank.img\u201D couldn't be opened. / "
                                              "The disk image holds no volume that can be opened."));
    EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Images"));
}

// One handler answers both kinds of alert, told apart by the accessory view: the question has
// none, the password prompt carries a line edit. A first round goes through a wrong and a right
// password, a second one is cancelled at the prompt.
TEST_F(DiskImagesWindowTest, AnEncryptedImageAsksForItsPasswordUntilItUnlocks) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    lockedVolumeInSecret(runner, dir);
    dir.writeFile("secret.img", "LUKS");
    BrowserWindowController* window = shownWindow({});

    // Taken from the front, one for each prompt: "guess" is refused and brings up the second
    // prompt, "open sesame" unlocks the volume. With the opening question that makes the three
    // messages compared below.
    QStringList typed{QStringLiteral("guess"), QStringLiteral("open sesame")};
    QStringList asked;
    test::answerAlerts([&](PaneAlert& alert) {
        asked.append(alert.messageText);
        if (!alert.accessoryView) return PaneAlert::firstButton; // "Open"
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        EXPECT_TRUE(field && field->echoMode() == QLineEdit::Password);
        // Once the list is empty the field is left alone, so a prompt too many doesn't take from
        // an empty list. It would still show up as a fourth entry in asked.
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
        // The question is still accepted, so that the password prompt is reached. There the button
        // after the first is pressed.
        return alert.accessoryView ? PaneAlert::firstButton + 1 : PaneAlert::firstButton;
    });
    {
        QMutexLocker guard(&runner.service.lock);
        // The volume has to be locked again, or the second round would need no password. The calls
        // are emptied so that a "Delete" found below belongs to this round and not to the one
        // before.
        runner.service.unlocked = false;
        runner.service.calls.clear();
        runner.service.looks = 0;
    }
    Router::openURLs({dir.url("secret.img")});
    // The pane already shows Secret from the first round, so its folder can't tell how this round
    // ended. The "Delete" call to the service is the evidence instead.
    EXPECT_TRUE(waitFor([&] {
        // Taken anew at each poll and released between polls. Held across the whole wait, it would
        // keep the service from noting the call that is waited for.
        QMutexLocker guard(&runner.service.lock);
        return runner.service.calls.contains(QStringLiteral("Delete"));
    }));
}

// An image handed in is looked at (a folder named like one is only shown),
// attached and, encrypted, read for its volume's identity on the pool of the
// volume that holds it: on the system pool, a hung mount holding an image
// would hold back the program starts and bus calls of the whole program.
TEST_F(DiskImagesWindowTest, AnImageIsReadOnThePoolOfItsVolume) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    lockedVolumeInSecret(runner, dir);
    const QByteArray image = dir.writeFile("Images/secret.img", "LUKS");
    BrowserWindowController* window = shownWindow({});
    test::answerAlerts([](PaneAlert& alert) {
        // The first alert, the question, has no line edit, so the cast gives null and the alert is
        // simply accepted. The prompt that follows gets the right password at once.
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data()))
            field->setText(QStringLiteral("open sesame"));
        return PaneAlert::firstButton;
    });
    // Created after the image is written and the window is shown, just before the image is handed
    // over, so that the lookups made by the opening fall within its lifetime.
    const test::LookupPools lookups(image);
    Router::openURLs({dir.url("Images/secret.img")});
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Secret"); }));
    // Comparing whole sets checks two things: a lookup on another pool would add a second name,
    // and no lookup at all would leave the set empty. Either one fails.
    EXPECT_EQ(lookups.of(image), QSet<QString>{test::LookupPools::volumePool(image)});
}

// The first bytes of a LUKS volume: its magic, version and identity.
QByteArray luksHeader(const QUuid& id) {
    // The length is given because the literal holds a zero byte: taken as a plain C string it
    // would end after six bytes and lose the version. Four letters, two magic bytes and a two-byte
    // version make eight.
    QByteArray header("LUKS\xba\xbe\x00\x02", 8);
    // Pads to offset 168, where the identity is read: 8 bytes are there, so 160 zeros follow.
    // Taking the current size off keeps the offset right if the start changes.
    header.append(QByteArray(168 - header.size(), '\0'));
    // Without braces the text is 36 characters long and fills bytes 168 to 203. With them it would
    // be 38 and start with a brace, which is not how a LUKS header writes it.
    header.append(id.toString(QUuid::WithoutBraces).toLatin1());
    header.append(QByteArray(4096 - header.size(), '\0'));
    return header;
}

// Each refused file fails in its own way: a full-sized file without the magic, one that ends after
// six bytes of magic, a whole header whose identity isn't a UUID, and a path with no file. All of
// these give nullopt, not an error or a null identity.
TEST(EncryptedVolumeId, IsReadFromTheHeaderOfALuksImageOnly) {
    TempDir dir;
    const QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("a.img", luksHeader(id))), id);
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("cd.iso", QByteArray(4096, 'C'))),
              std::nullopt);
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(dir.writeFile("short.img", "LUKS\xba\xbe")), std::nullopt);
    QByteArray noId = luksHeader(id);
    // Replaces 36 bytes with 36, so the size, the magic and the version stay as they were and the
    // identity alone is at fault.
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
    lockedVolumeInSecret(runner, dir);
    // A new identity for each run, as the password is filed under it. With a fixed one, an entry
    // left behind by a run that stopped early could unlock the image and the first prompt would
    // never come.
    const QUuid id = QUuid::createUuid();
    dir.writeFile("Images/secret.img", luksHeader(id));
    const QUrl image = dir.url("Images/secret.img");
    const RemoteKeychain keychain{QString::fromLatin1(PaneVaultCommands::imageKeyringService)};
    // Locks the volume again as if it had never been opened. The image file and the keyring are
    // left alone, so what was kept in one round is there for the next.
    const auto restart = [&] {
        QMutexLocker guard(&runner.service.lock);
        runner.service.unlocked = false;
        runner.service.calls.clear();
    };
    BrowserWindowController* window = shownWindow("Images");
    QStringList asked;
    QString typed = QStringLiteral("open sesame");
    test::answerAlerts([&](PaneAlert& alert) {
        // The opening question comes in each round and is accepted without being recorded. So an
        // empty asked means that no password was asked for, not that no alert was shown.
        if (!alert.accessoryView) return PaneAlert::firstButton; // "Open"
        asked.append(alert.messageText);
        EXPECT_TRUE(alert.showsSuppressionButton);
        EXPECT_EQ(alert.suppressionButton()->text(), QStringLiteral("Remember the password in the keyring"));
        alert.suppressionButton()->setChecked(true);
        // typed is captured by reference, so giving it a new value further down changes what the
        // same handler enters.
        qobject_cast<QLineEdit*>(alert.accessoryView.data())->setText(typed);
        return PaneAlert::firstButton;
    });
    const auto openAndWait = [&] {
        // After a round the pane still shows Secret. Without going back to Images first, the wait
        // at the end would be met at once, before the image had been opened again.
        window->folder()->goTo(dir.url("Images", true));
        EXPECT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
        Router::openURLs({image});
        return waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Secret"); });
    };

    ASSERT_TRUE(openAndWait());
    EXPECT_EQ(asked, QStringList{QStringLiteral("Unlock \u201Csecret.img\u201D")});
    // Polled, because the pane reaching the volume doesn't promise that the password has been
    // written to the keyring by then.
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
        // The keyring still holds "open sesame" under this identity, so the next opening tries a
        // password that no longer fits.
        runner.service.passphrase = QStringLiteral("new words");
    }
    typed = QStringLiteral("new words");
    asked.clear();
    ASSERT_TRUE(openAndWait());
    // The wording matters: it is the plain "Unlock" and not "That password doesn't unlock", since
    // the user hasn't typed anything wrong in this round.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Unlock \u201Csecret.img\u201D")});
    // The new password is found under the same identity, so it has taken the old one's place.
    ASSERT_TRUE(waitFor([&] { return keychain.get(id) == QStringLiteral("new words"); }));

    // Forgotten from the context menu of the image in its folder.
    FolderViewController* pane = window->folder();
    pane->goTo(dir.url("Images", true));
    ASSERT_TRUE(
        waitFor([&] { return pane->isListed() && FileUrl::path(pane->folder()) == dir.path("Images"); }));
    pane->select({image}, false);
    // Awaited before the menu is built, because the command may become valid a little after the
    // selection. A menu built too early could lack the entry that is looked for.
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("forgetImagePassword:"), nullptr); }));
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    QAction* forget = nullptr;
    // A std::function, so that the lambda can call itself by name. It goes down into submenus,
    // which keeps the test independent of where in the menu the entry sits.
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

// The same image comes in by two routes. Handed in from outside it brings up a question, and a
// refusal must leave the disk service untouched; opened in the pane it must mount with no
// question, although it passes through the same Router call.
TEST_F(DiskImagesWindowTest, AnImageHandedInIsMountedOnlyWhenTheUserSaysSoUnlessOpenedHere) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    // The name carries U+202E, an invisible character that reverses the drawing direction of the
    // text after it, so a name can be made to look like something else.
    dir.writeFile("Downloads/setup\u202Eosi.exe.iso", "CD001");
    const QUrl image = dir.url("Downloads/setup\u202Eosi.exe.iso");
    BrowserWindowController* window = shownWindow("Downloads");

    // A browser hands the download over (D-Bus, or a second start): the user is asked, and says no.
    QStringList buttons;
    QString drawn;
    test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText + QStringLiteral(" / ") + alert.informativeText);
        for (ModalButton* button : alert.buttons())
            buttons.append(button->text());
        // Reads the text as the alert draws it, which differs from messageText. It has to be
        // picked up here, while the alert is still up.
        if (auto* label = alert.panel()->findChild<QLabel*>(QStringLiteral("PaneAlertMessage")))
            drawn = label->text();
        return PaneAlert::firstButton + 1;
    });
    Router::openURLs({image});
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{question(QStringLiteral("setup\u202Eosi.exe.iso"))});
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Open"), QStringLiteral("Cancel")}));
    // In the drawn text the override appears as a visible mark, and the name stands between U+2068
    // and U+2069, which keep its direction from spreading to the rest of the sentence. The alert's
    // own message, compared above, still holds the raw character.
    EXPECT_EQ(drawn,
              QStringLiteral("Open the disk image \u201C\u2068setup\u27E8RLO\u27E9osi.exe.iso\u2069\u201D?"));
    // Something that must not happen can't be waited for, so the event loop runs on for a while to
    // give a wrongly started mount time to show among the service's calls.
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
    // Has to come before the pane opens the image, so that the image is known as opened here when
    // it arrives back at the Router.
    DiskImages::noteOpenings();
    FolderViewController* pane = window->folder();
    FileItem item;
    ASSERT_TRUE(waitFor([&] {
        for (const FileItem& shown : pane->visibleItems())
            if (shown.url() == image) item = shown;
        // A default FileItem has no name, so an empty one means that the listing doesn't show the
        // image yet and the search is repeated.
        return !item.name.isEmpty();
    }));
    pane->open({item}, false);
    const bool mounted =
        waitFor([&] { return FileUrl::path(window->folder()->folder()) == dir.path("Volume"); });
    PaneServices::application().desktop = before;
    EXPECT_TRUE(mounted);
    // The refusing handler from above is still in place, so a question here would be recorded in
    // alerts and would also keep the image from being mounted.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// Unlike the round through the desktop in the test before, here the pane mounts the image itself,
// with ShellWiring in place. The opener must therefore be left with an empty list.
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
        // Records without passing on, so an image sent to the desktop would fail twice: it would
        // be in the list, and the pane would never arrive at Volume.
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
    // value() gives an invalid QVariant for a missing option, so leaving "read-only" out fails
    // here just as setting it to false does.
    EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
}

// Another application holds the role at the start, so that there is something to give back.
// Switching off must restore that one, not just leave the role empty.
TEST(DiskImageHandler, TheSettingsToggleTakesTheRoleAndGivesItBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
    const QByteArray applications = SupportPaths::dataHome() + "/applications";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
    for (const char* id : {DefaultViewer::desktopId, "mounter.desktop"}) {
        QFile entry(QFile::decodeName(applications + '/' + id));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // Both entries claim the two image types, so each can stand as their handler. Exec is the
        // program true, which would do nothing if an entry were launched.
        entry.write("[Desktop Entry]\nType=Application\nName=X\nExec=true\n"
                    "MimeType=application/x-cd-image;application/x-raw-disk-image;\n");
    }
    ChildProcess::run("/usr/bin/xdg-mime", {"default", "mounter.desktop", "application/x-cd-image",
                                            "application/x-raw-disk-image"});
    // The rest depends on this: if mounter.desktop weren't the handler now, finding it there at
    // the end would not show that the toggle restored it.
    ASSERT_EQ(DiskImageHandler::currentHandler(), QByteArray("mounter.desktop"));

    SettingsView view;
    view.show();
    QCheckBox* box = test::usableSettingsBox(view, "diskImages");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    // The first click takes the role and the second returns it. The box and the desktop's own
    // answer are compared each time, so a box that changes without the role following is caught.
    for (const bool on : {true, false}) {
        ASSERT_TRUE(test::clickSettingsBox(box));
        EXPECT_EQ(box->isChecked(), on);
        EXPECT_EQ(DiskImageHandler::isKestrove(), on);
    }
    EXPECT_EQ(DiskImageHandler::currentHandler(), QByteArray("mounter.desktop"));
    // The folder role is a separate one.
    EXPECT_FALSE(DefaultViewer::isKestrove());
}

} // namespace
