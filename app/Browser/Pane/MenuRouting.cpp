/*
 * Ties menu items to a widget through a dynamic property, so their commands need not follow the
 * keyboard focus. routeFrom stamps the items; validateRouted and performRouted read the stamp back
 * to choose the route. An item without a stamp follows the focus.
 */
#include "Browser/Pane/MenuRouting.h"

#include "Support/Commands.h"

#include <QPointer>
#include <QVariant>

namespace kestrove::MenuRouting {

const char* const routedProperty = "kestroveRouted";

namespace {
// The widget whose chain a routed item of a pane's menu validates and acts
// for (see routeFrom); the item keeps it weakly.
const char* const fromProperty = "kestroveRoutedFrom";
} // namespace

void validateRouted(QAction* action) {
    const QVariant from = action->property(fromProperty);
    if (!from.isValid()) {
        Commands::shared().validate(action);
        return;
    }
    // A valid property holding a null pointer means the widget is gone, or was null in routeFrom.
    // The item is then disabled, not sent to the focus, which may be in another pane.
    const QPointer<QWidget> widget = from.value<QPointer<QWidget>>();
    if (widget)
        Commands::shared().validateFrom(action, widget);
    else
        action->setEnabled(false);
}

void performRouted(const QAction* action, const QString& id, const QVariant& argument) {
    const QVariant from = action ? action->property(fromProperty) : QVariant();
    if (!from.isValid()) {
        Commands::shared().perform(id, argument);
        return;
    }
    if (const QPointer<QWidget> widget = from.value<QPointer<QWidget>>())
        Commands::shared().performFrom(id, widget, argument);
}

void routeFrom(QMenu* menu, QWidget* from) {
    if (!menu) return;
    const QVariant weak = QVariant::fromValue(QPointer<QWidget>(from));
    // The property is set first because validateRouted reads it.
    eachRouted(menu, [&weak](QAction* action) {
        action->setProperty(fromProperty, weak);
        validateRouted(action);
    });
}

} // namespace kestrove::MenuRouting
