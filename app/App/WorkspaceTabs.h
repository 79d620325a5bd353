#pragma once

#include "App/Workspaces.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// The full state of the open browser windows' tabs for a workspace, and the
// reopening of a workspace's windows from it.
namespace WorkspaceTabs {

// One record list per window, in the order of `Workspaces::current()`: per
// tab its folder ("path"), its pane layout ("layout"), the index of its
// active folder pane ("active"), per folder pane whether its terminal drawer
// is open ("drawers") and the page over it ("pages": "start", "library",
// "tool:<identifier>" or null), and its name and colour ("style", only for
// a styled tab).
QList<QList<Workspaces::Tab>> capture();
// The record of one tab. A zoomed pane stays zoomed.
Workspaces::Tab capture(BrowserWindowController* tab);

// What was found of the folders a workspace names, by path: true for a
// folder. A path missing here (its check never answered: a hung mount) is
// taken as a folder.
using Found = QHash<QByteArray, bool>;

// The folder a tab record opens at: its own folder when it exists, else the
// first folder of its layout that exists; none when no folder is left.
std::optional<QUrl> openingFolder(const Workspaces::Tab& tab, const Found& found);

// Lays the record out in the window just opened for it: its style, its
// panes (without those whose folders are gone, which are added to
// `leftOut`), drawers, pages and active pane.
void restore(const Workspaces::Tab& tab, BrowserWindowController* window, const Found& found,
             QStringList* leftOut);

// Asks off the main thread whether the workspace's folders exist (waiting a
// moment at most for a slow volume), then closes every browser window and
// opens the workspace's windows: from the tab records when it has them (with
// their layouts), else at the folders that still exist. The first tab of a
// window opens as a window of its own, the others as its tabs; a tab without
// any existing folder is skipped. `done` runs after.
void open(const Workspaces::Workspace& workspace, std::function<void()> done = {});

} // namespace WorkspaceTabs

// The tool pages a workspace tab reopens, by tool identifier ("inbox",
// "places", "UndoHistoryWindow" …); each opens through its command.
namespace ToolPages {
bool isKnown(const QString& identifier);
// Opens the page in that pane; false when the identifier is unknown or its
// command is unavailable now.
bool reopen(const QString& identifier, FolderViewController* pane);
} // namespace ToolPages
} // namespace kestrove
