/*
 * Carries one plain file to another file system by copy, exclusive rename and unlink, with a
 * journal entry kept ahead of both the partial copy and the rename. move() opens the two folders
 * once and works through those descriptors, while recover() has nothing but the stored entries and
 * works from their paths. The two meet in Entry: move() fills it in stages, toJson and fromJson
 * carry it through the journal, and settleEntry reads from its identities which name has to go.
 * Both use the same journal object, so an override of its folder applies to moves and recovery
 * alike.
 */
#include "FileOps/Rules/MoveAcross.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::MoveAcross {

namespace {

using FileCalls::Descriptor;

JournalFolder::Journal& moveJournal() {
    static JournalFolder::Journal moves("RuleMoves");
    return moves;
}

QString pathText(const QByteArray& path) {
    return OperationRecord::urlText(FileUrl::fromPath(path));
}

// Anything but a local file URL is refused, so recovery never acts on a path taken from another
// kind of address.
std::optional<QByteArray> pathFrom(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const std::optional<QUrl> url = OperationRecord::urlFromText(value.toString());
    if (!url || !url->isLocalFile()) return std::nullopt;
    return FileUrl::path(*url);
}

// Identities travel as text because a double holds whole numbers exactly only up to 2^53:
// 9007199254740993 would come back as 9007199254740992 and no longer match its file.
std::optional<uint64_t> numberFrom(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const uint64_t number = value.toString().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

// The partial name of the entry's copy: the partial prefix and the entry's id.
QByteArray partialName(const QUuid& id) {
    return QByteArray(TemporaryNames::partialPrefix) + JsonWriter::uuidText(id).toLatin1();
}

bool writeEntry(const Entry& entry) {
    return moveJournal().write(entry.id, entry.toJson());
}

void endEntry(const Entry& entry) {
    moveJournal().end(entry.id);
}

// On false, errno still holds the reason; callers read it straight afterwards.
bool lstatAt(int folder, const QByteArray& name, struct ::stat* st) {
    return FileCalls::statAt(folder, name.constData(), st) == 0;
}

// Whether the file is still the one the copy read: the same item, size and
// modification time to the nanosecond.
bool stillAsCopied(int folder, const QByteArray& name, const FileCopy::SourceFacts& facts) {
    // A file that has vanished or can't be read counts as changed too, so the original is never
    // unlinked on a failed look.
    struct ::stat st {};
    if (!lstatAt(folder, name, &st)) return false;
    // Seconds and nanoseconds become one number, so 5 s and 250 ns give 5000000250. Two writes
    // within the same second still differ.
    const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return S_ISREG(st.st_mode) && uint64_t(st.st_dev) == facts.device && uint64_t(st.st_ino) == facts.inode &&
           int64_t(st.st_size) == facts.size && modified == facts.modifiedNs;
}

// Removes `name` from the folder when it is still the item with this identity.
bool removeIfIdentity(int folder, const QByteArray& name, uint64_t device, uint64_t inode) {
    struct ::stat st {};
    // True means that nothing of ours is left under the name: it was already gone, belongs to
    // another item, or was unlinked here.
    if (!lstatAt(folder, name, &st)) return errno == ENOENT;
    if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) return true; // not ours
    return FileCalls::unlinkAt(folder, name.constData()) == 0 || errno == ENOENT;
}

// The item's name in the folder, or the first free "name 2" form.
QByteArray freeName(int folder, const QByteArray& name) {
    // Only a first look: another process can take the name right after it, which is why move()
    // still renames exclusively and asks again on EEXIST.
    const auto taken = [folder](const QString& candidate) {
        struct ::stat st {};
        return lstatAt(folder, FileName::encode(candidate), &st);
    };
    const QString decoded = FileName::decode(name);
    // A free name goes back as the bytes it came in, without a round trip through decoded text.
    if (!taken(decoded)) return name;
    return FileName::encode(Naming::keepBoth(decoded, false, taken));
}

Result failed(int error) {
    Result result;
    // A zero errno becomes EIO, so a failed result never carries the value that means no error.
    result.error = error ? error : EIO;
    return result;
}

// Puts one interrupted move right. False when something is left to do.
bool settleEntry(const Entry& entry, int* removed) {
    // Stays true when there is nothing to remove, which lets recover() drop the entry of a move
    // that stopped before its copy was made.
    bool done = true;
    // The partial copy, only under this entry's own partial name.
    if (FileUrl::lastPathComponent(entry.partial) == partialName(entry.id)) {
        struct ::stat st {};
        if (::lstat(entry.partial.constData(), &st) == 0) {
            // A directory under the partial name is never the copy of a plain file, so it is left
            // alone and the entry is kept.
            if (!S_ISDIR(st.st_mode) && ::unlink(entry.partial.constData()) == 0)
                ++*removed;
            else
                done = false;
        }
    }
    // A finished copy beside its original, which is still there: the copy goes.
    if (entry.copyDevice || entry.copyInode) {
        // Both identities must match before the copy goes. After a stop between rename and unlink,
        // source and target both match and the target is removed. After a stop past the unlink,
        // the source is gone, the target is the only copy left, and it must stay.
        struct ::stat source {};
        struct ::stat copy {};
        const bool originalThere = ::lstat(entry.source.constData(), &source) == 0 &&
                                   uint64_t(source.st_dev) == entry.sourceDevice &&
                                   uint64_t(source.st_ino) == entry.sourceInode;
        const bool copyThere = ::lstat(entry.target.constData(), &copy) == 0 &&
                               uint64_t(copy.st_dev) == entry.copyDevice &&
                               uint64_t(copy.st_ino) == entry.copyInode;
        if (originalThere && copyThere) {
            if (::unlink(entry.target.constData()) == 0)
                ++*removed;
            else
                done = false;
        }
    }
    return done;
}

} // namespace

QByteArray Entry::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), JsonWriter::uuidText(id));
    object.insert(QStringLiteral("source"), pathText(source));
    object.insert(QStringLiteral("sourceDevice"), QString::number(sourceDevice));
    object.insert(QStringLiteral("sourceInode"), QString::number(sourceInode));
    object.insert(QStringLiteral("partial"), pathText(partial));
    object.insert(QStringLiteral("target"), pathText(target));
    object.insert(QStringLiteral("copyDevice"), QString::number(copyDevice));
    object.insert(QStringLiteral("copyInode"), QString::number(copyInode));
    object.insert(QStringLiteral("started"), started.referenceSeconds());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    const std::optional<QJsonObject> parsed = JsonWriter::objectFrom(json);
    if (!parsed) return std::nullopt;
    const QJsonObject& o = *parsed;
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue started = o.value(QStringLiteral("started"));
    const std::optional<QUuid> uuid = id.isString() ? JsonWriter::uuidFromText(id.toString()) : std::nullopt;
    const auto source = pathFrom(o.value(QStringLiteral("source")));
    const auto partial = pathFrom(o.value(QStringLiteral("partial")));
    const auto target = pathFrom(o.value(QStringLiteral("target")));
    const auto sourceDevice = numberFrom(o.value(QStringLiteral("sourceDevice")));
    const auto sourceInode = numberFrom(o.value(QStringLiteral("sourceInode")));
    const auto copyDevice = numberFrom(o.value(QStringLiteral("copyDevice")));
    const auto copyInode = numberFrom(o.value(QStringLiteral("copyInode")));
    // These test whether a value was read, not whether it is zero: a copyDevice of "0" is valid
    // and marks a copy that wasn't complete yet. A null id is refused because the partial name is
    // built from it.
    if (!uuid || uuid->isNull() || !source || !partial || !target || !sourceDevice || !sourceInode ||
        !copyDevice || !copyInode || !started.isDouble())
        return std::nullopt;
    // The values are matched to the fields by position. Device and inode share one type, so a
    // swapped pair would compile and then match the wrong file.
    return Entry{*uuid,        *source,    *sourceDevice,
                 *sourceInode, *partial,   *target,
                 *copyDevice,  *copyInode, Date::fromReference(started.toDouble())};
}

std::optional<QByteArray> directory() {
    return moveJournal().directory();
}

void setDirectory(const std::optional<QByteArray>& folder) {
    moveJournal().setDirectory(folder);
}

QByteArray dir() {
    return moveJournal().path();
}

Result move(const QUrl& file, const QUrl& folder, OperationRecord& record,
            const std::optional<QString>& wanted) {
    const QByteArray sourcePath = FileUrl::path(file);
    const QByteArray folderPath = FileUrl::path(folder);
    QByteArray name;
    // Both folders stay open to the end, so the steps below keep acting on the same two folders
    // even if one is renamed or replaced along its path.
    const Descriptor sourceDir(FileCalls::openParent(sourcePath, &name));
    if (!sourceDir.isOpen()) return failed(errno);
    const Descriptor targetDir(FileCalls::openFolder(folderPath));
    if (!targetDir.isOpen()) return failed(errno);
    struct ::stat seen {};
    if (!lstatAt(sourceDir.get(), name, &seen)) return failed(errno);
    // Folders, links and devices end here, before anything has been written.
    if (!S_ISREG(seen.st_mode)) return failed(EINVAL);
    if (DeletionGuard::refusal(file, SupportPaths::home())) return failed(EPERM);

    Entry entry;
    entry.id = QUuid::createUuid();
    entry.source = sourcePath;
    entry.sourceDevice = uint64_t(seen.st_dev);
    entry.sourceInode = uint64_t(seen.st_ino);
    const QByteArray partial = partialName(entry.id);
    entry.partial = FileUrl::joinPath(folderPath, partial);
    const QByteArray finalName = wanted ? FileName::encode(*wanted) : name;
    // A slash or a dot name would lead out of the destination folder. The check stands ahead of
    // the journal entry and the copy, so a refusal leaves nothing to clean up.
    if (finalName.isEmpty() || finalName == "." || finalName == ".." || finalName.contains('/'))
        return failed(EINVAL);
    QByteArray targetName = freeName(targetDir.get(), finalName);
    entry.target = FileUrl::joinPath(folderPath, targetName);
    entry.started = Date::now();
    // No journal, no move: a rule acts unattended.
    if (!writeEntry(entry)) return failed(errno);
    // Ends the entry on every return below, whether the move succeeded or not. It is declared
    // after `entry` and so destroyed before it, which keeps the reference valid.
    struct EndEntry {
        const Entry& entry;
        ~EndEntry() { endEntry(entry); }
    } endOnReturn{entry};

    // The copy, complete and on disk under its partial name.
    FileCopy::SourceFacts facts;
    if (const int error = FileCopy::copyItem(sourceDir.get(), name.constData(), seen, targetDir.get(),
                                             partial.constData(), {}, &facts))
        return failed(error);
    const auto dropCopy = [&](const QByteArray& copyName) {
        FileCalls::unlinkAt(targetDir.get(), copyName.constData());
    };
    {
        // O_NOFOLLOW makes the open fail if a link has taken the partial name, so the identity
        // noted below can't be that of a link's target.
        const Descriptor copy(
            ::openat(targetDir.get(), partial.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct ::stat copied {};
        if (!copy.isOpen() || FileCalls::syncData(copy.get()) != 0 || ::fstat(copy.get(), &copied) != 0) {
            // Saved first, since the unlink in dropCopy may overwrite errno. The other failure
            // paths keep the same order.
            const int error = errno;
            dropCopy(partial);
            return failed(error);
        }
        entry.copyDevice = uint64_t(copied.st_dev);
        entry.copyInode = uint64_t(copied.st_ino);
    }
    // Read back where the volume calls for it (network, removable, external).
    if (TransferEngine::shouldVerify(folder)) {
        const FileCopy::CompareResult compared =
            FileCopy::compare(sourceDir.get(), name.constData(), targetDir.get(), partial.constData());
        if (compared.result != FileCopy::Comparison::same) {
            dropCopy(partial);
            return failed(compared.error ? compared.error : EIO);
        }
    }
    Result result;
    // Checked ahead of the rename, so that a file still being written to doesn't make a copy
    // appear under its final name and vanish again.
    if (!stillAsCopied(sourceDir.get(), name, facts)) {
        dropCopy(partial);
        result.outcome = Result::Outcome::changed;
        return result;
    }
    // The copy's identity is noted before it takes its final name, so that
    // recovery knows it from a file of the user's.
    if (!writeEntry(entry)) {
        const int error = errno;
        dropCopy(partial);
        return failed(error);
    }
    // A taken name is retried up to attempt 8, which makes nine renames at most; any other error
    // ends the move at once.
    for (int attempt = 0;; ++attempt) {
        if (renameExclusiveAt(targetDir.get(), partial, targetDir.get(), targetName) == 0) break;
        const int error = errno;
        // The name was taken meanwhile: the next free one, noted first.
        if (error != EEXIST || attempt >= 8) {
            dropCopy(partial);
            return failed(error);
        }
        targetName = freeName(targetDir.get(), finalName);
        // The entry must name the new target before the next rename, or recovery would look for
        // the copy under the old name. The identity stays valid, as a rename keeps the inode.
        entry.target = FileUrl::joinPath(folderPath, targetName);
        if (!writeEntry(entry)) {
            const int writeError = errno;
            dropCopy(partial);
            return failed(writeError);
        }
    }
    // The folder is synced so that the new name reaches the disk before the original is removed;
    // in the other order a power loss could take both names.
    FileCalls::syncData(targetDir.get());
    // The last look before the original goes: a file written to since it was
    // copied stays, and the copy goes.
    if (!stillAsCopied(sourceDir.get(), name, facts)) {
        // Goes by identity rather than by name alone, because another program may have put its own
        // file there since the rename.
        removeIfIdentity(targetDir.get(), targetName, entry.copyDevice, entry.copyInode);
        result.outcome = Result::Outcome::changed;
        return result;
    }
    if (FileCalls::unlinkAt(sourceDir.get(), name.constData()) != 0) {
        // With the original still in place, the finished copy is taken back so that the file
        // doesn't end up in both folders.
        const int error = errno;
        removeIfIdentity(targetDir.get(), targetName, entry.copyDevice, entry.copyInode);
        return failed(error);
    }
    FileCalls::syncData(sourceDir.get());
    result.outcome = Result::Outcome::moved;
    result.target = FileUrl::fromPath(entry.target);
    record.add(OperationRecord::Step::moved(FileUrl::standardized(file), result.target));
    // The step is recorded even when the identity can't be read; it then simply has none noted.
    if (const auto identity = OperationRecord::identityAt(targetDir.get(), targetName))
        record.noteIdentity(result.target, *identity);
    return result;
}

int recover() {
    const QByteArray journal = dir();
    // Entry files a mover killed while writing them left half-written.
    JournalFolder::removeAbandoned(journal);
    // Counts names unlinked by settleEntry, not entries: an entry with nothing left to remove is
    // deleted without raising it.
    int removed = 0;
    // Every entry stays locked while its move is put right.
    for (const JournalFolder::File& file : JournalFolder::readUnheld(journal, entryLimit)) {
        const std::optional<Entry> entry = Entry::fromJson(file.data);
        if (!entry) continue;                         // left where it is
        if (!settleEntry(*entry, &removed)) continue; // tried again at the next launch
        // Comes last, so a stop during the repair leaves the entry to be worked through again.
        // Device and inode tie the removal to the entry file that was read.
        JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(journal, file.name), file.device, file.inode);
    }
    return removed;
}

} // namespace kestrove::MoveAcross
