#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <ctime>
#include <optional>

namespace kestrove {

class TrashCan;

// The dates of photos: when they were taken (their EXIF), the date written
// in their names and their file dates, and the ways to put them right. Every
// function reads or writes the disk: call it on a worker unless it is short.
namespace PhotoDates {

// Two dates further apart than this disagree.
inline constexpr double tolerance = 86400;

struct Row {
    QUrl url;
    std::optional<Date> taken;  // from the picture's metadata
    std::optional<Date> inName; // written in the file name
    Date created;
    Date modified;
    int64_t bytes = 0;

    // The date the photo is known by: taken, else the one in its name.
    std::optional<Date> best() const { return taken ? taken : inName; }
    // The file's modification date is more than a day away from the best
    // date. (The creation date of a file cannot be set on this system, so it
    // cannot be put right and is not compared.)
    bool mismatched() const;
    bool operator==(const Row&) const = default;
};

// Whether a file name names a picture: an image type other than SVG and ICO.
bool isPicture(const QString& name);
// One row per visible regular picture file in the folder (and below it when
// `recursive`), ordered by the best date, else the creation date, earliest
// first. A folder that cannot be read gives none.
QList<Row> rows(const QUrl& folder, bool recursive);
// EXIF DateTimeOriginal, else DateTimeDigitized, else the image's DateTime,
// read as local wall-clock time; none without.
std::optional<Date> dateTaken(const QUrl& url);
// The date written in a file name ("IMG_20230514_153012.jpg",
// "Screenshot 2023-05-14 at 15.30.12.png", "2023-05-14.jpg"), or none.
std::optional<Date> dateInName(const QString& name);
// Sets the file's modification (and access) date; 0, or the error number
// when refused.
int setFileDates(const QUrl& url, Date date);
// A file's access and modification times as they are now (none when it
// can't be read), and putting them back; 0 or the error number.
struct FileTimes {
    QUrl url;
    std::optional<struct timespec> accessed;
    std::optional<struct timespec> modified;
};
FileTimes fileTimes(const QUrl& url);
int restoreFileTimes(const FileTimes& times);
// Writes the date into the picture's metadata without re-encoding it: the
// rewritten picture takes the file's place, the old one goes to the Trash
// (steps added to `record`), and the file dates become the date. Throws
// kestrove::Error with a sentence for the user when the picture can't be
// changed.
void setDateTaken(const QUrl& url, Date date, OperationRecord& record, const TrashCan& trash);

} // namespace PhotoDates
} // namespace kestrove
