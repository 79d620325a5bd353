/*
 * Keeps a note on disk of an organise run under way, so that a run cut short can be reversed at a
 * later launch. The entry is written before the first folder is made, rewritten whenever a move
 * takes another name, and ended once the run is accounted for. Recovery reads the entries left
 * behind, compares their planned moves with what is on disk, builds an undoable record of those
 * that took place and hands it to the Undoer. An entry's sources, destinations and identities are
 * parallel lists matched by index, so no step may reorder or drop elements of just one of them.
 */
#include "FileOps/Organize/OrganizeJournal.h"

#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrove::OrganizeJournal {

namespace {

// One journal object shared by the whole process, built on first use; the directory set through
// setDirectory therefore applies to every later read and write here.
JournalFolder::Journal& journal() {
    static JournalFolder::Journal organize("Organize");
    return organize;
}

QJsonArray arrayOf(const QStringList& list) {
    QJsonArray array;
    for (const QString& text : list)
        array.append(text);
    return array;
}

// One element that isn't a string rejects the whole list: leaving it out would shift the later
// indexes and pair sources with the wrong destinations. A missing member is refused too, as it is
// not an array.
std::optional<QStringList> listOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

// lstat doesn't follow a final link, so a dangling link counts as present and its name as taken.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

// Written as decimal text, since a JSON number held as a double loses exactness past 2^53. Device
// 2049 and inode 77 give "2049:77".
QString identityText(const OperationRecord::ItemIdentity& item) {
    return QString::number(item.device) + QLatin1Char(':') + QString::number(item.inode);
}

std::optional<OperationRecord::ItemIdentity> identityFromText(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Refuses text without a colon and text with nothing before it; an empty or non-numeric inode
    // is caught by the conversion below.
    if (colon <= 0) return std::nullopt;
    bool deviceOk = false;
    bool inodeOk = false;
    OperationRecord::ItemIdentity item;
    item.device = text.left(colon).toULongLong(&deviceOk);
    item.inode = text.mid(colon + 1).toULongLong(&inodeOk);
    if (!deviceOk || !inodeOk) return std::nullopt;
    return item;
}

QUrl urlOf(const QString& path, bool folder = false) {
    return FileUrl::fromPath(FileName::encode(path), folder);
}

// Builds the record as the finished run would have: folders first, then the moves into them.
// Folders that don't exist are left out, as the run may have ended before making them.
OperationRecordPtr recordOf(const Entry& entry, const QList<PutBack>& moves) {
    auto record = std::make_shared<OperationRecord>(OperationRecord::Kind::organize, entry.started);
    for (const QString& folder : entry.folders)
        if (exists(folder)) record->add(OperationRecord::Step::madeFolder(urlOf(folder, true)));
    for (const PutBack& move : moves) {
        const QUrl to = urlOf(move.to);
        // The step starts from the name the item is to go back to, which may differ from its old
        // one, because undo returns an item to the step's `from`.
        record->add(OperationRecord::Step::moved(urlOf(move.putBackAs), to));
        // The undo then leaves alone an item that takes the name before it acts.
        if (const auto item = OperationRecord::identityAt(FileName::encode(move.to)))
            record->noteIdentity(to, *item);
    }
    return record;
}

// An entry file found in the journal folder, locked while it is held.
struct Found {
    Entry entry;
    QByteArray name;
    FileCalls::Descriptor lock;
    // Device and inode of the entry file itself, not of a moved item; recover uses them to delete
    // only the file it read.
    dev_t device = 0;
    ino_t inode = 0;
};

std::vector<Found> readEntries() {
    std::vector<Found> found;
    for (JournalFolder::File& file : JournalFolder::readUnheld(dir(), entryLimit)) {
        std::optional<Entry> entry = Entry::fromJson(file.data);
        // An entry that can't be read in full is passed over, never partly reversed.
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
    // Left out when no identities were noted; reading accepts an entry without the member, and
    // movesDone then goes by names alone.
    if (!items.isEmpty()) {
        QJsonArray identities;
        for (const OperationRecord::ItemIdentity& item : items)
            identities.append(identityText(item));
        object.insert(QStringLiteral("items"), identities);
    }
    object.insert(QStringLiteral("started"), started.referenceSeconds());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    const std::optional<QJsonObject> parsed = JsonWriter::objectFrom(json);
    if (!parsed) return std::nullopt;
    const QJsonObject& object = *parsed;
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
    if (object.contains(QStringLiteral("items"))) {
        const auto items = listOf(object.value(QStringLiteral("items")));
        // Identities must match the sources one to one, or an item would be checked against
        // another's identity.
        if (!items || items->size() != entry.from.size()) return std::nullopt;
        for (const QString& text : *items) {
            const auto item = identityFromText(text);
            if (!item) return std::nullopt;
            entry.items.append(*item);
        }
    }
    return entry;
}

std::optional<QByteArray> directory() {
    return journal().directory();
}

void setDirectory(const std::optional<QByteArray>& folder) {
    journal().setDirectory(folder);
}

QByteArray dir() {
    return journal().path();
}

Entry begin(const QString& root, const QStringList& folders, const QList<QPair<QString, QString>>& moves,
            const QList<OperationRecord::ItemIdentity>& items) {
    Entry entry;
    // Identities are kept only when there is one for each move. Just device and inode are copied,
    // which is all the stored text holds.
    if (items.size() == moves.size())
        for (const OperationRecord::ItemIdentity& item : items)
            entry.items.append({item.device, item.inode});
    entry.id = QUuid::createUuid();
    entry.root = root;
    entry.folders = folders;
    for (const auto& [from, to] : moves) {
        entry.from.append(from);
        entry.to.append(to);
    }
    entry.started = Date::now();
    journal().write(entry.id, entry.toJson()); // failure: a run without journal
    return entry;
}

// Rewrites the entry under its id. On false the caller must not make the changed move, since the
// journal would not know where the item went.
bool update(const Entry& entry) {
    return journal().write(entry.id, entry.toJson());
}

void end(const Entry& entry) {
    journal().end(entry.id);
}

QString Recovered::title() const {
    QString trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // "/home/ann/Downloads/" gives "Downloads"; for "/" the name is empty and the path itself is
    // shown.
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("Organizing “%1” didn't finish.").arg(FileName::displayText(name.isEmpty() ? trimmed : name));
}

QString Recovered::text() const {
    QString text = QStringLiteral("Kestrove stopped part way, so it has put the %1 file%2 it had moved back where they were.")
                       .arg(restored)
                       .arg(restored == 1 ? QString() : QStringLiteral("s"));
    for (const auto& [was, now] : renamed) {
        const auto nameOf = [](const QString& path) {
            return FileName::displayText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        };
        // Both names go in through one call, so a "%2" inside the first name is not taken for a
        // placeholder.
        text += QStringLiteral(" “%1” went back as “%2”: another file has that name now.").arg(nameOf(was), nameOf(now));
    }
    if (!failures.isEmpty())
        text += QStringLiteral(" %1 couldn't go back; see Edit › Show Problems.").arg(failures.size());
    return text;
}

// Works out from the disk alone which moves took place, as the entry doesn't say how far the run
// got. It changes nothing on disk.
QList<PutBack> movesDone(const Entry& entry) {
    QList<PutBack> moves;
    const qsizetype count = std::min(entry.from.size(), entry.to.size());
    const bool byIdentity = entry.items.size() == count;
    // Names given to items put back under another name, lower-cased.
    QSet<QString> claimed;
    const OrganizePlanner::Exists taken = [](const QString& path) { return exists(path); };
    for (qsizetype i = 0; i < count; ++i) {
        const auto there = OperationRecord::identityAt(FileName::encode(entry.to[i]));
        if (!there) continue; // not moved yet, or gone since
        // With identities, a move counts as done only when the very item noted now lies at its
        // destination. Without them, the source must also be gone: for a.txt to Docs/a.txt,
        // finding both means the move is not counted, finding only Docs/a.txt means it is.
        if (byIdentity ? !there->sameItem(entry.items[i]) : exists(entry.from[i])) continue;
        QString back = entry.from[i];
        // The claimed names matter because nothing has been put back yet: two items could
        // otherwise both be given a name that is still free on disk.
        if (exists(back) || claimed.contains(back.toLower())) back = OrganizePlanner::freeName(back, claimed, taken);
        claimed.insert(back.toLower());
        moves.append({entry.from[i], entry.to[i], back});
    }
    return moves;
}

OperationRecordPtr record(const Entry& entry) {
    return recordOf(entry, movesDone(entry));
}

QList<Recovered> recover(const TrashCan& trash) {
    QList<Recovered> report;
    const QByteArray folder = dir();
    // Entry files a writer killed while writing them left half-written.
    JournalFolder::removeAbandoned(folder);
    // Every entry stays locked while its run is reversed.
    std::vector<Found> found = readEntries();
    for (const Found& one : found) {
        const QList<PutBack> moves = movesDone(one.entry);
        const OperationRecordPtr done = recordOf(one.entry, moves);
        const Undoer::Outcome outcome = Undoer::undo(*done, trash);
        QList<QPair<QString, QString>> renamed;
        // Tells only of items that really went back, and under another name; one whose undo failed
        // is among the failures instead.
        for (const PutBack& move : moves)
            if (move.putBackAs != move.from && outcome.result.restored.contains(urlOf(move.putBackAs)))
                renamed.append({move.from, move.putBackAs});
        // A run that couldn't be reversed keeps its entry: the next launch
        // tries again, from what is on disk then.
        if (outcome.result.failures.isEmpty())
            JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(folder, one.name), one.device, one.inode);
        report.append({one.entry.root, int(outcome.result.restored.size()), outcome.result.failures, renamed});
    }
    return report;
}

} // namespace kestrove::OrganizeJournal
