/*
 * Keeps a record on disk of each running transfer or batch rename, so that a later launch can
 * clear up after one that was cut short. `begin` and `beginRenames` write an entry file and keep
 * its descriptor locked; `end` deletes the file and then lets go of the lock. An entry file that
 * nobody holds locked therefore belongs to a run that didn't finish. `recover` reads those,
 * removes or renames back the leftovers that carry the entry's id in their names, and then deletes
 * the entries. The folder override and the table of held locks are shared by the whole process,
 * each behind its own mutex.
 */
#include "FileOps/OperationJournal.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/OperationRecord.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::OperationJournal {

namespace {

// Guards `directoryOverride`; hold it for any access to that value.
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

// The locks this process holds on the entries of its running transfers, by
// entry id: the descriptor of each entry file, locked with flock.
std::mutex& locksLock() {
    static std::mutex lock;
    return lock;
}

// Use only under `locksLock`. The table owns plain descriptors, so whoever takes one out must
// close it, as `end` does.
QHash<QUuid, int>& heldLocks() {
    static QHash<QUuid, int> locks;
    return locks;
}

// Names are compared as text in one canonical form, so composed and
// decomposed accents match.
QString nameKey(const QByteArray& name) {
    return FileName::decode(name).normalized(QString::NormalizationForm_C);
}

// The slash is added before comparing so that "/a/bc" doesn't count as inside "/a/b". The root
// already ends in one and is handled apart. The comparison is textual, so both paths should be
// standardized.
bool isSameOrInside(const QByteArray& path, const QByteArray& folder) {
    return path == folder || (folder == "/" ? path.startsWith('/') : path.startsWith(folder + '/'));
}

// Clearing up works on paths, so an entry with any other kind of URL can't be used. An empty
// source list passes.
bool isLocal(const Entry& entry) {
    if (!entry.destination.isLocalFile()) return false;
    return std::all_of(entry.sources.begin(), entry.sources.end(),
                       [](const QUrl& url) { return url.isLocalFile(); });
}

// An entry file found in the journal folder, locked for as long as it is held.
struct Found {
    // Device and inode identify the file that was read, so that `recover` can tell whether the
    // name still stands for it when it deletes the entry.
    Entry entry;
    FileCalls::Descriptor lock;
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads every entry file of the folder that no running transfer holds.
std::vector<Found> readEntries(const QByteArray& journalFolder) {
    std::vector<Found> found;
    for (JournalFolder::File& file : JournalFolder::readUnheld(journalFolder, entryLimit)) {
        auto entry = Entry::fromJson(file.data);
        // Entries that don't parse or aren't local are left on disk; their lock goes with `file`.
        if (!entry || !isLocal(*entry)) continue;
        // The name comes from the folder, not from the JSON; `end` and `recover` use it to delete
        // this very file.
        entry->fileName = file.name;
        found.push_back({std::move(*entry), std::move(file.lock), file.device, file.inode});
    }
    // Oldest first; entries with the same start time keep the order in which they were read.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.entry.started < b.entry.started; });
    return found;
}

} // namespace

// "renames" is written only when there are some, and `fromJson` takes a missing member as none.
// `fileName` is not stored.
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
    if (!renames.isEmpty()) {
        out.append(',');
        JsonWriter::appendKey(out, "renames");
        out.append('[');
        for (qsizetype i = 0; i < renames.size(); ++i) {
            const Rename& r = renames.at(i);
            if (i) out.append(',');
            out.append('{');
            JsonWriter::appendKey(out, "from");
            JsonWriter::appendString(out, OperationRecord::urlText(r.from));
            out.append(',');
            JsonWriter::appendKey(out, "temporary");
            JsonWriter::appendString(out, QString::fromLatin1(r.temporary));
            out.append(',');
            JsonWriter::appendKey(out, "to");
            JsonWriter::appendString(out, OperationRecord::urlText(r.to));
            out.append('}');
        }
        out.append(']');
    }
    out.append('}');
    return out;
}

// All or nothing: one missing member, wrong type or unreadable URL refuses the whole entry.
// Members that aren't known are ignored.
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
        // A source can't just be skipped: `cleanUp` relies on the full list to know which items it
        // must leave alone.
        if (!url) return std::nullopt;
        entry.sources.append(*url);
    }
    const QJsonValue renamesValue = obj.value(QLatin1String("renames"));
    // Only a missing member means no renames; an explicit null is not an array and refuses the
    // entry.
    if (renamesValue.isUndefined()) return entry;
    if (!renamesValue.isArray()) return std::nullopt;
    for (const QJsonValue& v : renamesValue.toArray()) {
        // A value that isn't an object gives an empty one here and is refused by the check below.
        const QJsonObject r = v.toObject();
        const QJsonValue temporary = r.value(QLatin1String("temporary"));
        const auto from = OperationRecord::urlFromText(r.value(QLatin1String("from")).toString());
        const auto to = OperationRecord::urlFromText(r.value(QLatin1String("to")).toString());
        if (!v.isObject() || !temporary.isString() || !from || !to) return std::nullopt;
        entry.renames.append({*from, temporary.toString().toLatin1(), *to});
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

// A folder set with `setDirectory` wins over the default. The lock is held only while the value is
// copied, so a later change doesn't affect a path already returned.
QByteArray folderPath() {
    const auto dir = directory();
    return FileUrl::path(dir ? *dir : folder());
}

// Call before the transfer creates anything, since leftovers can be traced only through an entry
// already on disk. The entry is returned even when writing fails; then no lock is recorded, and
// `end` copes with that.
Entry begin(bool move, const QList<QUrl>& sources, const QUrl& destination) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    const QByteArray dir = folderPath();
    SupportPaths::makeFolders(dir);
    const int fd = JournalFolder::writeLocked(dir, entryFileName(entry.id), entry.toJson()); // failure: unprotected run
    if (fd >= 0) {
        // The descriptor stays open until `end`: closing it would drop the lock and make the
        // running transfer look abandoned.
        std::lock_guard guard(locksLock());
        heldLocks().insert(entry.id, fd);
    }
    return entry;
}

// The temporary names are chosen here and stored in the entry before any item is renamed, so the
// caller must use exactly those in `renames`. Recovery looks for no others.
Entry beginRenames(const QList<QPair<QUrl, QUrl>>& moves) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.started = Date::now();
    for (const auto& [from, to] : moves) {
        entry.sources.append(from);
        // Needs `entry.id` set already, as the name contains it. The counter keeps the names of
        // one batch apart.
        entry.renames.append({from, temporaryName(&entry, TemporaryNames::renamePrefix), to});
    }
    // `restoreRenames` works from the folder of each item, but `readEntries` accepts only entries
    // with a local destination, so one is filled in.
    entry.destination = moves.isEmpty() ? QUrl() : FileUrl::parent(moves.first().first);
    const QByteArray dir = folderPath();
    SupportPaths::makeFolders(dir);
    const int fd = JournalFolder::writeLocked(dir, entryFileName(entry.id), entry.toJson()); // failure: unprotected run
    if (fd >= 0) {
        std::lock_guard guard(locksLock());
        heldLocks().insert(entry.id, fd);
    }
    return entry;
}

// Takes entries begun by this process as well as those read from disk. Were the lock dropped
// before the file is deleted, another launch could take the entry for an unfinished one in
// between.
void end(const Entry& entry) {
    const QByteArray name = entry.fileName.isEmpty() ? entryFileName(entry.id) : entry.fileName;
    ::unlink(FileUrl::joinPath(folderPath(), name).constData());
    // The lock goes only once the file is gone.
    std::lock_guard guard(locksLock());
    // No lock is found for an entry that was read from disk or whose file couldn't be written.
    if (const auto it = heldLocks().constFind(entry.id); it != heldLocks().cend()) {
        ::close(*it);
        heldLocks().erase(it);
    }
}

void discard(const Entry& entry) {
    end(entry);
}

// With an entry the name is prefix, id, "-" and a number, which is the form `cleanUp` and
// `restoreRenames` search for. Without one it gets a random id that no entry refers to, so
// recovery won't find it. The counter is atomic and shared by the process, so numbers don't start
// at 1 for each entry.
QByteArray temporaryName(const Entry* entry, const char* prefix) {
    static std::atomic<uint64_t> counter{0};
    if (!entry) return QByteArray(prefix) + JsonWriter::uuidText(QUuid::createUuid()).toLatin1();
    return QByteArray(prefix) + JsonWriter::uuidText(entry->id).toLatin1() + '-' +
           QByteArray::number(quint64(++counter));
}

QList<Entry> unfinished() {
    return unfinished(folderPath());
}

// Only lists: nothing is cleared or deleted. The locks last just for the loop, so the returned
// entries are no longer held.
QList<Entry> unfinished(const QByteArray& journalFolder) {
    QList<Entry> entries;
    for (const Found& found : readEntries(journalFolder))
        entries.append(found.entry);
    return entries;
}

// A batch rename cut short: each item found under its temporary name (one
// marked with the entry's id, in the folder of its old and new names) takes
// its old name, else its new one. Names are never replaced.
static int restoreRenames(const Entry& entry) {
    // Ends in "-" like the names from `temporaryName`, so that only names made for this entry
    // match.
    const QByteArray mark = TemporaryNames::renamePrefix + JsonWriter::uuidText(entry.id).toLatin1() + '-';
    for (const Entry::Rename& r : entry.renames) {
        if (!r.from.isLocalFile() || !r.to.isLocalFile()) continue;
        const QByteArray from = FileUrl::path(r.from);
        const QByteArray to = FileUrl::path(r.to);
        const QByteArray folder = FileUrl::parentPath(from);
        // The stored name must carry the entry's mark, be a single name, and have its old and new
        // places in the same folder; anything else is skipped.
        if (!r.temporary.startsWith(mark) || r.temporary.contains('/') || FileUrl::parentPath(to) != folder)
            continue;
        const QByteArray temporary = FileUrl::joinPath(folder, r.temporary);
        // Nothing under the temporary name means the item hadn't been moved off its old name yet
        // or had already reached its new one.
        if (!FileStatus::read(temporary, false)) continue;
        if (renameExclusive(temporary, from) == 0) continue;
        // The new name is tried only when the old one is taken. After any other failure, or when
        // both are taken, the item keeps its temporary name.
        if (errno == EEXIST) renameExclusive(temporary, to);
    }
    // Zero because the result of `cleanUp` counts removed leftovers, and here items are only
    // renamed.
    return 0;
}

// Walks the destination for names that carry the entry's mark: partial copies are deleted, items
// stuck in a rename get their name back. Returns how many partial copies were removed; renames
// don't count.
int cleanUp(const Entry& entry) {
    if (!entry.renames.isEmpty()) return restoreRenames(entry);
    if (!isLocal(entry)) return 0;
    const QByteArray destination = FileUrl::standardizedPath(FileUrl::path(entry.destination));
    const QByteArray mark = JsonWriter::uuidText(entry.id).toLatin1() + '-';
    const QByteArray partialName = TemporaryNames::partialPrefix + mark;
    const QByteArray renameName = TemporaryNames::renamePrefix + mark;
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
        // A source that has already been moved away has no inode to record; its path alone still
        // stands for it.
        if (const auto status = FileStatus::read(path, false))
            sourceIds.insert({status->device, status->inode});
    }
    // Either match is enough. Without a status only the path can decide.
    const auto isSource = [&](const QByteArray& path, const std::optional<FileStatus>& status) {
        return sourcePaths.contains(path) || (status && sourceIds.contains({status->device, status->inode}));
    };
    // An item caught between the two steps of a rename goes back to its
    // source's name, in the folder where it lies.
    const QByteArray renamedBack = entry.sources.size() == 1
                                       ? FileUrl::lastPathComponent(FileUrl::path(entry.sources.first()))
                                       : QByteArray();

    // `depth` counts folders below the destination, which is 0 itself.
    struct Pending {
        QByteArray folder;
        int depth;
    };
    // Used as a stack, so the walk needs no recursion.
    QList<Pending> work{{destination, 0}};
    int count = 0;
    while (!work.isEmpty()) {
        const Pending current = work.takeLast();
        // The destination is opened as its path resolves; the folders below
        // it only when they are folders themselves, never through a link.
        DirectoryReader reader(current.folder, current.depth == 0);
        if (!reader.isOpen()) continue;
        // The names are gathered before anything is touched, because the loop below removes and
        // renames entries of the folder being read.
        QList<QByteArray> names;
        DirectoryReader::Entry e;
        while (reader.next(e))
            names.append(QByteArray(e.name.data(), qsizetype(e.name.size())));

        for (const QByteArray& name : names) {
            const QByteArray child = FileUrl::joinPath(current.folder, name);
            const bool partial = name.startsWith(partialName);
            const bool renaming = name.startsWith(renameName);
            // Unmarked names matter only as folders to search. At the top just those named like a
            // source are entered; below that any folder is, until depth 4. For
            // destination/A/b/c/d, the folder d is still searched for marked names, but its
            // unmarked subfolders aren't.
            if (!partial && !renaming &&
                (current.depth > 3 || (current.depth == 0 && !sourceNames.contains(nameKey(name)))))
                continue;
            const auto status = FileStatus::read(reader.fd(), name.constData(), false);
            // The items being transferred are never touched: a copy into the
            // folder that holds its source has the source itself at the top.
            if (isSource(child, status)) continue;
            if (partial) {
                // A partial folder counts as one, whatever it holds, and only when its removal
                // succeeded.
                if (FileCalls::removeTree(reader.fd(), name.constData()) == 0) ++count;
                continue;
            }
            if (renaming) {
                // With several sources it isn't known which one the item was, so it stays as it
                // is. An item already holding the source's name isn't replaced.
                if (!renamedBack.isEmpty())
                    FileCalls::renameNoReplace(reader.fd(), name.constData(), reader.fd(),
                                               renamedBack.constData());
                continue;
            }
            if (status && status->isDirectory()) work.append({child, current.depth + 1});
        }
    }
    return count;
}

// Each entry is deleted only after its leftovers were dealt with, so if this run is itself cut
// short, the next launch finds the entry and starts over. The entry goes even when some leftovers
// couldn't be cleared.
Recovery recover(const QByteArray& journalFolder) {
    Recovery recovery;
    // The entries stay locked while their leftovers are cleared, so that a
    // second launch doing the same leaves them alone.
    const std::vector<Found> found = readEntries(journalFolder);
    // If the folder can't be opened, leftovers are still cleared but the entries stay on disk.
    FileCalls::Descriptor folderFd(::open(journalFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const Found& f : found) {
        recovery.entries.append(f.entry);
        recovery.removed += cleanUp(f.entry);
        // Comparing device and inode leaves a different file that has meanwhile taken the name in
        // place.
        if (folderFd.isOpen()) JournalFolder::removeIfSame(folderFd.get(), f.entry.fileName, f.device, f.inode);
    }
    return recovery;
}

} // namespace kestrove::OperationJournal
