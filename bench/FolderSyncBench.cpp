// Comparing two folder trees of 50,000 files each (100 folders of 500 files;
// one file in a hundred differs), and putting the rows in tree order.
//   FolderSyncBench [benchmark flags]   makes the trees in a temporary folder and removes them after
// (A whole sync beside rsync: FolderSyncRun.)
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/FolderSync.h"
#include "platform/FileUrl.h"

#include "BenchNames.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// With 500 files in each of 100 folders, a tree holds 50,000 files. The row check and the item
// counts below are worked out from these two numbers, so they follow when either changes.
constexpr int folders = 100;
constexpr int filesPerFolder = 500;

// The root must not exist yet, since a failed mkdir ends the build. On failure the tree is left
// half made, for the caller to deal with.
bool makeTree(const QByteArray& root, bool changed) {
    if (::mkdir(root.constData(), 0755) != 0) return false;
    int n = 0;
    for (int f = 0; f < folders; ++f) {
        const QByteArray folder = root + "/folder " + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0) return false;
        const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        for (int i = 0; i < filesPerFolder; ++i, ++n) {
            const QByteArray name = "file " + QByteArray::number(i) + ".txt";
            // The count n runs on across folders, and 500 is a multiple of 100, so files 0, 100,
            // 200, 300 and 400 differ in every folder: 500 in the whole tree. Each differs in
            // text, length and time, 60 later than its partner.
            const bool differs = changed && n % 100 == 0;
            if (!bench::writeFileAt(dfd, name.constData(), differs ? "changed" : "same",
                                    1'700'000'000 + (differs ? 60 : 0)))
                return ::close(dfd), false;
        }
        ::close(dfd);
    }
    return true;
}

struct Fixture {
    QByteArray base;
    QUrl left, right;
    Fixture() {
        QByteArray tmp = qgetenv("TMPDIR");
        if (tmp.isEmpty()) tmp = "/tmp";
        // mkdtemp writes the final name over the X's, so it needs this writable buffer, and the
        // base is taken from it only afterwards.
        QByteArray pattern = tmp + "/kestrove-syncbench-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
        if (!makeTree(base + "/left", true) || !makeTree(base + "/right", false)) std::abort();
        left = FileUrl::fromPath(base + "/left", true);
        right = FileUrl::fromPath(base + "/right", true);
    }
    // FTW_DEPTH hands over a folder's contents before the folder itself, which remove() needs
    // because it deletes only empty folders. FTW_PHYS keeps the walk from following symbolic
    // links.
    ~Fixture() {
        ::nftw(
            base.constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
            64, FTW_DEPTH | FTW_PHYS);
    }
};

Fixture& fixture() {
    // Built on the first call, outside the timed loops, then shared by the benchmarks and removed
    // at normal program exit.
    static Fixture f;
    return f;
}

void BM_Compare(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto rows = FolderSync::compare(f.left, f.right, false);
        benchmark::DoNotOptimize(rows);
        // Each folder has a row beside those of its files, equal files included: 100 * 501 =
        // 50,100.
        if (rows.size() != folders * (filesPerFolder + 1)) state.SkipWithError("wrong row count");
    }
    // Files of both sides count, 100,000 an iteration.
    state.SetItemsProcessed(state.iterations() * 2 * folders * filesPerFolder);
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeOrder(benchmark::State& state) {
    // Compared once before the loop, so that only the ordering is timed.
    const auto rows = FolderSync::compare(fixture().left, fixture().right, false);
    for (auto _ : state) {
        auto ordered = FolderDiff::treeOrder(rows);
        benchmark::DoNotOptimize(ordered);
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_TreeOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Visible(benchmark::State& state) {
    const auto rows = FolderDiff::treeOrder(FolderSync::compare(fixture().left, fixture().right, false));
    // Matches the changed files, whose left copy has the later time.
    const QSet<FolderSync::Difference> differences = {FolderSync::Difference::leftNewer};
    for (auto _ : state) {
        auto shown = FolderDiff::visible(rows, differences);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_Visible)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
