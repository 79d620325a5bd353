/*
 * Keeps JSON objects by folder path in memory and mirrors them to one settings value. Reading is
 * put off until entry(), set() or size() first calls load(). Each key in m_entries has one node in
 * m_recency and an iterator to it in m_positions, so the three must change together; touch() moves
 * a key to the back, and set() drops keys from the front.
 */
#include "Support/FolderMemory.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <map>
#include <memory>

namespace kestrove {

FolderMemory::FolderMemory(QString settingsKey, qsizetype limit)
    : m_settingsKey(std::move(settingsKey)), m_limit(limit) {}

namespace {

std::map<QString, std::unique_ptr<FolderMemory>>& sharedMemories() {
    static std::map<QString, std::unique_ptr<FolderMemory>> memories;
    return memories;
}

} // namespace

FolderMemory& FolderMemory::shared(const QString& settingsKey, qsizetype limit) {
    // The limit counts only when the memory is made; later calls for the same key get the existing
    // object with its first limit.
    auto& slot = sharedMemories()[settingsKey];
    if (!slot) slot = std::make_unique<FolderMemory>(settingsKey, limit);
    return *slot;
}

void FolderMemory::resetSharedForTesting() {
    // Destroys the objects, so references obtained from shared() earlier must not be used
    // afterwards.
    sharedMemories().clear();
}

QString FolderMemory::key(const QUrl& folder) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return FileName::decode(path);
}

void FolderMemory::load() {
    if (m_loaded) return;
    // Set before reading, so a missing or unusable value counts as an empty memory and is not read
    // again.
    m_loaded = true;
    const QJsonValue stored = UserDefaults::standard().value(m_settingsKey);
    if (!stored.isObject()) return;
    const QJsonObject object = stored.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject()) continue;
        m_entries.insert(it.key(), it.value().toObject());
        // The stored object carries no order of use, so recency starts in the object's own
        // iteration order.
        touch(it.key());
    }
}

void FolderMemory::touch(const QString& path) {
    if (auto it = m_positions.find(path); it != m_positions.end()) m_recency.erase(*it);
    m_recency.push_back(path);
    m_positions.insert(path, std::prev(m_recency.end()));
}

std::optional<QJsonObject> FolderMemory::entry(const QString& path) {
    load();
    auto it = m_entries.constFind(path);
    if (it == m_entries.constEnd()) return std::nullopt;
    touch(path);
    return *it;
}

void FolderMemory::set(const QString& path, const std::optional<QJsonObject>& value) {
    load();
    if (value) {
        m_entries.insert(path, *value);
        touch(path);
        // The entry just written is the most recent, so it is never the one dropped.
        while (m_entries.size() > m_limit && !m_recency.empty()) {
            // Copied because pop_front() destroys the string that both removals still need.
            const QString oldest = m_recency.front();
            m_recency.pop_front();
            m_positions.remove(oldest);
            m_entries.remove(oldest);
        }
    } else if (m_entries.remove(path)) {
        if (auto it = m_positions.find(path); it != m_positions.end()) {
            m_recency.erase(*it);
            m_positions.erase(it);
        }
    }
    save();
}

qsizetype FolderMemory::size() {
    load();
    return m_entries.size();
}

void FolderMemory::save() {
    QJsonObject object;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) object.insert(it.key(), *it);
    UserDefaults::standard().setValue(m_settingsKey, object);
}

} // namespace kestrove
