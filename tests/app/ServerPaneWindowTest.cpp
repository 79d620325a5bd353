// A server pane in a real browser window, listed through the shared
// connections: copying its items with the keyboard and pasting them in a
// local pane, the window's title, and listing again after an outage.
#include "RemoteTestSupport.h"

#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/LiveMenus.h"
#include "Browser/ColumnView/ColumnPreview.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneCommands/PaneTerminalCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteServices.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/ServerPane.h"
#include "Support/DisplayName.h"
#include "Support/KeyboardProfile.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalDrawer.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalView.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// Drives real browser windows against the fixture's test server with key presses, clicks and menu
// choices, then checks the clipboard, local files, titles, menus and error states that result.
// Set-up points application-wide hooks for listing, names, services and transfers at the shared
// connections, and tear-down restores or clears them, so the two must stay in step. Listings pass
// through a hook that counts them and can fail them as an outage or a refusal, which is how the
// retry tests steer the server. Two tests open no window and check clipboard parsing and the
// sorting of failures directly.
class ServerPaneWindowTest : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        // The tests press Ctrl+C, Ctrl+V, Return and F4, whose meaning depends on the keyboard
        // profile, so it is fixed before any window opens.
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        // These four must be read before the lines below replace them, because TearDown writes
        // back exactly what is saved here.
        savedLister = PaneServices::application().serverListing;
        savedNames = PaneServices::application().serverNames;
        savedServices = &ServerPane::services();
        savedDelays = RemotePanes::retryDelays;
        test::standInServerListing(RemoteServices::listRemote);
        test::standInServerNames(RemoteServices::serverName);
        // The pointer is to a member of this fixture, so TearDown has to put the saved services
        // back before the fixture is destroyed.
        ServerPane::setServices(&connections);
        ServerPane::install();
        // The first function tells whether a transfer touches a server, the second carries it out
        // and reports through the completion. Pasting a server item in a local pane depends on
        // this pair.
        OperationCenter::shared().setRemoteRoad(
            [](const QList<QUrl>& sources, const QUrl& into) {
                return RemoteTransfers::involves(sources, into);
            },
            [](OperationCenter::Mode mode, const QList<QUrl>& sources, const QUrl& into,
               const OperationCenter::Completion& completion) {
                RemoteTransfers::run(mode, sources, into, completion);
            });
        // Only listings are counted and failed, so other operations still work while a flag is
        // set. The count goes up before the throw, so failed tries are included, and an outage
        // wins when both flags are set.
        server->before = [this](const QString& operation, const QString&) {
            if (operation == u"list") {
                ++listings;
                if (down) throw URLError(URLError::Code::networkConnectionLost);
                if (refusing) throw RemoteError::forbidden();
            }
        };
        // The clipboard belongs to the whole process, so contents left by an earlier test could
        // pass for a copy made here.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The hook captures this fixture, so it is dropped first and no later listing can reach
        // the flags or the counter.
        server->before = nullptr;
        // Windows go while the listing, names and services they were opened with are still in
        // place; putting those back first would leave open panes asking the wrong ones.
        closeWindowsAndForget();
        OperationCenter::shared().setRemoteRoad({}, {});
        PaneServices::application().serverListing = savedLister;
        PaneServices::application().serverNames = savedNames;
        ServerPane::setServices(savedServices);
        // SetUp saves no earlier value for these two, so they are cleared rather than restored.
        PaneServices::application().servers = nullptr;
        PaneServices::application().serverFiles = nullptr;
        RemotePanes::retryDelays = savedDelays;
        QGuiApplication::clipboard()->clear();
        RemoteServiceTest::TearDown();
    }

    // A window on a local folder, then the folder given; its pane.
    FolderViewController* windowAt(const QUrl& url) {
        // Starting on the local temporary folder makes it the oldest entry in the pane's history,
        // which the Back To test counts on.
        BrowserWindowController* window = BrowserWindowController::open(temp.url({}, true));
        window->window()->show();
        settle();
        window->folder()->goTo(url);
        // A failed listing also counts as listed, so this returns for a server that is down or
        // refusing as well. Callers check for themselves which of the two they got.
        waitFor([&] { return window->folder()->isListed(); });
        settle();
        return window->folder();
    }
    static QString windowTitle(FolderViewController* pane) {
        return pane->windowController()->window()->windowTitle();
    }
    // The key goes to whichever widget has the focus, so the pane's file view is focused and its
    // window made active first. With two windows open, this order decides which pane gets the key.
    static void press(FolderViewController* pane, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        pane->focusFileView();
        QApplication::setActiveWindow(pane->window());
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Looked up by object name; null when the pane has no such button.
    static QPushButton* retryButton(FolderViewController* pane) {
        return pane->findChild<QPushButton*>(QStringLiteral("EmptyStateButton"));
    }
    // Being listed alone doesn't mean success, so the session's error is what tells a failure from
    // a folder that was read.
    static bool showsFailure(FolderViewController* pane) {
        return pane->isListed() && pane->session().remoteError().has_value();
    }

    ServerListing* savedLister = nullptr;
    ServerNames* savedNames = nullptr;
    ServerPane::Services* savedServices = nullptr;
    // The shared server connections.
    struct Connections final : ServerPane::Services {
        std::optional<RemoteServer> server(const QUuid& id) override {
            return RemoteConnections::shared().server(id);
        }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id) override {
            return RemoteConnections::shared().fileSystem(id);
        }
        // Null unless a test has put a recorder in place.
        ServerPane::EditSessions* editSessions() override { return editing; }
        // Not owned. A test that sets it must set it back to null before its recorder goes out of
        // scope.
        ServerPane::EditSessions* editing = nullptr;
    } connections;
    // Records the server files handed to editing.
    struct EditRecorder final : ServerPane::EditSessions {
        QStringList edited;
        // Nothing ever counts as being edited already, so a request is not taken for a file that
        // is open.
        bool isEditing(const QUrl&) override { return false; }
        void edit(const FileItem& item) override { edited.append(item.name); }
        void stop(const QUrl&) override {}
        // The copy's own address comes back unchanged; the recorder moves no file and keeps no
        // record of it.
        QUrl adopt(const QUrl&, const QUrl& copy, const std::optional<RemoteItem>&,
                   const std::optional<Date>&) override {
            return copy;
        }
    };
    QList<int> savedDelays;
    // Atomic, as are the two below, so that a test can change or read them while the hook runs on
    // another thread.
    std::atomic<bool> down{false};
    std::atomic<bool> refusing{false};
    // Counts tries, not successes; the retry tests compare it before and after a wait.
    std::atomic<int> listings{0};
};

TEST_F(ServerPaneWindowTest, CtrlCCopiesServerItemsAndCtrlVInALocalPaneDownloadsThem) {
    server->putFile(QStringLiteral("/docs/a.txt"), "server a");
    server->putFile(QStringLiteral("/docs/b.txt"), "server b");
    temp.makeFolder("Local");
    temp.writeFile("old.txt", "old");
    // Something older on the clipboard, which the copy replaces.
    FileClipboard::write({temp.url("old.txt")}, false);

    FolderViewController* remote = windowAt(at(QStringLiteral("/docs"), true));
    ASSERT_EQ(remote->visibleItems().size(), 2);
    remote->select({at(QStringLiteral("/docs/a.txt"))}, false);
    press(remote, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The server item travels under its own clipboard type, so it shows up here and not among the
    // local file addresses.
    EXPECT_EQ(FileClipboard::serverURLs(data), QList<QUrl>{at(QStringLiteral("/docs/a.txt"))});
    EXPECT_TRUE(FileClipboard::urls(data).isEmpty()); // other programs are offered no file
    // Pasted as text, the item is its path on the server, without the scheme or the server's id.
    EXPECT_EQ(data->text(), QStringLiteral("/docs/a.txt"));
    // Reading the clipboard does return the server item, although the list of local files is
    // empty, and old.txt is no longer in it.
    EXPECT_EQ(FileClipboard::read(), QList<QUrl>{at(QStringLiteral("/docs/a.txt"))});

    // The local pane's Paste downloads through the server transfers.
    FolderViewController* local = windowAt(temp.url("Local", true));
    // The placeholder text shows that validation rewrites the title: with one item on the
    // clipboard it becomes the singular "Paste Item".
    QAction item(QStringLiteral("-"));
    EXPECT_TRUE(local->validate(QStringLiteral("paste:"), &item));
    EXPECT_EQ(item.text(), QStringLiteral("Paste Item"));
    press(local, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return test::exists(temp.path("Local/a.txt")); }));
    // The file can exist before all its bytes are written, so its contents are waited for
    // separately.
    EXPECT_TRUE(waitFor([&] { return test::readFile(temp.path("Local/a.txt")) == "server a"; }));
    EXPECT_EQ(server->count(QStringLiteral("download")), 1);
    EXPECT_FALSE(test::exists(temp.path("Local/old.txt")));
    EXPECT_TRUE(server->has(QStringLiteral("/docs/a.txt"))); // a copy, not a move

    // Nothing selected: the clipboard stays as it was.
    remote->clearSelection();
    // With no selection Ctrl+C must neither empty the clipboard nor put the folder itself on it.
    press(remote, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(FileClipboard::read(), QList<QUrl>{at(QStringLiteral("/docs/a.txt"))});
}

// Ctrl+Alt+O edits the selected server files on this computer, as the
// key shown beside "Edit on This Computer" in the context menu says.
TEST_F(ServerPaneWindowTest, CtrlAltOEditsTheSelectedServerFiles) {
    server->putFile(QStringLiteral("/docs/a.txt"), "server a");
    // Putting this file also brings the folder /docs/sub into being, so /docs shows two items:
    // a.txt and sub.
    server->putFile(QStringLiteral("/docs/sub/b.txt"), "server b");
    EditRecorder recorder;
    connections.editing = &recorder;
    // Declared after the recorder, so it runs before the recorder is destroyed, also when an
    // assertion ends the test early. The fixture's member would otherwise keep a dangling pointer.
    const auto guard = qScopeGuard([&] { connections.editing = nullptr; });
    const QKeySequence key(Qt::CTRL | Qt::ALT | Qt::Key_O);

    FolderViewController* remote = windowAt(at(QStringLiteral("/docs"), true));
    ASSERT_EQ(remote->visibleItems().size(), 2);
    remote->select({at(QStringLiteral("/docs/a.txt"))}, false);
    // The caller owns the menu. Its shortcut is compared with the key pressed below, so the hint
    // and the actual binding can't drift apart unnoticed.
    std::unique_ptr<QMenu> menu(remote->contextMenu(remote->selectedItems()));
    QKeySequence shown;
    for (QAction* action : menu->actions())
        if (action->text() == u"Edit on This Computer") shown = action->shortcut();
    // If the menu has no such item, the sequence stays empty and this fails too.
    EXPECT_EQ(shown, key);

    press(remote, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder.edited, QStringList{"a.txt"});
    // A folder alone has nothing to edit.
    remote->select({at(QStringLiteral("/docs/sub"), true)}, false);
    press(remote, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
    // Still the single entry from the first press, since the recorder appends a name for each file
    // it is handed.
    EXPECT_EQ(recorder.edited, QStringList{"a.txt"});

    // In a local pane the key edits nothing.
    temp.writeFile("local.txt", "local");
    FolderViewController* local = windowAt(temp.url({}, true));
    local->select({temp.url("local.txt")}, false);
    press(local, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder.edited, QStringList{"a.txt"});
}

TEST(ServerClipboard, OnlyWellFormedServerLocationsAreRead) {
    QMimeData data;
    // The space and the non-ASCII letter make sure that percent-encoding survives the trip through
    // the clipboard.
    const QUrl item = RemoteLocation(QUuid::createUuid(), QStringLiteral("/a b/ü.txt")).url(false);
    // Five lines follow one another: a good server address, a local file, a web address, an empty
    // line and the server scheme with no server id. Only the first may come back.
    data.setData(QString::fromLatin1(FileClipboard::serverItemsType),
                 item.toEncoded() +
                     "\nfile:///etc/passwd\nhttp://example.com/x\n\nkestrove-remote:/nothing\n");
    EXPECT_EQ(FileClipboard::serverURLs(&data), QList<QUrl>{item});
    EXPECT_TRUE(FileClipboard::urls(&data).isEmpty());
    // Written together with local files, each goes under its own type.
    const QUrl local = FileUrl::fromPath("/tmp/x");
    // The caller owns the data. One call sorts the mixed list, so neither reader sees the other's
    // address.
    std::unique_ptr<QMimeData> mixed(FileClipboard::mimeData({item, local}, false));
    EXPECT_EQ(FileClipboard::serverURLs(mixed.get()), QList<QUrl>{item});
    EXPECT_EQ(FileClipboard::urls(mixed.get()), QList<QUrl>{local});
}

// Return on a server file downloads it and hands the copy to the user's
// default application for its type, found by xdg-open in the desktop's own
// MIME defaults: here an application that writes down what it was given.
TEST_F(ServerPaneWindowTest, OpeningAServerFileHandsItsDownloadedCopyToTheDefaultApplication) {
    // The space in the name checks that the path reaches the application as one argument.
    server->putFile(QStringLiteral("/docs/read me.txt"), "server text\n");
    // A failed assertion in here returns from the lambda only; the test is marked as failed but
    // goes on.
    const auto writeAll = [](const QByteArray& path, const QByteArray& bytes) {
        QFile file(QString::fromUtf8(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // The opener set for the tests is taken out so that the file really goes through xdg-open; the
    // guard below puts it back.
    DesktopOpener* const savedDesktop = PaneServices::application().desktop;
    PaneServices::application().desktop = nullptr;
    const QByteArray marker = temp.path("opened-with");
    // The script writes down the contents of the file it was given, not its path, so the marker
    // proves that the download was complete and readable when handed over.
    const QByteArray opener = temp.writeFile("opener.sh", "#!/bin/sh\ncat \"$1\" > '" + marker + "'\n");
    ASSERT_EQ(::chmod(opener.constData(), 0755), 0);
    // Both variables must be set for the test process. With an empty value the paths would become
    // /applications and /mimeapps.list at the root of the file system.
    const QByteArray apps = qgetenv("XDG_DATA_HOME") + "/applications";
    const QByteArray defaults = qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list";
    QFile defaultsFile(QString::fromUtf8(defaults));
    // A null array stands for a file that couldn't be opened, and the guard then removes the
    // test's file instead of writing old contents back.
    const QByteArray savedDefaults =
        defaultsFile.open(QIODevice::ReadOnly) ? defaultsFile.readAll() : QByteArray();
    defaultsFile.close();
    QDir().mkpath(QString::fromUtf8(apps));
    writeAll(apps + "/kestrove-test-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + opener +
                 " %f\nMimeType=text/plain;\n");
    writeAll(defaults, "[Default Applications]\ntext/plain=kestrove-test-recorder.desktop\n");
    // xdg-open looks for a desktop session only by its display.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":0");
    // A guard rather than code at the end, because a failed assertion returns early and the
    // environment and MIME defaults would leak into later tests.
    const auto restore = qScopeGuard([&] {
        PaneServices::application().desktop = savedDesktop;
        // qgetenv gives a null array for an unset variable, which differs from one set to nothing,
        // so the variable is unset again instead of being left empty.
        if (savedDisplay.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", savedDisplay);
        QFile::remove(QString::fromUtf8(apps + "/kestrove-test-recorder.desktop"));
        if (savedDefaults.isNull())
            QFile::remove(QString::fromUtf8(defaults));
        else
            writeAll(defaults, savedDefaults);
    });

    FolderViewController* pane = windowAt(at(QStringLiteral("/docs"), true));
    ASSERT_EQ(pane->visibleItems().size(), 1);
    pane->select({at(QStringLiteral("/docs/read me.txt"))}, false);
    press(pane, Qt::Key_Return, {});
    // The shell creates the marker empty before cat fills it, so the wait is for the text and not
    // for the file. The longer limit leaves time for the separate processes to start.
    ASSERT_TRUE(waitFor([&] { return test::readFile(marker) == "server text\n"; }, 20000));
    EXPECT_EQ(server->count(QStringLiteral("download")), 1);
}

TEST_F(ServerPaneWindowTest, TheWindowTitleNamesTheServerAndTheFolder) {
    server->putFolder(QStringLiteral("/docs/2024"));
    FolderViewController* pane = windowAt(root);
    EXPECT_EQ(windowTitle(pane), QStringLiteral("Photos"));
    EXPECT_EQ(pane->title(), QStringLiteral("Photos"));
    pane->goTo(at(QStringLiteral("/docs/2024"), true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    settle();
    EXPECT_EQ(windowTitle(pane), QStringLiteral("2024 \u2014 Photos"));
    // The pane's address carries the server's id, and none of it may show up in the title.
    EXPECT_FALSE(windowTitle(pane).contains(remoteServerIdText(record.id), Qt::CaseInsensitive));
}

// The submenu of that title in the window's menu bar, filled as when the
// user opens it; none when there is no such menu.
QMenu* openedSubmenu(QMainWindow* window, const QString& menuTitle, const QString& title) {
    for (QAction* top : window->menuBar()->actions()) {
        // Menu texts hold an ampersand before the mnemonic letter; it is stripped from a copy, so
        // the action keeps its text.
        if (!top->menu() || top->text().remove(u'&') != menuTitle) continue;
        // Menus fill themselves as they are about to show, so the signal is sent by hand before
        // the actions are read, and again for the submenu.
        Q_EMIT top->menu()->aboutToShow();
        for (QAction* item : top->menu()->actions())
            if (item->menu() && item->text().remove(u'&') == title) {
                Q_EMIT item->menu()->aboutToShow();
                return item->menu();
            }
    }
    return nullptr;
}

// Go › Back To names a server's own folder by the server, a folder on it by
// its name, and a server no longer known as "Server"; a step lands there.
TEST_F(ServerPaneWindowTest, BackToNamesServerFoldersAsThePaneDoes) {
    LiveMenus::install(); // the Go menu's history, as the shell's wiring installs it
    server->putFolder(QStringLiteral("/docs"));
    temp.makeFolder("Local");
    FolderViewController* pane = windowAt(root);
    pane->goTo(at(QStringLiteral("/docs"), true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    pane->goTo(temp.url("Local", true));
    // Three steps back: the temporary folder the window opened on, the server's root and /docs.
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->session().back().size() == 3; }));
    settle();
    auto* window = qobject_cast<QMainWindow*>(pane->window());
    ASSERT_TRUE(window);
    focus(pane);
    // The menu bar's history follows the active folder, so the test makes sure that is this pane
    // before opening the menu.
    ASSERT_EQ(BrowserWindowController::activeFolder(), pane);
    const auto titles = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list.append(action->text());
        return list;
    };
    QMenu* back = openedSubmenu(window, QStringLiteral("Go"), QStringLiteral("Back To"));
    ASSERT_TRUE(back);
    // The oldest entry is the temporary folder, whose name differs from run to run and is worked
    // out here.
    const QString start = FileName::decode(FileUrl::lastPathComponent(FileUrl::path(temp.url({}, true))));
    // Newest first, so the folder left last stands at the top.
    EXPECT_EQ(titles(back), (QStringList{QStringLiteral("docs"), QStringLiteral("Photos"), start}));

    // Answers as for a server that is no longer known. The submenu is opened again below because
    // its titles are made when it fills.
    test::standInServerNames([](const QUrl&) { return std::nullopt; });
    back = openedSubmenu(window, QStringLiteral("Go"), QStringLiteral("Back To"));
    EXPECT_EQ(titles(back), (QStringList{QStringLiteral("docs"), QStringLiteral("Server"), start}));

    // Entry 1 is the server's root. Going there skips over /docs, so two places then lie ahead:
    // /docs and Local.
    back->actions()[1]->trigger();
    ASSERT_TRUE(waitFor(
        [&] { return pane->isListed() && pane->session().url() == RemoteLocation::standardize(root); }));
    EXPECT_EQ(pane->session().forward().size(), 2);
}

TEST_F(ServerPaneWindowTest, ASceneOfServerFoldersIsNamedByTheFolders) {
    // The root by the server's name; a folder below by its own name alone.
    server->putFolder(QStringLiteral("/docs/2024"));
    FolderViewController* pane = windowAt(root);
    EXPECT_EQ(pane->windowController()->suggestedSceneName(), QStringLiteral("Photos"));
    pane->goTo(at(QStringLiteral("/docs/2024"), true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    settle();
    // Unlike the window's title, which would read "2024 — Photos" here, the suggested name leaves
    // the server out.
    EXPECT_EQ(pane->windowController()->suggestedSceneName(), QStringLiteral("2024"));
}

// The column view's card for a server file says where it lies on the
// server, as the inspector does, not as the pane's internal address.
TEST_F(ServerPaneWindowTest, TheColumnCardSaysWhereAServerFileLiesOnTheServer) {
    server->putFile(QStringLiteral("/docs/report.txt"), "report");
    server->putFile(QStringLiteral("/top.txt"), "top");
    FolderViewController* pane = windowAt(at(QStringLiteral("/docs"), true));
    // Clicks a file of the pane's folder in the columns view; the facts of
    // the card then shown.
    const auto card = [&](const QString& name) -> QList<ColumnPreview::Fact> {
        pane->setViewMode(ViewMode::columns, false);
        auto* columns = dynamic_cast<ColumnViewController*>(pane->fileView());
        EXPECT_TRUE(columns);
        if (!columns) return {};
        // Gives -1 while the first column is missing, hidden or doesn't hold the file yet, so the
        // same lambda serves as the wait's condition and as the row to click.
        const auto row = [&]() -> int {
            ColumnTable* table = columns->table(0);
            if (!table || !table->isVisible()) return -1;
            const QList<FileItem>& items = table->columnModel()->items();
            for (qsizetype i = 0; i < items.size(); ++i)
                if (items[i].name == name) return int(i);
            return -1;
        };
        EXPECT_TRUE(waitFor([&] { return row() >= 0; })) << name.toStdString();
        // The enclosing lambda returns a value, where a fatal assertion can't be used, so it
        // leaves by hand rather than click on row -1.
        if (row() < 0) return {};
        ColumnTable* table = columns->table(0);
        // Item views take mouse events on their viewport, and visualRect is in the viewport's
        // coordinates.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->columnModel()->index(row())).center());
        // Waiting for the name as well keeps the facts of a card shown earlier from being taken
        // for this file's.
        EXPECT_TRUE(waitFor([&] {
            return columns->preview()->isVisible() &&
                   columns->preview()->nameText() == DisplayName::shown(name);
        }));
        return columns->preview()->facts();
    };
    const auto where = [](const QList<ColumnPreview::Fact>& facts) {
        for (const ColumnPreview::Fact& fact : facts)
            if (fact.first == QStringLiteral("Where")) return fact.second;
        return QString();
    };
    const QList<ColumnPreview::Fact> inFolder = card(QStringLiteral("report.txt"));
    // The folder that holds the file, not the file's own path; for /top.txt below that is "/".
    EXPECT_EQ(where(inFolder), QStringLiteral("/docs"));
    EXPECT_FALSE(where(inFolder).contains(remoteServerIdText(record.id), Qt::CaseInsensitive));

    pane->goTo(root);
    ASSERT_TRUE(waitFor(
        [&] { return pane->isListed() && pane->session().url() == RemoteLocation::standardize(root); }));
    settle();
    EXPECT_EQ(where(card(QStringLiteral("top.txt"))), QStringLiteral("/"));
}

TEST_F(ServerPaneWindowTest, AFailedListingOffersRetryAndListsAgainWhenTheServerIsBack) {
    server->putFolder(QStringLiteral("/docs"));
    server->putFile(QStringLiteral("/docs/a.txt"), "a");
    // Set before the window opens, so the very first failure already schedules its retry with the
    // short delay.
    RemotePanes::retryDelays = {30};
    down = true;
    FolderViewController* pane = windowAt(at(QStringLiteral("/docs"), true));
    ASSERT_TRUE(waitFor([&] { return showsFailure(pane); }));
    EXPECT_TRUE(pane->errorText().contains(QStringLiteral("connection"), Qt::CaseInsensitive))
        << pane->errorText().toStdString();
    ASSERT_NE(retryButton(pane), nullptr);
    EXPECT_TRUE(retryButton(pane)->isVisible());
    EXPECT_EQ(retryButton(pane)->text(), QStringLiteral("Retry"));
    // Tried again by itself while the server is out of reach …
    const int before = listings;
    // The list holds one delay but two more tries are expected, so the last delay has to be used
    // again for as long as the outage goes on.
    ASSERT_TRUE(waitFor([&] { return listings >= before + 2; }));
    // … and shown once it answers.
    down = false;
    // The failed state counts as listed too, so the number of items is what shows that the folder
    // was read.
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 1; }));
    EXPECT_FALSE(pane->session().remoteError());
    const int settled = listings;
    // Well beyond the delay of 30, so a try still scheduled would show in the count.
    runFor(150);
    EXPECT_EQ(listings, settled); // no more tries once it listed
}

TEST_F(ServerPaneWindowTest,
       ARefusalIsNotRetriedByItselfButRetryListsAndAServerThatAnswersRelistsItsOtherPanes) {
    server->putFolder(QStringLiteral("/a"));
    server->putFile(QStringLiteral("/b/x.txt"), "x");
    RemotePanes::retryDelays = {30};
    refusing = true;
    FolderViewController* first = windowAt(at(QStringLiteral("/a"), true));
    ASSERT_TRUE(waitFor([&] { return showsFailure(first); }));
    const int afterRefusal = listings;
    runFor(150);
    EXPECT_EQ(listings, afterRefusal); // access refused: a new try would only repeat it

    // An outage in a second pane, with its next try far off.
    RemotePanes::retryDelays = {600000};
    // The first pane still shows its refusal, as nothing has asked it to list again, so its Retry
    // button stays available.
    refusing = false;
    down = true;
    FolderViewController* second = windowAt(at(QStringLiteral("/b"), true));
    ASSERT_TRUE(waitFor([&] { return showsFailure(second); }));
    down = false;
    // Retry in the first pane reaches the server: the second relists too.
    QTest::mouseClick(retryButton(first), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return first->isListed() && !first->session().remoteError(); }));
    ASSERT_TRUE(waitFor([&] { return second->isListed() && second->visibleItems().size() == 1; }));
    EXPECT_FALSE(second->session().remoteError());
}

// Over a server's files the drawer's shell still runs on this computer: a
// bar over it says so and in which folder, and F4 and the View menu still
// close it; closed there, it doesn't open until the pane is back here.
TEST_F(ServerPaneWindowTest, TheTerminalDrawerOverAServerSaysItsShellRunsHereAndCanBeClosed) {
    // Bash starts without the user's startup files or line editing, so personal settings can't
    // change how the shell behaves here.
    standInLoginShell([] {
        return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
    });
    struct Restore {
        ~Restore() { standInLoginShell(nullptr); }
    } restore;
    server->putFile(QStringLiteral("/docs/a.txt"), "a");
    temp.makeFolder("Local");
    FolderViewController* pane = windowAt(temp.url("Local", true));
    PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
    // View > Terminal Drawer as the menu shows it: whether it is on and checked.
    struct Shown {
        bool enabled = false, checked = false;
        QString tip;
    };
    // Finds the item by object name and returns nothing if it isn't there. The state is copied
    // before the item is chosen, so the result tells how it looked beforehand; a greyed item is
    // never triggered.
    const auto drawerItem = [&](bool choose = false) -> std::optional<Shown> {
        auto* main = qobject_cast<QMainWindow*>(pane->window());
        for (QAction* top : main && main->menuBar() ? main->menuBar()->actions() : QList<QAction*>())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == u"toggleDrawer:") {
                        Q_EMIT menu->aboutToShow(); // validated as the menu opens
                        const Shown shown{action->isEnabled(), action->isChecked(), action->toolTip()};
                        if (choose && shown.enabled) action->trigger();
                        Q_EMIT menu->aboutToHide();
                        return shown;
                    }
        return std::nullopt;
    };
    press(pane, Qt::Key_F4, {});
    ASSERT_TRUE(terminal.drawer());
    ASSERT_TRUE(terminal.drawer()->isVisible());
    TerminalView* tab = terminal.drawer()->pane()->currentTab();
    // The drawer is visible before its shell is ready, so this waits until the shell itself holds
    // the terminal's foreground.
    ASSERT_TRUE(waitFor([&] { return tab->session().pty() && tab->session().pty()->isShellInForeground(); }));
    QLabel* bar = terminal.drawer()->awayBar();
    EXPECT_FALSE(bar->isVisible());

    pane->goTo(at(QStringLiteral("/docs"), true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    const QString local = FileName::decode(temp.path("Local"));
    // The second form accepts a different leading path, as when the temporary folder is reached
    // through a symbolic link; the folder's name and the server's must match either way.
    EXPECT_TRUE(bar->text() ==
                    QStringLiteral("This shell runs on this computer, in “%1”, not on the server “Photos”.")
                        .arg(local) ||
                bar->text().endsWith(QStringLiteral("/Local”, not on the server “Photos”.")))
        << bar->text().toStdString();
    const std::optional<Shown> item = drawerItem();
    ASSERT_TRUE(item);
    // The item is on because the drawer is open and may be closed; once closed, the same item is
    // greyed below.
    EXPECT_TRUE(item->enabled);
    EXPECT_TRUE(item->checked);

    press(pane, Qt::Key_F4, {});
    EXPECT_TRUE(terminal.drawer()->isHidden());
    // Greyed, with the reason as its tip.
    EXPECT_FALSE(drawerItem()->enabled);
    EXPECT_EQ(drawerItem()->tip, QStringLiteral("The drawer's shell runs on this computer, so it doesn't open "
                                                "under a server's folder."));
    // The same key that just closed the drawer must not open it again while the pane is on the
    // server.
    press(pane, Qt::Key_F4, {});
    EXPECT_TRUE(terminal.drawer()->isHidden());

    // Opened again here, and closed by the menu item over the server.
    pane->goTo(temp.url("Local", true));
    // Checks that the session is local as well, since the server's folder was already listed
    // before this step.
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && !pane->session().isRemote(); }));
    press(pane, Qt::Key_F4, {});
    EXPECT_TRUE(terminal.drawer()->isVisible());
    EXPECT_FALSE(bar->isVisible());
    pane->goTo(at(QStringLiteral("/docs"), true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && bar->isVisible(); }));
    // Chooses the item: the value checked is its state just before, and the drawer is hidden
    // afterwards.
    EXPECT_TRUE(drawerItem(true)->enabled);
    EXPECT_TRUE(terminal.drawer()->isHidden());
}

TEST(ServerOutage, WhichFailuresAreTriedAgain) {
    // An outage is something that may pass by itself: a lost connection, a timeout, an unreachable
    // host or a 503. A 404, a refused login or an untrusted certificate would only fail again.
    // Both process errors are built from text alone, so just their wording tells the lost
    // connection from the changed host key.
    const struct {
        // Held as exception pointers so that errors of different types fit in one table; the null
        // pointer at the end stands for no error and is no outage.
        std::exception_ptr error;
        bool outage;
    } cases[] = {
        {std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::timedOut)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::serverCertificateUntrusted)), false},
        {std::make_exception_ptr(RemoteError::http(503, QStringLiteral("Unavailable"))), true},
        {std::make_exception_ptr(RemoteError::http(404, QString())), false},
        {std::make_exception_ptr(RemoteError::process(
             QStringLiteral("Couldn't list “/”: the connection to the server was lost (Connection closed)"))),
         true},
        {std::make_exception_ptr(RemoteError::process(
             QStringLiteral("The server's host key has changed or couldn't be checked."))),
         false},
        {std::make_exception_ptr(RemoteError::unauthorized()), false},
        {std::make_exception_ptr(RemoteError::forbidden()), false},
        {std::make_exception_ptr(RemoteError::notFound(QStringLiteral("/a"))), false},
        {std::make_exception_ptr(RemoteError::configuration(QStringLiteral("gone"))), false},
        {nullptr, false},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(RemotePanes::isOutage(c.error), c.outage) << "case " << i++;
}

} // namespace
} // namespace kestrove::test
