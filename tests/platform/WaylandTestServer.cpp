/*
 * Runs a small Wayland compositor on its own thread, joined to one client by a socket pair, and
 * records what that client asks. The constructor registers globals, whose bind functions attach
 * handler tables to the new resources; libwayland then calls those handlers on the server thread.
 * For activation and blur, the State pointer travels as user data from the global to each object
 * made through it. Handlers append to the records under State's lock and the accessors copy them
 * under it. The records hold only what the server has already handled, so a test first waits for a
 * later reply, such as a token or a roundtrip.
 */
#include "WaylandTestServer.h"

#if KESTROVE_TEST_WAYLAND_SERVER

#include "xdg-activation-v1-server-protocol.h"
#if KESTROVE_WAYLAND_BLUR
#include "blur-server-protocol.h"
#endif

#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <wayland-client-core.h>
#include <wayland-server.h>

namespace kestrove::test {

// The options and both display pointers are set before the thread starts, so they are read without
// the lock. The two lists and the token count change while the server runs and need it.
struct WaylandTestServer::State {
    Options options;
    wl_display* server = nullptr;
    wl_display* client = nullptr;
    std::thread thread;
    mutable std::mutex lock;
    QList<Asked> asked;
    // Counts committed requests whether or not they are answered.
    int tokens = 0;
    QList<QByteArray> blurRequests;

    void record(const QByteArray& request) {
        std::lock_guard guard(lock);
        blurRequests.append(request);
    }
};

namespace {

// What a token request has been told so far.
struct TokenRequest {
    // Carried along so that commit, which is given only the token's resource, can reach the shared
    // records.
    WaylandTestServer::State* state = nullptr;
    WaylandTestServer::Asked asked;
};

// libwayland leaves a resource alive after a destructor request, so the handler has to destroy it.
// That also runs the resource's own destroy function, which for a token is forgetToken.
void destroyResource(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

// Entries left null abort the process when their request arrives. A test whose client attaches or
// commits a surface needs those handlers added here first.
const struct wl_surface_interface surfaceImplementation = [] {
    struct wl_surface_interface implementation {};
    implementation.destroy = destroyResource;
    return implementation;
}();

void createSurface(wl_client* client, wl_resource* compositor, uint32_t id) {
    wl_resource* surface =
        wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    wl_resource_set_implementation(surface, &surfaceImplementation, nullptr, nullptr);
}

// Changes to a region are accepted and dropped, so a client can build one, but its shape is not
// kept.
const struct wl_region_interface regionImplementation = [] {
    struct wl_region_interface implementation {};
    implementation.destroy = destroyResource;
    implementation.add = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {};
    implementation.subtract = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {};
    return implementation;
}();

void createRegion(wl_client* client, wl_resource* compositor, uint32_t id) {
    wl_resource* region =
        wl_resource_create(client, &wl_region_interface, wl_resource_get_version(compositor), id);
    wl_resource_set_implementation(region, &regionImplementation, nullptr, nullptr);
}

const struct wl_compositor_interface compositorImplementation = [] {
    struct wl_compositor_interface implementation {};
    implementation.create_surface = createSurface;
    implementation.create_region = createRegion;
    return implementation;
}();

void bindCompositor(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, int(version), id);
    wl_resource_set_implementation(resource, &compositorImplementation, nullptr, nullptr);
}

// Only release is handled, and binding sends no capabilities, so the seat serves as an object to
// name in a request and not as a source of input.
const struct wl_seat_interface seatImplementation = [] {
    struct wl_seat_interface implementation {};
    implementation.release = destroyResource;
    return implementation;
}();

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &wl_seat_interface, int(version), id);
    wl_resource_set_implementation(resource, &seatImplementation, nullptr, nullptr);
}

TokenRequest* tokenOf(wl_resource* resource) {
    return static_cast<TokenRequest*>(wl_resource_get_user_data(resource));
}

// A client without a seat doesn't send this request at all, and withSeat and serial then keep
// their defaults of false and 0.
void setSerial(wl_client*, wl_resource* token, uint32_t serial, wl_resource* seat) {
    tokenOf(token)->asked.serial = serial;
    tokenOf(token)->asked.withSeat = seat != nullptr;
}

void setAppId(wl_client*, wl_resource* token, const char* appId) {
    // The string belongs to the message being handled, so it is copied before the handler returns.
    tokenOf(token)->asked.appId = QByteArray(appId);
}

void setSurface(wl_client*, wl_resource* token, wl_resource* surface) {
    tokenOf(token)->asked.withSurface = surface != nullptr;
}

// The request is recorded before the answer goes out, so a client that holds its token will find
// the request in asked(). Appending and numbering share one lock, which keeps them in step:
// "token-2" belongs to asked[1].
void commit(wl_client*, wl_resource* token) {
    TokenRequest* request = tokenOf(token);
    WaylandTestServer::State& s = *request->state;
    QByteArray text;
    {
        std::lock_guard guard(s.lock);
        s.asked.append(request->asked);
        text = "token-" + QByteArray::number(++s.tokens);
    }
    // Without answers the request is still recorded and the client is left to run into its own
    // time limit.
    if (s.options.answers) xdg_activation_token_v1_send_done(token, text.constData());
}

// The entries are matched by position and must follow the protocol's order of requests: serial,
// app id, surface, commit, destroy.
const struct xdg_activation_token_v1_interface tokenImplementation = {setSerial, setAppId, setSurface, commit,
                                                                      destroyResource};

// Runs whenever the token's resource goes, whether the client destroyed it or the whole client was
// torn down, so the TokenRequest made in getToken is freed in both cases.
void forgetToken(wl_resource* resource) {
    delete tokenOf(resource);
}

void getToken(wl_client* client, wl_resource* activation, uint32_t id) {
    wl_resource* token = wl_resource_create(client, &xdg_activation_token_v1_interface, 1, id);
    auto* request = new TokenRequest;
    request->state = static_cast<WaylandTestServer::State*>(wl_resource_get_user_data(activation));
    wl_resource_set_implementation(token, &tokenImplementation, request, forgetToken);
}

// Does nothing, but the table needs an entry so that a client may use its token.
void activate(wl_client*, wl_resource*, const char*, wl_resource*) {}

const struct xdg_activation_v1_interface activationImplementation = {destroyResource, getToken, activate};

void bindActivation(wl_client* client, void* data, uint32_t, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &xdg_activation_v1_interface, 1, id);
    wl_resource_set_implementation(resource, &activationImplementation, data, nullptr);
}

#if KESTROVE_WAYLAND_BLUR

WaylandTestServer::State* stateOf(wl_resource* resource) {
    return static_cast<WaylandTestServer::State*>(wl_resource_get_user_data(resource));
}

QByteArray idOf(wl_resource* resource) {
    return QByteArray::number(wl_resource_get_id(resource));
}

// In the protocol's order: commit, set_region, release. A null region is how a client asks for the
// whole surface.
const struct org_kde_kwin_blur_interface blurImplementation = {
    [](wl_client*, wl_resource* blur) { stateOf(blur)->record("commit"); },
    [](wl_client*, wl_resource* blur, wl_resource* region) {
        stateOf(blur)->record(region ? "set_region " + idOf(region) : QByteArray("set_region whole"));
    },
    [](wl_client*, wl_resource* blur) {
        stateOf(blur)->record("release");
        wl_resource_destroy(blur);
    }};

const struct org_kde_kwin_blur_manager_interface blurManagerImplementation = {
    [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource* surface) {
        // Both ends of a connection use the same object id, so a test can compare this with the id
        // of its own proxy.
        stateOf(manager)->record("create " + idOf(surface));
        wl_resource* blur = wl_resource_create(client, &org_kde_kwin_blur_interface, 1, id);
        wl_resource_set_implementation(blur, &blurImplementation, stateOf(manager), nullptr);
    },
    [](wl_client*, wl_resource* manager, wl_resource* surface) {
        // Only noted here; the blur object lives on until its own release, which is recorded
        // separately.
        stateOf(manager)->record("unset " + idOf(surface));
    }};

void bindBlurManager(wl_client* client, void* data, uint32_t, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &org_kde_kwin_blur_manager_interface, 1, id);
    wl_resource_set_implementation(resource, &blurManagerImplementation, data, nullptr);
}

#endif

} // namespace

// If no socket pair can be made, both display pointers stay null: client() returns null and the
// destructor has nothing to undo.
WaylandTestServer::WaylandTestServer(Options options) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.options = options;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    s.server = wl_display_create();
    wl_global_create(s.server, &wl_compositor_interface, 4, nullptr, bindCompositor);
    wl_global_create(s.server, &wl_seat_interface, 5, nullptr, bindSeat);
    // The address of State stays valid for the handlers because it lives on the heap until after
    // the destructor's body has run.
    if (options.activation) wl_global_create(s.server, &xdg_activation_v1_interface, 1, &s, bindActivation);
#if KESTROVE_WAYLAND_BLUR
    if (options.blur)
        wl_global_create(s.server, &org_kde_kwin_blur_manager_interface, 1, &s, bindBlurManager);
#endif
    wl_client_create(s.server, ends[0]);
    s.client = wl_display_connect_to_fd(ends[1]);
    // Started last, because a server display must not be used from two threads at once. Connecting
    // the client above only wraps the socket and doesn't wait for an answer.
    s.thread = std::thread([server = s.server] { wl_display_run(server); });
}

// The loop is stopped and joined before this thread touches the server's objects. The client's
// connection closes here too, so anything a test made on it must be gone by then, which holds when
// the server is declared first. Clients are destroyed before the display they belong to.
WaylandTestServer::~WaylandTestServer() {
    State& s = *m_state;
    if (!s.server) return;
    wl_display_terminate(s.server);
    s.thread.join();
    if (s.client) wl_display_disconnect(s.client);
    wl_display_destroy_clients(s.server);
    wl_display_destroy(s.server);
}

wl_display* WaylandTestServer::client() const {
    return m_state->client;
}

QList<WaylandTestServer::Asked> WaylandTestServer::asked() const {
    std::lock_guard guard(m_state->lock);
    return m_state->asked;
}

QList<QByteArray> WaylandTestServer::blurRequests() const {
    std::lock_guard guard(m_state->lock);
    return m_state->blurRequests;
}

} // namespace kestrove::test

#endif
