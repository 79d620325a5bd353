/*
 * Remembers the text and labels read from each picture by path, so that a picture is read again
 * only when its modification time differs. entryFor() and save() take the lock, then loadLocked()
 * brings in the JSON file at first use and saveLocked() writes the whole map back. The methods
 * ending in Locked expect m_lock to be held already.
 */
#include "FileOps/PictureIndex.h"

#include "FileOps/PictureReader.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrove {

PictureIndex& PictureIndex::shared() {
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

// All or nothing: one entry with a missing or wrongly typed field rejects the whole file, since an
// absent key gives an undefined value that fails the type checks. An empty object is valid and
// gives an empty map.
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
    // Set before reading, so the file is tried once and a later call can't replace entries
    // gathered since.
    m_loaded = true;
    const AtomicFile::ReadResult read = AtomicFile::readRegular(m_file, fileLimit);
    if (read.status == AtomicFile::ReadStatus::missing) return;
    if (read.ok()) {
        if (auto entries = decode(read.data)) {
            m_entries = std::move(*entries);
            return;
        }
    }
    // Starts empty; the file stays until the first save sets it aside.
    m_unreadable = true;
}

PictureIndex::Entry PictureIndex::entryFor(const QUrl& url, Date modified) {
    const QString path = FileName::decode(FileUrl::path(url));
    std::lock_guard guard(m_lock);
    loadLocked();
    const double seconds = modified.unixSeconds();
    // The times must match exactly: with 100.5 stored, a request for 100.0 reads the picture
    // again.
    if (const auto found = m_entries.constFind(path);
        found != m_entries.constEnd() && found->modified == seconds)
        return *found;
    // Read while holding the lock: one picture at a time for every caller.
    Entry entry;
    // The reader runs with m_lock held, so it must not call back into this index: the mutex isn't
    // recursive.
    if (reader) {
        entry = reader(url);
    } else {
        entry.text = PictureReader::text(url);
    }
    entry.modified = seconds;
    // An empty result is stored too, so a picture without text isn't read on every request.
    m_entries.insert(path, entry);
    if (++m_dirty >= saveEvery) saveLocked();
    return entry;
}

void PictureIndex::save() {
    std::lock_guard guard(m_lock);
    loadLocked();
    saveLocked();
}

void PictureIndex::saveLocked() {
    // Cleared before the write, so after a failed one the next automatic try waits for another
    // saveEvery new entries.
    m_dirty = 0;
    SupportPaths::makeFolders(FileUrl::parentPath(m_file));
    if (m_unreadable) {
        // What could not be read is kept aside, never written over.
        if (AtomicFile::setAside(m_file).isEmpty() && FileStatus::read(m_file, false)) return;
        // Reached once the old file is aside or gone; otherwise the flag stays set and the next
        // save tries again.
        m_unreadable = false;
    }
    AtomicFile::write(m_file, encode(m_entries)); // a failed write keeps the entries in memory
}

} // namespace kestrove
