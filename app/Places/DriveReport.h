#pragma once

#include "FileCore/DriveInfo.h"

#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

namespace kestrove {

struct MountEntry;
struct VolumeFacts;

// A plain report of a drive's health and facts, on request.
namespace DriveHealth {

struct Report {
    QString message;     // "Backup: Verified"
    QString informative; // the health sentence, a blank line, the fact lines
    bool critical = false;
};
Report report(const DriveInfo& info, const QString& title);

// Reads the facts of the volume at `url` off the main thread and shows the
// report (or "No information" when the disk tells nothing).
void show(const QUrl& url, const QString& title, QWidget* context);

} // namespace DriveHealth

// What happens when an external drive is connected: its backups start and it
// is catalogued for browsing while it is away. One observer for the whole
// application hands each newly mounted volume here once.
namespace Catalogue {

// The setting that switches cataloguing on mount (true when missing).
inline const QString catalogSetting = QStringLiteral("CatalogExternalDisks");

// Work on a newly mounted volume that a part installed elsewhere does.
class VolumeWork {
public:
    virtual ~VolumeWork() = default;
    virtual void run(const QUrl& volume) = 0;
};
// The drive backups of a volume (run on the main thread) and the catalogue
// run (run on a worker thread); nothing runs until its part installs it.
// The object must outlive the application's event loop.
void setDriveBackups(VolumeWork* work);
void setCatalogue(VolumeWork* work);

enum class Action : uint8_t { none, backupsOnly, backupsAndCatalogue };
// The rule: an external, local volume mounted where the desktop mounts
// removable media (/media/ or /run/media/) gets its backups, and is
// catalogued too when the setting is on and it is not a disk image.
Action actionFor(const QByteArray& mountPoint, const std::optional<VolumeFacts>& facts, bool diskImage,
                 bool catalogOn);

// A loop device: a mounted disk image.
bool isDiskImage(const MountEntry& mount);

// Called once per newly mounted volume (installs itself on the mount observer).
void volumeMounted(const MountEntry& mount);
void install();

} // namespace Catalogue
} // namespace kestrove
