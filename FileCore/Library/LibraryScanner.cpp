#include "FileCore/Library/LibraryScanner.h"

// Interface only for now; the walk lands with the Library scanner.
namespace kestrove {

const QSet<QString>& LibraryScanner::skippedFolders() {
    static const QSet<QString> names;
    return names;
}

LibraryScanner::Result LibraryScanner::scan(const QStringList&, const std::function<bool()>&,
                                            const std::function<void(qsizetype)>&) const {
    return {};
}

} // namespace kestrove
