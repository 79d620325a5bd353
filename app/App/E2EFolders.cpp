// The self-check's folders group: a file pinned from its right-click menu
// goes to the top and stays there in other sort orders, in every view and
// when renamed, the File menu names the pin, and Unpin puts it back; a
// folder note written in the notes strip is kept outside the folder, shown
// as Markdown, only in its folder, and removed when emptied.
#include "App/E2E.h"
#include "App/E2EScenarios.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FileView.h"
#include "Browser/FolderNotesStrip.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/PaneExtras.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderContents.h"
#include "FileCore/FolderNotes.h"
#include "FileCore/FolderPins.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/LocalFolder.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTextEdit>

#include <dirent.h>

using namespace kestrove;

namespace E2E {

namespace {

// Sorted, so two listings compare equal whatever order the file system gives. A folder that can't
// be read yields an empty list, just like an empty one.
QStringList entryNames(const QByteArray& folder) {
    QStringList names;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
        names.append(QString::fromUtf8(name));
    names.sort();
    return names;
}

// The count is tested before the first item is read, so an empty listing gives false.
bool firstIs(FolderViewController* pane, const QString& name) {
    const VisibleItems& visible = pane->visibleItems();
    return visible.count() > 0 && visible.at(0).name == name;
}

// Waits for the address and the item count together, since the address alone doesn't tell that the
// listing has arrived. Both addresses are standardized, so two spellings of one folder match. A
// wait that runs out isn't reported here; the caller's next check shows it.
Task<void> show(FolderViewController* pane, QByteArray folder, qsizetype count) {
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    const QUrl wanted = FileUrl::standardized(FileUrl::fromPath(folder, true));
    co_await until(10, [&] {
        return FileUrl::standardized(pane->folder()) == wanted && pane->visibleItems().count() == count;
    });
}

// Compares the whole title and looks at the menu's direct entries only, not into submenus. A null
// menu or no match gives null. Callers use the action only while its menu is alive.
QAction* titled(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// The right-click menu of the pane's selection, as a right click builds it.
std::unique_ptr<QMenu> selectionMenu(FolderViewController* pane) {
    focusFileView(pane);
    return std::unique_ptr<QMenu>(pane->contextMenu(pane->selectedItems()));
}

// Searches the direct entries of every menu in the menu bar and returns the first with this
// command as its object name. The title can't be used to find the item, because the title is what
// the caller wants to check.
QAction* fileMenuItem(BrowserWindowController* window, const QString& command) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        for (QAction* action : menu->actions())
            if (action->objectName() == command) {
                // Sent without showing the menu, so whatever updates the items on opening has run
                // before the caller reads the text.
                Q_EMIT menu->aboutToShow();
                return action;
            }
    }
    return nullptr;
}

// Each step builds on the one before: the pin set first has to last through the sort orders, the
// views and the rename until Unpin takes it away. An early failure therefore makes later checks
// fail too.
Task<void> pins(Run& run, FolderViewController* pane) {
    const QByteArray folder = run.path("Pins");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(FileUrl::joinPath(folder, "Folder"));
        // Each file holds its own name, so all three are five bytes long. With the folder they
        // make the four items awaited below. By ascending name c.txt comes after a.txt and b.txt,
        // so only a pin brings it to the top.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            AtomicFile::write(FileUrl::joinPath(folder, name), name, 0644);
        // Listed before anything is pinned, to be compared with a second listing once the pin
        // exists.
        return entryNames(folder);
    });
    const QStringList snapshot = co_await making;
    co_await show(pane, folder, 4);
    const QUrl c = FileUrl::fromPath(FileUrl::joinPath(folder, "c.txt"));

    co_await selectByName(pane, QStringLiteral("c.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        QAction* pin = titled(menu.get(), QStringLiteral("Pin to Top"));
        check(QStringLiteral("right-click offers Pin to Top"), pin != nullptr);
        if (pin) pin->trigger();
    }
    check(QStringLiteral("a pinned file goes to the top, above folders"),
          co_await until(5, [&] { return firstIs(pane, QStringLiteral("c.txt")); }));

    pane->session().setOrder(FileSortOrder{SortKey::name, false, true});
    // Waits for the order the contents really have. Until it changes, c.txt is still on top from
    // the old order and the check would prove nothing.
    co_await until(3, [&] { return !pane->session().contents().order().ascending; });
    check(QStringLiteral("it stays on top in another sort order"), firstIs(pane, QStringLiteral("c.txt")));
    pane->session().setOrder(FileSortOrder{SortKey::size, true, true});
    co_await until(3, [&] { return pane->session().contents().order().key == SortKey::size; });
    check(QStringLiteral("and by size"), firstIs(pane, QStringLiteral("c.txt")));
    // The later steps count on this order: after Unpin the item expected first is Folder.
    pane->session().setOrder(FileSortOrder{SortKey::name, true, true});
    co_await until(3, [&] {
        // Both fields are tested because the size order being left is ascending too; ascending
        // alone would end the wait at once.
        const FileSortOrder& order = pane->session().contents().order();
        return order.key == SortKey::name && order.ascending;
    });

    co_await selectByName(pane, QStringLiteral("c.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        check(QStringLiteral("right-click offers Unpin for a pinned file"),
              titled(menu.get(), QStringLiteral("Unpin")) != nullptr);
    }
    QAction* fileItem = fileMenuItem(run.window, QStringLiteral("pinToTop:"));
    check(QStringLiteral("the File menu says Unpin too"), fileItem && fileItem->text() == QStringLiteral("Unpin"));

    // The pause gives each view a moment before the next one replaces it. The order is read once
    // the list is back.
    for (ViewMode mode : {ViewMode::icons, ViewMode::columns, ViewMode::mosaic}) {
        pane->setViewMode(mode, false);
        co_await wait(0.3);
    }
    pane->setViewMode(ViewMode::list, false);
    co_await until(2, [&] { return pane->viewMode() == ViewMode::list; });
    check(QStringLiteral("the pin stays on top in every view (same order underneath)"),
          firstIs(pane, QStringLiteral("c.txt")));

    auto listing = offThread([folder] { return entryNames(folder); });
    const QStringList after = co_await listing;
    const QByteArray store = FileUrl::path(FolderPins::shared().file());
    // Three things have to hold: the listing is the same as before the pin, the pins file exists,
    // and its path doesn't begin with the folder's.
    check(QStringLiteral("pins are kept outside the folder"),
          after == snapshot && exists(store) && !store.startsWith(folder));

    // Renamed in place (F2, the new name, Return): the pin follows it.
    co_await selectByName(pane, QStringLiteral("c.txt"));
    press(Qt::Key_F2);
    // The rename editor is known by being the focused line edit. If F2 opened none, nothing is
    // typed into whatever has the focus, and the check below fails after its five seconds.
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        // Selects the extension too, since the typed name brings its own; a ".txt" left standing
        // would end up doubled.
        editor->selectAll();
        type(QStringLiteral("c renamed.txt"));
        press(Qt::Key_Return);
    }
    check(QStringLiteral("a renamed pinned file stays pinned"),
          co_await until(5, [&] { return firstIs(pane, QStringLiteral("c renamed.txt")); }));

    co_await selectByName(pane, QStringLiteral("c renamed.txt"));
    {
        std::unique_ptr<QMenu> menu = selectionMenu(pane);
        if (QAction* unpin = titled(menu.get(), QStringLiteral("Unpin"))) unpin->trigger();
    }
    const QUrl folderUrl = FileUrl::fromPath(folder, true);
    const bool back = co_await until(5, [&] { return firstIs(pane, QStringLiteral("Folder")); });
    // The listing and the store are both asked, so a pin left under either the old or the new name
    // fails the check.
    check(QStringLiteral("Unpin puts it back in its place"), back && FolderPins::shared().namesIn(folderUrl).isEmpty());
    Q_UNUSED(c);
}

// Has to run after pins(), because it uses that function's folder, still on disk, as the folder
// without a note.
Task<void> notes(Run& run, FolderViewController* pane) {
    const QByteArray folder = run.path("Noted");
    const QUrl folderUrl = FileUrl::fromPath(folder, true);
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // The comma makes the task's result true whatever the write returned. If one.txt is
        // missing, the listing check further down fails.
        return AtomicFile::write(FileUrl::joinPath(folder, "one.txt"), "1", 0644), true;
    });
    co_await making;
    co_await show(pane, folder, 1);
    PaneExtras* extras = pane->extras();
    FolderNotesStrip* strip = extras ? extras->notes() : nullptr;
    HoverButton* button = extras ? extras->notesButton() : nullptr;
    // Everything after this uses both pointers, so one failed check is recorded and the rest is
    // left out.
    if (!strip || !button) {
        check(QStringLiteral("the pane has a notes strip and a Notes button"), false);
        co_return;
    }
    // isHidden() asks about the widget's own state. isVisible() would also be false when a parent
    // isn't shown, and so couldn't tell a hidden strip from a hidden window.
    check(QStringLiteral("a folder without a note shows no notes strip, but a Notes button"),
          strip->isHidden() && !button->isHidden());
    click(button);
    co_await until(2, [&] { return !strip->isHidden(); });
    check(QStringLiteral("the Notes button opens the note to write in"), !strip->isHidden() && strip->isEditing());

    // The exact text the keystrokes below have to produce; the Return between the two lines
    // becomes the line break.
    const QString note = QStringLiteral("# Plan\nShip on **Friday**.");
    // Lets the remaining steps go on even when the button didn't open the editor and the check
    // above has failed.
    if (!strip->isEditing()) strip->beginEditing();
    if (QTextEdit* editor = strip->editor()) {
        editor->setFocus();
        editor->selectAll();
        type(QStringLiteral("# Plan"));
        press(Qt::Key_Return);
        type(QStringLiteral("Ship on **Friday**."));
    }
    strip->saveNow();
    // The store is polled for the whole text, so a note saved only in part doesn't count.
    const bool saved = co_await until(3, [&] { return FolderNotes::shared().textFor(folderUrl) == note; });
    check(QStringLiteral("the note is saved per folder outside it"),
          saved && !FileUrl::path(FolderNotes::shared().fileFor(folderUrl)).startsWith(folder));
    auto listing = offThread([folder] { return entryNames(folder); });
    const QStringList inFolder = co_await listing;
    check(QStringLiteral("nothing is written into the folder"), inFolder == QStringList{QStringLiteral("one.txt")});
    check(QStringLiteral("the Notes button shows the folder has a note"),
          button->accessibleDescription() == QStringLiteral("Has a note"));

    // Done: the Markdown shown rendered.
    if (auto* done = strip->findChild<QAbstractButton*>(QStringLiteral("NotesEditButton"))) click(done);
    co_await until(2, [&] { return !strip->isEditing(); });
    // Rendering takes the heading mark away, so the text begins with "Plan"; the raw note would
    // begin with "# Plan". The same widget serves for writing and reading, which is why read-only
    // is tested as well.
    check(QStringLiteral("out of the editor the note is shown as Markdown"),
          strip->editor() && strip->editor()->isReadOnly() &&
              strip->editor()->toPlainText().startsWith(QStringLiteral("Plan")));

    // Another folder (the pins' folder has no note).
    const QByteArray other = run.path("Pins");
    const QUrl otherUrl = FileUrl::standardized(FileUrl::fromPath(other, true));
    pane->hideOverlay();
    pane->goTo(otherUrl);
    // Waits for the new address and the hidden strip together, as the strip may still show for a
    // moment after the pane has moved on.
    check(QStringLiteral("another folder doesn't show it"), co_await until(5, [&] {
              return FileUrl::standardized(pane->folder()) == otherUrl && strip->isHidden();
          }));
    co_await show(pane, folder, 1);
    check(QStringLiteral("going back shows the note by itself"), !strip->isHidden());

    // Emptied: the note goes.
    strip->beginEditing();
    // Deleting the selected text leaves an empty note, which after saving must count as no note at
    // all.
    if (QTextEdit* editor = strip->editor()) {
        editor->setFocus();
        editor->selectAll();
        press(Qt::Key_Delete);
    }
    strip->saveNow();
    check(QStringLiteral("emptying the note removes it"),
          co_await until(3, [&] { return !FolderNotes::shared().hasNoteFor(folderUrl); }));
    pane->focusFileView();
}

// Removes a direct child of the root by name; false when the root can't be opened or the removal
// fails.
bool removeInRoot(const QByteArray& root, const char* name) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(root));
    return dir.isOpen() && FileCalls::removeTree(dir.get(), name) == 0;
}

} // namespace

Task<void> foldersGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane) co_return;
    // Both parts start in the list view; pins() goes through the other views and comes back to it.
    pane->setViewMode(ViewMode::list, false);
    co_await pins(run, pane);
    co_await notes(run, pane);

    // Clean-up: no pin and no note of the group's folders stays.
    const QUrl pinsFolder = FileUrl::fromPath(run.path("Pins"), true);
    QList<QUrl> pinned;
    // Normally there is nothing left to unpin. When the rename or the Unpin step failed, the names
    // still stored are turned back into file addresses and unpinned here, before their folder is
    // deleted.
    for (const QString& name : FolderPins::shared().namesIn(pinsFolder))
        pinned.append(FileUrl::fromPath(FileUrl::joinPath(run.path("Pins"), name.toUtf8())));
    if (!pinned.isEmpty()) FolderPins::shared().unpin(pinned);
    // Saving an empty text clears the note, also when the editor steps didn't get that far.
    FolderNotes::shared().save(QString(), FileUrl::fromPath(run.path("Noted"), true));
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(run.root, true));
    // The pane leaves the group's folders before they are deleted beneath it.
    co_await until(5, [&] {
        return FileUrl::standardized(pane->folder()) == FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    auto removing = offThread([root = run.root] {
        // This result is dropped, so the second folder is removed even when the first can't be.
        removeInRoot(root, "Pins");
        return removeInRoot(root, "Noted");
    });
    co_await removing;
}

} // namespace E2E
