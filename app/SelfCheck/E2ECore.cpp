// The self-check's first block: a folder pane lays out its list, keeps its
// files while re-sorting during a listing, hides hidden files, and carries
// out the everyday commands (New Folder, rename, a dropped copy, Trash,
// Undo, the filter, the README card, the kind chips, the dock's clear
// button), each driven by the key, click or menu item a user would use.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderView.h"
#include "Design/KindChips.h"
#include "Design/PagePresenter.h"
#include "Design/SelectionDock.h"
#include "FileCore/FolderContents.h"
#include "Operations/OperationCenter.h"
#include "Preview/ReadmeCard.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace kestrove;

namespace E2E {

QByteArray Run::path(const QByteArray& name) const {
    return FileUrl::joinPath(root, name);
}

bool exists(const QByteArray& path) {
    struct ::stat st {};
    return FileCalls::statAt(AT_FDCWD, path.constData(), &st, false) == 0;
}

QStringList visibleNames(const FolderViewController* pane) {
    QStringList names;
    if (!pane) return names;
    for (const FileItem& item : pane->visibleItems())
        names.append(item.name);
    return names;
}

QStringList selectedNames(const FolderViewController* pane) {
    QStringList names;
    for (const QUrl& url : pane->selection())
        names.append(QString::fromUtf8(FileUrl::lastPathComponent(FileUrl::path(url))));
    return names;
}

QWidget* focusFileView(FolderViewController* pane) {
    if (!pane) return nullptr;
    QWidget* top = pane->window();
    top->activateWindow();
    QApplication::setActiveWindow(top);
    pane->focusFileView();
    return QApplication::focusWidget();
}

namespace {

// The window a click addresses becomes the active one, as the window manager
// makes it when the user clicks into it; a real X server leaves activation
// where an earlier window had it otherwise.
void activate(QWidget* widget) {
    QWidget* top = widget ? widget->window() : nullptr;
    if (!top || QApplication::activeWindow() == top) return;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
    top->activateWindow();
    QApplication::setActiveWindow(top);
}

// The widget that takes a key: the focus widget, else the active window's
// own focus, else the front browser window itself (made active, as a click
// on it would). A key nothing would take fails its step aloud (a silent
// drop would only show as a later check that waits out its time).
QWidget* keyboardTarget(const QString& what) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        if (QWidget* active = QApplication::activeWindow()) target = active->focusWidget();
    if (!target)
        if (BrowserWindowController* front = frontWindow(); front && front->window()) {
            target = front->window();
            activate(target);
        }
    if (!target) {
        const QString label = QStringLiteral("the keyboard reaches a window (%1 went to no widget)").arg(what);
        check(label, false);
    }
    return target;
}

} // namespace

void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    const QString name = QKeySequence(int(modifiers) | int(key)).toString();
    if (key == Qt::Key_Z && modifiers == Qt::ControlModifier) awaitCommand(QStringLiteral("Undo"));
    if (QWidget* target = keyboardTarget(name)) QTest::keyClick(target, key, modifiers);
}

void type(const QString& text) {
    if (QWidget* target = keyboardTarget(QStringLiteral("“%1”").arg(text))) QTest::keyClicks(target, text);
}

void click(QWidget* widget) {
    if (widget) click(widget, widget->rect().center());
}

void click(QWidget* widget, const QPoint& at) {
    if (!widget) return;
    activate(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

bool removeAt(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() &&
           FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

bool clickWhereShown(QWidget* widget) {
    QWidget* top = widget ? widget->window() : nullptr;
    if (!top || !widget->isVisible()) return false;
    const QPoint at = widget->mapTo(top, widget->rect().center());
    QWidget* hit = top->childAt(at);
    if (hit != widget && !widget->isAncestorOf(hit)) return false;
    click(widget);
    return true;
}

std::shared_ptr<bool> answerModal(QString buttonTitle,
                                  std::function<std::optional<bool>(QWidget*, QAbstractButton*)> answer) {
    auto answered = std::make_shared<bool>(false);
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(50);
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    const qint64 limitMs = qint64(waitLimit(10) * 1000);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QWidget* question = QApplication::activeModalWidget();
        QAbstractButton* button = nullptr;
        if (question)
            for (QAbstractButton* each : question->findChildren<QAbstractButton*>())
                if (each->isVisible() && each->text() == buttonTitle) button = each;
        std::optional<bool> done;
        if (question && button) done = answer(question, button);
        if (done) *answered = *done;
        if (done || deadline->elapsed() > limitMs) {
            // A question that can't be answered is dismissed, so the run goes on.
            if (!*answered)
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
    return answered;
}

std::shared_ptr<bool> answerQuestion(QString fieldName, QString text, QString buttonTitle) {
    return answerModal(buttonTitle, [=](QWidget* question, QAbstractButton* button) -> std::optional<bool> {
        auto* field = question->findChild<QLineEdit*>(fieldName);
        if (!field || !field->isVisible()) return std::nullopt;
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        if (clickWhereShown(button)) return true;
        return std::nullopt;
    });
}

QAction* titledItem(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    for (QAction* action : menu->actions())
        if (QAction* inside = titledItem(action->menu(), title)) return inside;
    return nullptr;
}

bool toolShown(FolderViewController* pane, const QString& identifier) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && pages->overlay() && pages->overlay()->kind && pages->overlay()->kind->isTool(identifier);
}

Task<void> showFolder(FolderViewController* pane, QByteArray folder, qsizetype count) {
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    const QUrl wanted = FileUrl::standardized(FileUrl::fromPath(folder, true));
    co_await until(10, [&] {
        return FileUrl::standardized(pane->folder()) == wanted && pane->visibleItems().count() == count;
    });
}

Task<void> showRoot(FolderViewController* pane, QByteArray root) {
    // The root also holds the scratch folders of the blocks before: what it
    // lists is counted now.
    auto counting = offThread([root] {
        qsizetype count = 0;
        for (const QByteArray& name : FolderEntries::names(root).value_or(QList<QByteArray>()))
            count += name.startsWith('.') ? 0 : 1;
        return count;
    });
    const qsizetype count = co_await counting;
    co_await showFolder(pane, root, count);
}

namespace {

QAction* findItem(QMenu* menu, const QString& command, QMenu** owner) {
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            if (QAction* found = findItem(submenu, command, owner)) return found;
        } else if (action->objectName() == command) {
            *owner = menu;
            return action;
        }
    }
    return nullptr;
}

} // namespace

void readCommandItem(QMainWindow* main, const QString& command, const std::function<void(QAction*)>& read) {
    if (main && main->menuBar())
        for (QAction* top : main->menuBar()->actions()) {
            QMenu* menu = top->menu();
            QMenu* owner = nullptr;
            QAction* item = menu ? findItem(menu, command, &owner) : nullptr;
            if (!item) continue;
            // The menu validates its items as it opens, as when the user
            // opens it, and lets them be again as it closes.
            Q_EMIT owner->aboutToShow();
            read(item);
            Q_EMIT owner->aboutToHide();
            return;
        }
    read(nullptr);
}

QAction* commandItem(QMainWindow* main, const QString& command) {
    QAction* found = nullptr;
    readCommandItem(main, command, [&](QAction* item) { found = item; });
    return found;
}

bool chooseMenuItem(BrowserWindowController* window, const QString& command) {
    if (command == u"undo:") awaitCommand(QStringLiteral("Undo"));
    QAction* chosen = nullptr;
    readCommandItem(window ? qobject_cast<QMainWindow*>(window->window()) : nullptr, command,
                    [&](QAction* item) { chosen = item && item->isEnabled() ? item : nullptr; });
    if (chosen) chosen->trigger();
    return chosen != nullptr;
}

namespace {

QAction* findItemWithData(QMenu* menu, const QString& command, const QVariant& data, QMenu** owner) {
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            if (QAction* found = findItemWithData(submenu, command, data, owner)) return found;
        } else if (action->objectName() == command && action->data() == data) {
            *owner = menu;
            return action;
        }
    }
    return nullptr;
}

} // namespace

bool chooseMenuItem(BrowserWindowController* window, const QString& command, const QVariant& data) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return false;
    for (QAction* top : main->menuBar()->actions()) {
        QMenu* menu = top->menu();
        QMenu* owner = nullptr;
        QAction* item = menu ? findItemWithData(menu, command, data, &owner) : nullptr;
        if (!item) continue;
        // Validated as its menu opens, as when the user opens it.
        Q_EMIT owner->aboutToShow();
        const bool enabled = item->isEnabled();
        Q_EMIT owner->aboutToHide();
        if (enabled) item->trigger();
        return enabled;
    }
    return false;
}

BrowserWindowController* frontWindow() {
    if (BrowserWindowController* active = BrowserWindowController::active()) return active;
    return BrowserWindowController::all().isEmpty() ? nullptr : BrowserWindowController::all().first();
}

bool chooseUndo(BrowserWindowController* window) {
    return chooseMenuItem(window ? window : frontWindow(), QStringLiteral("undo:"));
}

namespace {

QWidget* viewport(FolderViewController* pane) {
    QWidget* view = pane && pane->fileView() ? pane->fileView()->view() : nullptr;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) return area->viewport();
    return view;
}

// The list's column header (the list view mode).
QHeaderView* listHeader(FolderViewController* pane) {
    QWidget* view = pane && pane->fileView() ? pane->fileView()->view() : nullptr;
    return view ? view->findChild<QHeaderView*>() : nullptr;
}

bool fileListHasRoom(FolderViewController* pane) {
    if (!pane || !pane->fileView() || !pane->fileView()->view()) return false;
    return pane->fileView()->view()->height() > 200 && pane->header() && pane->header()->height() < 120;
}

// Drags `file` from outside the window onto an empty spot of the pane's
// view and drops it as a copy (Ctrl held): the drag's events go to the
// window as the window system delivers them, and the window hands them to
// the widget under the pointer.
Task<void> dropCopy(FolderViewController* pane, QByteArray file) {
    QWidget* target = viewport(pane);
    QWindow* window = target && target->window() ? target->window()->windowHandle() : nullptr;
    if (!window) co_return;
    QMimeData data;
    data.setUrls({FileUrl::fromPath(file)});
    const QPoint at = target->mapTo(target->window(), QPoint(8, target->height() - 6));
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(window, &enter);
    // The pointer rests a moment over the place, as a hand's does.
    co_await wait(0.3);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(window, &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(window, &drop);
}

// Type-to-select: the first item whose name begins with `prefix`.
void selectByTyping(FolderViewController* pane, const QString& prefix) {
    focusFileView(pane);
    type(prefix);
}

KindChip* chip(FolderViewController* pane, Theme::Category category) {
    if (!pane || !pane->header() || !pane->header()->chips()) return nullptr;
    for (KindChip* c : pane->header()->chips()->findChildren<KindChip*>())
        if (c->category() == category && c->isVisible()) return c;
    return nullptr;
}

} // namespace

Task<void> corePaneScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    if (!pane) co_return;
    const auto visibleCount = [pane] { return pane->visibleItems().count(); };

    // 1. The header leaves the file list its room.
    check(QStringLiteral("file list has room (header doesn't swallow it)"), fileListHasRoom(pane));

    // 2. Re-sorting while the folder lists again keeps its files: Refresh,
    // then at once a click on the sorted column's title (reversing it).
    bool sortedWhileLoading = true;
    for (int i = 0; i < 20 && sortedWhileLoading; ++i) {
        focusFileView(pane);
        press(Qt::Key_F5);
        if (QHeaderView* header = listHeader(pane)) {
            const int section = header->sortIndicatorSection();
            const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
            click(header->viewport(), QPoint(x, header->height() / 2));
        }
        sortedWhileLoading =
            co_await until(15, [&] { return !pane->session().isLoading() && visibleCount() == 5; });
    }
    check(QStringLiteral("sorting while a folder loads keeps its files"), sortedWhileLoading);
    // Back to by name, ascending: a click on the Name column's title, and a
    // second one when that sorted it downwards.
    for (int clicks = 0; clicks < 2; ++clicks) {
        const FileSortOrder before = pane->session().contents().order();
        if (before.key == SortKey::name && before.ascending) break;
        QHeaderView* header = listHeader(pane);
        if (!header) break;
        const int section = ListOutlineModel::name;
        click(header->viewport(),
              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                     header->height() / 2));
        co_await until(15, [&] { return !(pane->session().contents().order() == before); });
    }
    co_await until(15, [&] {
        const FileSortOrder& order = pane->session().contents().order();
        return order.key == SortKey::name && order.ascending;
    });

    // 3. Hidden files: the fixture's ".hidden note" is on disk, listed, and
    // not shown.
    const QStringList names = visibleNames(pane);
    const QList<FileItem>& listed = pane->session().contents().all();
    const bool hiddenListed = std::any_of(listed.begin(), listed.end(),
                                          [](const FileItem& item) { return item.name == u".hidden note"; });
    check(QStringLiteral("hidden files stay hidden"),
          hiddenListed && exists(run.path(".hidden note")) &&
              std::none_of(names.begin(), names.end(), [](const QString& n) { return n.startsWith(u'.'); }));

    // 4. New Folder (its name is edited in place at once), then Rename.
    focusFileView(pane);
    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    const QByteArray untitled = run.path("untitled folder");
    check(QStringLiteral("New Folder creates “untitled folder”"),
          co_await untilSettled(30, [&] { return exists(untitled); }));
    co_await wait(0.5);
    // Leaving the name as it is ends the editing.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) press(Qt::Key_Escape);
    if (exists(untitled)) {
        selectByTyping(pane, QStringLiteral("untitled"));
        press(Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (editor) {
            editor->selectAll();
            type(QStringLiteral("Renamed"));
            press(Qt::Key_Return);
        }
        check(QStringLiteral("renamed on disk"),
              co_await untilSettled(30, [&] { return exists(run.path("Renamed")); }));
        // What the list shows afterwards: the new name in place of the old.
        const bool renamedShown = editor != nullptr && co_await until(10, [&] {
                                      const QStringList shown = visibleNames(pane);
                                      return shown.contains(QStringLiteral("Renamed")) &&
                                             !shown.contains(QStringLiteral("untitled folder"));
                                  });
        check(QStringLiteral("rename"), renamedShown);
    }

    // 5. A file dropped from elsewhere is copied in.
    co_await dropCopy(pane, run.dropSource);
    const QByteArray copied = run.path(FileUrl::lastPathComponent(run.dropSource));
    check(QStringLiteral("drop copies the file in"),
          co_await untilSettled(30, [&] { return exists(copied); }));
    check(QStringLiteral("original stays after a copy"), exists(run.dropSource));
    // The pane selects what was dropped once it lists it.
    const QString copiedName = QString::fromUtf8(FileUrl::lastPathComponent(copied));
    co_await until(2, [&] { return selectedNames(pane) == QStringList{copiedName}; });

    // 6. Selection, Move to Trash (Delete), Undo (Ctrl+Z).
    co_await until(15, [&] { return visibleNames(pane).contains(QStringLiteral("gamma.txt")); });
    selectByTyping(pane, QStringLiteral("gamma"));
    check(QStringLiteral("selection by URL"),
          co_await until(2, [&] { return selectedNames(pane) == QStringList{QStringLiteral("gamma.txt")}; }));
    const QByteArray gamma = run.path("gamma.txt");
    const qsizetype recorded = OperationCenter::shared().history().size();
    press(Qt::Key_Delete);
    check(QStringLiteral("Move to Trash removes it"),
          co_await untilSettled(30, [&] { return !exists(gamma); }));
    // Undo is pressed once the Edit menu's Undo names the move, as a user
    // would see it.
    auto* main = run.window ? qobject_cast<QMainWindow*>(run.window->window()) : nullptr;
    const auto itemTitle = [main](const char* command) {
        QString title;
        readCommandItem(main, QString::fromLatin1(command),
                        [&](QAction* item) { title = item && item->isEnabled() ? item->text() : QString(); });
        return title;
    };
    QString undoTitle;
    co_await until(30, [&] {
        undoTitle = itemTitle("undo:");
        return OperationCenter::shared().history().size() > recorded && undoTitle.size() > 5;
    });
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    check(QStringLiteral("Undo puts it back"), co_await untilSettled(30, [&] { return exists(gamma); }));
    // The step undone is offered again under Redo, with the same name.
    QString redoTitle;
    const bool redoOffered = co_await until(5, [&] {
        redoTitle = itemTitle("redo:");
        return !undoTitle.isEmpty() && redoTitle.mid(5) == undoTitle.mid(5);
    });
    if (!redoOffered) diag(QStringLiteral("Edit menu: “%1” before, “%2” after").arg(undoTitle, redoTitle));
    check(QStringLiteral("undo history recorded"), redoOffered);

    // 7. The filter field (Ctrl+F, then typing).
    focusFileView(pane);
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("alp"));
    check(QStringLiteral("filter narrows the list"),
          co_await until(15, [&] { return visibleNames(pane) == QStringList{QStringLiteral("alpha.txt")}; }));
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        field->selectAll();
        press(Qt::Key_Backspace);
    }
    check(QStringLiteral("clearing the filter restores it"),
          co_await until(15, [&] { return visibleCount() > 5; }));

    // 8. A README card beside a second pane leaves the list its room.
    const QByteArray readme = run.path("README.md");
    auto writing = offThread([readme] { return AtomicFile::write(readme, "# Read me\n\nHello.", 0644); });
    co_await writing;
    focusFileView(pane);
    press(Qt::Key_F5);
    co_await until(15, [&] { return visibleNames(pane).contains(QStringLiteral("README.md")); });
    chooseMenuItem(run.window, QStringLiteral("splitPaneRight:"));
    co_await wait(0.6);
    if (pane->layout()) pane->layout()->activate();
    const auto* card = pane->findChild<ReadmeCard*>();
    check(QStringLiteral("a README card doesn't swallow the file list"),
          pane->fileView() && pane->fileView()->view()->height() > 200 && card && card->isVisible() &&
              run.window && run.window->panes().size() == 2);
    chooseMenuItem(run.window, QStringLiteral("closePane:"));
    focusFileView(pane);
    auto unlinking = offThread([readme] {
        const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(readme)));
        return dir.isOpen() && FileCalls::removeTree(dir.get(), "README.md") == 0;
    });
    co_await unlinking;
    press(Qt::Key_F5);
    co_await until(15, [&] { return !visibleNames(pane).contains(QStringLiteral("README.md")); });

    // 9. The folder kind chip narrows the list to folders; a second click clears it.
    const auto allFolders = [&] {
        const VisibleItems& items = pane->visibleItems();
        return items.count() > 0 && std::all_of(items.begin(), items.end(), [](const FileItem& item) {
                   return item.kind == FileItem::Kind::folder;
               });
    };
    click(chip(pane, Theme::Category::folder));
    check(QStringLiteral("a kind chip narrows the folder to that kind"), co_await until(15, allFolders));
    click(chip(pane, Theme::Category::folder));
    check(QStringLiteral("clearing the chip shows everything"), co_await until(15, [&] {
              const VisibleItems& items = pane->visibleItems();
              return std::any_of(items.begin(), items.end(),
                                 [](const FileItem& item) { return item.kind != FileItem::Kind::folder; });
          }));

    // 10. The selection dock's clear button.
    selectByTyping(pane, QStringLiteral("alpha"));
    const bool selected = co_await until(2, [&] { return !pane->selection().isEmpty(); });
    auto* dock = pane->findChild<SelectionDock*>();
    const bool offered = dock && dock->clearButton() && dock->clearButton()->isVisible();
    if (offered) click(dock->clearButton());
    const bool emptied =
        selected && offered && co_await until(2, [&] { return pane->selection().isEmpty(); });
    check(QStringLiteral("the dock's clear button empties the selection"), emptied);
}

} // namespace E2E
