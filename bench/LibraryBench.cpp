// The Library's in-memory index over 200,000 catalogued files: building it,
// sorting its four orders, and the searches a keystroke starts.
//   LibraryBench [benchmark flags]
#include "BenchNames.h"
#include "FileCore/Library/LibraryIndex.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <array>

using namespace kestrove;

namespace {

// Times the in-memory library index over 200,000 generated files. makeFiles builds the list by
// arithmetic alone, so each run measures the same data, and files() keeps it for the whole
// process. The construction and sorting benchmarks make new indexes from that list, while the
// searches share one index from prepared(), whose orders are sorted beforehand. Each search case
// fills in a query and hands it to runSearch, which holds the timed loop and reports how many
// files were found.
constexpr int kFiles = 200'000;

// A home folder's worth of files: the usual folders, nested project and
// album folders, camera and document names, some of them downloads with a
// source, some screenshots.
QList<LibraryFile> makeFiles() {
    static const char* const places[] = {"Documents", "Downloads", "Pictures", "Movies", "Music", "Desktop"};
    static const char* const extraExts[] = {".mp4", ".zip", ".xlsx", ".md", ".cpp", ".key", ".flac", ".dmg"};
    const std::array<DownloadSource, 8> sources = {
        DownloadSource{QStringLiteral("gmail"), QStringLiteral("Gmail"), true},
        DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true},
        DownloadSource{QStringLiteral("github"), QStringLiteral("GitHub"), true},
        DownloadSource{QStringLiteral("googledrive"), QStringLiteral("Google Drive"), true},
        DownloadSource{QStringLiteral("app:airdrop"), QStringLiteral("AirDrop"), true},
        DownloadSource{QStringLiteral("example.com"), QStringLiteral("example.com"), false},
        DownloadSource{QStringLiteral("news.co.uk"), QStringLiteral("news.co.uk"), false},
        DownloadSource{QStringLiteral("dropbox"), QStringLiteral("Dropbox"), true},
    };
    const Date base = Date::fromUnix(1'600'000'000.0);
    QList<LibraryFile> files;
    files.reserve(kFiles);
    // The multiplier shares no factor with 200,000, so i takes each value from 0 to 199,999 once:
    // k = 1 gives 35,761 and k = 2 gives 71,522. Another kFiles must keep that, or some files
    // repeat and others are missing.
    for (int k = 0; k < kFiles; ++k) {
        // A scrambled scan order, as a walk of many folders gives.
        const int i = int((uint64_t(k) * 2654435761u) % uint64_t(kFiles));
        const char* place = places[i % 6];
        QByteArray name = bench::folderEntryName(i);
        if (i % 9 == 0) name += extraExts[(i / 9) % 8];
        // File 1,234 lands in /home/user/Music/Project 12/batch-1/. The name is joined on after
        // the arg calls, so a percent sign in it is not taken for a place marker.
        const QString path = QStringLiteral("/home/user/%1/%2 %3/batch-%4/")
                                 .arg(QLatin1StringView(place))
                                 .arg(i % 3 ? QStringLiteral("Project") : QStringLiteral("Album"))
                                 .arg((i / 100) % 40)
                                 .arg((i / 7) % 25) +
                             QString::fromUtf8(name);
        // Must follow the order of places, where Downloads has index 1.
        const bool inDownloads = i % 6 == 1;
        std::optional<DownloadSource> source;
        if (inDownloads || i % 11 == 0) source = sources[size_t((i / 6) % 8)];
        // Every file gets its own modification time, spread over roughly three years. The product
        // is computed in int: its highest value, 1,583,792,081, fits, but a kFiles above about
        // 271,000 would overflow.
        const Date modified = base.addingSeconds(double((i * 7919) % 100'000'000));
        const std::optional<Date> added =
            i % 4 == 0 ? std::optional<Date>(modified.addingSeconds(double(i % 5000))) : std::nullopt;
        files.append(LibraryFile(path, int64_t((uint64_t(i) * 104729u) % 50'000'000u), modified, added,
                                 i % 50 == 0, inDownloads, source, false, std::nullopt));
    }
    return files;
}

// Built on the first call and kept. Callers fetch it outside the timed part, or making the files
// would count in the first measurement.
const QList<LibraryFile>& files() {
    static const QList<LibraryFile> all = makeFiles();
    return all;
}

const std::shared_ptr<const LibraryIndex>& prepared() {
    static const std::shared_ptr<const LibraryIndex> index = [] {
        auto made = std::make_shared<const LibraryIndex>(files());
        made->prepare({LibrarySorts::allCases.begin(), LibrarySorts::allCases.end()});
        return made;
    }();
    return index;
}

void BM_Construct(benchmark::State& state) {
    const QList<LibraryFile>& all = files();
    for (auto _ : state) {
        // The index is also destroyed inside the loop, so the time covers freeing it as well as
        // building it.
        LibraryIndex index(all);
        benchmark::DoNotOptimize(index.folded().constData());
    }
    state.counters["files"] = double(all.size());
}
// Wall time is used: the default processor time covers only the benchmark's own thread and would
// miss work done on others.
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond)->UseRealTime();

// One order sorted on a fresh index; arg is the sort.
void BM_Order(benchmark::State& state) {
    const LibrarySort sort = LibrarySorts::allCases[size_t(state.range(0))];
    for (auto _ : state) {
        // Building the index is not part of the sort, and a new one in each pass means that no
        // order sorted earlier can be reused.
        state.PauseTiming();
        auto index = std::make_shared<const LibraryIndex>(files());
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->order(sort)->data());
        state.PauseTiming();
        // Freed with the clock stopped; otherwise the release would fall at the end of the pass,
        // inside the timing.
        index.reset();
        state.ResumeTiming();
    }
    // Indexed by the value of the sort, while the benchmark argument indexes allCases. A further
    // order needs its label here before DenseRange is widened, or the lookup runs past the array.
    static const char* const names[] = {"newest", "oldest", "largest", "name"};
    state.SetLabel(names[size_t(sort)]);
}
BENCHMARK(BM_Order)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_shared<const LibraryIndex>(files());
        state.ResumeTiming();
        index->prepare({LibrarySorts::allCases.begin(), LibrarySorts::allCases.end()});
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void runSearch(benchmark::State& state, const SearchQuery& query, LibraryTab tab, LibrarySort sort) {
    const auto& index = prepared();
    qsizetype found = 0;
    for (auto _ : state) {
        const std::optional<LibraryListing> listing =
            index->search(query, tab, sort, {}, [] { return false; });
        found = listing->count();
        benchmark::DoNotOptimize(listing->order.data());
    }
    state.counters["found"] = double(found);
}

SearchQuery words(std::initializer_list<const char*> list) {
    SearchQuery q;
    // Each string becomes one query word as it stands, without splitting at spaces: "resume 1234"
    // below is a single word.
    for (const char* w : list)
        q.words.append(QString::fromUtf8(w));
    return q;
}

void BM_SearchEmptyNewest(benchmark::State& state) {
    runSearch(state, SearchQuery(), LibraryTab::everything, LibrarySort::newest);
}
BENCHMARK(BM_SearchEmptyNewest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchOneWord(benchmark::State& state) {
    runSearch(state, words({"report"}), LibraryTab::everything, LibrarySort::newest);
}
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMillisecond)->UseRealTime();

// A word with a diacritic typed without one, found in few names.
void BM_SearchRareWord(benchmark::State& state) {
    runSearch(state, words({"resume 1234"}), LibraryTab::everything, LibrarySort::newest);
}
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchKindFilter(benchmark::State& state) {
    // Only the kind is set, so the difference from BM_SearchEmptyNewest is the price of the
    // filter.
    SearchQuery q;
    q.kinds = {SearchQuery::Kind::image};
    runSearch(state, q, LibraryTab::everything, LibrarySort::newest);
}
BENCHMARK(BM_SearchKindFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchDownloadsSource(benchmark::State& state) {
    SearchQuery q;
    // Repeats the Slack entry of sources in makeFiles. Within Downloads, the files with i = 7, 55,
    // 103 and so on carry it, 4,167 in all.
    q.source = DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true};
    runSearch(state, q, LibraryTab::downloads, LibrarySort::largest);
}
BENCHMARK(BM_SearchDownloadsSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchNameSort(benchmark::State& state) {
    runSearch(state, SearchQuery(), LibraryTab::everything, LibrarySort::name);
}
BENCHMARK(BM_SearchNameSort)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchNameSortWord(benchmark::State& state) {
    runSearch(state, words({"img"}), LibraryTab::pictures, LibrarySort::name);
}
BENCHMARK(BM_SearchNameSortWord)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
