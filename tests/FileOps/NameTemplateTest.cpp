/*
 * Formats one fixed moment through date patterns and whole file-name templates and compares the
 * results with literal strings. The moment, the creation date and the zone are passed in with each
 * call, so no result depends on the clock or on the machine's zone. Patterns go straight to
 * `formatDate`; templates go through `Rule::expand`, which is given a real folder because a
 * counter is settled by the names that already exist there.
 */
#include "FileOps/NameTemplate.h"
#include "FileOps/Rules/FolderRule.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Defined ahead of the two dates because both are built from it: objects in one source file are
// initialised in the order they are written.
const QTimeZone utc = QTimeZone::utc();
// 5 March 2024, 14:07:09.250 UTC (a Tuesday); created 31 December 2023 23:30.
const Date now = Date::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250), utc));
const Date created = Date::fromDateTime(QDateTime(QDate(2023, 12, 31), QTime(23, 30), utc));

} // namespace

TEST(NameTemplateTest, DatePatternsFollowTheUnicodeLetters) {
    // `D` counts days of the year: 31 + 29 + 5 = 65, as 2024 is a leap year. `k` and `K` give the
    // same hour on the 1 to 24 and 0 to 11 clocks.
    const std::pair<const char*, const char*> cases[] = {
        {"yyyy-MM-dd", "2024-03-05"},
        {"yy", "24"},
        {"y", "2024"},
        {"M/d", "3/5"},
        {"MMM MMMM MMMMM", "Mar March M"},
        {"EEE EEEE", "Tue Tuesday"},
        {"HH:mm:ss", "14:07:09"},
        {"h a", "2 PM"},
        {"k K", "14 2"},
        {"SSS S", "250 2"},
        {"D", "65"},
        {"QQQ", "Q1"},
        {"'at' HH'h'", "at 14h"},
        {"'o''clock' ''", "o'clock '"},
        {"Z xxx X", "+0000 +00:00 Z"},
        {"yyyy_MM.dd", "2024_03.05"},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(NameTemplate::formatDate(pattern, now, utc), expected) << pattern;
    // 14:07 UTC is 23:07 in Tokyo, nine hours ahead.
    const QTimeZone tokyo("Asia/Tokyo");
    EXPECT_EQ(NameTemplate::formatDate("yyyy-MM-dd HH Z", now, tokyo), "2024-03-05 23 +0900");
}

TEST(NameTemplateTest, WeeksEraNamesAndZonesAreWrittenAsThePosixLocaleWritesThem) {
    auto at = [](int y, int m, int d) {
        return Date::fromDateTime(QDateTime(QDate(y, m, d), QTime(12, 0), utc));
    };
    // 2 January 2021 is a Saturday and ends week 1; the Sunday after opens week 2. 30 December
    // 2024 shares its week with 1 January 2025, so `Y` gives 2025, yet it is the fifth Monday of
    // its month. An offset of -9000 seconds takes 12:00 back to 09:30.
    const struct {
        const char* pattern;
        Date date;
        QTimeZone zone;
        const char* expected;
    } cases[] = {
        // Weeks start on Sunday and week 1 is the one holding 1 January.
        {"w", at(2021, 1, 2), utc, "1"},
        {"ww", at(2021, 1, 3), utc, "02"},
        {"Y-'W'ww", at(2024, 12, 30), utc, "2025-W01"},
        {"W F", at(2024, 12, 30), utc, "5 5"},
        {"EEEEEE", at(2024, 3, 5), utc, "Tu"},
        {"GGGG", at(2024, 3, 5), utc, "Anno Domini"},
        {"ZZZZ x", at(2024, 3, 5), utc, "GMT +00"},
        {"zzzz", at(2024, 3, 5), QTimeZone("Asia/Kolkata"), "India Standard Time"},
        {"z", at(2024, 3, 5), QTimeZone("Asia/Kolkata"), "GMT+5:30"},
        // A zone of a fixed offset, which has no name of its own.
        {"yyyy-MM-dd HH:mm xxx", at(2024, 3, 5), QTimeZone(-9000), "2024-03-05 09:30 -02:30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameTemplate::formatDate(c.pattern, c.date, c.zone), QString::fromUtf8(c.expected))
            << c.pattern;
}

TEST(NameTemplateTest, TemplatesFillTokensAndKeepTheExtension) {
    TempDir dir;
    dir.writeFile("scan.pdf");
    dir.writeFile("Scan 1.pdf");
    dir.writeFile("Scan 2.pdf");
    dir.writeFile("README");
    dir.writeFile("photo.jpg");
    dir.writeFile("archive.tar.gz");
    // The old extension is added unless the filled template already ends in one. A slash becomes a
    // dash, so a template cannot name a folder. A token that is unknown, unclosed or has an empty
    // pattern stays as typed.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"{name}-{date}", "photo.jpg", "photo-2024-03-05.jpg"},
        {"{date:yyyy}/{name}.{ext}", "photo.jpg", "2024-photo.jpg"},
        {"{created:yyyy-MM} {name}", "photo.jpg", "2023-12 photo.jpg"},
        {"{created}", "photo.jpg", "2023-12-31.jpg"},
        {"{date:yyyy}{date:MM}", "photo.jpg", "202403.jpg"},
        {"Scan {counter}", "scan.pdf", "Scan 3.pdf"},
        {"{name} {counter}", "README", "README 1"},
        {"{name}.{ext}.bak", "photo.jpg", "photo.jpg.bak"},
        {"{name}.txt", "photo.jpg", "photo.txt"},
        {"{name}", "README", "README"},
        {"{name} copy", "archive.tar.gz", "archive.tar copy"}, // "tar copy" reads as an extension
        {"{unknown} {name", "photo.jpg", "{unknown} {name.jpg"},
        {"a/b/{name}", "photo.jpg", "a-b-photo.jpg"},
        {"{date:}", "photo.jpg", "{date:}.jpg"},
    };
    for (const auto& [nameTemplate, name, expected] : cases)
        EXPECT_EQ(Rule::expand(nameTemplate, dir.url(name), created, now, utc), expected) << nameTemplate;
}

TEST(NameTemplateTest, ACounterTakesTheFirstFreeNumber) {
    TempDir dir;
    dir.writeFile("scan.pdf");
    EXPECT_EQ(Rule::expand("Scan {counter}", dir.url("scan.pdf"), created, now, utc), "Scan 1.pdf");
    // The name tested is the finished one, extension included.
    dir.writeFile("Scan 1");
    EXPECT_EQ(Rule::expand("Scan {counter}", dir.url("scan.pdf"), created, now, utc), "Scan 1.pdf");
    dir.writeFile("Scan 1.pdf");
    EXPECT_EQ(Rule::expand("Scan {counter}", dir.url("scan.pdf"), created, now, utc), "Scan 2.pdf");
    // An item already named after the template keeps its name.
    EXPECT_EQ(Rule::expand("Scan {counter}", dir.url("Scan 1.pdf"), created, now, utc), "Scan 1.pdf");
}
