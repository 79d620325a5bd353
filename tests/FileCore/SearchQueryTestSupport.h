/*
 * Supports the search query tests: prints a query readably in failure messages, builds dates and
 * calendars for a given time zone, and swaps the download-source services for small fixed lookups.
 * Those services are static slots shared by the whole process, so a fake must stay alive while the
 * code under test runs. The printer sits in the query's own namespace because gtest finds it by
 * argument-dependent lookup.
 */
#pragma once

#include "FileCore/Search/SearchQuery.h"

#include <QDateTime>
#include <QStringList>
#include <ostream>
#include <string>

namespace kestrove {

// gtest shows a query by the fields it sets.
inline void PrintTo(const SearchQuery& q, std::ostream* os) {
    const auto date = [](const std::optional<Date>& d) {
        return d ? std::to_string(d->referenceSeconds()) : std::string("-");
    };
    // Unset and zero must look different: minSize 0 with no maxSize prints as "sizes 0..-".
    const auto count = [](const std::optional<int64_t>& n) {
        return n ? std::to_string(*n) : std::string("-");
    };
    QStringList kinds;
    for (SearchQuery::Kind kind : q.kinds)
        kinds.append(SearchQuery::rawValue(kind));
    *os << "{words [" << q.words.join(u' ').toStdString() << "] kinds [" << kinds.join(u' ').toStdString()
        << "] extensions [" << q.extensions.join(u' ').toStdString() << "] from " << date(q.from) << " until "
        << date(q.until) << " sizes " << count(q.minSize) << ".." << count(q.maxSize) << " contents "
        << q.contents << " downloads " << q.downloads << " source "
        << (q.source ? q.source->id.toStdString() : std::string("-")) << " openedBefore "
        << date(q.openedBefore) << "}";
}

namespace test {

inline Date at(const QTimeZone& zone, int y, int mo, int d, int h = 0, int mi = 0) {
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), zone));
}

// An empty zone means UTC. Any other id goes to QTimeZone as it is, so one that the time zone data
// doesn't know gives a calendar with an invalid zone.
inline SearchCalendar calendarIn(const QByteArray& zone, Qt::DayOfWeek first = Qt::Sunday) {
    SearchCalendar c;
    c.timeZone = zone.isEmpty() ? QTimeZone::utc() : QTimeZone(zone);
    c.firstDayOfWeek = first;
    return c;
}

// Installs download-source services for one test and removes them after.
class FakeSources {
public:
    FakeSources() {
        using S = DownloadSourceServices;
        S::named = [](const QString& typed) -> std::optional<DownloadSource> {
            const QString t = typed.toLower();
            if (t == u"slack") return DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true};
            if (t == u"google drive" || t == u"gdrive")
                return DownloadSource{QStringLiteral("gdrive"), QStringLiteral("Google Drive"), true};
            if (t == u"safari")
                return DownloadSource{QStringLiteral("app:safari"), QStringLiteral("Safari"), true};
            return std::nullopt;
        };
        S::host = [](const QString& url) -> std::optional<QString> {
            const QString host = QUrl(url).host().toLower();
            if (!host.contains(u'.')) return std::nullopt;
            return host;
        };
        // Keeps the last two labels: "files.slack.com" gives "slack.com".
        S::site = [](const QString& host) { return host.section(u'.', -2); };
        S::classify = [](const std::optional<QString>& download, const std::optional<QString>&,
                         const std::optional<QString>&) -> std::optional<DownloadSource> {
            if (download && QUrl(*download).host().endsWith(u"slack.com"))
                return DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true};
            return std::nullopt;
        };
        S::hosts = [](const QString& id) {
            return id == u"slack" ? QStringList{QStringLiteral("slack.com"), QStringLiteral("slack-edge.com")}
                                  : QStringList();
        };
    }
    // Also clears sourceOf and whereFroms, which the constructor leaves alone, so a test that sets
    // them itself needs no cleanup. Slots go to null, not to their earlier values, so two fakes
    // must not overlap.
    ~FakeSources() {
        using S = DownloadSourceServices;
        S::named = nullptr;
        S::host = nullptr;
        S::site = nullptr;
        S::classify = nullptr;
        S::hosts = nullptr;
        S::sourceOf = nullptr;
        S::whereFroms = nullptr;
    }
    FakeSources(const FakeSources&) = delete;
    FakeSources& operator=(const FakeSources&) = delete;
};

} // namespace test
} // namespace kestrove
