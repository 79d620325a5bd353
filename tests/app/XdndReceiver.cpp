/*
 * Plays the receiving side of an X11 drag on a connection of its own. The constructor sets up the
 * atoms and the window, start() hands the connection to a thread in run(), and the destructor
 * joins that thread before closing it. run() goes from selection owner to positions, drop and data
 * requests, all under one deadline. It fills m_result and sets m_finished last, so the result may
 * be read only after finished() is true. pressAt() needs no receiver.
 */
#include "XdndReceiver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace kestrove::test {

namespace xdnd {

using Clock = std::chrono::steady_clock;

// XCB replies are malloc'ed and belong to the caller. The deleter is a function pointer, so each
// construction has to pass &std::free.
template <typename T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The 0 (only_if_exists) makes the server create a missing atom, so XCB_ATOM_NONE comes back only
// when the request failed.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t atom) {
    XReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr),
                                            &std::free);
    if (!reply) return {};
    // The name in the reply has no terminating zero, so its length is passed along.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_screen_t* firstScreen(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

// Coordinates are relative to the root window, and `at` counts for motion only; button events
// leave it at its default. For motion, detail 0 means an absolute position. Without the flush the
// request could stay in XCB's buffer.
void fakeInput(xcb_connection_t* c, uint8_t type, uint8_t detail, QPoint at = {}) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, firstScreen(c)->root, int16_t(at.x()),
                        int16_t(at.y()), XCB_NONE);
    xcb_flush(c);
}

// Waits for every request sent so far to be handled.
void roundTrip(xcb_connection_t* c) {
    // The server handles one connection's requests in order, so this reply proves the earlier ones
    // were processed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace xdnd

// Keeps the XCB types out of the header. It has no destructor: ~XdndReceiver closes the
// connection.
struct XdndReceiver::Display {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE, enter = XCB_ATOM_NONE, position = XCB_ATOM_NONE,
               status = XCB_ATOM_NONE, drop = XCB_ATOM_NONE, finished = XCB_ATOM_NONE, copy = XCB_ATOM_NONE,
               typeList = XCB_ATOM_NONE, directSave = XCB_ATOM_NONE, text = XCB_ATOM_NONE,
               bytes = XCB_ATOM_NONE, property = XCB_ATOM_NONE;

    // Slot 0 names the sender, as XDND wants; a, b and c2 fill slots 1, 2 and 4, and slot 3 stays
    // zero from the memset.
    void message(xcb_window_t to, xcb_atom_t type, uint32_t a, uint32_t b, uint32_t c2) const {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = to;
        event.type = type;
        event.data.data32[0] = window;
        event.data.data32[1] = a;
        event.data.data32[2] = b;
        event.data.data32[4] = c2;
        // With an empty event mask the event goes to the client that created the window.
        xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    // No value means the property does not exist; an existing but empty one gives an empty array.
    // The length limit counts 4-byte units, so it allows 256 MiB.
    std::optional<QByteArray> readProperty(xcb_window_t on, xcb_atom_t name, bool remove) const {
        xdnd::XReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                c, xcb_get_property(c, remove, on, name, XCB_ATOM_ANY, 0, 64 * 1024 * 1024), nullptr),
            &std::free);
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    }
};

XdndReceiver::XdndReceiver(QPoint origin, QByteArray target) : m_origin(origin), m_target(std::move(target)) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even on failure, and it must still be released. m_display
        // stays null, which start() and the destructor check.
        xcb_disconnect(c);
        return;
    }
    m_display = new Display;
    Display& d = *m_display;
    d.c = c;
    d.selection = xdnd::internAtom(c, "XdndSelection");
    d.enter = xdnd::internAtom(c, "XdndEnter");
    d.position = xdnd::internAtom(c, "XdndPosition");
    d.status = xdnd::internAtom(c, "XdndStatus");
    d.drop = xdnd::internAtom(c, "XdndDrop");
    d.finished = xdnd::internAtom(c, "XdndFinished");
    d.copy = xdnd::internAtom(c, "XdndActionCopy");
    d.typeList = xdnd::internAtom(c, "XdndTypeList");
    d.directSave = xdnd::internAtom(c, "XdndDirectSave0");
    d.text = xdnd::internAtom(c, "text/plain");
    d.bytes = xdnd::internAtom(c, "application/octet-stream");
    d.property = xdnd::internAtom(c, "KESTROVE_TEST_DROP");
    xcb_screen_t* screen = xdnd::firstScreen(c);
    d.window = xcb_generate_id(c);
    // The values must follow the order of the mask bits: background, override-redirect, event
    // mask. Override-redirect keeps a window manager from moving the window away from the origin
    // that run() aims at.
    const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, d.window, screen->root, int16_t(origin.x()),
                      int16_t(origin.y()), 300, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Drag sources recognise a target by this property, whose value is the protocol version.
    const uint32_t version = 5;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, d.window, xdnd::internAtom(c, "XdndAware"), XCB_ATOM_ATOM,
                        32, 1, &version);
    xcb_map_window(c, d.window);
    xdnd::roundTrip(c);
    m_ready = true;
}

XdndReceiver::~XdndReceiver() {
    // The thread uses the connection and m_display, so it has to end first. This can block for
    // what is left of run()'s deadline.
    if (m_thread.joinable()) m_thread.join();
    if (!m_display) return;
    // Never leave the button held for the tests that follow.
    xdnd::fakeInput(m_display->c, XCB_BUTTON_RELEASE, 1);
    xdnd::roundTrip(m_display->c);
    xcb_disconnect(m_display->c);
    delete m_display;
}

// Call it once, since assigning over a joinable std::thread terminates the program. Without a
// display no thread starts and finished() stays false, so check ready() first.
void XdndReceiver::start() {
    if (m_display) m_thread = std::thread([this] { run(); });
}

void XdndReceiver::run() {
    const Display& d = *m_display;
    xcb_connection_t* c = d.c;
    const auto deadline = xdnd::Clock::now() + std::chrono::seconds(30);
    // The failure text is stored before the atomic flag, so whoever sees the flag also sees the
    // complete result.
    const auto finish = [this](const char* failure) {
        m_result.failure = failure;
        m_finished = true;
    };

    // The drag has begun once its program owns the drag's selection.
    xcb_window_t owner = XCB_WINDOW_NONE;
    while (owner == XCB_WINDOW_NONE && xdnd::Clock::now() < deadline) {
        xdnd::XReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, d.selection), nullptr), &std::free);
        if (reply) owner = reply->owner;
        if (owner == XCB_WINDOW_NONE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (owner == XCB_WINDOW_NONE) return finish("no drag began");

    // Over the window: accept, and let go once a position came after an
    // accepting answer. The dragging program sends no new position while it
    // waits for an answer, so the pointer keeps moving until one comes.
    xcb_window_t source = XCB_WINDOW_NONE;
    std::optional<uint32_t> dropTime;
    int positions = 0;
    bool released = false;
    // Set a second back so that the first pass moves the pointer at once.
    auto lastMove = xdnd::Clock::now() - std::chrono::seconds(1);
    int moves = 0;
    while (!dropTime && xdnd::Clock::now() < deadline) {
        if (positions < 2 && xdnd::Clock::now() - lastMove > std::chrono::milliseconds(100)) {
            // The x offset alternates between 160 and 150, so each event really moves the pointer,
            // inside the 300 by 300 window.
            xdnd::fakeInput(c, XCB_MOTION_NOTIFY, 0, m_origin + QPoint(150 + (++moves % 2) * 10, 150));
            lastMove = xdnd::Clock::now();
        }
        // Polling instead of blocking lets the loop keep checking the deadline and the pointer
        // timer.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
        if (!event) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The mask strips the bit that marks events sent with SendEvent, as client messages from
        // other programs are.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        source = message->data.data32[0];
        if (message->type == d.position) {
            // Bit 1 accepts the drop, bit 2 asks for further positions; the zero rectangle names
            // no area to keep quiet in.
            d.message(source, d.status, 1 | 2, 0, d.copy);
            // The first position only gets an answer. The second proves that the source went on
            // after it, so the button goes up then, and only once.
            if (++positions >= 2 && !released) {
                xdnd::fakeInput(c, XCB_BUTTON_RELEASE, 1);
                released = true;
            }
        } else if (message->type == d.drop) {
            // The drop's timestamp, which ask() must pass on when it converts the selection.
            dropTime = message->data.data32[2];
        }
    }
    if (!dropTime) return finish("no drop came");

    if (const std::optional<QByteArray> types = d.readProperty(source, d.typeList, false))
        for (qsizetype i = 0; i + 4 <= types->size(); i += 4) {
            xcb_atom_t atom;
            std::memcpy(&atom, types->constData() + i, 4);
            m_result.offeredTypes.append(xdnd::atomName(c, atom));
        }
    // Must be read before the next call replaces the same property with the target. The target in
    // turn must be there before the direct save is asked for.
    m_result.name = d.readProperty(owner, d.directSave, false);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, d.directSave, d.text, 8, uint32_t(m_target.size()),
                        m_target.constData());

    // Asks for the drag's data of one type and waits for it.
    const auto ask = [&](xcb_atom_t type) -> std::optional<QByteArray> {
        xcb_convert_selection(c, d.window, d.selection, type, d.property, *dropTime);
        xcb_flush(c);
        while (xdnd::Clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c),
                                                                             &std::free);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            // The owner refused this type.
            if (notify->property == XCB_ATOM_NONE) return std::nullopt;
            // Removed on reading, because both requests use this same property.
            return d.readProperty(d.window, d.property, true);
        }
        return std::nullopt;
    };
    m_result.answer = ask(d.directSave);
    if (m_result.answer == QByteArray("F")) m_result.bytes = ask(d.bytes);
    // Comes after the last request, as the source may drop its data once told that the drag is
    // finished.
    d.message(source, d.finished, 1, d.copy, 0);
    // Empty even when the source refused a request; that shows as a missing answer or bytes.
    finish("");
}

// Moves first so that the press lands at `at`, and waits for the server before disconnecting. The
// button stays down until run() or the destructor releases it.
void pressAt(QPoint at) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        xdnd::fakeInput(c, XCB_MOTION_NOTIFY, 0, at);
        xdnd::fakeInput(c, XCB_BUTTON_PRESS, 1);
        xdnd::roundTrip(c);
    }
    xcb_disconnect(c);
}

} // namespace kestrove::test
