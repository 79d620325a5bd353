// Folder rules against a large folder: 100,000 listed items tested against
// ten rules of every kind of condition, as the rules runner and the rules
// window's preview do it (one calendar for the batch, and per test).
#include "FileOps/Rules/FolderRule.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QList>

using namespace kestrove;

namespace {

// A fixed moment, 2024-03-05 12:00 UTC, serves both as the base for the items' dates and as the
// "now" given to the rules, so an item's age is the same on every run.
const Date now = Date::fromUnix(1709640000.0);

// Derives every property from the index alone, so both benchmarks test identical items. The
// differing moduli mix the properties: an item has a download address when its index divides by 3
// and a tag when it divides by 5, so item 15 has both and item 7 neither.
QList<Rule::Facts> makeFacts(int count) {
    static const char* const extensions[] = {"pdf", "jpg", "png", "txt",   "docx",
                                             "zip", "mp4", "csv", "swift", "md"};
    static const char* const stems[] = {"Invoice", "Screenshot 2024-03-01 at 10.00.00",
                                        "Résumé",  "photo",
                                        "report",  "notes",
                                        "backup",  "IMG",
                                        "data",    "draft"};
    QList<Rule::Facts> facts;
    facts.reserve(count);
    const QUrl parent = FileUrl::fromPath("/bench/Downloads", true);
    for (int i = 0; i < count; ++i) {
        FileItem item;
        item.id = uint64_t(i + 1);
        item.parent = parent;
        // The last digit picks the stem and the tens digit the extension, which gives all 100
        // pairings; item 23 becomes "photo 23.png". Using the same digit for both would tie each
        // stem to one extension.
        item.name = QStringLiteral("%1 %2.%3")
                        .arg(QLatin1String(stems[i % 10]))
                        .arg(i)
                        .arg(QLatin1String(extensions[(i / 10) % 10]));
        item.kind = i % 97 == 0 ? FileItem::Kind::folder : FileItem::Kind::file;
        // Widened before multiplying, since the product would overflow an int at counts above
        // about 271,000. Item 10,000 gives 79,190,000, which wraps to 29,190,000 bytes.
        item.size = int64_t(i) * 7919 % 50000000;
        // Ages run from 0 to 399 whole days, so the 30-day conditions have items on both sides of
        // the limit.
        item.modified = now.addingSeconds(-double(i % 400) * 86400.0);
        item.created = item.modified;
        QStringList whereFrom;
        if (i % 3 == 0) whereFrom.append(QStringLiteral("https://files.example.com/d/%1").arg(i));
        QStringList tags;
        if (i % 5 == 0) tags.append(QStringLiteral("Red"));
        facts.append(Rule::Facts(item, whereFrom, tags));
    }
    return facts;
}

QList<Rule> makeRules() {
    using C = Rule::Condition;
    using A = Rule::Action;
    // One action shared by all ten rules; the benchmarks only call matches() and never ask for it
    // to be carried out.
    const A move = A::moveTo(QStringLiteral("~/Sorted"));
    return {
        Rule("1", "/bench", true, {C::nameContains("resume")}, {move}),
        Rule("2", "/bench", true, {C::nameMatches("^inv.*\\d+")}, {move}),
        Rule("3", "/bench", false, {C::extensionIs({"jpg", "png"}), C::extensionIs({"heic"})}, {move}),
        Rule("4", "/bench", true, {C::kindIs(SearchQuery::Kind::pdf)}, {move}),
        Rule("5", "/bench", true, {C::sizeOver(10000000), C::olderThanDays(30)}, {move}),
        Rule("6", "/bench", true, {C::downloadedFrom("example.com")}, {move}),
        Rule("7", "/bench", true, {C::hasTag("red")}, {move}),
        Rule("8", "/bench", true, {C::words("screenshots older than 30 days")}, {move}),
        Rule("9", "/bench", true, {C::words("pdfs over 1 mb")}, {move}),
        Rule("10", "/bench", false, {C::sizeUnder(100), C::words("")}, {move}),
    };
}

void matchingWithOneCalendar(benchmark::State& state) {
    const QList<Rule::Facts> facts = makeFacts(int(state.range(0)));
    const QList<Rule> rules = makeRules();
    for (auto _ : state) {
        // Read inside the timed loop, so each pass over the items pays for one calendar.
        const SearchCalendar calendar = SearchCalendar::current();
        int64_t matched = 0;
        for (const Rule::Facts& f : facts)
            for (const Rule& rule : rules)
                matched += rule.matches(f, now, calendar);
        benchmark::DoNotOptimize(matched);
    }
    // Counts items, not rule tests: a pass over 100,000 items makes 1,000,000 calls to matches().
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(matchingWithOneCalendar)->Arg(100000)->Unit(benchmark::kMillisecond);

void matchingReadingTheCalendarEachTime(benchmark::State& state) {
    const QList<Rule::Facts> facts = makeFacts(int(state.range(0)));
    const QList<Rule> rules = makeRules();
    for (auto _ : state) {
        int64_t matched = 0;
        // Same items and rules as above, but without a calendar argument, so the difference in
        // time is the cost of leaving it out.
        for (const Rule::Facts& f : facts)
            for (const Rule& rule : rules)
                matched += rule.matches(f, now);
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(matchingReadingTheCalendarEachTime)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
