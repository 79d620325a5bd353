// A copy of 20,000 small files (100 folders of 200) through the operation
// centre (worker, progress row, record, undo step and stored history)
// beside the same copy through TransferEngine alone.
//   OperationCenterBench [benchmark flags]
// Fixtures and results go to KESTROVE_BENCH_DIR (default
// /var/tmp/kestrove-bench/opcenter); the journal, the undo history and the
// Trash go to a private folder there, never to the user's own.
#include "BenchNames.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <cstdlib>

using namespace kestrove;

namespace {

// Times one folder copy by calling the engine directly and again through an OperationCenter that
// reports back over an event loop. Both benchmarks read the same fixture tree, which survives
// between runs, and write into a work folder that is emptied before each iteration while the clock
// is paused. main sets the environment, creates the application and redirects the journal before
// it runs them.
QByteArray base() {
    return bench::fixtureBase("opcenter");
}

// 100 folders of 200 files of 100 bytes, made once.
QUrl tree() {
    const QByteArray root = base() + "/tree-20k";
    // The marker is written last, so an interrupted build is wiped and redone. It records no
    // sizes: after changing the counts or the data below, delete the tree by hand.
    if (!QFile::exists(QString::fromUtf8(root + "/done"))) {
        QDir(QString::fromUtf8(root)).removeRecursively();
        const QByteArray data(100, 'x');
        for (int d = 0; d < 100; ++d) {
            const QString folder = QString::fromUtf8(root) + QStringLiteral("/d%1").arg(d);
            QDir().mkpath(folder);
            for (int i = 0; i < 200; ++i) {
                QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
                if (file.open(QIODevice::WriteOnly)) file.write(data);
            }
        }
        QFile done(QString::fromUtf8(root + "/done"));
        (void)done.open(QIODevice::WriteOnly);
    }
    return FileUrl::fromPath(root, true);
}

// Emptied each round because both benchmarks answer conflicts with skip, so files left from the
// last round could be skipped instead of copied.
QUrl freshDestination() {
    const QString work = QString::fromUtf8(base() + "/work");
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    return FileUrl::fromPath(base() + "/work", true);
}

// Built on first use and kept until exit, so the pointer stored in the hooks stays valid.
const TrashCan& benchTrash() {
    static const TrashCan trash = TrashCan::folder(FileUrl::fromPath(base() + "/private/trash", true));
    return trash;
}

void BM_EngineCopy20k(benchmark::State& state) {
    const QUrl source = tree();
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl into = freshDestination();
        state.ResumeTiming();
        TransferEngine engine(benchTrash(), OperationCenter::verifySetting());
        auto record = engine.run(
            TransferEngine::Mode::copy, {source}, into,
            [](const Conflict&) {
                return ConflictAnswer{ConflictChoice::skip, false};
            },
            [](const TransferProgress&) {});
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_EngineCopy20k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CenterCopy20k(benchmark::State& state) {
    const QUrl source = tree();
    OperationCenter::Hooks hooks;
    hooks.trash = &benchTrash();
    hooks.ask = [](const OperationCenter::Question&) { return -1; };
    hooks.askConflict = [](const Conflict&) { return ConflictAnswer{ConflictChoice::skip, false}; };
    const QUrl history = FileUrl::fromPath(base() + "/private/UndoHistory.json");
    hooks.makeUndoStore = [history] { return std::make_unique<UndoStore>(true, history); };
    // One center serves all the iterations, so its construction is not timed and whatever it keeps
    // from one round is there in the next.
    OperationCenter center(hooks);
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl into = freshDestination();
        state.ResumeTiming();
        QEventLoop loop;
        // The callback must come once exec() is running: a quit() before that has no effect, and
        // the loop would then wait forever.
        center.transfer(TransferEngine::Mode::copy, {source}, into, std::nullopt,
                        [&](const QList<QUrl>&) { loop.quit(); });
        loop.exec();
    }
}
// Wall time, because the main thread's processor time would miss work done on other threads while
// the loop waits.
BENCHMARK(BM_CenterCopy20k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The journal and the settings stay private.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Both variables are set before QApplication, which reads the platform when constructed. The 0
    // keeps a platform the caller chose; the 1 replaces any data home.
    const QByteArray data = base() + "/private/data";
    QDir().mkpath(QString::fromUtf8(data));
    ::setenv("XDG_DATA_HOME", data.constData(), 1);
    QApplication app(argc, argv);
    OperationJournal::setDirectory(FileUrl::fromPath(base() + "/private/journal", true));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
