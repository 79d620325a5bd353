#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace kestrove {

// Walks menus as a user opening them would, to find items that do nothing:
// the self-check's release group and the tests use it on the main menu of
// each kind of window and on the panes' context menus.
namespace MenuWalk {

// " › ", between the titles of a menu path.
extern const QString arrow;

// An item's title as shown (mnemonic marks taken out, "&&" as "&").
QString title(const QAction* action);
// An item that runs a command through the router (its object name is the
// command id, "copy:").
bool isCommand(const QAction* action);
// What an item's choice reaches: a command item has a responder in the
// router's chain for the focus now; any other item has a receiver of its
// `triggered` signal.
bool answered(QAction* action);

// Visits every item of the menu and its submenus (not separators), first as
// the items stand between openings, then once the menu has opened (live
// submenus filled, items validated); `path` is `prefix` and the titles
// down to the item. Submenus deeper than six levels are left out.
void visit(QMenu* menu, const QString& prefix,
           const std::function<void(QAction*, const QString& path)>& each);

// The items (with their paths) that do nothing: a command item that no
// responder takes for the focus now, whether it is enabled or not (its key
// would only beep), and any other enabled, visible item with no receiver.
// A disabled placeholder ("Nothing", a heading) is not one of them.
QStringList unanswered(QMenu* menu, const QString& prefix);
// The same for a window's whole menu bar and the items whose keys the
// window keeps without showing them.
QStringList unanswered(QMainWindow* window, const QString& prefix = {});

} // namespace MenuWalk
} // namespace kestrove
