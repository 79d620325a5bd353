/*
 * Reads the saved searches and drives on a worker and hands both lists back to the main thread by
 * a queued call. A refresh runs from start(), from the observed notification and after forget()
 * has done its work. The members are touched on the main thread only, so they need no lock.
 */
#include "Support/SearchPlaces.h"

#include "FileCore/Search/SavedSearchFile.h"
#include "Support/Preferences.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace kestrove {

SearchPlaces& SearchPlaces::shared() {
    static SearchPlaces* places = new SearchPlaces;
    return *places;
}

std::optional<DriveCatalog::Drive> SearchPlaces::drive(const QString& id) const {
    for (const DriveCatalog::Drive& drive : m_drives)
        if (drive.id == id) return drive;
    return std::nullopt;
}

void SearchPlaces::start() {
    if (m_started) return;
    m_started = true;
    NotificationCenter::shared().addObserver(
        Preferences::smartFoldersChanged, [](const Notification&) { SearchPlaces::shared().refresh(); },
        qApp);
    refresh();
}

void SearchPlaces::refresh() {
    const quint64 generation = ++m_generation;
    WorkPools::forPath(SupportPaths::dataHome())->start([generation] {
        QList<QUrl> files = SavedSearchFile::list();
        QList<DriveCatalog::Drive> drives = DriveCatalog::drives();
        QMetaObject::invokeMethod(
            qApp,
            [generation, files = std::move(files), drives = std::move(drives)] {
                SearchPlaces& places = SearchPlaces::shared();
                // With refreshes 4 and 5 both under way, the result of 4 is dropped whichever
                // finishes first.
                if (generation != places.m_generation) return;
                // The post below reaches the observer set in start(), which refreshes again;
                // stopping on equal lists ends that circle.
                if (files == places.m_smartFolders && drives == places.m_drives) return;
                places.m_smartFolders = files;
                places.m_drives = drives;
                NotificationCenter::shared().post(Preferences::smartFoldersChanged);
            },
            Qt::QueuedConnection);
    });
}

void SearchPlaces::forget(const QString& id) {
    const std::optional<DriveCatalog::Drive> found = drive(id);
    if (!found) return;
    // The worker gets its own copy, since m_drives may be replaced meanwhile.
    const DriveCatalog::Drive gone = *found;
    WorkPools::forPath(SupportPaths::dataHome())->start([gone] {
        DriveCatalog::forget(gone);
        QMetaObject::invokeMethod(
            qApp, [] { SearchPlaces::shared().refresh(); }, Qt::QueuedConnection);
    });
}

} // namespace kestrove
