/*
 * Finds older copies of a file by looking for the same relative path under the snapshot folders of
 * its mount, then saves one beside the file or swaps it in. `versions` resolves the path, finds
 * the mount, lists the snapshots and drops repeats; a Version it returns is what `saveCopy` and
 * `restore` work from. Both hand back an operation record once the disk work is done.
 * SnapshotVolumes holds, under a lock, the mount points last found to keep snapshots: a survey
 * takes a number, probes the candidates, then answers with that number.
 */
#include "FileOps/Backups/SnapshotVersions.h"

#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/FileReplacement.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/MountStall.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QMutexLocker>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace kestrove {

namespace SnapshotVersions {

namespace {

bool isFolder(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Snapper numbers its snapshots: they go in number order, other names after them.
bool snapshotBefore(const Snapshot& a, const Snapshot& b) {
    // Compared as text, "12" would come before "9". Equal numbers spelled differently, such as "7"
    // and "07", fall through to the text comparison, so the order stays definite.
    bool aNumber = false, bNumber = false;
    const qlonglong x = a.name.toLongLong(&aNumber);
    const qlonglong y = b.name.toLongLong(&bNumber);
    if (aNumber != bNumber) return aNumber;
    if (aNumber && x != y) return x < y;
    return a.name < b.name;
}

// The snapshots in `folder`, each at `folder/NAME` + `tail`.
void collect(const QByteArray& folder, const QByteArray& tail, QList<Snapshot>& into) {
    MountStall::at(folder);
    const std::optional<QList<QByteArray>> names = FolderEntries::names(folder);
    if (!names) return;
    for (const QByteArray& name : *names) {
        const QByteArray root = FileUrl::joinPath(folder, name) + tail;
        // The tail is joined before the check, so a numbered folder without a "snapshot" folder in
        // it is passed over. A symbolic link in that place is passed over too, since `isFolder`
        // doesn't follow it.
        if (isFolder(root)) into.append({root, FileName::decode(name)});
    }
}

// The path with its folders' links resolved (the item itself as it is).
QByteArray resolvedPath(const QByteArray& path) {
    // Resolving the parent matches a file reached through a linked folder to the mount it really
    // lies on. A final link isn't resolved, so it isn't mistaken for its target.
    const QByteArray folder = FileCalls::realPath(FileUrl::parentPath(path));
    if (folder.isEmpty()) return {};
    return FileUrl::joinPath(folder, FileUrl::lastPathComponent(path));
}

// Nanoseconds keep two saves within one second apart: 5 s and 20 ns give 5000000020.
int64_t modifiedNs(const struct ::stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

// `versions` and `candidates` ask this first, because `snapshots` looks for its folders whatever
// the file system is.
bool mayHaveSnapshots(const MountEntry& mount) {
    return mount.fsType == "btrfs" || mount.fsType == "zfs";
}

QList<Snapshot> snapshots(const QByteArray& mountPoint) {
    QList<Snapshot> found;
    // An empty top gives "/.snapshots" for the root mount, where "/" would give "//.snapshots".
    const QByteArray top = mountPoint == "/" ? QByteArray() : mountPoint;
    collect(top + "/.snapshots", "/snapshot", found);
    collect(top + "/.zfs/snapshot", {}, found);
    std::stable_sort(found.begin(), found.end(), snapshotBefore);
    return found;
}

QList<Version> versions(const QUrl& file) {
    const QByteArray path = resolvedPath(FileUrl::path(file));
    if (path.isEmpty()) return {};
    const std::optional<MountEntry> mount = MountTable::entryFor(path);
    if (!mount || !mayHaveSnapshots(*mount)) return {};
    // "/home/docs/a.txt" on a mount at "/home" leaves "/docs/a.txt", ready to append to
    // "/home/.snapshots/12/snapshot". On "/" the whole path is used, as cutting one character
    // would lose the leading slash. The mount point itself leaves nothing and so has no versions.
    const QByteArray relative = mount->mountPoint == "/" ? path : path.mid(mount->mountPoint.size());
    if (!relative.startsWith('/')) return {};

    // The file as it is now counts as seen, so a snapshot holding just that is no earlier version.
    QSet<QPair<int64_t, int64_t>> seen;
    // When the file is gone or is no regular file, nothing counts as seen yet, and what the
    // snapshots kept at its path is still listed.
    struct ::stat now {};
    if (::lstat(path.constData(), &now) == 0 && S_ISREG(now.st_mode))
        seen.insert({modifiedNs(now), int64_t(now.st_size)});

    QList<Version> found;
    QList<Snapshot> taken = snapshots(mount->mountPoint);
    // The newest snapshot first, so that of equal versions the newest one's is listed.
    std::reverse(taken.begin(), taken.end());
    for (const Snapshot& snapshot : taken) {
        const QByteArray kept = snapshot.root + relative;
        struct ::stat st {};
        if (::lstat(kept.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const QPair<int64_t, int64_t> key{modifiedNs(st), int64_t(st.st_size)};
        // If snapshots 1, 2 and 3 hold contents A, B and B, the walk lists B from 3, skips 2 and
        // lists A from 1.
        if (seen.contains(key)) continue;
        seen.insert(key);
        Version version;
        version.url = FileUrl::fromPath(kept);
        version.modified = Date::fromUnix(int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec));
        version.size = int64_t(st.st_size);
        version.snapshot = snapshot.name;
        found.append(version);
    }
    // Snapshot order need not be date order: a file put back from an old copy can carry an older
    // date in a newer snapshot. The stable sort keeps the newer snapshot first when dates are
    // equal.
    std::stable_sort(found.begin(), found.end(), [](const Version& a, const Version& b) {
        return a.modified.value_or(Date::distantPast()).unixSeconds() >
               b.modified.value_or(Date::distantPast()).unixSeconds();
    });
    return found;
}

QString copyName(const QString& fileName, const std::optional<Date>& modified) {
    const Naming::Parts parts = Naming::split(fileName, false);
    // The stamp stops at the minute, so two versions changed at 14:07:10 and 14:07:50 get the same
    // name.
    const QString stamp = modified ? QDateTime::fromMSecsSinceEpoch(qint64(modified->unixSeconds() * 1000.0))
                                         .toLocalTime()
                                         .toString(QStringLiteral("yyyy-MM-dd HHmm"))
                                   : QStringLiteral("version");
    return parts.base + QStringLiteral(" (") + stamp + QStringLiteral(").") + parts.ext;
}

OperationRecordPtr saveCopy(const Version& version, const QUrl& file) {
    const QByteArray name =
        FileName::encode(copyName(FileName::decode(FileUrl::lastComponentBytes(file)), version.modified));
    const QUrl target = FileUrl::appendingBytes(FileUrl::parent(file), name);
    QByteArray sourceName;
    // This call also fills in `sourceName`, which the copy needs. Both folders are opened before
    // copying, and the copy and the identity lookup work from those descriptors instead of looking
    // the folder paths up again.
    const FileCalls::Descriptor from(FileCalls::openParent(FileUrl::path(version.url), &sourceName));
    if (!from.isOpen()) throw OperationError::fromErrno(errno, version.url);
    const FileCalls::Descriptor to(FileCalls::openFolder(FileUrl::parentPath(FileUrl::path(file))));
    if (!to.isOpen()) throw OperationError::fromErrno(errno, FileUrl::parent(file));
    if (const int rc = FileCopy::copyItem(from.get(), sourceName.constData(), to.get(), name.constData()))
        throw OperationError::fromErrno(rc, target);
    OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::copy);
    // The record gets its step after the copy has succeeded; a failed copy throws before a record
    // exists.
    record->add(OperationRecord::Step::created(target));
    if (const auto identity = OperationRecord::identityAt(to.get(), name))
        record->noteIdentity(target, *identity);
    return record;
}

OperationRecordPtr restore(const Version& version, const QUrl& file, const TrashCan& trash) {
    const FileReplacement::Opened opened = FileReplacement::Opened::open(FileUrl::path(file));
    if (!opened.isOpen()) throw OperationError::fromErrno(opened.error(), file);
    // The file and the version are both opened before anything is replaced, so a version that
    // can't be read leaves the file in place. `source` has to stay open until the replacement has
    // read from its descriptor.
    const RegularFile source = RegularFile::open(FileUrl::path(version.url));
    if (!source.isOpen()) throw OperationError::fromErrno(source.error(), version.url);
    // The file keeps its owner, mode and attributes; its date is the version's.
    FileReplacement::Options options;
    options.keepDates = false;
    options.dates = version.modified;
    OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
    FileReplacement::replaceTrashingOldFromFile(file, opened.target(), source.fd(), *record, trash, options);
    return record;
}

} // namespace SnapshotVersions

SnapshotVolumes& SnapshotVolumes::shared() {
    static SnapshotVolumes volumes;
    return volumes;
}

int SnapshotVolumes::nextSurvey() {
    // Numbers start at 1, above the initial `m_answered` of 0, so the first answer is accepted.
    // Take the number before reading the disk, so that it reflects when the look began.
    QMutexLocker locked(&m_lock);
    return ++m_issued;
}

QList<QByteArray> SnapshotVolumes::candidates(const QList<MountEntry>& table) {
    QList<QByteArray> points;
    for (const MountEntry& mount : table)
        if (SnapshotVersions::mayHaveSnapshots(mount) && !points.contains(mount.mountPoint))
            points.append(mount.mountPoint);
    return points;
}

bool SnapshotVolumes::keepsSnapshots(const QByteArray& mountPoint) {
    return !SnapshotVersions::snapshots(mountPoint).isEmpty();
}

void SnapshotVolumes::answer(const QSet<QByteArray>& found, int number) {
    QMutexLocker locked(&m_lock);
    // If survey 2 answers before survey 1, the late answer of 1 is dropped and can't bring back an
    // older state. An accepted set replaces the former one whole, so a volume missing from it no
    // longer counts.
    if (number <= m_answered) return;
    m_answered = number;
    m_mountPoints = found;
}

bool SnapshotVolumes::hasSnapshots(const QList<MountEntry>& table, const QByteArray& path) const {
    // The mount is looked up before locking, so the lock covers just the set lookup. Until a first
    // survey has answered, the set is empty and the result is false.
    const std::optional<MountEntry> mount = MountTable::entryFor(table, path);
    if (!mount) return false;
    QMutexLocker locked(&m_lock);
    return m_mountPoints.contains(mount->mountPoint);
}

} // namespace kestrove
