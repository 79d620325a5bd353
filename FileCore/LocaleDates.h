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

// The fields of an ICU skeleton, as `day` arranges them, made ready once and
// reused for many dates and times ("dMMMy" gives "Mar 5, 2024" in American
// English and "5. März 2024" in German; "EEEHHmm" gives "Tue 09:05"). The
// fields are written as given, in no time zone. One thread at a time.
class Pattern {
public:
    Pattern(const char* skeleton, const QLocale& locale);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    QString format(const QDateTime& wallClock) const;

private:
    struct Format;
    Format* m_format = nullptr; // none when ICU has no pattern for the locale
    QLocale m_locale;           // the locale's short format is used then
};

} // namespace LocaleDates
} // namespace kestrove
