#pragma once

#include "FileOps/Housekeeping/ScreenshotFiling.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <optional>

class QMenu;

namespace kestrove {

// Screenshot filing in the application: watching the screenshot folder while
// "TidyScreenshots" is on, filing what arrives once it has settled, filing
// everything on request and the Tools › Screenshots submenu. Main thread only.
namespace ScreenshotTidy {

// Replace the folders (self-checks, tests); none by default.
inline std::optional<QUrl> sourceOverride;
inline std::optional<QUrl> destinationOverride;
QUrl source();
QUrl destination();

// Applies the setting: starts watching the source folder (what is already
// there stays; the folder is read on a worker and watching begins once it
// was) or stops.
void start();
// Files the settled screenshots that arrived since watching began (the
// folder is read on a worker).
void tidyNew();
// Files every screenshot of the source folder now, or says there is none
// (once a worker has read the folder).
void tidyAll();
// Files the items on a worker; `completion` gets their new URLs on the main thread.
void tidy(const QList<QUrl>& items, std::function<void(const QList<QUrl>&)> completion = {});
// Whether the folder is being watched (from the end of its first reading).
bool isWatching();

// Rebuilds the Screenshots submenu (each time it opens).
void fillMenu(QMenu* menu);

} // namespace ScreenshotTidy
} // namespace kestrove
