/*
 * Turns what UDisks2 knows of the block device under a mount into a DriveInfo. read() finds the
 * mount holding a URL, fetches the UDisks2 objects and lets select() pick the device and its
 * drive; describe() flattens those into one keyed map and parse() reads the typed fields back out.
 * In read(), a missing mount, object list or device ends the chain with nullopt. The map is a
 * contract between describe() and parse(): a key or value type changed on one side alone raises no
 * error, the field just takes its default.
 */
#include "FileCore/DriveInfo.h"

#include "FileCore/VolumeSpace.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/Inotify.h"
#include "platform/MountTable.h"

#include <QByteArrayList>
#include <QStringList>

namespace kestrove {

namespace {

// Gives a value only when it is stored as a QString. An absent key and a mistyped one both give
// nullopt, so callers can chain a second key with value_or.
std::optional<QString> text(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || it->metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    return it->toString();
}

// Checks the exact type because QVariant::toBool() would also turn the number 1 or the text "true"
// into true.
std::optional<bool> boolean(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || it->metaType() != QMetaType::fromType<bool>()) return std::nullopt;
    return it->toBool();
}

// Takes the integer types listed and doubles. A text "123" or a bool gives nullopt, although
// toLongLong() by itself would convert both.
std::optional<int64_t> number(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd()) return std::nullopt;
    switch (it->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
        return it->toLongLong();
    default:
        return std::nullopt;
    }
}

// An empty result stands for an absent key, a wrong type and an empty value alike, so callers test
// isEmpty().
QByteArray bytes(const QVariantMap& map, const char* key) {
    const QVariant v = map.value(QLatin1String(key));
    return v.metaType() == QMetaType::fromType<QByteArray>() ? v.toByteArray() : QByteArray();
}

// UDisks2 writes "/" in an object path property that refers to nothing. Mapping it to an empty
// string gives callers one test for "none", the same as for an absent key.
QString objectPath(const QVariantMap& map, const char* key) {
    const QString path = map.value(QLatin1String(key)).toString();
    return path == QLatin1String("/") ? QString() : path;
}

// Cuts spaces and tabs at both ends and keeps inner ones. The second loop stops at b, so a text of
// blanks alone gives an empty string.
QString trimmed(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

// Matches by device number first, then by path. A differing number is no refusal: btrfs, for one,
// mounts under an anonymous number that belongs to no block device. Zero on both sides doesn't
// count as a match.
bool sameDevice(const QVariantMap& block, const MountEntry& mount, const QByteArray& realSource) {
    const auto number = block.value(QStringLiteral("DeviceNumber"));
    if (number.isValid() && number.toULongLong() == mount.device && mount.device != 0) return true;
    // Sources such as "tmpfs" or "server:/export" name no device node, so there is no path to
    // compare.
    if (!mount.source.startsWith('/')) return false;
    const QByteArray device = bytes(block, "Device");
    if (!device.isEmpty() && (device == mount.source || device == realSource)) return true;
    // The links are compared with the source as the mount table spells it, which finds a device
    // mounted through one of its other names.
    const QByteArrayList links = block.value(QStringLiteral("Symlinks")).value<QByteArrayList>();
    return links.contains(mount.source);
}

} // namespace

QString DriveInfo::toString(Health health) {
    switch (health) {
    case Health::verified:
        return QStringLiteral("Verified");
    case Health::failing:
        return QStringLiteral("Failing");
    case Health::unknown:
        break;
    }
    return QStringLiteral("Not reported");
}

// The second key of a pair is used only when the first is absent or mistyped. An empty text or a
// zero under the first key still wins, so a writer of the map has to leave out what it doesn't
// know.
DriveInfo DriveInfo::parse(const QVariantMap& p) {
    DriveInfo info;
    info.device = text(p, "DeviceIdentifier").value_or(QString());
    info.mediaName =
        trimmed(text(p, "MediaName").value_or(text(p, "IORegistryEntryName").value_or(QString())));
    info.protocolName = text(p, "BusProtocol").value_or(QString());
    info.isInternal = boolean(p, "Internal").value_or(false);
    info.isSolidState = boolean(p, "SolidState").value_or(false);
    info.fileSystem =
        text(p, "FilesystemName").value_or(text(p, "FilesystemUserVisibleName").value_or(QString()));
    // "Verified" must match exactly, while "fail" may stand anywhere in any case. Everything else
    // is unknown, including the "Not Supported" that describe() writes.
    const QString smart = text(p, "SMARTStatus").value_or(QString());
    if (smart == QLatin1String("Verified"))
        info.health = Health::verified;
    else if (smart.toLower().contains(QLatin1String("fail")))
        info.health = Health::failing;
    else
        info.health = Health::unknown;
    // describe() puts the block device's size under "TotalSize" and the drive's under "Size", so a
    // 500 GB partition on a 2 TB disk reports 500 GB.
    info.totalBytes = number(p, "TotalSize").value_or(number(p, "Size").value_or(0));
    // describe() writes neither "APFSContainerFree" nor "FileVault", so its maps are read through
    // the fallback keys here and in the next line.
    info.freeBytes = number(p, "APFSContainerFree").value_or(number(p, "FreeSpace").value_or(0));
    info.encrypted = boolean(p, "FileVault").value_or(boolean(p, "Encrypted").value_or(false));
    return info;
}

// Returns the first object with a Block interface that sameDevice() accepts. Properties of
// interfaces the device or drive lacks stay empty maps.
std::optional<DriveInfo::DeviceProperties> DriveInfo::select(const UDisks::Objects& objects,
                                                             const MountEntry& mount) {
    // Resolved once for the whole walk. It lets a mount of a link such as /dev/mapper/name match
    // the block device's own node, such as /dev/dm-0.
    const QByteArray realSource = mount.source.startsWith('/') ? resolvedPath(mount.source) : QByteArray();
    const QString blockName = QLatin1String(UDisks::blockInterface);
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const auto block = it->constFind(blockName);
        if (block == it->constEnd() || !sameDevice(*block, mount, realSource)) continue;
        DeviceProperties props;
        props.block = *block;
        props.blockObject = it.key();
        props.filesystem = it->value(QLatin1String(UDisks::filesystemInterface));
        QString drive = objectPath(*block, "Drive");
        if (drive.isEmpty()) {
            // An unlocked encrypted volume: its drive is that of the encrypted partition.
            const QString backing = objectPath(*block, "CryptoBackingDevice");
            // For example, dm-0 has no drive but names the object of sda2 as its backing device,
            // and that object's Block names the drive of sda. One step is followed; if the backing
            // device names no drive either, the drive stays empty.
            if (!backing.isEmpty()) drive = objectPath(objects.value(backing).value(blockName), "Drive");
        }
        props.cryptoBackingObject = objectPath(*block, "CryptoBackingDevice");
        props.driveObject = drive;
        if (!drive.isEmpty()) {
            const UDisks::Interfaces driveObject = objects.value(drive);
            props.drive = driveObject.value(QLatin1String(UDisks::driveInterface));
            props.ata = driveObject.value(QLatin1String(UDisks::ataInterface));
            props.nvme = driveObject.value(QLatin1String(UDisks::nvmeInterface));
        }
        return props;
    }
    return std::nullopt;
}

// A fact that isn't known is left out of the map, so that parse() applies its fallback key or
// default. "Encrypted" is the exception and is always written.
QVariantMap DriveInfo::describe(const DeviceProperties& device, const MountEntry& mount,
                                std::optional<int64_t> freeBytes) {
    QVariantMap d;
    QByteArray path = bytes(device.block, "Device");
    // Only a source under /dev/ can stand in for the device path. The name cut from it also
    // decides the protocol below when the drive reports no bus.
    if (path.isEmpty() && mount.source.startsWith("/dev/")) path = mount.source;
    const QString name = FileName::decode(FileUrl::lastPathComponent(path));
    if (!path.isEmpty()) d.insert(QStringLiteral("DeviceIdentifier"), name);

    const QVariantMap& drive = device.drive;
    // Either part may be missing: an empty vendor with model "X1" gives " X1", trimmed to "X1",
    // and two empty parts give an empty string.
    const QString media = trimmed(drive.value(QStringLiteral("Vendor")).toString() + QLatin1Char(' ') +
                                  drive.value(QStringLiteral("Model")).toString());
    // An empty "MediaName" would count as present in parse() and keep it from falling back to
    // "IORegistryEntryName".
    if (!media.isEmpty()) d.insert(QStringLiteral("MediaName"), media);
    const QString id = drive.value(QStringLiteral("Id")).toString();
    if (!id.isEmpty()) d.insert(QStringLiteral("IORegistryEntryName"), id);

    const QString bus = drive.value(QStringLiteral("ConnectionBus")).toString();
    // The order matters: the reported bus wins over the guesses, so a USB disk that also has ATA
    // properties says "USB", not "SATA". The device name and the ATA or NVMe properties are used
    // only when the bus is empty.
    QString protocol;
    if (bus == QLatin1String("usb"))
        protocol = QStringLiteral("USB");
    else if (bus == QLatin1String("sdio"))
        protocol = QStringLiteral("SD");
    else if (bus == QLatin1String("ieee1394"))
        protocol = QStringLiteral("FireWire");
    else if (!bus.isEmpty())
        protocol = bus.toUpper();
    else if (name.startsWith(QLatin1String("nvme")) || !device.nvme.isEmpty())
        protocol = QStringLiteral("NVMe");
    else if (!device.ata.isEmpty())
        protocol = QStringLiteral("SATA");
    else if (name.startsWith(QLatin1String("mmcblk")))
        protocol = QStringLiteral("SD");
    else if (name.startsWith(QLatin1String("vd")))
        protocol = QStringLiteral("VirtIO");
    if (!protocol.isEmpty()) d.insert(QStringLiteral("BusProtocol"), protocol);

    if (!drive.isEmpty()) {
        // The bus counts too, because a USB hard disk may report its medium as neither removable
        // nor ejectable and is still no internal drive.
        const bool detachable = drive.value(QStringLiteral("Removable")).toBool() ||
                                drive.value(QStringLiteral("Ejectable")).toBool() ||
                                bus == QLatin1String("usb") || bus == QLatin1String("ieee1394") ||
                                bus == QLatin1String("sdio");
        d.insert(QStringLiteral("Internal"), !detachable);
        const QVariant rate = drive.value(QStringLiteral("RotationRate"));
        // UDisks2 gives 0 for a drive that doesn't rotate, a positive rate in turns per minute,
        // and -1 for a rotating drive of unknown speed. Hence only 0 is solid state, and a missing
        // rate leaves the key out.
        if (rate.isValid()) d.insert(QStringLiteral("SolidState"), rate.toInt() == 0);
    } else if (const auto system = boolean(device.block, "HintSystem")) {
        // Without a drive object the block device's system hint is the only evidence; without that
        // too, the key is left out.
        d.insert(QStringLiteral("Internal"), *system);
    }

    // The type found on the device is preferred over the mount's, which may name only the driver:
    // an NTFS volume can be mounted as "fuseblk".
    const QString type = device.block.value(QStringLiteral("IdType")).toString();
    if (!type.isEmpty())
        d.insert(QStringLiteral("FilesystemName"), type);
    else if (!mount.fsType.isEmpty())
        d.insert(QStringLiteral("FilesystemName"), QString::fromUtf8(mount.fsType));

    // Health as the disk reports it: ATA SMART, or the NVMe controller's log.
    const QVariantMap& ata = device.ata;
    const QVariantMap& nvme = device.nvme;
    if (!ata.isEmpty()) {
        // SmartUpdated is 0 until SMART data has been read. Without this test a disk never
        // examined would show "Verified", because an unset SmartFailing reads as false.
        const bool reporting = ata.value(QStringLiteral("SmartSupported")).toBool() &&
                               ata.value(QStringLiteral("SmartEnabled")).toBool() &&
                               ata.value(QStringLiteral("SmartUpdated")).toULongLong() > 0;
        d.insert(QStringLiteral("SMARTStatus"), !reporting ? QStringLiteral("Not Supported")
                                                : ata.value(QStringLiteral("SmartFailing")).toBool()
                                                    ? QStringLiteral("Failing")
                                                    : QStringLiteral("Verified"));
    } else if (!nvme.isEmpty() && nvme.value(QStringLiteral("SmartUpdated")).toULongLong() > 0) {
        // One critical warning of any sort is enough for "Failing". A controller whose data was
        // never updated doesn't get here and stays without a status.
        const QStringList warnings = nvme.value(QStringLiteral("SmartCriticalWarning")).toStringList();
        d.insert(QStringLiteral("SMARTStatus"),
                 warnings.isEmpty() ? QStringLiteral("Verified") : QStringLiteral("Failing"));
    }

    // Stored as qint64, a type number() accepts when parse() reads it back.
    if (const auto size = number(device.block, "Size")) d.insert(QStringLiteral("TotalSize"), qint64(*size));
    if (const auto size = number(drive, "Size")) d.insert(QStringLiteral("Size"), qint64(*size));
    if (freeBytes) d.insert(QStringLiteral("FreeSpace"), qint64(*freeBytes));
    // A mounted volume with a backing device is an unlocked encrypted one.
    d.insert(QStringLiteral("Encrypted"), !objectPath(device.block, "CryptoBackingDevice").isEmpty());
    return d;
}

// The URL and mount checks come before the D-Bus call, so a URL that can't match costs no round
// trip. Free space is asked at the mount point, not at the URL itself.
std::optional<DriveInfo> DriveInfo::read(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    const auto mount = MountTable::entryFor(FileUrl::path(url));
    if (!mount) return std::nullopt;
    const auto objects = UDisks::managedObjects();
    if (!objects) return std::nullopt;
    const auto device = select(*objects, *mount);
    if (!device) return std::nullopt;
    return parse(describe(*device, *mount, VolumeSpace::freeAt(FileUrl::fromPath(mount->mountPoint, true))));
}

} // namespace kestrove
