#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QString>
#include <functional>
#include <optional>

namespace kestrove {

// A key of the whole desktop and typing into another program's window, on
// an X11 display: the key is grabbed on the root window, the keys are typed
// through the XTest extension as if the user pressed them. Elsewhere (a
// Wayland desktop) neither is offered. Main thread only.
namespace DesktopKeys {

// Whether this session can grab a key of the whole desktop and type into
// other programs: Qt runs on X11 and the display has the XTest extension.
bool available();

// Grabs the key on the root window (also with Caps Lock and Num Lock on);
// `pressed` runs on the main thread at each press, in any program. False
// when there is no X11 display or another program holds the key.
bool grab(const QKeySequence& key, std::function<void()> pressed);

// The window the window manager calls active, as it says of itself.
struct Window {
    quint32 id = 0;
    QByteArray instance;  // WM_CLASS, first part
    QByteArray className; // WM_CLASS, second part
    QByteArray role;      // WM_WINDOW_ROLE
    QString title;        // _NET_WM_NAME, else WM_NAME
    bool operator==(const Window&) const = default;
};
std::optional<Window> activeWindow();

// Types the keys into whatever has the keyboard focus, after letting go of
// the modifiers the user still holds. False without the XTest extension or
// when a key is on no key of the keyboard.
bool type(const QKeySequence& keys);

} // namespace DesktopKeys
} // namespace kestrove
