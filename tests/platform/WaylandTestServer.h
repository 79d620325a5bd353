#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <memory>

struct wl_display;

namespace kestrove::test {

// A compositor of the test's own on a private socket pair: a wl_compositor
// whose surfaces do nothing, a seat, and (when asked) xdg_activation_v1,
// which answers each committed token request with "token-1", "token-2" …,
// or never, and (when asked) org_kde_kwin_blur_manager, whose requests it
// records. It runs on a thread of its own until it is destroyed.
class WaylandTestServer {
public:
    struct Options {
        bool activation = true; // offers xdg_activation_v1
        bool answers = true;    // sends `done` for a committed request
        bool blur = false;      // offers org_kde_kwin_blur_manager
    };
    // What one committed token request carried.
    struct Asked {
        QByteArray appId;
        uint32_t serial = 0;
        bool withSeat = false;
        bool withSurface = false;
    };

    explicit WaylandTestServer(Options options);
    ~WaylandTestServer();

    // The client's end: a raw connection as a toolkit would hold it. Null when
    // the server couldn't be made.
    wl_display* client() const;
    QList<Asked> asked() const;
    // The blur requests in the order they came: "create S", "set_region
    // whole" (no region) or "set_region R", "commit", "release", "unset S",
    // where S is the surface's object id and R the region's.
    QList<QByteArray> blurRequests() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace kestrove::test
