#include "platform/WaylandActivation.h"

#if KESTROVE_WAYLAND_ACTIVATION

#include "xdg-activation-v1-client-protocol.h"

#include "platform/WaylandQueue.h"

#include <cstring>
#include <wayland-client.h>

namespace kestrove {

using wayland::dispatchUntil;

struct WaylandActivation::State : wayland::PrivateGlobals {
    xdg_activation_v1* activation = nullptr;
    uint32_t activationName = 0;
    bool hasSeat = false;
};

// The token's listener holds this object's address, so it must stay in place while the token
// lives; the Request therefore owns it through a pointer.
struct WaylandActivation::Request::State {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    xdg_activation_token_v1* token = nullptr;
    bool done = false;
    QByteArray text;
};

namespace {

// Binds only the first manager announced, at version 1, and keeps its global name, the one thing a
// later removal is reported by. A seat is noted but not bound.
void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* s = static_cast<WaylandActivation::State*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !s->activation) {
        s->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
        s->activationName = name;
    } else if (std::strcmp(interface, "wl_seat") == 0) {
        s->hasSeat = true;
    }
}

// With the pointer cleared, offered() answers false and request() null, and the destructor doesn't
// destroy the manager a second time.
void registryGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* s = static_cast<WaylandActivation::State*>(data);
    if (s->activation && name == s->activationName) {
        xdg_activation_v1_destroy(s->activation);
        s->activation = nullptr;
    }
}

const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

// `done` is kept apart from the text, so that an empty token still ends the wait.
void tokenDone(void* data, xdg_activation_token_v1*, const char* token) {
    auto* s = static_cast<WaylandActivation::Request::State*>(data);
    s->text = QByteArray(token ? token : "");
    s->done = true;
}

const xdg_activation_token_v1_listener tokenListener = {tokenDone};

} // namespace

WaylandActivation::WaylandActivation(wl_display* display) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    if (display) s.open(display, &registryListener, &s);
}

WaylandActivation::~WaylandActivation() {
    State& s = *m_state;
    if (!s.display) return;
    if (s.activation) xdg_activation_v1_destroy(s.activation);
    s.close();
}

// False means there is no display or the list came without a manager; none means only that the
// list isn't complete yet, so asking again later can give another answer.
std::optional<bool> WaylandActivation::offered(int milliseconds) {
    State& s = *m_state;
    if (!s.display) return false;
    if (!s.listedWithin(milliseconds)) return std::nullopt;
    return s.activation != nullptr;
}

bool WaylandActivation::hasSeat() const {
    return m_state->hasSeat;
}

std::unique_ptr<WaylandActivation::Request>
WaylandActivation::request(wl_surface* surface, wl_seat* seat, uint32_t serial, const QByteArray& appId) {
    State& s = *m_state;
    if (!s.display || !s.hasList || !s.activation) return nullptr;
    std::unique_ptr<Request> request(new Request);
    request->m_state = std::make_unique<Request::State>();
    Request::State& r = *request->m_state;
    r.display = s.display;
    // Each request answers on a queue of its own, so its waiting thread
    // handles only its own token.
    r.queue = wl_display_create_queue(s.display);
    // A new proxy inherits the queue of the one it is created from. The wrapper lets the token
    // start on its own queue without moving the shared manager; setting the queue after creation
    // could let its event land on the old one first.
    auto* activation = static_cast<xdg_activation_v1*>(wl_proxy_create_wrapper(s.activation));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(activation), r.queue);
    r.token = xdg_activation_v1_get_activation_token(activation);
    wl_proxy_wrapper_destroy(activation);
    xdg_activation_token_v1_add_listener(r.token, &tokenListener, &r);
    // A serial means something only together with its seat, so it is sent only when both are
    // given.
    if (seat && serial) xdg_activation_token_v1_set_serial(r.token, serial, seat);
    if (surface) xdg_activation_token_v1_set_surface(r.token, surface);
    if (!appId.isEmpty()) xdg_activation_token_v1_set_app_id(r.token, appId.constData());
    // The commit ends the description of the token, so serial, surface and app id must be set
    // before it. The flush sends it all now, as nothing here waits or dispatches.
    xdg_activation_token_v1_commit(r.token);
    wl_display_flush(s.display);
    return request;
}

// The token goes before its queue: a queue must outlive the proxies attached to it.
WaylandActivation::Request::~Request() {
    if (!m_state) return;
    if (m_state->token) xdg_activation_token_v1_destroy(m_state->token);
    if (m_state->queue) wl_event_queue_destroy(m_state->queue);
}

// An answer already received is returned without dispatching. Running out of time leaves the token
// in place, so a later call can still collect it.
QByteArray WaylandActivation::Request::wait(int milliseconds) {
    Request::State& r = *m_state;
    if (!r.done) dispatchUntil(r.display, r.queue, milliseconds, [&] { return r.done; });
    return r.done ? r.text : QByteArray();
}

} // namespace kestrove

#else

namespace kestrove {

// Empty, but defined: the destructors below delete through unique_ptr, which needs complete types.
// The pointers stay null, and no method here reads them.
struct WaylandActivation::State {};
struct WaylandActivation::Request::State {};

WaylandActivation::WaylandActivation(wl_display*) {}
WaylandActivation::~WaylandActivation() = default;
std::optional<bool> WaylandActivation::offered(int) {
    return false;
}
bool WaylandActivation::hasSeat() const {
    return false;
}
std::unique_ptr<WaylandActivation::Request> WaylandActivation::request(wl_surface*, wl_seat*, uint32_t,
                                                                       const QByteArray&) {
    return nullptr;
}
WaylandActivation::Request::~Request() = default;
QByteArray WaylandActivation::Request::wait(int) {
    return {};
}

} // namespace kestrove

#endif
