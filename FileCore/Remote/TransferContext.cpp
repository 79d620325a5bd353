#include "FileCore/Remote/TransferContext.h"

#include "FileCore/Remote/PauseGate.h"

namespace kestrove {

QString CancelledError::description() const {
    return QStringLiteral("The operation was cancelled.");
}

TransferContext::TransferContext(std::shared_ptr<PauseGate> gate) : m_gate(std::move(gate)) {}

TransferContext::~TransferContext() = default;

void TransferContext::cancel() {
    std::vector<std::pair<uint64_t, CancelHook>> hooks;
    {
        std::lock_guard guard(m_lock);
        if (m_cancelled.exchange(true, std::memory_order_acq_rel)) return;
        hooks.swap(m_hooks);
    }
    for (auto& [id, hook] : hooks)
        if (hook) hook();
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
    std::lock_guard guard(m_lock);
    std::erase_if(m_hooks, [id](const auto& entry) { return entry.first == id; });
}

} // namespace kestrove
