#include "platform/DiskImageMount.h"

#include "platform/UDisks.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::DiskImageMount {

namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString partitionInterface = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString encryptedInterface = QStringLiteral("org.freedesktop.UDisks2.Encrypted");

// polkit may ask the user for a password before it answers.
constexpr int kAskingTimeoutMs = 5 * 60 * 1000;
// How long UDisks2 may take to find the volumes of a new loop device.
constexpr int kProbeMs = 6000;

QDBusMessage call(const QDBusConnection& bus, const QString& object, const QString& interface,
                  const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, object, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kAskingTimeoutMs);
}

QVariantMap asking() {
    return {{QStringLiteral("auth.no_user_interaction"), false}};
}

Result failure(Failure kind, const QDBusMessage& reply = {}) {
    Result result;
    result.failure = kind;
    if (reply.type() == QDBusMessage::ErrorMessage) result.detail = reply.errorMessage();
    return result;
}

Failure failureOf(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == u"org.freedesktop.DBus.Error.ServiceUnknown" || name == u"org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == u"org.freedesktop.DBus.Error.Disconnected")
        return Failure::noService;
    if (name.startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized")) ||
        name == u"org.freedesktop.UDisks2.Error.Cancelled")
        return Failure::notAuthorized;
    return Failure::failed;
}

bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The loop device's volumes, the device itself first, then its partitions
// in the order of their numbers; `encrypted` names a locked one.
QStringList volumesOf(const UDisks::Objects& objects, const QString& loop, QString* encrypted) {
    QList<QPair<qulonglong, QString>> found;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const UDisks::Interfaces& interfaces = it.value();
        qulonglong order = 0;
        if (it.key() != loop) {
            const auto partition = interfaces.constFind(partitionInterface);
            if (partition == interfaces.cend() || partition->value(QStringLiteral("Table")).toString() != loop)
                continue;
            order = 1 + partition->value(QStringLiteral("Number")).toULongLong();
        }
        if (interfaces.contains(QString::fromLatin1(UDisks::filesystemInterface)))
            found.append({order, it.key()});
        else if (interfaces.contains(encryptedInterface) && encrypted->isEmpty())
            *encrypted = it.key();
    }
    std::sort(found.begin(), found.end());
    QStringList volumes;
    for (const auto& [order, path] : found)
        volumes.append(path);
    return volumes;
}

// Mounts the volumes in order; the first mount point is the result. The loop
// device then clears itself once unmounted, or goes when nothing mounted.
Result mountAll(const QDBusConnection& bus, const QString& loop, const QStringList& volumes) {
    Result result = failure(Failure::noVolume);
    for (const QString& volume : volumes) {
        const QDBusMessage mount =
            call(bus, volume, QString::fromLatin1(UDisks::filesystemInterface), QStringLiteral("Mount"), {asking()});
        if (answered(mount) && !mount.arguments().isEmpty()) {
            const QByteArray point = mount.arguments().constFirst().toString().toUtf8();
            if (result.mountPoint.isEmpty() && !point.isEmpty()) {
                result.mountPoint = point;
                result.failure = Failure::none;
                result.detail.clear();
            }
        } else if (result.mountPoint.isEmpty()) {
            result.failure = failureOf(mount);
            result.detail = mount.errorMessage();
        }
    }
    if (result.ok())
        call(bus, loop, loopInterface, QStringLiteral("SetAutoclear"), {true, QVariantMap()});
    else
        call(bus, loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
    return result;
}

} // namespace

QString describe(const Result& result) {
    switch (result.failure) {
    case Failure::none:
        return {};
    case Failure::noService:
        return QStringLiteral("Disk images are opened by the system's disk service (UDisks2), which isn't running.");
    case Failure::notAuthorized:
        return QStringLiteral("The system didn't allow the disk image to be opened.");
    case Failure::unreadable:
        return QStringLiteral("The disk image can't be read.");
    case Failure::folder:
        return QStringLiteral("It is a folder, not a disk image.");
    case Failure::noVolume:
        return QStringLiteral("The disk image holds no volume that can be opened.");
    case Failure::locked:
        return QStringLiteral("The volume in the disk image is encrypted.");
    case Failure::wrongPassphrase:
        return QStringLiteral("That password doesn't unlock it.");
    case Failure::failed:
        return QStringLiteral("The system's disk service couldn't open it.");
    }
    return {};
}

Result attach(const QByteArray& imagePath, const QDBusConnection& bus) {
    if (!bus.isConnected()) return failure(Failure::noService);
    const int fd = ::open(imagePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(Failure::unreadable);
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        ::close(fd);
        return failure(folder ? Failure::folder : Failure::unreadable);
    }
    const QVariantMap setupOptions{{QStringLiteral("read-only"), true},
                                   {QStringLiteral("auth.no_user_interaction"), false}};
    const QDBusMessage setup = call(bus, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                                    QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("LoopSetup"),
                                    {QVariant::fromValue(QDBusUnixFileDescriptor(fd)), setupOptions});
    ::close(fd);
    if (!answered(setup) || setup.arguments().isEmpty()) return failure(failureOf(setup), setup);
    const QString loop = setup.arguments().constFirst().value<QDBusObjectPath>().path();

    // UDisks2 probes the new device after answering: wait for its volumes.
    QStringList volumes;
    QString encrypted;
    const QDeadlineTimer probing(kProbeMs);
    for (;;) {
        encrypted.clear();
        if (const auto objects = UDisks::managedObjects(bus)) volumes = volumesOf(*objects, loop, &encrypted);
        if (!volumes.isEmpty() || !encrypted.isEmpty() || probing.hasExpired()) break;
        QThread::msleep(100);
    }
    if (volumes.isEmpty() && !encrypted.isEmpty()) {
        Result locked = failure(Failure::locked);
        locked.loop = loop;
        locked.lockedVolume = encrypted;
        return locked;
    }
    return mountAll(bus, loop, volumes);
}

Result unlock(const Result& locked, const QByteArray& passphrase, const QDBusConnection& bus) {
    const QDBusMessage unlocked = call(bus, locked.lockedVolume, encryptedInterface, QStringLiteral("Unlock"),
                                       {QString::fromUtf8(passphrase), asking()});
    if (!answered(unlocked) || unlocked.arguments().isEmpty()) {
        const Failure kind = failureOf(unlocked);
        if (kind != Failure::failed) {
            release(locked, bus);
            return failure(kind, unlocked);
        }
        Result again = failure(Failure::wrongPassphrase, unlocked);
        again.loop = locked.loop;
        again.lockedVolume = locked.lockedVolume;
        return again;
    }
    const QString clear = unlocked.arguments().constFirst().value<QDBusObjectPath>().path();
    QStringList volumes;
    const QDeadlineTimer probing(kProbeMs);
    for (;;) {
        if (const auto objects = UDisks::managedObjects(bus);
            objects && objects->value(clear).contains(QString::fromLatin1(UDisks::filesystemInterface)))
            volumes = {clear};
        if (!volumes.isEmpty() || probing.hasExpired()) break;
        QThread::msleep(100);
    }
    Result result = mountAll(bus, locked.loop, volumes);
    if (!result.ok())
        call(bus, locked.lockedVolume, encryptedInterface, QStringLiteral("Lock"), {QVariantMap()});
    return result;
}

void release(const Result& locked, const QDBusConnection& bus) {
    if (!locked.loop.isEmpty()) call(bus, locked.loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
}

std::optional<QUuid> encryptedVolumeId(const QByteArray& imagePath) {
    const int fd = ::open(imagePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Magic, version, and the volume's identity as text at byte 168.
    char header[208];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got != ssize_t(sizeof header) || std::memcmp(header, "LUKS\xba\xbe", 6) != 0) return std::nullopt;
    const QByteArray text(header + 168, qsizetype(::strnlen(header + 168, 40)));
    const QUuid id = QUuid::fromString(QLatin1StringView(text));
    if (id.isNull()) return std::nullopt;
    return id;
}

} // namespace kestrove::DiskImageMount
