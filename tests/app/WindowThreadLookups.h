#pragma once

#include "platform/MountStall.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QThread>
#include <mutex>

namespace kestrove::test {

// While it lives, notes each look-up of a path under `prefix` that is made on
// the window's thread, through the seam of a mount that hangs: a feature that
// reads the disk there would freeze the window on such a mount.
class WindowThreadLookups {
public:
    explicit WindowThreadLookups(const QByteArray& prefix) {
        MountStall::setHook([this, prefix](const QByteArray& path) {
            if (!path.startsWith(prefix) || QThread::currentThread() != QCoreApplication::instance()->thread())
                return;
            const std::lock_guard guard(m_lock);
            m_paths.append(path);
        });
    }
    ~WindowThreadLookups() { MountStall::setHook({}); }
    WindowThreadLookups(const WindowThreadLookups&) = delete;
    WindowThreadLookups& operator=(const WindowThreadLookups&) = delete;

    // The paths looked up so far (the list is emptied when `clear` is true).
    QList<QByteArray> paths(bool clear = false) const {
        const std::lock_guard guard(m_lock);
        QList<QByteArray> seen = m_paths;
        if (clear) m_paths.clear();
        return seen;
    }

private:
    mutable std::mutex m_lock;
    mutable QList<QByteArray> m_paths;
};

} // namespace kestrove::test
