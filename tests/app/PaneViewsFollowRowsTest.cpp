// The gallery's filmstrip, the column view's first column and the size map
// follow the pane's rows as files come, go and change: nothing is rebuilt,
// and the selection, the scroll position and what is shown stay.
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/SizeMapView/SizeMapViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "PaneStandIns.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <algorithm>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// A pane that makes only the view of the mode asked for (a list otherwise).
class FollowRowsPane : public FolderViewController {
public:
    // The maker goes to a free function that isn't told which pane it serves, so it isn't tied to
    // this object and the destructor must take it back. It is set after the base class is
    // constructed, so it serves views asked for from then on.
    explicit FollowRowsPane(const QUrl& folder) : FolderViewController(folder) {
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            switch (mode) {
            case ViewMode::gallery: return std::make_unique<GalleryViewController>();
            case ViewMode::columns: return std::make_unique<ColumnViewController>();
            case ViewMode::sizeMap: return std::make_unique<SizeMapViewController>();
            default: return std::make_unique<ListViewController>();
            }
        });
    }
    // The preferences are shared by the whole process, so the mode goes back to list here,
    // whatever mode the test ended in. This also runs when a failed ASSERT leaves the test early.
    ~FollowRowsPane() override {
        test::standInViewMaker(nullptr);
        Preferences::shared().setViewMode(ViewMode::list);
    }
};

// One change to the folder and how to tell that the pane's rows show it.
struct FollowRowsStep {
    const char* what;
    // An ASSERT that fails inside this function returns from the function alone: the loop still
    // goes on to wait for `arrived`, which then runs out of time.
    std::function<void()> change;
    // Polled after the change. It must be false before the change, or the wait ends at once and
    // the checks run on the old rows.
    std::function<bool()> arrived;
    // Read by the gallery test alone. The column test leaves it out even for the step that changes
    // its selected file.
    bool touchesSelection = false; // a selected item itself changed
};

// Returns void because ASSERT_EQ needs that. `to` must be a name not yet in the folder, since
// rename() silently replaces a file that is there.
void followRowsRename(const test::TempDir& dir, const char* from, const char* to) {
    ASSERT_EQ(::rename(dir.path(QByteArray("f/") + from).constData(), dir.path(QByteArray("f/") + to).constData()),
              0);
}

// Reads the names from the column's own model and not from the pane's, so it tells what the column
// itself has selected. The selection model promises no order of rows, hence the sort; no selection
// gives an empty list.
QStringList followRowsSelected(ColumnTable* table) {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows)
        names.append(table->columnModel()->item(row).name);
    return names;
}

} // namespace

// The steps run one after another on the same folder, so each starts from the rows the one before
// left. The reset counter runs through the whole test, while the count of selection reports starts
// anew for each step.
TEST(GalleryRows, TheStripFollowsChangedFilesKeepingSelectionScrollAndTheShownItem) {
    test::TempDir dir;
    // Three digits with leading zeros make the order of names the order of numbers, so that
    // file001a.txt falls between file001.txt and file002.txt.
    for (int i = 0; i < 300; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(3, '0') + ".txt", "x");
    FollowRowsPane pane(dir.url("f", true));
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::gallery, false);
    auto* gallery = dynamic_cast<GalleryViewController*>(pane.fileView());
    ASSERT_TRUE(gallery);
    IconCollectionView* strip = gallery->filmstrip();
    // The gallery selects an item by itself when it opens. Waiting for that keeps it from coming
    // later and replacing the selection made below.
    ASSERT_TRUE(waitFor([&] { return strip->isVisible() && !gallery->selectedItems().isEmpty(); }));

    const QUrl chosen = dir.url("f/file150.txt");
    gallery->select({chosen}, true);
    // Lets the strip scroll to the chosen tile before its offset is read. An offset of 0 would
    // prove little, as a strip that jumped back to its start would pass too.
    QApplication::processEvents();
    QScrollBar* scroll = strip->horizontalScrollBar();
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    ASSERT_EQ(gallery->caption()->text(), DisplayName::shown(QStringLiteral("file150.txt")));
    PaneItemModel& model = pane.itemModel();
    // Counting starts here, so resets made while the folder was first listed don't matter.
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // The pane hears of a selection change only when a selected item changed.
    int reports = 0;
    const NotificationCenter::Token observer = NotificationCenter::shared().addObserver(
        FolderViewController::paneSelectionDidChange, [&](const Notification&) { ++reports; });
    // Removes the observer on every way out, a failed ASSERT included, because its callback writes
    // to the local `reports`. Being declared later, this guard is destroyed before the counter.
    struct Unobserve {
        NotificationCenter::Token token;
        ~Unobserve() { NotificationCenter::shared().removeObserver(token); }
    } unobserve{observer};
    // Asks the pane's model and not the strip: it tells when the change has come in, and the strip
    // is then checked against that model.
    const auto shown = [&](const char* name) { return model.rowOf(dir.url(QByteArray("f/") + name)).has_value(); };

    // In name order the chosen file starts at row 150 of 300. It moves to 151 with the file added
    // before it, back to 150 with the removal, stays there for the next two steps and goes to 149
    // when file007.txt jumps behind it. The rows end at 301.
    const FollowRowsStep steps[] = {
        {"added before", [&] { dir.writeFile("f/file001a.txt"); }, [&] { return shown("file001a.txt"); }},
        {"removed before", [&] { ASSERT_EQ(::unlink(dir.path("f/file003.txt").constData()), 0); },
         [&] { return !shown("file003.txt"); }},
        {"added after", [&] { dir.writeFile("f/file299a.txt"); }, [&] { return shown("file299a.txt"); }},
        {"renamed in place", [&] { followRowsRename(dir, "file005.txt", "file005b.txt"); },
         [&] { return shown("file005b.txt") && !shown("file005.txt"); }},
        {"renamed across the shown tiles", [&] { followRowsRename(dir, "file007.txt", "file200a.txt"); },
         [&] { return shown("file200a.txt") && !shown("file007.txt"); }},
        {"the shown file changed", [&] { dir.writeFile("f/file150.txt", QByteArray(4000, 'y')); },
         [&] { return gallery->selectedItems().value(0).size == 4000; }, true},
    };
    for (const FollowRowsStep& step : steps) {
        SCOPED_TRACE(step.what);
        reports = 0;
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        // `arrived` may turn true before all that follows from the change has run. This gives a
        // late reset or selection report time to be counted.
        runFor(20);
        EXPECT_EQ(resets, 0);
        // Checks both ways: a step that leaves the selected file alone must send no report, and
        // the one that rewrites it must send at least one.
        EXPECT_EQ(reports > 0, step.touchesSelection);
        EXPECT_EQ(strip->numberOfItems(0), model.rowCount());
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{chosen});
        // Looked up again in each step, because the chosen file's row moves while its URL stays.
        const std::optional<int> row = model.rowOf(chosen);
        ASSERT_TRUE(row);
        EXPECT_EQ(strip->selectionIndexPaths(), (QList<IndexPath>{IndexPath{0, *row}}));
        EXPECT_EQ(gallery->toolTip({0, *row}), u"file150.txt");
        EXPECT_EQ(gallery->caption()->text(), DisplayName::shown(QStringLiteral("file150.txt")));
        // The facts tell the shown file's place among the rows.
        EXPECT_TRUE(gallery->facts()->text().endsWith(QStringLiteral("%1 of %2").arg(*row + 1).arg(model.rowCount())))
            << gallery->facts()->text().toStdString();
    }
    EXPECT_EQ(gallery->selectedItems().value(0).size, 4000);

    // The shown file goes: the first file takes the stage, as in a new folder.
    ASSERT_EQ(::unlink(dir.path("f/file150.txt").constData()), 0);
    ASSERT_TRUE(waitFor([&] { return !shown("file150.txt"); }));
    // Waited for apart from the row's removal, as the caption may follow later. No step touches
    // file000.txt, so it is still the first file.
    EXPECT_TRUE(waitFor([&] {
        return gallery->caption()->text() == DisplayName::shown(QStringLiteral("file000.txt"));
    })) << gallery->caption()->text().toStdString();
    EXPECT_EQ(resets, 0);
}

TEST(ColumnRows, TheFirstColumnFollowsChangedFilesKeepingSelectionScrollAndOpenColumns) {
    test::TempDir dir;
    for (int i = 0; i < 200; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(3, '0') + ".txt", "x");
    dir.writeFile("f/sub/inner.txt", "inner");
    FollowRowsPane pane(dir.url("f", true));
    pane.resize(1000, 500);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::columns, false);
    auto* columns = dynamic_cast<ColumnViewController*>(pane.fileView());
    ASSERT_TRUE(columns);
    ColumnTable* first = columns->table(0);
    ASSERT_TRUE(first);
    // Until the column is laid out its scroll range is empty, and scrolling to the maximum below
    // would leave the offset at 0.
    ASSERT_TRUE(waitFor([&] { return first->isVisible() && first->verticalScrollBar()->maximum() > 0; }));

    const QUrl chosen = dir.url("f/file190.txt");
    columns->select({chosen}, false);
    ASSERT_EQ(followRowsSelected(first), QStringList{"file190.txt"});
    QScrollBar* scroll = first->verticalScrollBar();
    // Scrolled after the selection is made, so that selecting can't move the offset afterwards.
    scroll->setValue(scroll->maximum());
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    int resets = 0;
    // Counted on the column's own model, since a reset there would drop the selection and the
    // scroll position.
    QObject::connect(first->columnModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    const PaneItemModel& model = pane.itemModel();
    const auto shown = [&](const char* name) { return model.rowOf(dir.url(QByteArray("f/") + name)).has_value(); };

    // The order matters, as the column is scrolled to its very end. Adding comes before removing,
    // so the 201 rows (200 files and the folder) go to 202, 201 and 202 and never below 201. With
    // fewer rows the scroll bar's maximum would shrink and pull the offset down.
    const FollowRowsStep steps[] = {
        {"added above", [&] { dir.writeFile("f/file000a.txt"); }, [&] { return shown("file000a.txt"); }},
        {"removed above", [&] { ASSERT_EQ(::unlink(dir.path("f/file003.txt").constData()), 0); },
         [&] { return !shown("file003.txt"); }},
        {"added below", [&] { dir.writeFile("f/file199a.txt"); }, [&] { return shown("file199a.txt"); }},
        {"renamed in place", [&] { followRowsRename(dir, "file005.txt", "file005b.txt"); },
         [&] { return shown("file005b.txt") && !shown("file005.txt"); }},
        {"renamed across the selection", [&] { followRowsRename(dir, "file007.txt", "file195a.txt"); },
         [&] { return shown("file195a.txt") && !shown("file007.txt"); }},
        {"the selected file changed", [&] { dir.writeFile("f/file190.txt", QByteArray(3000, 'y')); },
         [&] { return columns->selectedItems().value(0).size == 3000; }},
    };
    for (const FollowRowsStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        QApplication::processEvents();
        EXPECT_EQ(resets, 0);
        // The same pointer as before shows that the column was kept and not made again.
        EXPECT_EQ(columns->table(0), first);
        EXPECT_EQ(first->columnModel()->rowCount(), model.rowCount());
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(followRowsSelected(first), QStringList{"file190.txt"});
        EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{chosen});
        // Every row shows the pane's item of that row.
        for (int row = 0; row < model.rowCount(); ++row)
            if (first->columnModel()->item(row).name != model.item(row).name) {
                // One row out of step puts the rows after it out of step too, so the first
                // mismatch is reported and the loop ends.
                ADD_FAILURE() << "row " << row << " shows " << first->columnModel()->item(row).name.toStdString();
                break;
            }
    }

    // A folder selected alone keeps its column open while files come and go.
    columns->select({dir.url("f/sub", true)}, false);
    // Waits until the folder's own column is there and has been read, so that its first listing
    // isn't mistaken for an effect of the new file.
    ASSERT_TRUE(waitFor([&] { return columns->columnCount() == 2 && !columns->isListing(1); }));
    ColumnTable* second = columns->table(1);
    dir.writeFile("f/zz.txt");
    ASSERT_TRUE(waitFor([&] { return shown("zz.txt"); }));
    // The row's arrival doesn't show that the columns are left alone; a column closed or made
    // again shortly afterwards is caught by this extra run.
    runFor(50);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(columns->columnCount(), 2);
    EXPECT_EQ(columns->table(1), second);
    EXPECT_EQ(followRowsSelected(first), QStringList{"sub"});
}

TEST(SizeMapRows, AChangedFileRedrawsOnlyItsTileAndALayoutKeepsTheSelectedAndHoveredTiles) {
    test::TempDir dir;
    dir.writeFile("f/big.txt", QByteArray(9000, 'b'));
    dir.writeFile("f/mid.txt", QByteArray(3000, 'm'));
    dir.writeFile("f/note.txt", QByteArray(2000, 'n'));
    dir.writeFile("f/small.txt", QByteArray(1000, 's'));
    FollowRowsPane pane(dir.url("f", true));
    pane.resize(900, 700);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::sizeMap, false);
    auto* controller = dynamic_cast<SizeMapViewController*>(pane.fileView());
    ASSERT_TRUE(controller);
    SizeMapView* map = controller->map();
    // A layout still pending here would be counted against the first step, which must cause none.
    ASSERT_TRUE(waitFor([&] { return map->cells().size() == 4 && !controller->relayoutPending(); }));
    // The pointer leads into the map's cells, which a change may replace, so it is looked up
    // afresh each time and values needed later are copied out. A null result is itself a signal:
    // the "removed" step waits for it.
    const auto cellNamed = [&](const QString& name) -> const SizeMapView::Cell* {
        for (const SizeMapView::Cell& cell : map->cells())
            if (cell.item.name == name) return &cell;
        return nullptr;
    };
    pane.select({dir.url("f/mid.txt")}, false);
    // value() throws when nothing is selected, so the pane's selection must have reached the map
    // by now. The id is kept and not the name, because the first step renames this file.
    const uint64_t chosen = map->selected.value().id;
    const uint64_t bigId = cellNamed("big.txt")->item.id;
    map->hovered = bigId; // the pointer rests on the biggest tile
    // The second step writes as many bytes as before, so a new modification time is its only sign
    // of arrival.
    const auto noteWritten = cellNamed("note.txt")->item.modified;
    int resets = 0;
    QObject::connect(&pane.itemModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        bool laidOut; // the tiles take new places
    } steps[] = {
        {"renamed, same size and kind", [&] { followRowsRename(dir, "mid.txt", "mid2.txt"); },
         [&] { return cellNamed("mid2.txt") != nullptr; }, false},
        {"rewritten with the same size", [&] { dir.writeFile("f/note.txt", QByteArray(2000, 'N')); },
         [&] {
             const auto* cell = cellNamed("note.txt");
             return cell && !(cell->item.modified == noteWritten);
         },
         false},
        {"grown", [&] { dir.writeFile("f/small.txt", QByteArray(5000, 's')); },
         [&] { return cellNamed("small.txt") && cellNamed("small.txt")->bytes == 5000; }, true},
        {"added", [&] { dir.writeFile("f/huge.txt", QByteArray(20000, 'h')); },
         [&] { return cellNamed("huge.txt") != nullptr; }, true},
        {"removed", [&] { ASSERT_EQ(::unlink(dir.path("f/note.txt").constData()), 0); },
         [&] { return cellNamed("note.txt") == nullptr; }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<QRectF> before;
        for (const SizeMapView::Cell& cell : map->cells())
            before.push_back(cell.rect);
        // Later compared as "more than", not "one more", so a step may take several layout passes.
        const quint64 passes = controller->layoutPasses();
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        EXPECT_EQ(controller->layoutPasses() > passes, step.laidOut);
        if (!step.laidOut) {
            // A pending layout would be a pass that merely comes late, so it counts as a failure
            // too.
            EXPECT_FALSE(controller->relayoutPending());
            std::vector<QRectF> after;
            for (const SizeMapView::Cell& cell : map->cells())
                after.push_back(cell.rect);
            EXPECT_EQ(after, before);
        }
        // Let the layout finish before the next step reads the pass count, or a leftover pass
        // would be charged to that step.
        ASSERT_TRUE(waitFor([&] { return !controller->relayoutPending(); }));
        EXPECT_EQ(resets, 0);
        ASSERT_TRUE(map->selected);
        EXPECT_EQ(map->selected->id, chosen);
        // A remembered id isn't enough: it must still match a tile in the present layout.
        EXPECT_TRUE(map->selectedCell().has_value());
        EXPECT_EQ(map->hovered, std::optional<uint64_t>(bigId));
    }
    EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/mid2.txt")});
}
