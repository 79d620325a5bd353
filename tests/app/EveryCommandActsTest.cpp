// No enabled item does nothing: in each state a browser window is met in,
// every enabled item of the menu bar, of the keys the window keeps and of the
// pane's right-click menus is chosen in turn, and something a person could
// see must follow — a window, dialog, alert or page shown, the pane's folder,
// view, order or selection changed, an operation run, a setting changed, the
// clipboard or the files changed, something handed to the desktop. What one
// item did is put away before the next is chosen.
#include "AlertAnswers.h"
#include "App/CommandRouter.h"
#include "App/MenuWalk.h"
#include "App/ProgramEntry.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "DeskTestSupport.h"
#include "FileCore/FolderPins.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "Menus/ContextMenu.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "ServerPaneTestSupport.h"
#include "ShellWiring.h"
#include "Support/FolderMemory.h"
#include "Support/KeyboardProfile.h"
#include "Support/TrashPlace.h"
#include "Windows/FileStackUI.h"
#include "common/TestSupport.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace kestrove {
namespace {

using test::settle;
using test::waitFor;

// Items this walk never chooses, with why: keyed by command id (or, for an
// item that runs no command, by its title).
const QHash<QString, QString>& notChosen() {
    // Keys must read exactly as itemKey() makes them: the command id with its colon, or the title
    // with its ellipsis character. The walk still finds these items in the menus but doesn't
    // trigger them.
    static const QHash<QString, QString> list = {
        {QStringLiteral("quit:"), QStringLiteral("it ends the test's process")},
        {QStringLiteral("Email…"),
         QStringLiteral("it starts the desktop's mail program, which no stand-in takes")},
    };
    return list;
}

// Items chosen whose effect this walk can't see, with why. Keyed as above,
// or by a command id and the item's argument ("setTabColour: ").
const QHash<QString, QString>& unseen() {
    // Unlike the items of notChosen(), these are triggered. They get a shorter wait and aren't
    // reported when nothing changed.
    static const QHash<QString, QString> list = {
        {QStringLiteral("reloadFolder:"), QStringLiteral("a folder that didn't change lists the same again")},
        {QStringLiteral("arrangeInFront:"),
         QStringLiteral("it raises the windows; the offscreen screen has no order of windows to see")},
        {QStringLiteral("unhideAllApplications:"),
         QStringLiteral(
             "it raises the windows and brings back minimised ones; none is minimised here and the "
             "offscreen screen has no order of windows to see")},
        {QStringLiteral("showInEnclosingFolder:"),
         QStringLiteral("it shows the items in their folder, where the pane already shows them selected")},
        {QStringLiteral("toggleLinkedPanes:"),
         QStringLiteral("linked panes show it only when one of them next goes to another folder")},
        {QStringLiteral("setTabColour: "), QStringLiteral("No Colour, for a tab that has none")},
    };
    return list;
}

// Why the item's effect isn't looked for (empty: it is).
QString whyUnseen(const QAction* action) {
    // The key with the argument is tried before the plain id, so one variant of a command can be
    // excused alone. The item of setTabColour: without an argument gives "setTabColour: ", with
    // the space at the end, and is found; one with a colour gives another key and is still
    // checked.
    const QString id = action->objectName();
    const QString withArgument = id + u' ' + action->data().toString();
    if (unseen().contains(withArgument)) return unseen().value(withArgument);
    const QString key = MenuWalk::isCommand(action) ? id : MenuWalk::title(action);
    if (unseen().contains(key)) return unseen().value(key);
    const QWidget* active = QApplication::activeWindow();
    // Choosing the checked item of the active window activates what is active already, so nothing
    // can change.
    if (!MenuWalk::isCommand(action) && action->isChecked() && active &&
        MenuWalk::title(action) == active->windowTitle())
        return QStringLiteral("the Window menu's item of the window that is already the active one");
    return {};
}

// The item's key in `notChosen`.
QString itemKey(const QAction* action) {
    // choose() looks items up by this key and hands it on in Chosen, so the tables and the walk
    // have to build it the same way.
    return MenuWalk::isCommand(action) ? action->objectName() : MenuWalk::title(action);
}

// The states a window is walked in.
enum class Place : uint8_t { fixture, empty, readOnly, trash, server };
// The parameter of one run. Every name in `selected` must be listed in the place's folder, or
// enter() stops the test.
struct State {
    const char* name;
    Place place = Place::fixture;
    QStringList selected; // names in the pane's folder
    bool secondPane = false;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const State& state, std::ostream* out) {
    *out << state.name;
}

// In three groups, each a test program run of its own: what is selected,
// how many panes, and where the pane is.
const State selections[] = {
    {"NothingSelected", Place::fixture, {}},
    {"OneFileSelected", Place::fixture, {QStringLiteral("one.txt")}},
    {"OneFolderSelected", Place::fixture, {QStringLiteral("Sub")}},
    {"SeveralSelected",
     Place::fixture,
     {QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("Sub")}},
};
const State panes[] = {
    {"SecondPane", Place::fixture, {QStringLiteral("one.txt")}, true},
};
// The names selected here are files that makeFixture() and fillServer() create; change them
// together.
const State places[] = {
    {"EmptyFolder", Place::empty, {}},
    {"ReadOnlyFolder", Place::readOnly, {QStringLiteral("kept.txt")}},
    {"TrashFolder", Place::trash, {QStringLiteral("gone.txt")}},
    {"ServerPane", Place::server, {QStringLiteral("a.txt")}},
};

// What a person could see, taken before and after an item is chosen.
struct Look {
    QStringList windows;  // the shown top-level windows
    QStringList browsers; // each browser window: its panes, their folders, views, order, selection, pages
    QStringList widgets;  // the shown widgets of the browser windows, where they are
    QJsonObject settings;
    QStringList files; // the fixture and the Trash, with sizes, modes and attributes
    // Counts as a visible change in changes(), but is left out when the test decides whether the
    // window must be reset.
    QString focus;
};

// Serves as a window's identity in the looks and in closeOthers(), so two windows of the same
// class, object name and title count as the same one.
QString describe(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName() + QStringLiteral(" '") +
           w->windowTitle() + u'\'';
}

// Gives one line per entry: path below the root, size, mode in octal, modification time to the
// nanosecond, and extended attributes in hex. A changed tag, permission or time therefore shows
// even when the size stays the same.
QStringList filesUnder(const QByteArray& root) {
    QStringList list;
    QDirIterator it(QString::fromUtf8(root),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = it.next().toUtf8();
        struct ::stat st {};
        // An entry can vanish between being listed and being read, while an operation still runs.
        // lstat() describes a link itself, not what it points to.
        if (::lstat(path.constData(), &st) != 0) continue;
        char names[4096];
        const ssize_t size = ::llistxattr(path.constData(), names, sizeof names);
        QByteArray attributes;
        // The names come as one run of null-terminated strings, so each step skips a name and its
        // terminator: "user.a" and "user.bc" take 15 bytes and are read at 0 and 7. On an error
        // the size is -1 and the loop doesn't run.
        for (ssize_t i = 0; i < size; i += ssize_t(std::strlen(names + i)) + 1) {
            char value[4096];
            // A value that can't be read gives -1, which becomes an empty value below; the
            // attribute's name is still recorded.
            const ssize_t length = ::lgetxattr(path.constData(), names + i, value, sizeof value);
            attributes +=
                QByteArray(names + i) + '=' + QByteArray(value, std::max<ssize_t>(length, 0)).toHex() + ' ';
        }
        list.append(QString::fromUtf8(path.mid(root.size())) + u' ' + QString::number(st.st_size) + u' ' +
                    QString::number(st.st_mode, 8) + u' ' + QString::number(st.st_mtim.tv_sec) + u'.' +
                    QString::number(st.st_mtim.tv_nsec) + u' ' + QString::fromLatin1(attributes));
    }
    // QDirIterator promises no order, and the looks compare the lists line by line.
    list.sort();
    return list;
}

class EveryCommandActs : public ::testing::TestWithParam<State> {
protected:
    test::TempDir dir;
    std::optional<test::ShellWiring> wiring;
    std::optional<test::AnsweringDesk> desk;
    // Not owned here. It is null until enter() opens a window and while reset() replaces one.
    BrowserWindowController* window = nullptr;
    QByteArray trash;

    // The stand-in server of the server pane's state.
    std::shared_ptr<test::FakeServer> server = std::make_shared<test::FakeServer>();
    // Gets its id in SetUp(), before enter() builds a server address from it.
    RemoteServer record;
    // Reads the fixture's members through a reference at each call, so it can be constructed
    // before `record` has its values.
    struct Servers final : ServerPane::Services {
        explicit Servers(EveryCommandActs& test) : test(test) {}
        // Knows the one record of the test; any other id is an unknown server.
        std::optional<RemoteServer> server(const QUuid& id) override {
            return id == test.record.id ? std::optional<RemoteServer>(test.record) : std::nullopt;
        }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid&) override { return test.server; }
        // A file downloaded to be opened is handed to the test, not to an application.
        void openLocal(const QUrl& local) override {
            test.handed.append(QStringLiteral("opened ") + local.toString());
        }
        EveryCommandActs& test;
    } servers{*this};
    // The services in use before the test. They have to be put back, because `servers` goes away
    // with the fixture.
    ServerPane::Services* savedServers = nullptr;

    // Also run by reset(), to undo what an item did on the server. The lock is held over the whole
    // refill, so whoever takes it never finds half a tree.
    void fillServer() {
        std::lock_guard guard(server->lock);
        server->nodes.clear();
        // Clearing the nodes removed the root too, so it is put back before the folders below it.
        server->nodes.insert(QStringLiteral("/"), test::MemoryFileSystem::Node{true, {}, -1});
        server->addFolder(QStringLiteral("/docs"));
        server->addFolder(QStringLiteral("/docs/sub"));
        server->addFile(QStringLiteral("/docs/a.txt"), "a");
        server->addFile(QStringLiteral("/docs/b.txt"), "bb");
    }

    // What was handed on, counted since the item was chosen.
    QStringList handed;
    QTimer dismisser;
    QObject context; // the connections' receiver while the test runs

    void SetUp() override {
        wiring.emplace();
        desk.emplace();
        trash = FreedesktopTrash::currentUser().homeTrash;
        test::standInMenus([](FolderViewController* pane, const QList<FileItem>& items) {
            return ContextMenu::build(items, pane);
        });
        test::standInDesktop(
            [this](const QUrl& url) { handed.append(QStringLiteral("opened ") + url.toString()); });
        test::standInTerminalApp([this](const QString& program, const QByteArray& folder) {
            handed.append(QStringLiteral("terminal ") + program + u' ' + QString::fromUtf8(folder));
        });
        test::standInSounds([this] { handed.append(QStringLiteral("beep")); },
                            [this] { handed.append(QStringLiteral("trash sound")); });
        test::answerAlerts([this](PaneAlert& alert) {
            handed.append(QStringLiteral("alert ") + alert.messageText);
            return 0; // as Escape leaves it
        });
        // reset() sets the profile again, as an item may have switched it.
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        test::routeCommandsThroughWindows();
        // The clipboard and the operation centre outlive the test. With `context` as receiver, the
        // connections end with the fixture.
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &context,
                         [this] { handed.append(QStringLiteral("clipboard")); });
        OperationCenter& centre = OperationCenter::shared();
        // A finished operation counts by itself, even when the files look as they did before.
        QObject::connect(&centre, &OperationCenter::operationRecorded, &context,
                         [this] { handed.append(QStringLiteral("operation")); });
        QObject::connect(&centre, &OperationCenter::transferFinished, &context,
                         [this] { handed.append(QStringLiteral("transfer")); });
        QObject::connect(&centre, &OperationCenter::changeFinished, &context,
                         [this] { handed.append(QStringLiteral("change")); });
        QObject::connect(&centre, &OperationCenter::undoStepFinished, &context,
                         [this] { handed.append(QStringLiteral("undo step")); });
        // A dialog or menu run modally is noted and sent away, as Escape would.
        dismisser.setInterval(20);
        // A modal dialog runs its own event loop inside trigger(), which doesn't return until the
        // dialog is closed. The timer fires in that loop too; without it the walk would stop at
        // the first dialog.
        QObject::connect(&dismisser, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                handed.append(QStringLiteral("popup ") + describe(popup));
                popup->close();
            }
            // Asked after the popup was closed, so a menu open over a dialog and the dialog itself
            // can both go in one turn.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                handed.append(QStringLiteral("modal ") + describe(modal));
                // reject() ends a dialog with its cancelled result; other modal widgets have no
                // result and are just closed.
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        dismisser.start();
        // Taken once for each test; reset() and TearDown() both go back to this copy.
        settings = ProgramEntry::captureSettings();
        makeFixture();
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Office");
        record.kind = RemoteServer::Kind::webdav;
        savedServers = &ServerPane::services();
        ServerPane::setServices(&servers);
        ServerPane::install();
        test::standInServerListingFrom(server);
        fillServer();
    }

    void TearDown() override {
        dismisser.stop();
        test::answerAlerts({});
        closeOthers({});
        test::closeWindowsAndForget();
        removeFixture();
        restoreSettings();
        ServerPane::setServices(savedServers);
        desk.reset();
        wiring.reset();
    }

    QJsonObject settings;

    void restoreSettings() { ProgramEntry::restoreSettings(settings); }

    void removeFixture() {
        // What an item locked or made read-only is opened again first.
        for (const QByteArray& root : {dir.path("root"), trash}) {
            QDirIterator it(QString::fromUtf8(root), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QByteArray path = it.next().toUtf8();
                FileFlags::setImmutable(path, false);
                FolderPins::shared().unpinSoon({FileUrl::fromPath(path, it.fileInfo().isDir())});
                if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) ::chmod(path.constData(), 0755);
            }
        }
        EXPECT_TRUE(FolderPins::shared().waitForWrites(5000));
        test::removeTree(dir.path("root"));
        test::removeTree(trash);
    }

    // Starts from nothing each time, so that reset() can call it however much the last item
    // changed.
    void makeFixture() {
        removeFixture();
        dir.writeFile("root/A/one.txt", "1");
        dir.writeFile("root/A/two.txt", "22");
        dir.writeFile("root/A/Sub/inner.txt", "3");
        dir.makeFolder("root/A/Other");
        dir.makeFolder("root/Empty");
        // Both files must be written before the folder loses its write permission.
        dir.writeFile("root/ReadOnly/kept.txt", "4");
        dir.writeFile("root/ReadOnly/another.txt", "44");
        ::chmod(dir.path("root/ReadOnly").constData(), 0555);
        dir.writeFile("root/gone.txt", "5");
        dir.writeFile("root/another.txt", "55");
        // Two files are trashed though only one gets selected, so the Trash also holds an item
        // outside the selection. They come from below root, so putting one back shows up among the
        // files of a Look.
        TrashCan::system().trash(dir.url("root/gone.txt"));
        TrashCan::system().trash(dir.url("root/another.txt"));
    }

    QUrl folderOf(Place place) const {
        switch (place) {
        case Place::fixture:
            return dir.url("root/A", true);
        case Place::empty:
            return dir.url("root/Empty", true);
        case Place::readOnly:
            return dir.url("root/ReadOnly", true);
        case Place::trash:
            return TrashPlace::url();
        case Place::server:
            // Needs the id that SetUp() gives the record; Servers answers for no other.
            return RemoteLocation(record.id, QStringLiteral("/docs")).url(true);
        }
        return {};
    }

    // Asked anew at each use, because splitting a window or moving the focus can change which pane
    // is the current one.
    FolderViewController* pane() const { return window ? window->folder() : nullptr; }

    // Opens the window of the state afresh.
    void enter(const State& state) {
        // An ASSERT in here only leaves this function, so callers have to check HasFatalFailure()
        // before they use the window.
        window = BrowserWindowController::open(folderOf(state.place));
        ASSERT_TRUE(window);
        // The same place and size after every reset, so that positions in two looks can be
        // compared.
        window->window()->move(0, 0);
        window->window()->resize(1000, 680);
        window->window()->show();
        settle();
        // The listing comes in later, and the selection below is made from the items listed.
        ASSERT_TRUE(waitFor([&] { return pane()->isListed(); }));
        if (state.secondPane) {
            // Remembered before the split, as pane() may mean the new pane afterwards.
            FolderViewController* first = pane();
            window->splitPaneRight();
            settle();
            ASSERT_EQ(window->panes().size(), 2u);
            ASSERT_TRUE(waitFor([&] {
                for (FolderViewController* each : window->panes())
                    if (!each->isListed()) return false;
                return true;
            }));
            // Somewhere else, and narrower: swapping, mirroring and
            // evening out have something to do.
            window->panes().last()->goTo(dir.url("root/A/Sub", true));
            ASSERT_TRUE(waitFor([&] { return window->panes().last()->isListed(); }));
            // The splitter may be several parents up. The loop ends at the first PaneSplitView or
            // at null, so after the assertion the static_cast has the right type.
            QWidget* holder = first->parentWidget();
            while (holder && !qobject_cast<PaneSplitView*>(holder))
                holder = holder->parentWidget();
            ASSERT_TRUE(holder);
            static_cast<PaneSplitView*>(holder)->setSizes({500, 230});
            settle();
            // The state's selection is made in pane(), so the first pane has to be the current one
            // again.
            test::focus(first);
        }
        QList<QUrl> urls;
        for (const FileItem& item : pane()->visibleItems())
            if (state.selected.contains(item.name)) urls.append(item.url());
        // Stops the test if a name is missing from the listing; otherwise the walk would run with
        // a smaller selection than the state's name says.
        ASSERT_EQ(urls.size(), state.selected.size()) << state.name;
        pane()->select(urls, false);
        test::focus(pane());
    }

    Look look() const {
        Look look;
        // Menus are left out because the walk opens them itself, and tooltips because they come
        // and go on their own.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !qobject_cast<QMenu*>(top) && top->windowType() != Qt::ToolTip)
                look.windows.append(describe(top));
        look.windows.sort();
        // Takes in all browser windows, so a window that an item opened, and its panes, count as a
        // change.
        for (BrowserWindowController* each : BrowserWindowController::all()) {
            QMainWindow* main = each->window();
            look.browsers.append(QStringLiteral("window ") + main->windowTitle() + u' ' +
                                 QString::number(int(main->windowState())));
            for (FolderViewController* p : each->panes()) {
                // Not sorted, so that a new sort order shows as a change.
                QStringList names;
                for (const FileItem& item : p->visibleItems())
                    names.append(item.name);
                QStringList selected;
                for (const QUrl& url : p->selectedURLs())
                    selected.append(url.toString());
                PaneOverlay* overlay = p->pages()->overlay();
                look.browsers.append(QStringLiteral("pane ") + p->folder().toString() +
                                     QStringLiteral(" view ") + QString::number(int(p->viewMode())) +
                                     QStringLiteral(" items ") + names.join(u',') +
                                     QStringLiteral(" selected ") + selected.join(u',') +
                                     QStringLiteral(" page ") + QString::number(overlay->isShowing()));
            }
            // Positions are relative to the window, so moving the window alone doesn't change
            // these lines. Widgets without a size are skipped, as nothing of them can be seen.
            for (QWidget* w : main->findChildren<QWidget*>())
                if (w->isVisibleTo(main) && !w->size().isEmpty())
                    look.widgets.append(QString::fromLatin1(w->metaObject()->className()) + u' ' +
                                        w->objectName() + u' ' +
                                        QString::number(w->mapTo(main, QPoint()).x()) + u',' +
                                        QString::number(w->mapTo(main, QPoint()).y()) + u' ' +
                                        QString::number(w->width()) + u'x' + QString::number(w->height()));
        }
        // The order of the children can change without anything looking different, so only which
        // lines there are should matter.
        look.widgets.sort();
        look.settings = UserDefaults::standard().dictionaryRepresentation();
        // The list's column widths and the window's frame are kept in their
        // own time, as the list lays itself out and half a second after the
        // window moved.
        look.settings.remove(QStringLiteral("KestroveListColumns"));
        look.settings.remove(TabHost::frameKey);
        look.files = filesUnder(dir.path("root"));
        for (const QString& file : filesUnder(trash))
            look.files.append(QStringLiteral("trash") + file);
        {
            std::lock_guard guard(server->lock);
            for (auto it = server->nodes.cbegin(); it != server->nodes.cend(); ++it)
                look.files.append(QStringLiteral("server ") + it.key() + u' ' +
                                  QString::number(it->data.size()));
        }
        if (QWidget* focus = QApplication::focusWidget()) {
            // Many widgets share a class and an empty name; the position on the screen tells them
            // apart.
            const QPoint at = focus->mapToGlobal(QPoint());
            look.focus = describe(focus) + QStringLiteral(" at ") + QString::number(at.x()) + u',' +
                         QString::number(at.y());
        }
        return look;
    }

    // The look once the widgets stopped moving (a dock sliding in, a page fading).
    Look stableLook() const {
        // Two looks 25 ms apart must agree on widgets and panes. After 40 rounds, about a second
        // plus the time the looks take, the last one is returned even if something still moves.
        // Files and settings aren't waited for here.
        Look last = look();
        for (int round = 0; round < 40; ++round) {
            test::runFor(25);
            Look now = look();
            if (now.widgets == last.widgets && now.browsers == last.browsers) return now;
            last = std::move(now);
        }
        return last;
    }

    // What changed between two looks, in words.
    static QStringList changes(const Look& before, const Look& after) {
        // An empty result means that nothing visible happened, which is what the test reports as
        // idle.
        QStringList seen;
        const auto compare = [&](const QStringList& a, const QStringList& b, const QString& what) {
            if (a == b) return;
            QStringList differing;
            // New lines get a plus and lost ones a minus, and at most four are kept. From a, b to
            // a, c this gives "+c; -b". If only the order differs no line is listed, but the
            // heading is still added and counts as a change.
            for (const QString& line : b)
                if (!a.contains(line)) differing.append(u'+' + line);
            for (const QString& line : a)
                if (!b.contains(line)) differing.append(u'-' + line);
            seen.append(what + QStringLiteral(": ") + differing.mid(0, 4).join(QStringLiteral("; ")));
        };
        compare(before.windows, after.windows, QStringLiteral("windows"));
        compare(before.browsers, after.browsers, QStringLiteral("panes"));
        compare(before.widgets, after.widgets, QStringLiteral("widgets"));
        if (before.settings != after.settings) {
            QStringList keys;
            // Finds settings that were added or changed; the loop after it finds those that were
            // removed.
            for (auto it = after.settings.begin(); it != after.settings.end(); ++it)
                if (before.settings.value(it.key()) != it.value()) keys.append(it.key());
            for (auto it = before.settings.begin(); it != before.settings.end(); ++it)
                if (!after.settings.contains(it.key())) keys.append(it.key());
            seen.append(QStringLiteral("settings: ") + keys.join(u','));
        }
        compare(before.files, after.files, QStringLiteral("files"));
        if (before.focus != after.focus) seen.append(QStringLiteral("focus: ") + after.focus);
        return seen;
    }

    // Closes the windows and pages the last item left open.
    void closeOthers(const QStringList& keep) {
        // Closing one window can bring up another, and some go only once events have run, so this
        // is done three times with a settle() in between.
        for (int round = 0; round < 3; ++round) {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            // Goes through a copy, since closing a window takes it out of the list.
            for (BrowserWindowController* each :
                 QList<BrowserWindowController*>(BrowserWindowController::all()))
                if (each != window) {
                    WindowState::frozen = true;
                    each->close();
                    WindowState::frozen = false;
                }
            // Spares hidden windows, menus, the walked window and whatever matches a description
            // in `keep`. With an empty `keep` only the first three stay.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && !qobject_cast<QMenu*>(top) && !keep.contains(describe(top)) &&
                    !(window && top == window->window()))
                    top->close();
            if (window && BrowserWindowController::all().contains(window))
                for (FolderViewController* p : window->panes())
                    if (p->pages()->overlay()->isShowing()) p->hideOverlay();
            settle();
        }
    }

    // What the program keeps across windows, emptied: the undo steps, the
    // clipboard, the file stack, the recent folders.
    static void forgetSession() {
        // These shared objects survive the closing of windows. Anything left in them, such as an
        // undo step, could decide which items are enabled in the next window.
        OperationCenter::shared().undoManager().clear();
        FileClipboard::clear();
        // The clipboard's signal can put a line into `handed`; the test empties that list before
        // it chooses an item.
        QGuiApplication::clipboard()->clear();
        FileStackCenter::shared().clear();
        RecentFolders::shared().clear();
    }

    // Puts the window, the files and the settings back as the state had them.
    void reset(const State& state) {
        // The old window goes before its files do, and the settings, files and server are back in
        // place before enter() opens the new one. A failure in enter() only returns here, so the
        // caller has to check for it.
        closeOthers({});
        test::closeWindowsAndForget();
        window = nullptr;
        test::routeCommandsThroughWindows();
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        restoreSettings();
        FolderMemory::resetSharedForTesting();
        makeFixture();
        fillServer();
        forgetSession();
        enter(state);
    }

    // One item of a menu: its titles from the menu down.
    using Path = QStringList;

    // The title of an item with its place among items of the same title.
    static QString titleOf(QMenu* menu, QAction* action) {
        // Two items called "Open" become "Open" and "Open#1". Hidden and disabled items are
        // counted too, so the number stays the same when one of them changes its state, and
        // choose() finds the item again in a menu built anew.
        int same = 0;
        for (QAction* each : menu->actions()) {
            if (each == action) break;
            if (!each->isSeparator() && MenuWalk::title(each) == MenuWalk::title(action)) ++same;
        }
        return same ? MenuWalk::title(action) + u'#' + QString::number(same) : MenuWalk::title(action);
    }

    // Every enabled item of the menu and its submenus, opened as a person opens them.
    static void collect(QMenu* menu, const Path& above, QList<Path>& into, int depth = 0) {
        // The menu bar's menu has depth 0, so seven levels are read; the limit ends the walk
        // should a submenu lead back to itself.
        if (!menu || depth > 6) return;
        // Menus that fill themselves or update their items when opened do it on this signal. It is
        // sent by hand, so nothing appears on the screen, and the actions are read only
        // afterwards.
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
            const Path path = above + QStringList{titleOf(menu, action)};
            // An item that opens a submenu isn't listed itself; only the items at the end of a
            // path can be chosen.
            if (action->menu())
                collect(action->menu(), path, into, depth + 1);
            else
                into.append(path);
        }
        Q_EMIT menu->aboutToHide();
    }

    // What choosing an item found: its key (empty when it was gone or
    // disabled) and why its effect isn't looked for.
    struct Chosen {
        QString key;
        QString unseen;
    };

    // Opens the menus down the path and chooses the item if it is still enabled.
    static Chosen choose(QMenu* menu, const Path& path) {
        // Choosing an item may destroy menus, so they are held by pointers that become null.
        QList<QPointer<QMenu>> opened;
        Chosen chosen;
        for (int level = 0; menu && level < path.size(); ++level) {
            // Each level is opened again because the path was collected earlier: the item may have
            // gone or been disabled since then.
            Q_EMIT menu->aboutToShow();
            opened.append(menu);
            QAction* found = nullptr;
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isVisible() && titleOf(menu, action) == path[level])
                    found = action;
            // Leaves `chosen` empty, which the test reports as an item no longer there or enabled.
            if (!found || !found->isEnabled()) break;
            if (level + 1 < path.size()) {
                menu = found->menu();
                continue;
            }
            // Filled in before the trigger, as the command may change or delete the action. The
            // reason comes from notChosen() if the key is there, otherwise from whyUnseen().
            chosen = {itemKey(found), notChosen().value(itemKey(found), whyUnseen(found))};
            if (!notChosen().contains(chosen.key)) found->trigger();
        }
        // Closes from the innermost menu outwards, the reverse of how they were opened.
        for (qsizetype i = opened.size() - 1; i >= 0; --i)
            if (opened[i]) Q_EMIT opened[i]->aboutToHide();
        return chosen;
    }

    // Only entries with a menu are taken, so Item::menu counts menus and not the actions of the
    // bar.
    QList<QMenu*> menuBar() const {
        QList<QMenu*> menus;
        for (QAction* top : window->window()->menuBar()->actions())
            if (top->menu()) menus.append(top->menu());
        return menus;
    }

    // What the desk was asked for: files chosen, places to save, opened, links, drags, beeps.
    using DeskCounts = std::array<qsizetype, 6>;
    // Only compared for being unequal: any count that moved means the desktop was asked for
    // something.
    DeskCounts deskCounts() const {
        return {desk->asked.size(), desk->savesAsked.size(), desk->opened.size(), desk->links.size(), desk->dragged.size(),
                desk->beeps};
    }

    QList<FileItem> selectedItems() const { return pane()->selectedItems(); }

    // Where an item is: the menu bar's n-th menu, the window's keys, the
    // selection's right-click menu or the header's.
    enum class Source : uint8_t { bar, keys, context, header };
    // Holds names and an index instead of pointers, because reset() replaces the window and its
    // menus while the list of items is still being worked through.
    struct Item {
        Source source;
        int menu = 0;
        Path path;
    };

    // Called once, before anything is chosen. An item that only becomes enabled through another
    // one isn't part of the walk.
    QList<Item> items() {
        QList<Item> list;
        const QList<QMenu*> bar = menuBar();
        for (int i = 0; i < bar.size(); ++i) {
            QList<Path> paths;
            collect(bar[i], {MenuWalk::title(bar[i]->menuAction())}, paths);
            for (Path& path : paths) {
                // choose() begins inside the menu, and where() adds the menu's title itself, so
                // the title must not stay in the path.
                path.removeFirst();
                list.append({Source::bar, i, path});
            }
        }
        // These actions appear in no menu. The router is asked whether they apply, since their own
        // enabled flag may not be up to date; the path is a single entry of id and argument.
        for (QAction* action : window->window()->actions())
            if (action->property("kestroveHiddenItem").toBool() && CommandRouter::shared().validate(action))
                list.append({Source::keys, 0, {action->objectName() + u' ' + action->data().toString()}});
        {
            // The menu can be deleted at the end of the block, as the paths hold nothing but
            // titles.
            std::unique_ptr<QMenu> menu(pane()->contextMenu(selectedItems()));
            QList<Path> paths;
            collect(menu.get(), {}, paths);
            for (const Path& path : paths)
                list.append({Source::context, 0, path});
        }
        {
            std::unique_ptr<QMenu> menu(pane()->header()->makeContextMenu());
            QList<Path> paths;
            collect(menu.get(), {}, paths);
            for (const Path& path : paths)
                list.append({Source::header, 0, path});
        }
        return list;
    }

    // Needs the menu bar for its title, so the test calls it before the item gets a chance to
    // close the window.
    QString where(const Item& item) const {
        switch (item.source) {
        case Source::bar:
            return MenuWalk::title(menuBar().value(item.menu)->menuAction()) + MenuWalk::arrow +
                   item.path.join(MenuWalk::arrow);
        case Source::keys:
            return QStringLiteral("key ") + item.path.join(u' ');
        case Source::context:
            return QStringLiteral("right-click") + MenuWalk::arrow + item.path.join(MenuWalk::arrow);
        case Source::header:
            return QStringLiteral("header") + MenuWalk::arrow + item.path.join(MenuWalk::arrow);
        }
        return {};
    }

    // Chooses the item as it is now.
    Chosen choose(const Item& item, std::unique_ptr<QMenu>& keepAlive) {
        // `keepAlive` belongs to the caller, so a right-click menu lives on until the test has
        // seen what its item did.
        switch (item.source) {
        case Source::bar:
            return choose(menuBar().value(item.menu), item.path);
        case Source::keys:
            for (QAction* action : window->window()->actions())
                if (action->property("kestroveHiddenItem").toBool() &&
                    action->objectName() + u' ' + action->data().toString() == item.path.first()) {
                    if (!CommandRouter::shared().validate(action)) return {};
                    // trigger() does nothing on a disabled action, and the router has just said
                    // that the command applies.
                    action->setEnabled(true);
                    // Made before the trigger for the same reason as in the menus. The function
                    // returns right after it, without touching the action again.
                    const Chosen chosen{itemKey(action),
                                        notChosen().value(itemKey(action), whyUnseen(action))};
                    if (!notChosen().contains(chosen.key)) action->trigger();
                    return chosen;
                }
            return {};
        case Source::context:
            // Built anew for what is selected at this moment, as a right click would do it.
            keepAlive.reset(pane()->contextMenu(selectedItems()));
            return choose(keepAlive.get(), item.path);
        case Source::header:
            keepAlive.reset(pane()->header()->makeContextMenu());
            return choose(keepAlive.get(), item.path);
        }
        return {};
    }
};

TEST_P(EveryCommandActs, EveryEnabledItemDoesSomething) {
    const State& state = GetParam();
    forgetSession();
    enter(state);
    if (HasFatalFailure()) return;
    const QList<Item> list = items();
    ASSERT_FALSE(list.isEmpty());
    QStringList idle;
    Look before = look();
    const QStringList baseWindows = before.windows;
    for (const Item& item : list) {
        const QString at = where(item);
        test::focus(pane());
        before = stableLook();
        handed.clear();
        const DeskCounts deskBefore = deskCounts();
        std::unique_ptr<QMenu> keepAlive;
        const Chosen chosen = choose(item, keepAlive);
        const QString& key = chosen.key;
        if (key.isEmpty()) {
            ADD_FAILURE() << at.toStdString() << ": no longer there or enabled";
            continue;
        }
        if (notChosen().contains(key)) continue;
        settle();
        // Both waits end as soon as what they wait for comes; only a command
        // that does nothing waits them out, and it fails anyway.
        waitFor([] { return OperationCenter::shared().running() == 0; }, 30000);
        // What answers on a worker shows a moment later (many seconds later
        // on a machine whose processors are all busy: the tour makes its
        // folder first, Compress writes its archive); an item whose effect
        // can't be seen gets a moment only.
        waitFor(
            [&] {
                return !handed.isEmpty() || deskCounts() != deskBefore || !changes(before, look()).isEmpty();
            },
            chosen.unseen.isEmpty() ? 30000 : 1000);
        const Look after = stableLook();
        QStringList seen = changes(before, after) + handed;
        if (deskCounts() != deskBefore) seen.append(QStringLiteral("the desktop was asked"));
        keepAlive.reset();
        const bool beeped = handed.contains(QStringLiteral("beep"));
        if (chosen.unseen.isEmpty() && (seen.isEmpty() || (beeped && seen.size() == 1)))
            idle.append(at + QStringLiteral(" (") + key + u')' +
                        (beeped ? QStringLiteral(" beeps") : QString()));
        // Put away what it did.
        closeOthers(baseWindows);
        const Look now = stableLook();
        if (now.windows != before.windows || now.browsers != before.browsers ||
            now.widgets != before.widgets || now.settings != before.settings || now.files != before.files) {
            reset(state);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_TRUE(idle.isEmpty()) << state.name << ": enabled items with nothing to show for them:\n"
                                << idle.join(u'\n').toStdString();
}

// Becomes the last part of the test's name, as in
// Selections/EveryCommandActs.EveryEnabledItemDoesSomething/OneFileSelected. State names must
// therefore be unique within their group and free of spaces.
std::string stateName(const ::testing::TestParamInfo<State>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Selections, EveryCommandActs, ::testing::ValuesIn(selections), stateName);
INSTANTIATE_TEST_SUITE_P(Panes, EveryCommandActs, ::testing::ValuesIn(panes), stateName);
INSTANTIATE_TEST_SUITE_P(Places, EveryCommandActs, ::testing::ValuesIn(places), stateName);

} // namespace
} // namespace kestrove
