#pragma once

#include "Support/Preferences.h"

class QAction;
class QByteArray;
class QColor;
class QMenu;
class QPoint;
class QWidget;

class QAbstractItemView;

namespace kestrove::test {

// Runs the event loop (and pending deletions) until every pane of every
// browser window has its listing: a pane reports a navigation once its
// folder is listed.
void settle();

// Gives a pane (or another widget) the keyboard focus as a click into it
// would, then settles.
void focus(QWidget* widget);

// What a test that opened real windows leaves behind is put away: every
// window closed (without saving the window state), the stored window state,
// keyboard profile and view mode for new panes removed, the command router's
// chain unset.
void closeWindowsAndForget();

// A pane shown in a mode makes that the mode new panes open in: the mode
// goes back to what it was when the guard was made.
class ViewModeKept {
public:
    ViewModeKept();
    ~ViewModeKept();
    ViewModeKept(const ViewModeKept&) = delete;
    ViewModeKept& operator=(const ViewModeKept&) = delete;

private:
    const ViewMode m_mode;
};

// The router sends commands to the application and then to the active
// window's panes, as the running program does.
void routeCommandsThroughWindows();

// Opens the menu at `at` (in `over`'s coordinates) with `over`'s window
// active and the pointer there, as the click that opens a menu leaves them,
// and clicks the item. (A menu
// takes no click from a pointer that hasn't moved since it opened.)
// False when the item is disabled or the menu didn't show.
[[nodiscard]] bool popUpAndClick(QMenu* menu, QAction* action, QWidget* over, const QPoint& at);

// Where the list view `view` draws the row of the item named `name` (its
// name as decoded); empty when no row shows it.
QRect listRowOf(const QAbstractItemView* view, const QString& name);

// The first item of `menu` or of its submenus whose object name is
// `command`, with the menu that holds it; none when there is none.
struct MenuItem {
    QMenu* holder = nullptr;
    QAction* action = nullptr;
};
MenuItem commandItemIn(QMenu* menu, const QString& command);

// A PNG file's bytes: a picture of `width` × `height` filled with `colour`.
QByteArray pngOf(int width, int height, const QColor& colour);

} // namespace kestrove::test
