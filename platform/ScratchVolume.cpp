/*
 * Makes ext4 or exFAT file systems in image files, mounts them and clears them away again. A run
 * is a folder under a temporary base with a locked file in it; the lock tells live runs from those
 * a crash left, which cleanStale removes. make builds an image in the run's folder, tries mount
 * methods in turn according to the user's rights and the format, and notes the one that worked so
 * that detach can undo it. Clean-up takes mounts first, then loop devices, then files. A volume
 * keeps paths but not the run, so the run must outlive it.
 */
#include "platform/ScratchVolume.h"

#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

constexpr char udisksService[] = "org.freedesktop.UDisks2";

struct ToolRun {
    bool ok = false;
    QByteArray output;
    QString message; // why it failed, for the log
};

// A system program by name: PATH first, then the administrator's folders
// (a normal user's PATH often lacks them).
QByteArray program(const QByteArray& name) {
    QByteArray found = ChildProcess::findProgram(name);
    if (!found.isEmpty()) return found;
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const QByteArray candidate = dir + name;
        if (::access(candidate.constData(), X_OK) == 0) return candidate;
    }
    return {};
}

ToolRun runTool(const QByteArray& name, const QList<QByteArray>& arguments) {
    ToolRun run;
    const QByteArray path = program(name);
    if (path.isEmpty()) {
        run.message = QString::fromUtf8(name) + QStringLiteral(" is not installed");
        return run;
    }
    ChildProcess child;
    if (!child.start(path, arguments, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"})) {
        run.message = QString::fromUtf8(name) + QStringLiteral(" couldn't be started: ") +
                      QString::fromLocal8Bit(std::strerror(child.error()));
        return run;
    }
    const ChildProcess::Result result = child.communicate({}, {}, 250, 64 * 1024, 64 * 1024);
    run.output = result.output;
    run.ok = result.exitStatus == 0;
    if (!run.ok) {
        // The first line of the error output, or else of standard output, gives the reason: status
        // 32 with "bad option" and further lines becomes "mount failed (status 32): bad option".
        QString text = QString::fromUtf8(result.errorOutput).trimmed();
        if (text.isEmpty()) text = QString::fromUtf8(result.output).trimmed();
        const QString status = result.exitStatus >= 0 ? QStringLiteral("status %1").arg(result.exitStatus)
                                                      : QStringLiteral("signal %1").arg(result.termSignal);
        run.message =
            QString::fromUtf8(name) + QStringLiteral(" failed (") + status + QStringLiteral(")") +
            (text.isEmpty() ? QString() : QStringLiteral(": ") + text.section(QLatin1Char('\n'), 0, 0));
    }
    return run;
}

bool isAdministrator() {
    return ::geteuid() == 0;
}

QDBusMessage udisksCall(const QString& object, const QString& interface, const QString& method,
                        const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(udisksService), object, interface, method);
    message.setArguments(arguments);
    // Blocks for up to 30 seconds. A timeout or an absent service also comes back as an error
    // message, so callers test the reply's type.
    return QDBusConnection::systemBus().call(message, QDBus::Block, 30000);
}

QVariantMap quietOptions() {
    // Never raise an authentication dialog from a command-line run.
    return {{QStringLiteral("auth.no_user_interaction"), true}};
}

QString udisksError(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) return reply.errorMessage();
    return QStringLiteral("unexpected answer");
}

QString loopObject(const QByteArray& device) {
    // "/dev/loop3" → the block object UDisks2 names after it.
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") +
           QString::fromLatin1(FileUrl::lastPathComponent(device));
}

bool isLoopDevice(const QByteArray& device) {
    // The prefix has 9 characters. Without the size test a bare "/dev/loop" would pass, as all_of
    // holds for an empty range. "/dev/loop-control" and the partition "/dev/loop3p1" fail on a
    // character that is no digit.
    if (!device.startsWith("/dev/loop") || device.size() <= 9) return false;
    return std::all_of(device.begin() + 9, device.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The image file behind a loop device, from sysfs; empty when none.
QByteArray backingFile(const QByteArray& device) {
    const QByteArray sys = "/sys/block/" + FileUrl::lastPathComponent(device) + "/loop/backing_file";
    // /sys/block/loop3 is itself a link, which O_NOFOLLOW allows because it concerns only the last
    // part of a path. A device with no image has no such file, so the open fails and the result is
    // empty.
    const int fd = ::open(sys.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return {};
    QByteArray text(buffer, n);
    if (text.endsWith('\n')) text.chop(1);
    return text;
}

// Every loop device whose image file lies inside `folder`.
QList<QByteArray> loopDevicesIn(const QByteArray& folder) {
    QList<QByteArray> devices;
    DIR* dir = ::opendir("/sys/block");
    if (!dir) return devices;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith("loop")) continue;
        const QByteArray device = "/dev/" + name;
        const QByteArray file = backingFile(device);
        // The added slash keeps "/tmp/ab/x.img" from counting as inside "/tmp/a".
        if (file.startsWith(folder + '/')) devices.append(device);
    }
    ::closedir(dir);
    return devices;
}

bool unmount(const QByteArray& mountPoint, bool fuse) {
    if (!MountTable::isMountPoint(mountPoint)) return true;
    if (isAdministrator()) {
        if (runTool("umount", {mountPoint}).ok) return true;
        // A plain unmount fails while something still uses the file system. The lazy one takes the
        // mount out of the tree now and lets the file system go with its last user.
        return runTool("umount", {"-l", mountPoint}).ok;
    }
    if (fuse) {
        // The helper is called fusermount in FUSE 2 and fusermount3 in FUSE 3, so both are tried
        // before the lazy -z.
        for (const QByteArray& tool : {QByteArray("fusermount"), QByteArray("fusermount3")})
            if (runTool(tool, {"-u", mountPoint}).ok) return true;
        return runTool("fusermount", {"-u", "-z", mountPoint}).ok;
    }
    return runTool("umount", {mountPoint}).ok;
}

// Unmounts what is mounted from a loop device and detaches it.
void releaseLoop(const QByteArray& device) {
    // The table is read once, before the loop, so the unmounts don't disturb the walk. One device
    // can be mounted in several places, and each keeps it in use until the detach below.
    for (const MountEntry& entry : MountTable::read()) {
        if (entry.source != device) continue;
        if (isAdministrator())
            unmount(entry.mountPoint, false);
        else
            udisksCall(loopObject(device), QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                       QStringLiteral("Unmount"), {quietOptions()});
    }
    if (isAdministrator())
        runTool("losetup", {"-d", device});
    else
        udisksCall(loopObject(device), QStringLiteral("org.freedesktop.UDisks2.Loop"),
                   QStringLiteral("Delete"), {quietOptions()});
}

// Removes a run folder's contents without ever crossing into another file
// system (a mount that could not be taken away stays untouched).
void removeRunFolder(const QByteArray& folder) {
    struct ::stat own {};
    if (::lstat(folder.constData(), &own) != 0 || !S_ISDIR(own.st_mode)) return;
    QByteArray name;
    const int parent = FileCalls::openParent(folder, &name);
    if (parent < 0) return;
    const dev_t device = own.st_dev;
    FileCalls::removeTree(parent, name.constData(),
                          [device](const struct ::stat& st) { return st.st_dev == device; });
    ::close(parent);
}

void releaseRunFolder(const QByteArray& folder) {
    // FUSE and loop mounts at the run's own mount points first, deepest first.
    QList<QByteArray> mounts;
    for (const QByteArray& point : MountTable::mountPoints())
        if (point.startsWith(folder + '/')) mounts.append(point);
    // A mount inside another has the longer path, so sorting by length is enough: "/tmp/r/ext4/in"
    // goes before "/tmp/r/ext4", which would otherwise be busy.
    std::sort(mounts.begin(), mounts.end(),
              [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    for (const QByteArray& point : mounts) {
        const std::optional<MountEntry> entry = MountTable::entryFor(point);
        // The type chooses the tool; "fuseblk", used for FUSE on a block device, starts with
        // "fuse" as well. A point whose entry is gone counts as a plain mount, and unmount returns
        // at once if nothing is there.
        unmount(point, entry && entry->fsType.startsWith("fuse"));
    }
    // Then loop devices still serving the run's images (also those UDisks2
    // mounted elsewhere).
    for (const QByteArray& device : loopDevicesIn(folder))
        releaseLoop(device);
    removeRunFolder(folder);
}

} // namespace

ScratchVolume::Run::~Run() {
    // The lock is closed only after this, so it still marks the run as live while its mounts are
    // being taken down.
    if (!m_folder.isEmpty()) releaseRunFolder(m_folder);
    if (m_lock >= 0) ::close(m_lock);
}

QByteArray ScratchVolume::temporaryBase() {
    const QByteArray tmp = qgetenv("TMPDIR");
    // A relative, empty or unset TMPDIR is ignored: "scratch" gives "/tmp".
    if (tmp.startsWith('/')) return FileUrl::standardizedPath(tmp);
    return "/tmp";
}

int ScratchVolume::cleanStale(const QByteArray& base) {
    int removed = 0;
    DIR* dir = ::opendir(base.constData());
    if (!dir) return 0;
    // Names are gathered first and the folder closed, so that removals don't change a listing
    // still being read.
    QList<QByteArray> candidates;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix)) candidates.append(FileUrl::joinPath(base, name));
    }
    ::closedir(dir);
    for (const QByteArray& folder : candidates) {
        struct ::stat st {};
        // A shared folder such as /tmp can hold other users' runs with the same prefix, so only
        // real folders owned by our effective user are taken, and no links.
        if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const QByteArray lockPath = FileUrl::joinPath(folder, "lock");
        // The system drops a flock when its last descriptor closes, also after a crash, so a dead
        // run's lock is free to take. O_NONBLOCK avoids a wait should the name be a FIFO.
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (lock < 0) {
            // A run makes its folder and then its lock: a folder without one
            // is another run's only while it is young.
            if (std::time(nullptr) - st.st_mtime < 60) continue;
        } else if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock); // a live run holds it
            continue;
        }
        // A folder without a lock that changed 59 seconds ago was skipped above; at 60 it gets
        // here. A lock we did get is kept during the release, so another cleaner that finds it
        // held passes the folder over.
        releaseRunFolder(folder);
        if (lock >= 0) ::close(lock);
        ++removed;
    }
    return removed;
}

std::unique_ptr<ScratchVolume::Run> ScratchVolume::startRun(const QByteArray& base, QString* why) {
    const QByteArray folder = FileUrl::joinPath(
        base, prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    if (::mkdir(folder.constData(), 0700) != 0) {
        if (why)
            *why = QStringLiteral("can't make ") + QString::fromLocal8Bit(folder) + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // From here on ~Run does the clean-up: m_folder is set before the lock is tried, so a failure
    // below removes the folder too.
    std::unique_ptr<Run> run(new Run);
    run->m_folder = folder;
    const QByteArray lockPath = FileUrl::joinPath(folder, "lock");
    // O_CLOEXEC matters for the lock: a FUSE server that inherited the descriptor would keep a
    // dead run looking live.
    run->m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (run->m_lock < 0 || ::flock(run->m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (why) *why = QStringLiteral("can't lock ") + QString::fromLocal8Bit(lockPath);
        return nullptr;
    }
    return run;
}

std::unique_ptr<ScratchVolume> ScratchVolume::make(const Run& run, Format format, QString* why, qint64 imageSize) {
    const bool ext4 = format == Format::ext4;
    const QByteArray stem = ext4 ? "ext4" : "exfat";
    std::unique_ptr<ScratchVolume> volume(new ScratchVolume);
    volume->m_image = FileUrl::joinPath(run.folder(), stem + ".img");
    volume->m_mountPoint = FileUrl::joinPath(run.folder(), stem);
    QStringList reasons;
    // Every failure ends here. m_detached is set so that the destructor doesn't try to undo a
    // mount that isn't there; the image and the mount point are removed directly.
    auto fail = [&](const QString& reason) {
        reasons.append(reason);
        if (why) *why = reasons.join(QStringLiteral("; "));
        volume->m_detached = true;
        ::unlink(volume->m_image.constData());
        ::rmdir(volume->m_mountPoint.constData());
        return nullptr;
    };

    const int fd =
        ::open(volume->m_image.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("can't make the image file: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    // ftruncate makes a sparse file where the file system can, so the size costs no space until
    // blocks are written.
    const bool sized = ::ftruncate(fd, imageSize) == 0;
    ::close(fd);
    if (!sized) return fail(QStringLiteral("can't size the image file"));

    // root_owner gives the new file system's top folder to the current user and group, as in
    // 1000:1000, so that they can create files in it. exFAT stores no owners and needs nothing
    // like it.
    const ToolRun made = ext4 ? runTool("mkfs.ext4", {"-q", "-F", "-L", "KestroveTest", "-E",
                                                      "root_owner=" + QByteArray::number(::geteuid()) + ':' +
                                                          QByteArray::number(::getegid()),
                                                      volume->m_image})
                              : runTool("mkfs.exfat", {"-L", "Kestrove", volume->m_image});
    if (!made.ok) return fail(made.message);
    if (::mkdir(volume->m_mountPoint.constData(), 0700) != 0)
        return fail(QStringLiteral("can't make the mount point"));

    const QByteArray& image = volume->m_image;
    const QByteArray& point = volume->m_mountPoint;
    // Asked after a mount tool reports success: the mount table shows whether a file system is
    // really there, as `point` would otherwise be just the bare folder beneath.
    auto mounted = [&] { return MountTable::isMountPoint(point); };

    if (isAdministrator()) {
        // The loop option lets mount set up the device and umount free it, so detach has no
        // losetup step for this method.
        const ToolRun loop = runTool("mount", {"-t", stem, "-o", "loop,nosuid,nodev", image, point});
        if (loop.ok && mounted()) {
            volume->m_how = Method::loopMount;
            volume->m_method = QStringLiteral("loop mount");
            return volume;
        }
        reasons.append(QStringLiteral("loop mount: ") + loop.message);
        if (!ext4) {
            // No exFAT driver in this kernel: a loop device served by exfat-fuse
            // (which, run by the administrator, wants a block device).
            const ToolRun setup = runTool("losetup", {"--find", "--show", image});
            // losetup prints the device it chose and a newline, hence the trim. Before use, the
            // name must be that of a whole loop device and sysfs must give our image as its file;
            // otherwise the mount, run as administrator, could hit an unrelated device.
            const QByteArray device = setup.output.trimmed();
            if (!setup.ok) {
                reasons.append(setup.message);
            } else if (!isLoopDevice(device) || backingFile(device) != image) {
                reasons.append(QStringLiteral("losetup named an unexpected device"));
            } else {
                volume->m_loopDevice = device;
                const ToolRun fuse = runTool("mount.exfat-fuse", {"-o", "nosuid,nodev", device, point});
                if (fuse.ok && mounted()) {
                    volume->m_how = Method::loopFuse;
                    volume->m_method = QStringLiteral("loop device with exfat-fuse");
                    return volume;
                }
                reasons.append(QStringLiteral("exfat-fuse: ") + fuse.message);
                runTool("losetup", {"-d", device});
                volume->m_loopDevice.clear();
            }
        }
        return fail(reasons.join(QStringLiteral("; ")));
    }

    // A normal user: UDisks2 (through polkit), without asking anybody.
    {
        // UDisks2 gets an open descriptor instead of a path. QDBusUnixFileDescriptor holds a
        // duplicate, so ours can be closed right after the call.
        const int imageFd = ::open(image.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (imageFd >= 0) {
            const QDBusMessage reply =
                udisksCall(QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                           QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("LoopSetup"),
                           {QVariant::fromValue(QDBusUnixFileDescriptor(imageFd)), quietOptions()});
            ::close(imageFd);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const QString block = reply.arguments().first().value<QDBusObjectPath>().path();
                volume->m_udisksBlock = block;
                const QDBusMessage mountReply =
                    udisksCall(block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                               QStringLiteral("Mount"), {quietOptions()});
                const QByteArray path =
                    mountReply.type() == QDBusMessage::ReplyMessage && !mountReply.arguments().isEmpty()
                        ? mountReply.arguments().first().toString().toUtf8()
                        : QByteArray();
                if (!path.isEmpty() && MountTable::isMountPoint(path)) {
                    ::rmdir(point.constData());
                    // `point` is a reference to m_mountPoint, so the unused folder has to be
                    // removed above, before this assignment makes both name the folder that
                    // UDisks2 chose.
                    volume->m_mountPoint = path;
                    volume->m_how = Method::udisks;
                    volume->m_method = QStringLiteral("UDisks2");
                    return volume;
                }
                reasons.append(QStringLiteral("UDisks2 mount: ") + udisksError(mountReply));
                // The loop device exists although the mount failed; without Delete it would go on
                // holding the image while FUSE is tried.
                udisksCall(block, QStringLiteral("org.freedesktop.UDisks2.Loop"), QStringLiteral("Delete"),
                           {quietOptions()});
                volume->m_udisksBlock.clear();
            } else {
                reasons.append(QStringLiteral("UDisks2 loop set-up: ") + udisksError(reply));
            }
        }
    }
    // Then FUSE, which a normal user may mount on a folder of their own.
    const ToolRun fuse =
        ext4 ? runTool("fuse2fs", {image, point}) : runTool("mount.exfat-fuse", {image, point});
    if (fuse.ok && mounted()) {
        volume->m_how = Method::fuse;
        volume->m_method = QStringLiteral("FUSE");
        return volume;
    }
    reasons.append(QStringLiteral("FUSE: ") + fuse.message);
    return fail(reasons.join(QStringLiteral("; ")));
}

ScratchVolume::~ScratchVolume() {
    detach();
}

void ScratchVolume::detach() {
    if (m_detached) return;
    // Set before the work, so that the destructor's call after an explicit detach does nothing.
    m_detached = true;
    switch (m_how) {
    case Method::loopMount:
        unmount(m_mountPoint, false);
        break;
    case Method::loopFuse:
        unmount(m_mountPoint, true);
        if (!m_loopDevice.isEmpty()) runTool("losetup", {"-d", m_loopDevice});
        break;
    case Method::udisks:
        udisksCall(m_udisksBlock, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                   QStringLiteral("Unmount"), {quietOptions()});
        udisksCall(m_udisksBlock, QStringLiteral("org.freedesktop.UDisks2.Loop"), QStringLiteral("Delete"),
                   {quietOptions()});
        break;
    case Method::fuse:
        unmount(m_mountPoint, true);
        break;
    }
    ::unlink(m_image.constData());
    // With UDisks2 the mount point isn't ours: make has already removed the run's own folder.
    // Elsewhere rmdir refuses a folder that is still mounted or not empty, so a failed unmount
    // loses no files here.
    if (m_how != Method::udisks) ::rmdir(m_mountPoint.constData());
}

} // namespace kestrove
