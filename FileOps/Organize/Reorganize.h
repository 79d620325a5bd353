#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <optional>

namespace kestrove {

class TrashCan;

// Three one-shot reshapings of one folder: flatten its subfolders into it,
// deal its items out over numbered part folders, or file its loose files into
// dated folders. None replaces anything (every moved item gets a free name in
// its destination) and none throws: each returns one record of kind `move`
// listing the folders it made, the items it moved and the folders it
// trashed, in order, with the moves that failed, so that one undo reverses
// the whole change. Each plans all its moves first and notes them in the
// operation journal before it makes a folder or moves an item (a move that
// must take another free name is noted again first), so that a run cut short
// is rolled back at the next launch. Synchronous on the caller's thread; the
// caller records.
namespace Reorganize {

// The folder levels of a date: "yyyy", "yyyy/MM", "yyyy/MM/dd" (each "/"
// separates one level).
enum class DatePattern : uint8_t { year = 0, yearMonth = 1, yearMonthDay = 2 };
inline constexpr std::array<DatePattern, 3> allDatePatterns = {DatePattern::year, DatePattern::yearMonth,
                                                               DatePattern::yearMonthDay};
QString toString(DatePattern pattern);
// The folder names a date makes under the pattern, in the local time zone
// ("2024", "03", "07").
QStringList dateFolders(Date date, DatePattern pattern);

// Moves every item below the folder's subfolders (at any depth) up into the
// folder; subfolders left with nothing but ".DS_Store" go to the Trash,
// deepest first. Links and packages are moved, never entered.
OperationRecordPtr flatten(const QUrl& folder, const TrashCan& trash);
// Deals the folder's visible items (folders first, then by name) out over
// "Part 1", "Part 2" … of `size` items each. Items whose names begin with
// "Part " stay, and an existing part folder receives its run.
OperationRecordPtr split(const QUrl& folder, int64_t size);
// Files the folder's visible files into date folders: a photo's capture date,
// else the modification date.
OperationRecordPtr sortByDate(const QUrl& folder, DatePattern pattern);

// The date a photo was taken (EXIF DateTimeOriginal, local time), or none.
// Reads only the picture's metadata, never its pixels.
std::optional<Date> captureDate(const QUrl& file);

} // namespace Reorganize
} // namespace kestrove
