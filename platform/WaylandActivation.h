#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>

struct wl_display;
struct wl_seat;
struct wl_surface;

namespace kestrove {

// Activation tokens of a Wayland compositor (xdg-activation-v1): a program
// started with one in XDG_ACTIVATION_TOKEN may bring its window to the
// front. Everything is asked and answered on event queues of this class's
// own, so the connection's owner keeps its queue to itself, and nothing
// waits longer than the time it is given. Without Wayland support in the
// build nothing is ever offered.
class WaylandActivation {
public:
    // A token asked for and not yet known. Its wait() runs on one thread at a
    // time (any thread: the launch's worker).
    class Request {
    public:
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        // The token, waiting at most `milliseconds` for the compositor's
        // answer; empty when none came in that time.
        QByteArray wait(int milliseconds);

        struct State; // what the compositor is asked and has answered

    private:
        friend class WaylandActivation;
        Request() = default;
        std::unique_ptr<State> m_state;
    };

    // Asks the display for its list of globals, without waiting for it.
    explicit WaylandActivation(wl_display* display);
    ~WaylandActivation();
    WaylandActivation(const WaylandActivation&) = delete;
    WaylandActivation& operator=(const WaylandActivation&) = delete;

    // Whether the compositor hands out activation tokens, once its list of
    // globals has come, waiting at most `milliseconds` for it; none when it
    // hasn't come in that time.
    std::optional<bool> offered(int milliseconds);
    // Whether the list names a seat (the user's keyboard and pointer).
    bool hasSeat() const;
    // Asks for a token for a program the user starts now: `serial` is that of
    // their latest input on `seat`, `surface` the window they acted in (either
    // may be missing), `appId` the asking application's desktop id. Doesn't
    // wait. Null when tokens aren't offered (or the list hasn't come yet).
    // The thread that calls offered().
    std::unique_ptr<Request> request(wl_surface* surface, wl_seat* seat, uint32_t serial,
                                     const QByteArray& appId);

    struct State; // the connection, its queue and the globals seen

private:
    std::unique_ptr<State> m_state;
};

} // namespace kestrove
