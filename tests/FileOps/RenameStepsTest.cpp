/*
 * Checks how one rename step turns a base name into a new one, and how counters, dates and
 * templates become text. The big step table goes through run(), which hands RenamePlan::apply a
 * fixed date and, by default, a fixed extension and folder, so a row varies only in step, name and
 * index. Other tests call expand, Numbering::text and dateText directly, because there a width, a
 * format or a time zone can be passed in. Where a function takes callbacks, lambdas return fixed
 * values or record what they were asked for. The tests share only constants and stateless helpers,
 * so their order doesn't matter.
 */
#include "FileOps/Rename/RenamePlan.h"
#include "FileOps/Rename/RenameSteps.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrove;
using Step = RenameStep;
using Source = RenameStep::DateSource;

namespace {

// Instants are built in a fixed zone, so they don't shift with the local zone of the machine
// running the tests.
const QTimeZone utc = QTimeZone::utc();

// 2024-05-06 12:00 UTC: the same day in every time zone within twelve hours.
Date may6() {
    return Date::fromDateTime(QDateTime(QDate(2024, 5, 6), QTime(12, 0), utc));
}

// The defaults carry expectations: the "Trips" directory in the URL is what {folder} yields, and
// "txt" is what {ext} yields. The date lookup ignores the requested source, so rows using created
// and modified get the same day; a mix-up of sources wouldn't show here, and
// DateTokensAskTheLookupOnceEach checks the source instead.
QString run(const Step& step, const QString& name, int64_t index = 0,
            const QString& ext = QStringLiteral("txt"),
            const QUrl& url = QUrl(QStringLiteral("file:///Users/me/Trips/x.txt"))) {
    return RenamePlan::apply(step, name, ext, index, url, [](Source) { return may6(); });
}

struct Case {
    const char* label;
    Step step;
    QString name;
    // Zero-based position of the item. The counter is start + index * step, so start 1, step 1 and
    // index 2 give 3.
    int64_t index;
    QString expected;
};

} // namespace

TEST(RenameSteps, EachStepRewritesTheBaseName) {
    // Start 1, step 1, padded to three digits: index 0 gives "001".
    const Step::Numbering one{1, 1, 3};
    // Padding counts digits and leaves out the sign: start -3 at index 1 is -2, which three digits
    // turn into "-002". A width in a token beats the step's own, so {N:3} gives "001" although the
    // step asks for 0, while an unreadable width such as "abc" falls back to the step's. Slashes
    // come out as dashes whether they stand in the template or come from a date format: 2024/05
    // becomes "2024-05".
    const std::vector<Case> cases = {
        // replace
        {"empty find", Step::replace({}, "x", false, false), "Banana", 0, "Banana"},
        {"empty find as expression", Step::replace({}, "x", true, false), "Banana", 0, "Banana"},
        {"literal ignoring case", Step::replace("a", "o", false, false), "Banana", 0, "Bonono"},
        {"literal ignoring case, upper", Step::replace("a", "o", false, false), "AAA", 0, "ooo"},
        {"literal, case-sensitive", Step::replace("a", "o", false, true), "AAA", 0, "AAA"},
        {"decomposed matches composed", Step::replace(QStringLiteral("e\u0301"), "e", false, true),
         QStringLiteral("caf\u00e9"), 0, "cafe"},
        {"expression with groups", Step::replace(R"((\d+)-(\d+))", "$2-$1", true, false), "shot 12-34", 0,
         "shot 34-12"},
        {"expression, whole match and escapes", Step::replace("o+", R"([$0]\$1)", true, true), "foo bo", 0,
         "f[oo]$1 b[o]$1"},
        {"expression ignoring case", Step::replace("img_", "", true, false), "IMG_0001", 0, "0001"},
        {"expression, case-sensitive", Step::replace("img_", "", true, true), "IMG_0001", 0, "IMG_0001"},
        {"bad expression changes nothing", Step::replace("(", "x", true, false), "a(b", 0, "a(b"},
        {"unknown group is empty", Step::replace("(a)", "[$5]", true, true), "cat", 0, "c[]t"},
        // add
        {"add in front", Step::add("new-", false), "photo", 0, "new-photo"},
        {"add behind", Step::add("-x", true), "photo", 0, "photo-x"},
        // format
        {"format, counter last", Step::format("Trip", 1, 2, " ", false), "IMG_1", 0, "Trip 01"},
        {"format, third item", Step::format("Trip", 1, 2, " ", false), "IMG_3", 2, "Trip 03"},
        {"format, counter first", Step::format("Trip", 1, 2, "_", true), "IMG_1", 0, "01_Trip"},
        {"format, negative counter", Step::format("T", -3, 3, "", false), "x", 1, "T-002"},
        // changeCase
        {"lower", Step::changeCase(Step::CaseStyle::lower), "HeLLo", 0, "hello"},
        {"upper, full mapping", Step::changeCase(Step::CaseStyle::upper), QStringLiteral("stra\u00dfe"), 0,
         "STRASSE"},
        {"title", Step::changeCase(Step::CaseStyle::title), "hELLO wORLD", 0, "Hello World"},
        {"title keeps the blanks", Step::changeCase(Step::CaseStyle::title), " a\tbC  d", 0, " A\tBc  D"},
        {"sentence", Step::changeCase(Step::CaseStyle::sentence), "hELLO wORLD", 0, "Hello world"},
        {"sentence, combining accent", Step::changeCase(Step::CaseStyle::sentence),
         QStringLiteral("e\u0301TE"), 0, QStringLiteral("E\u0301te")},
        // addDate
        {"date in front, pattern", Step::addDate(Source::modified, "yyyy", false), "photo", 0, "2024 photo"},
        {"date in front, default", Step::addDate(Source::modified, "", false), "photo", 0,
         "2024-05-06 photo"},
        {"date behind", Step::addDate(Source::created, "MMM d", true), "photo", 0, "photo May 6"},
        // trim
        {"trim", Step::trim(), "  a   b  ", 0, "a b"},
        {"trim keeps inner tabs", Step::trim(), QStringLiteral("\ta\tb\u00a0 "), 0, "a\tb"},
        // pattern
        {"tokens in any case", Step::pattern("{Name}_{N:3}", {1, 1, 0}, Source::modified, ""), "x", 0,
         "x_001"},
        {"unreadable width pads to digits", Step::pattern("{n:abc}", {1, 1, 2}, Source::modified, ""), "x", 0,
         "01"},
        {"width with a plus", Step::pattern("{n:+2}", {7, 1, 0}, Source::modified, ""), "x", 0, "07"},
        {"date with argument, slash", Step::pattern("{date:yyyy/MM}", one, Source::modified, ""), "x", 0,
         "2024-05"},
        {"date with the step's format", Step::pattern("{date}", one, Source::modified, "dd.MM.yy"), "x", 0,
         "06.05.24"},
        {"literal slash", Step::pattern("a/b", one, Source::modified, ""), "x", 0, "a-b"},
        {"folder", Step::pattern("{folder} {name}", one, Source::modified, ""), "x", 0, "Trips x"},
        {"no token stays", Step::pattern("{foo} {name", one, Source::modified, ""), "x", 0, "{foo} {name"},
        {"extension", Step::pattern("{name}.{ext}", one, Source::modified, ""), "report", 0, "report.txt"},
        // number
        {"number before", Step::number(one, Step::NumberPlace::before, "-"), "photo", 0, "001-photo"},
        {"number after", Step::number(one, Step::NumberPlace::after, "-"), "photo", 0, "photo-001"},
        {"number instead", Step::number(one, Step::NumberPlace::instead, "-"), "photo", 0, "001"},
        {"number by tens", Step::number({10, 10, 0}, Step::NumberPlace::instead, ""), "p", 2, "30"},
        {"number counting down", Step::number({0, -1, 2}, Step::NumberPlace::instead, ""), "p", 5, "-05"},
    };
    for (const Case& c : cases) {
        // Adds the row's label to a failure message, since the expectation below is the same
        // source line for the whole table.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.step, c.name, c.index), c.expected);
    }
}

// With an empty extension "{name}.{ext}" expands to "report.", and the dot left hanging is
// dropped. Only one goes, so "report.." keeps a dot, and with the extension "pdf" the final dot
// stays even though the template never uses {ext}.
TEST(RenameSteps, TemplateDropsOneFinalDotWithoutExtension) {
    const auto n = [](std::optional<int64_t>) { return QStringLiteral("1"); };
    const auto d = [](const std::optional<QString>&) { return QStringLiteral("D"); };
    EXPECT_EQ(RenamePlan::expand("{name}.{ext}", "report", "", "F", n, d), "report");
    EXPECT_EQ(RenamePlan::expand("{name}..", "report", "", "F", n, d), "report.");
    EXPECT_EQ(RenamePlan::expand("{name}.", "report", "pdf", "F", n, d), "report.");
    // Arguments: none, empty and given reach the callbacks as they should.
    QList<std::optional<int64_t>> widths;
    QList<std::optional<QString>> formats;
    // The returned text is ignored; only the recorded arguments matter. An empty argument, as in
    // {n:}, arrives as nullopt just like a missing one, whereas -4 is passed on unchanged, leaving
    // negative widths to the callback.
    RenamePlan::expand(
        "{n}{n:}{n:-4}{date}{date:}{DATE:yyyy}{ext:ignored}", "b", "e", "F",
        [&](std::optional<int64_t> w) {
            widths.append(w);
            return QString();
        },
        [&](const std::optional<QString>& f) {
            formats.append(f);
            return QString();
        });
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(widths, (QList<std::optional<int64_t>>{std::nullopt, std::nullopt, -4}));
    EXPECT_EQ(formats, (QList<std::optional<QString>>{std::nullopt, std::nullopt, QStringLiteral("yyyy")}));
}

TEST(RenameSteps, CounterText) {
    struct C {
        Step::Numbering n;
        int64_t index;
        // Overrides the numbering's own width when set. Zero counts as set and turns padding off,
        // so 1 with width 3 becomes "1" rather than "001".
        std::optional<int64_t> width;
        const char* expected;
    };
    // The limits exercise both the multiplication and the addition: max + 1 * 1 overflows in the
    // sum, 0 + 2 * max already in the product. The lowest value needs its own row because its
    // magnitude doesn't fit in int64_t, so negating it before printing would overflow.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    const std::vector<C> cases = {
        {{1, 1, 3}, 0, {}, "001"},
        {{1, 1, 0}, 9, {}, "10"},
        {{1, 1, -5}, 0, {}, "1"},
        {{1, 1, 3}, 0, 5, "00001"},
        {{1, 1, 3}, 0, 0, "1"},
        {{123, 1, 2}, 0, {}, "123"},
        {{0, -1, 2}, 5, {}, "-05"},
        // Beyond 64 bits the counter stays at the limit; the width stops at 255.
        {{max, 1, 0}, 1, {}, "9223372036854775807"},
        {{min, 1, 0}, 0, {}, "-9223372036854775808"},
        {{0, max, 0}, 2, {}, "9223372036854775807"},
        {{0, min, 0}, 2, {}, "-9223372036854775808"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.n.text(c.index, c.width), QLatin1String(c.expected));
    }
    // Only the length is compared, as the text is one digit behind a long run of padding.
    EXPECT_EQ(Step::Numbering({1, 1, max}).text(0).size(), 255);
}

TEST(RenameSteps, DateTextUsesUnicodePatternsInTheGivenZone) {
    // 2024-03-09 23:05:07.250 UTC, a Saturday.
    const Date date = Date::fromDateTime(QDateTime(QDate(2024, 3, 9), QTime(23, 5, 7, 250), utc));
    // Nine hours ahead of UTC, so the same instant is 08:05 on 10 March there. That moves the
    // default date to the next day and turns PM into AM.
    const QTimeZone tokyo("Asia/Tokyo");
    struct C {
        const char* pattern;
        QTimeZone zone;
        const char* expected;
    };
    // In the quoted row "week" is literal text; the 69 comes from D, the day of the year: 31 + 29
    // + 9 in a leap year. Doubled quotes give one apostrophe, inside or outside a quoted part.
    const std::vector<C> cases = {
        {"", utc, "2024-03-09"},
        {"", tokyo, "2024-03-10"},
        {"yyyy-MM-dd HH:mm:ss.SSS", utc, "2024-03-09 23:05:07.250"},
        {"yy M d H m s", utc, "24 3 9 23 5 7"},
        {"EEE, MMM d", utc, "Sat, Mar 9"},
        {"EEEE d MMMM", utc, "Saturday 9 March"},
        {"h:mm a", utc, "11:05 PM"},
        {"h a", tokyo, "8 AM"},
        {"K k", tokyo, "8 8"},
        {"'week' D 'of' y, QQQ G", utc, "week 69 of 2024, Q1 AD"},
        {"'o''clock' ''", utc, "o'clock '"},
        {"Z", tokyo, "+0900"},
        {"ZZZZZ", utc, "Z"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(RenamePlan::dateText(date, QLatin1String(c.pattern), c.zone), QLatin1String(c.expected));
    }
}

// The lookup runs once per date token, with no result kept between tokens, and not at all when the
// template has none. The expectation inside the lambda also proves that the step's own source is
// passed through.
TEST(RenameSteps, DateTokensAskTheLookupOnceEach) {
    int asked = 0;
    const auto lookup = [&](Source s) {
        EXPECT_EQ(s, Source::taken);
        ++asked;
        return may6();
    };
    const QUrl url(QStringLiteral("file:///f/x.jpg"));
    EXPECT_EQ(
        RenamePlan::apply(Step::pattern("{name}", {1, 1, 0}, Source::taken, ""), "x", "jpg", 0, url, lookup),
        "x");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(RenamePlan::apply(Step::pattern("{date:yyyy} {date:MM}", {1, 1, 0}, Source::taken, ""), "x",
                                "jpg", 0, url, lookup),
              "2024 05");
    // The count runs on from the first call, which added nothing, so 2 stands for the two tokens
    // of the second template.
    EXPECT_EQ(asked, 2);
}

// Joining the names into one string fixes their spelling, their order and the completeness of the
// three lists at once. A new, renamed or reordered case has to be changed here too.
TEST(RenameSteps, EnumerationsListTheirCasesAndRawValues) {
    QStringList names;
    for (auto s : Step::allCaseStyles)
        names << Step::toString(s);
    for (auto s : Step::allDateSources)
        names << Step::toString(s);
    for (auto p : Step::allNumberPlaces)
        names << Step::toString(p);
    EXPECT_EQ(names.join(' '),
              "lower upper title sentence created modified today taken pdfCreated best before after instead");
}
