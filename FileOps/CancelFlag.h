#pragma once

#include <mutex>

namespace kestrove {

// A stop request shared by the main thread, which sets it when the user asks
// to stop, and one background task, which reads it at its next check. Every
// read and write holds the flag's lock. It starts off and, once on, stays on.
// Shared through std::shared_ptr so that either side may outlive the other.
class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    void set() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_on = true;
    }
    bool isOn() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_on;
    }

private:
    mutable std::mutex m_lock;
    bool m_on = false;
};

} // namespace kestrove
