/*
 * Finds snapshots on the mounted volumes and turns them into an alert text or a folder to browse.
 * `read` gathers everything into a State by reading the disk. `informativeText` works from that
 * State alone, while `browsePlace` looks at the disk again to see whether a snapshot holds the
 * folder. Both gathering functions sort their lists newest first, and `informativeText` relies on
 * it by taking the first item as the newest.
 */
#include "FileOps/Backups/BackupStatus.h"

#include "FileOps/Backups/SnapshotVersions.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/MountStall.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QSet>
#include <algorithm>
#include <sys/stat.h>

namespace kestrove::BackupStatus {

namespace {

bool isFolder(const QByteArray& path) {
    // lstat doesn't follow a link in the last component, so a link to a folder counts as no
    // folder, just like a path that can't be read.
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Newest first; snapshots without a date after the dated ones, the later name first.
void sortNewestFirst(QList<Snapshot>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Snapshot& a, const Snapshot& b) {
        if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
        if (a.date && a.date->unixSeconds() != b.date->unixSeconds())
            return a.date->unixSeconds() > b.date->unixSeconds();
        return false;
    });
}

// The file systems Timeshift keeps its snapshots on (a Linux disk's own).
bool isDiskFileSystem(const QByteArray& type) {
    // Types are compared exactly as the mount table spells them. A network or memory file system
    // ("nfs4", "tmpfs") isn't in the set, so its folders are never probed for Timeshift.
    static const QSet<QByteArray> types = {"ext2", "ext3", "ext4",     "btrfs", "xfs",
                                           "f2fs", "jfs",  "reiserfs", "zfs",   "bcachefs"};
    return types.contains(type);
}

// The root becomes empty so that a path starting with "/" can be appended without doubling the
// slash: "/" gives "/timeshift/snapshots", "/mnt/disk" gives "/mnt/disk/timeshift/snapshots".
QByteArray top(const QByteArray& mountPoint) {
    return mountPoint == "/" ? QByteArray() : mountPoint;
}

QString dateText(const Date& date) {
    return QDateTime::fromMSecsSinceEpoch(qint64(date.unixSeconds() * 1000.0))
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

std::optional<Date> snapperDate(const QByteArray& infoXml) {
    static const QRegularExpression date(
        QStringLiteral("<date>\\s*(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\s*</date>"));
    const QRegularExpressionMatch match = date.match(QString::fromUtf8(infoXml));
    if (!match.hasMatch()) return std::nullopt;
    // The text carries no zone, so it is parsed as local time at first.
    QDateTime when = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid()) return std::nullopt;
    // Keeps the clock reading and changes only its zone: "2024-01-15 10:00:01" becomes 10:00:01
    // UTC. A conversion with toUTC would shift it by the local offset instead.
    when.setTimeZone(QTimeZone::utc());
    return Date::fromDateTime(when);
}

// The whole name must fit the pattern. A folder named otherwise yields no date, but its snapshot
// can still be listed under its name.
std::optional<Date> timeshiftDate(const QString& name) {
    const QDateTime when = QDateTime::fromString(name, QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!when.isValid()) return std::nullopt;
    return Date::fromDateTime(when);
}

std::optional<Date> dejaDupDate(const QString& setting) {
    const QString text = setting.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // A "Z" or an offset in the text is honoured; text without either is read as local time.
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) return std::nullopt;
    return Date::fromDateTime(when);
}

QList<Snapshot> localSnapshots(const QList<MountEntry>& table) {
    QList<Snapshot> found;
    QSet<QByteArray> roots;
    for (const QByteArray& mountPoint : SnapshotVolumes::candidates(table)) {
        for (const SnapshotVersions::Snapshot& taken : SnapshotVersions::snapshots(mountPoint)) {
            // A volume mounted twice shows its snapshots twice.
            if (roots.contains(taken.root)) continue;
            // The first mount point that shows a snapshot wins, and the mirror below is tied to
            // that mount point.
            roots.insert(taken.root);
            Snapshot snapshot;
            snapshot.name = taken.name;
            snapshot.mirrors = {{mountPoint, taken.root}};
            // The program is told from the path alone: snapper keeps a snapshot in
            // ".snapshots/NUMBER/snapshot", and any other root is taken as ZFS, which gets no date
            // here.
            if (taken.root.endsWith("/snapshot") && taken.root.contains("/.snapshots/")) {
                snapshot.program = QStringLiteral("snapper");
                // sizeof counts the closing null, so 8 characters are cut:
                // "/.snapshots/12/snapshot" becomes "/.snapshots/12/", then
                // "/.snapshots/12/info.xml". The slash must stay.
                const QByteArray info = taken.root.chopped(int(sizeof("snapshot") - 1)) + "info.xml";
                // Without readable XML the snapshot stays in the list, only undated, and sorts
                // after the dated ones.
                if (const std::optional<QByteArray> xml = AtomicFile::read(info, 64 * 1024))
                    snapshot.date = snapperDate(*xml);
            } else {
                snapshot.program = QStringLiteral("ZFS");
            }
            found.append(snapshot);
        }
    }
    sortNewestFirst(found);
    return found;
}

QList<Snapshot> timeshiftSnapshots(const QList<MountEntry>& table) {
    QList<Snapshot> found;
    QSet<QByteArray> seen;
    for (const MountEntry& mount : table) {
        if (!isDiskFileSystem(mount.fsType)) continue;
        // rsync: "NAME/localhost" mirrors "/"; btrfs: "NAME/@" mirrors "/" and "NAME/@home" "/home".
        const struct {
            const char* folder;
            QList<std::pair<QByteArray, QByteArray>> mirrors;
        } kinds[] = {
            {"/timeshift/snapshots", {{"/", "/localhost"}}},
            {"/timeshift-btrfs/snapshots", {{"/home", "/@home"}, {"/", "/@"}}},
        };
        for (const auto& kind : kinds) {
            const QByteArray folder = top(mount.mountPoint) + kind.folder;
            // A mount point can occur in the table more than once; its folder is listed only the
            // first time.
            if (seen.contains(folder)) continue;
            seen.insert(folder);
            MountStall::at(folder);
            const std::optional<QList<QByteArray>> names = FolderEntries::names(folder);
            // Most disks have no such folder, which is no error.
            if (!names) continue;
            for (const QByteArray& name : *names) {
                Snapshot snapshot;
                snapshot.program = QStringLiteral("Timeshift");
                snapshot.name = FileName::decode(name);
                snapshot.date = timeshiftDate(snapshot.name);
                for (const auto& [of, at] : kind.mirrors) {
                    const QByteArray place = FileUrl::joinPath(folder, name) + at;
                    // Only copies that exist become mirrors, so a btrfs snapshot without "@home"
                    // still mirrors "/".
                    if (isFolder(place)) snapshot.mirrors.append({of, place});
                }
                // An entry with no mirror, such as a stray file, is not a snapshot and is dropped.
                if (!snapshot.mirrors.isEmpty()) found.append(snapshot);
            }
        }
    }
    sortNewestFirst(found);
    return found;
}

State read(const QList<MountEntry>& table, const std::optional<QString>& dejaDupSetting) {
    State state;
    state.localSnapshots = localSnapshots(table);
    state.timeshift = timeshiftSnapshots(table);
    // A missing setting and an empty one both leave the date unset.
    if (dejaDupSetting) state.dejaDupLastBackup = dejaDupDate(*dejaDupSetting);
    return state;
}

QString informativeText(const State& state) {
    // The latest backup: Déjà Dup's or Timeshift's newest, whichever is later.
    QString latest = QStringLiteral("none found (or Kestrove isn't allowed to see it)");
    // Undated snapshots sort last, so when the first one has no date, none of them has.
    const Snapshot* newestTimeshift = state.timeshift.isEmpty() ? nullptr : &state.timeshift.first();
    // Déjà Dup wins a tie, and also wins against a Timeshift snapshot whose date is unknown.
    const bool dejaDupLater = state.dejaDupLastBackup && (!newestTimeshift || !newestTimeshift->date ||
                                                          state.dejaDupLastBackup->unixSeconds() >=
                                                              newestTimeshift->date->unixSeconds());
    if (dejaDupLater)
        latest = dateText(*state.dejaDupLastBackup) + QStringLiteral(" (Déjà Dup)");
    else if (newestTimeshift)
        latest = (newestTimeshift->date ? dateText(*newestTimeshift->date) : newestTimeshift->name) +
                 QStringLiteral(" (Timeshift)");
    // Local snapshots are counted separately and never supply the "Latest backup" line.
    QString text = QStringLiteral("Latest backup: ") + latest + u'\n' +
                   QStringLiteral("Local snapshots on this computer: ") +
                   QString::number(state.localSnapshots.size());
    if (!state.localSnapshots.isEmpty()) {
        const Snapshot& newest = state.localSnapshots.first();
        text += QStringLiteral("\n\nNewest: ") + (newest.date ? dateText(*newest.date) : newest.name);
    }
    return text;
}

std::optional<QByteArray> browsePlace(const State& state, const QByteArray& folder) {
    // Each list is sorted only by itself, so the joined list needs sorting again.
    QList<Snapshot> all = state.localSnapshots + state.timeshift;
    sortNewestFirst(all);
    for (const Snapshot& snapshot : all) {
        // The mirror of the deepest folder that holds this one.
        const Snapshot::Mirror* best = nullptr;
        for (const Snapshot::Mirror& mirror : snapshot.mirrors) {
            // The added slash keeps "/home" from claiming "/homework".
            const bool holds = mirror.of == "/" || folder == mirror.of || folder.startsWith(mirror.of + '/');
            if (holds && (!best || mirror.of.size() > best->of.size())) best = &mirror;
        }
        if (!best) continue;
        // For "/home/me/Docs" the mirror of "/home" beats that of "/", leaving "/me/Docs" to
        // append to the copy of "/home". A mirror of "/" takes the whole path.
        const QByteArray relative = best->of == "/" ? folder : folder.mid(best->of.size());
        // When the folder is the mirrored one itself, the copy's path is returned without a
        // trailing slash.
        const QByteArray place = relative == "/" || relative.isEmpty() ? best->at : best->at + relative;
        // A snapshot that lacks the folder is passed over and the next older one is tried.
        if (isFolder(place)) return place;
    }
    return std::nullopt;
}

} // namespace kestrove::BackupStatus
