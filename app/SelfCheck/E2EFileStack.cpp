// The self-check's file stack steps (part of the workspace group): items
// added from the Edit menu, the right-click menu and the selection Dock,
// pasted and moved into a folder, taken off in the stack's list, and undone.
#include "SelfCheck/E2EWorkspaceSupport.h"

#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/WorkspaceOffer.h"
#include "App/WorkspaceTabs.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/SelectionDock.h"
#include "Design/Theme.h"
#include "FileCore/PlacesLog.h"
#include "Operations/OperationCenter.h"
#include "Places/PlacesHistory.h"
#include "Places/RecentPlaces.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "Terminal/TerminalDrawer.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/StackButton.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionTab>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// The stack button in the window's pane area.
StackButtonHost* stackButtonOf(BrowserWindowController* window) {
    QWidget* top = window ? window->window() : nullptr;
    // A null window leaves an empty list to walk, so the result is null. A host that exists but is
    // hidden is passed over, so null also means that no button is on show.
    for (StackButtonHost* host : top ? top->findChildren<StackButtonHost*>() : QList<StackButtonHost*>())
        if (host->isVisible()) return host;
    return nullptr;
}

// The stack list's rows while it is shown: each row's name label, and the
// button that takes that item off.
QList<QWidget*> stackRows(StackList* list) {
    // A closed list counts as having no rows, so code that polls the names or looks for a row's
    // button needs no separate test for whether the list is open.
    if (!list || !list->isVisible()) return {};
    return list->findChildren<QWidget*>(u"stackRow"_s);
}

// The name is taken from the first label that has text and no object name. Giving the name label
// an object name, or putting another unnamed label ahead of it, would break the lookup.
QString stackRowName(QWidget* row) {
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->objectName().isEmpty() && !label->text().isEmpty()) return label->text();
    return {};
}

QStringList stackListNames(StackList* list) {
    QStringList names;
    for (QWidget* row : stackRows(list))
        names.append(stackRowName(row));
    return names;
}

// Rows are matched by the name they show, not by URL, so with two items of the same name the first
// row found wins. Null means the list is closed, no row has that name, or the row has no such
// button.
QToolButton* stackRowRemove(StackList* list, const QString& name) {
    for (QWidget* row : stackRows(list))
        if (stackRowName(row) == name) return row->findChild<QToolButton*>(u"stackRowRemove"_s);
    return nullptr;
}

} // namespace

Task<void> fileStack(WorkspacePlaces& p) {
    FileStackCenter& stack = FileStackCenter::shared();
    // The stack is shared, and later checks compare exact names and counts, so anything left on it
    // would make them fail.
    stack.clear();
    BrowserWindowController* w = co_await freshWindow(p.clientA);
    p.window = w;
    // Without a window the whole scenario ends here, with none of its checks made.
    if (!p.window) co_return;
    // The selection below needs both files listed first.
    co_await until(5, [&] { return p.pane() && p.pane()->visibleItems().count() == 2; });
    // This looks on disk rather than in the pane, so the file checks don't depend on when a view
    // refreshes.
    const auto inFolder = [](const QUrl& folder, const char* name) {
        return exists(FileUrl::joinPath(FileUrl::path(folder), name));
    };
    FolderViewController* pane = p.pane();
    focusFileView(pane);
    pane->fileView()->select(
        {FileUrl::appending(p.clientA, u"a.txt"_s), FileUrl::appending(p.clientA, u"b.txt"_s)}, false);
    // The selection dock offers it (once it has come up for the selection),
    // and so does the Edit menu.
    const bool dockOffers = co_await until(10, [&] {
        auto* dock = pane->findChild<SelectionDock*>();
        DockButton* button = dock ? dock->button(FileStackMenu::addCommand) : nullptr;
        return button && button->isVisibleTo(pane) && button->isEnabled();
    });
    check(QStringLiteral("the selection Dock and menus can add to the stack"),
          dockOffers && menuItemEnabled(p.window, FileStackMenu::addCommand));
    chooseMenuItem(p.window, FileStackMenu::addCommand);
    QStringList names;
    // The names are read straight after the command with no wait, so adding has to take effect at
    // once. The comparison covers order too: a.txt, then b.txt.
    for (const QUrl& url : stack.items())
        names.append(FileUrl::lastComponent(url));
    check(QStringLiteral("Add to Stack puts the selection on the stack"),
          names == QStringList{u"a.txt"_s, u"b.txt"_s});
    check(QStringLiteral("the window shows the stack button"), FileStackCenter::buttonShown(p.window));
    co_await goPane(p.pane(), p.photos);
    co_await until(5, [&] { return p.pane() && !p.pane()->visibleItems().isEmpty(); });
    // The pane is fetched again after each change of folder instead of trusting the earlier
    // pointer.
    pane = p.pane();
    focusFileView(pane);
    pane->fileView()->select({FileUrl::appending(p.photos, u"p.txt"_s)}, false);
    {
        // The menu belongs to this block and goes with it, so its action has to be triggered
        // before the block ends. If the item is missing nothing is added, and the summary check
        // below fails.
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
        if (QAction* add = itemTitled(menu.get(), u"Add to Stack"_s)) add->trigger();
    }
    // Two items from the client folder and one from the photos give 3 items from 2 folders.
    check(QStringLiteral("Add to Stack in the right-click menu adds from another folder"),
          stack.stack().summary() == u"3 items from 2 folders");
    co_await goPane(p.pane(), p.dest);
    pane = p.pane();
    {
        // An empty selection asks for the folder's own menu, where the earlier call passed the
        // selected items.
        std::unique_ptr<QMenu> menu(pane->contextMenu({}));
        QAction* paste = stackItem(menu.get(), u"pasteStackHere"_s);
        QAction* move = stackItem(menu.get(), u"moveStackHere"_s);
        check(QStringLiteral("the folder's menu offers Paste Stack Here and Move Stack Here"),
              paste && move && paste->text().startsWith(u"Paste Stack Here") &&
                  move->text().startsWith(u"Move Stack Here") && paste->isEnabled());
        if (paste) paste->trigger();
    }
    check(QStringLiteral("Paste Stack Here copies everything into the folder"), co_await until(10, [&] {
              return inFolder(p.dest, "a.txt") && inFolder(p.dest, "b.txt") && inFolder(p.dest, "p.txt");
          }));
    // The originals are looked at once, after the copies have been seen in the folder. Only the
    // emptying of the stack is waited for, as it may come later than the files.
    const bool leftAndEmptied = inFolder(p.clientA, "a.txt") && inFolder(p.photos, "p.txt") &&
                                co_await until(10, [&] { return stack.items().isEmpty(); });
    check(QStringLiteral("…leaves the originals where they were, and empties the stack"), leftAndEmptied);
    check(QStringLiteral("…and the stack button goes away"), !FileStackCenter::buttonShown(p.window));
    // The copies must be gone before the second half, which moves a.txt and p.txt into this same
    // folder and tests for them there.
    chooseUndo(p.window);
    check(QStringLiteral("Undo takes the pasted copies away again"), co_await until(10, [&] {
              return !inFolder(p.dest, "a.txt") && !inFolder(p.dest, "b.txt") && !inFolder(p.dest, "p.txt");
          }));
    // One item from the client folder (Edit › Add to Stack) and two from the
    // photos (the selection Dock's button), then one taken off again with its
    // row's button in the stack's list.
    co_await goPane(p.pane(), p.clientA);
    focusFileView(p.pane());
    if (p.pane()) p.pane()->fileView()->select({FileUrl::appending(p.clientA, u"a.txt"_s)}, false);
    chooseMenuItem(p.window, FileStackMenu::addCommand);
    co_await goPane(p.pane(), p.photos);
    pane = p.pane();
    focusFileView(pane);
    // Both photos selected once the pane lists them (a busy machine may list
    // the folder, or the rename before, a while after the pane shows it).
    const QList<QUrl> photos{FileUrl::appending(p.photos, u"p.txt"_s),
                             FileUrl::appending(p.photos, u"q renamed.txt"_s)};
    // A selection made before both names are listed may hold fewer than two, so it is made again
    // on each poll until it counts two. The outcome isn't kept, because the click loop below
    // selects again when needed.
    co_await until(20, [&] {
        if (!pane) return false;
        if (pane->selection().size() != 2) pane->fileView()->select(photos, false);
        return pane->selection().size() == 2;
    });
    // The Dock's button once the Dock has slid up from under the status line
    // and stands still (a press and release that met it on its way would be
    // two places, and no click).
    const auto dockAdd = [&]() -> DockButton* {
        auto* dock = p.pane() ? p.pane()->findChild<SelectionDock*>() : nullptr;
        if (!dock || !dock->shown()) return nullptr;
        // One running animation anywhere under the Dock is enough to hold the click back until the
        // next poll.
        for (const QVariantAnimation* motion : dock->findChildren<QVariantAnimation*>())
            if (motion->state() == QAbstractAnimation::Running) return nullptr;
        DockButton* button = dock->button(FileStackMenu::addCommand);
        return button && button->isVisibleTo(p.pane()) && button->isEnabled() ? button : nullptr;
    };
    // Clicked again until the items are on the stack (adding an item twice
    // keeps it once), as a busy machine may still drop a click.
    const bool dockClicked = co_await until(20, [&] {
        if (stack.items().size() >= 3) return true;
        if (pane && pane->selection().size() != 2) pane->fileView()->select(photos, false);
        if (DockButton* button = dockAdd()) clickWhereShown(button);
        return stack.items().size() >= 3;
    });
    // A failure here is only reported, with the state that explains it, and the run goes on. If
    // a.txt is still alone on the stack, the later check on taking an item off fails.
    if (!dockClicked) {
        auto* dock = p.pane() ? p.pane()->findChild<SelectionDock*>() : nullptr;
        DockButton* b = dock ? dock->button(FileStackMenu::addCommand) : nullptr;
        QString why =
            u"dock %1 shown %2 button %3 visible %4 enabled %5 sel %6 stack %7"_s.arg(dock != nullptr)
                .arg(dock && dock->shown())
                .arg(b != nullptr)
                .arg(b && b->isVisibleTo(p.pane()))
                .arg(b && b->isEnabled())
                .arg(pane ? pane->selection().size() : -1)
                .arg(stack.items().size());
        if (b) {
            QWidget* top = b->window();
            const QPoint at = b->mapTo(top, b->rect().center());
            // The widget found at the button's centre tells whether something else lies over it
            // there.
            QWidget* hit = top->childAt(at);
            why += u" hit %1 %2"_s.arg(hit ? QString::fromLatin1(hit->metaObject()->className()) : u"none"_s,
                                       hit ? hit->objectName() : QString());
            // The states print as numbers: 0 stopped, 1 paused, 2 running.
            for (const QVariantAnimation* motion : dock->findChildren<QVariantAnimation*>())
                why += u" anim %1"_s.arg(int(motion->state()));
        }
        info(u"the selection Dock's Add to Stack didn't add the selection where the window shows it: "_s +
             why);
    }
    co_await goPane(p.pane(), p.dest);
    // The host may be destroyed during the waits below; the guarded pointer then turns null, which
    // each later use tests for.
    QPointer<StackButtonHost> host;
    // The first click that succeeds ends the wait, so the button isn't pressed a second time.
    const bool buttonClicked = co_await until(10, [&] {
        host = stackButtonOf(p.window);
        return host && clickWhereShown(host->button());
    });
    const auto listed = [&] { return stackListNames(host ? host->list() : nullptr); };
    // Three names also prove that the list is open, since a closed one gives none.
    const bool three = co_await until(10, [&] { return listed().size() == 3; });
    if (!buttonClicked || !three)
        info(u"the stack button %1; its list shows [%2]"_s.arg(
            buttonClicked ? u"was clicked"_s : u"isn't shown"_s, listed().join(u", ")));
    QToolButton* remove = stackRowRemove(host ? host->list() : nullptr, u"q renamed.txt"_s);
    if (!remove || !clickWhereShown(remove))
        info(u"the list's row of q renamed.txt has no button where it shows"_s);
    // Comparing as sets leaves the row order free. The size test rules out repeats: a.txt, a.txt,
    // p.txt would make the same set but has 3 rows.
    const bool takenOff = co_await until(10, [&] {
        const QStringList names = listed();
        return QSet<QString>(names.begin(), names.end()) == QSet<QString>{u"a.txt"_s, u"p.txt"_s} &&
               names.size() == 2;
    });
    check(QStringLiteral("an item can be taken off the stack"), takenOff);
    if (host && host->list()) QTest::keyClick(host->list(), Qt::Key_Escape);
    // The list has to be gone before focus returns to the file view and the Edit menu is used.
    co_await until(10, [&] { return !host || !host->list() || !host->list()->isVisible(); });
    QMenu* edit = topMenu(p.window, u"Edit"_s);
    focusFileView(p.pane());
    // Sending the signal by hand runs whatever prepares the menu for opening, without popping it
    // up. The matching aboutToHide follows once the item has been read.
    if (edit) Q_EMIT edit->aboutToShow();
    QAction* moveItem = nullptr;
    if (edit)
        for (QAction* a : edit->actions())
            if (a->objectName() == FileStackMenu::moveCommand) moveItem = a;
    // Three items less the one taken off leave 2, which the title has to state.
    check(QStringLiteral("Edit › Move Stack Here says how many items"),
          moveItem && moveItem->isEnabled() && moveItem->text() == u"Move Stack Here (2 Items)");
    if (edit) Q_EMIT edit->aboutToHide();
    chooseMenuItem(p.window, FileStackMenu::moveCommand);
    // That a.txt has left the client folder is what tells a move from a copy.
    check(QStringLiteral("Move Stack Here moves everything into the folder"), co_await until(10, [&] {
              return inFolder(p.dest, "a.txt") && inFolder(p.dest, "p.txt") &&
                     !inFolder(p.clientA, "a.txt") && stack.items().isEmpty();
          }));
    chooseUndo(p.window);
    check(QStringLiteral("Undo moves them back where they came from"), co_await until(10, [&] {
              return inFolder(p.clientA, "a.txt") && inFolder(p.photos, "p.txt") &&
                     !inFolder(p.dest, "a.txt") && !inFolder(p.dest, "p.txt");
          }));
    {
        // This relies on the move having emptied the stack and the undo not refilling it. The two
        // menus differ: the Edit menu's item is disabled, while the folder's menu leaves it out.
        std::unique_ptr<QMenu> menu(p.pane() ? p.pane()->contextMenu({}) : nullptr);
        check(QStringLiteral("with nothing on the stack, Paste Stack Here is off"),
              !menuItemEnabled(p.window, FileStackMenu::pasteCommand) &&
                  !stackItem(menu.get(), u"pasteStackHere"_s));
    }
}

} // namespace E2E
