#include "FileOps/Journal/ScratchJournal.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/JsonWriter.h"
#include "FileOps/OperationRecord.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/NewFile.h"
#include "platform/ScratchNotes.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::ScratchJournal {

namespace {

JournalFolder::Journal& journal() {
    static JournalFolder::Journal scratch("Scratch");
    return scratch;
}

// Gives the folder `name` in `dir`, and every folder inside it, the owner's
// full rights, never following a link, so that what is in them can go.
void makeWritable(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) ::fchmod(fd, (st.st_mode & 07777) | 0700);
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) makeWritable(::dirfd(listing), entry->d_name);
    }
    ::closedir(listing);
}

// Removes the scratch name an entry names, never following a link: a folder
// with what it holds, anything else as a name. False when something is
// still there.
bool removeScratch(const Entry& entry) {
    if (!isScratchName(FileUrl::lastPathComponent(entry.staging), entry.id)) return true; // never ours
    MountStall::at(entry.staging);
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(entry.staging, &name));
    if (!parent.isOpen()) return errno == ENOENT;
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (FileCalls::removeTree(parent.get(), name.constData()) == 0) return true;
        // A tree that holds read-only folders (an archive's, given their modes).
        makeWritable(parent.get(), name.constData());
        return FileCalls::removeTree(parent.get(), name.constData()) == 0;
    }
    return ::unlinkat(parent.get(), name.constData(), 0) == 0 || errno == ENOENT;
}

enum class Placed : uint8_t { moved, notPlaced, later };

// Puts the complete scratch file of an entry that names a target under
// that name when it is free: `notPlaced` when the name is taken, the
// scratch file is gone or is no file or folder of the entry's own (it is
// then removed as any other); `later` when the move failed otherwise and is
// tried again at the next launch.
Placed placeAtTarget(const Entry& entry) {
    const QByteArray targetName = FileUrl::lastPathComponent(entry.target);
    if (!isScratchName(FileUrl::lastPathComponent(entry.staging), entry.id) ||
        FileUrl::parentPath(entry.target) != FileUrl::parentPath(entry.staging) || targetName.isEmpty() ||
        targetName == "." || targetName == "..")
        return Placed::notPlaced;
    MountStall::at(entry.staging);
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(entry.staging, &name));
    if (!parent.isOpen()) return errno == ENOENT ? Placed::notPlaced : Placed::later;
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Placed::notPlaced : Placed::later;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Placed::notPlaced;
    if (renameExclusiveAt(parent.get(), name, parent.get(), targetName) == 0) {
        FileCalls::syncData(parent.get());
        return Placed::moved;
    }
    // A name taken (the replaced file is still there): the scratch file goes.
    return errno == EEXIST ? Placed::notPlaced : Placed::later;
}

int recoverFolder(const QByteArray& journal) {
    int removed = 0;
    // Entry files a writer killed while writing them left half-written.
    JournalFolder::removeAbandoned(journal);
    // Every entry stays locked while its scratch name is removed.
    for (const JournalFolder::File& file : JournalFolder::readUnheld(journal, entryLimit)) {
        const std::optional<Entry> entry = Entry::fromJson(file.data);
        if (!entry) continue; // left where it is
        if (!entry->target.isEmpty()) {
            const Placed placed = placeAtTarget(*entry);
            if (placed == Placed::later) continue;
            if (placed == Placed::moved) {
                ++removed;
                JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(journal, file.name), file.device,
                                            file.inode);
                continue;
            }
        }
        struct stat st {};
        const bool present = ::fstatat(AT_FDCWD, entry->staging.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!removeScratch(*entry)) continue; // tried again at the next launch
        if (present && isScratchName(FileUrl::lastPathComponent(entry->staging), entry->id)) ++removed;
        JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(journal, file.name), file.device, file.inode);
    }
    return removed;
}

} // namespace

QByteArray Entry::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), JsonWriter::uuidText(id));
    object.insert(QStringLiteral("staging"), OperationRecord::urlText(FileUrl::fromPath(staging, true)));
    object.insert(QStringLiteral("started"), started.referenceSeconds());
    if (!target.isEmpty())
        object.insert(QStringLiteral("target"), OperationRecord::urlText(FileUrl::fromPath(target, false)));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Entry> Entry::fromJson(const QByteArray& json) {
    const std::optional<QJsonObject> parsed = JsonWriter::objectFrom(json);
    if (!parsed) return std::nullopt;
    const QJsonObject& object = *parsed;
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue staging = object.value(QStringLiteral("staging"));
    const QJsonValue started = object.value(QStringLiteral("started"));
    if (!id.isString() || !staging.isString() || !started.isDouble()) return std::nullopt;
    const std::optional<QUuid> uuid = JsonWriter::uuidFromText(id.toString());
    const std::optional<QUrl> url = OperationRecord::urlFromText(staging.toString());
    if (!uuid || uuid->isNull() || !url || !url->isLocalFile()) return std::nullopt;
    Entry entry{*uuid, FileUrl::path(*url), Date::fromReference(started.toDouble()), {}};
    const QJsonValue target = object.value(QStringLiteral("target"));
    if (!target.isUndefined()) {
        const std::optional<QUrl> targetUrl =
            target.isString() ? OperationRecord::urlFromText(target.toString()) : std::nullopt;
        if (!targetUrl || !targetUrl->isLocalFile()) return std::nullopt;
        entry.target = FileUrl::path(*targetUrl);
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

QByteArray scratchName(const char* prefix, const QUuid& id, const QByteArray& suffix) {
    return QByteArray(prefix) + JsonWriter::uuidText(id).toLatin1() + suffix;
}

bool isScratchName(const QByteArray& name, const QUuid& id) {
    const QByteArray idText = JsonWriter::uuidText(id).toLatin1();
    for (const char* prefix : TemporaryNames::scratchPrefixes) {
        const QByteArray start = QByteArray(prefix) + idText;
        if (name.startsWith(start) && !name.mid(start.size()).contains('/')) return true;
    }
    return false;
}

namespace {

Entry noted(const QByteArray& folder, const char* prefix, const QByteArray& suffix, bool synced) {
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.staging = FileUrl::joinPath(folder, scratchName(prefix, entry.id, suffix));
    entry.started = Date::now();
    journal().write(entry.id, entry.toJson(), synced); // failure: no journal
    return entry;
}

} // namespace

Entry begin(const QByteArray& folder, const char* prefix, const QByteArray& suffix) {
    return noted(folder, prefix, suffix, true);
}

bool settleAt(Entry& entry, const QByteArray& target) {
    Entry settled = entry;
    settled.target = target;
    if (!journal().write(settled.id, settled.toJson())) return false;
    entry = settled;
    return true;
}

void end(const Entry& entry) {
    journal().end(entry.id);
}

QList<Entry> unfinished() {
    QList<Entry> entries;
    for (const JournalFolder::File& file : JournalFolder::readUnheld(dir(), entryLimit))
        if (std::optional<Entry> entry = Entry::fromJson(file.data)) entries.append(*entry);
    return entries;
}

int recover() {
    int removed = recoverFolder(dir());
    // Expansions interrupted under the earlier journal, when no folder is set
    // in place of the support folder's.
    if (!directory()) {
        const QByteArray earlier = FileUrl::joinPath(SupportPaths::supportFolder(), "Journal/Expanding");
        struct stat st {};
        if (::stat(earlier.constData(), &st) == 0 && S_ISDIR(st.st_mode)) removed += recoverFolder(earlier);
    }
    return removed;
}

int writeFile(const QByteArray& path, const QByteArray& data, int mode) {
    MountStall::at(path);
    QByteArray name;
    const FileCalls::Descriptor folder(FileCalls::openParent(path, &name));
    if (!folder.isOpen()) return errno ? errno : ENOENT;
    Scratch scratch(FileUrl::parentPath(path), TemporaryNames::outputPrefix);
    const QByteArray scratchName = FileUrl::lastPathComponent(scratch.path());
    NewFile file = NewFile::create(folder.get(), scratchName, mode);
    if (!file.isOpen() || !file.write(data) || !file.finish()) return file.error() ? file.error() : EIO;
    if (FileCalls::renamePlain(folder.get(), scratchName.constData(), folder.get(), name.constData()) != 0)
        return errno; // the scratch file goes with `scratch`
    scratch.release();
    FileCalls::syncData(folder.get());
    return 0;
}

namespace {

// Each name noted through ScratchNotes is an entry of its own.
class LowerLevelNotes final : public ScratchNotes::Journal {
public:
    QByteArray note(const QByteArray& folder, const char* prefix, const QByteArray& suffix,
                    uint64_t& token) override {
        // One note per downloaded file: a synced one would cost more than a
        // small file's download. A note left to the system outlasts the
        // program's crash; after a power cut a hidden partial file may stay.
        const Entry entry = noted(folder, prefix, suffix, /*synced=*/false);
        std::lock_guard guard(m_lock);
        token = ++m_next;
        m_entries.insert(token, entry);
        return entry.staging;
    }
    void forget(uint64_t token) override {
        std::optional<Entry> entry;
        {
            std::lock_guard guard(m_lock);
            if (const auto it = m_entries.constFind(token); it != m_entries.cend()) {
                entry = *it;
                m_entries.erase(it);
            }
        }
        if (entry) end(*entry);
    }

private:
    std::mutex m_lock;
    uint64_t m_next = 0;
    QHash<uint64_t, Entry> m_entries;
};

} // namespace

void noteLowerLevelNames() {
    static LowerLevelNotes notes;
    ScratchNotes::install(&notes);
}

Scratch::Scratch(const QByteArray& folder, const char* prefix, const QByteArray& suffix)
    : m_entry(begin(folder, prefix, suffix)) {}

Scratch::Scratch(Scratch&& other) noexcept : m_entry(other.m_entry), m_held(other.m_held) {
    other.m_held = false;
}

Scratch::~Scratch() {
    if (!m_held) return;
    removeScratch(m_entry);
    end(m_entry);
}

void Scratch::release() {
    if (!m_held) return;
    m_held = false;
    end(m_entry);
}

} // namespace kestrove::ScratchJournal
