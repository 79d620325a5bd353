#pragma once

#include "Browser/PaneMarks/Bookmarks.h"
#include "Support/Commands.h"

namespace kestrove {

class FolderViewController;

// The active pane's saved-search commands, answered for the whole
// application: "Save Search as Smart Folder…" (`saveSearch:`) while the pane
// shows a search the user typed, and "Search Options…" (`showSearchOptions:`).
class SearchCommands : public CommandResponder {
public:
    static SearchCommands& shared();

    // The pane as the saved-search commands see it (held weakly).
    static SearchPane paneFor(FolderViewController* pane);
    // Whether the pane runs a search the user typed (not a saved or tag
    // search shown under a title, nor an offline disk).
    static bool showsTypedSearch(FolderViewController* pane);

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

private:
    SearchCommands() = default;
};

} // namespace kestrove
