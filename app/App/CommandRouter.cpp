#include "App/CommandRouter.h"

#include "Support/Preferences.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <utility>

namespace kestrove {

CommandRouter& CommandRouter::shared() {
    static CommandRouter* router = new CommandRouter; // kept until quit
    return *router;
}

CommandResponder* CommandRouter::target(const QString& command, QWidget* focus) const {
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (auto* responder = dynamic_cast<CommandResponder*>(w); responder && responder->respondsTo(command))
            return responder;
    }
    if (m_windowChain)
        for (CommandResponder* responder : m_windowChain())
            if (responder && responder->respondsTo(command)) return responder;
    if (m_application && m_application->respondsTo(command)) return m_application;
    return nullptr;
}

bool CommandRouter::validate(QAction* action) {
    const QString command = action->objectName();
    CommandResponder* responder = target(command, QApplication::focusWidget());
    const bool valid = responder && responder->validate(command, action);
    action->setEnabled(valid);
    return valid;
}

bool CommandRouter::perform(const QString& command, const QVariant& argument) {
    CommandResponder* responder = target(command, QApplication::focusWidget());
    QAction probe;
    probe.setObjectName(command);
    probe.setData(argument);
    if (!responder || !responder->validate(command, &probe)) {
        QApplication::beep();
        return false;
    }
    // Restored afterwards: a command may run another one.
    const QVariant outer = std::exchange(m_argument, argument);
    responder->perform(command);
    m_argument = outer;
    return true;
}

QList<CommandRouter::MenuEntry> CommandRouter::catalogue() {
    using K = QKeySequence;
    return {
        {L("&File"),
         {
             {QStringLiteral("newBrowserWindow:"), L("New Window"), K(K::New)},
             {},
             {QStringLiteral("performClose:"), L("Close Window"), K(Qt::CTRL | Qt::Key_W)},
             {QStringLiteral("closeAll:"), L("Close All"), K(Qt::CTRL | Qt::ALT | Qt::Key_W)},
             {},
             {QStringLiteral("quit:"), L("Quit Kestrove"), K(K::Quit)},
         }},
        {L("&Edit"),
         {
             {QStringLiteral("undo:"), L("Undo"), K(K::Undo)},
             {QStringLiteral("redo:"), L("Redo"), K(K::Redo)},
         }},
        {L("&View"),
         {
             {QStringLiteral("toggleHidden:"), L("Show Hidden Files"),
              K(Qt::CTRL | Qt::SHIFT | Qt::Key_Period)},
             {},
             {QStringLiteral("togglePathBar:"), L("Hide Path Bar"), K()},
             {QStringLiteral("toggleStatusBar:"), L("Hide Status Bar"), K(Qt::CTRL | Qt::Key_Slash)},
         }},
        {L("&Go"),
         {
             {QStringLiteral("goUp:"), L("Enclosing Folder"), K(Qt::CTRL | Qt::Key_Up)},
             {QStringLiteral("goHome:"), L("Home"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
             {},
             {QStringLiteral("goToFolder:"), L("Go to Folder…"), K(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
         }},
    };
}

QMenuBar* CommandRouter::makeMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    for (const MenuEntry& menuEntry : catalogue()) {
        QMenu* menu = bar->addMenu(menuEntry.title);
        for (const Entry& entry : menuEntry.entries) {
            if (entry.id.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(entry.title);
            action->setObjectName(entry.id);
            action->setShortcut(entry.shortcut);
            action->setShortcutContext(Qt::WindowShortcut);
            connect(action, &QAction::triggered, this,
                    [this, action] { perform(action->objectName(), action->data()); });
        }
        // Validated when the menu opens; afterwards every item is enabled
        // again so that its shortcut reaches `perform`, which validates anew.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) validate(action);
        });
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            for (QAction* action : menu->actions())
                action->setEnabled(true);
        });
    }
    return bar;
}

} // namespace kestrove
