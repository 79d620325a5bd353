#include "Support/SystemWake.h"

#include "Support/DiskSpace.h"
#include "Support/LiveSearches.h"
#include "platform/WorkPools.h"

#include <QDBusConnection>

namespace kestrove {

SystemWake& SystemWake::shared() {
    static SystemWake* instance = new SystemWake; // kept until quit
    return *instance;
}

SystemWake::SystemWake() {
    connect(this, &SystemWake::woke, this, [] {
        LiveSearches::shared().startCounting();
        DiskSpace::shared().readAgain();
    });
}

void SystemWake::install() {
    if (m_installed) return;
    m_installed = true;
    // Reaching the system bus the first time waits: on a worker.
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::systemBus().isConnected(); },
        [this](bool connected) {
            if (!connected) return;
            // Any sender: naming logind's service would look its owner up, a call that waits.
            QDBusConnection::systemBus().connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"), this,
                                                 SLOT(prepareForSleep(bool)));
        });
}

void SystemWake::prepareForSleep(bool sleeping) {
    if (!sleeping) Q_EMIT woke();
}

} // namespace kestrove
