#include "FileOps/Organize/OrganizeJournal.h"

#include "FileOps/JournalFolder.h"
#include "FileOps/TrashCan.h"
#include "FileOps/Undoer.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::OrganizeJournal {

namespace {

JournalFolder::Location& location() {
    static JournalFolder::Location where("Organize");
    return where;
}

JournalFolder::HeldLocks& heldLocks() {
    static JournalFolder::HeldLocks locks;
    return locks;
}

QByteArray fileName(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json";
}

QJsonArray arrayOf(const QStringList& list) {
    QJsonArray array;
    for (const QString& text : list)
        array.append(text);
    return array;
}

std::optional<QStringList> listOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

// An entry file found in the journal folder, locked while it is held.
struct Found {
    Entry entry;
    QByteArray name;
    FileCalls::Descriptor lock;
    dev_t device = 0;
    ino_t inode = 0;
};

std::vector<Found> readEntries() {
    std::vector<Found> found;
    for (JournalFolder::File& file : JournalFolder::readUnheld(dir(), entryLimit)) {
        std::optional<Entry> entry = Entry::fromJson(file.data);
        if (!entry) continue;
        found.push_back({std::move(*entry), file.name, std::move(file.lock), file.device, file.inode});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.entry.started < b.entry.started; });
    return found;
}

} // namespace

QByteArray Entry::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("root"), root);
    object.insert(QStringLiteral("folders"), arrayOf(folders));
    object.insert(QStringLiteral("from"), arrayOf(from));
    object.insert(QStringLiteral("to"), arrayOf(to));
    object.insert(QStringLiteral("started"), started.referenceSeconds());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue root = object.value(QStringLiteral("root"));
    const QJsonValue started = object.value(QStringLiteral("started"));
    if (!id.isString() || !root.isString() || !started.isDouble()) return std::nullopt;
    Entry entry;
    entry.id = QUuid::fromString(id.toString());
    if (entry.id.isNull()) return std::nullopt;
    entry.root = root.toString();
    entry.started = Date::fromReference(started.toDouble());
    const auto folders = listOf(object.value(QStringLiteral("folders")));
    const auto from = listOf(object.value(QStringLiteral("from")));
    const auto to = listOf(object.value(QStringLiteral("to")));
    if (!folders || !from || !to) return std::nullopt;
    entry.folders = *folders;
    entry.from = *from;
    entry.to = *to;
    return entry;
}

std::optional<QByteArray> directory() {
    return location().directory();
}

void setDirectory(const std::optional<QByteArray>& folder) {
    location().setDirectory(folder);
}

QByteArray dir() {
    return location().path();
}

Entry begin(const QString& root, const QStringList& folders, const QList<QPair<QString, QString>>& moves) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.root = root;
    entry.folders = folders;
    for (const auto& [from, to] : moves) {
        entry.from.append(from);
        entry.to.append(to);
    }
    entry.started = Date::now();
    const QByteArray folder = dir();
    SupportPaths::makeFolders(folder);
    heldLocks().write(entry.id, folder, fileName(entry.id), entry.toJson()); // failure: a run without journal
    return entry;
}

bool update(const Entry& entry) {
    return heldLocks().write(entry.id, dir(), fileName(entry.id), entry.toJson());
}

void end(const Entry& entry) {
    heldLocks().end(entry.id, dir(), fileName(entry.id));
}

QList<Entry> unfinished() {
    QList<Entry> entries;
    for (Found& found : readEntries())
        entries.append(std::move(found.entry));
    return entries;
}

OperationRecordPtr record(const Entry& entry) {
    auto record = std::make_shared<OperationRecord>(OperationRecord::Kind::organize, entry.started);
    for (const QString& folder : entry.folders)
        if (exists(folder))
            record->add(OperationRecord::Step::madeFolder(FileUrl::fromPath(FileName::encode(folder), true)));
    const qsizetype count = std::min(entry.from.size(), entry.to.size());
    for (qsizetype i = 0; i < count; ++i)
        if (exists(entry.to[i]) && !exists(entry.from[i]))
            record->add(OperationRecord::Step::moved(FileUrl::fromPath(FileName::encode(entry.from[i])),
                                                     FileUrl::fromPath(FileName::encode(entry.to[i]))));
    return record;
}

QList<Recovered> recover(const TrashCan& trash) {
    QList<Recovered> report;
    const QByteArray folder = dir();
    // Entry files a writer killed while writing them left half-written.
    JournalFolder::removeAbandoned(folder);
    // Every entry stays locked while its run is reversed.
    std::vector<Found> found = readEntries();
    for (const Found& one : found) {
        const OperationRecordPtr done = record(one.entry);
        const Undoer::Outcome outcome = Undoer::undo(*done, trash);
        // A run that couldn't be reversed keeps its entry: the next launch
        // tries again, from what is on disk then.
        if (outcome.result.failures.isEmpty())
            JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(folder, one.name), one.device, one.inode);
        report.append({one.entry.root, int(outcome.result.restored.size()), outcome.result.failures});
    }
    return report;
}

} // namespace kestrove::OrganizeJournal
