#pragma once

#include "FileOps/Backups/DriveBackups.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// Drive backups in the application: asking which folders go to a drive,
// running the backups when it is connected and telling the user how it
// went. A drive is given by its mount point. Main thread only; the copying
// runs on a worker.
namespace DriveBackups {

// Asks for folders to back up to the drive whenever it's connected, stores
// them and backs them up at once. A drive without a volume id beeps.
void setUp(const QUrl& drive);
// A volume was mounted: runs its backups when it has rules.
void volumeMounted(const QUrl& drive);
// Runs the drive's backups now; `done` gets the counts on the main thread.
void runBackups(const QUrl& drive, std::function<void(const Counts&)> done = {});
// One desktop notification.
void notify(const QString& title, const QString& body);

// What the backups ask of the system (the folders to back up are asked of
// the desk).
class Host {
public:
    virtual ~Host() = default;
    // The drive's volume id (called on a worker); none when it has none.
    virtual std::optional<QString> volumeID(const QUrl& drive) = 0;
};
// Puts a stand-in in place of the system's own (the disk's id); none puts
// the system's back. Main thread only.
void setHost(Host* host);

} // namespace DriveBackups
} // namespace kestrove
