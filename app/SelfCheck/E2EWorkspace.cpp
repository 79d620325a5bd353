// The self-check's workspace group: a tab's own name and colour (from the
// Window menu), as the tab bar draws them, kept with the window state; a
// workspace saved from the open windows and opened again; the offer to open
// a workspace in its folder;
// Recent Places (visits, opened and changed files, the page over the pane).
// The file stack's steps are in E2EFileStack.cpp.
#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "App/WorkspaceTabs.h"
#include "App/Workspaces.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "SelfCheck/E2EWorkspaceSupport.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/SelectionDock.h"
#include "Design/Theme.h"
#include "FileCore/PlacesLog.h"
#include "Operations/OperationCenter.h"
#include "Places/PlacesHistory.h"
#include "Places/RecentPlaces.h"
#include "Terminal/TerminalDrawer.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/StackButton.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionTab>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// Paths are compared after standardizing, not the URLs themselves, so two spellings of one folder
// that standardize alike count as the same. An empty optional matches nothing, which lets callers
// pass a pane's folder before it has one.
bool sameFolderAs(const std::optional<QUrl>& a, const QUrl& b) {
    return a && FileUrl::standardizedPath(FileUrl::path(*a)) == FileUrl::standardizedPath(FileUrl::path(b));
}

// A null pane, a pane without pages, no overlay and an overlay without a kind all give false. The
// links are tested in order because each is reached through the one before it.
bool paneShowsTool(FolderViewController* pane, const QString& identifier) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && pages->overlay() && pages->overlay()->kind && pages->overlay()->kind->isTool(identifier);
}

// The title the tab shows (its own name, else its folder's).
QString shownTabTitle(BrowserWindowController* tab) {
    // A null tab gives an empty title, so callers can compare the result with a name after a
    // window has gone and simply get a mismatch.
    if (!tab) return {};
    // The host's tab text is what is drawn, so it is preferred. A tab with no host has no tab bar
    // to ask, and its title is worked out from its style and its folder's title instead.
    return tab->host() ? tab->host()->tabText(tab) : TabStyles::shownTitle(tab, tab->tabTitle());
}

// This is not the plain opposite of paneShowsTool. A null pane or one without pages gives false
// here too, and an overlay of some other kind than a tool counts as no tool, so a pane showing
// such an overlay passes.
bool showsNoTool(FolderViewController* pane) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && !(pages->overlay() && pages->overlay()->kind &&
                      pages->overlay()->kind->which == PaneOverlay::Kind::Case::tool);
}

// The tab bar of a tab's window and the tab's place in it.
Task<void> tabNames(WorkspacePlaces& p) {
    // freshWindow closes whatever is open first, so the steps below begin with one tab at Client A
    // and a count of windows or tabs starts from one.
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    // Named with Window › Name This Tab… (the name typed into its question)
    // and coloured with Window › Tab Colour › Red.
    focusFileView(p.pane());
    // The answer is arranged before the menu item is chosen, so it is ready when the question
    // appears. The shared flag turns true once it has been given. The wait below also needs the
    // modal widget gone, because the next steps move the focus and use the menus of the window
    // behind it.
    const std::shared_ptr<bool> nameAnswered = answerQuestion(u"TabName"_s, u"Acme Ltd"_s, u"Name Tab"_s);
    if (!chooseMenuItem(w, u"nameThisTab:"_s)) info(u"Window › Name This Tab… is off"_s);
    if (!co_await until(11, [&] { return *nameAnswered && !QApplication::activeModalWidget(); }))
        info(u"the Name This Tab question was never answered"_s);
    if (!p.window) co_return;
    focusFileView(p.pane());
    if (QMenu* windowMenu = topMenu(w, u"Window"_s)) {
        QAction* colourItem = itemTitled(windowMenu, u"Tab Colour"_s);
        if (QMenu* colours = colourItem ? colourItem->menu() : nullptr) {
            // The menus aren't opened on screen, so their aboutToShow signals are sent by hand,
            // outer menu first, to let whatever fills or ticks the items run. The matching
            // aboutToHide signals go out in the opposite order, as if the submenu had closed
            // first.
            Q_EMIT windowMenu->aboutToShow();
            Q_EMIT colours->aboutToShow();
            if (QAction* red = itemTitled(colours, u"Red"_s)) red->trigger();
            Q_EMIT colours->aboutToHide();
            Q_EMIT windowMenu->aboutToHide();
        }
    }
    // The result of this wait is dropped on purpose of the check that follows: the title is read
    // again there, so a timeout shows up as a failed check and the run goes on.
    co_await until(10, [&] { return shownTabTitle(w) == u"Acme Ltd"; });
    check(QStringLiteral("a named tab shows its own name"),
          shownTabTitle(w) == u"Acme Ltd" && w->window() && w->window()->windowTitle().contains(u"Acme Ltd"));
    if (shownTabTitle(w) != u"Acme Ltd" || !w->window()->windowTitle().contains(u"Acme Ltd"))
        info(u"tab shows “%1”, window “%2”"_s.arg(shownTabTitle(w), w->window()->windowTitle()));
    // The dot before the name, in the tab's colour (read from the icon the
    // tab bar draws).
    bool dotted = false;
    if (QTabWidget* tabs = w->host() ? w->host()->tabWidget() : nullptr)
        for (int i = 0; i < tabs->count(); ++i) {
            // The tab's text can hold an ampersand that marks a keyboard mnemonic, so ampersands
            // are taken out before the comparison. A tab text of "&Acme Ltd" still matches.
            if (tabs->tabText(i).remove(u'&') != u"Acme Ltd") continue;
            // Asking for 12 by 12 at a ratio of 2 gives an image of up to 24 by 24 real pixels. At
            // that full size the pixel read is 24 / 2 - 1 = 11 in both directions, close to the
            // middle of the dot and away from its softened edge.
            const QImage drawn = tabs->tabIcon(i).pixmap(QSize(12, 12), 2.0).toImage();
            const QColor centre =
                drawn.isNull() ? QColor() : drawn.pixelColor(drawn.width() / 2 - 1, drawn.height() / 2 - 1);
            // The expected value comes from displayColour, the colour as shown, and each channel
            // may differ by up to 11 to allow for rendering. A channel expected at 200 passes from
            // 189 to 211. The alpha test, above 200, rejects a centre that is mostly transparent
            // whatever its colour values say.
            const QColor red = displayColour(TabColour::red);
            dotted = centre.alpha() > 200 && std::abs(centre.red() - red.red()) < 12 &&
                     std::abs(centre.green() - red.green()) < 12 && std::abs(centre.blue() - red.blue()) < 12;
        }
    check(QStringLiteral("a coloured tab has a coloured dot before its name"), dotted);
    // The stripe is a second place where the style shows, apart from the tab bar. Its line stands
    // for the colour and its badge for the name, so both are asked for, along with the name it was
    // given.
    TabStripe* stripe = w->stripe();
    check(QStringLiteral("the colour and name show across the top of the panes"),
          stripe && !stripe->isHidden() && stripe->showsLine() && stripe->showsBadge() &&
              stripe->style().name == u"Acme Ltd");
    // Without a name of its own the tab would now read "Photos", so moving the pane is what tells
    // a kept name from a title that merely follows the folder.
    co_await goPane(p.pane(), p.photos);
    check(QStringLiteral("the name stays as the tab goes to other folders"),
          shownTabTitle(p.window) == u"Acme Ltd");

    QMenu* windowMenu = topMenu(p.window, u"Window"_s);
    QAction* colourItem = itemTitled(windowMenu, u"Tab Colour"_s);
    check(QStringLiteral("the Window menu has Name This Tab… and Tab Colour"),
          itemTitled(windowMenu, u"Name This Tab…"_s) && colourItem && colourItem->menu());
    if (colourItem && colourItem->menu()) {
        focusFileView(p.pane());
        QMenu* colours = colourItem->menu();
        // The tick is read between the show and hide signals, when the items are up to date for
        // this tab. Red is expected to be ticked because it was chosen at the start of this
        // scenario. Blue is chosen afterwards, so the next check sees a real change.
        Q_EMIT windowMenu->aboutToShow();
        Q_EMIT colours->aboutToShow();
        QAction* red = itemTitled(colours, u"Red"_s);
        check(QStringLiteral("Tab Colour lists the colours and ticks this tab's"),
              itemTitled(colours, u"No Colour"_s) && itemTitled(colours, u"Grey"_s) && red &&
                  red->isChecked());
        if (QAction* blue = itemTitled(colours, u"Blue"_s)) blue->trigger();
        Q_EMIT colours->aboutToHide();
        Q_EMIT windowMenu->aboutToHide();
    }
    check(QStringLiteral("choosing a colour from the menu changes it"),
          p.window && TabStyles::of(p.window).colour == TabColour::blue);
    // Name This Tab… with its field left empty.
    focusFileView(p.pane());
    // An empty string is typed as the answer, which leaves the field blank. The check below then
    // expects the folder's name, Photos, with blue still set: the name and the colour are held
    // separately, and clearing one must not clear the other.
    const std::shared_ptr<bool> cleared = answerQuestion(u"TabName"_s, QString(), u"Name Tab"_s);
    chooseMenuItem(p.window, u"nameThisTab:"_s);
    co_await until(11, [&] { return *cleared && !QApplication::activeModalWidget(); });
    check(QStringLiteral("clearing the name shows the folder's name again"), co_await until(10, [&] {
              return shownTabTitle(p.window) == u"Photos" &&
                     TabStyles::of(p.window).colour == TabColour::blue;
          }));

    co_await tabTitlesDrawn(p.window, p.dest, p.oddName);
    if (!p.window) co_return;
    // The name was cleared above, so it has to be set again before saving. The checks after the
    // restore look for this exact pair, Acme Ltd and blue.
    if (!co_await nameTab(p.window, u"Acme Ltd"_s) || !co_await colourTab(p.window, u"blue"_s))
        diag(u"the tab couldn't be named and coloured from the Window menu"_s);
    WindowState::save();
    // The saved state sits under two keys, one for the windows and their folders and one for the
    // tab styles. Both are copied out here, before any window is closed, because they are needed
    // again as they were at the moment of saving.
    const QJsonValue windows = UserDefaults::standard().value(WindowState::key);
    const std::optional<QByteArray> tabs = UserDefaults::standard().dataValue(TabStyleState::key);
    const std::optional<QList<QStringList>> groups = WindowState::groups(windows);
    check(QStringLiteral("tab names and colours are saved with the windows"),
          tabs && QString::fromUtf8(*tabs).contains(u"Acme Ltd") && groups && !groups->isEmpty());
    // As at the next launch: no window open, the saved state read back.
    for (BrowserWindowController* window : BrowserWindowController::all())
        window->close();
    // The copies are written back after the windows have closed, so what restore reads doesn't
    // depend on anything closing them did to the saved state. If there were no styles, the key is
    // removed rather than left with some other value.
    UserDefaults::standard().setValue(WindowState::key, windows);
    if (tabs)
        UserDefaults::standard().setData(TabStyleState::key, *tabs);
    else
        UserDefaults::standard().remove(TabStyleState::key);
    WindowState::restore();
    co_await until(10, [] { return !BrowserWindowController::all().isEmpty(); });
    BrowserWindowController* named = nullptr;
    // The restored tab is found by its name in TabStyles, not by its position, so the order in
    // which windows come back doesn't matter. If none has the name, the pointer stays null and the
    // check fails.
    for (BrowserWindowController* window : BrowserWindowController::all())
        if (TabStyles::of(window).name == u"Acme Ltd") named = window;
    check(QStringLiteral("named and coloured tabs come back at launch"),
          named && TabStyles::of(named).colour == TabColour::blue && shownTabTitle(named) == u"Acme Ltd");

    // Window state written before tabs had names still opens, unstyled.
    for (BrowserWindowController* window : BrowserWindowController::all())
        window->close();
    // The older form is an array of windows, each an array of folder paths: here one window with
    // two tabs, Client A and Photos. The style key is removed as well, otherwise the styles saved
    // above would still be there to be applied.
    UserDefaults::standard().setValue(WindowState::key,
                                      QJsonArray{QJsonArray{QString::fromUtf8(FileUrl::path(p.clientA)),
                                                            QString::fromUtf8(FileUrl::path(p.photos))}});
    UserDefaults::standard().remove(TabStyleState::key);
    const bool reopened = WindowState::restore();
    // Each tab has its own BrowserWindowController, so one saved window with two folders means
    // waiting for two of them.
    co_await until(10, [] { return BrowserWindowController::all().size() == 2; });
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    check(QStringLiteral("window state saved before tab names still opens"),
          reopened && open.size() == 2 &&
              std::none_of(open.cbegin(), open.cend(),
                           [](BrowserWindowController* c) { return TabStyles::of(c).isStyled(); }));
}

// The drawer can be null, which counts as not shown. isHidden is asked instead of isVisible
// because it reports the drawer's own state: isVisible would also be false when the window or tab
// around it isn't on screen.
bool drawerShown(FolderViewController* pane) {
    if (!pane) return false;
    const TerminalDrawer* drawer = PaneCommands::of(*pane).terminal().drawer();
    return drawer && !drawer->isHidden();
}

// Chooses the first item of the window's Window › Workspaces menu, filled as
// it is when it opens, that `wanted` picks; false when there is none.
bool chooseWorkspacesItem(BrowserWindowController* window, const std::function<bool(QAction*)>& wanted) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    QMenu* menu = main && main->menuBar() ? main->menuBar()->findChild<QMenu*>(u"workspaces"_s) : nullptr;
    if (!menu) return false;
    Q_EMIT menu->aboutToShow();
    QAction* chosen = nullptr;
    // The first match wins, since later items are skipped once one is chosen. Submenus and
    // disabled items are passed over before `wanted` is asked, so a caller's test only has to deal
    // with items that can act.
    for (QAction* item : menu->actions())
        if (!chosen && !item->menu() && item->isEnabled() && wanted(item)) chosen = item;
    // The hide signal goes out before the item is triggered. Opening a workspace closes the
    // windows open before it, and this menu belongs to one of them, so it must not be touched
    // after the trigger. The return value compares the pointer and doesn't use the item.
    Q_EMIT menu->aboutToHide();
    if (chosen) chosen->trigger();
    return chosen != nullptr;
}

// Sets up a window with something different in every place that is saved, then checks the saved
// data and the reopened windows against it. The first tab has Client A on the left with the
// terminal drawer and Photos on the right with the Recent Places page; the second tab shows Start.
// The expected arrays further down follow this arrangement, so a change here has to be made there
// too.
Task<void> workspaceLayouts(WorkspacePlaces& p) {
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    if (!co_await nameTab(w, u"Acme Ltd"_s) || !co_await colourTab(w, u"orange"_s))
        diag(u"the tab couldn't be named and coloured from the Window menu"_s);
    if (!p.window) co_return;
    // Both panes are held through QPointer because the waits below let other work run, and a pane
    // deleted meanwhile then reads as null.
    QPointer<FolderViewController> left = w->folder();
    QPointer<FolderViewController> right = w->split(nullptr, PaneEdge::right, p.photos);
    co_await until(10, [&] { return right && sameFolderAs(right->folder(), p.photos); });
    if (left) PaneCommands::of(*left).terminal().toggleDrawer();
    if (right) ToolPages::reopen(u"places"_s, right);
    check(QStringLiteral("a tool page can be put in a chosen pane"),
          right && paneShowsTool(right, u"places"_s) && showsNoTool(left));
    // Splitting and opening the tool page may have moved the focus to the right pane. The left one
    // is made the pane in use, and waited for, because the saved "active" index is expected to be
    // 0.
    if (left) focusFileView(left);
    co_await until(5, [&] { return p.window && p.window->folder() == left; });
    QPointer<BrowserWindowController> second = BrowserWindowController::open(p.dest, p.window, false);
    co_await until(
        10, [&] { return second && second->folder() && sameFolderAs(second->folder()->folder(), p.dest); });
    if (second) second->showStart();
    // The new tab has to have joined the first one's host before saving, otherwise the two would
    // be stored as separate windows and the row read below would not have two entries.
    co_await until(5, [&] { return p.window && p.window->host() && p.window->host()->tabs().size() == 2; });

    // Window › Workspaces › Save Windows as Workspace…, the name typed into
    // the question and Save clicked.
    const std::shared_ptr<bool> named = answerQuestion(u"WorkspaceName"_s, u"e2e panes"_s, u"Save"_s);
    if (!chooseWorkspacesItem(p.window, [](QAction* item) { return item->objectName() == u"saveWorkspace"; }))
        diag(u"Window › Workspaces has no Save Windows as Workspace…"_s);
    if (!co_await until(15, [&] { return *named && !QApplication::activeModalWidget(); }))
        diag(u"the workspace's name was never typed and saved"_s);
    std::optional<Workspaces::Workspace> saved;
    for (const Workspaces::Workspace& ws : Workspaces::all())
        if (!saved && ws.name == u"e2e panes") saved = ws;
    // Takes the whole window that holds the tab named Acme Ltd, the first such one, so the
    // neighbouring tab comes along with it. Other windows in the same workspace are ignored.
    QList<Workspaces::Tab> row;
    if (saved && saved->tabs)
        for (const QList<Workspaces::Tab>& window : *saved->tabs)
            for (const Workspaces::Tab& tab : window)
                if (row.isEmpty() &&
                    tab.value(u"style"_s).toObject().value(u"name"_s).toString() == u"Acme Ltd")
                    row = window;
    // The first and last tabs of the row are read in a way that gives empty objects when the row
    // is empty, so the checks below fail instead of reading past the end. With a single tab both
    // would be the same one, which the test for a row of two catches.
    const Workspaces::Tab a = row.value(0);
    const Workspaces::Tab b = row.isEmpty() ? Workspaces::Tab() : row.last();
    bool hasLayout = a.contains(u"layout"_s);
    // A layout that can't be read fails the checks below, not the run.
    PaneLayout layout;
    try {
        if (hasLayout) layout = PaneLayout::fromJson(a.value(u"layout"_s));
    } catch (const PaneLayout::DecodingError& error) {
        diag(u"the saved layout can't be read: "_s + error.description());
        hasLayout = false;
    }
    // The order is kept, not just the set of folders: the left pane's folder must come first,
    // since the drawers and pages arrays are read against the same order of panes.
    QStringList folders;
    if (hasLayout)
        for (const QString& folder : layout.folders())
            folders.append(QString::fromUtf8(FileUrl::standardizedPath(folder.toUtf8())));
    const QString clientPath = QString::fromUtf8(FileUrl::standardizedPath(FileUrl::path(p.clientA)));
    const QString photosPath = QString::fromUtf8(FileUrl::standardizedPath(FileUrl::path(p.photos)));
    if (row.size() != 2 || !hasLayout)
        info(u"saved workspace: "_s +
             QString::fromUtf8(
                 QJsonDocument(Workspaces::encode(Workspaces::all())).toJson(QJsonDocument::Compact)));
    check(QStringLiteral("a workspace saves each tab's split panes"),
          row.size() == 2 && hasLayout && layout.paneCount() == 2 &&
              folders == QStringList{clientPath, photosPath});
    // The arrays have one entry per pane, left to right. The drawers are [true, false], and the
    // pages are null for the left pane's plain file list and "tool:places" for the right one. The
    // second tab has one pane, so its pages array is just ["start"].
    check(QStringLiteral("…which pane had the terminal drawer, and the page each showed"),
          !a.isEmpty() && a.value(u"drawers"_s).toArray() == QJsonArray{true, false} &&
              a.value(u"pages"_s).toArray() == QJsonArray{QJsonValue(), u"tool:places"_s} &&
              b.value(u"pages"_s).toArray() == QJsonArray{u"start"_s});
    // The fallback of -1 matters: a missing "active" would otherwise read as 0, which is the very
    // value expected.
    check(QStringLiteral("…the pane in use and the tab's name"),
          a.value(u"active"_s).toInt(-1) == 0 &&
              a.value(u"style"_s).toObject().value(u"name"_s).toString() == u"Acme Ltd");
    // The plain list has an entry for each saved window, matching the detailed one in length. It
    // counts tabs and not panes: the window has three panes in two tabs, and two folders are
    // expected for it.
    check(QStringLiteral("…and still lists folders the old way for older versions"),
          saved && saved->tabs && saved->windows.size() == saved->tabs->size() &&
              std::any_of(saved->windows.begin(), saved->windows.end(),
                          [](const QStringList& w) { return w.size() == 2; }));

    // Window › Workspaces › e2e panes: the windows open now make way for
    // the workspace's own.
    QList<QPointer<BrowserWindowController>> openBefore;
    for (BrowserWindowController* c : BrowserWindowController::all())
        openBefore.append(c);
    const auto isNew = [&](BrowserWindowController* c) {
        return std::none_of(openBefore.begin(), openBefore.end(),
                            [c](const QPointer<BrowserWindowController>& old) { return old == c; });
    };
    if (saved && !chooseWorkspacesItem(p.window, [](QAction* item) {
            // The item's text can have a shortcut after a tab character, so only the part before
            // it is compared. "e2e panes\tCtrl+1" would give "e2e panes".
            return item->objectName() == u"openWorkspace" &&
                   item->text().section(u'\t', 0, 0) == u"e2e panes";
        }))
        diag(u"Window › Workspaces doesn't list e2e panes"_s);
    // Counting isn't enough, because the windows being replaced were also two tabs, one of them
    // with two panes. Requiring that all of them are new keeps this from passing before the old
    // ones have closed.
    const bool opened = co_await until(10, [&] {
        const QList<BrowserWindowController*> all = BrowserWindowController::all();
        return all.size() == 2 && std::all_of(all.begin(), all.end(), isNew) &&
               std::any_of(all.begin(), all.end(),
                           [](BrowserWindowController* c) { return c->panes().size() == 2; });
    });
    // The named tab becomes `f` and the other one `g`, whatever order the list has. If the name
    // didn't come back, `f` stays null and the checks that need it fail without touching it.
    QPointer<BrowserWindowController> f;
    QPointer<BrowserWindowController> g;
    for (BrowserWindowController* c : BrowserWindowController::all())
        if (!f && TabStyles::of(c).name == u"Acme Ltd") f = c;
    for (BrowserWindowController* c : BrowserWindowController::all())
        if (!g && c != f) g = c;
    QStringList reopened;
    if (f)
        for (FolderViewController* pane : f->panes())
            reopened.append(QString::fromUtf8(FileUrl::standardizedPath(FileUrl::path(pane->folder()))));
    check(QStringLiteral("reopening a workspace puts its split panes back"),
          opened && f && reopened == QStringList{clientPath, photosPath});
    check(QStringLiteral("…with the terminal drawer open where it was"),
          f && f->panes().size() == 2 && drawerShown(f->panes().first()) && !drawerShown(f->panes().last()));
    check(QStringLiteral("…the tool page it showed"),
          f && f->panes().size() == 2 && paneShowsTool(f->panes().last(), u"places"_s));
    check(QStringLiteral("…Start in the other tab"),
          g && g->folder() && g->folder()->pages() && g->folder()->pages()->isShowingStart());
    // This one waits, unlike the checks before it, since the pane in use can still change for a
    // moment after the windows are up. The first pane is the left one, matching the saved index 0.
    check(QStringLiteral("…the pane that was in use"),
          co_await until(5, [&] { return f && !f->panes().isEmpty() && f->folder() == f->panes().first(); }));
    check(QStringLiteral("…and the tab's name and colour"),
          f && shownTabTitle(f) == u"Acme Ltd" && TabStyles::of(f).colour == TabColour::orange);
    check(QStringLiteral("…as tabs of one window"), f && f->host() && f->host()->tabs().size() == 2);

    // Written out by hand in the older form: a name and a list of windows holding folder paths,
    // with no "tabs" key. Decoding must therefore leave `tabs` empty, not as an empty list, while
    // still giving one window with two folders.
    const QByteArray older = "[{\"name\":\"Old one\",\"windows\":[[\"" + clientPath.toUtf8() + "\",\"" +
                             photosPath.toUtf8() + "\"]]}]";
    const Workspaces::Decoded decoded = Workspaces::decode(QJsonDocument::fromJson(older).array());
    check(QStringLiteral("a workspace saved before tabs were remembered still decodes"),
          !decoded.damaged && !decoded.workspaces.isEmpty() && !decoded.workspaces.first().tabs &&
              decoded.workspaces.first().windows.value(0).size() == 2);
    // The windows of the workspace opened above settle first (their panes listed).
    co_await until(5, [] {
        const QList<BrowserWindowController*> all = BrowserWindowController::all();
        return std::all_of(all.begin(), all.end(), [](BrowserWindowController* c) {
            return c->folder() && !c->folder()->session().isLoading();
        });
    });
    co_await wait(0.5);
    if (!decoded.workspaces.isEmpty()) Workspaces::open(decoded.workspaces.first());
    // A tab without a pane still adds an entry, "(no pane)", so it can't drop out of the count
    // unnoticed and it shows in the message if the check fails.
    const auto shownPaths = [] {
        QStringList shown;
        for (BrowserWindowController* c : BrowserWindowController::all())
            shown.append(c->folder() ? QString::fromUtf8(
                                           FileUrl::standardizedPath(FileUrl::path(c->folder()->folder())))
                                     : u"(no pane)"_s);
        return shown;
    };
    const bool asTabs = co_await until(10, [&] {
        const QStringList shown = shownPaths();
        // The folders are compared as sets because either tab may come first. The size is tested
        // as well, since a set hides repeats: Client A, Photos, Photos would make the right set
        // out of three tabs.
        return shown.size() == 2 &&
               QSet<QString>(shown.begin(), shown.end()) == QSet<QString>{clientPath, photosPath};
    });
    check(QStringLiteral("…and opens its folders as tabs"), asTabs);
    if (!asTabs) info(u"open after the older workspace: "_s + shownPaths().join(u" | "));
    // The list is read afresh and loses only the workspace made here, so others saved in the
    // meantime stay. If the steps above left no such workspace, nothing is removed.
    QList<Workspaces::Workspace> list = Workspaces::all();
    list.removeIf([](const Workspaces::Workspace& ws) { return ws.name == u"e2e panes"; });
    Workspaces::setAll(list);
}

Task<void> workspaceOfferSteps(WorkspacePlaces& p) {
    // An offer is made once per session, so anything remembered from earlier steps has to be
    // forgotten or the first check could wait for an offer that doesn't come.
    WorkspaceOffer::shared().resetForTesting();
    QList<Workspaces::Workspace> list = Workspaces::all();
    // A leftover of the same name is dropped before the new one is added, so there is exactly one
    // "Offer me". It has one window with one folder and no detailed tabs, which makes the folder
    // to visit plain.
    list.removeIf([](const Workspaces::Workspace& ws) { return ws.name == u"Offer me"; });
    const QString offerPath = QString::fromUtf8(FileUrl::path(p.offerRoot));
    list.append(Workspaces::Workspace{u"Offer me"_s, {{offerPath}}, std::nullopt});
    Workspaces::setAll(list);
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    co_await goPane(p.pane(), p.offerRoot);
    check(QStringLiteral("going into a workspace's folder offers to open it"), co_await until(5, [&] {
              return p.pane() && WorkspaceOffer::shared().offerShown(p.pane()) == u"Offer me";
          }));
    // No further wait is needed before the check: goPane returns once Photos is listed, and by
    // then the offer must be gone.
    co_await goPane(p.pane(), p.photos);
    check(QStringLiteral("the offer goes away when the pane goes elsewhere"),
          p.pane() && !WorkspaceOffer::shared().offerShown(p.pane()));
    co_await goPane(p.pane(), p.offerRoot);
    // Something that should not appear can't be waited for, so a late offer is given 0.3 seconds
    // to show itself before the check says there is none.
    co_await wait(0.3);
    check(QStringLiteral("each workspace is offered only once a session"),
          p.pane() && !WorkspaceOffer::shared().offerShown(p.pane()));
    // The offer has been used up for this session, so it is reset to get one more. The pane also
    // has to leave for Photos first: it already stands in the workspace's folder, and going there
    // again must be a real change of folder.
    WorkspaceOffer::shared().resetForTesting();
    co_await goPane(p.pane(), p.photos);
    co_await goPane(p.pane(), p.offerRoot);
    co_await until(5, [&] { return p.pane() && WorkspaceOffer::shared().offerShown(p.pane()); });
    WorkspaceOfferBar* bar = p.pane() ? WorkspaceOffer::shared().bar(p.pane()) : nullptr;
    // Opening a workspace closes the windows open before it.
    const QPointer<BrowserWindowController> before = p.window;
    if (bar && bar->openButton()) click(bar->openButton());
    check(QStringLiteral("Open in the offer opens the workspace"), co_await until(10, [&] {
              const QList<BrowserWindowController*> all = BrowserWindowController::all();
              return !before && all.size() == 1 && all.first()->folder() &&
                     sameFolderAs(all.first()->folder()->folder(), p.offerRoot) &&
                     all.first()->folder()->isListed();
          }));
    // The window held until now has been closed by the workspace, so the scenario moves on to its
    // replacement.
    p.window = BrowserWindowController::all().isEmpty() ? nullptr : BrowserWindowController::all().first();
    QPointer<FolderViewController> q = p.pane();
    co_await goPane(q, p.photos);
    co_await goPane(q, p.offerRoot);
    co_await wait(0.3);
    check(QStringLiteral("an open workspace isn't offered again"),
          q && !WorkspaceOffer::shared().offerShown(q));
    list.removeIf([](const Workspaces::Workspace& ws) { return ws.name == u"Offer me"; });
    Workspaces::setAll(list);
}

// The first (newest) day the Recent Places page over the pane shows, titled
// "Today".
QWidget* firstPlacesDay(FolderViewController* pane) {
    // Null means "not there yet" as much as "not there", so callers can poll this while the page
    // is being built. The title label holds "TODAY" in capitals, whereas PlacesLog::dayTitle gives
    // "Today", so the two are compared with different texts.
    auto* page = pane ? pane->findChild<RecentPlacesView*>() : nullptr;
    if (!page || !page->isVisible()) return nullptr;
    const QList<QWidget*> days = page->findChildren<QWidget*>(u"RecentPlacesDay"_s);
    if (days.isEmpty() || !days.first()->isVisible()) return nullptr;
    auto* title = days.first()->findChild<QLabel*>(u"RecentPlacesDayTitle"_s);
    return title && title->text() == u"TODAY" ? days.first() : nullptr;
}

Task<void> recentPlaces(WorkspacePlaces& p) {
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    if (!p.window) co_return;
    co_await goPane(p.pane(), p.photos);
    PlacesHistory& history = PlacesHistory::shared();
    const QString photosPath = QString::fromUtf8(FileUrl::path(p.photos));
    const QString clientPath = QString::fromUtf8(FileUrl::path(p.clientA));
    // The log is asked for again on each call, so a wait using this sees events added meanwhile.
    // An empty detail matches any event of that kind and path; the rename step passes "Renamed" to
    // be stricter.
    const auto hasEvent = [&](PlaceEvent::Kind kind, const QString& path, const QString& detail = {}) {
        for (const PlaceEvent& e : history.log().events)
            if (e.kind == kind && e.path == path && (detail.isEmpty() || e.detail == detail)) return true;
        return false;
    };
    check(QStringLiteral("going to a folder is noted in Recent Places"),
          co_await until(10, [&] { return hasEvent(PlaceEvent::Kind::visited, photosPath); }));
    // The opening is noted directly, without starting another program for the file. The row
    // clicked near the end of this scenario, p.txt under "Opened", comes from this call.
    history.noteOpened({FileUrl::appending(p.photos, u"p.txt"_s)});
    focusFileView(p.pane());
    if (co_await selectByName(p.pane(), u"q.txt"_s)) {
        chooseMenuItem(p.window, u"renameSelection:"_s);
        // The name editor takes the focus a moment after the command, and keys sent before that
        // would go to the file list. Ctrl+A then selects the full name, extension included, so the
        // typed text replaces it whatever the editor had selected at first.
        co_await until(10, [&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; });
        if (QWidget* editor = QApplication::focusWidget()) {
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, u"q renamed.txt"_s);
            QTest::keyClick(editor, Qt::Key_Return);
        }
    }
    // The change is looked up under the new name, since that is the path the event is expected to
    // carry once q.txt has been renamed.
    const QString renamed = photosPath + u"/q renamed.txt"_s;
    check(QStringLiteral("a file Kestrove changes is noted with what happened"),
          co_await until(5, [&] { return hasEvent(PlaceEvent::Kind::changed, renamed, u"Renamed"_s); }));
    // The pane selects the renamed file a moment after the rename ends; that
    // settles before the pane goes elsewhere.
    co_await until(10,
                   [&] { return p.pane() && selectedNames(p.pane()) == QStringList{u"q renamed.txt"_s}; });
    co_await wait(0.5);
    focusFileView(p.pane());
    chooseMenuItem(p.window, u"showRecentPlaces:"_s);
    check(QStringLiteral("Go › Recent Places… opens the page over the pane"),
          co_await until(10, [&] { return paneShowsTool(p.pane(), RecentPlaces::toolIdentifier); }));
    RecentPlacesModel* model = RecentPlaces::lastModel();
    const QList<PlacesLog::Day> days = model ? model->days(history.log()) : QList<PlacesLog::Day>();
    check(QStringLiteral("the page groups places by day, newest first"),
          !days.isEmpty() && PlacesLog::dayTitle(days.first().start, Date::now()) == u"Today" &&
              std::any_of(days.first().events.begin(), days.first().events.end(),
                          [&](const PlaceEvent& e) { return e.path == photosPath; }));
    bool onlyChanges = false;
    if (model) {
        model->setShow(RecentPlacesModel::Show::changed);
        onlyChanges = true;
        // One event of another kind turns this false for good. It starts false outside the block,
        // so a missing model fails the check instead of passing with nothing examined. The filter
        // is set back to everything afterwards, so it doesn't hide the visited and opened places
        // from what follows.
        for (const PlacesLog::Day& day : model->days(history.log()))
            for (const PlaceEvent& e : day.events)
                onlyChanges = onlyChanges && e.kind == PlaceEvent::Kind::changed;
        model->setShow(RecentPlacesModel::Show::everything);
    }
    check(QStringLiteral("the page can show just the changes"), onlyChanges);
    // The days were read before the filter was changed, so visits are still among them. The pane
    // has been at Photos since the start, so arriving at Client A shows that the click's action
    // moved it, and the page must have closed as well.
    if (model && !days.isEmpty())
        for (const PlaceEvent& e : days.first().events)
            if (e.kind == PlaceEvent::Kind::visited && e.path == clientPath) {
                model->go(e);
                break;
            }
    check(QStringLiteral("clicking a folder goes back to it"), co_await until(10, [&] {
              return p.pane() && sameFolderAs(p.pane()->folder(), p.clientA) && showsNoTool(p.pane());
          }));
    // Go › Recent Places… again: the file opened today, found by the name
    // and "Opened" its row shows in the page's first day, is clicked.
    focusFileView(p.pane());
    chooseMenuItem(p.window, u"showRecentPlaces:"_s);
    PlaceRow* openedRow = nullptr;
    QStringList otherOpened;
    // Both results are reset on each pass, because the page may rebuild its rows between polls and
    // a row kept from an earlier pass could have been deleted. When the wait gives up, they
    // describe the last pass, which is what the messages below report.
    co_await until(5, [&] {
        openedRow = nullptr;
        otherOpened.clear();
        QWidget* today = firstPlacesDay(p.pane());
        for (PlaceRow* row : today ? today->findChildren<PlaceRow*>() : QList<PlaceRow*>()) {
            // One file can have several rows, for example one for being opened and one for being
            // changed. The start of the detail text picks out the openings, and those of other
            // files are gathered for the message.
            if (!row->detailLabel()->text().startsWith(u"Opened")) continue;
            if (!openedRow && row->nameLabel()->text() == u"p.txt")
                openedRow = row;
            else
                otherOpened.append(row->nameLabel()->text() + u" · "_s + row->detailLabel()->text());
        }
        return openedRow != nullptr;
    });
    if (!otherOpened.isEmpty()) info(u"also shown as opened: "_s + otherOpened.join(u" | "));
    if (!openedRow)
        info(u"the page's first day shows no opened p.txt"_s);
    else if (!clickWhereShown(openedRow))
        info(u"the p.txt row isn't where the page shows it"_s);
    // All parts must hold at once: the file's folder is shown, the page is gone and p.txt is the
    // one selected file. Reaching the folder alone would not tell a click on a file from a click
    // on its folder.
    const bool shown = co_await until(10, [&] {
        return p.pane() && sameFolderAs(p.pane()->folder(), p.photos) && showsNoTool(p.pane()) &&
               selectedNames(p.pane()) == QStringList{u"p.txt"_s};
    });
    check(QStringLiteral("clicking a file shows it in its folder"), shown);
    if (!shown && p.pane())
        info(u"pane at %1, tool page %2, selected %3"_s.arg(FileUrl::displayPath(p.pane()->folder()),
                                                            showsNoTool(p.pane()) ? u"none"_s : u"shown"_s,
                                                            selectedNames(p.pane()).join(u", ")));
    history.saveNow();
    // The history is written on its own worker.
    check(QStringLiteral("Recent Places is kept on disk, bounded"), co_await until(5, [&] {
              const PlacesLog stored = PlacesLog::load(history.file());
              return std::any_of(stored.events.begin(), stored.events.end(),
                                 [&](const PlaceEvent& e) { return e.path == photosPath; });
          }));

    // The Go menu's item, and so the command palette's entry: typed into
    // the palette opened from the menu, it shows and can act.
    focusFileView(p.pane());
    QAction* goItem = itemTitled(topMenu(p.window, u"Go"_s), u"Recent Places…"_s);
    const bool inGoMenu = goItem && menuItemEnabled(p.window, u"showRecentPlaces:"_s);
    chooseMenuItem(p.window, u"showCommandPalette:"_s);
    CommandPalette& palette = CommandPalette::shared();
    if (palette.isVisible() && palette.field()) QTest::keyClicks(palette.field(), u"Recent Places"_s);
    // The entry must be a command and enabled: a folder or file with the same words in its title,
    // or a command that can't act, doesn't count.
    const bool listed = co_await until(10, [&] {
        for (const CommandPalette::Entry& entry : palette.shown())
            if (entry.kind == CommandPalette::Entry::Kind::command &&
                entry.title.contains(u"Recent Places") && entry.enabled)
                return true;
        return false;
    });
    // Escape goes first, as a user would close it, and hide() follows in case the field wasn't
    // there to take the key. The palette is shared, so left open it would be in the way of later
    // steps.
    if (palette.isVisible() && palette.field()) QTest::keyClick(palette.field(), Qt::Key_Escape);
    palette.hide();
    check(QStringLiteral("Recent Places is in the command palette (from the Go menu)"), inGoMenu && listed);
}

} // namespace

// Looked up on each call, so it follows the pane in use as that changes. A pane kept from before a
// wait may no longer be the right one, which is why the scenarios call this again after each step.
FolderViewController* WorkspacePlaces::pane() const {
    return window ? window->folder() : nullptr;
}

// The address is taken by value because this is a coroutine: a reference to a caller's temporary
// could be gone by the time it resumes. The result is null when the window has gone, but a window
// that is merely slow to list is still returned after the timeout, so a caller that tests for null
// hasn't learned that the folder is ready.
Task<BrowserWindowController*> freshWindow(QUrl url) {
    // The loop runs over its own copy of the list, so closing windows can't change it underway.
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* window : open)
        window->close();
    QPointer<BrowserWindowController> window = BrowserWindowController::open(url, nullptr, false);
    co_await until(10, [&] {
        return window && window->folder() && sameFolderAs(window->folder()->folder(), url) &&
               !window->folder()->session().isLoading() && window->folder()->isListed();
    });
    co_return window.data();
}

// Returns the menu with this title from the window's menu bar, ignoring mnemonic ampersands:
// "&Window" is found as "Window". text() returns a copy, so removing them leaves the menu itself
// unchanged. Null covers a missing window, menu bar, title or submenu.
QMenu* topMenu(BrowserWindowController* window, const QString& title) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == title) return top->menu();
    return nullptr;
}

// Accepts a null menu so that it can be called directly on the result of topMenu. Only the menu's
// own items are searched, not those of its submenus, and titles ending in an ellipsis must be
// given with it.
QAction* itemTitled(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text().remove(u'&') == title) return action;
    return nullptr;
}

// Goes by the object name, which isn't the text shown, so it doesn't depend on how the item is
// worded. The first match is returned.
QAction* stackItem(QMenu* menu, const QString& name) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == name) return action;
    return nullptr;
}

// Sends the pane to a folder and waits until it is there, finished loading and listed. All three
// are needed, as a pane can already report the new folder while its files are still on the way.
// False means a null pane, one deleted during the wait, or ten seconds gone by.
Task<bool> goPane(FolderViewController* paneIn, QUrl url) {
    QPointer<FolderViewController> pane(paneIn);
    if (!pane) co_return false;
    pane->session().goTo(url);
    co_return co_await until(10, [&] {
        return pane && sameFolderAs(pane->folder(), url) && !pane->session().isLoading() && pane->isListed();
    });
}

Task<bool> chooseTab(BrowserWindowController* tabIn) {
    QPointer<BrowserWindowController> tab = tabIn;
    TabHost* host = tab ? tab->host() : nullptr;
    // A tab that is already in front isn't clicked. Otherwise the click lands on the middle of its
    // place in the tab bar, found through its content widget; an index of -1 means the bar doesn't
    // hold it, and the wait below then decides.
    if (host && host->currentTab() != tab) {
        QTabBar* bar = host->tabWidget()->tabBar();
        const int index = host->tabWidget()->indexOf(tab->content());
        if (index >= 0) click(bar, bar->tabRect(index).center());
    }
    // A tab without a host has no others beside it and counts as chosen. Focus goes to its files
    // only after this succeeds, because the menu commands used next act on the tab in use.
    const bool chosen =
        co_await until(5, [&] { return tab && (!tab->host() || tab->host()->currentTab() == tab); });
    if (chosen) focusFileView(tab->folder());
    co_return chosen;
}

// Brings the tab to the front first, since the Window menu's command names the current one. True
// means that the question was answered and has closed, not that the new title is already drawn, so
// callers check the title themselves.
Task<bool> nameTab(BrowserWindowController* tabIn, QString name) {
    QPointer<BrowserWindowController> tab = tabIn;
    if (!co_await chooseTab(tab)) co_return false;
    const std::shared_ptr<bool> answered = answerQuestion(u"TabName"_s, name, u"Name Tab"_s);
    if (!chooseMenuItem(tab, u"nameThisTab:"_s)) {
        info(u"Window › Name This Tab… is off"_s);
        co_return false;
    }
    co_return co_await until(11, [&] { return *answered && !QApplication::activeModalWidget(); });
}

// The colour is the item's data, such as "blue" or "orange", not its title in the menu, so the
// wording can change without affecting this. False means the tab couldn't be chosen, the submenu
// is missing, or no enabled item has that colour.
Task<bool> colourTab(BrowserWindowController* tabIn, QString colour) {
    QPointer<BrowserWindowController> tab = tabIn;
    if (!co_await chooseTab(tab)) co_return false;
    QMenu* windowMenu = topMenu(tab, u"Window"_s);
    QAction* colourItem = itemTitled(windowMenu, u"Tab Colour"_s);
    QMenu* colours = colourItem ? colourItem->menu() : nullptr;
    if (!colours) co_return false;
    Q_EMIT windowMenu->aboutToShow();
    Q_EMIT colours->aboutToShow();
    QAction* chosen = nullptr;
    for (QAction* item : colours->actions())
        if (item->objectName() == u"setTabColour:" && item->data().toString() == colour && item->isEnabled())
            chosen = item;
    // Here the item is triggered before the hide signals, which works because choosing a colour
    // leaves the window and its menus in place. chooseWorkspacesItem has to do it the other way
    // round.
    if (chosen) chosen->trigger();
    Q_EMIT colours->aboutToHide();
    Q_EMIT windowMenu->aboutToHide();
    co_return chosen != nullptr;
}

Task<void> workspaceScenarios(Run& run) {
    WorkspacePlaces p;
    // The folder lies beside the run's own and not inside it, so the run's listing doesn't change.
    // Six characters of a fresh UUID keep runs apart: one beginning 3f2a9c gives
    // "kestrove-e2e-3F2A9C".
    p.root = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    auto making = offThread([root = p.root] {
        // The last folder's name has an ampersand and something that looks like a tag, which a
        // title could take for a mnemonic or for markup; it is passed to tabTitlesDrawn. Each file
        // holds its own name as its content, so Client A/a.txt contains "a.txt". The root is
        // captured by copy because the work runs on another thread.
        for (const char* folder : {"Client A", "Photos", "Dest", "Offer Root", "R&D <b>2026"})
            LocalFolder::makeFolders(FileUrl::joinPath(root, folder));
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
    p.oddName = FileUrl::fromPath(FileUrl::joinPath(p.root, "R&D <b>2026"), true);
    // The workspaces and the file stack belong to the shared state, and the scenarios change them,
    // so both are copied here and put back at the end.
    const QList<Workspaces::Workspace> savedWorkspaces = Workspaces::all();
    const QList<QUrl> savedStack = FileStackCenter::shared().items();

    // The scenarios share one set of folders and run one after another, so the order counts:
    // recentPlaces renames Photos/q.txt, and fileStack after it finds "q renamed.txt" there.
    co_await tabNames(p);
    co_await workspaceLayouts(p);
    co_await workspaceOfferSteps(p);
    co_await recentPlaces(p);
    co_await fileStack(p);

    // The window the run came with was closed by the first freshWindow, so the run gets a new one
    // at its own root. Without this, run.window and run.pane would not lead to an open window in
    // the steps that come next.
    BrowserWindowController* w = co_await freshWindow(FileUrl::fromPath(run.root, true));
    run.window = w;
    run.pane = w ? w->folder() : nullptr;
    Workspaces::setAll(savedWorkspaces);
    FileStackCenter::shared().clear();
    // Entries whose file no longer exists are left out. The stack is emptied first, so that
    // nothing the scenarios put there stays among the restored files.
    QList<QUrl> still;
    for (const QUrl& url : savedStack)
        if (exists(FileUrl::path(url))) still.append(url);
    FileStackCenter::shared().add(still);
}

} // namespace E2E
