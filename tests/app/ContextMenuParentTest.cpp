// The file views' context menus belong to the window they open over: a menu
// with no parent window is placed wherever the compositor likes under
// Wayland, where a program can't know its windows' positions.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;

namespace {

TEST(ContextMenuParent, EveryFileViewsMenuHasItsWindowAsParent) {
    test::TempDir dir;
    UserDefaults::standard().remove(QStringLiteral("HiddenContextItems"));
    std::optional<test::ShellWiring> wiring;
    wiring.emplace();
    test::routeCommandsThroughWindows();
    dir.writeFile("f/a.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    FolderViewController* pane = window->folder();
    window->window()->resize(900, 600);
    window->window()->show();
    test::settle();
    struct Case {
        const char* name;
        ViewMode mode;
    };
    for (const Case& c :
         {Case{"list", ViewMode::list}, Case{"icons", ViewMode::icons}, Case{"columns", ViewMode::columns}}) {
        pane->setViewMode(c.mode, false);
        test::settle();
        ASSERT_TRUE(pane->fileView()) << c.name;
        QWidget* top = pane->fileView()->view();
        ASSERT_TRUE(top && top->isVisible()) << c.name;
        // The background of the view, below every row, in the widget a click there reaches.
        const QPoint inTop(40, top->height() - 12);
        QWidget* view = top->childAt(inTop) ? top->childAt(inTop) : top;
        const QPoint at = view->mapFrom(top, inTop);
        QPointer<QWidget> parent;
        QWindow* transientParent = nullptr;
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            opened = true;
            parent = menu->parentWidget();
            transientParent = menu->windowHandle() ? menu->windowHandle()->transientParent() : nullptr;
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &event);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_TRUE(parent && parent->window() == window->window()) << c.name;
        EXPECT_EQ(transientParent, window->window()->windowHandle()) << c.name;
    }
    test::closeWindowsAndForget();
}

} // namespace
