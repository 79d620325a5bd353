/*
 * Checks which key each menu command ends up with, and that menus filled from live data list the
 * right items and act when one is chosen. The key tests take a fresh catalogue, change it in place
 * with a profile and then with overrides, and look items up by name. The later tests fill real
 * menus, trigger their actions and, where windows are involved, wait for the result, because it
 * arrives through the event loop. Bookmarks, recent folders and open windows are shared by the
 * tests in this process, so a test that counts on them sets them to a known state first.
 */
#include "App/MainMenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Entry = CommandRouter::Entry;
using Menus = QList<CommandRouter::MenuEntry>;

// The item of a command by its name as overrides name it ("Panes › Split Right").
const Entry* find(const Menus& menus, const QString& name) {
    // Points into the menus passed in, so it is good only as long as that list lives and isn't
    // changed. The walk doesn't stop at a match: if two items had the same name, the last would be
    // returned.
    const Entry* found = nullptr;
    // A std::function because the lambda calls itself, which a plain auto lambda can't do by its
    // own name.
    std::function<void(const QList<Entry>&, QStringList)> walk = [&](const QList<Entry>& entries,
                                                                     QStringList path) {
        for (const Entry& e : entries) {
            if (e.isSubmenu()) {
                // A copy, so that the title added here doesn't leak into the names of the items
                // after this submenu.
                QStringList deeper = path;
                deeper.append(e.title);
                walk(e.submenu, deeper);
            } else if (!e.isSeparator() && MainMenu::itemName(path, e.title) == name) {
                found = &e;
            }
        }
    };
    // The walk starts with an empty path, so the top menu's title is not part of a name: it is
    // "Panes › Split Right", not "View › Panes › Split Right".
    for (const auto& menu : menus)
        walk(menu.entries, {});
    return found;
}

// An unknown name fails the test here and still returns an empty key. Without that check, a row
// expecting no key would pass for a misspelt name.
QKeySequence keyOf(const Menus& menus, const char* name) {
    const Entry* e = find(menus, QString::fromUtf8(name));
    EXPECT_TRUE(e) << name;
    return e ? e->shortcut : QKeySequence();
}

TEST(MainMenu, DefaultKeysFollowTheKeyMapping) {
    const Menus menus = MainMenu::catalogue();
    // Rename stands here with an empty key because the catalogue gives it none; the profile tests
    // below expect F2 for it.
    const struct {
        const char* name;
        QKeySequence key;
    } cases[] = {
        {"New Folder", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N)},
        {"New Folder with Selection", QKeySequence(Qt::META | Qt::CTRL | Qt::Key_N)},
        {"Move to Trash", QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
        {"Copy to Other Pane", QKeySequence(Qt::Key_F5)},
        {"Panes \u203A Split Right", QKeySequence(Qt::META | Qt::CTRL | Qt::Key_BracketRight)},
        {"Tags \u203A Red", QKeySequence(Qt::META | Qt::Key_1)},
        {"Computer", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_C)},
        {"Rename", QKeySequence()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyOf(menus, c.name), c.key) << c.name;
    // Every command appears with an id; ids of items that share a command match.
    EXPECT_EQ(find(menus, QStringLiteral("Jump To…"))->id,
              find(menus, QStringLiteral("Command Palette…"))->id);
}

TEST(MainMenu, AProfileTakesItsKeysFromOtherItems) {
    Menus menus = MainMenu::catalogue();
    MainMenu::applyProfile(menus, KeyboardProfile::explorer);
    const auto explorer = KeyboardProfiles::menuKeys(KeyboardProfile::explorer);
    // The expected key comes from the profile's own table, looked up by command id, while the menu
    // is searched by title. This ties the two ways of naming an item together.
    EXPECT_EQ(keyOf(menus, "Copy to Other Pane"), explorer.value(QStringLiteral("copyToOtherPane:")));
    EXPECT_EQ(keyOf(menus, "Rename"), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(keyOf(menus, "Refresh"), QKeySequence(Qt::Key_F5));
    // F5 went from copying to refreshing; keys the profile doesn't name stay.
    EXPECT_NE(keyOf(menus, "Copy to Other Pane"), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(keyOf(menus, "New Folder"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N));

    // Needs a new catalogue, as applyProfile has already changed the first one in place. Here F5
    // stays with copying.
    Menus finder = MainMenu::catalogue();
    MainMenu::applyProfile(finder, KeyboardProfile::finder);
    EXPECT_EQ(keyOf(finder, "Copy to Other Pane"), QKeySequence(Qt::Key_F5));
}

// The keys a Linux user's hands expect, none the desktop takes, none twice.
TEST(MainMenu, TheDesktopProfileGivesLinuxKeysAndLeavesTheDesktopsOwn) {
    Menus menus = MainMenu::catalogue();
    MainMenu::applyProfile(menus, KeyboardProfile::desktop);
    // viewKey is the expected answer of isFileViewKey for the item's command. In this table it is
    // true for Rename, Move to Trash and Delete Immediately… only.
    const struct {
        const char* name;
        QKeySequence key;
        bool viewKey;
    } cases[] = {
        {"Rename", QKeySequence(Qt::Key_F2), true},
        {"Move to Trash", QKeySequence(Qt::Key_Delete), true},
        {"Delete Immediately…", QKeySequence(Qt::SHIFT | Qt::Key_Delete), true},
        {"Put Back", QKeySequence(), false}, // no key of its own on Linux
        {"Back", QKeySequence(Qt::ALT | Qt::Key_Left), false},
        {"Forward", QKeySequence(Qt::ALT | Qt::Key_Right), false},
        {"Enclosing Folder", QKeySequence(Qt::ALT | Qt::Key_Up), false},
        {"Edit Location", QKeySequence(Qt::CTRL | Qt::Key_L), false},
        {"Show Hidden Files", QKeySequence(Qt::CTRL | Qt::Key_H), false},
        {"Dual Pane", QKeySequence(Qt::Key_F3), false},
        {"Terminal Drawer", QKeySequence(Qt::Key_F4), false},
        {"Refresh", QKeySequence(Qt::Key_F5), false},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), false},
        {"Filter", QKeySequence(Qt::CTRL | Qt::Key_F), false},
        {"Search This Folder", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_F), false},
        {"Get Info", QKeySequence(Qt::CTRL | Qt::Key_I), false},
        {"Open in Terminal", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_F4), false},
        {"New Folder with Selection", QKeySequence(), false}, // was a Super combination
        {"Downloads", QKeySequence(), false},                 // Ctrl+Alt+L locks the screen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyOf(menus, c.name), c.key) << c.name;
        // keyOf has already reported a missing name, so this only keeps a null pointer from being
        // used.
        if (const Entry* e = find(menus, QString::fromUtf8(c.name))) {
            EXPECT_EQ(KeyboardProfiles::isFileViewKey(KeyboardProfile::desktop, e->id), c.viewKey) << c.name;
        }
    }
    // Maps each key to the first command seen with it, across all menus, so a clash between two
    // different menus is found too.
    QHash<QKeySequence, QString> taken;
    std::function<void(const QList<Entry>&)> visit = [&](const QList<Entry>& entries) {
        for (const Entry& e : entries) {
            visit(e.submenu);
            // Items without a key must be skipped, or they would all seem to share the empty one.
            if (e.shortcut.isEmpty()) continue;
            EXPECT_FALSE(KeyboardProfiles::isDesktopKey(e.shortcut)) << e.title.toStdString();
            // Items of one command (Jump To…, Command Palette…) may share it.
            const QString owner = e.id + u' ' + e.data.toString();
            // The owner itself is the default value, so a key seen for the first time compares
            // equal and passes. The second time, the stored owner is compared: same id and same
            // data pass, while one id with different data counts as a clash.
            EXPECT_EQ(taken.value(e.shortcut, owner), owner)
                << e.title.toStdString() << " shares " << e.shortcut.toString().toStdString();
            taken.insert(e.shortcut, owner);
        }
    };
    for (const auto& menu : menus)
        visit(menu.entries);
}

TEST(MainMenu, OverridesNameItemsBelowTheirTopMenuAndWinOverTheProfile) {
    Menus menus = MainMenu::catalogue();
    MainMenu::applyProfile(menus, KeyboardProfile::explorer);
    const QKeySequence f9(Qt::Key_F9);
    // An empty key takes the item's key away. Three entries must have no effect: "View › Panes ›
    // Split Down" wrongly includes the top menu, "Panes" is a submenu and not an item, and "No
    // Such Item" matches nothing.
    MainMenu::applyOverrides(menus,
                             {
                                 {QStringLiteral("New Folder"), QKeySequence()},
                                 {QStringLiteral("Panes \u203A Split Right"), f9},
                                 {QStringLiteral("View \u203A Panes \u203A Split Down"), f9},
                                 {QStringLiteral("Panes"), f9},
                                 {QStringLiteral("No Such Item"), f9},
                                 {QStringLiteral("Rename"), QKeySequence(Qt::Key_F10)},
                                 {QStringLiteral("Panes \u203A Open Scene 3"), QKeySequence(Qt::Key_F11)},
                             });
    EXPECT_TRUE(keyOf(menus, "New Folder").isEmpty());
    EXPECT_EQ(keyOf(menus, "Panes \u203A Split Right"), f9);
    // Still its default key, which shows that the name with "View" in front was not matched.
    EXPECT_EQ(keyOf(menus, "Panes \u203A Split Down"),
              QKeySequence(Qt::META | Qt::SHIFT | Qt::CTRL | Qt::Key_BracketRight));
    // The explorer profile had set F2, so the override has to be applied after the profile to win.
    EXPECT_EQ(keyOf(menus, "Rename"), QKeySequence(Qt::Key_F10));
    EXPECT_EQ(keyOf(menus, "Panes \u203A Open Scene 3"), QKeySequence(Qt::Key_F11));
}

TEST(MainMenu, HiddenItemsKeepTheirKeysOnTheWindow) {
    QMainWindow window;
    window.setMenuBar(CommandRouter::shared().makeMenuBar(&window));
    // A rebuilt menu bar (new keys) leaves no second set behind.
    CommandRouter::shared().replaceMenuBar(&window);
    int bookmarks = 0;
    int scenes = 0;
    // These actions hang on the window itself. In Qt a shortcut works only if its action belongs
    // to some widget, so an item left out of the menus would otherwise lose its key.
    for (QAction* action : window.actions()) {
        if (action->objectName() == u"goToBookmark:") {
            ++bookmarks;
            EXPECT_FALSE(action->shortcut().isEmpty());
        }
        if (action->objectName() == u"openSceneNumber:") ++scenes;
    }
    // Nine after the bar was built twice; 18 would mean that the first set was left on the window,
    // and two actions with the same key make a shortcut ambiguous in Qt.
    EXPECT_EQ(bookmarks, 9);
    EXPECT_EQ(scenes, 9);
    // findChildren searches all levels, so submenus are checked as well.
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            EXPECT_NE(action->objectName(), QStringLiteral("goToBookmark:"));
}

} // namespace

#include "App/LiveMenus.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

namespace {

// Separators become "|" so that one list comparison covers them too. Text after a tab is cut off,
// as that is where a menu item shows its key.
QStringList titles(QMenu& menu) {
    QStringList list;
    for (QAction* a : menu.actions())
        list.append(a->isSeparator() ? QStringLiteral("|") : a->text().section(u'\t', 0, 0));
    return list;
}

TEST(LiveMenus, BookmarksShowTheirKeysOrAHint) {
    // The bookmarks may hold something from an earlier test, so the list is emptied first.
    Bookmarks::setAll({});
    QMenu menu;
    LiveMenus::fillBookmarks(&menu);
    // With no bookmarks the menu isn't left empty: it has one item that can't be chosen.
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_FALSE(menu.actions().first()->isEnabled());

    Bookmarks::setAll(
        {FileUrl::fromPath("/usr", true), FileUrl::fromPath("/srv", true), FileUrl::fromPath("/opt", true)});
    // The same menu is filled a second time, so the hint from the first filling must be gone.
    LiveMenus::fillBookmarks(&menu);
    // Skips the three bookmarks; what follows them must be exactly a separator and the clearing
    // item.
    EXPECT_EQ(titles(menu).mid(3), (QStringList{"|", "Clear Bookmarks"}));
    // Each item carries its place in the list counted from 0, so the third one holds 2, while the
    // keys count from 1: the item at 0 shows Ctrl+Alt+1.
    EXPECT_EQ(menu.actions()[2]->data().toInt(), 2);
    EXPECT_TRUE(menu.actions()[0]->text().endsWith(
        QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText)));
    menu.actions().last()->trigger();
    EXPECT_TRUE(Bookmarks::all().isEmpty());
}

TEST(LiveMenus, ClearingRecentFoldersRemovesTheStoredList) {
    // Panes of earlier tests noted the folders they entered.
    RecentFolders::shared().clear();
    RecentFolders::shared().note(FileUrl::fromPath("/usr", true));
    QMenu menu;
    LiveMenus::fillRecentFolders(&menu);
    EXPECT_EQ(titles(menu), (QStringList{"usr", "|", "Clear Menu"}));
    EXPECT_TRUE(menu.actions().last()->isEnabled());
    menu.actions().last()->trigger();
    // Both the list in memory and the stored value are checked. The stored one must be removed
    // altogether, not saved as an empty list.
    EXPECT_TRUE(RecentFolders::shared().urls.isEmpty());
    EXPECT_TRUE(UserDefaults::standard().storedValue(RecentFolders::key).isUndefined());
    LiveMenus::fillRecentFolders(&menu);
    // The separator goes along with the folders, so the clearing item doesn't stand below a lone
    // line.
    EXPECT_EQ(titles(menu), QStringList{"Clear Menu"});
    EXPECT_FALSE(menu.actions().last()->isEnabled()); // nothing left to clear
}

} // namespace

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"

namespace {

// Back To lists every step the pane can go back, nearest first, and a jump
// lands on the chosen one.
TEST(LiveMenus, BackToListsTheWholeHistory) {
    const test::ShellWiring wiring;
    test::routeCommandsThroughWindows();
    test::TempDir dir;
    for (int i = 0; i < 30; ++i)
        dir.makeFolder("h/" + QByteArray::number(i));
    BrowserWindowController* window = BrowserWindowController::open(dir.url("h/0", true));
    ASSERT_TRUE(window);
    window->window()->show();
    FolderViewController* pane = window->folder();
    // Opening a folder returns before its listing is there, so the test waits before it uses the
    // pane.
    ASSERT_TRUE(test::waitFor([&] { return pane->isListed(); }));
    test::focus(pane);

    QMenu menu;
    // The pane has only been in its first folder, so there is nothing to go back to yet.
    LiveMenus::fillHistory(&menu, true);
    EXPECT_TRUE(menu.actions().isEmpty());

    // The moves are made without waiting in between, and each must still leave its own step in the
    // history.
    for (int i = 1; i < 30; ++i)
        pane->goTo(dir.url("h/" + QByteArray::number(i), true));
    // Thirty folders visited make 29 steps back, from 28 down to 0; the current one, 29, isn't
    // listed.
    ASSERT_TRUE(test::waitFor([&] { return pane->isListed() && pane->session().back().size() == 29; }));
    LiveMenus::fillHistory(&menu, true);
    ASSERT_EQ(menu.actions().size(), 29);
    EXPECT_EQ(menu.actions().first()->text(), "28");
    EXPECT_EQ(menu.actions().last()->text(), "0");
    menu.actions()[24]->trigger(); // 25 steps back: folder 4
    // The pane's address may end in a slash and the expected one doesn't, so it is stripped before
    // comparing.
    EXPECT_TRUE(test::waitFor([&] { return pane->folder().adjusted(QUrl::StripTrailingSlash) == dir.url("h/4") && pane->isListed(); }));
    // Folders 5 to 29 now lie ahead. A jump moves all the steps it passes to the forward list, so
    // that the user can return through them.
    EXPECT_EQ(pane->session().forward().size(), 25);
    test::closeWindowsAndForget();
}

} // namespace

#include "platform/SupportPaths.h"

#include <QApplication>
#include <QDir>
#include <QMenuBar>

namespace {

// The top-level menu of that title in the window's menu bar, opened (its
// items filled and validated as when the user opens it), or none.
QMenu* openedMenu(QMainWindow* window, const QString& title) {
    // The "&" that marks a menu's access key is removed before comparing. Sending aboutToShow runs
    // what fills the menu without showing a popup on the screen.
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->text().remove(u'&') == title) {
            Q_EMIT top->menu()->aboutToShow();
            return top->menu();
        }
    return nullptr;
}

// Looks only at the menu's own items, not into submenus, and gives null if none has that command
// name.
QAction* itemOf(QMenu* menu, const QString& objectName) {
    for (QAction* action : menu->actions())
        if (action->objectName() == objectName) return action;
    return nullptr;
}

// The Window menu lists the open windows and brings the chosen one up;
// Hide Kestrove puts every window down and Show All brings them all back.
TEST(MainMenu, WindowMenuListsTheWindowsAndTheAppMenuHidesAndShowsThem) {
    test::closeWindowsAndForget(); // windows an earlier test left open
    const test::ShellWiring wiring;
    test::routeCommandsThroughWindows();
    test::TempDir dir;
    dir.makeFolder("one");
    dir.makeFolder("two");
    BrowserWindowController* first = BrowserWindowController::open(dir.url("one", true));
    BrowserWindowController* second = BrowserWindowController::open(dir.url("two", true));
    ASSERT_TRUE(first && second);
    QMainWindow* a = first->window();
    QMainWindow* b = second->window();
    a->show();
    b->show();
    // The window titles are what the Window menu is checked against below, so both have to be set
    // before it is opened.
    ASSERT_TRUE(test::waitFor([&] { return a->windowTitle() == u"one" && b->windowTitle() == u"two"; }));
    // The second window must be the active one, as the menu is expected to tick "two".
    b->activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == b; }));

    QMenu* windowMenu = openedMenu(b, QStringLiteral("Window"));
    ASSERT_TRUE(windowMenu);
    QStringList listed;
    QAction* toOne = nullptr;
    // Window entries are told apart from the menu's fixed commands by having no object name;
    // separators, hidden items and submenus are left out as well.
    for (QAction* action : windowMenu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->objectName().isEmpty() || action->menu())
            continue;
        listed.append(action->text());
        if (action->text() == u"one") toOne = action;
        if (action->text() == u"two") {
            EXPECT_TRUE(action->isChecked());
        }
    }
    EXPECT_EQ(listed, (QStringList{"one", "two"}));
    ASSERT_TRUE(toOne);
    EXPECT_TRUE(toOne->isEnabled());
    toOne->trigger();
    EXPECT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == a; }));
    // Opened again, the list is made anew, not added to.
    openedMenu(b, QStringLiteral("Window"));
    // toOne came from the earlier filling and shouldn't be used from here on, since the list has
    // been rebuilt.
    int entries = 0;
    for (QAction* action : windowMenu->actions())
        if (action->text() == u"one") ++entries;
    EXPECT_EQ(entries, 1);

    QMenu* appMenu = openedMenu(a, QStringLiteral("Kestrove"));
    ASSERT_TRUE(appMenu);
    QAction* hide = itemOf(appMenu, QStringLiteral("hide:"));
    ASSERT_TRUE(hide);
    EXPECT_EQ(hide->text(), "Hide Kestrove");
    ASSERT_TRUE(hide->isEnabled());
    // Chosen in one window's menu, yet both windows must go down.
    hide->trigger();
    EXPECT_TRUE(test::waitFor([&] { return a->isMinimized() && b->isMinimized(); }));

    // Opened again so that its items are validated afresh, now that the windows are minimized.
    appMenu = openedMenu(a, QStringLiteral("Kestrove"));
    QAction* showAll = itemOf(appMenu, QStringLiteral("unhideAllApplications:"));
    ASSERT_TRUE(showAll);
    ASSERT_TRUE(showAll->isEnabled());
    showAll->trigger();
    EXPECT_TRUE(test::waitFor([&] { return !a->isMinimized() && !b->isMinimized() && a->isVisible(); }));

    // Go › Library Folder: the per-user data folder.
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(SupportPaths::dataHome())));
    // The check at the end looks at the first window's pane, so that window has to be active
    // before the command is triggered.
    a->activateWindow();
    ASSERT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == a; }));
    QMenu* go = openedMenu(a, QStringLiteral("Go"));
    ASSERT_TRUE(go);
    QAction* library = nullptr;
    // Found by its title, unlike the items above, so a changed title would fail the check below.
    for (QAction* action : go->actions())
        if (action->text() == u"Library Folder") library = action;
    ASSERT_TRUE(library);
    EXPECT_EQ(library->shortcut(), QKeySequence(Qt::SHIFT | Qt::ALT | Qt::CTRL | Qt::Key_L));
    library->trigger();
    const QUrl data = FileUrl::fromPath(SupportPaths::dataHome());
    EXPECT_TRUE(test::waitFor([&] { return first->folder()->folder().adjusted(QUrl::StripTrailingSlash) == data; }))
        << first->folder()->folder().toString().toStdString();
    // Leaves no window open for the tests that run after this one.
    test::closeWindowsAndForget();
}

} // namespace
