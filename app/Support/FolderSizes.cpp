#include "Support/FolderSizes.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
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

} // namespace

std::optional<FolderSizer::Result> FolderSizes::Walk::measure(const QByteArray& path,
                                                              const FolderSizer::CancelTest& isCancelled) const {
    return FolderSizer::measure(path, isCancelled);
}

void FolderSizes::setWalk(std::shared_ptr<const Walk> walk) {
    m_walk = walk ? std::move(walk) : std::make_shared<const Walk>();
}

FolderSizes& FolderSizes::shared() {
    static FolderSizes* instance = new FolderSizes();
    return *instance;
}

FolderSizes::FolderSizes() {
    m_queue.setMaxThreadCount(2);
    m_queue.setThreadPriority(QThread::LowPriority); // background work, below the views' own
}

FolderSizes::~FolderSizes() {
    m_generation->increment();
    m_queue.clear();
    m_queue.waitForDone();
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
    if (m_cache.contains(k) || m_inFlight.contains(k)) return;
    if (k == QLatin1String("/") || k == QLatin1String("/System") || k == QLatin1String("/Volumes")) return;

    const auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_inFlight.insert(k, cancelled);
    const auto generation = m_generation;
    const int64_t started = generation->value();
    const QByteArray path = FileName::encode(k);
    QPointer<FolderSizes> self(this);
    m_queue.start([self, generation, started, cancelled, path, k, walk = m_walk] {
        const auto isCancelled = [&] { return cancelled->load() || generation->value() != started; };
        std::optional<FolderSizer::Result> result;
        if (!isCancelled()) result = walk->measure(path, isCancelled);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, started, cancelled, k, result] {
                if (!self) return;
                // A measurement overtaken by cancelPending() or cancel() leaves
                // the marks of newer ones alone.
                if (generation->value() != started || cancelled->load()) return;
                const auto mark = self->m_inFlight.constFind(k);
                if (mark != self->m_inFlight.cend() && mark.value() == cancelled) self->m_inFlight.erase(mark);
                if (result) self->store(k, *result);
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
    if (!lister) return;
    m_inFlight.insert(k, std::make_shared<std::atomic_bool>(false));
    QPointer<FolderSizes> self(this);
    // The walk waits on the server: a thread of the global pool, never the
    // main thread. Server walks are not cancelled by cancelPending().
    WorkPools::forUrl(location)->start([self, lister, path, k] {
        const FolderSizer::Result result = walkRemote(*lister, path);
        QMetaObject::invokeMethod(
            qApp,
            [self, k, result] {
                if (!self) return;
                self->m_inFlight.remove(k);
                self->store(k, result);
            },
            Qt::QueuedConnection);
    });
}

FolderSizer::Result FolderSizes::walkRemote(RemoteFolderLister& lister, const QString& root, int64_t limit) {
    FolderSizer::Result result;
    int64_t seen = 0;
    QList<QString> stack = {root};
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

void FolderSizes::store(const QString& k, const FolderSizer::Result& result) {
    m_cache.insert(k, result);
    Q_EMIT measured(k);
}

std::optional<FolderSizer::Result> FolderSizes::sizeOf(const QUrl& folder) const {
    // Asked for every folder row a view measures or draws: nothing measured
    // yet answers before the location is standardised.
    if (m_cache.isEmpty()) return std::nullopt;
    const auto it = m_cache.constFind(key(folder));
    if (it == m_cache.constEnd()) return std::nullopt;
    return *it;
}

void FolderSizes::invalidate(const QUrl& url) {
    QString k = key(url);
    while (true) {
        m_cache.remove(k);
        if (k.isEmpty() || k == QLatin1String("/")) break;
        const qsizetype slash = k.lastIndexOf(QLatin1Char('/'));
        k = slash <= 0 ? QStringLiteral("/") : k.left(slash);
    }
}

void FolderSizes::cancelPending() {
    m_generation->increment();
    m_queue.clear();
    m_inFlight.clear();
}

void FolderSizes::cancel(const QList<QUrl>& folders) {
    for (const QUrl& folder : folders) {
        if (isServerLocation(folder)) continue;
        const auto mark = m_inFlight.constFind(key(folder));
        if (mark == m_inFlight.cend()) continue;
        mark.value()->store(true);
        m_inFlight.erase(mark);
    }
}

} // namespace kestrove
