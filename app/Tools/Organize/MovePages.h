#pragma once

#include "Support/Commands.h"

namespace kestrove {

// The commands that open the Rename and Move by Rule pages: the pane's
// rename of several items, Tools › Move by Rule… and Tools › Saved Moves.
class MovePagesCommands : public CommandResponder {
public:
    static MovePagesCommands& shared();
    // Connects the pane hook, the command and the Saved Moves menu.
    static void install();

    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;
};

} // namespace kestrove
