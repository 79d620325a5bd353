#pragma once

#include "platform/MountStall.h"
#include "platform/WorkPools.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrove::test {

// While it lives, notes each look-up of a path under `prefix` that is made on
// the window's thread, through the seam of a mount that hangs: a feature that
// reads the disk there would freeze the window on such a mount.
class WindowThreadLookups {
public:
    explicit WindowThreadLookups(const QByteArray& prefix) {
        MountStall::setHook([this, prefix](const QByteArray& path) {
            if (!path.startsWith(prefix) ||
                QThread::currentThread() != QCoreApplication::instance()->thread())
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

// While it lives, notes which thread looks up each path under `prefix`,
// through the seam of a mount that hangs: the name of the pool it belongs to
// ("io " and the volume, "io system" for the system pool), or "" for a thread
// of no pool (the window's). Work on a volume belongs on that volume's pool:
// on any other, a mount that stops answering holds back work that has
// nothing to do with it.
class LookupPools {
public:
    explicit LookupPools(const QByteArray& prefix) {
        MountStall::setHook([this, prefix](const QByteArray& path) {
            if (!path.startsWith(prefix)) return;
            QThread* thread = QThread::currentThread();
            const QString pool =
                thread == QCoreApplication::instance()->thread() ? QString() : thread->objectName();
            const std::lock_guard guard(m_lock);
            m_pools[path].insert(pool);
        });
    }
    ~LookupPools() { MountStall::setHook({}); }
    LookupPools(const LookupPools&) = delete;
    LookupPools& operator=(const LookupPools&) = delete;

    // The pools that looked up `path` or paths under it so far.
    QSet<QString> of(const QByteArray& path) const {
        const std::lock_guard guard(m_lock);
        QSet<QString> pools;
        for (auto it = m_pools.cbegin(); it != m_pools.cend(); ++it)
            if (it.key() == path || it.key().startsWith(path + '/')) pools.unite(it.value());
        return pools;
    }
    // The name of the pool of the volume that holds `path`.
    static QString volumePool(const QByteArray& path) { return WorkPools::forPath(path)->objectName(); }

private:
    mutable std::mutex m_lock;
    QHash<QByteArray, QSet<QString>> m_pools;
};

// While it lives, makes every look at `file` off the window's thread wait, as
// on a mount that stops answering, until `release` (or 20 s); looks at it on
// the window's thread don't wait and are counted.
class StalledFile {
public:
    explicit StalledFile(const QByteArray& file) {
        MountStall::setHook([this, file](const QByteArray& path) {
            if (path != file) return;
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++m_onWindowThread;
                return;
            }
            std::unique_lock guard(m_lock);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return !m_stalled; });
            --m_held;
        });
    }
    ~StalledFile() {
        setStalled(false);
        MountStall::setHook({});
    }
    StalledFile(const StalledFile&) = delete;
    StalledFile& operator=(const StalledFile&) = delete;

    // The file answers again (false), or stops answering again (true).
    void setStalled(bool stalled) {
        const std::lock_guard guard(m_lock);
        m_stalled = stalled;
        m_changed.notify_all();
    }
    // Waits (at most `ms`) until a look at the file is held by the stall.
    bool waitForHeld(int ms = 20000) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_held > 0; });
    }
    // How many looks at it the window's thread made.
    int looksOnWindowThread() const { return m_onWindowThread; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stalled = true;
    int m_held = 0;
    std::atomic<int> m_onWindowThread{0};
};

} // namespace kestrove::test
