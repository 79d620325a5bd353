// A stand-in for another program's file dialog on an X11 display, for the
// dialog helper's test: it shows a window that says what it is (window role
// and title), makes it the active window, presses Ctrl+Alt+G as the user
// would, and prints what arrives: the keys typed into it and the text a
// paste would bring. It exits once Return arrives (status 0), or after
// `seconds` without it (status 1, having printed what it got).
// Usage: FakeFileDialog ROLE TITLE SECONDS
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The connection atom(), keymap() and fake() work on, so main() must connect before it calls them.
xcb_connection_t* c;
xcb_window_t root;

// Looks up an atom by name and waits for the server's reply. The 0 (only_if_exists) makes the
// server create a name it doesn't know yet, so XCB_ATOM_NONE comes back only when the request
// itself fails.
xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

// A copy of the server's keyboard table: `per` keysyms for one keycode after another, starting at
// keycode `first`. If the table couldn't be read, `syms` stays empty and both lookups give 0.
struct Map {
    xcb_keycode_t first = 0;
    int per = 0;
    std::vector<xcb_keysym_t> syms;
    xcb_keysym_t sym(xcb_keycode_t code) const {
        // Reads the first column, the key without Shift, so Shift+A is found as 'a' and keyName()
        // adds the "shift+". With first 8 and per 7, keycode 10 reads index 14.
        const int i = (code - first) * per;
        return i >= 0 && i < int(syms.size()) ? syms[size_t(i)] : 0;
    }
    xcb_keycode_t code(xcb_keysym_t sym) const {
        // Searches every column and takes the lowest keycode that has the keysym; with first 8 and
        // per 7, index 15 gives 8 + 15 / 7 = 10. An empty table skips the loop, so `per` 0 never
        // divides. The 0 for "not found" can't be mistaken for a key, as X keycodes start at 8.
        for (size_t i = 0; i < syms.size(); ++i)
            if (syms[i] == sym) return xcb_keycode_t(first + int(i) / per);
        return 0;
    }
};

Map keymap() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    Map map;
    map.first = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 make 248, which still fits the request's one-byte count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, map.first, uint8_t(count)), nullptr);
    if (!r) return map;
    map.per = r->keysyms_per_keycode;
    // Points into the reply, so the keysyms are copied out before the reply is freed.
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(r);
    map.syms.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(r));
    free(r);
    return map;
}

// Queues one key event through the XTEST extension, which the server treats like real keyboard
// input, grabs included. XCB_CURRENT_TIME here means no delay. Nothing is sent until the
// connection is flushed.
void fake(uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Builds the printed name of a key: modifiers in a fixed order, then the key. 'v' with Control
// gives "ctrl+v"; Escape (0xff1b), which is not printable ASCII, gives "#65307". Other state bits,
// such as Caps Lock, are left out.
std::string keyName(xcb_keysym_t sym, uint16_t state) {
    std::string name;
    if (state & XCB_MOD_MASK_CONTROL) name += "ctrl+";
    if (state & XCB_MOD_MASK_1) name += "alt+";
    if (state & XCB_MOD_MASK_SHIFT) name += "shift+";
    if (sym == 0xff0d) return name + "return";
    if (sym >= 0x20 && sym < 0x7f) return name + char(sym);
    return name + "#" + std::to_string(sym);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    c = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even when it fails, so the error check is what tells. Status
    // 2 keeps a wrong call or an unreachable display apart from the test's own 0 and 1.
    if (xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root = screen->root;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t events =
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_EXPOSURE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const std::string role = argv[1], title = argv[2];
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte. `sizeof` counts
    // both zeros (11 + 1 + 11 + 1 = 24), where strlen() would stop after the first name.
    const char wmClass[] = "fake-dialog\0Fake-dialog";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    // With an empty ROLE the property isn't set at all, which makes a window without a role.
    if (!role.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("WM_WINDOW_ROLE"), XCB_ATOM_STRING, 8,
                            uint32_t(role.size()), role.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    xcb_map_window(c, w);
    xcb_flush(c);
    // No window manager here: the window makes itself the active one, and
    // takes the focus back until no other window asks for it any more.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &w);
    // Counts checks in a row that found the focus here. Ten of them, about half a second, end the
    // wait; losing the focus starts the count again. After 100 checks, about five seconds, the
    // test goes on regardless.
    int steady = 0;
    for (int i = 0; i < 100 && steady < 10; ++i) {
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const bool focused = f && f->focus == w;
        free(f);
        if (focused) {
            ++steady;
        } else {
            steady = 0;
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
            xcb_flush(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Map map = keymap();
    const xcb_keycode_t ctrl = map.code(0xffe3), alt = map.code(0xffe9), g = map.code('g');
    // The modifiers go down before G, so that G's press already carries both in its state.
    fake(XCB_KEY_PRESS, ctrl);
    fake(XCB_KEY_PRESS, alt);
    fake(XCB_KEY_PRESS, g);
    fake(XCB_KEY_RELEASE, g);
    // The user lets go a moment later.
    xcb_flush(c);
    // The flush above has to come before this pause: otherwise presses and releases would leave
    // together and the keys would not be held for this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fake(XCB_KEY_RELEASE, alt);
    fake(XCB_KEY_RELEASE, ctrl);
    xcb_flush(c);

    const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), into = atom("FAKE_PASTE");
    std::string keys, pasted;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[3]));
    int status = 1;
    while (std::chrono::steady_clock::now() < end && status) {
        // Polling doesn't block, so the deadline is checked even when nothing arrives.
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The top bit marks an event sent by another client. A selection's owner sends
        // SelectionNotify that way, so without the mask it would not match.
        const uint8_t type = e->response_type & ~0x80;
        if (type == XCB_KEY_PRESS) {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
            const xcb_keysym_t sym = map.sym(k->detail);
            if (sym < 0xffe1 || sym > 0xffee) { // modifiers alone are not keys
                keys += (keys.empty() ? "" : " ") + keyName(sym, k->state);
                if (sym == 'v' && (k->state & XCB_MOD_MASK_CONTROL))
                    xcb_convert_selection(c, w, clipboard, utf8, into, XCB_CURRENT_TIME);
                if (sym == 0xff0d) status = 0;
            }
        } else if (type == XCB_SELECTION_NOTIFY) {
            auto* s = reinterpret_cast<xcb_selection_notify_event_t*>(e);
            // No property means the owner refused the conversion or there is no owner; `pasted`
            // then stays as it is.
            if (s->property != XCB_NONE) {
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 1, w, into, XCB_ATOM_ANY, 0, 4096), nullptr);
                // The value has no terminating zero, so its length is passed along. The request
                // counts in four-byte units: 4096 of them read at most 16384 bytes.
                if (r)
                    pasted.assign(static_cast<const char*>(xcb_get_property_value(r)),
                                  size_t(xcb_get_property_value_length(r)));
                free(r);
            }
        }
        free(e);
        xcb_flush(c);
    }
    // A paste asked for at the end may still be on its way.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Runs only after Return, and only while no text has arrived; key presses in this time are
    // dropped.
    while (!status && pasted.empty() && std::chrono::steady_clock::now() < settle) {
        if (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & ~0x80) == XCB_SELECTION_NOTIFY) {
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 1, w, into, XCB_ATOM_ANY, 0, 4096), nullptr);
                if (r)
                    pasted.assign(static_cast<const char*>(xcb_get_property_value(r)),
                                  size_t(xcb_get_property_value_length(r)));
                free(r);
            }
            free(e);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::printf("keys: %s\npasted: %s\n", keys.c_str(), pasted.c_str());
    xcb_disconnect(c);
    return status;
}
