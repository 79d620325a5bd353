// Every command answers: the whole main menu and the panes' context menus of
// a real browser window, in the window's states, hold no enabled item that
// nobody carries out; the Go menu's places and pages over a pane behave.
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/MainMenu.h"
#include "App/MenuWalk.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/ColorViews.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/Stage.h"
#include "Menus/ContextMenu.h"
#include "PaneStandIns.h"
#include "ServerPaneTestSupport.h"
#include "ShellWiring.h"
#include "Start/StartPage.h"
#include "Support/KeyboardProfile.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Cuts off what follows a tab, where Qt menus put the shortcut text, and turns the doubled "&&"
// back into one: "Cut && Paste" gives "Cut & Paste". A single "&" that marks a mnemonic stays in
// the text.
QString shownTitle(const QAction* action) {
    QString text = action->text().section(u'\t', 0, 0);
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Each test gets a real window on the folder "A", with two text files, a picture and two
// subfolders. The tests put the window into a state and then call the walk helpers, which go
// through the menus as they stand at that moment. So selection, focus and pages must be set up
// before a walk.
class MenuResponders : public ::testing::Test {
protected:
    TempDir dir;
    // Not deleted by the fixture; TearDown closes it together with the other windows.
    BrowserWindowController* window = nullptr;

    // Filled in SetUp rather than with the fixture. As it is declared after the folder, it is
    // destroyed before the folder goes.
    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        // What the application wires at start, in case a test before took it away.
        test::standInMenus([](FolderViewController* pane, const QList<FileItem>& items) {
            return ContextMenu::build(items, pane);
        });
        // The header can lay out its customisation page only with a host for pages. One that is
        // already set stays in place.
        if (!HeaderLayout::canShowCustomiser()) {
            struct ToolPages final : HeaderLayout::PageHost {
                // The page comes ready made, so the builder passed on simply returns it. A pane
                // that isn't a FolderViewController becomes null in the cast.
                void show(const QString& id, const QString& title, QWidget* pane, QWidget* page) override {
                    ToolWindow::show(id, title, {}, qobject_cast<FolderViewController*>(pane),
                                     [page] { return page; });
                }
            };
            // Static, because only its address is handed over and that has to stay valid after
            // SetUp returns.
            static ToolPages toolPages;
            HeaderLayout::setPageHost(&toolPages);
        }
        test::standInStartPage([](FolderViewController* pane) {
            StartPage::show(pane);
        });
        // Set for each test, so that the shortcuts looked at, such as Ctrl+I, don't depend on what
        // an earlier test chose.
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        dir.writeFile("A/one.txt", "1");
        dir.writeFile("A/two.txt", "2");
        dir.writeFile("A/picture.png", "");
        dir.makeFolder("A/Sub");
        dir.makeFolder("A/Other");
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
        // The folder is listed some time after the window opens, and itemNamed() finds only what
        // is already visible. If this fails, googletest skips the test's body but still runs
        // TearDown.
        ASSERT_TRUE(waitFor([&] { return pane()->isListed(); }));
    }

    // Runs before the members are destroyed, so the windows close while the wiring and the folder
    // they show still exist.
    void TearDown() override {
        closeWindowsAndForget();
    }

    // Asked of the window each time instead of being kept, so the helpers work on the folder view
    // the window has now.
    FolderViewController* pane() const { return window->folder(); }

    // For items of the folder shown at the moment. An unknown name is recorded as a failure and
    // gives an empty item, as the function has to return something.
    FileItem itemNamed(const QString& name) const {
        for (const FileItem& item : pane()->visibleItems())
            if (item.name == name) return item;
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }

    // No item does nothing (see MenuWalk::unanswered), and a literal "&" is
    // doubled, so that no stray mnemonic shows.
    void expectAnswered(QMenu* menu, const QString& where) {
        // Gathers the paths of all dead items in this menu, so one run names them together and not
        // just the first.
        const QStringList dead = MenuWalk::unanswered(menu, where + MenuWalk::arrow);
        EXPECT_TRUE(dead.isEmpty()) << dead.join(u'\n').toStdString();
        // The doubled ones are taken out first, and an "&" that is left is a stray: "Cut && Paste"
        // passes, "R&D" fails.
        MenuWalk::visit(menu, where + MenuWalk::arrow, [](QAction* action, const QString& path) {
            EXPECT_FALSE(QString(action->text()).remove(QStringLiteral("&&")).contains(u'&')) << path.toStdString();
        });
    }

    // Looks at two places: the actions that hang on the window itself and are marked as hidden
    // items, which a walk of the menus would miss, and then each menu of the bar. The state goes
    // into the messages, since the same item may be answered in one state and not in another.
    void walkMainMenu(const QString& state) {
        QMainWindow* top = window->window();
        for (QAction* action : top->actions())
            if (action->property("kestroveHiddenItem").toBool()) {
                EXPECT_TRUE(MenuWalk::answered(action))
                    << state.toStdString() << " (keys): " << action->objectName().toStdString();
            }
        for (QAction* topMenu : top->menuBar()->actions())
            if (QMenu* menu = topMenu->menu())
                expectAnswered(menu, state + QStringLiteral(": ") + shownTitle(topMenu));
    }

    void walkContextMenu(const QList<FileItem>& items, const QString& state) {
        // The caller owns the menu, which is built anew for these items. An empty list asks for
        // the menu with nothing selected.
        std::unique_ptr<QMenu> menu(pane()->contextMenu(items));
        ASSERT_TRUE(menu) << state.toStdString();
        expectAnswered(menu.get(), state + QStringLiteral(": context menu"));
    }
};

// Two views with five selections each make ten states, and both the main menu and the context menu
// are walked in each. The search field and the start page follow with the main menu alone.
TEST_F(MenuResponders, NoEnabledItemIsLeftWithoutAResponderInAnyState) {
    // The items are taken once, while the folder is listed, and serve both views, since the folder
    // itself doesn't change.
    const FileItem file = itemNamed(QStringLiteral("one.txt"));
    const FileItem other = itemNamed(QStringLiteral("two.txt"));
    const FileItem folder = itemNamed(QStringLiteral("Sub"));
    const FileItem second = itemNamed(QStringLiteral("Other"));
    const struct {
        ViewMode mode;
        const char* name;
    } views[] = {{ViewMode::list, "list"}, {ViewMode::icons, "icons"}};
    const struct {
        const char* name;
        QList<FileItem> selection;
    } selections[] = {{"nothing selected", {}},
                      {"a file selected", {file}},
                      {"a folder selected", {folder}},
                      {"two files selected", {file, other}},
                      {"two folders selected", {folder, second}}};
    for (const auto& view : views) {
        pane()->setViewMode(view.mode, false);
        settle();
        for (const auto& selection : selections) {
            QList<QUrl> urls;
            for (const FileItem& item : selection.selection)
                urls.append(item.url());
            // The selection has to be in place before the walk, because whether an item is enabled
            // or answered may depend on it. The focus is put back on the pane for the same reason.
            pane()->select(urls, false);
            focus(pane());
            const QString state =
                QString::fromUtf8(view.name) + QStringLiteral(", ") + QString::fromUtf8(selection.name);
            walkMainMenu(state);
            walkContextMenu(selection.selection, state);
        }
    }
    // With the focus in the search field and with a page over the pane.
    focus(pane()->header()->filter());
    walkMainMenu(QStringLiteral("search field"));
    // The page is opened last, as it covers the folder that the states above work on.
    window->showStart();
    settle();
    focus(pane());
    walkMainMenu(QStringLiteral("start page"));
}

TEST_F(MenuResponders, NoEnabledItemIsLeftWithoutAResponderOnAToolPage) {
    // Each tool lays its page over the pane; the main menu is walked with the
    // focus inside the page.
    for (const char* command : {"showProblems:", "showUndoHistory:", "showSettings:", "showShortcuts:",
                                "showRules:", "showLibrary:", "showReceipts:"}) {
        SCOPED_TRACE(command);
        // The focus returns to the pane before each command, so that the page is laid over this
        // pane and not sought from a widget of the page before.
        focus(pane());
        ASSERT_TRUE(CommandRouter::shared().perform(QString::fromLatin1(command)));
        settle();
        PaneOverlay* overlay = pane()->pages()->overlay();
        // Both are needed: the children of the host are searched next, so it must not be null.
        ASSERT_TRUE(overlay->isShowing() && overlay->host);
        // The first visible child that takes the focus is used. A page without one is walked with
        // its host instead.
        QWidget* inside = overlay->host;
        for (QWidget* child : overlay->host->findChildren<QWidget*>())
            if (child->isVisible() && child->focusPolicy() != Qt::NoFocus) {
                inside = child;
                break;
            }
        focus(inside);
        walkMainMenu(QString::fromLatin1(command));
        // Takes the page away, so that the next command starts from the bare folder.
        pane()->hideOverlay();
        settle();
    }
}

TEST_F(MenuResponders, NoEnabledItemIsLeftWithoutAResponderInAServerPane) {
    auto server = std::make_shared<FakeServer>();
    server->addFolder(QStringLiteral("/docs"));
    server->addFolder(QStringLiteral("/docs/sub"));
    server->addFile(QStringLiteral("/docs/a.txt"), "a");
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.name = QStringLiteral("Office");
    record.kind = RemoteServer::Kind::webdav;
    // The services and the lister belong to the whole process. Both are kept here and put back at
    // the end, since the replacements are made for this test alone.
    ServerPane::Services* const saved = &ServerPane::services();
    ServerListing* const savedLister = PaneServices::application().serverListing;
    // Knows a single server: another id gives no record. Each request for a file system gets the
    // same fake, so what is added to it above is what the pane lists.
    struct Services final : ServerPane::Services {
        Services(const RemoteServer& record, std::shared_ptr<FakeServer> client) : record(record), client(client) {}
        std::optional<RemoteServer> server(const QUuid& id) override {
            return id == record.id ? std::optional<RemoteServer>(record) : std::nullopt;
        }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid&) override { return client; }
        // Held by reference, so the record has to live longer than the services. It does, being
        // declared before them in the same function.
        const RemoteServer& record;
        std::shared_ptr<FakeServer> client;
    } services(record, server);
    ServerPane::setServices(&services);
    ServerPane::install();
    test::standInServerListingFrom(server);
    pane()->goTo(RemoteLocation(record.id, QStringLiteral("/docs")).url(true));
    // The folder "A" is listed too, but with five items. Waiting for two makes sure that the
    // listing of /docs has arrived before its items are looked up below.
    ASSERT_TRUE(waitFor([&] { return pane()->isListed() && pane()->visibleItems().size() == 2; }));
    const struct {
        const char* name;
        QList<FileItem> selection;
    } selections[] = {{"nothing selected", {}},
                      {"a file selected", {itemNamed(QStringLiteral("a.txt"))}},
                      {"a folder selected", {itemNamed(QStringLiteral("sub"))}}};
    for (const auto& selection : selections) {
        QList<QUrl> urls;
        for (const FileItem& item : selection.selection)
            urls.append(item.url());
        pane()->select(urls, false);
        focus(pane());
        const QString state = QStringLiteral("server pane, ") + QString::fromUtf8(selection.name);
        walkMainMenu(state);
        walkContextMenu(selection.selection, state);
    }
    // The pane leaves the server first, while the services it uses still exist. They are a local
    // of this function, so the pointer to them has to be replaced before it returns.
    pane()->goTo(dir.url("A", true));
    settle();
    ServerPane::setServices(saved);
    PaneServices::application().serverListing = savedLister;
}

// Compares two views of the menus: the names of the actions really in the window, and the entries
// the menu is built from. An entry that counts as unavailable must not turn up among the actions.
TEST_F(MenuResponders, CommandsOfMissingPartsStayOutOfTheMenusAndKeepTheirKeys) {
    QSet<QString> shown;
    // A std::function, as a lambda has no name of its own by which to call itself. Items with a
    // submenu aren't noted themselves, only what lies below them.
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->menu())
                collect(action->menu());
            else
                shown.insert(action->objectName());
    };
    for (QAction* topMenu : window->window()->menuBar()->actions())
        if (topMenu->menu()) collect(topMenu->menu());
    // Actions on the window itself count as well, since a command can be there without a place in
    // a menu.
    for (QAction* action : window->window()->actions())
        shown.insert(action->objectName());
    QStringList missing;
    std::function<void(const QList<CommandRouter::Entry>&)> visit =
        [&](const QList<CommandRouter::Entry>& entries) {
            for (const CommandRouter::Entry& e : entries) {
                if (MainMenu::isUnavailable(e)) {
                    // An entry without an id is noted by its title. It can't be compared with the
                    // actions, whose object names are ids.
                    missing.append(e.id.isEmpty() ? e.title : e.id);
                    EXPECT_FALSE(!e.id.isEmpty() && shown.contains(e.id)) << e.id.toStdString();
                }
                // Submenus are visited even below an unavailable entry, so what lies deeper is
                // checked too.
                visit(e.submenu);
            }
        };
    for (const CommandRouter::MenuEntry& menu : MainMenu::build())
        visit(menu.entries);
    // The tour is built: Help › Show Me Around is in the menus and answered.
    EXPECT_FALSE(missing.contains(QStringLiteral("showMeAround:")));
    EXPECT_TRUE(shown.contains(QStringLiteral("showMeAround:")));
    // Being in the menu isn't enough: the router must also find somebody to carry the command out.
    EXPECT_TRUE(CommandRouter::shared().target(QStringLiteral("showMeAround:"), nullptr));
    // Get Info and the checksums are in the menus; Get Info alone has Ctrl+I.
    EXPECT_TRUE(shown.contains(QStringLiteral("getInfo:")));
    EXPECT_TRUE(shown.contains(QStringLiteral("copyChecksum:")));
    const QKeySequence getInfo(Qt::CTRL | Qt::Key_I);
    // Goes through the actions at any depth under the window, so another command with the same key
    // would be found wherever it sits.
    for (QAction* action : window->window()->findChildren<QAction*>())
        if (action->shortcut() == getInfo) {
            EXPECT_EQ(action->objectName(), QStringLiteral("getInfo:"));
        }
}

TEST_F(MenuResponders, GoMenuPlacesNavigateTheActivePane) {
    QMenu* go = nullptr;
    // The title may carry a mnemonic: "&Go" becomes "Go" once the mark is removed.
    for (QAction* topMenu : window->window()->menuBar()->actions())
        if (topMenu->menu() && shownTitle(topMenu).remove(u'&') == QStringLiteral("Go")) go = topMenu->menu();
    ASSERT_TRUE(go);
    // Counted because a menu without places would pass through the loop with nothing checked.
    int places = 0;
    for (QAction* action : go->actions()) {
        // The places share one command id and differ in the URL in their data, so the id picks
        // them out from the other items of the menu.
        if (action->objectName() != QStringLiteral("goToPlace:")) continue;
        ++places;
        SCOPED_TRACE(shownTitle(action).toStdString());
        focus(pane());
        action->trigger();
        settle();
        // Still one window: the place must open in the pane that has the focus, not in a window of
        // its own.
        EXPECT_EQ(BrowserWindowController::all().size(), 1);
        EXPECT_EQ(FileUrl::path(pane()->folder()), FileUrl::path(action->data().toUrl()));
    }
    EXPECT_GE(places, 2); // Home and Computer at least
}

TEST_F(MenuResponders, ANavigationTakesThePageAwayAndAPageCoversTheFoldersHeader) {
    window->showStart();
    settle();
    PagePresenter* pages = pane()->pages();
    ASSERT_TRUE(pages->isShowingStart());
    QWidget* host = pages->overlay()->host;
    ASSERT_TRUE(host);
    // The page lies over the folder's header and whatever the pane adds to its card later.
    QWidget* body = pane()->card()->body();
    // Qt puts a new child on top of its siblings, so this widget starts out above the page. The
    // check below passes only if the page has come back to the top by then.
    auto* late = new QWidget(body);
    late->setGeometry(0, 0, 50, 50);
    late->show();
    settle();
    for (QWidget* covered : {static_cast<QWidget*>(pane()->header()), late}) {
        const QPoint at = covered->geometry().center();
        // childAt() gives the innermost widget at that point, which may be a part of the page, so
        // being inside the host counts as well.
        QWidget* top = body->childAt(at);
        EXPECT_TRUE(top == host || host->isAncestorOf(top)) << covered->metaObject()->className();
    }
    // Going to the very folder the page covers shows the folder.
    Router::reveal(dir.url("A", true), pane());
    // The folder doesn't change here, so the page has to go because of the request itself and not
    // because of a new location.
    EXPECT_TRUE(waitFor([&] { return !pages->overlay()->isShowing(); }));
    // The widget is the test's own addition to the pane, and deleting it also takes it out of its
    // parent.
    delete late;
}

TEST_F(MenuResponders, TheHeadersMenuLaysTheCustomisationPageOverThePane) {
    std::unique_ptr<QMenu> menu(pane()->header()->makeContextMenu());
    // The menu holds this one command, so the first action can be taken without searching. It
    // needs the page host that SetUp makes sure of.
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* customise = menu->actions().first();
    ASSERT_TRUE(customise->isEnabled());
    customise->trigger();
    settle();
    EXPECT_TRUE(pane()->pages()->overlay()->isShowing());
    pane()->hideOverlay();
}

// Each title says what the command would do next, so it has to change once the command has run:
// "Hide Sidebar" must read "Show Sidebar" afterwards.
TEST_F(MenuResponders, ToggleTitlesFollowTheirState) {
    const struct {
        const char* command;
        const char* shown;
        const char* hidden;
    } toggles[] = {{"toggleSidebarPane:", "Hide Sidebar", "Show Sidebar"},
                   {"toggleTabBar:", "Hide Tab Bar", "Show Tab Bar"},
                   {"toggleFullScreen:", "Exit Full Screen", "Enter Full Screen"}};
    for (const auto& toggle : toggles) {
        SCOPED_TRACE(toggle.command);
        const QString id = QString::fromLatin1(toggle.command);
        // A loose action with nothing but the command's id: the router has to fill in the title
        // from that. It is in no menu, so it is validated by hand before each look at its text.
        QAction item;
        item.setObjectName(id);
        focus(pane());
        ASSERT_TRUE(CommandRouter::shared().validate(&item));
        // The starting state is read, not assumed. A text that is neither of the two titles counts
        // as off and then fails the next check.
        const bool on = item.text() == QString::fromUtf8(toggle.shown);
        EXPECT_EQ(item.text(), QString::fromUtf8(on ? toggle.shown : toggle.hidden));
        ASSERT_TRUE(CommandRouter::shared().perform(id));
        settle();
        CommandRouter::shared().validate(&item);
        EXPECT_EQ(item.text(), QString::fromUtf8(on ? toggle.hidden : toggle.shown));
        // Performed a second time to put the window back as it was before the next toggle is
        // tried.
        CommandRouter::shared().perform(id);
        settle();
    }
}

} // namespace
