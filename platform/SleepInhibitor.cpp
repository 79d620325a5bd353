#include "platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <unistd.h>

namespace kestrove {

namespace {
std::atomic<int> held{0};
}

class SleepInhibitor::Token {
public:
    ~Token() {
        *m_ended = true;
        if (m_fd >= 0) {
            ::close(m_fd);
            --held;
        }
    }
    void take(int fd) {
        if (fd < 0) return;
        m_fd = fd;
        ++held;
    }
    std::shared_ptr<bool> ended() const { return m_ended; }

private:
    int m_fd = -1;
    std::shared_ptr<bool> m_ended = std::make_shared<bool>(false);
};

std::shared_ptr<SleepInhibitor::Token> SleepInhibitor::begin(const QString& reason) {
    auto token = std::make_shared<Token>();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return token;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Kestrove") << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    std::weak_ptr<Token> weak = token;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                         if (reply.isError()) return;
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
