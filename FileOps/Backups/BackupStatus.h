#pragma once

#include "platform/Date.h"
#include "platform/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrove {

// What the computer's backups hold, read from the places the backup
// programs keep them: the btrfs snapshots of snapper and the ZFS snapshots
// of every mounted volume (the ones Versions reads), Timeshift's snapshots
// on each disk ("timeshift/snapshots" in its rsync form,
// "timeshift-btrfs/snapshots" in its btrfs form) and Déjà Dup's date of its
// last backup. Everything here reads the disk: run it on a worker.
namespace BackupStatus {

// One snapshot: folders that each mirror a folder of the computer as it was.
struct Snapshot {
    struct Mirror {
        QByteArray of; // the computer's folder ("/", "/home")
        QByteArray at; // the snapshot's copy of it
        bool operator==(const Mirror&) const = default;
    };
    QString program; // "snapper", "ZFS", "Timeshift"
    QString name;
    std::optional<Date> date;
    QList<Mirror> mirrors;
    bool operator==(const Snapshot&) const = default;
};

struct State {
    QList<Snapshot> localSnapshots; // snapper and ZFS, newest first
    QList<Snapshot> timeshift;      // newest first
    std::optional<Date> dejaDupLastBackup;
};

// The snapper and ZFS snapshots of the volumes of the table, each once, newest first.
QList<Snapshot> localSnapshots(const QList<MountEntry>& table);
// Timeshift's snapshots on the disks of the table, newest first.
QList<Snapshot> timeshiftSnapshots(const QList<MountEntry>& table);
// The date in snapper's "info.xml" (UTC); none without one.
std::optional<Date> snapperDate(const QByteArray& infoXml);
// The date of a Timeshift snapshot's folder name, "2024-01-15_10-00-01" (local time).
std::optional<Date> timeshiftDate(const QString& name);
// Déjà Dup's "last-backup" setting (ISO 8601; empty before its first backup).
std::optional<Date> dejaDupDate(const QString& setting);

// Everything at once; `dejaDupSetting` is Déjà Dup's "last-backup" setting
// when it is installed.
State read(const QList<MountEntry>& table, const std::optional<QString>& dejaDupSetting);

// The alert's text: the latest backup, the number of local snapshots and the newest of them.
QString informativeText(const State& state);
// The folder as the newest snapshot that keeps it keeps it (local snapshots
// and Timeshift's together); none when none keeps it. `folder` is absolute,
// its links resolved.
std::optional<QByteArray> browsePlace(const State& state, const QByteArray& folder);

} // namespace BackupStatus
} // namespace kestrove
