#pragma once

class QMenu;

namespace kestrove {

// The submenus of the main menu that are filled each time they open: the
// bookmarks and the recent folders (and, once panes keep them, the history).
namespace LiveMenus {

void fillBookmarks(QMenu* menu);
void fillRecentFolders(QMenu* menu);
// Registers the fillers with the command router.
void install();

} // namespace LiveMenus
} // namespace kestrove
