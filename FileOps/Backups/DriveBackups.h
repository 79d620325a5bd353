#pragma once

#include "FileOps/Transfer/TransferEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>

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
// replaced only when both modification times are known and the source's is
// more than a second (a FAT drive's rounding) later; a copy of the same age,
// a newer one or one without a time is left as it is, so a backup never
// makes the drive's copy older.
ConflictAnswer answer(const Conflict& conflict);
// Whether a conflict is a backup copy more than a second newer than its
// source (an edit made on the drive, or a source put back from an older
// version), which `answer` leaves in place.
bool backupIsNewer(const Conflict& conflict);

struct Counts {
    int64_t copied = 0; // items put in place
    int64_t failed = 0; // items that couldn't be copied or didn't compare equal
    int64_t keptNewer = 0; // backup copies newer than their source, left as they are
    bool stopped = false;  // the run was stopped before it was done
    bool operator==(const Counts&) const = default;
};
// What a run tells while it works, on its own thread.
struct RunWatch {
    // The copying of one folder: its name and the engine's progress.
    std::function<void(const QString& folder, const TransferProgress&)> progress;
    // Asked as the copying goes on; true stops the run (what is in place stays).
    std::function<bool()> stopped;
};
// Copies each rule's folder into "<drive>/Kestrove Backups" (made when
// missing) under its name from `destinations`, with a verifying engine; a
// folder that no longer exists is skipped, a rule the engine refuses adds
// nothing. Synchronous.
Counts run(const QList<Rule>& rules, const QUrl& drive, const TrashCan& trash, const RunWatch& watch = {});

// "Backed up to “<drive>”".
QString title(const QString& driveName);
// "3 copied, 1 couldn't be." or "1 new or changed item copied and checked.",
// then " 1 newer copy on the drive was kept." when the drive held newer
// copies, and " Stopped before the end." when the run was stopped.
QString body(const Counts& counts);

} // namespace DriveBackups
} // namespace kestrove
