// Go › Backups… in a browser window: the alert over a fixture volume
// with snapper's snapshots, and what "Browse Backups of This Folder" opens;
// the Help and application menus leave out what this build can't do.
#include "AlertAnswers.h"
#include "App/BackupsCommand.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Everything the command would learn from the system comes from these plain fields, and what it
// does to the system is only recorded. mounts(), dejaDupSetting() and isInstalled() read the
// fields at each call, so a test may change them between two choices in one window.
struct StandIn final : Backups::Context {
    QList<MountEntry> table;
    std::optional<QString> dejaDup;
    QStringList installed;
    QStringList launched;
    int finishedCount = 0;
    QList<MountEntry> mounts() override { return table; }
    std::optional<QString> dejaDupSetting() override { return dejaDup; }
    bool isInstalled(const QString& appId) override { return installed.contains(appId); }
    void launch(const QString& appId) override { launched.append(appId); }
    void finished() override { ++finishedCount; }
};

// Emits aboutToShow by hand, so slots that prepare the menu run as if it had been opened, yet
// nothing pops up. The title is compared without its mnemonic mark: "&Go" matches "Go". Returns
// null when no top-level menu has that title.
QMenu* openedMenu(QMainWindow* window, const QString& title) {
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->text().remove(u'&') == title) {
            Q_EMIT top->menu()->aboutToShow();
            return top->menu();
        }
    return nullptr;
}

// Looks at the menu's own actions only, not inside submenus, and returns null when none has the
// name.
QAction* itemOf(QMenu* menu, const QString& objectName) {
    for (QAction* action : menu->actions())
        if (action->objectName() == objectName) return action;
    return nullptr;
}

class BackupsCommand : public ::testing::Test {
protected:
    TempDir dir;
    StandIn context;
    std::optional<ShellWiring> wiring;
    BrowserWindowController* window = nullptr;
    QByteArray volume;

    void SetUp() override {
        // Windows and stored window state that an earlier test left go first, before the new
        // wiring is built.
        closeWindowsAndForget();
        wiring.emplace();
        routeCommandsThroughWindows();
        dir.writeFile("vol/Documents/report.txt", "now");
        dir.makeFolder("vol/Elsewhere");
        // Snapshot 3 holds a copy of Documents but none of Elsewhere; the tests rely on this
        // difference. Its date comes from info.xml beside the copy, not from the files' own times.
        dir.writeFile("vol/.snapshots/3/snapshot/Documents/report.txt", "then");
        dir.writeFile("vol/.snapshots/3/info.xml", "<snapshot><num>3</num><date>2024-03-10 09:00:00</date></snapshot>");
        // The resolved path serves both as the mount point and as the start of each folder opened,
        // so the two agree even if the temporary directory is reached through a symbolic link.
        volume = FileCalls::realPath(dir.path("vol"));
        MountEntry mount;
        mount.mountPoint = volume;
        mount.fsType = "btrfs";
        context.table = {mount};
        Backups::setContext(&context);
    }

    void TearDown() override {
        // The answer choose() installed refers to that call's locals, so it is taken away before
        // the windows are closed.
        answerAlerts({});
        // The context is a member of the fixture, so the pointer to it must be withdrawn before
        // the fixture is destroyed.
        Backups::setContext(nullptr);
        closeWindowsAndForget();
    }

    // `folder` is a path below the volume with its leading slash. A failed ASSERT here ends only
    // this helper, and the calling test goes on.
    void openWindow(const QByteArray& folder) {
        window = BrowserWindowController::open(FileUrl::fromPath(volume + folder, true));
        window->window()->show();
        ASSERT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
    }

    // Chooses Go › Backups… and answers the alert with the button titled `answer`.
    struct Asked {
        QString message, informative;
        QStringList buttons;
    };
    // Installs the answer first, because the alert may come up while trigger() is still running.
    // The answer copies the alert's texts and button titles, which choose() returns once the
    // command has reported that it finished.
    Asked choose(const QString& answer) {
        Asked asked;
        answerAlerts([&](PaneAlert& alert) {
            asked.message = alert.messageText;
            asked.informative = alert.informativeText;
            for (ModalButton* button : alert.buttons())
                asked.buttons.append(button->text());
            // Buttons are numbered from firstButton in the order listed. With "Browse Backups of
            // This Folder" and "Close", asking for "Close" gives index 1 and so firstButton + 1; a
            // title that isn't there gives the last button, here the same firstButton + 1.
            const qsizetype index = asked.buttons.indexOf(answer);
            return index < 0 ? PaneAlert::firstButton + int(asked.buttons.size()) - 1
                             : PaneAlert::firstButton + int(index);
        });
        QMenu* tools = openedMenu(window->window(), QStringLiteral("Go"));
        QAction* item = tools ? itemOf(tools, QStringLiteral("showTimeMachine:")) : nullptr;
        EXPECT_TRUE(item && item->isEnabled() && item->text() == QStringLiteral("Backups…"));
        if (!item) return asked;
        // Taken before the trigger, so the wait works whether the command finishes inside
        // trigger() or later, and also for a second choice in the same test.
        const int before = context.finishedCount;
        item->trigger();
        EXPECT_TRUE(waitFor([&] { return context.finishedCount > before; }));
        return asked;
    }
};

TEST_F(BackupsCommand, TheAlertTellsTheStateAndBrowsesTheFolderInItsNewestSnapshot) {
    // Later than the snapshot's 09:00 on 10 March, so the "Latest backup" line must name Déjà Dup
    // while the snapshot keeps its own line.
    context.dejaDup = QStringLiteral("2024-03-11T18:45:00Z");
    openWindow("/Documents");
    const Asked asked = choose(QStringLiteral("Browse Backups of This Folder"));
    EXPECT_EQ(asked.message, QStringLiteral("Backups"));
    EXPECT_EQ(asked.informative, QStringLiteral("Latest backup: 2024-03-11 18:45 (Déjà Dup)\n"
                                                "Local snapshots on this computer: 1\n\nNewest: 2024-03-10 09:00"));
    EXPECT_EQ(asked.buttons, (QStringList{"Browse Backups of This Folder", "Close"}));
    // The snapshot's copy of the folder opens in a tab of its own; the pane stays where it was.
    ASSERT_TRUE(waitFor([&] { return BrowserWindowController::all().size() == 2; }));
    BrowserWindowController* shown = BrowserWindowController::active();
    ASSERT_TRUE(shown && shown != window);
    // The pane's folder may end in a slash and the expected URL is built without one, so the slash
    // is stripped before comparing.
    EXPECT_EQ(shown->folder()->folder().adjusted(QUrl::StripTrailingSlash),
              FileUrl::fromPath(volume + "/.snapshots/3/snapshot/Documents"));
    EXPECT_EQ(window->folder()->folder().adjusted(QUrl::StripTrailingSlash), FileUrl::fromPath(volume + "/Documents"));
    EXPECT_TRUE(context.launched.isEmpty());
}

TEST_F(BackupsCommand, AFolderNoSnapshotKeepsOpensTheBackupProgramOrOffersOnlyClose) {
    openWindow("/Elsewhere");
    // Snapshot 3 has no Elsewhere, but a backup program is installed: the same button is offered
    // and launches that program instead of opening a window.
    context.installed = {QStringLiteral("timeshift-gtk.desktop")};
    Asked asked = choose(QStringLiteral("Browse Backups of This Folder"));
    EXPECT_EQ(asked.buttons, (QStringList{"Browse Backups of This Folder", "Close"}));
    EXPECT_EQ(context.launched, QStringList{"timeshift-gtk.desktop"});
    EXPECT_EQ(BrowserWindowController::all().size(), 1);

    // Nothing to browse: the alert only tells.
    context.installed.clear();
    // Without a mount entry no snapshots are counted, although the snapshot's files are still on
    // disk.
    context.table.clear();
    asked = choose(QStringLiteral("Close"));
    EXPECT_EQ(asked.buttons, QStringList{"Close"});
    EXPECT_EQ(asked.informative, QStringLiteral("Latest backup: none found (or Kestrove isn't allowed to see it)\n"
                                                "Local snapshots on this computer: 0"));
    // The one launch is from the first choice; the list isn't cleared in between.
    EXPECT_EQ(context.launched.size(), 1);
}

TEST_F(BackupsCommand, CommandsThatCouldOnlySayTheyArentSetUpAreLeftOut) {
    openWindow("/Documents");
    // Collects the names of the items directly in each top-level menu, without submenus and
    // without emitting aboutToShow.
    QStringList shown;
    for (QAction* top : window->window()->menuBar()->actions())
        if (top->menu())
            for (QAction* action : top->menu()->actions())
                shown.append(action->objectName());
    // The two names that must be present also guard the checks below, which an empty list would
    // pass.
    EXPECT_TRUE(shown.contains(QStringLiteral("collectLogs:")));
    EXPECT_TRUE(shown.contains(QStringLiteral("showTimeMachine:")));
    EXPECT_FALSE(shown.contains(QStringLiteral("checkForUpdates:")));
    EXPECT_FALSE(shown.contains(QStringLiteral("reportProblem:"))) << "this build names no support address";
}

} // namespace
