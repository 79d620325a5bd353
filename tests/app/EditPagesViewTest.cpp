// The Edit Pages page: opening it over a pane, what its buttons allow, the
// tiles' captions, clicks on tiles and between them, and its keys.
#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Operations/OperationCenter.h"
#include "Pdf/EditPagesView.h"
#include "Pdf/PdfActions.h"
#include "PdfTestFixtures.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Slot = PdfPagesModel::Slot;

namespace {

// Has to be the id the page opens under, since TearDown closes it by this id and a test looks up
// its window with it.
const QString pageId = QStringLiteral("pdf-pages");

class EditPagesViewTest : public ::testing::Test {
protected:
    TempDir dir;
    QWidget window;
    // Owned by the window: adding it to the layout makes it the window's child, so the fixture
    // doesn't delete it.
    FolderViewController* pane = nullptr;
    QStringList alerts;
    std::unique_ptr<OperationCenter> center;

    void SetUp() override {
        ASSERT_TRUE(writePdf(dir.path("f/Report.pdf"), 4));
        dir.writeFile("f/broken.pdf", "not a PDF");
        auto* layout = new QVBoxLayout(&window);
        pane = new FolderViewController(dir.url("f", true));
        layout->addWidget(pane);
        window.resize(900, 700);
        window.show();
        // The page opens over this pane, so each test starts once the folder is listed.
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
        OperationCenter::Hooks hooks;
        // Stands in for the dialog: it notes the message and the smaller text with a bar between
        // them and answers 0 at once, so no test waits for a click.
        hooks.ask = [this](const OperationCenter::Question& q) {
            alerts.append(q.message + u'|' + q.informative);
            return 0;
        };
        hooks.endToEnd = true;
        center = std::make_unique<OperationCenter>(hooks);
        PdfActions::centerOverride = center.get();
    }
    void TearDown() override {
        // The page is closed while the center still exists and is still the one PdfActions uses.
        ToolWindow::close(pageId);
        PdfActions::centerOverride = nullptr;
    }
    // Searched for afresh at each call, because the view comes and goes with the page. Null means
    // that no page is open.
    PdfPagesView* view() const { return window.findChild<PdfPagesView*>(); }
    // Opens the page as the menu does and waits until it shows (or doesn't).
    PdfPagesModel* show(const QUrl& url) {
        // Three states: empty while the file is being opened, a null pointer when no page came up,
        // and the model when one did. A plain pointer would mix up the first two.
        std::optional<PdfPagesModel*> shown;
        PdfPagesPage::show(url, pane, [&](PdfPagesModel* model) { shown = model; });
        EXPECT_TRUE(waitFor([&] { return shown.has_value(); }));
        return shown.value_or(nullptr);
    }
};

} // namespace

TEST_F(EditPagesViewTest, OpensOverThePaneOrSaysTheFileIsDamaged) {
    // The callback has to come for a damaged file too, with null, or show() would wait until its
    // time is up.
    EXPECT_FALSE(show(dir.url("f/broken.pdf")));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("“broken.pdf” couldn't be read as a PDF.|It may be damaged.")});
    EXPECT_FALSE(view());

    PdfPagesModel* model = show(dir.url("f/Report.pdf"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->pane, pane);
    ASSERT_TRUE(view());
    EXPECT_EQ(view()->model(), model);
    // The page belongs to the pane's own window and doesn't open a second one.
    EXPECT_EQ(ToolWindow::window(pageId), &window);
    EXPECT_EQ(view()->tiles().size(), 4);
    EXPECT_EQ(view()->summary()->text(), "4 pages · drag to reorder, select to turn or remove");
}

TEST_F(EditPagesViewTest, ButtonsFollowTheSelectionAndThePlan) {
    PdfPagesModel* model = show(dir.url("f/Report.pdf"));
    ASSERT_TRUE(model && view());
    PdfPagesView* page = view();
    // The commands that need a selection. Select All is left out because it has to work without
    // one.
    const QStringList pageCommands{"Turn Left", "Turn Right", "Earlier", "Later", "Repeat", "Remove"};
    for (const QString& title : pageCommands)
        EXPECT_FALSE(page->commandButton(title)->isEnabled()) << title.toStdString();
    EXPECT_TRUE(page->commandButton(QStringLiteral("Select All"))->isEnabled());
    // The plan still equals the file, so there is nothing to start over from or to save.
    for (QPushButton* button : {page->startOverButton(), page->saveCopyButton(), page->saveButton()})
        EXPECT_FALSE(button->isEnabled());

    // A click on a tile selects it; the page commands come alive.
    QTest::mouseClick(page->tiles().at(1), Qt::LeftButton, {}, QPoint(60, 60));
    // The tiles are in page order, so the tile at index 1 stands for the slot at index 1.
    EXPECT_EQ(model->selectedIndexes(), QList<int>{1});
    for (const QString& title : pageCommands)
        EXPECT_TRUE(page->commandButton(title)->isEnabled()) << title.toStdString();
    page->commandButton(QStringLiteral("Turn Right"))->click();
    // Selecting alone doesn't change the plan. The turn does, and that is what brings the save
    // button to life.
    EXPECT_TRUE(page->saveButton()->isEnabled());
    EXPECT_EQ(page->summary()->text(), "4 pages · 1 turned — not saved yet");

    // A click between the tiles clears the selection.
    QTest::mouseClick(page->grid(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_FALSE(page->commandButton(QStringLiteral("Remove"))->isEnabled());

    // Removing every page shows the notice; Start Over keeps it.
    page->commandButton(QStringLiteral("Select All"))->click();
    page->commandButton(QStringLiteral("Remove"))->click();
    // The model refuses to remove all its pages, and the notice is where the user sees why.
    EXPECT_FALSE(page->notice()->isHidden());
    page->startOverButton()->click();
    EXPECT_FALSE(page->notice()->isHidden());
    // Starting over dropped the turn as well, so the plan equals the file again.
    EXPECT_FALSE(page->saveButton()->isEnabled());
}

// In a narrow pane (about 520 beside the sidebar of an 800-wide window) the
// page commands show their symbols alone, each whole, with their titles as
// tips, and the summary wraps beside the save buttons; where there is room
// the commands show their titles.
TEST_F(EditPagesViewTest, TheCommandsAndTheSummaryShowWholeInANarrowPane) {
    Symbols::install(); // the program's icon theme
    ASSERT_TRUE(show(dir.url("f/Report.pdf")) && view());
    PdfPagesView* page = view();
    const QStringList pageCommands{"Turn Left", "Turn Right", "Earlier", "Later", "Repeat", "Remove"};
    // Narrow and wide take turns, so the titles have to go away and come back in the same view,
    // not just be right when it is first laid out.
    for (const int width : {520, 1400, 430, 900}) {
        SCOPED_TRACE(width);
        window.resize(width, 700);
        QCoreApplication::processEvents();
        // A second round, so that layout work posted during the first is done before anything is
        // measured.
        QCoreApplication::processEvents();
        const bool titled = width >= 900;
        // Holds the right edge of the button before. Each button must start beyond it, which shows
        // both that they keep this order and that none overlaps another.
        int right = 0;
        for (const QString& title : pageCommands + QStringList{"Select All"}) {
            QToolButton* button = page->commandButton(title);
            SCOPED_TRACE(title.toStdString());
            // Measured in the page's coordinates, so the edges can be compared whichever widget
            // holds the button.
            const QRect at(button->mapTo(page, QPoint()), button->size());
            EXPECT_GE(button->width(), button->sizeHint().width());
            EXPECT_GT(at.left(), right);
            right = at.right();
            // Select All is checked for its place and width, but not for the style and tip that
            // change with the room.
            if (title == u"Select All") continue;
            EXPECT_EQ(button->toolButtonStyle(),
                      titled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
            EXPECT_EQ(button->toolTip(), title);
        }
        // By now this is the right edge of Select All, the last in the row, which must leave 20
        // pixels free at the page's edge.
        EXPECT_LE(right, page->width() - 20);
        QLabel* summary = page->summary();
        EXPECT_GE(summary->width(), summary->minimumSizeHint().width());
        // A wrapped label needs more height the narrower it gets, so the height is checked against
        // what this very width asks for.
        EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
        // The summary must end before Start Over begins, and the save button must end inside the
        // page.
        EXPECT_LT(summary->mapTo(page, QPoint(summary->width(), 0)).x(),
                  page->startOverButton()->mapTo(page, QPoint()).x());
        EXPECT_LE(page->saveButton()->mapTo(page, QPoint(page->saveButton()->width(), 0)).x(), page->width());
    }
}

TEST_F(EditPagesViewTest, AScreenReaderReadsThePagesInOrderAndWhichAreSelected) {
    PdfPagesModel* model = show(dir.url("f/Report.pdf"));
    ASSERT_TRUE(model && view());
    PdfPagesView* page = view();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(page->grid());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_TRUE(grid->state().multiSelectable);
    // Each child's name, with "*" when it is selected.
    const auto read = [&] {
        QStringList out;
        for (int i = 0; i < grid->childCount(); ++i) {
            QAccessibleInterface* tile = grid->child(i);
            // A missing child ends the reading with a text that matches no expected list, so the
            // test fails there instead of using a null pointer.
            if (!tile) return QStringList{QStringLiteral("no child")};
            EXPECT_EQ(tile->role(), QAccessible::ListItem);
            // Parent, child and index must agree in both directions, because a screen reader walks
            // the list either way.
            EXPECT_EQ(tile->parent(), grid);
            EXPECT_EQ(grid->indexOfChild(tile), i);
            out.append(tile->text(QAccessible::Name) + (tile->state().selected ? QStringLiteral(" *") : QString()));
        }
        return out;
    };
    EXPECT_EQ(read(), (QStringList{"Page 1", "Page 2", "Page 3", "Page 4"}));

    // A clicked tile is selected; moved later, the list follows the pages'
    // new order, not the order the tiles were made in.
    QTest::mouseClick(page->tiles().at(1), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(read(), (QStringList{"Page 1", "Page 2 *", "Page 3", "Page 4"}));
    // Page 2 goes from index 1 to index 2 and stays selected, so the turn falls on it too. Page 3
    // slides up and is read as "Page 2, was page 3".
    page->commandButton(QStringLiteral("Later"))->click();
    page->commandButton(QStringLiteral("Turn Right"))->click();
    EXPECT_EQ(read(), (QStringList{"Page 1", "Page 2, was page 3", "Page 3, was page 2, turned 90 degrees *",
                                   "Page 4"}));
}

TEST(EditPagesTiles, CaptionsSayWhereAPageCameFrom) {
    struct Case {
        int source, turn, number;
        const char* caption;
        const char* label;
    };
    // The source counts from 0 and the number from 1. Source 0 at number 3 is therefore "was 1",
    // while source 1 at number 2 is in its own place and shows just its turn.
    const Case cases[] = {
        {0, 0, 1, "", "Page 1"},
        {0, 0, 3, "was 1", "Page 3, was page 1"},
        {1, 90, 2, "was 2 · 90°", "Page 2, turned 90 degrees"},
        {4, 270, 1, "was 5 · 270°", "Page 1, was page 5, turned 270 degrees"},
    };
    for (const Case& c : cases) {
        const Slot slot{QUuid::createUuid(), c.source, c.turn};
        // The expected captions hold a middle dot and a degree sign, so they are read as UTF-8.
        EXPECT_EQ(PageTile::caption(slot, c.number), QString::fromUtf8(c.caption));
        EXPECT_EQ(PageTile::accessibleLabel(slot, c.number), QString::fromUtf8(c.label));
    }
}

TEST(EditPagesGrid, ColumnsFitTheWidth) {
    // Each case is the width given, then the number of columns and the width of each. Two columns
    // of 139 in 332 leave 54 for the space around them. A width of 100 still gets one column, and
    // at 300 the single column stays at 170 instead of filling the room.
    const std::tuple<int, int, int> cases[] = {
        {100, 1, 132}, {300, 1, 170}, {332, 2, 139}, {700, 4, 154}, {2000, 13, 137}};
    for (const auto& [width, count, each] : cases)
        EXPECT_EQ(PdfPagesView::columns(width), std::make_pair(count, each)) << width;
}

TEST_F(EditPagesViewTest, KeysActOnTheSelectionUnlessTextIsEdited) {
    PdfPagesModel* model = show(dir.url("f/Report.pdf"));
    ASSERT_TRUE(model && view());
    PdfPagesView* page = view();
    window.activateWindow();
    // Activation comes from the window system and takes a while, and the keys apply only in the
    // active window.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));
    ASSERT_TRUE(page->keysApply());

    // Nothing selected: Delete and the arrows pass on.
    EXPECT_FALSE(page->handleKey(Qt::Key_Delete, {}));
    EXPECT_FALSE(page->handleKey(Qt::Key_Left, {}));
    EXPECT_TRUE(page->handleKey(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(model->selection().size(), 4);
    // A plain click cuts the selection down to page 3. With page 1 still selected, the Left key
    // below would move nothing.
    model->click(model->slots().at(2), false, false);

    // Sent to the widget with the focus, as typed keys are, or to the window when none has it.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QTest::keyClick(target, Qt::Key_BracketRight, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Left);
    // Ctrl and the right bracket turned page 3 by 90, and Left took it from index 2 to index 1.
    EXPECT_EQ(model->slots().at(1).source, 2);
    EXPECT_EQ(model->slots().at(1).turn, 90);
    QTest::keyClick(target, Qt::Key_Backspace);
    EXPECT_EQ(model->slots().size(), 3);

    // With another window active, the page's keys do nothing.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    EXPECT_FALSE(page->keysApply());
    QTest::keyClick(&other, Qt::Key_Backspace);
    EXPECT_EQ(model->slots().size(), 3);
    // Hidden so that the page's window can become the active one again for the next part.
    other.hide();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }));

    // While a text field has the focus, its keys stay its own.
    auto* field = new QLineEdit(&window);
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));
    // The field is in the page's own window, which is active, so here it is the focus that
    // switches the keys off.
    EXPECT_FALSE(page->keysApply());
    model->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(model->slots().size(), 3);
}

TEST_F(EditPagesViewTest, OpeningReadsTheFileOffTheWindowsThreadWithARowAndAStop) {
    // Looks through the jobs at each call, since a row is gone once its job has ended. Null means
    // that there is no such row.
    const auto row = [&]() -> ProgressPanelController::Job* {
        for (ProgressPanelController::Job* job : center->progress().jobs())
            if (job->title() == QStringLiteral("Opening \u201CReport.pdf\u201D")) return job;
        return nullptr;
    };
    // Stopped before the file was read: nothing shows.
    std::optional<PdfPagesModel*> shown;
    // Called directly because the fixture's show() waits for the end, and the row has to be seen
    // and stopped before that.
    PdfPagesPage::show(dir.url("f/Report.pdf"), pane, [&](PdfPagesModel* model) { shown = model; });
    EXPECT_FALSE(shown.has_value()); // nothing was read on this thread
    ASSERT_TRUE(row());
    row()->stop();
    // Stopping still brings the callback, with null, so a caller isn't left waiting.
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    EXPECT_EQ(*shown, nullptr);
    EXPECT_FALSE(view());
    EXPECT_FALSE(row());

    // After the stop this holds a null pointer, which counts as a value. Without the reset the
    // next wait would end at once.
    shown.reset();
    PdfPagesPage::show(dir.url("f/Report.pdf"), pane, [&](PdfPagesModel* model) { shown = model; });
    EXPECT_TRUE(row());
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    ASSERT_TRUE(*shown && view());
    EXPECT_FALSE(row());
    // The tiles ask for their pages as they paint; each is drawn on the
    // model's worker and comes in later.
    PdfPagesModel* model = *shown;
    // Asks for all four pages at each pass until none is null. This relies on the model keeping a
    // picture once it is drawn.
    ASSERT_TRUE(waitFor([&] {
        for (int page = 0; page < 4; ++page)
            if (model->thumbnail(page).isNull()) return false;
        return true;
    }));
}
