// The blur behind a surface, asked of a compositor of the test's own.
#include "platform/WaylandBlur.h"

#if KESTROVE_TEST_WAYLAND_SERVER && KESTROVE_WAYLAND_BLUR

#include "WaylandTestServer.h"
#include "WaylandTestToolkit.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

using namespace kestrove;
using kestrove::test::Toolkit;
using kestrove::test::WaylandTestServer;

namespace {

// Long enough for any loaded machine; a test that passes never waits it out.
constexpr int patience = 10000;

QByteArray idOf(wl_surface* surface) {
    return QByteArray::number(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)));
}

// Asking for the blur names the surface, covers all of it and commits; asking
// again changes the same blur; unsetting ends it. The toolkit's own queue is
// never handled here.
TEST(WaylandBlur, BlursTheWholeSurfaceUntilUnsetAndLeavesTheOwnersQueueAlone) {
    WaylandTestServer server({.blur = true});
    ASSERT_NE(server.client(), nullptr);
    Toolkit toolkit(server.client());
    ASSERT_NE(toolkit.surface, nullptr);
    bool ownerHandled = false;
    static const wl_callback_listener ownerListener = {[](void* data, wl_callback* callback, uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
    }};
    wl_callback_add_listener(wl_display_sync(toolkit.display), &ownerListener, &ownerHandled);

    WaylandBlur blur(toolkit.display);
    ASSERT_EQ(blur.offered(patience), std::optional<bool>(true));
    const QByteArray surface = idOf(toolkit.surface);
    blur.blurBehind(toolkit.surface);
    blur.blurBehind(toolkit.surface);
    blur.unset(toolkit.surface);
    EXPECT_FALSE(ownerHandled);
    // Answered after every request sent before it.
    wl_display_roundtrip(toolkit.display);
    EXPECT_TRUE(ownerHandled);
    EXPECT_EQ(server.blurRequests(),
              (QList<QByteArray>{"create " + surface, "set_region whole", "commit", "set_region whole",
                                 "commit", "release", "unset " + surface}));
}

// A surface its toolkit destroyed is let go of without a word about it;
// without the global nothing is asked.
TEST(WaylandBlur, ForgetsDestroyedSurfacesAndAsksNothingWhereNotOffered) {
    {
        WaylandTestServer server({.blur = true});
        ASSERT_NE(server.client(), nullptr);
        Toolkit toolkit(server.client());
        WaylandBlur blur(toolkit.display);
        ASSERT_EQ(blur.offered(patience), std::optional<bool>(true));
        const QByteArray surface = idOf(toolkit.surface);
        blur.blurBehind(toolkit.surface);
        wl_surface_destroy(toolkit.surface);
        blur.forget(toolkit.surface);
        toolkit.surface = nullptr;
        wl_display_roundtrip(toolkit.display);
        EXPECT_EQ(server.blurRequests(),
                  (QList<QByteArray>{"create " + surface, "set_region whole", "commit", "release"}));
    }
    {
        WaylandTestServer server({});
        ASSERT_NE(server.client(), nullptr);
        Toolkit toolkit(server.client());
        WaylandBlur blur(toolkit.display);
        EXPECT_EQ(blur.offered(patience), std::optional<bool>(false));
        blur.blurBehind(toolkit.surface);
        blur.unset(toolkit.surface);
        wl_display_roundtrip(toolkit.display);
        EXPECT_TRUE(server.blurRequests().isEmpty());
    }
}

} // namespace

#endif
