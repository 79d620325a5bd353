#pragma once

#include "App/CommandRouter.h"
#include "Operations/OperationCenter.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// The commands that belong to the application as a whole rather than to one
// window or pane: new windows, undo and redo, the path and status bars,
// going to a typed folder, emptying the Trash, and the pages and windows of
// the other parts of the application. They arrive when no window in the
// chain answers them.
class AppCommands : public CommandResponder {
public:
    // What the commands call in the rest of the application. A part that is
    // missing leaves its command disabled.
    struct Handlers {
        std::function<void(BrowserWindowController*)> showStart;
        std::function<void(BrowserWindowController*)> showLibrary;
        // The header's scope set to this computer and its field focused.
        std::function<void(BrowserWindowController*)> focusSearch;
        std::function<void()> showSettings;
        std::function<void()> showUndoHistory;
        std::function<void()> showProblems;
        std::function<void()> showCommandPalette;
        std::function<void()> showShortcuts;
        std::function<void()> connectToServer;
        std::function<void()> showRules;
        std::function<void()> organizeDownloads;
        std::function<void()> collectLogs;
        std::function<void()> reportProblem;
        // Go › Backups…: the backups' state, browsing the active folder's.
        std::function<void()> showBackups;
        // Applies the theme preset with this identifier; false when none has it.
        std::function<bool(const QString&)> chooseTheme;
        std::function<void()> toggleShelf;
        std::function<void(const QList<QUrl>&)> addToShelf;
        // The application's alert; the operation centre's question when empty.
        std::function<int(const OperationCenter::Question&)> ask;
        std::function<void()> beep;
        // Ends the program; QApplication::quit when empty.
        std::function<void()> quit;
        // Other application-wide responders (the file stack's commands).
        QList<CommandResponder*> others;
    };

    static AppCommands& shared();
    Handlers& services() { return m_services; }

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Empty Trash: beeps when every Trash is empty; asks first when the
    // setting says so; deletes on a worker and reports what failed. `done`
    // (tests) runs on the main thread when the command has ended.
    void emptyTrash(std::function<void()> done = {});

    // Quit: while files are still being copied, moved or changed, asks
    // first; stopping stops them all and quits, Cancel lets them go on.
    void quit();
    // The question Quit asks while `transfers` transfers and `changes` other
    // changes run; none when nothing runs.
    static std::optional<OperationCenter::Question> quitQuestion(int transfers, int changes);

private:
    AppCommands() = default;
    int ask(const OperationCenter::Question& question) const;
    // A typed folder (or file) is shown in the pane, or else a warning names what was typed.
    void goToTypedFolder(const QUrl& url, const QString& typed, QPointer<FolderViewController> pane);
    void beep() const;

    Handlers m_services;
};

} // namespace kestrove
