#pragma once

namespace kestrove {

// Files opened from Kestrove join the desktop's shared list of recently
// used files, as other file managers add theirs, so the desktop's recent
// menus and Kestrove's own last-opened dates know them.
namespace RecentFilesList {

// Notes every local file a pane opens in its application ("KestrovePaneDidOpenFile"), on a worker. Once.
void install();

} // namespace RecentFilesList
} // namespace kestrove
