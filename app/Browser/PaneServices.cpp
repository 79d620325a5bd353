/*
 * Hands out the application's one set of services and supplies what happens where a place in it is
 * empty. Readings of time come from the installed clock, else from the system's. A location goes
 * to the installed desktop opener, else to xdg-open on a worker, so a slow start of that program
 * doesn't hold up the caller.
 */
#include "Browser/PaneServices.h"

#include "Design/OpenWith.h"
#include "platform/FileUrl.h"
#include "platform/SpawnProcess.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QElapsedTimer>

namespace kestrove {

PaneServices& PaneServices::application() {
    static PaneServices services;
    return services;
}

double PaneServices::monotonicSeconds() const {
    if (clock) return clock->monotonicSeconds();
    // Shared by all callers and started by the first fallback reading, so the seconds count from
    // then: only the difference between two readings means something.
    static QElapsedTimer timer;
    if (!timer.isValid()) timer.start();
    return double(timer.nsecsElapsed()) / 1e9;
}

Date PaneServices::now() const {
    return clock ? clock->now() : Date::now();
}

void PaneServices::beep() const {
    if (sounds)
        sounds->beep();
    else
        QApplication::beep();
}

void openOnDesktop(const QUrl& location) {
    if (DesktopOpener* const desktop = PaneServices::application().desktop) {
        desktop->open(location);
        return;
    }
    const QByteArray path = FileUrl::path(location);
    // Asked for as the user acts: what lets the application's window come to the front.
    const QByteArray startupId = OpenWith::newStartupId();
    // An argument list, never a shell line; the path is absolute.
    WorkPools::system()->start([path, startupId] {
        const QByteArray opener = QByteArrayLiteral("/usr/bin/xdg-open");
        const QList<std::pair<QByteArray, QByteArray>> environment = OpenWith::focusEnvironment(startupId);
        if (environment.isEmpty())
            SpawnProcess::run(opener, {path});
        else
            OpenWith::spawnDetached({opener, path}, {}, nullptr, environment);
    });
}

} // namespace kestrove
