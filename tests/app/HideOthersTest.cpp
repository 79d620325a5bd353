// Hide Others puts the other programs' windows down through the X11 window
// manager, and Show All brings them back. Offscreen, and wherever no window
// manager lists the windows, the item is off. On X11 the test plays the other
// program and its window manager on a connection of its own
// (HideOthersX11.sh runs it on Xvfb).
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "Support/X11.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace kestrove {
namespace {

// The item of the window's application menu, validated as when it opens.
QAction* appMenuItem(QMainWindow* window, const QString& command) {
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->text().remove(u'&') == u"Kestrove") {
            Q_EMIT top->menu()->aboutToShow();
            for (QAction* action : top->menu()->actions())
                if (action->objectName() == command) return action;
        }
    return nullptr;
}

// Another program on the same display: a window of its own, a dock, and a
// window manager that lists them and reads the requests sent to it.
struct OtherProgram {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t window = 0;
    xcb_window_t dock = 0;
    struct Request {
        xcb_atom_t type;
        xcb_window_t window;
        uint32_t first;
    };
    QList<Request> requests;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    xcb_window_t makeWindow() {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const uint32_t pid = 1; // not this process
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        return w;
    }
    OtherProgram() {
        window = makeWindow();
        dock = makeWindow();
        const xcb_atom_t dockType = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &dockType);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
    ~OtherProgram() {
        xcb_delete_property(c, root, atom("_NET_CLIENT_LIST"));
        xcb_disconnect(c);
    }
    void list(const QList<xcb_window_t>& windows) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            uint32_t(windows.size()), windows.constData());
        xcb_flush(c);
    }
    // Reads every request the program sent before this call; true when one
    // of that type came. A round trip on the program's own connection has
    // the server handle what it sent, one on this connection brings the
    // events that caused.
    bool received(xcb_atom_t type) {
        xcb_connection_t* const own = X11::connection();
        std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                requests.append({message->type, message->window, message->data.data32[0]});
            }
            std::free(event);
        }
        for (const Request& r : requests)
            if (r.type == type) return true;
        return false;
    }
};

TEST(HideOthers, PutsOtherProgramsWindowsDownAndShowAllBringsThemBack) {
    test::closeWindowsAndForget();
    const test::ShellWiring wiring;
    test::routeCommandsThroughWindows();
    test::TempDir dir;
    BrowserWindowController* controller = BrowserWindowController::open(dir.url({}, true));
    ASSERT_TRUE(controller);
    QMainWindow* window = controller->window();
    window->show();
    ASSERT_TRUE(test::waitFor([&] { return controller->folder()->isListed(); }));

    QAction* hideOthers = appMenuItem(window, QStringLiteral("hideOtherApplications:"));
    ASSERT_TRUE(hideOthers);
    EXPECT_EQ(hideOthers->text(), QStringLiteral("Hide Others"));
    EXPECT_EQ(hideOthers->shortcut(), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H));
    if (QGuiApplication::platformName() != u"xcb") {
        // No window manager to ask: the item is there and off.
        EXPECT_FALSE(hideOthers->isEnabled());
        test::closeWindowsAndForget();
        return;
    }

    OtherProgram other;
    ASSERT_FALSE(xcb_connection_has_error(other.c));
    // Without the window manager's list of windows, nothing can be asked.
    EXPECT_FALSE(appMenuItem(window, QStringLiteral("hideOtherApplications:"))->isEnabled());
    other.list({other.window, other.dock, xcb_window_t(window->winId())});
    EXPECT_TRUE(appMenuItem(window, QStringLiteral("hideOtherApplications:"))->isEnabled());

    // The key, pressed in the window.
    QApplication::setActiveWindow(window);
    controller->folder()->focusFileView();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier | Qt::ControlModifier);
    const xcb_atom_t changeState = other.atom("WM_CHANGE_STATE");
    ASSERT_TRUE(other.received(changeState));
    QList<xcb_window_t> minimised;
    for (const auto& r : other.requests)
        if (r.type == changeState) {
            EXPECT_EQ(r.first, 3u); // iconic
            minimised.append(r.window);
        }
    // The other program's window; not the dock, not this program's own.
    EXPECT_EQ(minimised, QList<xcb_window_t>{other.window});
    EXPECT_FALSE(window->isMinimized());

    QAction* showAll = appMenuItem(window, QStringLiteral("unhideAllApplications:"));
    ASSERT_TRUE(showAll && showAll->isEnabled());
    other.requests.clear();
    showAll->trigger();
    const xcb_atom_t activate = other.atom("_NET_ACTIVE_WINDOW");
    ASSERT_TRUE(other.received(activate));
    QList<xcb_window_t> brought;
    for (const auto& r : other.requests)
        if (r.type == activate) brought.append(r.window);
    EXPECT_EQ(brought, QList<xcb_window_t>{other.window});
    test::closeWindowsAndForget();
}

} // namespace
} // namespace kestrove
