// The organise page bound to a real organise centre on a fixture folder:
// the page follows the centre, its boxes reach the centre's unticked set,
// the sheet starts the run and Undo puts the files back.
#include "Tools/Organize/OrganizePage.h"

#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "DeskTestSupport.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"
#include "Tools/Organize/OrganizeConfirmSheet.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

class OrganizePageCentreTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrganizeJournal::setDirectory(dir.path(".journal"));
        OperationCenter::Hooks hooks;
        hooks.ask = [](const OperationCenter::Question&) { return 0; };
        hooks.addProblems = [this](const QList<OperationRecord::Failure>& list, const QString&,
                                   const OperationCenter::RetryMaker&) { problems += list; };
        hooks.trash = &trash;
        const QUrl store = dir.url(".undo.json");
        hooks.makeUndoStore = [store] { return std::make_unique<UndoStore>(true, store); };
        hooks.endToEnd = true;
        operations = std::make_unique<OperationCenter>(hooks);
        OrganizeCenter::Hooks organize;
        organize.operations = operations.get();
        organize.isInUse = [](const QString&) { return false; };
        // Files written just now are not "just changed" an hour later.
        organize.now = [] { return Date::now().addingSeconds(3600); };
        center = std::make_unique<OrganizeCenter>(organize);
        view.reset(OrganizePage::make(*center));
    }
    void TearDown() override {
        view.reset();
        center.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OrganizeJournal::setDirectory(std::nullopt);
    }
    // Waits until the centre is idle with a plan and the page has redrawn.
    void settle() {
        ASSERT_TRUE(
            test::waitFor([&] { return center->plan() && !center->loading() && !center->organizing(); }));
        QCoreApplication::processEvents();
        view->refresh();
    }
    Tick* allFilesTick() const {
        QWidget* row = view->findChild<QWidget*>(QStringLiteral("organizeAllFilesRow"));
        return row ? row->findChild<Tick*>() : nullptr;
    }

    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    std::unique_ptr<OperationCenter> operations;
    std::unique_ptr<OrganizeCenter> center;
    std::unique_ptr<OrganizeView> view;
    QList<OperationRecord::Failure> problems;
};

} // namespace

TEST_F(OrganizePageCentreTest, ThePageFollowsTheCentreFromPlanToRunToUndo) {
    dir.writeFile("Box/a.jpg", "a");
    dir.writeFile("Box/b.pdf", "b");
    center->setFolder(dir.url("Box", true));
    settle();
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Organize \u201CBox\u201D"));
    EXPECT_EQ(OrganizeView::headline(view->state()).title, QStringLiteral("2 files into 2 folders"));
    EXPECT_EQ(view->organizeButton()->text(), QStringLiteral("Organize 2 Files\u2026"));

    // Unticking everything through the page empties the plan; ticking brings it back.
    ASSERT_TRUE(allFilesTick());
    allFilesTick()->click();
    EXPECT_EQ(center->unticked().size(), 2);
    settle();
    EXPECT_FALSE(view->organizeButton()->isEnabled());
    EXPECT_EQ(view->organizeButton()->text(), QStringLiteral("Organize"));
    allFilesTick()->click();
    EXPECT_TRUE(center->unticked().isEmpty());
    settle();
    ASSERT_TRUE(view->organizeButton()->isEnabled());

    // Organize asks first; the sheet's Organize runs the plan.
    view->organizeButton()->click();
    ASSERT_TRUE(view->sheet());
    view->sheet()->findChild<OrganizeConfirmSheet*>()->organizeButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return center->outcome().has_value() && !center->organizing(); }));
    settle();
    EXPECT_EQ(test::readFile(dir.path("Box/Pictures/a.jpg")), "a");
    EXPECT_EQ(test::readFile(dir.path("Box/Documents/b.pdf")), "b");
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(view->statusLabel()->text(), center->outcome()->text);
    ASSERT_FALSE(view->undoButton()->isHidden());

    view->undoButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return test::namesIn(dir.path("Box")).contains("a.jpg"); }));
    // The undo ends on a worker; the page says so once it has.
    ASSERT_TRUE(test::waitFor([&] { return view->undoButton()->isHidden(); }));
    settle();
    EXPECT_EQ(test::readFile(dir.path("Box/b.pdf")), "b");
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Every file is back where it was."));
    EXPECT_TRUE(view->undoButton()->isHidden());
}

// Under "Also sort files inside folders" the page counts the folders left
// alone only once the scan has counted them.
TEST_F(OrganizePageCentreTest, TheFoldersLeftAloneAreCountedOnceTheScanEnds) {
    dir.writeFile("Box/a.jpg", "a");
    dir.writeFile("Box/Old/b.pdf", "b");
    dir.makeFolder("Box/New");
    center->setFolder(dir.url("Box", true));
    view->refresh();
    const auto explanation = [&] {
        QLabel* label = view->findChild<QLabel*>(QStringLiteral("organizeSubfolderExplanation"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(
        explanation(),
        QStringLiteral("Off: only files lying loose in \u201CBox\u201D move. The folders there stay as they "
                       "are."));
    settle();
    EXPECT_EQ(
        explanation(),
        QStringLiteral("Off: only files lying loose in \u201CBox\u201D move. 2 folders there stay as they "
                       "are."));
}

TEST_F(OrganizePageCentreTest, RenamingAFolderOnThePageRenamesItInThePlan) {
    dir.writeFile("Box/a.jpg", "a");
    center->setFolder(dir.url("Box", true));
    settle();
    view->expandFirst();
    view->refresh();
    auto* field = view->findChild<FolderNameField*>(QStringLiteral("organizeFolderName"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Pictures"));
    field->setText(QStringLiteral("  Holiday/2024 "));
    Q_EMIT field->returnPressed();
    settle();
    ASSERT_TRUE(center->plan());
    ASSERT_EQ(center->plan()->folders.size(), 1);
    EXPECT_EQ(center->plan()->folders[0].path, QStringLiteral("Holiday-2024"));
    // Still open under the same id, now showing the new name.
    EXPECT_TRUE(view->expanded().contains(center->plan()->folders[0].id));
    field = view->findChild<FolderNameField*>(QStringLiteral("organizeFolderName"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Holiday-2024"));
}

// Edit › Undo (Ctrl+Z) reverses the run as well as the page's Undo does:
// the page then stops offering an Undo of a run that is reversed already,
// says the files are back and shows the folder as it is now.
TEST_F(OrganizePageCentreTest, TheApplicationsUndoOfTheRunEndsThePagesOffer) {
    dir.writeFile("Box/a.jpg", "a");
    dir.writeFile("Box/b.pdf", "b");
    center->setFolder(dir.url("Box", true));
    settle();
    view->organizeButton()->click();
    ASSERT_TRUE(view->sheet());
    view->sheet()->findChild<OrganizeConfirmSheet*>()->organizeButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return center->outcome().has_value() && !center->organizing(); }));
    settle();
    ASSERT_EQ(test::readFile(dir.path("Box/Pictures/a.jpg")), "a");
    ASSERT_FALSE(view->undoButton()->isHidden());

    ASSERT_TRUE(operations->canUndo());
    operations->performUndo();
    ASSERT_TRUE(test::waitFor([&] { return test::namesIn(dir.path("Box")).contains("a.jpg"); }));
    ASSERT_TRUE(test::waitFor([&] { return !center->canUndoLast(); }));
    settle();
    EXPECT_TRUE(view->undoButton()->isHidden());
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Every file is back where it was."));
    // The plan is made afresh from the files that are back.
    EXPECT_EQ(OrganizeView::headline(view->state()).title, QStringLiteral("2 files into 2 folders"));

    // The page's own Undo has nothing left to reverse, and says nothing has failed.
    view->undoButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(test::readFile(dir.path("Box/a.jpg")), "a");

    // Edit › Redo moves the files again: the line that they are back goes,
    // and the page shows the folder tidy.
    ASSERT_TRUE(operations->canRedo());
    operations->performRedo();
    ASSERT_TRUE(test::waitFor([&] { return test::namesIn(dir.path("Box")).contains("Pictures"); }));
    ASSERT_TRUE(test::waitFor([&] { return !center->outcome().has_value(); }));
    settle();
    EXPECT_EQ(OrganizeView::headline(view->state()).title, QStringLiteral("Nothing here needs moving"));
    EXPECT_FALSE(view->organizeButton()->isEnabled());
    EXPECT_TRUE(problems.isEmpty());
}

// The page's Choose button asks the desk for a folder, starting at the one
// organised; a cancel keeps it, and the folder chosen is organised by its
// own bytes.
TEST_F(OrganizePageCentreTest, ChooseAsksTheDeskFromTheFolderInUseAndKeepsTheChosenBytes) {
    dir.writeFile("Caf\xE9 box/a.jpg", "a");
    dir.writeFile("Other \xFF/b.pdf", "b");
    center->setFolder(dir.url("Caf\xE9 box", true));
    settle();
    test::AnsweringDesk desk;
    ASSERT_TRUE(view->chooseFolderButton()->isEnabled());
    view->chooseFolderButton()->click(); // cancelled
    ASSERT_EQ(desk.asked.size(), 1);
    const Desk::FileQuestion& asked = desk.asked.first();
    EXPECT_EQ(asked.title,
              QStringLiteral("Choose the folder to organize. Nothing moves until you've seen the plan."));
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Choose"));
    EXPECT_EQ(asked.pick, Desk::FileQuestion::Pick::folder);
    EXPECT_EQ(asked.startFolder, dir.path("Caf\xE9 box"));
    EXPECT_EQ(asked.parent, view->window());
    EXPECT_EQ(FileUrl::path(center->folder()), dir.path("Caf\xE9 box"));

    desk.answers.push_back({dir.url("Other \xFF", true)});
    view->chooseFolderButton()->click();
    EXPECT_EQ(FileUrl::path(center->folder()), dir.path("Other \xFF"));
    settle();
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Organize \u201COther \uFFFD\u201D"));
    EXPECT_EQ(OrganizeView::headline(view->state()).title, QStringLiteral("1 file into 1 folder"));
}
