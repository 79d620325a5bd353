#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestrove {

// Reads what UDisks2 knows about the machine's disks over the system bus.
// Property values are plain: byte strings ("ay") as QByteArray without the
// final NUL, lists of them ("aay") as QByteArrayList, object paths as QString,
// lists of object paths as QStringList.
namespace UDisks {

inline constexpr char blockInterface[] = "org.freedesktop.UDisks2.Block";
inline constexpr char driveInterface[] = "org.freedesktop.UDisks2.Drive";
inline constexpr char ataInterface[] = "org.freedesktop.UDisks2.Drive.Ata";
inline constexpr char nvmeInterface[] = "org.freedesktop.UDisks2.NVMe.Controller";
inline constexpr char filesystemInterface[] = "org.freedesktop.UDisks2.Filesystem";

using Interfaces = QHash<QString, QVariantMap>; // interface name → properties
using Objects = QHash<QString, Interfaces>;     // object path → interfaces

// Every object UDisks2 manages; none when the system bus or UDisks2 can't be
// reached (within a few seconds).
std::optional<Objects> managedObjects();
std::optional<Objects> managedObjects(const QDBusConnection& bus);

} // namespace UDisks
} // namespace kestrove
