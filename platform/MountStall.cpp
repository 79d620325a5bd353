/*
 * Keeps one hook under a mutex, with an atomic flag so at() skips the lock while none is set.
 */
#include "platform/MountStall.h"

#include <atomic>
#include <mutex>

namespace kestrove::MountStall {
namespace {

std::atomic<bool> set{false};
std::mutex lock;
Hook& hook() {
    static Hook* h = new Hook;
    return *h;
}

} // namespace

void setHook(Hook h) {
    std::lock_guard guard(lock);
    set.store(bool(h), std::memory_order_relaxed);
    hook() = std::move(h);
}

void at(const QByteArray& path) {
    if (!set.load(std::memory_order_relaxed)) return;
    Hook h;
    {
        std::lock_guard guard(lock);
        h = hook();
    }
    // Run outside the lock, so a blocking hook doesn't hold up setHook().
    if (h) h(path);
}

} // namespace kestrove::MountStall
