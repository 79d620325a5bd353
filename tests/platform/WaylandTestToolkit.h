/*
 * Binds a compositor and a seat on a given connection and creates one surface, giving tests real
 * client objects to pass on. The constructor blocks until the globals have been announced; the
 * destructor drops the objects but leaves the connection open, so it must run before the
 * connection is closed.
 */
#pragma once

// The client's side of a test's compositor: what a toolkit holds.
#include <cstring>
#include <wayland-client.h>

namespace kestrove::test {

// What a toolkit holds: the compositor's surface and seat objects, bound on
// the connection's own queue.
struct Toolkit {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_seat* seat = nullptr;
    wl_surface* surface = nullptr;

    explicit Toolkit(wl_display* connection) : display(connection) {
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<Toolkit*>(data);
                if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                    self->compositor = static_cast<wl_compositor*>(
                        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
                else if (std::strcmp(interface, wl_seat_interface.name) == 0)
                    self->seat =
                        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        // The listener binds during this call, so the pointers are filled only once it returns. A
        // global that isn't offered leaves its pointer null.
        wl_display_roundtrip(display);
        if (compositor) surface = wl_compositor_create_surface(compositor);
    }
    ~Toolkit() {
        // A test that destroys the surface itself must set this to null, or it would be destroyed
        // twice.
        if (surface) wl_surface_destroy(surface);
        if (seat) wl_seat_destroy(seat);
        if (compositor) wl_compositor_destroy(compositor);
        wl_registry_destroy(registry);
    }
};

} // namespace kestrove::test
