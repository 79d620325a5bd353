#include "App/CommandRouter.h"

#include "App/AppCommands.h"
#include "App/MainMenu.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <utility>

namespace kestrove {

namespace {
// An item's title as menu text: a literal "&" is doubled, or it would mark a mnemonic.
QString menuText(QString title) {
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A key the profile leaves to the file view (Delete): the menu shows it, the
// view takes it while it has the focus, and a page over the pane never
// passes it on to the files underneath. A key of the user's own is the
// window's.
bool isViewKey(const CommandRouter::Entry& entry) {
    const KeyboardProfile profile = KeyboardProfiles::current();
    return KeyboardProfiles::isFileViewKey(profile, entry.id) &&
           entry.shortcut == KeyboardProfiles::menuKeys(profile).value(entry.id);
}
} // namespace

CommandRouter& CommandRouter::shared() {
    static CommandRouter* router = new CommandRouter; // kept until quit
    return *router;
}

namespace {
// The parts below the shell reach the router through `Commands`.
const bool routerIsTheCommands = (Commands::setMaker([]() -> Commands& { return CommandRouter::shared(); }), true);
} // namespace

QList<CommandRouter::MenuEntry> CommandRouter::menus() const {
    return MainMenu::build();
}

bool CommandRouter::isUnavailable(const Entry& entry) const {
    return MainMenu::isUnavailable(entry);
}

void CommandRouter::addApplicationResponder(CommandResponder* responder) {
    QList<CommandResponder*>& others = AppCommands::shared().services().others;
    if (!others.contains(responder)) others.append(responder);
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
    return validateFrom(action, QApplication::focusWidget());
}

bool CommandRouter::validateFrom(QAction* action, QWidget* from) {
    const QString command = action->objectName();
    CommandResponder* responder = target(command, from);
    const bool valid = responder && responder->validate(command, action);
    action->setEnabled(valid);
    return valid;
}

bool CommandRouter::canPerform(const QString& command, QWidget* from, const QVariant& argument, QString* title) {
    CommandResponder* responder = target(command, from);
    if (!responder) return false;
    QAction probe;
    probe.setObjectName(command);
    probe.setData(argument);
    if (title) probe.setText(*title);
    const bool valid = responder->validate(command, &probe) && probe.isEnabled();
    if (title) *title = probe.text();
    return valid;
}

bool CommandRouter::perform(const QString& command, const QVariant& argument) {
    return performWith(target(command, QApplication::focusWidget()), command, argument);
}

bool CommandRouter::performFrom(const QString& command, QWidget* from, const QVariant& argument) {
    return performWith(target(command, from), command, argument);
}

CommandTable CommandRouter::commands() const {
    static const QHash<QString, CommandRegistration> others = [] {
        QHash<QString, CommandRegistration> others;
        for (const CommandRegistration& command : MainMenu::otherCommands())
            others.insert(command.id, command);
        return others;
    }();
    return CommandTable(MainMenu::build(), others);
}

bool CommandRouter::performWith(CommandResponder* responder, const QString& command, const QVariant& argument) {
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

QMenuBar* CommandRouter::makeMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    for (const MenuEntry& menuEntry : MainMenu::build()) {
        QMenu* menu = bar->addMenu(menuEntry.title);
        addEntries(menu, menuEntry.entries, window);
    }
    return bar;
}

void CommandRouter::replaceMenuBar(QMainWindow* window) {
    for (QAction* action : window->actions())
        if (action->property("kestroveHiddenItem").toBool()) delete action;
    QMenuBar* old = window->menuBar();
    window->setMenuBar(makeMenuBar(window));
    if (old != window->menuBar()) delete old;
}

void CommandRouter::setLiveMenuProvider(const QString& name, std::function<void(QMenu*)> fill) {
    m_live.insert(name, std::move(fill));
}

void CommandRouter::addLiveSection(QMenu* menu, const QString& name) {
    // The items are made in a menu of their own that is never shown, and
    // shown in `menu` before the mark; each opening makes them anew.
    auto* mark = new QAction(menu);
    mark->setVisible(false);
    menu->addAction(mark);
    auto* items = new QMenu(menu);
    items->setObjectName(name);
    connect(menu, &QMenu::aboutToShow, this, [this, menu, mark, items, name] {
        for (QAction* old : items->actions())
            menu->removeAction(old);
        items->clear();
        if (const auto fill = m_live.value(name)) fill(items);
        menu->insertActions(mark, items->actions());
    });
}

void CommandRouter::addEntries(QMenu* menu, const QList<Entry>& entries, QWidget* window) {
    // An item that says why it is greyed says so as its tip.
    menu->setToolTipsVisible(true);
    for (const Entry& entry : entries) {
        if (MainMenu::isUnavailable(entry)) continue;
        if (entry.isLiveSection()) {
            addLiveSection(menu, entry.live);
            continue;
        }
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        if (entry.isSubmenu()) {
            QMenu* submenu = menu->addMenu(menuText(entry.title));
            if (!entry.live.isEmpty()) {
                submenu->setObjectName(entry.live);
                connect(submenu, &QMenu::aboutToShow, this, [this, submenu, name = entry.live] {
                    submenu->clear();
                    if (const auto fill = m_live.value(name)) fill(submenu);
                    if (submenu->isEmpty()) submenu->addAction(L("Nothing"))->setEnabled(false);
                });
                // After the filling (connected later, so run later): its items
                // show whether their commands can act now.
                validateWhenShown(submenu);
            } else {
                addEntries(submenu, entry.submenu, window);
            }
            continue;
        }
        // A hidden item lives on the window, where its key still works.
        auto* action =
            new QAction(menuText(entry.title), entry.hidden ? static_cast<QObject*>(window) : menu);
        action->setObjectName(entry.id);
        action->setShortcut(entry.shortcut);
        action->setShortcutContext(isViewKey(entry) ? Qt::WidgetShortcut : Qt::WindowShortcut);
        action->setData(entry.data);
        connect(action, &QAction::triggered, this,
                [this, action] { perform(action->objectName(), action->data()); });
        if (entry.hidden) {
            action->setProperty("kestroveHiddenItem", true);
            window->addAction(action);
        } else
            menu->addAction(action);
    }
    // Validated when the menu opens; afterwards every item is enabled
    // again so that its shortcut reaches `perform`, which validates anew.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // (Items filled in place carry no command: they answer themselves.)
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->menu() && !action->objectName().isEmpty()) validate(action);
    });
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        for (QAction* action : menu->actions())
            action->setEnabled(true);
    });
}

} // namespace kestrove
