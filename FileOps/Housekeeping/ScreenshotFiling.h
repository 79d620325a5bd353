#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class UserDefaults;

// Filing of screenshots into month folders: which files are screenshots, the
// names they get and the move itself. The application decides when to file
// (a watcher, a menu command) and records the result; everything here runs
// on any thread and keeps no state.
namespace ScreenshotTidy {

// Whether new screenshots are filed automatically (missing: off).
inline const QString tidySetting = QStringLiteral("TidyScreenshots");
// Days a filed screenshot keeps before its Delete After date; 0 keeps it for ever.
inline const QString keepDaysSetting = QStringLiteral("ScreenshotKeepDays");

// The stored keep span, or 30 when it is missing or not a whole number.
int64_t keepDays(const UserDefaults& defaults);
// The keep spans the menu offers: (title, days).
struct KeepChoice {
    QString title;
    int64_t days = 0;
};
const QList<KeepChoice>& keepChoices();

// The date written with a date pattern ("yyyy-MM-dd HH.mm") in the fixed
// POSIX English locale and the local time zone.
QString format(Date date, const QString& pattern);

// A short heading from recognised text: the first line of 4 to 40
// characters, more than 2 of them letters and letters more than 0.6 of it,
// with the characters that can't stand in a name turned into word breaks and
// at most six words kept. None when no line qualifies.
std::optional<QString> title(const QString& text);

// Whether a file name reads as a screenshot or screen recording in one of
// the languages the desktops name them in.
bool isScreenshotName(const QString& name);
// A plain file with a picture or film extension of the kinds screenshots are
// saved in, and a screenshot name.
bool qualifies(const FileItem& item);

// "Screenshot 2024-03-02 09.05[ <title>].<ext>" (no "." when the extension is empty).
QString filedName(Date date, const std::optional<QString>& title, const QString& extension);

// Where screenshots are saved: the desktop's screenshot folder under the
// user's Pictures folder ("Screenshots"), else the Desktop when there is none.
QUrl defaultSource();
// Where they are filed: Pictures/Screenshots.
QUrl defaultDestination();

// The outcome of one filing: the record (kind move: the month folders made
// and the moves, with the failures) and the new URLs of the filed items.
struct Filing {
    OperationRecordPtr record;
    QList<QUrl> filed;
};
// Reads the heading of a picture (none: no title).
using TitleReader = std::function<std::optional<QString>(const QUrl&)>;

// What a filing tells while it works, on its own thread.
struct FilingWatch {
    // Before each item: how many are done, of how many, and the item's name.
    std::function<void(int64_t done, int64_t total, const QString& name)> progress;
    // Asked before each item; true leaves the rest where they are.
    std::function<bool()> stopped;
};

// Files each item into destination/<yyyy-MM of its creation date>/ under
// its filed name (numbered when taken). An item on another disk than its
// month folder is copied, checked and only then removed, with the crash
// journal of such moves (MoveAcross). With `keepDays` above 0 each filed
// item gets the Delete After date `keepDays` calendar days after `now` (a
// failure to write it is ignored). A month folder that can't be made or a
// move that fails becomes a failure of the record; the others go on. A stop
// sets the record's `wasCancelled`.
Filing file(const QList<QUrl>& items, const QUrl& destination, int64_t keepDays, Date now,
            const TitleReader& titleOf, const FilingWatch& watch = {});

} // namespace ScreenshotTidy
} // namespace kestrove
