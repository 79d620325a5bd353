#pragma once

#include <memory>
#include <optional>

struct wl_display;
struct wl_surface;

namespace kestrove {

// A blur behind windows from a Wayland compositor that offers one
// (org_kde_kwin_blur_manager, as KWin does). Everything is asked on an event
// queue of this class's own, so the connection's owner keeps its queue to
// itself, and nothing waits longer than the time it is given. Without
// Wayland support in the build no blur is ever offered. One thread (the
// main thread) uses it.
class WaylandBlur {
public:
    // Asks the display for its list of globals, without waiting for it.
    explicit WaylandBlur(wl_display* display);
    ~WaylandBlur();
    WaylandBlur(const WaylandBlur&) = delete;
    WaylandBlur& operator=(const WaylandBlur&) = delete;

    // Whether the compositor blurs behind surfaces that ask, once its list
    // of globals has come, waiting at most `milliseconds` for it; none when
    // it hasn't come in that time.
    std::optional<bool> offered(int milliseconds);
    // Asks for the blur behind the whole of `surface`. Nothing where the blur
    // isn't offered (or the list hasn't come yet).
    void blurBehind(wl_surface* surface);
    // Asks the compositor to stop blurring behind `surface`.
    void unset(wl_surface* surface);
    // Lets go of what was asked for a surface its owner has destroyed
    // (nothing more is said about the surface itself).
    void forget(wl_surface* surface);

    struct State; // the connection, its queue, the globals seen and the blurs asked for

private:
    std::unique_ptr<State> m_state;
};

} // namespace kestrove
