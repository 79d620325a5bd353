// Pages laid over a pane in a real browser window: where the keyboard focus
// goes once a page or an undo is done (back to the files, so the keys typed
// next reach them), and what Forward does while a page is shown.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/PagePresenter.h"
#include "Operations/OperationCenter.h"
#include "Support/KeyboardProfile.h"
#include "Tools/Organize/MovePages.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class PanePagesAndFocus : public ::testing::Test {
public:
    TempDir dir;
    BrowserWindowController* window = nullptr;

    void SetUp() override {
        dir.writeFile("A/one.txt", "1");
        dir.writeFile("A/two.txt", "2");
        dir.makeFolder("A/Sub");
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        MovePagesCommands::install();
        test::answerAlerts([](PaneAlert&) { return PaneAlert::firstButton; });
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return pane()->isListed() && pane()->visibleItems().size() == 3; }));
        pane()->setViewMode(ViewMode::list, false);
        settle();
    }

    void TearDown() override {
        test::answerAlerts({});
        ToolWindow::close(testPage);
        OperationCenter::shared().undoManager().clear();
        closeWindowsAndForget();
    }

    static inline const QString testPage = QStringLiteral("focus-test");

    FolderViewController* pane() const { return window->folder(); }

    bool focusInFileView() const {
        QWidget* focused = QApplication::focusWidget();
        QWidget* view = pane()->fileView() ? pane()->fileView()->view() : nullptr;
        return focused && view && (focused == view || view->isAncestorOf(focused));
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window->window();
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    QList<QUrl> selected() const { return pane()->selectedURLs(); }

    // A tool page over the pane whose field has the focus.
    QLineEdit* showPageWithField() {
        QPointer<QLineEdit> field;
        ToolWindow::show(testPage, QStringLiteral("Test"), {}, pane(), [&field] {
            auto* page = new QWidget;
            field = new QLineEdit(page);
            (new QVBoxLayout(page))->addWidget(field);
            return page;
        });
        settle();
        EXPECT_TRUE(field);
        if (field) field->setFocus();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field.data());
        return field;
    }
};

// However a page that had the focus is closed, the focus is back in the
// files: typed names select there.
TEST_F(PanePagesAndFocus, APageThatHadTheFocusHandsItBackToTheFilesWhenItCloses) {
    const struct {
        const char* how;
        std::function<void(PanePagesAndFocus&)> close;
    } cases[] = {
        {"Esc", [](PanePagesAndFocus& t) { t.press(Qt::Key_Escape); }},
        {"Alt+Left",
         [](PanePagesAndFocus& t) {
             // The key of Back, from a part of the page that leaves it alone.
             QApplication::focusWidget()->clearFocus();
             QTest::keyClick(t.window->window(), Qt::Key_Left, Qt::AltModifier);
             settle();
         }},
        {"the page's own end", [](PanePagesAndFocus&) { ToolWindow::close(testPage); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        pane()->clearSelection();
        showPageWithField();
        ASSERT_TRUE(pane()->pages()->overlay()->isShowing());
        c.close(*this);
        settle();
        EXPECT_FALSE(pane()->pages()->overlay()->isShowing());
        EXPECT_TRUE(focusInFileView())
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        runFor(1100); // a fresh typed name
        if (QApplication::focusWidget()) QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tw"));
        settle();
        EXPECT_EQ(selected(), QList<QUrl>{dir.url("A/two.txt")});
    }
}

// The Rename page for several files, then Ctrl+Z: the focus stays with the
// files through both, so Home and F2 work at once.
TEST_F(PanePagesAndFocus, BatchRenameAndItsUndoLeaveTheKeysWithTheFiles) {
    focus(pane());
    pane()->select({dir.url("A/one.txt"), dir.url("A/two.txt")}, true);
    press(Qt::Key_F2);
    const std::shared_ptr<BulkRenameModel> model = BulkRename::current();
    ASSERT_TRUE(model);
    ASSERT_TRUE(pane()->pages()->overlay()->isShowing());
    // The page's own controls have the keys while it is shown.
    if (auto* field = pane()->pages()->overlay()->host->findChild<QLineEdit*>()) field->setFocus();
    model->set(model->pattern, QStringLiteral("x {name}"));
    ASSERT_TRUE(waitFor([&] { return !model->planPending(); }));
    ASSERT_TRUE(model->apply());
    ASSERT_TRUE(
        waitFor([&] { return exists(dir.path("A/x one.txt")) && !pane()->pages()->overlay()->isShowing(); }));
    settle();
    EXPECT_TRUE(focusInFileView());

    waitForUndoStep(OperationCenter::shared(), [&] { press(Qt::Key_Z, Qt::ControlModifier); });
    ASSERT_TRUE(waitFor([&] { return exists(dir.path("A/one.txt")) && pane()->visibleItems().size() == 3; }));
    EXPECT_TRUE(focusInFileView());
    // What came back is selected, so the keys act on it: F2 renames it, Home moves to the first row.
    // (The renamed names may stay selected until the listing shows the old ones.)
    EXPECT_TRUE(waitFor([&] {
        return selected().size() == 2 && selected().contains(dir.url("A/one.txt")) &&
               selected().contains(dir.url("A/two.txt"));
    })) << selected().size();
    press(Qt::Key_F2);
    EXPECT_TRUE(waitFor([&] { return pane()->pages()->overlay()->isShowing(); }))
        << "the Rename page for both";
    ToolWindow::close(BulkRename::identifier);
    settle();
    EXPECT_TRUE(focusInFileView());
    press(Qt::Key_Home);
    EXPECT_EQ(selected(), QList<QUrl>{dir.url("A/Sub", true)});
}

// Forward goes forward in the history and leaves a page alone: the page
// goes only because the pane then shows another folder.
TEST_F(PanePagesAndFocus, ForwardLeavesAPageUntilThePaneShowsAnotherFolder) {
    showPageWithField();
    pane()->goForward(); // nothing ahead
    settle();
    EXPECT_TRUE(pane()->pages()->overlay()->isShowing());
    EXPECT_EQ(FileUrl::path(pane()->folder()), dir.path("A"));
    ToolWindow::close(testPage);

    pane()->goTo(dir.url("A/Sub", true));
    ASSERT_TRUE(
        waitFor([&] { return pane()->isListed() && FileUrl::path(pane()->folder()) == dir.path("A/Sub"); }));
    pane()->goBack();
    ASSERT_TRUE(
        waitFor([&] { return pane()->isListed() && FileUrl::path(pane()->folder()) == dir.path("A"); }));
    showPageWithField();
    pane()->goForward();
    ASSERT_TRUE(
        waitFor([&] { return pane()->isListed() && FileUrl::path(pane()->folder()) == dir.path("A/Sub"); }));
    settle();
    EXPECT_FALSE(pane()->pages()->overlay()->isShowing());
}

} // namespace
