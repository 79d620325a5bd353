// Sorting a large folder's names: FolderContents by name (natural order) beside
// a reference that sorts the same names the way a folder view commonly does,
// a merge sort on 8 threads comparing with QCollator (numeric, case-insensitive).
//   SortBench --write-names FILE COUNT   writes the names, one a line (for sort -V)
//   SortBench --sort-file FILE           sorts the names of FILE by name, whole process
//   SortBench [benchmark flags]          names made in memory, 100,000 and 1,000,000
#include "BenchNames.h"
#include "FileCore/FolderContents.h"
#include "FileCore/NameArena.h"
#include "FileCore/NameKey.h"
#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QCollator>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace kestrove;

namespace {

// The names in a scrambled order (a listing's order is no order).
QList<FileItem> makeItems(int count) {
    QList<FileItem> items;
    items.reserve(count);
    const QUrl parent = FileUrl::fromPath("/bench", true);
    for (int k = 0; k < count; ++k) {
        const int i = int((uint64_t(k) * 2654435761u) % uint64_t(count));
        const FileItem::Kind kind = i % 50 == 0 ? FileItem::Kind::folder : FileItem::Kind::file;
        items.append(FileItem(uint64_t(i + 1), parent, QString::fromUtf8(kestrove::bench::folderEntryName(i)),
                              kind, i % 3 ? 0 : 4, 0, Date::fromUnix(double(i)), Date::fromUnix(double(i)),
                              std::nullopt, 0, std::nullopt));
    }
    return items;
}

const QList<FileItem>& items(int count) {
    static QList<FileItem> small = makeItems(100000);
    static QList<FileItem> large;
    if (count == 100000) return small;
    if (large.size() != count) large = makeItems(count);
    return large;
}

// What a pane does with a new listing: keys, ranks and the visible order.
void BM_FolderContentsByName(benchmark::State& state) {
    const QList<FileItem>& all = items(int(state.range(0)));
    for (auto _ : state) {
        FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
    state.counters["names"] = double(all.size());
}
BENCHMARK(BM_FolderContentsByName)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: folders first, then a natural, case-insensitive QCollator
// comparison, sorted in 8 slices on 8 threads and merged pairwise in parallel.
void collatorMergeSort(std::vector<const FileItem*>& v) {
    constexpr int threads = 8;
    const size_t n = v.size();
    auto less = [](const QCollator& collator, const FileItem* a, const FileItem* b) {
        const bool af = a->kind == FileItem::Kind::folder, bf = b->kind == FileItem::Kind::folder;
        if (af != bf) return af;
        return collator.compare(a->name, b->name) < 0;
    };
    auto makeCollator = [] {
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        return collator;
    };
    std::vector<size_t> bounds(threads + 1);
    for (int c = 0; c <= threads; ++c)
        bounds[size_t(c)] = n * size_t(c) / threads;
    std::vector<std::thread> pool;
    for (int c = 0; c < threads; ++c)
        pool.emplace_back([&, c] {
            const QCollator collator = makeCollator();
            std::sort(v.begin() + ptrdiff_t(bounds[size_t(c)]), v.begin() + ptrdiff_t(bounds[size_t(c) + 1]),
                      [&](const FileItem* a, const FileItem* b) { return less(collator, a, b); });
        });
    for (std::thread& t : pool)
        t.join();
    std::vector<const FileItem*> other(n);
    for (int width = 1; width < threads; width *= 2) {
        pool.clear();
        for (int lo = 0; lo < threads; lo += 2 * width)
            pool.emplace_back([&, lo, width] {
                const QCollator collator = makeCollator();
                const size_t a = bounds[size_t(lo)], m = bounds[size_t(std::min(lo + width, threads))],
                             b = bounds[size_t(std::min(lo + 2 * width, threads))];
                std::merge(v.begin() + ptrdiff_t(a), v.begin() + ptrdiff_t(m), v.begin() + ptrdiff_t(m),
                           v.begin() + ptrdiff_t(b), other.begin() + ptrdiff_t(a),
                           [&](const FileItem* x, const FileItem* y) { return less(collator, x, y); });
            });
        for (std::thread& t : pool)
            t.join();
        v.swap(other);
    }
}

void BM_QCollatorMergeSort8(benchmark::State& state) {
    const QList<FileItem>& all = items(int(state.range(0)));
    for (auto _ : state) {
        std::vector<const FileItem*> v;
        v.reserve(size_t(all.size()));
        for (const FileItem& i : all)
            v.push_back(&i);
        collatorMergeSort(v);
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["names"] = double(all.size());
}
BENCHMARK(BM_QCollatorMergeSort8)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The natural keys alone: built and sorted as objects, one thread.
void BM_NameKeySort(benchmark::State& state) {
    const QList<FileItem>& all = items(int(state.range(0)));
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
BENCHMARK(BM_NameKeySort)->Arg(100000)->Unit(benchmark::kMillisecond);

// Re-sorting existing contents (no new keys): by size, then by name again.
void BM_FolderContentsResort(benchmark::State& state) {
    const QList<FileItem>& all = items(int(state.range(0)));
    FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
    bool bySize = false;
    for (auto _ : state) {
        bySize = !bySize;
        contents.setOrder(FileSortOrder{bySize ? SortKey::size : SortKey::name, true, true});
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
}
BENCHMARK(BM_FolderContentsResort)->Arg(100000)->Unit(benchmark::kMillisecond);

// Typing into the filter field: the stored folded names are searched.
void BM_FolderContentsFilter(benchmark::State& state) {
    const QList<FileItem>& all = items(int(state.range(0)));
    FolderContents contents(all, FileSortOrder{SortKey::name, true, true}, false, QString());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        contents.setFilter(flip ? QStringLiteral("rep") : QStringLiteral("repo"));
        benchmark::DoNotOptimize(contents.visible().order.constData());
    }
}
BENCHMARK(BM_FolderContentsFilter)->Arg(100000)->Unit(benchmark::kMillisecond);

int writeNames(const char* path, int count) {
    QFile out(QString::fromLocal8Bit(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::perror(path), 1;
    for (const FileItem& item : makeItems(count))
        out.write(item.name.toUtf8() + '\n');
    return out.flush() ? 0 : 1;
}

// Runs work(slice, begin, end) over `slices` equal slices of [0, n), one thread each.
template <typename Work> void forSlices(size_t n, int slices, const Work& work) {
    std::vector<std::thread> threads;
    for (int c = 1; c < slices; ++c)
        threads.emplace_back([&work, c, n, slices] {
            work(c, n * size_t(c) / size_t(slices), n * size_t(c + 1) / size_t(slices));
        });
    work(0, 0, n / size_t(slices));
    for (std::thread& t : threads)
        t.join();
}

// The whole-process counterpart of sort -V: read the names, make a record of
// each (on several threads, as a listing of a large folder does), sort them
// by name and print them, the bytes of each name as read.
int sortFile(const char* path) {
    QFile in(QString::fromLocal8Bit(path));
    if (!in.open(QIODevice::ReadOnly)) return std::perror(path), 1;
    // The names are read where the file's cached pages already are.
    const qint64 fileSize = in.size();
    const uchar* mapped = fileSize > 0 ? in.map(0, fileSize) : nullptr;
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), fileSize) : in.readAll();
    const int slices = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);

    // Each slice of the text starts after a line end; its lines are counted,
    // then turned into records at their place in the list.
    std::vector<qsizetype> starts(size_t(slices) + 1, data.size());
    starts[0] = 0;
    for (int c = 1; c < slices; ++c) {
        const qsizetype end =
            data.indexOf('\n', std::max(data.size() * c / slices - 1, starts[size_t(c) - 1]));
        starts[size_t(c)] = end < 0 ? data.size() : end + 1;
    }
    auto eachLine = [&data, &starts](int c, const auto& take) {
        for (qsizetype at = starts[size_t(c)], stop = starts[size_t(c) + 1]; at < stop;) {
            qsizetype end = data.indexOf('\n', at);
            if (end < 0 || end > stop) end = stop;
            if (end > at) take(at, end);
            at = end + 1;
        }
    };
    std::vector<qsizetype> lines(size_t(slices) + 1, 0);
    forSlices(size_t(slices), slices, [&](int c, size_t, size_t) {
        qsizetype count = 0;
        eachLine(c, [&count](qsizetype, qsizetype) { ++count; });
        lines[size_t(c) + 1] = count;
    });
    for (int c = 0; c < slices; ++c)
        lines[size_t(c) + 1] += lines[size_t(c)];

    // Fresh memory is most of what this costs: the list takes large pages and
    // each record is made in place by the thread that read its line, as the
    // listing of a large folder does.
    const qsizetype count = lines[size_t(slices)];
    QArrayDataPointer<FileItem> records(QTypedArrayData<FileItem>::allocate(count));
    if (count > 0 && !records.data()) return std::perror("allocate"), 1;
    DirectoryReader::adviseLargeBuffer(records.data(), size_t(count) * sizeof(FileItem));
    const QUrl parent = FileUrl::fromPath("/bench", true);
    FileItem* out = records.data();
    forSlices(size_t(slices), slices, [&](int c, size_t, size_t) {
        NameArena names;
        QUrl base = parent;
        base.detach(); // a count of its own per thread
        qsizetype k = lines[size_t(c)];
        eachLine(c, [&](qsizetype at, qsizetype end) {
            new (out + k) FileItem(uint64_t(k + 1), base, names.decode(data.constData() + at, end - at),
                                   FileItem::Kind::file, 0, 0, {}, {}, std::nullopt, 0, std::nullopt);
            ++k;
        });
    });
    records.size = count;
    QList<FileItem> all(std::move(records));

    const FolderContents contents(std::move(all), FileSortOrder{SortKey::name, true, false}, true, QString());
    // Printed through one small buffer: fresh memory costs more than the
    // few instructions a name takes.
    std::string text;
    text.reserve(1 << 20);
    for (const FileItem& item : contents.visible()) {
        const QString& name = item.name;
        const char16_t* s = reinterpret_cast<const char16_t*>(name.constData());
        const size_t at = text.size();
        text.resize(at + size_t(name.size()));
        char* o = text.data() + at;
        char16_t bits = 0;
        for (qsizetype j = 0; j < name.size(); ++j) {
            bits |= s[j];
            o[j] = char(s[j]);
        }
        if (bits >= 0x80) { // not plain ASCII: the bytes the name was made from
            text.resize(at);
            const QByteArray bytes = FileName::encode(name);
            text.append(bytes.constData(), size_t(bytes.size()));
        }
        text.push_back('\n');
        if (text.size() >= (1 << 20) - 4096) {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
            text.clear();
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--write-names") == 0)
        return writeNames(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "--sort-file") == 0) return sortFile(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
