#pragma once

#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// Where a download came from: a known web service, a known application
// (identifiers beginning "app:") or a site the user named (isKnown false).
struct DownloadSource {
    QString id;
    QString name;
    bool isKnown = false;

    bool operator==(const DownloadSource&) const = default;
};

// What the search language asks of the download-source catalogue and of a
// file's download notes. The catalogue isn't part of this library: until
// one is installed, no typed word names a source and no file has one.
struct DownloadSourceServices {
    // A typed word or two words → the known service or application, or none.
    static inline std::function<std::optional<DownloadSource>(const QString& typed)> named;
    // A URL text → its lower-cased host when it is a web address with a dotted host.
    static inline std::function<std::optional<QString>(const QString& url)> host;
    // A host → its registrable part ("mail.example.co.uk" → "example.co.uk").
    static inline std::function<QString(const QString& host)> site;
    // Download URL, page URL, agent → the source they name, or none.
    static inline std::function<std::optional<DownloadSource>(const std::optional<QString>& download,
                                                              const std::optional<QString>& page,
                                                              const std::optional<QString>& agent)>
        classify;
    // A known service's host suffixes; empty for any other identifier.
    static inline std::function<QStringList(const QString& id)> hosts;
    // The download source of the file at a path, or none.
    static inline std::function<std::optional<DownloadSource>(const QByteArray& path)> sourceOf;
    // The where-from URL texts of the file at a path (empty when none). When
    // unset, the origin and referrer attributes browsers write are read.
    static inline std::function<QStringList(const QByteArray& path)> whereFroms;
    // The where-from URL texts of the file at a path, through `whereFroms` when set.
    static QStringList whereFromsOf(const QByteArray& path);
};

// The calendar that relative dates are counted in: Gregorian, in a time zone,
// with weeks beginning on a given day. Callers pass `current()`; tests fix one.
struct SearchCalendar {
    QTimeZone timeZone = QTimeZone::utc();
    Qt::DayOfWeek firstDayOfWeek = Qt::Sunday;

    // The system's time zone and the user's locale's first day of the week.
    static SearchCalendar current();

    enum class Unit : uint8_t { hour, day, week, month, year };
    // The first moment of the day holding `moment`.
    std::optional<Date> startOfDay(Date moment) const;
    // `moment` moved by `count` units in wall-clock terms (hours as elapsed
    // time; a week is seven days; months and years keep the day, clamped to
    // the month's end); none when out of range.
    std::optional<Date> adding(Unit unit, int64_t count, Date moment) const;
    // The start of the calendar day/week/month/year that holds `moment`, and
    // the start of the next one.
    std::optional<std::pair<Date, Date>> interval(Unit unit, Date moment) const;
    // The first moment of the given day; none when the day doesn't exist.
    std::optional<Date> date(int year, int month, int day) const;
    // The year and month that hold `moment`.
    std::pair<int, int> yearAndMonth(Date moment) const;
};

// How `summary` writes byte counts, dates and its fixed words. The
// application installs its own (string table, file byte-count style);
// without one, plain English and decimal units are used.
struct SearchSummaryFormat {
    std::function<QString(int64_t bytes)> byteCount;  // "100 MB"
    std::function<QString(Date date)> date;           // medium date without a time
    std::function<QString(const char* english)> text; // "Over ", "Since " …
};

// One parsed search: what the user typed in any search field, as fields.
// A plain value. Made by `parse` or empty by `SearchQuery()`.
class SearchQuery {
public:
    // File kinds. Their raw values are stored and shown wherever a kind is named.
    enum class Kind : uint8_t {
        image,
        video,
        audio,
        pdf,
        document,
        presentation,
        spreadsheet,
        text,
        code,
        archive,
        app,
        folder,
        screenshot,
    };
    static constexpr std::array<Kind, 13> allKinds = {
        Kind::image,        Kind::video,       Kind::audio,     Kind::pdf,  Kind::document,
        Kind::presentation, Kind::spreadsheet, Kind::text,      Kind::code, Kind::archive,
        Kind::app,          Kind::folder,      Kind::screenshot};
    // "image" … "screenshot".
    static QString rawValue(Kind kind);
    // Exactly the thirteen lower-case raw values; none for anything else.
    static std::optional<Kind> fromRaw(QStringView raw);
    // The kind's uniform type name as stored in index queries ("public.image").
    static QString uti(Kind kind);
    // Whether an item is of a kind (MIME types stand in for uniform types).
    static bool isOfKind(const FileItem& item, Kind kind);

    QStringList words;              // name words, lower case
    QList<Kind> kinds;              // at least one must hold
    QStringList extensions;         // lower case, without the dot
    std::optional<Date> from;       // modified at or after
    std::optional<Date> until;      // modified before
    std::optional<int64_t> minSize; // size strictly greater
    std::optional<int64_t> maxSize; // size strictly less
    bool contents = false;          // "containing" was typed: the index form looks inside files too (a
                                    // folder walk always does)
    std::optional<DownloadSource> source;
    bool downloads = false;
    std::optional<Date> openedBefore; // not opened, added nor modified since

    SearchQuery() = default;

    // The query that `text` says, with relative dates counted from `now` in
    // `calendar`. Never fails: any text gives a query.
    static SearchQuery parse(const QString& text, Date now, const SearchCalendar& calendar);

    // Phrase readers the parser uses (exposed for their tables' sake).
    static std::optional<QString> bareExtension(const QString& token);
    static std::optional<int> count(const std::optional<QString>& token);
    static std::optional<int> year(const std::optional<QString>& token);
    struct SizeRead {
        int64_t bytes = 0;
        int used = 0;
        bool operator==(const SizeRead&) const = default;
    };
    static std::optional<SizeRead> size(qsizetype at, const QStringList& tokens);
    struct DateRead {
        Date date;
        int used = 0;
        bool operator==(const DateRead&) const = default;
    };
    // `token(k)` gives the token k places after the current one, none past the end.
    static std::optional<DateRead> notOpened(const std::function<std::optional<QString>(int k)>& token,
                                             Date now, const SearchCalendar& calendar);

    // Whether the item satisfies every part of the query. Reads the file's
    // attributes (last access, download notes) only when `openedBefore`,
    // `source` or `downloads` is set. Any thread.
    bool matches(const FileItem& item) const;
    // The two halves of `matches`: whether the item's name holds every word,
    // and whether it satisfies everything else the query asks.
    bool nameHoldsWords(const FileItem& item) const;
    bool matchesBesidesWords(const FileItem& item) const;
    // The query in the search index's query language (kept in saved searches).
    QString spotlightQuery() const;
    // Short chips for status lines and search boxes.
    QStringList summary() const;
    QStringList summary(const SearchSummaryFormat& format) const;
    // The application's summary format (set once at start-up, main thread).
    static inline SearchSummaryFormat summaryFormat;
    // Nothing to search for (`contents` alone asks for nothing).
    bool isEmpty() const;

    bool operator==(const SearchQuery&) const = default;
};

} // namespace kestrove
