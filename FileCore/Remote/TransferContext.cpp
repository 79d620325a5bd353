#include "FileCore/Remote/TransferContext.h"

#include "FileCore/Remote/PauseGate.h"

namespace kestrove {

QString CancelledError::description() const {
    return QStringLiteral("The operation was cancelled.");
}

TransferContext::TransferContext(std::shared_ptr<PauseGate> gate) : m_gate(std::move(gate)) {}

TransferContext::~TransferContext() = default;

void TransferContext::cancel() {
    {
        std::unique_lock guard(m_lock);
        if (m_cancelled.exchange(true, std::memory_order_acq_rel)) return;
        // One hook at a time, taken out under the lock: a hook removed before
        // its turn is never called, and removing the one being called waits.
        while (!m_hooks.empty()) {
            auto [id, hook] = std::move(m_hooks.front());
            m_hooks.erase(m_hooks.begin());
            m_runningHook = id;
            m_runningThread = std::this_thread::get_id();
            guard.unlock();
            if (hook) hook();
            hook = nullptr; // whatever it holds goes before its removal returns
            guard.lock();
            m_runningHook = 0;
            m_hookDone.notify_all();
        }
    }
    if (m_gate) m_gate->contextCancelled(*this);
}

void TransferContext::checkCancelled() const {
    if (isCancelled()) throw CancelledError();
}

void TransferContext::waitIfPaused() const {
    if (m_gate) m_gate->wait(*this);
}

void TransferContext::checkpoint() const {
    waitIfPaused();
    checkCancelled();
}

uint64_t TransferContext::addCancelHook(CancelHook hook) const {
    uint64_t id;
    {
        std::lock_guard guard(m_lock);
        id = m_nextHook++;
        if (!m_cancelled.load(std::memory_order_acquire)) {
            m_hooks.emplace_back(id, std::move(hook));
            return id;
        }
    }
    if (hook) hook();
    return id;
}

void TransferContext::removeCancelHook(uint64_t id) const {
    std::unique_lock guard(m_lock);
    std::erase_if(m_hooks, [id](const auto& entry) { return entry.first == id; });
    // A hook removing itself from inside its call does not wait for itself.
    m_hookDone.wait(guard,
                    [&] { return m_runningHook != id || m_runningThread == std::this_thread::get_id(); });
}

} // namespace kestrove
