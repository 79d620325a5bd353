#pragma once

#include <QByteArray>
#include <optional>

namespace kestrove {

// What kind of storage holds a path, as far as the system tells without
// asking a daemon: network file systems from the mount table, removable and
// external (USB, memory card) disks from sysfs. Unknown facts stay none.
struct VolumeFacts {
    std::optional<bool> isLocal;
    std::optional<bool> isRemovable;
    std::optional<bool> isInternal;

    // none when the path's mount can't be found.
    static std::optional<VolumeFacts> read(const QByteArray& path);
    // Whether a file system type is a network one ("nfs4", "cifs", "fuse.sshfs" …).
    static bool isNetworkType(const QByteArray& fsType);
};

} // namespace kestrove
