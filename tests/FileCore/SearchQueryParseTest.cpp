/*
 * Pins how typed text turns into a `SearchQuery`. A case pairs the text with a callback that edits
 * an empty query, and `runCases` compares the whole parsed query with it, so a field set by
 * surprise fails just like a missing one. The common rule behind the cases is that a phrase which
 * can't be completed gives its words back as name words, apart from fillers. Clock and calendar
 * are passed in, which lets later tests reach week starts, month ends and clock changes. Source
 * phrases need a live `test::FakeSources`.
 */
#include "FileCore/Search/SearchQuery.h"
#include "tests/FileCore/SearchQueryTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kestrove;
using test::at;
using Kind = SearchQuery::Kind;

namespace {

const QTimeZone utc = QTimeZone::utc();
// Wednesday 15 May 2024, 14:00.
const Date may15 = at(utc, 2024, 5, 15, 14);

// The defaults suit most cases; tests about weeks, month ends and time zones pass their own clock
// or calendar.
SearchQuery parsed(const QString& text, Date now = may15,
                   const SearchCalendar& calendar = test::calendarIn({})) {
    return SearchQuery::parse(text, now, calendar);
}

// One typed text and the way its query differs from an empty one. A callback that does nothing
// therefore means that the text adds no condition.
struct Case {
    const char* text;
    std::function<void(SearchQuery&)> expect;
};

// The clock and calendar hold for the whole list, so cases that need another moment go into a call
// of their own. A mismatch prints the text and the loop goes on.
void runCases(const std::vector<Case>& cases, Date now = may15,
              const SearchCalendar& calendar = test::calendarIn({})) {
    for (const Case& c : cases) {
        SearchQuery expected;
        c.expect(expected);
        EXPECT_EQ(parsed(QString::fromUtf8(c.text), now, calendar), expected) << "text: " << c.text;
    }
}

// Reads the literals as UTF-8, which the cases in other scripts need.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* w : list)
        out.append(QString::fromUtf8(w));
    return out;
}

} // namespace

// These names are what `toJson` writes for kinds, so changing a spelling would make stored queries
// unreadable. The order of `allKinds` is pinned too.
TEST(SearchQueryKind, RawValuesAreTheStoredNames) {
    const char* const raws[] = {"image", "video", "audio",   "pdf", "document", "presentation", "spreadsheet",
                                "text",  "code",  "archive", "app", "folder",   "screenshot"};
    // Stops here on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(SearchQuery::allKinds.size(), std::size(raws));
    for (size_t i = 0; i < std::size(raws); ++i) {
        const Kind kind = SearchQuery::allKinds[i];
        EXPECT_EQ(SearchQuery::rawValue(kind), QLatin1StringView(raws[i]));
        EXPECT_EQ(SearchQuery::fromRaw(QString::fromLatin1(raws[i])), kind);
    }
    // Reading a stored name is exact: no folding of case, no trimming, no plurals. `pdfs` is a
    // word to type, not a stored name.
    for (const char* bad : {"Image", "IMAGE", "images", "", " image", "pdfs"})
        EXPECT_EQ(SearchQuery::fromRaw(QString::fromLatin1(bad)), std::nullopt) << bad;
    // A screenshot shares the type of any other image, so the type alone can't tell them apart;
    // the index query adds a separate screen capture condition for it.
    EXPECT_EQ(SearchQuery::uti(Kind::screenshot), u"public.image");
    EXPECT_EQ(SearchQuery::uti(Kind::app), u"com.apple.application");
}

// Sorts loose words into kinds, extensions and name words. Kinds are kept once however often they
// are named, while name words keep their repeats and order, since `report final report` stays
// three words.
TEST(SearchQueryParse, WordsKindsAndExtensions) {
    runCases({
        {"", [](SearchQuery&) {}},
        {"   ", [](SearchQuery&) {}},
        {" , ,, ", [](SearchQuery&) {}},
        {"Photos, PDFs",
         [](SearchQuery& q) {
             q.kinds = {Kind::image, Kind::pdf};
         }},
        {"photo photos pictures", [](SearchQuery& q) { q.kinds = {Kind::image}; }},
        {"jpg",
         [](SearchQuery& q) {
             // A bare `jpg` brings in the other spelling of the same format, so photos saved as
             // `.jpeg` are found as well.
             q.extensions = words({"jpg", "jpeg"});
         }},
        {"jpg jpeg",
         [](SearchQuery& q) {
             // The bare `jpeg` adds nothing, because both spellings are already in the list.
             q.extensions = words({"jpg", "jpeg"});
         }},
        {".pdf .pdf",
         [](SearchQuery& q) {
             // A dotted extension is appended as typed, repeats included. Only the bare form
             // checks what is already there.
             q.extensions = words({"pdf", "pdf"});
         }},
        {"pdf pdf", [](SearchQuery& q) { q.kinds = {Kind::pdf}; }},
        {"pngs", [](SearchQuery& q) { q.extensions = words({"png"}); }},
        {"mp3s png",
         [](SearchQuery& q) {
             // The plural `s` is dropped before the lookup: `mp3s` becomes `mp3`.
             q.extensions = words({"mp3", "png"});
         }},
        {"keys key pages md",
         [](SearchQuery& q) {
             // Bare, these stay name words, even though `key` and `md` are accepted as extensions
             // once a dot is typed, as the next case shows.
             q.words = words({"keys", "key", "pages", "md"});
         }},
        {".key .md",
         [](SearchQuery& q) {
             q.extensions = words({"key", "md"});
         }},
        {".tar.gz", [](SearchQuery& q) { q.words = words({".tar.gz"}); }},
        {".7z 7z", [](SearchQuery& q) { q.extensions = words({"7z"}); }}, // a bare extension adds no repeat
        {"zip source",
         [](SearchQuery& q) {
             // `source` is a word for the code kind here and has nothing to do with download
             // sources.
             q.kinds = {Kind::archive, Kind::code};
         }},
        {"excel installers",
         [](SearchQuery& q) {
             // One word can stand for a group: `excel` gives the first two extensions and
             // `installers` the other four.
             q.extensions = words({"xls", "xlsx", "dmg", "pkg", "exe", "msi"});
         }},
        {"heic .heic",
         [](SearchQuery& q) {
             // The bare word brings `heic` and `heif`; the dotted one is then appended without a
             // check, so `heic` appears twice.
             q.extensions = words({"heic", "heif", "heic"});
         }},
        {"budget from", [](SearchQuery& q) { q.words = words({"budget"}); }},
        {"show me all my files", [](SearchQuery&) {}},
        {"report final report",
         [](SearchQuery& q) {
             q.words = words({"report", "final", "report"});
         }},
        {"containing invoice",
         [](SearchQuery& q) {
             // `containing` only sets the flag. The word after it is stored like any other name
             // word.
             q.contents = true;
             q.words = words({"invoice"});
         }},
        {"downloaded pdf",
         [](SearchQuery& q) {
             q.downloads = true;
             q.kinds = {Kind::pdf};
         }},
        // Only the space and the comma separate.
        {"a\tb c\nd",
         [](SearchQuery& q) {
             q.words = words({"a\tb", "c\nd"});
         }},
        // Text in other scripts is lower-cased and kept as name words.
        {"ФОТО Отчёт ΣΟΦΙΑ 報告書",
         [](SearchQuery& q) {
             // Words are lower-cased but keep their diacritics: `отчёт` is stored with its `ё`.
             // Folding belongs to matching, where `отчет` finds the same file. `ФОТО` is not taken
             // for a kind.
             q.words = words({"фото", "отчёт", "σοφια", "報告書"});
         }},
        {".ファイル .é",
         [](SearchQuery& q) {
             // An extension may use letters of any script. The next case adds a combining accent,
             // which is kept as two code points and not composed into one.
             q.extensions = words({"ファイル", "é"});
         }},
        {".e\u0301", [](SearchQuery& q) { q.extensions = words({"e\u0301"}); }},
        {".", [](SearchQuery& q) { q.words = words({"."}); }},
        {".a-b", [](SearchQuery& q) { q.words = words({".a-b"}); }},
        // Not-opened words outside a phrase are name words.
        {"not pdf",
         [](SearchQuery& q) {
             // `not` gives up when no word such as `opened` follows, and `pdf` is then read as
             // usual.
             q.words = words({"not"});
             q.kinds = {Kind::pdf};
         }},
        {"have opened",
         [](SearchQuery& q) {
             q.words = words({"have", "opened"});
         }},
    });
}

// Every kind word names its kind alone, written bare or in the "kind:" form.
TEST(SearchQueryParse, KindWordsAndTheKindFormAgree) {
    // The words under test, by kind. Each must give its kind and nothing else, in each of the four
    // spellings tried below.
    const std::vector<std::pair<Kind, std::vector<const char*>>> table = {
        {Kind::image, {"image", "images", "photo", "photos", "picture", "pictures", "pic", "pics"}},
        {Kind::video, {"video", "videos", "movie", "movies", "film", "films"}},
        {Kind::audio, {"audio", "music", "song", "songs", "sound", "sounds"}},
        {Kind::pdf, {"pdf", "pdfs"}},
        {Kind::document, {"doc", "docs", "document", "documents"}},
        {Kind::presentation, {"presentation", "presentations", "slides", "deck", "decks"}},
        {Kind::spreadsheet, {"spreadsheet", "spreadsheets", "sheet", "sheets"}},
        {Kind::text, {"text", "texts", "note", "notes"}},
        {Kind::code, {"code", "source", "script", "scripts"}},
        {Kind::archive, {"archive", "archives", "zip", "zips"}},
        {Kind::app, {"app", "apps", "application", "applications"}},
        {Kind::folder, {"folder", "folders", "directory", "directories"}},
        {Kind::screenshot, {"screenshot", "screenshots"}},
    };
    size_t count = 0;
    for (const auto& [kind, list] : table) {
        for (const char* w : list) {
            ++count;
            SearchQuery expected;
            expected.kinds = {kind};
            const QString word = QString::fromLatin1(w);
            // The last form has a space after the colon, so the kind arrives as a separate word
            // and must still be joined to `kind:`.
            for (const QString& text : {word, QStringLiteral("kind:") + word, QStringLiteral("Kind:") + word,
                                        QStringLiteral("kind: ") + word})
                EXPECT_EQ(parsed(text), expected) << text.toStdString();
        }
        // The stored raw value is one of the kind's words.
        EXPECT_EQ(parsed(QStringLiteral("kind:") + SearchQuery::rawValue(kind)).kinds, QList<Kind>{kind});
    }
    // Guards the table itself: 8 image words, 6 for video, 6 for audio and so on add up to 57.
    // Adding or removing a word means changing this number.
    EXPECT_EQ(count, 57u);
}

// `kind:` takes more than kinds: a group such as `excel` or an extension, with or without its dot,
// works too. When the rest means nothing, the token is kept whole as a name word, so the typed
// text isn't lost.
TEST(SearchQueryParse, KindFormWithOtherWords) {
    runCases({
        {"invoice kind:pdf",
         [](SearchQuery& q) {
             q.words = words({"invoice"});
             q.kinds = {Kind::pdf};
         }},
        {"kind:excel", [](SearchQuery& q) { q.extensions = words({"xls", "xlsx"}); }},
        {"kind:png", [](SearchQuery& q) { q.extensions = words({"png"}); }},
        {"kind:.png", [](SearchQuery& q) { q.extensions = words({"png"}); }},
        // A word-like extension is one only where the form says so.
        {"kind:key", [](SearchQuery& q) { q.extensions = words({"key"}); }},
        // No kind: the token stays a name word, and "kind:" at the end is one too.
        {"kind:banana", [](SearchQuery& q) { q.words = words({"kind:banana"}); }},
        {"notes kind:", [](SearchQuery& q) {
             // `notes` is a word for the text kind. The closing `kind:` has nothing after it to
             // read and so stays a name word.
             q.kinds = {Kind::text};
             q.words = words({"kind:"});
         }},
    });
}

// Quotes turn everything between them into one name word and shield it from being read as a kind
// or filler. They count only at the start of a word, so `a"b"` keeps its quotes. A lone `"` leaves
// one empty word, but empty phrases beside a real one vanish: `"""x"""` gives just `x`. Commas
// become spaces and capitals are lowered inside quotes too.
TEST(SearchQueryParse, QuotedPhrases) {
    runCases({
        {"\"", [](SearchQuery& q) { q.words = words({""}); }},
        {"\"\"", [](SearchQuery& q) { q.words = words({""}); }},
        {"\"big report\" pdf",
         [](SearchQuery& q) {
             q.words = words({"big report"});
             q.kinds = {Kind::pdf};
         }},
        {"\"open quote runs to the end",
         [](SearchQuery& q) { q.words = words({"open quote runs to the end"}); }},
        // A quoted filler word or kind word stays a name word.
        {"\"the\" \"pdf\"",
         [](SearchQuery& q) {
             q.words = words({"the", "pdf"});
         }},
        {"\"a\" \"b",
         [](SearchQuery& q) {
             // The second phrase has no closing quote and ends with the text.
             q.words = words({"a", "b"});
         }},
        {"a\"b\"", [](SearchQuery& q) { q.words = words({"a\"b\""}); }},
        {"\"\"\"x\"\"\"", [](SearchQuery& q) { q.words = words({"x"}); }},
        {"\"A,B\"", [](SearchQuery& q) { q.words = words({"a b"}); }},
    });
}

// Must run without a `FakeSources`. `from` is then mere filler and is dropped, and what follows
// stays a name word, even a host.
TEST(SearchQueryParse, SourcesNeedTheCatalogue) {
    // Without the download-source catalogue no word names a source.
    runCases({
        {"from slack", [](SearchQuery& q) { q.words = words({"slack"}); }},
        {"slack", [](SearchQuery& q) { q.words = words({"slack"}); }},
        {"from example.org", [](SearchQuery& q) { q.words = words({"example.org"}); }},
    });
}

// With a catalogue, a service is recognised by its name, with or without `from`, or by a host that
// belongs to it: `files.slack.com` gives Slack.
TEST(SearchQueryParse, Sources) {
    test::FakeSources sources;
    const DownloadSource slack{QStringLiteral("slack"), QStringLiteral("Slack"), true};
    runCases({
        {"from slack", [&](SearchQuery& q) { q.source = slack; }},
        {"slack", [&](SearchQuery& q) { q.source = slack; }},
        {"from Slack", [&](SearchQuery& q) { q.source = slack; }},
        {"github", [](SearchQuery& q) { q.words = words({"github"}); }}, // the catalogue doesn't know it
        {"from google drive pdf",
         [](SearchQuery& q) {
             // The two-word name is consumed as a whole, and reading goes on with `pdf`.
             q.source = DownloadSource{QStringLiteral("gdrive"), QStringLiteral("Google Drive"), true};
             q.kinds = {Kind::pdf};
         }},
        {"from files.slack.com", [&](SearchQuery& q) { q.source = slack; }},
        {"from mail.example.org",
         [](SearchQuery& q) {
             // A host that belongs to no known service is kept as an unknown source under its
             // shortened name, so `mail.example.org` becomes `example.org`.
             q.source = DownloadSource{QStringLiteral("example.org"), QStringLiteral("example.org"), false};
         }},
        // A dotted extension after "from" names no host; "from" is filler.
        {"from .pdf", [](SearchQuery& q) { q.extensions = words({"pdf"}); }},
        {"from nowhere", [](SearchQuery& q) { q.words = words({"nowhere"}); }},
    });
}

// Tests the small readers behind the phrases directly. Each returns nothing for input it can't
// read exactly, and doesn't fall back to a near value.
TEST(SearchQueryParse, Readers) {
    // Missing input is allowed and gives nothing, so a caller at the end of the text needs no
    // check of its own.
    EXPECT_EQ(SearchQuery::count(std::nullopt), std::nullopt);
    EXPECT_EQ(SearchQuery::count(QStringLiteral("3")), 3);
    EXPECT_EQ(SearchQuery::count(QStringLiteral("+3")), 3);
    EXPECT_EQ(SearchQuery::count(QStringLiteral("9999")), 9999);
    EXPECT_EQ(SearchQuery::count(QStringLiteral("couple")), 2);
    // The range is 1 to 9999, so 0 and 10000 fall just outside. Only ASCII digits count, and a
    // number too long for 64 bits is refused, not wrapped.
    for (const char* no : {"0", "10000", "-3", "+", "", "3x", "٣", "99999999999999999999999"})
        EXPECT_EQ(SearchQuery::count(QString::fromUtf8(no)), std::nullopt) << no;
    EXPECT_EQ(SearchQuery::year(QStringLiteral("1990")), 1990);
    EXPECT_EQ(SearchQuery::year(QStringLiteral("2099")), 2099);
    // A year is four ASCII digits from 1990 to 2099. `+202` has four characters but a sign among
    // them, and the last entry uses full-width digits.
    for (const char* no : {"2100", "1989", "20245", "+202", "２０２４"})
        EXPECT_EQ(SearchQuery::year(QString::fromUtf8(no)), std::nullopt) << no;
    using R = SearchQuery::SizeRead;
    // One token list for all the size checks; the first argument of `size` is the position at
    // which reading starts.
    const QStringList t{QStringLiteral("10"),  QStringLiteral("mb"),   QStringLiteral("1.5gb"),
                        QStringLiteral(".5k"), QStringLiteral("1..2"), QStringLiteral("½"),
                        QStringLiteral("7"),   QStringLiteral("5zb")};
    // The result holds the bytes and the number of tokens used. `10` and `mb` take two, while
    // `1.5gb` takes one. Units are decimal, so this is 10 times 1000000.
    EXPECT_EQ(SearchQuery::size(0, t), (R{10000000, 2}));
    EXPECT_EQ(SearchQuery::size(2, t), (R{1500000000, 1}));
    EXPECT_EQ(SearchQuery::size(3, t), (R{500, 1}));
    EXPECT_EQ(SearchQuery::size(4, t), std::nullopt);
    EXPECT_EQ(SearchQuery::size(5, t), std::nullopt);
    // Without a unit the number means megabytes. The next token, `5zb`, is no unit and is left
    // unused, so only one token is consumed.
    EXPECT_EQ(SearchQuery::size(6, t), (R{7000000, 1}));
    EXPECT_EQ(SearchQuery::size(7, t), std::nullopt);
    // Position 8 is one past the last token and must give nothing, not read beyond the list.
    EXPECT_EQ(SearchQuery::size(8, t), std::nullopt);
    EXPECT_EQ(SearchQuery::bareExtension(QStringLiteral("pngs")), u"png");
    // `key` is too much like an ordinary word to be taken without its dot, so its plural is
    // refused as well.
    EXPECT_EQ(SearchQuery::bareExtension(QStringLiteral("keys")), std::nullopt);
    EXPECT_EQ(SearchQuery::bareExtension(QStringLiteral("gzs")), u"gz");
    EXPECT_EQ(SearchQuery::bareExtension(QStringLiteral("as")), std::nullopt);
}

// Named periods snap to the calendar: `last month` is the whole of April. Counted or `past` spans
// step back from now and keep the time of day: `past month` starts on 15 April at 14:00, and `last
// 3 days` on 12 May at 14:00. `few` counts as 3. Spans up to now set no `until`.
TEST(SearchQueryParse, DatePhrases) {
    runCases({
        {"today", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 15); }},
        {"yesterday",
         [](SearchQuery& q) {
             q.from = at(utc, 2024, 5, 14);
             q.until = at(utc, 2024, 5, 15);
         }},
        {"last month",
         [](SearchQuery& q) {
             // The end is the first moment of the next month and is exclusive, so nothing from 1
             // May belongs to April.
             q.from = at(utc, 2024, 4, 1);
             q.until = at(utc, 2024, 5, 1);
         }},
        {"past month", [](SearchQuery& q) { q.from = at(utc, 2024, 4, 15, 14); }},
        {"this month", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 1); }},
        {"this year", [](SearchQuery& q) { q.from = at(utc, 2024, 1, 1); }},
        {"last year",
         [](SearchQuery& q) {
             q.from = at(utc, 2023, 1, 1);
             q.until = at(utc, 2024, 1, 1);
         }},
        {"this day", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 15); }},
        {"last 3 days", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 12, 14); }},
        {"past 3 days", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 12, 14); }},
        {"this 3 days", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 12, 14); }},
        {"past three weeks", [](SearchQuery& q) { q.from = at(utc, 2024, 4, 24, 14); }},
        {"last 24 hours", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 14, 14); }},
        {"last few days", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 12, 14); }},
        {"last", [](SearchQuery& q) { q.words = words({"last"}); }},
        {"last 3 potatoes",
         [](SearchQuery& q) {
             // `potatoes` is no unit of time, so the phrase is abandoned and all three words are
             // kept, the number too.
             q.words = words({"last", "3", "potatoes"});
         }},
        {"past 0 days",
         [](SearchQuery& q) {
             // 0 is outside what `count` accepts, so no span is formed.
             q.words = words({"past", "0", "days"});
         }},
        {"last 99999999999999999999 days",
         [](SearchQuery& q) {
             // The count is too large to read and must not wrap into some small number of days.
             q.words = words({"last", "99999999999999999999", "days"});
         }},
        {"older than 2 years", [](SearchQuery& q) { q.until = at(utc, 2022, 5, 15, 14); }},
        {"older than a week", [](SearchQuery& q) { q.until = at(utc, 2024, 5, 8, 14); }},
        {"older than 24 hours",
         [](SearchQuery& q) {
             // Hours work after `last` but not after `older than`, so all four words stay name
             // words.
             q.words = words({"older", "than", "24", "hours"});
         }},
        {"before than 2 months", [](SearchQuery& q) { q.until = at(utc, 2024, 3, 15, 14); }},
        {"before 2020", [](SearchQuery& q) { q.until = at(utc, 2020, 1, 1); }},
        {"since 2020", [](SearchQuery& q) { q.from = at(utc, 2020, 1, 1); }},
        {"after 2020", [](SearchQuery& q) { q.from = at(utc, 2021, 1, 1); }},
        {"since 2100",
         [](SearchQuery& q) {
             // 2100 is past what `year` accepts, so `since` finds no year and becomes a name word.
             // The number is then read by itself, where 2100 still stands for a whole year.
             q.words = words({"since"});
             q.from = at(utc, 2100, 1, 1);
             q.until = at(utc, 2101, 1, 1);
         }},
        {"older 2020",
         [](SearchQuery& q) {
             // `older` takes no year, unlike `before`. It stays a name word, and 2020 by itself
             // covers that whole year.
             q.words = words({"older"});
             q.from = at(utc, 2020, 1, 1);
             q.until = at(utc, 2021, 1, 1);
         }},
        {"1989 20245",
         [](SearchQuery& q) {
             // 1989 is just below the accepted years and 20245 has five digits, so both are plain
             // name words.
             q.words = words({"1989", "20245"});
         }},
        {"2024",
         [](SearchQuery& q) {
             q.from = at(utc, 2024, 1, 1);
             q.until = at(utc, 2025, 1, 1);
         }},
        {"in march",
         [](SearchQuery& q) {
             // A month without a year means the latest one that has begun. March 2024 is already
             // past in May.
             q.from = at(utc, 2024, 3, 1);
             q.until = at(utc, 2024, 4, 1);
         }},
        {"in june",
         [](SearchQuery& q) {
             // June 2024 still lies ahead of 15 May 2024, so this is June of the year before.
             q.from = at(utc, 2023, 6, 1);
             q.until = at(utc, 2023, 7, 1);
         }},
        {"during may",
         [](SearchQuery& q) {
             // The current month counts as begun, so this is May 2024, although its end lies after
             // now.
             q.from = at(utc, 2024, 5, 1);
             q.until = at(utc, 2024, 6, 1);
         }},
        {"march 2023",
         [](SearchQuery& q) {
             q.from = at(utc, 2023, 3, 1);
             q.until = at(utc, 2023, 4, 1);
         }},
        {"march", [](SearchQuery& q) { q.words = words({"march"}); }},
        {"may", [](SearchQuery& q) { q.words = words({"may"}); }},
        {"from jan 2022",
         [](SearchQuery& q) {
             // The year makes this a date. A month word needs `in`, `during` or a year, as the two
             // cases above show: alone, `march` and `may` are name words.
             q.from = at(utc, 2022, 1, 1);
             q.until = at(utc, 2022, 2, 1);
         }},
        // The last date phrase wins.
        {"2020 today",
         [](SearchQuery& q) {
             // Each phrase overwrites only the bounds it sets. `today` replaces `from` but sets no
             // `until`, so the one left by `2020` remains.
             q.from = at(utc, 2024, 5, 15);
             q.until = at(utc, 2021, 1, 1);
         }},
    });
}

// 15 May 2024 is a Wednesday. With weeks from Sunday the current one began on the 12th, with weeks
// from Monday on the 13th. `last week` is the seven days before that and ends exactly where `this
// week` starts.
TEST(SearchQueryParse, WeeksBeginOnTheCalendarsFirstDay) {
    runCases({{"this week", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 12); }},
              {"last week",
               [](SearchQuery& q) {
                   q.from = at(utc, 2024, 5, 5);
                   q.until = at(utc, 2024, 5, 12);
               }}},
             may15, test::calendarIn({}, Qt::Sunday));
    runCases({{"this week", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 13); }},
              {"last week",
               [](SearchQuery& q) {
                   q.from = at(utc, 2024, 5, 6);
                   q.until = at(utc, 2024, 5, 13);
               }}},
             may15, test::calendarIn({}, Qt::Monday));
    // On the first day of the week itself, "this week" starts that day.
    runCases({{"this week", [](SearchQuery& q) { q.from = at(utc, 2024, 5, 13); }}},
             at(utc, 2024, 5, 13, 0, 1), test::calendarIn({}, Qt::Monday));
}

// Stepping back by months or years to a day that doesn't exist lands on the last day of the target
// month and doesn't spill into the next. From 31 March 2024, one month back is 29 February and six
// months back is 30 September 2023.
TEST(SearchQueryParse, MonthEnds) {
    const Date march31 = at(utc, 2024, 3, 31, 10);
    runCases({{"past month", [](SearchQuery& q) { q.from = at(utc, 2024, 2, 29, 10); }},
              {"last month",
               [](SearchQuery& q) {
                   // The whole of February, whatever the day of the month is now. A step back that
                   // spilled over from the 31st would end up in March again.
                   q.from = at(utc, 2024, 2, 1);
                   q.until = at(utc, 2024, 3, 1);
               }},
              {"past 1 month", [](SearchQuery& q) { q.from = at(utc, 2024, 2, 29, 10); }},
              {"not opened", [](SearchQuery& q) { q.openedBefore = at(utc, 2023, 9, 30, 10); }},
              {"in december",
               [](SearchQuery& q) {
                   // December 2024 hasn't begun in March, so the month belongs to 2023 and its end
                   // falls in the next year.
                   q.from = at(utc, 2023, 12, 1);
                   q.until = at(utc, 2024, 1, 1);
               }}},
             march31);
    // 29 February has no counterpart in 2023, so `past year` starts on the 28th at the same time
    // of day.
    const Date leapDay = at(utc, 2024, 2, 29, 9);
    runCases({{"past year", [](SearchQuery& q) { q.from = at(utc, 2023, 2, 28, 9); }},
              {"last year",
               [](SearchQuery& q) {
                   q.from = at(utc, 2023, 1, 1);
                   q.until = at(utc, 2024, 1, 1);
               }},
              {"in february",
               [](SearchQuery& q) {
                   q.from = at(utc, 2024, 2, 1);
                   q.until = at(utc, 2024, 3, 1);
               }}},
             leapDay);
    // New Year's Day: "last month" is December of the year before.
    runCases({{"last month",
               [](SearchQuery& q) {
                   q.from = at(utc, 2023, 12, 1);
                   q.until = at(utc, 2024, 1, 1);
               }}},
             at(utc, 2024, 1, 1, 0, 30));
}

// Days and weeks have to be counted in the calendar's own zone, because around a clock change a
// day isn't 86400 seconds long.
TEST(SearchQueryParse, DaylightSavingDays) {
    const QTimeZone berlin("Europe/Berlin");
    // Without the zone's rules none of the cases below would mean anything, so the test stops
    // here.
    ASSERT_TRUE(berlin.isValid());
    const SearchCalendar calendar = test::calendarIn("Europe/Berlin", Qt::Monday);
    // Clocks went forward on 31 March 2024 at 02:00: that day has 23 hours.
    const Date april1 = at(berlin, 2024, 4, 1, 12);
    runCases({{"yesterday",
               [&](SearchQuery& q) {
                   // Both bounds are local midnights, 23 hours apart. Taking 24 hours off the
                   // midnight of 1 April would give 23:00 on 30 March.
                   q.from = at(berlin, 2024, 3, 31);
                   q.until = at(berlin, 2024, 4, 1);
               }},
              // Days keep the wall-clock time; hours are elapsed time.
              {"past 3 days", [&](SearchQuery& q) { q.from = at(berlin, 2024, 3, 29, 12); }},
              {"last 24 hours", [&](SearchQuery& q) { q.from = april1.addingSeconds(-86400); }},
              {"this week", [&](SearchQuery& q) { q.from = at(berlin, 2024, 4, 1); }},
              {"last week",
               [&](SearchQuery& q) {
                   // Monday to Monday, with the short day inside: 167 hours and not 168.
                   q.from = at(berlin, 2024, 3, 25);
                   q.until = at(berlin, 2024, 4, 1);
               }}},
             april1, calendar);
    // Confirms that the zone data really has the short day, which the cases above depend on.
    EXPECT_EQ(at(berlin, 2024, 4, 1).secondsSince(at(berlin, 2024, 3, 31)), 23 * 3600.0);
    // Clocks went back on 27 October 2024: that day has 25 hours.
    runCases({{"today", [&](SearchQuery& q) { q.from = at(berlin, 2024, 10, 27); }},
              {"yesterday",
               [&](SearchQuery& q) {
                   // At 23:30 on a 25-hour day, 24 hours earlier is 00:30 of the same day. Finding
                   // yesterday by taking off seconds would therefore give 27 October again.
                   q.from = at(berlin, 2024, 10, 26);
                   q.until = at(berlin, 2024, 10, 27);
               }}},
             at(berlin, 2024, 10, 27, 23, 30), calendar);
    EXPECT_EQ(at(berlin, 2024, 10, 28).secondsSince(at(berlin, 2024, 10, 27)), 25 * 3600.0);

    // Where a day's midnight doesn't exist, the day starts at its first moment.
    const QTimeZone santiago("America/Santiago");
    if (!santiago.isValid()) GTEST_SKIP() << "no America/Santiago zone";
    const SearchCalendar chile = test::calendarIn("America/Santiago");
    const Date sept11 = at(santiago, 2022, 9, 11, 12);
    // Parsed directly and not through `runCases`, because the check looks at the local clock time
    // of the bound.
    const SearchQuery today = SearchQuery::parse(QStringLiteral("today"), sept11, chile);
    // Stops before the lines below dereference an unset bound.
    ASSERT_TRUE(today.from);
    // On this date the clocks in Santiago jumped from 00:00 to 01:00, so the day's first moment is
    // 01:00.
    EXPECT_EQ(today.from->toDateTime().toTimeZone(santiago).time(), QTime(1, 0));
    EXPECT_EQ(today.from->toDateTime().toTimeZone(santiago).date(), QDate(2022, 9, 11));
}

// Words like `over` and `>` set `minSize`, words like `under` and `<` set `maxSize`. Units are
// decimal, and a number without one means megabytes, so `over 2` is 2000000. A number too big for
// 64 bits, even one hundreds of digits long, gives the largest value.
TEST(SearchQueryParse, SizePhrases) {
    // Returns a callback for the common case of a lower bound alone. The number is copied into it,
    // so it stays valid after this call.
    const auto min = [](int64_t n) { return [n](SearchQuery& q) { q.minSize = n; }; };
    runCases({
        {"over 100 mb", min(100000000)},
        {"over 100mb", min(100000000)},
        {"> 100mb", min(100000000)},
        {">100mb", min(100000000)},
        {"bigger than 100 mb", min(100000000)},
        {"Over 5MB", min(5000000)},
        {">5mb", min(5000000)},
        {"over 2", min(2000000)},
        {"over 1 kb", min(1000)},
        {"larger than 3 tb", min(3000000000000)},
        {"under 1.5 g", [](SearchQuery& q) { q.maxSize = 1500000000; }},
        {"<10k", [](SearchQuery& q) { q.maxSize = 10000; }},
        {"smaller than 500 kb", [](SearchQuery& q) { q.maxSize = 500000; }},
        {"more than 3 days",
         [](SearchQuery& q) {
             // `days` is no unit of size, so 3 is read as megabytes and `days` is left over as a
             // name word.
             q.minSize = 3000000;
             q.words = words({"days"});
         }},
        {"over 1,5gb",
         [](SearchQuery& q) {
             // The comma separates words and is no decimal sign: `over 1` gives 1 MB, and `5gb`
             // stands alone as a name word.
             q.minSize = 1000000;
             q.words = words({"5gb"});
         }},
        {"over", [](SearchQuery& q) { q.words = words({"over"}); }},
        {"over the moon",
         [](SearchQuery& q) {
             // No number follows, so `over` goes back to the name words, while `the` is dropped as
             // filler.
             q.words = words({"over", "moon"});
         }},
        {"over 1e5",
         [](SearchQuery& q) {
             // Exponents aren't read as numbers, so `1e5` does not become 100000.
             q.words = words({"over", "1e5"});
         }},
        {"over ٣ mb",
         [](SearchQuery& q) {
             // Digits of other scripts are refused here as in `count`, and `mb` without a number
             // is a name word too.
             q.words = words({"over", "٣", "mb"});
         }},
        // Counts beyond 64 bits ask for more than any file holds.
        {"over 99999999999999999999999 tb", min(std::numeric_limits<int64_t>::max())},
        {"over 1"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         min(std::numeric_limits<int64_t>::max())},
        {"over 5 mb under 10 mb",
         [](SearchQuery& q) {
             // The two bounds are separate fields, so a second size phrase narrows the range and
             // doesn't replace the first.
             q.minSize = 5000000;
             q.maxSize = 10000000;
         }},
    });
}

// The lead phrase alone means six months. A span or year after it replaces that: `since 2021`
// gives 1 January 2021. Vague endings such as `for a while`, `in ages` or `lately` are consumed
// but keep the six months. Both the straight and the curly apostrophe are accepted in `haven't`.
TEST(SearchQueryParse, NotOpenedPhrases) {
    const auto before = [](Date d) { return [d](SearchQuery& q) { q.openedBefore = d; }; };
    // Six calendar months before the fixed clock, with the time of day kept.
    const Date sixMonths = at(utc, 2023, 11, 15, 14);
    runCases({
        {"not opened", before(sixMonths)},
        {"unused", before(sixMonths)},
        {"untouched pdfs",
         [&](SearchQuery& q) {
             q.openedBefore = sixMonths;
             q.kinds = {Kind::pdf};
         }},
        {"haven't opened in 2 years", before(at(utc, 2022, 5, 15, 14))},
        {"haven\u2019t opened in 2 years", before(at(utc, 2022, 5, 15, 14))},
        {"has not been opened since 2021", before(at(utc, 2021, 1, 1))},
        {"not opened for 3 weeks", before(at(utc, 2024, 4, 24, 14))},
        {"not used for a while", before(sixMonths)},
        {"not opened in ages", before(sixMonths)},
        {"not opened lately", before(sixMonths)},
        {"never viewed in the last 2 months", before(at(utc, 2024, 3, 15, 14))},
        {"not opened for more than a year", before(at(utc, 2023, 5, 15, 14))},
        // A lead phrase followed by nothing useful is left to the parser.
        {"not opened in march",
         [&](SearchQuery& q) {
             // `in march` is no span of time, so it is read as a date phrase of its own: the six
             // months stay in `openedBefore`, and March 2024 goes to `from` and `until`.
             q.openedBefore = sixMonths;
             q.from = at(utc, 2024, 3, 1);
             q.until = at(utc, 2024, 4, 1);
         }},
        {"not opened since",
         [&](SearchQuery& q) {
             // `since` has no year to read and becomes a name word, but the lead phrase before it
             // still holds.
             q.openedBefore = sixMonths;
             q.words = words({"since"});
         }},
        {"never", [](SearchQuery& q) { q.words = words({"never"}); }},
        {"has never",
         [](SearchQuery& q) {
             // Without a word such as `opened` or `viewed` there is no lead phrase, so both words
             // are kept.
             q.words = words({"has", "never"});
         }},
    });
}
