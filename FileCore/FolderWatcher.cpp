#include "FileCore/FolderWatcher.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/Inotify.h"
#include "platform/MountStall.h"
#include "platform/WorkPools.h"

#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace kestrove {

namespace {

using Clock = std::chrono::steady_clock;

// Changes of a watched folder's direct entries and of the folder itself.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// What a folder that holds a watched folder not there yet is watched for.
constexpr uint32_t kAppearMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// The watched item itself went away or moved: everything is to be looked at again.
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

struct Watch {
    QByteArray path;                // the watched item's path
    bool isFolder = false;          // a watched folder (else it only waits for missing ones)
    QList<QByteArray> awaitedNames; // watched folders not there yet, by name inside this one
};

class Hub;

// One watcher's part of the shared instance. Everything in it is guarded by
// the hub's lock.
struct Subscription {
    std::weak_ptr<FolderWatcher::State> owner;
    Clock::duration spacing{};
    uint64_t generation = 0; // of the owner's watched set these watches belong to
    QSet<QString> folders;
    QHash<int, Watch> watches;
    FolderWatcher::Changes pending;
    Clock::time_point lastDelivery = Clock::time_point::min();
    QHash<QString, int> failures; // folder -> errno, for the folders that can't be watched now
    QList<FolderWatcher::Failure> unreported;
    // While the watches start: the folders opened beforehand (O_PATH), by
    // path, so that starting a watch looks nothing up under the lock.
    const QHash<QByteArray, int>* opened = nullptr;

    void fail(const QByteArray& path, int code) {
        const QString folder = FileName::decode(path);
        if (failures.value(folder) == code) return;
        failures.insert(folder, code);
        unreported.append({folder, code});
    }
};

// The one inotify instance and worker thread of the process, shared by all
// watchers (each inotify instance counts against a small per-user limit).
class Hub {
public:
    static Hub& shared() {
        // Kept until the process ends: its thread may still be waiting then.
        static Hub* hub = new Hub;
        return *hub;
    }

    std::mutex lock;

    // Under `lock`: starts a subscription's watches for its folders.
    void attach(Subscription& sub) {
        m_subscriptions.insert(&sub);
        for (const QString& folder : sub.folders)
            watchFolder(sub, FileName::encode(folder));
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        m_wake.signal();
    }

    // Under `lock`: ends a subscription's watches; nothing more reaches it.
    void detach(Subscription& sub) {
        for (auto it = sub.watches.constBegin(); it != sub.watches.constEnd(); ++it)
            release(sub, it.key());
        sub.watches.clear();
        sub.pending.clear();
        sub.unreported.clear();
        sub.failures.clear();
        m_subscriptions.remove(&sub);
    }

    void wake() { m_wake.signal(); }

    // Under `lock`: whether each of the subscription's folders is watched,
    // or awaited in a parent that is. A folder removed with its parents is
    // neither, and nothing would bring its watch back.
    static bool covers(const Subscription& sub) {
        for (const QString& folder : sub.folders) {
            const QByteArray path = FileName::encode(folder);
            const QByteArray parent = FileUrl::parentPath(path);
            const QByteArray name = FileUrl::lastPathComponent(path);
            const bool held = std::any_of(sub.watches.cbegin(), sub.watches.cend(), [&](const Watch& w) {
                return (w.isFolder && w.path == path) || (w.path == parent && w.awaitedNames.contains(name));
            });
            if (!held) return false;
        }
        return true;
    }

private:
    Hub() = default;

    int add(Subscription& sub, const QByteArray& path, uint32_t mask) {
        if (!m_notify.isOpen()) {
            errno = m_notify.openError();
            return -1;
        }
        const int wd = m_notify.addWatch(path, mask);
        if (wd >= 0) m_subscribers[wd].insert(&sub);
        return wd;
    }

    // Drops a subscription's use of a watch; the watch goes with its last user.
    void release(Subscription& sub, int wd) {
        const auto it = m_subscribers.find(wd);
        if (it == m_subscribers.end()) return;
        it->remove(&sub);
        if (!it->isEmpty()) return;
        m_subscribers.erase(it);
        m_notify.removeWatch(wd);
    }

    void watchFolder(Subscription& sub, const QByteArray& path) {
        int wd = -1;
        if (const int fd = sub.opened ? sub.opened->value(path, -1) : -1; fd >= 0)
            wd = add(sub, "/proc/self/fd/" + QByteArray::number(fd), kFolderMask);
        if (wd < 0) wd = add(sub, path, kFolderMask);
        if (wd >= 0) {
            Watch& w = sub.watches[wd];
            w.path = path;
            w.isFolder = true;
            sub.failures.remove(FileName::decode(path));
            return;
        }
        if (errno == ENOENT || errno == ENOTDIR)
            awaitFolder(sub, path);
        else
            sub.fail(path, errno);
    }

    // Watches the parent for the folder to appear.
    void awaitFolder(Subscription& sub, const QByteArray& path) {
        if (path == "/") return;
        const QByteArray parent = FileUrl::parentPath(path);
        const int wd = add(sub, parent, kAppearMask);
        if (wd < 0) {
            // A parent that is missing too waits until the watched set is made again.
            if (errno != ENOENT && errno != ENOTDIR) sub.fail(path, errno);
            return;
        }
        Watch& w = sub.watches[wd];
        w.path = parent;
        const QByteArray name = FileUrl::lastPathComponent(path);
        if (!w.awaitedNames.contains(name)) w.awaitedNames.append(name);

        // A folder that appeared before the parent's watch began brings no
        // event: look again now that any later arrival is seen.
        const int own = add(sub, path, kFolderMask);
        if (own < 0) {
            if (errno != ENOENT && errno != ENOTDIR) sub.fail(path, errno);
            return;
        }
        w.awaitedNames.removeAll(name);
        if (!w.isFolder && w.awaitedNames.isEmpty()) {
            sub.watches.remove(wd);
            release(sub, wd);
        }
        Watch& found = sub.watches[own];
        found.path = path;
        found.isFolder = true;
        sub.failures.remove(FileName::decode(path));
        // Reported as the arrival it is.
        const FolderWatcher::Changes changes = FolderWatcher::changes({{path, false}}, sub.folders);
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            sub.pending[it.key()].merge(it.value());
    }

    // Turns one raw event into the subscription's events, keeping its watches up to date.
    void translate(Subscription& sub, const Inotify::Event& e, QList<FolderWatcher::Event>& events) {
        if (e.mask & IN_Q_OVERFLOW) {
            events.append({{}, true});
            return;
        }
        const auto it = sub.watches.find(e.wd);
        if (it == sub.watches.end()) return;
        if (e.mask & IN_IGNORED) {
            // The watch is gone (its item deleted, moved or unmounted): watch the path anew.
            const Watch gone = *it;
            sub.watches.erase(it);
            if (gone.isFolder) {
                events.append({{}, true});
                watchFolder(sub, gone.path);
            }
            for (const QByteArray& name : gone.awaitedNames)
                awaitFolder(sub, FileUrl::joinPath(gone.path, name));
            return;
        }
        if (e.mask & kGoneMask) {
            if (it->isFolder) events.append({{}, true});
            return;
        }
        if (e.name.isEmpty()) {
            if (it->isFolder) events.append({it->path, false});
            return;
        }
        const QByteArray path = FileUrl::joinPath(it->path, e.name);
        if (it->isFolder) events.append({path, false});
        if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && it->awaitedNames.contains(e.name)) {
            it->awaitedNames.removeAll(e.name);
            if (!it->isFolder) events.append({path, false});
            if (!it->isFolder && it->awaitedNames.isEmpty()) {
                sub.watches.erase(it);
                release(sub, e.wd);
            }
            watchFolder(sub, path);
        }
    }

    // Under `lock`.
    void dispatch(const std::vector<Inotify::Event>& raw) {
        for (const Inotify::Event& e : raw) {
            QList<Subscription*> targets;
            if (e.wd < 0 || (e.mask & IN_Q_OVERFLOW)) {
                targets = m_subscriptions.values();
            } else {
                const auto it = m_subscribers.constFind(e.wd);
                if (it == m_subscribers.constEnd()) continue;
                targets = it->values();
            }
            // The watch is gone for every user at once.
            if (e.mask & IN_IGNORED) m_subscribers.remove(e.wd);
            for (Subscription* sub : targets) {
                QList<FolderWatcher::Event> events;
                translate(*sub, e, events);
                if (events.isEmpty()) continue;
                const FolderWatcher::Changes changes = FolderWatcher::changes(events, sub->folders);
                for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
                    sub->pending[it.key()].merge(it.value());
            }
            // A moved item keeps its watch under the new path: dropping it
            // brings IN_IGNORED, and every user then watches the old path anew.
            if ((e.mask & IN_MOVE_SELF) && e.wd >= 0) m_notify.removeWatch(e.wd);
        }
    }

    struct Delivery {
        std::shared_ptr<FolderWatcher::State> owner;
        uint64_t generation = 0;
        FolderWatcher::Changes changed;
        QList<FolderWatcher::Failure> failures;
    };

    void run();

    Inotify m_notify;
    WakeSignal m_wake;
    bool m_started = false; // the worker thread runs (until the process ends)
    QSet<Subscription*> m_subscriptions;
    QHash<int, QSet<Subscription*>> m_subscribers; // by watch descriptor
};

} // namespace

struct FolderWatcher::State : std::enable_shared_from_this<FolderWatcher::State> {
    double latency = 0;
    Handler handler;
    ChangesHandler changesHandler;
    FailureHandler onFailure;

    mutable std::mutex lock;       // guards everything below; taken before the hub's lock
    std::recursive_mutex delivery; // held while a handler runs; taken before `lock`
    QSet<QString> folders;
    bool watching = false;
    uint64_t generation = 0;
    bool shutdown = false;
    Subscription subscription; // guarded by the hub's lock
    // The number of the latest watch request; one resolving in the
    // background is taken only while it is still the latest.
    std::atomic<uint64_t> requests{0};

    // Under `lock`. `opened`: the folders opened beforehand, by path.
    void restart(const QHash<QByteArray, int>& opened = {}) {
        ++generation;
        Hub& hub = Hub::shared();
        std::lock_guard guard(hub.lock);
        if (watching) hub.detach(subscription);
        watching = false;
        if (folders.isEmpty() || shutdown) return;
        subscription.owner = weak_from_this();
        subscription.spacing =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency));
        subscription.generation = generation;
        subscription.folders = folders;
        subscription.lastDelivery = Clock::time_point::min(); // a new watching starts from now
        subscription.opened = &opened;
        hub.attach(subscription);
        subscription.opened = nullptr;
        watching = true;
    }

    // Under `lock`: whether the watched set is really watched (the folders
    // may have gone with their parents since). A stopped watcher stays so.
    bool isCovered() {
        if (!watching) return true;
        std::lock_guard guard(Hub::shared().lock);
        return Hub::covers(subscription);
    }

    // Under `lock`.
    void end() {
        ++generation;
        if (!watching) return;
        Hub& hub = Hub::shared();
        std::lock_guard guard(hub.lock);
        hub.detach(subscription);
        watching = false;
    }
};

void Hub::run() {
    nameThisThread("kestrove.watcher");
    std::vector<Inotify::Event> raw;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard guard(lock);
            const auto now = Clock::now();
            for (const Subscription* sub : std::as_const(m_subscriptions)) {
                if (!sub->unreported.isEmpty()) timeout = 0;
                if (sub->pending.isEmpty()) continue;
                const auto due =
                    sub->lastDelivery == Clock::time_point::min() ? now : sub->lastDelivery + sub->spacing;
                const int wait =
                    due <= now ? 0
                               : int(std::ceil(std::chrono::duration<double, std::milli>(due - now).count()));
                if (timeout < 0 || wait < timeout) timeout = wait;
            }
        }
        const unsigned ready = waitReadable({m_wake.fd(), m_notify.fd()}, timeout);
        if (ready & 1u) m_wake.drain();
        if (ready & 2u) {
            raw.clear();
            m_notify.read(raw);
        }

        // The first change after a quiet spell goes out at once; later ones
        // are gathered until the watcher's latency has passed since its last report.
        QList<Delivery> deliveries;
        {
            std::lock_guard guard(lock);
            if (!raw.empty()) dispatch(raw);
            raw.clear();
            const auto now = Clock::now();
            for (Subscription* sub : std::as_const(m_subscriptions)) {
                Delivery d;
                if (!sub->pending.isEmpty() && (sub->lastDelivery == Clock::time_point::min() ||
                                                now >= sub->lastDelivery + sub->spacing)) {
                    d.changed = std::move(sub->pending);
                    sub->pending.clear();
                    sub->lastDelivery = now;
                }
                d.failures = std::move(sub->unreported);
                sub->unreported.clear();
                if (d.changed.isEmpty() && d.failures.isEmpty()) continue;
                d.owner = sub->owner.lock();
                d.generation = sub->generation;
                if (d.owner) deliveries.append(std::move(d));
            }
        }
        for (const Delivery& d : deliveries) {
            FolderWatcher::State& state = *d.owner;
            std::lock_guard hold(state.delivery);
            {
                std::lock_guard guard(state.lock);
                if (state.shutdown || state.generation != d.generation) continue;
            }
            if (!d.failures.isEmpty() && state.onFailure) state.onFailure(d.failures);
            if (d.changed.isEmpty()) continue;
            if (state.changesHandler) {
                state.changesHandler(d.changed);
            } else if (state.handler) {
                const QList<QString> folders = d.changed.keys();
                state.handler(QSet<QString>(folders.begin(), folders.end()));
            }
        }
    }
}

QString FolderWatcher::Failure::description() const {
    switch (code) {
    case ENOSPC:
    case EMFILE:
        return QStringLiteral("Changes in this folder aren't shown: the system's limit of watched folders is "
                              "reached (fs.inotify.max_user_watches).");
    case EACCES:
    case EPERM:
        return QStringLiteral("Changes in this folder aren't shown: permission denied.");
    default:
        return QStringLiteral("Changes in this folder aren't shown: ") +
               QString::fromLocal8Bit(std::strerror(code));
    }
}

FolderWatcher::FolderWatcher(double latency, Handler handler, FailureHandler onFailure)
    : m_state(std::make_shared<State>()) {
    m_state->latency = std::max(0.0, latency);
    m_state->handler = std::move(handler);
    m_state->onFailure = std::move(onFailure);
}

FolderWatcher::FolderWatcher(double latency, ChangesHandler handler, FailureHandler onFailure)
    : m_state(std::make_shared<State>()) {
    m_state->latency = std::max(0.0, latency);
    m_state->changesHandler = std::move(handler);
    m_state->onFailure = std::move(onFailure);
}

FolderWatcher::~FolderWatcher() {
    // Waits for a report in progress on another thread, so none follows; from
    // inside the watcher's own handler the report simply ends with it.
    ++m_state->requests;
    std::lock_guard hold(m_state->delivery);
    std::lock_guard guard(m_state->lock);
    m_state->shutdown = true;
    m_state->end();
}

namespace {

// Makes the folders of `urls` the watched set of `state` (see watch());
// false when `stillWanted` answered no.
bool watchFolders(FolderWatcher::State& state, const QList<QUrl>& urls,
                  const std::function<bool()>& stillWanted) {
    // What may wait on a slow or hung file system (resolving the paths and
    // opening the folders) happens before any lock is taken; under the locks
    // the watches start from the open folders and look nothing up.
    QSet<QString> set;
    QHash<QByteArray, int> opened;
    for (const QUrl& url : urls) {
        const QByteArray given = FileUrl::path(url);
        MountStall::at(given);
        QByteArray path = resolvedPath(given);
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        set.insert(FileName::decode(path));
        if (!opened.contains(path))
            if (const int fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0)
                opened.insert(path, fd);
    }
    bool wanted = false;
    {
        // Ending the watching waits for a report in progress, so none follows.
        std::unique_lock<std::recursive_mutex> hold(state.delivery, std::defer_lock);
        if (set.isEmpty()) hold.lock();
        std::lock_guard guard(state.lock);
        wanted = !stillWanted || stillWanted();
        if (wanted && (set != state.folders || !state.isCovered())) {
            state.folders = std::move(set);
            state.restart(opened);
        }
    }
    for (const int fd : std::as_const(opened))
        ::close(fd);
    return wanted;
}

} // namespace

void FolderWatcher::watch(const QList<QUrl>& urls, const std::function<bool()>& stillWanted) {
    ++m_state->requests; // overtakes a request still resolving in the background
    watchFolders(*m_state, urls, stillWanted);
}

void FolderWatcher::watchInBackground(const QList<QUrl>& urls, std::function<void()> taken) {
    const uint64_t number = ++m_state->requests;
    // The worker holds the watcher's state: the watcher may be destroyed
    // while the folders are still being resolved.
    WorkPools::run(WorkPools::forUrls(urls), [state = m_state, urls, number, taken = std::move(taken)] {
        const auto latest = [&] { return state->requests.load() == number; };
        if (latest() && watchFolders(*state, urls, latest) && taken) taken();
    });
}

void FolderWatcher::stop() {
    ++m_state->requests;
    std::lock_guard hold(m_state->delivery);
    std::lock_guard guard(m_state->lock);
    m_state->end();
}

QSet<QString> FolderWatcher::folders() const {
    std::lock_guard guard(m_state->lock);
    return m_state->folders;
}

bool FolderWatcher::isWatching() const {
    std::lock_guard guard(m_state->lock);
    return m_state->watching;
}

double FolderWatcher::latency() const {
    return m_state->latency;
}

QList<FolderWatcher::Failure> FolderWatcher::failures() const {
    std::lock_guard guard(m_state->lock);
    QList<Failure> list;
    if (!m_state->watching) return list;
    std::lock_guard hub(Hub::shared().lock);
    for (auto it = m_state->subscription.failures.constBegin();
         it != m_state->subscription.failures.constEnd(); ++it)
        list.append({it.key(), it.value()});
    std::sort(list.begin(), list.end(),
              [](const Failure& a, const Failure& b) { return a.folder < b.folder; });
    return list;
}

void FolderWatcher::Change::merge(const Change& later) {
    if (rescan) return;
    if (later.rescan) {
        rescan = true;
        names.clear();
        return;
    }
    names.unite(later.names);
}

QSet<QString> FolderWatcher::changedFolders(const QList<Event>& events, const QSet<QString>& folders) {
    const QList<QString> changed = changes(events, folders).keys();
    return QSet<QString>(changed.begin(), changed.end());
}

FolderWatcher::Changes FolderWatcher::changes(const QList<Event>& events, const QSet<QString>& folders) {
    Changes changes;
    for (const Event& event : events) {
        if (event.rescan) {
            for (const QString& folder : folders)
                changes[folder].merge({{}, true});
            continue;
        }
        QByteArray path = event.path;
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        if (path != "/") {
            const QString parent = FileName::decode(FileUrl::parentPath(path));
            if (folders.contains(parent)) changes[parent].merge({{FileUrl::lastPathComponent(path)}, false});
        }
        const QString self = FileName::decode(path);
        if (folders.contains(self)) changes[self].merge({{}, true});
    }
    return changes;
}

} // namespace kestrove
