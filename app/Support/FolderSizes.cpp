#include "Support/FolderSizes.h"

#include "FileCore/FolderWatcher.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>

namespace kestrove {

namespace {

// A server location ("kestrove-remote:" scheme).
bool isServerLocation(const QUrl& url) {
    return url.scheme() == QLatin1String(RemoteLocation::scheme);
}

// Folders that hold the user's disks: the measurement would be that of every
// disk mounted there. The disks inside are measured.
bool holdsDisks(const QString& k) {
    if (k == QLatin1String("/media") || k == QLatin1String("/run/media") || k == QLatin1String("/mnt"))
        return true;
    // With USER set to "u", "/media/u" and "/run/media/u" match too. Without USER only the fixed
    // paths count.
    const QString user = qEnvironmentVariable("USER");
    return !user.isEmpty() && (k == QLatin1String("/media/") + user || k == QLatin1String("/run/media/") + user);
}

// File systems of the kernel and of the system's running state, whose
// "files" are no data on a disk (/proc, /sys, /dev, /run and their kind).
bool isKernelFileSystem(const QByteArray& path) {
    static const QSet<QByteArray> types = {
        "proc",     "sysfs",  "devtmpfs", "devpts",    "cgroup",     "cgroup2",     "securityfs",
        "debugfs",  "tracefs", "pstore",  "bpf",       "efivarfs",   "mqueue",      "hugetlbfs",
        "binfmt_misc", "configfs", "nsfs", "fusectl",  "autofs",     "rpc_pipefs",  "selinuxfs",
    };
    const std::optional<MountEntry> mount = MountTable::entryFor(path);
    // A path with no known mount is treated as ordinary and gets measured.
    if (!mount) return false;
    if (types.contains(mount->fsType)) return true;
    // The memory file systems of the running system (the user's /tmp is measured).
    const QByteArray& point = mount->mountPoint;
    // The slash in the prefix matters: "/run/user/1000" matches "/run/", but a mount at "/runtime"
    // does not.
    return mount->fsType == "tmpfs" && (point == "/run" || point.startsWith("/run/") || point == "/dev" ||
                                        point.startsWith("/dev/"));
}

} // namespace

bool FolderSizes::isNeverMeasured(const QString& k) {
    return k == QLatin1String("/") || holdsDisks(k);
}

std::optional<FolderSizer::Result> FolderSizes::Walk::measure(const QByteArray& path,
                                                              const FolderSizer::CancelTest& isCancelled) const {
    return FolderSizer::measure(path, isCancelled);
}

void FolderSizes::setWalk(std::shared_ptr<const Walk> walk) {
    // m_walk is never null, because the worker in request() calls it without a test. Walks already
    // queued keep the object they captured.
    m_walk = walk ? std::move(walk) : std::make_shared<const Walk>();
}

FolderSizes& FolderSizes::shared() {
    // Never deleted, so the destructor does not run for this instance during static destruction.
    static FolderSizes* instance = new FolderSizes();
    return *instance;
}

FolderSizes::FolderSizes() {
    m_tell = new QTimer(this);
    m_tell->setSingleShot(true);
    m_tell->setInterval(100);
    connect(m_tell, &QTimer::timeout, this, [this] {
        if (!m_forgotten.isEmpty()) Q_EMIT invalidated(std::exchange(m_forgotten, {}));
    });
    m_rewatch = new QTimer(this);
    m_rewatch->setSingleShot(true);
    m_rewatch->setInterval(200);
    connect(m_rewatch, &QTimer::timeout, this, &FolderSizes::rewatch);
}

FolderSizes::~FolderSizes() {
    m_watcher.reset();
    m_generation->increment();
    m_walks.clear();
    m_walks.waitForDone();
}

QString FolderSizes::key(const QUrl& url) {
    if (isServerLocation(url)) {
        QString path = url.path(QUrl::FullyDecoded);
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
    if (!url.isLocalFile()) return url.path(QUrl::FullyDecoded);
    return FileName::decode(FileUrl::path(FileUrl::standardized(url)));
}

bool FolderSizes::isEnabled() {
    const QJsonValue value = UserDefaults::standard().value(settingKey);
    return value.isBool() ? value.toBool() : true;
}

void FolderSizes::request(const QUrl& folder) {
    if (isServerLocation(folder)) {
        requestRemote(folder);
        return;
    }
    if (!isEnabled() || !folder.isLocalFile()) return;
    const QString k = key(folder);
    if (m_cache.contains(k) || m_inFlight.contains(k) || m_kernel.contains(k)) return;
    if (isNeverMeasured(k)) return;

    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_inFlight.insert(k, cancelled);
    const auto generation = m_generation;
    const int64_t started = generation->value();
    const QByteArray path = FileName::encode(k);
    QPointer<FolderSizes> self(this);
    // Two walks at a time on each volume, on that volume's pool: a mount
    // that hangs holds back only the walks of its own folders.
    m_walks.start(path, [self, generation, started, cancelled, path, k, walk = m_walk] {
        const auto isCancelled = [&] { return cancelled->load() || generation->value() != started; };
        std::optional<FolderSizer::Result> result;
        const bool kernel = !isCancelled() && isKernelFileSystem(path);
        if (!isCancelled() && !kernel) result = walk->measure(path, isCancelled);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, started, cancelled, k, result, kernel] {
                if (!self) return;
                if (kernel) self->m_kernel.insert(k);
                // A measurement overtaken by cancelPending() or cancel() leaves
                // the marks of newer ones alone.
                if (generation->value() != started || cancelled->load()) return;
                const auto mark = self->m_inFlight.constFind(k);
                if (mark != self->m_inFlight.cend() && mark.value() == cancelled) self->m_inFlight.erase(mark);
                // The folder changed while it was walked: the answer may be
                // short of what it holds now, so it is walked again.
                if (self->m_stale.remove(k)) {
                    self->request(FileUrl::fromPath(FileName::encode(k), true));
                    return;
                }
                if (result) self->store(k, *result, true);
            },
            Qt::QueuedConnection);
    });
}

void FolderSizes::requestRemote(const QUrl& location) {
    const QString k = key(location);
    if (!isEnabled() || m_cache.contains(k) || m_inFlight.contains(k)) return;
    if (!m_remoteResolver) return;
    QString path;
    std::shared_ptr<RemoteFolderLister> lister = m_remoteResolver(location, &path);
    // Nothing has been marked yet, so an unreachable server can be asked again by a later request.
    if (!lister) return;
    // This flag only fills the mark; the server walk never reads it.
    m_inFlight.insert(k, std::make_shared<std::atomic_bool>(false));
    QPointer<FolderSizes> self(this);
    // The walk waits on the server: a thread of its pool, never the
    // main thread. Server walks are not cancelled by cancelPending().
    WorkPools::forUrl(location)->start([self, lister, path, k, location] {
        const FolderSizer::Result result = walkRemote(*lister, path);
        QMetaObject::invokeMethod(
            qApp,
            [self, k, result, location] {
                if (!self) return;
                // Removed before the stale test, because requestRemote() refuses a key that is
                // still marked.
                self->m_inFlight.remove(k);
                if (self->m_stale.remove(k)) {
                    self->requestRemote(location);
                    return;
                }
                self->store(k, result, false);
            },
            Qt::QueuedConnection);
    });
}

FolderSizer::Result FolderSizes::walkRemote(RemoteFolderLister& lister, const QString& root, int64_t limit) {
    FolderSizer::Result result;
    int64_t seen = 0;
    QList<QString> stack = {root};
    // The limit is tested between listings only. With a limit of 3, a root holding folders a and b
    // brings `seen` to 2; b is listed next, and if it holds five files `seen` becomes 7 and a is
    // never listed, though it is counted as a folder.
    while (!stack.isEmpty() && seen < limit) {
        const QString path = stack.takeLast();
        const std::optional<QList<RemoteFolderLister::Entry>> entries = lister.list(path);
        if (!entries) continue;
        for (const RemoteFolderLister::Entry& e : *entries) {
            ++seen;
            if (e.isFolder) {
                ++result.folders;
                stack.append(e.path);
            } else {
                ++result.files;
                result.bytes += e.size;
            }
        }
    }
    result.allocated = result.bytes;
    return result;
}

void FolderSizes::store(const QString& k, const FolderSizer::Result& result, bool local) {
    m_cache.insert(k, result);
    if (local) {
        m_measuredOrder.removeOne(k);
        // Removing the key first keeps it in the list once, at its latest place. Trimming waits
        // until the list passes 4 × 512 = 2048 keys: at 2049 the oldest 1537 go and 512 stay, so
        // most calls avoid shifting the list.
        m_measuredOrder.append(k);
        // Only the latest are watched; a few more are kept in order.
        if (m_measuredOrder.size() > 4 * watchedLimit)
            m_measuredOrder.remove(0, m_measuredOrder.size() - watchedLimit);
        rewatchSoon();
    }
    // Emitted last, so a receiver that calls sizeOf() finds the new value.
    Q_EMIT measured(k);
}

void FolderSizes::rewatchSoon() {
    // A running timer is not restarted; otherwise a steady stream of finished measurements could
    // put off the watching again and again.
    if (!m_rewatch->isActive()) m_rewatch->start();
}

void FolderSizes::rewatch() {
    // The folders measured on this computer, the latest first.
    QList<QUrl> folders;
    for (qsizetype i = m_measuredOrder.size() - 1; i >= 0 && folders.size() < watchedLimit; --i)
        folders.append(FileUrl::fromPath(FileName::encode(m_measuredOrder.at(i)), true));
    if (!m_watcher) {
        const QPointer<FolderSizes> self(this);
        // Made on the first call and kept; later calls only give it a new list of folders. Its
        // reports are posted to the main thread because invalidate() changes the unlocked
        // containers.
        m_watcher = std::make_unique<FolderWatcher>(1.0, [self](const QSet<QString>& changed) {
            QMetaObject::invokeMethod(
                qApp,
                [self, changed] {
                    if (!self) return;
                    for (const QString& folder : changed)
                        self->invalidate(FileUrl::fromPath(FileName::encode(folder), true));
                },
                Qt::QueuedConnection);
        });
    }
    QSet<QString> keys;
    for (const QUrl& folder : std::as_const(folders))
        keys.insert(key(folder));
    const QPointer<FolderSizes> self(this);
    m_watcher->watchInBackground(folders, [self, keys] {
        QMetaObject::invokeMethod(
            qApp, [self, keys] {
                // Replaced only once the watcher has reported back, so until then watchedKeys()
                // still gives the previous set.
                if (self) self->m_watchedKeys = keys;
            },
            Qt::QueuedConnection);
    });
}

std::optional<FolderSizer::Result> FolderSizes::sizeOf(const QUrl& folder) const {
    // Asked for every folder row a view measures or draws: nothing measured
    // yet answers before the location is standardised.
    if (m_cache.isEmpty()) return std::nullopt;
    const auto it = m_cache.constFind(key(folder));
    if (it == m_cache.constEnd()) return std::nullopt;
    return *it;
}

namespace {

// The key of the folder that holds the item of a key ("/" for "/a"); empty
// for "/" and an empty key.
QString keyAbove(const QString& k) {
    if (k.isEmpty() || k == QLatin1String("/")) return {};
    // For "/a/b" the slash is at 2, giving "/a"; for "/a" it is at 0, giving "/". The next step
    // from "/" is empty, which ends the loops that climb with this function.
    const qsizetype slash = k.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : k.left(slash);
}

} // namespace

void FolderSizes::forget(const QString& k) {
    // Only a key that had a cached size is announced as forgotten.
    if (m_cache.remove(k)) {
        m_forgotten.insert(k);
        // Told once a short spell after the first of a burst.
        if (!m_tell->isActive()) m_tell->start();
    }
    // Checked whether or not a size was cached, since a first measurement under way has none yet
    // but may already have read the old contents.
    if (m_inFlight.contains(k)) m_stale.insert(k);
}

void FolderSizes::invalidate(const QUrl& url) {
    // For "/a/b" this forgets "/a/b", "/a" and "/".
    for (QString k = key(url); !k.isEmpty(); k = keyAbove(k))
        forget(k);
}

void FolderSizes::invalidateTrees(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    QSet<QString> roots;
    for (const QUrl& url : urls) {
        const QString k = key(url);
        roots.insert(k);
        for (QString above = k; !above.isEmpty(); above = keyAbove(above))
            forget(above);
    }
    // Every key with one of the roots among the folders above it.
    const auto below = [&](const QString& k) {
        // Climbs by whole path parts, not by text prefix: with the root "/a/b", the key "/a/b/c/d"
        // reaches it after two steps, while "/a/bc" goes to "/a" and "/" and is left alone. The
        // roots themselves were forgotten above.
        for (QString above = keyAbove(k); !above.isEmpty(); above = keyAbove(above))
            if (roots.contains(above)) return true;
        return false;
    };
    // Keys are gathered first because forget() removes from m_cache, which must not happen while
    // it is being iterated.
    QList<QString> keys;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        if (below(it.key())) keys.append(it.key());
    for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it)
        if (below(it.key())) keys.append(it.key());
    for (const QString& k : keys)
        forget(k);
}

void FolderSizes::invalidateItemsOf(const OperationRecord& record) {
    QList<QUrl> items;
    // Both URLs of a step are taken, so the folders at either end of a move lose their sizes.
    for (const OperationRecord::Step& step : record.steps())
        for (const QUrl* url : {&step.first, &step.second})
            if (url->isLocalFile()) items.append(*url);
    invalidateTrees(items);
}

void FolderSizes::cancelPending() {
    m_generation->increment();
    m_walks.clear();
    m_inFlight.clear();
    m_stale.clear();
}

void FolderSizes::cancel(const QList<QUrl>& folders) {
    for (const QUrl& folder : folders) {
        if (isServerLocation(folder)) continue;
        const auto mark = m_inFlight.constFind(key(folder));
        if (mark == m_inFlight.cend()) continue;
        // The run may still be queued or walking, but holds its own reference to the flag. With
        // the mark gone, a new request for the folder can start at once under a new flag.
        mark.value()->store(true);
        // Must come before the erase, which ends the life of the key that `mark` refers to.
        m_stale.remove(mark.key());
        m_inFlight.erase(mark);
    }
}

} // namespace kestrove
