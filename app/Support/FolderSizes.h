#pragma once

#include "FileCore/FolderSizer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrove {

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
// measuring twice. Local folders are measured by FolderSizer two at a time;
// server folders are walked through their server's listing, up to 20,000
// items. Every finished measurement is announced on the main thread with
// `measured`, which gives the folder's key.
// The setting "CalculateFolderSizes" (on unless it holds false) switches
// measuring off; the cache stays. Main thread only.
class FolderSizes : public QObject {
    Q_OBJECT
public:
    static inline const QString settingKey = QStringLiteral("CalculateFolderSizes");
    static constexpr int64_t remoteItemLimit = 20000;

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
    // the folder is "/", "/System" or "/Volumes".
    void request(const QUrl& folder);
    std::optional<FolderSizer::Result> sizeOf(const QUrl& folder) const;
    // Forgets the sizes of the URL's key and of every folder above it.
    void invalidate(const QUrl& url);
    // Stops local measurements that have not finished (none of them is
    // stored or announced) and forgets every in-flight mark.
    void cancelPending();
    // The same for the local measurements of these folders only (a pane's
    // rows scrolled away or left): a queued one starts and ends at once.
    void cancel(const QList<QUrl>& folders);

    bool isInFlight(const QUrl& folder) const { return m_inFlight.contains(key(folder)); }
    // Waits for the local measurements to end (tests and quit).
    void waitForDone() { m_queue.waitForDone(); }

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

private:
    void requestRemote(const QUrl& location);
    void store(const QString& key, const FolderSizer::Result& result);
    std::shared_ptr<const Walk> m_walk = std::make_shared<const Walk>();

    QHash<QString, FolderSizer::Result> m_cache;
    // Each folder under way, with the flag that cancels its local walk.
    QHash<QString, std::shared_ptr<std::atomic_bool>> m_inFlight;
    QThreadPool m_queue;
    std::shared_ptr<LockedCounter> m_generation = std::make_shared<LockedCounter>();
    RemoteResolver m_remoteResolver;
};

} // namespace kestrove
