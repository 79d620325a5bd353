// Activation tokens asked of a compositor of the test's own.
#include "platform/WaylandActivation.h"

#if KESTROVE_TEST_WAYLAND_SERVER

#include "WaylandTestServer.h"
#include "WaylandTestToolkit.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <wayland-client.h>

using namespace kestrove;
using kestrove::test::Toolkit;
using kestrove::test::WaylandTestServer;

namespace {

// Long enough for any loaded machine; a test that passes never waits it out.
constexpr int patience = 10000;

TEST(WaylandActivation, TokenCarriesTheSerialSurfaceAndAppIdAndTheOwnersQueueIsLeftAlone) {
    WaylandTestServer server({});
    ASSERT_NE(server.client(), nullptr);
    Toolkit toolkit(server.client());
    ASSERT_NE(toolkit.surface, nullptr);
    ASSERT_NE(toolkit.seat, nullptr);

    // An answer waiting on the toolkit's own queue, which only the toolkit may handle.
    bool ownerHandled = false;
    static const wl_callback_listener ownerListener = {[](void* data, wl_callback* callback, uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
    }};
    wl_callback_add_listener(wl_display_sync(toolkit.display), &ownerListener, &ownerHandled);

    WaylandActivation activation(toolkit.display);
    EXPECT_EQ(activation.offered(patience), std::optional<bool>(true));
    EXPECT_TRUE(activation.hasSeat());
    std::unique_ptr<WaylandActivation::Request> request =
        activation.request(toolkit.surface, toolkit.seat, 42, "app.kestrove.Kestrove");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->wait(patience), "token-1");

    const QList<WaylandTestServer::Asked> asked = server.asked();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].appId, "app.kestrove.Kestrove");
    EXPECT_EQ(asked[0].serial, 42u);
    EXPECT_TRUE(asked[0].withSeat);
    EXPECT_TRUE(asked[0].withSurface);

    EXPECT_FALSE(ownerHandled);
    wl_display_roundtrip(toolkit.display);
    EXPECT_TRUE(ownerHandled);
}

// Two launches whose workers wait at once each get the token asked for them.
TEST(WaylandActivation, RequestsWaitedForAtOnceEachGetTheirOwnToken) {
    WaylandTestServer server({});
    ASSERT_NE(server.client(), nullptr);
    WaylandActivation activation(server.client());
    ASSERT_EQ(activation.offered(patience), std::optional<bool>(true));
    std::unique_ptr<WaylandActivation::Request> first = activation.request(nullptr, nullptr, 0, "one");
    std::unique_ptr<WaylandActivation::Request> second = activation.request(nullptr, nullptr, 0, "two");
    ASSERT_TRUE(first && second);
    QByteArray firstToken;
    std::thread other([&] { firstToken = first->wait(patience); });
    const QByteArray secondToken = second->wait(patience);
    other.join();
    EXPECT_EQ(firstToken, "token-1");
    EXPECT_EQ(secondToken, "token-2");
    const QList<WaylandTestServer::Asked> asked = server.asked();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].appId, "one");
    EXPECT_FALSE(asked[0].withSeat); // no input to name: no serial sent
    EXPECT_FALSE(asked[0].withSurface);
}

// Without the global nothing is asked; a compositor that never answers
// holds a launch only for the time it is given.
TEST(WaylandActivation, NoTokenWhereNotOfferedOrNeverAnswered) {
    {
        WaylandTestServer server({.activation = false});
        ASSERT_NE(server.client(), nullptr);
        WaylandActivation activation(server.client());
        EXPECT_EQ(activation.offered(patience), std::optional<bool>(false));
        EXPECT_EQ(activation.request(nullptr, nullptr, 0, "app.kestrove.Kestrove"), nullptr);
        EXPECT_TRUE(server.asked().isEmpty());
    }
    {
        WaylandTestServer server({.answers = false});
        ASSERT_NE(server.client(), nullptr);
        WaylandActivation activation(server.client());
        ASSERT_EQ(activation.offered(patience), std::optional<bool>(true));
        std::unique_ptr<WaylandActivation::Request> request =
            activation.request(nullptr, nullptr, 0, "app.kestrove.Kestrove");
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->wait(20), QByteArray());
    }
}

} // namespace

#endif
