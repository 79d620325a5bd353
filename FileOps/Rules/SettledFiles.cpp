#include "FileOps/Rules/SettledFiles.h"

#include <QStringList>
#include <algorithm>

namespace kestrove::SettledFiles {

double quietNeeded(double sinceChange) {
    if (sinceChange < 60.0) return 15.0;
    if (sinceChange < 600.0) return 5.0;
    return 3.0;
}

bool isArrivingName(const QString& name) {
    static const QStringList inProgress{QStringLiteral("crdownload"), QStringLiteral("part"),
                                        QStringLiteral("download"),   QStringLiteral("partial"),
                                        QStringLiteral("tmp"),        QStringLiteral("opdownload")};
    return inProgress.contains(FileItem::extensionOf(name));
}

std::optional<double> waitBefore(const FileItem& item, Date now) {
    if (isArrivingName(item.name)) return std::nullopt;
    const double ahead = -now.secondsSince(item.modified);
    // A date set well ahead of the clock (a camera's, an archive's) is not
    // the mark of a write going on.
    if (ahead > 60.0) return 0.0;
    const double since = std::max(0.0, -ahead);
    return std::max(0.0, quietNeeded(since) - since);
}

bool isSettled(const FileItem& item, Date now) {
    const std::optional<double> wait = waitBefore(item, now);
    return wait && *wait == 0.0;
}

} // namespace kestrove::SettledFiles
