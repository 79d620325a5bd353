/*
 * Keeps one process-wide list of windows: opened() appends, closed() removes, and allOpen() hands
 * out the live list, not a snapshot.
 */
#include "Browser/Pane/PaneWindow.h"

namespace kestrove {

namespace {
QList<PaneWindow*>& openPaneWindows() {
    static QList<PaneWindow*> list;
    return list;
}
} // namespace

const QList<PaneWindow*>& PaneWindow::allOpen() {
    return openPaneWindows();
}

void PaneWindow::opened() {
    openPaneWindows().append(this);
}

void PaneWindow::closed() {
    openPaneWindows().removeAll(this);
}

} // namespace kestrove
