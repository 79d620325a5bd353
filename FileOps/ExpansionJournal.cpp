/*
 * Keeps a small locked JSON file for each running archive expansion, so that a staging folder left
 * behind by a crash can be found again. A random id ties things together: the entry's file name
 * and the staging folder's name are both derived from it, so ending an expansion needs the same
 * entry that beginning it returned. Locks taken at the start stay in one process-wide holder until
 * the end, while listing and recovery read only entries that are not held.
 */
#include "FileOps/ExpansionJournal.h"

#include "FileOps/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/OperationRecord.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::ExpansionJournal {

namespace {

JournalFolder::Location& location() {
    static JournalFolder::Location where("Expanding");
    return where;
}

JournalFolder::HeldLocks& heldLocks() {
    // Shared by `begin` and `end`: a lock has to outlive the call that took it, and is found again
    // by the entry's id.
    static JournalFolder::HeldLocks locks;
    return locks;
}

QByteArray fileName(const QUuid& id) {
    return JsonWriter::uuidText(id).toLatin1() + ".json";
}

} // namespace

QByteArray Entry::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), JsonWriter::uuidText(id));
    object.insert(QStringLiteral("staging"), OperationRecord::urlText(FileUrl::fromPath(staging, true)));
    object.insert(QStringLiteral("started"), started.referenceSeconds());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue staging = object.value(QStringLiteral("staging"));
    const QJsonValue started = object.value(QStringLiteral("started"));
    // Types are checked first because Qt's conversions don't fail: a missing "started" would
    // quietly become 0, a missing "staging" an empty string.
    if (!id.isString() || !staging.isString() || !started.isDouble()) return std::nullopt;
    const std::optional<QUuid> uuid = JsonWriter::uuidFromText(id.toString());
    const std::optional<QUrl> url = OperationRecord::urlFromText(staging.toString());
    if (!uuid || uuid->isNull() || !url || !url->isLocalFile()) return std::nullopt;
    return Entry{*uuid, FileUrl::path(*url), Date::fromReference(started.toDouble())};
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

QByteArray stagingName(const QUuid& id) {
    return QByteArray(TemporaryNames::expandingPrefix) + JsonWriter::uuidText(id).toLatin1();
}

Entry begin(const QByteArray& folder) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.staging = FileUrl::joinPath(folder, stagingName(entry.id));
    entry.started = Date::now();
    const QByteArray journal = dir();
    SupportPaths::makeFolders(journal);
    // Written before the caller makes the staging folder, so a crash between the two leaves an
    // entry without a folder, which `recover` simply deletes.
    heldLocks().write(entry.id, journal, fileName(entry.id), entry.toJson()); // failure: no journal
    return entry;
}

void end(const Entry& entry) {
    // The folder is looked up afresh, so the override must not change between `begin` and `end`.
    heldLocks().end(entry.id, dir(), fileName(entry.id));
}

QList<Entry> unfinished() {
    QList<Entry> entries;
    for (const JournalFolder::File& file : JournalFolder::readUnheld(dir(), entryLimit))
        if (std::optional<Entry> entry = Entry::fromJson(file.data)) entries.append(*entry);
    return entries;
}

int recover() {
    int removed = 0;
    const QByteArray journal = dir();
    // Entry files a writer killed while writing them left half-written.
    JournalFolder::removeAbandoned(journal);
    // Every entry stays locked while its staging folder is removed.
    for (const JournalFolder::File& file : JournalFolder::readUnheld(journal, entryLimit)) {
        const std::optional<Entry> entry = Entry::fromJson(file.data);
        if (!entry) continue; // left where it is
        // Stays true when there is nothing to remove (the folder is gone or was never made), so
        // that such an entry is deleted too.
        bool cleared = true;
        // An entry whose path ends in "Documents", say, fails this test: that folder is left alone
        // and only the entry goes.
        if (FileUrl::lastPathComponent(entry->staging) == stagingName(entry->id)) {
            QByteArray name;
            const FileCalls::Descriptor parent(FileCalls::openParent(entry->staging, &name));
            struct stat st {};
            if (parent.isOpen() && ::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                // Works from the open parent, so the path checked above isn't resolved a second
                // time.
                if (FileCalls::removeTree(parent.get(), name.constData()) == 0)
                    ++removed;
                else
                    cleared = false; // tried again at the next launch
            }
        }
        // The entry goes last: a crash during the removal leaves it for another try. The device
        // and inode tie the deletion to the file that was read.
        if (cleared)
            JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(journal, file.name), file.device,
                                        file.inode);
    }
    return removed;
}

} // namespace kestrove::ExpansionJournal
