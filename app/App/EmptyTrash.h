#pragma once

#include "FileOps/FreedesktopTrash.h"

#include <QByteArray>
#include <QList>

namespace kestrove {

// Emptying the user's Trash: the home Trash and the Trash folders of the
// mounted volumes, laid out as the freedesktop Trash specification says, so
// other desktop tools see the result. Items are deleted for good one at a
// time, each with its info file, and only when they are still the items
// listed when the user was asked; nothing is recorded for undo.
namespace EmptyTrash {

// The "files" folders of every Trash of the user that exists now: the home
// Trash first, then $topdir/.Trash/$uid and $topdir/.Trash-$uid of each
// mount point. Folders that are links or belong to someone else are left out.
QList<QByteArray> trashFolders();

// The items of those folders (hidden ones too, not recursive) as they are
// now, each with the info file that describes it: what the question lists
// and what is later erased, nothing else. A folder that can't be read counts
// as empty.
QList<FreedesktopTrash::Seen> items(const QList<QByteArray>& filesFolders);

} // namespace EmptyTrash
} // namespace kestrove
