// Searching the offline drive catalogue: 100,000 entries of one drive, read
// from its list file and tested one by one, as a pane's whole-computer search
// does for a disk that is not connected. The catalogue lives in a private
// data folder made for the run.
//   CatalogBench [benchmark flags]
#include "FileCore/Search/DriveCatalog.h"
#include "platform/SupportPaths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace kestrove;

namespace {

constexpr int entryCount = 100000;

// A tree of 1,000 folders with 99 files each, named like photos and documents.
QList<DriveCatalog::Entry> makeEntries() {
    QList<DriveCatalog::Entry> entries;
    entries.reserve(entryCount);
    for (int folder = 0; entries.size() < entryCount; ++folder) {
        const QString dir = QStringLiteral("Archive %1/Year %2").arg(folder / 10).arg(folder % 10);
        entries.append({dir, 0, 1.7e9 + folder, true});
        for (int i = 0; i < 99 && entries.size() < entryCount; ++i) {
            const QString name = i % 3 ? QStringLiteral("IMG_%1.jpg").arg(folder * 100 + i)
                                       : QStringLiteral("Report %1 draft.pdf").arg(folder * 100 + i);
            entries.append({dir + u'/' + name, 1000 + i, 1.7e9 + i, false});
        }
    }
    return entries;
}

QByteArray& dataFolder() {
    static QByteArray folder;
    return folder;
}

void prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    char templ[] = "/tmp/kestrove-catalog-bench-XXXXXX";
    const char* root = ::mkdtemp(templ);
    if (!root) std::abort();
    dataFolder() = root;
    ::setenv("XDG_DATA_HOME", root, 1);
    DriveCatalog::Drive drive;
    drive.id = QStringLiteral("BENCH-0001");
    drive.name = QStringLiteral("Archive");
    drive.mountPath = "/media/bench/Archive";
    const QList<DriveCatalog::Entry> entries = makeEntries();
    drive.fileCount = entries.size();
    if (!DriveCatalog::store(drive, entries)) std::abort();
}

// The search a pane runs: every entry read and tested; few match, so the limit never stops it.
void BM_CatalogSearchByName(benchmark::State& state) {
    prepare();
    const QString needle = QStringLiteral("4242");
    for (auto _ : state) {
        const auto found = DriveCatalog::search(
            [&needle](const FileItem& item) { return item.name.contains(needle, Qt::CaseInsensitive); },
            1000);
        benchmark::DoNotOptimize(found.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * entryCount);
}
BENCHMARK(BM_CatalogSearchByName)->Unit(benchmark::kMillisecond);

// Reading and decoding the list alone.
void BM_CatalogEntries(benchmark::State& state) {
    prepare();
    const QList<DriveCatalog::Drive> drives = DriveCatalog::drives();
    if (drives.size() != 1) std::abort();
    for (auto _ : state) {
        const QList<DriveCatalog::Entry> entries = DriveCatalog::entries(drives.first());
        benchmark::DoNotOptimize(entries.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * entryCount);
}
BENCHMARK(BM_CatalogEntries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!dataFolder().isEmpty()) std::filesystem::remove_all(dataFolder().toStdString());
    return 0;
}
