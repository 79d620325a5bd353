/*
 * Keeps what was read from pictures in a hash by path, backed by a JSON file that is loaded on
 * first use. Methods that use the hash take m_lock and call loadLocked before touching it, while
 * the ...Locked methods expect the lock to be held already. The mutex is not recursive, so a
 * ...Locked method must not call a public one that locks. New readings come in through entryFor,
 * leave through forget or pruning, and reach the disk through saveLocked.
 */
#include "FileOps/Finders/PictureIndex.h"

#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Vault/Vault.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>

namespace kestrove {

namespace {

// The byte after the prefix must be a slash, so "/home/ab" is not under "/home/a". The root is
// handled apart because its slash is already part of the prefix. Once the paths differ and the
// prefix matches, the path is longer, so the index is in range.
bool isUnder(const QByteArray& path, const QByteArray& folder) {
    if (folder.isEmpty()) return false;
    if (folder == "/") return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path[folder.size()] == '/');
}

// Expects a folder without a trailing slash, which `forget` sees to. It also skips empty paths.
bool isUnder(const QString& path, const QString& folder) {
    return path == folder || (path.startsWith(folder) && path[folder.size()] == u'/');
}

// The mount points of gocryptfs file systems, read again when older than two seconds.
QList<QByteArray> vaultMounts() {
    static std::mutex lock;
    static QList<QByteArray> points;
    static std::chrono::steady_clock::time_point read;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock);
    // A default time point means the table was never read. It needs its own test because a steady
    // clock may start near zero, where the age alone could look fresh.
    if (read == std::chrono::steady_clock::time_point() || now - read > std::chrono::seconds(2)) {
        points.clear();
        for (const MountEntry& entry : MountTable::read())
            if (entry.fsType == "fuse.gocryptfs") points.append(entry.mountPoint);
        read = now;
    }
    // Returned by value, so the caller walks its own list after the lock is released.
    return points;
}

} // namespace

bool PictureIndex::insideVault(const QByteArray& path) {
    const QByteArray clean = FileUrl::standardizedPath(path);
    if (isUnder(clean, Vault::mountRoot())) return true;
    for (const QByteArray& point : vaultMounts())
        if (isUnder(clean, point)) return true;
    return false;
}

// Steps of other kinds add nothing, so the list can be empty, which forgetLater accepts.
QList<QUrl> PictureIndex::leftBy(const OperationRecord& record) {
    QList<QUrl> left;
    for (const OperationRecord::Step& step : record.steps()) {
        switch (step.type) {
        case OperationRecord::Step::Case::moved:
        case OperationRecord::Step::Case::renamed:
            left.append(step.from());
            break;
        case OperationRecord::Step::Case::trashed:
            left.append(step.original());
            break;
        default:
            break;
        }
    }
    return left;
}

void PictureIndex::forget(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        QByteArray path = FileUrl::path(url);
        // A folder's URL may end in a slash. With "/a/b/" kept as it is, isUnder would look for a
        // second slash and miss "/a/b/c.png". The size test leaves the root as "/".
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        if (!path.isEmpty()) paths.append(FileName::decode(path));
    }
    if (paths.isEmpty()) return;
    std::lock_guard guard(m_lock);
    loadLocked();
    const qsizetype before = m_entries.size();
    m_entries.removeIf([&paths](const QHash<QString, Entry>::iterator& it) {
        for (const QString& path : std::as_const(paths))
            if (isUnder(it.key(), path)) return true;
        return false;
    });
    if (m_entries.size() != before) saveLocked();
}

std::optional<PictureIndex::Entry> PictureIndex::kept(const QUrl& url) {
    const QString path = FileName::decode(FileUrl::path(url));
    std::lock_guard guard(m_lock);
    loadLocked();
    const auto found = m_entries.constFind(path);
    if (found == m_entries.constEnd()) return std::nullopt;
    // A copy, since another thread may change the hash as soon as the lock is released.
    return *found;
}

PictureIndex& PictureIndex::shared() {
    // Never deleted, so work that forgetLater queued can still use it while the program ends.
    static PictureIndex* index = new PictureIndex(defaultPath());
    return *index;
}

PictureIndex::PictureIndex(QByteArray file) : m_file(std::move(file)) {}

QByteArray PictureIndex::defaultPath() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "PictureIndex.json");
}

QByteArray PictureIndex::encode(const QHash<QString, Entry>& entries) {
    QJsonObject object;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        QJsonObject entry;
        entry.insert(u"modified", it->modified);
        entry.insert(u"text", it->text);
        entry.insert(u"labels", QJsonArray::fromStringList(it->labels));
        object.insert(it.key(), entry);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// All or nothing: one malformed entry rejects the whole file, so loadLocked sets it aside instead
// of later writing a partial set over it. An empty object is valid and gives an empty hash.
std::optional<QHash<QString, PictureIndex::Entry>> PictureIndex::decode(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    QHash<QString, Entry> entries;
    entries.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it->isObject()) return std::nullopt;
        const QJsonObject value = it->toObject();
        const QJsonValue modified = value.value(u"modified"), text = value.value(u"text"),
                         labels = value.value(u"labels");
        if (!modified.isDouble() || !text.isString() || !labels.isArray()) return std::nullopt;
        Entry entry{modified.toDouble(), text.toString(), {}};
        for (const QJsonValue& label : labels.toArray()) {
            if (!label.isString()) return std::nullopt;
            entry.labels.append(label.toString());
        }
        entries.insert(it.key(), std::move(entry));
    }
    return entries;
}

void PictureIndex::loadLocked() {
    if (m_loaded) return;
    // Set before reading, so a load that fails is not tried again by each later call.
    m_loaded = true;
    const AtomicFile::ReadResult read = AtomicFile::readRegular(m_file, fileLimit);
    // With no file there is nothing to preserve, so m_unreadable stays false and the first save
    // simply writes.
    if (read.status == AtomicFile::ReadStatus::missing) return;
    if (read.ok()) {
        if (auto entries = decode(read.data)) {
            m_entries = std::move(*entries);
            // What pictures deleted meanwhile said leaves the file at once.
            if (pruneLocked()) saveLocked();
            return;
        }
    }
    // Starts empty; the file stays until the first save sets it aside.
    m_unreadable = true;
}

PictureIndex::Entry PictureIndex::entryFor(const QUrl& url, Date modified) {
    const QString path = FileName::decode(FileUrl::path(url));
    const double seconds = modified.unixSeconds();
    // Comes before the lookup and the reading, so nothing about such a picture reaches the hash or
    // the file.
    if (insideVault(FileUrl::path(url))) return Entry{seconds, {}, {}};
    std::lock_guard guard(m_lock);
    loadLocked();
    const bool pdf = DocumentText::kindOf(url) == DocumentText::Kind::pdf;
    // A kept entry counts only for exactly the same time. A PDF kept without text by an earlier
    // run is read again on its first request; if it still has none, later requests in this run
    // take the kept empty entry, because its path is then in m_pdfsRead.
    if (const auto found = m_entries.constFind(path);
        found != m_entries.constEnd() && found->modified == seconds &&
        !(pdf && found->text.isEmpty() && !m_pdfsRead.contains(path)))
        return *found;
    if (pdf) m_pdfsRead.insert(path);
    // Read while holding the lock: one picture at a time for every caller.
    Entry entry;
    if (reader) {
        entry = reader(url);
    } else {
        entry.text = PictureReader::text(url);
    }
    // Replaces any time the reader filled in, since the next lookup compares with the caller's.
    entry.modified = seconds;
    m_entries.insert(path, entry);
    // The 25th unsaved reading writes the file. Every save sets the count back to zero, even one
    // that fails, so the next automatic try comes 25 readings later.
    if (++m_dirty >= saveEvery) saveLocked();
    return entry;
}

void PictureIndex::save() {
    std::lock_guard guard(m_lock);
    loadLocked();
    // The result is not needed, because the file is written whether or not anything was dropped.
    pruneLocked();
    saveLocked();
}

bool PictureIndex::pruneLocked() {
    const qsizetype before = m_entries.size();
    m_entries.removeIf([](const QHash<QString, Entry>::iterator& it) {
        if (FileStatus::read(FileName::encode(it.key()), false)) return false;
        // Only a picture that is surely gone: one that can't be looked at now stays.
        return errno == ENOENT || errno == ENOTDIR;
    });
    return m_entries.size() != before;
}

void PictureIndex::forgetLater(const QList<QUrl>& urls) {
    // The task holds its own copy of the list but only a pointer to the index, which must outlive
    // it.
    if (urls.isEmpty()) return;
    // The index's file is read and written on its volume's pool.
    WorkPools::forPath(file())->start([this, urls] { forget(urls); });
}

void PictureIndex::saveLocked() {
    m_dirty = 0;
    SupportPaths::makeFolders(FileUrl::parentPath(m_file));
    // If setting aside fails while the file is still there, nothing is written and m_unreadable
    // stays true, so the next save tries again. If the file has gone meanwhile, writing goes
    // ahead.
    if (m_unreadable) {
        // What could not be read is kept aside, never written over.
        if (AtomicFile::setAside(m_file).isEmpty() && FileStatus::read(m_file, false)) return;
        m_unreadable = false;
    }
    AtomicFile::write(m_file, encode(m_entries)); // a failed write keeps the entries in memory
}

} // namespace kestrove
