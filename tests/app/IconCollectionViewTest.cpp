/*
 * Checks a scrolling grid view of cells, from its geometry to its keyboard, mouse and drop
 * handling. Each test builds its own small data source and view, changes the source's counts or
 * sizes, calls reloadData so the view sees them, then queries the view or sends it events.
 * Expected positions are worked out by hand from the 400 by 300 default size and the 100 by 80
 * cells. The source also records the drops put to it, so a test can check both the view's answer
 * and what it asked.
 */
#include "Browser/ViewSupport/IconCollectionView.h"

#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Sections of fixed-size cells; remembers what the view asked.
class Cells : public CollectionDataSource {
public:
    // One section of five cells unless a test replaces it: a full row of three and a short row of
    // two at the default width.
    QList<int> counts{5};
    QSizeF cell{100, 80};
    double header = 0;
    std::optional<IndexPath> lastDropOn;
    bool dropToFolderOnly = false;
    int accepted = 0;

    int numberOfSections() const override { return int(counts.size()); }
    // QList::value gives 0 for a section out of range, where indexing would assert or read out of
    // bounds.
    int numberOfItems(int section) const override { return counts.value(section); }
    QSizeF sizeForItem(const IndexPath&) const override { return cell; }
    double headerHeight(int) const override { return header; }
    void paintItem(QPainter& painter, const QRectF& rect, const IndexPath&, const CellState& state) override {
        painter.fillRect(rect, state.selected ? Qt::blue : Qt::gray);
    }
    // The cell under the pointer comes in through on, and the source may change it. Data without
    // URLs is turned down before lastDropOn is written, so that field keeps the last target of a
    // drag that was taken.
    Qt::DropAction validateDrop(const QMimeData* data, Qt::DropActions, Qt::KeyboardModifiers,
                                std::optional<IndexPath>& on) override {
        if (!data->hasUrls()) return Qt::IgnoreAction;
        if (dropToFolderOnly) on.reset();
        lastDropOn = on;
        return Qt::CopyAction;
    }
    bool acceptDrop(const QMimeData*, Qt::DropActions, Qt::KeyboardModifiers,
                    const std::optional<IndexPath>&) override {
        ++accepted;
        return true;
    }
};

// The view holds a pointer to cells, so cells is declared first: it is built before the view and
// destroyed after it.
struct Fixture {
    Cells cells;
    IconCollectionView view;
    explicit Fixture(int width = 400, int height = 300) {
        view.resize(width, height);
        view.setDataSource(&cells);
        view.show();
        view.reloadData();
    }
    // itemRect is in content coordinates, while mouse and drag events need a point in the
    // viewport, hence the conversion.
    QPoint centreOf(const IndexPath& path) { return view.viewportPoint(view.itemRect(path).center()); }
};

} // namespace

TEST(IconCollectionView, FlowsCellsIntoRowsAndSectionsBelowTheirHeaders) {
    Fixture f;
    f.cells.counts = {5, 2};
    f.cells.header = 30;
    f.view.reloadData();
    // 400 wide, insets 20+20, cells 100 with 14 between: three to a row.
    struct Case {
        IndexPath path;
        QPointF topLeft;
    } cases[] = {
        {{0, 0}, {20, 36}},
        {{0, 2}, {248, 36}},
        {{0, 3}, {20, 130}},
        {{1, 0}, {20, 264}}, // 130 + 80 + 18 below, 30 header, 6 inset
    };
    // For {0, 2}, two steps of 100 + 14 from the inset of 20 give x = 248; a fourth cell would end
    // at 462, past the right inset. For {0, 3}, y is 30 + 6 + 80 + 14 = 130.
    for (const Case& c : cases) {
        EXPECT_EQ(f.view.itemRect(c.path).topLeft(), c.topLeft) << c.path.section << "," << c.path.item;
    }
    EXPECT_EQ(f.view.headerRect(1), QRectF(0, 228, f.view.viewport()->width(), 30));
    // Section 1 holds items 0 and 1, so item 2 is one past its end and has an empty rectangle.
    EXPECT_TRUE(f.view.itemRect({1, 2}).isNull());
}

TEST(IconCollectionView, ArrowKeysMoveThroughTheGrid) {
    Fixture f;
    f.cells.counts = {5, 4};
    f.view.reloadData();
    struct Case {
        IndexPath from;
        Qt::Key key;
        std::optional<IndexPath> to;
    } cases[] = {
        {{0, 0}, Qt::Key_Right, IndexPath{0, 1}},
        {{0, 4}, Qt::Key_Right, IndexPath{1, 0}}, // on into the next section
        {{1, 0}, Qt::Key_Left, IndexPath{0, 4}},
        {{0, 0}, Qt::Key_Left, std::nullopt},
        {{0, 1}, Qt::Key_Down, IndexPath{0, 4}}, // same column in the row below
        {{0, 2}, Qt::Key_Down, IndexPath{0, 4}}, // nearest cell of a shorter row
        {{0, 4}, Qt::Key_Down, IndexPath{1, 1}}, // across the section break
        {{1, 3}, Qt::Key_Down, std::nullopt},
        {{0, 0}, Qt::Key_Up, std::nullopt},
        {{1, 3}, Qt::Key_Up, IndexPath{1, 0}},
    };
    // Each case passes its own starting cell, so no selection carries over from one to the next.
    // {1, 3} stands alone in its section's second row, in the first column, which is why Up leads
    // to {1, 0}.
    for (const Case& c : cases) {
        EXPECT_EQ(f.view.cellInDirection(c.from, c.key), c.to)
            << c.from.section << "," << c.from.item << " key " << c.key;
    }
}

TEST(IconCollectionView, ClicksSelectExtendAndToggleAndReportOnce) {
    Fixture f;
    int reports = 0;
    QObject::connect(&f.view, &IconCollectionView::selectionChanged, [&] { ++reports; });
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf({0, 1}));
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 1}}));
    // The range runs from the cell of the plain click before it, {0, 1}, to the one clicked, both
    // included.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, f.centreOf({0, 3}));
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 1}, {0, 2}, {0, 3}}));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ControlModifier, f.centreOf({0, 2}));
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 1}, {0, 3}}));
    // Three clicks, three signals: extending over several cells still counts as one change.
    EXPECT_EQ(reports, 3);
    // A plain click on a selected cell of several selects it alone (on release).
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centreOf({0, 3}));
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 3}}));
    // A click between the cells clears the selection.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(f.view.selectionIndexPaths().isEmpty());
}

TEST(IconCollectionView, KeysGoToTheHandlerFirstThenMoveTheSelection) {
    Fixture f;
    bool handle = true;
    int asked = 0;
    f.view.keyHandler = [&](QKeyEvent* event) {
        // A key click with a modifier also sends the modifier's own press, which would push the
        // count past the three keys under test.
        if (event->key() != Qt::Key_Shift) ++asked;
        return handle;
    };
    f.view.setSelectionIndexPaths({{0, 0}});
    QTest::keyClick(&f.view, Qt::Key_Right);
    // The handler returned true, so the key was used up and the selection stayed put.
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 0}}));
    handle = false;
    QTest::keyClick(&f.view, Qt::Key_Right);
    QTest::keyClick(&f.view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(asked, 3);
    // Right moved to {0, 1}; Down with Shift then went to the same column a row below, {0, 4}, and
    // took in all cells between in reading order.
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 1}, {0, 2}, {0, 3}, {0, 4}}));
}

TEST(IconCollectionView, RubberBandSelectsTheCellsItCrosses) {
    Fixture f;
    // The press must land in the margin, as the band starts from empty space and not on a cell.
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, QPoint(5, 2));
    // A drag move names no button as its cause but lists the left one as held. The band ends at x
    // = 184, inside the second cell and short of the third at 248.
    QMouseEvent move(QEvent::MouseMove, QPointF(f.centreOf({0, 1})),
                     f.view.viewport()->mapToGlobal(QPointF(f.centreOf({0, 1}))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.view.viewport(), &move);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, f.centreOf({0, 1}));
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 0}, {0, 1}}));
}

TEST(IconCollectionView, ReloadKeepsOnlySelectedPathsThatStillExist) {
    Fixture f;
    f.view.setSelectionIndexPaths({{0, 1}, {0, 4}});
    f.cells.counts = {3};
    f.view.reloadData();
    EXPECT_EQ(f.view.selectionIndexPaths(), (QList<IndexPath>{{0, 1}}));
    f.cells.counts = {1};
    f.view.reloadData();
    EXPECT_TRUE(f.view.selectionIndexPaths().isEmpty());
    // With {0, 1} gone the current cell must go too, or later arrow keys would start from a cell
    // that no longer exists.
    EXPECT_EQ(f.view.currentIndexPath(), std::nullopt);
}

TEST(IconCollectionView, HorizontalStripScrollsToTheCellAsked) {
    Fixture f(300, 120);
    f.view.setLayout({CollectionLayout::Direction::horizontal, 8, 0, QMarginsF(10, 10, 10, 10)});
    f.cells.counts = {20};
    f.view.reloadData();
    // Inset 10, one cell of 100 and a gap of 8 make 118.
    EXPECT_EQ(f.view.itemRect({0, 1}).left(), 118);
    // The 120 high view leaves room for one cell of 80 per column, so Down has no row below to go
    // to and steps along the strip.
    EXPECT_EQ(f.view.cellInDirection({0, 3}, Qt::Key_Down), (IndexPath{0, 4}));
    f.view.scrollToItems({{0, 19}});
    // The last cell starts at 10 + 19 * 108 = 2062, far outside the 300 wide view until it
    // scrolls.
    EXPECT_TRUE(f.view.visibleIndexPaths().contains(IndexPath{0, 19}));
}

TEST(IconCollectionView, DropsAskTheSourceWhichCellTheyLandOn) {
    Fixture f;
    f.view.setAcceptsDrops(true);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    // A drop reaches the widget that took the drag when it entered.
    auto dropAt = [&](const QPoint& point) {
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.view.viewport(), &enter);
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.view.viewport(), &drop);
        return drop.isAccepted();
    };
    EXPECT_TRUE(dropAt(f.centreOf({0, 2})));
    EXPECT_EQ(f.cells.lastDropOn, (IndexPath{0, 2}));
    // This point lies in the margin, so the drop has no cell under it but is still accepted.
    EXPECT_TRUE(dropAt(QPoint(3, 3)));
    EXPECT_EQ(f.cells.lastDropOn, std::nullopt);
    QMimeData text;
    text.setText(QStringLiteral("x"));
    QDragEnterEvent refused(f.centreOf({0, 0}), Qt::CopyAction, &text, Qt::LeftButton, {});
    QCoreApplication::sendEvent(f.view.viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    // Only the two URL drops reached acceptDrop; the text drag was refused on entry.
    EXPECT_EQ(f.cells.accepted, 2);
}
