#pragma once

#include <QByteArray>
#include <optional>

namespace kestrove {

struct MountEntry;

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

    // Whether names in `folder` are looked up ignoring letter case: a FAT,
    // exFAT or HFS+ volume, an NTFS volume mounted with "nocase", or a folder
    // with the case-folding attribute (ext4, f2fs). False for every other
    // file system and when nothing can be read: Linux names are exact.
    static bool namesIgnoreCase(const QByteArray& folder);
    // The volume part of that: whether the mount's type (and options) ignore case.
    static bool ignoresCase(const MountEntry& mount);
};

} // namespace kestrove
