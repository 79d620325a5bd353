#pragma once

#include <QHash>
#include <QUuid>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove {

class TransferContext;

// The pause switch of one transfer job, shared by the job's worker code and the
// row that shows the job (Pause, Resume, Stop). Hooks are told every change of
// state (true: paused, false: resumed); waiters block while the gate is paused.
// Safe to use from any thread; hooks and waiters are always called outside the
// lock, so a hook may call back into the gate.
class PauseGate {
public:
    using Hook = std::function<void(bool paused)>;

    PauseGate() = default;
    PauseGate(const PauseGate&) = delete;
    PauseGate& operator=(const PauseGate&) = delete;

    bool isPaused() const;
    // How many callers wait at the gate now.
    std::size_t waiting() const;
    void pause();
    void resume();

    // Adds a hook and returns its id; on a paused gate the hook is called with
    // true before this returns.
    QUuid registerHook(Hook hook);
    // Removes a hook; an unknown id is ignored. After this returns the hook
    // is never called again: calls running on other threads are waited for
    // (a hook may unregister itself, or another, from inside its call).
    void unregisterHook(const QUuid& id);

    // Returns at once when running; otherwise when resumed. With a context:
    // also when the context is (or becomes) cancelled, which resumes the gate
    // for everybody (all waiters wake, every hook is told false).
    void wait();
    void wait(const TransferContext& context);

    // Called by TransferContext::cancel(): resumes the gate when that context
    // is among the waiters.
    void contextCancelled(const TransferContext& context);

private:
    struct Waiter {
        const TransferContext* context = nullptr;
        bool released = false;
        std::condition_variable wake;
    };

    struct HookEntry {
        Hook hook;
        bool removed = false;
        std::vector<std::thread::id> callers; // threads inside a call of it now
    };
    using HookPointer = std::shared_ptr<HookEntry>;

    void set(bool paused);
    // Calls the hook unless it has been removed, noting the call for removal.
    void call(const HookPointer& entry, bool paused);

    mutable std::mutex m_lock;
    std::condition_variable m_hookDone;
    bool m_paused = false;
    std::list<Waiter*> m_waiters; // in the order they began waiting
    QHash<QUuid, HookPointer> m_hooks;
};

} // namespace kestrove
