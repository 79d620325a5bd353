/*
 * Checks an outline view against a small item model whose rows are named by their paths, so that a
 * test can find any row by its text. The tests change the model or send keys, clicks and drags,
 * then compare the view's answers with ones worked out independently: a list of shown rows rebuilt
 * by walking the model, or a written table of expected names. Most tests share one outline fixture
 * that is shown and exposed before use. Steps in the long tables build on the state left by the
 * steps before them, so their order matters.
 */
#include "Browser/ListView/ListOutlineView.h"

#include "common/TestSupport.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// A model of rows named by their paths ("t2/b/x"): `paths` lists every row,
// parents before the rows inside them.
void fill(QStandardItemModel& model, const QStringList& paths) {
    // Clearing resets the model and takes its columns with it, so the column count has to be set
    // again. The reset is also what the first test relies on at its end, when it fills the same
    // model a second time.
    model.clear();
    model.setColumnCount(2);
    QHash<QString, QStandardItem*> made;
    for (const QString& path : paths) {
        // The text before the last slash names the parent: "t2/b/x" goes under the item made for
        // "t2/b", and "t2", with no slash, goes under the root. A path listed before its parent
        // would find a null item here.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QStandardItem* parent = slash < 0 ? model.invisibleRootItem() : made.value(path.left(slash));
        auto* item = new QStandardItem(path);
        // The whole path is the item's text, not just its last part, so "t2/a" and "t5/a" stay
        // distinct when looked up.
        parent->appendRow({item, new QStandardItem(path + QStringLiteral(" size"))});
        made.insert(path, item);
    }
}

// Searches column 0 at every depth and takes the first exact match, so names must be unique in the
// model. An unknown path gives an invalid index, which as a parent means the root.
QModelIndex rowAt(const QStandardItemModel& model, const QString& path) {
    const QList<QStandardItem*> found = model.findItems(path, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? QModelIndex() : found.first()->index();
}

QStringList namesOf(const QModelIndexList& indexes) {
    QStringList names;
    for (const QModelIndex& index : indexes)
        names.append(index.data().toString());
    // Sorting makes the result independent of the order in which rows were opened or selected.
    // Expected lists therefore have to be written in sorted order: "r00" comes before "r04" even
    // when it was clicked last.
    names.sort();
    return names;
}

// The shown rows rebuilt from nothing: each row, then the rows inside it
// while it is open.
QModelIndexList shownFromScratch(const QAbstractItemModel& model, const FileOutlineView& view) {
    QModelIndexList shown;
    // The lambda receives itself as an argument because it has no name to call itself by. A closed
    // folder is not entered, so an open folder inside it adds nothing to the list.
    const auto walk = [&](const auto& self, const QModelIndex& parent) -> void {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            shown.append(index);
            if (view.isExpanded(index)) self(self, index);
        }
    };
    walk(walk, {});
    return shown;
}

// Unlike the walk above, this one goes into closed folders too, which is how the rows that must
// have no place are found.
QModelIndexList everyRow(const QAbstractItemModel& model) {
    QModelIndexList rows;
    const auto walk = [&](const auto& self, const QModelIndex& parent) -> void {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            rows.append(model.index(row, 0, parent));
            self(self, rows.last());
        }
    };
    walk(walk, {});
    return rows;
}

// Compares the view's shown rows with those rebuilt from nothing: their
// order, the place of every row (hidden ones have none), the rows above and
// below, and where each starts for two heights of rows.
void expectSameAsRebuilt(const QAbstractItemModel& model, const FileOutlineView& view) {
    const ListOutlineRows& rows = view.rows();
    const QModelIndexList shown = shownFromScratch(model, view);
    // Stops here on a difference in count, since comparing place by place would then only repeat
    // the same failure for many rows.
    ASSERT_EQ(rows.count(), shown.size());
    for (int place = 0; place < shown.size(); ++place) {
        SCOPED_TRACE(shown[place].data().toString().toStdString());
        EXPECT_EQ(rows.indexAt(place), shown[place]);
        // Checks the reverse lookup of the line before: place to index and index to place must
        // agree for every shown row.
        EXPECT_EQ(rows.visibleRow(shown[place]), place);
        EXPECT_EQ(view.indexBelow(shown[place]), place + 1 < shown.size() ? shown[place + 1] : QModelIndex());
        EXPECT_EQ(view.indexAbove(shown[place]), place > 0 ? shown[place - 1] : QModelIndex());
    }
    // Places run from 0 to the count less one, so the count itself must give no row.
    EXPECT_FALSE(rows.indexAt(int(shown.size())).isValid());
    for (const QModelIndex& index : everyRow(model))
        if (!shown.contains(index)) {
            EXPECT_EQ(rows.visibleRow(index), -1) << index.data().toString().toStdString();
        }
    // Group titles 30 high over rows 18 high.
    int y = 0;
    for (int place = 0; place < shown.size(); ++place) {
        // A row with a valid parent is an inner one, 18 high; a top-level row is 30. With t0, t1,
        // t2 and an open t2's a and b, the tops are 0, 30, 60, 90 and 108.
        const int height = shown[place].parent().isValid() ? 18 : 30;
        EXPECT_EQ(rows.rowTop(place, 30, 18), y) << place;
        EXPECT_EQ(rows.rowAtY(y, 30, 18), place) << place;
        // Both the first and the last point of a row must lead back to it, which catches a
        // boundary that is off by one.
        EXPECT_EQ(rows.rowAtY(y + height - 1, 30, 18), place) << place;
        y += height;
    }
    EXPECT_EQ(rows.height(30, 18), y);
    // The total height is the first y past the last row, so it belongs to no row.
    EXPECT_EQ(rows.rowAtY(y, 30, 18), -1);
}

// Inserts one row at a time, so the model announces a separate insertion for each name, and
// raising the row keeps the names in the given order. Names must be whole paths, as in fill(), for
// rowAt() to find them later.
void insertRows(QStandardItemModel& model, const QString& parent, int row, const QStringList& names) {
    QStandardItem* into = parent.isEmpty() ? model.invisibleRootItem() : model.itemFromIndex(rowAt(model, parent));
    ASSERT_TRUE(into);
    for (const QString& name : names)
        into->insertRow(row++, {new QStandardItem(name), new QStandardItem(name + QStringLiteral(" size"))});
}

// An empty parent means the top level. Whatever lies inside the removed rows goes with them.
void removeRows(QStandardItemModel& model, const QString& parent, int row, int count) {
    ASSERT_TRUE(model.removeRows(row, count, parent.isEmpty() ? QModelIndex() : rowAt(model, parent)));
}

} // namespace

TEST(ListOutline, TheShownRowsFollowEveryChangeAsARebuiltListWould) {
    QStandardItemModel model;
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths.append(QStringLiteral("t%1").arg(i));
    paths << "t2/a" << "t2/b" << "t2/c" << "t2/b/x" << "t2/b/y" << "t5/a" << "t5/b" << "t5/a/p" << "t9/a"
          << "t9/b";
    fill(model, paths);
    FileOutlineView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();

    // Looks the row up by path at each call, because earlier steps insert, remove and sort rows
    // and an index taken beforehand would no longer fit.
    const auto open = [&](const char* path) { view.expand(rowAt(model, path)); };
    const auto close = [&](const char* path) { view.collapse(rowAt(model, path)); };
    const struct Step {
        const char* what;
        std::function<void()> change;
        // The folders expected to be open after the step, including those hidden inside a closed
        // folder: with "t2" closed, "t2/b" is still listed.
        QStringList open;
    } steps[] = {
        {"nothing open", [] {}, {}},
        {"a folder opens", [&] { open("t2"); }, {"t2"}},
        {"a folder inside it opens", [&] { open("t2/b"); }, {"t2", "t2/b"}},
        {"a folder below opens", [&] { open("t9"); }, {"t2", "t2/b", "t9"}},
        {"rows come above every open folder", [&] { insertRows(model, {}, 0, {"n0", "n1"}); },
         {"t2", "t2/b", "t9"}},
        {"a row comes between open folders", [&] { insertRows(model, {}, 7, {"n2"}); }, {"t2", "t2/b", "t9"}},
        {"a row comes at the end", [&] { insertRows(model, {}, model.rowCount(), {"n3"}); },
         {"t2", "t2/b", "t9"}},
        {"rows come inside an open folder's open folder", [&] { insertRows(model, "t2/b", 1, {"t2/b/z"}); },
         {"t2", "t2/b", "t9"}},
        {"a closed folder's rows change", [&] {
             // The folder holds a and b; c is added at row 2 and then row 1, b, goes, leaving a
             // and c. Nothing on screen may change, but later steps open this folder and need the
             // new rows in place.
             insertRows(model, "t5", 2, {"t5/c"});
             removeRows(model, "t5", 1, 1);
         },
         {"t2", "t2/b", "t9"}},
        {"closing a folder keeps the one inside it open for later", [&] { close("t2"); }, {"t2/b", "t9"}},
        {"rows come inside the hidden open folder", [&] { insertRows(model, "t2/b", 0, {"t2/b/w"}); },
         {"t2/b", "t9"}},
        {"opening it again shows both", [&] { open("t2"); }, {"t2", "t2/b", "t9"}},
        {"a folder opened inside a closed one waits for it", [&] { open("t5/a"); },
         {"t2", "t2/b", "t5/a", "t9"}},
        {"then shows with it", [&] { open("t5"); }, {"t2", "t2/b", "t5", "t5/a", "t9"}},
        {"rows go above", [&] { removeRows(model, {}, 0, 2); }, {"t2", "t2/b", "t5", "t5/a", "t9"}},
        {"an open folder goes with the open folders inside it", [&] { removeRows(model, {}, 2, 1); },
         {"t5", "t5/a", "t9"}},
        {"rows go from an open folder", [&] { removeRows(model, "t5", 0, 1); }, {"t5", "t9"}},
        {"the rows are ordered anew", [&] { model.sort(0, Qt::DescendingOrder); }, {"t5", "t9"}},
        {"an open folder loses every row", [&] { removeRows(model, "t9", 0, 2); }, {"t5", "t9"}},
        {"and gets one back", [&] { insertRows(model, "t9", 0, {"t9/c"}); }, {"t5", "t9"}},
        {"the last open folder closes", [&] { close("t5"); }, {"t9"}},
    };
    // One model and one view serve all steps. For example, removing top-level row 2 takes "t2"
    // only because the step before removed the two rows inserted above it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(namesOf(view.rows().expandedIndexes()), step.open);
        expectSameAsRebuilt(model, view);
        // What the view draws and hit-tests is where the rows are.
        const int offset = view.verticalScrollBar()->value();
        // The first row's height stands for all rows, so a row's top on screen is its place times
        // this height, less the scroll offset.
        const int height = view.visualRect(model.index(0, 0)).height();
        for (const QModelIndex& index : shownFromScratch(model, view)) {
            const QRect rect = view.visualRect(index);
            EXPECT_EQ(rect.top(), view.rows().visibleRow(index) * height - offset);
            // Hit-testing takes viewport points, so only rows whose centre is on screen can be
            // asked for this way.
            if (view.viewport()->rect().contains(rect.center())) {
                EXPECT_EQ(view.indexAt(rect.center()), index);
            }
        }
    }
    // A reset forgets every open row.
    fill(model, paths);
    // The paths are the same as before, yet no folder may be open: rows are not matched by name
    // across a reset.
    EXPECT_TRUE(view.rows().expandedIndexes().isEmpty());
    expectSameAsRebuilt(model, view);
}

namespace {

// An outline of forty rows, the second a folder of two, shown 300 × 200.
struct KeyedOutline {
    // Declared before the view so that it is destroyed after it; the view never outlives its
    // model.
    QStandardItemModel model;
    FileOutlineView view;
    KeyedOutline() {
        QStringList paths;
        // Numbers are padded to two digits, so sorting the names as text gives the order of the
        // rows: "r02" before "r10".
        for (int i = 0; i < 40; ++i)
            paths.append(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')));
        paths << "r01/a" << "r01/b";
        fill(model, paths);
        view.setModel(&model);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.setExpandsOnDoubleClick(false);
        view.setIndentation(16);
        view.setAcceptDrops(true);
        // Drag events in the tests are sent to the viewport, so it has to accept drops as well as
        // the view.
        view.viewport()->setAcceptDrops(true);
        view.setDragDropMode(QAbstractItemView::DragDrop);
        view.header()->resizeSection(0, 200);
        view.resize(300, 200);
        view.show();
        // Row rectangles and paints are relied on from here on, so the window must be on screen
        // first. An ASSERT cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QModelIndex row(const char* path) const { return rowAt(model, path); }
    QString current() const { return view.currentIndex().siblingAtColumn(0).data().toString(); }
    // selectedRows() gives one index for each row selected across all its columns, so a row is not
    // counted once per column.
    QStringList selected() const { return namesOf(view.selectionModel()->selectedRows()); }
    QStringList open() const { return namesOf(view.rows().expandedIndexes()); }
    // Scrolls first, since a row's rectangle is relative to the viewport and the centre of a row
    // off screen could not be clicked.
    void click(const char* path, Qt::KeyboardModifiers modifiers = {}) {
        view.scrollTo(row(path));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, view.visualRect(row(path)).center());
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&view, key, modifiers); }
};

} // namespace

TEST(ListOutline, KeysAndClicksMoveSelectOpenAndCloseRows) {
    KeyedOutline outline;
    // How many whole rows fit on screen, measured rather than fixed because row height depends on
    // the style and font.
    const auto screenful = [&] {
        return outline.view.viewport()->height() / outline.view.visualRect(outline.row("r00")).height();
    };
    // Filled in by the Page Down step and compared after the loop, as the row reached depends on
    // the measured height and cannot be written in the table.
    int pagedTo = -1;
    const struct Step {
        const char* what;
        std::function<void()> input;
        QString current;
        QStringList selected;
        QStringList open;
        // An empty current or selected list, and a count of -1, mean "not checked"; the open
        // folders are compared at every step. The count serves Shift+Home, where 40 top-level rows
        // and the two in the open folder make 42.
        int selectedCount = -1;
    } steps[] = {
        {"a click selects its row", [&] { outline.click("r03"); }, "r03", {"r03"}, {}},
        {"Down moves the selection", [&] { outline.key(Qt::Key_Down); }, "r04", {"r04"}, {}},
        {"Shift+Down extends it",
         [&] {
             // The plain Down before this left the anchor on r04, so two extensions give r04 to
             // r06, and one step back then drops r06.
             outline.key(Qt::Key_Down, Qt::ShiftModifier);
             outline.key(Qt::Key_Down, Qt::ShiftModifier);
         },
         "r06", {"r04", "r05", "r06"}, {}},
        {"Shift+Up takes a row back", [&] { outline.key(Qt::Key_Up, Qt::ShiftModifier); }, "r05",
         {"r04", "r05"}, {}},
        {"a Ctrl-click adds a row", [&] { outline.click("r00", Qt::ControlModifier); }, "r00",
         {"r00", "r04", "r05"}, {}},
        {"a click on the triangle opens the folder alone",
         [&] {
             // Clicks the triangle, not the row: the current row and the selection must stay as
             // the Ctrl-click left them. The Shift-click that follows thus still counts from r00.
             QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {},
                               outline.view.branchRect(outline.row("r01")).center());
         },
         "r00", {"r00", "r04", "r05"}, {"r01"}},
        {"a Shift-click adds the rows from the last click on, those inside the folder with them",
         [&] { outline.click("r02", Qt::ShiftModifier); }, "r02",
         {"r00", "r01", "r01/a", "r01/b", "r02", "r04", "r05"}, {"r01"}},
        {"Up goes into the open folder", [&] { outline.key(Qt::Key_Up); }, "r01/b", {"r01/b"}, {"r01"}},
        {"Left goes to the folder", [&] { outline.key(Qt::Key_Left); }, "r01", {"r01"}, {"r01"}},
        {"Left again closes it", [&] { outline.key(Qt::Key_Left); }, "r01", {"r01"}, {}},
        {"Down passes the closed folder's rows", [&] { outline.key(Qt::Key_Down); }, "r02", {"r02"}, {}},
        {"Up and Right open the folder", [&] {
             // The folder is closed, so Up from r02 lands on r01 itself; while it was open the
             // same key went to r01/b.
             outline.key(Qt::Key_Up);
             outline.key(Qt::Key_Right);
         },
         "r01", {"r01"}, {"r01"}},
        {"Right again goes into it", [&] { outline.key(Qt::Key_Right); }, "r01/a", {"r01/a"}, {"r01"}},
        {"Minus closes the current row, Plus opens it",
         [&] {
             // The step before left the current row inside the folder, so Left first returns to
             // r01, the row that Minus and Plus act on.
             outline.key(Qt::Key_Left);
             outline.key(Qt::Key_Minus);
             outline.key(Qt::Key_Plus);
         },
         "r01", {"r01"}, {"r01"}},
        {"End goes to the last row", [&] { outline.key(Qt::Key_End); }, "r39", {"r39"}, {"r01"}},
        {"Shift+Home selects every row", [&] { outline.key(Qt::Key_Home, Qt::ShiftModifier); }, "r00", {}, {"r01"},
         42},
        {"Home then Page Down moves a screenful",
         [&] {
             outline.key(Qt::Key_Home);
             outline.key(Qt::Key_PageDown);
             // Takes the place among shown rows, not the number in the name, because the open
             // folder's two rows count as well: place 10 is r08.
             pagedTo = outline.view.rows().visibleRow(outline.view.currentIndex().siblingAtColumn(0));
         },
         {}, {}, {"r01"}},
        {"a click on the triangle of an open folder closes it",
         [&] {
             // Page Down may have scrolled the folder away, and its triangle must be on screen to
             // be clicked.
             outline.view.scrollToTop();
             QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {},
                               outline.view.branchRect(outline.row("r01")).center());
         },
         {}, {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.input();
        if (!step.current.isEmpty()) {
            EXPECT_EQ(outline.current(), step.current);
        }
        if (!step.selected.isEmpty()) {
            EXPECT_EQ(outline.selected(), step.selected);
        }
        if (step.selectedCount >= 0) {
            EXPECT_EQ(outline.selected().size(), step.selectedCount);
        }
        EXPECT_EQ(outline.open(), step.open);
        // A key's move brings the current row on screen.
        if (!step.current.isEmpty()) {
            // Intersecting is enough: a row partly cut by the viewport's edge passes.
            const QRect current = outline.view.visualRect(outline.view.currentIndex());
            EXPECT_TRUE(outline.view.viewport()->rect().intersects(current)) << outline.current().toStdString();
        }
    }
    // Page Down went from the first row to the row a screen below it.
    EXPECT_EQ(pagedTo, screenful());

    // A double-click on a row tells which row; on its triangle it opens or
    // closes the folder once.
    QSignalSpy doubled(&outline.view, &QAbstractItemView::doubleClicked);
    outline.view.scrollToTop();
    // Sends a plain click before the double-click at the same point, as a user's double-click
    // begins with one.
    const auto doubleClick = [&](const QPoint& at) {
        QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(outline.view.viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(outline.view.visualRect(outline.row("r03")).center());
    ASSERT_EQ(doubled.size(), 1);
    EXPECT_EQ(doubled.first().first().value<QModelIndex>().data().toString(), QStringLiteral("r03"));
    EXPECT_EQ(outline.selected(), QStringList{"r03"});
    doubleClick(outline.view.branchRect(outline.row("r01")).center());
    // Still 1 from the row before: a double-click on the triangle is not reported as one on a row.
    EXPECT_EQ(doubled.size(), 1);
    // The last step of the table closed the folder, so a single toggle leaves it open; a second
    // toggle would have closed it again.
    EXPECT_EQ(outline.open(), QStringList{"r01"});
    EXPECT_EQ(outline.selected(), QStringList{"r03"});

    // A click below the rows clears the selection.
    fill(outline.model, {"only", "other"});
    // With just two rows left the lower part of the viewport is empty, which gives the next click
    // a place outside every row. The selection is checked first so that its clearing means
    // something.
    outline.click("only");
    ASSERT_EQ(outline.selected(), QStringList{"only"});
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, QPoint(20, outline.view.viewport()->height() - 5));
    EXPECT_TRUE(outline.selected().isEmpty());
}

// A drag resting on a closed folder opens it after the view's delay; with
// no delay set it never does.
TEST(ListOutline, ADragRestingOnAFolderOpensItWhenTheViewSaysSo) {
    // A delay of 0 counts as set and opens the folder; -1 is the one that turns opening off.
    const struct {
        int delay;
        bool opens;
    } cases[] = {{0, true}, {30, true}, {-1, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.delay);
        // A new outline for each case, so the folder starts closed and no drag state carries over.
        KeyedOutline outline;
        outline.view.setAutoExpandDelay(each.delay);
        // Accepts any drop as a copy, so that the move is accepted and the delay alone decides
        // whether the folder opens.
        outline.view.validateDrop = [](QDropEvent*) { return Qt::CopyAction; };
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
        const QPoint at = outline.view.visualRect(outline.row("r01")).center();
        // Qt's drag sequence starts with an enter event, so one is sent before the move. Both are
        // at the folder's centre, which makes the drag rest there.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline.view.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline.view.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        // An opening can be waited for; its absence cannot, so the other case lets events run for
        // a while and then looks.
        if (each.opens)
            EXPECT_TRUE(waitFor([&] { return outline.view.isExpanded(outline.row("r01")); }, 2000));
        else
            runFor(100);
        EXPECT_EQ(outline.view.isExpanded(outline.row("r01")), each.opens);
        // Ends the drag while the view and the dragged data still exist.
        QDragLeaveEvent leave;
        QApplication::sendEvent(outline.view.viewport(), &leave);
    }
}

namespace {

// Counts the paints a widget gets and the area they cover.
struct PaintCounter : QObject {
    int paints = 0;
    QRegion painted;
    // Returning false passes the event on, so the widget still paints as it would without the
    // counter.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // Adds up the regions, since one change may be painted in several parts.
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

} // namespace

// A change of rows draws again only the rows on screen it moved: none for a
// change below them, those from the change down for one among them, every
// row for one above them (all shift); the scroll position stays.
TEST(ListOutline, ARowChangeDrawsOnlyTheRowsOnScreenItMoved) {
    KeyedOutline outline;
    FileOutlineView& view = outline.view;
    // The view is still at the top here, so r10's rectangle gives its distance from the start of
    // the content; scrolling by that puts r10 in the first line on screen.
    view.verticalScrollBar()->setValue(view.visualRect(outline.row("r10")).top());
    QApplication::processEvents();
    const int scroll = view.verticalScrollBar()->value();
    const int height = view.visualRect(outline.row("r10")).height();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    const struct {
        const char* what;
        std::function<void()> change;
        // Row 12 is two rows below r10, the first on screen, so drawing starts at twice the row
        // height. After an insertion at row 0 everything shifts and drawing starts at 0.
        int firstDrawnY; // -1: nothing drawn
    } cases[] = {
        {"rows come below the screen", [&] { insertRows(outline.model, {}, 38, {"x1", "x2"}); }, -1},
        {"a row goes below the screen", [&] { removeRows(outline.model, {}, 38, 1); }, -1},
        {"a row comes among the shown rows",
         [&] { insertRows(outline.model, {}, 12, {"x3"}); }, 2 * height},
        {"a row goes among the shown rows", [&] { removeRows(outline.model, {}, 12, 1); }, 2 * height},
        {"a row comes above the screen", [&] { insertRows(outline.model, {}, 0, {"x4"}); }, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Delivers paints still waiting from before, so that the counter, cleared next, holds only
        // what this change causes.
        QApplication::processEvents();
        counter.paints = 0;
        counter.painted = QRegion();
        each.change();
        // Repaints are queued rather than done at once, so the events must run before the counter
        // is read.
        QApplication::processEvents();
        EXPECT_EQ(view.verticalScrollBar()->value(), scroll);
        if (each.firstDrawnY < 0) {
            EXPECT_EQ(counter.paints, 0);
        } else {
            ASSERT_GT(counter.paints, 0);
            EXPECT_EQ(counter.painted.boundingRect().top(), each.firstDrawnY);
            // A QRect's bottom is its last line, not the one after, hence the height less one.
            EXPECT_EQ(counter.painted.boundingRect().bottom(), view.viewport()->height() - 1);
        }
    }
}

// Columns wider than the view scroll across with the header; the cells,
// the hit-test and the header stay together.
TEST(ListOutline, TheHeaderAndTheCellsScrollAcrossTogether) {
    KeyedOutline outline;
    FileOutlineView& view = outline.view;
    // With the first column at 200 this makes 600 in all, twice the width of the view, so there is
    // something to scroll.
    view.header()->resizeSection(1, 400);
    QApplication::processEvents();
    QScrollBar* across = view.horizontalScrollBar();
    EXPECT_EQ(across->maximum(), view.header()->length() - view.viewport()->width());
    for (int value : {0, across->maximum() / 2, across->maximum()}) {
        SCOPED_TRACE(value);
        across->setValue(value);
        EXPECT_EQ(view.header()->offset(), value);
        const QModelIndex cell = outline.row("r02").siblingAtColumn(1);
        const QRect rect = view.visualRect(cell);
        EXPECT_EQ(rect.left(), view.header()->sectionPosition(1) - value);
        // At scroll 0 the cell runs from 200 to 599 and its centre lies off screen; clamping moves
        // the point to the viewport's last column, which is still inside the cell.
        const QPoint inside(std::clamp(rect.center().x(), 0, view.viewport()->width() - 1), rect.center().y());
        EXPECT_EQ(view.indexAt(inside), cell);
    }
    // A wider column widens what scrolls.
    view.header()->resizeSection(1, 600);
    // No events are run after the resize, so the scroll range has to follow the header at once.
    EXPECT_EQ(across->maximum(), view.header()->length() - view.viewport()->width());
}
