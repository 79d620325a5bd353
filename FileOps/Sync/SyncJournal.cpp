/*
 * Keeps an account on disk of a folder synchronisation, line by line, and uses it to put right a
 * run that was cut short. A Run announces steps with copying(), trashing() and makingFolder() and
 * closes each batch with done(); its destructor deletes the file. recover() hands the files left
 * behind to recoverOne(), which keeps the finished batches, ends the transfers of the open one and
 * has settle() judge its steps by what lies on the disk now. That judgement compares device and
 * inode numbers taken at the announcement, so a step must be announced before it changes anything.
 */
#include "FileOps/Sync/SyncJournal.h"

#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::SyncJournal {

namespace {

constexpr int64_t fileLimit = 64 * 1024 * 1024;

JournalFolder::Location& location() {
    static JournalFolder::Location where("Sync");
    return where;
}

QString text(const QUrl& url) {
    return OperationRecord::urlText(url);
}

std::optional<QUrl> urlAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return OperationRecord::urlFromText(value.toString());
}

// Names an item by itself and not by its path, so it can still be recognised after a rename within
// its file system, as when it moves to the Trash.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

std::optional<Identity> identityOf(const QByteArray& path) {
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// Stored as text: JSON numbers lose the high bits of a 64-bit inode.
void putIdentity(QJsonObject& object, const QUrl& url) {
    // With nothing at the place, both fields are left out, and settle() takes their absence to
    // mean there was no item to replace.
    if (const auto identity = identityOf(FileUrl::path(url))) {
        object.insert(QStringLiteral("device"), QString::number(identity->device));
        object.insert(QStringLiteral("inode"), QString::number(identity->inode));
    }
}

std::optional<Identity> identityIn(const QJsonObject& object) {
    bool deviceOk = false, inodeOk = false;
    const Identity identity{object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk),
                            object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk)};
    // A missing field reads as an empty string, which fails to parse, so half an identity counts
    // as none.
    if (!deviceOk || !inodeOk) return std::nullopt;
    return identity;
}

// Where a trashed item now lies: the item with that identity directly in the
// "files" folder of the home Trash or of a volume Trash above its old place.
std::optional<QUrl> findInTrash(const QByteArray& original, const Identity& identity) {
    // For /mnt/usb/a/b.txt and user id 1000, the home Trash comes first, then
    // /mnt/usb/a/.Trash/1000/files and /mnt/usb/a/.Trash-1000/files, then the same pair in each
    // folder further up.
    QList<QByteArray> folders{FileUrl::joinPath(FreedesktopTrash::currentUser().homeTrash, "files")};
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    for (QByteArray above = FileUrl::parentPath(original); !above.isEmpty();) {
        folders.append(FileUrl::joinPath(above, ".Trash/" + uid + "/files"));
        folders.append(FileUrl::joinPath(above, ".Trash-" + uid + "/files"));
        const QByteArray next = FileUrl::parentPath(above);
        if (next == above) break;
        above = next;
    }
    for (const QByteArray& folder : folders) {
        struct ::stat st {};
        // An inode number means something only within its device, and a rename can't cross
        // devices, so folders elsewhere are passed over without being read.
        if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            uint64_t(st.st_dev) != identity.device)
            continue;
        DirectoryReader reader(folder, false);
        DirectoryReader::Entry entry;
        while (reader.isOpen() && reader.next(entry)) {
            const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
            struct ::stat item {};
            if (::fstatat(reader.fd(), name.constData(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                uint64_t(item.st_ino) == identity.inode && uint64_t(item.st_dev) == identity.device)
                return FileUrl::fromPath(FileUrl::joinPath(folder, name), S_ISDIR(item.st_mode));
        }
    }
    return std::nullopt;
}

QByteArray withoutSlash(QByteArray path) {
    // "/a/b//" becomes "/a/b", while "/" stays whole. Both sides of the comparison in
    // endTransfers() go through here, so a folder URL with a final slash still matches.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The interrupted copies' own transfer journal: the partial copy of each
// run into one of the folders from one of the sources is removed and its
// entry ended, so it is not offered for resuming.
void endTransfers(const QSet<QPair<QByteArray, QByteArray>>& copies) {
    if (copies.isEmpty()) return;
    for (const OperationJournal::Entry& entry : OperationJournal::unfinished()) {
        // An entry without sources must be skipped here, since all_of is true for an empty list
        // and would claim it as ours.
        if (entry.sources.isEmpty() || !entry.renames.isEmpty()) continue;
        const QByteArray into = withoutSlash(FileUrl::path(entry.destination));
        const bool ours = std::all_of(entry.sources.begin(), entry.sources.end(), [&](const QUrl& source) {
            return copies.contains({withoutSlash(FileUrl::path(source)), into});
        });
        if (!ours) continue;
        OperationJournal::cleanUp(entry);
        OperationJournal::end(entry);
    }
}

QString describe(const QUrl& url) {
    return QString::fromUtf8(FileUrl::path(url));
}

// A step under way when the run stopped, put right: what it had done goes
// into `record`. The transfers of the batch are ended first.
void settle(const QJsonObject& step, OperationRecord& record) {
    const bool copy = step.contains(QStringLiteral("copy"));
    const std::optional<QUrl> target = urlAt(step, copy ? "to" : "trash");
    if (!target) return;
    const QByteArray path = FileUrl::path(*target);
    const std::optional<Identity> old = identityIn(step);
    // `old` is what lay at the target when the step was announced, `now` what lies there at
    // present. Inode 41 in both means the step changed nothing; 41 then and 97 now means the old
    // item left and something else took its place.
    const std::optional<Identity> now = identityOf(path);
    const bool oldInPlace = old && now && now->device == old->device && now->inode == old->inode;
    if (oldInPlace) return; // the step had not begun to change anything
    std::optional<QUrl> inTrash;
    if (old) {
        inTrash = findInTrash(path, *old);
        if (!inTrash) {
            record.fail(*target, QStringLiteral("“%1” went to the Trash while the run was cut short, and "
                                                "could not be found there.")
                                     .arg(describe(*target)));
        }
    }
    if (!copy) {
        if (inTrash) record.add(OperationRecord::Step::trashed(*target, *inTrash));
        return;
    }
    // Also reached when `old` is empty: a copy to a free place has nothing in the Trash and is
    // recorded as created alone.
    if (now) { // the copy took its place
        if (inTrash) record.add(OperationRecord::Step::trashed(*target, *inTrash));
        record.add(OperationRecord::Step::created(*target));
        return;
    }
    // The item it replaces left, its copy never came: the item goes back.
    if (!inTrash) return;
    try {
        TrashCan::putBack(*inTrash);
    } catch (const std::exception&) {
        record.add(OperationRecord::Step::trashed(*target, *inTrash)); // undo brings it back
    }
}

Recovered recoverOne(const QByteArray& data) {
    Recovered result;
    result.record = OperationRecord::make(OperationRecord::Kind::copy);
    QList<QJsonObject> open; // the steps of the batch begun and not done
    QList<QUrl> folders;     // the folders it was about to make
    // Lines are taken in the order written, and a done line empties both lists. After step 0, step
    // 1, done 1, folder, step 2, the open batch is the one folder and step 2. The header line has
    // none of these keys and falls through.
    for (const QByteArray& line : data.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) continue; // a line cut short by the crash
        const QJsonObject object = document.object();
        if (object.contains(QStringLiteral("step"))) {
            open.append(object);
        } else if (const std::optional<QUrl> folder = urlAt(object, "folder")) {
            folders.append(*folder);
        } else if (object.contains(QStringLiteral("done"))) {
            open.clear();
            folders.clear();
            if (const auto done = OperationRecord::fromJson(object.value(QStringLiteral("record")))) {
                for (const OperationRecord::Step& step : done->steps())
                    result.record->add(step);
                for (const OperationRecord::Failure& failure : done->failures())
                    result.failures.append(failure);
            }
        }
    }
    QSet<QPair<QByteArray, QByteArray>> copies;
    for (const QJsonObject& step : open) {
        const std::optional<QUrl> source = urlAt(step, "copy");
        const std::optional<QUrl> into = urlAt(step, "into");
        if (source && into)
            copies.insert({withoutSlash(FileUrl::path(*source)), withoutSlash(FileUrl::path(*into))});
    }
    // Must come before settle(), which takes whatever lies at a copy's target for the finished
    // copy.
    endTransfers(copies);
    for (const QUrl& folder : folders) {
        struct ::stat st {};
        // The line was written before the folder was made, so it proves nothing by itself; only a
        // real folder found there now is recorded, and a link isn't.
        if (::lstat(FileUrl::path(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            result.record->add(OperationRecord::Step::madeFolder(folder));
    }
    for (const QJsonObject& step : open)
        settle(step, *result.record);
    result.failures += result.record->failures();
    return result;
}

} // namespace

std::optional<QByteArray> directory() {
    return location().directory();
}

void setDirectory(const std::optional<QByteArray>& folder) {
    location().setDirectory(folder);
}

QByteArray dir() {
    return location().path();
}

Run::Run(const QUrl& left, const QUrl& right) : m_id(QUuid::createUuid()) {
    QJsonObject header;
    header.insert(QStringLiteral("id"), m_id.toString(QUuid::WithoutBraces));
    header.insert(QStringLiteral("left"), text(left));
    header.insert(QStringLiteral("right"), text(right));
    const QByteArray folder = dir();
    SupportPaths::makeFolders(folder);
    // The file name has the id in capitals, the header in small letters. A negative descriptor
    // means there is no journal, and later calls then write nothing.
    m_fd =
        JournalFolder::writeLocked(folder, m_id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json",
                                   QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n');
}

// The path is put together again from dir() and the id, so the journal folder must not be changed
// while a Run is alive.
Run::~Run() {
    if (m_fd < 0) return;
    ::unlink(FileUrl::joinPath(dir(), m_id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json")
                 .constData());
    ::close(m_fd); // the lock goes only once the file is gone
}

void Run::write(const QByteArray& line, bool sync) {
    if (m_fd < 0) return;
    const QByteArray data = line + '\n';
    // A write may take only part of the line: of 300 bytes, 120 may go out first, and the loop
    // then sends the other 180.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
    if (sync) ::fdatasync(m_fd);
}

void Run::flush() {
    // One call covers every line written to the file so far, which is why copying() and trashing()
    // don't sync for themselves.
    if (m_fd >= 0) ::fdatasync(m_fd);
}

void Run::copying(int step, const QUrl& source, const QUrl& into, const QUrl& target) {
    QJsonObject object;
    object.insert(QStringLiteral("step"), step);
    object.insert(QStringLiteral("copy"), text(source));
    object.insert(QStringLiteral("into"), text(into));
    object.insert(QStringLiteral("to"), text(target));
    // Taken before the copy starts: afterwards the target would be the new item, and recovery
    // could no longer find the replaced one.
    putIdentity(object, target);
    write(QJsonDocument(object).toJson(QJsonDocument::Compact), false);
}

void Run::trashing(int step, const QUrl& item) {
    QJsonObject object;
    object.insert(QStringLiteral("step"), step);
    object.insert(QStringLiteral("trash"), text(item));
    putIdentity(object, item);
    write(QJsonDocument(object).toJson(QJsonDocument::Compact), false);
}

void Run::makingFolder(const QUrl& folder) {
    QJsonObject object;
    object.insert(QStringLiteral("folder"), text(folder));
    write(QJsonDocument(object).toJson(QJsonDocument::Compact), true);
}

void Run::done(int step, const OperationRecord& record) {
    QJsonObject object;
    object.insert(QStringLiteral("done"), step);
    object.insert(QStringLiteral("record"), QJsonDocument::fromJson(record.toJson()).object());
    // Until this line is on the disk, recovery treats the batch as still open and settles its
    // steps from what it finds.
    write(QJsonDocument(object).toJson(QJsonDocument::Compact), true);
}

QList<Recovered> recover() {
    // Entry files a killed writer left half-written, here and in the
    // transfer journal that the runs' copies keep.
    JournalFolder::removeAbandoned(dir());
    JournalFolder::removeAbandoned(OperationJournal::folderPath());
    std::vector<JournalFolder::File> files = JournalFolder::readUnheld(dir(), fileLimit);
    // Oldest first: by the files' change times.
    std::vector<std::pair<int64_t, size_t>> order;
    for (size_t i = 0; i < files.size(); ++i) {
        struct ::stat st {};
        ::fstat(files[i].lock.get(), &st);
        // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Files with equal
        // times keep the order of their index.
        order.emplace_back(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, i);
    }
    std::sort(order.begin(), order.end());
    QList<Recovered> result;
    const QByteArray folder = dir();
    for (const auto& [time, index] : order) {
        const JournalFolder::File& file = files[index];
        // The file is deleted only after its run is recovered, so a crash in between leaves it for
        // the next launch.
        result.append(recoverOne(file.data));
        // Held (locked) until here, so no other process recovers it meanwhile.
        JournalFolder::removeIfSame(AT_FDCWD, FileUrl::joinPath(folder, file.name), file.device, file.inode);
    }
    return result;
}

} // namespace kestrove::SyncJournal
