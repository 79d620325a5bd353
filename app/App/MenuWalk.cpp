/*
 * Opens menus by sending their show and hide signals, without putting them on screen, and collects
 * the paths of items whose choice would reach nothing. The window form of unanswered() checks the
 * hidden key-only actions itself and hands each menu of the bar to the menu form, which judges the
 * items visit() reports. Command items are judged by the router for the present focus, so the
 * result depends on where the focus is.
 */
#include "App/MenuWalk.h"

#include "App/CommandRouter.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace kestrove::MenuWalk {

const QString arrow = QStringLiteral(" \u203A ");

namespace {

struct TriggeredReceivers : QAction {
    static int of(QAction* action) {
        return static_cast<TriggeredReceivers*>(action)->receivers(SIGNAL(triggered(bool)));
    }
};

void visitLevel(QMenu* menu, const QString& prefix, const std::function<void(QAction*, const QString&)>& each,
                int depth) {
    // The top menu has depth 0. The limit also ends the walk if live submenus keep producing new
    // ones.
    if (!menu || depth > 6) return;
    // Between openings (every item enabled, so that its key reaches the router).
    const QList<QAction*> before = menu->actions();
    for (QAction* action : before)
        if (!action->isSeparator() && !action->menu()) each(action, prefix + title(action));
    Q_EMIT menu->aboutToShow();
    // The list is read again because fillers may have replaced the actions on opening.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (QMenu* sub = action->menu()) {
            visitLevel(sub, prefix + title(action) + arrow, each, depth + 1);
            continue;
        }
        each(action, prefix + title(action));
    }
    Q_EMIT menu->aboutToHide();
}

} // namespace

// "Compare && &Sync" followed by a tab and a key becomes "Compare & Sync". The \x01 holds the
// place of "&&" while single marks are removed.
QString title(const QAction* action) {
    return action->text()
        .section(QLatin1Char('\t'), 0, 0)
        .replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

bool isCommand(const QAction* action) {
    const QString id = action->objectName();
    return id.endsWith(QLatin1Char(':')) && id.count(QLatin1Char(':')) == 1;
}

bool answered(QAction* action) {
    if (isCommand(action))
        return CommandRouter::shared().target(action->objectName(), QApplication::focusWidget()) != nullptr;
    return TriggeredReceivers::of(action) > 0;
}

void visit(QMenu* menu, const QString& prefix,
           const std::function<void(QAction*, const QString& path)>& each) {
    visitLevel(menu, prefix, each, 0);
}

QStringList unanswered(QMenu* menu, const QString& prefix) {
    QStringList dead;
    visit(menu, prefix, [&](QAction* action, const QString& path) {
        // An item can be visited twice, before and after opening, but is listed once.
        if (!action->isVisible() || dead.contains(path)) return;
        if (!isCommand(action) && (!action->isEnabled() || TriggeredReceivers::of(action) > 0)) return;
        if (!answered(action)) dead.append(path);
    });
    return dead;
}

QStringList unanswered(QMainWindow* window, const QString& prefix) {
    QStringList dead;
    for (QAction* action : window->actions())
        if (action->property("kestroveHiddenItem").toBool() && !answered(action))
            dead.append(prefix + title(action) + QStringLiteral(" (key only)"));
    if (QMenuBar* bar = window->menuBar())
        for (QAction* top : bar->actions())
            if (QMenu* menu = top->menu()) dead += unanswered(menu, prefix + title(top) + arrow);
    return dead;
}

} // namespace kestrove::MenuWalk
