#include "Support/DirectSave.h"

#include "Support/X11.h"

#include <algorithm>
#include <limits>

namespace kestrove::DirectSave {

namespace {

using X11::connection;
using X11::Reply;

// An atom, made when nobody has made it yet.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window that owns the drag's selection: the dragging program's drag
// window.
xcb_window_t dragWindow(xcb_connection_t* c) {
    const xcb_atom_t selection = atom(c, "XdndSelection");
    if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
}

std::optional<QByteArray> readProperty() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const xcb_window_t window = dragWindow(c);
    const xcb_atom_t name = atom(c, type);
    if (window == XCB_WINDOW_NONE || name == XCB_ATOM_NONE) return std::nullopt;
    // Names and URLs of up to 16 KiB; a longer one is no file name.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_ANY, 0, 4096), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8 || reply->bytes_after > 0)
        return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool writeProperty(const QByteArray& value) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    const xcb_window_t window = dragWindow(c);
    const xcb_atom_t name = atom(c, type);
    const xcb_atom_t text = atom(c, "text/plain");
    if (window == XCB_WINDOW_NONE || name == XCB_ATOM_NONE || text == XCB_ATOM_NONE) return false;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, name, text, 8, uint32_t(value.size()),
                        value.constData());
    xcb_flush(c);
    return true;
}

} // namespace

bool announce(const QByteArray& name) {
    return writeProperty(name);
}

std::optional<QByteArray> requestedTarget() {
    return readProperty();
}

int64_t largestAnswer() {
    xcb_connection_t* c = connection();
    if (!c) return std::numeric_limits<int64_t>::max();
    // In units of four bytes; a property change request has 24 bytes of its
    // own, the rest is kept as a margin.
    const int64_t largest = int64_t(xcb_get_maximum_request_length(c)) * 4;
    return std::max<int64_t>(0, largest - 1024);
}

std::optional<QByteArray> offeredName() {
    return readProperty();
}

bool setTarget(const QByteArray& url) {
    return writeProperty(url);
}

} // namespace kestrove::DirectSave
