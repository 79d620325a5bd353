#pragma once

#include "Sidebar/SidebarPlace.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <Qt>
#include <functional>
#include <optional>

namespace kestrove {

class OperationCenter;

// What a click, a right click or a drop on a sidebar row means, as rules
// apart from the widgets.
namespace SidebarActions {

// --- Clicks ---
enum class Click : uint8_t {
    nothing,
    tag,           // search for the tag in the active pane
    smartFolder,   // run the saved search
    catalog,       // show the offline disk's catalogue
    openWorkspace, // open workspace n
    saveWorkspace, // ask for a name and save the windows
    start,
    library,
    server,    // open the saved server in the active pane
    addServer, // the server form
    phone,
    liveSearch,
    connectHost, // mount a network host
    select,      // show the location in the active pane
};
// `workspaceCount` is the number of saved workspaces.
Click click(const SidebarPlace& place, int workspaceCount);

// --- Row menus ---
enum class RowKind : uint8_t { emptySpace, workspace, server, liveSearch, offlineDisk, tag, place, trash };
// The kind of the row under a right click (none: empty space or a section header).
RowKind rowKind(const SidebarPlace* place);

enum class Command : uint8_t {
    newFolderAnywhere,
    addFolderToSidebar,
    saveWorkspace,
    openWorkspace,
    updateWorkspace,
    renameWorkspace,
    deleteWorkspace,
    newFolderIn,
    removeFavourite,
    openInNewTab,
    forgetDisk,
    setUpBackup,
    eject,
    driveHealth,
    renameTag,
    recolourTag,
    removeTag,
    emptyTrash,
};

struct MenuItem {
    QString title; // empty with no command: a separator
    std::optional<Command> command;
    int colour = -1;         // recolourTag: the colour's raw value
    bool checked = false;    // the colour a tag has now
    QList<MenuItem> submenu; // "Colour"
    bool isSeparator() const { return title.isEmpty() && !command; }
    bool operator==(const MenuItem&) const = default;
};

// What the menu of a row depends on besides the row.
struct MenuContext {
    bool isFavourite = false; // the Places section holds the row
    bool isVolume = false;    // the row is a mounted volume (or the root)
};
// The items of the menu for a row (none: the empty space). Server and
// live-search rows get their items from their own subsystems.
QList<MenuItem> menu(const SidebarPlace* place, const MenuContext& context);

// --- Drops ---
// Where a drag hovers: on nothing (the empty root), on a section (its
// header, childIndex -1, or between its rows), or onto a row.
struct Proposal {
    enum class Kind : uint8_t { root, section, place };
    Kind kind = Kind::root;
    QString sectionTitle; // the section, or the section of the row
    const SidebarPlace* place = nullptr;
    int childIndex = -1; // between rows of the section; -1 on the header or onto a row
};

// What a drop does.
struct Decision {
    enum class What : uint8_t { refuse, moveFavourite, addFavourites, server, intoPlace };
    What what = What::refuse;
    Qt::DropAction action = Qt::IgnoreAction;
    // Where in Places a moved favourite or added folders go (-1: the end).
    int childIndex = -1;
    bool operator==(const Decision&) const = default;
};

struct DragFacts {
    bool hasPlaces = true;
    bool isFavourite = false;     // a favourite dragged within the sidebar
    bool allPlainFolders = false; // at least one URL and every one a plain folder
    int placesCount = 0;
    std::function<bool(const QUrl&)> serverSaved;
    std::function<Qt::DropAction(const QUrl&)> operationInto; // the drag rules for a folder row
};
Decision decide(const Proposal& proposal, const DragFacts& facts);

// Puts dropped items into a folder through the operation centre: a link
// operation makes links there (recorded), a move moves and anything else
// copies. False when there was nothing to drop.
bool transfer(OperationCenter& center, const QList<QUrl>& urls, const QUrl& folder, Qt::DropAction action);

// --- Names ---
// The trimmed folder name typed for a new folder (spaces and tabs, not line
// breaks), and why it can't be used: empty means nothing to do (no message),
// otherwise the reason.
struct FolderName {
    QString name;
    std::optional<QString> problem;
};
FolderName folderName(const QString& typed);

} // namespace SidebarActions
} // namespace kestrove
