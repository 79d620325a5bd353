/*
 * Minimises other programs' windows and brings them back by asking the window manager over X11.
 * hideOthers walks the manager's window list, passes over this process's windows, docks and the
 * desktop, and records the rest in the list behind hidden; showHidden takes that list and asks for
 * the windows still there. Both send client messages to the root window, so the counts they return
 * are requests made, not changes confirmed. The recorded ids are held in memory without a lock, so
 * calls must not overlap between threads.
 */
#include "App/OtherWindows.h"

#include "Support/X11.h"

#include <QCoreApplication>
#include <QSet>
#include <cstring>
#include <utility>
#include <xcb/xcb.h>

namespace kestrove::OtherWindows {

namespace {

// The root of the first screen, or 0 when the server lists none; callers take 0 as nothing to work
// with.
xcb_window_t rootOf(xcb_connection_t* c) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem ? screens.data->root : 0;
}

// A property of 32-bit values (windows, atoms, cardinals); empty when absent.
QList<uint32_t> values(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type) {
    const xcb_atom_t atom = X11::existingAtom(c, name);
    if (atom == XCB_ATOM_NONE) return {};
    // The length is given in 32-bit units, so one reply carries at most 4096 values, or 16384
    // bytes.
    X11::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, 4096), nullptr));
    // Checked before the cast below: a property stored under another type is answered with that
    // type and no value.
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length comes in bytes, so 12 bytes make 3 values. The list copies them, because the data
    // belongs to the reply.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return QList<uint32_t>(data, data + count);
}

// Sends a window-manager request about `window` to the root window, as
// pagers and task bars do.
void request(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
             std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event;
    // Zeroed whole, so that the data words a caller doesn't give go out as 0.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    // data32 has five slots, so `data` may hold at most five values.
    int i = 0;
    for (const uint32_t value : data)
        event.data.data32[i++] = value;
    // The redirect mask is what brings the message to the window manager, which selects it on the
    // root window. This only queues the event; the callers flush once after their loops.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// The windows Hide Others put down, until Show All brings them back.
QList<uint32_t>& hidden() {
    static QList<uint32_t> windows;
    return windows;
}

} // namespace

bool available() {
    xcb_connection_t* const c = X11::connection();
    if (!c) return false;
    const xcb_window_t root = rootOf(c);
    // An empty list reads the same as a missing one, so both count as unavailable.
    return root && !values(c, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW).isEmpty();
}

int hideOthers(const QList<QWidget*>& own) {
    xcb_connection_t* const c = X11::connection();
    if (!c) return 0;
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t changeState = X11::existingAtom(c, "WM_CHANGE_STATE");
    if (!root || changeState == XCB_ATOM_NONE) return 0;
    QSet<uint32_t> ours;
    for (QWidget* widget : own)
        if (widget && widget->window()->testAttribute(Qt::WA_WState_Created))
            ours.insert(uint32_t(widget->window()->winId()));
    const uint32_t pid = uint32_t(QCoreApplication::applicationPid());
    const xcb_atom_t dock = X11::existingAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktop = X11::existingAtom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    int asked = 0;
    for (const uint32_t window : values(c, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        if (ours.contains(window)) continue;
        const QList<uint32_t> owner = values(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        // Spares windows of this process that are missing from `own`. A window that gives no
        // process id can be spared only by `own` or by its type.
        if (!owner.isEmpty() && owner.first() == pid) continue;
        const QList<uint32_t> types = values(c, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        if ((dock != XCB_ATOM_NONE && types.contains(dock)) ||
            (desktop != XCB_ATOM_NONE && types.contains(desktop)))
            continue;
        // Iconic state (3), the request of the window-manager conventions.
        request(c, root, window, changeState, {3});
        // Kept once even when it is put down twice before showHidden, though each request is
        // counted.
        if (!hidden().contains(window)) hidden().append(window);
        ++asked;
    }
    xcb_flush(c);
    return asked;
}

int showHidden() {
    xcb_connection_t* const c = X11::connection();
    // Emptied before the checks, so a window is asked back at most once for each time it was
    // recorded, even when this call gives up and returns 0.
    const QList<uint32_t> windows = std::exchange(hidden(), {});
    if (!c || windows.isEmpty()) return 0;
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t activate = X11::existingAtom(c, "_NET_ACTIVE_WINDOW");
    if (!root || activate == XCB_ATOM_NONE) return 0;
    const QList<uint32_t> listed = values(c, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    int asked = 0;
    for (const uint32_t window : windows) {
        if (!listed.contains(window)) continue; // closed meanwhile
        // Source 2: a request on the user's behalf, as a task bar makes it.
        request(c, root, window, activate, {2, XCB_CURRENT_TIME, 0});
        ++asked;
    }
    xcb_flush(c);
    return asked;
}

} // namespace kestrove::OtherWindows
