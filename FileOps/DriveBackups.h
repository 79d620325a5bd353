#pragma once

#include "FileOps/TransferEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>

namespace kestrove {

class TrashCan;
class UserDefaults;

// Backups of chosen folders onto an external drive, run each time the drive
// is connected: the stored rules, the copying (new and changed items only,
// every copy read back and compared) and the texts of the notification that
// says how it went. The application asks for the folders and notifies.
namespace DriveBackups {

// The settings key of the rules (a data value holding their JSON array).
inline const QString rulesKey = QStringLiteral("DriveBackups");
// The folder at the top of a drive that holds its backups.
inline const QString backupFolderName = QStringLiteral("Kestrove Backups");

// One folder backed up to one drive. JSON keys "volumeID", "volumeName",
// "folder", and "destination" when it has one.
struct Rule {
    QString volumeID;   // the drive's file-system UUID
    QString volumeName; // its name when the rule was made (display only)
    QString folder;     // the folder's path (lossless text)
    // The name of its backup in the drive's backup folder when that is not
    // the folder's own name (another folder of the drive has that name).
    QString destination = {};
    bool operator==(const Rule&) const = default;
};

QByteArray encode(const QList<Rule>& rules);
// None of the rules when the data is not a JSON array of such objects.
QList<Rule> decode(const QByteArray& data);
QList<Rule> rules(const UserDefaults& defaults);
void setRules(UserDefaults& defaults, const QList<Rule>& rules);
// The rules with one for each folder that the drive doesn't back up yet. A
// folder whose name another folder of the drive already backs up under gets
// a destination of its own: "Docs (Personal)" for "~/Personal/Docs", then
// "Docs (Personal 2)" … Names are compared ignoring case, as many drives do.
QList<Rule> adding(QList<Rule> rules, const QString& volumeID, const QString& volumeName,
                   const QList<QUrl>& folders);
// The name each rule backs up under in its drive's backup folder, in rule
// order: its destination, else its folder's own name; a name an earlier
// rule of the same drive took (rules stored before destinations were given)
// gets a free one as `adding` makes them.
QStringList destinations(const QList<Rule>& rules);

// Folders merge; a file meeting a folder is left alone. A backup copy is
// replaced when its size or its modification time (more than the second of
// a FAT drive's rounding) differs from the source's, and, when both agree,
// when the source changed (its change time) after the copy was made and
// their contents differ.
ConflictAnswer answer(const Conflict& conflict);

struct Counts {
    int64_t copied = 0; // items put in place
    int64_t failed = 0; // items that couldn't be copied or didn't compare equal
    bool operator==(const Counts&) const = default;
};
// Copies each rule's folder into "<drive>/Kestrove Backups" (made when
// missing) under its name from `destinations`, with a verifying engine; a
// folder that no longer exists is skipped, a rule the engine refuses adds
// nothing. Synchronous.
Counts run(const QList<Rule>& rules, const QUrl& drive, const TrashCan& trash);

// "Backed up to “<drive>”".
QString title(const QString& driveName);
// "3 copied, 1 couldn't be." or "1 new or changed item copied and checked."
QString body(const Counts& counts);

} // namespace DriveBackups
} // namespace kestrove
