// Typing a name in a window's file view, with real key events, selects the
// file whose name begins with what was typed, in every view.
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QScopeGuard>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

class TypeAheadInWindow : public ::testing::Test {
protected:
    test::TempDir dir;
    // Optional so that it is built in SetUp, after both clocks have been replaced, and not
    // together with the fixture.
    std::optional<test::ShellWiring> wiring;
    test::ViewModeKept modeKept;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;
    double now = 1000;

    void SetUp() override {
        // Each word is typed after a pause, on the views' own clocks.
        test::standInMonotonicClock([this] { return now; });
        test::standInDateClock([this] { return Date::fromUnix(now); });
        wiring.emplace();
        test::routeCommandsThroughWindows();
        for (const char* name : {"f/notes-1.txt", "f/notes-4.txt", "f/IMG_001.jpg", "f/img_010.jpg", "f/a b.txt",
                                 "f/a+b.txt", "f/box/inner.txt"})
            dir.writeFile(name, "x");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        window->window()->resize(900, 600);
        window->window()->show();
        test::settle();
        // Six files and the folder box make 7; inner.txt lies a level deeper and isn't counted.
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 7; }));
    }
    void TearDown() override {
        // The windows close while the clocks still stand in. The clocks refer to this object, so
        // they are taken out before it goes.
        test::closeWindowsAndForget();
        test::standInMonotonicClock(nullptr);
        test::standInDateClock(nullptr);
    }

    // Types the keys into the view that has the keyboard, a pause before them.
    void type(const QString& keys) {
        // Ten seconds separate words and a tenth of a second separates letters. Without the long
        // step, "a+" typed after "notes-1" would carry on as "notes-1a+" and match nothing.
        now += 10;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        for (const QChar c : keys) {
            now += 0.1;
            QTest::keyClicks(focused, QString(c));
        }
    }
    QString selectedName() const {
        const QList<FileItem> items = pane->selectedItems();
        // With none or several selected, the count takes the name's place, so a failed comparison
        // prints for instance "(0 selected)".
        return items.size() == 1 ? items.first().name : QStringLiteral("(%1 selected)").arg(items.size());
    }
};

TEST_F(TypeAheadInWindow, EveryPrintableCharacterGoesIntoTheTypedName) {
    struct Word {
        const char* typed;
        const char* selected;
    };
    // Each word selects another file than the word before it, so a selection left standing can't
    // pass. Case aside, "IMG_0" begins both IMG_001.jpg and img_010.jpg, and the first of them is
    // expected.
    const Word words[] = {
        {"notes-4", "notes-4.txt"}, {"img_010", "img_010.jpg"}, {"notes-1", "notes-1.txt"},
        {"a+", "a+b.txt"},          {"a b", "a b.txt"},         {"IMG_0", "IMG_001.jpg"},
    };
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons, ViewMode::columns, ViewMode::mosaic,
                                ViewMode::gallery, ViewMode::sizeMap}) {
        SCOPED_TRACE(int(mode));
        pane->setViewMode(mode, false);
        test::settle();
        test::focus(pane);
        for (const Word& word : words) {
            SCOPED_TRACE(word.typed);
            type(QString::fromUtf8(word.typed));
            EXPECT_EQ(selectedName(), QString::fromUtf8(word.selected));
        }
    }
}

// A space goes on with the name being typed only where some name goes on
// with it: typed right after a whole name it opens Quick Look, as it does
// with no name typed.
TEST_F(TypeAheadInWindow, ASpaceAfterAWholeNameOpensQuickLook) {
    struct Previews final : QuickLookPresenter {
        int count = 0;
        void quickLook(FolderViewController*) override { ++count; }
    } previews;
    QuickLookPresenter* const kept = std::exchange(PaneServices::application().quickLook, &previews);
    // previews lives on this stack frame, so the shared pointer must be put back on every way out,
    // a failed assertion included.
    const auto restore = qScopeGuard([&] { PaneServices::application().quickLook = kept; });
    for (const ViewMode mode :
         {ViewMode::list, ViewMode::icons, ViewMode::columns, ViewMode::mosaic, ViewMode::gallery}) {
        SCOPED_TRACE(int(mode));
        pane->setViewMode(mode, false);
        test::settle();
        test::focus(pane);
        previews.count = 0;
        // The gallery shows its own Quick Look panel.
        const auto looks = [&] { return previews.count + (QuickLookController::shared().isPanelVisible() ? 1 : 0); };
        type(QStringLiteral("a b"));
        EXPECT_EQ(selectedName(), QStringLiteral("a b.txt"));
        EXPECT_EQ(looks(), 0);
        // In "a b" the space still leads to a b.txt, so nothing opens. After the whole of
        // img_010.jpg no name goes on with a space, so the same key opens one preview and the
        // selection stays.
        type(QStringLiteral("img_010.jpg "));
        EXPECT_EQ(selectedName(), QStringLiteral("img_010.jpg"));
        EXPECT_EQ(looks(), 1);
        // Closes the panel again; left open, it would add 1 to any later count.
        if (QuickLookController::shared().isPanelVisible()) QuickLookController::shared().toggle({});
    }
}

TEST_F(TypeAheadInWindow, PlusAndMinusAreTypedAndTheArrowsOpenAndCloseFolders) {
    pane->setViewMode(ViewMode::list, false);
    test::settle();
    test::focus(pane);
    auto* list = dynamic_cast<ListViewController*>(pane->fileView());
    ASSERT_TRUE(list);
    FileOutlineView* outline = list->outlineView();
    type(QStringLiteral("box"));
    ASSERT_EQ(selectedName(), QStringLiteral("box"));
    // A tree view keeps the expanded state on the index in column 0, while the current index may
    // be in another column.
    const QModelIndex box = outline->currentIndex().siblingAtColumn(0);
    now += 10;
    QTest::keyClick(outline, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return outline->isExpanded(box); }));
    // QTreeView by itself closes the current folder on minus and opens it on plus. Each sign is
    // therefore typed in the state it would change: minus while box is open, plus while it is
    // closed.
    type(QStringLiteral("-"));
    EXPECT_TRUE(outline->isExpanded(box));
    now += 10;
    QTest::keyClick(outline, Qt::Key_Left);
    EXPECT_FALSE(outline->isExpanded(box));
    type(QStringLiteral("+"));
    EXPECT_FALSE(outline->isExpanded(box));
}

} // namespace
