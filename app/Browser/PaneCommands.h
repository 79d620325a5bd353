#pragma once

#include "Browser/PaneExtraCommands.h"
#include "Browser/PaneFiles.h"
#include "Browser/PaneIntelligenceCommands.h"
#include "Browser/PaneReorganiseCommands.h"
#include "Browser/PaneTerminalCommands.h"

#include <memory>
#include <vector>

namespace kestrove {

class FolderViewController;

// What a pane answers to the command router: its own commands (going
// places, the view modes, the selection, the inspector, the filter field)
// and its groups of commands, each kept with its state: the file commands,
// the extras, reorganising, comparing, the vault, the info pages, the
// terminal and the document reading.
class PaneCommands {
public:
    explicit PaneCommands(FolderViewController& pane);
    ~PaneCommands();

    bool respondsTo(const QString& command) const;
    bool validate(const QString& command, QAction* item);
    void perform(const QString& command);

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
