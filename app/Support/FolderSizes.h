#pragma once

#include "FileCore/FolderSizer.h"
#include "FileOps/OperationRecord.h"
#include "platform/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrove {

class FolderWatcher;

// A lock-protected integer used as a generation number: a worker compares it
// with the value it started under while the main thread raises it.
class LockedCounter {
public:
    int64_t value() const {
        std::lock_guard lock(m_lock);
        return m_v;
    }
    int64_t increment() {
        std::lock_guard lock(m_lock);
        return ++m_v;
    }

private:
    mutable std::mutex m_lock;
    int64_t m_v = 0;
};

// Lists one folder of a server for the size walk; none when the listing failed.
class RemoteFolderLister {
public:
    struct Entry {
        QString path;
        bool isFolder = false;
        int64_t size = 0;
    };
    virtual ~RemoteFolderLister() = default;
    // Called on a worker thread.
    virtual std::optional<QList<Entry>> list(const QString& path) = 0;
};

// Measures how much folders hold, in the background, and remembers each
// answer until it is invalidated, so every view shows folder sizes without
// measuring twice. Local folders are measured by FolderSizer, two at a time
// on each volume, on that volume's pool;
// server folders are walked through their server's listing, up to 20,000
// items. Every finished measurement is announced on the main thread with
// `measured`, which gives the folder's key. The folders measured last (up
// to `watchedLimit`) are watched: a change among their entries forgets
// their sizes and those above them (see `invalidate`).
// The setting "CalculateFolderSizes" (on unless it holds false) switches
// measuring off; the cache stays. Main thread only.
class FolderSizes : public QObject {
    Q_OBJECT
public:
    static inline const QString settingKey = QStringLiteral("CalculateFolderSizes");
    static constexpr int64_t remoteItemLimit = 20000;
    static constexpr int watchedLimit = 512;

    // The walk of a local folder, on a measuring thread.
    class Walk {
    public:
        virtual ~Walk() = default;
        virtual std::optional<FolderSizer::Result> measure(const QByteArray& path,
                                                           const FolderSizer::CancelTest& isCancelled) const;
    };
    // Walks local folders with `walk` from the next request on (tests); none
    // goes back to the disk's own walk.
    void setWalk(std::shared_ptr<const Walk> walk);

    static FolderSizes& shared();
    FolderSizes();
    ~FolderSizes() override;

    // The key of a folder: the path of its standardised URL, no trailing "/"
    // (but "/" itself); for a server location the path part of its URL.
    static QString key(const QUrl& url);
    static bool isEnabled();

    // Starts a measurement unless one is cached, under way, switched off, or
    // the folder is one never measured (see isNeverMeasured) or lies on a
    // file system of the kernel or the running system (/proc, /sys, /dev,
    // /run: found on the measuring thread, and not asked again).
    void request(const QUrl& folder);
    // "/" and the folders that hold the user's disks ("/media", "/run/media",
    // "/mnt", and "/media/$USER", "/run/media/$USER"): each would measure
    // every disk below it. The disks inside are measured.
    static bool isNeverMeasured(const QString& key);
    std::optional<FolderSizer::Result> sizeOf(const QUrl& folder) const;
    // Forgets the sizes of the URL's key and of every folder above it. A
    // measurement of one of them under way is no longer true: it runs again
    // when it ends, and only the new answer is stored and announced.
    void invalidate(const QUrl& url);
    // The same, and the sizes of every folder below each URL too: for items
    // that went, came or were replaced (a folder by that name later is
    // another folder). One pass over the cache for them all.
    void invalidateTrees(const QList<QUrl>& urls);
    // invalidateTrees for every item on this computer an operation made,
    // moved, renamed or took away, where it was and where it is.
    void invalidateItemsOf(const OperationRecord& record);
    // Stops local measurements that have not finished (none of them is
    // stored or announced) and forgets every in-flight mark.
    void cancelPending();
    // The same for the local measurements of these folders only (a pane's
    // rows scrolled away or left): a queued one starts and ends at once.
    void cancel(const QList<QUrl>& folders);

    bool isInFlight(const QUrl& folder) const { return m_inFlight.contains(key(folder)); }
    // The keys of the measured folders whose changes are followed now.
    const QSet<QString>& watchedKeys() const { return m_watchedKeys; }
    // Waits for the local measurements to end (tests and quit).
    void waitForDone() { m_walks.waitForDone(); }

    // The server side: finds the lister of a server location and the path to
    // walk; none when the server is no longer known or not reachable.
    using RemoteResolver =
        std::function<std::shared_ptr<RemoteFolderLister>(const QUrl& location, QString* path)>;
    void setRemoteResolver(RemoteResolver resolver) { m_remoteResolver = std::move(resolver); }
    // Depth first from `root`; a listing that fails adds nothing; no new
    // folder is listed once `limit` items were seen (the last one listed
    // counts whole). bytes and allocated are both the byte total.
    static FolderSizer::Result walkRemote(RemoteFolderLister& lister, const QString& root,
                                          int64_t limit = remoteItemLimit);

Q_SIGNALS:
    // A measurement of the folder with that key (see `key`) was stored.
    void measured(const QString& key);
    // Sizes were forgotten by invalidation: the keys whose cached sizes went,
    // gathered over a short spell so that a burst of changes is told once.
    // A view that showed one of them asks for it again.
    void invalidated(const QSet<QString>& keys);

private:
    void requestRemote(const QUrl& location);
    // `local`: a folder of this computer, which is then watched.
    void store(const QString& key, const FolderSizer::Result& result, bool local);
    // Forgets the cached size of a key and notes the key for `invalidated`;
    // a measurement of it under way is marked to run again.
    void forget(const QString& key);
    // Watches the local folders measured last, soon (coalesced).
    void rewatchSoon();
    void rewatch();
    std::shared_ptr<const Walk> m_walk = std::make_shared<const Walk>();

    QHash<QString, FolderSizer::Result> m_cache;
    // Each folder under way, with the flag that cancels its local walk.
    QHash<QString, std::shared_ptr<std::atomic_bool>> m_inFlight;
    // Keys measured while they changed: measured again when the walk ends.
    QSet<QString> m_stale;
    // Keys on kernel file systems, found when they were asked for.
    QSet<QString> m_kernel;
    // Keys forgotten since `invalidated` was last emitted.
    QSet<QString> m_forgotten;
    QTimer* m_tell = nullptr;
    // The local keys measured, the latest last; the last `watchedLimit` are watched.
    QList<QString> m_measuredOrder;
    std::unique_ptr<FolderWatcher> m_watcher;
    QSet<QString> m_watchedKeys;
    QTimer* m_rewatch = nullptr;
    // The local walks: two at a time on each volume.
    VolumeQueues m_walks{2};
    std::shared_ptr<LockedCounter> m_generation = std::make_shared<LockedCounter>();
    RemoteResolver m_remoteResolver;
};

} // namespace kestrove
