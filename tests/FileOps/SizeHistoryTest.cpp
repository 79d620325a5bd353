/*
 * Checks the history of folder sizes: dated readings, each a map from path to size, kept in date
 * order and trimmed by age. The tests count days from one fixed date, so no result depends on the
 * clock, and ask when a reading is due, which older one to compare with and what changed since.
 * The last tests cover the JSON form and the file, where unreadable content is set aside and an
 * empty history takes its place.
 */
#include "FileOps/Housekeeping/SizeHistory.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

namespace {

// A day is a flat 86400 seconds, so spans are plain arithmetic that no clock change can shift.
constexpr double day = 86400.0;
const Date base = Date::fromReference(700000000.0);

// Takes fractions and negative counts: -3 is three days before the base date.
Date daysAfter(double days) {
    return base.addingSeconds(days * day);
}

SizeHistory::Reading reading(double days, QMap<QString, int64_t> sizes) {
    return {daysAfter(days), std::move(sizes)};
}

QList<Date> datesOf(const SizeHistory& history) {
    QList<Date> dates;
    for (const SizeHistory::Reading& r : history.readings())
        dates.append(r.date);
    return dates;
}

} // namespace

TEST(SizeHistoryTest, AReadingIsDueWhenNoneIsNewerThanTheSpan) {
    SizeHistory history;
    EXPECT_TRUE(history.needsReading(base, 20));
    history.add(reading(0, {{"/a", 1}}), 366);
    // The span is in hours. A reading exactly 20 hours old still counts as new enough, and a
    // thousandth of a second more makes the next one due.
    EXPECT_FALSE(history.needsReading(base.addingSeconds(20 * 3600), 20));
    EXPECT_TRUE(history.needsReading(base.addingSeconds(20 * 3600 + 0.001), 20));
    // A latest reading in the future is never due.
    EXPECT_FALSE(history.needsReading(base.addingSeconds(-100 * 3600), 20));
}

TEST(SizeHistoryTest, ReadingsAreKeptInDateOrderAndTrimmedFromTheAddedOne) {
    SizeHistory history(QList<SizeHistory::Reading>{reading(10, {}), reading(0, {}), reading(5, {})});
    // The constructor sorts what it is given, unlike fromJson, which keeps the stored order.
    EXPECT_EQ(datesOf(history), (QList<Date>{daysAfter(0), daysAfter(5), daysAfter(10)}));

    // Older than every kept reading: inserted in order, trimmed against its own date.
    history.add(reading(-3, {}), 5);
    // The cut-off is -3 - 5 = -8, so nothing goes. Measured from day 10 instead, day 0 and the new
    // reading would have been dropped.
    EXPECT_EQ(datesOf(history), (QList<Date>{daysAfter(-3), daysAfter(0), daysAfter(5), daysAfter(10)}));

    // A reading exactly at the cut-off stays; one before it goes.
    history.add(reading(10.5, {}), 10);
    // The cut-off is 10.5 - 10 = 0.5, which drops days -3 and 0.
    EXPECT_EQ(datesOf(history), (QList<Date>{daysAfter(5), daysAfter(10), daysAfter(10.5)}));
    // The cut-off is now 15 - 10 = 5, so day 5 just stays. The add at 15.5 moves it to 5.5 and day
    // 5 goes.
    history.add(reading(15, {}), 10);
    EXPECT_EQ(datesOf(history), (QList<Date>{daysAfter(5), daysAfter(10), daysAfter(10.5), daysAfter(15)}));
    history.add(reading(15.5, {}), 10);
    EXPECT_EQ(datesOf(history),
              (QList<Date>{daysAfter(10), daysAfter(10.5), daysAfter(15), daysAfter(15.5)}));
}

TEST(SizeHistoryTest, TheComparedReadingIsTheNearestOlderOneAndTheOlderWinsATie) {
    SizeHistory history;
    EXPECT_FALSE(history.comparedFrom(7).has_value());
    history.add(reading(30, {}), 366);
    // The latest reading is never compared with itself, so a single one gives no answer.
    EXPECT_FALSE(history.comparedFrom(7).has_value());
    history.add(reading(10, {}), 366);
    history.add(reading(20, {}), 366);
    // 10 and 20 days before the latest, span 15: equally near, the older one wins.
    EXPECT_EQ(history.comparedFrom(15), daysAfter(10));
    // Twelve days before day 30 is day 18, which is 2 days from day 20 and 8 from day 10.
    EXPECT_EQ(history.comparedFrom(12), daysAfter(20));
    EXPECT_EQ(history.comparedFrom(0), daysAfter(20)); // the one just before the latest
    // A span longer than the history falls back to the oldest reading.
    EXPECT_EQ(history.comparedFrom(1000), daysAfter(10));
}

TEST(SizeHistoryTest, ChangesListTheLatestFoldersBiggestGrowthFirst) {
    SizeHistory history;
    history.add(reading(0, {{"/grew", 100}, {"/shrank", 500}, {"/same", 50}, {"/gone", 9}, {"/big", 10}}),
                366);
    history.add(reading(7, {{"/grew", 300}, {"/shrank", 200}, {"/same", 50}, {"/new", 1000}, {"/big", 5000}}),
                366);
    // The folders come from the latest reading, so "/gone" isn't listed. Equal growth is ordered
    // by size, the larger first.
    const QList<SizeHistory::Change> changes = history.changes(7);
    const QList<SizeHistory::Change> expected{
        {"/big", 5000, 10},    // +4990
        {"/grew", 300, 100},   // +200
        {"/new", 1000, {}},    // counts as 0, larger than /same
        {"/same", 50, 50},     // 0
        {"/shrank", 200, 500}, // -300
    };
    EXPECT_EQ(changes, expected);
    // A new folder has no difference to show, although it is sorted as if it had grown by 0.
    EXPECT_EQ(changes[2].delta(), std::nullopt);
    EXPECT_EQ(changes[4].delta(), -300);
    EXPECT_EQ(changes[0].id(), "/big");

    SizeHistory one;
    EXPECT_TRUE(one.changes(7).isEmpty());
    one.add(reading(0, {{"/a", 5}, {"/b", 50}}), 366);
    // With no older reading to compare, each growth counts as 0 and size alone sets the order.
    EXPECT_EQ(one.changes(7), (QList<SizeHistory::Change>{{"/b", 50, {}}, {"/a", 5, {}}}));
}

TEST(SizeHistoryTest, ASeriesSkipsReadingsWithoutTheFolder) {
    SizeHistory history(QList<SizeHistory::Reading>{reading(0, {{"/a", 1}}), reading(1, {{"/b", 2}}),
                                                    reading(2, {{"/a", 3}})});
    // Day 1 has no entry for "/a" and is left out, not filled in with 0.
    EXPECT_EQ(history.series("/a"), (QList<std::pair<Date, int64_t>>{{daysAfter(0), 1}, {daysAfter(2), 3}}));
    EXPECT_TRUE(history.series("/c").isEmpty());
}

TEST(SizeHistoryTest, TheJsonFormReadsBackAndIsStrict) {
    SizeHistory history;
    history.add({Date::fromReference(700000000.25),
                 {{"/home/u/Downloads", 123456789012}, {"/home/u/odd-\uf7ff", -1}}},
                366);
    history.add({Date::fromReference(700086400.5), {}}, 366);
    const QByteArray json = history.toJson();
    // Fixes the key names and the date as a number with its fraction, which reading back alone
    // wouldn't show.
    EXPECT_TRUE(json.startsWith(R"({"readings":[{"date":700000000.25,"sizes":{)")) << json.toStdString();
    EXPECT_EQ(SizeHistory::fromJson(json), history);

    // The stored order is kept as it is.
    const auto unsorted =
        SizeHistory::fromJson(R"({"readings":[{"date":20,"sizes":{}},{"date":10,"sizes":{}}]})");
    ASSERT_TRUE(unsorted);
    EXPECT_EQ(datesOf(*unsorted), (QList<Date>{Date::fromReference(20), Date::fromReference(10)}));

    // A wrong type or a missing member anywhere makes the whole text unreadable, even a single
    // fractional size, so no half-read history comes out.
    const char* broken[] = {
        "",
        "[]",
        R"({})",
        R"({"readings":{}})",
        R"({"readings":[{"date":1}]})",
        R"({"readings":[{"sizes":{}}]})",
        R"({"readings":[{"date":"1","sizes":{}}]})",
        R"({"readings":[{"date":1,"sizes":{"/a":1.5}}]})",
        R"({"readings":[{"date":1,"sizes":{"/a":"1"}}]})",
        R"({"readings":[{"date":1,"sizes":[]}]})",
    };
    for (const char* text : broken)
        EXPECT_FALSE(SizeHistory::fromJson(text).has_value()) << text;
}

TEST(SizeHistoryTest, TheFileIsWrittenWholeAndAnUnreadableOneIsSetAside) {
    TempDir dir;
    const QByteArray path = dir.path("Support/SizeHistory.json");
    // Neither the file nor its folder exists yet. That gives an empty history, and the save below
    // makes the folder as well.
    EXPECT_EQ(SizeHistory::load(path), SizeHistory());

    SizeHistory history;
    history.add(reading(0, {{"/a", 1}}), 366);
    ASSERT_TRUE(history.save(path));
    EXPECT_EQ(SizeHistory::load(path), history);

    // Valid JSON, but the reading lacks its sizes, so it counts as unreadable.
    dir.writeFile("Support/SizeHistory.json", R"({"readings":[{"date":1}]})");
    EXPECT_EQ(SizeHistory::load(path), SizeHistory());
    EXPECT_FALSE(test::exists(path));
    const QList<QByteArray> names = test::namesIn(dir.path("Support"));
    // One name in the folder shows that the file was renamed, not copied, and that the save left
    // no temporary file beside it.
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith("SizeHistory.json.corrupt-")) << names[0].toStdString();
    EXPECT_EQ(test::readFile(dir.path("Support/" + names[0])), R"({"readings":[{"date":1}]})");
    // Only the end of the path is compared, as its beginning depends on the user's environment.
    EXPECT_TRUE(SizeHistory::defaultPath().endsWith("/Kestrove/SizeHistory.json"));
}
