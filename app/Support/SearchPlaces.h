#pragma once

#include "FileCore/Search/DriveCatalog.h"

#include <QList>
#include <QUrl>
#include <optional>

namespace kestrove {

// What the sidebar lists of the search subsystem, the saved-search files and
// the catalogued drives, read off the main thread and kept here, so a
// sidebar rebuild never waits for the disk. Read again on
// "KestroveSmartFoldersChanged"; when something changed, that notification
// is posted once more for the sidebars to rebuild from the new lists.
// Main thread only.
class SearchPlaces {
public:
    static SearchPlaces& shared();

    const QList<QUrl>& smartFolders() const { return m_smartFolders; }
    const QList<DriveCatalog::Drive>& drives() const { return m_drives; }
    std::optional<DriveCatalog::Drive> drive(const QString& id) const;

    // Starts observing and reads both lists.
    void start();
    void refresh();
    // Forgets a drive's catalogue off the main thread, then reads again.
    void forget(const QString& id);

private:
    SearchPlaces() = default;
    QList<QUrl> m_smartFolders;
    QList<DriveCatalog::Drive> m_drives;
    quint64 m_generation = 0;
    bool m_started = false;
};

} // namespace kestrove
