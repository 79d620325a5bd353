/*
 * Helpers for tests that drive real browser windows: they wait for work to finish, move the focus,
 * route commands, find and click menu items, and reset shared state. settle() is the base for
 * focus() and closeWindowsAndForget(), which return only after it has run.
 * routeCommandsThroughWindows() sets up the process-wide command router, and
 * closeWindowsAndForget() takes that routing away again.
 */
#include "BrowserTestSupport.h"

#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>

namespace kestrove::test {

void settle() {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Handling one event can post others, hence several rounds. Deferred deletions are sent
        // explicitly, because processEvents() alone leaves them waiting when no event loop is
        // running.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        bool loading = false;
        for (BrowserWindowController* window : BrowserWindowController::all())
            for (FolderViewController* pane : window->panes())
                loading = loading || pane->session().isLoading();
        // After ten seconds it returns even if a pane is still loading, and the caller isn't told.
        if (!loading || timer.elapsed() > 10000) return;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void focus(QWidget* widget) {
    QWidget* top = widget->window();
    top->activateWindow();
    QApplication::setActiveWindow(top);
    if (auto* pane = dynamic_cast<FolderViewController*>(widget))
        pane->focusFileView();
    else
        widget->setFocus();
    settle();
}

void closeWindowsAndForget() {
    // Held through settle(), so that work the closing windows finish there also falls under it.
    WindowState::frozen = true;
    // Goes through a copy, since closing a window can change the list.
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
    UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
    UserDefaults::standard().remove(QStringLiteral("ViewMode"));
    CommandRouter::shared().setApplicationResponder(nullptr);
    CommandRouter::shared().setWindowChain({});
}

// Remembers the view mode for as long as the object lives and puts it back at the end of the
// scope, also when a failed ASSERT returns early.
ViewModeKept::ViewModeKept() : m_mode(Preferences::shared().viewMode()) {}

ViewModeKept::~ViewModeKept() {
    Preferences::shared().setViewMode(m_mode);
}

void routeCommandsThroughWindows() {
    CommandRouter& router = CommandRouter::shared();
    router.setApplicationResponder(&AppCommands::shared());
    // The active window is looked up at each use, so windows opened later are served too; with
    // none active the chain is empty.
    router.setWindowChain([] {
        BrowserWindowController* active = BrowserWindowController::active();
        return active ? active->supplementalTargets() : QList<CommandResponder*>();
    });
}

QRect listRowOf(const QAbstractItemView* view, const QString& name) {
    auto* model = view ? qobject_cast<ListOutlineModel*>(view->model()) : nullptr;
    // Only top-level rows are searched. A missing name or another kind of model gives an empty
    // rectangle.
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (const FileItem* item = model->itemAt(index); item && item->name == name) return view->visualRect(index);
    }
    return {};
}

// The menu's own items come before those in submenus. The menu returned is the one that directly
// holds the action, as popUpAndClick() needs for the action's geometry.
MenuItem commandItemIn(QMenu* menu, const QString& command) {
    if (!menu) return {};
    for (QAction* each : menu->actions())
        if (each->objectName() == command) return {menu, each};
    for (QAction* each : menu->actions())
        if (each->menu())
            if (const MenuItem inside = commandItemIn(each->menu(), command); inside.action) return inside;
    return {};
}

bool popUpAndClick(QMenu* menu, QAction* action, QWidget* over, const QPoint& at) {
    // The press that opens a menu activates its window first (the window
    // system may have taken the activation away when the last menu closed).
    QApplication::setActiveWindow(over->window());
    QTest::mouseMove(over, at);
    menu->popup(over->mapToGlobal(at));
    // Checked after the popup, since opening the menu can change what is enabled. On false nothing
    // is clicked.
    if (!QTest::qWaitForWindowExposed(menu) || !action->isEnabled()) return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    return true;
}

QByteArray pngOf(int width, int height, const QColor& colour) {
    // This format has no alpha channel, so the picture is opaque whatever the colour's alpha.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace kestrove::test
