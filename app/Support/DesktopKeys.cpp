/*
 * Watches keys of the whole desktop, describes the active window and types key sequences into
 * other programs, over the connection that X11::connection() gives. A key passes through
 * keysymOf() and then keycodeOf(), since the server grabs and fakes key codes, not symbols. grab()
 * registers the code with the server and adds it to the list in grabs(); the event filter later
 * matches key presses against that list and queues the callback. type() sends fake presses and
 * releases through XTest and needs no earlier grab.
 */
#include "Support/DesktopKeys.h"

#include "Support/X11.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace kestrove::DesktopKeys {

namespace {


// The root of the display's first screen, 0 when the display lists none.
xcb_window_t keysRoot(xcb_connection_t* c) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem ? screens.data->root : 0;
}


// Reads at most 1024 four-byte units, so 4096 bytes; a longer value is cut there. A missing
// property, or one not made of bytes, gives an empty array.
QByteArray keysProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return {};
    X11::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// X keysyms of the keys a sequence names (Latin-1 letters are their own keysyms).
uint32_t keysymOf(int key) {
    switch (key) {
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    default:
        break;
    }
    // Qt numbers letters by their capitals, while the unshifted key carries the small letter's
    // keysym: Key_A (0x41) becomes 0x61. Shift comes separately, from the combination's modifiers.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t(key - Qt::Key_A + 'a');
    if (key >= 0x20 && key <= 0xff) return uint32_t(key);
    return 0;
}

constexpr uint32_t controlLeft = 0xffe3, shiftLeft = 0xffe1, altLeft = 0xffe9, superLeft = 0xffeb;
// Every modifier key the user may still hold from the press.
constexpr uint32_t heldModifiers[] = {0xffe1, 0xffe2, 0xffe3, 0xffe4, 0xffe9, 0xffea,
                                      0xffe7, 0xffe8, 0xffeb, 0xffec, 0xfe03};

// The first key code that gives the keysym without a modifier (level 0 of
// its group), else any that gives it; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t* c, uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    X11::Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr));
    if (!map) return 0;
    // The table is flat, with `per` keysyms for each key code. With a first code of 8 and 7
    // keysyms per code, a match at index 210 is row 30, level 0, so key code 38.
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    xcb_keycode_t any = 0;
    for (int code = 0; code < count; ++code)
        for (int level = 0; level < per; ++level)
            if (syms[code * per + level] == keysym) {
                if (level == 0) return xcb_keycode_t(first + code);
                if (!any) any = xcb_keycode_t(first + code);
            }
    return any;
}

bool hasXTest(xcb_connection_t* c) {
    // The connection owns this reply and keeps it, so it must not be freed, unlike the replies
    // held in X11::Reply.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    return ext && ext->present;
}

// A key held on the root window. `modifiers` is kept without the Caps Lock and Num Lock bits,
// because the filter strips those from an event before comparing.
struct Grab {
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
    std::function<void()> pressed;
};

QList<Grab>& grabs() {
    static QList<Grab> list;
    return list;
}

// The grabbed keys' presses reach Qt's connection as root-window events.
class GrabFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit only marks an event that another client sent, so it is masked off before the
        // type is compared.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Locks are cleared from the state, and 0xff drops the mouse button bits above the
        // modifiers. Control with Num Lock on arrives as 0x14 and compares as 0x04.
        const uint16_t locks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
        for (const Grab& grab : std::as_const(grabs()))
            if (press->detail == grab.keycode && (press->state & ~locks & 0xff) == grab.modifiers) {
                // A copy, because the queued call runs later, when an append may have moved the
                // list's entries.
                const std::function<void()> pressed = grab.pressed;
                // Handled after the event: the press may open windows of ours.
                QMetaObject::invokeMethod(
                    qApp, [pressed] { pressed(); }, Qt::QueuedConnection);
                return true;
            }
        return false;
    }
};

void keysSend(xcb_connection_t* c, uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

} // namespace

bool available() {
    xcb_connection_t* c = X11::connection();
    return c && hasXTest(c);
}

bool grab(const QKeySequence& key, std::function<void()> pressed) {
    xcb_connection_t* c = X11::connection();
    if (!c || key.isEmpty()) return false;
    // Only the first combination of the sequence is grabbed; further ones are ignored.
    const QKeyCombination combination = key[0];
    const xcb_keycode_t code = keycodeOf(c, keysymOf(combination.key()));
    if (!code) return false;
    uint16_t modifiers = 0;
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    if (m & Qt::ControlModifier) modifiers |= XCB_MOD_MASK_CONTROL;
    if (m & Qt::AltModifier) modifiers |= XCB_MOD_MASK_1;
    if (m & Qt::ShiftModifier) modifiers |= XCB_MOD_MASK_SHIFT;
    if (m & Qt::MetaModifier) modifiers |= XCB_MOD_MASK_4;
    const xcb_window_t root = keysRoot(c);
    // The same key with Caps Lock and Num Lock on, so that the locks don't hide it.
    const uint16_t lockSets[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    // The server matches a grab's modifiers exactly, so each lock state needs its own grab.
    // Control+Shift (0x05) is grabbed as 0x05, 0x07, 0x15 and 0x17.
    for (const uint16_t locks : lockSets) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, root, uint16_t(modifiers | locks), code,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer, as a refusal would otherwise turn up later as an event.
        // The error belongs to the caller, hence the free.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            return false; // another program has it
        }
    }
    // Installed once, by the first grab that succeeds, and kept from then on; a second filter
    // would be redundant as one goes through the whole list. qApp must exist by now.
    static GrabFilter* filter = [] {
        auto* f = new GrabFilter;
        qApp->installNativeEventFilter(f);
        return f;
    }();
    (void)filter;
    grabs().append({code, modifiers, std::move(pressed)});
    xcb_flush(c);
    return true;
}

std::optional<Window> activeWindow() {
    xcb_connection_t* c = X11::connection();
    if (!c) return std::nullopt;
    const xcb_window_t root = keysRoot(c);
    const xcb_atom_t active = X11::existingAtom(c, "_NET_ACTIVE_WINDOW");
    X11::Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
    xcb_window_t id = 0;
    // The format and length are checked before the value is read as a window id; an absent
    // property has format 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
        id = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    if (!id) {
        // No window manager says which: the window with the keyboard focus.
        X11::Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // Focus values 0 and 1 mean no window and the window under the pointer, so neither is a
        // real id.
        if (focus && focus->focus > 1 && focus->focus != root) id = focus->focus;
    }
    if (!id) return std::nullopt;
    Window window;
    window.id = id;
    const QByteArray wmClass = keysProperty(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS holds two strings, each ended by a zero byte: "editor\0Editor\0" splits into
    // "editor", "Editor" and an empty rest. value() gives an empty array for a part that isn't
    // there.
    const QList<QByteArray> parts = wmClass.split('\0');
    window.instance = parts.value(0);
    window.className = parts.value(1);
    window.role = keysProperty(c, id, X11::existingAtom(c, "WM_WINDOW_ROLE"), XCB_ATOM_STRING);
    const QByteArray title = keysProperty(c, id, X11::existingAtom(c, "_NET_WM_NAME"), X11::existingAtom(c, "UTF8_STRING"));
    window.title = title.isEmpty()
                       ? QString::fromLatin1(keysProperty(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                       : QString::fromUtf8(title);
    return window;
}

bool type(const QKeySequence& keys) {
    xcb_connection_t* c = X11::connection();
    if (!c || !hasXTest(c)) return false;
    // What the user still holds of the press would join the typed keys.
    X11::Reply<xcb_query_keymap_reply_t> down(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    // The key map has one bit per key code: code 37 is bit 5 of byte 4. Without a reply nothing is
    // released.
    for (const uint32_t modifier : heldModifiers) {
        const xcb_keycode_t code = keycodeOf(c, modifier);
        if (code && down && (down->keys[code / 8] & (1 << (code % 8)))) keysSend(c, XCB_KEY_RELEASE, code);
    }
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combination = keys[i];
        const xcb_keycode_t code = keycodeOf(c, keysymOf(combination.key()));
        // Keys are looked up one at a time, so the combinations before this one have already been
        // sent when false is returned.
        if (!code) return false;
        QList<xcb_keycode_t> modifiers;
        const Qt::KeyboardModifiers m = combination.keyboardModifiers();
        if (m & Qt::ControlModifier) modifiers.append(keycodeOf(c, controlLeft));
        if (m & Qt::ShiftModifier) modifiers.append(keycodeOf(c, shiftLeft));
        if (m & Qt::AltModifier) modifiers.append(keycodeOf(c, altLeft));
        if (m & Qt::MetaModifier) modifiers.append(keycodeOf(c, superLeft));
        for (xcb_keycode_t modifier : modifiers)
            if (modifier) keysSend(c, XCB_KEY_PRESS, modifier);
        keysSend(c, XCB_KEY_PRESS, code);
        keysSend(c, XCB_KEY_RELEASE, code);
        // Modifiers go up in reverse order, so that the next combination starts with none of them
        // down. Control+Shift+T is sent as Control, Shift and T down, then T, Shift and Control
        // up.
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            if (*it) keysSend(c, XCB_KEY_RELEASE, *it);
    }
    xcb_flush(c);
    return true;
}

} // namespace kestrove::DesktopKeys
