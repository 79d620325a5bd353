#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace kestrove {

// One entry of the places history: a folder shown in a pane, a file opened
// from the application, or a file a recorded operation changed.
struct PlaceEvent {
    enum class Kind : uint8_t {
        visited = 0,
        opened = 1,
        changed = 2,
    };
    static inline const QList<Kind> allCases = {Kind::visited, Kind::opened, Kind::changed};
    static QString toString(Kind kind);
    static std::optional<Kind> kindFromString(const QString& raw);

    QUuid id;
    Date date;
    QString path; // absolute path, losslessly decoded (FileName)
    Kind kind = Kind::visited;
    QString detail; // what was done, for changes ("Copied", "Moved to Trash" …)
    qint64 count = 1;

    // A new entry with a new random id.
    static PlaceEvent make(Date date, const QString& path, Kind kind, const QString& detail = {},
                           qint64 count = 1);

    // The last component of the path (trailing slashes ignored; "/" for the root).
    QString name() const;
    // The path without its last component ("/" for an item under the root).
    QString parent() const;

    bool operator==(const PlaceEvent&) const = default;
};

inline size_t qHash(PlaceEvent::Kind kind, size_t seed = 0) noexcept {
    return ::qHash(uint8_t(kind), seed);
}

// The places history as a plain value: events oldest first, repeats within
// ten minutes merged, bounded to two weeks and 3,000 events; grouped into
// days for display; stored as compact JSON (dates in seconds since 2001).
class PlacesLog {
public:
    static constexpr int keepDays = 14;
    static constexpr int maxEntries = 3000;
    static constexpr double mergeWindow = 600;
    // A history file larger than this is not read.
    static constexpr int64_t fileLimit = 8 * 1024 * 1024;

    struct Day {
        Date start;
        QList<PlaceEvent> events;
        bool operator==(const Day&) const = default;
    };

    PlacesLog() = default;
    explicit PlacesLog(QList<PlaceEvent> events) : events(std::move(events)) {}

    QList<PlaceEvent> events;

    void note(PlaceEvent::Kind kind, const QString& path, const QString& detail, Date at);
    void prune(Date now);
    void forget(const QString& path);
    void clear() { events.clear(); }

    // The history grouped into calendar days of `zone`, newest day first; one
    // row per kind and path a day. Paths are matched against the trimmed,
    // lower-cased filter text.
    QList<Day> days(const QSet<PlaceEvent::Kind>& kinds, const QString& matching,
                    const QTimeZone& zone = QTimeZone::systemTimeZone()) const;
    // "Today", "Yesterday", a weekday within the last week, else weekday, day and month.
    static QString dayTitle(Date day, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                            const QLocale& locale = QLocale());

    // Paths and details compare as Unicode text under canonical equivalence.
    static bool sameText(const QString& a, const QString& b);

    QByteArray toJson() const;
    // None when the text is not a history file (any bad event spoils it all).
    static std::optional<PlacesLog> fromJson(const QByteArray& json);

    enum class LoadStatus : uint8_t { loaded, missing, setAside };
    // Reads a history file (no link followed, up to `fileLimit`) and prunes it
    // against now. A file that is there but can't be read as a history is
    // renamed to "<path>.corrupt-<date>" and an empty log is returned, so the
    // next write never replaces what couldn't be read.
    static PlacesLog load(const QByteArray& path, LoadStatus* status = nullptr);

    bool operator==(const PlacesLog&) const = default;
};

} // namespace kestrove
