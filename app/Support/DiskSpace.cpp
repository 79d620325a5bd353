/*
 * Keeps the last free-space reading of each volume, keyed by mount point URL. last() answers from
 * these readings and starts read() when it finds none; read() measures on a worker and hands the
 * result to record(), which queues changed() if the displayed text differs. The cached mount table
 * decides which volume a URL belongs to.
 */
#include "Support/DiskSpace.h"

#include "FileCore/VolumeSpace.h"
#include "Support/Format.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

DiskSpace& DiskSpace::shared() {
    static DiskSpace* instance = new DiskSpace();
    return *instance;
}

DiskSpace::DiskSpace() = default;

std::optional<QUrl> DiskSpace::volume(const QUrl& url, const QList<MountEntry>& table) {
    if (!url.isLocalFile()) return std::nullopt;
    const QByteArray path = FileUrl::path(FileUrl::standardized(url));
    const std::optional<MountEntry> entry = MountTable::entryFor(table, path);
    if (!entry) return std::nullopt;
    return FileUrl::fromPath(entry->mountPoint, true);
}

std::optional<QUrl> DiskSpace::volumeOf(const QUrl& url) {
    if (!m_tableRead) {
        // /proc/self/mountinfo: kernel memory, not a disk.
        m_table = MountTable::read();
        m_tableRead = true;
    }
    return volume(url, m_table);
}

void DiskSpace::read(const QUrl& url, Done done) {
    ++m_readsStarted;
    WorkPools::run(
        WorkPools::forUrl(url), this,
        [url] { return std::make_pair(VolumeSpace::freeAt(url), MountTable::read()); },
        [this, url, done](const std::pair<std::optional<int64_t>, QList<MountEntry>>& read) {
            const auto& [free, table] = read;
            // An empty table would match no volume, so the previous one is kept.
            if (!table.isEmpty()) m_table = table, m_tableRead = true;
            // The same volume that last() looks the reading up under.
            const std::optional<QUrl> vol = volumeOf(url);
            // Cleared even when the reading failed, so that a later last() can try again.
            if (vol) m_pendingVolumes.remove(*vol);
            if (free && vol) record(*vol, *free);
            if (done) done(free);
        });
}

std::optional<int64_t> DiskSpace::last(const QUrl& url) {
    const std::optional<QUrl> vol = volumeOf(url);
    if (!vol) return std::nullopt;
    if (auto it = m_readings.constFind(*vol); it != m_readings.constEnd()) return *it;
    if (m_pendingVolumes.contains(*vol)) return std::nullopt;
    // Marked before the read starts, so that repeated calls don't start one reading each while the
    // first is under way.
    m_pendingVolumes.insert(*vol);
    read(url);
    return std::nullopt;
}

void DiskSpace::readAgain() {
    // keys() is a copy, so the loop doesn't depend on the hash staying unchanged.
    for (const QUrl& volume : m_readings.keys())
        read(volume);
}

bool DiskSpace::record(const QUrl& volume, int64_t free) {
    const auto previous = m_readings.constFind(volume);
    const bool hadReading = previous != m_readings.constEnd();
    // Taken before the insert, which may overwrite the value or invalidate the iterator.
    const int64_t old = hadReading ? *previous : 0;
    m_readings.insert(volume, free);
    if (!hadReading || Format::byteCount(old) == Format::byteCount(free)) return false;
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
    return true;
}

} // namespace kestrove
