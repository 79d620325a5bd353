#pragma once

// Waiting on an event queue of one's own on a connection another owner
// reads too. Only for sources built with wayland-client.

#include <QDeadlineTimer>
#include <cerrno>
#include <poll.h>
#include <wayland-client.h>

namespace kestrove::wayland {

// Runs the handlers of `queue` until `finished()` or the deadline. When
// nothing is queued it reads the connection the way every reader of a shared
// connection must (prepare, poll, then read or cancel), so events for other
// queues land where they belong and are never handled here. False once
// `finished()` is still false at the deadline or the connection failed.
template <typename Finished>
bool dispatchUntil(wl_display* display, wl_event_queue* queue, int milliseconds, Finished finished) {
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        if (wl_display_dispatch_queue_pending(display, queue) < 0) return false;
        if (finished()) return true;
        if (wl_display_prepare_read_queue(display, queue) != 0) continue; // something came meanwhile
        wl_display_flush(display);
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        const int ready = left == 0 ? 0 : ::poll(&socket, 1, left < 0 ? -1 : int(left));
        if (ready > 0) {
            if (wl_display_read_events(display) < 0) return false;
            continue;
        }
        const bool interrupted = ready < 0 && errno == EINTR;
        wl_display_cancel_read(display);
        if (interrupted) continue;
        if (wl_display_dispatch_queue_pending(display, queue) < 0) return false;
        return finished();
    }
}

// The globals of a connection, listed on an event queue of one's own so that
// the connection's other reader never handles their events.
struct PrivateGlobals {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr; // the display, its new objects on `queue`
    wl_registry* registry = nullptr;
    wl_callback* listed = nullptr; // answered once the globals have come
    bool hasList = false;

    // Asks for the globals; `listener` hears each one with `data`.
    void open(wl_display* connection, const wl_registry_listener* listener, void* data) {
        display = connection;
        queue = wl_display_create_queue(display);
        wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        wl_registry_add_listener(registry, listener, data);
        // Sent after the registry request, so it is answered after every global.
        listed = wl_display_sync(wrapper);
        static const wl_callback_listener listDone = {[](void* self, wl_callback* callback, uint32_t) {
            auto* globals = static_cast<PrivateGlobals*>(self);
            wl_callback_destroy(callback);
            globals->listed = nullptr;
            globals->hasList = true;
        }};
        wl_callback_add_listener(listed, &listDone, this);
        wl_display_flush(display);
    }

    // Lets the registry and the queue go, once what was bound from them is destroyed.
    void close() {
        if (listed) wl_callback_destroy(listed);
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        wl_display_flush(display);
        wl_event_queue_destroy(queue);
    }

    // Waits up to `milliseconds` for the first list, or, once it has come,
    // handles what came since (a global that went away); whether it has come.
    bool listedWithin(int milliseconds) {
        if (!hasList)
            dispatchUntil(display, queue, milliseconds, [this] { return hasList; });
        else
            wl_display_dispatch_queue_pending(display, queue);
        return hasList;
    }
};

} // namespace kestrove::wayland
