#include "FileOps/Rename/RenamePlan.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace kestrove {

namespace {

// The digits of a value padded with "0" to `count`, "-" in front when negative.
QString padded(int64_t value, int count) {
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(magnitude);
    if (count > digits.size()) digits.prepend(QString(count - digits.size(), QLatin1Char('0')));
    if (value < 0) digits.prepend(QLatin1Char('-'));
    return digits;
}

const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

QString zoneOffset(int seconds, bool colon, bool gmt) {
    if (gmt && seconds == 0) return QStringLiteral("GMT");
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int magnitude = std::abs(seconds) / 60;
    QString text = sign + padded(magnitude / 60, 2) + (colon ? QStringLiteral(":") : QString()) +
                   padded(magnitude % 60, 2);
    return gmt ? QStringLiteral("GMT") + text : text;
}

// One run of a pattern letter, `count` long, for a local date and time.
QString field(QChar letter, int count, const QDateTime& local, const QTimeZone& zone) {
    const QDate d = local.date();
    const QTime t = local.time();
    switch (letter.unicode()) {
    case 'G':
        return count == 4   ? (d.year() > 0 ? QStringLiteral("Anno Domini") : QStringLiteral("Before Christ"))
               : count == 5 ? (d.year() > 0 ? QStringLiteral("A") : QStringLiteral("B"))
                            : (d.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC"));
    case 'y':
    case 'Y':
    case 'u': {
        const int year = d.year();
        if (count == 2) return padded(std::abs(year) % 100, 2);
        return padded(year, count);
    }
    case 'Q':
    case 'q': {
        const int quarter = (d.month() - 1) / 3 + 1;
        if (count <= 2) return padded(quarter, count);
        if (count == 3) return QStringLiteral("Q") + QString::number(quarter);
        if (count == 5) return QString::number(quarter);
        static const char* const ordinals[] = {"1st", "2nd", "3rd", "4th"};
        return QLatin1String(ordinals[quarter - 1]) + QStringLiteral(" quarter");
    }
    case 'M':
    case 'L': {
        const QString month = QLatin1String(monthNames[d.month() - 1]);
        if (count <= 2) return padded(d.month(), count);
        if (count == 3) return month.left(3);
        if (count == 5) return month.left(1);
        return month;
    }
    case 'd':
        return padded(d.day(), count);
    case 'D':
        return padded(d.dayOfYear(), count);
    case 'E':
    case 'e':
    case 'c': {
        // e and c in one or two letters: the day's number in the week, Sunday first.
        if (letter != QLatin1Char('E') && count <= 2) return padded(d.dayOfWeek() % 7 + 1, count);
        const QString day = QLatin1String(dayNames[d.dayOfWeek() - 1]);
        if (count == 4) return day;
        if (count == 5) return day.left(1);
        if (count == 6) return day.left(2);
        return day.left(3);
    }
    case 'a':
        return t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    case 'h':
        return padded(t.hour() % 12 == 0 ? 12 : t.hour() % 12, count);
    case 'H':
        return padded(t.hour(), count);
    case 'K':
        return padded(t.hour() % 12, count);
    case 'k':
        return padded(t.hour() == 0 ? 24 : t.hour(), count);
    case 'm':
        return padded(t.minute(), count);
    case 's':
        return padded(t.second(), count);
    case 'S': {
        // Fractions of a second, cut to `count` digits.
        QString fraction = padded(t.msec(), 3);
        if (count <= 3) return fraction.left(count);
        return fraction + QString(count - 3, QLatin1Char('0'));
    }
    case 'z':
        if (count == 4) return zone.displayName(local, QTimeZone::LongName, QLocale::c());
        return zone.abbreviation(local);
    case 'Z':
        if (count <= 3) return zoneOffset(local.offsetFromUtc(), false, false);
        if (count == 4) return zoneOffset(local.offsetFromUtc(), true, true);
        return local.offsetFromUtc() == 0 ? QStringLiteral("Z")
                                          : zoneOffset(local.offsetFromUtc(), true, false);
    default:
        return QString(count, letter);
    }
}

QString formatDate(const QDateTime& local, const QString& pattern, const QTimeZone& zone) {
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('\'')) {
                out += QLatin1Char('\'');
                i += 2;
                continue;
            }
            // Quoted text runs to the next lone quote ("''" inside is one quote).
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == QLatin1Char('\'')) {
                    if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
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
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            qsizetype end = i;
            while (end < pattern.size() && pattern[end] == c)
                ++end;
            out += field(c, int(std::min<qsizetype>(end - i, 64)), local, zone);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

QString RenamePlan::dateText(Date date, const QString& format, const QTimeZone& zone) {
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(date.unixSeconds() * 1000.0)), zone);
    return formatDate(local, format.isEmpty() ? QStringLiteral("yyyy-MM-dd") : format, zone);
}

} // namespace kestrove
