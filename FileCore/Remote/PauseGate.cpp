#include "FileCore/Remote/PauseGate.h"

#include "FileCore/Remote/TransferContext.h"

#include <vector>

namespace kestrove {

bool PauseGate::isPaused() const {
    std::lock_guard guard(m_lock);
    return m_paused;
}

void PauseGate::pause() {
    set(true);
}

void PauseGate::resume() {
    set(false);
}

void PauseGate::set(bool paused) {
    std::list<Waiter*> woken;
    std::vector<Hook> hooks;
    {
        std::lock_guard guard(m_lock);
        if (m_paused == paused) return;
        m_paused = paused;
        if (!paused) woken.swap(m_waiters);
        hooks.reserve(size_t(m_hooks.size()));
        for (auto it = m_hooks.cbegin(); it != m_hooks.cend(); ++it)
            hooks.push_back(it.value());
    }
    for (const Hook& hook : hooks)
        hook(paused);
    for (Waiter* waiter : woken) {
        // Under the lock, so the waiter cannot leave (and free itself) before
        // it has been told.
        std::lock_guard guard(m_lock);
        waiter->released = true;
        waiter->wake.notify_one();
    }
}

QUuid PauseGate::registerHook(Hook hook) {
    const QUuid id = QUuid::createUuid();
    bool paused;
    Hook copy = hook;
    {
        std::lock_guard guard(m_lock);
        m_hooks.insert(id, std::move(hook));
        paused = m_paused;
    }
    if (paused && copy) copy(true);
    return id;
}

void PauseGate::unregisterHook(const QUuid& id) {
    std::lock_guard guard(m_lock);
    m_hooks.remove(id);
}

void PauseGate::wait() {
    std::unique_lock guard(m_lock);
    if (!m_paused) return;
    Waiter waiter;
    m_waiters.push_back(&waiter);
    waiter.wake.wait(guard, [&] { return waiter.released; });
}

void PauseGate::wait(const TransferContext& context) {
    {
        std::unique_lock guard(m_lock);
        if (!context.isCancelled()) {
            if (!m_paused) return;
            Waiter waiter;
            waiter.context = &context;
            m_waiters.push_back(&waiter);
            waiter.wake.wait(guard, [&] { return waiter.released; });
            if (!context.isCancelled()) return;
        }
    }
    // Cancelled before or while waiting: nobody stays suspended on this gate.
    set(false);
}

void PauseGate::contextCancelled(const TransferContext& context) {
    bool waiting = false;
    {
        std::lock_guard guard(m_lock);
        for (const Waiter* waiter : m_waiters)
            if (waiter->context == &context) waiting = true;
    }
    if (waiting) set(false);
}

} // namespace kestrove
