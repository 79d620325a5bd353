// Every command id the program sends reaches a responder: the main menu's,
// the command palette's, the header buttons', the keyboard profiles' and the
// ids written into the code's own `perform` calls and menu items. A typo in
// one of them would be a command that silently does nothing.
#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/LiveMenus.h"
#include "App/MainMenu.h"
#include "App/MenuWalk.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/SelectionDock.h"
#include "Menus/ContextMenu.h"
#include "PaneStandIns.h"
#include "ServerPaneTestSupport.h"
#include "ShellWiring.h"
#include "Support/DiskSpace.h"
#include "Support/Format.h"
#include "Support/KeyboardProfile.h"
#include "Support/TrashPlace.h"
#include "common/TestSupport.h"
#include "platform/MountTable.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The app/ folder of the sources this test was built from.
QString appSources() {
    return QStringLiteral(KESTROVE_APP_SOURCES);
}

// The command ids written as literals where the code sends or offers a
// command: `perform("…:")`, a context-menu `commandItem(…, "…:")` or
// `item(…, "…:")`, an item named after its command, a menu table's
// `item("Title", "…:")` or `{"Title", "…:"}` row, and a `…Command = "…:"`.
// Each id maps to the first file and line that names it.
QMap<QString, QString> idsInSources() {
    static const QRegularExpression patterns[] = {
        QRegularExpression(
            QStringLiteral(R"re(perform\(\s*(?:QStringLiteral\()?"([A-Za-z][A-Za-z0-9]*:)")re")),
        QRegularExpression(
            QStringLiteral(R"re(commandItem\([^;]*?QStringLiteral\("([A-Za-z][A-Za-z0-9]*:)"\))re"),
            QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(
            QStringLiteral(R"re(setObjectName\(QStringLiteral\("([A-Za-z][A-Za-z0-9]*:)"\))re")),
        QRegularExpression(QStringLiteral(R"re(\bitem\(\s*"[^"]*",\s*"([A-Za-z][A-Za-z0-9]*:)")re")),
        QRegularExpression(QStringLiteral(R"re(perform\(\s*u"([A-Za-z][A-Za-z0-9]*:)"_s)re")),
        QRegularExpression(QStringLiteral(R"re(\bitem\([^;]*?QStringLiteral\("([A-Za-z][A-Za-z0-9]*:)"\))re"),
                           QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral(
            R"re(\{\s*QStringLiteral\("[^"]*"\),\s*QStringLiteral\("([A-Za-z][A-Za-z0-9]*:)"\))re")),
        QRegularExpression(
            QStringLiteral(R"re([cC]ommand\s*=\s*(?:QStringLiteral\()?"([A-Za-z][A-Za-z0-9]*:)")re")),
    };
    QMap<QString, QString> ids;
    QDirIterator files(appSources(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpression& pattern : patterns)
            for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
                const QString id = match.captured(1);
                if (ids.contains(id)) continue;
                const int line = int(text.left(match.capturedStart(1)).count(u'\n')) + 1;
                ids.insert(id, QFileInfo(path).fileName() + u':' + QString::number(line));
            }
    }
    return ids;
}

class CommandRouting : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    std::optional<ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        standInMenus([](FolderViewController* pane, const QList<FileItem>& items) {
            return ContextMenu::build(items, pane);
        });
        routeCommandsThroughWindows();
        dir.writeFile("A/one.txt", "1");
        dir.writeFile("A/two.txt", "2");
        dir.makeFolder("A/Sub");
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return pane()->isListed(); }));
        focus(pane());
    }

    void TearDown() override {
        if (savedServices) {
            pane()->goTo(dir.url("A", true));
            settle();
            ServerPane::setServices(savedServices);
            PaneServices::application().serverListing = savedListing;
        }
        closeWindowsAndForget();
        QApplication::clipboard()->clear();
    }

    FolderViewController* pane() const { return window->folder(); }

    bool listed(const QString& name) const {
        for (const FileItem& item : pane()->visibleItems())
            if (item.name == name) return true;
        return false;
    }

    void selectOnly(const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(dir.url((QStringLiteral("A/") + name).toUtf8()));
        pane()->select(urls, false);
        focus(pane());
    }

    // The main menu's item for the command and the menu it is in.
    std::pair<QMenu*, QAction*> menuItem(const QString& id) const {
        for (QAction* top : window->window()->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == id) return {menu, action};
        return {nullptr, nullptr};
    }

    // Opens the item's menu with the mouse and clicks the item; false when
    // the item showed disabled (the menu is closed again).
    bool clickInMenu(const QString& id) {
        const auto [menu, action] = menuItem(id);
        if (!action) {
            ADD_FAILURE() << "no menu item " << id.toStdString();
            return false;
        }
        const bool clicked = popUpAndClick(menu, action, pane(), QPoint(20, 20));
        menu->hide();
        settle();
        return clicked;
    }

    // Clicks the pane header's New button and waits for its menu.
    QMenu* openNewMenu(FolderViewController* of) {
        QApplication::setActiveWindow(of->window());
        QTest::mouseClick(of->header()->newButton(), Qt::LeftButton);
        QMenu* menu = nullptr;
        waitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == u"NewItemMenu" && top->isVisible()) menu = static_cast<QMenu*>(top);
            return menu != nullptr;
        });
        if (menu) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        }
        return menu;
    }

    static QAction* itemOf(QMenu* menu, const QString& id) {
        for (QAction* action : menu->actions())
            if (action->objectName() == id) return action;
        return nullptr;
    }

    qsizetype foldersIn(FolderViewController* of) const {
        const auto& items = of->visibleItems();
        return std::count_if(items.begin(), items.end(),
                             [](const FileItem& item) { return item.kind == FileItem::Kind::folder; });
    }

    // Whether the palette offers the command as one that can act.
    std::optional<bool> inPalette(const QString& id) const {
        for (const CommandPalette::Entry& entry : CommandPalette::commands(CommandRouter::shared().commands(), pane()))
            if (entry.command == id) return entry.enabled;
        return std::nullopt;
    }

    // Presses the command's key in the pane, as the user would.
    void pressKey(const QString& id) {
        const auto [menu, action] = menuItem(id);
        ASSERT_TRUE(action && !action->shortcut().isEmpty()) << id.toStdString();
        focus(pane());
        QTest::keySequence(QApplication::focusWidget(), action->shortcut());
        settle();
    }

    // Whether some responder takes the id: the router's chain from the pane,
    // or a widget of the window that answers commands while it has the focus
    // (a file view, a module pane).
    bool answered(const QString& id) const {
        if (CommandRouter::shared().target(id, pane())) return true;
        for (QWidget* widget : window->window()->findChildren<QWidget*>())
            if (auto* responder = dynamic_cast<CommandResponder*>(widget);
                responder && responder->respondsTo(id))
                return true;
        return false;
    }

    // The ids of `ids` (id → where it is named) that nobody takes now.
    QMap<QString, QString> unansweredOf(const QMap<QString, QString>& ids) const {
        QMap<QString, QString> dead;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            if (!answered(it.key())) dead.insert(it.key(), it.value());
        return dead;
    }
    static std::string describe(const QMap<QString, QString>& ids) {
        QStringList lines;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            lines.append(it.key() + QStringLiteral("  (") + it.value() + u')');
        return lines.join(u'\n').toStdString();
    }

    // The pane shows a folder of a stand-in server.
    void showServerFolder() {
        server = std::make_shared<FakeServer>();
        server->addFolder(QStringLiteral("/docs"));
        server->addFile(QStringLiteral("/docs/a.txt"), "a");
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Office");
        record.kind = RemoteServer::Kind::webdav;
        savedServices = &ServerPane::services();
        savedListing = PaneServices::application().serverListing;
        ServerPane::setServices(&serverServices);
        ServerPane::install();
        test::standInServerListingFrom(server);
        pane()->goTo(RemoteLocation(record.id, QStringLiteral("/docs")).url(true));
        ASSERT_TRUE(waitFor([&] { return pane()->isListed() && pane()->visibleItems().size() == 1; }));
        focus(pane());
    }

    std::shared_ptr<FakeServer> server;
    RemoteServer record;
    ServerPane::Services* savedServices = nullptr;
    ServerListing* savedListing = nullptr;
    struct ServerServices final : ServerPane::Services {
        explicit ServerServices(CommandRouting& test) : test(test) {}
        std::optional<RemoteServer> server(const QUuid& id) override {
            return id == test.record.id ? std::optional<RemoteServer>(test.record) : std::nullopt;
        }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid&) override { return test.server; }
        CommandRouting& test;
    } serverServices{*this};

    // The window's menu items as they are now, submenus opened.
    QMap<QString, QString> idsInMenuBar() const {
        QMap<QString, QString> ids;
        for (QAction* top : window->window()->menuBar()->actions())
            if (QMenu* menu = top->menu())
                MenuWalk::visit(menu, MenuWalk::title(top) + MenuWalk::arrow,
                                [&](QAction* action, const QString& path) {
                                    if (MenuWalk::isCommand(action) && !ids.contains(action->objectName()))
                                        ids.insert(action->objectName(), path);
                                });
        for (QAction* action : window->window()->actions())
            if (MenuWalk::isCommand(action)) ids.insert(action->objectName(), MenuWalk::title(action));
        return ids;
    }
};

TEST_F(CommandRouting, EveryIdTheProgramSendsHasAResponder) {
    // The module panes bring their own responders into the window.
    for (const char* kind : {"terminal", "preview", "shelf", "notes"}) {
        ASSERT_TRUE(
            CommandRouter::shared().perform(QStringLiteral("addModulePane:"), QString::fromLatin1(kind)));
        settle();
        focus(pane());
    }

    // Where the ids come from: each source's ids, with the place that names them.
    QList<std::pair<const char*, QMap<QString, QString>>> sources;
    QMap<QString, QString> catalogue;
    std::function<void(const QList<CommandRouter::Entry>&, const QString&)> walk =
        [&](const QList<CommandRouter::Entry>& entries, const QString& path) {
            for (const CommandRouter::Entry& e : entries) {
                if (e.isSubmenu())
                    walk(e.submenu, path + e.title + MenuWalk::arrow);
                else if (!e.id.isEmpty() && !MainMenu::isUnavailable(e))
                    catalogue.insert(e.id, path + e.title);
            }
        };
    for (const CommandRouter::MenuEntry& menu : MainMenu::build())
        walk(menu.entries, menu.title + MenuWalk::arrow);
    sources.append({"main menu and command palette", catalogue});
    sources.append({"the window's menu bar", idsInMenuBar()});
    QMap<QString, QString> header;
    for (HeaderItem item : allHeaderItems)
        if (const QString id = headerItemCommand(item); !id.isEmpty()) header.insert(id, toString(item));
    sources.append({"header buttons", header});
    QMap<QString, QString> profiles;
    for (KeyboardProfile profile : allKeyboardProfiles)
        for (const QString& id : KeyboardProfiles::menuKeys(profile).keys())
            profiles.insert(id, toString(profile));
    sources.append({"keyboard profiles", profiles});
    // A profile's key sits on the main menu's item for its command: one for
    // a command the menu lacks would be bound to nothing.
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it)
        EXPECT_TRUE(catalogue.contains(it.key()))
            << it.key().toStdString() << " in " << it.value().toStdString();
    const QMap<QString, QString> written = idsInSources();
    // The scan sees the code: ids every menu has are in it.
    ASSERT_TRUE(written.contains(QStringLiteral("moveToTrash:")) && written.contains(QStringLiteral("undo:")))
        << appSources().toStdString();
    sources.append({"ids written in app/", written});

    // Each is registered: what its items show where no other title is given.
    const CommandTable table = CommandRouter::shared().commands();
    for (const auto& [what, ids] : sources) {
        QMap<QString, QString> unregistered;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            if (!table.command(it.key())) unregistered.insert(it.key(), it.value());
        EXPECT_EQ(describe(unregistered), "") << what << " not registered";
    }

    // A folder on this computer first; what nobody takes there is tried in a
    // server pane, whose own commands only it answers.
    QList<QMap<QString, QString>> dead;
    for (const auto& [what, ids] : sources)
        dead.append(unansweredOf(ids));
    showServerFolder();
    for (qsizetype i = 0; i < sources.size(); ++i)
        EXPECT_EQ(describe(unansweredOf(dead[i])), "") << sources[i].first;
}

TEST_F(CommandRouting, ACommandThatCantActIsDisabledInTheMenuAndThePaletteAndItsKeyDoesNothing) {
    const struct {
        const char* id;
        std::function<void()> cantAct; // sets up a state where the command can't act
        std::function<void()> canAct;  // then one where it can; none: not tried
        bool byKey;                    // the working command is run by its key, else from the menu
        std::function<bool()> done;    // what the command did
    } cases[] = {
        {"moveToTrash:", [&] { selectOnly({}); }, [&] { selectOnly({QStringLiteral("one.txt")}); }, true,
         [&] { return !listed(QStringLiteral("one.txt")); }},
        {"paste:",
         [&] {
             QApplication::clipboard()->clear();
             selectOnly({});
         },
         [&] {
             selectOnly({QStringLiteral("two.txt")});
             ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("copy:")));
             selectOnly({});
         },
         false,
         [&] {
             const auto& items = pane()->visibleItems();
             return std::count_if(items.begin(), items.end(),
                                  [](const FileItem& item) { return item.name.startsWith(u"two"); }) == 2;
         }},
        {"putBack:", [&] { selectOnly({QStringLiteral("two.txt")}); }, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        c.cantAct();
        const qsizetype before = pane()->visibleItems().size();
        EXPECT_FALSE(clickInMenu(id));
        EXPECT_EQ(inPalette(id), std::optional<bool>(false));
        if (!menuItem(id).second->shortcut().isEmpty()) pressKey(id);
        EXPECT_EQ(pane()->visibleItems().size(), before);
        // Between openings the item is enabled again, so that its key reaches the router.
        EXPECT_TRUE(menuItem(id).second->isEnabled());
        if (!c.canAct) continue;
        c.canAct();
        EXPECT_EQ(inPalette(id), std::optional<bool>(true));
        if (c.byKey)
            pressKey(id);
        else
            EXPECT_TRUE(clickInMenu(id));
        EXPECT_TRUE(waitFor(c.done));
    }
}

TEST_F(CommandRouting, AHeaderButtonIsEnabledOnlyWhileItsCommandCanAct) {
    const struct Restore {
        ~Restore() { HeaderLayout::setItems(HeaderLayout::standardLayout()); }
    } restore;
    HeaderLayout::setItems({HeaderItem::viewSwitch, HeaderItem::trash});
    settle();
    HoverButton* trash = nullptr;
    for (HoverButton* button : pane()->header()->optionalButtons())
        if (button->objectName() == u"moveToTrash:") trash = button;
    ASSERT_TRUE(trash);
    selectOnly({});
    EXPECT_FALSE(trash->isEnabled());
    QTest::mouseClick(trash, Qt::LeftButton);
    settle();
    EXPECT_TRUE(listed(QStringLiteral("one.txt")));
    // Selecting a file enables it and a click trashes the file; afterwards
    // the button follows what is left selected.
    selectOnly({QStringLiteral("one.txt")});
    EXPECT_TRUE(trash->isEnabled());
    QTest::mouseClick(trash, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !listed(QStringLiteral("one.txt")); }));
    settle();
    // The listing drops the file and the selection follows, each on a turn of its own.
    EXPECT_TRUE(waitFor([&] { return trash->isEnabled() == !pane()->selection().isEmpty(); }));
    selectOnly({});
    EXPECT_FALSE(trash->isEnabled());
    // A new reading of the free space rewrites the status line, which
    // leaves the button as the selection says.
    const std::optional<QUrl> volume = DiskSpace::volume(dir.url("A", true), MountTable::read());
    ASSERT_TRUE(volume);
    // Recorded again on every look: a real reading still on its way (the
    // trashing set one off) may land after the first.
    ASSERT_TRUE(waitFor([&] {
        DiskSpace::shared().record(*volume, 987'650'000'000);
        return pane()->header()->subtitleLabel()->text().endsWith(Format::byteCount(987'650'000'000) +
                                                                  QStringLiteral(" free"));
    }));
    EXPECT_FALSE(trash->isEnabled());
}

TEST_F(CommandRouting, ASelectionDockButtonIsEnabledOnlyWhileItsCommandCanAct) {
    selectOnly({QStringLiteral("one.txt")});
    auto* dock = pane()->findChild<SelectionDock*>();
    ASSERT_TRUE(dock);
    ASSERT_TRUE(dock->button(QStringLiteral("copyToOtherPane:")));
    // One pane: there is no other pane to copy to; the rest can act.
    EXPECT_FALSE(dock->button(QStringLiteral("copyToOtherPane:"))->isEnabled());
    EXPECT_TRUE(dock->button(QStringLiteral("moveToTrash:"))->isEnabled());
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("toggleDualPane:")));
    settle();
    selectOnly({QStringLiteral("two.txt")});
    EXPECT_TRUE(dock->button(QStringLiteral("copyToOtherPane:"))->isEnabled());
}

TEST_F(CommandRouting, TheNewMenuActsOnItsOwnPaneAndCantMakeAnythingInTheTrash) {
    dir.makeFolder("B");
    // (The window's folder is the pane that has the keyboard.)
    FolderViewController* const first = pane();
    FolderViewController* other = window->split(first, PaneEdge::right, dir.url("B", true));
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitFor([&] { return other->isListed(); }));
    const qsizetype here = foldersIn(first);
    // The keyboard is in the other pane; the menu is this pane's.
    focus(other);
    QMenu* menu = openNewMenu(first);
    ASSERT_TRUE(menu);
    for (const char* id : {"newFolder:", "newTextFile:", "newMarkdownFile:", "openTemplatesFolder:"}) {
        ASSERT_TRUE(itemOf(menu, QString::fromLatin1(id))) << id;
        EXPECT_TRUE(itemOf(menu, QString::fromLatin1(id))->isEnabled()) << id;
    }
    QAction* newFolder = itemOf(menu, QStringLiteral("newFolder:"));
    EXPECT_EQ(newFolder->shortcut(), menuItem(QStringLiteral("newFolder:")).second->shortcut());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(newFolder).center());
    EXPECT_TRUE(waitFor([&] { return foldersIn(first) == here + 1; }));
    EXPECT_EQ(foldersIn(other), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leaves the new name as it is
    settle();

    // Nothing is made inside the Trash; its templates folder still opens.
    first->goTo(TrashPlace::url());
    ASSERT_TRUE(waitFor([&] { return first->isShowingTrash() && first->isListed(); }));
    menu = openNewMenu(first);
    ASSERT_TRUE(menu);
    for (const char* id : {"newFolder:", "newTextFile:", "newMarkdownFile:"})
        EXPECT_FALSE(itemOf(menu, QString::fromLatin1(id))->isEnabled()) << id;
    EXPECT_TRUE(itemOf(menu, QStringLiteral("openTemplatesFolder:"))->isEnabled());
    const qsizetype inTrash = first->visibleItems().size();
    // (A choice closes the menu, which then goes.)
    const QPointer<QMenu> shown(menu);
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(itemOf(menu, QStringLiteral("newTextFile:"))).center());
    settle();
    EXPECT_EQ(first->visibleItems().size(), inTrash);
    if (shown) shown->hide();
    settle();
}

TEST_F(CommandRouting, ThePaletteRunsACommandOnlyWhereItCanActOnThePaneThatHadTheKeyboard) {
    dir.writeFile("B/b.txt", "b");
    FolderViewController* const first = pane();
    FolderViewController* other = window->split(first, PaneEdge::right, dir.url("B", true));
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitFor([&] { return other->isListed() && other->visibleItems().size() == 1; }));
    settle();
    other->select({dir.url("B/b.txt")}, false);
    CommandPalette& palette = CommandPalette::shared();
    QAction* const paletteItem = menuItem(QStringLiteral("showCommandPalette:")).second;
    ASSERT_TRUE(paletteItem && !paletteItem->shortcut().isEmpty());
    // Opens the palette by its key from the pane, types the command's title
    // and moves down to its row with the arrow keys, then presses Return.
    const auto runFromPalette = [&](FolderViewController* from, const QString& id, const QString& typed) {
        focus(from);
        QTest::keySequence(QApplication::focusWidget(), paletteItem->shortcut());
        ASSERT_TRUE(waitFor([&] { return palette.isVisible(); }));
        QTest::keyClicks(palette.field(), typed);
        qsizetype row = 0;
        while (row < palette.shown().size() && palette.shown()[row].command != id)
            ++row;
        ASSERT_LT(row, palette.shown().size()) << id.toStdString();
        for (qsizetype i = 0; i < row; ++i)
            QTest::keyClick(palette.field(), Qt::Key_Down);
        QTest::keyClick(palette.field(), Qt::Key_Return);
        settle();
    };
    const auto rowOf = [&](const QString& id) -> const CommandPalette::Entry* {
        for (const CommandPalette::Entry& entry : palette.shown())
            if (entry.command == id) return &entry;
        return nullptr;
    };
    const QString trash = QStringLiteral("moveToTrash:");

    // Nothing is selected where the keyboard is: the row is greyed, Return
    // leaves the palette open and nothing goes, here or in the other pane.
    first->select({}, false);
    runFromPalette(first, trash, QStringLiteral("move to trash"));
    ASSERT_TRUE(rowOf(trash));
    EXPECT_FALSE(rowOf(trash)->enabled);
    EXPECT_TRUE(palette.isVisible());
    QTest::keyClick(palette.field(), Qt::Key_Escape);
    EXPECT_FALSE(palette.isVisible());
    settle();
    EXPECT_EQ(first->visibleItems().size(), 3);
    EXPECT_EQ(other->visibleItems().size(), 1);

    // With a file selected it acts, on the pane the palette was opened from.
    first->select({dir.url("A/one.txt")}, false);
    runFromPalette(first, trash, QStringLiteral("move to trash"));
    EXPECT_FALSE(palette.isVisible());
    EXPECT_TRUE(waitFor([&] { return first->visibleItems().size() == 2; }));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(dir.path() + "/A/one.txt")));
    EXPECT_EQ(other->visibleItems().size(), 1);
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(dir.path() + "/B/b.txt")));
}

TEST_F(CommandRouting, AHeaderButtonActsOnItsOwnPaneWhereverTheKeyboardIs) {
    const struct Restore {
        ~Restore() { HeaderLayout::setItems(HeaderLayout::standardLayout()); }
    } restore;
    HeaderLayout::setItems({HeaderItem::viewSwitch, HeaderItem::trash});
    dir.writeFile("B/b.txt", "b");
    FolderViewController* const first = pane();
    FolderViewController* other = window->split(first, PaneEdge::right, dir.url("B", true));
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitFor([&] { return other->isListed() && other->visibleItems().size() == 1; }));
    settle();
    first->select({dir.url("A/one.txt")}, false);
    other->select({dir.url("B/b.txt")}, false);
    focus(other);
    HoverButton* trash = nullptr;
    for (HoverButton* button : first->header()->optionalButtons())
        if (button->objectName() == u"moveToTrash:") trash = button;
    ASSERT_TRUE(trash && trash->isEnabled());
    QTest::mouseClick(trash, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !test::exists(dir.path("A/one.txt")); }));
    settle();
    EXPECT_TRUE(test::exists(dir.path("B/b.txt")));
}

TEST_F(CommandRouting, AFilledSubmenuShowsWhichOfItsItemsCanAct) {
    // A stand-in filling of Go › Bookmarks with one item that needs a selection.
    const struct Restore {
        ~Restore() {
            CommandRouter::shared().setLiveMenuProvider(QStringLiteral("bookmarks"),
                                                        LiveMenus::fillBookmarks);
        }
    } restore;
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("bookmarks"), [](QMenu* menu) {
        Commands::addItem(menu, *Commands::shared().command(QStringLiteral("moveToTrash:")));
    });
    QMenu* bookmarks = window->window()->menuBar()->findChild<QMenu*>(QStringLiteral("bookmarks"));
    ASSERT_TRUE(bookmarks);
    // Opens the submenu as the user does and clicks its item; whether it showed enabled.
    const auto openAndClick = [&] {
        focus(pane());
        QApplication::setActiveWindow(window->window());
        bookmarks->popup(pane()->mapToGlobal(QPoint(20, 20)));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bookmarks));
        QAction* item = itemOf(bookmarks, QStringLiteral("moveToTrash:"));
        EXPECT_TRUE(item);
        const bool enabled = item && item->isEnabled();
        if (item) QTest::mouseClick(bookmarks, Qt::LeftButton, {}, bookmarks->actionGeometry(item).center());
        bookmarks->hide();
        settle();
        return enabled;
    };
    selectOnly({});
    EXPECT_FALSE(openAndClick());
    EXPECT_TRUE(listed(QStringLiteral("one.txt")));
    selectOnly({QStringLiteral("one.txt")});
    EXPECT_TRUE(openAndClick());
    EXPECT_TRUE(waitFor([&] { return !listed(QStringLiteral("one.txt")); }));
}

} // namespace
