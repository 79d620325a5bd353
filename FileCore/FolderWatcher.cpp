#include "FileCore/FolderWatcher.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/Inotify.h"

#include <QHash>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sys/inotify.h>
#include <thread>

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

// One inotify instance over one watched set; built whole before it is
// published, then touched only by the worker thread.
struct Stream {
    Inotify notify;
    QHash<int, Watch> watches;

    void watchFolder(const QByteArray& path) {
        const int wd = notify.addWatch(path, kFolderMask);
        if (wd >= 0) {
            Watch& w = watches[wd];
            w.path = path;
            w.isFolder = true;
            return;
        }
        if (errno == ENOENT || errno == ENOTDIR) awaitFolder(path);
    }

    // Watches the parent for the folder to appear.
    void awaitFolder(const QByteArray& path) {
        if (path == "/") return;
        const QByteArray parent = FileUrl::parentPath(path);
        const int wd = notify.addWatch(parent, kAppearMask);
        if (wd < 0) return;
        Watch& w = watches[wd];
        w.path = parent;
        const QByteArray name = FileUrl::lastPathComponent(path);
        if (!w.awaitedNames.contains(name)) w.awaitedNames.append(name);
    }

    // Turns raw events into the watcher's events, keeping the watches up to date.
    QList<FolderWatcher::Event> translate(const std::vector<Inotify::Event>& raw) {
        QList<FolderWatcher::Event> events;
        for (const Inotify::Event& e : raw) {
            if (e.mask & IN_Q_OVERFLOW) {
                events.append({{}, true});
                continue;
            }
            const auto it = watches.find(e.wd);
            if (it == watches.end()) continue;
            if (e.mask & IN_IGNORED) {
                // The watch is gone (its item deleted, moved or unmounted): watch the path anew.
                const Watch gone = *it;
                watches.erase(it);
                if (gone.isFolder) {
                    events.append({{}, true});
                    watchFolder(gone.path);
                }
                for (const QByteArray& name : gone.awaitedNames)
                    awaitFolder(FileUrl::joinPath(gone.path, name));
                continue;
            }
            if (e.mask & kGoneMask) {
                if (it->isFolder) events.append({{}, true});
                // A moved item keeps its watch under the new path: drop it, which
                // brings IN_IGNORED and a fresh watch on the old path.
                if (e.mask & IN_MOVE_SELF) notify.removeWatch(e.wd);
                continue;
            }
            if (e.name.isEmpty()) {
                if (it->isFolder) events.append({it->path, false});
                continue;
            }
            const QByteArray path = FileUrl::joinPath(it->path, e.name);
            if (it->isFolder) events.append({path, false});
            if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && it->awaitedNames.contains(e.name)) {
                it->awaitedNames.removeAll(e.name);
                if (!it->isFolder) events.append({path, false});
                const Watch copy = *it;
                if (!copy.isFolder && copy.awaitedNames.isEmpty()) {
                    notify.removeWatch(e.wd);
                    watches.remove(e.wd);
                }
                watchFolder(path);
            }
        }
        return events;
    }
};

} // namespace

struct FolderWatcher::State : std::enable_shared_from_this<FolderWatcher::State> {
    double latency = 0;
    Handler handler;

    mutable std::mutex lock;       // guards everything below
    std::recursive_mutex delivery; // held while the handler runs; taken before `lock`
    QSet<QString> folders;
    std::shared_ptr<Stream> stream;
    uint64_t generation = 0;
    bool shutdown = false;
    std::thread worker;
    WakeSignal wake;

    // Under `lock`.
    void restart() {
        ++generation;
        stream.reset();
        if (!folders.isEmpty()) {
            auto next = std::make_shared<Stream>();
            if (next->notify.isOpen()) {
                for (const QString& folder : folders)
                    next->watchFolder(FileName::encode(folder));
                stream = std::move(next);
            }
        }
        if (stream && !worker.joinable()) {
            worker = std::thread([self = shared_from_this()] { self->run(); });
        }
        wake.signal();
    }

    void run() {
        nameThisThread("kestrove.watcher");
        std::shared_ptr<Stream> current;
        uint64_t seen = ~uint64_t(0);
        QSet<QString> pending;
        Clock::time_point lastDelivery = Clock::time_point::min();
        const auto spacing =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency));
        std::vector<Inotify::Event> raw;
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (shutdown) return;
                if (seen != generation) {
                    seen = generation;
                    current = stream;
                    pending.clear(); // a new stream starts from now
                }
            }
            int timeout = -1;
            if (!pending.isEmpty()) {
                const auto due = lastDelivery + spacing;
                const auto now = Clock::now();
                timeout = due <= now
                              ? 0
                              : int(std::ceil(std::chrono::duration<double, std::milli>(due - now).count()));
            }
            const unsigned ready = waitReadable({wake.fd(), current ? current->notify.fd() : -1}, timeout);
            if (ready & 1u) wake.drain();
            if ((ready & 2u) && current) {
                raw.clear();
                current->notify.read(raw);
                const QList<Event> events = current->translate(raw);
                if (!events.isEmpty()) {
                    QSet<QString> watched;
                    {
                        std::lock_guard guard(lock);
                        if (seen != generation) continue;
                        watched = folders;
                    }
                    pending.unite(changedFolders(events, watched));
                }
            }
            // The first change after a quiet spell goes out at once; later ones
            // are gathered until `latency` has passed since the last report.
            if (!pending.isEmpty() && Clock::now() >= lastDelivery + spacing) {
                std::lock_guard hold(delivery);
                {
                    std::lock_guard guard(lock);
                    if (shutdown || seen != generation) continue;
                }
                const QSet<QString> changed = std::move(pending);
                pending.clear();
                lastDelivery = Clock::now();
                if (handler) handler(changed);
            }
        }
    }
};

FolderWatcher::FolderWatcher(double latency, Handler handler) : m_state(std::make_shared<State>()) {
    m_state->latency = std::max(0.0, latency);
    m_state->handler = std::move(handler);
}

FolderWatcher::~FolderWatcher() {
    std::thread worker;
    {
        std::lock_guard hold(m_state->delivery);
        std::lock_guard guard(m_state->lock);
        m_state->shutdown = true;
        ++m_state->generation;
        m_state->stream.reset();
        m_state->wake.signal();
        worker = std::move(m_state->worker);
    }
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach(); // dropped by its own handler: the thread ends after it returns
    else
        worker.join();
}

void FolderWatcher::watch(const QList<QUrl>& urls) {
    QSet<QString> set;
    for (const QUrl& url : urls) {
        QByteArray path = resolvedPath(FileUrl::path(url));
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        set.insert(FileName::decode(path));
    }
    // Ending the watching waits for a report in progress, so none follows.
    std::unique_lock<std::recursive_mutex> hold(m_state->delivery, std::defer_lock);
    if (set.isEmpty()) hold.lock();
    std::lock_guard guard(m_state->lock);
    if (set == m_state->folders) return;
    m_state->folders = std::move(set);
    m_state->restart();
}

void FolderWatcher::stop() {
    std::lock_guard hold(m_state->delivery);
    std::lock_guard guard(m_state->lock);
    if (!m_state->stream) return;
    ++m_state->generation;
    m_state->stream.reset();
    m_state->wake.signal();
}

QSet<QString> FolderWatcher::folders() const {
    std::lock_guard guard(m_state->lock);
    return m_state->folders;
}

double FolderWatcher::latency() const {
    return m_state->latency;
}

QSet<QString> FolderWatcher::changedFolders(const QList<Event>& events, const QSet<QString>& folders) {
    QSet<QString> changed;
    for (const Event& event : events) {
        if (event.rescan) {
            changed.unite(folders);
            continue;
        }
        QByteArray path = event.path;
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        const QString parent = FileName::decode(FileUrl::parentPath(path));
        if (path != "/" && folders.contains(parent)) changed.insert(parent);
        const QString self = FileName::decode(path);
        if (folders.contains(self)) changed.insert(self);
    }
    return changed;
}

} // namespace kestrove
