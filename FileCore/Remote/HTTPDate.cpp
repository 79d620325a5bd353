#include "FileCore/Remote/HTTPDate.h"

#include <QDateTime>
#include <QRegularExpression>

#include <curl/curl.h>

namespace kestrove::HTTPDate {

namespace {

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

// The forms of HTTP header fields ("Sun, 06 Nov 1994 08:49:37 GMT", the
// obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and the C library's "Sun Nov  6
// 08:49:37 1994"), read by libcurl. Its answer -1 stands both for a failure
// and for the last second of 1969, which no server sends.
std::optional<Date> httpForm(const QString& text) {
    const QByteArray latin1 = text.toLatin1();
    if (latin1.isEmpty() || latin1.contains('\0')) return std::nullopt;
    const time_t seconds = curl_getdate(latin1.constData(), nullptr);
    if (seconds == time_t(-1)) return std::nullopt;
    return Date::fromUnix(double(seconds));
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

} // namespace

std::optional<Date> parse(const QString& text) {
    if (auto d = iso8601(text.trimmed())) return d;
    return httpForm(text);
}

} // namespace kestrove::HTTPDate
