// The organise feature on a folder of 10,000 loose files: the scan (listing,
// project tests, the deletion guard and one look at the open files), and the
// plan the centre rebuilds on the main thread after every tick, rename and
// style change (one existence test per destination and per folder).
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "platform/FileName.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// A scratch folder of `count` files of mixed kinds, made once per size.
QHash<int, QByteArray>& madeFolders() {
    // Maps a file count to its folder. The benchmarks fill it through folderOf, and main reads it
    // at the end to delete the folders.
    static QHash<int, QByteArray> made;
    return made;
}

// Benchmarks asking for the same count share one folder, and only the first call pays for making
// it.
QByteArray folderOf(int count) {
    QHash<int, QByteArray>& made = madeFolders();
    if (made.contains(count)) return made.value(count);
    // mkdtemp replaces the six X characters in place, so path holds the real name afterwards.
    QByteArray path = QDir::tempPath().toLocal8Bit() + "/kestrove-organize-bench-XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    static const char* const extensions[] = {"jpg", "pdf",   "mp4", "mp3", "zip",
                                             "dmg", "swift", "txt", "png", "bin"};
    for (int i = 0; i < count; ++i) {
        // The extensions repeat every ten files: number 13 becomes "File 13.mp3", and 10,000 files
        // give 1,000 of each.
        const QByteArray file = path + "/File " + QByteArray::number(i) + '.' + extensions[i % 10];
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
    }
    made.insert(count, path);
    return path;
}

// lstat does not follow links, so a dangling link still counts as occupying its name. A failed
// call of any kind reads as absent.
bool present(const QString& path) {
    struct stat st {};
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

// The folder is made before the loop, and each pass uses a new scanner, so no state in the object
// carries over.
void scanning(benchmark::State& state) {
    const QString root = FileName::decode(folderOf(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(OrganizeScanner().scan(root, false));
    // Turns the time into a rate per file: 3 iterations over 10,000 files count as 30,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(scanning)->Arg(10000)->Unit(benchmark::kMillisecond);

// The scan is done once outside the loop, so only the planning is timed.
void planning(benchmark::State& state) {
    const QString root = FileName::decode(folderOf(int(state.range(0))));
    const OrganizeScan scan = OrganizeScanner().scan(root, false);
    // Benchmark arguments are plain integers, so the style travels as one and is cast back here.
    const OrganizeStyle style = OrganizeStyle(state.range(1));
    const OrganizePlanner::Calendar calendar = OrganizePlanner::Calendar::current();
    // An hour ahead, which places it after the times of the files just created.
    const Date later = Date::now().addingSeconds(3600);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            OrganizePlanner::plan(scan, style, later, OrganizeNames::english(), calendar, {}, {}, present));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(planning)
    ->Args({10000, int(OrganizeStyle::byKind)})
    ->Args({10000, int(OrganizeStyle::kindThenDate)})
    ->Unit(benchmark::kMillisecond);

// Here the scan is inside the loop, so each plan works from a fresh one and the time covers both
// steps.
void scanningAndPlanning(benchmark::State& state) {
    const QString root = FileName::decode(folderOf(int(state.range(0))));
    const OrganizePlanner::Calendar calendar = OrganizePlanner::Calendar::current();
    const Date later = Date::now().addingSeconds(3600);
    for (auto _ : state) {
        const OrganizeScan scan = OrganizeScanner().scan(root, false);
        benchmark::DoNotOptimize(OrganizePlanner::plan(scan, OrganizeStyle::byKind, later,
                                                       OrganizeNames::english(), calendar, {}, {}, present));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(scanningAndPlanning)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletion waits until all benchmarks are done because they share the folders. as_const keeps
    // the loop from detaching the table.
    for (const QByteArray& path : std::as_const(madeFolders()))
        QDir(QString::fromLocal8Bit(path)).removeRecursively();
    return 0;
}
