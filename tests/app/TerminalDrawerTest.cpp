#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "Inspector/InspectorView.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Support/Preferences.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalDrawer.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScopeGuard>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Resolves links so that a temporary folder reached through one still compares equal to the
// directory a shell is in. A path that can't be resolved comes back unchanged. realpath needs a
// buffer of PATH_MAX bytes.
QByteArray resolvedPath(const QByteArray& path) {
    char buffer[PATH_MAX];
    return realpath(path.constData(), buffer) ? QByteArray(buffer) : path;
}

QUrl folderUrl(const QByteArray& path) {
    return FileUrl::fromPath(path, true);
}

// Replaces the person's login shell and clears the follow settings around each test, so that
// results don't depend on the account the tests run under.
class TerminalDrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Bash without its startup files keeps the person's prompt and aliases out. Without line
        // editing, typed bytes reach the shell through the terminal's plain line input.
        test::standInLoginShell([] {
            return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
        });
        // With no stored value the defaults hold: the shell follows the pane, and the pane does
        // not follow the shell.
        UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
        UserDefaults::standard().remove(TerminalFollow::paneFollowsShellKey);
    }
    void TearDown() override {
        test::standInLoginShell(nullptr);
        test::standInTerminalApp(nullptr);
        UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
        UserDefaults::standard().remove(TerminalFollow::paneFollowsShellKey);
        UserDefaults::standard().remove(QStringLiteral("TerminalApp"));
    }

    // The shell of a tab, started and at its prompt.
    static bool running(TerminalView* view) {
        // The terminal is null until the shell has started, so each poll asks the session again
        // and doesn't keep a pointer from before.
        return waitFor([view] {
            PseudoTerminal* pty = view->session().pty();
            return pty && pty->isShellInForeground();
        });
    }
    // Empty while there is no shell. An empty optional equals no path, so a wait on this result
    // simply goes on polling until the shell exists.
    static std::optional<QByteArray> cwd(TerminalView* view) {
        PseudoTerminal* pty = view->session().pty();
        return pty ? pty->currentDirectory() : std::nullopt;
    }
    // The strip's buttons by object name, in order.
    static QStringList stripButtons(const PaneTerminal& pane) {
        QStringList names;
        auto* layout = static_cast<QHBoxLayout*>(pane.strip()->layout());
        // Items of the layout that hold no widget, such as a stretch, are passed over.
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* widget = layout->itemAt(i)->widget()) names << widget->objectName();
        return names;
    }
};

} // namespace

TEST(TerminalDrawerHeight, ThirtyFourPercentBetween160And320) {
    // 34 % of 600 is 204 and of 900 is 306, both within the bounds. For 300 it is 102, raised to
    // 160; for 1200 it is 408, cut to 320. A column without height still gets 160.
    const std::pair<int, int> cases[] = {{300, 160}, {600, 204}, {1200, 320}, {0, 160}, {900, 306}};
    for (const auto& [column, drawer] : cases)
        EXPECT_EQ(TerminalDrawer::heightIn(column), drawer) << column;
}

TEST_F(TerminalDrawerTest, FollowSettingsAndTheirMenuItems) {
    auto& defaults = UserDefaults::standard();
    EXPECT_TRUE(TerminalFollow::shellFollowsPane());
    EXPECT_FALSE(TerminalFollow::paneFollowsShell());
    // A stored value of the wrong type counts as no value, so the default, true, holds.
    defaults.setValue(TerminalFollow::shellFollowsPaneKey, QStringLiteral("no")); // not a Bool
    EXPECT_TRUE(TerminalFollow::shellFollowsPane());

    int changes = 0;
    const QMetaObject::Connection token =
        QObject::connect(&TerminalFollow::notifier(), &TerminalFollow::Notifier::changed, [&] { ++changes; });
    QObject owner;
    const QList<QAction*> items = TerminalFollow::menuItems(&owner);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Shell Follows the Pane's Folder");
    EXPECT_EQ(items[1]->text(), "Pane Follows the Shell's Folder");
    EXPECT_EQ(items[2]->text(), "Menu Keys Go to Kestrove");
    EXPECT_TRUE(items[2]->isChecked());
    items[2]->trigger();
    EXPECT_FALSE(TerminalFollow::menuKeysWin());
    // A check mark shows the setting at the time the items were made, so a new set is asked for to
    // see the change.
    EXPECT_FALSE(TerminalFollow::menuItems(&owner)[2]->isChecked());
    // The fixture does not clear this key, so the test has to put the default back itself.
    defaults.remove(TerminalFollow::menuKeysWinKey);
    EXPECT_TRUE(TerminalFollow::menuKeysWin());
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    items[0]->trigger();
    EXPECT_FALSE(TerminalFollow::shellFollowsPane());
    EXPECT_EQ(changes, 0); // stored without a notification
    // Unlike the setting before it, this one announces its change, which is what brings the
    // counter to 1.
    items[1]->trigger();
    EXPECT_TRUE(TerminalFollow::paneFollowsShell());
    EXPECT_EQ(changes, 1);
    // The slot refers to a local counter and the notifier outlives this test. Left connected, a
    // later change would write to a variable that is gone.
    QObject::disconnect(token);
}

TEST_F(TerminalDrawerTest, TabsAddSelectAndCloseLikeTheStripShows) {
    TempDir dir;
    PaneTerminal pane;
    // The place is handed over as a callback, so a tab started later gets the folder as it is
    // then.
    pane.folder = [&] { return std::optional(folderUrl(dir.path())); };
    pane.resize(600, 300);
    pane.show();
    ASSERT_EQ(pane.tabs().size(), 1);
    // With a single tab the strip is hidden and also held at height zero; the second tab opens it
    // to 28.
    EXPECT_TRUE(pane.strip()->isHidden());
    EXPECT_EQ(pane.strip()->maximumHeight(), 0);
    // With one tab, closing and switching are not tab commands.
    for (auto command : {TerminalView::TabCommand::close, TerminalView::TabCommand::next,
                         TerminalView::TabCommand::previous})
        EXPECT_FALSE(pane.handle(command));

    EXPECT_TRUE(pane.handle(TerminalView::TabCommand::newTab));
    ASSERT_EQ(pane.tabs().size(), 2);
    EXPECT_EQ(pane.current(), 1);
    EXPECT_FALSE(pane.strip()->isHidden());
    EXPECT_EQ(pane.strip()->maximumHeight(), 28);
    // Each tab adds a title button and a close button, and the new-tab button ends the row: two
    // tabs make five buttons.
    EXPECT_EQ(stripButtons(pane), (QStringList{"TerminalTabButton", "TerminalTabClose", "TerminalTabButton",
                                               "TerminalTabClose", "TerminalNewTabButton"}));
    // The second tab's shell starts at once, in the place's folder.
    ASSERT_TRUE(running(pane.tabs()[1]));
    // The shell can be in the foreground before it has reached its folder, so the folder is waited
    // for separately.
    EXPECT_TRUE(waitFor([&] { return cwd(pane.tabs()[1]) == resolvedPath(dir.path()); }));
    EXPECT_TRUE(pane.tabs()[1]->isVisible());
    EXPECT_FALSE(pane.tabs()[0]->isVisible());

    // Wrapping: next on the last shows the first, previous on the first the last.
    EXPECT_TRUE(pane.handle(TerminalView::TabCommand::next));
    // Two tabs are open with index 1 shown, so next wraps round to 0, and previous from 0 wraps
    // back to 1.
    EXPECT_EQ(pane.current(), 0);
    EXPECT_TRUE(pane.handle(TerminalView::TabCommand::previous));
    EXPECT_EQ(pane.current(), 1);

    // A hidden new tab keeps the shown one.
    pane.addTab(false);
    EXPECT_EQ(pane.current(), 1);
    EXPECT_FALSE(pane.tabs()[2]->isVisible());
    pane.select(7); // out of range: ignored
    EXPECT_EQ(pane.current(), 1);
}

TEST_F(TerminalDrawerTest, ClosingATabShowsTheRightNeighbour) {
    struct Case {
        int shown, closed, expected; // indices among three tabs; expected among the two left
    };
    const Case cases[] = {
        {1, 1, 0}, // closing the shown second tab shows the first
        {2, 0, 1}, // closing the first while the third is shown keeps the third
        {0, 0, 0}, // closing the shown first tab shows the new first
        {0, 2, 0}, // closing a tab right of the shown one keeps it
    };
    for (const Case& c : cases) {
        PaneTerminal pane;
        pane.addTab(false);
        pane.addTab(false);
        // This copy is made before the closing. Taking the same index out of it gives the views
        // that must be left, so the check covers which tab went and not just how many remain.
        QList<TerminalView*> tabs = pane.tabs();
        pane.select(c.shown);
        TerminalSession* closing = &tabs[c.closed]->session();
        PseudoTerminal* shell = closing->pty();
        pane.closeTab(c.closed);
        tabs.removeAt(c.closed);
        EXPECT_EQ(pane.tabs(), tabs);
        EXPECT_EQ(pane.current(), c.expected) << c.shown << " " << c.closed;
        // Closing a tab must also end its shell: the session lets go of its terminal during the
        // call, without a wait.
        EXPECT_EQ(closing->pty(), nullptr); // its shell was hung up
        (void)shell;
    }
    // A new pane already has one tab with no call to add it, and asking to close that tab leaves
    // it in place.
    PaneTerminal pane;
    pane.closeTab(0); // never the last tab
    EXPECT_EQ(pane.tabs().size(), 1);
}

TEST_F(TerminalDrawerTest, TabTitlesAndMenuItems) {
    TempDir dir;
    const QByteArray folder = dir.makeFolder("Projects");
    PaneTerminal pane;
    pane.folder = [&] { return std::optional(folderUrl(folder)); };
    EXPECT_EQ(pane.title(pane.tabs()[0]), "Terminal"); // no shell yet
    TerminalView* second = pane.addTab(true);
    ASSERT_TRUE(running(second));
    // Until the new shell has entered its folder the title may still be the program's.
    EXPECT_TRUE(waitFor([&] { return pane.title(second) == "Projects"; }));
    // The shell's printf turns the escapes into ESC ] 0 ; text BEL, the terminal sequence that
    // sets the title. The doubled backslash leaves them for the shell to expand, and the final
    // carriage return stands for the Return key.
    second->session().pty()->write("printf '\\033]0;Build Log\\007'\r");
    ASSERT_TRUE(waitFor([&] { return second->session().screen().title() == "Build Log"; }));
    // A title set by the shell's output goes before the folder's name, which was shown until then.
    EXPECT_EQ(pane.title(second), "Build Log");

    const QList<QAction*> items = second->extraMenuItems();
    QStringList texts;
    for (QAction* item : items)
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(texts, (QStringList{"New Tab", "Close Tab", "-", "Shell Follows the Pane's Folder",
                                  "Pane Follows the Shell's Folder", "Menu Keys Go to Kestrove"}));
    // The items were made by the second tab and act on it, so the first tab is the one left.
    items[1]->trigger(); // Close Tab
    EXPECT_EQ(pane.tabs().size(), 1);
    texts.clear();
    // With one tab left the menu has no Close Tab, in line with the tab command, which is refused
    // in that state too.
    for (QAction* item : pane.tabs()[0]->extraMenuItems())
        texts << (item->isSeparator() ? "-" : item->text());
    EXPECT_EQ(texts.first(), "New Tab");
    EXPECT_FALSE(texts.contains("Close Tab"));
}

TEST_F(TerminalDrawerTest, ShellFollowsThePlaceUnlessSwitchedOff) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("a"), b = dir.makeFolder("b"), c = dir.makeFolder("c");
    QByteArray place = a;
    PaneTerminal pane;
    pane.folder = [&] { return std::optional(folderUrl(place)); };
    TerminalView* tab = pane.addTab(true);
    ASSERT_TRUE(running(tab));
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(a); }));
    // Changing the variable alone tells the pane nothing. The place has to be changed before the
    // call, as the callback reads it afterwards.
    place = b;
    pane.folderChanged();
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(b); }));

    UserDefaults::standard().setValue(TerminalFollow::shellFollowsPaneKey, false);
    place = c;
    pane.folderChanged();
    // A shell that stays where it is gives nothing to wait for. The half second leaves a wrongly
    // sent change of folder time to take effect.
    test::runFor(500);
    EXPECT_EQ(cwd(tab), resolvedPath(b));

    // A place without an existing local folder gives no follow, and new tabs
    // start at home.
    UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
    // This folder is not created, so the path leads nowhere. The open shell stays in b, where it
    // was.
    place = dir.path("gone");
    pane.folderChanged();
    test::runFor(300);
    EXPECT_EQ(cwd(tab), resolvedPath(b));
    TerminalView* atHome = pane.addTab(true);
    ASSERT_TRUE(running(atHome));
    EXPECT_TRUE(waitFor([&] { return cwd(atHome) == resolvedPath(qgetenv("HOME")); }));
}

// The shell starts off the window's thread: a place that goes to another
// folder meanwhile takes the shell along once it is at its prompt, by the
// same quoted change of folder as later.
TEST_F(TerminalDrawerTest, AShellStillStartingFollowsThePlaceOnceItIsThere) {
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    test::standInLoginShell([asked, release] {
        *asked = true;
        // Gives up after 2000 rounds of 5 ms, about ten seconds, so a test that fails before
        // setting the flag doesn't leave the thread waiting for good.
        for (int i = 0; i < 2000 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
    });
    TempDir dir;
    // Put between plain single quotes, the second name would end the quote after b, run touch, and
    // turn the rest into a comment.
    const QByteArray a = dir.makeFolder("a"), b = dir.makeFolder("b'; touch PWNED; #");
    QByteArray place = a;
    PaneTerminal pane;
    pane.folder = [&] { return std::optional(folderUrl(place)); };
    TerminalView* tab = pane.addTab(true);
    ASSERT_TRUE(waitFor([&] { return asked->load(); }));
    ASSERT_TRUE(tab->session().isStarting());
    // The start was asked for while the place was a and is held at this point. The move to b
    // therefore comes when no prompt exists yet to type at, and must be remembered.
    place = b;
    pane.folderChanged();
    *release = true;
    ASSERT_TRUE(running(tab));
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(b); }))
        << tab->session().screen().fullText().toStdString();
    // The touch would use a relative name and so leave its file wherever the shell stood: in the
    // parent, in a or in b.
    for (const QByteArray& folder : {dir.path(), a, b})
        EXPECT_FALSE(test::exists(folder + "/PWNED"));
}

TEST_F(TerminalDrawerTest, PlaceFollowsTheCurrentShellWhenSwitchedOn) {
    TempDir dir;
    const QByteArray home = dir.makeFolder("home"), other = dir.makeFolder("other");
    // The link leads back to the place's own folder under another name, for the case below where
    // the shell moves without really leaving.
    dir.makeSymlink("alias", home);
    QList<QUrl> navigations;
    PaneTerminal pane;
    pane.folder = [&] { return std::optional(folderUrl(home)); };
    pane.navigate = [&](const QUrl& url) { navigations << url; };
    TerminalView* hidden = pane.addTab(false);
    TerminalView* shown = pane.addTab(true);
    ASSERT_TRUE(running(hidden));
    ASSERT_TRUE(running(shown));

    // Switched on after both shells are at their prompts, so that their arrival in the first
    // folder is not part of what is tested.
    UserDefaults::standard().setValue(TerminalFollow::paneFollowsShellKey, true);
    hidden->session().pty()->write("cd ../other\r"); // a hidden tab does not lead
    shown->session().pty()->write("cd ../alias\r");  // the place's own folder through a link
    // Both moves must lead nowhere: one was made in a tab that isn't shown, the other ends in the
    // folder the place already has once the link is resolved.
    test::runFor(800);
    EXPECT_TRUE(navigations.isEmpty());
    shown->session().pty()->write("cd ../other\r");
    ASSERT_TRUE(waitFor([&] { return !navigations.isEmpty(); }));
    EXPECT_EQ(FileUrl::path(navigations.first()), resolvedPath(other));
}

TEST_F(TerminalDrawerTest, PaneDrawerFollowsItsOwnPaneOnlyWhileShown) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("a"), b = dir.makeFolder("b"), c = dir.makeFolder("c");
    QWidget window;
    // The window owns both panes as its children and deletes them when it goes out of scope.
    auto* pane = new FolderViewController(folderUrl(a), &window);
    auto* other = new FolderViewController(folderUrl(a), &window);
    window.resize(900, 700);
    pane->setGeometry(0, 0, 450, 700);
    other->setGeometry(450, 0, 450, 700);
    window.show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && other->isListed(); }));
    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
    EXPECT_EQ(terminal.drawerSession(), nullptr);

    // The drawer is made on first use. Until then there is no session for it to report.
    pane->perform(QStringLiteral("toggleDrawer:"));
    ASSERT_TRUE(terminal.drawer());
    EXPECT_TRUE(terminal.drawer()->isVisible());
    ASSERT_TRUE(terminal.drawerSession());
    TerminalView* tab = terminal.drawer()->pane()->currentTab();
    ASSERT_TRUE(running(tab));
    // The shell may still be starting in its folder when it first runs.
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(a); }));
    // Placed at 34 % of the column, held between 160 and 320 points.
    ASSERT_TRUE(waitFor([&] {
        return terminal.drawer()->height() == TerminalDrawer::heightIn(terminal.drawerColumn()->height());
    }));

    pane->goTo(folderUrl(b));
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(b); }));
    // Both panes are in the same window, so the shell has to tell a move of its own pane from a
    // move of the neighbour.
    other->goTo(folderUrl(c)); // another pane of the window
    test::runFor(600);
    EXPECT_EQ(cwd(tab), resolvedPath(b));

    terminal.toggleDrawer(); // hidden: the shell stays, nothing is typed
    // No session is reported for a hidden drawer although its shell lives on, which is why the
    // next check asks the tab itself.
    EXPECT_EQ(terminal.drawerSession(), nullptr);
    EXPECT_TRUE(tab->session().pty());
    // This move happens while the drawer is hidden. The shell is still in b afterwards and gets to
    // c once the drawer is shown again.
    pane->goTo(folderUrl(c));
    test::runFor(600);
    EXPECT_EQ(cwd(tab), resolvedPath(b));
    terminal.toggleDrawer(); // shown again: it catches up with the pane
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(c); }));
}

// The pane's folder may be on a mount that stops answering: the drawer's
// shell following the pane, and the pane following the shell, never look the
// folder up on the window's thread.
TEST_F(TerminalDrawerTest, FollowingLooksNothingUpOnTheWindowsThread) {
    TempDir dir;
    const QByteArray a = dir.makeFolder("a"), b = dir.makeFolder("b"), c = dir.makeFolder("c");
    QWidget window;
    auto* pane = new FolderViewController(folderUrl(a), &window);
    window.resize(700, 700);
    pane->setGeometry(0, 0, 700, 700);
    window.show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
    pane->perform(QStringLiteral("toggleDrawer:"));
    ASSERT_TRUE(terminal.drawer());
    TerminalView* tab = terminal.drawer()->pane()->currentTab();
    ASSERT_TRUE(running(tab));
    ASSERT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(a); }));

    // Atomic because the hook can be called from the threads that do the lookups as well as from
    // this one.
    std::atomic<int> onMain{0};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    const QByteArray watched = dir.path();
    // Counts the lookups under the test's folder made on this thread, which is the window's thread
    // in these tests. Paths elsewhere are ignored.
    MountStall::setHook([&](const QByteArray& path) {
        if (path.startsWith(watched) && QThread::currentThreadId() == mainThread) ++onMain;
    });
    // The pane goes to b, and the shell follows it.
    pane->goTo(folderUrl(b));
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(b); }));
    // The count is kept before the second half starts, so a failure tells which of the two
    // directions looked something up.
    const int followingThePane = onMain.load();
    // The shell goes to c, and the pane follows it.
    UserDefaults::standard().setValue(TerminalFollow::paneFollowsShellKey, true);
    // The shell is in b by now, so the relative path leads to its sibling c.
    tab->session().pty()->write("cd ../c\r");
    EXPECT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == resolvedPath(c); }));
    // The hook refers to local variables, so it is taken off before they go out of scope.
    MountStall::setHook({});
    EXPECT_EQ(followingThePane, 0);
    EXPECT_EQ(onMain.load() - followingThePane, 0);
}

// The pane's folder may be on a mount that stops answering and the password
// database may be a directory service that is slow: a shell starting in the
// drawer, in a new tab, after the shell ended, or for a line run in the drawer
// looks neither up on the window's thread, and still starts in the pane's
// folder.
TEST_F(TerminalDrawerTest, StartingAShellLooksNothingUpOnTheWindowsThread) {
    const auto shellsAskedOnTheWindowsThread = std::make_shared<std::atomic<int>>(0);
    test::standInLoginShell([shellsAskedOnTheWindowsThread] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++*shellsAskedOnTheWindowsThread;
        return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
    });
    TempDir dir;
    const QByteArray a = dir.makeFolder("a"), b = dir.makeFolder("b");
    QWidget window;
    auto* pane = new FolderViewController(folderUrl(a), &window);
    auto* other = new FolderViewController(folderUrl(b), &window);
    window.resize(1400, 700);
    pane->setGeometry(0, 0, 700, 700);
    other->setGeometry(700, 0, 700, 700);
    window.show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && other->isListed(); }));
    // Watching starts after both panes have listed their folders, so lookups made by setting up
    // the window don't count.
    test::WindowThreadLookups lookups(dir.path());
    // Called after each way of starting a shell. The exchange reads the counter and sets it back
    // to zero, so each start is judged by itself and named in the failure.
    const auto nothingLookedUp = [&](const char* start) {
        EXPECT_EQ(lookups.paths(true), QList<QByteArray>()) << start;
        EXPECT_EQ(shellsAskedOnTheWindowsThread->exchange(0), 0) << start;
    };
    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();

    pane->perform(QStringLiteral("toggleDrawer:"));
    ASSERT_TRUE(terminal.drawer());
    TerminalView* first = terminal.drawer()->pane()->currentTab();
    ASSERT_TRUE(running(first));
    EXPECT_TRUE(waitFor([&] { return cwd(first) == resolvedPath(a); }));
    nothingLookedUp("the drawer's first shell");

    TerminalView* second = terminal.drawer()->pane()->addTab(true);
    ASSERT_TRUE(running(second));
    EXPECT_TRUE(waitFor([&] { return cwd(second) == resolvedPath(a); }));
    nothingLookedUp("a new tab's shell");

    second->session().pty()->write("exit\r");
    ASSERT_TRUE(waitFor([&] { return second->session().hasExited(); }));
    // The tab stays open after its shell has ended, and Return in it starts a new shell, again in
    // the pane's folder.
    QTest::keyClick(second, Qt::Key_Return);
    ASSERT_TRUE(running(second));
    EXPECT_TRUE(waitFor([&] { return cwd(second) == resolvedPath(a); }));
    nothingLookedUp("the shell started again after it ended");

    // The other pane's drawer has not been opened yet, so this line has to bring up its shell
    // before it can run.
    PaneCommands::of(*other).terminal().runInDrawer({QStringLiteral("touch"), QStringLiteral("made-here")},
                                             folderUrl(b));
    EXPECT_TRUE(waitFor([&] { return test::exists(b + "/made-here"); }));
    nothingLookedUp("the shell of a line run in the drawer");
}

TEST_F(TerminalDrawerTest, RunInDrawerShowsTheDrawerAndRunsTheLineInTheQuotedFolder) {
    TempDir dir;
    // The apostrophe would end a single-quoted word early if it were not quoted itself.
    const QByteArray quoted = dir.makeFolder("it's here");
    // The bytes 0xE9 and 0xFF are not valid UTF-8 here. The name has to reach the shell byte for
    // byte, as a trip through text would lead to another folder.
    const QByteArray notUtf8 = dir.makeFolder("caf\xe9 \xff");
    QWidget window;
    auto* pane = new FolderViewController(folderUrl(dir.path()), &window);
    window.resize(700, 700);
    pane->setGeometry(0, 0, 700, 700);
    window.show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
    EXPECT_EQ(terminal.drawer(), nullptr);

    // No drawer exists yet, so the line has to wait for a shell that is still to be started. The
    // later calls find one already running.
    terminal.runInDrawer({QStringLiteral("touch"), QStringLiteral("made-here")}, folderUrl(quoted));
    ASSERT_TRUE(waitFor([&] { return test::exists(quoted + "/made-here"); }));
    ASSERT_TRUE(terminal.drawer());
    EXPECT_TRUE(terminal.drawer()->isVisible());

    terminal.runInDrawer({QStringLiteral("touch"), QStringLiteral("made-here")}, folderUrl(notUtf8));
    EXPECT_TRUE(waitFor([&] { return test::exists(notUtf8 + "/made-here"); }));

    // A folder whose name would erase the line and run its own command.
    const QByteArray control = dir.makeFolder("c\x15touch PWNED;#\x03\r");
    // On a terminal 0x15 clears the typed line, 0x03 interrupts and a carriage return enters. Sent
    // raw, the name would wipe the intended line and offer its own command.
    terminal.runInDrawer({QStringLiteral("touch"), QStringLiteral("made-here")}, folderUrl(control));
    EXPECT_TRUE(waitFor([&] { return test::exists(control + "/made-here"); }));
    EXPECT_FALSE(test::exists(dir.path("PWNED")));
    EXPECT_FALSE(test::exists(quoted + "/PWNED"));
}

// Each shell Debian packages, interactive on the drawer's terminal with its
// line editor and history expansion on, follows the pane into folders whose
// names are built to run a command, and no part of a name runs.
TEST_F(TerminalDrawerTest, PaneDrawerFollowsHostileNamesInEveryShellAndRunsNothing) {
    // The names go through quotes, command substitution, history expansion, globs, control bytes
    // and bytes that aren't UTF-8. The one with 0x1B starts a sequence that ends a bracketed
    // paste, after which text counts as typed. The literal with digits is split in two because a
    // hexadecimal escape would otherwise take in the digits after it.
    const char* const names[] = {
        "a\\'; touch PWNED; #", // a quote escaped inside single quotes (fish)
        "b'; touch PWNED; #",
        "c\"$(touch PWNED)\"",
        "d$(touch PWNED)",
        "e`touch PWNED`",
        "f!!; touch PWNED !-1 !$", // history expansion of an interactive shell
        "g;touch PWNED&&x||y|z",
        "h~{x,y}*?[z] $HOME %1 ^x^y",
        "i\\",
        "j'",
        "k\x15touch PWNED;#",
        "l\x03touch PWNED",
        "m\rtouch PWNED",
        "n\ntouch PWNED",
        "o\ttouch PWNED",
        "p\x1b[201~touch PWNED",
        "q\x04\x7ftouch PWNED",
        "r\x15"
        "123",                    // a digit after a spelt byte
        "s\xff\xe9; touch PWNED", // not UTF-8
        "t\xc2\x9btouch PWNED",   // a C1 control in UTF-8
        "u caf\xc3\xa9 \xe2\x80\x94",
        "v\n",
    };
    // The first argument is the name the shell is started under. The options turn off startup
    // files where the shell has such an option, and leave the line editor on, unlike the fixture's
    // bash.
    struct Shell {
        QByteArray path;
        QList<QByteArray> arguments;
    } shells[] = {
        {"/bin/bash", {"bash", "--norc", "--noprofile", "-i"}},
        {"/bin/dash", {"dash", "-i"}},
        {"/usr/bin/zsh", {"zsh", "-f", "-i"}},
        {"/usr/bin/mksh", {"mksh", "-i"}},
        {"/usr/bin/fish", {"fish", "--no-config", "-i"}},
    };
    for (const Shell& shell : shells) {
        // A missing shell fails the test but not the loop, so the remaining shells are still
        // tried.
        if (!test::exists(shell.path)) {
            ADD_FAILURE() << shell.path.constData()
                          << " is missing: scripts/install-deps.sh --tests installs it";
            continue;
        }
        test::standInLoginShell([shell] { return PseudoTerminal::Shell{shell.path, shell.arguments}; });
        // A new folder tree for each shell keeps a file made by one from being blamed on the next.
        TempDir dir;
        QList<QByteArray> folders;
        for (const char* name : names)
            folders << dir.makeFolder(name);
        QWidget window;
        auto* pane = new FolderViewController(folderUrl(dir.path()), &window);
        window.resize(700, 700);
        pane->setGeometry(0, 0, 700, 700);
        window.show();
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
        pane->perform(QStringLiteral("toggleDrawer:"));
        TerminalView* tab = PaneCommands::of(*pane).terminal().drawer()->pane()->currentTab();
        ASSERT_TRUE(running(tab)) << shell.path.constData();
        // One shell goes through all the names in turn, so each name must also leave it at a
        // prompt that can take the next change of folder.
        for (const QByteArray& folder : folders) {
            pane->goTo(folderUrl(folder));
            EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(folder); }))
                << shell.path.constData() << " " << folder.toHex(' ').constData() << "\n"
                << tab->session().screen().fullText().toStdString();
        }
        // A command that ran would have left its file in the folder the shell was in at that
        // moment, so the parent, the home folder and each named folder are searched.
        for (const QByteArray& folder : QList<QByteArray>{dir.path(), qgetenv("HOME")} + folders)
            EXPECT_FALSE(test::exists(folder + "/PWNED"))
                << shell.path.constData() << " " << folder.toHex(' ').constData();
    }
}

// A shell whose quoting isn't known follows plain names only, and the
// terminal says why it didn't follow another.
TEST_F(TerminalDrawerTest, AShellOfUnknownQuotingFollowsOnlyPlainNamesAndSaysWhy) {
    TempDir dir;
    const QByteArray shell = dir.path("oddshell");
    // Bash under a name that isn't known as a shell: it can do all that is needed, so what holds
    // the following back is the name and not the program.
    ASSERT_EQ(::symlink("/bin/bash", shell.constData()), 0);
    test::standInLoginShell([shell] {
        return PseudoTerminal::Shell{shell, {"oddshell", "--norc", "--noprofile", "--noediting", "-i"}};
    });
    // The first name holds letters, digits, an underscore, a dot and a hyphen, which need no
    // quoting. The second has spaces and a semicolon, so it can't be typed as it is.
    const QByteArray plain = dir.makeFolder("plain_1.0-x"), spaced = dir.makeFolder("a b; touch PWNED");
    QWidget window;
    auto* pane = new FolderViewController(folderUrl(dir.path()), &window);
    window.resize(700, 700);
    pane->setGeometry(0, 0, 700, 700);
    window.show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    pane->perform(QStringLiteral("toggleDrawer:"));
    TerminalView* tab = PaneCommands::of(*pane).terminal().drawer()->pane()->currentTab();
    ASSERT_TRUE(running(tab));
    pane->goTo(folderUrl(plain));
    EXPECT_TRUE(waitFor([&] { return cwd(tab) == resolvedPath(plain); }));
    pane->goTo(folderUrl(spaced));
    EXPECT_TRUE(waitFor([&] {
        return tab->session().screen().fullText().contains(QStringLiteral(
            "The shell didn't follow the folder: Kestrove doesn't know how oddshell reads quoted names"));
    })) << tab->session().screen().fullText().toStdString();
    test::runFor(300);
    // The shell stays in the last folder it could follow to, which is also where a touch that ran
    // would have left its file.
    EXPECT_EQ(cwd(tab), resolvedPath(plain));
    EXPECT_FALSE(test::exists(plain + "/PWNED"));
}

TEST_F(TerminalDrawerTest, OpenInTerminalStartsTheProgramInTheChosenFolder) {
    TempDir dir;
    dir.makeFolder("sub");
    dir.writeFile("file.txt");
    std::mutex lock;
    QList<std::pair<QString, QByteArray>> started;
    test::standInTerminalApp([&](const QString& program, const QByteArray& folder) {
        std::lock_guard guard(lock);
        started.append({program, folder});
    });
    auto count = [&] {
        std::lock_guard guard(lock);
        return started.size();
    };
    FolderViewController pane(folderUrl(dir.path()));
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.visibleItems().size() == 2; }));
    // The setting holds a bare program name; the path passed on must end in "/sh", so the name is
    // looked up before the start.
    UserDefaults::standard().setValue(QStringLiteral("TerminalApp"), QStringLiteral("sh"));

    // The file comes first in the selection and the folder second, yet the terminal opens in the
    // folder.
    pane.select({dir.url("file.txt"), dir.url("sub", true)}, false);
    ASSERT_TRUE(pane.validate(QStringLiteral("openInTerminal:"), nullptr));
    pane.perform(QStringLiteral("openInTerminal:"));
    ASSERT_TRUE(waitFor([&] { return count() == 1; }));
    // With just a file selected the terminal opens in the folder the pane shows. The wait for the
    // first start above keeps the two entries in order.
    pane.select({dir.url("file.txt")}, false);
    pane.perform(QStringLiteral("openInTerminal:"));
    ASSERT_TRUE(waitFor([&] { return count() == 2; }));
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(started[0].first.endsWith("/sh"));
        EXPECT_EQ(started[0].second, dir.path("sub"));
        EXPECT_EQ(started[1].second, dir.path());
    }
    // A program that is not installed: nothing starts, and the person is told which one is missing.
    QStringList alerts;
    test::standInAlerts([&](const QString& title, const QString&) { alerts.append(title); });
    const auto forget = qScopeGuard([] { test::standInAlerts({}); });
    UserDefaults::standard().setValue(QStringLiteral("TerminalApp"),
                                      QStringLiteral("no-such-terminal-kestrove"));
    pane.perform(QStringLiteral("openInTerminal:"));
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("no-such-terminal-kestrove")));
}

// While the drawer's terminal has the focus, Edit > Copy, Paste and Select All
// chosen in the menu bar act on the terminal, not on the files selected in
// the pane under it.
TEST_F(TerminalDrawerTest, TheMenusCopyPasteAndSelectAllActOnTheFocusedTerminal) {
    // A "shell" that prints nothing, so the screen holds only what the test puts there.
    test::standInLoginShell([] { return PseudoTerminal::Shell{"/bin/sh", {"sh", "-c", "exec cat"}}; });
    test::ShellWiring wiring;
    test::routeCommandsThroughWindows();
    // A destructor does the clearing up, so it also runs when an ASSERT returns early. Declared
    // after the wiring, it closes the windows while the wiring still exists.
    struct Forget {
        ~Forget() {
            test::closeWindowsAndForget();
            QApplication::clipboard()->clear();
        }
    } forget;
    TempDir dir;
    dir.writeFile("A/one.txt", "1");
    dir.writeFile("A/two.txt", "2");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    window->window()->show();
    test::settle();
    FolderViewController* pane = window->folder();
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 2; }));
    // Finds the item by its object name among the direct entries of the menus and clicks it in the
    // opened menu, so a disabled item shows up as a click that did nothing. An item that isn't
    // there fails the test.
    const auto clickInMenu = [&](const QString& id) {
        for (QAction* top : window->window()->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == id) {
                        const bool clicked = test::popUpAndClick(menu, action, pane, QPoint(20, 20));
                        menu->hide();
                        test::settle();
                        return clicked;
                    }
        ADD_FAILURE() << "no menu item " << id.toStdString();
        return false;
    };

    // A file of the pane selected and on the clipboard.
    pane->select({dir.url("A/two.txt")}, false);
    test::focus(pane);
    // Puts the file's URL on the clipboard, for the terminal to paste below and for its own copy
    // to replace later.
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("copy:")));
    ASSERT_TRUE(waitFor([] { return !QApplication::clipboard()->mimeData()->urls().isEmpty(); }));

    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
    terminal.toggleDrawer();
    ASSERT_TRUE(terminal.drawer());
    TerminalView* view = terminal.drawer()->pane()->currentTab();
    ASSERT_TRUE(running(view));
    QByteArray written;
    // Set once the shell runs, so it gathers what the menu commands send and nothing from the
    // start.
    view->writesForTesting = [&](const QByteArray& bytes) { written += bytes; };
    // The two sequences move the cursor to the top left and clear the screen. The text goes
    // straight to the screen without passing through the shell, so its contents are known exactly.
    view->screen().feed(QByteArray("\x1b[H\x1b[2Jfirst line\r\nsecond line"));
    test::focus(view);
    ASSERT_EQ(QApplication::focusWidget(), view);

    // Paste types the copied file as a word of the shell.
    EXPECT_TRUE(clickInMenu(QStringLiteral("paste:")));
    // The path is quoted and followed by a space, ready for another word. No Return is sent, so
    // nothing runs until the person presses it.
    EXPECT_EQ(written, "'" + dir.path("A/two.txt") + "' ");
    // Copy needs a selection in the terminal; the pane's doesn't count.
    EXPECT_FALSE(clickInMenu(QStringLiteral("copy:")));

    EXPECT_TRUE(clickInMenu(QStringLiteral("selectAll:")));
    EXPECT_EQ(view->selectedText(), view->screen().fullText());
    // The pane still has its one file selected; had the command reached the pane, both files would
    // be.
    EXPECT_EQ(pane->selection(), QList<QUrl>{dir.url("A/two.txt")});
    EXPECT_TRUE(clickInMenu(QStringLiteral("copy:")));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    // The copied text has replaced the file's URL, so the command went to the terminal and not to
    // the pane.
    EXPECT_TRUE(copied->urls().isEmpty());
    EXPECT_TRUE(copied->text().contains(QStringLiteral("first line\nsecond line")))
        << copied->text().toStdString();
    EXPECT_EQ(pane->visibleItems().size(), 2);
}

TEST(PaneInspectorWidth, OpensAtTheStoredWidth) {
    TempDir dir;
    auto& defaults = UserDefaults::standard();
    // The preference is shared with other tests, so its value is kept here and put back at the
    // end.
    const bool wasShown = Preferences::shared().showInspector();
    Preferences::shared().setShowInspector(false);
    // A stored number is used as it is. Text is not a width, so the inspector falls back to 300.
    for (const auto& [stored, expected] :
         {std::pair{QJsonValue(420), 420}, std::pair{QJsonValue("wide"), 300}}) {
        // Stored before the pane is made, so the width is there whenever the pane or its inspector
        // reads it.
        defaults.setValue(QStringLiteral("InspectorWidth"), stored);
        QWidget window;
        auto* pane = new FolderViewController(folderUrl(dir.path()), &window);
        window.resize(1100, 600);
        pane->setGeometry(0, 0, 1100, 600);
        window.show();
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
        pane->perform(QStringLiteral("toggleInspector:"));
        auto* inspector = pane->findChild<InspectorView*>();
        ASSERT_TRUE(inspector);
        EXPECT_TRUE(inspector->isVisible());
        EXPECT_EQ(inspector->width(), expected);
        // Closes the inspector again, so that the toggle of the next round opens it and doesn't
        // hide it.
        pane->perform(QStringLiteral("toggleInspector:"));
    }
    defaults.remove(QStringLiteral("InspectorWidth"));
    Preferences::shared().setShowInspector(wasShown);
}
