#include "FileCore/Remote/HTTPDate.h"

#include "FileCore/Remote/RemoteText.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace kestrove::HTTPDate {

namespace {

const QStringList shortDays{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                            QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                            QStringLiteral("Sun")};
const QStringList longDays{QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                           QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                           QStringLiteral("Sunday")};
const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                         QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                         QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                         QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};

int monthNumber(const QString& name) {
    for (int i = 0; i < months.size(); ++i)
        if (months[i].compare(name, Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

bool isDay(const QString& name, const QStringList& list) {
    for (const QString& d : list)
        if (d.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A zone written as a name or as a numeric offset; seconds east of UTC.
std::optional<int> zoneOffset(const QString& zone) {
    const QString z = zone.toUpper();
    if (z == u"GMT" || z == u"UTC" || z == u"UT" || z == u"Z") return 0;
    static const QRegularExpression numeric(QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{2}):?(\\d{2})$"));
    const auto m = numeric.match(z);
    if (!m.hasMatch()) return std::nullopt;
    const int seconds = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60;
    return m.captured(1) == u"-" ? -seconds : seconds;
}

std::optional<Date> make(int year, int month, int day, const QString& time, int offset) {
    static const QRegularExpression clock(QStringLiteral("^(\\d{2}):(\\d{2}):(\\d{2})$"));
    const auto m = clock.match(time);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(year, month, day);
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid() || !t.isValid()) return std::nullopt;
    const QDateTime dt(date, t, Qt::UTC);
    return Date::fromUnix(double(dt.toSecsSinceEpoch() - offset));
}

// A field of `min` to `max` ASCII digits.
std::optional<int> number(const QString& s, qsizetype min, qsizetype max) {
    if (s.size() < min || s.size() > max) return std::nullopt;
    const auto n = RemoteText::parseCount(QStringView(s));
    return n ? std::optional<int>(int(*n)) : std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Date> preferred(const QString& text) {
    const QStringList p = text.split(u' ', Qt::SkipEmptyParts);
    if (p.size() != 6 || !p[0].endsWith(u',') || !isDay(p[0].chopped(1), shortDays)) return std::nullopt;
    const auto day = number(p[1], 1, 2);
    const auto year = number(p[3], 4, 4);
    const int month = monthNumber(p[2]);
    const auto zone = zoneOffset(p[5]);
    if (!day || !year || !month || !zone) return std::nullopt;
    return make(*year, month, *day, p[4], *zone);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Date> obsolete(const QString& text) {
    const QStringList p = text.split(u' ', Qt::SkipEmptyParts);
    if (p.size() != 4 || !p[0].endsWith(u',') || !isDay(p[0].chopped(1), longDays)) return std::nullopt;
    const QStringList d = p[1].split(u'-');
    if (d.size() != 3) return std::nullopt;
    const auto day = number(d[0], 1, 2);
    const auto shortYear = number(d[2], 2, 2);
    const int month = monthNumber(d[1]);
    const auto zone = zoneOffset(p[3]);
    if (!day || !shortYear || !month || !zone) return std::nullopt;
    // Two-digit years fall in the 100 years starting 80 years ago.
    const int start = QDate::currentDate().year() - 80;
    int year = (start / 100) * 100 + *shortYear;
    if (year < start) year += 100;
    return make(year, month, *day, p[2], *zone);
}

// "Sun Nov  6 08:49:37 1994" (C library form, GMT)
std::optional<Date> asctime(const QString& text) {
    const QStringList p = text.split(u' ', Qt::SkipEmptyParts);
    if (p.size() != 5 || !isDay(p[0], shortDays)) return std::nullopt;
    const auto day = number(p[2], 1, 2);
    const auto year = number(p[4], 4, 4);
    const int month = monthNumber(p[1]);
    if (!day || !year || !month) return std::nullopt;
    return make(*year, month, *day, p[3], 0);
}

// "2024-01-02T03:04:05.123Z", "2024-01-02T03:04:05+02:00"
std::optional<Date> iso8601(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(
            "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d+))?(Z|[+-]\\d{2}:\\d{2})$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const auto zone = zoneOffset(m.captured(6));
    if (!zone) return std::nullopt;
    auto date =
        make(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4), *zone);
    if (!date) return std::nullopt;
    if (const QString fraction = m.captured(5); !fraction.isEmpty())
        *date = date->addingSeconds(QStringLiteral("0.%1").arg(fraction).toDouble());
    return date;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<Date> parse(const QString& text) {
    const QString t = trimSpacesAndTabs(text);
    if (auto d = preferred(t)) return d;
    if (auto d = obsolete(t)) return d;
    if (auto d = asctime(t)) return d;
    return iso8601(text.trimmed());
}

} // namespace kestrove::HTTPDate
