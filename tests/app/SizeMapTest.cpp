/*
 * Tests the size map from its arithmetic up to a whole pane. Files with byte weights go into the
 * map's input, relayoutCells turns them into cells, and keys, mouse and painting then work on
 * those cells, so a changed input shows only after a new layout. The first tests use hand-made
 * cells or a lone map widget; the later ones put the view controller into a real pane over a
 * temporary folder, or under a recording host. Listing and measuring finish later than the call
 * that starts them, so those tests wait for the expected cells before they read anything. The pane
 * tests also replace process-wide hooks, which have to be in place before the pane is made.
 */
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/SizeMapView/SizeMapViewController.h"
#include "Browser/ViewSupport/SizeMapView.h"

#include "Design/KindChips.h"
#include "Design/Modal.h"
#include "FileCore/FolderContents.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

using Cell = Squarify::Cell;
using Category = Theme::Category;

// The id is the identity the map works with: hover stores it, and a cell repeating an id counts as
// the same file. Tests that mix files therefore give each its own.
FileItem file(uint64_t id, const QString& name, int64_t size = 100) {
    FileItem item;
    item.id = id;
    item.parent = FileUrl::fromPath("/map", true);
    item.name = name;
    item.kind = FileItem::Kind::file;
    item.size = size;
    return item;
}

// Ids in these tests start at 1 while cell indices start at 0, so cell(1, ...) in first place is
// index 0. The weight is simply the area of the rectangle.
Cell cell(uint64_t id, double x, double y, double w, double h) {
    return Cell{file(id, QStringLiteral("c%1").arg(id)), QRectF(x, y, w, h), w * h};
}

struct StepCase {
    const char* what;
    std::vector<Cell> cells;
    // Both from and to are indices into cells, not file ids. Y grows downwards, so dy of -1 is up,
    // and a null to means the key has nowhere to go.
    size_t from;
    int dx, dy;
    std::optional<size_t> to;
};

TEST(SizeMap, ArrowKeysMoveToTheNearestTileInTheirDirection) {
    // A 2 x 2 grid: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    const std::vector<Cell> grid = {cell(1, 0, 0, 100, 100), cell(2, 100, 0, 100, 100),
                                    cell(3, 0, 100, 100, 100), cell(4, 100, 100, 100, 100)};
    // A tall tile on the left and three stacked on the right.
    const std::vector<Cell> column = {cell(1, 0, 0, 100, 300), cell(2, 100, 0, 100, 100),
                                      cell(3, 100, 100, 100, 100), cell(4, 100, 200, 100, 100)};
    // In the column the tall tile's centre is (50, 150). Index 2 has its centre level with it at
    // (150, 150), while 1 and 3 are 100 off, so 2 wins. In the equal case both candidates are 100
    // to the right and 50 off the line, and the lower index decides. In the overlap case index 1
    // shares only half a point of height with the start, so index 2 is chosen although it is 400
    // away and not 100. Centres at 50 and 51 are too close to count as a step.
    const std::vector<StepCase> cases = {
        {"right in a row", grid, 0, 1, 0, 1},
        {"down in a column", grid, 0, 0, 1, 2},
        {"left from the right edge", grid, 3, -1, 0, 2},
        {"up from the bottom", grid, 3, 0, -1, 1},
        {"nothing further left", grid, 0, -1, 0, std::nullopt},
        {"nothing further up", grid, 1, 0, -1, std::nullopt},
        {"the level neighbour beats a diagonal one", column, 0, 1, 0, 2},
        {"back from a small tile to the tall one", column, 3, -1, 0, 0},
        {"equal scores: the one laid out first",
         {cell(1, 100, 100, 100, 100), cell(2, 200, 50, 100, 100), cell(3, 200, 150, 100, 100)},
         0,
         1,
         0,
         1},
        {"a tile overlapping by a point or less is set back",
         {cell(1, 0, 0, 100, 100), cell(2, 100, 99.5, 100, 100), cell(3, 400, 0, 100, 100)},
         0,
         1,
         0,
         2},
        {"a centre only a point further counts as not further",
         {cell(1, 0, 0, 100, 100), cell(2, 1, 0, 100, 100)},
         0,
         1,
         0,
         std::nullopt},
        {"a second cell of the same file is skipped",
         {cell(1, 0, 0, 100, 100), Cell{file(1, "c1"), QRectF(100, 0, 100, 100), 1}},
         0,
         1,
         0,
         std::nullopt},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SizeMapView::neighbour(c.cells, c.from, c.dx, c.dy), c.to);
    }
}

// A map of four files laid out in a 400 x 300 view.
struct MapFixture {
    MapFixture() {
        // Each size is given twice: once as the file's own size and once as the weight that the
        // layout uses. They descend, so cell i holds the file with id i + 1.
        map.input = {{file(1, "big.txt", 4000), 4000},
                     {file(2, "mid.png", 2000), 2000},
                     {file(3, "small.mp3", 1000), 1000},
                     {file(4, "tiny.zip", 10), 10}};
        map.resize(400, 300);
        map.show();
        // The cells are laid out here by a direct call, so a test can read them at once without
        // running the event loop.
        map.relayoutCells();
        // The callbacks capture this, so a fixture has to stay where it was built; the tests
        // create it as a local and do not copy it.
        map.onSelect = [this] { ++selects; };
        map.keyHandler = [this](QKeyEvent* event) {
            // The presses of the modifier keys themselves are not counted.
            if (QList<int>{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta}.contains(event->key()))
                return false;
            // QTest sends a press of the modifier key itself before the key it is held with.
            // Without the filter above, those presses would be added to the counts that the tests
            // compare.
            passed.append(event->key());
            return true;
        };
    }
    // The index refers to the present layout, so a point has to be taken again after each
    // relayout.
    QPoint centreOf(size_t i) const { return map.cells()[i].rect.center().toPoint(); }
    SizeMapView map;
    int selects = 0;
    QList<int> passed;
};

TEST(SizeMap, KeysSelectTilesOrGoToThePane) {
    MapFixture f;
    ASSERT_EQ(f.map.cells().size(), 4u);
    // Nothing selected: any arrow selects the largest tile.
    QTest::keyClick(&f.map, Qt::Key_Up);
    ASSERT_TRUE(f.map.selected);
    EXPECT_EQ(f.map.selected->name, u"big.txt");
    EXPECT_EQ(f.selects, 1);
    EXPECT_TRUE(f.passed.isEmpty());
    // With a modifier the arrow is the pane's.
    for (Qt::KeyboardModifier held :
         {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        QTest::keyClick(&f.map, Qt::Key_Right, held);
    // One entry per modifier held, and the selection callback has not run again: a modified arrow
    // must not move the selection as well.
    EXPECT_EQ(f.passed, QList<int>(4, Qt::Key_Right));
    QTest::keyClick(&f.map, Qt::Key_Return);
    EXPECT_EQ(f.passed.size(), 5);
    EXPECT_EQ(f.selects, 1);

    // A selected item without a tile counts as nothing selected.
    f.map.selected = file(99, "gone.txt");
    QTest::keyClick(&f.map, Qt::Key_Down);
    EXPECT_EQ(f.map.selected->name, u"big.txt");

    // Without tiles every key goes to the pane.
    f.map.input.clear();
    // Clearing the input alone leaves the old cells in place; the layout has to run for the map to
    // be without tiles. Even a plain arrow is then passed on, which makes the sixth key.
    f.map.relayoutCells();
    QTest::keyClick(&f.map, Qt::Key_Left);
    EXPECT_EQ(f.passed.size(), 6);
}

TEST(SizeMap, ClicksSelectOpenAndAskForTheMenu) {
    MapFixture f;
    QList<FileItem> opened;
    QList<QList<FileItem>> menus;
    f.map.onOpen = [&](const FileItem& item) { opened.append(item); };
    // Returning null lets the test record what the menu was asked for without a popup opening and
    // blocking it.
    f.map.onMenu = [&](const QList<FileItem>& items) -> QMenu* {
        menus.append(items);
        return nullptr;
    };
    QTest::mouseClick(&f.map, Qt::LeftButton, {}, f.centreOf(1));
    ASSERT_TRUE(f.map.selected);
    EXPECT_EQ(f.map.selected->name, u"mid.png");
    QTest::mouseDClick(&f.map, Qt::LeftButton, {}, f.centreOf(2));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().name, u"small.mp3");
    // Outside every tile (the margin): the selection goes, nothing opens.
    QTest::mouseDClick(&f.map, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(f.map.selected);
    EXPECT_EQ(opened.size(), 1);

    // The event is built by hand because it needs both the position in the map and the one on the
    // screen.
    QContextMenuEvent onTile(QContextMenuEvent::Mouse, f.centreOf(0), f.map.mapToGlobal(f.centreOf(0)));
    QApplication::sendEvent(&f.map, &onTile);
    QContextMenuEvent outside(QContextMenuEvent::Mouse, QPoint(2, 2), f.map.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&f.map, &outside);
    // The menu is asked for beside the tiles too, with an empty list, so a pane can offer the
    // folder's own menu there. The selection made by the click on the tile is gone by then.
    ASSERT_EQ(menus.size(), 2);
    ASSERT_EQ(menus[0].size(), 1);
    EXPECT_EQ(menus[0].first().name, u"big.txt");
    EXPECT_TRUE(menus[1].isEmpty());
    EXPECT_FALSE(f.map.selected);
}

TEST(SizeMap, HoverSetsTheTooltipAndLeavingClearsIt) {
    MapFixture f;
    QTest::mouseMove(&f.map, f.centreOf(1));
    // The move may reach the widget only once events are processed, hence the wait of up to two
    // seconds.
    ASSERT_TRUE(waitFor([&] { return f.map.hovered.has_value(); }, 2000));
    // Hover is stored as a file id, not an index: cell 1 holds the file with id 2.
    EXPECT_EQ(*f.map.hovered, 2u);
    EXPECT_EQ(f.map.toolTip(), f.map.toolTipOf(f.map.cells()[1]));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.map, &leave);
    EXPECT_FALSE(f.map.hovered);
}

TEST(SizeMap, TheSelectedTileIsOutlinedInTheAccent) {
    MapFixture f;
    f.map.selected = f.map.cells()[0].item;
    // Another tile is hovered and another kind is brought forward, so this also checks that
    // neither state hides the outline of a selected tile that belongs to neither.
    f.map.hovered = f.map.cells()[1].item.id;
    f.map.focusKind = Category::image;
    const QImage shot = f.map.grab().toImage();
    const QRectF tile = f.map.cells()[0].rect.adjusted(1.5, 1.5, -1.5, -1.5);
    // The 2-point outline is centred 1 point inside the tile's edge.
    const QPoint onOutline(int(std::floor(tile.left() + 1)), int(tile.center().y()));
    // The grabbed image is in device pixels while the cell rectangles are in logical points, so
    // the point is scaled. At a ratio of 2, the point (10, 50) is read at (20, 100).
    const QColor seen = shot.pixelColor(onOutline * shot.devicePixelRatio());

    const QColor accent = Theme::accent();
    // The outline's edge can blend with the tile's fill, so each channel may differ from the
    // accent by up to 40.
    EXPECT_NEAR(seen.red(), accent.red(), 40);
    EXPECT_NEAR(seen.green(), accent.green(), 40);
    EXPECT_NEAR(seen.blue(), accent.blue(), 40);
    // Nothing left: the empty map says it is measuring (and does not fail).
    f.map.input.clear();
    f.map.relayoutCells();
    EXPECT_FALSE(f.map.grab().isNull());
}

TEST(SizeMap, TextsOfTilesAndTooltips) {
    struct Case {
        double bytes, total;
        const char* percent;
    };
    // The limit for "<1" is what rounds to zero: 0.4 falls below it, while 0.5 rounds up to 1 and
    // 12.5 to 13. A total of 0 also gives "<1", so no division by zero can reach the text.
    for (const Case& c : {Case{0.4, 100, "<1"}, Case{12.5, 100, "13"}, Case{0.5, 100, "1"},
                          Case{100, 100, "100"}, Case{5, 0, "<1"}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeMapView::percentText(c.bytes, c.total), QString::fromUtf8(c.percent));
    }
    // The fraction is cut off, not rounded: 0.9 would otherwise read as one byte.
    EXPECT_EQ(SizeMapView::sizeText(0.9), u"Zero bytes");

    SizeMapView map;
    // The weights add up to 1,000, so the shares are exactly 87.5% and 0.4%. The tooltip keeps one
    // decimal and shows 0.4% where the text on a tile would say "<1".
    map.input = {
        {file(1, "most.txt", 875), 875}, {file(2, "some.txt", 121), 121}, {file(3, "few.txt", 4), 4}};
    map.resize(400, 300);
    map.relayoutCells();
    ASSERT_EQ(map.cells().size(), 3u);
    EXPECT_TRUE(map.toolTipOf(map.cells()[0]).startsWith(u"most.txt — 875 bytes, "));
    EXPECT_TRUE(map.toolTipOf(map.cells()[0]).endsWith(u", 87.5% of this folder"));
    EXPECT_TRUE(map.toolTipOf(map.cells()[2]).endsWith(u", 0.4% of this folder"));
    EXPECT_EQ(map.accessibleLabel(), u"Size map, 3 items by size");
    // A selection replaces the count in the label, so a screen reader hears the chosen item
    // instead of the number of tiles.
    map.selected = map.cells()[1].item;
    EXPECT_EQ(map.accessibleLabel(), u"Size map, some.txt selected");
}

TEST(SizeMap, TheGatheredTileNamesItsCountAndIsNeverSelected) {
    SizeMapView map;
    map.input.push_back({file(1, "big.bin", 5000), 5000});
    // With the large file there are maxTiles + 1,201 items. The large one and maxTiles - 1 small
    // ones keep tiles of their own, and the other 1,201 share one, which gives maxTiles + 1 cells.
    // Their joint weight is 12,010 against 5,000.
    for (uint64_t i = 0; i < Squarify::maxTiles + 1200; ++i)
        map.input.push_back({file(100 + i, QStringLiteral("s%1").arg(i), 10), 10});
    map.resize(600, 400);
    map.show();
    map.relayoutCells();
    ASSERT_EQ(map.cells().size(), size_t(Squarify::maxTiles) + 1);
    // 1,201 small files past the limit outweigh the large one: their tile comes first.
    const Cell& gathered = map.cells()[0];
    ASSERT_EQ(gathered.gathered, 1201);
    // The count is written with the locale's digit grouping, so the expected text is built through
    // QLocale instead of being spelled out.
    const QString name = QLocale().toString(1201) + QStringLiteral(" more");
    EXPECT_EQ(SizeMapView::gatheredName(gathered.gathered), name);
    EXPECT_TRUE(map.toolTipOf(gathered).startsWith(name + QStringLiteral(" — ")));
    const QPoint centre = gathered.rect.center().toPoint();
    // The gathered tile stands for many files, so there is no single item to select, hover or
    // open. Each kind of mouse input is tried on it.
    QTest::mouseClick(&map, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(map.selected);
    QTest::mouseMove(&map, centre);
    EXPECT_FALSE(map.hovered);
    QTest::mouseDClick(&map, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(map.selected);
    // The first arrow selects the largest item's tile, never the gathered one.
    QTest::keyClick(&map, Qt::Key_Right);
    ASSERT_TRUE(map.selected);
    EXPECT_EQ(map.selected->name, u"big.bin");
    // The selection stays on big.bin throughout, since neighbour only computes an index. A
    // direction without a neighbour is fine; what must not happen is a step onto the gathered
    // tile.
    for (const auto& [dx, dy] : {std::pair{-1, 0}, {0, -1}, {1, 0}, {0, 1}}) {
        const std::optional<size_t> from = map.selectedCell();
        ASSERT_TRUE(from);
        if (const auto to = SizeMapView::neighbour(map.cells(), *from, dx, dy)) {
            EXPECT_EQ(map.cells()[*to].gathered, 0) << dx << "," << dy;
        }
    }
    EXPECT_FALSE(map.grab().isNull());
}

TEST(SizeMap, ASmallViewHasNoTiles) {
    struct Case {
        QSize size;
        bool tiles;
    };
    // The pairs sit on both sides of each limit: 46 is the smallest width and 34 the smallest
    // height that still gives a tile. Falling short in one direction is enough to have none.
    for (const Case& c :
         {Case{{45, 300}, false}, Case{{46, 300}, true}, Case{{300, 33}, false}, Case{{300, 34}, true}}) {
        // Packs both sides into one number for the failure message: 45 x 300 shows as 45300.
        SCOPED_TRACE(c.size.width() * 1000 + c.size.height());
        SizeMapView map;
        map.input = {{file(1, "a.txt"), 100}};
        map.resize(c.size);
        map.relayoutCells();
        EXPECT_EQ(!map.cells().empty(), c.tiles);
    }
}

TEST(SizeMap, LabelLayoutsBySize) {
    struct Case {
        QSizeF tile;
        bool large;
        double padding;
    };
    // The large layout needs more than 170 in width and more than 110 in height. 170 x 500 and 500
    // x 110 each miss one of them by a point and get the small padding, however long the other
    // side is.
    for (const Case& c :
         {Case{{171, 111}, true, 12}, Case{{170, 500}, false, 8}, Case{{500, 110}, false, 8}}) {
        const SizeMapView::LabelLayout layout = SizeMapView::labelLayout(c.tile);
        EXPECT_EQ(layout.large, c.large);
        EXPECT_EQ(layout.padding, c.padding);
    }
}

// The contents are sorted by name, and that visible order is what later breaks ties between equal
// sizes.
FolderContents contentsOf(QList<FileItem> items) {
    return FolderContents(std::move(items), FileSortOrder{SortKey::name, true, false}, false, QString());
}

QStringList namesOf(const std::vector<std::pair<FileItem, double>>& input) {
    QStringList out;
    for (const auto& pair : input)
        out.append(pair.first.name);
    return out;
}

TEST(SizeMapController, GathersSizedItemsAndMeasuringFolders) {
    FileItem measured = file(10, "measured");
    measured.kind = FileItem::Kind::folder;
    // The folder's own size is 0, so the 5,000 expected below can come only from the measuring
    // callback.
    measured.size = 0;
    FileItem pending = measured;
    // The copies keep the folder kind and differ in id and name; the name is what the callback
    // answers by.
    pending.id = 11, pending.name = QStringLiteral("pending");
    FileItem emptyFolder = measured;
    emptyFolder.id = 12, emptyFolder.name = QStringLiteral("vacant");
    FileItem package = file(13, "Tool.app", 700);
    package.kind = FileItem::Kind::package;
    FileItem emptyPackage = file(14, "Empty.app", 0);
    emptyPackage.kind = FileItem::Kind::package;
    const FolderContents contents =
        contentsOf({file(1, "a.txt", 300), file(2, "b.txt", 300), file(3, "c.png", 0), measured, pending,
                    emptyFolder, package, emptyPackage, file(4, "d.png", 900)});
    QStringList asked;
    // The callback separates two answers that look alike: null means the size is not known yet and
    // adds to the measuring count, while 0 is a finished result and the folder is just left out.
    // Packages are not asked about, as they carry their own size like files.
    const SizeMapViewController::Gathered gathered = SizeMapViewController::gather(
        contents.visible(), [&](const FileItem& folder) -> std::optional<double> {
            asked.append(folder.name);
            if (folder.name == u"measured") return 5000;
            if (folder.name == u"vacant") return 0;
            return std::nullopt;
        });
    EXPECT_EQ(asked, (QStringList{"measured", "pending", "vacant"}));
    // Largest first; equal sizes in visible order; nothing of size 0.
    EXPECT_EQ(namesOf(gathered.input), (QStringList{"measured", "d.png", "Tool.app", "a.txt", "b.txt"}));
    EXPECT_EQ(gathered.measuring, 1);
    // Documents add up to 300 + 300. Items of size 0 add nothing, and the pending folder is
    // missing from the folder total until its size arrives.
    const std::map<Category, double> totals = {
        {Category::folder, 5000}, {Category::image, 900}, {Category::document, 600}, {Category::app, 700}};
    EXPECT_EQ(gathered.totals, totals);
}

TEST(SizeMapController, TotalAndChipTexts) {
    // With nothing measured the text stays empty, even though three folders are still being
    // measured.
    EXPECT_EQ(SizeMapViewController::totalText(0, 3), QString());
    EXPECT_EQ(SizeMapViewController::totalText(532, 0), u"532 bytes");
    EXPECT_EQ(SizeMapViewController::totalText(532, 2), u"532 bytes  ·  measuring 2…");
    EXPECT_EQ(SizeMapViewController::percent(12.5, 100), 13);
    // Here an empty total gives 0, unlike the text on a tile, which says "<1" for the same input.
    EXPECT_EQ(SizeMapViewController::percent(1, 0), 0);
    EXPECT_EQ(SizeMapViewController::chipTip(Category::image, 125, 1000),
              u"Images: 125 bytes, 13% of this folder. Click to pick them out.");
}

// --- In a pane ---

struct SizeMapPane {
    SizeMapPane() {
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::sizeMap) return std::make_unique<SizeMapViewController>();
            return nullptr;
        });
        test::standInDesktop([this](const QUrl& url) { opened.append(url); });
        test::standInMenus([this](FolderViewController*, const QList<FileItem>& items) {
            menus.append(items);
            return nullptr;
        });
    }
    ~SizeMapPane() {
        test::standInViewMaker(nullptr);
        test::standInDesktop(nullptr);
        test::standInMenus(nullptr);
        // The view mode preference is shared too; putting it back to the list keeps a size map
        // test from changing how the next pane opens.
        Preferences::shared().setViewMode(ViewMode::list);
    }
    QList<QUrl> opened;
    QList<QList<FileItem>> menus;
};

// Null when the pane shows another kind of view, so callers assert the result before using it.
SizeMapViewController* sizeMapOf(FolderViewController& pane) {
    return dynamic_cast<SizeMapViewController*>(pane.fileView());
}

// The names come in layout order, largest weight first, which lets one comparison check both the
// content and the order.
QStringList tileNames(SizeMapViewController* controller) {
    QStringList out;
    for (const Cell& c : controller->map()->cells())
        out.append(c.item.name);
    return out;
}

TEST(SizeMapPaneTest, RefreshKeepsTheSelectedItemAndNavigationClearsIt) {
    SizeMapPane hooks;
    test::TempDir dir;
    dir.writeFile("f/big.txt", QByteArray(3000, 'b'));
    dir.writeFile("f/mid.txt", QByteArray(2000, 'm'));
    dir.writeFile("f/small.txt", QByteArray(1000, 's'));
    // An empty file gets no tile, so the waits below expect three cells for four listed files.
    dir.writeFile("f/zero.txt");
    dir.writeFile("g/other.txt", QByteArray(500, 'o'));
    FolderViewController pane(dir.url("f", true));
    pane.resize(900, 700);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    // The list's selection carries over to the map.
    pane.select({dir.url("f/small.txt")}, false);
    pane.setViewMode(ViewMode::sizeMap, true);
    SizeMapViewController* map = sizeMapOf(pane);
    ASSERT_TRUE(map);
    EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/small.txt")});
    ASSERT_TRUE(waitFor([&] { return map->map()->cells().size() == 3; }));
    EXPECT_EQ(tileNames(map), (QStringList{"big.txt", "mid.txt", "small.txt"}));
    EXPECT_EQ(map->map()->selectedCell(), std::optional<size_t>(2));
    // 3,000 + 2,000 + 1,000 bytes, in decimal units. The three files are all documents, hence the
    // single chip.
    EXPECT_EQ(map->total()->text(), u"6 KB");
    ASSERT_EQ(map->chips().size(), 1);

    pane.select({dir.url("f/mid.txt")}, true);
    EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/mid.txt")});

    // A refresh with a new, larger file and a grown selected file keeps it.
    dir.writeFile("f/huge.txt", QByteArray(9000, 'h'));
    dir.writeFile("f/mid.txt", QByteArray(2500, 'm'));
    pane.reloadFolder();
    // The new order is 9,000, 3,000, 2,500 and 1,000 bytes. The selected file has moved from index
    // 1 to 2, so the selection must follow the file and not its position.
    ASSERT_TRUE(waitFor([&] { return map->map()->cells().size() == 4; }));
    EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/mid.txt")});
    // The selected item has to be the newly listed one: a kept copy would still say 2,000.
    EXPECT_EQ(map->selectedItems().value(0).size, 2500);

    // Double-click opens the tile's item; the context menu is the pane's.
    const QPoint small = map->map()->cells()[3].rect.center().toPoint();
    QTest::mouseDClick(map->map(), Qt::LeftButton, {}, small);
    // Opening may happen after the double-click has returned, so the recorded URL is waited for.
    ASSERT_TRUE(waitFor([&] { return !hooks.opened.isEmpty(); }));
    EXPECT_EQ(hooks.opened, QList<QUrl>{dir.url("f/small.txt")});
    QContextMenuEvent menu(QContextMenuEvent::Mouse, small, map->map()->mapToGlobal(small));
    QApplication::sendEvent(map->map(), &menu);
    ASSERT_EQ(hooks.menus.size(), 1);
    EXPECT_EQ(hooks.menus.first().value(0).name, u"small.txt");

    // The selected file vanishes: a refresh drops it.
    ASSERT_TRUE(test::removeTree(dir.path("f/small.txt")));
    pane.reloadFolder();
    ASSERT_TRUE(waitFor([&] { return map->map()->cells().size() == 3; }));
    EXPECT_TRUE(pane.selectedURLs().isEmpty());

    // Navigating clears the selection and the kind brought forward.
    pane.select({dir.url("f/big.txt")}, false);
    map->map()->focusKind = Category::document;
    pane.goTo(dir.url("g", true));
    // Waits for the name itself, since the cells of the old folder may still be there right after
    // goTo.
    ASSERT_TRUE(waitFor([&] { return tileNames(map) == QStringList{"other.txt"}; }));
    // The same controller serves the new folder, so the selection and the kind have to be cleared
    // on purpose; no new view comes with them empty.
    EXPECT_EQ(sizeMapOf(pane), map);
    EXPECT_TRUE(pane.selectedURLs().isEmpty());
    EXPECT_FALSE(map->map()->focusKind);
}

TEST(SizeMapPaneTest, LegendChipsBringAKindForward) {
    SizeMapPane hooks;
    test::TempDir dir;
    dir.writeFile("f/notes.txt", QByteArray(3000, 'n'));
    dir.writeFile("f/photo.png", QByteArray(1000, 'p'));
    FolderViewController pane(dir.url("f", true));
    pane.resize(900, 700);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::sizeMap, false);
    SizeMapViewController* map = sizeMapOf(pane);
    ASSERT_TRUE(map);
    // Chips go by total size, so the document with 3,000 bytes comes before the image with 1,000,
    // which is 25% of 4,000.
    ASSERT_TRUE(waitFor([&] { return map->chips().size() == 2; }));
    EXPECT_EQ(map->chips()[0]->category(), Category::document);
    EXPECT_EQ(map->chips()[1]->category(), Category::image);
    EXPECT_EQ(map->chips()[1]->toolTip(), u"Images: 1 KB, 25% of this folder. Click to pick them out.");

    QTest::mouseClick(map->chips()[1], Qt::LeftButton);
    runFor(50); // the old chips go once their click is over
    EXPECT_EQ(map->map()->focusKind, Category::image);
    // The click replaces the chips, so they are fetched from the controller again each time; a
    // pointer taken before the click must not be used here.
    ASSERT_EQ(map->chips().size(), 2);
    EXPECT_TRUE(map->chips()[1]->on);
    EXPECT_FALSE(map->chips()[0]->on);
    // The same chip again: nothing is brought forward.
    QTest::mouseClick(map->chips()[1], Qt::LeftButton);
    runFor(50);
    EXPECT_FALSE(map->map()->focusKind);
    EXPECT_FALSE(map->chips()[1]->on);
}

TEST(SizeMapPaneTest, FoldersJoinTheMapOnceMeasured) {
    SizeMapPane hooks;
    test::TempDir dir;
    dir.writeFile("f/file.txt", QByteArray(1000, 'f'));
    // The folder's size comes from a file inside it, so sub has no tile until it is measured. Its
    // 5,000 bytes then put it ahead of the 1,000 of file.txt.
    dir.writeFile("f/sub/inner.txt", QByteArray(5000, 'i'));
    FolderViewController pane(dir.url("f", true));
    pane.resize(900, 700);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    pane.setViewMode(ViewMode::sizeMap, false);
    SizeMapViewController* map = sizeMapOf(pane);
    ASSERT_TRUE(map);
    ASSERT_TRUE(waitFor([&] { return tileNames(map) == QStringList{"sub", "file.txt"}; }));
    EXPECT_FALSE(map->total()->text().contains(u"measuring"));
    // The measured folder is already part of the layout, and no further one is due that could
    // still move the tiles.
    EXPECT_FALSE(map->relayoutPending());
}

// A host that records what the view asks of it.
class RecordingHost : public QObject, public FileViewHost {
public:
    explicit RecordingHost(const QUrl& folder) : m_session(folder) {}
    FolderSession& session() override { return m_session; }
    PaneItemModel& itemModel() override { return m_model; }
    void selectionChanged() override { ++reports; }
    void open(const QList<FileItem>& items, bool) override { opened += items; }
    // Reports success without touching the disk, so the test sees the request alone and the
    // listing stays as it was.
    bool rename(const FileItem& item, const QString& name) override {
        renamed.append({item.name, name});
        return true;
    }
    bool drop(const QList<QUrl>&, const QUrl&, Qt::DropAction) override { return false; }
    QMenu* contextMenu(const QList<FileItem>&) override { return nullptr; }

    int reports = 0;
    QList<FileItem> opened;
    QList<std::pair<QString, QString>> renamed;

private:
    // The view works on this session and model by reference, so the host is declared before the
    // controller and outlives it.
    FolderSession m_session;
    PaneItemModel m_model;
};

TEST(SizeMapController, RenamesTheSelectedItemThroughTheQuestion) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", QByteArray(100, 'a'));
    RecordingHost host(dir.url("f", true));
    host.session().goTo(dir.url("f", true));
    ASSERT_TRUE(waitFor(
        [&] { return !host.session().isLoading() && host.session().contents().visible().size() == 1; }));
    SizeMapViewController controller;
    // A view this small by default could stay without tiles, so it gets a size before the contents
    // arrive.
    controller.view()->resize(600, 400);
    host.itemModel().setContents(host.session().contents()); // as the pane does before telling the view
    controller.setHost(&host, &host);
    // There is no pane here to pass on the listing, so the test tells the controller itself, after
    // the model has been filled.
    controller.contentsChanged(FolderSession::ChangeReason::navigated);
    ASSERT_TRUE(waitFor([&] { return controller.map()->cells().size() == 1; }));

    QStringList questions;
    QString answer = QStringLiteral("b.txt");
    int button = PaneAlert::firstButton;
    // The answers are captured by reference: changing button or answer later changes the reply to
    // the next question. The handler stays installed until it is replaced by an empty one.
    test::answerAlerts([&](PaneAlert& alert) {
        questions.append(alert.messageText);
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) field->setText(answer);
        return button;
    });
    controller.beginRenaming(); // nothing selected: no question
    EXPECT_TRUE(questions.isEmpty());

    controller.select({dir.url("f/a.txt")}, false);
    EXPECT_EQ(host.reports, 1);
    // The second button cancels. The field has been filled in all the same, so it is the button
    // that decides whether the host is asked to rename.
    button = PaneAlert::firstButton + 1;
    controller.beginRenaming();
    EXPECT_TRUE(host.renamed.isEmpty());
    button = PaneAlert::firstButton;
    controller.beginRenaming();
    // Removes the handler before the locals it refers to go out of scope.
    test::answerAlerts({});
    // Two questions but one rename: the cancelled attempt asked and did nothing, and the call
    // without a selection did not ask at all.
    EXPECT_EQ(questions, (QStringList{"Rename “a.txt”", "Rename “a.txt”"}));
    EXPECT_EQ(host.renamed, (QList<std::pair<QString, QString>>{{"a.txt", "b.txt"}}));
}

} // namespace
