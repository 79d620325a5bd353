#pragma once

#include "Browser/Pane/PaneCommandGroup.h"

#include <QUrl>

class QSplitter;
class QWidget;

namespace kestrove {

class FolderViewController;
class ServerNames;
class TerminalDrawer;
class TerminalLauncher;
class TerminalSession;

// The pane's terminal: the drawer under its files (made on first use, its
// shells kept while it is hidden), a command line run in that drawer, and
// the folder opened in the user's terminal application. The services it
// uses are the slots the application fills: the servers' names (the drawer
// over a server's files says which) and what starts the terminal
// application (empty: the desktop's own start).
class PaneTerminalCommands final : public PaneCommandGroup {
public:
    PaneTerminalCommands(FolderViewController& pane, ServerNames* const& serverNames,
                         TerminalLauncher* const& terminalApp)
        : m_pane(pane), m_serverNames(serverNames), m_terminalApp(terminalApp) {}

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // The column that holds `content` (the file area) above the drawer; the
    // pane lays it out once, as it is made.
    QWidget* buildDrawerColumn(QWidget* content);
    // Shows or hides the terminal drawer under the files; hiding keeps its shells.
    void toggleDrawer();
    // The session of the drawer's current tab while the drawer is shown.
    TerminalSession* drawerSession() const;
    // Types "cd <folder> && <program> <arguments>" into the drawer's shell
    // once it runs, each word quoted the way that shell reads it.
    void runInDrawer(const QStringList& words, const QUrl& folder);
    // Opens the first selected folder (else the pane's) in the terminal application.
    void openInTerminal();
    // None until the drawer is first shown.
    TerminalDrawer* drawer() const { return m_drawer; }
    QSplitter* drawerColumn() const { return m_drawerColumn; }

private:
    TerminalDrawer* ensureDrawer();
    bool isDrawerOpen() const;

    FolderViewController& m_pane;
    ServerNames* const& m_serverNames;
    TerminalLauncher* const& m_terminalApp;
    QSplitter* m_drawerColumn = nullptr;
    TerminalDrawer* m_drawer = nullptr;
};

} // namespace kestrove
