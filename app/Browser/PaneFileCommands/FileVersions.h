#pragma once

#include <QUrl>

namespace kestrove {

// Where earlier versions of a file can be shown: on a volume that keeps
// snapshots (btrfs in snapper's layout, ZFS). The menus ask without reading
// the disk: the answer is the last look at the mounted volumes, made on a
// worker at start, whenever the mount table changes and after each question
// (so a snapshot made meanwhile is seen by the next one). Main thread.
namespace FileVersions {

// Whether the local file's volume had snapshots at the last look.
bool offered(const QUrl& file);
// Starts looking at the volumes now and after every change of the mount table.
void keepLooking();

} // namespace FileVersions
} // namespace kestrove
