#pragma once

#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QString>
#include <optional>

namespace kestrove {

// When a file that arrived in a folder may be moved or offered for sorting:
// the one test that the folder rules and the Downloads Inbox share. A file is
// settled when its name doesn't mark a download or copy in progress and its
// last change lies at least one quiet time back. The quiet time grows the
// more recently the file changed, so that a writer that closes the file
// between its writes (a downloader retrying every few seconds) is not taken
// half-way through. The caller that moves the file reads it once more a
// moment later and takes it only when its size and dates held.
namespace SettledFiles {

// Seconds a file must have stood unchanged, by the seconds since its last
// change: 15 for a file changed in the last minute, 5 for one changed in the
// last ten, 3 for older ones.
double quietNeeded(double sinceChange);
// Whether the name marks a download or copy still in progress: an extension
// such as ".part", ".crdownload", ".download", ".partial", ".tmp" or
// ".opdownload", in any case.
bool isArrivingName(const QString& name);
// The seconds until the item counts as settled: 0 when it does now, none when
// its name says it is still arriving. A file whose modification date lies
// up to a minute ahead of `now` counts as changed now; one dated further
// ahead is settled (a date set, not a write going on).
std::optional<double> waitBefore(const FileItem& item, Date now);
// waitBefore gives 0.
bool isSettled(const FileItem& item, Date now);

} // namespace SettledFiles
} // namespace kestrove
