// The Edit Pages model: selection by clicks, moving, turning, removing and
// repeating page slots, the summary line, and saves that become one undoable
// operation (PDFs made here).
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Pdf/EditPagesModel.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"
#include "PdfTestFixtures.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Slot = PdfPagesModel::Slot;

namespace {

// The slots as "1 2 3'": source page numbers, a ' for each turn of 90.
QString layout(const PdfPagesModel& model) {
    // Slots come out in their current order. The source counts from 0, so 1 is added, and the
    // division turns degrees into marks: source 2 turned by 270 reads 3''' .
    QStringList parts;
    for (const Slot& slot : model.slots())
        parts.append(QString::number(slot.source + 1) + QString(slot.turn / 90, u'\''));
    return parts.join(u' ');
}

// Goes from slot positions to source page numbers, so after a move the result tells which pages
// are selected and not where they now stand. A page and its copy give the same number.
QList<int> selectedPages(const PdfPagesModel& model) {
    QList<int> pages;
    for (int index : model.selectedIndexes())
        pages.append(model.slots().at(index).source + 1);
    return pages;
}

// Selects the slots at these positions, as Ctrl-clicks after a plain click on the first.
void select(PdfPagesModel& model, std::initializer_list<int> positions) {
    // The plain click drops whatever was selected before, and the Ctrl-clicks add to it. The
    // positions must exist and differ, since a second Ctrl-click on a slot would take it out
    // again.
    bool first = true;
    for (int position : positions) {
        model.click(model.slots().at(position), !first, false);
        first = false;
    }
}

// The tests that use this address hand the model a page count and don't save, so no such file has
// to exist.
QUrl anyUrl() {
    return QUrl(QStringLiteral("file:///nowhere/Report.pdf"));
}

} // namespace

TEST(EditPagesModel, ClicksSelectWithCtrlAndShiftFromTheAnchor) {
    PdfPagesModel model(anyUrl(), 6);
    // A copy, so the slots and their ids can still be named after later clicks.
    const QList<Slot> slots = model.slots();
    model.click(slots[1], false, false);
    model.click(slots[4], false, true);
    // The plain click set the anchor at index 1, and Shift fills up to index 4, which is pages 2
    // to 5.
    EXPECT_EQ(selectedPages(model), QList<int>({2, 3, 4, 5}));
    // Backwards from the same anchor; the previous range is dropped.
    model.click(slots[0], false, true);
    EXPECT_EQ(selectedPages(model), QList<int>({1, 2}));
    // Shift wins over Ctrl.
    model.click(slots[3], true, true);
    // The anchor is still index 1, so the range is pages 2 to 4. Had Ctrl won, page 4 would have
    // joined pages 1 and 2.
    EXPECT_EQ(selectedPages(model), QList<int>({2, 3, 4}));

    // Ctrl on a selected page takes it out and makes it the anchor.
    model.click(slots[3], true, false);
    EXPECT_EQ(selectedPages(model), QList<int>({2, 3}));
    EXPECT_EQ(model.anchor(), slots[3].id);
    // Shift now counts from index 3, although that slot is not selected itself, and the range to
    // index 5 replaces pages 2 and 3.
    model.click(slots[5], false, true);
    EXPECT_EQ(selectedPages(model), QList<int>({4, 5, 6}));

    // Select All keeps the anchor; after Start Over the anchor's slot is gone
    // and Shift selects the clicked page alone.
    model.selectAll();
    EXPECT_EQ(model.selection().size(), 6);
    EXPECT_EQ(model.anchor(), slots[3].id);
    model.reset();
    EXPECT_TRUE(model.selection().isEmpty());
    // The slot is read from the model again because the copy above holds the ids from before the
    // reset.
    model.click(model.slots()[2], false, true);
    EXPECT_EQ(selectedPages(model), QList<int>({3}));
}

TEST(EditPagesModel, NudgeMovesTheSelectionOnePlaceOrNothing) {
    struct Case {
        std::initializer_list<int> selected;
        int by;
        const char* expected;
    };
    // With {1, 3} moved by 1, page 2 changes places with page 3 and page 4 with page 5, giving 1 3
    // 2 5 4. In {0, 3} page 4 has room to move, yet stays because page 1 has none.
    const Case cases[] = {
        {{1}, -1, "2 1 3 4 5"},
        {{1, 2}, -1, "2 3 1 4 5"},      // a block moves as a block
        {{0, 3}, -1, "1 2 3 4 5"},      // the first page selected: nothing moves at all
        {{4}, 1, "1 2 3 4 5"},          // the last page selected: nothing moves
        {{1, 3}, 1, "1 3 2 5 4"},
        {{1}, 0, "1 2 3 4 5"},
    };
    for (const Case& c : cases) {
        PdfPagesModel model(anyUrl(), 5);
        select(model, c.selected);
        // The selection is held as slot ids, not positions, so it has to be the same set after the
        // slots have moved.
        const QSet<QUuid> before = model.selection();
        model.nudge(c.by);
        EXPECT_EQ(layout(model), QString::fromLatin1(c.expected)) << c.expected;
        EXPECT_EQ(model.selection(), before);
    }
    PdfPagesModel none(anyUrl(), 3);
    none.nudge(1);
    EXPECT_EQ(layout(none), "1 2 3");
}

TEST(EditPagesModel, TurnsStayWithinAFullCircle) {
    PdfPagesModel model(anyUrl(), 3);
    select(model, {1});
    // From 0 a turn to the left wraps to 270 instead of giving -90, which layout() could not write
    // as marks.
    model.turn(-90);
    EXPECT_EQ(model.slots()[1].turn, 270);
    model.turn(90);
    // The turn before this loop went from 270 to 0, so four more quarter turns end at 0 again.
    for (int i = 0; i < 4; ++i)
        model.turn(90);
    EXPECT_EQ(model.slots()[1].turn, 0);
    // What counts is the result, not the history: turns that cancel out leave nothing to save.
    EXPECT_TRUE(model.isUnchanged());
    EXPECT_EQ(model.summary(), "3 pages · drag to reorder, select to turn or remove");
}

TEST(EditPagesModel, RemoveKeepsAtLeastOnePage) {
    PdfPagesModel one(anyUrl(), 1);
    EXPECT_EQ(one.summary(), "1 page · drag to reorder, select to turn or remove");
    one.selectAll();
    one.remove();
    EXPECT_EQ(one.error(), "A PDF needs at least one page. Keep one, or move the file to the Trash instead.");
    // The refusal takes nothing away, neither the page nor its selection, so the user can correct
    // the choice.
    EXPECT_EQ(one.slots().size(), 1);
    EXPECT_EQ(one.selection().size(), 1);

    PdfPagesModel model(anyUrl(), 4);
    select(model, {0, 2});
    model.remove();
    EXPECT_EQ(layout(model), "2 4");
    EXPECT_TRUE(model.selection().isEmpty());
    EXPECT_FALSE(model.error());
}

TEST(EditPagesModel, RepeatAddsCopiesAfterTheirPagesAndSelectsOnlyThem) {
    PdfPagesModel model(anyUrl(), 4);
    select(model, {0, 2});
    // Turned before repeating, so the layout shows that a copy takes over the turn of its page.
    model.turn(90);
    const QList<Slot> before = model.slots();
    model.duplicate();
    EXPECT_EQ(layout(model), "1' 1' 2 3' 3' 4");
    // Pages 1 and 3 stood at 0 and 2. The first copy pushes page 3 on to index 3, so the copies
    // are at 1 and 4.
    EXPECT_EQ(model.selectedIndexes(), QList<int>({1, 4}));
    // A copy needs an id of its own, or selecting it would select its original as well.
    EXPECT_NE(model.slots()[1].id, before[0].id);
    EXPECT_EQ(model.slots()[0], before[0]);

    PdfPagesModel none(anyUrl(), 2);
    none.duplicate();
    EXPECT_EQ(layout(none), "1 2");
    EXPECT_TRUE(none.selection().isEmpty());
}

TEST(EditPagesModel, DraggingLandsAfterTheTargetForwardAndBeforeItBackward) {
    struct Case {
        std::initializer_list<int> selected;
        int dragged;
        int over;
        const char* expected;
    };
    // Page 1 dragged forward over page 3 lands behind it, and page 5 dragged back over page 2
    // lands in front of it. With nothing selected the dragged page moves alone.
    const Case cases[] = {
        {{}, 0, 2, "2 3 1 4 5"},
        {{}, 4, 1, "1 5 2 3 4"},
        {{1, 2}, 2, 4, "1 4 5 2 3"}, // the selection moves with the dragged page
        {{1, 2}, 1, 2, "1 2 3 4 5"}, // over another selected page: nothing
        {{}, 3, 3, "1 2 3 4 5"},
    };
    for (const Case& c : cases) {
        PdfPagesModel model(anyUrl(), 5);
        if (c.selected.size() > 0) select(model, c.selected);
        const QList<Slot> slots = model.slots();
        model.move(slots[c.dragged].id, slots[c.over].id);
        EXPECT_EQ(layout(model), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(EditPagesModel, SummaryCountsTheNetChange) {
    PdfPagesModel model(anyUrl(), 10);
    EXPECT_EQ(model.summary(), "10 pages · drag to reorder, select to turn or remove");
    select(model, {0});
    model.nudge(1);
    // A move changes neither the number of pages nor a turn, so there is no count to show, just
    // that the plan is unsaved.
    EXPECT_EQ(model.summary(), "10 pages — not saved yet");
    // After the nudge the order starts 2 1 3 4 5, so this takes out pages 4 and 5, and the turn
    // below falls on page 2.
    select(model, {3, 4});
    model.remove();
    select(model, {0});
    model.turn(90);
    EXPECT_EQ(model.summary(), "8 pages · 2 taken out · 1 turned — not saved yet");
    select(model, {1, 2});
    model.duplicate();
    // Two copies make up for the two removed pages, so neither is mentioned, although pages 4 and
    // 5 are still gone.
    EXPECT_EQ(model.summary(), "10 pages · 1 turned — not saved yet");
    select(model, {0, 1, 2});
    model.duplicate();
    // The three slots repeated are the turned page 2 and both page 1 slots. That makes 13 against
    // 10 in the file, and the copy of page 2 is the second turned one.
    EXPECT_EQ(model.summary(), "13 pages · 3 added · 2 turned — not saved yet");
    model.reset();
    EXPECT_EQ(model.summary(), "10 pages · drag to reorder, select to turn or remove");
}

namespace {

// Members are destroyed in reverse order, so the center goes before the trash its hooks point to.
// Keep the trash declared first.
class EditPagesSaveTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
    std::unique_ptr<OperationCenter> center;

    void SetUp() override {
        ASSERT_TRUE(writePdf(dir.path("Report.pdf"), 4));
        OperationCenter::Hooks hooks;
        hooks.trash = &trash;
        hooks.endToEnd = true;
        center = std::make_unique<OperationCenter>(hooks);
        // These are static pointers that outlast a test, so TearDown has to clear them before the
        // center and the trash are destroyed.
        PdfActions::centerOverride = center.get();
        PdfActions::trashOverride = &trash;
    }
    void TearDown() override {
        PdfActions::centerOverride = nullptr;
        PdfActions::trashOverride = nullptr;
    }
    std::unique_ptr<PdfPagesModel> open() {
        return std::make_unique<PdfPagesModel>(dir.url("Report.pdf"), PdfTools::openForDrawing(dir.url("Report.pdf")));
    }
    static bool save(PdfPagesModel& model, bool asCopy) {
        // Empty until the callback has run, which keeps a save that failed apart from one that has
        // not ended. The callback is set before save() starts so that the end can't be missed.
        std::optional<bool> ended;
        model.onSaved = [&](bool ok) { ended = ok; };
        model.save(asCopy);
        // Expects a save that really starts. One with nothing to write doesn't become busy and has
        // to be called on the model directly.
        EXPECT_TRUE(model.busy());
        EXPECT_TRUE(waitFor([&] { return ended.has_value(); }));
        EXPECT_FALSE(model.busy());
        return ended.value_or(false);
    }
    QList<QByteArray> trashed() const { return namesIn(trashDir.path("Trash")); }
};

} // namespace

TEST_F(EditPagesSaveTest, SaveAsCopyWritesTheEditedPagesBesideTheFile) {
    auto model = open();
    ASSERT_EQ(model->pageCount(), 4);
    // Drawn on the model's worker: a null image until it is ready, then kept.
    QList<int> ready;
    // The signal carries the source page, not a slot position, so it stays right when slots are
    // moved or repeated.
    QObject::connect(model.get(), &PdfPagesModel::thumbnailReady, [&](int source) { ready.append(source); });
    EXPECT_TRUE(model->thumbnail(0).isNull());
    EXPECT_TRUE(model->thumbnail(0).isNull()); // asked again while drawing: drawn once
    ASSERT_TRUE(waitFor([&] { return !ready.isEmpty(); }));
    EXPECT_EQ(ready, QList<int>{0});
    EXPECT_FALSE(model->thumbnail(0).isNull());
    // The file has four pages, so index 9 has no picture, and asking for it must do no harm.
    EXPECT_TRUE(model->thumbnail(9).isNull());

    QUndoStack& undo = center->undoManager();
    const int steps = undo.count();
    model->save(true); // unchanged: nothing
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(undo.count(), steps);

    // Page 4 moves ahead of page 3 and stays selected, so the turn falls on it. Repeating page 1
    // then gives 1 1 2 4 3, with the turned page at index 3.
    select(*model, {3});
    model->nudge(-1);
    model->turn(90);
    select(*model, {0});
    model->duplicate();
    ASSERT_TRUE(save(*model, true));
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"Report (edited).pdf", "Report.pdf"}));
    EXPECT_EQ(sourcePages(dir.path("Report (edited).pdf")), QList<int>({1, 1, 2, 4, 3}));
    EXPECT_EQ(pagesOf(dir.path("Report (edited).pdf")).at(3).rotate, 90);
    EXPECT_EQ(sourcePages(dir.path("Report.pdf")), QList<int>({1, 2, 3, 4}));
    EXPECT_EQ(undo.count(), steps + 1);

    // The next copy takes the next free name.
    ASSERT_TRUE(save(*model, true));
    EXPECT_TRUE(exists(dir.path("Report (edited) 2.pdf")));

    test::undoStep(*center);
    EXPECT_FALSE(exists(dir.path("Report (edited) 2.pdf")));
    EXPECT_TRUE(exists(dir.path("Report (edited).pdf")));
}

TEST_F(EditPagesSaveTest, SaveReplacesTheFileAndOneUndoBringsItBack) {
    auto model = open();
    select(*model, {0, 1});
    model->remove();
    ASSERT_TRUE(save(*model, false));
    EXPECT_EQ(sourcePages(dir.path("Report.pdf")), QList<int>({3, 4}));
    // The file that was replaced is in the Trash, which is where its four pages can come back
    // from.
    EXPECT_EQ(trashed().size(), 1);
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"Report.pdf"}));

    test::undoStep(*center);
    EXPECT_EQ(sourcePages(dir.path("Report.pdf")), QList<int>({1, 2, 3, 4}));
}

TEST_F(EditPagesSaveTest, FailedSaveKeepsThePageOpenWithTheReason) {
    auto model = open();
    select(*model, {0});
    model->remove();
    // The file has fewer pages than the plan asks for by the time it is saved.
    ASSERT_TRUE(writePdf(dir.path("Report.pdf"), 2));
    QUndoStack& undo = center->undoManager();
    const int steps = undo.count();
    // The plan still wants pages 2, 3 and 4, but the file now ends at page 2.
    EXPECT_FALSE(save(*model, false));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->contains(QStringLiteral("Report.pdf"))) << model->error()->toStdString();
    // The plan keeps its three slots, and the file, the Trash and the undo stack are as they were
    // before the attempt.
    EXPECT_EQ(model->slots().size(), 3);
    EXPECT_EQ(undo.count(), steps);
    EXPECT_EQ(sourcePages(dir.path("Report.pdf")), QList<int>({1, 2}));
    EXPECT_TRUE(trashed().isEmpty());
}
