/*
 * Checks which files a folder rule picks up, at two levels: single conditions and whole rules
 * against file facts, and the settling test that decides whether a file has been quiet long
 * enough. Items are built in memory around one fixed instant, and that instant is passed into the
 * calls as the current time, so results don't hang on the real clock. Most tests are tables: a row
 * holds the input and the expected answer, and a loop runs the rows with non-fatal checks, so one
 * wrong row doesn't hide the others.
 */
#include "FileOps/Rules/FolderRule.h"
#include "FileOps/Rules/SettledFiles.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using Condition = Rule::Condition;
using Kind = FileItem::Kind;

namespace {

const Date now = Date::fromUnix(1709640000.0); // 2024-03-05 12:00 UTC
// Fixed so that day boundaries don't follow the machine's zone. In a zone at UTC+12, a file
// changed at 11:00 UTC would carry the date before that of 12:00 UTC, and the "today" test would
// turn round.
const SearchCalendar calendar{QTimeZone::utc(), Qt::Monday};

// Makes a listed item without creating a file, so the conditions must be decided from the fields
// set here. The defaults matter to rows that leave them out: a plain file of 100 bytes, exactly
// two days old.
FileItem item(const QString& name, Kind kind = Kind::file, int64_t size = 100,
              double ageSeconds = 86400.0 * 2) {
    FileItem f;
    f.parent = FileUrl::fromPath("/data/in", true);
    f.name = name;
    f.kind = kind;
    f.size = size;
    // A negative age gives a date ahead of the clock: -30 puts the change at 12:00:30.
    f.modified = now.addingSeconds(-ageSeconds);
    // Both dates are the same, so the age rows can't show which of the two a condition reads.
    f.created = f.modified;
    return f;
}

struct Case {
    Condition condition;
    // Rows that need only an item pass it bare and rely on its implicit conversion to facts with
    // no download sources and no tags.
    Rule::Facts facts;
    bool holds;
};

} // namespace

TEST(RuleMatchingTest, EachConditionAgainstItems) {
    // The second argument is the download sources, the third the tags. The host is in mixed case
    // so that neither the lower-case nor the upper-case search text equals it as stored.
    const Rule::Facts withWhereFrom(item("setup.zip"), {"https://Downloads.Example.com/files/setup.zip"}, {});
    const Rule::Facts tagged(item("a.txt"), {}, {"Red", "Tax"});
    // Some rows pin rules that are easy to lose. Arabic-Indic digits must match \d and accented
    // letters \w, so expressions need Unicode character classes. In an extension list, an empty
    // entry means "no extension", which includes a dot file such as .profile, while an empty list
    // matches nothing.
    const Case cases[] = {
        // name contains: case, diacritics and width ignored; empty matches nothing
        {Condition::nameContains("resume"), item("Résumé.pdf"), true},
        {Condition::nameContains("RESUME"), item("Résumé.pdf"), true},
        {Condition::nameContains("ｒｅｓｕｍｅ"), item("resume.pdf"), true},
        {Condition::nameContains("cv"), item("Résumé.pdf"), false},
        {Condition::nameContains(""), item("a.pdf"), false},
        // name matches: case-insensitive, anywhere; a bad expression is false
        {Condition::nameMatches("^inv"), item("Invoice.pdf"), true},
        {Condition::nameMatches("\\d{4}"), item("tax 2024.pdf"), true},
        {Condition::nameMatches("^inv"), item("my invoice.pdf"), false},
        {Condition::nameMatches("(unbalanced"), item("(unbalanced"), false},
        {Condition::nameMatches("^\\w+\\.pdf$"), item("Résumé.pdf"), true},
        {Condition::nameMatches("^\\d{4}$"), item("٢٠٢٤"), true},
        {Condition::nameMatches("^ÉTÉ"), item("été 2024.jpg"), true},
        // extension is: entries lower-cased, compared exactly
        {Condition::extensionIs({"JPG"}), item("a.jpg"), true},
        {Condition::extensionIs({"jpg"}), item("b.JPG"), true},
        {Condition::extensionIs({".jpg"}), item("a.jpg"), false},
        {Condition::extensionIs({"png", "jpg"}), item("a.jpeg"), false},
        {Condition::extensionIs({""}), item(".profile"), true},
        {Condition::extensionIs({""}), item("README"), true},
        {Condition::extensionIs({}), item("README"), false},
        // kind is
        {Condition::kindIs(SearchQuery::Kind::pdf), item("a.pdf"), true},
        {Condition::kindIs(SearchQuery::Kind::image), item("a.pdf"), false},
        {Condition::kindIs(SearchQuery::Kind::image), item("photo.JPG"), true},
        {Condition::kindIs(SearchQuery::Kind::folder), item("Stuff", Kind::folder, 0), true},
        // sizes: strict, never a folder; packages and links by their listed size
        {Condition::sizeOver(0), item("empty", Kind::file, 0), false},
        {Condition::sizeOver(0), item("F", Kind::folder, 10), false},
        {Condition::sizeOver(0), item("App.app", Kind::package, 10), true},
        {Condition::sizeOver(99), item("a", Kind::file, 100), true},
        {Condition::sizeOver(100), item("a", Kind::file, 100), false},
        {Condition::sizeUnder(101), item("a", Kind::file, 100), true},
        {Condition::sizeUnder(100), item("a", Kind::file, 100), false},
        {Condition::sizeUnder(1000), item("F", Kind::folder, 10), false},
        {Condition::sizeUnder(1000), item("l", Kind::symlink, 10), true},
        // older than: strictly more than days × 86,400 seconds
        {Condition::olderThanDays(0), item("a", Kind::file, 1, 1.0), true},
        {Condition::olderThanDays(0), item("a", Kind::file, 1, -60.0), false},
        {Condition::olderThanDays(2), item("a", Kind::file, 1, 2 * 86400.0), false},
        {Condition::olderThanDays(2), item("a", Kind::file, 1, 2 * 86400.0 + 1), true},
        // downloaded from: any entry contains the text, any case
        {Condition::downloadedFrom("example.com"), withWhereFrom, true},
        {Condition::downloadedFrom("EXAMPLE.COM"), withWhereFrom, true},
        {Condition::downloadedFrom("other.org"), withWhereFrom, false},
        {Condition::downloadedFrom(""), withWhereFrom, false},
        {Condition::downloadedFrom("example.com"), item("setup.zip"), false},
        // tagged: a tag of that name, any case
        {Condition::hasTag("red"), tagged, true},
        {Condition::hasTag("TAX"), tagged, true},
        {Condition::hasTag("Green"), tagged, false},
        {Condition::hasTag("red"), item("a.txt"), false},
        // words: empty holds for every plain file only
        {Condition::words(""), item("a.txt"), true},
        {Condition::words(""), item("F", Kind::folder, 0), false},
        {Condition::words(""), item("App.app", Kind::package), false},
        {Condition::words(""), item("l", Kind::symlink), false},
        {Condition::words("pdfs"), item("report.pdf"), true},
        {Condition::words("pdfs"), item("report.txt"), false},
        {Condition::words("folders"), item("Stuff", Kind::folder, 0), true},
        {Condition::words("pdfs"), item("Stuff", Kind::folder, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rule::test(c.condition, c.facts, now, calendar), c.holds)
            << c.condition.summary().toStdString() << " / " << c.facts.item.name.toStdString();
    }
}

TEST(RuleMatchingTest, WordsAreParsedWithTheDateAndCalendarGiven) {
    // "today" is a relative date: the same item is today's only near its own date.
    const Condition today = Condition::words("today");
    // Changed at 11:00 UTC on 5 March, an hour before the fixed time.
    const Rule::Facts fresh(item("a.txt", Kind::file, 1, 3600));
    EXPECT_TRUE(Rule::test(today, fresh, now, calendar));
    // The clock now stands at 7 March. The same condition object gives a new answer, so its words
    // can't be bound to a date when it is built.
    EXPECT_FALSE(Rule::test(today, fresh, now.addingSeconds(2 * 86400), calendar));
}

// "All of no conditions" would be true by plain logic, so the first row holds only if an empty
// list is refused separately.
TEST(RuleMatchingTest, ConditionsCombineByMatchAllAndAnEmptyRuleNeverMatches) {
    const Rule::Facts facts(item("Invoice.pdf"));
    const Condition yes = Condition::extensionIs({"pdf"});
    const Condition no = Condition::nameContains("zzz");
    // Each row is match-all, the conditions, then the expected answer. One yes and one no fail
    // under match-all and hold under match-any.
    const std::tuple<bool, QList<Condition>, bool> cases[] = {
        {true, {}, false},        {false, {}, false},       {true, {yes, yes}, true},
        {true, {yes, no}, false}, {false, {no, no}, false}, {false, {no, yes}, true},
        {false, {yes}, true},
    };
    for (const auto& [matchAll, conditions, expected] : cases) {
        const Rule rule("R", "/data/in", matchAll, conditions, {});
        EXPECT_EQ(rule.matches(facts, now, calendar), expected) << rule.summary().toStdString();
        // The form without a calendar must agree, since these conditions look only at the name.
        EXPECT_EQ(rule.matches(facts, now), expected);
    }
}

// The quiet time grows the more recently a file changed: 15 s within the
// last minute, 5 s within ten, 3 s after that; a name of a download or copy
// in progress never settles; a date well ahead of the clock is a date set.
TEST(RuleMatchingTest, OnlySettledItemsAreHandedToRules) {
    // The unfinished-download names are 600 s old, past the longest quiet time, so only the name
    // can hold them back; "a.PART" shows that case is ignored. The 15 s limit is inclusive: 14 s
    // is too fresh, 15 s is settled. Folders wait by their own date in the same way.
    const std::pair<FileItem, bool> cases[] = {
        {item("movie.mp4.crdownload", Kind::file, 1, 600), false},
        {item("a.PART", Kind::file, 1, 600), false},
        {item("x.download", Kind::file, 1, 600), false},
        {item("x.partial", Kind::file, 1, 600), false},
        {item("x.tmp", Kind::file, 1, 600), false},
        {item("x.opdownload", Kind::file, 1, 600), false},
        {item("a.txt", Kind::file, 1, 4.0), false},
        {item("a.txt", Kind::file, 1, 14.0), false},
        {item("a.txt", Kind::file, 1, 15.0), true},
        {item("a.txt", Kind::file, 1, 120.0), true},
        {item("a.txt", Kind::file, 1, -30.0), false}, // a little ahead: changed now
        {item("a.txt", Kind::file, 1, -3600.0), true},
        {item("Folder", Kind::folder, 0, 4.0), false},
        {item("Folder", Kind::folder, 0, 15.0), true},
    };
    // Many rows share the name a.txt, so the failure message adds the time since the change to
    // tell them apart.
    for (const auto& [f, settled] : cases)
        EXPECT_EQ(SettledFiles::isSettled(f, now), settled)
            << f.name.toStdString() << " " << now.secondsSince(f.modified);
}
