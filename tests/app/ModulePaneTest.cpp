// Module panes in a browser window: adding, closing, switching kinds,
// following the active pane, and the saved layout.
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/Stage.h"
#include "Modules/ModulePane.h"
#include "Modules/NotesModule.h"
#include "Modules/PreviewModule.h"
#include "Modules/ShelfModule.h"
#include "Modules/TerminalModule.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Each test gets folder A with two files, an empty folder B, and real windows opened on them.
// Teardown closes whatever windows a test left, so tests need not close their own.
class ModulePaneTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        for (const char* name : {"A", "B"})
            dir.makeFolder(name);
        dir.writeFile("A/one.txt", "one");
        dir.writeFile("A/two.txt", "two");
        ModulePane::install();
    }
    void TearDown() override {
        // Stays set until settle() has run, so work that closing puts off to the event loop is
        // still done under it. The saved state is removed last, so nothing of this test is left in
        // the defaults.
        WindowState::frozen = true;
        // Walks a copy, so the loop stays valid if closing a window changes the list all()
        // returns.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        test::standInModules(nullptr);
        UserDefaults::standard().remove(WindowState::key);
    }
    BrowserWindowController* openWindow(const char* name = "A") {
        BrowserWindowController* w = BrowserWindowController::open(dir.url(name, true));
        settle();
        return w;
    }
    // Null when the window has no module. The cast is unchecked, so it needs the window's modules
    // to be ModulePane objects.
    static ModulePane* last(BrowserWindowController* w) {
        return w->modules().isEmpty() ? nullptr : static_cast<ModulePane*>(w->modules().last());
    }
};

} // namespace

TEST_F(ModulePaneTest, HeaderOffersTheKindsAndSwitchingReplacesTheContentInPlace) {
    ModulePane pane(ModuleKind::preview);
    QComboBox* kinds = pane.header()->name();
    // Asserted, since the loop below uses one index for the menu, the titles and
    // ModuleKinds::all(); all three must keep the same order.
    ASSERT_EQ(kinds->count(), 4);
    const QStringList titles = {"Terminal", "Preview", "Shelf", "Notes"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kinds->itemText(i), titles[i]);
        EXPECT_EQ(moduleKindFromString(kinds->itemData(i).toString()), ModuleKinds::all()[i]);
    }
    EXPECT_EQ(kinds->currentIndex(), 1);
    ASSERT_TRUE(dynamic_cast<PreviewModule*>(pane.content()));
    // A QPointer turns null when its object is deleted, so the old content can be asked about
    // later without touching freed memory.
    QPointer<ModuleContent> old(pane.content());

    // Choosing the kind shown changes nothing; another kind builds a new content.
    kinds->setCurrentIndex(1);
    // The test sets the index and then calls kindChosen() itself, in place of a user's pick.
    pane.header()->kindChosen();
    // Compares addresses: an equal but newly built content would fail here and would lose the
    // user's state.
    EXPECT_EQ(pane.content(), old.data());
    kinds->setCurrentIndex(2);
    pane.header()->kindChosen();
    EXPECT_EQ(pane.kind(), ModuleKind::shelf);
    EXPECT_TRUE(dynamic_cast<ShelfModule*>(pane.content()));
    // The old content need only be gone after the event loop has run, so it may be deleted later
    // rather than inside the switch.
    settle();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(pane.holder()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(pane.header()->subtitle()->text(), ShelfModule::subtitle(0));

    // A pane dragged over a module pane's card is not taken.
    EXPECT_FALSE(pane.card()->acceptDrops());
    int closes = 0;
    pane.onClose = [&] { ++closes; };
    // The pane lives on the stack, so this handler only counts and must not delete it.
    pane.header()->closeClicked();
    EXPECT_EQ(closes, 1);
}

TEST_F(ModulePaneTest, ShelfSubtitleCountsItems) {
    const std::pair<int, const char*> cases[] = {
        {0, "Drop files here to collect them"}, {1, "1 item"}, {2, "2 items"}, {12, "12 items"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(ShelfModule::subtitle(count), QString::fromUtf8(text)) << count;
}

TEST_F(ModulePaneTest, AddingFocusingClosingAndTheSavedLayout) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    focus(a);

    // A preview pane leaves the focus in the folder pane.
    w->addModulePane(QStringLiteral("preview"));
    ASSERT_EQ(w->modules().size(), 1);
    ModulePane* preview = last(w);
    ASSERT_TRUE(dynamic_cast<PreviewModule*>(preview->content()));
    EXPECT_EQ(w->focusedModule(), nullptr);
    EXPECT_EQ(preview->header()->subtitle()->text(), "A"); // nothing selected in A
    // Unknown kind names do nothing.
    w->addModulePane(QStringLiteral("Preview"));
    // Names match by exact case, so the capital P alone makes "Preview" unknown, and an empty
    // variant names no kind either.
    w->addModulePane(QVariant());
    EXPECT_EQ(w->modules().size(), 1);

    // A notes pane takes the focus; the next module goes beside the focused one.
    w->addModulePane(QStringLiteral("notes"));
    ASSERT_EQ(w->modules().size(), 2);
    ModulePane* notes = last(w);
    // Lets the event loop deliver the focus before it is asked for.
    settle();
    EXPECT_EQ(w->focusedModule(), notes);
    w->addModulePane(QStringLiteral("shelf"));
    ModulePane* shelf = last(w);
    const QList<QWidget*> order = w->panesHolder()->allContents();
    // The folder pane plus preview, notes and shelf.
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order.indexOf(shelf), order.indexOf(notes) + 1);

    // The layout keeps module panes by kind and builds them again.
    const PaneLayout layout = w->currentLayout();
    QStringList saved = layout.moduleKinds();
    // Sorted because the layout lists kinds by its own order, not the order they were added in.
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"notes", "preview", "shelf"}));
    const PaneLayout reread = PaneLayout::fromJson(layout.toJson());
    EXPECT_EQ(reread, layout);
    BrowserWindowController* other = openWindow("B");
    other->openScene(reread);
    settle();
    ASSERT_EQ(other->modules().size(), 3);
    QStringList kinds;
    for (ModulePaneController* module : other->modules())
        kinds << toString(module->kind());
    // Not sorted this time: the rebuilt window must hold its modules in the very order the layout
    // lists them.
    EXPECT_EQ(kinds, layout.moduleKinds());
    EXPECT_EQ(other->currentLayout().moduleKinds(), layout.moduleKinds());

    // Closing with the focus in a module pane closes it and focuses the folder pane.
    notes->window()->activateWindow();
    // The second window was opened after this one, and keyboard focus goes to the active window
    // only, so this one is made active before its notes pane is focused.
    QApplication::setActiveWindow(notes->window());
    notes->focusContent();
    settle();
    ASSERT_EQ(w->focusedModule(), notes);
    QPointer<ModulePane> closing(notes);
    // No pane is named: closePane() goes by the focus. The folder pane is still there afterwards,
    // as panes() shows.
    w->closePane();
    settle();
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(w->modules().size(), 2);
    EXPECT_EQ(w->panes().size(), 1);
    // A null focus widget makes this false. isAncestorOf() doesn't count the pane itself, so the
    // focus must be on a widget inside it.
    EXPECT_EQ(QApplication::focusWidget() && a->isAncestorOf(QApplication::focusWidget()), true);
    // The close button closes through the window.
    QPointer<ModulePane> viaButton(shelf);
    shelf->header()->closeClicked();
    settle();
    EXPECT_TRUE(viaButton.isNull());
    EXPECT_EQ(w->modules().size(), 1);
}

TEST_F(ModulePaneTest, ModulesFollowTheActivePaneOnly) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    FolderViewController* b = w->split(a, PaneEdge::right, dir.url("B", true));
    settle();
    // Makes A the active pane whatever split() did with the focus.
    focus(a);
    w->addModule(ModuleKind::preview, a, PaneEdge::bottom);
    ModulePane* preview = last(w);
    auto* content = static_cast<PreviewModule*>(preview->content());
    EXPECT_EQ(preview->header()->subtitle()->text(), "A");

    a->select({dir.url("A/one.txt")}, false);
    settle();
    // One selected item gives its name. The content and the header are asked separately, since the
    // header has to be updated when the content's subtitle changes.
    EXPECT_EQ(content->subtitle(), "one.txt");
    EXPECT_EQ(preview->header()->subtitle()->text(), "one.txt");
    a->select({dir.url("A/one.txt"), dir.url("A/two.txt")}, false);
    settle();
    EXPECT_EQ(content->showing(), "summary");
    EXPECT_EQ(preview->header()->subtitle()->text(), "2 items");

    // B is not active: its navigation is not shown.
    b->goTo(dir.url("A", true));
    // B now shows folder A with nothing selected, so a module wrongly following it would read "A"
    // instead of "2 items".
    settle();
    EXPECT_EQ(preview->header()->subtitle()->text(), "2 items");
    // B becoming active is.
    focus(b);
    // There is no settle() after the focus change, so the module must be updated at once. Both
    // panes now show folder A, but B has no selection, hence "A" and an empty showing() although
    // two files are still selected in the other pane.
    EXPECT_EQ(w->folder(), b);
    EXPECT_EQ(content->showing(), "");
    EXPECT_EQ(preview->header()->subtitle()->text(), "A");
}
