/*
 * Asks KWin's blur protocol to blur what lies behind given surfaces. The constructor opens a
 * private registry listing whose callbacks bind the blur manager, and blurBehind() does nothing
 * until that list has come and names one. Each blurred surface has one blur object in a map, which
 * unset(), forget(), the manager's removal and the destructor release. Builds without the protocol
 * get methods that do nothing.
 */
#include "platform/WaylandBlur.h"

#if KESTROVE_WAYLAND_BLUR

#include "blur-client-protocol.h"

#include "platform/WaylandQueue.h"

#include <cstring>
#include <map>
#include <wayland-client.h>

namespace kestrove {

struct WaylandBlur::State : wayland::PrivateGlobals {
    org_kde_kwin_blur_manager* manager = nullptr;
    uint32_t managerName = 0;
    // The blur asked for each surface that has one.
    std::map<wl_surface*, org_kde_kwin_blur*> blurs;

    // Leaves the map empty, so a destructor running after the manager's removal finds nothing to
    // release twice.
    void releaseAll() {
        for (const auto& [surface, blur] : blurs)
            org_kde_kwin_blur_release(blur);
        blurs.clear();
    }
};

namespace blur {

void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* s = static_cast<WaylandBlur::State*>(data);
    if (std::strcmp(interface, org_kde_kwin_blur_manager_interface.name) == 0 && !s->manager) {
        s->manager = static_cast<org_kde_kwin_blur_manager*>(
            wl_registry_bind(registry, name, &org_kde_kwin_blur_manager_interface, 1));
        s->managerName = name;
    }
}

// The blur objects go together with their manager. If another manager is announced later it is
// bound afresh, and surfaces need a new blurBehind() call.
void registryGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* s = static_cast<WaylandBlur::State*>(data);
    if (s->manager && name == s->managerName) {
        s->releaseAll();
        org_kde_kwin_blur_manager_destroy(s->manager);
        s->manager = nullptr;
    }
}

const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

} // namespace blur

WaylandBlur::WaylandBlur(wl_display* display) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    if (display) s.open(display, &blur::registryListener, &s);
}

// Blur objects first, then the manager, and the connection's private part last, since the proxies
// are still used until then.
WaylandBlur::~WaylandBlur() {
    State& s = *m_state;
    if (!s.display) return;
    s.releaseAll();
    if (s.manager) org_kde_kwin_blur_manager_destroy(s.manager);
    s.close();
}

std::optional<bool> WaylandBlur::offered(int milliseconds) {
    State& s = *m_state;
    if (!s.display) return false;
    if (!s.listedWithin(milliseconds)) return std::nullopt;
    return s.manager != nullptr;
}

void WaylandBlur::blurBehind(wl_surface* surface) {
    State& s = *m_state;
    if (!s.display || !surface || !s.hasList || !s.manager) return;
    // The lookup inserts a null entry for a new surface, which the next line fills; a repeated
    // call finds the object and reuses it instead of creating a second one.
    org_kde_kwin_blur*& blur = s.blurs[surface];
    if (!blur) blur = org_kde_kwin_blur_manager_create(s.manager, surface);
    // No region stands for the whole surface; it takes effect with the
    // surface's next commit.
    org_kde_kwin_blur_set_region(blur, nullptr);
    org_kde_kwin_blur_commit(blur);
    wl_display_flush(s.display);
}

// The entry is dropped before the manager is checked, so the blur object is released even when
// there is no manager left to tell.
void WaylandBlur::unset(wl_surface* surface) {
    State& s = *m_state;
    if (!s.display || !surface) return;
    forget(surface);
    if (!s.manager) return;
    org_kde_kwin_blur_manager_unset(s.manager, surface);
    wl_display_flush(s.display);
}

// Releases the blur object without sending the manager a request that names the surface. Entries
// are keyed by address, so a destroyed surface must be forgotten, or a new one at the same address
// would be given the old object.
void WaylandBlur::forget(wl_surface* surface) {
    State& s = *m_state;
    const auto found = s.blurs.find(surface);
    if (found == s.blurs.end()) return;
    org_kde_kwin_blur_release(found->second);
    s.blurs.erase(found);
    wl_display_flush(s.display);
}

} // namespace kestrove

#else

namespace kestrove {

// Defined so that the destructor below can delete it through its unique_ptr; the pointer stays
// null in this build.
struct WaylandBlur::State {};

WaylandBlur::WaylandBlur(wl_display*) {}
WaylandBlur::~WaylandBlur() = default;
std::optional<bool> WaylandBlur::offered(int) {
    return false;
}
void WaylandBlur::blurBehind(wl_surface*) {}
void WaylandBlur::unset(wl_surface*) {}
void WaylandBlur::forget(wl_surface*) {}

} // namespace kestrove

#endif
