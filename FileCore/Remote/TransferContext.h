#pragma once

#include "platform/Error.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove {

class PauseGate;

// Thrown when the operation's context was cancelled.
class CancelledError : public Error {
public:
    QString description() const override;
};

// What one operation on a server carries with it: its cancellation flag and
// the pause gate of the transfer job it belongs to (none outside a transfer).
// Passed by reference to every client call. `cancel()` may be called from any
// thread; every other member is safe to call from any thread too. Cancel
// always wins over a pause: a cancelled context never waits at the gate.
class TransferContext {
public:
    TransferContext() = default;
    explicit TransferContext(std::shared_ptr<PauseGate> gate);
    ~TransferContext();
    TransferContext(const TransferContext&) = delete;
    TransferContext& operator=(const TransferContext&) = delete;

    // Sets the flag, runs the cancel hooks and, when this context is waiting
    // at its gate, resumes the gate (so nothing stays suspended).
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Throws CancelledError when cancelled.
    void checkCancelled() const;
    // Blocks while the gate is paused; returns at once without a gate, when
    // running, or once cancelled (resuming the gate on the way).
    void waitIfPaused() const;
    // The pause point between items: waitIfPaused(), then checkCancelled().
    void checkpoint() const;

    PauseGate* pauseGate() const { return m_gate.get(); }
    const std::shared_ptr<PauseGate>& sharedPauseGate() const { return m_gate; }

    // A callback run once when the context is cancelled (at once, on the
    // registering thread, when it already is): clients use it to stop a
    // blocking request or child process. Runs outside any lock; must not block.
    using CancelHook = std::function<void()>;
    uint64_t addCancelHook(CancelHook hook) const;
    // After this returns the hook is never called again: a call running on
    // another thread is waited for (a hook may remove itself, or another).
    void removeCancelHook(uint64_t id) const;

    // The flag itself, for code that polls it (e.g. a transfer callback).
    const std::atomic<bool>& cancelledFlag() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<PauseGate> m_gate;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_hookDone;
    mutable std::vector<std::pair<uint64_t, CancelHook>> m_hooks;
    mutable uint64_t m_nextHook = 1;
    mutable uint64_t m_runningHook = 0; // the hook being called by cancel(), 0: none
    mutable std::thread::id m_runningThread;
};

} // namespace kestrove
