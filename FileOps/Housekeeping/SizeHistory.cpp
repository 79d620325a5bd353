/*
 * Turns dated snapshots of folder sizes into answers about growth: the latest snapshot is set
 * against the one nearest a wanted age, folder by folder. This rests on the readings standing
 * oldest first, since the last element is taken as the newest; the constructor and add sort them,
 * while loading keeps the order of the file. A change lives in memory until the separate save
 * writes the whole document.
 */
#include "FileOps/Housekeeping/SizeHistory.h"

#include "platform/AtomicFile.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace kestrove {

namespace {

constexpr double secondsPerDay = 86400.0;

// A stable sort keeps readings of equal date in the order they came, so among equals the one added
// last counts as the latest.
void sortByDate(QList<SizeHistory::Reading>& readings) {
    std::stable_sort(
        readings.begin(), readings.end(),
        [](const SizeHistory::Reading& a, const SizeHistory::Reading& b) { return a.date < b.date; });
}

// A JSON number that is a whole signed 64-bit integer.
std::optional<int64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // This bound is a little wider than the 64-bit range, which ends near 9.22e18. toInteger
    // answers its default for a number that doesn't fit, so 9.25e18 yields INT64_MIN and is
    // refused below; a true -2^63 passes because the double is exactly that.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.3e18)
        return std::nullopt;
    const qint64 integer = value.toInteger(INT64_MIN);
    if (integer == INT64_MIN && number != -9223372036854775808.0) return std::nullopt;
    return integer;
}

} // namespace

std::optional<int64_t> SizeHistory::Change::delta() const {
    if (!then) return std::nullopt;
    // Sizes near the ends of the range can't be real folder sizes; keep the
    // arithmetic defined all the same.
    int64_t result = 0;
    // The result is clamped towards the change: INT64_MAX now against -1 then gives INT64_MAX.
    if (__builtin_sub_overflow(now, *then, &result)) return now > *then ? INT64_MAX : INT64_MIN;
    return result;
}

SizeHistory::SizeHistory(QList<Reading> readings) : m_readings(std::move(readings)) {
    sortByDate(m_readings);
}

bool SizeHistory::needsReading(Date now, double hours) const {
    if (m_readings.isEmpty()) return true;
    // With `hours` 24, a reading exactly 24 hours old is still enough. One dated after `now` has a
    // negative age and asks for no new reading either.
    return now.secondsSince(m_readings.last().date) > hours * 3600.0;
}

void SizeHistory::add(const Reading& reading, int64_t keepDays) {
    m_readings.append(reading);
    sortByDate(m_readings);
    // The cutoff counts from the reading just added, not from the clock. With `keepDays` 30 a
    // reading exactly 30 days older stays. A day here is 86,400 seconds, not a calendar day.
    const Date cutoff = reading.date.addingSeconds(-double(keepDays) * secondsPerDay);
    m_readings.removeIf([&](const Reading& r) { return r.date < cutoff; });
}

// With the newest reading on day 10, `days` 7 aims at day 3. Of readings on days 1 and 5, both two
// days off, day 1 wins, because the scan starts at the oldest and only a strictly smaller distance
// replaces it. The result points into m_readings and is good only until that list changes.
const SizeHistory::Reading* SizeHistory::compared(int64_t days) const {
    if (m_readings.size() < 2) return nullptr;
    const Date target = m_readings.last().date.addingSeconds(-double(days) * secondsPerDay);
    const Reading* best = nullptr;
    double bestDistance = 0;
    for (qsizetype i = 0; i + 1 < m_readings.size(); ++i) {
        const double distance = std::fabs(m_readings[i].date.secondsSince(target));
        if (!best || distance < bestDistance) {
            best = &m_readings[i];
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<Date> SizeHistory::comparedFrom(int64_t days) const {
    if (const Reading* reading = compared(days)) return reading->date;
    return std::nullopt;
}

QList<SizeHistory::Change> SizeHistory::changes(int64_t days) const {
    QList<Change> result;
    if (m_readings.isEmpty()) return result;
    const Reading* then = compared(days);
    const Reading& latest = m_readings.last();
    // A folder found only in the older reading gets no entry.
    for (auto it = latest.sizes.cbegin(); it != latest.sizes.cend(); ++it) {
        Change change{it.key(), it.value(), std::nullopt};
        if (then) {
            const auto found = then->sizes.constFind(it.key());
            if (found != then->sizes.cend()) change.then = found.value();
        }
        result.append(change);
    }
    // A folder without an earlier size lands after those that grew and before those that shrank.
    // Equal growth and equal size leave the path order of the map, since the sort is stable.
    std::stable_sort(result.begin(), result.end(), [](const Change& a, const Change& b) {
        const int64_t da = a.delta().value_or(0);
        const int64_t db = b.delta().value_or(0);
        if (da != db) return da > db;
        return a.now > b.now;
    });
    return result;
}

QList<std::pair<Date, int64_t>> SizeHistory::series(const QString& path) const {
    QList<std::pair<Date, int64_t>> result;
    for (const Reading& reading : m_readings) {
        // A reading without the path is skipped, not counted as 0.
        const auto found = reading.sizes.constFind(path);
        if (found != reading.sizes.cend()) result.append({reading.date, found.value()});
    }
    return result;
}

QByteArray SizeHistory::toJson() const {
    QJsonArray readings;
    for (const Reading& reading : m_readings) {
        QJsonObject sizes;
        for (auto it = reading.sizes.cbegin(); it != reading.sizes.cend(); ++it)
            sizes.insert(it.key(), qint64(it.value()));
        readings.append(QJsonObject{{QStringLiteral("date"), reading.date.referenceSeconds()},
                                    {QStringLiteral("sizes"), sizes}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("readings"), readings}}).toJson(QJsonDocument::Compact);
}

std::optional<SizeHistory> SizeHistory::fromJson(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue readings = document.object().value(u"readings");
    if (!readings.isArray()) return std::nullopt;
    SizeHistory history;
    for (const QJsonValue& value : readings.toArray()) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue date = object.value(u"date");
        const QJsonValue sizes = object.value(u"sizes");
        if (!date.isDouble() || !std::isfinite(date.toDouble()) || !sizes.isObject()) return std::nullopt;
        Reading reading;
        reading.date = Date::fromReference(date.toDouble());
        const QJsonObject sizeObject = sizes.toObject();
        for (auto it = sizeObject.begin(); it != sizeObject.end(); ++it) {
            const std::optional<int64_t> bytes = wholeNumber(it.value());
            if (!bytes) return std::nullopt;
            reading.sizes.insert(it.key(), *bytes);
        }
        // toJson writes the readings in their own order, so a sorted history comes back sorted.
        history.m_readings.append(std::move(reading)); // stored order kept
    }
    return history;
}

SizeHistory SizeHistory::load(const QByteArray& path) {
    const AtomicFile::ReadResult read = AtomicFile::readRegular(path);
    // A missing file is the normal start and leaves nothing to set aside, unlike a failed read or
    // a refused document.
    if (read.status == AtomicFile::ReadStatus::missing) return {};
    if (read.ok())
        if (std::optional<SizeHistory> history = fromJson(read.data)) return *history;
    AtomicFile::setAside(path);
    return {};
}

bool SizeHistory::save(const QByteArray& path) const {
    return AtomicFile::write(path, toJson());
}

QByteArray SizeHistory::defaultPath() {
    return SupportPaths::supportFolder() + "/SizeHistory.json";
}

} // namespace kestrove
