#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace kestrove {

// Daily readings of folder sizes, to tell what grew. A plain value: its owner
// measures, adds a reading and writes the whole history back as JSON
// ("SizeHistory.json" in the support folder).
class SizeHistory {
public:
    struct Reading {
        Date date;
        QMap<QString, int64_t> sizes; // folder path → bytes

        Reading() = default;
        Reading(Date date, QMap<QString, int64_t> sizes) : date(date), sizes(std::move(sizes)) {}
        bool operator==(const Reading&) const = default;
    };

    // One folder's size now and in the compared reading.
    struct Change {
        QString path;
        int64_t now = 0;
        std::optional<int64_t> then; // none: no compared reading, or the path wasn't in it

        QString id() const { return path; }
        std::optional<int64_t> delta() const;
        bool operator==(const Change&) const = default;
    };

    SizeHistory() = default;
    // The readings sorted by date, oldest first (stable).
    explicit SizeHistory(QList<Reading> readings);

    const QList<Reading>& readings() const { return m_readings; }

    // True when there is no reading, or the latest is more than `hours` old.
    bool needsReading(Date now, double hours) const;
    // Adds the reading in date order and drops every reading dated more than
    // `keepDays` days before it.
    void add(const Reading& reading, int64_t keepDays);
    // The date of the reading nearest `days` days before the latest (the
    // latest itself excluded; the older one on a tie); none with fewer than
    // two readings.
    std::optional<Date> comparedFrom(int64_t days) const;
    // Every folder of the latest reading against the compared reading,
    // biggest growth first (a new folder counts as grown by 0), then largest.
    QList<Change> changes(int64_t days) const;
    // The folder's size in each reading that has it, oldest first.
    QList<std::pair<Date, int64_t>> series(const QString& path) const;

    // {"readings":[{"date":<seconds since 2001>,"sizes":{path:bytes,…}},…]},
    // compact. Reading is strict: a missing key or a value of the wrong type
    // fails the whole document; the stored order is kept.
    QByteArray toJson() const;
    static std::optional<SizeHistory> fromJson(const QByteArray& data);

    // The history kept at `path`: empty when there is none; a file that can't
    // be read as a history is set aside ("<path>.corrupt-<date>") and an empty
    // history is returned, so the next save never writes over it.
    static SizeHistory load(const QByteArray& path);
    // Writes the history whole (atomically); false with errno set on failure.
    bool save(const QByteArray& path) const;
    // "<support folder>/SizeHistory.json".
    static QByteArray defaultPath();

    bool operator==(const SizeHistory&) const = default;

private:
    const Reading* compared(int64_t days) const;
    QList<Reading> m_readings; // oldest first
};

} // namespace kestrove
