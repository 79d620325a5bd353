#pragma once

#include <QAction>
#include <QMenu>

class QString;
class QVariant;
class QWidget;

namespace kestrove::MenuRouting {

// The command items of a pane's context menus go through the router: each
// carries this property (true) and is validated when its menu opens.
extern const char* const routedProperty;

// The routed items of the menu and of its submenus.
template <typename Visit> void eachRouted(QMenu* menu, const Visit& visit) {
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) eachRouted(submenu, visit);
        if (action->property(routedProperty).toBool()) visit(action);
    }
}

// Validates a routed item for the pane its menu was made for, else where the
// keyboard focus is; an item whose pane has gone is disabled.
void validateRouted(QAction* action);
// Performs a routed item's command the same way.
void performRouted(const QAction* action, const QString& id, const QVariant& argument);

// Makes the command items of `menu` and of its submenus validate and act for
// `from` (a pane's view: the view, its pane, the window and the application)
// wherever the keyboard focus is or goes while the menu is open, and
// validates them now. An item whose widget has gone is disabled.
void routeFrom(QMenu* menu, QWidget* from);

} // namespace kestrove::MenuRouting
