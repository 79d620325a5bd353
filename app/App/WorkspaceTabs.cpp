/*
 * Turns open browser windows into workspace records and opens such records again. Capturing visits
 * each window once and writes one record per tab, in which drawers, pages and the active pane
 * refer to panes by position. Opening first has the named paths checked, then closes the current
 * windows, opens a tab for each folder still there and restores its style, layout, drawers, pages
 * and active pane in that order. What can't be opened is gathered in one list along the way and
 * told to the user at the end.
 */
#include "App/WorkspaceTabs.h"

#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/PagePresenter.h"
#include "Terminal/TerminalDrawer.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/SceneOpening.h"
#include "Windows/Scenes.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QSet>
#include <QTimer>
#include <memory>

namespace kestrove {

namespace ToolPages {

namespace {

// Tool identifier → the command that shows its page.
const QHash<QString, QString>& openers() {
    // The keys end up in saved workspaces behind "tool:", so changing one makes pages saved under
    // the old key fail to reopen.
    static const QHash<QString, QString> table = {
        {QStringLiteral("inbox"), QStringLiteral("showDownloadsInbox:")},
        {QStringLiteral("receipts"), QStringLiteral("showReceipts:")},
        {QStringLiteral("sensitive"), QStringLiteral("showSensitiveFiles:")},
        {QStringLiteral("disk-growth"), QStringLiteral("showDiskGrowth:")},
        {QStringLiteral("delete-after"), QStringLiteral("showDeleteAfterList:")},
        {QStringLiteral("places"), QStringLiteral("showRecentPlaces:")},
        {QStringLiteral("UndoHistoryWindow"), QStringLiteral("showUndoHistory:")},
        {QStringLiteral("ProblemsWindow"), QStringLiteral("showProblems:")},
        {QStringLiteral("ShortcutsWindow"), QStringLiteral("showShortcuts:")},
        {QStringLiteral("TimelineWindow"), QStringLiteral("showTimeline:")},
    };
    return table;
}

} // namespace

bool isKnown(const QString& identifier) {
    return openers().contains(identifier);
}

// Returns false, with nothing shown, for an unknown identifier, a null pane or a command its
// responder doesn't currently allow.
bool reopen(const QString& identifier, FolderViewController* pane) {
    const QString command = openers().value(identifier);
    if (command.isEmpty() || !pane) return false;
    CommandRouter& router = CommandRouter::shared();
    CommandResponder* responder =
        router.target(command, pane->window() ? pane->window()->focusWidget() : pane);
    // Validation expects an action, and there is no menu item here, so a temporary one carries the
    // command's name.
    QAction probe;
    probe.setObjectName(command);
    if (!responder || !responder->validate(command, &probe)) return false;
    FolderViewController* before = ToolWindow::preferredPane();
    // Names the pane the page should appear in for the length of the command. The earlier
    // preference is put back so that tools opened later are not steered to this pane.
    ToolWindow::setPreferredPane(pane);
    router.perform(command);
    ToolWindow::setPreferredPane(before);
    return true;
}

} // namespace ToolPages

namespace WorkspaceTabs {

namespace {

const QString pathKey = QStringLiteral("path");
const QString layoutKey = QStringLiteral("layout");
const QString activeKey = QStringLiteral("active");
const QString drawersKey = QStringLiteral("drawers");
const QString pagesKey = QStringLiteral("pages");
const QString styleKey = QStringLiteral("style");

// Tabs of one window opened at most.
constexpr int maximumTabs = WindowState::maximumExtraTabs + 1;

// An absolute path of a folder that wasn't found missing, as a folder URL.
std::optional<QUrl> existingFolder(const QString& text, const Found& found) {
    if (SceneOpening::isMissing(found, text)) return std::nullopt;
    return FileUrl::fromPath(FileName::encode(text), true);
}

// A missing layout and an unreadable one give the same result, so a damaged record still brings
// back the tab's folder and its other settings.
std::optional<PaneLayout> layoutOf(const Workspaces::Tab& tab) {
    if (!tab.value(layoutKey).isObject()) return std::nullopt;
    try {
        return PaneLayout::fromJson(tab.value(layoutKey));
    } catch (const PaneLayout::DecodingError&) {
        return std::nullopt;
    }
}

// Gives "start", "library", "tool:" with the identifier, or null. Null also stands for a tool that
// reopen couldn't show, and it holds the pane's place in the list.
QJsonValue pageOf(FolderViewController* pane) {
    PagePresenter* pages = pane->pages();
    if (!pages || !pages->overlay() || !pages->overlay()->kind) return QJsonValue::Null;
    const PaneOverlay::Kind& kind = *pages->overlay()->kind;
    switch (kind.which) {
    case PaneOverlay::Kind::Case::start:
        return QStringLiteral("start");
    case PaneOverlay::Kind::Case::library:
        return QStringLiteral("library");
    case PaneOverlay::Kind::Case::tool:
        if (ToolPages::isKnown(kind.identifier)) return QStringLiteral("tool:") + kind.identifier;
        return QJsonValue::Null;
    }
    return QJsonValue::Null;
}

QString withoutSlash(QString path) {
    // The length test keeps the root: "/a/b//" becomes "/a/b", but "/" stays "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The window's folder panes after a layout was applied, matched to the
// positions of the recorded layout's folders (a pane left out has none).
QList<FolderViewController*> byRecordedPosition(BrowserWindowController* window,
                                                const QStringList& recorded) {
    // Walks both lists in step, moving on in the panes only after a match. With /a, /b, /c
    // recorded and /b left out, the panes /a and /c give /a, none, /c, so an entry saved for
    // position 2 still reaches /c. This relies on the panes keeping their recorded order; one that
    // matches nothing leaves the rest without a pane.
    QList<FolderViewController*> result;
    const QList<FolderViewController*> panes = window->panes();
    qsizetype next = 0;
    for (const QString& path : recorded) {
        const bool same =
            next < panes.size() &&
            withoutSlash(FileName::decode(FileUrl::path(panes.at(next)->folder()))) == withoutSlash(path);
        result.append(same ? panes.at(next++) : nullptr);
    }
    return result;
}

} // namespace

// The tab must have a folder pane, as its session is read without a test; the capture of whole
// windows below checks that first.
Workspaces::Tab capture(BrowserWindowController* tab) {
    Workspaces::Tab record;
    FolderViewController* pane = tab->folder();
    record.insert(pathKey, FileName::decode(FileUrl::path(pane->session().localURL())));
    if (PanesViewController* holder = tab->panesHolder()) {
        // Reading the layout ends a zoom: zoom the same pane again after.
        QWidget* zoomed = holder->zoomedPane();
        const PaneLayout layout = holder->layout();
        if (zoomed) holder->zoom(zoomed);
        record.insert(layoutKey, layout.toJson());
    }
    // The index counts in the order of panes(), as do the drawers and pages below. An active pane
    // that isn't in that list is not recorded.
    const qsizetype active = tab->panes().indexOf(pane);
    if (active >= 0) record.insert(activeKey, int(active));
    QJsonArray drawers;
    QJsonArray pages;
    for (FolderViewController* each : tab->panes()) {
        const TerminalDrawer* drawer = PaneCommands::of(*each).terminal().drawer();
        // A drawer that exists but is hidden counts as closed.
        drawers.append(drawer && !drawer->isHidden());
        pages.append(pageOf(each));
    }
    record.insert(drawersKey, drawers);
    record.insert(pagesKey, pages);
    const TabStyle style = TabStyles::of(tab);
    if (style.isStyled()) record.insert(styleKey, style.toJson());
    return record;
}

QList<QList<Workspaces::Tab>> capture() {
    QList<QList<Workspaces::Tab>> result;
    QSet<TabHost*> seen;
    const QList<BrowserWindowController*> all = BrowserWindowController::all();
    for (BrowserWindowController* controller : all) {
        TabHost* host = controller->host();
        // Tabs that share a window have the same host, so without this test a window with three
        // tabs would be recorded three times.
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QList<Workspaces::Tab> window;
        // A host's tab is taken only if it is also a listed controller and has a folder pane,
        // which the capture of a single tab depends on.
        for (BrowserWindowController* tab : host->tabs())
            if (all.contains(tab) && tab->folder()) window.append(capture(tab));
        result.append(window);
    }
    return result;
}

// The tab's own folder comes first, then the layout's folders in order. If /p is missing and the
// layout holds /p and /q, the tab opens at /q; with none left, the caller reports the tab as left
// out.
std::optional<QUrl> openingFolder(const Workspaces::Tab& tab, const Found& found) {
    if (const auto own = existingFolder(tab.value(pathKey).toString(), found)) return own;
    if (const std::optional<PaneLayout> layout = layoutOf(tab))
        for (const QString& folder : layout->folders())
            if (const auto url = existingFolder(folder, found)) return url;
    return std::nullopt;
}

// Expects a window already open on the tab's folder. The layout must come before the drawers,
// pages and active pane, because their positions refer to the panes it creates.
void restore(const Workspaces::Tab& tab, BrowserWindowController* window, const Found& found,
             QStringList* leftOut) {
    QStringList ignored;
    if (!leftOut) leftOut = &ignored;
    // Style.
    if (tab.contains(styleKey))
        if (const std::optional<TabStyle> style = TabStyle::fromJson(tab.value(styleKey)))
            TabStyles::set(window, *style);
    // Layout.
    const std::optional<PaneLayout> layout = layoutOf(tab);
    QStringList recorded;
    // A layout with several panes or any modules is rebuilt as a scene. For a single plain pane
    // the window already shows the right folder, so only the view mode is applied.
    if (layout && (layout->paneCount() > 1 || !layout->moduleKinds().isEmpty())) {
        recorded = layout->folders();
        if (const std::optional<PaneLayout> trimmed = Scenes::trimmed(
                *layout, [&](const QString& path) { return SceneOpening::isMissing(found, path); },
                BrowserWindowController::maximumPanes, leftOut))
            window->openScene(*trimmed);
    } else if (layout && layout->kind() == PaneLayout::Case::pane) {
        if (const std::optional<ViewMode> mode = viewModeFromString(layout->mode()))
            window->folder()->setViewMode(*mode, false);
    }
    // After a scene, positions are matched by folder because trimming may have dropped panes.
    // Otherwise the recorded positions are used as they are.
    const QList<FolderViewController*> panes =
        recorded.isEmpty() ? window->panes() : byRecordedPosition(window, recorded);
    // Gives null for a position out of range and for a pane that was left out, so stale or damaged
    // positions are skipped.
    auto paneAt = [&](qsizetype i) -> FolderViewController* {
        return i >= 0 && i < panes.size() ? panes.at(i) : nullptr;
    };
    // Drawers.
    const QJsonArray drawers = tab.value(drawersKey).toArray();
    for (qsizetype i = 0; i < drawers.size(); ++i)
        if (FolderViewController* pane = paneAt(i); pane && drawers.at(i).toBool()) {
            PaneTerminalCommands& terminal = PaneCommands::of(*pane).terminal();
            // Toggling is a switch, so a drawer that is already showing is left alone.
            if (!terminal.drawer() || terminal.drawer()->isHidden()) terminal.toggleDrawer();
        }
    // Pages.
    const QJsonArray pages = tab.value(pagesKey).toArray();
    PaneOverlayPage* start = window->paneServices().startPage;
    PaneOverlayPage* library = window->paneServices().library;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        FolderViewController* pane = paneAt(i);
        const QString page = pages.at(i).toString();
        // A saved null reads as an empty string, so panes without a page end here.
        if (!pane || page.isEmpty()) continue;
        if (page == u"start" && start) {
            start->showOver(pane);
            // The title belongs to the whole tab, so it changes only when the page covers the
            // window's current pane.
            if (pane == window->folder()) window->setTabTitle(L("Start"));
        } else if (page == u"library" && library) {
            library->showOver(pane);
            if (pane == window->folder()) window->setTabTitle(L("Library"));
        } else if (page.startsWith(QStringLiteral("tool:"))) {
            // Cuts off the five characters of "tool:", so "tool:inbox" reopens "inbox". A refusal
            // is ignored and the pane keeps showing its folder.
            ToolPages::reopen(page.mid(5), pane);
        }
    }
    // The active pane.
    const int active = tab.value(activeKey).toInt(-1);
    // Position 0 and the -1 of a missing entry leave the focus where it is.
    if (FolderViewController* pane = paneAt(active); pane && active > 0) {
        // The step count is capped at the number of panes, so the loop ends even if the wanted
        // pane is never reached.
        for (int step = 0; step < window->panes().size() && window->folder() != pane; ++step)
            window->focusNextPane();
        QPointer<FolderViewController> weak(pane);
        // Keyboard focus follows 150 ms later, once the event loop is running again. With the pane
        // as context, Qt drops the call if the pane is destroyed before then.
        QTimer::singleShot(150, pane, [weak] {
            if (weak) weak->focusFileView();
        });
    }
}

namespace {

// The absolute paths a workspace names.
QStringList pathsOf(const Workspaces::Workspace& workspace) {
    // Takes in tabs, layouts and plain windows alike, so that the check covers whichever paths
    // openNow and restore ask about later.
    QStringList texts;
    if (workspace.tabs) {
        for (const QList<Workspaces::Tab>& window : *workspace.tabs)
            for (const Workspaces::Tab& tab : window) {
                texts.append(tab.value(pathKey).toString());
                if (const std::optional<PaneLayout> layout = layoutOf(tab)) texts += layout->folders();
            }
    }
    for (const QStringList& window : workspace.windows)
        texts += window;
    return texts;
}

// Opens the windows; returns what was left out.
QStringList openNow(const Workspaces::Workspace& workspace, const Found& found) {
    QStringList leftOut;
    // Walks a copy, since closing a window can change the list being read.
    for (BrowserWindowController* controller :
         QList<BrowserWindowController*>(BrowserWindowController::all()))
        controller->close();
    QList<BrowserWindowController*> firsts;
    // An empty list of tabs counts as none, and the plain folder lists are opened instead.
    const bool fromTabs = workspace.tabs && !workspace.tabs->isEmpty();
    const qsizetype windows = fromTabs ? workspace.tabs->size() : workspace.windows.size();
    for (qsizetype w = 0; w < windows; ++w) {
        BrowserWindowController* last = nullptr;
        int opened = 0;
        // Each window starts with no previous tab, so its first folder opens a window of its own
        // and is noted for raising. Later folders are handed the tab before them.
        auto add = [&](const QUrl& url) {
            BrowserWindowController* tab = BrowserWindowController::open(url, last, last == nullptr);
            if (!last) firsts.append(tab);
            last = tab;
            ++opened;
            return tab;
        };
        if (fromTabs) {
            const QList<Workspaces::Tab>& tabs = workspace.tabs->at(w);
            for (qsizetype t = 0; t < tabs.size(); ++t) {
                const Workspaces::Tab& tab = tabs.at(t);
                // Counts tabs actually opened, so missing folders don't use up the limit. The note
                // covers everything from here on: stopping at index 10 of 12 reports 2 tabs.
                if (opened >= maximumTabs) {
                    leftOut.append(
                        LN("%n tab past the first %1", "%n tabs past the first %1", tabs.size() - t)
                            .arg(maximumTabs));
                    break;
                }
                if (const auto url = openingFolder(tab, found))
                    restore(tab, add(*url), found, &leftOut);
                else
                    leftOut.append(
                        L("%1 (the folder is not there)", withoutSlash(tab.value(pathKey).toString())));
            }
        } else {
            const QStringList& paths = workspace.windows.at(w);
            for (qsizetype t = 0; t < paths.size(); ++t) {
                if (opened >= maximumTabs) {
                    leftOut.append(
                        LN("%n tab past the first %1", "%n tabs past the first %1", paths.size() - t)
                            .arg(maximumTabs));
                    break;
                }
                if (const auto url = existingFolder(paths.at(t), found))
                    add(*url);
                else
                    leftOut.append(L("%1 (the folder is not there)", withoutSlash(paths.at(t))));
            }
        }
    }
    // Windows are raised in saved order, so the last one is activated last. One that is no longer
    // listed is skipped before its pointer is used.
    for (BrowserWindowController* first : firsts) {
        if (!BrowserWindowController::all().contains(first)) continue;
        if (QMainWindow* window = first->window()) {
            window->raise();
            window->activateWindow();
        }
    }
    return leftOut;
}

} // namespace

void open(const Workspaces::Workspace& workspace, std::function<void()> done) {
    // Marked before any window opens, because the panes' own navigation could otherwise bring up
    // an offer for the workspace being opened.
    WorkspaceOffer::shared().markOffered(workspace.name);
    // The current windows stay open until the check reports back. The workspace and the callback
    // are captured by value, so they last until then.
    SceneOpening::check(qApp, pathsOf(workspace), [workspace, done](const Found& found) {
        const QStringList leftOut = openNow(workspace, found);
        // Called whether or not something was left out, and before the user is told.
        if (done) done();
        if (leftOut.isEmpty()) return;
        BrowserWindowController* window = BrowserWindowController::active();
        // Without an active window the message goes to the first one listed, and with no window at
        // all it has no parent.
        if (!window && !BrowserWindowController::all().isEmpty())
            window = BrowserWindowController::all().first();
        SceneOpening::tellLeftOut(window ? window->window() : nullptr,
                                  L("Some of “%1” could not be opened", workspace.name), leftOut);
    });
}

} // namespace WorkspaceTabs
} // namespace kestrove
