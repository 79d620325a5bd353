/*
 * Opens a disk image read-only and answers with a mount point or a Failure. attach hands the file
 * to UDisks2 as a loop device, waits for its volumes and mounts them; a locked volume comes back
 * as a Result carrying the loop device, which the caller then passes to unlock or release.
 * attachAppleImage first makes a raw copy in a cache folder (decrypting if needed), then mounts an
 * APFS container from it through fsapfsmount or passes the copy to attach. A shared lock on that
 * folder keeps removeLeftoverConversions away while copies are in use. Calls to the disk service
 * block the calling thread, and stop requests are looked at between steps.
 */
#include "platform/DiskImageMount.h"

#include "platform/MountStall.h"

#include "platform/AppleImageDecryption.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SparseImage.h"
#include "platform/SupportPaths.h"
#include "platform/UDisks.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::DiskImageMount {

namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString partitionInterface = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString encryptedInterface = QStringLiteral("org.freedesktop.UDisks2.Encrypted");

// polkit may ask the user for a password before it answers.
constexpr int kAskingTimeoutMs = 5 * 60 * 1000;
// How long UDisks2 may take to find the volumes of a new loop device.
constexpr int kProbeMs = 6000;

// Blocks the calling thread until the service answers or five minutes have passed. A timeout comes
// back as an error message, which failureOf turns into Failure::failed.
QDBusMessage call(const QDBusConnection& bus, const QString& object, const QString& interface,
                  const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, object, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kAskingTimeoutMs);
}

// The options for calls where polkit may show its password prompt; with true here, an action that
// needs one would be refused at once.
QVariantMap asking() {
    return {{QStringLiteral("auth.no_user_interaction"), false}};
}

// Without a reply the default message is of the invalid type, so detail stays empty; only an error
// reply supplies text.
Result failure(Failure kind, const QDBusMessage& reply = {}) {
    Result result;
    result.failure = kind;
    if (reply.type() == QDBusMessage::ErrorMessage) result.detail = reply.errorMessage();
    return result;
}

// Sorts a D-Bus error by its name, never by its text, into the kinds callers treat differently:
// unlock, for one, takes only Failure::failed as a wrong password.
Failure failureOf(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == u"org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == u"org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == u"org.freedesktop.DBus.Error.Disconnected")
        return Failure::noService;
    // The prefix also takes in the longer names UDisks2 uses, such as NotAuthorizedDismissed for a
    // prompt the user closed.
    if (name.startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized")) ||
        name == u"org.freedesktop.UDisks2.Error.Cancelled")
        return Failure::notAuthorized;
    // The rest ends here, timeouts included, as does a reply that came without the expected
    // argument and so has no error name.
    return Failure::failed;
}

// True for a method's return only; an error reply or an invalid message counts as no answer.
bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The loop device's volumes, the device itself first, then its partitions
// in the order of their numbers; `encrypted` names a locked one.
QStringList volumesOf(const UDisks::Objects& objects, const QString& loop, QString* encrypted) {
    // Each volume is paired with its sort key: 0 for the loop device itself, 1 + Number for a
    // partition. Partitions 2 and 1 thus get keys 3 and 2 and come out as 1, 2, whatever order the
    // objects were listed in.
    QList<QPair<qulonglong, QString>> found;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const UDisks::Interfaces& interfaces = it.value();
        qulonglong order = 0;
        if (it.key() != loop) {
            const auto partition = interfaces.constFind(partitionInterface);
            // Objects that aren't partitions, and partitions of other devices' tables, are passed
            // over, so that no other disk of the system is ever mounted from here.
            if (partition == interfaces.cend() ||
                partition->value(QStringLiteral("Table")).toString() != loop)
                continue;
            order = 1 + partition->value(QStringLiteral("Number")).toULongLong();
        }
        // A file system that can be mounted goes before encryption. Only the first locked volume
        // met is kept, so the caller must pass `encrypted` in as an empty string.
        if (interfaces.contains(QString::fromLatin1(UDisks::filesystemInterface)))
            found.append({order, it.key()});
        else if (interfaces.contains(encryptedInterface) && encrypted->isEmpty())
            *encrypted = it.key();
    }
    std::sort(found.begin(), found.end());
    QStringList volumes;
    for (const auto& [order, path] : found)
        volumes.append(path);
    return volumes;
}

// Mounts the volumes in order; the first mount point is the result. The loop
// device then clears itself once unmounted, or goes when nothing mounted.
// A stop asked for meanwhile lets go of what was mounted and of the device.
Result mountAll(const QDBusConnection& bus, const QString& loop, const QStringList& volumes,
                const std::function<bool()>& stopped = {}) {
    // Starts as noVolume, which is also the answer for an empty list. A failed mount replaces it
    // while nothing is mounted; after the first mount point, later failures no longer change the
    // result.
    Result result = failure(Failure::noVolume);
    QStringList mounted;
    for (const QString& volume : volumes) {
        if (stopped && stopped()) break;
        const QDBusMessage mount = call(bus, volume, QString::fromLatin1(UDisks::filesystemInterface),
                                        QStringLiteral("Mount"), {asking()});
        // A volume is noted as mounted even if its mount point came back empty, so that a stop
        // still unmounts it.
        if (answered(mount) && !mount.arguments().isEmpty()) {
            const QByteArray point = mount.arguments().constFirst().toString().toUtf8();
            mounted.append(volume);
            if (result.mountPoint.isEmpty() && !point.isEmpty()) {
                result.mountPoint = point;
                result.failure = Failure::none;
                result.detail.clear();
            }
        } else if (result.mountPoint.isEmpty()) {
            result.failure = failureOf(mount);
            result.detail = mount.errorMessage();
        }
    }
    // Asked again after the loop, since a stop may arrive during the last mount. Volumes are
    // unmounted before the device is deleted, because a mounted file system keeps the device in
    // use.
    if (stopped && stopped()) {
        for (const QString& volume : mounted)
            call(bus, volume, QString::fromLatin1(UDisks::filesystemInterface), QStringLiteral("Unmount"),
                 {QVariantMap()});
        call(bus, loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
        return failure(Failure::stopped);
    }
    // Autoclear is set only now that a mount holds the device: it makes the kernel drop a loop
    // device once nothing uses it any more.
    if (result.ok())
        call(bus, loop, loopInterface, QStringLiteral("SetAutoclear"), {true, QVariantMap()});
    else
        call(bus, loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
    return result;
}

} // namespace

// The sentence depends on the kind of failure alone; the service's or program's own words stay in
// result.detail for the caller to add. Success gives an empty string.
QString describe(const Result& result) {
    switch (result.failure) {
    case Failure::none:
        return {};
    case Failure::noService:
        return QStringLiteral(
            "Disk images are opened by the system's disk service (UDisks2), which isn't running.");
    case Failure::notAuthorized:
        return QStringLiteral("The system didn't allow the disk image to be opened.");
    case Failure::unreadable:
        return QStringLiteral("The disk image can't be read.");
    case Failure::folder:
        return QStringLiteral("It is a folder, not a disk image.");
    case Failure::noVolume:
        return QStringLiteral("The disk image holds no volume that can be opened.");
    case Failure::locked:
        return QStringLiteral("The volume in the disk image is encrypted.");
    case Failure::wrongPassphrase:
        return QStringLiteral("That password doesn't unlock it.");
    case Failure::failed:
        return QStringLiteral("The system's disk service couldn't open it.");
    case Failure::noConverter:
        return QStringLiteral("Apple disk images are opened with the program dmg2img, which isn't installed. "
                              "Install the package \u201Cdmg2img\u201D and try again.");
    case Failure::appleEncrypted:
        return QStringLiteral("It is an encrypted Apple disk image: it opens with its password.");
    case Failure::damaged:
        return QStringLiteral("The Apple disk image is damaged, or in a form that can't be converted.");
    case Failure::noDriver:
        return QStringLiteral(
            "The disk image holds an APFS volume. Those are opened with the program "
            "fsapfsmount, which isn't installed. Install the package \u201Clibfsapfs-utils\u201D "
            "and try again.");
    case Failure::apfsEncrypted:
        return QStringLiteral("The APFS volume in the disk image is encrypted, which Kestrove can't open.");
    case Failure::apfsFailed:
        return QStringLiteral("The APFS volume in the disk image couldn't be opened.");
    case Failure::stopped:
        return QStringLiteral("Stopped.");
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn when a new Failure has no sentence.
    return {};
}

// Opens the image itself and passes the descriptor on, so the disk service needs no access to the
// path. Four ways out: mounted, locked (the loop device stays, and the caller must go on to unlock
// or release), stopped or failed.
Result attach(const QByteArray& imagePath, const QDBusConnection& bus, const std::function<bool()>& stopped) {
    if (!bus.isConnected()) return failure(Failure::noService);
    MountStall::at(imagePath);
    const int fd = ::open(imagePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(Failure::unreadable);
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // status starts zeroed, so when fstat itself fails this is false and the answer is
        // unreadable, not folder.
        const bool folder = S_ISDIR(status.st_mode);
        ::close(fd);
        return failure(folder ? Failure::folder : Failure::unreadable);
    }
    // Read-only at the loop device, so no file system mounted from it can write to the image.
    const QVariantMap setupOptions{{QStringLiteral("read-only"), true},
                                   {QStringLiteral("auth.no_user_interaction"), false}};
    // QDBusUnixFileDescriptor holds a duplicate of the descriptor, so ours can be closed as soon
    // as the call returns, whatever the answer.
    const QDBusMessage setup =
        call(bus, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
             QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("LoopSetup"),
             {QVariant::fromValue(QDBusUnixFileDescriptor(fd)), setupOptions});
    ::close(fd);
    if (!answered(setup) || setup.arguments().isEmpty()) return failure(failureOf(setup), setup);
    const QString loop = setup.arguments().constFirst().value<QDBusObjectPath>().path();
    // From here on a loop device exists, and each early return has to delete it or hand it to the
    // caller.
    const auto letGo = [&] {
        call(bus, loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
        return failure(Failure::stopped);
    };
    if (stopped && stopped()) return letGo();

    // UDisks2 probes the new device after answering: wait for its volumes.
    QStringList volumes;
    QString encrypted;
    const QDeadlineTimer probing(kProbeMs);
    for (;;) {
        // Cleared each round, so that the name always comes from the latest listing.
        encrypted.clear();
        if (const auto objects = UDisks::managedObjects(bus)) volumes = volumesOf(*objects, loop, &encrypted);
        // Ends at the first sight of a volume, plain or locked. An image with neither waits out
        // the 6 seconds, asking every 100 ms, and then gets noVolume from mountAll, which also
        // deletes the device.
        if (!volumes.isEmpty() || !encrypted.isEmpty() || probing.hasExpired()) break;
        if (stopped && stopped()) return letGo();
        QThread::msleep(100);
    }
    if (stopped && stopped()) return letGo();
    // Locked is the answer only when there is nothing plain to mount: an image with both kinds
    // opens its plain volumes and asks for no password.
    if (volumes.isEmpty() && !encrypted.isEmpty()) {
        Result locked = failure(Failure::locked);
        locked.loop = loop;
        locked.lockedVolume = encrypted;
        return locked;
    }
    return mountAll(bus, loop, volumes, stopped);
}

// Takes the Result that attach gave with Failure::locked. After a wrong password the loop device
// stays and the new Result can be passed in again; any other failure gives the device up.
Result unlock(const Result& locked, const QByteArray& passphrase, const QDBusConnection& bus) {
    const QDBusMessage unlocked = call(bus, locked.lockedVolume, encryptedInterface, QStringLiteral("Unlock"),
                                       {QString::fromUtf8(passphrase), asking()});
    if (!answered(unlocked) || unlocked.arguments().isEmpty()) {
        const Failure kind = failureOf(unlocked);
        // No authorization or no service: another password wouldn't help, so the device is let go
        // and the Result returned names no loop device to retry with.
        if (kind != Failure::failed) {
            release(locked, bus);
            return failure(kind, unlocked);
        }
        // A refusal of any other kind is taken for a wrong password. Both names are copied over,
        // since without them the caller could neither try again nor release the device.
        Result again = failure(Failure::wrongPassphrase, unlocked);
        again.loop = locked.loop;
        again.lockedVolume = locked.lockedVolume;
        return again;
    }
    // Unlocking creates a second device with the decrypted contents. Its file system is probed
    // after the answer, as with a new loop device, hence the same wait.
    const QString clear = unlocked.arguments().constFirst().value<QDBusObjectPath>().path();
    QStringList volumes;
    const QDeadlineTimer probing(kProbeMs);
    for (;;) {
        if (const auto objects = UDisks::managedObjects(bus);
            objects && objects->value(clear).contains(QString::fromLatin1(UDisks::filesystemInterface)))
            volumes = {clear};
        if (!volumes.isEmpty() || probing.hasExpired()) break;
        QThread::msleep(100);
    }
    // The volume is the decrypted device, but the loop device is still the one to autoclear or
    // delete. An empty list after the wait gives noVolume.
    Result result = mountAll(bus, locked.loop, volumes);
    if (!result.ok())
        call(bus, locked.lockedVolume, encryptedInterface, QStringLiteral("Lock"), {QVariantMap()});
    return result;
}

// For a caller that gives up on a locked image, say when the password prompt is canceled. Does
// nothing for a Result without a loop device.
void release(const Result& locked, const QDBusConnection& bus) {
    if (!locked.loop.isEmpty())
        call(bus, locked.loop, loopInterface, QStringLiteral("Delete"), {QVariantMap()});
}

namespace {

// All or nothing: a short read near the end of the file gives an empty array, so callers need only
// check for emptiness or size. A negative offset, as from a file under 512 bytes in convertedSize,
// counts as failed. pread leaves the file position alone.
QByteArray readAt(int fd, qint64 offset, qint64 size) {
    QByteArray bytes(size, '\0');
    const ssize_t got = offset < 0 ? -1 : ::pread(fd, bytes.data(), size_t(size), off_t(offset));
    return got == ssize_t(size) ? bytes : QByteArray();
}

// The first byte weighs most: 01 02 gives 258. At most 8 bytes fit the result.
quint64 bigEndian(const char* bytes, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | quint8(bytes[i]);
    return value;
}

// The last byte weighs most: 01 02 gives 513.
quint64 littleEndian(const char* bytes, int count) {
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes[i]);
    return value;
}

// The size of the raw image an Apple image's trailer (at its end, else at
// its start) names: its sector count; 0 when it has none.
qint64 convertedSize(int fd, qint64 length) {
    // The result serves only as the total for progress, so 0 does no harm to the conversion. The
    // count is cut to 48 bits before the multiplication, which keeps the product below 2^57 and
    // inside qint64; 2048 sectors give 1048576 bytes.
    for (const qint64 at : {length - 512, qint64(0)}) {
        const QByteArray koly = readAt(fd, at, 512);
        if (koly.startsWith("koly"))
            return qint64(bigEndian(koly.constData() + 492, 8) & 0xffffffffffffULL) * 512;
    }
    return 0;
}

// Where a raw image holds an APFS container, in bytes from its start: at its
// very start, or as a partition of its GUID partition table; none when it
// holds none.
std::optional<qint64> apfsContainerAt(int fd) {
    // Two sectors of 512 bytes: the first may begin an APFS container, the second may hold the
    // partition table's header. A file shorter than both has neither.
    const QByteArray start = readAt(fd, 0, 1024);
    if (start.size() < 1024) return std::nullopt;
    if (start.mid(32, 4) == "NXSB") return 0;
    if (!start.mid(512).startsWith("EFI PART")) return std::nullopt;
    const char* header = start.constData() + 512;
    const quint64 entriesAt = littleEndian(header + 72, 8);
    const quint64 count = littleEndian(header + 80, 4);
    const quint64 entrySize = littleEndian(header + 84, 4);
    // These numbers come from the image, so they are bounded before use: the table read is at most
    // 1024 * 4096 bytes (4 MiB), the offset at most 2^49. An entry of at least 128 bytes also
    // keeps the reads below, up to byte 40 of an entry, inside the array.
    if (count == 0 || count > 1024 || entrySize < 128 || entrySize > 4096 || entriesAt > (quint64(1) << 40))
        return std::nullopt;
    const QByteArray entries = readAt(fd, qint64(entriesAt * 512), qint64(count * entrySize));
    // 7C3457EF-0000-11AA-AA11-00306543ECAC as it is stored.
    static const QByteArray apfs("\xEF\x57\x34\x7C\x00\x00\xAA\x11\xAA\x11\x00\x30\x65\x43\xEC\xAC", 16);
    // A table that runs past the end of the file was read as empty, so the loop doesn't run and
    // the answer is none. The first APFS entry wins.
    for (qsizetype at = 0; at + qsizetype(entrySize) <= entries.size(); at += qsizetype(entrySize))
        if (entries.mid(at, 16) == apfs) {
            // The partition's first sector, at byte 32 of its entry; sector 40 gives offset 20480.
            // The limit keeps the multiplication from overflowing.
            const quint64 firstSector = littleEndian(entries.constData() + at + 32, 8);
            if (firstSector > (quint64(1) << 40)) return std::nullopt;
            return qint64(firstSector * 512);
        }
    return std::nullopt;
}

// A new folder for a volume's mount point in the root, named after the image
// ("Setup.dmg" gives "Setup", then "Setup 2" …); empty when none could be
// made (errno says why).
QByteArray newMountPoint(const QByteArray& root, const QByteArray& imagePath) {
    // The ending is dropped in any case, so "Setup.DMG" gives "Setup" too. A file called just
    // ".dmg" leaves nothing, hence the fallback name.
    QByteArray name = FileUrl::lastPathComponent(imagePath);
    if (name.toLower().endsWith(".dmg")) name.chop(4);
    if (name.isEmpty()) name = "Disk Image";
    for (int number = 1; number < 100; ++number) {
        const QByteArray point =
            FileUrl::joinPath(root, number == 1 ? name : name + ' ' + QByteArray::number(number));
        // mkdir is both the test and the claim, so two mounts at the same time can't get the same
        // folder. Only a name already taken leads to the next number, up to 99; other errors would
        // repeat for each name.
        if (::mkdir(point.constData(), 0700) == 0) return point;
        if (errno != EEXIST) break;
    }
    return {};
}

// Mounts the APFS container `offset` bytes into the raw copy read-only
// through fsapfsmount; the copy must stay in place until this returns.
Result mountApfs(const QByteArray& copy, qint64 offset, const QByteArray& imagePath,
                 const std::function<bool()>& stopped) {
    const QByteArray tool = ChildProcess::findProgram("fsapfsmount");
    if (tool.isEmpty()) return failure(Failure::noDriver);
    Result broken = failure(Failure::apfsFailed);
    const QByteArray root = appleVolumesRoot();
    int error = 0;
    if (PrivateFolder::ensure(root, &error) != PrivateFolder::Problem::none) {
        broken.detail = QStringLiteral("There is no private folder to open the volume in.");
        return broken;
    }
    const QByteArray point = newMountPoint(root, imagePath);
    if (point.isEmpty()) {
        broken.detail = QString::fromLocal8Bit(std::strerror(errno));
        return broken;
    }
    // Read-only at the kernel's level too; no password is ever handed over.
    // It returns as soon as the volume is mounted, so it isn't cut short: a
    // stop asked for meanwhile unmounts what it mounted.
    const ChildProcess::Outcome run = ChildProcess::run(
        tool, {"-o", QByteArray::number(offset), "-X", "ro,subtype=fsapfs", "--", copy, point});
    // Looked up before the stop is handled, and needed besides the exit status: only the mount
    // table shows that the volume is really there.
    const bool mounted = MountTable::isMountPoint(point);
    if (stopped && stopped()) {
        // releaseAppleVolume removes the folder itself after an unmount. The rmdir that follows is
        // for a folder still left; it fails without harm when the folder is gone or still a mount
        // point.
        releaseAppleVolume(point);
        ::rmdir(point.constData());
        return failure(Failure::stopped);
    }
    if (run.started && run.exitStatus == 0 && mounted) {
        Result result;
        result.mountPoint = point;
        return result;
    }
    releaseAppleVolume(point);
    ::rmdir(point.constData());
    if (!run.started) return failure(Failure::noDriver);
    const QByteArray said = run.errorOutput.trimmed();
    // fsapfsmount says it can't unlock a volume that needs a password.
    if (said.toLower().contains("unlock")) return failure(Failure::apfsEncrypted);
    // Only the last line of the program's error output is kept as the detail.
    broken.detail = QString::fromLocal8Bit(said.split('\n').constLast()).trimmed();
    return broken;
}

} // namespace

QByteArray convertedImagesFolder() {
    return FileUrl::joinPath(SupportPaths::cacheFolder(), "Converted Disk Images");
}

// Clears what an interrupted run left behind: regular files in the cache folder, then empty mount
// points. The folder is opened without following a link, and names are used relative to that
// descriptor, so the removal stays in the folder that was locked.
void removeLeftoverConversions() {
    const QByteArray folder = convertedImagesFolder();
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // Conversions under way hold a shared lock on the folder: then nothing is removed.
    if (::flock(dirFd, LOCK_EX | LOCK_NB) == 0) {
        // "." and ".." drop out at the check for regular files, as do subfolders and links.
        while (const dirent* entry = ::readdir(dir)) {
            struct ::stat status {};
            if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        // Mount points left empty: a mounted volume, or one with files, stays.
        const QByteArray root = appleVolumesRoot();
        // Still under the exclusive lock. attachAppleImage holds its shared lock until mountApfs
        // has returned, so a mount point just created, but not yet mounted on, isn't taken away
        // here.
        const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Once fdopendir succeeds, closedir closes the descriptor as well; the branch below closes
        // it only when fdopendir failed.
        if (DIR* points = rootFd >= 0 ? ::fdopendir(rootFd) : nullptr) {
            while (const dirent* entry = ::readdir(points)) {
                const QByteArray name(entry->d_name);
                if (name == "." || name == "..") continue;
                // AT_REMOVEDIR removes empty folders only, so one with files in it stays even
                // though it isn't a mount point.
                if (!MountTable::isMountPoint(FileUrl::joinPath(root, name)))
                    ::unlinkat(rootFd, entry->d_name, AT_REMOVEDIR);
            }
            ::closedir(points);
        } else if (rootFd >= 0) {
            ::close(rootFd);
        }
    }
    ::closedir(dir);
}

QByteArray appleVolumesRoot() {
    return FileUrl::joinPath(PrivateFolder::runtimeFolder(), "kestrove-images");
}

// Only a direct child of the root counts: root/Setup does, the root itself and root/Setup/Docs
// don't. A relative path never does.
bool isAppleVolume(const QByteArray& mountPoint) {
    const QByteArray point = FileUrl::standardizedPath(mountPoint);
    return point.startsWith('/') && FileUrl::parentPath(point) == appleVolumesRoot();
}

// For a path outside the private folder nothing is touched and a default Unmounted is returned.
// The folder goes only once the unmount is done.
FuseMount::Unmounted releaseAppleVolume(const QByteArray& mountPoint) {
    const QByteArray point = FileUrl::standardizedPath(mountPoint);
    // Only the private folder's own mounts are ever unmounted here.
    if (!isAppleVolume(point)) return {};
    FuseMount::Unmounted done = FuseMount::unmount(point);
    if (done.done) ::rmdir(point.constData());
    return done;
}

// Called without a password first: an encrypted image then gives appleEncrypted, and the caller
// calls again with one. Each way out has to close the input, remove the copies and give up the
// folder lock, which the small lambdas below share out.
Result attachAppleImage(const QByteArray& imagePath, const std::function<bool()>& stopped,
                        const std::function<void(qint64 done, qint64 total)>& progress,
                        const QDBusConnection& bus, const QByteArray& password) {
    // An absolute path also can't be taken for an option when it is passed to dmg2img.
    if (!imagePath.startsWith('/')) return failure(Failure::unreadable);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the check for a regular
    // file then turns it away.
    const int input = ::open(imagePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (input < 0) return failure(Failure::unreadable);
    struct ::stat status {};
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        ::close(input);
        return failure(folder ? Failure::folder : Failure::unreadable);
    }
    // A sparse image is converted here; every other kind by dmg2img.
    const bool sparse = SparseImage::diskSize(input).has_value();
    const bool encrypted = !sparse && AppleImageDecryption::version(input) != 0;
    const auto refuse = [&](Failure kind) {
        ::close(input);
        return failure(kind);
    };
    // No password is asked for an image that couldn't be converted anyway.
    const QByteArray converter = sparse ? QByteArray() : ChildProcess::findProgram("dmg2img");
    if (!sparse && converter.isEmpty()) return refuse(Failure::noConverter);
    if (encrypted && password.isEmpty()) return refuse(Failure::appleEncrypted);

    const QByteArray folder = convertedImagesFolder();
    Result made = failure(Failure::failed);
    // The chmod is for a folder that was already there with wider permissions; the copies hold the
    // image's contents.
    if (!SupportPaths::makeFolders(folder, 0700) || ::chmod(folder.constData(), 0700) != 0) {
        made.detail = QString::fromLocal8Bit(std::strerror(errno));
        ::close(input);
        return made;
    }
    // Held while the copies are in use, so that no other start removes them.
    const int folderLock = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Taken before any copy is created, and waits while a cleanup holds the exclusive lock.
    // Closing the descriptor gives the lock up.
    if (folderLock >= 0) ::flock(folderLock, LOCK_SH);
    const auto unlock = [&] {
        if (folderLock >= 0) ::close(folderLock);
    };

    // The converted copy holds an APFS container (mounted through FUSE, no
    // disk service asked) or another disk, attached read-only; either keeps
    // the copy's data once the copy is unlinked.
    const auto attachCopy = [&](const QByteArray& copy, int output) {
        Result result;
        if (const std::optional<qint64> container = apfsContainerAt(output))
            result = mountApfs(copy, *container, imagePath, stopped);
        else
            result = bus.isConnected() ? attach(copy, bus, stopped) : failure(Failure::noService);
        ::unlink(copy.constData());
        ::close(output);
        unlock();
        return result;
    };

    if (sparse) {
        QByteArray copy = FileUrl::joinPath(folder, "XXXXXX.img");
        // mkstemps writes the chosen name into the array in place; 4 is the length of ".img",
        // which follows the X's. The file is created for its owner only.
        const int output = ::mkstemps(copy.data(), 4);
        if (output < 0) {
            made.detail = QString::fromLocal8Bit(std::strerror(errno));
            ::close(input);
            unlock();
            return made;
        }
        int error = 0;
        const SparseImage::Outcome outcome = SparseImage::convert(input, output, stopped, progress, &error);
        ::close(input);
        if (outcome != SparseImage::Outcome::done) {
            ::unlink(copy.constData());
            ::close(output);
            unlock();
            // The copy and the lock are already gone here, so each case only has to name its
            // failure.
            switch (outcome) {
            case SparseImage::Outcome::stopped:
                return failure(Failure::stopped);
            case SparseImage::Outcome::unreadable:
                return failure(Failure::unreadable);
            case SparseImage::Outcome::writeFailed:
                made.detail = QString::fromLocal8Bit(std::strerror(error));
                return made;
            default: {
                Result broken = failure(Failure::damaged);
                broken.detail = QStringLiteral("Its table of bands doesn't fit the file.");
                return broken;
            }
            }
        }
        // A stop may come after the last piece was converted, before anything is mounted.
        if (stopped && stopped()) {
            ::unlink(copy.constData());
            ::close(output);
            unlock();
            return failure(Failure::stopped);
        }
        return attachCopy(copy, output);
    }

    // An encrypted image is decrypted first, into a private copy that is
    // converted in its turn; the copy goes once converted.
    QByteArray source = imagePath;
    QByteArray plain;
    // Also tells whether there is a decrypted copy: at -1 dropPlain does nothing, so it can be
    // called for images that weren't encrypted and a second time from discard.
    int plainFd = -1;
    const auto dropPlain = [&] {
        if (plainFd < 0) return;
        ::unlink(plain.constData());
        ::close(plainFd);
        plainFd = -1;
    };
    qint64 total = 0;
    if (encrypted) {
        plain = FileUrl::joinPath(folder, "XXXXXX.dmg");
        plainFd = ::mkstemps(plain.data(), 4);
        if (plainFd < 0) {
            made.detail = QString::fromLocal8Bit(std::strerror(errno));
            ::close(input);
            unlock();
            return made;
        }
        int error = 0;
        const AppleImageDecryption::Outcome outcome =
            AppleImageDecryption::decrypt(input, plainFd, password, stopped, progress, &error);
        ::close(input);
        if (outcome != AppleImageDecryption::Outcome::done) {
            dropPlain();
            unlock();
            switch (outcome) {
            case AppleImageDecryption::Outcome::wrongPassword:
                return failure(Failure::wrongPassphrase);
            case AppleImageDecryption::Outcome::stopped:
                return failure(Failure::stopped);
            case AppleImageDecryption::Outcome::unreadable:
                return failure(Failure::unreadable);
            case AppleImageDecryption::Outcome::writeFailed:
                made.detail = QString::fromLocal8Bit(std::strerror(error));
                return made;
            default: {
                Result broken = failure(Failure::damaged);
                broken.detail =
                    QStringLiteral("Its encryption header is damaged, or of a kind that isn't supported.");
                return broken;
            }
            }
        }
        struct ::stat decrypted {};
        // Read from the decrypted copy, since the trailer of the image inside can't be read from
        // the encrypted file. If it fails, total stays 0.
        if (::fstat(plainFd, &decrypted) == 0) total = convertedSize(plainFd, decrypted.st_size);
        source = plain;
    } else {
        total = convertedSize(input, status.st_size);
        ::close(input);
    }

    QByteArray copy = FileUrl::joinPath(folder, "XXXXXX.img");
    // Created before the converter runs, to claim the name and to follow the size through the
    // descriptor. This counts on dmg2img writing into the existing file: were it replaced, output
    // would still refer to the empty one.
    const int output = ::mkstemps(copy.data(), 4);
    if (output < 0) {
        made.detail = QString::fromLocal8Bit(std::strerror(errno));
        dropPlain();
        unlock();
        return made;
    }
    const auto discard = [&] {
        ::unlink(copy.constData());
        ::close(output);
        dropPlain();
        unlock();
    };
    // The callback is the link to the running program: it reports the bytes written so far against
    // total and answers true when the run is to be canceled.
    const ChildProcess::Outcome run = ChildProcess::run(converter, {"-s", "-i", source, "-o", copy}, [&] {
        struct ::stat written {};
        if (progress && ::fstat(output, &written) == 0) progress(qint64(written.st_size), total);
        return stopped && stopped();
    });
    // The decrypted copy has served its purpose once the converter has ended, however it ended, so
    // it is gone before the result is judged and isn't kept during mounting.
    dropPlain();
    struct ::stat written {};
    // An exit status of 0 with nothing written still counts as a damaged image.
    const bool empty = ::fstat(output, &written) != 0 || written.st_size == 0;
    // Comes before the check of the exit status, so that a canceled run is reported as stopped and
    // not as damaged.
    if (run.canceled || (stopped && stopped())) {
        discard();
        return failure(Failure::stopped);
    }
    if (!run.started || run.exitStatus != 0 || empty) {
        discard();
        Result broken = failure(run.started ? Failure::damaged : Failure::noConverter);
        broken.detail = QString::fromLocal8Bit(run.errorOutput).trimmed();
        return broken;
    }
    return attachCopy(copy, output);
}

// Reads only the header: no password and no disk service are needed. None for an unreadable file
// or one without an identity.
std::optional<QUuid> encryptedVolumeId(const QByteArray& imagePath) {
    MountStall::at(imagePath);
    const int fd = ::open(imagePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Magic, version, and the volume's identity as text at byte 168.
    char header[208];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    // A file shorter than the 208 bytes also goes to the Apple check, which decides for itself.
    if (got != ssize_t(sizeof header) || std::memcmp(header, "LUKS\xba\xbe", 6) != 0) {
        // An encrypted Apple image names itself in its own header.
        std::optional<QUuid> apple = AppleImageDecryption::identity(fd);
        ::close(fd);
        return apple;
    }
    ::close(fd);
    // The field is 40 bytes, 168 to 207, and needn't end in a NUL, so strnlen stops at its end.
    // Text that isn't a UUID parses to a null one, which is returned as none.
    const QByteArray text(header + 168, qsizetype(::strnlen(header + 168, 40)));
    const QUuid id = QUuid::fromString(QLatin1StringView(text));
    if (id.isNull()) return std::nullopt;
    return id;
}

} // namespace kestrove::DiskImageMount
