/*
 * Holds the undo history in memory and mirrors it to one JSON file. load() fills the stack from
 * disk, push() and remove() change it, and save() writes the whole stack anew each time. load()
 * has to come before the first push(): a push on a store not yet loaded writes its short list over
 * the saved history. A disabled store still keeps its stack in memory and leaves out only the
 * disk.
 */
#include "FileOps/UndoStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrove {

QUrl UndoStore::defaultFile() {
    return FileUrl::fromPath(SupportPaths::supportFolder() + "/UndoHistory.json");
}

UndoStore::UndoStore(bool enabled, const std::optional<QUrl>& file)
    : m_enabled(enabled), m_file(file ? *file : defaultFile()) {}

QList<OperationRecordPtr> UndoStore::trimmed(const QList<OperationRecordPtr>& records, Date now) {
    QList<OperationRecordPtr> fresh;
    for (const OperationRecordPtr& record : records) {
        if (now.secondsSince(record->date()) < maxAge) fresh.append(record);
    }
    // Records are appended in push order, so the surplus is cut from the front: of 23 fresh
    // records the first 3 go.
    if (fresh.size() > limit) fresh.remove(0, fresh.size() - limit);
    return fresh;
}

QList<OperationRecordPtr> UndoStore::load() {
    if (!m_enabled) return {};
    const AtomicFile::ReadResult data = AtomicFile::readRegular(FileUrl::path(m_file), fileLimit);
    if (data.status == AtomicFile::ReadStatus::missing) return {};
    // Unreadable as a whole: the file stays until the next write sets it aside.
    m_unreadable = true;
    if (!data.ok()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data.data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    m_unreadable = false;
    QList<OperationRecordPtr> records;
    for (const QJsonValue& value : doc.array()) {
        // One record that can't be read skips only itself.
        if (auto record = OperationRecord::fromJson(value))
            records.append(std::move(record));
        else
            m_unreadable = true;
    }
    m_stack = trimmed(records, Date::now());
    // Takes expired records off the disk as well. When an entry was unreadable, this call first
    // moves the old file aside, then writes the readable ones.
    save();
    return m_stack;
}

void UndoStore::push(const OperationRecordPtr& record) {
    if (!record) return;
    m_stack.append(record);
    m_stack = trimmed(m_stack, Date::now());
    save();
}

void UndoStore::remove(const QUuid& id) {
    const qsizetype removed = m_stack.removeIf([&](const OperationRecordPtr& r) { return r->id() == id; });
    if (removed > 0) save();
}

void UndoStore::save() {
    if (!m_enabled) return;
    const QByteArray path = FileUrl::path(m_file);
    SupportPaths::makeFolders(FileUrl::parentPath(path));
    if (m_unreadable) {
        // Never written over: what could not be read is kept aside.
        if (AtomicFile::setAside(path).isEmpty() && FileStatus::read(path, false)) return;
        // Reached when the old file was moved away or no longer exists. Otherwise save() has
        // returned with the flag still set, and the next save tries again.
        m_unreadable = false;
    }
    QByteArray out;
    // An empty stack becomes `[]`, which load() accepts as a readable, empty history.
    out.append('[');
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        if (i) out.append(',');
        out.append(m_stack.at(i)->toJson());
    }
    out.append(']');
    AtomicFile::write(path, out); // a failed write leaves the old history; nothing to report
}

} // namespace kestrove
