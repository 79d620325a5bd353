#include "FileOps/Journal/UndoStore.h"

#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <utility>

namespace kestrove {

QUrl UndoStore::defaultFile() {
    return FileUrl::fromPath(SupportPaths::supportFolder() + "/UndoHistory.json");
}

UndoStore::UndoStore(bool enabled, const std::optional<QUrl>& file)
    : m_enabled(enabled), m_file(file ? *file : defaultFile()) {
}

QThreadPool* UndoStore::pool() const {
    return WorkPools::forPath(FileUrl::path(m_file));
}

UndoStore::~UndoStore() {
    flush();
}

void UndoStore::flush() {
    m_writer.waitForDone();
}

QList<OperationRecordPtr> UndoStore::trimmed(const QList<OperationRecordPtr>& records, Date now) {
    QList<OperationRecordPtr> fresh;
    for (const OperationRecordPtr& record : records) {
        if (now.secondsSince(record->date()) < maxAge) fresh.append(record);
    }
    if (fresh.size() > limit) fresh.remove(0, fresh.size() - limit);
    return fresh;
}

UndoStore::Stored UndoStore::read(const QUrl& file) {
    Stored stored;
    const AtomicFile::ReadResult data = AtomicFile::readRegular(FileUrl::path(file), fileLimit);
    if (data.status == AtomicFile::ReadStatus::missing) return stored;
    // Unreadable as a whole: the file stays until the next write sets it aside.
    stored.unreadable = true;
    if (!data.ok()) return stored;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data.data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return stored;
    stored.unreadable = false;
    for (const QJsonValue& value : doc.array()) {
        // One record that can't be read skips only itself.
        if (auto record = OperationRecord::fromJson(value))
            stored.records.append(std::move(record));
        else
            stored.unreadable = true;
    }
    return stored;
}

void UndoStore::readInBackground(QObject* context, std::function<void(const Stored&)> done) {
    if (!m_enabled) {
        done({});
        return;
    }
    m_reading = true;
    ContextPost post(context);
    m_writer.start(pool(), [file = m_file, post, done = std::move(done)] {
        const Stored stored = read(file);
        post([done, stored] { done(stored); });
    });
}

QList<OperationRecordPtr> UndoStore::adopt(const Stored& stored) {
    const bool wasReading = std::exchange(m_reading, false);
    const QList<std::function<void()>> afterWrite = std::exchange(m_afterWrite, {});
    if (!m_enabled) return {};
    if (stored.unreadable) m_unreadable->store(true);
    const qsizetype pushed = m_stack.size();
    m_stack = trimmed(stored.records + m_stack, Date::now());
    // Trimming takes the oldest first: what is left of the stored records
    // comes before every record pushed since.
    const qsizetype kept = std::max<qsizetype>(0, m_stack.size() - pushed);
    // Also what was pushed while the file was read is written now.
    if (!stored.records.isEmpty() || (wasReading && pushed > 0)) save();
    for (const std::function<void()>& step : afterWrite)
        m_writer.start(pool(), step);
    return m_stack.mid(0, kept);
}

void UndoStore::push(const OperationRecordPtr& record, std::function<void()> written) {
    if (!record) return;
    m_stack.append(record);
    m_stack = trimmed(m_stack, Date::now());
    save();
    if (!written) return;
    if (m_reading)
        m_afterWrite.append(std::move(written));
    else
        m_writer.start(pool(), std::move(written));
}

void UndoStore::remove(const QUuid& id) {
    const qsizetype removed = m_stack.removeIf([&](const OperationRecordPtr& r) { return r->id() == id; });
    if (removed > 0) save();
}

void UndoStore::save() {
    // While the stored history is read, `adopt` writes the whole.
    if (!m_enabled || m_reading) return;
    QByteArray out;
    out.append('[');
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        if (i) out.append(',');
        out.append(m_stack.at(i)->toJson());
    }
    out.append(']');
    m_writer.start(pool(), [path = FileUrl::path(m_file), out, unreadable = m_unreadable] {
        SupportPaths::makeFolders(FileUrl::parentPath(path));
        if (unreadable->load()) {
            // Never written over: what could not be read is kept aside.
            if (AtomicFile::setAside(path).isEmpty() && FileStatus::read(path, false)) return;
            unreadable->store(false);
        }
        AtomicFile::write(path, out); // a failed write leaves the old history; nothing to report
    });
}

} // namespace kestrove
