#include "FileOps/Housekeeping/DeleteAfter.h"

#include "FileCore/LocaleDates.h"
#include "FileOps/DeletionGuard.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <mutex>
#include <sys/stat.h>

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kestrove::Expiry {

namespace {

// The C library's text-to-double conversion in the C locale, which must take
// the whole text; none otherwise.
std::optional<double> wholeNumber(const QByteArray& text) {
    if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!cLocale) return std::nullopt;
    const std::string copy = text.toStdString();                 // NUL-terminated
    if (copy.size() != size_t(text.size())) return std::nullopt; // a NUL inside
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The link at `path` (not followed): its file system and inode, which a
// new link put at the same path doesn't share; none when it is no link.
std::optional<QString> linkIdentity(const QByteArray& path) {
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
}

// Changes of the links' dates read, change and write the whole entry.
std::mutex& linkDatesLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void setLinkDate(UserDefaults& defaults, const QByteArray& path, const std::optional<int64_t>& seconds) {
    const QString text = FileName::decode(path);
    const std::lock_guard<std::mutex> locked(linkDatesLock());
    QJsonObject dates = defaults.value(linkDatesKey).toObject();
    const std::optional<QString> identity = linkIdentity(path);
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
    const QJsonObject entry = defaults.value(linkDatesKey).toObject().value(FileName::decode(path)).toObject();
    if (entry.value(QStringLiteral("link")).toString() != *identity) return std::nullopt;
    const std::optional<double> seconds = wholeNumber(entry.value(QStringLiteral("date")).toString().toLatin1());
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
        const int error = errno > 0 ? errno : EIO;
        throw ExpiryError(error, OperationError::messageFor(error));
    }
}

QString describe(Date date, Date now, const QTimeZone& zone) {
    const QDate today = now.toDateTime().toTimeZone(zone).date();
    const QDateTime when = date.toDateTime().toTimeZone(zone);
    const qint64 days = today.daysTo(when.date());
    if (days < 1) return QStringLiteral("today");
    if (days == 1) return QStringLiteral("tomorrow");
    if (days < 60) return QStringLiteral("in %1 days").arg(days);
    return QStringLiteral("on ") + LocaleDates::mediumDate(when.date());
}

const QList<Choice>& choices() {
    static const QList<Choice> list{
        {QStringLiteral("1 Day"), 1},    {QStringLiteral("7 Days"), 7},   {QStringLiteral("30 Days"), 30},
        {QStringLiteral("90 Days"), 90}, {QStringLiteral("1 Year"), 365},
    };
    return list;
}

} // namespace kestrove::Expiry

namespace kestrove::DeleteAfterPaths {

QStringList read(const UserDefaults& defaults) {
    const QJsonValue value = defaults.value(key);
    if (!value.isArray()) return {};
    QStringList paths;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return {};
        paths.append(entry.toString());
    }
    return paths;
}

void write(UserDefaults& defaults, const QStringList& paths) {
    QStringList unique = paths;
    unique.removeDuplicates();
    std::sort(unique.begin(), unique.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    defaults.setValue(key, QJsonArray::fromStringList(unique));
}

void append(UserDefaults& defaults, const QStringList& paths) {
    if (paths.isEmpty()) return;
    write(defaults, read(defaults) + paths);
}

namespace {

// How an item failed to move: its date, the item as it is now (which file,
// its size, times and permissions) and the failures' reasons.
QByteArray failedState(Date when, const struct stat& st, const QList<OperationRecord::Failure>& failures) {
    QByteArray state = QByteArray::number(when.unixSeconds(), 'g', 17);
    for (const int64_t field :
         {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_mode), int64_t(st.st_uid), int64_t(st.st_gid),
          int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
          int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)})
        state += ' ' + QByteArray::number(qlonglong(field));
    for (const OperationRecord::Failure& failure : failures)
        state += '\n' + failure.url.toEncoded() + ' ' + failure.reason.toUtf8();
    return state;
}

} // namespace

Check check(UserDefaults& defaults, Date now, const TrashCan& trash, const std::function<bool()>& stopped,
            Unmoved* unmoved) {
    Check result;
    result.record = OperationRecord::make(OperationRecord::Kind::trash);
    // A path stored twice (as older versions could leave it) is still one item to move.
    QStringList tracked = read(defaults);
    tracked.removeDuplicates();
    if (unmoved) {
        const QSet<QString> kept(tracked.begin(), tracked.end());
        unmoved->removeIf([&kept](const Unmoved::iterator& entry) { return !kept.contains(entry.key()); });
    }
    QStringList dropped;
    for (const QString& path : std::as_const(tracked)) {
        const QUrl url = FileUrl::fromPath(FileName::encode(path));
        const std::optional<Date> when = Expiry::date(url);
        if (!when || *when > now) {
            if (unmoved) unmoved->remove(path);
            if (!when) dropped.append(path);
            continue;
        }
        if (stopped && stopped()) {
            result.stopped = true;
            break;
        }
        const OperationRecordPtr sent = BasicOperations::trash({url}, trash);
        for (const OperationRecord::Step& step : sent->steps())
            result.record->add(step);
        QList<OperationRecord::Failure> failures = sent->failures();
        struct stat st {};
        const bool stayed = ::lstat(FileUrl::path(url).constData(), &st) == 0;
        if (unmoved) {
            if (!stayed || failures.isEmpty()) {
                unmoved->remove(path);
            } else {
                // The same item failing the same way again was recorded already.
                const QByteArray state = failedState(*when, st, failures);
                if (unmoved->value(path) == state)
                    failures.clear();
                else
                    unmoved->insert(path, state);
            }
        }
        for (const OperationRecord::Failure& failure : std::as_const(failures))
            result.record->fail(failure.url, failure.reason, failure.cause);
        if (stayed) continue;
        result.moved.append(url);
        dropped.append(path);
    }
    if (dropped.isEmpty()) return result;
    // A link that went (or was replaced) no longer needs its date kept.
    for (const QString& path : std::as_const(dropped))
        Expiry::setLinkDate(UserDefaults::standard(), FileName::encode(path), std::nullopt);
    // Read again: paths dated while the run went on stay tracked.
    QStringList remaining = read(defaults);
    for (const QString& path : std::as_const(dropped))
        remaining.removeAll(path);
    write(defaults, remaining);
    return result;
}

} // namespace kestrove::DeleteAfterPaths
