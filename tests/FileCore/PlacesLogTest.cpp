/*
 * Tests a log of visited, opened and changed paths, from noting events through to its day-by-day
 * rows and its JSON file. The note tests place events at offsets from one fixed moment, so merging
 * and pruning do not depend on when they run; the file tests take the real clock, because loading
 * drops old events. The last tests hand a log to WidgetFeed::make together with existence and
 * folder checks that record each question, so they can examine both the resulting lists and how
 * much was asked to get them.
 */
#include "FileCore/PlacesLog.h"
#include "FileCore/LocaleDates.h"
#include "FileCore/WidgetFeed.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Kind = PlaceEvent::Kind;

namespace {

// 15 June 2025, 15:06:40 UTC. Negative offsets passed to at() go back from here.
const Date t0 = Date::fromUnix(1'750'000'000);
const QTimeZone utc = QTimeZone::utc();

Date at(double seconds) {
    return t0.addingSeconds(seconds);
}

// The match need not be the last event: /b lies between the two visits to /a. A merge raises the
// count, keeps the first id and moves the event to the end of the list.
TEST(PlacesLog, RepeatsMergeOnlyWithinTenMinutesOfTheNewestEqualEvent) {
    PlacesLog log;
    log.note(Kind::visited, "/a", {}, at(0));
    const QUuid first = log.events[0].id;
    log.note(Kind::visited, "/b", {}, at(10));
    log.note(Kind::visited, "/a", {}, at(599));
    ASSERT_EQ(log.events.size(), 2);
    EXPECT_EQ(log.events.last().path, "/a");
    EXPECT_EQ(log.events.last().count, 2);
    EXPECT_EQ(log.events.last().id, first);
    EXPECT_EQ(log.events.last().date, at(599));

    // An earlier time merges and keeps the later date.
    log.note(Kind::visited, "/a", {}, at(300));
    EXPECT_EQ(log.events.size(), 2);
    EXPECT_EQ(log.events.last().date, at(599));
    // The visit at 300 is 299 s from the stored date of 599, so distance counts in both
    // directions.
    EXPECT_EQ(log.events.last().count, 3);

    // Exactly 600 s away, another kind, another detail: new events.
    log.note(Kind::visited, "/a", {}, at(1199));
    log.note(Kind::opened, "/a", {}, at(1199));
    log.note(Kind::changed, "/a", "Copied", at(1199));
    log.note(Kind::changed, "/a", "Moved", at(1199));
    // Two events were there and four are new. 1199 - 599 is exactly 600, so the limit itself lies
    // outside the window; the other three share a second but differ in kind or detail.
    EXPECT_EQ(log.events.size(), 6);

    // An empty path changes nothing, not even pruning.
    PlacesLog old({PlaceEvent::make(at(-30 * 86400), "/old", Kind::visited)});
    old.note(Kind::visited, {}, {}, at(0));
    EXPECT_EQ(old.events.size(), 1);
}

TEST(PlacesLog, OnlyTheLastThirtyEventsAreLookedAt) {
    PlacesLog log;
    log.note(Kind::opened, "/f", {}, at(0));
    // Thirty other paths push /f to the thirty-first place from the end, out of reach, though its
    // two openings are only two seconds apart.
    for (int i = 0; i < 30; ++i)
        log.note(Kind::opened, QStringLiteral("/other%1").arg(i), {}, at(1));
    log.note(Kind::opened, "/f", {}, at(2));
    EXPECT_EQ(log.events.size(), 32);
    EXPECT_EQ(log.events.last().count, 1);
}

TEST(PlacesLog, PathsAndDetailsCompareUnderCanonicalEquivalence) {
    PlacesLog log;
    // The accented letter is first the single code point U+00E9, then a plain e followed by the
    // combining accent U+0301. The bytes differ, yet the visits merge, and forget finds the event
    // by the second spelling.
    log.note(Kind::visited, QString::fromUtf8("/Caf\xc3\xa9"), {}, at(0));
    log.note(Kind::visited, QString::fromUtf8("/Cafe\xcc\x81"), {}, at(1));
    ASSERT_EQ(log.events.size(), 1);
    EXPECT_EQ(log.events[0].count, 2);
    log.forget(QString::fromUtf8("/Cafe\xcc\x81"));
    EXPECT_TRUE(log.events.isEmpty());
}

TEST(PlacesLog, PruningByAgeAndCount) {
    PlacesLog log;
    log.note(Kind::visited, "/first", {}, at(0));
    // Noting this event is also what prunes: the first, fifteen days older, is gone as soon as the
    // call returns.
    log.note(Kind::visited, "/second", {}, at(15 * 86400));
    ASSERT_EQ(log.events.size(), 1);
    EXPECT_EQ(log.events[0].path, "/second");

    PlacesLog full;
    // Appending to events directly goes round the merging and pruning in note, so the log starts
    // at exactly maxEntries.
    for (int i = 0; i < PlacesLog::maxEntries; ++i)
        full.events.append(PlaceEvent::make(at(0), QStringLiteral("/p%1").arg(i), Kind::opened));
    full.note(Kind::opened, "/new", {}, at(1));
    EXPECT_EQ(full.events.size(), PlacesLog::maxEntries);
    // One event over the limit costs one from the front: /p0 goes and /p1 moves up.
    EXPECT_EQ(full.events.first().path, "/p1");
    EXPECT_EQ(full.events.last().path, "/new");
}

TEST(PlacesLog, NamesAndParentsOfPaths) {
    // A trailing slash does not count as an empty last component. The root is its own name and its
    // own parent, and a path without a slash has an empty parent.
    const struct {
        const char* path;
        const char* name;
        const char* parent;
    } cases[] = {
        {"/tmp/", "tmp", "/"}, {"/tmp/lock/", "lock", "/tmp"}, {"/", "/", "/"},
        {"/tmp", "tmp", "/"},  {"plain", "plain", ""},         {"/a/b.txt", "b.txt", "/a"},
    };
    for (const auto& c : cases) {
        const PlaceEvent e = PlaceEvent::make(t0, c.path, Kind::visited);
        EXPECT_EQ(e.name(), c.name) << c.path;
        EXPECT_EQ(e.parent(), c.parent) << c.path;
    }
}

TEST(PlacesLog, DaysGroupRowsPerKindAndPathNewestFirst) {
    // 2025-06-15 12:00 UTC and the days around it.
    const Date noon = Date::fromUnix(1'749'988'800);
    PlacesLog log({
        PlaceEvent::make(noon.addingSeconds(-86400), "/home/ann/Report.pdf", Kind::opened),
        PlaceEvent::make(noon.addingSeconds(-3600), "/home/ann/Report.pdf", Kind::opened, {}, 2),
        PlaceEvent::make(noon, "/home/ann/Report.pdf", Kind::opened),
        PlaceEvent::make(noon, "/home/ann/Report.pdf", Kind::changed, "Copied"),
        PlaceEvent::make(noon, "/home/ann/B", Kind::visited),
        PlaceEvent::make(noon.addingSeconds(-12 * 3600 - 1),
                         QString::fromUtf8("/home/ann/R\xc3\xa9sum\xc3\xa9"), Kind::visited),
    });
    const QSet<Kind> all{Kind::visited, Kind::opened, Kind::changed};
    const QList<PlacesLog::Day> days = log.days(all, {}, utc);
    ASSERT_EQ(days.size(), 2);
    // Midnight UTC: noon less 12 * 3600 = 43,200 s. The time zone passed to days decides where a
    // day begins.
    EXPECT_EQ(days[0].start, Date::fromUnix(1'749'945'600));
    ASSERT_EQ(days[0].events.size(), 3);
    // Equal dates: ascending path.
    EXPECT_EQ(days[0].events[0].path, "/home/ann/B");
    EXPECT_EQ(days[0].events[1].kind, Kind::opened);
    // The 11:00 event carries a count of 2 and the noon one 1, so the row sums to 3. It takes its
    // id from the newest event, the one at index 2.
    EXPECT_EQ(days[0].events[1].count, 3);
    EXPECT_EQ(days[0].events[1].id, log.events[2].id);
    EXPECT_EQ(days[0].events[2].kind, Kind::changed);
    // Either side of midnight: the day before holds the visit and the earlier opening.
    EXPECT_EQ(days[1].events.size(), 2);

    // An empty set of kinds selects nothing; it does not stand for all kinds.
    EXPECT_TRUE(log.days({}, {}, utc).isEmpty());
    EXPECT_EQ(log.days({Kind::opened}, {}, utc)[0].events.size(), 1);
    // The query is trimmed and its case ignored. The 2 counts days, as Report.pdf occurs on both.
    EXPECT_EQ(log.days(all, QStringLiteral("  REPORT\t"), utc).size(), 2);
    // Accents do matter in a query, unlike case: resume misses the accented name, while the
    // accented prefix on the next line finds it.
    EXPECT_TRUE(log.days(all, QStringLiteral("resume"), utc).isEmpty());
    EXPECT_EQ(log.days(all, QString::fromUtf8("r\xc3\xa9sum"), utc).size(), 1);
}

TEST(PlacesLog, DayTitles) {
    const Date now = Date::fromUnix(1'749'988'800); // Sunday 15 June 2025, 12:00 UTC
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    // 0.4 days is 9.6 hours, which reaches back to 02:24 on the same day. At 7 days a bare weekday
    // would read like today's, so the date is added; a day in the future gets the long form too.
    const struct {
        double daysBack;
        const char* title;
    } cases[] = {
        {0.4, "Today"}, {1, "Yesterday"},     {2, "Friday"},
        {6, "Monday"},  {7, "Sunday, 8 June"}, {-1, "Monday, 16 June"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlacesLog::dayTitle(now.addingSeconds(-c.daysBack * 86400), now, utc, english), c.title)
            << c.daysBack;
    // Each locale arranges the weekday, day and month its own way.
    const struct {
        QLocale locale;
        const char* title;
    } locales[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Sunday, June 8"},
        {QLocale(QLocale::German, QLocale::Germany), "Sonntag, 8. Juni"},
        {QLocale(QLocale::French, QLocale::France), "dimanche 8 juin"},
        {QLocale::c(), "Sunday, June 8"},
    };
    // Seven days back is the nearest past day with the long form, where the order of the parts
    // shows.
    for (const auto& c : locales)
        EXPECT_EQ(PlacesLog::dayTitle(now.addingSeconds(-7 * 86400), now, utc, c.locale), QString::fromUtf8(c.title))
            << c.locale.name().toStdString();
    EXPECT_EQ(PlacesLog::dayTitle(now.addingSeconds(-3 * 86400), now, utc, QLocale(QLocale::German)),
              QStringLiteral("Donnerstag"));
}

TEST(LocaleDates, TheMediumDateIsTheLocalesOwn) {
    const QDate day(2024, 1, 5);
    EXPECT_EQ(LocaleDates::mediumDate(day, QLocale(QLocale::English, QLocale::UnitedStates)), "Jan 5, 2024");
    EXPECT_EQ(LocaleDates::mediumDate(day, QLocale(QLocale::German, QLocale::Germany)), "05.01.2024");
    // An invalid date gives an empty string.
    EXPECT_EQ(LocaleDates::mediumDate(QDate(), QLocale()), QString());
}

TEST(PlacesLog, FileRoundTripAndFormat) {
    TempDir dir;
    PlacesLog log;
    // Loading drops events older than two weeks, so a fixed date would in time make this test lose
    // its events.
    const Date now = Date::now();
    log.note(Kind::changed, QString::fromUtf8("/x/\xe2\x9c\x93 done"), "Moved to Trash", now);
    log.note(Kind::visited, "/x", {}, now);
    // Stored as the history stores it.
    const QByteArray file = dir.path("places.json");
    ASSERT_TRUE(AtomicFile::write(file, log.toJson(), 0600));
    EXPECT_EQ(PlacesLog::load(file), log);
    const QJsonObject first =
        QJsonDocument::fromJson(test::readFile(file)).object()["events"].toArray()[0].toObject();
    EXPECT_NEAR(first["date"].toDouble(), now.referenceSeconds(), 1e-3);
    // Ids are written in upper case without braces: 32 hexadecimal digits and 4 hyphens make 36
    // characters.
    EXPECT_EQ(first["id"].toString(), first["id"].toString().toUpper());
    EXPECT_EQ(first["id"].toString().size(), 36);
    EXPECT_EQ(first["kind"].toString(), "changed");
}

TEST(PlacesLog, UnreadableFilesAreSetAsideAndGiveAnEmptyLog) {
    // A template with %1 for the date. Each case copies it before calling replace, which changes
    // the array it is called on.
    const QByteArray good = R"({"events":[{"id":"5F0C6A1E-8E0B-4B7A-9C1D-2A3B4C5D6E7F","date":%1,)"
                            R"("path":"/a","kind":"visited","detail":"","count":1,"extra":true}]})";
    const QByteArray recent =
        QByteArray(good).replace("%1", QByteArray::number(Date::now().referenceSeconds()));
    const struct {
        const char* what;
        QByteArray content;
        qsizetype events;
        bool setAside;
    } cases[] = {
        {"valid with an unknown key", recent, 1, false},
        {"all events older than two weeks", QByteArray(good).replace("%1", "1000"), 0, false},
        {"not JSON", "{nope", 0, true},
        {"unknown kind", QByteArray(recent).replace("visited", "walked"), 0, true},
        {"no detail", QByteArray(recent).replace(R"("detail":"",)", ""), 0, true},
        {"count not an integer", QByteArray(recent).replace(R"("count":1)", R"("count":1.5)"), 0, true},
        {"bad id", QByteArray(recent).replace("5F0C6A1E", "5F0C6A1X"), 0, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const QByteArray file = dir.writeFile("places.json", c.content);
        // Left without a value on purpose of the check below: load has to fill it in on each of
        // these paths.
        PlacesLog::LoadStatus status;
        EXPECT_EQ(PlacesLog::load(file, &status).events.size(), c.events) << c.what;
        EXPECT_EQ(status == PlacesLog::LoadStatus::setAside, c.setAside) << c.what;
        const QList<QByteArray> names = test::namesIn(dir.path());
        // One name in either case: a rejected file is renamed, not copied, and a readable one
        // stays where it is, even when all its events were too old.
        EXPECT_EQ(names.size(), 1) << c.what;
        EXPECT_EQ(names.value(0).startsWith("places.json.corrupt-"), c.setAside) << c.what;
    }
    TempDir dir;
    PlacesLog::LoadStatus status;
    EXPECT_TRUE(PlacesLog::load(dir.path("missing.json"), &status).events.isEmpty());
    // A missing file has a status of its own and is not treated as a damaged one.
    EXPECT_EQ(status, PlacesLog::LoadStatus::missing);
    // A FIFO in its place neither hangs nor stays in the way.
    ASSERT_EQ(::mkfifo(dir.path("fifo.json").constData(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and none ever comes here.
    EXPECT_TRUE(PlacesLog::load(dir.path("fifo.json"), &status).events.isEmpty());
    EXPECT_EQ(status, PlacesLog::LoadStatus::setAside);
    EXPECT_FALSE(test::exists(dir.path("fifo.json")));
}

// --- The widget feed ---

struct Probe {
    QSet<QString> present;
    QSet<QString> folders;
    // Holds existence and folder questions in the order asked, the latter with a folder? prefix.
    // The returned functions capture this, so a Probe must outlive them.
    QStringList asked;
    WidgetFeed::Test exists() {
        return [this](const QString& p) {
            asked.append(p);
            return present.contains(p);
        };
    }
    WidgetFeed::Test isFolder() {
        return [this](const QString& p) {
            asked.append(QStringLiteral("folder?") + p);
            return folders.contains(p);
        };
    }
};

TEST(WidgetFeed, EachExistingPathOnceAtItsNewestEvent) {
    PlacesLog log;
    for (int i = 0; i < 5; ++i)
        log.events.append(PlaceEvent::make(at(i * 1000), "/Docs", Kind::visited));
    log.events.append(PlaceEvent::make(at(100), "/gone.txt", Kind::opened));
    log.events.append(PlaceEvent::make(at(50), "/gone.txt", Kind::opened));
    log.events.append(PlaceEvent::make(at(200), "/opened-folder", Kind::opened));
    log.events.append(PlaceEvent::make(at(300), "/file.txt", Kind::opened));
    log.events.append(PlaceEvent::make(at(310), "/file.txt", Kind::changed, "Copied"));
    log.events.append(PlaceEvent::make(at(300), "/made", Kind::changed, "Made"));
    Probe probe;
    probe.present = {"/Docs", "/opened-folder", "/file.txt", "/made"};
    probe.folders = {"/opened-folder", "/made"};
    // Events are taken newest first: /Docs at 4000, /file.txt at 310, /made at 300, /opened-folder
    // at 200. The kind alone does not choose the list: an opened or changed path goes to folders
    // when the check says so.
    const WidgetFeed feed = WidgetFeed::make(log, 10, probe.exists(), probe.isFolder(), at(9999));
    ASSERT_EQ(feed.folders.size(), 3);
    EXPECT_EQ(feed.folders[0], (WidgetFeed::Place{"/Docs", "Docs", at(4000)}));
    // Equal dates keep the log's order.
    EXPECT_EQ(feed.folders[1].path, "/made");
    EXPECT_EQ(feed.folders[2].path, "/opened-folder");
    ASSERT_EQ(feed.files.size(), 1);
    EXPECT_EQ(feed.files[0].date, at(310));
    EXPECT_EQ(feed.updated, at(9999));
    // A path that does not exist is not remembered, so each of its two events asks again.
    EXPECT_EQ(probe.asked.count("/gone.txt"), 2);
    // A visited path counts as a folder without the folder check being called.
    EXPECT_FALSE(probe.asked.contains("folder?/Docs"));
}

TEST(WidgetFeed, StopsOnceBothListsAreFull) {
    PlacesLog log;
    for (int i = 0; i < 11; ++i)
        log.events.append(PlaceEvent::make(at(i), QStringLiteral("/f%1").arg(i), Kind::visited));
    Probe probe;
    for (int i = 0; i < 11; ++i)
        probe.present.insert(QStringLiteral("/f%1").arg(i));
    WidgetFeed feed = WidgetFeed::make(log, 10, probe.exists(), probe.isFolder());
    ASSERT_EQ(feed.folders.size(), 10);
    EXPECT_EQ(feed.folders.first().path, "/f10");
    // Ten places for eleven folders: /f10 down to /f1 fit, and /f0, the oldest, is left out.
    EXPECT_EQ(feed.folders.last().path, "/f1");

    probe.asked.clear();
    feed = WidgetFeed::make(log, 1, probe.exists(), [](const QString&) { return false; });
    log.events.append(PlaceEvent::make(at(20), "/file", Kind::opened));
    probe.present.insert("/file");
    probe.asked.clear();
    feed = WidgetFeed::make(log, 1, probe.exists(), [](const QString&) { return false; });
    // With a limit of 1, /file fills the files and /f10 the folders, so /f9 and older are never
    // looked up. The folder check here records nothing, hence only existence questions appear.
    EXPECT_EQ(probe.asked, (QStringList{"/file", "/f10"}));

    feed = WidgetFeed::make(log, 0, probe.exists(), probe.isFolder());
    EXPECT_TRUE(feed.folders.isEmpty() && feed.files.isEmpty());
}

// The file the widget reads: both lists always there, each place with its
// path, name and date in seconds since 1970.
TEST(WidgetFeed, FileFormat) {
    const WidgetFeed feed{Date::fromUnix(1.5), {{"/a b", "a b", Date::fromUnix(0)}}, {}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(feed.toJson(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject root = document.object();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the file
    // has.
    EXPECT_EQ(root.keys(), (QStringList{"files", "folders", "updated"}));
    EXPECT_EQ(root["updated"].toDouble(), 1.5);
    EXPECT_TRUE(root["files"].isArray() && root["files"].toArray().isEmpty());
    // Whole objects are compared, so an extra key in a place would fail here too.
    EXPECT_EQ(root["folders"].toArray(),
              (QJsonArray{QJsonObject{{"path", "/a b"}, {"name", "a b"}, {"date", 0.0}}}));
}

} // namespace
