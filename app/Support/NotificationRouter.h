#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// Where notifications go in place of the desktop's notification service.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void deliver(const QString& title, const QString& body, const std::optional<QUrl>& reveal) = 0;
};

// Delivers the application's desktop notifications and turns a click on one
// that names a folder into a reveal of that folder. Main thread only. The
// session bus is first reached on a worker (the first connection waits for
// the bus): what is posted before the bus is known goes out once it is, in
// the order posted; without a bus, nothing is sent.
class NotificationRouter : public QObject {
    Q_OBJECT
public:
    static NotificationRouter& shared();
    // How the bus is reached, on a worker: the session bus, unless a test
    // gives another way.
    using Reach = std::function<QDBusConnection()>;
    explicit NotificationRouter(Reach reach = {}, QObject* parent = nullptr);
    // The icon of the notifications: the one the program's desktop entry names.
    static inline const QString iconName = QStringLiteral("system-file-manager");
    // Reaches the bus (once) and listens for clicks on the application's notifications.
    void install();
    // Delivers one notification (once the bus is known); without a
    // notification service nothing shows.
    void post(const QString& title, const QString& body, const std::optional<QUrl>& reveal);
    // Delivers to `sink` instead of the desktop (tests); none goes back to the
    // desktop. The sink must outlive its use.
    void setSink(NotificationSink* sink) { m_sink = sink; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    struct Waiting {
        QString title;
        QString body;
        std::optional<QUrl> reveal;
    };
    void reached(std::optional<QDBusConnection> bus);
    void send(const Waiting& notification);

    Reach m_reach;
    bool m_installed = false;
    // The bus once it is known to be there; none before, and without one.
    std::optional<QDBusConnection> m_bus;
    bool m_known = false;
    QList<Waiting> m_waiting; // posted before the bus was known, in order
    NotificationSink* m_sink = nullptr;
    QHash<uint, QUrl> m_reveals;
};

} // namespace kestrove
