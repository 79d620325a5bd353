#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QAction;
class QMenu;
class QMainWindow;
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

// Routes every menu command and shortcut: the focused widget and its
// parents first (a module, a pane, its file view, the window), then the
// active browser window's pane and window, then the application. A command
// is validated when its menu opens and again when its shortcut fires.
class CommandRouter : public QObject {
    Q_OBJECT
public:
    // One item of the menu bar: a command, a submenu or a separator.
    struct Entry {
        QString id;
        QString title;
        QKeySequence shortcut;
        QVariant data;        // what the item stands for (read with `argument()`)
        QList<Entry> submenu; // filled submenus
        QString live;         // the name of a submenu filled when it opens
        bool hidden = false;  // not shown; its key still works
        bool isSeparator() const { return id.isEmpty() && title.isEmpty(); }
        bool isSubmenu() const { return id.isEmpty() && !title.isEmpty(); }
    };
    struct MenuEntry {
        QString title;
        QList<Entry> entries;
    };

    static CommandRouter& shared();

    void setApplicationResponder(CommandResponder* responder) { m_application = responder; }
    // Extra responders asked after the focus chain and before the application
    // (the active window's pane and window).
    void setWindowChain(std::function<QList<CommandResponder*>()> chain) { m_windowChain = std::move(chain); }

    // The responder that takes the command now, or none.
    CommandResponder* target(const QString& command, QWidget* focus) const;
    bool validate(QAction* action);
    // Runs the command through the chain; false when nobody takes it or it is not valid now.
    // `argument` is what the sender stands for (a menu item's data), read by
    // the responder through `argument()` while it performs.
    bool perform(const QString& command, const QVariant& argument = {});
    const QVariant& argument() const { return m_argument; }

    // A menu bar of the main menu whose actions route through this router.
    QMenuBar* makeMenuBar(QWidget* window);
    // Builds the window's menu bar anew (after the keys changed), dropping
    // the hidden items the old one left on the window.
    void replaceMenuBar(QMainWindow* window);
    // Fills the live submenu of that name each time it opens.
    void setLiveMenuProvider(const QString& name, std::function<void(QMenu*)> fill);

private:
    CommandResponder* m_application = nullptr;
    std::function<QList<CommandResponder*>()> m_windowChain;
    QVariant m_argument;
    QHash<QString, std::function<void(QMenu*)>> m_live;

    void addEntries(QMenu* menu, const QList<Entry>& entries, QWidget* window);
};

} // namespace kestrove
