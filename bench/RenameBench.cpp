// Building a batch-rename plan for 100,000 names: the bulk rename page
// rebuilds it whenever one of its controls changes.
//   RenameBench --make-folder DIR COUNT   makes DIR with COUNT empty files "IMG_00000 holiday.JPG"…
//   RenameBench --apply DIR FIND WITH     one bulk rename of everything in DIR (plan and apply,
//                                         journal included, in DIR/../rename-journal), replacing
//                                         FIND with WITH in each name (beside a perl loop)
#include "FileOps/Transfer/InSlices.h"
#include "FileOps/Rename/RenamePlan.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kestrove;

namespace {

constexpr int itemCount = 100000;

const QList<QUrl>& urls() {
    static const QList<QUrl> list = [] {
        QList<QUrl> out;
        out.reserve(itemCount);
        const QUrl folder = FileUrl::fromPath("/nonexistent-bench-folder/Photos", true);
        for (int i = 0; i < itemCount; ++i)
            out.append(FileUrl::appending(
                folder, QStringLiteral("IMG_%1 holiday.JPG").arg(i, 5, 10, QLatin1Char('0'))));
        return out;
    }();
    return list;
}

void plan(benchmark::State& state, const QList<RenameStep>& steps) {
    const Date date = Date::now();
    urls(); // made once, outside the measured loop
    for (auto _ : state) {
        const RenamePlan p(
            urls(), steps, {}, date, [](const QUrl&) { return false; },
            [date](const QUrl&, RenameStep::DateSource) { return std::optional<Date>(date); });
        benchmark::DoNotOptimize(p.isValid());
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}

void BM_PlanFormat(benchmark::State& state) {
    plan(state, {RenameStep::format("Trip", 1, 5, " ", false)});
}

void BM_PlanReplaceCaseAndNumber(benchmark::State& state) {
    plan(state,
         {RenameStep::replace("IMG_", "", false, false), RenameStep::changeCase(RenameStep::CaseStyle::title),
          RenameStep::number({1, 1, 6}, RenameStep::NumberPlace::after, "-")});
}

void BM_PlanExpressionAndTemplate(benchmark::State& state) {
    plan(state, {RenameStep::replace(R"(IMG_(\d+))", "$1", true, false),
                 RenameStep::pattern("{date:yyyy-MM} {name} {n:6}.{ext}", {1, 1, 0},
                                     RenameStep::DateSource::taken, "")});
}

int makeFolder(const QByteArray& dir, int count) {
    if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = dir + "/IMG_" + QByteArray::number(i).rightJustified(6, '0') + " holiday.JPG";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::perror("open"), 1;
        ::close(fd);
    }
    return 0;
}

int applyOnce(QByteArray dir, const QString& find, const QString& with) {
    if (!dir.startsWith('/')) {
        char here[4096];
        if (!::getcwd(here, sizeof here)) return std::perror("getcwd"), 1;
        dir = QByteArray(here) + '/' + dir;
    }
    ::setenv("XDG_DATA_HOME", (dir + "/../rename-journal").constData(), 1);
    // The folder's names as bytes, in the order the folder lists them, and
    // their URLs, made side by side while the listing goes on (as a folder
    // listing makes its items): the selection the Rename page is given.
    DirectoryReader reader(dir);
    if (!reader.isOpen()) return std::perror("open"), 1;
    const QByteArray folder = dir.endsWith('/') ? dir : dir + '/';
    struct Batch {
        std::vector<QByteArray> paths;
        QList<QUrl> urls;
    };
    constexpr size_t batchSize = 2048;
    std::vector<std::unique_ptr<Batch>> batches;
    // Each batch's URLs are made on the rename's kept threads.
    std::mutex madeLock;
    std::condition_variable madeOne;
    size_t handed = 0;
    size_t made = 0;
    const auto hand = [&] {
        Batch* batch = batches.back().get();
        ++handed;
        Rename::Workers::shared().post([batch, &madeLock, &madeOne, &made] {
            batch->urls.reserve(qsizetype(batch->paths.size()));
            for (const QByteArray& path : batch->paths)
                batch->urls.append(FileUrl::fromPath(path));
            std::lock_guard guard(madeLock);
            ++made;
            madeOne.notify_all();
        });
    };
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        if (entry.type == DT_DIR) continue;
        if (batches.empty() || batches.back()->paths.size() == batchSize) {
            if (!batches.empty()) hand();
            batches.push_back(std::make_unique<Batch>());
            batches.back()->paths.reserve(batchSize);
        }
        QByteArray& path = batches.back()->paths.emplace_back();
        path.reserve(folder.size() + qsizetype(entry.name.size()));
        path.append(folder).append(entry.name.data(), qsizetype(entry.name.size()));
    }
    if (!batches.empty()) hand();
    {
        std::unique_lock guard(madeLock);
        madeOne.wait(guard, [&] { return made == handed; });
    }
    if (reader.error()) return std::perror("readdir"), 1;
    QList<QUrl> items;
    items.reserve(qsizetype(batches.size() * batchSize));
    for (const auto& batch : batches)
        items.append(std::move(batch->urls));
    Rename::freeLater(std::move(batches)); // the listing's paths, freed off the way
    const RenamePlan plan(items, {RenameStep::replace(find, with, false, true)});
    try {
        const OperationRecordPtr record = plan.apply();
        // The files have their names now. The app keeps the record and the
        // plan well after this and frees them off the user's wait, so the
        // process ends here without freeing them.
        std::fflush(stdout);
        ::_exit(record ? 0 : 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

BENCHMARK(BM_PlanFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanReplaceCaseAndNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanExpressionAndTemplate)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-folder") == 0)
        return makeFolder(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "--apply") == 0)
        return applyOnce(argv[2], QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
