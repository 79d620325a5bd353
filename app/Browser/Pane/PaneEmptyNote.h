#pragma once

#include <functional>

class QGridLayout;
class QWidget;

namespace kestrove {

class EmptyStateView;
class FolderSession;

// The note laid over a pane's file area when it shows nothing, saying why
// (no permission, unreadable, the server failed, nothing matches the filter,
// empty, searching, nothing found), with the one action some of them offer.
// It owns its view and the kind it shows.
class PaneEmptyNote {
public:
    enum class Kind { none, permission, unreadable, server, noMatch, empty, searching, nothingFound };

    // Made in the first cell of `grid` of the file area `area`, hidden;
    // `onAction` gets the kind shown when its button is pressed. A filter of
    // a local folder that matches nothing also offers "Search Subfolders",
    // which runs `onSearchSubfolders`.
    PaneEmptyNote(QWidget* area, QGridLayout* grid, std::function<void(Kind)> onAction,
                  std::function<void()> onSearchSubfolders = {});

    // The kind the session's state calls for.
    static Kind kindFor(const FolderSession& session);
    // Shows the note of the session's state (none hides it).
    void update(const FolderSession& session);
    Kind kind() const { return m_kind; }
    // Keeps the note above a file view put into the same cell.
    void raise();

private:
    void show(Kind kind, const FolderSession& session);

    EmptyStateView* m_view = nullptr;
    Kind m_kind = Kind::none;
};

} // namespace kestrove
