// The self-check's windows group: with columns as the default view, a new
// window has the keyboard in its files (not the sidebar), and keeps it
// there after going into a folder and after Back; and a file moved to the
// Trash in one window leaves the Undo history whole for another window,
// whose Undo brings the file back. Several files copied with Copy and
// Paste arrive whole, and, trashed together, come back from the Trash with
// Put Back.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

using namespace kestrove;

namespace E2E {

namespace {

// Whether the window's keyboard focus is on a list of the pane's files
// (inside its file view, a table or list of items, not a field or the
// sidebar).
bool keyboardInFiles(BrowserWindowController* window, FolderViewController* pane) {
    QMainWindow* main = window ? window->window() : nullptr;
    FileView* files = pane ? pane->fileView() : nullptr;
    QWidget* view = files ? files->view() : nullptr;
    if (!main || !view) return false;
    QWidget* focus = main->window()->focusWidget();
    if (!focus || (focus != view && !view->isAncestorOf(focus))) return false;
    return qobject_cast<QAbstractItemView*>(focus) != nullptr;
}

QString focusName(BrowserWindowController* window) {
    QMainWindow* main = window ? window->window() : nullptr;
    QWidget* focus = main ? main->window()->focusWidget() : nullptr;
    if (!focus) return QStringLiteral("none");
    return QString::fromLatin1(focus->metaObject()->className()) + u' ' + focus->objectName();
}

Task<void> columnWindowFocus(Run& run) {
    Preferences& preferences = Preferences::shared();
    const ViewMode saved = preferences.viewMode();
    preferences.setViewMode(ViewMode::columns);
    const QUrl root = FileUrl::fromPath(run.root, true);
    QPointer<BrowserWindowController> window = BrowserWindowController::open(root, nullptr, false);
    QPointer<FolderViewController> pane = window ? window->folder() : nullptr;
    if (window && window->window()) {
        window->window()->window()->activateWindow();
        QApplication::setActiveWindow(window->window()->window());
    }
    // A folder that remembers another view opens in it: View › as Columns.
    co_await until(5, [&] { return pane && !pane->session().isLoading(); });
    if (pane && pane->viewMode() != ViewMode::columns)
        chooseMenuItem(window, QStringLiteral("showAsColumns:"));
    const bool opened = co_await until(
        5, [&] { return pane && pane->viewMode() == ViewMode::columns && keyboardInFiles(window, pane); });
    if (!opened)
        diag(
            QStringLiteral("new column window: focus on ") + focusName(window) +
            (pane && pane->viewMode() != ViewMode::columns ? QStringLiteral(", not in columns") : QString()));
    check(QStringLiteral("a new column-view window has the keyboard in its files, not the sidebar"),
          opened && pane && pane->viewMode() == ViewMode::columns);

    // Into Sub, as a click on it in the path bar or sidebar goes there.
    const QUrl sub = FileUrl::fromPath(run.path("Sub"), true);
    if (pane) pane->goTo(sub);
    co_await until(5, [&] {
        return pane && FileUrl::lastComponent(pane->folder()) == u"Sub" && !pane->session().isLoading();
    });
    const bool inSub = co_await until(10, [&] { return keyboardInFiles(window, pane); });
    if (!inSub) diag(QStringLiteral("after going to Sub: focus on ") + focusName(window));
    check(QStringLiteral("after going to another folder the keyboard stays in the files (columns)"),
          inSub && pane && FileUrl::lastComponent(pane->folder()) == u"Sub");

    const bool wentBack = window && chooseMenuItem(window, QStringLiteral("goBack:"));
    co_await until(5, [&] {
        return pane && FileUrl::standardized(pane->folder()) == FileUrl::standardized(root) &&
               !pane->session().isLoading();
    });
    const bool back = co_await until(10, [&] { return keyboardInFiles(window, pane); });
    if (!back) diag(QStringLiteral("after Back: focus on ") + focusName(window));
    check(QStringLiteral("after Back the keyboard stays in the files (columns)"),
          wentBack && back && pane && FileUrl::standardized(pane->folder()) == FileUrl::standardized(root));

    if (window) window->close();
    co_await until(10, [&] { return !window; });
    preferences.setViewMode(saved);
}

// Undo's menu item in a window, as its Edit menu shows it: its title when
// it can act, else none.
std::optional<QString> undoItem(BrowserWindowController* window) {
    std::optional<QString> title;
    if (window && window->window())
        readCommandItem(window->window(), QStringLiteral("undo:"), [&](QAction* item) {
            if (item && item->isEnabled()) title = item->text();
        });
    return title;
}

Task<void> undoHistoryAcrossWindows(Run& run) {
    const QByteArray file = run.path("undo-me.txt");
    auto writing = offThread([file] { return AtomicFile::write(file, "x", 0644); });
    co_await writing;
    const QUrl root = FileUrl::fromPath(run.root, true);
    QPointer<BrowserWindowController> first = BrowserWindowController::open(root, nullptr, false);
    QPointer<FolderViewController> firstPane = first ? first->folder() : nullptr;
    if (firstPane) firstPane->setViewMode(ViewMode::list, false);
    co_await until(
        5, [&] { return firstPane && visibleNames(firstPane).contains(QStringLiteral("undo-me.txt")); });
    if (firstPane) co_await selectByName(firstPane, QStringLiteral("undo-me.txt"));
    const std::optional<QString> earlier = undoItem(first);
    const bool trashed = first && chooseMenuItem(first, QStringLiteral("moveToTrash:"));
    co_await untilSettled(5, [&] { return !exists(file); });
    // The trash is in the history once Undo names something new.
    std::optional<QString> firstUndo;
    co_await until(5, [&] {
        firstUndo = undoItem(first);
        return firstUndo && firstUndo != earlier;
    });

    QPointer<BrowserWindowController> second =
        BrowserWindowController::open(FileUrl::fromPath(run.path("Sub"), true), nullptr, false);
    QPointer<FolderViewController> secondPane = second ? second->folder() : nullptr;
    co_await until(5, [&] { return secondPane && !secondPane->session().isLoading(); });
    if (secondPane) focusFileView(secondPane);
    const std::optional<QString> secondUndo = undoItem(second);
    if (!secondUndo || secondUndo != firstUndo)
        diag(QStringLiteral("Undo in the first window: \"%1\", in the second: \"%2\"")
                 .arg(firstUndo.value_or(QStringLiteral("(off)")),
                      secondUndo.value_or(QStringLiteral("(off)"))));
    check(QStringLiteral("opening another window keeps the Undo history"),
          trashed && !exists(file) && firstUndo && secondUndo == firstUndo);
    if (second) chooseMenuItem(second, QStringLiteral("undo:"));
    check(QStringLiteral("Undo in another window brings back what was trashed"),
          co_await untilSettled(5, [&] { return exists(file); }));

    auto removing = offThread([file] { return removeAt(file); });
    co_await removing;
    if (second) second->close();
    if (first) first->close();
    co_await until(10, [&] { return !second && !first; });
}

// The names and contents of a folder's files, read on a worker.
QMap<QString, QByteArray> filesIn(const QByteArray& folder) {
    QMap<QString, QByteArray> files;
    const QDir dir(QString::fromUtf8(folder));
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// Three files copied (Ctrl+A, Ctrl+C) from one folder and pasted (Ctrl+V)
// into another: the destination holds all three, each whole. Then trashed
// together (Delete), chosen in the Trash with the mouse and Put Back from
// the File menu: all three are back where they were, the Trash rid of them.
Task<void> copySeveralAndPutBack(Run& run) {
    const QByteArray from = run.path("Several");
    const QByteArray to = run.path("Several copies");
    QMap<QString, QByteArray> made;
    for (int i = 1; i <= 3; ++i)
        made.insert(QStringLiteral("several-%1.txt").arg(i), QByteArray("contents of ") + QByteArray::number(i));
    auto making = offThread([from, to, made] {
        LocalFolder::makeFolders(from);
        LocalFolder::makeFolders(to);
        for (auto each = made.begin(); each != made.end(); ++each)
            AtomicFile::write(FileUrl::joinPath(from, each.key().toUtf8()), each.value(), 0644);
        return true;
    });
    co_await making;
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    pane->setViewMode(ViewMode::list, false);

    co_await showFolder(pane, from, 3);
    focusFileView(pane);
    press(Qt::Key_A, Qt::ControlModifier);
    co_await until(3, [&] { return selectedNames(pane).size() == 3; });
    press(Qt::Key_C, Qt::ControlModifier);
    co_await showFolder(pane, to, 0);
    focusFileView(pane);
    press(Qt::Key_V, Qt::ControlModifier);
    QMap<QString, QByteArray> arrived;
    const bool whole = co_await untilSettled(30, [&] { return visibleNames(pane).size() == 3; });
    auto reading = offThread([to] { return filesIn(to); });
    arrived = co_await reading;
    if (arrived != made) diag(QStringLiteral("pasted: %1").arg(arrived.keys().join(QStringLiteral(", "))));
    check(QStringLiteral("Copy and Paste of several files brings every one, whole"), whole && arrived == made);

    // All three to the Trash at once.
    focusFileView(pane);
    press(Qt::Key_A, Qt::ControlModifier);
    co_await until(3, [&] { return selectedNames(pane).size() == 3; });
    press(Qt::Key_Delete);
    const bool trashed = co_await untilSettled(30, [&] { return visibleNames(pane).isEmpty(); });
    reading = offThread([to] { return filesIn(to); });
    const bool goneFromDisk = (co_await reading).isEmpty();
    check(QStringLiteral("several files go to the Trash together"), trashed && goneFromDisk);

    // In the Trash: each of them clicked (Ctrl adds to the choice), then
    // File › Put Back.
    chooseMenuItem(run.window, QStringLiteral("goToPlace:"), TrashPlace::url());
    const auto ours = [&] {
        QList<FileItem> found;
        for (const FileItem& item : pane->visibleItems())
            if (item.name.startsWith(u"several-")) found.append(item);
        return found;
    };
    co_await until(15, [&] { return ours().size() == 3 && !pane->session().isLoading(); });
    const QList<FileItem> inTrash = ours();
    pane->select({}, false);
    bool first = true;
    for (const FileItem& item : inTrash) {
        const std::optional<ClickPoint> point = clickPoint(pane, item.url());
        if (!point || !point->widget) continue;
        if (first)
            click(point->widget, point->at);
        else
            QTest::mouseClick(point->widget, Qt::LeftButton, Qt::ControlModifier, point->at);
        first = false;
    }
    const bool chosen = co_await until(3, [&] { return pane->selection().size() == 3; });
    const bool putBack = chosen && chooseMenuItem(run.window, QStringLiteral("putBack:"));
    const bool leftTrash = co_await untilSettled(30, [&] { return ours().isEmpty(); });
    reading = offThread([to] { return filesIn(to); });
    const QMap<QString, QByteArray> back = co_await reading;
    if (back != made)
        diag(QStringLiteral("chosen in the Trash: %1 of %2; back: %3")
                 .arg(pane->selection().size())
                 .arg(inTrash.size())
                 .arg(back.keys().join(QStringLiteral(", "))));
    check(QStringLiteral("Put Back returns every chosen item to where it was"),
          putBack && leftTrash && back == made);
    const QUrl root = FileUrl::standardized(FileUrl::fromPath(run.root, true));
    pane->goTo(root);
    co_await until(10, [&] { return FileUrl::standardized(pane->folder()) == root && !pane->session().isLoading(); });
    auto removing = offThread([from, to] { return removeAt(from) && removeAt(to); });
    co_await removing;
}

} // namespace

Task<void> windowsGroup(Run& run) {
    co_await columnWindowFocus(run);
    co_await undoHistoryAcrossWindows(run);
    co_await copySeveralAndPutBack(run);
    if (run.window && run.window->window()) {
        QWidget* top = run.window->window()->window();
        top->raise();
        top->activateWindow();
        QApplication::setActiveWindow(top);
    }
}

} // namespace E2E
