#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QMetaType>
#include <QString>
#include <QVariant>

// The desktop portal's settings interface, as the appearance and the
// display's facts read it.
namespace kestrove::DesktopPortal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
inline const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
// How long the portal's answer is waited for (ms); nothing waits on it.
constexpr int timeoutMs = 2000;

// A value that may arrive wrapped once or twice in D-Bus variants.
inline QVariant unwrapped(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    return value;
}

// Connects `slot` (taking the group, the key and a QDBusVariant value) to the
// portal's SettingChanged from any sender: naming the portal's service would
// look its owner up, a call that waits. A connection by slot signature finds
// the value's type by name, so the name is registered first.
inline bool connectSettingChanged(QDBusConnection& bus, QObject* receiver, const char* slot) {
    qRegisterMetaType<QDBusVariant>("QDBusVariant");
    return bus.connect(QString(), path, settings, QStringLiteral("SettingChanged"), receiver, slot);
}

} // namespace kestrove::DesktopPortal
