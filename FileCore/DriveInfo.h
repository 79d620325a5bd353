#pragma once

#include "platform/UDisks.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace kestrove {

struct MountEntry;

// The facts of the disk behind a mounted volume and its health as the disk
// reports it. Read from UDisks2 over the system bus; a machine without
// UDisks2 gives no facts.
struct DriveInfo {
    enum class Health : uint8_t { verified, failing, unknown };
    static QString toString(Health health); // "Verified", "Failing", "Not reported"

    QString device; // "sda1", "nvme0n1p2", "dm-0"
    QString mediaName;
    QString protocolName; // "USB", "SATA", "NVMe" …
    bool isInternal = false;
    bool isSolidState = false;
    QString fileSystem;
    Health health = Health::unknown;
    int64_t totalBytes = 0;
    int64_t freeBytes = 0;
    bool encrypted = false;

    // The facts of the volume holding `url`; none when they can't be told.
    // Slow (a D-Bus round trip): never call it on the main thread.
    static std::optional<DriveInfo> read(const QUrl& url);

    // Facts from a description keyed like a disk utility's property list:
    // "DeviceIdentifier", "MediaName"/"IORegistryEntryName", "BusProtocol",
    // "Internal", "SolidState", "FilesystemName"/"FilesystemUserVisibleName",
    // "SMARTStatus", "TotalSize"/"Size", "APFSContainerFree"/"FreeSpace",
    // "FileVault"/"Encrypted". Missing or mistyped keys take the defaults.
    static DriveInfo parse(const QVariantMap& properties);

    // UDisks2 interface properties of one block device (as read over D-Bus;
    // byte-string properties as QByteArray without the final NUL).
    struct DeviceProperties {
        QVariantMap block;      // org.freedesktop.UDisks2.Block
        QVariantMap drive;      // org.freedesktop.UDisks2.Drive (empty when none)
        QVariantMap ata;        // org.freedesktop.UDisks2.Drive.Ata (empty when none)
        QVariantMap nvme;       // org.freedesktop.UDisks2.NVMe.Controller (empty when none)
        QVariantMap filesystem; // org.freedesktop.UDisks2.Filesystem (empty when none)
        // Object paths of the block device, of its drive and of the encrypted
        // partition behind an unlocked volume (empty when none).
        QString blockObject;
        QString driveObject;
        QString cryptoBackingObject;
    };
    // The block device UDisks2 reports for a mount (by device number, else by
    // device path or one of its links), with its drive (for an unlocked
    // encrypted volume, the drive of the encrypted partition); none when
    // UDisks2 doesn't know it.
    static std::optional<DeviceProperties> select(const UDisks::Objects& objects, const MountEntry& mount);
    // The description parse() reads, made from a device's properties, the
    // mount holding the volume and the volume's free bytes.
    static QVariantMap describe(const DeviceProperties& device, const MountEntry& mount,
                                std::optional<int64_t> freeBytes);

    bool operator==(const DriveInfo&) const = default;
};

} // namespace kestrove
