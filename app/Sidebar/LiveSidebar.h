#pragma once

#include "Sidebar/SidebarPlace.h"
#include "Support/LiveSearches.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class QAction;
class QObject;

namespace kestrove {

class FolderViewController;

// The live searches in a window: the sidebar's "Searches" section, its row
// URLs ("kestrove-live:" and the search's id; "kestrove-live:add"), clicks
// and menus, and the pane commands that save, run and edit live searches.
// Main thread only.
namespace LiveSidebar {

QUrl url(const QString& id);
QUrl addURL();
// The search id of a row URL; none for the add row and any other URL.
std::optional<QString> id(const QUrl& url);
// The count text of a row ("" while counting); none for any other URL.
std::optional<QString> count(const QUrl& url);

// The section's rows for a list: one per search in order, then "Add Search…".
QList<SidebarPlace> places(const LiveSearchList& list);
// The section of the shared store; reconciles the counters first.
SidebarSection section();

// A click on a row: false (nothing done) unless the URL is a live-search
// one. The add row opens the editor; a search runs in `pane`, else in the
// pane that takes tool pages. A search that is gone does nothing.
bool open(const QUrl& url, FolderViewController* pane);
// Asks for a new name; a blank answer keeps the old one.
void rename(const QString& id);
// The items of a row's menu, made with `parent` as their parent.
QList<QAction*> menuItems(const QUrl& url, QObject* parent);

// The pane's commands. Saving asks for a name (beeps without a search to
// save); `saveNow` saves under the name without asking and returns the id,
// none when the pane runs no search or its text asks for nothing.
void save(FolderViewController* pane);
std::optional<QString> saveNow(FolderViewController* pane, const QString& name);
// Runs the search in the pane as a typed search, in its folder or over the computer.
void run(FolderViewController* pane, const LiveSearch& search);
// Shows the live-searches editor over the pane.
void showEditor(FolderViewController* pane);

} // namespace LiveSidebar
} // namespace kestrove
