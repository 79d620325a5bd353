/*
 * Asks UDisks2 for its whole object tree in one blocking D-Bus call and unpacks the reply into
 * nested hashes. managedObjects checks the reply's type and signature, walks the three map levels,
 * and passes each property through plain(), which turns D-Bus types into ordinary Qt values. No
 * state is kept between calls.
 */
#include "platform/UDisks.h"

#include <QByteArrayList>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QStringList>

namespace kestrove::UDisks {

namespace {

// The longest a caller can be blocked waiting for the reply.
constexpr int kTimeoutMs = 5000;

// Drops every NUL at the end, so the nine bytes of "/dev/sda" with its terminator become eight;
// NULs further in stay.
QByteArray byteString(QByteArray bytes) {
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

// Qt hands over simple types ready made, but most arrays arrive as an undecoded QDBusArgument
// whose signature says how to read it. A value of a kind not handled here is returned as it came,
// possibly still as a QDBusArgument.
QVariant plain(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QByteArray>()) return byteString(value.toByteArray());
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    const QString signature = arg.currentSignature();
    // Each item is read singly, as each needs its terminator removed; an empty array gives an
    // empty list.
    if (signature == QLatin1String("aay")) {
        QByteArrayList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            QByteArray item;
            arg >> item;
            list.append(byteString(item));
        }
        arg.endArray();
        return QVariant::fromValue(list);
    }
    if (signature == QLatin1String("ao")) {
        QStringList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusObjectPath item;
            arg >> item;
            list.append(item.path());
        }
        arg.endArray();
        return list;
    }
    // Qt can read a string array in one step, so no loop is needed here.
    if (signature == QLatin1String("as")) {
        QStringList list;
        arg >> list;
        return list;
    }
    return value;
}

} // namespace

std::optional<Objects> managedObjects() {
    return managedObjects(QDBusConnection::systemBus());
}

// Returns no value when the bus is down, the call fails or the reply has another shape. An empty
// hash means something else: the service answered and manages nothing.
std::optional<Objects> managedObjects(const QDBusConnection& bus) {
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.UDisks2"), QStringLiteral("/org/freedesktop/UDisks2"),
        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant first = reply.arguments().constFirst();
    if (first.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const QDBusArgument arg = first.value<QDBusArgument>();
    // The signature is compared before anything is read, because the loops below take exactly this
    // nesting for granted: object path, then interface name, then property name with a variant.
    if (arg.currentSignature() != QLatin1String("a{oa{sa{sv}}}")) return std::nullopt;

    Objects objects;
    arg.beginMap();
    while (!arg.atEnd()) {
        // Reading moves a cursor through the reply, so the order is fixed: key before value, and
        // each begin call matched by its end call, or later entries would be read at the wrong
        // level.
        arg.beginMapEntry();
        QDBusObjectPath path;
        arg >> path;
        Interfaces interfaces;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            QString name;
            QVariantMap properties;
            arg >> name >> properties;
            arg.endMapEntry();
            // Each property is converted in place, so the stored hashes hold what plain()
            // returned.
            for (auto it = properties.begin(); it != properties.end(); ++it)
                *it = plain(*it);
            interfaces.insert(name, properties);
        }
        arg.endMap();
        arg.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    arg.endMap();
    return objects;
}

} // namespace kestrove::UDisks
