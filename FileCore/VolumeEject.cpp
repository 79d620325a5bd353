#include "FileCore/VolumeEject.h"

#include "FileCore/DriveInfo.h"
#include "platform/DiskImageMount.h"
#include "platform/FuseMount.h"
#include "platform/MountTable.h"
#include "platform/UDisks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace kestrove::VolumeEject {

namespace {

constexpr int kTimeoutMs = 120000; // the authorisation prompt waits for the user
const QString service = QStringLiteral("org.freedesktop.UDisks2");

// Calls a UDisks2 method that takes only its options; none on success, else the error.
std::optional<QDBusMessage> call(const QString& object, const char* interface, const char* method) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, object, QLatin1String(interface), QLatin1String(method));
    QVariantMap options;
    options.insert(QStringLiteral("auth.no_user_interaction"), false);
    message << options;
    message.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

Result refusal(const QDBusMessage& reply) {
    return {outcomeForError(reply.errorName()), reply.errorMessage()};
}

} // namespace

Outcome outcomeForError(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy") ? Outcome::busy
                                                                                  : Outcome::failed;
}

bool available() {
    return QDBusConnection::systemBus().isConnected() && UDisks::managedObjects().has_value();
}

Result eject(const QByteArray& mountPoint) {
    // An Apple disk image's APFS volume is a FUSE mount of this program's own.
    if (DiskImageMount::isAppleVolume(mountPoint)) {
        const FuseMount::Unmounted done = DiskImageMount::releaseAppleVolume(mountPoint);
        if (done.done) return {Outcome::ejected, {}};
        return {done.busy ? Outcome::busy : Outcome::failed, done.message};
    }
    const auto mount = MountTable::entryFor(mountPoint);
    if (!mount || mount->mountPoint != mountPoint) return {Outcome::unavailable, {}};
    const auto objects = UDisks::managedObjects();
    if (!objects) return {Outcome::unavailable, {}};
    const auto device = DriveInfo::select(*objects, *mount);
    if (!device || device->filesystem.isEmpty()) return {Outcome::unavailable, {}};

    if (const auto failed = call(device->blockObject, UDisks::filesystemInterface, "Unmount"))
        return refusal(*failed);
    // From here on the volume is gone from the desktop; what follows only
    // makes the drive safe to pull, so its refusals are not the user's problem.
    if (!device->cryptoBackingObject.isEmpty())
        call(device->cryptoBackingObject, "org.freedesktop.UDisks2.Encrypted", "Lock");
    if (!device->driveObject.isEmpty()) {
        if (device->drive.value(QStringLiteral("Ejectable")).toBool())
            call(device->driveObject, UDisks::driveInterface, "Eject");
        else if (device->drive.value(QStringLiteral("CanPowerOff")).toBool())
            call(device->driveObject, UDisks::driveInterface, "PowerOff");
    }
    return {Outcome::ejected, {}};
}

} // namespace kestrove::VolumeEject
