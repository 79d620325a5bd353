#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnPreview.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "PaneStandIns.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// URLs are compared through the same key that the model uses to find rows, so two spellings the
// view treats as one place also count as equal here.
QString key(const QUrl& url) {
    return ColumnLayout::key(url);
}

QList<QString> keys(const QList<QUrl>& urls) {
    QList<QString> result;
    for (const QUrl& url : urls)
        result.append(key(url));
    return result;
}

QStringList namesIn(ColumnTable* table) {
    QStringList names;
    for (const FileItem& item : table->columnModel()->items())
        names.append(item.name);
    return names;
}

QStringList selectedNames(ColumnTable* table) {
    QStringList names;
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model does not promise row order, so the rows are sorted to give names from
    // top to bottom, whatever order they were selected in.
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        names.append(table->columnModel()->item(row).name);
    return names;
}

// The row is found by building the item's URL from the parent of the first row, so the column must
// already be listed. The point is in viewport coordinates, as mouse events sent to the viewport
// need.
QPoint rowCentre(ColumnTable* table, const QString& name) {
    const auto row = table->columnModel()->rowOf(key(FileUrl::appending(
        table->columnModel()->items().isEmpty() ? QUrl() : table->columnModel()->items().first().parent,
        name)));
    // This check does not stop the test, so a missing name falls back to row 0 below and the
    // failure is reported without reading an empty optional.
    EXPECT_TRUE(row.has_value()) << name.toStdString();
    return table->visualRect(table->columnModel()->index(row.value_or(0))).center();
}

// A pane in the columns mode on a small tree:
//   f/a/b/deep.txt, f/a/b/other.txt, f/a/c.txt, f/empty/, f/g/a/, f/note.txt,
//   and beside f a folder whose name begins with it: fg/a/.
class ColumnViewTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<FolderViewController> pane;
    // Owned by the pane. The pointer is valid only while this pane keeps its columns mode, and
    // open() sets it anew for each pane.
    ColumnViewController* columns = nullptr;
    int notices = 0;
    NotificationCenter::Token observer = 0;

    void SetUp() override {
        dir.writeFile("f/a/b/deep.txt", "deep");
        dir.writeFile("f/a/b/other.txt", "other");
        dir.writeFile("f/a/c.txt", "c");
        dir.makeFolder("f/empty");
        dir.makeFolder("f/g/a");
        dir.writeFile("f/note.txt", "hello, columns");
        dir.makeFolder("fg/a");
        // A width saved earlier would replace the default of 236 that several tests count on.
        UserDefaults::standard().remove(ColumnLayout::widthKey);
        // Installed before open(), because the pane gets its views through this maker. Other modes
        // get a list, which lets the pane start in one mode and then change to columns.
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::columns) return std::make_unique<ColumnViewController>();
            return std::make_unique<ListViewController>();
        });
        open(dir.url("f", true));
        // Added after open(), so notices from the first listing and the change of mode are not
        // counted.
        observer = NotificationCenter::shared().addObserver(FolderViewController::paneSelectionDidChange,
                                                            [this](const Notification&) { ++notices; });
    }
    void TearDown() override {
        // The observer's callback writes to this fixture, so it is removed before the pane goes,
        // and any notice sent during destruction finds no listener.
        NotificationCenter::shared().removeObserver(observer);
        pane.reset();
        test::standInViewMaker(nullptr);
        test::standInMenus(nullptr);
        test::standInDesktop(nullptr);
        Preferences::shared().setViewMode(ViewMode::list);
        UserDefaults::standard().remove(ColumnLayout::widthKey);
        runFor(10); // deferred deletions of the views
    }

    void open(const QUrl& folder) {
        pane = std::make_unique<FolderViewController>(folder);
        pane->resize(1200, 600);
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
        // The pane is fully listed before the mode changes, so the new view can fill its first
        // column from rows that are already there.
        pane->setViewMode(ViewMode::columns, false);
        columns = dynamic_cast<ColumnViewController*>(pane->fileView());
        ASSERT_NE(columns, nullptr);
    }
    // Waits until the strip has `count` columns and none is still being listed.
    bool settled(int count) {
        return waitFor([&] {
            // The count is compared first, so isListing() is asked only about columns that exist.
            // A wrong count is no failure until the wait runs out.
            if (columns->columnCount() != count) return false;
            for (int i = 0; i < count; ++i)
                if (columns->isListing(i)) return false;
            return true;
        });
    }
    QUrl url(const char* relative, bool folder = false) const { return dir.url(relative, folder); }
    void giveFocus() {
        pane->show();
        pane->activateWindow();
        QApplication::setActiveWindow(pane.get());
        pane->focusFileView();
        // The result is ignored on purpose: tests that depend on the keyboard compare the focus
        // widget themselves.
        waitFor([] { return QApplication::focusWidget() != nullptr; }, 2000);
    }
};

} // namespace

TEST_F(ColumnViewTest, SelectingWalksDownOneColumnPerFolder) {
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_EQ(key(columns->columnFolder(0)), key(url("f", true)));

    columns->select({url("f/a/b/deep.txt")}, true);
    ASSERT_TRUE(settled(3));
    // The last column can be listed before the file in it is selected, so the selection needs a
    // wait of its own.
    ASSERT_TRUE(waitFor([&] { return !columns->selectedURLs().isEmpty(); }));
    EXPECT_EQ(key(columns->columnFolder(1)), key(url("f/a", true)));
    EXPECT_EQ(key(columns->columnFolder(2)), key(url("f/a/b", true)));
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a/b/deep.txt")}));
    EXPECT_EQ(selectedNames(columns->table(0)), QStringList{"a"});
    EXPECT_EQ(selectedNames(columns->table(1)), QStringList{"b"});
    EXPECT_EQ(columns->activeColumn(), 2);
    // One file: its preview, and new items go into its column's folder.
    EXPECT_TRUE(columns->previewShown());
    EXPECT_EQ(columns->preview()->nameText(), DisplayName::shown(QStringLiteral("deep.txt")));
    EXPECT_EQ(key(*columns->currentFolder()), key(url("f/a/b", true)));
    EXPECT_EQ(keys(pane->selectedURLs()), keys({url("f/a/b/deep.txt")}));

    // One folder: its column is the last, no preview, and it is the current folder.
    columns->select({url("f/a", true)}, false);
    // The third column has to close: the walk ends at f/a, whose own column stays open with
    // nothing selected in it.
    ASSERT_TRUE(settled(2));
    EXPECT_FALSE(columns->previewShown());
    EXPECT_EQ(key(*columns->currentFolder()), key(url("f/a", true)));

    // Several items in one folder: each level on the way, all of them at the end.
    columns->select({url("f/a/b/other.txt"), url("f/a/b/deep.txt"), url("f/note.txt")}, false);
    ASSERT_TRUE(settled(3));
    // Three locations were asked for but two are selected, since note.txt lies in f and not beside
    // the other two in f/a/b. The names come back in row order, not in the order requested.
    ASSERT_TRUE(waitFor([&] { return columns->selectedURLs().size() == 2; }));
    EXPECT_EQ(selectedNames(columns->table(2)), (QStringList{"deep.txt", "other.txt"}));
    EXPECT_EQ(columns->preview()->nameText(), "2 items");
    EXPECT_EQ(key(*columns->currentFolder()), key(url("f/a/b", true)));

    // Nothing: the first column is cleared, deeper ones close, the pane's folder is current.
    const int before = notices;
    columns->select({}, false);
    // No wait is needed here, because clearing closes the deeper columns within the call.
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_TRUE(columns->selectedURLs().isEmpty());
    EXPECT_FALSE(columns->previewShown());
    EXPECT_EQ(key(*columns->currentFolder()), key(url("f", true)));
    EXPECT_GT(notices, before);
}

TEST_F(ColumnViewTest, OnlyLocationsInsideTheFirstColumnAreSelected) {
    columns->select({url("f/note.txt")}, false);
    ASSERT_EQ(selectedNames(columns->table(0)), QStringList{"note.txt"});

    // "fg/a" begins with the text of "f" but lies beside it (f/g/a exists too).
    const int before = notices;
    columns->select({url("fg/a", true)}, false);
    // Gives a walk that was wrongly started time to show itself before the checks that nothing
    // changed.
    runFor(50);
    EXPECT_EQ(selectedNames(columns->table(0)), QStringList{"note.txt"});
    EXPECT_EQ(columns->columnCount(), 1);
    // A location outside the first column is ignored without a notice, unlike the walk below,
    // which begins inside f, finds no match and still reports its end.
    EXPECT_EQ(notices, before);

    // A name that differs only in case is not there: the walk stops at once,
    // leaving the selection, and tells the pane it is done.
    columns->select({url("f/A", true)}, false);
    EXPECT_EQ(selectedNames(columns->table(0)), QStringList{"note.txt"});
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_GT(notices, before);
}

TEST_F(ColumnViewTest, ArrowKeysStepBetweenColumns) {
    giveFocus();
    columns->select({url("f/a", true)}, false);
    ASSERT_TRUE(settled(2));
    ColumnTable* first = columns->table(0);

    // Right: the next column takes the keyboard and its first row (folders first).
    QTest::keyClick(first, Qt::Key_Right);
    // Stepping right selects b, which is a folder, so one key press both moves the keyboard and
    // opens a third column.
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(selectedNames(columns->table(1)), QStringList{"b"});
    EXPECT_EQ(QApplication::focusWidget(), columns->table(1));
    QTest::keyClick(columns->table(1), Qt::Key_Right);
    // The third column was already listed by the wait above, so its first row can be taken at
    // once.
    EXPECT_EQ(selectedNames(columns->table(2)), QStringList{"deep.txt"});
    EXPECT_TRUE(columns->previewShown());
    // From a selected file there is no column to step into.
    QTest::keyClick(columns->table(2), Qt::Key_Right);
    EXPECT_EQ(columns->columnCount(), 3);
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a/b/deep.txt")}));

    // Left: the column's selection clears, the column stays open beside its folder.
    QTest::keyClick(columns->table(2), Qt::Key_Left);
    EXPECT_EQ(columns->columnCount(), 3);
    EXPECT_TRUE(selectedNames(columns->table(2)).isEmpty());
    // With nothing selected in the last column, the selection reported is that of the column
    // before it, so b itself is named and not an empty list.
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a/b", true)}));
    EXPECT_FALSE(columns->previewShown());
    EXPECT_EQ(QApplication::focusWidget(), columns->table(1));
    QTest::keyClick(columns->table(1), Qt::Key_Left);
    // One column fewer than after the first Left: clearing b in the second column closes the
    // column that b had opened.
    EXPECT_EQ(columns->columnCount(), 2);
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a", true)}));
    EXPECT_EQ(QApplication::focusWidget(), columns->table(0));
    // In the first column Left does nothing.
    QTest::keyClick(columns->table(0), Qt::Key_Left);
    EXPECT_EQ(columns->columnCount(), 2);
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a", true)}));

    // With a modifier held the arrow is not a step.
    QTest::keyClick(columns->table(0), Qt::Key_Right, Qt::ControlModifier);
    // The second column still has rows and would accept a plain Right, so the empty selection
    // shows that the modifier alone stopped the step.
    EXPECT_TRUE(selectedNames(columns->table(1)).isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), columns->table(0));

    // Towards an empty folder's column nothing happens.
    columns->select({url("f/empty", true)}, false);
    ASSERT_TRUE(settled(2));
    QTest::keyClick(columns->table(0), Qt::Key_Right);
    // There is no first row to select, so the keyboard stays where it is and the folder stays
    // selected.
    EXPECT_EQ(QApplication::focusWidget(), columns->table(0));
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/empty", true)}));
}

TEST_F(ColumnViewTest, ARefreshKeepsColumnsAndSelectionAndClosesVanishedFolders) {
    columns->select({url("f/a/b/deep.txt")}, false);
    ASSERT_TRUE(settled(3));
    ASSERT_TRUE(waitFor([&] { return !columns->selectedURLs().isEmpty(); }));
    // Kept to check below that the refresh updates this very table: a rebuilt one would lose its
    // scroll position and keyboard focus.
    ColumnTable* third = columns->table(2);

    dir.writeFile("f/a/b/new.txt");
    dir.writeFile("f/zz.txt");
    // Both new files lie in open columns of different depth, so one reload of the pane must reach
    // the first column and the deeper ones alike.
    pane->reloadFolder();
    ASSERT_TRUE(waitFor(
        [&] { return namesIn(third).contains("new.txt") && namesIn(columns->table(0)).contains("zz.txt"); }));
    EXPECT_EQ(columns->columnCount(), 3);
    EXPECT_EQ(columns->table(2), third);
    EXPECT_EQ(selectedNames(columns->table(0)), QStringList{"a"});
    EXPECT_EQ(selectedNames(columns->table(1)), QStringList{"b"});
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a/b/deep.txt")}));

    // The deepest folder is gone: its column closes, the selection in the
    // column before it drops the vanished row.
    ASSERT_TRUE(test::removeTree(dir.path("f/a/b")));
    pane->reloadFolder();
    // b was the selected row that held the third column open, so that column must go along with
    // its folder.
    ASSERT_TRUE(settled(2));
    EXPECT_TRUE(selectedNames(columns->table(1)).isEmpty());
    // With the second column's selection empty, the report falls back to a, the row still selected
    // in the first column.
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a", true)}));
    EXPECT_EQ(namesIn(columns->table(1)), QStringList{"c.txt"});
}

TEST_F(ColumnViewTest, ARefreshKeepsAColumnWhereItWasScrolled) {
    for (int i = 0; i < 80; ++i)
        dir.writeFile(QByteArray("f/many-") + QByteArray::number(i));
    // Shown so that the table gets a real height, without which the scroll bar would have no
    // dependable range.
    pane->show();
    pane->reloadFolder();
    // The 80 new files join the 4 items already in f, giving 84 rows, so the test cannot pass on
    // the old listing.
    ASSERT_TRUE(waitFor([&] { return columns->table(0)->columnModel()->rowCount() > 80; }));
    QScrollBar* bar = columns->table(0)->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);

    dir.writeFile("f/zz.txt");
    pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return namesIn(columns->table(0)).contains("zz.txt"); }));
    // The new row makes the bar's range longer, so a view that jumped to the end would now show a
    // larger value, and one that was reset would show 0.
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(ColumnViewTest, NavigatingRebuildsWithOneColumnAtTheLeft) {
    giveFocus();
    columns->select({url("f/a/b/deep.txt")}, false);
    ASSERT_TRUE(settled(3));
    columns->focus();
    // The keyboard starts in a column that navigation will remove, so the focus check at the end
    // tests that it is handed over.
    ASSERT_EQ(QApplication::focusWidget(), columns->table(2));
    pane->goTo(url("f/a", true));
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && columns->columnCount() == 1; }));
    // A single column alone does not prove arrival, so the folder is awaited too before the
    // contents are read.
    ASSERT_TRUE(waitFor([&] { return key(columns->columnFolder(0)) == key(url("f/a", true)); }));
    EXPECT_FALSE(columns->previewShown());
    EXPECT_TRUE(columns->selectedURLs().isEmpty());
    EXPECT_EQ(columns->scrollArea()->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(namesIn(columns->table(0)), (QStringList{"b", "c.txt"}));
    // The keyboard stays in the column view.
    EXPECT_EQ(QApplication::focusWidget(), columns->table(0));
}

TEST_F(ColumnViewTest, DeeperColumnsIgnoreThePanesFilter) {
    pane->filterChanged(QStringLiteral("a"));
    // Of a, empty, g and note.txt only the first contains the letter.
    ASSERT_TRUE(waitFor([&] { return namesIn(columns->table(0)) == QStringList{"a"}; }));
    columns->select({url("f/a", true)}, false);
    ASSERT_TRUE(settled(2));
    // Neither b nor c.txt contains the filter's letter, so a filter applied here would leave this
    // column empty.
    EXPECT_EQ(namesIn(columns->table(1)), (QStringList{"b", "c.txt"}));
}

TEST_F(ColumnViewTest, ThePreviewShowsOneFileAndSummarisesSeveralItems) {
    columns->select({url("f/note.txt")}, false);
    // The name and badge are known from the listing, so they are checked without waiting; only the
    // content comes later.
    EXPECT_TRUE(columns->previewShown());
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_EQ(columns->preview()->nameText(), DisplayName::shown(QStringLiteral("note.txt")));
    EXPECT_EQ(columns->preview()->badgeText(), "TXT");
    // The text is read on a worker and lands while the same file is shown.
    ASSERT_TRUE(waitFor([&] { return columns->preview()->previewKind() == QuickLookPreview::Kind::text; }));

    // Only folders open columns: a link to a folder shows the preview.
    dir.makeSymlink("f/link", "a");
    pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return namesIn(columns->table(0)).contains("link"); }));
    // The link points at the folder a and still gets one column and a preview, as the view goes by
    // the item's own kind and not by its target.
    columns->select({url("f/link")}, false);
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_TRUE(columns->previewShown());
    EXPECT_EQ(columns->preview()->nameText(), DisplayName::shown(QStringLiteral("link")));

    // A folder among several items opens no column.
    columns->select({url("f/a", true), url("f/note.txt")}, false);
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_TRUE(columns->previewShown());
    EXPECT_EQ(columns->preview()->nameText(), "2 items");
    EXPECT_TRUE(columns->preview()->showing().isEmpty());
    // The preview fills the rest of the visible width after the first column.
    const QRect frame = columns->preview()->geometry();
    // The first column is 236 wide and followed by a gap of 1, so the preview starts at 237; 280
    // is its smallest width.
    EXPECT_EQ(frame.left(), 237);
    EXPECT_GE(frame.width(), 280);
}

TEST_F(ColumnViewTest, DoubleClickOpensSelectedFilesButNotFolders) {
    QList<QUrl> opened;
    // Catches files that would be handed to the desktop, so no other program is started and the
    // list shows what was opened.
    test::standInDesktop([&](const QUrl& file) { opened.append(file); });
    pane->show();
    ColumnTable* first = columns->table(0);
    // Row positions come from the laid-out table, so a click worked out before it has its size
    // could miss the row.
    ASSERT_TRUE(waitFor([&] { return first->isVisible() && first->width() > 100; }));

    const QPoint folder = rowCentre(first, "a");
    QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, folder);
    // Qt sends a double click as an event of its own, so the single click before it does the
    // selecting, as it would under a user's hand.
    QTest::mouseDClick(first->viewport(), Qt::LeftButton, {}, folder);
    ASSERT_TRUE(settled(2));
    // An absence is being tested, so there is nothing to wait for; a short run lets a wrongly
    // queued opening arrive.
    runFor(50);
    EXPECT_TRUE(opened.isEmpty());
    // In this view a double click on a folder must not navigate either: the pane stays at f and
    // only a column opens.
    EXPECT_EQ(key(pane->folder()), key(url("f", true)));

    const QPoint file = rowCentre(first, "note.txt");
    QTest::mouseClick(first->viewport(), Qt::LeftButton, {}, file);
    QTest::mouseDClick(first->viewport(), Qt::LeftButton, {}, file);
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(keys(opened), keys({url("f/note.txt")}));
}

TEST_F(ColumnViewTest, ARightClickSelectsItsRowAndAsksThePaneForTheMenu) {
    QList<QList<FileItem>> asked;
    // Records the items of each request and supplies no menu, so menuAt() returns null and nothing
    // pops up.
    test::standInMenus([&](FolderViewController*, const QList<FileItem>& items) -> QMenu* {
        asked.append(items);
        return nullptr;
    });
    pane->show();
    columns->select({url("f/a/b/deep.txt")}, false);
    ASSERT_TRUE(settled(3));
    ColumnTable* second = columns->table(1);

    // An unselected row becomes the only selected one; the columns after it close.
    EXPECT_EQ(second->menuAt(rowCentre(second, "c.txt")), nullptr);
    ASSERT_EQ(asked.size(), 1);
    ASSERT_EQ(asked[0].size(), 1);
    EXPECT_EQ(asked[0][0].name, "c.txt");
    // c.txt is a file, so selecting it closes the column of b and opens none in its place.
    EXPECT_EQ(columns->columnCount(), 2);

    // Below the rows: the column's selection clears, the menu is the folder's.
    second->menuAt(QPoint(20, second->viewport()->height() - 5));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].isEmpty());
    EXPECT_TRUE(selectedNames(second).isEmpty());
    EXPECT_EQ(keys(columns->selectedURLs()), keys({url("f/a", true)}));
}

TEST_F(ColumnViewTest, DraggingADividerSetsTheWidthOfColumnsOpenedLater) {
    pane->show();
    columns->select({url("f/a", true)}, false);
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(columns->columnWidth(0), 236);
    EXPECT_EQ(columns->columnWidth(1), 236);

    // Plays a whole drag as press, move and release. The global position is taken once at the
    // start, because the divider moves along with the column and its local coordinates shift under
    // the pointer. The start at x = 4 lies inside the divider.
    auto drag = [](QWidget* divider, int dx) {
        const QPoint start(4, 50);
        const QPoint global = divider->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(divider, &press);
        // A move names no button as its cause but lists the left one as held; the release does the
        // reverse.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(dx, 0), global + QPoint(dx, 0), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(divider, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, start + QPoint(dx, 0), global + QPoint(dx, 0),
                            Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(divider, &release);
    };
    drag(columns->divider(1), 1000);
    // 236 + 1000 is cut to the upper limit of 520.
    EXPECT_EQ(columns->columnWidth(1), 520);
    EXPECT_EQ(columns->columnWidth(0), 236);
    // The limited width is stored, not the distance dragged, and columns opened from now on start
    // from it.
    EXPECT_EQ(UserDefaults::standard().doubleValue(ColumnLayout::widthKey), 520);
    EXPECT_EQ(columns->table(1)->width(), 520);

    columns->select({url("f/a/b", true)}, false);
    ASSERT_TRUE(settled(3));
    // The new column takes the stored 520, while the first keeps 236: a drag does not resize
    // columns that are already open.
    EXPECT_EQ(columns->columnWidth(2), 520);
    EXPECT_EQ(columns->columnWidth(0), 236);

    drag(columns->divider(0), -1000);
    // 236 - 1000 stops at the lower limit of 140, which replaces 520 as the stored width; the
    // third column below keeps its own.
    EXPECT_EQ(columns->columnWidth(0), 140);
    EXPECT_EQ(UserDefaults::standard().doubleValue(ColumnLayout::widthKey), 140);
    EXPECT_EQ(columns->columnWidth(2), 520);
}

TEST(ColumnViewServer, AServerListingGoesOnlyToTheColumnThatAskedForIt) {
    struct Call {
        QUrl location;
        std::function<void(QList<FileItem>, QString)> done;
    };
    QList<Call> calls;
    test::standInServerListing([&](const QUrl& location,
                                      std::function<void(QList<FileItem>, QString)> done) {
        // The callback is kept, not run, so a listing stays pending until the test calls it.
        calls.append({location, std::move(done)});
    });
    test::standInViewMaker(
        [](ViewMode) -> std::unique_ptr<FileView> { return std::make_unique<ColumnViewController>(); });
    const RemoteLocation server(QUuid(QStringLiteral("6a1c3a54-8f3e-4c55-9d62-1f3b7b9b2a10")),
                                QStringLiteral("/"));
    const QUrl root = server.url(true);
    const QUrl x = server.child(QStringLiteral("x")).url(true);
    const QUrl y = server.child(QStringLiteral("y")).url(true);
    // Fills in only the parent, name and kind, which are enough to place an item in a column and
    // to tell folders from files.
    auto entry = [](const QUrl& parent, const char* name, FileItem::Kind kind) {
        FileItem item;
        item.parent = parent;
        item.name = QString::fromUtf8(name);
        item.kind = kind;
        return item;
    };
    {
        FolderViewController pane(root);
        ASSERT_TRUE(waitFor([&] { return !calls.isEmpty(); }));
        // The pane's own request for the root comes first. Taking it off the list means that the
        // columns' requests count from 0.
        calls.takeFirst().done(
            {entry(root, "x", FileItem::Kind::folder), entry(root, "y", FileItem::Kind::folder)}, {});
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
        pane.setViewMode(ViewMode::columns, false);
        auto* columns = dynamic_cast<ColumnViewController*>(pane.fileView());
        ASSERT_NE(columns, nullptr);
        ASSERT_EQ(columns->table(0)->columnModel()->rowCount(), 2);

        columns->select({x}, false);
        // The request is made within select(), so no wait comes before the count.
        ASSERT_EQ(calls.size(), 1);
        // Selecting y closes the column of x while the listing of x is still pending, which leaves
        // two callbacks open for the same position in the strip.
        columns->select({y}, false);
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(key(calls[0].location), key(x));
        EXPECT_EQ(key(columns->columnFolder(1)), key(y));

        // The answer for the closed column is dropped; the open one takes its own.
        calls[0].done({entry(x, "stale.txt", FileItem::Kind::file)}, {});
        // The late answer must neither fill this column nor end its waiting, though it sits where
        // the column of x was.
        EXPECT_TRUE(columns->isListing(1));
        EXPECT_TRUE(namesIn(columns->table(1)).isEmpty());
        // The answer comes as b, a and must be shown as a, b: the column sorts what the server
        // sends.
        calls[1].done({entry(y, "b.txt", FileItem::Kind::file), entry(y, "a.txt", FileItem::Kind::file)}, {});
        EXPECT_FALSE(columns->isListing(1));
        EXPECT_EQ(namesIn(columns->table(1)), (QStringList{"a.txt", "b.txt"}));

        // A failed listing leaves the column empty.
        columns->select({x}, false);
        // x is requested again, because its earlier answer was dropped and not kept for later.
        ASSERT_EQ(calls.size(), 3);
        calls[2].done({}, QStringLiteral("The server went away."));
        // An error must end the waiting too, or the column would count as being listed for ever.
        EXPECT_FALSE(columns->isListing(1));
        EXPECT_TRUE(namesIn(columns->table(1)).isEmpty());
    }
    test::standInServerListing(nullptr);
    test::standInViewMaker(nullptr);
    Preferences::shared().setViewMode(ViewMode::list);
    // Runs the event loop briefly so that views queued for deletion are gone before the next test
    // begins.
    runFor(10);
}
