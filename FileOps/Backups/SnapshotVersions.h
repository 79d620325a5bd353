#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"
#include "platform/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

class TrashCan;

// Earlier versions of a file, as the snapshots of its volume keep them:
// btrfs snapshots in snapper's layout (`.snapshots/N/snapshot` at the top of
// the mounted subvolume) and ZFS snapshots (`.zfs/snapshot/NAME`). Each
// snapshot folder mirrors the volume as it was, so a file's earlier version
// lies at the same place relative to it. Everything here reads the disk: run
// it on a worker.
namespace SnapshotVersions {

// One snapshot of a volume: the folder that mirrors the volume's top, and
// the snapshot's name ("12" for snapper's, the ZFS snapshot's own).
struct Snapshot {
    QByteArray root;
    QString name;
    bool operator==(const Snapshot&) const = default;
};

// One earlier version of a file.
struct Version {
    QUrl url; // the file as the snapshot keeps it (read-only)
    std::optional<Date> modified;
    int64_t size = 0;
    QString snapshot; // the name of the snapshot that keeps it
    bool operator==(const Version&) const = default;
};

// Whether the file system of the mount can keep snapshots of the kinds read here.
bool mayHaveSnapshots(const MountEntry& mount);
// The snapshots of the volume mounted at `mountPoint`, in name order
// (snapper's numbers counted as numbers); none when it has none.
QList<Snapshot> snapshots(const QByteArray& mountPoint);

// The earlier versions of the local file, newest first (a version without a
// date last): one per snapshot that keeps a regular file at its place,
// leaving out versions the same as a newer one or as the file itself (the
// same size and modification time). Empty when the file's volume keeps no
// snapshots.
QList<Version> versions(const QUrl& file);

// The name of a saved copy of a version: the file's name without its
// extension, " (", the date as "yyyy-MM-dd HHmm" in local time (or
// "version" without one), ").", then the extension: "Report (2024-03-03
// 1407).txt", "Notes (2024-03-03 1407).".
QString copyName(const QString& fileName, const std::optional<Date>& modified);

// Copies the version next to the file under `copyName`; the record (a copy)
// has the one created copy. Throws OperationError (EEXIST when that name is
// taken).
OperationRecordPtr saveCopy(const Version& version, const QUrl& file);
// Puts the version's contents in the file's place: the present file goes to
// `trash` and the version, with its modification date, takes its name (the
// record's steps are trashed and created, so undo brings the present file
// back). Throws OperationError or what `trash` throws, leaving the file as it was.
OperationRecordPtr restore(const Version& version, const QUrl& file, const TrashCan& trash);

} // namespace SnapshotVersions

// Which mounted volumes keep snapshots, as last looked at: the menus ask it
// on the main thread without reading the disk, and surveys on workers keep
// it current. Thread-safe.
class SnapshotVolumes {
public:
    static SnapshotVolumes& shared();

    // A number for a survey about to be made; a survey's answer counts only
    // when no later-numbered one has already answered.
    int nextSurvey();
    // The mounts of the table that may keep snapshots, each once: what a survey looks at.
    static QList<QByteArray> candidates(const QList<MountEntry>& table);
    // Whether the volume mounted there keeps snapshots (reads the disk).
    static bool keepsSnapshots(const QByteArray& mountPoint);
    // Makes the mount points found to keep snapshots the answer, unless a
    // later survey answered first.
    void answer(const QSet<QByteArray>& mountPoints, int number);
    // Whether the volume of the path (its mount in the table, by the path as
    // given) had snapshots at the last survey.
    bool hasSnapshots(const QList<MountEntry>& table, const QByteArray& path) const;

private:
    mutable QMutex m_lock;
    QSet<QByteArray> m_mountPoints;
    int m_issued = 0;
    int m_answered = 0;
};

} // namespace kestrove
