#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>

namespace kestrove {

// One line of /proc/self/mountinfo. Paths are bytes with the kernel's octal
// escapes ("\040" for a space, "\011", "\012", "\134") decoded.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    uint64_t device = 0;   // makedev(major, minor), as FileStatus::device reports it
    QByteArray root;       // the folder of the file system mounted here ("/" for a whole one)
    QByteArray mountPoint; // where it is mounted
    QByteArray options;    // per-mount options ("rw,nosuid,relatime")
    QByteArray fsType;     // "ext4", "btrfs", "fuse.sshfs" …
    QByteArray source;     // "/dev/sda1", "tmpfs" …
    QByteArray superOptions;

    bool isReadOnly() const;
    bool hasOption(const QByteArray& option) const; // in options or superOptions
    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// The mounts of this process's namespace in kernel order (a later entry may
// cover an earlier one at the same mount point). Empty when unreadable.
QList<MountEntry> read();
// Parses mountinfo text; malformed lines are skipped.
QList<MountEntry> parse(const QByteArray& content);
// Decodes "\ooo" octal escapes; anything else is kept as it is.
QByteArray decodeEscapes(const QByteArray& field);

// Every mount point, once each, in kernel order.
QList<QByteArray> mountPoints();
// True when `path` (absolute, as given; no link resolution) is a mount point.
bool isMountPoint(const QByteArray& path);

// The mount that holds `path`: its real path (when it resolves) matched against
// the longest mount point, the last mounted winning. Works on paths that don't
// exist yet by trying their nearest existing ancestor.
std::optional<MountEntry> entryFor(const QByteArray& path);
// The same over a given table (for tests); `path` is used as given.
std::optional<MountEntry> entryFor(const QList<MountEntry>& table, const QByteArray& path);


} // namespace MountTable
} // namespace kestrove
