#pragma once

// A stand-in for the system's disk service (UDisks2) on the test's private
// session bus: it answers LoopSetup, lists its objects (the volume appears
// only on a later look, as UDisks2's probing does), mounts, and records what
// it was asked. Served from a thread of its own on its own connection.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <unistd.h>

using DiskImageInterfaces = QMap<QString, QVariantMap>;
using DiskImageObjects = QMap<QDBusObjectPath, DiskImageInterfaces>;
Q_DECLARE_METATYPE(DiskImageInterfaces)
Q_DECLARE_METATYPE(DiskImageObjects)

namespace kestrove::test {

inline const QString diskService = QStringLiteral("org.freedesktop.UDisks2");
inline const QString loopPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/loop7");
inline const QString clearPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/dm_2d0");

// What the stand-in holds behind the loop device it makes.
enum class ImageHolds { filesystem, partitions, nothing, lockedVolume };

class FakeDiskService : public QDBusVirtualObject {
public:
    ImageHolds holds = ImageHolds::filesystem;
    QString refuseSetupWith;                            // an error name for LoopSetup, when set
    QByteArray mountPoint;                              // what Mount answers
    QString passphrase = QStringLiteral("open sesame"); // what unlocks a locked volume
    bool unlocked = false;
    // Recorded: the first bytes read through the handed descriptor, the
    // options, and the calls in order ("Mount <object>", "Unmount <object>",
    // "Unlock", "SetAutoclear", "Delete", "Lock").
    QMutex lock;
    QByteArray imageStart;
    QByteArray imageBytes; // the whole image, up to 1 MiB
    QVariantMap setupOptions;
    QStringList calls;
    int looks = 0;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QMutexLocker locked(&lock);
        const QString member = message.member();
        if (member == u"LoopSetup") {
            if (!refuseSetupWith.isEmpty()) {
                connection.send(message.createErrorReply(refuseSetupWith, QStringLiteral("not allowed")));
                return true;
            }
            const auto fd = message.arguments().value(0).value<QDBusUnixFileDescriptor>();
            char start[8] = {};
            const ssize_t got = ::pread(fd.fileDescriptor(), start, sizeof start, 0);
            imageStart = QByteArray(start, got > 0 ? int(got) : 0);
            imageBytes = QByteArray(1 << 20, '\0');
            const ssize_t whole =
                ::pread(fd.fileDescriptor(), imageBytes.data(), size_t(imageBytes.size()), 0);
            imageBytes.truncate(whole > 0 ? qsizetype(whole) : 0);
            setupOptions = qdbus_cast<QVariantMap>(message.arguments().value(1));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(loopPath))));
            return true;
        }
        if (member == u"GetManagedObjects") {
            connection.send(message.createReply(QVariant::fromValue(objects())));
            return true;
        }
        if (member == u"Mount") {
            calls.append(QStringLiteral("Mount ") + message.path());
            connection.send(message.createReply(QString::fromUtf8(mountPoint)));
            return true;
        }
        if (member == u"Unmount") {
            calls.append(QStringLiteral("Unmount ") + message.path());
            connection.send(message.createReply());
            return true;
        }
        if (member == u"Unlock") {
            calls.append(QStringLiteral("Unlock"));
            if (message.arguments().value(0).toString() != passphrase) {
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                                             QStringLiteral("No key available with this passphrase")));
                return true;
            }
            unlocked = true;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(clearPath))));
            return true;
        }
        if (member == u"SetAutoclear" || member == u"Delete" || member == u"Lock") {
            calls.append(member);
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    DiskImageObjects objects() {
        DiskImageObjects all;
        all[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/drives/Other"))] = {
            {QStringLiteral("org.freedesktop.UDisks2.Drive"), {}}};
        // Probing takes a moment: the first look sees a bare device.
        if (looks++ == 0 || holds == ImageHolds::nothing) {
            all[QDBusObjectPath(loopPath)] = {{QStringLiteral("org.freedesktop.UDisks2.Block"), {}}};
            return all;
        }
        const QVariantMap block;
        const QString filesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
        switch (holds) {
        case ImageHolds::filesystem:
            all[QDBusObjectPath(loopPath)] = {{QStringLiteral("org.freedesktop.UDisks2.Block"), block},
                                              {filesystem, {}}};
            break;
        case ImageHolds::partitions:
            all[QDBusObjectPath(loopPath)] = {{QStringLiteral("org.freedesktop.UDisks2.Block"), block}};
            for (int number : {2, 1})
                all[QDBusObjectPath(loopPath + QStringLiteral("p") + QString::number(number))] = {
                    {QStringLiteral("org.freedesktop.UDisks2.Partition"),
                     {{QStringLiteral("Table"), QVariant::fromValue(QDBusObjectPath(loopPath))},
                      {QStringLiteral("Number"), QVariant::fromValue(uint(number))}}},
                    {filesystem, {}}};
            // A partition of another device isn't the image's.
            all[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda1"))] = {
                {QStringLiteral("org.freedesktop.UDisks2.Partition"),
                 {{QStringLiteral("Table"), QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                "/org/freedesktop/UDisks2/block_devices/sda")))},
                  {QStringLiteral("Number"), QVariant::fromValue(uint(1))}}},
                {filesystem, {}}};
            break;
        case ImageHolds::lockedVolume:
            all[QDBusObjectPath(loopPath)] = {{QStringLiteral("org.freedesktop.UDisks2.Block"), block},
                                              {QStringLiteral("org.freedesktop.UDisks2.Encrypted"), {}}};
            if (unlocked)
                all[QDBusObjectPath(clearPath)] = {{QStringLiteral("org.freedesktop.UDisks2.Block"), block},
                                                   {filesystem, {}}};
            break;
        case ImageHolds::nothing:
            break;
        }
        return all;
    }
};

// The stand-in, served from a thread of its own on its own connection.
class DiskServiceRunner {
public:
    DiskServiceRunner() {
        qDBusRegisterMetaType<DiskImageInterfaces>();
        qDBusRegisterMetaType<DiskImageObjects>();
        connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("disk-service"));
        // Registered while it still lives here (the bus gives it helpers of
        // its own), then answered from the thread.
        ok = connection.isConnected() &&
             connection.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &service,
                                              QDBusConnection::SubPath) &&
             connection.registerService(diskService);
        thread.start();
        service.moveToThread(&thread);
    }
    ~DiskServiceRunner() {
        connection.unregisterService(diskService);
        connection.unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"),
                                    QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("disk-service"));
        thread.quit();
        thread.wait();
    }
    QThread thread;
    FakeDiskService service;
    QDBusConnection connection{QString()};
    bool ok = false;
};

} // namespace kestrove::test
