#include "Support/NotificationRouter.h"

#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QWidget>
#include <utility>

namespace kestrove {

NotificationRouter& NotificationRouter::shared() {
    static auto* router = new NotificationRouter;
    return *router;
}

NotificationRouter::NotificationRouter(Reach reach, QObject* parent)
    : QObject(parent),
      m_reach(reach ? std::move(reach) : Reach([] { return QDBusConnection::sessionBus(); })) {}

namespace {
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The program's desktop entry, without ".desktop": the server takes its
// name, icon and settings from it.
QString desktopEntry() {
    QString name = QGuiApplication::desktopFileName();
    if (name.endsWith(u".desktop")) name.chop(8);
    return name.isEmpty() ? QStringLiteral("app.kestrove.Kestrove") : name;
}
} // namespace

void NotificationRouter::install() {
    if (m_installed) return;
    m_installed = true;
    // Reaching the bus and following the server's signals (which looks the
    // server's name up) wait for the bus: on a worker. The answer comes back
    // while the router lives.
    WorkPools::run(
        WorkPools::system(), this,
        [this, reach = m_reach]() -> std::optional<QDBusConnection> {
            QDBusConnection bus = reach();
            if (!bus.isConnected()) return std::nullopt;
            bus.connect(notifications, notificationsPath, notifications, QStringLiteral("ActionInvoked"),
                        this, SLOT(actionInvoked(uint, QString)));
            bus.connect(notifications, notificationsPath, notifications, QStringLiteral("NotificationClosed"),
                        this, SLOT(closed(uint, uint)));
            return bus;
        },
        [this](std::optional<QDBusConnection> bus) { reached(std::move(bus)); });
}

void NotificationRouter::reached(std::optional<QDBusConnection> bus) {
    m_known = true;
    m_bus = std::move(bus);
    // What waited goes out first, in the order posted; without a bus it is dropped.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    if (m_bus)
        for (const Waiting& notification : waiting)
            send(notification);
}

void NotificationRouter::post(const QString& title, const QString& body, const std::optional<QUrl>& reveal) {
    if (m_sink) {
        m_sink->deliver(title, body, reveal);
        return;
    }
    if (!m_known) {
        m_waiting.append({title, body, reveal});
        install();
        return;
    }
    if (m_bus) send({title, body, reveal});
}

void NotificationRouter::send(const Waiting& notification) {
    QDBusMessage call = QDBusMessage::createMethodCall(notifications, notificationsPath, notifications,
                                                       QStringLiteral("Notify"));
    // The body is plain text: characters a server could read as markup are
    // escaped. The names quoted in either (“…”) show their line breaks,
    // escape sequences and direction overrides as marks.
    // The icon is the desktop entry's, which the icon themes install.
    const std::optional<QUrl>& reveal = notification.reveal;
    call << QStringLiteral("Kestrove") << uint(0) << NotificationRouter::iconName
         << DisplayName::quoted(notification.title) << DisplayName::quoted(notification.body).toHtmlEscaped()
         << (reveal ? QStringList{QStringLiteral("default"), L("Open")} : QStringList{})
         << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry()}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, reveal](QDBusPendingCallWatcher* w) {
                         const QDBusPendingReply<uint> reply = *w;
                         if (!reply.isError() && reveal) m_reveals.insert(reply.value(), *reveal);
                         w->deleteLater();
                     });
}

void NotificationRouter::actionInvoked(uint id, const QString& action) {
    Q_UNUSED(action);
    const auto found = m_reveals.constFind(id);
    if (found == m_reveals.constEnd()) return;
    const QUrl url = *found;
    m_reveals.remove(id);
    if (QWidget* active = QApplication::activeWindow()) active->activateWindow();
    Reveal::reveal(url);
}

void NotificationRouter::closed(uint id, uint reason) {
    Q_UNUSED(reason);
    m_reveals.remove(id);
}

} // namespace kestrove
