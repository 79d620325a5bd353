/*
 * Holds a sleep inhibition for as long as a shared token lives. The request goes out as an
 * asynchronous D-Bus call, so the token is returned before any answer and holds nothing until the
 * event loop delivers one. The reply handlers carry only a weak pointer: a live token takes over
 * the descriptor or request path, while a late answer is released on the spot. A missing system
 * bus or an error reply from logind leads to the desktop portal instead.
 */
#include "platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <unistd.h>

namespace kestrove {

namespace {
std::atomic<int> held{0};
}

// Owns what an answer brought, either a logind descriptor or a portal request path. Each
// successful take raises the shared count by one and the destructor lowers it by one, so the two
// must stay paired.
class SleepInhibitor::Token {
public:
    ~Token() {
        *m_ended = true;
        if (m_fd >= 0) {
            ::close(m_fd);
            --held;
        }
        if (!m_request.isEmpty()) {
            closeRequest(m_request);
            --held;
        }
    }
    void take(int fd) {
        if (fd < 0) return;
        m_fd = fd;
        ++held;
    }
    void takeRequest(const QString& path) {
        m_request = path;
        ++held;
    }
    std::shared_ptr<bool> ended() const { return m_ended; }

    // Ends the portal's inhibition that the request stands for.
    static void closeRequest(const QString& path) {
        // The reply isn't awaited, so a destructor that ends up here doesn't block on the session
        // bus.
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            portalService, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
    }
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

private:
    int m_fd = -1;
    QString m_request; // the portal's request object, while it inhibits
    std::shared_ptr<bool> m_ended = std::make_shared<bool>(false);
};

namespace {

// Where logind can't be reached (a sandbox, a session without the system
// bus), the desktop portal inhibits suspending and going idle until its
// request object is closed.
void askPortal(const std::weak_ptr<SleepInhibitor::Token>& weak, const QString& reason) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        SleepInhibitor::Token::portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    constexpr uint suspend = 4, idle = 8;
    // The flags combine to 4 | 8 = 12, asking for both in one request, so a single Close ends
    // both.
    call << QString() << uint(suspend | idle) << QVariantMap{{QStringLiteral("reason"), reason}};
    // The watcher has no parent; its handler frees it with deleteLater once the answer or error
    // has arrived.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusObjectPath> reply = *w;
                         if (reply.isError()) return;
                         const QString path = reply.value().path();
                         if (std::shared_ptr<SleepInhibitor::Token> token = weak.lock())
                             token->takeRequest(path);
                         else
                             SleepInhibitor::Token::closeRequest(path); // the work ended before the answer
                     });
}

} // namespace

std::shared_ptr<SleepInhibitor::Token> SleepInhibitor::begin(const QString& reason) {
    auto token = std::make_shared<Token>();
    // Capturing the shared pointer instead would keep the token alive until the reply came, even
    // after the caller had dropped it.
    std::weak_ptr<Token> weak = token;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        askPortal(weak, reason);
        return token;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Kestrove") << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak, reason](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                         if (reply.isError()) {
                             // No logind, or it refused: the portal, while the work lasts.
                             if (!weak.expired()) askPortal(weak, reason);
                             return;
                         }
                         // A duplicate of the descriptor: the reply's own closes with it.
                         const int fd = ::dup(reply.value().fileDescriptor());
                         if (fd < 0) return;
                         if (std::shared_ptr<Token> token = weak.lock())
                             token->take(fd);
                         else
                             ::close(fd); // the work ended before logind answered
                     });
    return token;
}

int SleepInhibitor::heldCount() {
    return held;
}

} // namespace kestrove
