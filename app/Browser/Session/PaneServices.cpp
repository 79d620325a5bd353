/*
 * Resolves the panes' replaceable services: an installed object is used when there is one,
 * otherwise the system's or desktop's own means. The application's set is created on first use and
 * shared by every caller.
 */
#include "Browser/Session/PaneServices.h"

#include "Support/Desk.h"

#include <QApplication>
#include <QElapsedTimer>

namespace kestrove {

PaneServices& PaneServices::application() {
    static PaneServices services;
    return services;
}

double PaneServices::monotonicSeconds() const {
    if (clock) return clock->monotonicSeconds();
    // Started by the first call, so fallback seconds count from there and only differences between
    // them mean anything.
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
    if (DesktopOpener* const desktop = PaneServices::application().desktop)
        desktop->open(location);
    else
        Desk::shared().open(location);
}

} // namespace kestrove
