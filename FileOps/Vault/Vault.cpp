/*
 * Makes, mounts and unmounts encrypted folders by running gocryptfs and the FUSE tools as child
 * processes. No list of open vaults is kept in memory: opened() finds them in the mount table by
 * their place under mountRoot(), which is why open() mounts there and lock() refuses other places.
 * encrypt() builds on the rest: it creates a store under a temporary name, opens it, copies the
 * items in, compares both trees, locks the store and then renames it. A failure on that way
 * removes the store and ends in a VaultError.
 */
#include "FileOps/Vault/Vault.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/FuseMount.h"
#include "platform/MountTable.h"
#include "platform/TemporaryNames.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

QString VaultError::description() const {
    if (m_code == Code::wrongPassword) return QStringLiteral("That password doesn't open this vault.");
    return m_text.isEmpty() ? QStringLiteral("The vault couldn't be opened.") : m_text;
}

namespace Vault {

namespace {

// gocryptfs's exit status for a password that doesn't open the store.
constexpr int passwordIncorrect = 12;
const QList<QByteArray> toolEnvironment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};

// Falls back to the usual system folders when the normal search finds nothing, so a short PATH in
// the application's own environment doesn't hide an installed tool. An empty result means not
// installed.
QByteArray findTool(const QByteArray& name) {
    QByteArray found = ChildProcess::findProgram(name);
    if (found.isEmpty())
        for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
            if (::access((dir + name).constData(), X_OK) == 0) return dir + name;
    return found;
}

// `status` stays -1 when the tool is missing or doesn't start, so a caller that tests only for 0
// treats these cases as failures too, with the reason in `message`.
struct ToolResult {
    bool started = false;
    int status = -1;
    QString message;
};

// Runs a tool with `input` on its standard input (the password, never an
// argument); its output is only kept for the message of a failure.
ToolResult run(const QByteArray& name, const QList<QByteArray>& arguments, const QByteArray& input = {}) {
    ToolResult result;
    const QByteArray path = findTool(name);
    if (path.isEmpty()) {
        result.message = QString::fromUtf8(name) + QStringLiteral(" is not installed.");
        return result;
    }
    ChildProcess child;
    if (!child.start(path, arguments, toolEnvironment)) {
        result.message = FileDescriptor::errorText(child.error());
        return result;
    }
    result.started = true;
    const ChildProcess::Result done = child.communicate(input, {}, 250, 64 * 1024, 64 * 1024);
    result.status = done.exitStatus;
    // The last line that says something (gocryptfs ends with its verdict).
    const QList<QByteArray> lines = done.errorOutput.trimmed().split('\n');
    // Searches from the end, passing over blank lines and those that mention syslog. An error
    // output of "reading config", "cannot open", "switching to syslog" gives "cannot open".
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->trimmed().isEmpty() && !line->contains("syslog")) {
            result.message = QString::fromUtf8(line->trimmed());
            break;
        }
    return result;
}

// lstat doesn't follow links, so a link whose target is gone still counts as taking the name.
bool existsAt(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Best effort: nothing is reported when the parent can't be opened or the removal fails, as the
// callers are already on their way to throwing another error.
void removeStore(const QByteArray& store) {
    QByteArray name;
    const int parent = FileCalls::openParent(store, &name);
    if (parent < 0) return;
    FileCalls::removeTree(parent, name.constData());
    ::close(parent);
}

// On a read error the list may be empty or cut short, so `*error` has to be checked before the
// names are relied on. Sorting makes the first difference that compareTrees() reports independent
// of the order on disk.
QList<QByteArray> entryNames(const QByteArray& folder, int* error) {
    QList<QByteArray> names;
    DirectoryReader reader(folder, false);
    DirectoryReader::Entry entry;
    while (reader.isOpen() && reader.next(entry))
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    *error = reader.error();
    std::sort(names.begin(), names.end());
    return names;
}

// Compares block by block, so large files never have to fit in memory. Two equal files of 100000
// bytes take rounds of 65536 and 34464 bytes, then a round of 0 that ends in true. O_NOFOLLOW and
// O_NONBLOCK matter if an item is swapped after the caller's lstat: a link is refused, and opening
// a pipe doesn't hang.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    const int fa = ::open(a.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fb = ::open(b.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FileDescriptor da(fa), db(fb);
    if (fa < 0 || fb < 0) return false;
    QByteArray bufferA(1 << 16, Qt::Uninitialized), bufferB(1 << 16, Qt::Uninitialized);
    for (;;) {
        const int64_t na = da.readFully(bufferA.data(), bufferA.size());
        const int64_t nb = db.readFully(bufferB.data(), bufferB.size());
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (std::memcmp(bufferA.constData(), bufferB.constData(), size_t(na)) != 0) return false;
    }
}

QByteArray linkTarget(const QByteArray& path) {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    // readlink doesn't end its result with a zero byte, so the length has to come from `n`.
    return n < 0 ? QByteArray() : target.left(n);
}

// Walks both trees in step and returns at the first difference. `shown` is the path below the top
// and serves only the messages: with `shown` "2023" and the name "March", the sentence speaks of
// "2023/March". Within a folder, missing names are reported before extra ones, and both before
// differing content.
std::optional<QString> compareTrees(const QByteArray& original, const QByteArray& copy,
                                    const QByteArray& shown) {
    int errorA = 0, errorB = 0;
    const QList<QByteArray> a = entryNames(original, &errorA);
    const QList<QByteArray> b = entryNames(copy, &errorB);
    const QString where = shown.isEmpty() ? QString() : FileName::decode(shown) + QLatin1Char('/');
    if (errorA || errorB) return QStringLiteral("“%1” couldn't be read.").arg(where);
    for (const QByteArray& name : a)
        if (!b.contains(name)) return QStringLiteral("“%1” is missing.").arg(where + FileName::decode(name));
    for (const QByteArray& name : b)
        if (!a.contains(name)) return QStringLiteral("“%1” is extra.").arg(where + FileName::decode(name));
    // Both folders hold the same names from here on, so walking one list covers both.
    for (const QByteArray& name : a) {
        const QByteArray pa = FileUrl::joinPath(original, name);
        const QByteArray pb = FileUrl::joinPath(copy, name);
        const QString shownName = where + FileName::decode(name);
        struct ::stat sa {
        }, sb{};
        if (::lstat(pa.constData(), &sa) != 0 || ::lstat(pb.constData(), &sb) != 0)
            return QStringLiteral("“%1” couldn't be read.").arg(shownName);
        // Only the file type bits are compared. Permissions, owners and dates may differ without
        // counting as a difference, and for pipes, sockets and devices the kind is all that is
        // checked.
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
            return QStringLiteral("“%1” is of another kind.").arg(shownName);
        if (S_ISDIR(sa.st_mode)) {
            if (auto inner = compareTrees(pa, pb, shown.isEmpty() ? name : FileUrl::joinPath(shown, name)))
                return inner;
        } else if (S_ISREG(sa.st_mode)) {
            // The size test comes first, so files of different length are told apart without
            // reading them.
            if (sa.st_size != sb.st_size || !sameBytes(pa, pb))
                return QStringLiteral("“%1” differs.").arg(shownName);
        } else if (S_ISLNK(sa.st_mode)) {
            if (linkTarget(pa) != linkTarget(pb)) return QStringLiteral("“%1” differs.").arg(shownName);
        }
    }
    return std::nullopt;
}

} // namespace

bool isAvailable() {
    return !findTool("gocryptfs").isEmpty() && !FuseMount::unmountTool().isEmpty() &&
           ::access("/dev/fuse", R_OK | W_OK) == 0;
}

// lstat looks at the entry itself, so a symbolic link named gocryptfs.conf doesn't make a folder a
// store.
bool isStore(const QUrl& folder) {
    const QByteArray conf = FileUrl::joinPath(FileUrl::path(folder), "gocryptfs.conf");
    struct ::stat st {};
    return ::lstat(conf.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<QUuid> keyOf(const QUrl& store) {
    const AtomicFile::ReadResult conf =
        AtomicFile::readRegular(FileUrl::joinPath(FileUrl::path(store), "gocryptfs.conf"), 1 << 20);
    if (!conf.ok()) return std::nullopt;
    // This namespace and the hash below together fix the resulting key. Changing either gives
    // every existing store a new key, and entries saved under the old one are no longer found.
    static const QUuid space(QStringLiteral("{6f1c7a52-3c1e-4d59-9a4e-5b7de1f0a3c8}"));
    return QUuid::createUuidV5(space, QCryptographicHash::hash(conf.data, QCryptographicHash::Sha256));
}

// Only proposes a name and reserves nothing. Another item may take it before it is used, so
// encrypt() renames exclusively and asks again on a clash.
QUrl storeFor(const QUrl& folder) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
    const QByteArray parent = FileUrl::parentPath(path);
    const QString name = FileName::decode(FileUrl::lastPathComponent(path)) + u'.' + QLatin1String(extension);
    const auto taken = [&](const QString& candidate) {
        return existsAt(FileUrl::joinPath(parent, FileName::encode(candidate)));
    };
    // Named as a file would be, so the number goes before ".vault".
    const QString free = taken(name) ? Naming::keepBoth(name, false, taken) : name;
    return FileUrl::fromPath(FileUrl::joinPath(parent, FileName::encode(free)), true);
}

void create(const QUrl& store, const QByteArray& password) {
    if (password.isEmpty()) throw VaultError::other(QStringLiteral("A vault needs a password."));
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(store));
    // mkdir fails when anything is already at the path. The removal after a failed init therefore
    // only ever hits the folder made here, never one that existed before.
    if (::mkdir(path.constData(), 0700) != 0) throw VaultError::other(FileDescriptor::errorText(errno));
    const ToolResult result = run("gocryptfs", {"-init", "-q", "--", path}, password);
    if (result.status != 0) {
        removeStore(path);
        throw VaultError::other(result.message.isEmpty() ? QStringLiteral("The vault couldn't be made.")
                                                         : result.message);
    }
}

QByteArray mountRoot() {
    return FileUrl::joinPath(PrivateFolder::runtimeFolder(), "kestrove-vaults");
}

QUrl open(const QUrl& store, const QByteArray& password) {
    const QByteArray storePath = FileUrl::standardizedPath(FileUrl::path(store));
    const QByteArray root = mountRoot();
    if (PrivateFolder::ensure(root) != PrivateFolder::Problem::none)
        throw VaultError::other(QStringLiteral("There is no private folder to open the vault in."));
    // The mount folder gets 12 random hexadecimal digits as its name, so two vaults of the same
    // name don't collide and the path doesn't reveal which vault it shows.
    const QByteArray point =
        FileUrl::joinPath(root, QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1());
    if (::mkdir(point.constData(), 0700) != 0) throw VaultError::other(FileDescriptor::errorText(errno));
    const ToolResult result = run("gocryptfs", {"-q", "--", storePath, point}, password);
    // Exit status 0 alone isn't enough: the folder must really be a mount point, or callers would
    // write plain files into an ordinary folder. In the other cases the empty folder is removed
    // before the error is thrown.
    if (result.status == 0 && MountTable::isMountPoint(point)) return FileUrl::fromPath(point, true);
    ::rmdir(point.constData());
    if (result.status == passwordIncorrect) throw VaultError::wrongPassword();
    // The message may be empty here; description() then falls back to its general sentence.
    throw VaultError::other(result.message);
}

QByteArray unmountTool() {
    return FuseMount::unmountTool();
}

bool lock(const QUrl& mountPoint) {
    const QByteArray point = FileUrl::standardizedPath(FileUrl::path(mountPoint));
    // Only the private folder's own mounts are ever unmounted here.
    if (FileUrl::parentPath(point) != mountRoot()) return false;
    if (!FuseMount::unmount(point).done) return false;
    ::rmdir(point.constData());
    // Being unmounted is what counts. A folder that couldn't be removed doesn't change the result,
    // and open() makes a new one each time.
    return true;
}

// Reads the mount table afresh on each call, so vaults left mounted by an earlier run are listed
// too. Both tests are needed: the parent folder leaves out gocryptfs mounts made elsewhere, the
// type leaves out other file systems.
QList<Opened> opened() {
    QList<Opened> list;
    const QByteArray root = mountRoot();
    for (const MountEntry& entry : MountTable::read())
        if (FileUrl::parentPath(entry.mountPoint) == root && entry.fsType == "fuse.gocryptfs")
            list.append({FileUrl::fromPath(entry.mountPoint, true), FileUrl::fromPath(entry.source, true)});
    return list;
}

std::optional<QString> difference(const QByteArray& original, const QByteArray& copy) {
    return compareTrees(original, copy, {});
}

OperationRecordPtr encrypt(const QUrl& folder, const QByteArray& password, const TrashCan& trash,
                           const std::function<void(double)>& progress,
                           const std::function<bool()>& cancelled) {
    const QByteArray folderPath = FileUrl::standardizedPath(FileUrl::path(folder));
    const auto stopped = [&] { return cancelled && cancelled(); };
    // The store is made under a name noted in the journal first: a run cut
    // short leaves nothing that looks like a finished vault.
    ScratchJournal::Scratch scratch(FileUrl::parentPath(folderPath), TemporaryNames::vaultPrefix);
    const QByteArray storePath = scratch.path();
    create(FileUrl::fromPath(storePath, true), password);
    QUrl point;
    try {
        point = open(FileUrl::fromPath(storePath, true), password);
    } catch (...) {
        // `undo` below can't serve here, since there is no mount point to lock yet.
        removeStore(storePath);
        throw;
    }
    // Ends in a throw, so the code after each call runs only when that check passed. The vault is
    // locked before its store is removed, because the store is still in use while mounted.
    const auto undo = [&](const QString& why) {
        lock(point);
        removeStore(storePath);
        throw VaultError::other(why);
    };

    int error = 0;
    QList<QUrl> items;
    for (const QByteArray& name : entryNames(folderPath, &error))
        items.append(FileUrl::appendingBytes(FileUrl::fromPath(folderPath, true), name));
    if (error) undo(QStringLiteral("The folder couldn't be read: ") + FileDescriptor::errorText(error));
    // An empty folder skips the copy and still goes through the comparison, the lock and the
    // rename.
    if (!items.isEmpty()) {
        TransferEngine engine(trash);
        engine.setJournal(false); // the copy lives only while the vault is open
        const OperationRecordPtr copied = engine.run(
            TransferEngine::Mode::copy, items, point,
            [](const Conflict&) {
                // The new vault is empty, so a name clash is unexpected; the copy stops instead of
                // replacing or renaming anything.
                return ConflictAnswer{ConflictChoice::stop, true};
            },
            [&](const TransferProgress& done) {
                // Cancelling is noticed when the engine reports progress. The copy fills the first
                // nine tenths of the scale, so a fraction of 0.5 is passed on as 0.45; the rest is
                // left for comparing, locking and naming.
                if (stopped()) engine.cancel();
                if (progress) progress(0.9 * done.fraction());
            });
        // Tested before the failures, so that a copy the user stopped is reported as stopped and
        // not by a failure the stop may have caused.
        if (engine.isCancelled() || (copied && copied->wasCancelled)) undo(QStringLiteral("Stopped."));
        if (!copied || !copied->failures().isEmpty())
            undo(copied && !copied->failures().isEmpty() ? copied->failures().first().reason
                                                         : QStringLiteral("The folder couldn't be copied."));
    }
    // Catches a request made after the last progress report, or with an empty folder. It is the
    // last point where `cancelled` is asked.
    if (stopped()) undo(QStringLiteral("Stopped."));
    // Has to run before the lock, as the plain names and contents can be read only through the
    // mount.
    if (const std::optional<QString> differs = difference(folderPath, FileUrl::path(point)))
        undo(QStringLiteral("The encrypted copy doesn't match the folder: ") + *differs);
    // Locking comes before the rename, so the final name never appears on a store that is still
    // mounted under its temporary path.
    if (!lock(point)) undo(QStringLiteral("The vault couldn't be locked after copying."));

    // Checked and locked: the store gets its name, the next free one when
    // another item took it meanwhile.
    QUrl store = storeFor(folder);
    // Only a taken name is tried again, with a newly proposed one. Attempts 0 to 20 make at most
    // 21 renames; any other error gives up at once.
    for (int attempt = 0; renameExclusive(storePath, FileUrl::path(store)) != 0; ++attempt) {
        if (errno != EEXIST || attempt >= 20) {
            // Saved first, because removeStore() makes system calls that can overwrite errno.
            const int failed = errno;
            removeStore(storePath);
            throw VaultError::other(QStringLiteral("The vault couldn't be named: ") +
                                    FileDescriptor::errorText(failed));
        }
        store = storeFor(folder);
    }
    // Released only after the rename: until then the journal entry is what lets a later launch
    // find the half-made store.
    scratch.release();
    // The new name on disk too.
    if (const FileCalls::Descriptor parent(FileCalls::openFolder(FileUrl::parentPath(folderPath)));
        parent.isOpen())
        FileCalls::syncData(parent.get());
    if (progress) progress(1.0);

    auto record = OperationRecord::make(OperationRecord::Kind::other);
    record->add(OperationRecord::Step::created(store));
    return record;
}

// Matches the journal's staging paths against the stores of the mounted vaults. Both sides are
// standardized first, so that two spellings of one path still compare equal.
int lockUnfinished() {
    int locked = 0;
    const QList<Opened> open = opened();
    for (const ScratchJournal::Entry& entry : ScratchJournal::unfinished()) {
        // The journal also notes scratch items of other kinds; the name prefix picks out those
        // made by encrypt().
        if (!FileUrl::lastPathComponent(entry.staging).startsWith(TemporaryNames::vaultPrefix)) continue;
        const QByteArray staging = FileUrl::standardizedPath(entry.staging);
        for (const Opened& vault : open)
            if (FileUrl::standardizedPath(FileUrl::path(vault.store)) == staging && lock(vault.mountPoint))
                ++locked;
    }
    return locked;
}

} // namespace Vault
} // namespace kestrove
