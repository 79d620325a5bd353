#pragma once

#include "FileOps/Trash/FreedesktopTrash.h"
#include "platform/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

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

// The mount points of the table that may hold a Trash of the user, each once
// in kernel order: the kernel's own file systems (/proc, /sys, cgroups …),
// automount triggers and the read-only images packages are mounted from
// hold none, and are left out.
QList<QByteArray> trashMountPoints(const QList<MountEntry>& table);

// The items of every Trash of the user, as those two find them, each Trash
// read on the pool of its volume: the home Trash on its volume's pool, the
// Trash folders of each mount point on that mount's, so that a mount that
// stops answering holds back no other volume's reading and nothing on the
// system pool. `mountPoints` reads the mount table, on the system pool.
// `done` gets the items on `context`'s thread once every volume has
// answered: the home Trash's first, then each mount's in the order given.
void gather(QObject* context, const QByteArray& homeTrash, std::function<QList<QByteArray>()> mountPoints,
            std::function<void(const QList<FreedesktopTrash::Seen>& items)> done);

} // namespace EmptyTrash
} // namespace kestrove
