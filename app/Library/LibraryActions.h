#pragma once

#include "FileCore/Search/DriveCatalog.h"
#include "FileCore/Search/SearchQuery.h"

#include <QUrl>
#include <functional>

namespace kestrove {

// How the Library page reaches the pane that shows it. The pane fills these
// when it builds the page; the page hands them to its cards and rows. An
// unset callback does nothing.
struct LibraryActions {
    // Opens the file with its default application.
    std::function<void(const QUrl& file)> open;
    // Hides the page and shows the file in the pane.
    std::function<void(const QUrl& file)> reveal;
    // Shows or closes the preview panel for the file.
    std::function<void(const QUrl& file)> quickLook;
    // Hides the page and shows the drive's catalogue filtered by the query.
    std::function<void(const DriveCatalog::Drive& drive, const SearchQuery& query)> showDisk;
};

} // namespace kestrove
