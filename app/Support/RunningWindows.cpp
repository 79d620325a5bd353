/*
 * Asks the X server over xcb which windows there are and sends it requests to close one. list()
 * reads the window manager's list from the root window, then asks each window for its process and
 * its name. Both entry points give up early without a connection. Properties are read through
 * property(), whose null result covers an unknown atom, a failed request and a missing property
 * alike.
 */
#include "Support/RunningWindows.h"

#include "Support/X11.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace kestrove::RunningWindows {

namespace {

using X11::connection;
using X11::Reply;
constexpr auto atom = X11::existingAtom;

// A window property of up to `longs` 32-bit units; none when missing.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, uint32_t longs) {
    if (name == XCB_ATOM_NONE) return nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, longs), nullptr));
    // The server answers for a missing property with the type NONE and not with an error. A
    // property of another type than asked for comes back with its real type but no value, so
    // callers that need a number check format and length.
    if (!reply || reply->type == XCB_ATOM_NONE) return nullptr;
    return reply;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // The root of the first screen, or 0 when the server reports none.
    return screens.rem ? screens.data->root : 0;
}

} // namespace

QList<Window> list() {
    xcb_connection_t* c = connection();
    if (!c) return {};
    const xcb_window_t root = rootWindow(c);
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t wmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    // The limit is in 32-bit units and an id takes one, so at most 4096 windows are listed.
    const auto windows = property(c, root, clientList, XCB_ATOM_WINDOW, 4096);
    if (!windows || windows->format != 32) return {};
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(windows.get()));
    // The length is in bytes: 12 bytes hold 3 ids.
    const int count = xcb_get_property_value_length(windows.get()) / 4;
    QList<Window> result;
    for (int i = 0; i < count; ++i) {
        Window window;
        window.id = ids[i];
        if (const auto pid = property(c, ids[i], wmPid, XCB_ATOM_CARDINAL, 1);
            pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            window.pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(pid.get())));
        // A window without a usable process id is left out. This also covers one that closed after
        // the list was read, since its property can't be read any more.
        if (window.pid <= 0) continue;
        // WM_CLASS holds the instance and the class name, each ending in NUL.
        if (const auto cls = property(c, ids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256)) {
            const QByteArray both(static_cast<const char*>(xcb_get_property_value(cls.get())),
                                  xcb_get_property_value_length(cls.get()));
            // "editor", NUL, "Editor", NUL splits into "editor", "Editor" and an empty part, so
            // the class name is the second.
            const QList<QByteArray> parts = both.split('\0');
            if (parts.size() >= 2 && !parts[1].isEmpty())
                window.application = QString::fromLocal8Bit(parts[1]);
        }
        // The title stands in only when there is no class name. If that is missing too, the window
        // is still listed, with an empty name.
        if (window.application.isEmpty())
            if (const auto name = property(c, ids[i], wmName, utf8, 256))
                window.application =
                    QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                                      xcb_get_property_value_length(name.get()));
        result.append(window);
    }
    return result;
}

// True means that the request was sent, not that the window closed or that a window manager acted
// on it.
bool requestClose(quint32 window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // from a pager or taskbar: on the user's behalf
    // The message goes to the root window with the masks a window manager listens for there; the
    // window to close is named inside the event.
    xcb_send_event(c, 0, rootWindow(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush this one could wait until something else is sent.
    xcb_flush(c);
    return true;
}

} // namespace kestrove::RunningWindows
