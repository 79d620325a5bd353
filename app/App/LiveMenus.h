#pragma once

#include <QList>

class QMenu;
class QWidget;

namespace kestrove {

// The submenus of the main menu that are filled each time they open: the
// bookmarks, the recent folders, the list's grouping and the active pane's
// history (Back To, Forward To).
namespace LiveMenus {

void fillBookmarks(QMenu* menu);
void fillRecentFolders(QMenu* menu);
void fillGroupBy(QMenu* menu);
// The active pane's history, nearest first; `back` picks the direction.
void fillHistory(QMenu* menu, bool back);
// The application's open windows (minimised ones too), by title; and the
// Window menu's list of them, the active one checked.
QList<QWidget*> openWindows();
void fillOpenWindows(QMenu* menu);
// Registers the fillers with the command router.
void install();

} // namespace LiveMenus
} // namespace kestrove
