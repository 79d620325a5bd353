// The icon view follows the pane's rows as they change: a file added,
// removed or renamed in a big folder moves the cells after it along and
// leaves the scroll position, the selection and an open rename question be.
#include "AlertAnswers.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Design/Modal.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdio>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// A pane in the icons mode that records the renames it is asked for.
class IconRowsPane : public FolderViewController {
public:
    explicit IconRowsPane(const QUrl& folder) : FolderViewController(folder) {
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::icons) return std::make_unique<IconViewController>();
            return std::make_unique<ListViewController>();
        });
    }
    // The maker and the shared view mode outlive the pane. Left as they are, the next test would
    // start with this one's views and in icons mode.
    ~IconRowsPane() override {
        test::standInViewMaker(nullptr);
        Preferences::shared().setViewMode(ViewMode::list);
    }
    // Nothing on disk changes: the call is noted and reported as done. The file keeps its old
    // name, so the folder's rows don't move because of it.
    bool rename(const FileItem& item, const QString& name) override {
        renamed.append({item.name, name});
        return true;
    }
    // Null while the pane shows another kind of view, so callers switch to icons mode first and
    // then check the pointer.
    IconViewController* icons() const { return dynamic_cast<IconViewController*>(fileView()); }
    // Pairs of the item's present name and the name asked for, in the order of the calls.
    QList<std::pair<QString, QString>> renamed;
};

// The cell drawing the item of this name, found by its place in the grid.
IconItem* drawnCell(IconViewController& icons, const QString& name) {
    // Only index paths on screen are walked, so an item scrolled out of view gives null even
    // though the model has it. A path without a cell is passed over.
    IconCollectionView* grid = icons.collection();
    for (const IndexPath& path : grid->visibleIndexPaths())
        if (IconItem* cell = icons.cell(path); cell && cell->item.name == name) return cell;
    return nullptr;
}

} // namespace

TEST(IconViewRows, OneChangedFileInABigFolderKeepsScrollSelectionCellsAndTheRenameQuestion) {
    test::TempDir dir;
    // Padding to four digits makes 7 into "0007", so order by text and order by number agree and
    // file0007 comes before file1000.
    for (int i = 0; i < 2000; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(4, '0') + ".txt");
    IconRowsPane pane(dir.url("f", true));
    pane.resize(720, 420);
    pane.show();
    QApplication::setActiveWindow(&pane);
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::icons, false);
    IconViewController* icons = pane.icons();
    ASSERT_TRUE(icons);
    IconCollectionView* grid = icons->collection();
    ASSERT_TRUE(waitFor([&] { return grid->isVisible(); }));

    // The user scrolls to the middle and clicks a file there.
    const QString chosenName = QStringLiteral("file1000.txt");
    const QUrl chosen = dir.url("f/file1000.txt");
    // This is what scrolls the grid down to the file. The selection it makes is cleared again, so
    // that the one checked later comes from the mouse click alone.
    pane.select({chosen}, true);
    pane.clearSelection();
    QApplication::processEvents();
    const std::optional<int> row = pane.itemModel().rowOf(chosen);
    ASSERT_TRUE(row);
    // The way from a file to a point to click: its model row, the index path the sections give
    // that row, the cell's rectangle in the grid, and from its centre a point in the viewport.
    const QRectF place = grid->itemRect(icons->currentSections().indexPath(*row));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->viewportPoint(place.center()));
    ASSERT_EQ(pane.selectedURLs(), QList<QUrl>{chosen});
    QScrollBar* scroll = grid->verticalScrollBar();
    // Read after the click, so any scrolling the click caused is already in it. It must be above
    // zero, as a view at the top would pass the later comparisons even if each change threw it
    // back there.
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    ASSERT_TRUE(waitFor([&] { return drawnCell(*icons, chosenName) != nullptr; }));
    IconItem* cell = drawnCell(*icons, chosenName);
    // The rows on screen are those whose late data the pane fetches.
    ASSERT_TRUE(pane.rolesUpdater());
    // The band has to hold the clicked row and stay narrow. A band over the whole folder would
    // span 1999 and fail the limit of 1000.
    ASSERT_TRUE(waitFor([&] {
        const auto [first, last] = pane.rolesUpdater()->band();
        return first <= *row && *row <= last && last - first < 1000;
    }));

    // A reset would also bring the right rows, but by starting over. The count runs on through the
    // steps below and has to stay at zero.
    int resets = 0;
    QObject::connect(&pane.itemModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    PaneItemModel& model = pane.itemModel();
    const auto shown = [&](const char* name) { return model.rowOf(dir.url(QByteArray("f/") + name)).has_value(); };
    // Renames straight on disk, past the pane's own rename(), so the pane has to notice the change
    // itself and its list of renames stays empty until F2. A failed ASSERT leaves just this
    // lambda; the wait for the step's arrival then ends the test.
    const auto renameFile = [&](const char* from, const char* to) {
        ASSERT_EQ(::rename(dir.path(QByteArray("f/") + from).constData(), dir.path(QByteArray("f/") + to).constData()),
                  0);
    };
    // One change on disk, the test for its arrival in the model, and whether the chosen file's
    // cell object must survive it. The steps run in order on the same folder, each starting from
    // what the one before left.
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        // A folder among files puts them into two sections: the grid is laid
        // out afresh, and the cells drawn with it.
        bool keepsCells;
    } steps[] = {
        {"added above", [&] { dir.writeFile("f/file0001a.txt"); }, [&] { return shown("file0001a.txt"); }, true},
        {"removed above", [&] { ASSERT_EQ(::unlink(dir.path("f/file0003.txt").constData()), 0); },
         [&] { return !shown("file0003.txt"); }, true},
        {"added below", [&] { dir.writeFile("f/file1999a.txt"); }, [&] { return shown("file1999a.txt"); }, true},
        {"renamed in place", [&] { renameFile("file0005.txt", "file0005b.txt"); },
         [&] { return shown("file0005b.txt") && !shown("file0005.txt"); }, true},
        {"renamed across the shown cells", [&] { renameFile("file0007.txt", "file1500a.txt"); },
         [&] { return shown("file1500a.txt") && !shown("file0007.txt"); }, true},
        {"a folder added", [&] { dir.makeFolder("f/afolder"); },
         [&] { return model.rowOf(dir.url("f/afolder", true)).has_value(); }, false},
    };
    // With the rows in name order, file1000.txt starts at row 1000, goes to 1001 with the file
    // added above and back to 1000 with the removal. The next two steps leave it there, and moving
    // file0007 below it makes it 999.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        // The wait above looks at the model. The grid may still have layout work queued, which has
        // to run before its scroll value and cells are read.
        QApplication::processEvents();
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{chosen});
        // The selected cell shows the chosen file where the model has it now.
        const std::optional<int> now = model.rowOf(chosen);
        ASSERT_TRUE(now);
        // The URLs alone could be right while the grid highlights a neighbour, so the selected
        // index path is compared with the one worked out from the file's present row.
        EXPECT_EQ(grid->selectionIndexPaths(), QList<IndexPath>{icons->currentSections().indexPath(*now)});
        EXPECT_EQ(icons->toolTip(icons->currentSections().indexPath(*now)), chosenName);
        if (step.keepsCells) {
            EXPECT_EQ(drawnCell(*icons, chosenName), cell);
        }
        // Looked up afresh, so that the next step is compared with the cell drawn now and not with
        // one a new layout may have replaced.
        cell = drawnCell(*icons, chosenName);
    }
    EXPECT_EQ(grid->numberOfSections(), 2);

    // F2 opens the rename question; a file added while it is open changes
    // nothing of what it renames.
    const test::AlertAnswer previous = test::answerAlerts([&](PaneAlert& alert) {
        dir.writeFile("f/file0000a.txt");
        EXPECT_TRUE(waitFor([&] { return shown("file0000a.txt"); }));
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView)) field->setText(QStringLiteral("typed.txt"));
        return PaneAlert::firstButton;
    });
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F2);
    test::answerAlerts(previous);
    // There is no wait here: the test counts on the question being asked and answered within the
    // key click. The pair checked next must name the clicked file, though file0000a.txt came in
    // above it meanwhile.
    ASSERT_EQ(pane.renamed.size(), 1);
    EXPECT_EQ(pane.renamed.first(), (std::pair<QString, QString>{chosenName, QStringLiteral("typed.txt")}));
    EXPECT_EQ(scroll->value(), offset);
}

TEST(IconViewRows, LateSizesAndPeeksOfShownFoldersArriveAsChangesOfTheirRows) {
    test::TempDir dir;
    dir.writeFile("f/a/one", QByteArray(3000, 'x'));
    dir.writeFile("f/a/two", QByteArray(5000, 'y'));
    dir.makeFolder("f/b");
    dir.writeFile("f/c.txt");
    IconRowsPane pane(dir.url("f", true));
    PaneItemModel& model = pane.itemModel();
    // Heard from the start: the sizes may arrive while the folder is still
    // first shown, before the icons are.
    QHash<int, QSet<int>> roles; // by row
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& changed) {
                         // A change covers a range of rows, so each row in it gets the roles. An
                         // empty role list, Qt's way of saying that anything may have changed,
                         // adds nothing; the two roles waited for below must be named.
                         for (int row = from.row(); row <= to.row(); ++row)
                             for (int role : changed)
                                 roles[row].insert(role);
                     });
    pane.resize(720, 420);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::icons, false);
    IconViewController* icons = pane.icons();
    ASSERT_TRUE(icons);
    const std::optional<int> row = model.rowOf(dir.url("f/a", true));
    ASSERT_TRUE(row);
    ASSERT_TRUE(waitFor([&] {
        return roles[*row].contains(PaneItemModel::measuredSizeRole) &&
               roles[*row].contains(PaneRolesUpdater::peekRole);
    }));
    // The folder's card shows what arrived for its row.
    const std::optional<FolderPeek::Info> peek = FolderPeek::shared().info(model.item(*row));
    const QVariant bytes = model.index(*row, 0).data(PaneItemModel::measuredSizeRole);
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->count, 2);
    ASSERT_TRUE(bytes.isValid());
    FolderCard* card = icons->card(icons->currentSections().indexPath(*row));
    ASSERT_TRUE(card);
    // The expected text is built from the same count and size the model side holds, so this checks
    // that the card took up both, not how they are worded.
    EXPECT_EQ(card->meta(), FolderArt::metaText(peek->count, bytes.toLongLong()));
}

TEST(IconViewRows, TheMosaicFollowsAddedAndRemovedRowsKeepingScrollAndSelection) {
    test::TempDir dir;
    for (int i = 0; i < 400; ++i)
        dir.writeFile("f/note" + QByteArray::number(i).rightJustified(3, '0') + ".txt");
    IconRowsPane pane(dir.url("f", true));
    // Replaces the maker the pane's constructor has just set, so it must come after the pane is
    // made and before the switch to the mosaic. The pane's destructor clears this one as well.
    test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
        if (mode == ViewMode::mosaic) return std::make_unique<MosaicViewController>();
        return std::make_unique<ListViewController>();
    });
    pane.resize(720, 420);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::mosaic, false);
    auto* mosaic = dynamic_cast<MosaicViewController*>(pane.fileView());
    ASSERT_TRUE(mosaic);
    IconCollectionView* grid = mosaic->collectionView();
    ASSERT_TRUE(waitFor([&] { return grid->isVisible(); }));
    const QUrl chosen = dir.url("f/note300.txt");
    pane.select({chosen}, true);
    QApplication::processEvents();
    QScrollBar* scroll = grid->verticalScrollBar();
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    int resets = 0;
    QObject::connect(&pane.itemModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    // The row counts are totals after the step: 400 files and one more make 401, and the removal
    // brings back 400. Both changes lie above note300.
    const struct {
        const char* what;
        std::function<void()> change;
        int rows;
    } steps[] = {
        {"added above", [&] { dir.writeFile("f/note000a.txt"); }, 401},
        {"removed above", [&] { ASSERT_EQ(::unlink(dir.path("f/note001.txt").constData()), 0); }, 400},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Waits for the grid's own count, not the model's, so that the checks below see a grid
        // that has taken up the change.
        ASSERT_TRUE(waitFor([&] { return grid->numberOfItems(0) == step.rows; }));
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{chosen});
        // The mosaic keeps one aspect and one size per item. If either list fell behind the rows,
        // the tiles after the change would take their neighbours' shapes.
        EXPECT_EQ(mosaic->aspects().size(), step.rows);
        EXPECT_EQ(mosaic->sizes().size(), step.rows);
    }
}
