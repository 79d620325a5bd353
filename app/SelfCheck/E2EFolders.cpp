// The self-check's folders group: a file pinned from its right-click menu
// goes to the top and stays there in other sort orders, in every view and
// when renamed, the File menu names the pin, and Unpin puts it back; a
// folder note written in the notes strip is kept outside the folder, shown
// as Markdown, only in its folder, and removed when emptied; a search saved
// as a live search keeps its sidebar count up to date and opens, renames
// and goes from its row; a code folder has a Project page with its Git
// facts, scripts and README; two folders are compared and synced on a page
// over the pane, each change undoable.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EFoldersSupport.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/FittingLabel.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderContents.h"
#include "FileCore/FolderNotes.h"
#include "FileCore/FolderPins.h"
#include "Modules/ModulePane.h"
#include "Modules/NotesModule.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/LocalFolder.h"

#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/ProjectInfo.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/FolderSync.h"
#include "Operations/OperationCenter.h"
#include "Places/ProjectPage.h"
#include "Sidebar/LiveSearchesPage.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarOutline.h"
#include "Support/LiveSearches.h"
#include "Terminal/TerminalSession.h"
#include "Tools/Compare/FolderDiffModel.h"
#include "Tools/Compare/FolderDiffPage.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>

#include <dirent.h>
#include <git2.h>

#include <algorithm>
#include <functional>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// An unreadable folder gives the same empty list as an empty one, since value_or supplies no
// names. Nothing is filtered here, so a caller that wants only visible entries has to drop dot
// names itself, as rootCount does.
QStringList entryNames(const QByteArray& folder) {
    QStringList names;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
        names.append(QString::fromUtf8(name));
    // A directory is read in no promised order. Sorting lets two listings taken at different times
    // be compared with ==, as the pins check does with its listings before and after.
    names.sort();
    return names;
}

// Counts the entries whose names don't start with a dot: "Pins", "Live" and ".hidden" give 2. The
// result is the number of items showFolder is told to expect for the root.
qsizetype rootCount(const QByteArray& root) {
    qsizetype n = 0;
    for (const QString& name : entryNames(root))
        n += name.startsWith(u'.') ? 0 : 1;
    return n;
}

// The count is tested before at(0), so an empty list answers false. That makes the function fit
// for polling inside until while the pane is still loading or sorting.
bool firstIs(FolderViewController* pane, const QString& name) {
    const VisibleItems& visible = pane->visibleItems();
    return visible.count() > 0 && visible.at(0).name == name;
}

// The right-click menu of the pane's selection, as a right click builds it.
std::unique_ptr<QMenu> selectionMenu(FolderViewController* pane) {
    focusFileView(pane);
    // The caller owns the menu, and its actions go with it. A QAction found in it is valid only as
    // long as the unique_ptr, which is why the callers keep both inside one small block.
    return std::unique_ptr<QMenu>(pane->contextMenu(pane->selectedItems()));
}

// Looks only at the direct items of each top-level menu, not in submenus, and matches the action's
// object name, which holds the command. Null means no window, no menu bar or no such item.
QAction* fileMenuItem(BrowserWindowController* window, const QString& command) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        for (QAction* action : menu->actions())
            if (action->objectName() == command) {
                // Sends the signal a menu emits before it opens, so whatever is connected to it
                // can bring the item up to date. Without it a title that follows the selection,
                // such as Pin or Unpin, could be read as it was earlier.
                Q_EMIT menu->aboutToShow();
                return action;
            }
    }
    return nullptr;
}

// Clicks the list's title of `column` (twice at most) until the folder is
// sorted by `key`, in that direction when one is given.
Task<void> sortByClicks(FolderViewController* pane, int column, SortKey key, std::optional<bool> ascending) {
    // The order is tested before each click, so an order that is already right gets none. From
    // name ascending to name descending, the first pass finds the wrong direction and clicks, and
    // the second finds the right one and returns. Nothing is reported after the second click:
    // callers check the order themselves.
    for (int clicks = 0; clicks < 2; ++clicks) {
        // A copy, not a reference: the wait at the end of the pass compares the live order with
        // this one, and a reference could change along with it.
        const FileSortOrder before = pane->session().contents().order();
        if (before.key == key && (!ascending || before.ascending == *ascending)) co_return;
        QWidget* view = pane->fileView() ? pane->fileView()->view() : nullptr;
        QHeaderView* header = view ? view->findChild<QHeaderView*>() : nullptr;
        // A hidden column has no title on screen to aim at. The function then returns with the
        // order unchanged, and the caller's next check shows the failure.
        if (!header || header->isSectionHidden(column)) {
            diag(QStringLiteral("the list shows no title of column %1 to click").arg(column));
            co_return;
        }
        // sectionViewportPosition takes horizontal scrolling into account, so the point is right
        // in viewport coordinates. The middle of the title keeps clear of the edges, where a press
        // would start a column resize: a title at 200 that is 80 wide is clicked at 240.
        click(header->viewport(),
              QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                     header->height() / 2));
        // Waits for the click to take effect. Otherwise the next pass could still read the old
        // order and click again, turning the direction once too often.
        co_await until(5, [&] { return !(pane->session().contents().order() == before); });
    }
}

// The steps build on one another: the pin made from the menu has to last through the sorting, the
// views and the rename until Unpin at the end. The folder is left with "c renamed.txt" in it, and
// later steps of the group count on its four entries.
Task<void> pins(Run& run, FolderViewController* pane) {
    const QByteArray folder = run.path("Pins");
    // The folder is captured by value because the work runs on another thread. Each file holds its
    // own name as text, so all three are 5 bytes long. The listing returned is the state before
    // any pin, which a later check compares with.
    auto making = offThread([folder] {
        LocalFolder::makeFolders(FileUrl::joinPath(folder, "Folder"));
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            AtomicFile::write(FileUrl::joinPath(folder, name), name, 0644);
        return entryNames(folder);
    });
    const QStringList snapshot = co_await making;
    // Four entries: "Folder" and the three text files.
    co_await showFolder(pane, folder, 4);
    const QUrl c = FileUrl::fromPath(FileUrl::joinPath(folder, "c.txt"));

    co_await selectByName(pane, QStringLiteral("c.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        QAction* pin = titledItem(menu.get(), QStringLiteral("Pin to Top"));
        check(QStringLiteral("right-click offers Pin to Top"), pin != nullptr);
        // If the item is missing the check above has already failed. The run goes on, and the
        // checks that need the pin then fail too instead of crashing.
        if (pin) pin->trigger();
    }
    check(QStringLiteral("a pinned file goes to the top, above folders"),
          co_await until(5, [&] { return firstIs(pane, QStringLiteral("c.txt")); }));

    // Other orders, by clicks on the list's column titles.
    const auto sorted = [&](SortKey key, bool ascending) {
        // Reads the order afresh at each call, so one lambda serves before and after a change.
        const FileSortOrder& order = pane->session().contents().order();
        return order.key == key && order.ascending == ascending;
    };
    co_await sortByClicks(pane, ListOutlineModel::name, SortKey::name, false);
    check(QStringLiteral("it stays on top in another sort order"),
          sorted(SortKey::name, false) && firstIs(pane, QStringLiteral("c.txt")));
    // With no direction given, either one will do, and the check below therefore compares only the
    // key.
    co_await sortByClicks(pane, ListOutlineModel::size, SortKey::size, std::nullopt);
    check(QStringLiteral("and by size"),
          pane->session().contents().order().key == SortKey::size && firstIs(pane, QStringLiteral("c.txt")));
    // Back to name ascending, the order the later steps rely on: once the pin is gone, "Folder" is
    // expected first again.
    co_await sortByClicks(pane, ListOutlineModel::name, SortKey::name, true);

    co_await selectByName(pane, QStringLiteral("c.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        check(QStringLiteral("right-click offers Unpin for a pinned file"),
              titledItem(menu.get(), QStringLiteral("Unpin")) != nullptr);
    }
    // The item's title depends on the selection, so c.txt has to be still selected from the step
    // above when the menu's signal is sent.
    QAction* fileItem = fileMenuItem(run.window, QStringLiteral("pinToTop:"));
    check(QStringLiteral("the File menu says Unpin too"),
          fileItem && fileItem->text() == QStringLiteral("Unpin"));

    // Every view from the View menu; each shows the pin first.
    bool firstInEvery = true;
    // The list comes last, so the rename and Unpin steps run in the view the group started with.
    const std::pair<const char*, ViewMode> modes[] = {{"showAsIcons:", ViewMode::icons},
                                                      {"showAsColumns:", ViewMode::columns},
                                                      {"showAsMosaic:", ViewMode::mosaic},
                                                      {"showAsList:", ViewMode::list}};
    for (const auto& [command, mode] : modes) {
        // The focus goes back to the file view before each command, since the view that had it may
        // have been replaced by the previous switch.
        focusFileView(pane);
        chooseMenuItem(run.window, QString::fromLatin1(command));
        // `mode = mode` makes an ordinary captured variable of the structured binding, which a
        // lambda couldn't capture by name before C++20.
        const bool shown = co_await until(5, [&, mode = mode] {
            return pane->viewMode() == mode && firstIs(pane, QStringLiteral("c.txt"));
        });
        if (!shown)
            diag(QStringLiteral("after View › %1 the first item is not c.txt")
                     .arg(QString::fromLatin1(command)));
        // `shown` is worked out before it is combined, so a failure in one view doesn't skip the
        // others and each failing view gets its own line of diagnostics.
        firstInEvery = firstInEvery && shown;
    }
    check(QStringLiteral("the pin stays on top in every view (same order underneath)"), firstInEvery);

    // The store is written by a worker once the pin is made: waited for.
    const QByteArray store = FileUrl::path(FolderPins::shared().file());
    const bool stored = co_await until(5, [&] { return exists(store); });
    auto listing = offThread([folder] { return entryNames(folder); });
    const QStringList after = co_await listing;
    // Three things have to hold: the folder's listing is the same as before pinning, the store
    // file exists, and its path doesn't begin with the folder's path.
    check(QStringLiteral("pins are kept outside the folder"),
          after == snapshot && stored && !store.startsWith(folder));

    // Renamed in place (F2, the new name, Return): the pin follows it.
    co_await selectByName(pane, QStringLiteral("c.txt"));
    // F2 should put a line editor in focus. If none has it, the typing below is skipped, so the
    // keys don't land in some other widget and the next check simply fails.
    press(Qt::Key_F2);
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        // Selects the extension too. If only "c" were selected, typing the new name would leave "c
        // renamed.txt.txt".
        editor->selectAll();
        type(QStringLiteral("c renamed.txt"));
        press(Qt::Key_Return);
    }
    check(QStringLiteral("a renamed pinned file stays pinned"),
          co_await until(5, [&] { return firstIs(pane, QStringLiteral("c renamed.txt")); }));

    co_await selectByName(pane, QStringLiteral("c renamed.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        if (QAction* unpin = titledItem(menu.get(), QStringLiteral("Unpin"))) unpin->trigger();
    }
    const QUrl folderUrl = FileUrl::fromPath(folder, true);
    // With no pin left and the names ascending, the folder is expected ahead of the files, so
    // "Folder" in first place shows that the file has left the top.
    const bool back = co_await until(5, [&] { return firstIs(pane, QStringLiteral("Folder")); });
    // Looks at both sides: the order in the pane and the stored names for this folder, which have
    // to be empty.
    check(QStringLiteral("Unpin puts it back in its place"),
          back && FolderPins::shared().namesIn(folderUrl).isEmpty());
    Q_UNUSED(c);
}

// One note is followed from start to end: no strip, written, saved, rendered, hidden in another
// folder, shown again, read by a second pane and emptied. It uses the folder made by pins as the
// other folder, so pins has to run first.
Task<void> notes(Run& run, FolderViewController* pane) {
    const QByteArray folder = run.path("Noted");
    const QUrl folderUrl = FileUrl::fromPath(folder, true);
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // The comma operator drops the result of the write and returns true, so the task has a
        // plain value to hand back. A failed write shows up later, as a folder without its one
        // entry.
        return AtomicFile::write(FileUrl::joinPath(folder, "one.txt"), "1", 0644), true;
    });
    co_await making;
    co_await showFolder(pane, folder, 1);
    PaneExtras* extras = pane->extras();
    FolderNotesStrip* strip = extras ? extras->notes() : nullptr;
    HoverButton* button = extras ? extras->notesButton() : nullptr;
    // Every later step uses both the strip and the button, so a missing one is recorded as a
    // single failed check and the rest is skipped.
    if (!strip || !button) {
        check(QStringLiteral("the pane has a notes strip and a Notes button"), false);
        co_return;
    }
    check(QStringLiteral("a folder without a note shows no notes strip, but a Notes button"),
          strip->isHidden() && !button->isHidden());
    click(button);
    // The result of the wait is not used: the check below reads the state itself, whether the wait
    // succeeded or ran out.
    co_await until(2, [&] { return !strip->isHidden(); });
    check(QStringLiteral("the Notes button opens the note to write in"),
          !strip->isHidden() && strip->isEditing());

    // Typed into the editor; it saves by itself once the typing stops.
    const QString note = QStringLiteral("# Plan\nShip on **Friday**.");
    if (QTextEdit* editor = strip->editor(); editor && strip->isEditing()) {
        // The click gives the editor the focus. Select-all then makes the typing replace anything
        // already there, so the saved text can equal `note` exactly.
        click(editor->viewport());
        press(Qt::Key_A, Qt::ControlModifier);
        type(QStringLiteral("# Plan"));
        press(Qt::Key_Return);
        type(QStringLiteral("Ship on **Friday**."));
    }
    // Saved on its volume's pool once the typing stops: seconds on a busy machine.
    const bool saved = co_await until(15, [&] { return FolderNotes::shared().textFor(folderUrl) == note; });
    // `saved` compares the store's whole text, so a save made halfway through the typing doesn't
    // pass. The note's own file must also lie on a path that doesn't begin with the folder's.
    check(QStringLiteral("the note is saved per folder outside it"),
          saved && !FileUrl::path(FolderNotes::shared().fileFor(folderUrl)).startsWith(folder));
    auto listing = offThread([folder] { return entryNames(folder); });
    const QStringList inFolder = co_await listing;
    // Compares the complete listing with the one file made at the start, so any additional entry,
    // a hidden one included, would fail it if the listing gives it.
    check(QStringLiteral("nothing is written into the folder"),
          inFolder == QStringList{QStringLiteral("one.txt")});
    check(QStringLiteral("the Notes button shows the folder has a note"),
          button->accessibleDescription() == QStringLiteral("Has a note"));

    // Done: the Markdown shown rendered.
    if (auto* done = strip->findChild<QAbstractButton*>(QStringLiteral("NotesEditButton"))) click(done);
    // NotesEditButton works both ways: clicked while editing it ends the editing, and clicked
    // again further down it starts it.
    co_await until(2, [&] { return !strip->isEditing(); });
    // Plain text that starts with "Plan" rather than "# Plan" shows that the heading was rendered.
    // Read-only tells the shown note from the one being edited.
    check(QStringLiteral("out of the editor the note is shown as Markdown"),
          strip->editor() && strip->editor()->isReadOnly() &&
              strip->editor()->toPlainText().startsWith(QStringLiteral("Plan")));

    // Another folder (the pins' folder has no note).
    const QByteArray other = run.path("Pins");
    // This URL and the pane's folder both go through standardized, so a different spelling of the
    // same path doesn't make the comparison fail.
    const QUrl otherUrl = FileUrl::standardized(FileUrl::fromPath(other, true));
    pane->hideOverlay();
    pane->goTo(otherUrl);
    // The folder is tested together with the strip: a strip hidden while the pane is still on the
    // noted folder must not count as the other folder having none.
    check(QStringLiteral("another folder doesn't show it"), co_await until(5, [&] {
              return FileUrl::standardized(pane->folder()) == otherUrl && strip->isHidden();
          }));
    co_await showFolder(pane, folder, 1);
    // The note is read on a worker once the folder shows: a moment later on a busy machine.
    check(QStringLiteral("going back shows the note by itself"),
          co_await until(5, [&] { return !strip->isHidden(); }));

    // A Notes pane beside it shows the same note, read by its own store.
    QPointer<ModulePane> module;
    if (run.window && addModulePane(run.window, QStringLiteral("notes")))
        module = newestModule(run.window, ModuleKind::notes);
    // A plain pointer to something inside the module pane. It may be used only while the QPointer
    // `module` is still set, so the condition below tests `module` first.
    auto* notesPane = module ? qobject_cast<NotesModule*>(module->content()) : nullptr;
    const bool sameNote = co_await until(5, [&] {
        // The note must have finished loading and the strip's text must not be empty. Otherwise
        // two texts that are both still empty would match before either note was read.
        return module && notesPane && !notesPane->isLoading() && !strip->text().isEmpty() &&
               notesPane->textView()->toPlainText() == strip->text();
    });
    check(QStringLiteral("the Notes module pane reads the same note"), sameNote);
    if (module && module->header() && module->header()->closeButton()) click(module->header()->closeButton());
    // The QPointer turns null when the module pane is destroyed, so this waits until it is really
    // gone before the strip is used again.
    co_await until(3, [&] { return !module; });
    pane->focusFileView();

    // Emptied in the editor the strip's Edit button opens: the note goes.
    if (auto* edit = strip->findChild<QAbstractButton*>(QStringLiteral("NotesEditButton"));
        edit && !strip->isEditing())
        click(edit);
    co_await until(2, [&] { return strip->isEditing(); });
    if (QTextEdit* editor = strip->editor(); editor && strip->isEditing()) {
        click(editor->viewport());
        // Select-all and Delete leave an empty text, the state that has to remove the note.
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Delete);
    }
    // Looks for the note's file rather than asking the store for its text, so a file left behind
    // with nothing in it doesn't count as removed.
    check(QStringLiteral("emptying the note removes it"), co_await until(5, [&] {
              return !FileStatus::read(FileUrl::path(FolderNotes::shared().fileFor(folderUrl)), true);
          }));
    pane->focusFileView();
}

} // namespace

// An age of 0 or less leaves the file with the time of its writing. A positive age is counted back
// from a moment fixed by the first call that needs it, and its fraction is cut off: 3600 gives
// that moment less one hour, and 1.9 gives one second.
void writeText(const QByteArray& path, const QByteArray& text, double ageSeconds) {
    LocalFolder::makeFolders(FileUrl::parentPath(path));
    AtomicFile::write(path, text, 0644);
    if (ageSeconds > 0) {
        // Ages count back from one moment of the run, in whole seconds: two
        // files given one age have the very same time.
        static const qint64 base = QDateTime::currentSecsSinceEpoch();
        // setFileTime works only on an open file. ReadWrite opens it without emptying it, whereas
        // WriteOnly alone would cut off the text just written.
        QFile file(QString::fromUtf8(path));
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(base - qint64(ageSeconds)),
                             QFileDevice::FileModificationTime);
    }
}

// Qt reads "&&" in a title as one visible ampersand, so "Copy && Paste" becomes "Copy & Paste". A
// single "&", which marks a shortcut letter, stays in.
QString shownText(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The window's menu item of a command (validated as its menu opens), or none.
QAction* menuItem(BrowserWindowController* window, const QString& command) {
    return commandItem(window ? qobject_cast<QMainWindow*>(window->window()) : nullptr, command);
}

// The top-level menu that holds a command, by its title as shown.
QString topMenuOf(BrowserWindowController* window, const QString& command) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return {};
    // A std::function, because the lambda calls itself for submenus and needs a named, typed
    // object to refer to. It is captured by reference and used only within this function.
    const std::function<bool(QMenu*)> holds = [&](QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->objectName() == command || (action->menu() && holds(action->menu()))) return true;
        return false;
    };
    // Here the shortcut mark goes as well, so "&Edit" comes back as "Edit". The first top-level
    // menu that holds the command wins, and an empty string means none does.
    for (QAction* top : main->menuBar()->actions())
        if (top->menu() && holds(top->menu())) return shownText(top->text()).remove(u'&');
    return {};
}

// Each pointer on the way is tested, so no pane, no presenter, no overlay and an overlay without a
// kind all answer false.
bool overlayShows(FolderViewController* pane, const QString& identifier) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && pages->overlay() && pages->overlay()->kind && pages->overlay()->kind->isTool(identifier);
}

// Not the opposite of overlayShows. With a different tool open both are false, and an overlay that
// isn't a tool counts as no tool here. With no pane at all this one answers true.
bool overlayShowsNoTool(FolderViewController* pane) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return !pages || !pages->overlay() || !pages->overlay()->kind ||
           pages->overlay()->kind->which != PaneOverlay::Kind::Case::tool;
}

// Where the sidebar's row of a URL is: the section and row, or none.
std::optional<std::pair<int, int>> sidebarRow(SidebarController* sidebar, const QUrl& url) {
    // Goes through the sections in order and returns the first match. The pair is a position, not
    // a handle: it goes stale when the sidebar's rows change, so callers look it up just before
    // they use it.
    if (!sidebar) return std::nullopt;
    const QList<SidebarSection>& sections = sidebar->sections();
    for (int s = 0; s < sections.size(); ++s)
        for (int r = 0; r < sections.at(s).items.size(); ++r)
            if (sections.at(s).items.at(r).url == url) return std::pair{s, r};
    return std::nullopt;
}

// A left click on the sidebar's row of a URL; false when it has no such row.
bool clickSidebarRow(SidebarController* sidebar, const QUrl& url) {
    const std::optional<std::pair<int, int>> at = sidebarRow(sidebar, url);
    SidebarOutline* outline = sidebar ? sidebar->outline() : nullptr;
    if (!at || !outline) return false;
    const QModelIndex index = outline->indexOf(at->first, at->second);
    if (!index.isValid()) return false;
    // Scrolled first, because visualRect is in viewport coordinates and a row out of sight has no
    // place there that a click could reach.
    outline->scrollTo(index);
    const QRect rect = outline->visualRect(index);
    if (!rect.isValid()) return false;
    // Aims 40 pixels in from the left, or at the middle if the row is narrower than that. For a
    // row from 0 to 200 that is x = 40; for one from 0 to 30 it is 15.
    click(outline->viewport(),
          QPoint(rect.left() + 40 > rect.right() ? rect.center().x() : rect.left() + 40, rect.center().y()));
    // True means that the click was sent. What it opened is for the caller to wait for.
    return true;
}

namespace {

SidebarController* sidebarOfWindow(BrowserWindowController* window) {
    return window && window->split() ? window->split()->findChild<SidebarController*>() : nullptr;
}

// A sidebar without a Searches section gives an empty list, just as no sidebar does, so callers
// can compare the rows without a null test.
QStringList searchesRows(SidebarController* sidebar) {
    return sidebar ? sidebar->contentsForTesting().value(QStringLiteral("Searches")) : QStringList();
}

// The right-click menu of a sidebar row, as a right click builds it.
QStringList sidebarRowMenu(SidebarController* sidebar, const QUrl& url, QAction** deleteItem,
                           std::unique_ptr<QMenu>& menu) {
    // The menu is handed back through `menu` because *deleteItem points into it: the caller has to
    // keep the menu for as long as it uses the action. Whoever passes `deleteItem` has to set the
    // pointer to null first, since a pointer already set is left alone.
    QStringList titles;
    const std::optional<std::pair<int, int>> at = sidebarRow(sidebar, url);
    if (!at) return titles;
    // The menu is built from a pointer to the item inside the sidebar's own list, so nothing may
    // rebuild the sections between the lookup and this call.
    menu.reset(sidebar->menuFor(&sidebar->sections().at(at->first).items.at(at->second)));
    if (!menu) return titles;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        titles.append(shownText(action->text()));
        // Compares only the start of the title, so any words or dots after "Delete" don't matter.
        // The first such item is kept.
        if (deleteItem && !*deleteItem && action->text().startsWith(QStringLiteral("Delete")))
            *deleteItem = action;
    }
    return titles;
}

// A search saved as a live search: its row and count in the sidebar, the
// count following a new file, a click on the row, rename, its right-click
// menu, the Edit menu, the Live Searches page (what plain words mean, a
// suggestion in one click) and deleting every search from its row.
Task<void> liveSearches(Run& run, FolderViewController* pane) {
    // Two of the three files match "invoice": invoice-march.txt and "Invoice april.txt", which
    // also shows that capitals don't matter. holiday.txt is there to be left out.
    const QByteArray folder = run.path("Live");
    auto making = offThread([folder] {
        writeText(FileUrl::joinPath(folder, "invoice-march.txt"), "1", 0);
        writeText(FileUrl::joinPath(folder, "Invoice april.txt"), "2", 0);
        writeText(FileUrl::joinPath(folder, "holiday.txt"), "3", 0);
        return true;
    });
    co_await making;
    co_await showFolder(pane, folder, 3);

    // Find in the folder: "invoice", typed.
    focusFileView(pane);
    chooseMenuItem(run.window, QStringLiteral("focusSearch:"));
    type(QStringLiteral("invoice"));
    // Needs a search to be set as well as two items showing, so a list that is still being
    // narrowed down isn't taken for the result.
    co_await until(10,
                   [&] { return pane->session().search().has_value() && pane->visibleItems().count() == 2; });
    PaneExtras* extras = pane->extras();
    check(QStringLiteral("searching shows Save as Live Search in the header"),
          extras && extras->saveSearchButton() && !extras->saveSearchButton()->isHidden());

    // The header's Save as Live Search button, the name typed into its question.
    const QList<LiveSearch> listedBefore = LiveSearches::shared().list.items;
    // Set up before the click, because the click opens the question that this has to answer. The
    // shared flag turns true once that has happened.
    const std::shared_ptr<bool> named =
        answerQuestion(QStringLiteral("LiveSearchName"), QStringLiteral("Invoices"), QStringLiteral("Save"));
    if (!extras || !clickWhereShown(extras->saveSearchButton()))
        diag(QStringLiteral("the header shows no Save as Live Search button to click"));
    // Waits for the answer to be given and for the dialog to be gone: while a modal window is up,
    // clicks on the main window wouldn't get through.
    co_await until(11, [&] { return *named && !QApplication::activeModalWidget(); });
    QString id;
    // The new search is the one called "Invoices" whose id wasn't in the list before. The name
    // alone isn't enough if a search called that was already saved.
    for (const LiveSearch& search : LiveSearches::shared().list.items)
        if (search.name == u"Invoices" &&
            std::none_of(listedBefore.begin(), listedBefore.end(),
                         [&](const LiveSearch& old) { return old.id == search.id; }))
            id = search.id;
    const QUrl url = LiveSidebar::url(id);
    // A QPointer, since the sidebar is used across many waits: if it were destroyed during one of
    // them this would turn null, and the helpers accept null.
    QPointer<SidebarController> sidebar = BrowserWindowController::all().isEmpty()
                                              ? nullptr
                                              : sidebarOfWindow(BrowserWindowController::all().first());
    // With no id nothing was saved, and the test stops before the five-second wait.
    const bool inSidebar = !id.isEmpty() && co_await until(5, [&] {
        return searchesRows(sidebar).contains(QStringLiteral("Invoices"));
    });
    check(QStringLiteral("a saved live search shows in the sidebar under Searches"), inSidebar);
    const auto countIs = [&](qint64 n) {
        // There may be no count yet, which is an empty optional and not zero, so the lambda
        // answers false and the wait goes on.
        const std::optional<LiveSearches::Count> count = LiveSearches::shared().count(id);
        return count && count->count == n;
    };
    const bool two = co_await until(20, [&] { return countIs(2); });
    // Compares the number in the store and then the text the sidebar shows for the same search.
    check(QStringLiteral("its count shows beside it"), two && LiveSidebar::count(url) == QStringLiteral("2"));
    // A third matching name, so the count has to go from 2 to 3. Nothing here asks for a new
    // count: the file is just written and the change waited for.
    auto arriving = offThread([folder] {
        writeText(FileUrl::joinPath(folder, "invoice-may.txt"), "4", 0);
        return true;
    });
    co_await arriving;
    check(QStringLiteral("the count keeps up when a matching file arrives"),
          co_await until(30, [&] { return countIs(3); }));

    // Escape in the search field ends the search; back to the root.
    chooseMenuItem(run.window, QStringLiteral("focusSearch:"));
    press(Qt::Key_Escape);
    co_await until(3, [&] { return !pane->session().search().has_value(); });
    // The root holds whatever the run has made so far, so its size is counted now instead of being
    // written down as a fixed number.
    auto counting = offThread([root = run.root] { return rootCount(root); });
    const qsizetype inRoot = co_await counting;
    co_await showFolder(pane, run.root, inRoot);

    const bool clicked = clickSidebarRow(sidebar, url);
    // The earlier search has ended and the pane is on the root, so a search with three results
    // (march, april and may) can only come from the click on the row.
    const bool results = co_await until(
        10, [&] { return pane->session().search().has_value() && pane->visibleItems().count() == 3; });
    check(QStringLiteral("clicking it opens the results in the pane"), clicked && results);

    // Rename… from the row's right-click menu, the new name typed into its question.
    {
        std::unique_ptr<QMenu> menu;
        sidebarRowMenu(sidebar, url, nullptr, menu);
        QAction* rename = titledItem(menu.get(), QStringLiteral("Rename…"));
        if (!rename) diag(QStringLiteral("the search's row offers no Rename…"));
        const std::shared_ptr<bool> renamed = answerQuestion(
            QStringLiteral("LiveSearchName"), QStringLiteral("Invoices 2026"), QStringLiteral("Rename"));
        // The wait stays inside the block on purpose: the triggered action belongs to `menu`,
        // which must not be deleted while its question is still open.
        if (rename) rename->trigger();
        co_await until(11, [&] { return *renamed && !QApplication::activeModalWidget(); });
    }
    check(QStringLiteral("rename changes the sidebar row"),
          co_await until(5, [&] { return searchesRows(sidebar).contains(QStringLiteral("Invoices 2026")); }));
    {
        std::unique_ptr<QMenu> menu;
        const QStringList titles = sidebarRowMenu(sidebar, url, nullptr, menu);
        check(QStringLiteral("right-click on a search offers Rename and Delete"),
              titles.contains(QStringLiteral("Rename…")) &&
                  std::any_of(titles.begin(), titles.end(),
                              [](const QString& t) { return t.startsWith(u"Delete"); }));
    }
    QAction* save = menuItem(run.window, QStringLiteral("saveLiveSearch:"));
    check(QStringLiteral("Edit offers Save Search as Live Search"),
          save && shownText(save->text()) == QStringLiteral("Save Search as Live Search…") &&
              topMenuOf(run.window, QStringLiteral("saveLiveSearch:")) == QStringLiteral("Edit"));

    // Escape ends the search the row opened; the sidebar's "Add Search…" row
    // opens the Live Searches page.
    chooseMenuItem(run.window, QStringLiteral("focusSearch:"));
    press(Qt::Key_Escape);
    co_await until(3, [&] { return !pane->session().search().has_value(); });
    focusFileView(pane);
    // "Add Search…" is a row with a URL of its own, so it is found and clicked the same way as a
    // saved search.
    clickSidebarRow(sidebar, LiveSidebar::addURL());
    QPointer<LiveSearchesView> page;
    // Each try looks the view up again and stores it in the QPointer, which the steps below test
    // before each use in case the page closes.
    const bool opened = co_await until(5, [&] {
        const QList<LiveSearchesView*> shown = views<LiveSearchesView>(pane);
        page = shown.isEmpty() ? nullptr : shown.first();
        return page && overlayShows(pane, LiveSearchesModel::toolID);
    });
    check(QStringLiteral("Add Search… opens the Live Searches page"), opened);
    co_await wait(0.2);
    if (page && page->field()) {
        // The focus is set directly as well as by the click, so the typed words reach the field
        // even if the click finds it covered.
        page->field()->setFocus(Qt::MouseFocusReason);
        clickWhereShown(page->field());
        type(QStringLiteral("screenshots this week"));
    }
    // Tests for one word in the explanation, not its whole wording, and for an Add button that the
    // typed words have enabled.
    check(QStringLiteral("the page says what plain words mean"),
          page && page->model()->understood().contains(QStringLiteral("Screenshot")) && page->addButton() &&
              page->addButton()->isEnabled());
    // first() needs a list that isn't empty, so there has to be at least one built-in suggestion.
    const LiveSearch suggestion = LiveSearch::suggestions().first();
    // The Add button on the suggestion's own card, scrolled into view first
    // as a user does (a click lands where the button shows).
    co_await wait(0.1);
    QPushButton* add = nullptr;
    if (page)
        for (QWidget* card : page->findChildren<QWidget*>(QStringLiteral("SuggestionCard"))) {
            const QList<QLabel*> labels = card->findChildren<QLabel*>();
            // The card's name, shortened where the card is narrow.
            if (std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
                    // wholeText gives the complete name even where the label shows a shortened
                    // one. Comparing with text() alone would miss the card in a narrow pane.
                    const auto* fitting = dynamic_cast<FittingLabel*>(l);
                    return (fitting ? fitting->wholeText() : l->text()) == suggestion.name;
                }))
                add = card->findChild<QPushButton*>(QStringLiteral("SuggestionAdd"));
        }
    if (add)
        for (QWidget* up = add->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                // The climb through the parents ends at the nearest scroll area, the one that can
                // bring the button into view.
                area->ensureWidgetVisible(add);
                break;
            }
    if (add) {
        if (!clickWhereShown(add)) diag(QStringLiteral("the Add button is covered"));
    } else
        diag(QStringLiteral("no Add button on the card of ") + suggestion.name);
    // The page's own list and the sidebar both have to know the suggestion, since one could be
    // updated before the other.
    const bool added = co_await until(10, [&] {
        return page && page->model()->isAdded(suggestion) && searchesRows(sidebar).contains(suggestion.name);
    });
    // Gathers the state only after a failure. The page's count is -1 when the page is gone, which
    // tells that apart from a page that lists nothing.
    if (!added)
        diag(QStringLiteral("%1 added: %2; Searches rows: %3; pages %4, page lists %5, store lists %6")
                 .arg(suggestion.name, page && page->model()->isAdded(suggestion) ? u"yes"_s : u"no"_s,
                      searchesRows(sidebar).join(u" | "),
                      QString::number(views<LiveSearchesView>(pane).size()),
                      QString::number(page ? page->model()->items.size() : -1),
                      QString::number(LiveSearches::shared().list.items.size())) +
             QStringLiteral("; the page object %1, overlay %2, pane at %3, searching %4")
                 .arg(page ? u"lives"_s : u"is gone"_s,
                      pane->pages() && pane->pages()->overlay() && pane->pages()->overlay()->kind
                          ? pane->pages()->overlay()->kind->identifier
                          : u"none"_s,
                      FileUrl::displayPath(pane->folder()), pane->session().search() ? u"yes"_s : u"no"_s));
    check(QStringLiteral("a suggestion is added in one click"), added);

    // Every search deleted from its row's right-click menu.
    for (int round = 0; round < 20 && !LiveSearches::shared().list.items.isEmpty(); ++round) {
        // Each round takes the first search still listed, since the list gets shorter as searches
        // are deleted. The limit of 20 rounds ends the loop if a deletion has no effect.
        std::unique_ptr<QMenu> menu;
        QAction* remove = nullptr;
        sidebarRowMenu(sidebar, LiveSidebar::url(LiveSearches::shared().list.items.first().id), &remove,
                       menu);
        if (!remove) break;
        remove->trigger();
        // Gives the sidebar a moment to drop the row, because the next round finds its row by
        // position in the current sections.
        co_await wait(0.05);
    }
    // The whole list is compared, so one search left over fails this, and so does a missing "Add
    // Search…" row.
    check(QStringLiteral("delete takes them out of the sidebar"),
          co_await until(10, [&] { return searchesRows(sidebar) == QStringList{L("Add Search…")}; }));
    if (searchesRows(sidebar) != QStringList{L("Add Search…")})
        diag(QStringLiteral("Searches rows: ") + searchesRows(sidebar).join(QStringLiteral(" | ")));
}

// A Git repository of a small Node project, made in process: package.json
// and README.md committed on "main", then changed.txt added uncommitted.
bool makeProject(const QByteArray& folder) {
    // The files are written whether or not Git works. The result tells only about the repository
    // and its commit: true when every libgit2 step succeeded.
    LocalFolder::makeFolders(folder);
    AtomicFile::write(FileUrl::joinPath(folder, "package.json"),
                      R"({"name":"e2e","scripts":{"hello":"echo hello","build":"echo build"}})", 0644);
    AtomicFile::write(FileUrl::joinPath(folder, "README.md"), "# E2E Project\n\nHello **readme**.", 0644);
    // libgit2 counts its initialisations, so this call and the shutdown below have to stay in a
    // pair, on the path where making the repository fails too.
    git_libgit2_init();
    bool ok = false;
    git_repository* repo = nullptr;
    git_repository_init_options options;
    git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    // Names the first branch explicitly. Without it the name would depend on defaults and on the
    // user's Git settings, and the page is later checked for "main".
    options.initial_head = "main";
    if (git_repository_init_ext(&repo, folder.constData(), &options) == 0) {
        git_index* index = nullptr;
        git_oid treeId{}, commitId{};
        git_tree* tree = nullptr;
        git_signature* signature = nullptr;
        // The order matters: both files go into the index, the index is written as a tree, and the
        // commit points to that tree. The first failure ends the chain and leaves the later
        // pointers null. With 0 parents this is the repository's first commit, and the signature
        // is given here, so no Git user needs to be set up.
        ok = git_repository_index(&index, repo) == 0 && git_index_add_bypath(index, "package.json") == 0 &&
             git_index_add_bypath(index, "README.md") == 0 && git_index_write(index) == 0 &&
             git_index_write_tree(&treeId, index) == 0 && git_tree_lookup(&tree, repo, &treeId) == 0 &&
             git_signature_now(&signature, "E2E", "e2e@example.org") == 0 &&
             git_commit_create(&commitId, repo, "HEAD", signature, signature, nullptr, "Start the project",
                               tree, 0, nullptr) == 0;
        // Runs after a broken chain as well: libgit2's free functions accept null, so whatever
        // wasn't reached does no harm.
        git_signature_free(signature);
        git_tree_free(tree);
        git_index_free(index);
        git_repository_free(repo);
    }
    git_libgit2_shutdown();
    // Written after the commit, so it is the only path Git sees as changed.
    AtomicFile::write(FileUrl::joinPath(folder, "changed.txt"), "new", 0644);
    return ok;
}

// The project page of a code folder: the Project button only there, Go ›
// Project…, the page's branch, changes, commits, scripts and README, a
// changed file shown in the folder, and a command run in the drawer.
Task<void> projectPage(Run& run, FolderViewController* pane) {
    // The Live Searches page may still lie over the pane from the group before.
    pane->hideOverlay();
    const QByteArray folder = run.path("Proj");
    auto making = offThread([folder] { return makeProject(folder); });
    if (!co_await making) diag(QStringLiteral("the project's Git repository could not be made"));
    PaneExtras* extras = pane->extras();
    // The pins' folder stands in for a plain one. Its four entries are "Folder", a.txt, b.txt and
    // the renamed file, so this step needs pins to have run.
    co_await showFolder(pane, run.path("Pins"), 4);
    check(QStringLiteral("a plain folder has no Project button"),
          extras && extras->projectButton() && extras->projectButton()->isHidden());
    // Three entries are expected: package.json, README.md and changed.txt. The hidden .git folder
    // isn't counted.
    co_await showFolder(pane, folder, 3);
    co_await until(5, [&] { return extras && extras->project().has_value(); });
    check(QStringLiteral("a project folder shows the Project button"),
          extras && extras->projectButton() && !extras->projectButton()->isHidden() && extras->project() &&
              extras->project()->kind() == ProjectInfo::Kind::node);
    focusFileView(pane);
    QAction* goProject = menuItem(run.window, QStringLiteral("showProjectPage:"));
    check(QStringLiteral("Go › Project… is there and on"),
          goProject && goProject->isEnabled() && shownText(goProject->text()) == QStringLiteral("Project…") &&
              topMenuOf(run.window, QStringLiteral("showProjectPage:")) == QStringLiteral("Go"));

    // The header's Project button opens the page.
    if (extras && extras->projectButton()) click(extras->projectButton());
    co_await until(5,
                   [&] { return overlayShows(pane, ProjectPage::toolIdentifier) && ProjectPage::current(); });
    // The model may go away with its page, which closes further down. The QPointer then turns null
    // instead of dangling.
    QPointer<ProjectModel> model = ProjectPage::current();
    check(QStringLiteral("the Project page opens over the pane"),
          overlayShows(pane, ProjectPage::toolIdentifier) && model);
    co_await until(10, [&] { return model && !model->loading(); });
    QStringList changes, scripts;
    if (model) {
        for (const ProjectModel::Change& change : model->changes())
            changes.append(change.path);
        for (const ProjectInfo::Script& script : model->project().scripts)
            scripts.append(script.command);
    }
    // The list of changes has to be exactly changed.txt: one of the committed files in it would
    // mean the commit didn't take them in.
    const bool facts = model && model->branch() == QStringLiteral("main") &&
                       changes == QStringList{QStringLiteral("changed.txt")} && !model->commits().isEmpty() &&
                       model->commits().first().subject == QStringLiteral("Start the project");
    if (!facts && model)
        diag(QStringLiteral("branch %1, changes [%2], %3 commits")
                 .arg(model->branch(), changes.join(u", "), QString::number(model->commits().size())));
    check(QStringLiteral("it shows the branch, changes and commits"), facts);
    // Each script becomes "npm run" and its name, in the order of package.json: hello comes before
    // build, which an alphabetical list would turn round.
    check(QStringLiteral("it lists the scripts it can run"),
          scripts == QStringList{QStringLiteral("npm run hello"), QStringLiteral("npm run build")});
    // The README as the page shows it: the heading without its "# ".
    auto* readme = pane->findChild<QTextEdit*>(QStringLiteral("ProjectReadme"));
    // "Hello readme." without its asterisks shows that the bold text was rendered as well as the
    // heading.
    check(QStringLiteral("it renders the README"),
          readme && readme->toPlainText().startsWith(QStringLiteral("E2E Project")) &&
              readme->toPlainText().contains(QStringLiteral("Hello readme.")));
    // The changed file's row on the page, scrolled into view and clicked.
    QPushButton* changeRow = nullptr;
    for (QPushButton* row : pane->findChildren<QPushButton*>(QStringLiteral("ProjectChange")))
        if (row->accessibleName() == u"changed.txt") changeRow = row;
    if (changeRow)
        for (QWidget* up = changeRow->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(changeRow);
                break;
            }
    co_await wait(0.1);
    const bool rowClicked = changeRow && clickWhereShown(changeRow);
    if (!rowClicked) diag(QStringLiteral("the Project page shows no row for changed.txt to click"));
    // Without a click there is nothing to wait for, so the ten seconds are skipped. Otherwise the
    // page has to be closed and changed.txt has to be the only selected item.
    const bool shownInFolder = rowClicked && co_await until(10, [&] {
                                   return overlayShowsNoTool(pane) &&
                                          selectedNames(pane) == QStringList{QStringLiteral("changed.txt")};
                               });
    check(QStringLiteral("clicking a changed file shows it in the folder"), shownInFolder);

    // Go › Project… again, and a script's Run button: the page closes and the
    // command is typed into the pane's terminal drawer, where the user sees it.
    chooseMenuItem(run.window, QStringLiteral("showProjectPage:"));
    // Asks for the current page afresh instead of using `model`, which belongs to the page closed
    // by the click on the changed file.
    co_await until(5, [&] {
        return overlayShows(pane, ProjectPage::toolIdentifier) && ProjectPage::current() &&
               !ProjectPage::current()->loading();
    });
    QPushButton* runButton = nullptr;
    // Both scripts have a button with this object name, so the tooltip, which names the script,
    // picks out the one for hello.
    for (QPushButton* button : pane->findChildren<QPushButton*>(QStringLiteral("ProjectRunScript")))
        if (button->toolTip() == QStringLiteral("Run “hello” in the terminal under the folder"))
            runButton = button;
    if (runButton) clickWhereShown(runButton);
    // The command typed, and run: the shell answers below it, with the
    // script's output ("hello") or, where npm isn't installed, "not found".
    const auto ran = [&] {
        TerminalSession* session = PaneCommands::of(*pane).terminal().drawerSession();
        if (!session) return false;
        const TerminalScreen& screen = session->screen();
        // Reads from the first line to the last of totalLines, at full width, so the command is
        // found wherever it stands among them.
        const QStringList lines =
            screen.text(0, 0, screen.totalLines() - 1, screen.columns()).split(QLatin1Char('\n'));
        qsizetype typedAt = -1;
        for (qsizetype i = 0; i < lines.size() && typedAt < 0; ++i)
            if (lines.at(i).contains(QStringLiteral("npm run hello"))) typedAt = i;
        if (typedAt < 0) return false;
        // Only lines below the typed command count. "hello" has to be the whole line, because npm
        // also prints the script it runs as "> echo hello", which isn't its output.
        for (qsizetype i = typedAt + 1; i < lines.size(); ++i)
            if (lines.at(i).trimmed() == u"hello" || lines.at(i).contains(QStringLiteral("not found"))) return true;
        return false;
    };
    const bool shown = co_await until(15, ran);
    check(QStringLiteral("Run types the script into the terminal drawer"),
          runButton && shown && !overlayShows(pane, ProjectPage::toolIdentifier));
    PaneCommands::of(*pane).terminal().toggleDrawer();
}

// Deletes an entry directly inside the root, by its name relative to the opened folder and not by
// a full path. False means that the root couldn't be opened or the removal failed.
bool removeInRoot(const QByteArray& root, const char* name) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(root));
    return dir.isOpen() && FileCalls::removeTree(dir.get(), name) == 0;
}

} // namespace

// The order is fixed: notes and projectPage both go back to the folder that pins makes, and the
// clean-up at the end removes the folders of all the steps. Without a pane the whole group is
// skipped.
Task<void> foldersGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane) co_return;
    // The sort steps click on column titles, which need the list view.
    pane->setViewMode(ViewMode::list, false);
    co_await pins(run, pane);
    co_await notes(run, pane);
    co_await liveSearches(run, pane);
    co_await projectPage(run, pane);
    co_await compareAndSync(run, pane);

    // Clean-up: no pin and no note of the group's folders stays.
    const QUrl pinsFolder = FileUrl::fromPath(run.path("Pins"), true);
    // Empty after a run in which Unpin worked. It has names only if the pins steps stopped short,
    // whether the file was renamed by then or not.
    QList<QUrl> pinned;
    for (const QString& name : FolderPins::shared().namesIn(pinsFolder))
        pinned.append(FileUrl::fromPath(FileUrl::joinPath(run.path("Pins"), name.toUtf8())));
    if (!pinned.isEmpty()) FolderPins::shared().unpinSoon(pinned);
    // An empty text is saved here, as when the note is cleared in the editor, for the case that
    // the notes steps ended early.
    FolderNotes::shared().save(QString(), FileUrl::fromPath(run.path("Noted"), true));
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(run.root, true));
    // The pane has to be back on the root before the folders are deleted, so that it isn't showing
    // one of them as it goes.
    co_await until(5, [&] {
        return FileUrl::standardized(pane->folder()) ==
               FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    // Every live search still listed goes, as its row's Delete does.
    for (const LiveSearch& search : QList<LiveSearch>(LiveSearches::shared().list.items))
        LiveSearches::shared().remove(search.id);
    // Runs off the main thread with its own copy of the root path. A folder that a skipped step
    // never made just gives false, which is ignored, and the others are still removed.
    auto removing = offThread([root = run.root] {
        for (const char* name : {"Pins", "Live", "Proj", "DiffL", "DiffR"})
            removeInRoot(root, name);
        return removeInRoot(root, "Noted");
    });
    co_await removing;
}

} // namespace E2E
