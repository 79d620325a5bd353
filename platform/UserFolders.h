#pragma once

#include <QStandardPaths>
#include <QString>

namespace kestrove {

// The user's own folders named in user-dirs.dirs (Desktop, Documents,
// Downloads, Music, Pictures, Videos, Public, Templates): the answers
// QStandardPaths gives for them, from one reading of the file that is kept.
// The file is read again only once the home or config folder named by the
// environment changes or a watch on the config folder reports the file
// written, moved or removed; a caller never reads it while the kept answer
// holds. Safe from any thread.
namespace UserFolders {

// QStandardPaths::writableLocation(location), for these folders from the
// kept answer; other locations are passed on.
QString writableLocation(QStandardPaths::StandardLocation location);

// Reads the file now on the calling thread, unless the kept answer holds:
// a worker at launch, so that the window's first callers find it read.
void readAhead();

// How many times the file has been read, for tests.
int readsForTesting();

} // namespace UserFolders
} // namespace kestrove
