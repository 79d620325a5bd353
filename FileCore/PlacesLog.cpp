/*
 * Keeps the history in one list, `events`, that recording, pruning, grouping and JSON conversion
 * all work on. `note` merges an event into a recent equal one or appends it, then prunes, so the
 * list stays within its bounds after every recorded event. `days` reads the list without changing
 * it and builds separate merged rows. `toJson` and `fromJson` mirror each other field by field,
 * and `load` joins the file read, the parsing and a prune against the clock. Paths are compared in
 * composed form when events are merged, grouped or forgotten.
 */
#include "FileCore/PlacesLog.h"

#include "FileCore/LocaleDates.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace {

// Gives "é" stored as one character and "e" followed by a combining accent the same text, so both
// spellings compare equal and make equal hash keys.
QString composedText(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// Whitespace other than line breaks, from both ends.
QString trimmedSpaces(const QString& text) {
    auto isSpace = [](QChar c) {
        return c != u'\n' && c != u'\r' && c != u'\u2028' && c != u'\u2029' && c != u'\v' && c != u'\f' &&
               c.isSpace();
    };
    qsizetype start = 0, end = text.size();
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The path without trailing slashes (the root stays "/").
QString withoutTrailingSlashes(const QString& path) {
    // Stopping at one character keeps the root: "/a//" becomes "/a", "//" becomes "/", and an
    // empty path stays empty.
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    return path.left(end);
}

// Floor rather than a plain cast, which rounds toward zero: half a millisecond before 1970 must
// become -1 ms, still 31 December in UTC, and not 0, which is already 1 January.
QDate dayOf(Date date, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(date.unixSeconds() * 1000.0)), zone).date();
}

// Asks for the first moment of the day instead of assuming 00:00, which doesn't exist where a
// clock change skips midnight.
Date startOf(const QDate& day, const QTimeZone& zone) {
    return Date::fromDateTime(day.startOfDay(zone));
}

} // namespace

QString PlaceEvent::toString(Kind kind) {
    switch (kind) {
    case Kind::visited:
        return QStringLiteral("visited");
    case Kind::opened:
        return QStringLiteral("opened");
    case Kind::changed:
        return QStringLiteral("changed");
    }
    return {};
}

// Compares exactly, case included, against `toString`, so the names are spelled in one place. A
// new kind must be in both `toString` and `allCases`, or `fromJson` refuses a history that holds
// it.
std::optional<PlaceEvent::Kind> PlaceEvent::kindFromString(const QString& raw) {
    for (Kind kind : allCases)
        if (toString(kind) == raw) return kind;
    return std::nullopt;
}

PlaceEvent PlaceEvent::make(Date date, const QString& path, Kind kind, const QString& detail, qint64 count) {
    return PlaceEvent{QUuid::createUuid(), date, path, kind, detail, count};
}

QString PlaceEvent::name() const {
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == u"/") return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and a path without any slash has no parent and gives an
// empty text.
QString PlaceEvent::parent() const {
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == u"/") return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0) return {};
    if (slash == 0) return QStringLiteral("/");
    return trimmed.left(slash);
}

bool PlacesLog::sameText(const QString& a, const QString& b) {
    // Plain equality comes first because it spares the two normalizations in the common case.
    return a == b || composedText(a) == composedText(b);
}

void PlacesLog::note(PlaceEvent::Kind kind, const QString& path, const QString& detail, Date at) {
    if (path.isEmpty()) return;
    // Looks back over the last 30 events at most, which bounds the cost of a note; an equal event
    // further back is left alone and a new one is appended.
    const qsizetype oldest = std::max<qsizetype>(0, events.size() - 30);
    std::optional<qsizetype> found;
    for (qsizetype i = events.size() - 1; i >= oldest; --i) {
        const PlaceEvent& e = events[i];
        if (e.kind == kind && sameText(e.path, path) && sameText(e.detail, detail)) {
            found = i;
            break;
        }
    }
    // The window is measured from the event's latest time, so it slides: repeats at 0, 9 and 18
    // minutes end as one event with count 3. A gap of exactly 600 seconds starts a new event. The
    // absolute value lets a slightly earlier `at` merge too.
    if (found && std::abs(at.secondsSince(events[*found].date)) < mergeWindow) {
        // Taken out and appended again so that the event just used stands last, where the next
        // backward search meets it first.
        PlaceEvent merged = events.takeAt(*found);
        merged.date = std::max(merged.date, at);
        merged.count += 1;
        events.append(merged);
    } else {
        events.append(PlaceEvent::make(at, path, kind, detail));
    }
    // Age is judged against the time of the noted event, not against the clock.
    prune(at);
}

void PlacesLog::prune(Date now) {
    const Date cutoff = now.addingSeconds(-double(keepDays) * 86400.0);
    // An event exactly `keepDays` old stays. The whole list is scanned only once its first event
    // has passed the cutoff.
    if (!events.isEmpty() && events.first().date < cutoff)
        events.removeIf([cutoff](const PlaceEvent& e) { return e.date < cutoff; });
    // The surplus goes from the front: with 3,001 events the first one is dropped.
    if (events.size() > maxEntries) events.remove(0, events.size() - maxEntries);
}

void PlacesLog::forget(const QString& path) {
    // Removes every kind of event for this path but none for items below it: forgetting "/a" keeps
    // "/a/b".
    events.removeIf([&path](const PlaceEvent& e) { return sameText(e.path, path); });
}

QList<PlacesLog::Day> PlacesLog::days(const QSet<PlaceEvent::Kind>& kinds, const QString& matching,
                                      const QTimeZone& zone) const {
    const QString needle = trimmedSpaces(matching).toLower();
    struct Bucket {
        Day day;
        // The indexes stay valid because rows are only appended while grouping; sorting waits
        // until the map is no longer used.
        QHash<QString, qsizetype> rows; // kind + composed path → index
    };
    QHash<QDate, Bucket> buckets;
    for (const PlaceEvent& event : events) {
        if (!kinds.contains(event.kind)) continue;
        if (!needle.isEmpty() && !event.path.toLower().contains(needle)) continue;
        const QDate date = dayOf(event.date, zone);
        Bucket& bucket = buckets[date];
        if (bucket.day.events.isEmpty()) bucket.day.start = startOf(date, zone);
        // No kind's name contains a line break, so the first one always ends the kind, even if the
        // path holds others.
        const QString key = PlaceEvent::toString(event.kind) + u'\n' + composedText(event.path);
        const auto row = bucket.rows.constFind(key);
        if (row == bucket.rows.cend()) {
            bucket.rows.insert(key, bucket.day.events.size());
            bucket.day.events.append(event);
            continue;
        }
        PlaceEvent& kept = bucket.day.events[*row];
        kept.count += event.count;
        // The row sums the counts but takes time, detail and id from its latest event; at equal
        // times the one later in the list wins. Counts 2 and 3 give one row with 5.
        if (event.date >= kept.date) {
            kept.date = event.date;
            kept.detail = event.detail;
            kept.id = event.id;
        }
    }
    QList<Day> result;
    result.reserve(buckets.size());
    for (Bucket& bucket : buckets) {
        std::stable_sort(bucket.day.events.begin(), bucket.day.events.end(),
                         [](const PlaceEvent& a, const PlaceEvent& b) {
                             if (a.date != b.date) return a.date > b.date;
                             // Equal times fall back to the path; rows that also share the path,
                             // differing in kind, keep their order from the log.
                             return composedText(a.path) < composedText(b.path);
                         });
        result.append(std::move(bucket.day));
    }
    // Needed because the hash hands out its buckets in no particular order.
    std::sort(result.begin(), result.end(), [](const Day& a, const Day& b) { return a.start > b.start; });
    return result;
}

QString PlacesLog::dayTitle(Date day, Date now, const QTimeZone& zone, const QLocale& locale) {
    const QDate first = dayOf(day, zone);
    const QDate second = dayOf(now, zone);
    // Counts calendar days, not spans of 24 hours: 23:59 seen from 00:01 is "Yesterday".
    const qint64 difference = first.daysTo(second);
    if (difference == 0) return QStringLiteral("Today");
    if (difference == 1) return QStringLiteral("Yesterday");
    // Stops at 6 because a day 7 back has the same weekday as today. Days in the future give a
    // negative difference and get the full form.
    if (difference >= 2 && difference <= 6) return LocaleDates::day(first, "EEEE", locale);
    return LocaleDates::day(first, "EEEEdMMMM", locale);
}

QByteArray PlacesLog::toJson() const {
    QJsonArray list;
    for (const PlaceEvent& e : events) {
        QJsonObject object;
        // Without braces the id is 36 characters long, the length `fromJson` insists on.
        object.insert(QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces).toUpper());
        object.insert(QStringLiteral("date"), e.date.referenceSeconds());
        object.insert(QStringLiteral("path"), e.path);
        object.insert(QStringLiteral("kind"), PlaceEvent::toString(e.kind));
        object.insert(QStringLiteral("detail"), e.detail);
        object.insert(QStringLiteral("count"), double(e.count));
        list.append(object);
    }
    QJsonObject root;
    root.insert(QStringLiteral("events"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<PlacesLog> PlacesLog::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    // A missing key yields an undefined value, which fails this type test and those on each
    // event's fields below.
    const QJsonValue list = document.object().value(QStringLiteral("events"));
    if (!list.isArray()) return std::nullopt;
    PlacesLog log;
    for (const QJsonValue& value : list.toArray()) {
        if (!value.isObject()) return std::nullopt;
        const QJsonObject o = value.toObject();
        const QJsonValue id = o.value(QStringLiteral("id")), date = o.value(QStringLiteral("date")),
                         path = o.value(QStringLiteral("path")), kind = o.value(QStringLiteral("kind")),
                         detail = o.value(QStringLiteral("detail")), count = o.value(QStringLiteral("count"));
        if (!id.isString() || !date.isDouble() || !path.isString() || !kind.isString() ||
            !detail.isString() || !count.isDouble())
            return std::nullopt;
        const QString idText = id.toString();
        // Parsing gives a null id for malformed text as well as for the real null id, so a null
        // result passes only when the text spells it out. The length test refuses the form with
        // braces.
        const QUuid uuid = QUuid::fromString(idText);
        if (idText.size() != 36 ||
            (uuid.isNull() && idText != QStringLiteral("00000000-0000-0000-0000-000000000000")))
            return std::nullopt;
        const std::optional<PlaceEvent::Kind> k = PlaceEvent::kindFromString(kind.toString());
        const double n = count.toDouble();
        // JSON numbers are read as doubles, exact for whole numbers up to about 9.007e15; the
        // limit stays below that, so the cast to `qint64` loses nothing. A count of 1.5 is
        // refused.
        if (!k || !std::isfinite(date.toDouble()) || n != std::floor(n) || std::abs(n) > 9.0e15)
            return std::nullopt;
        log.events.append(PlaceEvent{uuid, Date::fromReference(date.toDouble()), path.toString(), *k,
                                     detail.toString(), qint64(n)});
    }
    return log;
}

PlacesLog PlacesLog::load(const QByteArray& path, LoadStatus* status) {
    const AtomicFile::ReadResult read = AtomicFile::readRegular(path, fileLimit);
    std::optional<PlacesLog> log;
    if (read.ok()) log = fromJson(read.data);
    // A failed read and text that doesn't parse, an empty file included, end up here alike; only a
    // missing file is not set aside.
    if (!log) {
        const bool missing = read.status == AtomicFile::ReadStatus::missing;
        if (!missing) AtomicFile::setAside(path);
        if (status) *status = missing ? LoadStatus::missing : LoadStatus::setAside;
        return {};
    }
    if (status) *status = LoadStatus::loaded;
    // Drops what aged out since the last write, in memory; the file itself isn't rewritten here.
    log->prune(Date::now());
    return *log;
}

} // namespace kestrove
