// A stand-in for systemd-logind's inhibitor list on the system bus (the bus
// of DBUS_SYSTEM_BUS_ADDRESS): Manager.Inhibit hands out the write end of a
// pipe and holds the lock until every copy of it is closed, as logind does;
// Manager.ListInhibitors lists the locks held, with the caller's uid and pid.
// Prints "ready" once the name is owned; ends when its input closes.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

struct Inhibitor {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
};

} // namespace

Q_DECLARE_METATYPE(Inhibitor)
Q_DECLARE_METATYPE(QList<Inhibitor>)

QDBusArgument& operator<<(QDBusArgument& out, const Inhibitor& lock) {
    out.beginStructure();
    out << lock.what << lock.who << lock.why << lock.mode << lock.uid << lock.pid;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Inhibitor& lock) {
    in.beginStructure();
    in >> lock.what >> lock.who >> lock.why >> lock.mode >> lock.uid >> lock.pid;
    in.endStructure();
    return in;
}

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int ends[2];
        if (::pipe(ends) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
            return {};
        }
        const QString caller = message().service();
        QDBusConnectionInterface* bus = connection().interface();
        const qint64 key = m_next++;
        m_held.insert(key, {what, who, why, mode, bus->serviceUid(caller).value(), bus->servicePid(caller).value()});
        // The lock ends when the reading end sees every writer gone.
        auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, key, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0) return;
            m_held.remove(key);
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
        });
        QDBusUnixFileDescriptor handed(ends[1]); // duplicates the descriptor
        ::close(ends[1]);
        return handed;
    }

    QList<Inhibitor> ListInhibitors() { return m_held.values(); }

private:
    QMap<qint64, Inhibitor> m_held;
    qint64 m_next = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Inhibitor>();
    qDBusRegisterMetaType<QList<Inhibitor>>();
    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager;
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "LoginManagerStandIn: can't serve on the system bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}

#include "LoginManagerStandIn.moc"
