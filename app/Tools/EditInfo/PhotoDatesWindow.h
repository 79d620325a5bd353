#pragma once

#include "Tools/EditInfo/PhotoDates.h"
#include "Tools/ToolKit/ReviewList.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The Fix Photo Dates page: the pictures directly in one folder on a review
// page ("photo-dates"), those whose file dates disagree with when they were
// taken ticked, and three ways to repair the ticked ones. Main thread only.
namespace PhotoDatesWindow {

inline constexpr const char* toolIdentifier = "photo-dates";

// The one page model and the folder the page shows (none until first shown).
ReviewModel& model();
std::optional<QUrl> folder();

// Shows the page for the folder and loads its rows.
void show(const QUrl& folder);
// Reads the remembered folder's rows again on a worker.
void reload();
// The page's row for a photo.
ReviewModel::Row row(const PhotoDates::Row& photo);

// Gives each file its date taken (else the date in its name) as its file
// date, as one undo step; warns about the photos without a date.
void useTaken(const QList<QUrl>& urls);
// Asks for an amount of hours or days and moves each date taken by it.
void shift(const QList<QUrl>& urls);
// Asks for a date, offering the first photo's (read on a worker), and makes
// it every photo's date taken.
void setTaken(const QList<QUrl>& urls);
// Writes the dates into the photos on a worker, records and reports the
// result, then reloads.
void rewrite(const QList<QUrl>& urls, std::function<std::optional<Date>(const QUrl&)> date);

// The typed shift in seconds ("−2" hours is -7200); none for text that is
// not a finite non-zero number.
std::optional<double> shiftSeconds(const QString& text, bool days);
// The warning about photos without any date.
QString missingMessage(int count);
QString missingText(int count);
// Reads and rewrites still running on workers.
int pendingWork();

} // namespace PhotoDatesWindow
} // namespace kestrove
