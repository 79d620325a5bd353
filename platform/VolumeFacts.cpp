/*
 * Answers questions about the storage behind a path from its mount table entry and, for a local
 * mount on a block device, from sysfs. VolumeFacts::read() settles network or local first and goes
 * on to the disk only for local mounts, filling in facts as it learns them. namesIgnoreCase() asks
 * the folder's own attribute before it falls back on the mount through ignoresCase(). Nothing is
 * kept here between calls.
 */
#include "platform/VolumeFacts.h"

#include "platform/FileCalls.h"
#include "platform/MountTable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrove {

namespace {

// One read of at most 64 bytes, enough for a sysfs attribute. Trimming drops the closing newline,
// so "1\n" compares equal to "1". An empty file gives an empty value, not none.
std::optional<QByteArray> readSmallFile(const QByteArray& path) {
    FileCalls::Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) return std::nullopt;
    char buffer[64];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return QByteArray(buffer, n).trimmed();
}

} // namespace

bool VolumeFacts::isNetworkType(const QByteArray& fsType) {
    static const char* const network[] = {
        "nfs",        "nfs4",        "cifs",        "smb3",      "smbfs",           "ncpfs",
        "afs",        "9p",          "ceph",        "glusterfs", "lustre",          "davfs",
        "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.glusterfs"};
    for (const char* t : network)
        if (fsType == t) return true;
    return false;
}

bool VolumeFacts::ignoresCase(const MountEntry& mount) {
    static const char* const caseless[] = {"vfat", "msdos", "exfat", "hfsplus", "fuse.exfat"};
    for (const char* t : caseless)
        if (mount.fsType == t) return true;
    return mount.fsType == "ntfs3" && mount.hasOption("nocase");
}

bool VolumeFacts::namesIgnoreCase(const QByteArray& folder) {
    // A folder of its own may fold case on a volume that doesn't.
    FileCalls::Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    // A folder that can't be opened, or a file system that doesn't answer the ioctl, leaves the
    // decision to the mount.
    if (fd.isOpen()) {
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL)) return true;
    }
    const auto mount = MountTable::entryFor(folder);
    return mount && ignoresCase(*mount);
}

std::optional<VolumeFacts> VolumeFacts::read(const QByteArray& path) {
    const auto mount = MountTable::entryFor(path);
    if (!mount) return std::nullopt;
    VolumeFacts facts;
    facts.isLocal = !isNetworkType(mount->fsType);
    if (!*facts.isLocal) return facts;

    // A block device: follow /sys/dev/block/M:m to the disk (a partition's
    // parent) and read whether it is removable and on which bus it hangs.
    const QByteArray node = "/sys/dev/block/" + QByteArray::number(major(mount->device)) + ':' +
                            QByteArray::number(minor(mount->device));
    const QByteArray real = FileCalls::realPath(node);
    if (real.isEmpty()) return facts; // no block device (tmpfs, overlay …): nothing more to tell
    QByteArray disk = real;
    // For a path ending in "/block/sda/sda1" the "partition" file exists, and cutting at the last
    // slash gives "/block/sda", the folder that holds "removable". Only whether the file can be
    // read counts, not its content.
    if (readSmallFile(real + "/partition")) disk = real.left(real.lastIndexOf('/'));
    if (const auto removable = readSmallFile(disk + "/removable")) facts.isRemovable = *removable == "1";
    // The resolved path runs through the controllers a disk hangs on, so a USB disk is external
    // even when its "removable" reads 0. An unknown "removable" counts as not removable for
    // isInternal.
    const bool external = real.contains("/usb") || real.contains("/mmc") || real.contains("/firewire");
    facts.isInternal = !external && !facts.isRemovable.value_or(false);
    return facts;
}

} // namespace kestrove
