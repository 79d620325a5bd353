#include "Browser/ListView/ListViewController.h"

#include "Browser/ListView/ListColumns.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "BrowserTestSupport.h"
#include "ListViewTestSupport.h"
#include "PaneStandIns.h"
#include "Support/SpringLoader.h"
#include "Support/ViewSettings.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QScopeGuard>
#include <QAccessible>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

TEST(ListView, ARefreshKeepsSelectionAndScrollANavigationResetsThem) {
    test::TempDir dir;
    // 120 rows are more than fit into a pane 400 high, so file090.txt can be reached only by
    // scrolling.
    for (int i = 0; i < 120; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(3, '0') + ".txt");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file090.txt");
    pane.select({chosen}, true);
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    ASSERT_EQ(list.selectedURLs(), QList<QUrl>{chosen});

    // A new file near the top arrives as one row: the others keep theirs.
    const QPersistentModelIndex before = list.model().index(0, 0);
    dir.writeFile("f/file000a.txt");
    ASSERT_TRUE(waitFor([&] { return list.model().rowCount() == 121; }));
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
    // file090.txt has moved down one row, from 90 to 91, yet the scroll value may not follow it.
    EXPECT_EQ(scroll->value(), offset);

    // A vanished item's selection goes silently.
    pane.select({dir.url("f/file001.txt"), chosen}, false);
    ASSERT_EQ(list.selectedURLs().size(), 2);
    ASSERT_EQ(::unlink(dir.path("f/file001.txt").constData()), 0);
    // Back from 121 to 120 rows, which cannot be true before the removal has arrived.
    ASSERT_TRUE(waitFor([&] { return list.model().rowCount() == 120; }));
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});

    // The same folder is shown again, but as a fresh visit, so neither the selection nor the
    // offset may come back.
    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(listed(pane));
    pane.goTo(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.selectedURLs().isEmpty());
    EXPECT_EQ(scroll->value(), 0);
}

TEST(ListView, HeaderClicksResortThePaneAndAreRememberedForTheFolder) {
    test::TempDir dir;
    // The times run against the names, so the four orders tested all differ: a b c by name, b c a
    // newest first, a c b oldest first and c b a by name descending. No wait can pass on the order
    // left by the step before.
    setModified(dir.writeFile("f/a.txt"), 1'000'000);
    setModified(dir.writeFile("f/b.txt"), 3'000'000);
    setModified(dir.writeFile("f/c.txt"), 2'000'000);
    RecordingPane pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    QHeaderView* header = list.outlineView()->header();
    // Reads the rows in model order, so each comparison checks the sorting itself and not just the
    // indicator.
    auto names = [&] {
        QStringList names;
        for (int row = 0; row < list.model().rowCount(); ++row)
            names.append(list.model().itemAt(list.model().index(row, 0))->name);
        return names;
    };
    ASSERT_EQ(names(), (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::name));

    // Emitting the header's signal stands in for a click, so the pane needs no size and is never
    // shown here. The first click on the date column sorts newest first.
    Q_EMIT header->sectionClicked(ListOutlineModel::modified);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"b.txt", "c.txt", "a.txt"}; }));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::modified));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    const std::optional<FileSortOrder> remembered = ViewSettings::order(pane.folder());
    // Fatal, because the optional is dereferenced on the next line.
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->key, SortKey::modified);

    // A second click on the same column turns the direction round.
    Q_EMIT header->sectionClicked(ListOutlineModel::modified);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.txt", "c.txt", "b.txt"}; }));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // "Where" sorts by name, descending, and the indicator moves to "Name".
    Q_EMIT header->sectionClicked(ListOutlineModel::location);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"c.txt", "b.txt", "a.txt"}; }));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::name));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Rows of an open folder are no rows of the pane, yet their pictures are
// asked for as they come on screen and drawn when they arrive.
TEST(ListView, PicturesInAnOpenFolderAreDrawnInTheirRows) {
    test::TempDir dir;
    // Each picture is one flat colour, so a single matching pixel tells which of the two was
    // drawn.
    const auto png = [](const QColor& colour) { return test::pngOf(32, 32, colour); };
    const QColor outside(0, 128, 128);
    const QColor inside(128, 0, 128);
    dir.writeFile("f/top.png", png(outside));
    dir.writeFile("f/sub/inside.png", png(inside));
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();
    // Grabs the viewport and searches the row's rectangle for one pixel of exactly this colour.
    // The rectangle is in logical pixels and the grabbed image in device pixels, hence the ratio:
    // at 2, a row starting at 34 is searched from 68.
    const auto drawnIn = [&](const QModelIndex& row, const QColor& colour) {
        const QRect rect = outline->visualRect(row);
        const QImage shot = outline->viewport()->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y)
            for (int x = int(rect.left() * ratio); x < int(rect.right() * ratio); ++x)
                if (shot.valid(x, y) && shot.pixelColor(x, y) == colour) return true;
        return false;
    };
    // Proves first that pictures are drawn for ordinary rows, so a failure further down points at
    // the open folder.
    ASSERT_TRUE(waitFor([&] { return drawnIn(rowNamed(model, "top.png"), outside); }));
    outline->expand(rowNamed(model, "sub"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 1; }));
    EXPECT_TRUE(waitFor([&] { return drawnIn(rowNamed(model, "inside.png", rowNamed(model, "sub")), inside); }));
    // The picture belongs to the row inside the folder and must not land in the folder's own row.
    EXPECT_FALSE(drawnIn(rowNamed(model, "sub"), inside));
}

TEST(ListView, RenamingInPlaceStartsWithoutTheExtensionAndCommitsOnReturnOnly) {
    test::TempDir dir;
    dir.writeFile("f/photo.jpeg");
    dir.writeFile("f/zz.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 300);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    // The open editor (a closed one lingers until its deletion).
    auto field = [&]() -> QLineEdit* {
        for (QLineEdit* edit :
             list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField")))
            if (edit->isVisible()) return edit;
        return nullptr;
    };

    // Two rows selected: nothing to rename.
    pane.select({dir.url("f/photo.jpeg"), dir.url("f/zz.txt")}, false);
    list.beginRenaming();
    EXPECT_FALSE(field());

    pane.select({dir.url("f/photo.jpeg")}, false);
    list.beginRenaming();
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->text(), QStringLiteral("photo.jpeg"));
    // Only the stem is selected, so typing "holiday" replaces "photo" and leaves ".jpeg", which
    // gives holiday.jpeg.
    EXPECT_EQ(field()->selectedText(), QStringLiteral("photo"));
    QTest::keyClicks(field(), QStringLiteral("holiday"));
    QTest::keyClick(field(), Qt::Key_Return);
    // Waits for the editor to go as well, so that the next beginRenaming is not confused with this
    // one.
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1 && !field(); }));
    EXPECT_EQ(pane.renamed.first(),
              std::make_pair(QStringLiteral("photo.jpeg"), QStringLiteral("holiday.jpeg")));

    // Escape after typing, and Return on the unchanged name, rename nothing.
    list.beginRenaming();
    ASSERT_TRUE(field());
    QTest::keyClicks(field(), QStringLiteral("x"));
    QTest::keyClick(field(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !field(); }));
    list.beginRenaming();
    ASSERT_TRUE(field());
    // Still the old name: the pane here notes the rename without carrying it out, and the "x"
    // typed before Escape has left no trace.
    EXPECT_EQ(field()->text(), QStringLiteral("photo.jpeg"));
    QTest::keyClick(field(), Qt::Key_Return);
    // That nothing happens cannot be waited for, so a stray rename gets some time to show up
    // before the count is checked.
    runFor(100);
    EXPECT_EQ(pane.renamed.size(), 1);
}

TEST(ListView, DropsGoIntoTheFolderRowElseIntoThePanesFolder) {
    test::TempDir dir;
    dir.makeFolder("f/box");
    dir.writeFile("f/plain.txt");
    // Lies outside the pane's folder, so each drop brings in something from elsewhere.
    dir.writeFile("other/moved.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    const QList<QUrl> urls{dir.url("other/moved.txt")};
    // Plays a whole drag at one point: entry, move, drop. The events only point to the data and
    // are handled within sendEvent, so the local pointer keeps it alive long enough. The result
    // tells whether the drop was accepted.
    auto dropAt = [&](const QPoint& at) {
        std::unique_ptr<QMimeData> data(filesData(urls));
        // Qt delivers moves and drops to the widget that took the drag's entry.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &drop);
        return drop.isAccepted();
    };
    const QPoint onBox = outline->visualRect(rowNamed(list.model(), "box")).center();
    const QPoint onFile = outline->visualRect(rowNamed(list.model(), "plain.txt")).center();
    EXPECT_TRUE(dropAt(onBox));
    EXPECT_TRUE(dropAt(onFile));
    // The two rows fill only the top of the viewport, so a point 5 pixels above its bottom edge
    // hits none of them.
    EXPECT_TRUE(dropAt(QPoint(20, outline->viewport()->height() - 5)));
    ASSERT_EQ(pane.drops.size(), 3);
    // A folder's URL may or may not end in a slash; stripping it compares the folder and not the
    // spelling. A drop on the file row goes to the folder that holds it, as does one on the empty
    // space.
    EXPECT_EQ(pane.drops[0].into.adjusted(QUrl::StripTrailingSlash), dir.url("f/box"));
    EXPECT_EQ(pane.drops[1].into.adjusted(QUrl::StripTrailingSlash), dir.url("f"));
    EXPECT_EQ(pane.drops[2].into.adjusted(QUrl::StripTrailingSlash), dir.url("f"));
    for (const auto& drop : pane.drops)
        EXPECT_EQ(drop.urls, urls);
    // The spring loader is shared, so anything the drag over the folder row may have started is
    // called off before the next test.
    SpringLoader::shared().cancel();
}

TEST(ListView, RightClicksSelectAnUnselectedRowOrAskForTheFoldersMenu) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.writeFile("f/b.txt");
    dir.writeFile("f/c.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    pane.select({dir.url("f/a.txt"), dir.url("f/b.txt")}, false);
    // The event carries both positions: the local one finds the row, the global one tells where on
    // the screen the click was.
    auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline->viewport(), &event);
    };
    // Below the last row: the pane is asked for a menu with no items, and the two selected rows
    // stay selected.
    rightClick(QPoint(20, outline->viewport()->height() - 5));
    ASSERT_EQ(pane.menus.size(), 1);
    EXPECT_TRUE(pane.menus[0].isEmpty());
    EXPECT_EQ(list.selectedURLs().size(), 2);

    // c.txt was not part of the selection, so it replaces the two rows and the menu is asked for
    // c.txt alone.
    rightClick(outline->visualRect(rowNamed(list.model(), "c.txt")).center());
    ASSERT_EQ(pane.menus.size(), 2);
    EXPECT_EQ(pane.menus[1], QStringList{"c.txt"});
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{dir.url("f/c.txt")});

    // A double-click on a row opens the selection; outside the rows nothing.
    Q_EMIT outline->doubleClicked(rowNamed(list.model(), "c.txt"));
    ASSERT_EQ(pane.opened.size(), 1);
    EXPECT_EQ(pane.opened[0], QStringList{"c.txt"});
    // An invalid index is how Qt expresses "no row here"; the count must stay at 1.
    Q_EMIT outline->doubleClicked(QModelIndex());
    EXPECT_EQ(pane.opened.size(), 1);
}

TEST(ListView, GroupsKeepTheirClosedTitlesAcrossRefreshesNotNavigations) {
    test::TempDir dir;
    // One item of each kind gives three groups, and their titles come in alphabetical order, so
    // "Folders" is at row 1.
    dir.writeFile("f/a.png", "x");
    dir.writeFile("f/b.txt", "x");
    dir.makeFolder("f/dir");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    // The grouping is a global setting and not one of this pane, which is why the test ends by
    // setting it back to none.
    GroupBy::setCurrent(GroupBy::Mode::kind);
    ASSERT_TRUE(model.isGrouped());
    QStringList titles;
    for (const auto& group : model.groups())
        titles.append(group->title);
    EXPECT_EQ(titles, (QStringList{"Documents", "Folders", "Images"}));
    // Group rows cannot be selected.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);

    // In a grouped list the top-level rows are the titles, so collapsing row 1 closes "Folders".
    list.outlineView()->collapse(model.index(1, 0));
    EXPECT_EQ(list.closedGroups(), QSet<QString>{"Folders"});
    pane.reloadFolder();
    ASSERT_TRUE(listed(pane));
    runFor(50);
    EXPECT_FALSE(list.outlineView()->isExpanded(model.index(1, 0)));
    // "Documents" has to be open still, otherwise a refresh that closed every group would pass as
    // well.
    EXPECT_TRUE(list.outlineView()->isExpanded(model.index(0, 0)));
    list.collapseAllGroups();
    // All three, with "Folders", which was closed already, counted once.
    EXPECT_EQ(list.closedGroups().size(), 3);

    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.closedGroups().isEmpty());
    GroupBy::setCurrent(GroupBy::Mode::none);
    EXPECT_FALSE(model.isGrouped());
}

TEST(ListView, ARowSizeStepChangesTheRowsOfEveryList) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.writeFile("f/b.txt");
    RecordingPane one(dir.url("f", true));
    RecordingPane two(dir.url("f", true));
    // Two panes on the same folder, because the row size is one setting for every list and a step
    // in one must reach the other.
    for (RecordingPane* pane : {&one, &two}) {
        pane->resize(600, 300);
        pane->show();
        ASSERT_TRUE(listed(*pane));
    }
    // Measures the row as the view lays it out, so a setting that was stored but not applied would
    // be noticed.
    auto rowHeight = [](RecordingPane& pane) {
        ListViewController& list = listOf(pane);
        return list.outlineView()->visualRect(list.model().index(0, 0)).height();
    };
    EXPECT_EQ(rowHeight(one), 34);
    one.select({dir.url("f/b.txt")}, false);
    // The heights run 28, 34, 46: one step down from 34 gives 28, a further step down is refused
    // with false, and two steps up from 28 give 46.
    ASSERT_TRUE(listOf(one).stepRowSize(-1));
    EXPECT_EQ(rowHeight(one), 28);
    EXPECT_EQ(rowHeight(two), 28);
    // Changing the height must not cost the selection.
    EXPECT_EQ(listOf(one).selectedURLs(), QList<QUrl>{dir.url("f/b.txt")});
    EXPECT_FALSE(listOf(two).stepRowSize(-1));
    ASSERT_TRUE(listOf(two).stepRowSize(+2));
    EXPECT_EQ(rowHeight(one), 46);
    // The size is kept in the user defaults; removing it lets the next test start from 34 again.
    UserDefaults::standard().remove(ListRowSizes::settingKey);
}

// A screen reader reads the list as a tree of its shown rows, in order, an
// open folder's rows under it: each row's name, its cells' texts, whether
// it is selected and whether its folder is open.
TEST(ListView, AScreenReaderReadsTheShownRowsWithTheirCellsAndStates) {
    test::TempDir dir;
    dir.writeFile("f/sub/inner.txt");
    dir.writeFile("f/alpha.txt");
    dir.writeFile("f/beta.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    list.outlineView()->expand(rowNamed(model, "sub"));
    // The folder's row must have arrived before the tree is read, or the count of children below
    // would fall short.
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 1; }));
    pane.select({dir.url("f/beta.txt")}, false);

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(list.outlineView());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    // sub, inner.txt, alpha.txt and beta.txt. Each shown row is a direct child of the tree, even
    // the one inside the open folder.
    ASSERT_EQ(tree->childCount(), 4);
    QStringList names, selected;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->role(), QAccessible::TreeItem);
        // Child, index and parent have to agree in both directions, as a screen reader moves
        // through the tree by all three.
        EXPECT_EQ(tree->indexOfChild(row), i);
        EXPECT_EQ(row->parent(), tree);
        names.append(row->text(QAccessible::Name));
        if (row->state().selected) selected.append(row->text(QAccessible::Name));
        // The name cell reads as the row; the others as their columns show.
        ASSERT_EQ(row->childCount(), int(ListOutlineModel::numberOfColumns));
        EXPECT_EQ(row->child(0)->text(QAccessible::Name), row->text(QAccessible::Name));
        EXPECT_EQ(row->child(0)->role(), QAccessible::Cell);
        const QString kind = row->child(ListOutlineModel::kind)->text(QAccessible::Name);
        EXPECT_FALSE(kind.isEmpty());
        // Takes the i-th shown row and reads its kind column from the model, so the spoken text is
        // compared with the displayed one.
        EXPECT_EQ(kind, list.outlineView()->rows().indexAt(i).siblingAtColumn(ListOutlineModel::kind).data().toString());
        // Where a screen reader points is the row.
        EXPECT_EQ(tree->childAt(row->rect().center().x(), row->rect().center().y()), row);
    }
    // Found by name, so that the check does not depend on where sub is sorted; the two assertions
    // keep the access to sub + 1 in range.
    const qsizetype sub = names.indexOf(QStringLiteral("sub"));
    ASSERT_GE(sub, 0);
    ASSERT_LT(sub + 1, names.size());
    EXPECT_EQ(names[sub + 1], QStringLiteral("inner.txt"));
    // Compared as sets, because the order that matters, inner.txt right after sub, has been
    // checked already.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
              (QSet<QString>{"sub", "inner.txt", "alpha.txt", "beta.txt"}));
    EXPECT_EQ(selected, QStringList{"beta.txt"});
    EXPECT_TRUE(tree->child(int(sub))->state().expanded);
    // A file must not even be announced as something that could be opened.
    EXPECT_FALSE(tree->child(int(names.indexOf("alpha.txt")))->state().expandable);

    // Closing the folder takes its row out of the tree.
    list.outlineView()->collapse(rowNamed(model, "sub"));
    EXPECT_EQ(tree->childCount(), 3);
}

// Typing a name's first letters selects the first row from the current one
// down whose folded name starts with them (then from the top), open
// folders' rows among them, never rows a closed folder hides.
TEST(ListView, TypingSelectsTheNextRowWhoseNameStartsWithTheLetters) {
    test::TempDir dir;
    dir.writeFile("f/alpha.txt");
    // The folder's files take part in the search only while the folder is open, and the accented
    // names show that matching ignores accents and case: "resu" finds Résumé.txt.
    dir.writeFile("f/box/inner résumé.txt");
    dir.writeFile("f/box/quota.txt");
    dir.writeFile("f/Résumé.txt");
    dir.writeFile("f/zeta.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    FileOutlineView* outline = list.outlineView();
    outline->expand(rowNamed(model, "box"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "box")) == 2; }));
    // The typing's pauses pass on the views' clock.
    double now = 1000;
    test::standInMonotonicClock([&now] { return now; });
    const auto realClock = qScopeGuard([] { test::standInMonotonicClock(nullptr); });
    // Gives an empty name when there is no current item, which is what the step that finds nothing
    // expects.
    const auto current = [&] {
        const FileItem* item = model.itemAt(outline->currentIndex());
        return item ? item->name : QString();
    };
    // Each search goes on from the row found before it: from zeta.txt at the end, "inner" is found
    // only by starting again at the top. "quo" would match quota.txt, but its folder is closed
    // just before, so nothing is selected; "r" then has to work without a current row.
    const struct {
        const char* typed;
        QString selected;
        bool closeFolderFirst = false;
    } steps[] = {
        {"resu", QStringLiteral("Résumé.txt")},
        {"z", QStringLiteral("zeta.txt")},
        {"inner", QStringLiteral("inner résumé.txt")},
        {"al", QStringLiteral("alpha.txt")},
        {"inner", QStringLiteral("inner résumé.txt")},
        // The rows of a closed folder are not found.
        {"quo", QString(), true},
        {"r", QStringLiteral("Résumé.txt")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        if (step.closeFolderFirst) outline->collapse(rowNamed(model, "box"));
        // A pause between words starts a new search.
        now += QApplication::keyboardInputInterval() / 1000.0 + 1;
        // The letters of one word are typed at the same clock time and so belong together. Without
        // the step forward, "z" would continue the earlier word as "resuz" and find nothing; an
        // interval of 400 ms moves the clock by 1.4 seconds.
        QTest::keyClicks(outline, QString::fromUtf8(step.typed));
        EXPECT_EQ(current(), step.selected);
        // A search that finds a row selects that row alone, and the failed one leaves no selection
        // behind.
        EXPECT_EQ(list.selectedURLs().size(), step.selected.isEmpty() ? 0 : 1);
    }
}
