// A pane opening a folder of 100,000 entries, beside the bare listing and
// sort of the same folder, and one changed file applied to a 100,000-row model
// (found by comparison, or followed by the rows the update names).
//   PaneBench [benchmark flags]
// The fixture goes to KESTROVE_BENCH_DIR (default /var/tmp/kestrove-bench/pane),
// made once; the settings stay in a private folder there.
//
// BM_PaneOpen reports, per iteration: first_rows_ms (the pane shows its first
// rows), and longest_block_ms (the longest stretch the main thread did not
// answer its event loop, measured by a 1 ms timer); the iteration time is the
// whole opening: listing, sort and the model taking the rows.
//
// BM_ListViewOneFileAdded and BM_IconViewOneFileAdded time, per added file,
// the main thread from the session handing the pane the change to the new
// row laid out and the view's visible part drawn; main_cpu_ms is the
// processor time the main thread spent on that stretch (the wall time less
// what a busy machine took from it); keeps_scroll is 1 when the scroll
// position and the selection stayed.
#include "BenchNames.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "FileCore/DirectoryLister.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include "BenchApp.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

using namespace kestrove;

namespace {

constexpr int entryCount = 100000;

QByteArray base() {
    return bench::fixtureBase("pane");
}

// 100,000 entries of the usual kinds of names, one folder in fifty, made once.
QUrl fixture() {
    return bench::largeFolderFixture(base() + "/folder-100k", entryCount);
}

// The engine alone: the listing, then the sort of the same records.
void BM_BareListing(benchmark::State& state) {
    const QUrl folder = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(DirectoryLister::list(folder));
}
BENCHMARK(BM_BareListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListingAndSort(benchmark::State& state) {
    const QUrl folder = fixture();
    const FileSortOrder order = Preferences::shared().defaultSortOrder();
    for (auto _ : state) {
        FolderContents contents(DirectoryLister::list(folder), order, false, QString(), Format::kindText);
        benchmark::DoNotOptimize(contents.visible().size());
    }
}
BENCHMARK(BM_BareListingAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaneOpen(benchmark::State& state) {
    const QUrl folder = fixture();
    double firstRowsTotal = 0, longestBlock = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastTick = 0, block = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            block = std::max(block, now - lastTick);
            lastTick = now;
        });
        clock.start();
        probe.start();
        auto pane = std::make_unique<FolderViewController>(folder);
        pane->show();
        qint64 firstRows = -1;
        while (!pane->isListed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (firstRows < 0 && pane->itemModel().rowCount() > 0) firstRows = clock.nsecsElapsed();
        }
        const qint64 whole = clock.nsecsElapsed();
        // The last stretch up to the end counts as a block too.
        block = std::max(block, whole - lastTick);
        state.SetIterationTime(double(whole) / 1e9);
        firstRowsTotal += double(firstRows) / 1e6;
        longestBlock = std::max(longestBlock, double(block) / 1e6);
        if (pane->itemModel().rowCount() != entryCount) state.SkipWithError("not every entry shown");
        pane.reset();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    state.counters["first_rows_ms"] = firstRowsTotal / double(state.iterations());
    state.counters["longest_block_ms"] = longestBlock;
}
BENCHMARK(BM_PaneOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One file added to the 100,000-entry folder while the pane shows it in a
// view: the time on the main thread from the session handing the pane the
// change to the new row laid out and the view's visible part drawn again.
// `rectOf` answers the new row's place in the view (empty until it is shown);
// `scrolled` the view's scroll position, which must not move.
struct ShownView {
    QWidget* drawn = nullptr;
    std::function<QRect(int row)> rectOf;
    std::function<int()> scrolled;
};

void oneFileAdded(benchmark::State& state, ViewMode mode,
                  const std::function<ShownView(FolderViewController&)>& shownView) {
    const QUrl folder = fixture();
    const QByteArray folderPath = FileUrl::path(folder);
    Preferences::shared().setViewMode(mode);
    auto pane = std::make_unique<FolderViewController>(folder);
    pane->setViewMode(mode, false);
    pane->resize(1000, 700);
    pane->show();
    while (!pane->isListed())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const ShownView view = shownView(*pane);
    if (!view.drawn || pane->itemModel().rowCount() != entryCount) {
        state.SkipWithError("the view does not show the folder");
        return;
    }
    // Somewhere in the middle, with an item selected there.
    const QUrl chosen = pane->itemModel().item(entryCount / 2).url();
    pane->select({chosen}, true);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const int scroll = view.scrolled();

    // Every change the session hands the pane is timed up to the new row's layout.
    FolderSession& session = pane->session();
    const std::function<void(FolderSession::ChangeReason)> deliver = session.onChange;
    QString awaited;
    qint64 taken = -1;
    double cpuTotal = 0;
    const auto threadTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    session.onChange = [&](FolderSession::ChangeReason reason) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadTime();
        deliver(reason);
        if (awaited.isEmpty()) return;
        const auto row = session.contents().indexOfName(awaited);
        if (!row) return;
        const QRect rect = view.rectOf(int(*row));
        view.drawn->repaint();
        if (rect.isValid()) {
            taken = clock.nsecsElapsed();
            cpuTotal += threadTime() - cpuStart;
        }
    };
    bool kept = true;
    int round = 0;
    for (auto _ : state) {
        const QByteArray name = "0-added-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(round++);
        awaited = QString::fromUtf8(name);
        taken = -1;
        const QByteArray path = folderPath + "/" + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        QElapsedTimer wait;
        wait.start();
        while (taken < 0 && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(std::max<qint64>(taken, 0)) / 1e9);
        awaited.clear();
        ::unlink(path.constData());
        while (pane->itemModel().rowCount() != entryCount && wait.elapsed() < 40000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        kept = kept && view.scrolled() == scroll && pane->selectedURLs() == QList<QUrl>{chosen};
        if (taken < 0) {
            state.SkipWithError("the new row never arrived");
            break;
        }
    }
    state.counters["keeps_scroll"] = kept ? 1 : 0;
    state.counters["main_cpu_ms"] = cpuTotal / double(std::max<int64_t>(state.iterations(), 1));
    session.onChange = deliver;
}

void BM_ListViewOneFileAdded(benchmark::State& state) {
    oneFileAdded(state, ViewMode::list, [](FolderViewController& pane) {
        auto* list = dynamic_cast<ListViewController*>(pane.fileView());
        if (!list) return ShownView{};
        FileOutlineView* outline = list->outlineView();
        return ShownView{outline->viewport(),
                         [list, outline](int row) { return outline->visualRect(list->model().index(row, 0)); },
                         [outline] { return outline->verticalScrollBar()->value(); }};
    });
}
BENCHMARK(BM_ListViewOneFileAdded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_IconViewOneFileAdded(benchmark::State& state) {
    oneFileAdded(state, ViewMode::icons, [](FolderViewController& pane) {
        auto* icons = dynamic_cast<IconViewController*>(pane.fileView());
        if (!icons || !icons->collection()) return ShownView{};
        IconCollectionView* grid = icons->collection();
        return ShownView{grid->viewport(),
                         [icons, grid](int row) {
                             return grid->itemRect(icons->currentSections().indexPath(row)).toAlignedRect();
                         },
                         [grid] { return grid->verticalScrollBar()->value(); }};
    });
}
BENCHMARK(BM_IconViewOneFileAdded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The records of a folder of 100,000 files, without the folder.
QList<FileItem> folderRecords() {
    QList<FileItem> items;
    items.reserve(entryCount);
    const QUrl parent = FileUrl::fromPath("/bench", true);
    for (int i = 0; i < entryCount; ++i)
        items.append(FileItem(uint64_t(i + 1), parent, QString::fromUtf8(bench::folderEntryName(i)),
                              FileItem::Kind::file, i, i, Date(), Date(), std::nullopt, 0, std::nullopt));
    return items;
}

// One file changed in a 100,000-row model (a watcher tick), found by
// comparing the rows.
void BM_ModelOneChangedFile(benchmark::State& state) {
    const QList<FileItem> items = folderRecords();
    const FolderContents before(items, {}, false, QString());
    QList<FileItem> changed = items;
    changed[entryCount / 2].size += 1;
    const FolderContents after(changed, {}, false, QString());
    PaneItemModel model;
    int updates = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++updates; });
    bool flip = false;
    for (auto _ : state) {
        model.apply((flip ? before : after).visible(), false);
        flip = !flip;
    }
    state.counters["updates_per_apply"] = double(updates) / double(state.iterations());
}
BENCHMARK(BM_ModelOneChangedFile)->Unit(benchmark::kMillisecond);

// One file added to a 100,000-row model and removed again, each followed by
// the rows the folder's update says changed (the model's part only).
void BM_ModelOneFileAddedFollowed(benchmark::State& state) {
    const QList<FileItem> items = folderRecords();
    FolderContents contents(items, {}, false, QString());
    PaneItemModel model;
    model.apply(contents, true);
    const FileItem added(uint64_t(entryCount + 1), items.first().parent, QStringLiteral("0-added"),
                         FileItem::Kind::file, 1, 1, Date(), Date(), std::nullopt, 0, std::nullopt);
    int moves = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++moves; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++moves; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { moves += 1000; });
    bool add = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (add)
            contents.update({added}, {});
        else
            contents.update({}, {added.name});
        add = !add;
        state.ResumeTiming();
        model.apply(contents, false);
    }
    // 1: each apply inserted or removed one run, with no reset.
    state.counters["runs_per_apply"] = double(moves) / double(state.iterations());
}
BENCHMARK(BM_ModelOneFileAddedFollowed)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return kestrove::bench::runAppBenchmarks(argc, argv, base() + "/private");
}
