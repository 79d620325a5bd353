/*
 * Two separate jobs concerning drives. One reads a drive's details on a worker, turns them into
 * text and shows an alert on the main thread. The other listens for new mounts, decides from the
 * volume's facts whether backups and cataloguing apply, and runs the registered work objects.
 * Those objects are to be set before mounts arrive, since a missing one is skipped without a
 * message.
 */
#include "Places/DriveReport.h"

#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "Support/Format.h"
#include "platform/FileUrl.h"
#include "platform/MountObserver.h"
#include "platform/MountTable.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeFacts.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

namespace {
QString localized(const char* text) {
    return QCoreApplication::translate("DriveHealth", text);
}
} // namespace

// Builds the text from the given details alone and reads nothing, so it can run on any thread that
// has them.
DriveHealth::Report DriveHealth::report(const DriveInfo& info, const QString& title) {
    Report r;
    r.message = title + QStringLiteral(": ") + DriveInfo::toString(info.health);
    QString sentence;
    switch (info.health) {
    case DriveInfo::Health::verified:
        sentence = localized("Healthy — the disk reports no problems.");
        break;
    case DriveInfo::Health::failing:
        sentence = localized("Failing — the disk reports it is wearing out. Back it up now and replace it.");
        break;
    case DriveInfo::Health::unknown:
        sentence =
            info.isInternal
                ? localized("This disk doesn't report its health.")
                : localized("This kind of external disk doesn't report its health over its connection.");
        break;
    }
    QStringList facts;
    // Only the disk's name can be left out; the other facts each get a line.
    if (!info.mediaName.isEmpty()) facts.append(localized("Disk: %1").arg(info.mediaName));
    facts.append((info.isInternal ? localized("Connection: %1 (internal)") : localized("Connection: %1"))
                     .arg(info.protocolName));
    facts.append(localized("Type: %1").arg(info.isSolidState ? localized("SSD") : localized("Hard disk")));
    facts.append(
        (info.encrypted ? localized("Format: %1, encrypted") : localized("Format: %1")).arg(info.fileSystem));
    // Both sizes go in through one call, so a percent sign in the first text can't be taken for
    // the second placeholder.
    facts.append(localized("Free: %1 of %2")
                     .arg(Format::byteCount(info.freeBytes), Format::byteCount(info.totalBytes)));
    r.informative = sentence + QStringLiteral("\n\n") + facts.join(QLatin1Char('\n'));
    r.critical = info.health == DriveInfo::Health::failing;
    return r;
}

void DriveHealth::show(const QUrl& url, const QString& title, QWidget* context) {
    QPointer<QWidget> window = context;
    WorkPools::forUrl(url)->start([window, url, title] {
        const std::optional<DriveInfo> info = DriveInfo::read(url);
        // The alert is posted to the application object rather than to the widget, so it still
        // appears if the widget was destroyed during the read.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, info, title] {
                if (!info) {
                    OperationCenter::shared().alert(localized("No information"),
                                                    localized("This disk didn't report anything."));
                    return;
                }
                const Report r = report(*info, title);
                PaneAlert alert;
                alert.messageText = r.message;
                alert.informativeText = r.informative;
                alert.alertStyle = r.critical ? PaneAlert::Style::critical : PaneAlert::Style::informational;
                // The guarded pointer is empty if the widget has gone, and the alert then runs
                // without a window.
                alert.run(window ? window->window() : nullptr);
            },
            Qt::QueuedConnection);
    });
}

Catalogue::Action Catalogue::actionFor(const QByteArray& mountPoint, const std::optional<VolumeFacts>& facts,
                                       bool diskImage, bool catalogOn) {
    // A volume not known to be local or remote is left alone. An unknown internal flag, by
    // contrast, counts as external on the next line.
    if (!facts || !facts->isLocal.has_value()) return Action::none;
    if (facts->isInternal.value_or(false) || !*facts->isLocal) return Action::none;
    // Only the usual places for removable drives qualify: /media/ann/USB passes, /mnt/usb doesn't.
    if (!mountPoint.startsWith("/media/") && !mountPoint.startsWith("/run/media/")) return Action::none;
    // A disk image, or any drive while the catalogue setting is off, still gets the backup work.
    return catalogOn && !diskImage ? Action::backupsAndCatalogue : Action::backupsOnly;
}

bool Catalogue::isDiskImage(const MountEntry& mount) {
    // Matches loop devices such as /dev/loop0. The /dev/ test keeps out other sources whose last
    // part merely starts with "loop".
    return FileUrl::lastPathComponent(mount.source).startsWith("loop") && mount.source.startsWith("/dev/");
}

namespace {
// Set on the main thread at launch, read there.
Catalogue::VolumeWork* backupWork = nullptr;
// Neither object is owned here. This one is also used on a worker, so it must outlive any run
// under way.
Catalogue::VolumeWork* catalogueWork = nullptr;
} // namespace

void Catalogue::setDriveBackups(VolumeWork* work) {
    backupWork = work;
}

void Catalogue::setCatalogue(VolumeWork* work) {
    catalogueWork = work;
}

void Catalogue::volumeMounted(const MountEntry& mount) {
    // The setting is read before the worker starts and counts as on when it was never stored.
    const bool catalogOn = UserDefaults::standard().boolValue(catalogSetting, true);
    // The volume's facts come from sysfs and the new mount: read them off the main thread.
    WorkPools::forPath(mount.mountPoint)->start([mount, catalogOn] {
        const Action action =
            actionFor(mount.mountPoint, VolumeFacts::read(mount.mountPoint), isDiskImage(mount), catalogOn);
        if (action == Action::none) return;
        const QUrl url = FileUrl::fromPath(mount.mountPoint, true);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [url, action] {
                // Backups are started for both remaining actions, on the main thread and before
                // any cataloguing.
                if (backupWork) backupWork->run(url);
                // The pointer is copied while still on the main thread, so the worker below
                // doesn't read the shared variable.
                VolumeWork* const cataloguer = catalogueWork;
                if (action != Action::backupsAndCatalogue || !cataloguer) return;
                WorkPools::forUrl(url)->start([url, cataloguer] {
                    cataloguer->run(url);
                    // Posted after the cataloguer returns, and back on the main thread, so
                    // listeners hear of the change once its run is over.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [] {
                            NotificationCenter::shared().post(QStringLiteral("KestroveSmartFoldersChanged"));
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    });
}

void Catalogue::install() {
    // A second connection would handle each mount twice, so repeated calls do nothing. The first
    // call needs the application object to exist, as it is the connection's context.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QObject::connect(&MountObserver::shared(), &MountObserver::volumeMounted, qApp,
                     [](const MountEntry& mount) { volumeMounted(mount); });
}

} // namespace kestrove
