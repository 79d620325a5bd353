#pragma once

#include <QByteArray>
#include <QHash>
#include <optional>
#include <sys/types.h>

namespace kestrove {

// The store where the desktop's metadata service (gvfsd-metadata) keeps the
// metadata of local files, read directly: one tree file per volume under
// $XDG_DATA_HOME/gvfs-metadata/ ("home" for the home folder's volume, one
// named after the volume or "root" for the others) with the journal of its
// latest changes beside it. GIO reads the same files for each file it is
// asked about; reading them here answers for all the entries of a folder at
// once, without asking the service anything. Nothing here writes: changes
// go through GIO and the service. Any thread, never the main thread.
namespace MetadataStore {

// Where a local folder's metadata is kept: the tree's file name in the store
// folder and the folder's path inside that tree.
struct Location {
    QByteArray tree;
    QByteArray path;
};

// The tree and path of the folder whose real path (free of links) is
// `folderPath` on `device`; none when no tree can hold it (then nothing is
// stored for its entries). For a folder outside the home folder's volume
// this may ask the service once which tree holds that volume.
std::optional<Location> locate(const QByteArray& folderPath, dev_t device);

// The string values of `key` (without its "metadata::" namespace) stored
// for the direct entries of the folder at `folderPath` inside the tree file
// `treeFile`, by entry name, with the journal's changes applied: those not
// yet folded into the tree, moves and removals included. Empty when the
// tree holds none; none when the store can't be read this way (the journal
// kept elsewhere on a network home, a tree that keeps being replaced while
// it is read), where the caller reads them through GIO.
std::optional<QHash<QByteArray, QByteArray>> childValues(const QByteArray& treeFile, const QByteArray& folderPath,
                                                         const QByteArray& key);

// The store's folder ($XDG_DATA_HOME/gvfs-metadata, as GIO finds it).
QByteArray folder();

} // namespace MetadataStore
} // namespace kestrove
