#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace kestrove {

// Dates written the way a locale writes them, through ICU: the locale's own
// arrangement and words for a set of fields, or one of its date styles.
namespace LocaleDates {

// The day with the fields of an ICU skeleton ("EEEE" weekday, "d" day of
// month, "MMMM" month name, "MMM" short month, "y" year) in the order,
// separators and words of the locale: "EEEEdMMMM" gives "Sunday, June 8" in
// American English and "Sonntag, 8. Juni" in German.
QString day(const QDate& date, const char* skeleton, const QLocale& locale = QLocale());
// The locale's medium date style: "Jan 5, 2024", "05.01.2024", "5 janv. 2024".
QString mediumDate(const QDate& date, const QLocale& locale = QLocale());

} // namespace LocaleDates
} // namespace kestrove
