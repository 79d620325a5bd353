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

namespace kestrove {

NotificationRouter& NotificationRouter::shared() {
    static auto* router = new NotificationRouter;
    return *router;
}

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
    // server's name up) wait for the bus: on a worker. The router is kept until quit.
    WorkPools::run(WorkPools::system(), [this] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        bus.connect(notifications, notificationsPath, notifications, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(notifications, notificationsPath, notifications, QStringLiteral("NotificationClosed"),
                    this, SLOT(closed(uint, uint)));
    });
}

void NotificationRouter::post(const QString& title, const QString& body, const std::optional<QUrl>& reveal) {
    if (m_sink) {
        m_sink->deliver(title, body, reveal);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    install();
    QDBusMessage call = QDBusMessage::createMethodCall(notifications, notificationsPath, notifications,
                                                       QStringLiteral("Notify"));
    // The body is plain text: characters a server could read as markup are
    // escaped. The names quoted in either (“…”) show their line breaks,
    // escape sequences and direction overrides as marks.
    // The icon is the desktop entry's, which the icon themes install.
    call << QStringLiteral("Kestrove") << uint(0) << NotificationRouter::iconName
         << DisplayName::quoted(title) << DisplayName::quoted(body).toHtmlEscaped()
         << (reveal ? QStringList{QStringLiteral("default"), L("Open")} : QStringList{})
         << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry()}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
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
