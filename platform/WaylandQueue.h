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

} // namespace kestrove::wayland
