// Natural name keys and the sorted contents of a large folder.
//   KESTROVE_LISTING_FIXTURE=DIR SortBench [benchmark flags]
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderContents.h"
#include "FileCore/NameKey.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

using namespace kestrove;

namespace {

const QList<FileItem>& items() {
    static const QList<FileItem> listed = [] {
        QByteArray dir = qgetenv("KESTROVE_LISTING_FIXTURE");
        if (dir.isEmpty()) dir = QByteArrayLiteral("/var/tmp/kestrove-bench/listing-100k");
        try {
            return DirectoryLister::list(FileUrl::fromPath(dir, true));
        } catch (const ListingError&) {
            return QList<FileItem>();
        }
    }();
    return listed;
}

void BM_NameKeyBuild(benchmark::State& state) {
    const QList<FileItem>& all = items();
    if (all.isEmpty()) return state.SkipWithError("no fixture folder");
    for (auto _ : state) {
        std::vector<NameKey> keys;
        keys.reserve(size_t(all.size()));
        for (const FileItem& i : all)
            keys.emplace_back(i.name);
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["names"] = double(all.size());
}
BENCHMARK(BM_NameKeyBuild)->Unit(benchmark::kMillisecond);

// Keys built and the names sorted by them.
void BM_NameKeySort(benchmark::State& state) {
    const QList<FileItem>& all = items();
    if (all.isEmpty()) return state.SkipWithError("no fixture folder");
    for (auto _ : state) {
        std::vector<NameKey> keys;
        keys.reserve(size_t(all.size()));
        for (const FileItem& i : all)
            keys.emplace_back(i.name);
        std::vector<int32_t> order(keys.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return keys[a] < keys[b]; });
        benchmark::DoNotOptimize(order.data());
    }
    state.counters["names"] = double(all.size());
}
BENCHMARK(BM_NameKeySort)->Unit(benchmark::kMillisecond);

// What a pane does with a new listing: keys, ranks and the visible order.
void BM_FolderContentsByName(benchmark::State& state) {
    const QList<FileItem>& all = items();
    if (all.isEmpty()) return state.SkipWithError("no fixture folder");
    for (auto _ : state) {
        FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
    state.counters["names"] = double(all.size());
}
BENCHMARK(BM_FolderContentsByName)->Unit(benchmark::kMillisecond);

// Re-sorting existing contents (no new keys): by size, then by name again.
void BM_FolderContentsResort(benchmark::State& state) {
    const QList<FileItem>& all = items();
    if (all.isEmpty()) return state.SkipWithError("no fixture folder");
    FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
    bool bySize = false;
    for (auto _ : state) {
        bySize = !bySize;
        contents.setOrder(FileSortOrder{bySize ? SortKey::size : SortKey::name, true, true});
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
}
BENCHMARK(BM_FolderContentsResort)->Unit(benchmark::kMillisecond);

// Typing into the filter field: the stored folded names are searched.
void BM_FolderContentsFilter(benchmark::State& state) {
    const QList<FileItem>& all = items();
    if (all.isEmpty()) return state.SkipWithError("no fixture folder");
    FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        contents.setFilter(flip ? QStringLiteral("rep") : QStringLiteral("repo"));
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
}
BENCHMARK(BM_FolderContentsFilter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
