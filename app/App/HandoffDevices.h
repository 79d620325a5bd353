#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace kestrove {

// Handing the browsed folder to the same user's other computers through KDE
// Connect, the desktop's service for paired devices (its daemon
// "org.kde.kdeconnect" on the session bus, never started by us): Go ›
// Continue on Device lists the paired computers it reaches now, and choosing
// one sends that computer the folder's "kestrove://continue" address, which
// KDE Connect opens there with Kestrove (Router::handleURL). Every call is
// asynchronous. Main thread.
namespace HandoffDevices {

inline constexpr const char* service = "org.kde.kdeconnect";
inline constexpr const char* daemonPath = "/modules/kdeconnect";
inline constexpr const char* daemonInterface = "org.kde.kdeconnect.daemon";
inline constexpr const char* shareInterface = "org.kde.kdeconnect.device.share";

struct Device {
    QString id;
    QString name;
    bool operator==(const Device&) const = default;
};

// Whether a device id can name its D-Bus object: letters, digits and "_"
// only (an id from the bus is never trusted to be a path).
bool isUsableId(const QString& id);
// The paired devices KDE Connect reaches now, by name; none when it doesn't run.
void reachable(QObject* context, std::function<void(QList<Device>)> done);
// Sends the address to the device; `done` gets whether KDE Connect took it.
void send(const QString& deviceId, const QUrl& address, QObject* context, std::function<void(bool)> done);

// The Go menu's submenu and its command "continueOnDevice:" (the device id
// its argument).
void install();

} // namespace HandoffDevices
} // namespace kestrove
