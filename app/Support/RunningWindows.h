#pragma once

#include <QList>
#include <QString>
#include <sys/types.h>

namespace kestrove {

// The top-level windows of other programs as the window manager lists them,
// and the polite way to close one: the request the window's own close button
// makes, which the program may answer with its own questions. Works on an
// X11 display (also XWayland programs under a Wayland desktop, as far as the
// compositor lists them); elsewhere nothing is listed. Main thread only.
namespace RunningWindows {

struct Window {
    quint32 id = 0;
    pid_t pid = 0;
    QString application; // the program's class name, else the window's title
    bool operator==(const Window&) const = default;
};

QList<Window> list();
// Asks the window manager to close `window`; false without a display.
bool requestClose(quint32 window);

} // namespace RunningWindows
} // namespace kestrove
