/*
 * Writes dates through ICU in a locale's own order, from a skeleton of wanted fields or in the
 * medium style. The free functions open a formatter on each call, while Pattern opens one when
 * constructed and keeps it for repeated use. Times are handed over as UTC and the formatters are
 * opened for UTC; the two must stay matched, or a day could shift. Where ICU can't supply a
 * formatter, QLocale writes the text.
 */
#include "FileCore/LocaleDates.h"

#include <QDateTime>
#include <QTimeZone>
#include <memory>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

namespace kestrove::LocaleDates {

namespace {

// ICU's name of the locale; the C locale writes as American English does.
QByteArray localeId(const QLocale& locale) {
    if (locale.language() == QLocale::C) return QByteArrayLiteral("en_US");
    return locale.name().toLatin1();
}

// The pointer leads into the string's own buffer, so the string must outlive the ICU call and stay
// unchanged during it.
const UChar* utf16(const QString& text) {
    return reinterpret_cast<const UChar*>(text.utf16());
}

// Noon of the day in UTC, formatted in UTC: the fields are the day's own
// whatever the machine's time zone.
UDate noonOf(const QDate& date) {
    return UDate(QDateTime(date, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
}

QString formatted(UDateFormat* format, const QDate& date) {
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    const int32_t length = udat_format(format, noonOf(date), buffer, 256, nullptr, &status);
    // A text too long for the buffer sets a failure status. One of exactly 256 units has no
    // terminator but is still whole, as the string is built from the length.
    if (U_FAILURE(status) || length > 256) return {};
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
struct GeneratorCloser {
    void operator()(UDateTimePatternGenerator* generator) const { udatpg_close(generator); }
};

const QString utc = QStringLiteral("UTC");

} // namespace

// The skeleton names fields, not their order: "yMMMMd" becomes "MMMM d, y" in American English and
// "d. MMMM y" in German. An invalid date gives an empty text.
QString day(const QDate& date, const char* skeleton, const QLocale& locale) {
    if (!date.isValid()) return {};
    const QByteArray id = localeId(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, GeneratorCloser> generator(udatpg_open(id.constData(), &status));
    if (U_FAILURE(status)) return locale.toString(date, QLocale::LongFormat);
    const QString fields = QString::fromLatin1(skeleton);
    UChar pattern[128];
    const int32_t length =
        udatpg_getBestPattern(generator.get(), utf16(fields), int32_t(fields.size()), pattern, 128, &status);
    // A pattern that doesn't fit the buffer is treated like any other ICU failure.
    if (U_FAILURE(status) || length > 128) return locale.toString(date, QLocale::LongFormat);
    std::unique_ptr<UDateFormat, FormatCloser> format(udat_open(
        UDAT_PATTERN, UDAT_PATTERN, id.constData(), utf16(utc), int32_t(utc.size()), pattern, length, &status));
    if (U_FAILURE(status)) return locale.toString(date, QLocale::LongFormat);
    return formatted(format.get(), date);
}

// The style settles the pattern, so none is passed: the null pointer and -1 fill its place.
QString mediumDate(const QDate& date, const QLocale& locale) {
    if (!date.isValid()) return {};
    const QByteArray id = localeId(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, FormatCloser> format(
        udat_open(UDAT_NONE, UDAT_MEDIUM, id.constData(), utf16(utc), int32_t(utc.size()), nullptr, -1, &status));
    if (U_FAILURE(status)) return locale.toString(date, QLocale::ShortFormat);
    return formatted(format.get(), date);
}

struct Pattern::Format {
    std::unique_ptr<UDateFormat, FormatCloser> format;
};

// Finds the pattern and opens the formatter once. Each early return skips setting m_format, which
// format tests before it uses ICU.
Pattern::Pattern(const char* skeleton, const QLocale& locale)
    : m_locale(locale) {
    const QByteArray id = localeId(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, GeneratorCloser> generator(udatpg_open(id.constData(), &status));
    if (U_FAILURE(status)) return;
    const QString fields = QString::fromLatin1(skeleton);
    UChar pattern[128];
    const int32_t length =
        udatpg_getBestPattern(generator.get(), utf16(fields), int32_t(fields.size()), pattern, 128, &status);
    if (U_FAILURE(status) || length > 128) return;
    std::unique_ptr<UDateFormat, FormatCloser> format(udat_open(
        UDAT_PATTERN, UDAT_PATTERN, id.constData(), utf16(utc), int32_t(utc.size()), pattern, length, &status));
    if (U_FAILURE(status)) return;
    m_format = new Format{std::move(format)};
}

Pattern::~Pattern() {
    delete m_format;
}

QString Pattern::format(const QDateTime& wallClock) const {
    if (!wallClock.isValid()) return {};
    // With no formatter the locale's short form stands in, so a valid time still gives a text.
    if (!m_format) return m_locale.toString(wallClock, QLocale::ShortFormat);
    // The wall-clock fields as a time in UTC, formatted in UTC.
    const QDateTime fields(wallClock.date(), wallClock.time(), QTimeZone::utc());
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    const int32_t length = udat_format(m_format->format.get(), UDate(fields.toMSecsSinceEpoch()), buffer, 256,
                                       nullptr, &status);
    if (U_FAILURE(status) || length > 256) return m_locale.toString(wallClock, QLocale::ShortFormat);
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

} // namespace kestrove::LocaleDates
