/*
 * Builds the lookup table of commands from the menu data and makes menu items that reach the
 * router by command id. An item carries its id as object name and its argument as data; validation
 * reads the id back from there, so an item whose object name is changed drops out of it. The
 * router itself is reached through a maker function, which must be set before the first call to
 * `shared`, or the program ends.
 */
#include "Support/Commands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QtGlobal>

namespace kestrove {

namespace {
Commands& (*commandsMaker)() = nullptr;

// An item's title as menu text: a literal "&" is doubled, or it would mark a mnemonic.
QString menuText(QString title) {
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

Commands& Commands::shared() {
    if (!commandsMaker) qFatal("The command router was not linked into the program");
    return commandsMaker();
}

void Commands::setMaker(Commands& (*maker)()) {
    commandsMaker = maker;
}

bool CommandRegistration::canPerform(QWidget* from, QString* shownTitle) const {
    // The registration's title goes in first, so a responder that leaves it alone still yields a
    // usable title.
    if (shownTitle) *shownTitle = title;
    return Commands::shared().canPerform(id, from, argument, shownTitle);
}

bool CommandRegistration::perform(QWidget* from) const {
    return Commands::shared().performFrom(id, from, argument);
}

CommandTable::CommandTable(const QList<CommandMenu>& menus, const QHash<QString, CommandRegistration>& others)
    : m_others(others) {
    // Items whose keys work without being shown count only for commands
    // that have no shown item.
    QHash<QString, QList<CommandRegistration>> hidden;
    // The titles on the way down to the current entry: pushed before a submenu is walked and
    // popped after, so that each shown item copies its own path.
    QStringList place;
    const std::function<void(const QList<CommandEntry>&)> add = [&](const QList<CommandEntry>& entries) {
        for (const CommandEntry& entry : entries) {
            if (entry.isSubmenu() && entry.live.isEmpty()) {
                place.append(entry.title);
                add(entry.submenu);
                place.removeLast();
            }
            if (entry.id.isEmpty()) continue;
            const CommandRegistration command{entry.id, entry.title, entry.shortcut, entry.data};
            (entry.hidden ? hidden : m_menuItems)[entry.id].append(command);
            if (!entry.hidden) m_shown.append({place, command});
        }
    };
    for (const CommandMenu& menu : menus) {
        place = {menu.title};
        add(menu.entries);
    }
    // Decided per id, not per argument: one shown item for an id drops all its hidden ones.
    for (auto it = hidden.cbegin(); it != hidden.cend(); ++it)
        if (!m_menuItems.contains(it.key())) m_menuItems.insert(it.key(), it.value());
}

std::optional<CommandRegistration> CommandTable::command(const QString& id, const QVariant& argument) const {
    if (const auto found = m_menuItems.constFind(id); found != m_menuItems.constEnd()) {
        if (argument.isValid())
            for (const CommandRegistration& item : *found)
                if (item.argument == argument) return item;
        // Also reached when no argument was asked for. With items for arguments 1 and 2 only,
        // asking for 3 falls past this loop and gets the first item's title with an empty key.
        for (const CommandRegistration& item : *found)
            if (!item.argument.isValid()) return CommandRegistration{item.id, item.title, item.key, argument};
        return CommandRegistration{id, found->first().title, {}, argument};
    }
    if (const auto found = m_others.constFind(id); found != m_others.constEnd())
        return CommandRegistration{found->id, found->title, found->key, argument};
    return std::nullopt;
}

bool Commands::isCommandItem(const QAction* item) {
    // Exactly one colon, at the end: "copy:" counts, "copy" and "a:b:" do not.
    const QString id = item->objectName();
    return !item->isSeparator() && !item->menu() && id.endsWith(QLatin1Char(':')) &&
           id.count(QLatin1Char(':')) == 1;
}

QAction* Commands::addItem(QMenu* menu, const CommandRegistration& command, QWidget* from) {
    QAction* action = menu->addAction(menuText(command.title));
    action->setObjectName(command.id);
    action->setShortcut(command.key);
    action->setData(command.argument);
    // `fromFocus` is noted apart from the pointer because a QPointer turns null when its widget is
    // destroyed; without it, a vanished widget would look like none given and the command would
    // run from the keyboard focus instead.
    QObject::connect(action, &QAction::triggered, menu,
                     [command, from = QPointer<QWidget>(from), fromFocus = !from] {
                         if (fromFocus)
                             Commands::shared().perform(command.id, command.argument);
                         else if (from) // (nothing once the widget it was for is gone)
                             command.perform(from);
                     });
    return action;
}

void Commands::validateWhenShown(QMenu* menu, QWidget* from) {
    QObject::connect(
        menu, &QMenu::aboutToShow, menu, [menu, from = QPointer<QWidget>(from), fromFocus = !from] {
            Commands& commands = Commands::shared();
            // Looked up at each opening, so the menu follows the focus of that moment.
            QWidget* chain = fromFocus ? QApplication::focusWidget() : from.data();
            for (QAction* action : menu->actions()) {
                if (!isCommandItem(action)) continue;
                // A given widget that is gone by now finds no responder, which disables the item.
                CommandResponder* responder =
                    fromFocus || from ? commands.target(action->objectName(), chain) : nullptr;
                action->setEnabled(responder && responder->validate(action->objectName(), action));
            }
        });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* action : menu->actions())
            if (isCommandItem(action)) action->setEnabled(true);
    });
}

} // namespace kestrove
