/*
 * Keeps a file on disk for a run of file work while it goes on, and puts right what a run cut
 * short left behind. The entry is JSON named by the run's id and locked through HeldLocks, so a
 * search for unfinished entries passes over runs still going. Ending a run deletes its entry, at
 * once or, with handing over on, after its record has been kept. An unfinished entry read back is
 * settled by its contents: renames completed or rolled back, moves undone, or a transfer's
 * temporary items cleared from the destination. Device and inode numbers tell the run's items from
 * others under the same names.
 */
#include "FileOps/Journal/OperationJournal.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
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
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::OperationJournal {

namespace {

// Guards directoryOverride. The mutex isn't recursive, so code that holds it must not call
// directory() or folderPath(), which lock it again.
std::mutex& directoryLock() {
    static std::mutex lock;
    return lock;
}

// Without a value, folderPath falls back to folder(). The reference is to shared state: hold
// directoryLock for as long as it is used.
std::optional<QUrl>& directoryOverride() {
    static std::optional<QUrl> url;
    return url;
}

// Depends on the id alone, so that writing, updating and ending a run all reach the same file.
QByteArray entryFileName(const QUuid& id) {
    return JsonWriter::uuidText(id).toLatin1() + ".json";
}

// The locks this process holds on the entries of its running transfers.
JournalFolder::HeldLocks& heldLocks() {
    // One table for the whole process: the lock taken when a run begins has to be found again by
    // update and end, on whatever thread they run.
    static JournalFolder::HeldLocks locks;
    return locks;
}

// Names are compared as text in one canonical form, so composed and
// decomposed accents match.
QString nameKey(const QByteArray& name) {
    // For example "e" followed by U+0301 and the single character U+00E9 both give U+00E9.
    return FileName::decode(name).normalized(QString::NormalizationForm_C);
}

// The slash is added before comparing so that "/a/bc" isn't taken to be inside "/a/b". The root
// already ends in one: adding another would look for "//" and match nothing.
bool isSameOrInside(const QByteArray& path, const QByteArray& folder) {
    return path == folder || (folder == "/" ? path.startsWith('/') : path.startsWith(folder + '/'));
}

// An entry with no sources passes when its destination is local, since all_of is true for an empty
// list.
bool isLocal(const Entry& entry) {
    if (!entry.destination.isLocalFile()) return false;
    return std::all_of(entry.sources.begin(), entry.sources.end(),
                       [](const QUrl& url) { return url.isLocalFile(); });
}

// An entry file found in the journal folder, locked for as long as it is held.
struct Found {
    Entry entry;
    // Destroying the Found lets the entry file go, and other readers can then take it up.
    FileCalls::Descriptor lock;
    // Device and inode of the entry file itself, not of an item the entry lists.
    dev_t device = 0;
    ino_t inode = 0;
};

// Reads every entry file of the folder that no running transfer holds.
std::vector<Found> readEntries(const QByteArray& journalFolder) {
    std::vector<Found> found;
    for (JournalFolder::File& file : JournalFolder::readUnheld(journalFolder, entryLimit)) {
        auto entry = Entry::fromJson(file.data);
        // Text that doesn't parse, or an entry naming something that isn't a local file, is left
        // in the folder untouched; its lock goes with the File it came in.
        if (!entry || !isLocal(*entry)) continue;
        // The JSON doesn't hold this name. `end` uses it to delete the file under the name it was
        // found by.
        entry->fileName = file.name;
        found.push_back({std::move(*entry), std::move(file.lock), file.device, file.inode});
    }
    // Oldest run first; entries with equal times keep the order they were read in.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.entry.started < b.entry.started; });
    return found;
}

// An identity as decimal text, so that no digit is lost to a JSON number.
void appendIdentity(QByteArray& out, uint64_t device, uint64_t inode) {
    // Both zero stands for an unknown identity: the keys are left out, and identityOf reads their
    // absence back as zeros. The leading comma below means that another key must already stand in
    // the object.
    if (device == 0 && inode == 0) return;
    out.append(',');
    JsonWriter::appendKey(out, "device");
    // A JSON number read as a double is exact only up to 2^53: 9007199254740993 would come back as
    // 9007199254740992 and match another item.
    JsonWriter::appendString(out, QString::number(device));
    out.append(',');
    JsonWriter::appendKey(out, "inode");
    JsonWriter::appendString(out, QString::number(inode));
}

// A missing key, a value that isn't a string and text that isn't a number all give 0, so a damaged
// identity counts as unknown and doesn't make the entry unreadable.
std::pair<uint64_t, uint64_t> identityOf(const QJsonObject& object) {
    return {object.value(QLatin1String("device")).toString().toULongLong(),
            object.value(QLatin1String("inode")).toString().toULongLong()};
}

// Zeros when the status can't be read, the same pair that stands for "unknown" elsewhere.
std::pair<uint64_t, uint64_t> identityAt(const QUrl& url) {
    const auto status = FileStatus::read(FileUrl::path(url), false);
    if (!status) return {0, 0};
    return {status->device, status->inode};
}

// Writes a new entry file and keeps it locked; a failure (false, errno set)
// leaves the run unprotected, as `begin` says.
bool writeNew(const QUuid& id, const std::vector<QByteArrayView>& pieces) {
    // The result of making the folder isn't looked at: if it is still missing, the write below
    // fails and reports that.
    const QByteArray dir = folderPath();
    SupportPaths::makeFolders(dir);
    return heldLocks().write(id, dir, entryFileName(id), pieces);
}

bool writeNew(const QUuid& id, const QByteArray& json) {
    // The view doesn't own its bytes; `json` outlives the call, which is all that is needed.
    return writeNew(id, std::vector<QByteArrayView>{QByteArrayView(json)});
}

bool writeNew(const Entry& entry) {
    return writeNew(entry.id, entry.toJson());
}

} // namespace

// RenameNotes::write cuts this text apart, so its shape matters there: "sources" is written even
// when empty, without spaces, and the closing brace is the last character. fromJson looks keys up
// by name and doesn't depend on their order.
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
    // Written only when true; fromJson takes a missing key as false.
    if (partial) {
        out.append(',');
        JsonWriter::appendKey(out, "partial");
        JsonWriter::appendBool(out, true);
    }
    // Left out when empty, as are "folders" and "moves" below. RenameNotes::write relies on this,
    // since it adds a "renames" array of its own to the text of an entry that has none.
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
            appendIdentity(out, r.device, r.inode);
            out.append('}');
        }
        out.append(']');
    }
    if (!folders.isEmpty()) {
        out.append(',');
        JsonWriter::appendKey(out, "folders");
        out.append('[');
        for (qsizetype i = 0; i < folders.size(); ++i) {
            if (i) out.append(',');
            JsonWriter::appendString(out, OperationRecord::urlText(folders.at(i)));
        }
        out.append(']');
    }
    if (!moves.isEmpty()) {
        out.append(',');
        JsonWriter::appendKey(out, "moves");
        out.append('[');
        for (qsizetype i = 0; i < moves.size(); ++i) {
            const Move& m = moves.at(i);
            if (i) out.append(',');
            out.append('{');
            JsonWriter::appendKey(out, "from");
            JsonWriter::appendString(out, OperationRecord::urlText(m.from));
            out.append(',');
            JsonWriter::appendKey(out, "to");
            JsonWriter::appendString(out, OperationRecord::urlText(m.to));
            appendIdentity(out, m.device, m.inode);
            out.append('}');
        }
        out.append(']');
    }
    out.append('}');
    return out;
}

// All or nothing: one bad element in a list refuses the whole entry, because settling a run from
// half its items could choose the wrong way to put it right. Keys it doesn't know are ignored.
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
    // The types are checked first because QJsonValue's conversions answer a wrong type with a
    // default: "move":"yes" would otherwise read as false.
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
    const QJsonValue partialValue = obj.value(QLatin1String("partial"));
    // Absent is fine, another type is not. An undefined value then gives false from toBool().
    if (!partialValue.isUndefined() && !partialValue.isBool()) return std::nullopt;
    entry.partial = partialValue.toBool();
    const QJsonValue renamesValue = obj.value(QLatin1String("renames"));
    if (!renamesValue.isUndefined()) {
        if (!renamesValue.isArray()) return std::nullopt;
        for (const QJsonValue& v : renamesValue.toArray()) {
            // A value that isn't an object gives an empty one here, so the lookups are harmless
            // and the isObject() test below refuses it.
            const QJsonObject r = v.toObject();
            const QJsonValue temporary = r.value(QLatin1String("temporary"));
            const auto from = OperationRecord::urlFromText(r.value(QLatin1String("from")).toString());
            const auto to = OperationRecord::urlFromText(r.value(QLatin1String("to")).toString());
            if (!v.isObject() || !temporary.isString() || !from || !to) return std::nullopt;
            // No check on the identity: zeros are accepted, and settling then treats the item more
            // carefully.
            const auto [device, inode] = identityOf(r);
            entry.renames.append({*from, temporary.toString().toLatin1(), *to, device, inode});
        }
    }
    const QJsonValue foldersValue = obj.value(QLatin1String("folders"));
    if (!foldersValue.isUndefined()) {
        if (!foldersValue.isArray()) return std::nullopt;
        for (const QJsonValue& v : foldersValue.toArray()) {
            const auto url = v.isString() ? OperationRecord::urlFromText(v.toString()) : std::nullopt;
            if (!url) return std::nullopt;
            entry.folders.append(*url);
        }
    }
    const QJsonValue movesValue = obj.value(QLatin1String("moves"));
    if (!movesValue.isUndefined()) {
        if (!movesValue.isArray()) return std::nullopt;
        for (const QJsonValue& v : movesValue.toArray()) {
            const QJsonObject m = v.toObject();
            const auto from = OperationRecord::urlFromText(m.value(QLatin1String("from")).toString());
            const auto to = OperationRecord::urlFromText(m.value(QLatin1String("to")).toString());
            if (!v.isObject() || !from || !to) return std::nullopt;
            const auto [device, inode] = identityOf(m);
            entry.moves.append({*from, *to, device, inode});
        }
    }
    return entry;
}

QUrl folder() {
    return FileUrl::fromPath(SupportPaths::supportFolder() + "/Journal", true);
}

std::optional<QUrl> directory() {
    // The value is copied out while the lock is held, so the caller can use it without locking.
    std::lock_guard guard(directoryLock());
    return directoryOverride();
}

// Paths are worked out anew on each write and end. Changing the folder while a run goes on would
// make its `end` look for the entry in the new folder.
void setDirectory(const std::optional<QUrl>& url) {
    std::lock_guard guard(directoryLock());
    directoryOverride() = url;
}

// directory() has released its lock by the time the path is built.
QByteArray folderPath() {
    const auto dir = directory();
    return FileUrl::path(dir ? *dir : folder());
}

// Call before the first change to the files, so that a crash at any later point finds an entry.
// The entry is returned even when it couldn't be written; its id still marks the run's temporary
// names.
Entry begin(bool move, const QList<QUrl>& sources, const QUrl& destination) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    writeNew(entry); // failure: unprotected run
    return entry;
}

// Id and time are fixed once, so that each part written later replaces the same file and describes
// the same run.
RenameNotes::RenameNotes() {
    m_entry.id = QUuid::createUuid();
    m_entry.started = Date::now();
}

// Notes a batch in parts: each call writes a whole new entry file holding the items noted before
// plus `items`, and returns 0 or an errno value. Earlier items are copied as byte ranges from the
// current file, so they are neither kept in memory nor encoded again. The positions in the m_
// fields must therefore always describe the file now on disk. Pass `last` with the final part:
// until then the entry is marked partial and settling won't complete it.
int RenameNotes::write(const std::vector<Item>& items, bool last) {
    // Taken from the first item noted, and kept for the parts that follow.
    if (m_entry.destination.isEmpty() && !items.empty())
        m_entry.destination = FileUrl::fromPath(FileUrl::parentPath(items.front().from), true);
    // As Entry::toJson writes it. A path's URL text is percent-encoded, and
    // a temporary name is plain ASCII: neither needs escaping in JSON.
    const auto appendPlain = [](QByteArray& out, const QByteArray& text) {
        out.append('"');
        out.append(text);
        out.append('"');
    };
    // This part's text, after the items noted before.
    QByteArray sources;
    QByteArray renames;
    for (const Item& item : items) {
        const QByteArray from = FileUrl::encodedPath(item.from);
        // The comma belongs to the later item. With "a" noted before, a part holding "b" and "c"
        // becomes ,"b","c" and can be put straight after the old bytes.
        if (m_noted > 0 || !sources.isEmpty()) sources.append(',');
        appendPlain(sources, from);
        if (m_noted > 0 || !renames.isEmpty()) renames.append(',');
        renames.append("{\"from\":");
        appendPlain(renames, from);
        renames.append(",\"temporary\":");
        appendPlain(renames, item.temporary);
        renames.append(",\"to\":");
        appendPlain(renames, FileUrl::encodedPath(item.to));
        appendIdentity(renames, item.device, item.inode);
        renames.append('}');
    }
    // A copy, so that the partial mark of this part doesn't stay in m_entry.
    Entry head = m_entry;
    head.partial = !last;
    // The entry without items, its arrays then filled in as it is written:
    // the items noted before from the file as it is, then this part's.
    const QByteArray json = head.toJson();
    // Position just after the opening bracket. The text "sources":[ is 11 characters long, so a
    // key found at 60 gives 71.
    const qsizetype at = json.indexOf("\"sources\":[]") + qsizetype(sizeof("\"sources\":[") - 1);
    const QByteArrayView text(json);
    // From the bracket closing "sources" up to, but without, the object's final brace, which is
    // written again after the renames.
    const QByteArrayView middle = text.sliced(at).chopped(1);
    const QByteArrayView renamesKey = ",\"renames\":[";
    const QByteArray dir = folderPath();
    const QByteArray name = entryFileName(head.id);
    FileCalls::Descriptor before;
    // The old file has to be open before the new one takes its name: the descriptor still reads
    // the old bytes after the rename, while the path would lead to the new file.
    if (m_noted > 0) {
        before = FileCalls::Descriptor(
            ::open(FileUrl::joinPath(dir, name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!before.isOpen()) return errno ? errno : EIO;
    }
    // Order in the file: head, old and new sources, middle, renames key, old and new renames, end.
    // The offsets stored below are worked out from this order, so change both together.
    std::vector<JournalFolder::Piece> pieces = {text.first(at)};
    if (m_noted > 0) pieces.emplace_back(before.get(), m_sourcesAt, m_sourcesLength);
    pieces.emplace_back(QByteArrayView(sources));
    pieces.emplace_back(middle);
    pieces.emplace_back(renamesKey);
    if (m_noted > 0) pieces.emplace_back(before.get(), m_renamesAt, m_renamesLength);
    pieces.emplace_back(QByteArrayView(renames));
    pieces.emplace_back(QByteArrayView("]}"));
    SupportPaths::makeFolders(dir);
    // Cleared so that an old value isn't reported as this write's error. EIO stands in when none
    // was set, since returning 0 would mean success.
    errno = 0;
    if (!heldLocks().write(head.id, dir, name, pieces)) return errno ? errno : EIO;
    // Updated only after the write succeeded. On failure the old file stays in place and these
    // fields still fit it, so the same part can be given again.
    m_sourcesAt = at;
    m_sourcesLength += sources.size();
    // Uses the sources length already enlarged above. With at 71, 200 bytes of sources, a middle
    // of 80 and the 12 of the key, the renames start at 363. The middle is longer while the entry
    // is partial, so this is worked out anew each time.
    m_renamesAt = at + m_sourcesLength + middle.size() + renamesKey.size();
    m_renamesLength += renames.size();
    m_noted += items.size();
    return 0;
}

// Call before anything is moved: the identities are read at the old paths, and settleMoves later
// uses them to recognise the items at the new ones.
Entry beginMoves(const QUrl& folder, const QList<QUrl>& folders, const QList<QPair<QUrl, QUrl>>& moves) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = true;
    entry.started = Date::now();
    entry.destination = folder;
    entry.folders = folders;
    for (const auto& [from, to] : moves) {
        entry.sources.append(from);
        // An item whose status can't be read gets zeros, and settleMoves will then leave it where
        // it is.
        const auto [device, inode] = identityAt(from);
        entry.moves.append({from, to, device, inode});
    }
    writeNew(entry);
    return entry;
}

// Replaces the whole entry file. On false the former version and its lock remain, so the journal
// still tells the state before this update.
bool update(const Entry& entry) {
    return heldLocks().write(entry.id, folderPath(), entryFileName(entry.id), entry.toJson());
}

// An entry read from the folder goes under the name it was found by; one begun here has no
// fileName and gets the name made from its id.
void end(const Entry& entry) {
    heldLocks().end(entry.id, folderPath(),
                    entry.fileName.isEmpty() ? entryFileName(entry.id) : entry.fileName);
}

static std::atomic<bool>& handOverSetting() {
    static std::atomic<bool> setting{false};
    return setting;
}

// Affects later calls of holdUntilKept; releases already waiting still need recordKept.
void setHandOver(bool handOver) {
    handOverSetting() = handOver;
}

bool handsOver() {
    return handOverSetting();
}

static std::mutex& heldForRecordsLock() {
    static std::mutex lock;
    return lock;
}

static QHash<QUuid, QList<std::function<void()>>>& heldForRecords() {
    static QHash<QUuid, QList<std::function<void()>>> held;
    return held;
}

// With handing over off, `release` runs at once on the calling thread. Otherwise it waits for
// recordKept with the same id, so it must own what it uses.
void holdUntilKept(const QUuid& recordId, std::function<void()> release) {
    if (!handsOver()) {
        release();
        return;
    }
    std::lock_guard guard(heldForRecordsLock());
    // Several releases may wait for one record; they run in the order they were added.
    heldForRecords()[recordId].append(std::move(release));
}

// An id with nothing waiting does nothing. A release added after this call waits for another call
// with its id.
void recordKept(const QUuid& recordId) {
    QList<std::function<void()>> releases;
    {
        std::lock_guard guard(heldForRecordsLock());
        // Taken out under the lock but run after it is released: a release may delete files, and
        // one that called holdUntilKept would otherwise lock the mutex twice.
        releases = heldForRecords().take(recordId);
    }
    for (const auto& release : releases)
        release();
}

// An empty record leaves nothing to hand over, so the entry ends at once. Otherwise the lambda
// holds its own copy of the entry, as it may run long after the caller's is gone.
void finish(const Entry& entry, const OperationRecord& record) {
    if (record.isEmpty())
        end(entry);
    else
        holdUntilKept(record.id(), [entry] { end(entry); });
}

// With an entry the name is prefix, id, hyphen and number, which is the form settleRenames and
// cleanUp search for. Without one it gets a new UUID and can't be traced back to a run.
QByteArray temporaryName(const Entry* entry, const char* prefix) {
    static std::atomic<uint64_t> counter{0};
    if (!entry) return QByteArray(prefix) + JsonWriter::uuidText(QUuid::createUuid()).toLatin1();
    // A batch asks for one name per item: the text of its id is kept.
    thread_local QUuid lastId;
    thread_local QByteArray lastIdText;
    // The test for empty text covers a thread's first call, where lastId is a null id and could
    // equal the entry's.
    if (lastIdText.isEmpty() || lastId != entry->id) {
        lastId = entry->id;
        lastIdText = JsonWriter::uuidText(entry->id).toLatin1();
    }
    // One counter for all threads and entries, so two calls at the same time still get different
    // numbers.
    const QByteArray number = QByteArray::number(quint64(++counter));
    QByteArray name;
    name.reserve(qsizetype(std::strlen(prefix)) + lastIdText.size() + 1 + number.size());
    return name.append(prefix).append(lastIdText).append('-').append(number);
}

QList<Entry> unfinished() {
    return unfinished(folderPath());
}

// The locks taken while reading go when this returns; what the caller gets are plain copies of the
// entries, oldest first.
QList<Entry> unfinished(const QByteArray& journalFolder) {
    QList<Entry> entries;
    for (const Found& found : readEntries(journalFolder))
        entries.append(found.entry);
    return entries;
}

namespace {

// Whether the item with this identity is at the path (any item there, when
// the identity is unknown).
bool holds(const QByteArray& path, uint64_t device, uint64_t inode) {
    const auto status = FileStatus::read(path, false);
    if (!status) return false;
    // Example: with 0 and 0 whatever lies at the path counts; with 5 and 70 only an item with just
    // those numbers does.
    return (device == 0 && inode == 0) || (status->device == device && status->inode == inode);
}

bool present(const QByteArray& path) {
    return FileStatus::read(path, false).has_value();
}

QString quotedName(const QByteArray& path) {
    return QStringLiteral("\u201C") +
           FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) +
           QStringLiteral("\u201D");
}

void noteIdentity(OperationRecord& record, const QUrl& url) {
    // An unknown identity isn't noted, so the record holds no zeros that look like a real one.
    const auto [device, inode] = identityAt(url);
    if (device || inode) record.noteIdentity(url, {device, inode});
}

// A batch rename cut short, put right as one step: completed when every item
// has left its old name, else (or when completing fails) rolled back, latest
// step first, so that an item inside a renamed folder is reached once its
// folder is back.
Settled settleRenames(const Entry& entry) {
    struct Item {
        QByteArray from, temporary, to;
        uint64_t device, inode;
        QUrl toUrl, fromUrl;
    };
    // Carries this run's id, so a temporary name from another run, or one altered in the file,
    // doesn't match.
    const QByteArray mark = TemporaryNames::renamePrefix + JsonWriter::uuidText(entry.id).toLatin1() + '-';
    std::vector<Item> items;
    for (const Entry::Rename& r : entry.renames) {
        if (!r.from.isLocalFile() || !r.to.isLocalFile()) continue;
        const QByteArray from = FileUrl::path(r.from);
        const QByteArray to = FileUrl::path(r.to);
        const QByteArray folder = FileUrl::parentPath(from);
        // Only a temporary name this run made, in the item's own folder.
        if (!r.temporary.startsWith(mark) || r.temporary.contains('/') || FileUrl::parentPath(to) != folder)
            continue;
        // The temporary path is joined to the folder of the old name, since the entry holds only
        // the bare name.
        items.push_back({from, FileUrl::joinPath(folder, r.temporary), to, r.device, r.inode, r.to, r.from});
    }
    const auto at = [](const Item& item, const QByteArray& path) {
        return holds(path, item.device, item.inode);
    };
    // Completing depends on this. In a swap of a and b stopped with the first item already at b
    // and the second at its temporary name, b is taken, but not by the second item. Only the
    // identity shows that both have left their old names.
    const bool knowsIdentities =
        std::all_of(items.begin(), items.end(), [](const Item& i) { return i.device || i.inode; });

    Settled settled;
    // Completing: only when every item is under its temporary or new name,
    // and the entry lists every item of the batch.
    bool complete =
        !entry.partial && knowsIdentities && std::all_of(items.begin(), items.end(), [&](const Item& i) {
            return !at(i, i.from) && (at(i, i.temporary) || at(i, i.to));
        });
    if (complete) {
        // Items already under their new names are passed over. If one rename fails, the rollback
        // below also takes back those completed here.
        for (const Item& item : items) {
            if (!at(item, item.temporary)) continue;
            if (renameExclusive(item.temporary, item.to) != 0) {
                complete = false;
                break;
            }
        }
    }
    if (complete) {
        // The record lists all items, including those renamed before the run was cut short, so
        // that undo covers the whole batch.
        settled.record = OperationRecord::make(OperationRecord::Kind::batchRename, entry.started);
        for (const Item& item : items) {
            settled.record->add(OperationRecord::Step::renamed(item.fromUrl, item.toUrl));
            noteIdentity(*settled.record, item.toUrl);
        }
        return settled;
    }

    // Rolling back: the second phase undone, then the first, latest first.
    // (An entry written without identities can't tell an item under its new
    // name from another; only what is under a temporary name moves.)
    if (knowsIdentities)
        for (size_t i = items.size(); i-- > 0;)
            if (at(items[i], items[i].to)) renameExclusive(items[i].to, items[i].temporary);
    // Stays null unless an item has to keep its new name.
    OperationRecordPtr kept;
    for (size_t i = items.size(); i-- > 0;) {
        const Item& item = items[i];
        // Passes over items that never left their old name and those that couldn't be brought back
        // from their new one.
        if (!at(item, item.temporary)) continue;
        // renameExclusive doesn't replace what is at the target, so an item that has since taken
        // the old name is kept.
        if (renameExclusive(item.temporary, item.from) == 0) continue;
        // Its old name was taken meanwhile: the new name, kept for undo.
        if (errno == EEXIST && renameExclusive(item.temporary, item.to) == 0) {
            if (!kept) kept = OperationRecord::make(OperationRecord::Kind::batchRename, entry.started);
            kept->add(OperationRecord::Step::renamed(item.fromUrl, item.toUrl));
            noteIdentity(*kept, item.toUrl);
            continue;
        }
        // Both names failed: the item stays under its temporary name and the message tells the
        // user where to find it.
        settled.failures.append(
            {item.fromUrl,
             quotedName(item.from) + QStringLiteral(" is still under the temporary name “") +
                 FileName::displayText(FileName::decode(FileUrl::lastPathComponent(item.temporary))) +
                 QStringLiteral("”: ") + OperationError::messageFor(errno)});
    }
    settled.record = kept;
    return settled;
}

// A reshaping cut short, rolled back: the moves made undone latest first
// (the folder an item came from made again when it has gone), then the
// folders the run made removed when empty.
Settled settleMoves(const Entry& entry) {
    Settled settled;
    // Backwards, because a later move may have used a place that an earlier one made free or
    // created.
    for (qsizetype i = entry.moves.size(); i-- > 0;) {
        const Entry::Move& m = entry.moves.at(i);
        if (!m.from.isLocalFile() || !m.to.isLocalFile()) continue;
        const QByteArray from = FileUrl::path(m.from);
        const QByteArray to = FileUrl::path(m.to);
        // An unknown identity isn't enough here: `holds` would accept whatever now lies at the new
        // path. If something is at the old path, the item stays where it is.
        if (!(m.device || m.inode) || !holds(to, m.device, m.inode) || present(from)) continue;
        LocalFolder::makeFolders(FileUrl::parentPath(from));
        if (renameExclusive(to, from) != 0)
            settled.failures.append({m.to, quotedName(to) + QStringLiteral(" couldn't be moved back: ") +
                                               OperationError::messageFor(errno)});
    }
    // Latest first, so a folder listed after its parent goes before it. rmdir refuses a folder
    // that isn't empty, which keeps whatever couldn't be moved back or was added since; its result
    // is ignored for that reason.
    for (qsizetype i = entry.folders.size(); i-- > 0;)
        if (entry.folders.at(i).isLocalFile()) ::rmdir(FileUrl::path(entry.folders.at(i)).constData());
    return settled;
}

} // namespace

// The lists in the entry decide the way: renames first, then moves or folders, else the sweep of a
// plain transfer, which gives neither a record nor failures.
Settled settle(const Entry& entry) {
    if (!entry.renames.isEmpty()) return settleRenames(entry);
    if (!entry.moves.isEmpty() || !entry.folders.isEmpty()) return settleMoves(entry);
    cleanUp(entry);
    return {};
}

// Searches the destination for temporary items with this entry's id. Partial copies are removed
// and items stopped in mid-rename get their name back. Returns the number of partial copies
// removed; names put back aren't counted.
int cleanUp(const Entry& entry) {
    if (entry.isBatch()) return 0;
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
        // Kept even when the source no longer exists and so has no identity to add below.
        sourcePaths.insert(path);
        sourceNames.insert(nameKey(FileUrl::lastPathComponent(path)));
        if (const auto status = FileStatus::read(path, false))
            sourceIds.insert({status->device, status->inode});
    }
    // Path or identity is enough: the path still works when the status couldn't be read.
    const auto isSource = [&](const QByteArray& path, const std::optional<FileStatus>& status) {
        return sourcePaths.contains(path) || (status && sourceIds.contains({status->device, status->inode}));
    };
    // An item caught between the two steps of a rename goes back to its
    // source's name, in the folder where it lies.
    const QByteArray renamedBack = entry.sources.size() == 1
                                       ? FileUrl::lastPathComponent(FileUrl::path(entry.sources.first()))
                                       : QByteArray();

    struct Pending {
        QByteArray folder;
        // Levels below the destination, which itself is 0.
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
        // All names are read before anything is changed, since removing or renaming entries during
        // a directory read can make it skip or repeat some.
        QList<QByteArray> names;
        DirectoryReader::Entry e;
        while (reader.next(e))
            names.append(QByteArray(e.name.data(), qsizetype(e.name.size())));

        for (const QByteArray& name : names) {
            const QByteArray child = FileUrl::joinPath(current.folder, name);
            const bool partial = name.startsWith(partialName);
            const bool renaming = name.startsWith(renameName);
            // Names with the run's mark are handled at each level visited. Others serve only as
            // folders to enter: at the top just those named like a source, and none from depth 4
            // on. So in dest/A/b/c/d a marked item inside d is found, but d's subfolders aren't
            // entered.
            if (!partial && !renaming &&
                (current.depth > 3 || (current.depth == 0 && !sourceNames.contains(nameKey(name)))))
                continue;
            // This and the calls below work relative to the open folder, so they reach the folder
            // that was listed even if its path now leads elsewhere.
            const auto status = FileStatus::read(reader.fd(), name.constData(), false);
            // The items being transferred are never touched: a copy into the
            // folder that holds its source has the source itself at the top.
            if (isSource(child, status)) continue;
            if (partial) {
                if (FileCalls::removeTree(reader.fd(), name.constData()) == 0) ++count;
                continue;
            }
            if (renaming) {
                // With several sources the temporary name doesn't tell which one the item was, so
                // it is left as it is. When the source's name is taken, the rename fails and the
                // item also stays.
                if (!renamedBack.isEmpty())
                    FileCalls::renameNoReplace(reader.fd(), name.constData(), reader.fd(),
                                               renamedBack.constData());
                continue;
            }
            // Without a status the child can't be known to be a folder and isn't entered.
            if (status && status->isDirectory()) work.append({child, current.depth + 1});
        }
    }
    return count;
}

} // namespace kestrove::OperationJournal
