/*
 * Hands out thread pools keyed by the storage or server that work touches, carries results back to
 * the thread of the object that asked, and splits CPU work into parts. A path or URL is turned
 * into a text key, the key is looked up in one registry, and the pool is made on first use and
 * kept. One registry lock guards the pools, the cached mount table and the test volumes, and it is
 * let go before any pool is waited for. Results go through a small state shared by all copies of a
 * post, whose context pointer turns null when the context dies.
 */
#include "platform/WorkPools.h"

#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace kestrove {

// --- ContextPost ---

// The context is cleared, under the lock, by its `destroyed` signal; a post
// holds the lock while it queues, so a post either lands before the context
// starts going (and ~QObject then removes it unrun) or sees it gone.
struct ContextPost::State {
    std::mutex lock;
    QObject* context = nullptr;
    QMetaObject::Connection watch;
    // Runs when the last copy of the post goes, so a long-lived context doesn't gather one dead
    // connection per job.
    ~State() { QObject::disconnect(watch); }
};

ContextPost::ContextPost(QObject* context) : m_state(std::make_shared<State>()) {
    if (!context) return;
    m_state->context = context;
    // The connection lives as long as the context, so it holds the state weakly; a strong pointer
    // here would keep ~State from running until the context died.
    std::weak_ptr<State> weak = m_state;
    // A connection without a receiver runs directly, in the destroying thread.
    m_state->watch = QObject::connect(context, &QObject::destroyed, [weak] {
        if (std::shared_ptr<State> state = weak.lock()) {
            std::lock_guard guard(state->lock);
            state->context = nullptr;
        }
    });
}

bool ContextPost::alive() const {
    std::lock_guard guard(m_state->lock);
    return m_state->context != nullptr;
}

bool ContextPost::operator()(std::function<void()> step) const {
    std::lock_guard guard(m_state->lock);
    // Also the path for a post made with a null context: it counts as gone from the start, and
    // run() then skips the work itself.
    if (!m_state->context) return false;
    // Queued even when the caller is already on the context's thread: a direct call would run
    // `step` with the lock held, and a step that posts again through the same state would
    // deadlock.
    QMetaObject::invokeMethod(m_state->context, std::move(step), Qt::QueuedConnection);
    return true;
}

// --- Pools ---

namespace WorkPools {
namespace {

// Every method but addCleanup's routine and shared() expects the caller to hold `lock`; none of
// them takes it, since the mutex isn't recursive.
struct Registry {
    std::mutex lock;
    // Pools are never deleted: deleting one waits for its threads, and a
    // thread on a hung mount never returns.
    QHash<QByteArray, QThreadPool*> pools;
    QThreadPool* cpuPool = nullptr;
    QList<MountEntry> table;
    QList<QByteArray> testVolumes;
    int mountInfo = -1; // polled for changes of the table
    bool tableRead = false;
    bool cleanupAdded = false;

    // The mount table, read again when the kernel reports a change.
    const QList<MountEntry>& mounts() {
        if (!tableRead) {
            // Opened before the table is read, so a mount that changes between the two is still
            // reported by the next poll. If the open fails, the first reading is kept for good.
            mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            table = MountTable::read();
            tableRead = true;
        } else if (mountInfo >= 0) {
            pollfd p{mountInfo, POLLPRI, 0};
            // A timeout of 0 only asks whether the table changed and doesn't wait.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) table = MountTable::read();
        }
        return table;
    }

    QByteArray volumeOf(const QByteArray& given) {
        if (!given.startsWith('/')) return "/";
        const QByteArray path = FileUrl::standardizedPath(given);
        QByteArray best;
        // The longest matching folder wins, and the added slash keeps the match to whole names:
        // with "/t/a" and "/t/a/b", the path "/t/a/b/c" belongs to "/t/a/b", while "/t/ab" matches
        // neither.
        for (const QByteArray& folder : testVolumes)
            if ((path == folder || path.startsWith(folder + '/')) && folder.size() > best.size())
                best = folder;
        if (!best.isEmpty()) return best;
        const std::optional<MountEntry> entry = MountTable::entryFor(mounts(), path);
        return entry ? entry->mountPoint : QByteArray("/");
    }

    QThreadPool* pool(const QByteArray& key) {
        if (QThreadPool* found = pools.value(key)) return found;
        auto* made = new QThreadPool;
        // Counts every pool in the map, so the system, keyring, device and server pools use up the
        // budget too. With 15 pools present the new one gets 4 threads (16 * 4 = 64); with 16
        // present it gets one (68 > 64).
        const bool roomy = (pools.size() + 1) * threadsPerVolume <= threadsOverall;
        made->setMaxThreadCount(roomy ? threadsPerVolume : 1);
        made->setExpiryTimeout(10000);
        made->setObjectName(QString::fromUtf8("io " + key));
        pools.insert(key, made);
        addCleanup();
        return made;
    }

    // When the application object goes, queued work is dropped and running
    // work is given a moment to finish; a thread stuck on a mount is left.
    void addCleanup() {
        // Without an application object nothing is registered and the flag stays false, so the
        // next pool made tries again.
        if (cleanupAdded || !QCoreApplication::instance()) return;
        cleanupAdded = true;
        qAddPostRoutine([] {
            {
                Registry& r = shared();
                std::lock_guard guard(r.lock);
                // Cleared so that a pool made under a later application object registers the
                // routine anew. The block ends before finish(), which takes the same lock.
                r.cleanupAdded = false;
            }
            finish(finishWaitMs);
        });
    }

    static Registry& shared() {
        // Left on the heap and never deleted, so threads still running during static destruction
        // find it intact.
        static Registry* registry = new Registry;
        return *registry;
    }
};

} // namespace

std::optional<MountEntry> mountOf(const QByteArray& path) {
    if (!path.startsWith('/')) return std::nullopt;
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    return MountTable::entryFor(r.mounts(), FileUrl::standardizedPath(path));
}

QByteArray volumeOf(const QByteArray& path) {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    return r.volumeOf(path);
}

QThreadPool* forPath(const QByteArray& path) {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    // The prefix keeps volume keys apart from fixed ones such as "system".
    return r.pool("file:" + r.volumeOf(path));
}

QThreadPool* forUrl(const QUrl& url) {
    if (url.isLocalFile() || url.scheme().isEmpty())
        return forPath(FileUrl::standardizedPath(FileUrl::path(url)));
    // The path is dropped, so two folders on one server share a pool. An absent port stays absent,
    // so a URL that spells out the default port gets a different pool from one that doesn't.
    QUrl server;
    server.setScheme(url.scheme());
    server.setUserName(url.userName());
    server.setHost(url.host());
    server.setPort(url.port());
    // A saved server's places name it by the folder after the marker
    // ("kestrove-remote:/.kestrove-remote/<server id>/path").
    const QStringList parts = url.path().split(u'/');
    // "/.kestrove-remote/7/docs" splits into "", ".kestrove-remote", "7" and "docs", so the key
    // keeps "/.kestrove-remote/7".
    if (parts.size() > 2 && parts.at(1) == QLatin1String(".kestrove-remote"))
        server.setPath(QLatin1Char('/') + parts.at(1) + QLatin1Char('/') + parts.at(2));
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    return r.pool(server.toEncoded());
}

QThreadPool* forUrls(const QList<QUrl>& urls) {
    return urls.isEmpty() ? system() : forUrl(urls.first());
}

QThreadPool* system() {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    return r.pool("system");
}

QThreadPool* keyring() {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    QThreadPool* pool = r.pool("keyring");
    // pool() may have allowed four threads; the limit is set before the lock is released, so no
    // caller can start work on a wider pool.
    pool->setMaxThreadCount(1);
    return pool;
}

QThreadPool* devices() {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    QThreadPool* pool = r.pool("devices");
    pool->setMaxThreadCount(1);
    return pool;
}

bool finish(int msecs) {
    QList<QThreadPool*> all;
    {
        Registry& r = Registry::shared();
        std::lock_guard guard(r.lock);
        all = r.pools.values();
        if (r.cpuPool) all.append(r.cpuPool);
    }
    // Works on a copy of the list with the lock released, because running work may itself ask for
    // a pool. Jobs queued after this clear aren't dropped but waited for below.
    for (QThreadPool* p : all)
        p->clear();
    return waitForDone(msecs);
}

bool waitForDone(int msecs) {
    QList<QThreadPool*> all;
    {
        Registry& r = Registry::shared();
        std::lock_guard guard(r.lock);
        all = r.pools.values();
        if (r.cpuPool) all.append(r.cpuPool);
    }
    QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs));
    bool done = true;
    // All pools share one deadline: of 2000 ms, a first pool that takes 1500 leaves 500 for the
    // rest. Once it has passed, the others are still checked with 0 ms. The call stands before `&&
    // done` so that an earlier failure doesn't skip it.
    for (QThreadPool* p : all)
        done = p->waitForDone(deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime()))) &&
               done;
    return done;
}

int cpuThreads() {
    static const int threads = qMax(2, QThread::idealThreadCount());
    return threads;
}

void shareOut(int parts, const std::function<void(int part)>& work, int helpers) {
    if (parts <= 0) return;
    // The caller takes parts too, so 3 parts need at most 2 helpers, and a single part runs inline
    // without touching the pool.
    helpers = std::min(helpers < 0 ? cpuThreads() - 1 : helpers, parts - 1);
    if (helpers <= 0) {
        for (int part = 0; part < parts; ++part)
            work(part);
        return;
    }
    // A helper touches `work` only for a part it claimed, while the caller
    // still waits for that part; one that starts late finds none left.
    struct Job {
        std::mutex lock;
        std::condition_variable finished;
        const std::function<void(int)>* work = nullptr;
        int next = 0;
        int parts = 0;
        // Parts not yet finished, as opposed to `next`, which counts those claimed: with 3 parts,
        // `next` can be 3 while `left` is still 2.
        int left = 0;
        void takeParts() {
            for (;;) {
                int part = 0;
                {
                    std::lock_guard guard(lock);
                    if (next >= parts) return;
                    part = next++;
                }
                (*work)(part);
                std::lock_guard guard(lock);
                if (--left == 0) finished.notify_all();
            }
        }
    };
    // Shared with the helpers because one may start after this call has returned; it then finds
    // `next` at the end and never follows the `work` pointer, which is dangling by then.
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->parts = parts;
    job->left = parts;
    QThreadPool* const pool = cpu();
    for (int h = 0; h < helpers; ++h)
        pool->start([job] { job->takeParts(); });
    job->takeParts();
    std::unique_lock guard(job->lock);
    job->finished.wait(guard, [&] { return job->left == 0; });
}

QThreadPool* cpu() {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    // Kept out of `pools`, so it doesn't count against the volumes' thread budget; finish() and
    // waitForDone() add it themselves.
    if (!r.cpuPool) {
        r.cpuPool = new QThreadPool;
        r.cpuPool->setMaxThreadCount(cpuThreads());
        r.cpuPool->setObjectName(QStringLiteral("cpu"));
        r.addCleanup();
    }
    return r.cpuPool;
}

void statusOfEach(
    QObject* context, const QList<QByteArray>& paths,
    std::function<void(const QByteArray& path, const std::optional<FileStatus>& status)> answer) {
    // One copy of the callback serves every path. Its calls don't overlap, as they all run on the
    // context's thread, but they come in the order the pools finish, not that of `paths`.
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    for (const QByteArray& path : paths)
        run(
            forPath(path), context, [path] { return FileStatus::read(path, true); },
            [shared, path](const std::optional<FileStatus>& status) { (*shared)(path, status); });
}

void setTestVolumes(const QList<QByteArray>& folders) {
    Registry& r = Registry::shared();
    std::lock_guard guard(r.lock);
    // Replaces the whole list; an empty one brings back the mount table's answers. Pools already
    // made stay.
    r.testVolumes = folders;
}

} // namespace WorkPools
} // namespace kestrove
