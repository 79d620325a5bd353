#include "Browser/PaneServices.h"

#include <QApplication>
#include <QElapsedTimer>

namespace kestrove {

PaneServices& PaneServices::application() {
    static PaneServices services;
    return services;
}

double PaneServices::monotonicSeconds() const {
    if (clock) return clock->monotonicSeconds();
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

} // namespace kestrove
