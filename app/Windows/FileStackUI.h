#pragma once

#include "FileOps/Transfer/FileStack.h"
#include "Support/Commands.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

class QAction;

namespace kestrove {

class BrowserWindowController;
class FolderViewController;
class OperationCenter;
class UserDefaults;

// The one owner of the file stack: files gathered from any local pane and
// put down together in another folder as one copy or one move. Kept in the
// user defaults under "FileStack" (absent when empty); every browser window
// shows the stack button while it holds anything. Main thread only.
class FileStackCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* key = "FileStack";

    FileStackCenter(OperationCenter& center, UserDefaults& defaults, QObject* parent = nullptr);
    static FileStackCenter& shared();

    const FileStack& stack() const { return m_stack; }
    const QList<QUrl>& items() const { return m_stack.items(); }

    // Follows window activation, so every browser window gets its button.
    void start();
    // Puts file URLs on the stack (others are left out; none at all beeps).
    void add(const QList<QUrl>& urls);
    void remove(const QUrl& url);
    void clear();
    // Adds the pane's selection (nothing from a server pane; nothing beeps).
    void addSelection(FolderViewController* pane);
    // Copies or moves the stacked items into the pane's folder.
    void paste(FolderViewController* pane, bool move);
    // The same into a folder; `select` gets what the transfer produced,
    // 0.35 s after it ended.
    void paste(const QUrl& destination, bool move, std::function<void(const QList<QUrl>&)> select);

    static bool buttonShown(BrowserWindowController* window);
    // Puts the stack button in every browser window.
    void installButtons();

Q_SIGNALS:
    // After every change of the stack, also one that left the items as they were.
    void stackChanged();
    // Something could not be done (the application beeps).
    void refused();
    // A paste ended: after a transfer's completion, or when it stopped early.
    void pasteEnded();

private:
    void save();
    void changed();
    void beep();
    // Existence of the items, asked on a worker; `then` runs on the main thread.
    void dropMissing(std::function<void()> then);

    OperationCenter& m_center;
    UserDefaults& m_defaults;
    FileStack m_stack;
    bool m_started = false;
};

// The stack's menu items: three in the Edit menu (routed commands) and two
// in a pane's context menu. The Edit items act on the active pane.
class FileStackMenu : public CommandResponder {
public:
    static inline const QString addCommand = QStringLiteral("addToStack:");
    static inline const QString pasteCommand = QStringLiteral("pasteStackHere:");
    static inline const QString moveCommand = QStringLiteral("moveStackHere:");

    explicit FileStackMenu(FileStackCenter& center);
    static FileStackMenu& shared();

    // "Add to Stack" (Ctrl+Meta+C), "Paste Stack Here" (Ctrl+Meta+V), "Move
    // Stack Here" (Ctrl+Alt+Meta+V), for the Edit menu after the paste items.
    static QList<CommandEntry> editMenuEntries();
    // For a pane's context menu: none while the stack is empty.
    QList<QAction*> pasteItems(FolderViewController* pane, QObject* parent);

    // The pane the Edit menu's items act on; the active window's by default.
    void setActivePane(std::function<FolderViewController*()> pane) { m_activePane = std::move(pane); }

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;
    // Validation for an item acting on `pane` (none: no pane).
    bool validate(const QString& command, QAction* item, FolderViewController* pane);
    // "Paste Stack Here", "Paste Stack Here (3 Items)"; the same for moving.
    static QString title(bool move, qsizetype count);

private:
    FolderViewController* activePane() const;

    FileStackCenter& m_center;
    std::function<FolderViewController*()> m_activePane;
};

} // namespace kestrove
