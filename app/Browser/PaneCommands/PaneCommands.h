#pragma once

#include "Browser/Pane/PaneCommandSet.h"
#include "Browser/PaneCommands/PaneExtraCommands.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Browser/PaneCommands/PaneIntelligenceCommands.h"
#include "Browser/PaneCommands/PaneReorganiseCommands.h"
#include "Browser/PaneCommands/PaneTerminalCommands.h"

#include <memory>
#include <vector>

namespace kestrove {

class FolderViewController;
class PaneServices;
class QuickLookPresenter;
class ServerFileCommands;
class ServerPanes;
class TabOpener;

// What a pane answers to the command router: its own commands (going
// places, the view modes, the selection, the inspector, the filter field)
// and its groups of commands, each kept with its state: the file commands,
// the extras, reorganising, comparing, the vault, the info pages, the
// terminal and the document reading. Each group is given the services it
// uses from the pane's; the pane's own commands use those below. Every
// pane is given one as it is made.
class PaneCommands final : public PaneCommandSet {
public:
    // The slots of the pane's services, read each time they are used (an
    // empty one disables its commands).
    struct Services {
        ServerPanes* const& servers;            // a server pane's own commands
        ServerFileCommands* const& serverFiles; // whether a server pane's commands can act
        TabOpener* const& tabs;                 // Open in New Tab
        QuickLookPresenter* const& quickLook;   // Quick Look
        static Services of(PaneServices& services);
    };

    explicit PaneCommands(FolderViewController& pane);
    ~PaneCommands() override;
    // Makes these the commands of every pane made from now on.
    static void install();
    // The pane's commands, in their groups.
    static PaneCommands& of(const FolderViewController& pane);

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;
    bool keptOnServers(const QString& command) const override;
    bool rename(const FileItem& item, const QString& name) override;
    void renameSelection() override;
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override;
    QMenu* newItemMenu() override;
    QWidget* buildDrawerColumn(QWidget* content) override;

    PaneFiles& files() { return m_files; }
    PaneReorganiseCommands& reorganising() { return m_reorganise; }
    PaneTerminalCommands& terminal() { return m_terminal; }
    const PaneTerminalCommands& terminal() const { return m_terminal; }

private:
    // The group that answers to `command` (the file commands aside), else null.
    PaneCommandGroup* group(const QString& command) const;
    bool validatePaneCommand(const QString& command, QAction* item);
    void performPaneCommand(const QString& command);

    FolderViewController& m_pane;
    const Services m_services;
    PaneFiles m_files;
    PaneExtraCommands m_extras;
    PaneReorganiseCommands m_reorganise;
    PaneTerminalCommands m_terminal;
    PaneIntelligenceCommands m_intelligence;
    // The groups of commands that live in other parts (comparing, the vault,
    // the info pages), as groups.
    std::vector<std::unique_ptr<PaneCommandGroup>> m_outside;
    // Every group but the file commands, in the order they are asked.
    std::vector<PaneCommandGroup*> m_groups;
};

} // namespace kestrove
