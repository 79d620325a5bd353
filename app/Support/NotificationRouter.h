#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// Where notifications go in place of the desktop's notification service.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void deliver(const QString& title, const QString& body, const std::optional<QUrl>& reveal) = 0;
};

// Delivers the application's desktop notifications and turns a click on one
// that names a folder into a reveal of that folder. Main thread only.
class NotificationRouter : public QObject {
    Q_OBJECT
public:
    static NotificationRouter& shared();
    // The icon of the notifications: the one the program's desktop entry names.
    static inline const QString iconName = QStringLiteral("system-file-manager");
    // Listens for clicks on the application's notifications.
    void install();
    // Delivers one notification; without a notification service nothing shows.
    void post(const QString& title, const QString& body, const std::optional<QUrl>& reveal);
    // Delivers to `sink` instead of the desktop (tests); none goes back to the
    // desktop. The sink must outlive its use.
    void setSink(NotificationSink* sink) { m_sink = sink; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    bool m_installed = false;
    NotificationSink* m_sink = nullptr;
    QHash<uint, QUrl> m_reveals;
};

} // namespace kestrove
