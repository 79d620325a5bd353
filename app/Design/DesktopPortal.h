#pragma once

#include <QDBusVariant>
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

} // namespace kestrove::DesktopPortal
