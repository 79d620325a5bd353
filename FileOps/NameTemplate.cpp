/*
 * Turns a moment into text for a name by following a date pattern in a given time zone. ICU does
 * the work where it can: the zone is first put in a form ICU accepts, then a formatter is taken
 * from a small per-thread cache or opened, and its output is copied into a QString. When ICU
 * refuses the pattern or fails to format, a hand-written walk over the same pattern produces the
 * text instead, with English names from the tables here. The cache is the only state kept between
 * calls, so calls on different threads share nothing.
 */
#include "FileOps/NameTemplate.h"

#include <QDateTime>
#include <array>
#include <cstdlib>
#include <memory>
#include <unicode/ucal.h>
#include <unicode/udat.h>

namespace kestrove {

namespace NameTemplate {

namespace {

constexpr std::array<const char*, 12> monthNames{"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
// Monday first, to match QDate::dayOfWeek, which runs from 1 (Monday) to 7 (Sunday); callers
// subtract 1.
constexpr std::array<const char*, 7> dayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};

// The width is a minimum and counts digits only, since the sign goes in front after padding: -5 at
// width 3 gives "-005", and 2024 at width 2 stays "2024".
QString padded(qint64 value, int width) {
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    if (digits.size() < width) digits.prepend(QString(width - digits.size(), u'0'));
    return negative ? u'-' + digits : digits;
}

// Four letters in the pattern give the full name, five or more its first letter, and fewer than
// four the first three: "September" becomes "Sep" or "S".
QString named(const char* name, int count) {
    const QString text = QLatin1String(name);
    if (count == 4) return text;
    if (count >= 5) return text.left(1);
    return text.left(3);
}

// The sign is taken before the absolute value, so hours and minutes are split from a positive
// number: -12600 seconds is 210 minutes, hence "-0330". Seconds beyond a whole minute are dropped.
QString offsetText(int seconds, bool colon, bool zForZero) {
    if (seconds == 0 && zForZero) return QStringLiteral("Z");
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int minutes = std::abs(seconds) / 60;
    return sign + padded(minutes / 60, 2) + (colon ? QStringLiteral(":") : QString()) +
           padded(minutes % 60, 2);
}

// Writes one run of the same pattern letter; `count` is the length of that run and picks between
// number, short and long forms. `when` must already be in the target zone, as its fields are read
// as they stand.
QString field(QChar letter, int count, const QDateTime& when) {
    const QDate day = when.date();
    const QTime time = when.time();
    switch (letter.unicode()) {
    case 'G':
        return day.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC");
    case 'y':
    case 'Y':
    case 'u':
        // Only a run of exactly two cuts the year, 2024 to "24"; other lengths are a minimum
        // width.
        if (count == 2) return padded(std::abs(day.year()) % 100, 2);
        return padded(day.year(), count);
    case 'Q':
    case 'q': {
        // Integer division groups the months by three: August gives (8 - 1) / 3 + 1 = 3.
        const int quarter = (day.month() - 1) / 3 + 1;
        if (count <= 2) return padded(quarter, count);
        if (count == 3) return QStringLiteral("Q%1").arg(quarter);
        static const char* const quarters[] = {"1st quarter", "2nd quarter", "3rd quarter", "4th quarter"};
        return QLatin1String(quarters[quarter - 1]);
    }
    case 'M':
    case 'L':
        if (count <= 2) return padded(day.month(), count);
        return named(monthNames[size_t(day.month() - 1)], count);
    case 'w':
        return padded(day.weekNumber(), count);
    case 'd':
        return padded(day.day(), count);
    case 'D':
        return padded(day.dayOfYear(), count);
    case 'E':
        return named(dayNames[size_t(day.dayOfWeek() - 1)], count);
    case 'e':
    case 'c':
        // Numeric day of the week, Sunday first (the POSIX locale's week).
        if (count <= 2) return padded(day.dayOfWeek() % 7 + 1, count);
        // The names count from Monday although the numbers above count from Sunday, so the index
        // is formed differently.
        return named(dayNames[size_t(day.dayOfWeek() - 1)], count);
    case 'a':
        return time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    case 'h':
        // Midnight and noon both leave remainder 0 and are written as 12; 13 becomes 1.
        return padded(time.hour() % 12 == 0 ? 12 : time.hour() % 12, count);
    case 'H':
        return padded(time.hour(), count);
    case 'K':
        return padded(time.hour() % 12, count);
    case 'k':
        return padded(time.hour() == 0 ? 24 : time.hour(), count);
    case 'm':
        return padded(time.minute(), count);
    case 's':
        return padded(time.second(), count);
    case 'S': {
        // Padding to three digits comes first so that the leading digit is tenths: 45 ms is "045",
        // cut to "04" for two letters and extended to "04500" for five. Nothing is rounded.
        QString fraction = padded(time.msec(), 3);
        if (count <= 3) return fraction.left(count);
        return fraction + QString(count - 3, u'0');
    }
    case 'Z':
        if (count <= 3) return offsetText(when.offsetFromUtc(), false, false);
        if (count == 4) return QStringLiteral("GMT") + offsetText(when.offsetFromUtc(), true, false);
        return offsetText(when.offsetFromUtc(), true, true);
    case 'x':
        // `x` and `X` differ only at offset zero, where `X` writes "Z" and `x` writes "+0000" or
        // "+00:00".
        return offsetText(when.offsetFromUtc(), count >= 3, false);
    case 'X':
        return offsetText(when.offsetFromUtc(), count >= 3, true);
    case 'z':
        return when.timeZoneAbbreviation();
    default:
        return QString(count, letter);
    }
}

// The pattern written field by field, for when ICU can't take it.
QString formatByHand(const QString& pattern, Date date, const QTimeZone& zone) {
    const QDateTime when = date.toDateTime().toTimeZone(zone);
    QString out;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    while (i < n) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // Tested before quoted text is opened; otherwise '' would count as an empty quotation
            // and the quote would be lost.
            if (i + 1 < n && pattern[i + 1] == u'\'') {
                out += u'\'';
                i += 2;
                continue;
            }
            // Quoted text up to the closing quote ('' inside is one quote).
            ++i;
            // A quotation without a closing quote runs to the end of the pattern. 'o''clock' comes
            // out as o'clock.
            while (i < n) {
                if (pattern[i] == u'\'') {
                    if (i + 1 < n && pattern[i + 1] == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern[i++];
            }
            continue;
        }
        // Only ASCII letters are fields. The whole run is taken at once, so "yyyyMMdd" makes three
        // calls to `field`, with counts 4, 2 and 2.
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            int count = 0;
            while (i < n && pattern[i] == c) {
                ++count;
                ++i;
            }
            out += field(c, count, when);
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The pointer belongs to `text` and is good only while that string lives unchanged.
const UChar* utf16(const QString& text) {
    return reinterpret_cast<const UChar*>(text.utf16());
}

// The zone as ICU names it: its own identifier when ICU knows it, else the
// fixed offset it has at `when` ("GMT+05:30").
QString icuZone(const QTimeZone& zone, const QDateTime& when) {
    const QString id = QString::fromUtf8(zone.id());
    if (!id.isEmpty()) {
        // The canonical name is not used; the call only tells whether ICU knows the identifier as
        // a system zone.
        UChar canonical[128];
        UBool isSystem = false;
        UErrorCode status = U_ZERO_ERROR;
        ucal_getCanonicalTimeZoneID(utf16(id), int32_t(id.size()), canonical, 128, &isSystem, &status);
        if (U_SUCCESS(status) && isSystem) return id;
    }
    // The offset is the one in force on that date, daylight saving included, so one zone can give
    // different texts, and so different cached formatters, in summer and winter.
    const int offset = zone.offsetFromUtc(when);
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("GMT%1%2:%3")
        .arg(QChar(offset < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// ICU's formatter for a pattern and zone in the POSIX English locale; the
// last few of this thread are kept, since a plan formats one pattern for
// many items. None when ICU refuses the pattern.
UDateFormat* icuFormat(const QString& pattern, const QString& zone) {
    struct Entry {
        QString pattern;
        QString zone;
        std::unique_ptr<UDateFormat, FormatCloser> format;
    };
    // One cache per thread, so no lock is needed. The returned formatter belongs to its slot and
    // lasts only until this thread reuses that slot: callers use it at once and don't close it.
    thread_local std::array<Entry, 8> entries;
    thread_local size_t next = 0;
    for (const Entry& entry : entries)
        if (entry.format && entry.pattern == pattern && entry.zone == zone) return entry.format.get();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* opened = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", utf16(zone),
                                    int32_t(zone.size()), utf16(pattern), int32_t(pattern.size()), &status);
    // A refusal is not remembered; the next call with the same pattern asks ICU again.
    if (U_FAILURE(status)) {
        if (opened) udat_close(opened);
        return nullptr;
    }
    // Slots are reused in turn, not by last use. The assignment closes the formatter that was in
    // the slot.
    Entry& entry = entries[next];
    next = (next + 1) % entries.size();
    entry = Entry{pattern, zone, std::unique_ptr<UDateFormat, FormatCloser>(opened)};
    return opened;
}

} // namespace

QString formatDate(const QString& pattern, Date date, const QTimeZone& zone) {
    const QDateTime when = date.toDateTime();
    if (UDateFormat* format = icuFormat(pattern, icuZone(zone, when))) {
        // ICU counts milliseconds since 1970, not seconds.
        const UDate instant = UDate(date.unixSeconds() * 1000.0);
        UErrorCode status = U_ZERO_ERROR;
        std::array<UChar, 256> buffer;
        const int32_t length =
            udat_format(format, instant, buffer.data(), int32_t(buffer.size()), nullptr, &status);
        // A result of exactly 256 units has no room for a terminator, which ICU reports as a
        // warning, not a failure; the explicit length makes the terminator unnecessary.
        if (U_SUCCESS(status) && length <= int32_t(buffer.size()))
            return QString(reinterpret_cast<const QChar*>(buffer.data()), length);
        // On overflow ICU still returns the full length, so the second call gets a buffer of just
        // that size. The status is reset first because ICU functions do nothing when handed a
        // failed one.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            QString out(length, Qt::Uninitialized);
            status = U_ZERO_ERROR;
            udat_format(format, instant, reinterpret_cast<UChar*>(out.data()), length, nullptr, &status);
            if (U_SUCCESS(status)) return out;
        }
    }
    return formatByHand(pattern, date, zone);
}

} // namespace NameTemplate

} // namespace kestrove
