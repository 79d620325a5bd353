#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kestrove {

// Something that can carry out commands by id ("newBrowserWindow:",
// "togglePathBar:", …). A responder that does not respond to an id lets the
// command fall through to the next one in the chain.
class CommandResponder {
public:
    virtual ~CommandResponder() = default;
    virtual bool respondsTo(const QString& command) const = 0;
    // Whether the command can run now; may change the menu item's title.
    virtual bool validate(const QString& command, QAction* item) {
        Q_UNUSED(command);
        Q_UNUSED(item);
        return true;
    }
    virtual void perform(const QString& command) = 0;
};

// One item of the menu bar: a command, a submenu or a separator.
struct CommandEntry {
    QString id;
    QString title;
    QKeySequence shortcut;
    QVariant data;               // what the item stands for (read with `argument()`)
    QList<CommandEntry> submenu; // filled submenus
    QString live;                // the name of a submenu filled when it opens (or, without a
                                 // title, of items filled in place when their menu opens)
    bool hidden = false;         // not shown; its key still works
    bool isSeparator() const { return id.isEmpty() && title.isEmpty(); }
    bool isSubmenu() const { return id.isEmpty() && !title.isEmpty(); }
    // Walkers that don't fill it take it for a separator.
    bool isLiveSection() const { return id.isEmpty() && title.isEmpty() && !live.isEmpty(); }
};

// One menu of the menu bar.
struct CommandMenu {
    QString title;
    QList<CommandEntry> entries;
};

// One command as the program offers it: its id, the title and key its
// items show, and what an item stands for (its argument). The main menu
// lists the main menu's and the command palette offers them; the New menu
// and the filled submenus make their items from it and the context menus
// show its key. Whether it can act now is asked of the responder that takes
// it from the item's widget, as the header's and the selection dock's
// buttons do.
struct CommandRegistration {
    QString id;
    QString title;
    QKeySequence key;
    QVariant argument;

    // Whether a responder takes it from `from` (a widget and its parents,
    // then the window's chain and the application) and it can act now. With
    // `title`, that gets the title the responder gives it now ("Hide Hidden
    // Files"), else the registration's.
    bool canPerform(QWidget* from, QString* title = nullptr) const;
    // Runs it through the responder `from` finds; false (with a beep) when
    // nobody takes it or it can't act now.
    bool perform(QWidget* from) const;
};

// Every command the program offers, as the keys stand when it is made: the
// items of the main menu and the commands of the places the main menu does
// not show them (context menus, buttons, filled submenus).
class CommandTable {
public:
    // A command the main menu shows, with the titles of the menu and the
    // submenus it sits in ("&View", "Panes").
    struct Shown {
        QStringList menus;
        CommandRegistration command;
    };

    CommandTable(const QList<CommandMenu>& menus, const QHash<QString, CommandRegistration>& others);
    // The command with that argument: the main menu's item for it, else
    // its item without an argument (the key of another argument's item
    // runs something else, so none is given then), else its registration.
    // None for an id nobody registered: such an id reaches nobody.
    std::optional<CommandRegistration> command(const QString& id, const QVariant& argument = {}) const;
    // The items the main menu shows, in its order (hidden items, separators
    // and the submenus filled when they open left out).
    const QList<Shown>& shown() const { return m_shown; }

private:
    QList<Shown> m_shown;
    QHash<QString, QList<CommandRegistration>> m_menuItems;
    QHash<QString, CommandRegistration> m_others;
};

// What every part of the application asks of the command router: running a
// command through the responder chain, the menu bar and the catalogue of
// commands. Parts below the application's shell hold only this; the shell's
// router is the one implementation and is made on first use.
class Commands {
public:
    virtual ~Commands() = default;
    // The application's router.
    static Commands& shared();
    // Called once by the router's own code: how `shared` makes it.
    static void setMaker(Commands& (*maker)());

    // The responder that takes the command now, or none.
    virtual CommandResponder* target(const QString& command, QWidget* focus) const = 0;
    // Enables the item when the command can run now.
    virtual bool validate(QAction* action) = 0;
    // The same for the responder `from` reaches (a widget and its parents,
    // then the window's chain and the application), wherever the keyboard
    // focus is: an item of a pane's own menu is valid for that pane.
    virtual bool validateFrom(QAction* action, QWidget* from) = 0;
    // Whether a responder takes the command from `from` (a widget and its
    // parents, then the window's chain and the application) and it can run
    // now: what a button for the command shows as its enabled state. With
    // `title`, that is given to the responder, which may change it (the
    // title an item for the command shows now).
    virtual bool canPerform(const QString& command, QWidget* from, const QVariant& argument = {},
                            QString* title = nullptr) = 0;
    // Runs the command through the chain; false when nobody takes it or it is not valid now.
    virtual bool perform(const QString& command, const QVariant& argument = {}) = 0;
    // The same through the chain of `from` (a widget and its parents, then
    // the window's and the application's): a button's command acts on the
    // pane the button belongs to, wherever the keyboard focus is.
    virtual bool performFrom(const QString& command, QWidget* from, const QVariant& argument = {}) = 0;
    // What the sender of the command being performed stands for.
    virtual const QVariant& argument() const = 0;
    // A menu bar of the main menu whose actions route through the router.
    virtual QMenuBar* makeMenuBar(QWidget* window) = 0;
    // The main menu as data, with the current keys.
    virtual QList<CommandMenu> menus() const = 0;
    // Whether the item is a command of a part this build lacks.
    virtual bool isUnavailable(const CommandEntry& entry) const = 0;
    // Fills the live submenu of that name each time it opens.
    virtual void setLiveMenuProvider(const QString& name, std::function<void(QMenu*)> fill) = 0;
    // Every command with its title and its key now (made afresh each call).
    virtual CommandTable commands() const = 0;
    // One command from that table; none for an id nobody registered.
    std::optional<CommandRegistration> command(const QString& id, const QVariant& argument = {}) const {
        return commands().command(id, argument);
    }
    // An item of `menu` for the command: its title, its key shown, its id as
    // object name and its argument as data;
    // choosing it performs it from `from` (none: from the keyboard focus).
    // Its menu validates it when it opens (`validateWhenShown`).
    static QAction* addItem(QMenu* menu, const CommandRegistration& command, QWidget* from = nullptr);
    // Each time the menu opens, its command items (object name "id:") are
    // enabled when they can act from `from` (none: the keyboard focus) and
    // retitled as their responder says; when it closes they are enabled
    // again, so that a key shown on one reaches the router, which checks anew.
    static void validateWhenShown(QMenu* menu, QWidget* from = nullptr);
    // Whether the item runs a command through the router ("copy:").
    static bool isCommandItem(const QAction* item);
    // A responder asked after every window, with the application's own
    // commands (a part's commands that need no window); added once.
    virtual void addApplicationResponder(CommandResponder* responder) = 0;
};

} // namespace kestrove
