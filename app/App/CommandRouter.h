#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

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

// Routes every menu command and shortcut: the focused widget and its
// parents first (a module, a pane, its file view, the window), then the
// active browser window's pane and window, then the application. A command
// is validated when its menu opens and again when its shortcut fires.
class CommandRouter : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString id;
        QString title;
        QKeySequence shortcut;
    };
    struct MenuEntry {
        QString title;
        QList<Entry> entries; // an empty id is a separator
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

    // The catalogue of the menu bar, in order.
    static QList<MenuEntry> catalogue();
    // A menu bar of the catalogue whose actions route through this router.
    QMenuBar* makeMenuBar(QWidget* window);

private:
    CommandResponder* m_application = nullptr;
    std::function<QList<CommandResponder*>()> m_windowChain;
    QVariant m_argument;
};

} // namespace kestrove
