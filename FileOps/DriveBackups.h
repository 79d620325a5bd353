#pragma once

#include "FileOps/TransferEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>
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

// One folder backed up to one drive. JSON keys "volumeID", "volumeName", "folder".
struct Rule {
    QString volumeID;   // the drive's file-system UUID
    QString volumeName; // its name when the rule was made (display only)
    QString folder;     // the folder's path (lossless text)
    bool operator==(const Rule&) const = default;
};

QByteArray encode(const QList<Rule>& rules);
// None of the rules when the data is not a JSON array of such objects.
QList<Rule> decode(const QByteArray& data);
QList<Rule> rules(const UserDefaults& defaults);
void setRules(UserDefaults& defaults, const QList<Rule>& rules);
// The rules with one for each folder that the drive doesn't back up yet.
QList<Rule> adding(QList<Rule> rules, const QString& volumeID, const QString& volumeName,
                   const QList<QUrl>& folders);

// Folders merge; a source more than a second newer than the copy replaces
// it; anything else (same age, older, a date missing, a file meeting a
// folder) is left alone.
ConflictAnswer answer(const Conflict& conflict);

struct Counts {
    int64_t copied = 0; // items put in place
    int64_t failed = 0; // items that couldn't be copied or didn't compare equal
    bool operator==(const Counts&) const = default;
};
// Copies each rule's folder into "<drive>/Kestrove Backups" (made when
// missing) with a verifying engine; a folder that no longer exists is
// skipped, a rule the engine refuses adds nothing. Synchronous.
Counts run(const QList<Rule>& rules, const QUrl& drive, const TrashCan& trash);

// "Backed up to “<drive>”".
QString title(const QString& driveName);
// "3 copied, 1 couldn't be." or "1 new or changed item copied and checked."
QString body(const Counts& counts);

} // namespace DriveBackups
} // namespace kestrove
