/*
 * Gives search tests readable failure output and a fixed setting: dates and calendars in a chosen
 * time zone, and canned lookups for download sources. The lookups fill static slots on
 * DownloadSourceServices, which are shared by the whole process. A FakeSources object must
 * therefore live as long as the code under test may call them, and two must not overlap.
 */
#pragma once

#include "FileCore/Search/SearchQuery.h"

#include <QDateTime>
#include <QJsonDocument>
#include <ostream>

namespace kestrove {

// gtest shows a query by its JSON form.
inline void PrintTo(const SearchQuery& q, std::ostream* os) {
    *os << QJsonDocument(q.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

namespace test {

inline Date at(const QTimeZone& zone, int y, int mo, int d, int h = 0, int mi = 0) {
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), zone));
}

inline SearchCalendar calendarIn(const QByteArray& zone, Qt::DayOfWeek first = Qt::Sunday) {
    SearchCalendar c;
    // An empty name means UTC, so such a test does not depend on the machine's own zone.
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
        // Without a scheme QUrl finds no host, so slack.com/x gives nullopt, as does a host
        // without a dot.
        S::host = [](const QString& url) -> std::optional<QString> {
            const QString host = QUrl(url).host().toLower();
            if (!host.contains(u'.')) return std::nullopt;
            return host;
        };
        // Keeps the last two labels: files.slack.com gives slack.com.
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
    ~FakeSources() {
        using S = DownloadSourceServices;
        // The slots go back to null, not to earlier values. The constructor leaves sourceOf and
        // whereFroms unset; clearing them too removes what a test installed itself.
        S::named = nullptr;
        S::host = nullptr;
        S::site = nullptr;
        S::classify = nullptr;
        S::hosts = nullptr;
        S::sourceOf = nullptr;
        S::whereFroms = nullptr;
    }
    // A copy's destructor would empty the slots while the first object is still in use.
    FakeSources(const FakeSources&) = delete;
    FakeSources& operator=(const FakeSources&) = delete;
};

} // namespace test
} // namespace kestrove
