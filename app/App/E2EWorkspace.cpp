// The self-check's workspace group: a tab's own name and colour (from the
// Window menu), kept with the window state; a workspace saved from the open
// windows and opened again; the offer to open a workspace in its folder;
// Recent Places (visits, opened and changed files, the page over the pane);
// the file stack (add, paste, move, undo).
#include "App/E2E.h"
#include "App/E2EScenarios.h"
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "App/Workspaces.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FileView.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/TabStyle.h"
#include "Browser/WindowState.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/PlacesLog.h"
#include "Operations/OperationCenter.h"
#include "Places/PlacesHistory.h"
#include "Places/RecentPlaces.h"
#include "Tools/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// What the workspace blocks pass along. Blocks close and reopen windows, so `window` is a QPointer
// that turns null when its window is destroyed, and pane() looks the pane up afresh instead of
// keeping a pointer that may have died.
struct Places {
    QByteArray root;
    QUrl clientA, photos, dest, offerRoot;
    QPointer<BrowserWindowController> window;
    FolderViewController* pane() const { return window ? window->folder() : nullptr; }
};

// Compares standardized paths and not the URLs themselves, so two spellings of one folder can
// match. An empty `a` matches nothing.
bool sameFolder(const std::optional<QUrl>& a, const QUrl& b) {
    return a && FileUrl::standardizedPath(FileUrl::path(*a)) == FileUrl::standardizedPath(FileUrl::path(b));
}

// Sends the pane to `url` and waits up to 10 seconds until it is on that folder, has stopped
// loading and is listed. Checking the folder too matters: the pane may still be listed from the
// place it is leaving. False on a timeout or when the pane goes away.
Task<bool> goPane(FolderViewController* paneIn, QUrl url) {
    QPointer<FolderViewController> pane(paneIn);
    if (!pane) co_return false;
    pane->session().goTo(url);
    co_return co_await until(10, [&] {
        return pane && sameFolder(pane->folder(), url) && !pane->session().isLoading() && pane->isListed();
    });
}

// Gives a block a known start: closes the open windows, opens one on `url` and waits for its
// listing. The result is null if the new window was destroyed meanwhile, and it is a plain
// pointer, so callers store it in Places::window before they wait again.
Task<BrowserWindowController*> freshWindow(QUrl url) {
    // The list is held in a variable of its own, so closing windows can't disturb the loop that
    // walks it.
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* window : open)
        window->close();
    QPointer<BrowserWindowController> window = BrowserWindowController::open(url, nullptr, false);
    co_await until(10, [&] {
        return window && window->folder() && sameFolder(window->folder()->folder(), url) &&
               !window->folder()->session().isLoading() && window->folder()->isListed();
    });
    co_return window.data();
}

// Compares titles without the "&" mnemonic mark. Null when the window, its menu bar or the menu is
// absent; itemTitled accepts that null, so the two can be chained.
QMenu* topMenu(BrowserWindowController* window, const QString& title) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == title) return top->menu();
    return nullptr;
}

// The first item with that title, mnemonic marks aside. Submenus are not searched; their menu has
// to be passed in, as with the colours under Tab Colour.
QAction* itemTitled(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text().remove(u'&') == title) return action;
    return nullptr;
}

bool showsTool(FolderViewController* pane, const QString& identifier) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && pages->overlay() && pages->overlay()->kind && pages->overlay()->kind->isTool(identifier);
}

// Not the opposite of showsTool: with no pane or no pages both are false, so a closed pane doesn't
// count as "the tool has gone". An overlay of another kind does count as no tool.
bool showsNoTool(FolderViewController* pane) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && !(pages->overlay() && pages->overlay()->kind &&
                      pages->overlay()->kind->which == PaneOverlay::Kind::Case::tool);
}

// Follows one tab through a name, a colour and a restart of the windows. The steps build on each
// other: the title expected after clearing the name is the folder visited here, and the colour
// chosen from the menu must survive the clearing.
Task<void> tabNames(Places& p) {
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    TabStyles::set(w, TabStyle{u"Acme Ltd"_s, TabColour::red});
    check(QStringLiteral("a named tab shows its own name"), w->tabTitle() == u"Acme Ltd");
    co_await goPane(p.pane(), p.photos);
    check(QStringLiteral("the name stays as the tab goes to other folders"), p.window && p.window->tabTitle() == u"Acme Ltd");

    QMenu* windowMenu = topMenu(p.window, u"Window"_s);
    QAction* colourItem = itemTitled(windowMenu, u"Tab Colour"_s);
    check(QStringLiteral("the Window menu has Name This Tab… and Tab Colour"),
          itemTitled(windowMenu, u"Name This Tab…"_s) && colourItem && colourItem->menu());
    // A colour item can only have come from a Window menu that was found, so `windowMenu` is not
    // null inside this block.
    if (colourItem && colourItem->menu()) {
        focusFileView(p.pane());
        QMenu* colours = colourItem->menu();
        // The signals are sent by hand because the menus are never really opened; they give the
        // menus their chance to refresh before the tick is read.
        Q_EMIT windowMenu->aboutToShow();
        Q_EMIT colours->aboutToShow();
        // Read before Blue is triggered, while the tab still has the red it was given at the
        // start.
        QAction* red = itemTitled(colours, u"Red"_s);
        check(QStringLiteral("Tab Colour lists the colours and ticks this tab's"),
              itemTitled(colours, u"No Colour"_s) && itemTitled(colours, u"Grey"_s) && red && red->isChecked());
        // Triggered between the show and hide signals, the same order as a real choice from an
        // open menu.
        if (QAction* blue = itemTitled(colours, u"Blue"_s)) blue->trigger();
        Q_EMIT colours->aboutToHide();
        Q_EMIT windowMenu->aboutToHide();
    }
    check(QStringLiteral("choosing a colour from the menu changes it"),
          p.window && TabStyles::of(p.window).colour == TabColour::blue);
    focusFileView(p.pane());
    CommandRouter::shared().perform(u"clearTabName:"_s);
    // With no name of its own the tab falls back to its folder, Photos, and the colour stays blue:
    // clearing must touch the name alone.
    check(QStringLiteral("clearing the name shows the folder's name again"),
          co_await until(2, [&] {
              return p.window && p.window->tabTitle() == u"Photos" && TabStyles::of(p.window).colour == TabColour::blue;
          }));

    // Puts the name back, since it was just cleared and the saved state has to carry both name and
    // colour.
    TabStyles::set(p.window, TabStyle{u"Acme Ltd"_s, TabColour::blue});
    WindowState::save();
    const QVariant windows = UserDefaults::standard().value(WindowState::key);
    // Searches the stored bytes as text for the name, so the check doesn't depend on how the rest
    // of the value is laid out.
    const QVariant tabs = UserDefaults::standard().value(u"OpenWindowTabs"_s);
    check(QStringLiteral("tab names and colours are saved with the windows"),
          tabs.isValid() && QString::fromUtf8(tabs.toByteArray()).contains(u"Acme Ltd"));
    for (BrowserWindowController* window : BrowserWindowController::all())
        window->close();
    // The state was saved before the windows were closed, so what returns here has to come from
    // the user defaults.
    WindowState::restore();
    co_await until(10, [] { return !BrowserWindowController::all().isEmpty(); });
    BrowserWindowController* named = nullptr;
    // Looks for the tab by its name, since the windows are new objects and earlier pointers are no
    // use.
    for (BrowserWindowController* window : BrowserWindowController::all())
        if (TabStyles::of(window).name == u"Acme Ltd") named = window;
    check(QStringLiteral("named and coloured tabs come back at launch"),
          named && TabStyles::of(named).colour == TabColour::blue && named->tabTitle() == u"Acme Ltd");
    Q_UNUSED(windows);
}

// Saves a window with two panes, replaces it with a window elsewhere, and opens the workspace to
// see both panes return. Uses the name "e2e project", which stays in the list until
// workspaceScenarios puts the user's own list back.
Task<void> workspaces(Places& p) {
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    // A second pane beside the first, on Photos.
    focusFileView(p.pane());
    chooseMenuItem(p.window, u"toggleDualPane:"_s);
    co_await until(3, [&] { return p.window && p.window->panes().size() == 2; });
    // The new pane is the last in the list; the first stays on Client A. The same order is
    // expected when the workspace is reopened.
    if (p.window && p.window->panes().size() == 2) co_await goPane(p.window->panes().last(), p.photos);
    Workspaces::save(u"e2e project"_s);
    std::optional<Workspaces::Workspace> saved;
    for (const Workspaces::Workspace& ws : Workspaces::all())
        if (ws.name == u"e2e project") saved = ws;
    // The window's entry must have size 1 although it shows two panes: a second pane belongs to
    // its tab and must not be saved as another tab.
    check(QStringLiteral("a workspace saves each tab's split panes"),
          saved && saved->tabs && !saved->tabs->isEmpty() && !saved->windows.isEmpty() &&
              saved->windows.first().size() == 1);
    // Opening it: every window closes and the workspace's come back.
    w = co_await freshWindow(p.dest);
    p.window = w;
    if (saved) Workspaces::open(*saved);
    // Asks for exactly one window, so the one opened on Dest must be gone as well, and for the two
    // panes in their saved order.
    const bool opened = co_await until(10, [&] {
        const QList<BrowserWindowController*> all = BrowserWindowController::all();
        if (all.size() != 1 || all.first()->panes().size() != 2) return false;
        return sameFolder(all.first()->panes().first()->folder(), p.clientA) &&
               sameFolder(all.first()->panes().last()->folder(), p.photos);
    });
    check(QStringLiteral("reopening a workspace puts its split panes back"), opened);
    // Opening the workspace replaced the window this block held, so the pointer is moved to the
    // new one.
    if (!BrowserWindowController::all().isEmpty()) p.window = BrowserWindowController::all().first();
}

// Adds a workspace whose one tab is the Offer Root folder, then walks the pane in and out of that
// folder. The offer is tied to entering the folder and to what was offered earlier in the session,
// so resets and detours are part of the test.
Task<void> offer(Places& p) {
    WorkspaceOffer::shared().resetForTesting();
    QList<Workspaces::Workspace> list = Workspaces::all();
    // Drops an entry of that name left from before, so the list holds it once after the append.
    list.removeIf([](const Workspaces::Workspace& ws) { return ws.name == u"Offer me"; });
    const QString offerPath = QString::fromUtf8(FileUrl::path(p.offerRoot));
    // One window with one tab at `offerPath`, and no split-pane record.
    list.append(Workspaces::Workspace{u"Offer me"_s, {{offerPath}}, std::nullopt});
    Workspaces::setAll(list);
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    co_await goPane(p.pane(), p.offerRoot);
    check(QStringLiteral("going into a workspace's folder offers to open it"), co_await until(5, [&] {
              return p.pane() && WorkspaceOffer::shared().offerShown(p.pane()) == u"Offer me";
          }));
    co_await goPane(p.pane(), p.photos);
    check(QStringLiteral("the offer goes away when the pane goes elsewhere"),
          p.pane() && !WorkspaceOffer::shared().offerShown(p.pane()));
    co_await goPane(p.pane(), p.offerRoot);
    // An offer that must not appear gives no event to wait for, so this leaves it a moment to show
    // up before looking.
    co_await wait(0.3);
    check(QStringLiteral("each workspace is offered only once a session"),
          p.pane() && !WorkspaceOffer::shared().offerShown(p.pane()));
    // Forgets that the offer was made, as the once-a-session rule would otherwise hold it back.
    // The trip to Photos and back is needed because the pane already stands in the folder.
    WorkspaceOffer::shared().resetForTesting();
    co_await goPane(p.pane(), p.photos);
    co_await goPane(p.pane(), p.offerRoot);
    co_await until(5, [&] { return p.pane() && WorkspaceOffer::shared().offerShown(p.pane()); });
    WorkspaceOfferBar* bar = p.pane() ? WorkspaceOffer::shared().bar(p.pane()) : nullptr;
    // Clicks the bar's real button, so the path a user takes is what opens the workspace.
    if (bar && bar->openButton()) click(bar->openButton());
    check(QStringLiteral("Open in the offer opens the workspace"), co_await until(10, [&] {
              const QList<BrowserWindowController*> all = BrowserWindowController::all();
              return all.size() == 1 && all.first()->folder() &&
                     sameFolder(all.first()->folder()->folder(), p.offerRoot);
          }));
    FolderViewController* q = p.pane();
    // The opened workspace has a window of its own, so the pane is taken from there.
    if (!BrowserWindowController::all().isEmpty()) {
        p.window = BrowserWindowController::all().first();
        q = p.pane();
    }
    co_await goPane(q, p.photos);
    co_await goPane(q, p.offerRoot);
    co_await wait(0.3);
    check(QStringLiteral("an open workspace isn't offered again"), q && !WorkspaceOffer::shared().offerShown(q));
    list.removeIf([](const Workspaces::Workspace& ws) { return ws.name == u"Offer me"; });
    Workspaces::setAll(list);
}

// Makes one event of each kind, a visit, an opening and a rename, then reads them back from the
// history, from the page and from the file on disk. The file it renames to "q renamed.txt" is used
// again by fileStack.
Task<void> recentPlaces(Places& p) {
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    co_await goPane(p.pane(), p.photos);
    PlacesHistory& history = PlacesHistory::shared();
    const QString photosPath = QString::fromUtf8(FileUrl::path(p.photos));
    const QString clientPath = QString::fromUtf8(FileUrl::path(p.clientA));
    // An empty `detail` matches any event of that kind and path; a given one must match as well.
    const auto hasEvent = [&](PlaceEvent::Kind kind, const QString& path, const QString& detail = {}) {
        for (const PlaceEvent& e : history.log().events)
            if (e.kind == kind && e.path == path && (detail.isEmpty() || e.detail == detail)) return true;
        return false;
    };
    check(QStringLiteral("going to a folder is noted in Recent Places"),
          co_await until(3, [&] { return hasEvent(PlaceEvent::Kind::visited, photosPath); }));
    // Notes the opening directly, without starting an application for the file.
    history.noteOpened({FileUrl::appending(p.photos, u"p.txt"_s)});
    focusFileView(p.pane());
    if (co_await selectByName(p.pane(), u"q.txt"_s)) {
        chooseMenuItem(p.window, u"renameSelection:"_s);
        co_await until(2, [&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; });
        if (QWidget* editor = QApplication::focusWidget()) {
            // Selects the whole text first, so the typed name replaces the extension too instead
            // of adding to it. Return then commits the rename.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, u"q renamed.txt"_s);
            QTest::keyClick(editor, Qt::Key_Return);
        }
    }
    const QString renamed = photosPath + u"/q renamed.txt"_s;
    check(QStringLiteral("a file Kestrove changes is noted with what happened"),
          co_await until(5, [&] { return hasEvent(PlaceEvent::Kind::changed, renamed, u"Renamed"_s); }));
    focusFileView(p.pane());
    chooseMenuItem(p.window, u"showRecentPlaces:"_s);
    check(QStringLiteral("Go › Recent Places… opens the page over the pane"),
          co_await until(3, [&] { return showsTool(p.pane(), RecentPlaces::toolIdentifier); }));
    RecentPlacesModel* model = RecentPlaces::lastModel();
    // A copy of the days as they are now. It is used again after the filter below has been
    // switched back and forth, to find the visit to Client A.
    const QList<PlacesLog::Day> days = model ? model->days(history.log()) : QList<PlacesLog::Day>();
    check(QStringLiteral("the page groups places by day, newest first"),
          !days.isEmpty() && PlacesLog::dayTitle(days.first().start, Date::now()) == u"Today" &&
              std::any_of(days.first().events.begin(), days.first().events.end(),
                          [&](const PlaceEvent& e) { return e.path == photosPath; }));
    bool onlyChanges = false;
    if (model) {
        model->setShow(RecentPlacesModel::Show::changed);
        // Starts as false so that a missing model fails the check; with a model it turns true and
        // any event of another kind makes it false.
        onlyChanges = true;
        for (const PlacesLog::Day& day : model->days(history.log()))
            for (const PlaceEvent& e : day.events)
                onlyChanges = onlyChanges && e.kind == PlaceEvent::Kind::changed;
        // Back to showing everything, because the steps that follow need visits and openings,
        // which the filter hides.
        model->setShow(RecentPlacesModel::Show::everything);
    }
    check(QStringLiteral("the page can show just the changes"), onlyChanges);
    if (model && !days.isEmpty())
        for (const PlaceEvent& e : days.first().events)
            if (e.kind == PlaceEvent::Kind::visited && e.path == clientPath) {
                model->go(e);
                break;
            }
    // Both must hold: the pane is on the folder and the page over it has gone.
    check(QStringLiteral("clicking a folder goes back to it"), co_await until(10, [&] {
              return p.pane() && sameFolder(p.pane()->folder(), p.clientA) && showsNoTool(p.pane());
          }));
    // Going to an event took the page away, so it is opened again and its new model used.
    model = RecentPlaces::show();
    if (model) {
        const QList<PlacesLog::Day> again = model->days(history.log());
        if (!again.isEmpty())
            for (const PlaceEvent& e : again.first().events)
                if (e.kind == PlaceEvent::Kind::opened) {
                    model->go(e);
                    break;
                }
    }
    check(QStringLiteral("clicking a file shows it in its folder"), co_await until(10, [&] {
              return p.pane() && sameFolder(p.pane()->folder(), p.photos) && showsNoTool(p.pane()) &&
                     selectedNames(p.pane()) == QStringList{u"p.txt"_s};
          }));
    // Writes the history now, so the read that follows doesn't depend on when it would next be
    // saved.
    history.saveNow();
    const std::optional<QByteArray> file = AtomicFile::read(history.file(), PlacesLog::fileLimit);
    check(QStringLiteral("Recent Places is kept on disk, bounded"),
          file && QString::fromUtf8(*file).contains(photosPath));
}

// Takes files through the stack twice, once as a paste that copies and once as a move, undoing
// each. Must run after recentPlaces, whose rename supplies "q renamed.txt".
Task<void> fileStack(Places& p) {
    FileStackCenter& stack = FileStackCenter::shared();
    // The counts and titles checked below are exact, so the stack has to start empty;
    // workspaceScenarios has kept the user's items.
    stack.clear();
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    co_await until(5, [&] { return p.pane() && p.pane()->visibleItems().count() == 2; });
    // Asks the disk and not the pane, so a listing that lags behind can't affect the result.
    const auto inFolder = [](const QUrl& folder, const char* name) {
        return exists(FileUrl::joinPath(FileUrl::path(folder), name));
    };
    FolderViewController* pane = p.pane();
    focusFileView(pane);
    // Both files must be listed before they can be selected, hence the wait for two items above.
    pane->fileView()->select({FileUrl::appending(p.clientA, u"a.txt"_s), FileUrl::appending(p.clientA, u"b.txt"_s)},
                             false);
    chooseMenuItem(p.window, FileStackMenu::addCommand);
    QStringList names;
    for (const QUrl& url : stack.items())
        names.append(FileUrl::lastComponent(url));
    check(QStringLiteral("Add to Stack puts the selection on the stack"), names == QStringList{u"a.txt"_s, u"b.txt"_s});
    check(QStringLiteral("the window shows the stack button"), FileStackCenter::buttonShown(p.window));
    co_await goPane(p.pane(), p.photos);
    co_await until(5, [&] { return p.pane() && !p.pane()->visibleItems().isEmpty(); });
    pane = p.pane();
    focusFileView(pane);
    pane->fileView()->select({FileUrl::appending(p.photos, u"p.txt"_s)}, false);
    {
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
        if (QAction* add = itemTitled(menu.get(), u"Add to Stack"_s)) add->trigger();
    }
    // a.txt and b.txt from Client A plus p.txt from Photos: 3 items, 2 folders. This shows that
    // the second add joined the first and didn't replace it.
    check(QStringLiteral("Add to Stack in the right-click menu adds from another folder"),
          stack.stack().summary() == u"3 items from 2 folders");
    co_await goPane(p.pane(), p.dest);
    pane = p.pane();
    {
        // An empty selection asks for the menu of the folder itself, which is where the stack's
        // paste and move are offered.
        std::unique_ptr<QMenu> menu(pane->contextMenu({}));
        check(QStringLiteral("the folder's menu offers Paste Stack Here and Move Stack Here"),
              itemTitled(menu.get(), u"Paste Stack Here"_s) && itemTitled(menu.get(), u"Move Stack Here"_s));
        if (QAction* paste = itemTitled(menu.get(), u"Paste Stack Here"_s)) paste->trigger();
    }
    check(QStringLiteral("Paste Stack Here copies everything into the folder"), co_await until(10, [&] {
              return inFolder(p.dest, "a.txt") && inFolder(p.dest, "b.txt") && inFolder(p.dest, "p.txt");
          }));
    // Copying must leave the sources in place. The stack may empty a little after the files
    // appear, so that part is waited for.
    check(QStringLiteral("…leaves the originals where they were, and empties the stack"),
          inFolder(p.clientA, "a.txt") && inFolder(p.photos, "p.txt") &&
              co_await until(3, [&] { return stack.items().isEmpty(); }));
    check(QStringLiteral("…and the stack button goes away"), !FileStackCenter::buttonShown(p.window));
    OperationCenter::shared().undoManager().undo();
    check(QStringLiteral("Undo takes the pasted copies away again"), co_await until(10, [&] {
              return !inFolder(p.dest, "a.txt") && !inFolder(p.dest, "b.txt") && !inFolder(p.dest, "p.txt");
          }));
    // The paste emptied the stack, so it is filled anew: two items, then a third, then that third
    // taken off, which leaves 2.
    stack.add({FileUrl::appending(p.clientA, u"a.txt"_s), FileUrl::appending(p.photos, u"p.txt"_s)});
    stack.add({FileUrl::appending(p.photos, u"q renamed.txt"_s)});
    stack.remove(FileUrl::appending(p.photos, u"q renamed.txt"_s));
    check(QStringLiteral("an item can be taken off the stack"), stack.items().size() == 2);
    QMenu* edit = topMenu(p.window, u"Edit"_s);
    focusFileView(p.pane());
    if (edit) Q_EMIT edit->aboutToShow();
    // Found by object name, since the item's text changes with the number of items on the stack.
    QAction* moveItem = nullptr;
    if (edit)
        for (QAction* a : edit->actions())
            if (a->objectName() == FileStackMenu::moveCommand) moveItem = a;
    check(QStringLiteral("Edit › Move Stack Here says how many items"),
          moveItem && moveItem->isEnabled() && moveItem->text() == u"Move Stack Here (2 Items)");
    if (edit) Q_EMIT edit->aboutToHide();
    chooseMenuItem(p.window, FileStackMenu::moveCommand);
    // Unlike the paste, the original must be gone from Client A; the empty stack shows that the
    // move has run to its end.
    check(QStringLiteral("Move Stack Here moves everything into the folder"), co_await until(10, [&] {
              return inFolder(p.dest, "a.txt") && inFolder(p.dest, "p.txt") && !inFolder(p.clientA, "a.txt") &&
                     stack.items().isEmpty();
          }));
    OperationCenter::shared().undoManager().undo();
    // The two files came from different folders, so each must return to its own and neither may
    // stay in Dest.
    check(QStringLiteral("Undo moves them back where they came from"), co_await until(10, [&] {
              return inFolder(p.clientA, "a.txt") && inFolder(p.photos, "p.txt") && !inFolder(p.dest, "a.txt") &&
                     !inFolder(p.dest, "p.txt");
          }));
    {
        // The move emptied the stack and its undo isn't meant to fill it again. Off means two
        // things here: the menu bar item is disabled, and the right-click menu leaves the item
        // out.
        std::unique_ptr<QMenu> menu(p.pane() ? p.pane()->contextMenu({}) : nullptr);
        check(QStringLiteral("with nothing on the stack, Paste Stack Here is off"),
              !menuItemEnabled(p.window, FileStackMenu::pasteCommand) && !itemTitled(menu.get(), u"Paste Stack Here"_s));
    }
}

} // namespace

// Builds the folders, runs the blocks in turn and then restores what they changed: the window, the
// workspaces and the file stack. `p` lives in this coroutine's frame, so the blocks can hold it by
// reference while they are awaited.
Task<void> workspaceScenarios(Run& run) {
    Places p;
    p.root = FileUrl::joinPath(FileUrl::parentPath(run.root),
                               "kestrove-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    auto making = offThread([root = p.root] {
        for (const char* folder : {"Client A", "Photos", "Dest", "Offer Root"})
            LocalFolder::makeFolders(FileUrl::joinPath(root, folder));
        // Each file contains its own name. Client A gets exactly two files, the number fileStack
        // waits for.
        for (const char* file : {"Client A/a.txt", "Client A/b.txt", "Photos/p.txt", "Photos/q.txt"})
            AtomicFile::write(FileUrl::joinPath(root, file), FileUrl::lastPathComponent(file), 0644);
        return true;
    });
    co_await making;
    run.scratch.append(p.root);
    p.clientA = FileUrl::fromPath(FileUrl::joinPath(p.root, "Client A"), true);
    p.photos = FileUrl::fromPath(FileUrl::joinPath(p.root, "Photos"), true);
    p.dest = FileUrl::fromPath(FileUrl::joinPath(p.root, "Dest"), true);
    p.offerRoot = FileUrl::fromPath(FileUrl::joinPath(p.root, "Offer Root"), true);
    // Taken before the first block, as the blocks save workspaces of their own and clear the
    // stack.
    const QList<Workspaces::Workspace> savedWorkspaces = Workspaces::all();
    const QList<QUrl> savedStack = FileStackCenter::shared().items();

    co_await tabNames(p);
    co_await workspaces(p);
    co_await offer(p);
    co_await recentPlaces(p);
    co_await fileStack(p);

    // The blocks closed the window the run began with, so `run` is given a new one on the fixture
    // root for whatever uses it next.
    BrowserWindowController* w = co_await freshWindow(FileUrl::fromPath(run.root, true));
    run.window = w;
    run.pane = w ? w->folder() : nullptr;
    Workspaces::setAll(savedWorkspaces);
    FileStackCenter::shared().clear();
    // Puts back just the items that still exist on disk, in their earlier order.
    QList<QUrl> still;
    for (const QUrl& url : savedStack)
        if (exists(FileUrl::path(url))) still.append(url);
    FileStackCenter::shared().add(still);
}

} // namespace E2E
