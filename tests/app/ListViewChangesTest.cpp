/*
 * Runs a live list pane over temporary folders, changes files on disk and checks that the model
 * reports small row changes while the selection, the scroll offset and the rename editor survive.
 * Each test writes its files, shows a RecordingPane, waits until it is listed, brings the view
 * into a known state, changes the disk and waits for the model before it checks. The waits are
 * needed because changes reach the model asynchronously, so a check straight after a write could
 * still see the old rows. Signal counters tell a patched model from a reset one, and persistent
 * indexes tell a kept row from one that was replaced.
 */
#include "Browser/ListView/ListViewController.h"

#include "ListViewTestSupport.h"
#include "platform/UserDefaults.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

// How the list follows the changes of its folder and of its open folders:
// row by row, keeping selection, scroll position and the rename editor.

TEST(ListView, OneChangedFileInABigFolderKeepsScrollSelectionAndTheRenameEditor) {
    test::TempDir dir;
    // Padding to four digits makes name order equal number order, so file2500.txt stands at row
    // 2500 with room to change rows far above it.
    for (int i = 0; i < 5000; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(4, '0') + ".txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file2500.txt");
    // The row has to be scrolled to here: with an offset of 0, a view that jumped back to the top
    // would go unnoticed in the checks below.
    pane.select({chosen}, true);
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    list.beginRenaming();
    // Looks the editor up afresh at each call and takes the visible one only, so no pointer is
    // held across a change that might replace the editor.
    auto field = [&]() -> QLineEdit* {
        for (QLineEdit* edit :
             list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField")))
            if (edit->isVisible()) return edit;
        return nullptr;
    };
    ASSERT_TRUE(field());
    QTest::keyClicks(field(), QStringLiteral("typed"));
    // Read back instead of spelled out, so the checks below compare with whatever the editor made
    // of the typing.
    const QString typed = field()->text();

    int resets = 0, inserted = 0, removed = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Qt reports an inclusive range, so rows 3 to 3 are one row: 3 - 3 + 1.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // Each change lands above the shown rows. A renamed file keeps its row,
    // unless a listing still under way from the change before saw neither of
    // its names, or both: then one row goes and one comes (`rename` accepts
    // either). So a rename has arrived only once the old name has gone too.
    constexpr int rename = -1;
    // Asks for both names, since seeing the new one alone could catch the model between the
    // insertion and the removal, with the counters still uneven.
    const auto renamedTo = [&](const char* before, const char* after) {
        return rowNamed(model, after).isValid() && !rowNamed(model, before).isValid();
    };
    // The steps build on each other: "removed" waits for 5000 rows, which tells something only
    // because "added" has first brought the count to 5001.
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        int inserted, removed;
    } steps[] = {
        {"added", [&] { dir.writeFile("f/file0001a.txt"); },
         [&] { return model.rowCount() == 5001; }, 1, 0},
        {"removed", [&] { ASSERT_EQ(::unlink(dir.path("f/file0003.txt").constData()), 0); },
         [&] { return model.rowCount() == 5000; }, 0, 1},
        {"renamed in place",
         [&] {
             // A failed ASSERT leaves just this lambda, not the test; the wait that follows then
             // fails because the new name never arrives.
             ASSERT_EQ(::rename(dir.path("f/file0005.txt").constData(),
                                dir.path("f/file0005b.txt").constData()),
                       0);
         },
         [&] { return renamedTo("file0005.txt", "file0005b.txt"); }, rename, rename},
        {"renamed across the shown rows",
         [&] {
             // Row 7 goes from above the shown rows to the end, past file2500.txt, which therefore
             // moves up one row.
             ASSERT_EQ(::rename(dir.path("f/file0007.txt").constData(),
                                dir.path("f/file4999a.txt").constData()),
                       0);
         },
         [&] { return renamedTo("file0007.txt", "file4999a.txt"); }, rename, rename},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The row counters start again for each step, while resets keeps adding up, so one reset
        // fails its own step and those after it.
        inserted = removed = 0;
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        EXPECT_EQ(resets, 0);
        // Either 0 and 0 (the row was kept) or 1 and 1 (one went, one came) passes; 1 and 0 would
        // mean that a row was lost or doubled.
        if (step.inserted == rename) {
            EXPECT_EQ(inserted, removed);
            EXPECT_LE(inserted, 1);
        } else {
            EXPECT_EQ(inserted, step.inserted);
            EXPECT_EQ(removed, step.removed);
        }
        // The offset must stay the same number even though the rows slide beneath it: file2500.txt
        // stands at row 2501 after the first step, 2500 after the second and third, and 2499 after
        // the last.
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        // Fatal, because the lines below dereference the editor.
        ASSERT_TRUE(field());
        EXPECT_EQ(field()->text(), typed);
        // The editor stays over its row, which moved with the change.
        EXPECT_TRUE(list.outlineView()
                        ->visualRect(rowNamed(model, "file2500.txt"))
                        .contains(field()->geometry().center()));
    }
    // After four changes the editor must still commit for the file it was opened on, not for
    // whichever file now has its former row number.
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1; }));
    EXPECT_EQ(pane.renamed.first().first, QStringLiteral("file2500.txt"));
}

TEST(ListView, OpenFoldersOpenAgainAfterARefreshAndFollowTheirChanges) {
    test::TempDir dir;
    dir.writeFile("f/sub/inner/deep.txt");
    dir.writeFile("f/sub/one.txt");
    dir.writeFile("f/top.txt");
    dir.writeFile("f/App.app/Contents/x");
    // Gives App.app the inner layout of a package, so that it is a directory on disk and still
    // must not offer to open.
    dir.writeFile("f/App.app/Contents/Info.plist", "<plist/>");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();

    // Packages and files do not open.
    EXPECT_FALSE(model.hasChildren(rowNamed(model, "App.app")));
    EXPECT_FALSE(model.hasChildren(rowNamed(model, "top.txt")));

    outline->expand(rowNamed(model, "sub"));
    // Opening a folder lists it asynchronously; the two rows are inner and one.txt.
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 2; }));
    const QModelIndex inner = rowNamed(model, "inner", rowNamed(model, "sub"));
    ASSERT_TRUE(inner.isValid());
    // Folders first inside as at the top.
    EXPECT_EQ(inner.row(), 0);
    outline->expand(inner);
    // Looks up both levels again at each poll, because a plain QModelIndex is not kept up to date
    // when the model changes.
    ASSERT_TRUE(
        waitFor([&] { return model.rowCount(rowNamed(model, "inner", rowNamed(model, "sub"))) == 1; }));
    EXPECT_TRUE(list.isWatchingExpanded());

    // A refresh keeps every row; both folders stay open, two levels deep.
    const QPersistentModelIndex old = rowNamed(model, "sub");
    const QPersistentModelIndex oldInner = inner;
    pane.reloadFolder();
    ASSERT_TRUE(listed(pane));
    // The pane counts as listed once its own folder is; the open folders get a little more time to
    // settle.
    runFor(50);
    EXPECT_TRUE(old.isValid());
    EXPECT_TRUE(oldInner.isValid());
    QModelIndex sub = rowNamed(model, "sub");
    ASSERT_TRUE(outline->isExpanded(sub));
    const QModelIndex inner2 = rowNamed(model, "inner", sub);
    ASSERT_TRUE(outline->isExpanded(inner2));
    EXPECT_TRUE(rowNamed(model, "deep.txt", inner2).isValid());

    // Rows inside open folders are selected by URL.
    const QUrl deep = dir.url("f/sub/inner/deep.txt");
    // The row lies two levels down, so this works only while both folders above it are open and
    // listed.
    pane.select({deep}, false);
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{deep});

    // A new file inside an open folder shows up as one more row; the rows
    // beside it and the selection stay.
    const QPersistentModelIndex one = rowNamed(model, "one.txt", rowNamed(model, "sub"));
    dir.writeFile("f/sub/new.txt");
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "new.txt", rowNamed(model, "sub")).isValid(); }));
    EXPECT_TRUE(one.isValid());
    EXPECT_TRUE(oldInner.isValid());
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{deep});
    EXPECT_TRUE(outline->isExpanded(rowNamed(model, "inner", rowNamed(model, "sub"))));

    // Closing the folder forgets the folders inside it; nothing is watched.
    outline->collapse(rowNamed(model, "sub"));
    // inner was open too and goes with its parent, although only sub was collapsed.
    EXPECT_TRUE(list.expandedPaths().isEmpty());
    EXPECT_FALSE(list.isWatchingExpanded());
    outline->expand(rowNamed(model, "sub"));
    // inner, one.txt and the new.txt added above.
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 3; }));
    EXPECT_FALSE(outline->isExpanded(rowNamed(model, "inner", rowNamed(model, "sub"))));
    // Selecting the URL of an item inside a closed folder selects nothing.
    pane.select({deep}, false);
    EXPECT_TRUE(list.selectedURLs().isEmpty());

    // After navigating away and back nothing is open.
    pane.goTo(dir.url("g", true));
    // sub was open on leaving f, so finding it closed on return shows that navigation, unlike a
    // reload, drops the open folders.
    ASSERT_TRUE(listed(pane));
    pane.goTo(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.expandedPaths().isEmpty());
    EXPECT_FALSE(outline->isExpanded(rowNamed(model, "sub")));
}

namespace {

// Counts what the list's model told its view of its top-level rows.
struct ListModelSignals {
    // Rows inside an open folder arrive with a valid parent and are left out, so a test can tell a
    // change inside a folder from one at the top. Moves have a signal of their own in Qt and raise
    // none of these counters.
    explicit ListModelSignals(ListOutlineModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex& parent, int first, int last) {
                             if (!parent.isValid()) inserted += last - first + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex& parent, int first, int last) {
                             if (!parent.isValid()) removed += last - first + 1;
                         });
    }
    int resets = 0, inserted = 0, removed = 0;
};

// Returns the first editor found, shown or not, and null when there is none; callers assert on it
// before they use it.
QLineEdit* renameField(ListViewController& list) {
    const QList<QLineEdit*> fields = list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField"));
    return fields.isEmpty() ? nullptr : fields.first();
}

} // namespace

TEST(ListView, FilesThatMoveUnderADateSortMoveTheirRowsAndKeepSelectionScrollAndTheRenameEditor) {
    // Newest first: a file written to goes to the top, as does a new one.
    test::TempDir dir;
    // Times rise with the number, so newest first puts file2999.txt at row 0 and file1500.txt at
    // row 1499.
    for (int i = 0; i < 3000; ++i)
        setModified(dir.writeFile("f/file" + QByteArray::number(i).rightJustified(4, '0') + ".txt"),
                    1'000'000 + i);
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    pane.session().setOrder({SortKey::modified, false, true});
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    // In name order this file is the last of 3000, so row 0 can be reached only by the new
    // sorting.
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "file2999.txt").row() == 0; }));
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file1500.txt");
    pane.select({chosen}, true);
    ASSERT_GT(scroll->value(), 0);
    list.beginRenaming();
    ASSERT_TRUE(renameField(list));
    QTest::keyClicks(renameField(list), QStringLiteral("typed"));
    const QString typed = renameField(list)->text();

    // A name without a row gives an invalid index, whose row is -1, so a file that has not arrived
    // does not count as being at the top.
    const auto atTop = [&](const char* name) { return rowNamed(model, name).row() == 0; };
    // The selected row moving itself brings the view along to it.
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        bool keepsScroll;
    } steps[] = {
        {"an old file written to", [&] { setModified(dir.path("f/file0100.txt"), 2'000'000); },
         [&] { return atTop("file0100.txt"); }, false},
        {"a new file", [&] { setModified(dir.writeFile("f/new.txt"), 2'000'001); },
         [&] { return atTop("new.txt"); }, true},
        {"the file being renamed written to", [&] { setModified(dir.path("f/file1500.txt"), 2'000'002); },
         [&] { return atTop("file1500.txt"); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ListModelSignals seen(model);
        const int before = scroll->value();
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        EXPECT_EQ(seen.resets, 0);
        // A moved row must not be reported as removed. Insertions are not checked here, as the new
        // file rightly brings one.
        EXPECT_EQ(seen.removed, 0);
        // The view lays the change out on its next turn, following the row
        // being renamed where it moved; asking it for a row's place before
        // then would lay it out at once without following.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        if (step.keepsScroll) {
            EXPECT_EQ(scroll->value(), before);
        }
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        ASSERT_TRUE(renameField(list));
        EXPECT_EQ(renameField(list)->text(), typed);
    }
    // 3000 files and new.txt: the two moves have neither lost nor doubled a row.
    EXPECT_EQ(model.rowCount(), 3001);
    QTest::keyClick(renameField(list), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1; }));
    EXPECT_EQ(pane.renamed.first(), (std::pair<QString, QString>{"file1500.txt", typed}));
}

TEST(ListView, AnOpenFoldersChangesTouchOnlyItsRowsAndMoveThemWhenTheirOrderChanges) {
    test::TempDir dir;
    // The character code sets the time: 'a' is 97, so a.txt gets 1'000'097 and c.txt 1'000'099,
    // which makes c.txt the newest.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        setModified(dir.writeFile(QByteArray("f/sub/") + name), 1'000'000 + name[0]);
    dir.writeFile("f/sub/inner/deep.txt");
    // Set after deep.txt is written, because creating a file in a folder updates the folder's own
    // time.
    setModified(dir.path("f/sub/inner"), 900'000);
    for (int i = 0; i < 40; ++i)
        setModified(dir.writeFile("f/top" + QByteArray::number(i).rightJustified(2, '0') + ".txt"), 500'000 + i);
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    // Newest first, folders first.
    pane.session().setOrder({SortKey::modified, false, true});
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();
    // The only folder, sub, takes row 0 and top39.txt, the newest file, comes next; in name order
    // it would be at row 40.
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "top39.txt").row() == 1; }));
    outline->expand(rowNamed(model, "sub"));
    // A lambda and not a stored index, so that each use finds the row as it stands at that moment.
    const auto sub = [&] { return rowNamed(model, "sub"); };
    ASSERT_TRUE(waitFor([&] { return model.rowCount(sub()) == 4; }));
    outline->expand(rowNamed(model, "inner", sub()));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "inner", sub())) == 1; }));
    // Reads the names in model order, so comparing the list checks both which rows exist and where
    // they are.
    const auto namesInSub = [&] {
        QStringList names;
        for (int row = 0; row < model.rowCount(sub()); ++row)
            names.append(model.itemAt(model.index(row, 0, sub()))->name);
        return names;
    };
    ASSERT_EQ(namesInSub(), (QStringList{"inner", "c.txt", "b.txt", "a.txt"}));
    const QUrl chosen = dir.url("f/sub/b.txt");
    pane.select({chosen}, false);
    const QPersistentModelIndex firstTop = rowNamed(model, "top39.txt");
    // A row that stays is the same row throughout: its folder's rows are not
    // replaced.
    const QPersistentModelIndex kept = rowNamed(model, "b.txt", sub());

    // The lists are cumulative: a.txt at 3'000'000 passes c.txt, then d.txt at 2'000'000 lands
    // between those two, then c.txt goes. inner stays first as a folder, however old it is.
    const struct Step {
        const char* what;
        std::function<void()> change;
        QStringList after;
    } steps[] = {
        {"a file written to moves up", [&] { setModified(dir.path("f/sub/a.txt"), 3'000'000); },
         {"inner", "a.txt", "c.txt", "b.txt"}},
        {"a new file", [&] { setModified(dir.writeFile("f/sub/d.txt"), 2'000'000); },
         {"inner", "a.txt", "d.txt", "c.txt", "b.txt"}},
        {"a file gone", [&] { ASSERT_EQ(::unlink(dir.path("f/sub/c.txt").constData()), 0); },
         {"inner", "a.txt", "d.txt", "b.txt"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ListModelSignals seen(model);
        step.change();
        ASSERT_TRUE(waitFor([&] { return namesInSub() == step.after; }));
        EXPECT_EQ(seen.resets, 0);
        // seen counts top-level rows only, so the row that d.txt adds inside sub must not show up
        // here.
        EXPECT_EQ(seen.inserted + seen.removed, 0);
        ASSERT_TRUE(kept.isValid());
        EXPECT_EQ(model.itemAt(kept)->name, QStringLiteral("b.txt"));
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        EXPECT_TRUE(outline->isExpanded(rowNamed(model, "inner", sub())));
        // Row numbers count siblings under one parent, so rows coming and going inside sub leave
        // this one at 1.
        EXPECT_EQ(firstTop.row(), 1);
    }
}

