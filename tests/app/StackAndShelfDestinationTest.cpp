// The file stack and the shelf put their items down where the pane puts new
// items: in the folder its view shows, which in the columns mode is the
// column the user is working in, not the pane's first folder.
#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "Windows/FileStackUI.h"
#include "Windows/Shelf.h"
#include "Windows/StackButton.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;

namespace {

// Each test starts from a columns view two deep: f in column 0 with folder a clicked, and a in
// column 1 with c.txt selected. The pane's first folder (f) and its target folder (f/a) therefore
// differ, and the path at which a file turns up tells which of them was used.
class StackAndShelfDestination : public ::testing::Test {
protected:
    test::TempDir dir;
    std::optional<test::ShellWiring> wiring;
    // Plain pointers into the open window, filled by SetUp and good only until TearDown closes it.
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;
    ColumnViewController* columns = nullptr;

    void SetUp() override {
        wiring.emplace();
        test::routeCommandsThroughWindows();
        // Stack and shelf are shared by the whole process, so items left by an earlier test would
        // spoil the emptiness and size checks.
        FileStackCenter::shared().clear();
        ShelfController::shared().clear();
        dir.writeFile("f/a/c.txt", "c");
        dir.writeFile("f/note.txt", "n");
        dir.writeFile("elsewhere/stacked.txt", "s");
        dir.writeFile("elsewhere/shelved.txt", "h");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        window->window()->resize(1100, 700);
        window->window()->show();
        test::settle();
        pane->setViewMode(ViewMode::columns, false);
        test::settle();
        // The view is fetched only after the switch has settled, because the cast gives null for
        // any other kind of view.
        columns = dynamic_cast<ColumnViewController*>(pane->fileView());
        ASSERT_TRUE(columns);
        // The user clicks folder a, then the file in a's column.
        ASSERT_TRUE(test::waitFor([&] { return columns->table(0) && columns->table(0)->isVisible(); }));
        click(columns->table(0), "a");
        // Column 1 must have finished listing as well as exist, or click() would find no row named
        // c.txt.
        ASSERT_TRUE(test::waitFor([&] { return columns->columnCount() == 2 && !columns->isListing(1); }));
        ASSERT_TRUE(test::waitFor([&] { return columns->table(1)->isVisible(); }));
        click(columns->table(1), "c.txt");
        ASSERT_TRUE(test::waitFor([&] { return pane->selectedURLs().size() == 1; }));
        // Guards the premise of the tests: with the target still at f, they could not tell the two
        // folders apart.
        ASSERT_EQ(ColumnLayout::key(pane->targetFolder()), ColumnLayout::key(dir.url("f/a", true)));
    }
    void TearDown() override {
        FileStackCenter::shared().clear();
        ShelfController::shared().clear();
        // The panel is null in a test that never showed the shelf. The wiring is still alive here,
        // since fixture members are destroyed after TearDown.
        if (QWidget* shelf = ShelfController::shared().panel()) shelf->window()->hide();
        test::closeWindowsAndForget();
    }

    // Finds the row by name, so the sort order does not matter. A failed ASSERT leaves only this
    // helper, not SetUp, which is why SetUp waits for the effect of both clicks.
    void click(ColumnTable* table, const QString& name) {
        std::optional<int> row;
        const QList<FileItem>& items = table->columnModel()->items();
        for (int i = 0; i < items.size() && !row; ++i)
            if (items.at(i).name == name) row = i;
        ASSERT_TRUE(row) << name.toStdString();
        // visualRect() is in viewport coordinates, so the click has to go to the viewport and not
        // to the table.
        const QPoint at = table->visualRect(table->columnModel()->index(*row)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    }

    // Clicks the main menu's item for the command, as the user does.
    bool clickInMenu(const QString& id) {
        // Looks only at the items directly in the top-level menus, not in submenus. The ASSERT
        // macros need a void function, so a missing item is reported with ADD_FAILURE and false.
        for (QAction* top : static_cast<QMainWindow*>(window->window())->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == id) {
                        const bool clicked = test::popUpAndClick(menu, action, pane, QPoint(20, 20));
                        menu->hide();
                        return clicked;
                    }
        ADD_FAILURE() << "no menu item " << id.toStdString();
        return false;
    }
};

TEST_F(StackAndShelfDestination, PasteStackHereGoesIntoTheColumnTheUserIsIn) {
    FileStackCenter::shared().add({dir.url("elsewhere/stacked.txt")});
    EXPECT_EQ(StackList::destinationTitle(pane), QStringLiteral("a"));
    ASSERT_TRUE(clickInMenu(FileStackMenu::pasteCommand));
    // The paste is over when its items are off the stack.
    ASSERT_TRUE(test::waitFor([&] { return FileStackCenter::shared().stack().isEmpty(); }));
    // Both places are checked, so a paste into f fails even if a copy also reached f/a.
    EXPECT_TRUE(test::exists(dir.path("f/a/stacked.txt")));
    EXPECT_FALSE(test::exists(dir.path("f/stacked.txt")));
}

TEST_F(StackAndShelfDestination, TheShelfsCopyHereGoesIntoTheColumnTheUserIsIn) {
    ShelfController& shelf = ShelfController::shared();
    shelf.add({dir.url("elsewhere/shelved.txt")});
    shelf.showPanel();
    ASSERT_TRUE(shelf.panel());
    auto* copyHere = shelf.panel()->findChild<QAbstractButton*>(QStringLiteral("shelfCopyHere"));
    ASSERT_TRUE(copyHere);
    ASSERT_TRUE(test::waitFor([&] { return copyHere->isVisible(); }));
    bool ended = false;
    // Connected before the click, so that a copy that ends at once is not missed.
    QObject::connect(&shelf, &ShelfController::sendEnded, copyHere, [&] { ended = true; });
    QTest::mouseClick(copyHere, Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return ended; }));
    EXPECT_TRUE(test::exists(dir.path("f/a/shelved.txt")));
    EXPECT_FALSE(test::exists(dir.path("f/shelved.txt")));
    EXPECT_EQ(shelf.urls().size(), 1) << "a copy keeps the shelf";
}

} // namespace
