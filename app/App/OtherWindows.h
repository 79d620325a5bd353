#pragma once

#include <QList>
#include <QWidget>

namespace kestrove::OtherWindows {

// Whether other programs' windows can be put down here: an X11 window
// manager lists the managed windows (_NET_CLIENT_LIST). Never under Wayland,
// which lets no program reach another's windows.
bool available();

// Asks the window manager to minimise every window it lists that is not one
// of `own` nor of this process, leaving docks and the desktop alone, and
// remembers them for `showHidden`. Gives how many it asked for.
int hideOthers(const QList<QWidget*>& own);

// Asks the window manager to bring back the windows `hideOthers` put down
// that it still lists, and forgets them. Gives how many it asked for.
int showHidden();

} // namespace kestrove::OtherWindows
