/*
 * Keeps a JSON file of uploads under way, so that what a process leaves unfinished can be removed
 * later. An upload calls record when it starts, update as its details change, and then forget when
 * nothing remains or release when the entry should wait for a clean-up. The file and the set of
 * entries in use are guarded by one lock; an entry counts as left over when it is on file but not
 * in that set. A separate lock guards the handler for notices.
 */
#include "FileCore/Remote/RemoteStaging.h"

#include "FileCore/Remote/RemoteTree.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <mutex>

namespace kestrove::RemoteStaging {

namespace {

// Not recursive. readEntries and writeEntries expect it to be held, while drop, release and the
// public functions that touch the record take it themselves and must be called without it.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
// The entries uploads of this process are using now.
QSet<QUuid>& inUse() {
    // Lives in memory only, so after a restart it is empty and the entries of the earlier process
    // become left over.
    static QSet<QUuid> ids;
    return ids;
}

constexpr int64_t recordLimit = 4 * 1024 * 1024;

// The record's entries; an unreadable record is set aside and read as empty.
QList<Entry> readEntries() {
    const QByteArray path = file();
    const AtomicFile::ReadResult read = AtomicFile::readRegular(path, recordLimit);
    // A missing file is the normal first state, so it returns before the branch that sets a bad
    // file aside.
    if (read.status == AtomicFile::ReadStatus::missing) return {};
    QJsonParseError error{};
    // A failed read leaves an empty document and ends in the same branch as broken JSON. Moving
    // the file away keeps the next write from replacing its content.
    const QJsonDocument document = read.ok() ? QJsonDocument::fromJson(read.data, &error) : QJsonDocument();
    if (!read.ok() || error.error != QJsonParseError::NoError || !document.isArray()) {
        AtomicFile::setAside(path);
        return {};
    }
    QList<Entry> entries;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
        entry.server = object.value(QStringLiteral("server")).toString();
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.uploadID = object.value(QStringLiteral("uploadID")).toString();
        // A missing count reads as 0 and a negative one is raised to 0.
        entry.bytes = std::max<int64_t>(int64_t(object.value(QStringLiteral("bytes")).toDouble()), 0);
        entry.told = object.value(QStringLiteral("told")).toBool();
        // One bad entry skips only itself.
        if (entry.id.isNull() || entry.server.isEmpty() || entry.name.isEmpty()) continue;
        entries.append(entry);
    }
    return entries;
}

// Rewrites the whole file. Fields at their default are left out, and readEntries fills in the same
// defaults. The result says whether the file was saved; only record acts on it.
bool writeEntries(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& entry : entries) {
        QJsonObject object{{QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("server"), entry.server},
                           {QStringLiteral("name"), entry.name}};
        if (!entry.uploadID.isEmpty()) object.insert(QStringLiteral("uploadID"), entry.uploadID);
        if (entry.bytes > 0) object.insert(QStringLiteral("bytes"), double(entry.bytes));
        if (entry.told) object.insert(QStringLiteral("told"), true);
        array.append(object);
    }
    return AtomicFile::write(file(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void drop(const QUuid& id) {
    std::lock_guard guard(lock());
    inUse().remove(id);
    QList<Entry> entries = readEntries();
    // The file is rewritten only if an entry was actually removed.
    if (entries.removeIf([&](const Entry& e) { return e.id == id; }) > 0) writeEntries(entries);
}

} // namespace

QByteArray file() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "remote-staging.json");
}

// The entry is on file before this returns, so a caller that records first and uploads second
// leaves a trace even if the process dies.
Entry record(const QString& server, const QString& name, const QString& uploadID) {
    Entry entry{QUuid::createUuid(), server, name, uploadID};
    std::lock_guard guard(lock());
    QList<Entry> entries = readEntries();
    entries.append(entry);
    if (!writeEntries(entries))
        throw LocalFileError(errno ? errno : EIO, file(), LocalFileError::Action::save);
    // Marked only after the write succeeded, so a failure leaves no stray id, and under the same
    // lock, so no clean-up can take the entry in between.
    inUse().insert(entry.id);
    return entry;
}

void forget(const Entry& entry) {
    drop(entry.id);
}

// The entry stays on file and merely stops being in use, which makes it left over for the next
// clean-up.
void release(const Entry& entry) {
    std::lock_guard guard(lock());
    inUse().remove(entry.id);
}

// Copies only bytes and told; the stored server, name and upload id stay as recorded. An entry
// that is no longer on file is not added again.
void update(const Entry& entry) {
    std::lock_guard guard(lock());
    QList<Entry> entries = readEntries();
    for (Entry& e : entries)
        if (e.id == entry.id) {
            e.bytes = entry.bytes;
            e.told = entry.told;
            writeEntries(entries);
            return;
        }
}

namespace {

std::mutex& noticeLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const QString&)>& noticeHandler() {
    // Allocated and not deleted, so a notice sent while the process exits still finds a valid
    // object.
    static auto* handler = new std::function<void(const QString&)>();
    return *handler;
}

} // namespace

void setNotice(std::function<void(const QString& text)> notice) {
    std::lock_guard guard(noticeLock());
    noticeHandler() = std::move(notice);
}

// Copies the handler under the lock and calls it outside, so it may itself call setNotice or tell
// without a deadlock. With no handler set, the text is dropped.
void tell(const QString& text) {
    std::function<void(const QString&)> notice;
    {
        std::lock_guard guard(noticeLock());
        notice = noticeHandler();
    }
    if (notice) notice(text);
}

// Only a snapshot: nothing is marked as in use, so another caller may take these entries at any
// time.
QList<Entry> leftOver(const QString& server) {
    std::lock_guard guard(lock());
    QList<Entry> entries = readEntries();
    entries.removeIf([&](const Entry& e) { return e.server != server || inUse().contains(e.id); });
    return entries;
}

void cleanUp(const QString& server, const std::function<void(const Entry&)>& remove,
             const TransferContext& context) {
    QList<Entry> entries;
    {
        // Taken while being removed, so that two callers never work on one entry.
        std::lock_guard guard(lock());
        entries = readEntries();
        entries.removeIf([&](const Entry& e) { return e.server != server || inUse().contains(e.id); });
        for (const Entry& entry : entries)
            inUse().insert(entry.id);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // Entries not yet handled are given back before checkCancelled can throw. With five
        // entries and a cancel seen at i = 2, entries 2, 3 and 4 are released and stay on file.
        if (context.isCancelled()) {
            for (qsizetype j = i; j < entries.size(); ++j)
                release(entries[j]);
            context.checkCancelled();
        }
        try {
            // Runs without the lock, as it may be slow and as forget and release take it. The
            // entry is forgotten only after remove returns; if it throws, the entry stays
            // recorded.
            remove(entry);
            forget(entry);
        } catch (...) {
            // Kept for the next time; a failed clean-up never fails the caller.
            release(entry);
        }
    }
}

} // namespace kestrove::RemoteStaging
