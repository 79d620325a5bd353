/*
 * Stores, reads and words the date after which an item is to be deleted. A date has two homes,
 * chosen by whether `linkIdentity` finds a symbolic link at the path: the settings for a link, an
 * extended attribute for anything else. Both hold whole seconds as decimal text, and both are read
 * back through `wholeNumber`, so malformed text counts as no date. Changes to the links' shared
 * settings entry run under one mutex.
 */
#include "FileOps/DeleteAfterDate.h"

#include "FileCore/LocaleDates.h"
#include "FileOps/DeletionGuard.h"
#include "FileOps/OperationError.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringDecoder>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace kestrove::Expiry {

namespace {

// The C library's text-to-double conversion in the C locale, which must take
// the whole text; none otherwise.
std::optional<double> wholeNumber(const QByteArray& text) {
    // The conversion would skip leading white space by itself, so " 12" is refused here. The cast
    // is needed because `isspace` is undefined for negative values.
    if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // Built once and kept, so that a process locale with a decimal comma can't change how stored
    // text reads.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!cLocale) return std::nullopt;
    const std::string copy = text.toStdString();                 // NUL-terminated
    if (copy.size() != size_t(text.size())) return std::nullopt; // a NUL inside
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Conversion stops at the first character it can't use: "12abc" ends after "12" and is
    // refused, while "1.5" is taken whole.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // `decode` returns a lazy result; turning it into a QString is what runs the decoder. Without
    // this variable `hasError` would have nothing to report.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The link at `path` (not followed): its file system and inode, which a
// new link put at the same path doesn't share; none when it is no link.
std::optional<QString> linkIdentity(const QByteArray& path) {
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    // Gives text such as "64769:500", which keeps all digits of both numbers in the JSON entry.
    return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
}

// Changes of the links' dates read, change and write the whole entry.
std::mutex& linkDatesLock() {
    // Without the lock, two threads could start from the same object and the later write would
    // drop the other's date.
    static std::mutex lock;
    return lock;
}

} // namespace

void setLinkDate(UserDefaults& defaults, const QByteArray& path, const std::optional<int64_t>& seconds) {
    const QString text = FileName::decode(path);
    const std::lock_guard<std::mutex> locked(linkDatesLock());
    QJsonObject dates = defaults.value(linkDatesKey).toObject();
    const std::optional<QString> identity = linkIdentity(path);
    // A new date overwrites the one under the same path. With no date, or no link at the path, an
    // existing entry is removed; when there is none, the function returns without writing the
    // settings.
    if (seconds && identity)
        dates.insert(text, QJsonObject{{QStringLiteral("link"), *identity},
                                       {QStringLiteral("date"), QString::number(qlonglong(*seconds))}});
    else if (dates.contains(text))
        dates.remove(text);
    else
        return;
    if (dates.isEmpty())
        defaults.remove(linkDatesKey);
    else
        defaults.setValue(linkDatesKey, dates);
}

std::optional<Date> linkDate(const UserDefaults& defaults, const QByteArray& path) {
    const std::optional<QString> identity = linkIdentity(path);
    if (!identity) return std::nullopt;
    const QJsonObject entry =
        defaults.value(linkDatesKey).toObject().value(FileName::decode(path)).toObject();
    // A link dated as "64769:500" and made anew as "64769:501" fails here, as does a path without
    // an entry. The stale entry stays until `setLinkDate` is next called for that path.
    if (entry.value(QStringLiteral("link")).toString() != *identity) return std::nullopt;
    const std::optional<double> seconds =
        wholeNumber(entry.value(QStringLiteral("date")).toString().toLatin1());
    if (!seconds) return std::nullopt;
    return Date::fromUnix(*seconds);
}

QByteArray userAttribute() {
    return ExtendedAttributes::userName(attribute);
}

QString pathText(const QUrl& item) {
    return FileName::decode(FileUrl::path(item));
}

std::optional<Date> dateAtPath(const QByteArray& path) {
    if (linkIdentity(path)) return linkDate(UserDefaults::standard(), path);
    if (ExtendedAttributes::size(path, userAttribute()) < 1) return std::nullopt;
    const std::optional<QByteArray> value = ExtendedAttributes::get(path, userAttribute());
    // The attribute is read separately from the size check and may change in between, so emptiness
    // is tested again.
    if (!value || value->isEmpty() || !isUtf8(*value)) return std::nullopt;
    const std::optional<double> seconds = wholeNumber(*value);
    if (!seconds) return std::nullopt;
    return Date::fromUnix(*seconds);
}

std::optional<Date> date(const QUrl& item) {
    return dateAtPath(FileUrl::path(item));
}

void set(const std::optional<Date>& date, const QUrl& item) {
    const QByteArray path = FileUrl::path(item);
    const bool link = linkIdentity(path).has_value();
    // Removal comes before the guard, so a date can be taken off a protected folder too. The
    // result of removing the attribute is ignored, which is why clearing doesn't fail when there
    // was none.
    if (!date) {
        if (link)
            setLinkDate(UserDefaults::standard(), path, std::nullopt);
        else
            ExtendedAttributes::remove(path, userAttribute());
        return;
    }
    if (const std::optional<QString> refusal = DeletionGuard::refusal(item, SupportPaths::home()))
        throw ExpiryError(EPERM, *refusal);
    // Dropping the fraction moves a date before 1970 toward 1970 too; dates
    // beyond the range of whole seconds are held at its ends.
    const double interval = date->unixSeconds();
    int64_t seconds = 0;
    // NaN compares false with both limits and would reach the cast, so it is tested first.
    // Converting a double outside the int64_t range is undefined; 9.2e18 lies just below the
    // largest value, about 9.223e18, and infinities are caught by the same limits.
    if (std::isnan(interval))
        seconds = 0;
    else if (interval >= 9.2e18)
        seconds = INT64_MAX;
    else if (interval <= -9.2e18)
        seconds = INT64_MIN;
    else
        seconds = int64_t(std::trunc(interval));
    // A link carries no user attributes on Linux: its date is kept in the settings.
    if (link) return setLinkDate(UserDefaults::standard(), path, seconds);
    if (!ExtendedAttributes::set(path, userAttribute(), QByteArray::number(qlonglong(seconds)))) {
        // `errno` is read before other calls can change it, and EIO stands in so that the error
        // has a positive code.
        const int error = errno > 0 ? errno : EIO;
        throw ExpiryError(error, OperationError::messageFor(error));
    }
}

QString describe(Date date, Date now, const QTimeZone& zone) {
    const QDate today = now.toDateTime().toTimeZone(zone).date();
    const QDateTime when = date.toDateTime().toTimeZone(zone);
    // Calendar days are counted, not spans of 24 hours: from 23:50 to 00:10 is one day, hence
    // "tomorrow". A date already past gives a negative count and reads "today".
    const qint64 days = today.daysTo(when.date());
    if (days < 1) return QStringLiteral("today");
    if (days == 1) return QStringLiteral("tomorrow");
    if (days < 60) return QStringLiteral("in %1 days").arg(days);
    return QStringLiteral("on ") + LocaleDates::mediumDate(when.date());
}

const QList<Choice>& choices() {
    // The list is built once, so the returned reference stays valid. A year is a flat 365 days,
    // leap years included.
    static const QList<Choice> list{
        {QStringLiteral("1 Day"), 1},    {QStringLiteral("7 Days"), 7},   {QStringLiteral("30 Days"), 30},
        {QStringLiteral("90 Days"), 90}, {QStringLiteral("1 Year"), 365},
    };
    return list;
}

} // namespace kestrove::Expiry
