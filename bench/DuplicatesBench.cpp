// Finding duplicates in a tree of 20,000 files with 300 groups of identical
// files, and 40 pairs that share their first and last 64 KiB but differ in
// the middle. The tree is made once in a private temporary folder and
// removed at the end; set KESTROVE_DUPLICATES_FIXTURE=DIR to keep one
// between runs.
//   DuplicatesBench [benchmark flags]
//   DuplicatesBench --make-fixture DIR   makes the tree only (for bench/compare.sh)
//   DuplicatesBench --find DIR           one search, whole process; prints each group's
//                                        paths sorted, one a line, groups sorted, a blank
//                                        line after each (as `jdupes -r` after sorting)
#include "FileOps/Sync/Duplicates.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <algorithm>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 200; // 20,000 files
constexpr int groups = 300;         // each of 2 to 4 copies spread over the tree
constexpr int nearPairs = 40;       // same size, head and tail; one byte apart in the middle

bool writeFile(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// Files of 2 KiB to 256 KiB; sizes repeat often (a real folder's do), so
// the quick key has work beside the true copies.
bool makeFixture(const QByteArray& dir) {
    std::mt19937 random(20240307);
    std::uniform_int_distribution<int> sizes(2048, 256 * 1024);
    std::uniform_int_distribution<int> folderOf(0, folders - 1);
    ::mkdir(dir.constData(), 0755);
    for (int f = 0; f < folders; ++f)
        if (::mkdir((dir + "/folder-" + QByteArray::number(f)).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    int written = 0;
    for (int g = 0; g < groups; ++g) {
        QByteArray data(sizes(random), Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        const int copies = 2 + g % 3;
        for (int c = 0; c < copies; ++c, ++written)
            if (!writeFile(dir + "/folder-" + QByteArray::number(folderOf(random)) + "/copy-" +
                               QByteArray::number(g) + "-" + QByteArray::number(c) + ".bin",
                           data))
                return false;
    }
    for (int p = 0; p < nearPairs; ++p, written += 2) {
        QByteArray data(200 * 1024 + p * 1000, Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        const QByteArray name = dir + "/folder-" + QByteArray::number(folderOf(random)) + "/near-" +
                                QByteArray::number(p);
        if (!writeFile(name + "-a.bin", data)) return false;
        data[data.size() / 2] = char(data[data.size() / 2] ^ 1);
        if (!writeFile(name + "-b.bin", data)) return false;
    }
    std::uniform_int_distribution<int> commonSizes(0, 399);
    for (int n = written; n < folders * filesPerFolder; ++n) {
        // Many files share one of 400 sizes, with other contents.
        QByteArray data(n % 2 ? 1024 + commonSizes(random) * 97 : sizes(random), Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); i += 64)
            data[i] = char(random());
        if (!writeFile(dir + "/folder-" + QByteArray::number(n % folders) + "/file-" + QByteArray::number(n) +
                           ".dat",
                       data))
            return false;
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

struct Fixture {
    QByteArray dir;
    bool temporary = false;
    bool ready = false;
    Fixture() {
        dir = qgetenv("KESTROVE_DUPLICATES_FIXTURE");
        if (dir.isEmpty()) {
            QByteArray base = qgetenv("TMPDIR");
            if (base.isEmpty()) base = "/tmp";
            QByteArray pattern = base + "/kestrove-duplicates-XXXXXX";
            if (!::mkdtemp(pattern.data())) return;
            dir = pattern;
            temporary = true;
        }
        ready = (::access((dir + "/folder-0").constData(), F_OK) == 0) || makeFixture(dir);
    }
    ~Fixture() {
        if (temporary) ::nftw(dir.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FindDuplicates(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("the fixture could not be made");
    const QUrl folder = FileUrl::fromPath(f.dir, true);
    qsizetype found = 0;
    int64_t wasted = 0;
    for (auto _ : state) {
        const QList<Duplicates::Group> result = Duplicates::find({folder}, 1024, false);
        found = result.size();
        wasted = 0;
        for (const Duplicates::Group& group : result)
            wasted += group.wasted();
        benchmark::DoNotOptimize(wasted);
    }
    state.counters["groups"] = double(found);
    state.counters["wastedMB"] = double(wasted) / 1e6;
    state.counters["files/s"] =
        benchmark::Counter(double(folders * filesPerFolder), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int findOnce(const char* dir) {
    const QList<Duplicates::Group> result = Duplicates::find({FileUrl::fromPath(QByteArray(dir), true)}, 1, true);
    std::vector<std::vector<QByteArray>> sets;
    for (const Duplicates::Group& group : result) {
        std::vector<QByteArray> paths;
        for (const FileItem& file : group.files)
            paths.push_back(file.path());
        std::sort(paths.begin(), paths.end());
        sets.push_back(std::move(paths));
    }
    std::sort(sets.begin(), sets.end());
    for (const auto& set : sets) {
        for (const QByteArray& path : set)
            std::printf("%s\n", path.constData());
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-fixture") == 0) return makeFixture(QByteArray(argv[2])) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--find") == 0) return findOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
