#pragma once

#include "Support/Commands.h"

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

// Routes every menu command and shortcut: the focused widget and its
// parents first (a module, a pane, its file view, the window), then the
// active browser window's pane and window, then the application. A command
// is validated when its menu opens and again when its shortcut fires.
class CommandRouter : public QObject, public Commands {
    Q_OBJECT
public:
    using Entry = CommandEntry;
    using MenuEntry = CommandMenu;

    static CommandRouter& shared();

    void setApplicationResponder(CommandResponder* responder) { m_application = responder; }
    // Extra responders asked after the focus chain and before the application
    // (the active window's pane and window).
    void setWindowChain(std::function<QList<CommandResponder*>()> chain) { m_windowChain = std::move(chain); }

    // The responder that takes the command now, or none.
    CommandResponder* target(const QString& command, QWidget* focus) const override;
    bool validate(QAction* action) override;
    bool validateFrom(QAction* action, QWidget* from) override;
    bool canPerform(const QString& command, QWidget* from, const QVariant& argument = {},
                    QString* title = nullptr) override;
    // Runs the command through the chain; false when nobody takes it or it is not valid now.
    // `argument` is what the sender stands for (a menu item's data), read by
    // the responder through `argument()` while it performs.
    bool perform(const QString& command, const QVariant& argument = {}) override;
    bool performFrom(const QString& command, QWidget* from, const QVariant& argument = {}) override;
    const QVariant& argument() const override { return m_argument; }
    CommandTable commands() const override;

    // A menu bar of the main menu whose actions route through this router.
    QMenuBar* makeMenuBar(QWidget* window) override;
    // MainMenu::build() and MainMenu::isUnavailable.
    QList<MenuEntry> menus() const override;
    bool isUnavailable(const Entry& entry) const override;
    // Builds the window's menu bar anew (after the keys changed), dropping
    // the hidden items the old one left on the window.
    void replaceMenuBar(QMainWindow* window);
    // Fills the live submenu of that name each time it opens.
    void setLiveMenuProvider(const QString& name, std::function<void(QMenu*)> fill) override;
    // Appends to the application commands' other responders.
    void addApplicationResponder(CommandResponder* responder) override;

private:
    CommandResponder* m_application = nullptr;
    std::function<QList<CommandResponder*>()> m_windowChain;
    QVariant m_argument;
    QHash<QString, std::function<void(QMenu*)>> m_live;

    bool performWith(CommandResponder* responder, const QString& command, const QVariant& argument);

    void addEntries(QMenu* menu, const QList<Entry>& entries, QWidget* window);
    void addLiveSection(QMenu* menu, const QString& name);
};

} // namespace kestrove
