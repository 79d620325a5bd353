// The context menu as a user meets it: a real right click in a window's
// file view opens it at the pointer, whole on the screen.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// Opens a browser window on a temporary folder and drives its context menu through Qt events.
// SetUp leaves the pane in list mode with three items loaded, which the row lookup and the later
// item count rely on. One test sends context menu events and reads the popup's place from a timer
// while the menu is open. The other answers alerts, then takes a menu straight from the pane while
// another window has the focus.
class ContextMenuInWindow : public ::testing::Test {
protected:
    test::TempDir dir;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;
    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        // Cleared before the wiring and the window exist, so a value stored earlier can't affect
        // them.
        UserDefaults::standard().remove(QStringLiteral("HiddenContextItems"));
        wiring.emplace();
        test::routeCommandsThroughWindows();
        dir.writeFile("f/a.txt", "1");
        dir.writeFile("f/b.txt", "1");
        dir.makeFolder("f/sub");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        pane->setViewMode(ViewMode::list, false);
        // At the origin, rows near the window's top leave room below and right of the pointer; a
        // menu pushed back to fit the screen would miss the exact position the test expects.
        window->window()->move(0, 0);
        window->window()->resize(800, 560);
        window->window()->show();
        test::settle();
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 3; }));
    }
    // Runs before the members are destroyed, so the windows close while the wiring and the folder
    // still exist.
    void TearDown() override { test::closeWindowsAndForget(); }

    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(pane->fileView()->view()); }
    QRect rowOf(const QString& name) const { return test::listRowOf(view(), name); }

    // Right-clicks the row and reads where the menu came up, then closes it.
    struct Opened {
        // All three are in global coordinates, so they compare directly.
        QPoint pointer;
        QRect menu;
        QRect screen;
    };
    std::optional<Opened> rightClick(const QString& name) {
        test::focus(pane);
        const QRect row = rowOf(name);
        if (!row.isValid()) return std::nullopt;
        // The row is in viewport coordinates: one with its left edge at 0 is clicked at x = 40,
        // halfway down its height.
        const QPoint at(row.left() + 40, row.center().y());
        QWidget* viewport = view()->viewport();
        QTest::mouseMove(viewport, at);
        std::optional<Opened> opened;
        // Started before the event is sent, because the open menu keeps control inside sendEvent
        // until it is closed. The lambda writes to this function's locals, so it has to run before
        // the return. With no popup up, the result stays empty.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            opened = Opened{viewport->mapToGlobal(at), menu->geometry(), menu->screen()->availableGeometry()};
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        return opened;
    }
};

TEST_F(ContextMenuInWindow, OpensAtThePointerAndFitsTheScreen) {
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("sub")}) {
        const std::optional<Opened> opened = rightClick(name);
        ASSERT_TRUE(opened) << name.toStdString();
        EXPECT_EQ(opened->menu.topLeft(), opened->pointer)
            << name.toStdString() << ": the menu's top is at " << opened->menu.top() << ", the pointer at "
            << opened->pointer.y() << ", the menu is " << opened->menu.height() << " high";
        EXPECT_TRUE(opened->screen.contains(opened->menu)) << name.toStdString();
    }
}

// An alert over the window gives the keys back to the view when it closes,
// and a menu made for the pane validates and acts for it wherever the
// keyboard focus is (here in a window of no pane at all).
TEST_F(ContextMenuInWindow, CommandsActForTheMenusPaneAfterAnAlert) {
    pane->select({dir.url("f/a.txt")}, false);
    test::settle();
    for (const bool asSheet : {true, false}) {
        SCOPED_TRACE(asSheet ? "sheet" : "modal");
        test::focus(pane);
        // The exact widget is kept, since the focus has to return to it and not just to somewhere
        // in the pane.
        QWidget* files = QApplication::focusWidget();
        ASSERT_TRUE(files && pane->isAncestorOf(files));
        PaneAlert alert;
        alert.messageText = QStringLiteral("Something happened.");
        std::optional<int> answered;
        // Queued first because run() returns only with the answer; the sheet reports through its
        // callback instead.
        QTimer::singleShot(0, [&] {
            // Once it is up: answered by its button.
            if (waitFor([&] { return alert.panel()->isVisible(); })) alert.press(0);
        });
        if (asSheet) {
            alert.beginSheetModal(window->window(), [&](int code) { answered = code; });
            ASSERT_TRUE(waitFor([&] { return answered.has_value(); }));
        } else {
            answered = alert.run(window->window());
        }
        EXPECT_EQ(*answered, PaneAlert::firstButton);
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == files; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    }

    QLineEdit elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    test::focus(&elsewhere);
    // Without this the checks below could pass just because the pane still had the focus.
    ASSERT_EQ(QApplication::focusWidget(), &elsewhere);
    std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
    ASSERT_TRUE(menu);
    const test::MenuItem duplicate = test::commandItemIn(menu.get(), QStringLiteral("duplicate:"));
    ASSERT_TRUE(duplicate.action);
    EXPECT_TRUE(duplicate.action->isEnabled());
    duplicate.action->trigger();
    // Three items plus the copy of a.txt.
    EXPECT_TRUE(waitFor([&] { return pane->visibleItems().count() == 4; }));
    EXPECT_EQ(elsewhere.text(), QString());
}

} // namespace
