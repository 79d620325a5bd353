#include "FileOps/OperationJournal.h"

#include "FileOps/JsonWriter.h"
#include "FileOps/OperationRecord.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace kestrove::OperationJournal {

namespace {

std::mutex& directoryLock() {
    static std::mutex lock;
    return lock;
}

std::optional<QUrl>& directoryOverride() {
    static std::optional<QUrl> url;
    return url;
}

QByteArray entryFileName(const QUuid& id) {
    return JsonWriter::uuidText(id).toLatin1() + ".json";
}

// Names are compared as text in one canonical form, so composed and
// decomposed accents match.
QString nameKey(const QByteArray& name) {
    return FileName::decode(name).normalized(QString::NormalizationForm_C);
}

bool isLeftoverName(const QByteArray& name) {
    return name.startsWith(partialPrefix) || name.startsWith(renamePrefix);
}

bool isSameOrInside(const QByteArray& path, const QByteArray& folder) {
    return path == folder || (folder == "/" ? path.startsWith('/') : path.startsWith(folder + '/'));
}

} // namespace

QByteArray Entry::toJson() const {
    QByteArray out;
    out.append('{');
    JsonWriter::appendKey(out, "id");
    JsonWriter::appendString(out, JsonWriter::uuidText(id));
    out.append(',');
    JsonWriter::appendKey(out, "move");
    JsonWriter::appendBool(out, move);
    out.append(',');
    JsonWriter::appendKey(out, "sources");
    out.append('[');
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (i) out.append(',');
        JsonWriter::appendString(out, OperationRecord::urlText(sources.at(i)));
    }
    out.append("],");
    JsonWriter::appendKey(out, "destination");
    JsonWriter::appendString(out, OperationRecord::urlText(destination));
    out.append(',');
    JsonWriter::appendKey(out, "started");
    JsonWriter::appendNumber(out, started.referenceSeconds());
    out.append('}');
    return out;
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject obj = doc.object();
    const QJsonValue idValue = obj.value(QLatin1String("id"));
    const QJsonValue moveValue = obj.value(QLatin1String("move"));
    const QJsonValue sourcesValue = obj.value(QLatin1String("sources"));
    const QJsonValue destinationValue = obj.value(QLatin1String("destination"));
    const QJsonValue startedValue = obj.value(QLatin1String("started"));
    if (!idValue.isString() || !moveValue.isBool() || !sourcesValue.isArray() ||
        !destinationValue.isString() || !startedValue.isDouble())
        return std::nullopt;
    const auto id = JsonWriter::uuidFromText(idValue.toString());
    const auto destination = OperationRecord::urlFromText(destinationValue.toString());
    if (!id || !destination) return std::nullopt;
    Entry entry;
    entry.id = *id;
    entry.move = moveValue.toBool();
    entry.destination = *destination;
    entry.started = Date::fromReference(startedValue.toDouble());
    for (const QJsonValue& v : sourcesValue.toArray()) {
        const auto url = v.isString() ? OperationRecord::urlFromText(v.toString()) : std::nullopt;
        if (!url) return std::nullopt;
        entry.sources.append(*url);
    }
    return entry;
}

QUrl folder() {
    return FileUrl::fromPath(SupportPaths::supportFolder() + "/Journal", true);
}

std::optional<QUrl> directory() {
    std::lock_guard guard(directoryLock());
    return directoryOverride();
}

void setDirectory(const std::optional<QUrl>& url) {
    std::lock_guard guard(directoryLock());
    directoryOverride() = url;
}

QByteArray folderPath() {
    const auto dir = directory();
    return FileUrl::path(dir ? *dir : folder());
}

Entry begin(bool move, const QList<QUrl>& sources, const QUrl& destination) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    const QByteArray dir = folderPath();
    SupportPaths::makeFolders(dir);
    AtomicFile::write(FileUrl::joinPath(dir, entryFileName(entry.id)),
                      entry.toJson()); // failure: unprotected run
    return entry;
}

void end(const Entry& entry) {
    ::unlink(FileUrl::joinPath(folderPath(), entryFileName(entry.id)).constData());
}

void discard(const Entry& entry) {
    end(entry);
}

QList<Entry> unfinished() {
    return unfinished(folderPath());
}

QList<Entry> unfinished(const QByteArray& journalFolder) {
    QList<QByteArray> names;
    {
        DirectoryReader reader(journalFolder);
        if (!reader.isOpen()) return {};
        DirectoryReader::Entry e;
        while (reader.next(e))
            names.append(QByteArray(e.name.data(), qsizetype(e.name.size())));
    }
    QList<Entry> entries;
    for (const QByteArray& name : names) {
        const QByteArray path = FileUrl::joinPath(journalFolder, name);
        // Only plain files are read: a folder (such as Organize) or a pipe is skipped.
        const auto status = FileStatus::read(path, false);
        if (!status || !status->isRegular()) continue;
        const auto data = AtomicFile::read(path);
        if (!data) continue;
        if (auto entry = Entry::fromJson(*data)) entries.append(*entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.started < b.started; });
    return entries;
}

int cleanUp(const Entry& entry) {
    const QByteArray destination = FileUrl::standardizedPath(FileUrl::path(entry.destination));
    QSet<QByteArray> sourcePaths;
    QSet<QString> sourceNames;
    // The sources by file system and inode too, so that one reached under
    // another spelling of its path (through a linked folder) is known.
    QSet<QPair<uint64_t, uint64_t>> sourceIds;
    for (const QUrl& source : entry.sources) {
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(source));
        // A destination that is a source or lies inside one: every name there
        // belongs to a source, so nothing is safe to remove.
        if (isSameOrInside(destination, path)) return 0;
        sourcePaths.insert(path);
        sourceNames.insert(nameKey(FileUrl::lastPathComponent(path)));
        if (const auto status = FileStatus::read(path, false))
            sourceIds.insert({status->device, status->inode});
    }
    const auto isSource = [&](const QByteArray& path, const std::optional<FileStatus>& status) {
        return sourcePaths.contains(path) || (status && sourceIds.contains({status->device, status->inode}));
    };

    struct Pending {
        QByteArray folder;
        int depth;
    };
    QList<Pending> work{{destination, 0}};
    int count = 0;
    while (!work.isEmpty()) {
        const Pending current = work.takeLast();
        // The destination is opened as its path resolves; the folders below
        // it only when they are folders themselves, never through a link.
        DirectoryReader reader(current.folder, current.depth == 0);
        if (!reader.isOpen()) continue;
        QList<QByteArray> names;
        DirectoryReader::Entry e;
        while (reader.next(e))
            names.append(QByteArray(e.name.data(), qsizetype(e.name.size())));

        for (const QByteArray& name : names) {
            const QByteArray child = FileUrl::joinPath(current.folder, name);
            const bool leftover = isLeftoverName(name);
            if (!leftover &&
                (current.depth > 3 || (current.depth == 0 && !sourceNames.contains(nameKey(name)))))
                continue;
            const auto status = FileStatus::read(reader.fd(), name.constData(), false);
            // The items being transferred are never touched: a copy into the
            // folder that holds its source has the source itself at the top.
            if (isSource(child, status)) continue;
            if (leftover) {
                if (FileCalls::removeTree(reader.fd(), name.constData()) == 0) ++count;
                continue;
            }
            if (status && status->isDirectory()) work.append({child, current.depth + 1});
        }
    }
    return count;
}

Recovery recover(const QByteArray& journalFolder) {
    Recovery recovery;
    recovery.entries = unfinished(journalFolder);
    for (const Entry& entry : recovery.entries) {
        recovery.removed += cleanUp(entry);
        ::unlink(FileUrl::joinPath(journalFolder, entryFileName(entry.id)).constData());
    }
    return recovery;
}

} // namespace kestrove::OperationJournal
