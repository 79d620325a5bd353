// The list view with 100,000 rows: the model taking a new listing and the
// first paint after it, and the time of one scrolled frame, beside a plain
// tree view over a standard item model holding the same rows and columns.
//   ListViewBench [benchmark flags]
// Everything runs offscreen on made-up items; nothing is read from disk.
#include "BenchNames.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "FileCore/FolderContents.h"
#include "Support/Format.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "BenchApp.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

using namespace kestrove;

namespace {

// Measures the file list's outline view on 100,000 made-up items, for taking in a listing and for
// scrolling. contents() makes the listing once and every benchmark reads it. Outline joins the
// models, painter and view that the two list benchmarks use, while BM_PlainTreeScrollFrame puts
// the same items in a standard model. Both scroll cases go through scrollFrames, so their frames
// advance by the same rule and can be compared.
constexpr int rowCount = 100000;

const FolderContents& contents() {
    static const FolderContents made = [] {
        QList<FileItem> items;
        items.reserve(rowCount);
        const QUrl folder = FileUrl::fromPath("/var/tmp/kestrove-bench/list", true);
        for (int i = 0; i < rowCount; ++i) {
            const bool isFolder = i % 50 == 0;
            items.append(FileItem(uint64_t(i + 1), folder, FileName::decode(bench::folderEntryName(i)),
                                  isFolder ? FileItem::Kind::folder : FileItem::Kind::file, 1000 + i, 4096,
                                  Date::fromUnix(1.6e9 + i), Date::fromUnix(1.7e9 - i), std::nullopt, 0,
                                  std::nullopt));
        }
        return FolderContents(items, FileSortOrder{}, true, QString(), Format::kindText);
    }();
    return made;
}

// Our outline as the list view sets it up, without a pane.
struct Outline {
    // Declared in the order of use: members are destroyed in reverse, so the view goes before the
    // painter and model it points to, and the model before its source.
    PaneItemModel items;
    ListOutlineModel model;
    ListCellPainter painter;
    FileOutlineView view;
    Outline() {
        painter.measuredSize = [](const FileItem&) { return std::nullopt; };
        painter.biggestFolder = [] { return int64_t(0); };
        view.painter = &painter;
        view.setItemDelegate(&painter);
        model.setSourceModel(&items);
        view.setModel(&model);
        // Lets the tree take one row's height for all, in place of measuring each of the 100,000.
        view.setUniformRowHeights(true);
        view.setIndentation(16);
        // Scroll bar values are then pixels, which the step in scrollFrames relies on.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.header()->setStretchLastSection(false);
        const int widths[] = {340, 130, 130, 130, 120, 150, 130};
        // widths needs an entry for each of numberOfColumns, hidden ones included.
        for (int i = 0; i < ListOutlineModel::numberOfColumns; ++i)
            view.header()->resizeSection(i, widths[i]);
        for (int hidden : {ListOutlineModel::created, ListOutlineModel::added, ListOutlineModel::location})
            view.header()->setSectionHidden(hidden, true);
        view.resize(1000, 800);
        // A hidden widget is not painted, so without this the repaint calls would draw nothing.
        view.show();
    }
};

void BM_ListModelSwapAndFirstPaint(benchmark::State& state) {
    Outline outline;
    const VisibleItems& items = contents().visible();
    for (auto _ : state) {
        // The first pass fills an empty model; later ones put the same listing over itself.
        outline.items.apply(items, true);
        outline.view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = double(outline.model.rowCount());
}
BENCHMARK(BM_ListModelSwapAndFirstPaint)->Unit(benchmark::kMillisecond);

// One frame: the view scrolls by a third of its height and paints.
template <typename View> void scrollFrames(benchmark::State& state, View& view) {
    QScrollBar* bar = view.verticalScrollBar();
    view.viewport()->repaint();
    int step = view.viewport()->height() / 3;
    for (auto _ : state) {
        int next = bar->value() + step;
        // Back to the top when a full step no longer fits; setValue would stop at the maximum and
        // later frames would not move. With a step of 256 and a maximum of 1,000, the values go
        // 256, 512, 768, 0.
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        // repaint draws at once; an update would wait for the event loop, which does not run
        // between these frames.
        view.viewport()->repaint();
    }
}

void BM_ListScrollFrame(benchmark::State& state) {
    Outline outline;
    outline.items.apply(contents().visible(), true);
    QCoreApplication::processEvents();
    scrollFrames(state, outline.view);
}
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainTreeScrollFrame(benchmark::State& state) {
    // The same four shown columns as the list's first launch.
    QStandardItemModel model(0, 4);
    model.setHorizontalHeaderLabels({"Name", "Date Modified", "Size", "Kind"});
    const VisibleItems& items = contents().visible();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const FileItem& item = items.at(i);
        // Icon and texts are made here, before the clock starts, so the frames of this tree do not
        // include formatting.
        auto* name = new QStandardItem(Format::icon(item), FileName::displayText(Format::displayName(item)));
        QList<QStandardItem*> row{name, new QStandardItem(Format::date(item.modified)),
                                  new QStandardItem(Format::sizeColumn(item)),
                                  new QStandardItem(Format::kindText(item))};
        model.appendRow(row);
    }
    QTreeView view;
    view.setModel(&model);
    view.setUniformRowHeights(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setIconSize(QSize(24, 24));
    view.header()->resizeSection(0, 340);
    // Same size as in Outline, since the scroll step comes from the viewport's height.
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    scrollFrames(state, view);
}
BENCHMARK(BM_PlainTreeScrollFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Widgets need a QApplication, which BENCHMARK_MAIN would not create.
    return kestrove::bench::runAppBenchmarks(argc, argv,
                                             QDir::tempPath().toUtf8() + "/kestrove-list-bench-home");
}
