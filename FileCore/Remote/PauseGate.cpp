/*
 * Holds worker threads back while a flag under m_lock says paused, and tells the hooks when it
 * changes. pause(), resume() and cancellation all end in set(), which flips the flag and gathers
 * hooks and waiters under the lock, then runs the hooks and releases the waiters after them.
 * Removal meets running calls through HookEntry: call() notes its thread there, and
 * unregisterHook() waits until other threads have left.
 */
#include "FileCore/Remote/PauseGate.h"

#include "FileCore/Remote/TransferContext.h"

#include <algorithm>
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
    std::vector<HookPointer> hooks;
    {
        std::lock_guard guard(m_lock);
        if (m_paused == paused) return;
        m_paused = paused;
        // Taking the list leaves m_waiters empty for waits that begin if a hook pauses the gate
        // again; the ones taken are released even so.
        if (!paused) woken.swap(m_waiters);
        hooks.reserve(size_t(m_hooks.size()));
        for (auto it = m_hooks.cbegin(); it != m_hooks.cend(); ++it)
            hooks.push_back(it.value());
    }
    for (const HookPointer& hook : hooks)
        call(hook, paused);
    for (Waiter* waiter : woken) {
        // Under the lock, so the waiter cannot leave (and free itself) before
        // it has been told.
        std::lock_guard guard(m_lock);
        waiter->released = true;
        waiter->wake.notify_one();
    }
}

void PauseGate::call(const HookPointer& entry, bool paused) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(m_lock);
        // The hook may have been unregistered since set() copied it and let go of the lock.
        if (entry->removed || !entry->hook) return;
        entry->callers.push_back(self);
    }
    entry->hook(paused);
    std::lock_guard guard(m_lock);
    // Erases one entry, not all of this thread's: a hook that calls pause() or resume() can be
    // inside itself twice.
    entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
    m_hookDone.notify_all();
}

QUuid PauseGate::registerHook(Hook hook) {
    const QUuid id = QUuid::createUuid();
    auto entry = std::make_shared<HookEntry>();
    entry->hook = std::move(hook);
    bool paused;
    {
        std::lock_guard guard(m_lock);
        m_hooks.insert(id, entry);
        paused = m_paused;
    }
    if (paused) call(entry, true);
    return id;
}

void PauseGate::unregisterHook(const QUuid& id) {
    HookPointer entry;
    {
        std::unique_lock guard(m_lock);
        entry = m_hooks.take(id);
        if (!entry) return;
        entry->removed = true;
        // Calls on other threads finish first; one on this thread (the hook
        // unregistering itself) is not waited for.
        const auto self = std::this_thread::get_id();
        m_hookDone.wait(guard, [&] {
            return std::all_of(entry->callers.begin(), entry->callers.end(),
                               [&](const std::thread::id& caller) { return caller == self; });
        });
    }
}

std::size_t PauseGate::waiting() const {
    std::lock_guard guard(m_lock);
    return m_waiters.size();
}

void PauseGate::wait() {
    std::unique_lock guard(m_lock);
    if (!m_paused) return;
    Waiter waiter;
    // The waiter lives on this stack; set() takes it off the list before `released` turns true, so
    // the list keeps no pointer to it afterwards.
    m_waiters.push_back(&waiter);
    waiter.wake.wait(guard, [&] { return waiter.released; });
}

void PauseGate::wait(const TransferContext& context) {
    {
        std::unique_lock guard(m_lock);
        // A contextCancelled() call that comes after this check must wait for the lock, which a
        // paused caller gives up only once it is listed.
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
