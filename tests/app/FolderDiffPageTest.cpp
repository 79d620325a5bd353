/*
 * Tests folder comparison in two layers: the model first, without widgets, then the page that
 * shows it. The shared test class writes real files under a temporary folder, gives them fixed
 * modification times, and stands in for the Trash and the folder chooser. A typical test builds a
 * left and a right tree, compares them, waits for the result, then reads rows, counts, plans or
 * labels. Comparing and applying finish later, through the event loop, so results are read only
 * after a wait. Planning and applying are separate steps: a proposed plan stays pending until it
 * is applied or dropped.
 */
#include "DeskTestSupport.h"
#include "PaneCommandsTestSupport.h"
#include "Tools/Compare/FolderDiffPage.h"
#include "Tools/Compare/FolderDiffRows.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "UndoSteps.h"
#include "WholeControls.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QtTest/QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::test {
namespace {

// The rows in their order, for a range-for.
QList<FolderSync::Row> rowsOf(const FolderSync::Rows& rows) {
    // The rows are copied out by index, using only size() and at(), so the list stays as it was
    // even if the model later compares again.
    QList<FolderSync::Row> list;
    for (qsizetype i = 0; i < rows.size(); ++i)
        list.append(rows.at(i));
    return list;
}

using FolderDiff::Action;
using FolderDiff::Side;
using Filter = FolderDiffModel::Filter;
using D = FolderSync::Difference;

// Each test gets its own trash, chooser answers and file tree. The helpers below build the trees
// and models; a test that needs no widgets can use them alone.
class FolderDiffPageTest : public PaneFileCommandsTest {
protected:
    std::optional<TrashCan> trash;
    QStringList asked; // the chooser's messages
    // What the chooser will return. While it is unset the chooser answers with an empty list,
    // which is how a cancelled panel looks to the model.
    std::optional<QUrl> chosen;
    AnsweringDesk desk;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        // The trash must hold a value before its address is taken on the next line, because the
        // model keeps a plain static pointer into this test object.
        trash = TrashCan::folder(dir.url("Trash", true));
        FolderDiffModel::trash = &*trash;
        // Stands in for the folder panel: it notes the title of each question, so tests can count
        // and read them, and answers at once without opening a window.
        desk.answer = [this](const Desk::FileQuestion& question) {
            asked.append(question.title);
            return chosen ? QList<QUrl>{*chosen} : QList<QUrl>{};
        };
    }
    void TearDown() override {
        // The static pointer would outlive the test object it points into, so it is cleared before
        // that object goes away.
        FolderDiffModel::trash = nullptr;
        PaneFileCommandsTest::TearDown();
    }

    // Files written without a time share one modification time, so two copies with equal content
    // also agree in time. Adding 100 seconds on one side makes that side newer. The access time is
    // left alone by UTIME_OMIT. The ASSERT leaves only this helper, so a failure is recorded but
    // the calling test runs on.
    void file(const QByteArray& path, const QByteArray& content, time_t modified = 1'700'000'000) {
        dir.writeFile(path, content);
        const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // L and R with one item of every kind of difference.
    void fixture() {
        // "newer" and "older" are both five bytes long, so size can't tell these two copies apart;
        // their times, 100 seconds apart, make the left one newer.
        file("L/docs/new.txt", "newer", 1'700'000'100);
        file("R/docs/new.txt", "older");
        file("L/docs/same.txt", "same");
        file("R/docs/same.txt", "same");
        file("L/left-only.txt", "left");
        file("R/right-only.txt", "right");
        file("L/zero", "");
    }
    // A null name leaves that side unset, which is how the tests get a model that isn't ready to
    // compare.
    std::unique_ptr<FolderDiffModel> model(const char* left = "L", const char* right = "R") {
        auto m =
            std::make_unique<FolderDiffModel>(left ? std::optional(dir.url(left, true)) : std::nullopt,
                                              right ? std::optional(dir.url(right, true)) : std::nullopt);
        return m;
    }
    // Starts a comparison and runs until it has landed. The result has to be checked: when it is
    // false, the rows may still be those from before.
    static bool compared(FolderDiffModel& m) {
        m.compare();
        return waitFor([&] { return !m.comparing(); });
    }
    static QList<QString> paths(const FolderSync::Rows& rows) {
        QList<QString> result;
        for (const auto& row : rowsOf(rows))
            result.append(row.path);
        return result;
    }
};

TEST_F(FolderDiffPageTest, SameFolderTwiceKeepsOnlyTheLeft) {
    dir.writeFile("L/a.txt");
    // The two URLs spell the same folder differently, so the match can't be a plain comparison of
    // strings. The right side is dropped, and with one side missing compare() starts nothing and
    // leaves no rows.
    FolderDiffModel m(dir.url("L", true), dir.url("L/./", true));
    EXPECT_TRUE(m.left());
    EXPECT_FALSE(m.right());
    EXPECT_FALSE(m.ready());
    m.compare();
    EXPECT_FALSE(m.comparing());
    EXPECT_TRUE(m.rows().isEmpty());
    EXPECT_TRUE(m.shown().isEmpty());
}

TEST_F(FolderDiffPageTest, ComparesCountsAndFilters) {
    fixture();
    auto m = model();
    ASSERT_TRUE(compared(*m));
    // rows() holds everything found, including the equal pair and the folder both sides share;
    // shown() below is the part that passes the current filter. Both put a folder directly before
    // its contents.
    EXPECT_EQ(paths(m->rows()), (QList<QString>{"docs", "docs/new.txt", "docs/same.txt", "left-only.txt",
                                                "right-only.txt", "zero"}));
    // The shared folder shows only above a shown difference, and no filter counts it.
    EXPECT_EQ(paths(m->shown()),
              (QList<QString>{"docs", "docs/new.txt", "left-only.txt", "right-only.txt", "zero"}));
    // The four differences are the sum of the kinds: left-only.txt and zero on the left,
    // right-only.txt on the right, and docs/new.txt newer on the left. The empty file counts like
    // any other. docs/same.txt is the one equal item, and docs itself is in no count.
    const std::pair<Filter, int> counts[] = {
        {Filter::differences, 4}, {Filter::onlyLeft, 2},  {Filter::onlyRight, 1}, {Filter::leftNewer, 1},
        {Filter::rightNewer, 0},  {Filter::different, 0}, {Filter::same, 1}};
    for (const auto& [filter, count] : counts)
        EXPECT_EQ(m->count(filter), count) << FolderDiffModel::toString(filter).toStdString();
    m->setFilter(Filter::same);
    EXPECT_EQ(paths(m->shown()), (QList<QString>{"docs", "docs/same.txt"}));
    // With no match for this filter even docs disappears, since a shared folder is listed only to
    // give place to an item below it.
    m->setFilter(Filter::rightNewer);
    EXPECT_TRUE(m->shown().isEmpty());
}

TEST_F(FolderDiffPageTest, OnlyTheNewestComparisonLands) {
    // Each folder has a file of its own name, so the final rows tell which comparison they came
    // from: b.txt could only come from the first one, against R.
    file("L/a.txt", "a");
    file("R/b.txt", "b");
    file("R2/c.txt", "c");
    auto m = model();
    m->compare();
    const quint64 first = m->generation();
    // Changing a side starts a comparison by itself, without a call to compare(), while the first
    // may still be running. The generation goes up by exactly one per start, which tells an
    // outdated result from the current one.
    m->set(Side::right, dir.url("R2", true));
    EXPECT_EQ(m->generation(), first + 1);
    EXPECT_TRUE(m->comparing());
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    runFor(100); // the first comparison's result, if late, changes nothing
    EXPECT_EQ(paths(m->rows()), (QList<QString>{"a.txt", "c.txt"}));
}

TEST_F(FolderDiffPageTest, ProposingPlansOverTheChosenRows) {
    fixture();
    auto m = model();
    ASSERT_TRUE(compared(*m));
    // Nothing chosen: the selective actions have nothing to do.
    m->propose(Action::copyToRight);
    // An action with nothing to do is refused with a beep and a status text, and leaves no plan
    // behind that could be applied.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(m->status(), "Nothing to do for that.");
    EXPECT_FALSE(m->pending());
    // Make Right Match Left plans over everything, whatever is chosen or given.
    m->setSelection({"zero"});
    m->propose(Action::makeRightMatchLeft, QSet<QString>{"left-only.txt"});
    ASSERT_TRUE(m->pending());
    EXPECT_EQ(m->status(), "");
    // Three copies go right: docs/new.txt, left-only.txt and zero. Only docs/new.txt has a copy
    // there to replace. right-only.txt has no partner on the left and goes to the Trash;
    // docs/same.txt needs nothing. The selection and the given path would each have allowed just
    // one item.
    EXPECT_EQ(
        m->pending()->plan.summary(),
        "Copies 3 items to the right (1 replaces the copy there, which goes to the Trash). Moves 1 item to "
        "the Trash.");
    // Given paths win over the selection.
    m->propose(Action::copyToRight, QSet<QString>{"left-only.txt"});
    EXPECT_EQ(m->pending()->plan.steps.size(), 1);
    EXPECT_EQ(m->pending()->plan.steps[0].path, "left-only.txt");
    // Without given paths the action falls back to the selection, which is still "zero": paths
    // handed to propose() don't alter it. Each call also replaces the plan that was pending
    // before.
    m->propose(Action::copyToRight);
    EXPECT_EQ(m->pending()->plan.steps[0].path, "zero");
    // A new comparison drops the plan and keeps only chosen paths that still exist.
    m->setSelection({"zero", "left-only.txt"});
    // The file is removed behind the model's back, so only the next comparison can find out that
    // the chosen path is gone.
    ASSERT_EQ(::unlink(dir.path("L/zero").constData()), 0);
    ASSERT_TRUE(compared(*m));
    EXPECT_FALSE(m->pending());
    EXPECT_EQ(m->selection(), QSet<QString>{"left-only.txt"});
    // So does one chosen while it runs.
    m->compare();
    // This selection is set after the comparison has begun. docs/new.txt must survive, so the
    // pruning has to work on the selection as it is when the result lands, not on one remembered
    // from the start.
    m->setSelection({"left-only.txt", "docs/new.txt", "zero"});
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    EXPECT_EQ(m->selection(), (QSet<QString>{"left-only.txt", "docs/new.txt"}));
}

TEST_F(FolderDiffPageTest, ApplyRecordsOneUndoStepAndComparesAgain) {
    fixture();
    auto m = model();
    ASSERT_TRUE(compared(*m));
    // Choosing a shared folder stands for what differs below it: the plan made from "docs" copies
    // docs/new.txt.
    m->setSelection({"docs"});
    m->propose(Action::copyToRight);
    ASSERT_TRUE(m->pending());
    // Taken before apply(), so that the record made by applying can be told from whatever was
    // recorded earlier.
    const OperationRecordPtr before = lastRecord();
    m->apply();
    // The plan is used up as soon as apply() returns, while the copying is still to finish; the
    // status says so until then.
    EXPECT_FALSE(m->pending());
    EXPECT_EQ(m->status(), "Working…");
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    EXPECT_EQ(m->status(), "Done. Undo (Ctrl+Z) puts it all back.");
    // docs still exists on both sides, so pruning alone would have kept it: applying clears the
    // selection.
    EXPECT_TRUE(m->selection().isEmpty());
    EXPECT_EQ(readFile(dir.path("R/docs/new.txt")), "newer");
    EXPECT_EQ(m->count(Filter::leftNewer), 0);
    EXPECT_TRUE(alerts.isEmpty());

    // One undo step must bring back the replaced copy with its old content, not merely remove the
    // new one. Undo also runs in the background, hence the wait.
    test::undoStep(OperationCenter::shared());
    EXPECT_TRUE(waitFor([&] { return readFile(dir.path("R/docs/new.txt")) == "older"; }));
}

TEST_F(FolderDiffPageTest, FailuresAreReportedAndCounted) {
    // A file on the right stands where the left has a folder: nothing can be copied into it.
    file("L/sub/a.txt", "a");
    // Two of the three chosen files lie under sub and must fail, while fine.txt has to be copied
    // all the same: a failed item doesn't stop the others.
    file("L/sub/b.txt", "b");
    file("L/fine.txt", "fine");
    file("R/sub", "a file");
    auto m = model();
    ASSERT_TRUE(compared(*m));
    m->setSelection({"sub/a.txt", "sub/b.txt", "fine.txt"});
    m->propose(Action::copyToRight);
    ASSERT_TRUE(m->pending());
    m->apply();
    // Waits for the start of the text only, since the ending depends on the number of problems; a
    // wrong count then fails in the next check with both texts shown.
    ASSERT_TRUE(waitFor([&] { return m->status().startsWith("Done"); }));
    EXPECT_EQ(m->status(), "Done, with 2 problems (see Edit › Show Problems).");
    EXPECT_EQ(readFile(dir.path("R/fine.txt")), "fine");
    // Both failures are gathered into a single alert, although the status counts them separately.
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(FolderDiffModel::doneText(1), "Done, with 1 problem (see Edit › Show Problems).");
    EXPECT_EQ(FolderDiffModel::doneText(0), "Done. Undo (Ctrl+Z) puts it all back.");
}

TEST_F(FolderDiffPageTest, ChoosingSwappingAndItemURLs) {
    fixture();
    // Only the left side is set, so the message for the right side can name the folder it will be
    // compared with.
    auto m = model("L", nullptr);
    EXPECT_EQ(m->chooseMessage(Side::left), "Choose the folder for the left side.");
    EXPECT_EQ(m->chooseMessage(Side::right), "Choose the folder to compare with “L”.");
    // Cancelling the panel changes nothing.
    m->choose(Side::right);
    EXPECT_FALSE(m->right());
    // From here on the chooser returns R. Choosing it completes the pair, and the comparison
    // starts without a call to compare().
    chosen = dir.url("R", true);
    m->choose(Side::right);
    ASSERT_TRUE(m->ready());
    // One question was cancelled and one answered. Asking for the message text alone, as above,
    // opens no chooser and adds nothing here.
    EXPECT_EQ(asked.size(), 2);
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    FolderSync::Row rightOnly;
    for (const auto& row : rowsOf(m->rows()))
        if (row.path == u"right-only.txt") rightOnly = row;
    // An item has a URL only on the side where it exists, so callers must check the result before
    // using it.
    EXPECT_FALSE(m->url(rightOnly, Side::left));
    EXPECT_EQ(FileUrl::path(*m->url(rightOnly, Side::right)), dir.path("R/right-only.txt"));

    m->swapSides();
    EXPECT_EQ(FileUrl::path(*m->left()), dir.path("R"));
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    // After the swap right-only.txt is the one item found only on the left; before it there were
    // two, left-only.txt and zero.
    EXPECT_EQ(m->count(Filter::onlyLeft), 1);
}

// --- The page ---

QLabel* labelNamed(QWidget* page, const char* name) {
    // Finds a label by its object name, so these names are part of what the tests rely on.
    // findChild gives null for an unknown name, and callers read the result directly.
    return page->findChild<QLabel*>(QString::fromLatin1(name));
}

TEST_F(FolderDiffPageTest, PlaceholderUntilBothSidesAreSet) {
    dir.makeFolder("L");
    // release() gives the model up to the view, so the test must not delete it; later it is
    // reached through view.model().
    FolderDiffView view(model("L", nullptr).release());
    view.resize(800, 600);
    view.show();
    EXPECT_EQ(labelNamed(&view, "PlaceholderText")->text(), "Choose a folder to compare with “L”.");
    auto* rightChip = view.findChild<QWidget*>(QStringLiteral("RightSide"));
    EXPECT_EQ(rightChip->findChild<QLabel*>(QStringLiteral("SideName"))->text(), "Choose a folder…");
    EXPECT_EQ(rightChip->findChild<QLabel*>(QStringLiteral("SidePath"))->text(), "Right side");
    // The button asks for the side that is still missing, here the right. The chooser has no
    // answer set, so the side stays empty and comparing again stays disabled.
    view.findChild<QPushButton*>(QStringLiteral("ChooseFolder"))->click();
    EXPECT_EQ(asked, (QStringList{"Choose the folder to compare with “L”."}));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("CompareAgain"))->isEnabled());

    // Now the left side is the empty one. The placeholder can no longer say "compare with", and
    // the button asks for the left folder.
    view.model()->swapSides();
    EXPECT_EQ(labelNamed(&view, "PlaceholderText")->text(), "Choose two folders to compare.");
    view.findChild<QPushButton*>(QStringLiteral("ChooseFolder"))->click();
    EXPECT_EQ(asked.last(), "Choose the folder for the left side.");
}

TEST_F(FolderDiffPageTest, MatchingFoldersSayHowManyItemsAreTheSame) {
    const struct {
        QList<QByteArray> files;
        const char* detail;
    } cases[] = {
        {{"a.txt", "b.txt"}, "2 items are the same on both sides."},
        {{"a.txt"}, "1 item is the same on both sides."},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps the files of the first out of the second, where they
        // would raise the count from 1 to 2.
        TempDir local;
        // Equal copies: the same bytes and the same time to the nanosecond.
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        for (const QByteArray& name : c.files)
            for (const QByteArray side : {"L/", "R/"})
                ASSERT_EQ(utimensat(AT_FDCWD, local.writeFile(side + name, name).constData(), times, 0), 0);
        FolderDiffView view(new FolderDiffModel(local.url("L", true), local.url("R", true)));
        // The view has to be shown, because isVisible() on a child label is false as long as its
        // window is hidden.
        view.show();
        ASSERT_TRUE(compared(*view.model()));
        EXPECT_EQ(labelNamed(&view, "NothingTitle")->text(), "The folders match.");
        EXPECT_EQ(labelNamed(&view, "NothingDetail")->text(), c.detail);
        EXPECT_TRUE(labelNamed(&view, "NothingDetail")->isVisible());
        // The "Same" chip is live, "Different" is not; "All differences" always is.
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("Filter-same"))->isEnabled());
        EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("Filter-different"))->isEnabled());
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("Filter-differences"))->isEnabled());
    }
}

// The sides and the rows show names as written: never as markup, with
// control characters, direction overrides and bytes that are no UTF-8 as marks.
TEST_F(FolderDiffPageTest, HostileNamesShowAsMarks) {
    // The right name is written as two literals because a hex escape takes every hex digit that
    // follows: joined, the "c" of "cod" would become part of \xae.
    const QByteArray left = "<b>L\x1b[2J", right = "R\xe2\x80\xae"
                                                   "cod.exe";
    // The name is legal on disk but holds a line feed and a byte that can't occur in UTF-8. Both
    // sides use the same bytes, so the two files pair up into one row.
    file(left + "/a\nb\xff.txt", "left");
    file(right + "/a\nb\xff.txt", "right", 1'700'000'100);
    FolderDiffView view(new FolderDiffModel(dir.url(left, true), dir.url(right, true)));
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(compared(*view.model()));
    for (const auto& [side, shown] : {std::pair{"LeftSide", QStringLiteral("<b>L\u241B[2J")},
                                      std::pair{"RightSide", QStringLiteral("R\u27E8RLO\u27E9cod.exe")}}) {
        auto* name = view.findChild<QWidget*>(QString::fromLatin1(side))
                         ->findChild<QLabel*>(QStringLiteral("SideName"));
        // A QLabel left to guess the format could take "<b>" for rich text and hide it; plain text
        // is what makes the tag show as characters.
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        EXPECT_EQ(name->text(), shown);
    }
    QTreeView* list = view.list();
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, FolderDiffRows::item).data().toString(),
              QStringLiteral("a\u240Ab\uFFFD.txt"));
    EXPECT_EQ(list->model()->index(0, FolderDiffRows::item).data(Qt::ToolTipRole).toString(),
              QStringLiteral("a\u240Ab\uFFFD.txt"));
}

// Each side's card keeps its folder's name a gap away from its letter badge
// and shows the name and the path whole in height, in a small window and a
// large one.
TEST_F(FolderDiffPageTest, SideCardsKeepTheirNamesClearOfTheBadge) {
    dir.makeFolder("Left folder");
    dir.makeFolder("Right folder");
    FolderDiffView view(new FolderDiffModel(dir.url("Left folder", true), dir.url("Right folder", true)));
    // The same view is resized and compared again, so the second size also checks that the cards
    // are laid out anew.
    for (const QSize size : {QSize(800, 600), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        view.show();
        ASSERT_TRUE(compared(*view.model()));
        for (const char* side : {"LeftSide", "RightSide"}) {
            auto* chip = view.findChild<QWidget*>(QString::fromLatin1(side));
            ASSERT_TRUE(chip);
            for (const char* part : {"SideName", "SidePath"}) {
                QLabel* label = chip->findChild<QLabel*>(QString::fromLatin1(part));
                ASSERT_TRUE(label);
                // The badge is painted 10 to 30 points in.
                EXPECT_GE(label->x(), 30 + 8) << side << " " << part;
                // A label lower than its font's line height would cut the letters, and one
                // reaching past the card would be clipped by it, so both are checked.
                EXPECT_GE(label->height(), label->fontMetrics().height()) << side << " " << part;
                EXPECT_GE(label->y(), 0) << side << " " << part;
                EXPECT_LE(label->geometry().bottom(), chip->height()) << side << " " << part;
            }
        }
    }
}

TEST_F(FolderDiffPageTest, RowsSelectionAndConfirmation) {
    fixture();
    FolderDiffView view(model().release());
    view.resize(900, 600);
    view.show();
    FolderDiffModel* m = view.model();
    ASSERT_TRUE(compared(*m));
    QTreeView* list = view.list();
    // The rows are docs, docs/new.txt, left-only.txt, right-only.txt and zero, in that order, and
    // the indexes below count on it. The list is flat: docs/new.txt is a row of its own, and its
    // depth of 1 is only a role used for indenting.
    ASSERT_EQ(list->model()->rowCount(), 5);
    // The shared folder: semibold, no badge; items below it indented.
    const QModelIndex docs = list->model()->index(0, FolderDiffRows::item);
    EXPECT_TRUE(docs.data(FolderDiffRows::sharedRole).toBool());
    EXPECT_FALSE(list->model()->index(0, FolderDiffRows::status).data().isValid());
    EXPECT_EQ(list->model()->index(1, FolderDiffRows::item).data(FolderDiffRows::depthRole).toInt(), 1);
    EXPECT_EQ(list->model()->index(1, FolderDiffRows::status).data().toString(), "Newer left");
    // "zero": no item on the right; its left side is empty.
    const int zero = 4;
    EXPECT_EQ(list->model()->index(zero, FolderDiffRows::rightSide).data().toString(), "—");
    EXPECT_TRUE(
        list->model()->index(zero, FolderDiffRows::leftSide).data().toString().startsWith("Zero bytes · "));

    auto* status = labelNamed(&view, "StatusText");
    EXPECT_EQ(status->text(), "Select items to act on them");
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("CopyToRight"))->isEnabled());
    // Matching one side to the other works on everything, so it needs no selection, unlike
    // copying.
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("MakeRightMatchLeft"))->isEnabled());
    list->selectAll();
    EXPECT_EQ(status->text(), "5 selected");
    // The shared folder counts as a selected row too. The selection made in the list reaches the
    // model at once, with no wait.
    EXPECT_EQ(m->selection().size(), 5);
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("CopyToRight"))->isEnabled());

    // Row menus: a row outside the selection acts on itself alone.
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(m->selection(), QSet<QString>{"left-only.txt"});
    EXPECT_EQ(view.menuPaths("zero"), QSet<QString>{"zero"});
    EXPECT_EQ(view.menuPaths("left-only.txt"), QSet<QString>{"left-only.txt"});
    // The caller owns the returned menu, and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(view.menu("right-only.txt"));
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.append(action->text() + (action->isEnabled() ? "" : " (off)"));
    // right-only.txt has nothing on the left, so copying to the right is listed but off, and only
    // its right copy can be shown in a folder.
    EXPECT_EQ(titles, (QStringList{"Copy to Right → (off)", "← Copy to Left", "Move Extra to Trash",
                                   "Show Right in Folder"}));

    // Propose from the bar, then Escape cancels and Return applies.
    view.findChild<QPushButton*>(QStringLiteral("CopyToRight"))->click();
    ASSERT_TRUE(m->pending());
    auto* bottom = view.findChild<QWidget*>(QStringLiteral("Confirming"));
    EXPECT_TRUE(bottom->isVisible());
    EXPECT_EQ(labelNamed(&view, "Summary")->text(), "Copies 1 item to the right.");
    // The keys go to the list, where the focus is after choosing rows, so the page has to act on
    // them from there.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(m->pending());
    EXPECT_FALSE(exists(dir.path("R/left-only.txt")));
    // Escape dropped the plan but not the selection, so the same button proposes left-only.txt
    // again without choosing it anew.
    view.findChild<QPushButton*>(QStringLiteral("CopyToRight"))->click();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(m->pending());
    // The copied file appears before the comparison that follows has ended, and the final status
    // is read only after both.
    ASSERT_TRUE(waitFor([&] { return exists(dir.path("R/left-only.txt")) && !m->comparing(); }));
    EXPECT_EQ(status->text(), "Done. Undo (Ctrl+Z) puts it all back.");
}

// The confirmation says when a copy would replace a newer one.
TEST_F(FolderDiffPageTest, TheConfirmationCountsNewerCopiesItReplaces) {
    // Making the right match the left replaces both files there. For notes.txt the right copy is
    // 100 seconds newer than its replacement, for plan.txt it is older, so the summary must say 2
    // replaced but only 1 newer.
    file("L/notes.txt", "older notes", 1'700'000'000);
    file("R/notes.txt", "newer notes!", 1'700'000'100);
    file("L/plan.txt", "newer plan", 1'700'000'100);
    file("R/plan.txt", "older plan!", 1'700'000'000);
    FolderDiffView view(model().release());
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(compared(*view.model()));
    view.findChild<QPushButton*>(QStringLiteral("MakeRightMatchLeft"))->click();
    ASSERT_TRUE(view.model()->pending());
    EXPECT_EQ(labelNamed(&view, "Summary")->text(),
              "Copies 2 items to the right (2 replace the copies there, which go to the Trash). 1 replaced "
              "copy is newer than the one replacing it.");
}

TEST_F(FolderDiffPageTest, ShowOpensThePageOverThePane) {
    fixture();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("L", true));
    settle();
    // Opening the page starts the comparison itself, and the returned model is the one current()
    // gives until the tool closes.
    FolderDiffModel* m = FolderDiffPage::show(dir.url("L", true), dir.url("R", true), window->folder());
    ASSERT_TRUE(m);
    EXPECT_EQ(FolderDiffPage::current(), m);
    EXPECT_TRUE(m->comparing());
    ASSERT_TRUE(waitFor([&] { return !m->comparing(); }));
    auto* view = window->window()->findChild<FolderDiffView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->list()->model()->rowCount(), 5);
    ToolWindow::close(FolderDiffPage::toolIdentifier);
    settle();
    EXPECT_TRUE(waitFor([&] { return !FolderDiffPage::current(); }));
    // This flag and the saved defaults are shared by the whole process and outlast the test, so
    // the flag is set back and the key removed once the window has closed.
    WindowState::frozen = true;
    window->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}

// On a narrow page, as in a small window, every filter chip shows whole
// inside the page, the chips taking more lines.
TEST_F(FolderDiffPageTest, FilterChipsShowWholeWhenNarrow) {
    fixture();
    FolderDiffView view(model().release());
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(compared(*view.model()));
    for (const int width : {900, 500}) {
        SCOPED_TRACE(width);
        view.resize(width, 600);
        // The layout reacts to the new size through events, so these must run before any chip's
        // position is read.
        QCoreApplication::processEvents();
        // A minimum width in the layout could keep the view wider than asked, and the narrow case
        // would then prove nothing.
        ASSERT_EQ(view.width(), width);
        for (Filter filter : FolderDiffModel::allFilters) {
            // Chips are found by the filter's own text, as in "Filter-same", so a filter added to
            // allFilters is checked here without further change and must have a chip.
            auto* chip = view.findChild<QAbstractButton*>(QStringLiteral("Filter-") +
                                                          FolderDiffModel::toString(filter));
            ASSERT_TRUE(chip);
            EXPECT_EQ(cutControl(&view, chip), "");
        }
    }
}

} // namespace
} // namespace kestrove::test
