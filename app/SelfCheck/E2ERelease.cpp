// The self-check's release group: a scratch exFAT volume takes a copy and
// a rename that changes only the case; the columns hand the keyboard focus
// from column to column; every theme applies with other windows open; every
// right-click item (file, folder, archive, PDF, empty space) and every menu
// bar item has a command that answers it, and five right-click commands do
// what they say; an operation made in one window is undone from another;
// and with no window open Undo, Search This Computer, Go › Desktop and
// Go › Start still work and open a window.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/MainMenu.h"
#include "App/MenuWalk.h"
#include "App/TrayExtra.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/ThemePreset.h"
#include "FileCore/FolderContents.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Menus/ContextMenu.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "Share/ShareCommands.h"
#include "Support/Preferences.h"
#include "Tools/Small/InfoWindow.h"
#include "Windows/Shelf.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/ScratchVolume.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTableWidget>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrove;

namespace E2E {

namespace {

// Put between the titles of a menu path by walkDisabled and noWindows, with its spaces included,
// so a nested command prints as "Go › Desktop".
const QString arrow = QStringLiteral(" \u203A ");

// Gives the title as the user reads it, without Qt's shortcut marks. A doubled ampersand stands
// for a real one, so it is parked as \x01 while the single marks are removed, then put back: "Cu&t
// && Paste" becomes "Cut & Paste". Without the parking step the real ampersand would go too.
QString menuTitle(const QAction* action) {
    return action->text()
        .replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// Prints the list on one line with each text in quotes, for the log; an empty list gives "[]".
QString printedList(const QStringList& texts) {
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString element = texts.at(i);
        // Backslashes are doubled before quotes are escaped. The other way round, the backslash
        // just added before a quote would be doubled as well and the quote would look unescaped.
        element.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        out += (i ? QStringLiteral(", \"") : QStringLiteral("\"")) + element + QLatin1Char('"');
    }
    return out + QLatin1Char(']');
}

// Finds the first item whose shown title begins with the given words, so a title that goes on with
// a file name or dots still matches. Where two titles share a beginning, menu order decides. A
// null menu gives null.
QAction* itemStartingWith(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    // The menu is never shown here, so the signal is sent by hand; a menu or submenu that fills
    // itself on aboutToShow would otherwise still be empty when its actions are read.
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && menuTitle(action).startsWith(title)) return action;
    return nullptr;
}

// Looks only at what the pane shows now, so a file already on disk but not yet listed gives
// nullopt. The name must match exactly, case included.
std::optional<FileItem> listed(FolderViewController* pane, const QString& name) {
    for (const FileItem& item : pane->visibleItems())
        if (item.name == name) return item;
    return std::nullopt;
}

// Builds the item's right-click menu (the one every view shows) with the
// item selected alone, and chooses the item at the end of `path` in it.
bool fire(FolderViewController* pane, const QString& name, const QStringList& path) {
    const std::optional<FileItem> item = listed(pane, name);
    if (!item) return false;
    pane->select({item->url()}, false);
    focusFileView(pane);
    // The menu is owned here and destroyed on return, so the chosen action has to be triggered
    // before this function ends.
    std::unique_ptr<QMenu> menu(pane->contextMenu({*item}));
    QMenu* level = menu.get();
    QAction* found = nullptr;
    // Walks one title per level. For Tools, Delete After, 7 Days, the first two rounds step into
    // submenus, and the last leaves level null and found on the item to choose.
    for (qsizetype i = 0; i < path.size() && level; ++i) {
        found = itemStartingWith(level, L(path.at(i).toUtf8().constData()));
        level = (found && i + 1 < path.size()) ? found->menu() : nullptr;
        // A title in the middle of the path that is missing or has no submenu ends the loop.
        // Clearing found keeps that halfway item from being triggered as if it were the last one.
        if (i + 1 < path.size() && !level) found = nullptr;
    }
    // A path that stops at a submenu counts as not found too, since there is no command to run
    // there.
    if (!found || found->menu()) {
        diag(QStringLiteral("no right-click item ") + printedList(path) + QStringLiteral(" on ") + name);
        return false;
    }
    // Read before the trigger, because the command may change the item's state. The result says
    // only that the item was there and enabled; callers wait for the command's effect themselves.
    const bool enabled = found->isEnabled();
    found->trigger();
    return enabled;
}

void closeBrowserWindows() {
    // Loops over a list of its own, because closing a window may change the controller's list. A
    // window may outlive its close() for a while, so callers that need none open wait until all()
    // is empty.
    const QList<BrowserWindowController*> windows = BrowserWindowController::all();
    for (BrowserWindowController* window : windows)
        window->close();
}

// The main menu's entry with that command (and argument when given).
std::optional<CommandRouter::Entry> menuEntry(const QList<CommandRouter::Entry>& entries, const QString& id,
                                              const QString& title) {
    // Searches depth first and returns the first match. A submenu's own id is never compared, only
    // the entries inside it. An empty title matches on the id alone; a title is needed where
    // several entries share one command id.
    for (const CommandRouter::Entry& entry : entries) {
        if (entry.isSubmenu()) {
            if (auto found = menuEntry(entry.submenu, id, title)) return found;
        } else if (entry.id == id && (title.isEmpty() || entry.title == title)) {
            return entry;
        }
    }
    return std::nullopt;
}

// Builds the main menu anew on each call and returns a copy of the entry, which stays valid after
// the built menu is gone.
std::optional<CommandRouter::Entry> menuEntry(const QString& id, const QString& title = {}) {
    for (const CommandRouter::MenuEntry& menu : MainMenu::build())
        if (auto found = menuEntry(menu.entries, id, title)) return found;
    return std::nullopt;
}

// The commands the menus offer that can't run now, with their menu paths.
void walkDisabled(const QList<CommandRouter::Entry>& entries, const QString& prefix, QStringList& disabled) {
    for (const CommandRouter::Entry& entry : entries) {
        // Separators, hidden entries and those marked unavailable are passed over, so what is
        // collected are commands the user would see but could not choose. A hidden submenu is
        // skipped with all it holds.
        if (entry.isSeparator() || MainMenu::isUnavailable(entry) || entry.hidden) continue;
        if (entry.isSubmenu()) {
            walkDisabled(entry.submenu, prefix + entry.title + arrow, disabled);
            continue;
        }
        // validate() takes an action, so a temporary one carries the entry's id as its object name
        // and the entry's data. It is in no menu and is never triggered.
        QAction probe;
        probe.setObjectName(entry.id);
        probe.setData(entry.data);
        if (!CommandRouter::shared().validate(&probe)) disabled.append(prefix + entry.title);
    }
}

// Writes one blank page of 200 by 200 points. Ending the painter finishes the document, and end()
// returns false when painting could not begin, as when the file can't be opened for writing.
bool writeEmptyPdf(const QByteArray& path) {
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QSizeF(200, 200), QPageSize::Point));
    QPainter painter(&writer);
    return painter.end();
}

// Opens the parent folder and removes the last path component relative to it, with all it holds if
// it is a folder. False when the parent can't be opened or the removal reports an error, so a
// missing file gives false as well; the cleanups here ignore that.
bool removePath(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() &&
           FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

// Both sides are standardized before comparing, so two spellings of the same folder count as
// equal. A null pane is at no folder.
bool atFolder(FolderViewController* pane, const QByteArray& folder) {
    return pane &&
           FileUrl::standardizedPath(FileUrl::path(pane->folder())) == FileUrl::standardizedPath(folder);
}

// The folder is taken by value because the coroutine still needs it after it suspends, when a
// caller's temporary such as run.path(...) could be gone.
Task<void> goTo(FolderViewController* pane, QByteArray folder) {
    if (!pane) co_return;
    // Takes down whatever page lies over the pane, such as the settings page the theme check
    // opens, so that later keys and selections meet the file list.
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    // Waits for the new folder and for the end of loading, since the address alone can be right
    // while the items are still coming in. Running out of time isn't reported; the caller's next
    // check shows it.
    co_await until(5, [&] { return atFolder(pane, folder) && !pane->session().isLoading(); });
}

// The scratch exFAT volume: a copy into it, a rename that changes only the
// case, and the volume's own listing.
Task<void> exFAT(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane) co_return;
    auto making = scratchExfat();
    ScratchExfat made = co_await making;
    // A machine that can't make or mount the image skips this check with the reason, rather than
    // failing it.
    if (!made.volume) {
        skip(QStringLiteral("exFAT disk image: ") + made.why);
        co_return;
    }
    info(QStringLiteral("exFAT disk image mounted by ") + made.volume->method());
    const QByteArray mount = made.volume->mountPoint();

    // Copy alpha.txt in: Copy in the root, Paste on the volume.
    co_await goTo(pane, run.root);
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    press(Qt::Key_C, Qt::ControlModifier);
    co_await goTo(pane, mount);
    focusFileView(pane);
    press(Qt::Key_V, Qt::ControlModifier);
    const QByteArray copied = FileUrl::joinPath(mount, "alpha.txt");
    // Asks the disk, not the listing, so the check is about the copy itself. The listing is waited
    // for separately before the file is selected for the rename.
    check(QStringLiteral("a file pasted onto an exFAT volume is copied there"),
          co_await untilSettled(10, [&] { return exists(copied); }));

    // A rename that changes only the case on a volume that ignores case.
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("alpha.txt")); });
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    press(Qt::Key_F2);
    // The rename editor is found through the keyboard focus. If F2 opened none, nothing is typed
    // and the check below fails after its wait.
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        // The whole name must be replaced. With only "alpha" selected, the typed text would give
        // "ALPHA.txt.txt".
        editor->selectAll();
        type(QStringLiteral("ALPHA.txt"));
        press(Qt::Key_Return);
    }
    // Compares the listed name, because on a volume that ignores case exists() would find
    // "ALPHA.txt" even if nothing had been renamed.
    check(QStringLiteral("renaming a file on exFAT to a name that differs only in case takes"),
          co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("ALPHA.txt")); }));

    // The pane leaves the volume before it is detached, so that it isn't showing a folder on a
    // volume that is being taken away.
    co_await goTo(pane, run.root);
    // Detaching can take a while, so it runs off the main thread. The lambda keeps its own copy of
    // the result that holds the volume.
    auto detaching = offThread([made] {
        made.volume->detach();
        return true;
    });
    co_await detaching;
}

// Columns: Right moves the keyboard focus into the selected folder's
// column, Left back to the folder in the column before.
Task<void> columnFocus(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane) co_return;
    co_await goTo(pane, run.root);
    pane->setViewMode(ViewMode::columns, false);
    co_await until(5, [&] { return pane->visibleItems().count() > 0; });
    co_await selectByName(pane, QStringLiteral("Sub"));
    // Tells which column has the keyboard focus by what it lists: the root's column holds "Sub",
    // and the column of Sub holds "Deep". A selected row alone doesn't pass, since the focused
    // widget itself must be a column.
    const auto focusedColumnHas = [](const QString& name) {
        auto* table = qobject_cast<ColumnTable*>(QApplication::focusWidget());
        if (!table) return false;
        for (const FileItem& item : table->columnModel()->items())
            if (item.name == name) return true;
        return false;
    };
    co_await until(10, [&] { return focusedColumnHas(QStringLiteral("Sub")); });
    // Right once the folder's column shows beside it, as a user sees it.
    co_await until(5, [&] {
        // Looks through all visible columns, not only the focused one, because at this point the
        // focus should still be in the root's column.
        for (ColumnTable* table : views<ColumnTable>(pane))
            if (table->isVisible())
                for (const FileItem& item : table->columnModel()->items())
                    if (item.name == QStringLiteral("Deep")) return true;
        return false;
    });
    press(Qt::Key_Right);
    const bool moved = co_await until(5, [&] { return focusedColumnHas(QStringLiteral("Deep")); });
    // On failure, logs the class of the widget that has the focus and the selected names, to tell
    // a focus that stayed put from one that went to some other widget.
    if (!moved) {
        QWidget* focus = QApplication::focusWidget();
        diag(QStringLiteral("columns: focus=") +
             (focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("nil")) +
             QStringLiteral(" sel=") + selectedNames(pane).join(u','));
    }
    check(QStringLiteral("in columns, Right moves the keyboard focus into the folder's column"), moved);
    press(Qt::Key_Left);
    // Both conditions matter: the focus must be back in the column listing Sub, and Sub must be
    // the only item selected there.
    check(QStringLiteral("…and Left brings it back to the folder"), co_await until(5, [&] {
              return focusedColumnHas(QStringLiteral("Sub")) &&
                     selectedNames(pane) == QStringList{QStringLiteral("Sub")};
          }));
    // The checks that follow expect the list view, so the mode is put back.
    pane->setViewMode(ViewMode::list, false);
}

// Every theme applies while an info window and the settings page are open.
Task<void> themes(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    co_await goTo(pane, run.root);
    // Kept so the user's own theme can be chosen again at the end.
    const QString before = ThemePreset::cached().id;
    // The guarded pointer turns null if the window is destroyed, which is how the later check
    // notices that a theme change took it away.
    QPointer<InfoWindow> infoWindow = InfoWindow::show(FileUrl::fromPath(run.path("alpha.txt")));
    // On the Appearance section, which paints the chosen theme's accent.
    co_await openSettings(run, QStringLiteral("Appearance"));
    QStringList refused;
    for (const ThemePreset& preset : ThemePreset::all()) {
        // The focus goes back to the files before each choice, so the menu command is sent from
        // the pane and not from a control on the settings page.
        focusFileView(pane);
        chooseMenuItem(run.window, QStringLiteral("chooseTheme:"), preset.id);
        // What the open Settings page paints in the theme's accent.
        const bool painted = co_await until(2, [&] { return sameColour(chosenSegmentColour(), accentOf(preset)); });
        // A theme that doesn't show in time is noted and the loop goes on, so one run names all
        // the themes that failed.
        if (!painted) refused.append(preset.name);
    }
    // An empty list of failures is not enough: with no themes at all the loop would do nothing and
    // seem to succeed, so more than one preset is required.
    check(QStringLiteral("every theme applies with other windows open") +
              (refused.isEmpty()
                   ? QString()
                   : QStringLiteral(" (not applied: ") + refused.join(QStringLiteral(", ")) + u')'),
          refused.isEmpty() && ThemePreset::all().size() > 1);
    check(QStringLiteral("…and the windows stay open"), infoWindow && pane->window()->isVisible());
    chooseMenuItem(run.window, QStringLiteral("chooseTheme:"), before);
    if (infoWindow) infoWindow->close();
    pane->hideOverlay();
}

// The right-click and menu bar sweep, then five right-click commands.
Task<void> contextMenus(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    const QByteArray zip = run.path("pack.zip");
    const QByteArray pdf = run.path("doc.pdf");
    // Waiting for the zip program, at most 10,000 ms, would freeze the windows, so this runs off
    // the main thread. With -j the archive stores alpha.txt without its folders, which the Expand
    // and Browse Contents checks rely on. A zip that wasn't made shows up below as "not listed".
    auto making = offThread([zip, pdf, alpha = run.path("alpha.txt")] {
        QProcess zipper;
        zipper.start(QStringLiteral("zip"),
                     {QStringLiteral("-qj"), QString::fromUtf8(zip), QString::fromUtf8(alpha)});
        zipper.waitForFinished(10000);
        return writeEmptyPdf(pdf);
    });
    co_await making;
    co_await goTo(pane, run.root);
    co_await until(5, [&] {
        const QStringList names = visibleNames(pane);
        return names.contains(QStringLiteral("doc.pdf")) && names.contains(QStringLiteral("pack.zip"));
    });
    focusFileView(pane);

    QStringList dead;
    for (const QString& name : {QStringLiteral("alpha.txt"), QStringLiteral("Sub"),
                                QStringLiteral("pack.zip"), QStringLiteral("doc.pdf")}) {
        const std::optional<FileItem> item = listed(pane, name);
        if (!item) {
            // A sample file that isn't listed counts as a failure; otherwise its menu would go
            // unchecked without a word.
            dead.append(u'(' + name + QStringLiteral(" not listed)"));
            continue;
        }
        // The item is selected before its menu is built, as a right-click would do, so commands
        // that look at the selection see the same file as the menu.
        pane->select({item->url()}, false);
        focusFileView(pane);
        std::unique_ptr<QMenu> menu(pane->contextMenu({*item}));
        dead += MenuWalk::unanswered(menu.get(), name + QStringLiteral(": "));
    }
    // With nothing selected and no items passed, the pane builds the menu for empty space.
    pane->select({}, false);
    focusFileView(pane);
    {
        std::unique_ptr<QMenu> menu(pane->contextMenu({}));
        dead += MenuWalk::unanswered(menu.get(), QStringLiteral("empty space: "));
    }
    check(QStringLiteral("every right-click item on a file, folder, archive, PDF and empty space can run") +
              (dead.isEmpty() ? QString()
                              : QStringLiteral(" (dead: ") + dead.join(QStringLiteral(", ")) + u')'),
          dead.isEmpty());

    // The menu bar, with a file selected in the pane.
    if (auto alpha = listed(pane, QStringLiteral("alpha.txt"))) pane->select({alpha->url()}, false);
    focusFileView(pane);
    QStringList deadBar;
    if (auto* main = qobject_cast<QMainWindow*>(run.window->window())) deadBar = MenuWalk::unanswered(main);
    check(QStringLiteral("every menu bar item has a command that answers it") +
              (deadBar.isEmpty() ? QString()
                                 : QStringLiteral(" (dead: ") + deadBar.join(QStringLiteral(", ")) + u')'),
          deadBar.isEmpty());

    // Compress.
    // Compress: this click makes an archive of its own beside any made before
    // (then named "beta.md 2.zip"), holding beta.md.
    if (listed(pane, QStringLiteral("beta.md"))) {
        // The names before the click tell the new archive from older ones. If "beta.md.zip" is
        // already there, made() passes over it and returns "beta.md 2.zip" once that is listed;
        // until then it returns an empty string.
        const QStringList before = visibleNames(pane);
        const auto made = [&]() -> QString {
            for (const QString& name : visibleNames(pane))
                if (name.startsWith(QStringLiteral("beta.md")) && name.endsWith(QStringLiteral(".zip")) &&
                    !before.contains(name))
                    return name;
            return {};
        };
        fire(pane, QStringLiteral("beta.md"), {QStringLiteral("Compress")});
        const bool appeared = co_await untilSettled(10, [&] { return !made().isEmpty(); });
        const QByteArray archive = run.path(made().toUtf8());
        auto reading = offThread([archive] {
            QFile file(QString::fromUtf8(archive));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
        // Not in a conditional expression: GCC 12 destroys a temporary of a
        // co_await there twice.
        QByteArray bytes;
        if (appeared) bytes = co_await reading;
        if (!appeared)
            diag(QStringLiteral("after Compress the folder shows ") + visibleNames(pane).join(u','));
        // Looks at the bytes and not just the name: a ZIP file with entries starts with PK, 3, 4,
        // and stores its entries' names uncompressed, so "beta.md" can be found without unpacking.
        check(QStringLiteral("Compress from the right-click menu makes the archive"),
              appeared && bytes.startsWith("PK\x03\x04") && bytes.contains("beta.md"));
    }
    // Add to Shelf.
    const qsizetype shelved = ShelfController::shared().urls().size();
    fire(pane, QStringLiteral("alpha.txt"), {QStringLiteral("Add to Shelf")});
    const bool onShelf = co_await until(10, [&] {
        for (const QUrl& url : ShelfController::shared().urls())
            if (url.fileName() == u"alpha.txt") return true;
        return false;
    });
    check(QStringLiteral("right-click › Add to Shelf puts the file on the shelf"),
          onShelf || ShelfController::shared().urls().size() > shelved);
    // The shelf is shared by the whole app, so its panel is closed and its contents cleared before
    // the next steps.
    if (QWidget* shelf = ShelfController::shared().panel()) shelf->window()->close();
    ShelfController::shared().clear();

    // Delete After › 7 Days.
    fire(pane, QStringLiteral("gamma.txt"),
         {QStringLiteral("Tools"), QStringLiteral("Delete After"), QStringLiteral("7 Days")});
    const QUrl gamma = FileUrl::fromPath(run.path("gamma.txt"));
    const bool dated = co_await until(10, [&] { return Expiry::date(gamma).has_value(); });
    const std::optional<Date> date = Expiry::date(gamma);
    const double ahead = date ? date->unixSeconds() - Date::now().unixSeconds() : 0;
    // Seven days are 604,800 seconds, and a difference of under 172,800 seconds (two days) is
    // accepted. A date between 5 and 9 days ahead passes, which leaves room for rounding to a day;
    // a missing date fails.
    check(QStringLiteral("right-click › Delete After › 7 Days sets the date"),
          dated && date && std::abs(ahead - 604800) < 172800);
    // Takes the date off again so gamma.txt isn't left due for deletion. An error here is
    // swallowed, so that this cleanup can't end the remaining checks.
    try {
        Expiry::set(std::nullopt, gamma);
    } catch (...) {
    }

    // Expand and Browse Contents of the archive.
    if (listed(pane, QStringLiteral("pack.zip"))) {
        fire(pane, QStringLiteral("pack.zip"), {QStringLiteral("Expand")});
        // Its one file comes out beside it, under a free name.
        QString unpacked;
        check(QStringLiteral("right-click › Expand unpacks the archive beside it"), co_await until(10, [&] {
                  for (const QString& name : visibleNames(pane))
                      if (name.startsWith(QStringLiteral("alpha")) && name != QStringLiteral("alpha.txt")) {
                          unpacked = name;
                          return true;
                      }
                  return false;
              }));
        if (!unpacked.isEmpty()) {
            auto removingCopy = offThread([path = run.path(unpacked.toUtf8())] { return removePath(path); });
            co_await removingCopy;
        }
        fire(pane, QStringLiteral("pack.zip"), {QStringLiteral("Browse Contents")});
        check(QStringLiteral("right-click › Browse Contents shows what the archive holds"),
              co_await until(10, [&] {
                  // The folder view is asked for afresh on each try, since browsing may change
                  // which one the window shows. Being away from the root is required because the
                  // root lists an alpha.txt of its own, which would pass the name test at once.
                  FolderViewController* active = run.window ? run.window->folder() : nullptr;
                  return active && !atFolder(active, run.root) &&
                         visibleNames(active).contains(QStringLiteral("alpha.txt"));
              }));
        if (run.window && run.window->folder()) co_await goTo(run.window->folder(), run.root);
    }

    // Share Without Hidden Details, from the right-click menu, on a photo
    // with a note inside: the copy it offers has none of it.
    const QByteArray photo = run.path("shared-photo.jpg");
    // Makes a small JPEG with a text note in it. Qt's image text is written into the file, so the
    // note can be read back later from both the original and the copy.
    auto tagging = offThread([photo] {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.setText(QStringLiteral("Description"), QStringLiteral("Self Check"));
        return image.save(QString::fromUtf8(photo), "JPEG");
    });
    const bool tagged = co_await tagging;
    co_await until(5, [&] { return listed(pane, QStringLiteral("shared-photo.jpg")).has_value(); });
    const bool asked =
        tagged && fire(pane, QStringLiteral("shared-photo.jpg"),
                       {QStringLiteral("Share"), QStringLiteral("Share Without Hidden Details…")});
    // The command is expected to answer with a menu of its own; nothing has been copied to the
    // clipboard by this check until an item in it is clicked.
    const bool offeredCopy = co_await until(10, [] {
        QMenu* menu = ShareCommands::lastOffer();
        return menu && menu->isVisible();
    });
    QList<QUrl> copies;
    if (QMenu* menu = offeredCopy ? ShareCommands::lastOffer() : nullptr) {
        // Finds the copy item by its object name, not its title, and clicks in the middle of its
        // row as a user would. The clipboard is then read for the files it was given.
        for (QAction* action : menu->actions())
            if (action->objectName() == u"shareSafelyCopy")
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        copies = FileClipboard::urls(QApplication::clipboard()->mimeData());
        if (menu->isVisible()) menu->close();
    }
    // All of it must hold: exactly one copy, under the same file name, without the note, while the
    // original still has it. A file that can't be read gives "(unreadable)", which is not empty,
    // so a broken copy can't pass as one whose note was removed.
    auto reading = offThread([photo, copies] {
        const auto note = [](const QByteArray& path) {
            QImageReader reader(QString::fromUtf8(path));
            return reader.canRead() ? reader.text(QStringLiteral("Description"))
                                    : QStringLiteral("(unreadable)");
        };
        return copies.size() == 1 && copies.first().fileName() == u"shared-photo.jpg" &&
               note(FileUrl::path(copies.first())).isEmpty() && note(photo) == u"Self Check";
    });
    const bool clean = co_await reading;
    if (asked && !clean)
        diag(QStringLiteral("the clean copies offered: ") + QString::number(copies.size()) +
             (copies.isEmpty() ? QString() : u' ' + copies.first().toLocalFile()));
    check(QStringLiteral("Share Without Hidden Details makes a clean copy to share"),
          asked && offeredCopy && clean);

    // Removes the files made above, under either name Compress may have used. Names that don't
    // exist are tried too, and their failure is ignored.
    auto removing = offThread([root = run.root] {
        for (const char* name :
             {"pack.zip", "doc.pdf", "beta.md.zip", "beta.md 2.zip", "shared-photo.jpg", "pack", "pack 2"})
            removePath(FileUrl::joinPath(root, name));
        return true;
    });
    co_await removing;
}

// An operation made in one window is undone from another.
Task<void> undoAcrossWindows(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    const QByteArray file = run.path("across-undo.txt");
    // The comma makes the task return true after the write. The write's own result isn't looked
    // at; a missing file shows when it can't be selected.
    auto writing = offThread([file] { return AtomicFile::write(file, "x", 0644), true; });
    co_await writing;
    co_await goTo(pane, run.root);
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("across-undo.txt")); });
    co_await selectByName(pane, QStringLiteral("across-undo.txt"));
    // The length of the history before the delete shows when the new operation has been recorded.
    // The file can be gone from disk before that, and an Undo sent too early would act on an older
    // operation.
    const qsizetype recorded = OperationCenter::shared().history().size();
    press(Qt::Key_Delete);
    co_await untilSettled(5, [&] { return !exists(file); });
    co_await until(5, [&] { return OperationCenter::shared().history().size() > recorded; });
    QPointer<BrowserWindowController> other =
        BrowserWindowController::open(FileUrl::fromPath(run.path("Other"), true), nullptr, false);
    QPointer<FolderViewController> otherPane = other ? other->folder() : nullptr;
    co_await until(5, [&] { return otherPane && !otherPane->session().isLoading(); });
    // The keys go to whatever has the focus, so the second window's list must have it; otherwise
    // Ctrl+Z could reach the first window and the check would prove nothing about undoing across
    // windows.
    if (otherPane) focusFileView(otherPane);
    press(Qt::Key_Z, Qt::ControlModifier);
    check(QStringLiteral("Undo in another window undoes the last operation"),
          co_await untilSettled(5, [&] { return exists(file); }));
    if (other) other->close();
    // Waits until the guarded pointer is null, meaning the second window is really destroyed and
    // not just closed.
    co_await until(10, [&] { return !other; });
    auto removing = offThread([file] { return removePath(file); });
    co_await removing;
}

// The tray menu's Jump To…, then the palette's Undo row chosen by typing
// and Return; false when one of them didn't show.
Task<bool> undoFromTray() {
    auto* menu = new QMenu;
    TrayExtra::fill(menu);
    QAction* jump = nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == u"jumpTo" && action->isEnabled()) jump = action;
    if (jump) jump->trigger();
    // The menu is left for the event loop to delete, as the action just triggered belongs to it.
    menu->deleteLater();
    CommandPalette& palette = CommandPalette::shared();
    // The wait starts only if the tray item was found and enabled; otherwise shown is false at
    // once and no key is typed.
    const bool shown = jump && co_await until(10, [&] { return palette.isVisible() && palette.field(); });
    if (shown) QTest::keyClicks(palette.field(), QStringLiteral("Undo"));
    QString first;
    // Return acts on the palette's current choice, so it is pressed only when the first row is an
    // Undo that is enabled and selected. The results change while the text is typed, hence the
    // repeated look. The row's text is kept for the log line below.
    const bool offered =
        shown && co_await until(10, [&] {
            const QTableWidget* table = palette.table();
            const QTableWidgetItem* title = table && table->rowCount() > 0 ? table->item(0, 0) : nullptr;
            first = title ? title->text() : QString();
            return title && first.startsWith(u"Undo") && (title->flags() & Qt::ItemIsEnabled) &&
                   table->selectionModel()->isRowSelected(0);
        });
    if (offered)
        QTest::keyClick(palette.field(), Qt::Key_Return);
    else
        diag(QStringLiteral("the tray menu's Jump To… %1; the palette's first row: “%2”")
                 .arg(jump ? QStringLiteral("was there") : QStringLiteral("was missing or off"), first));
    if (palette.isVisible()) palette.hide();
    // True means the Undo row was chosen, not that anything was undone; the caller looks for the
    // file to learn that.
    co_return offered;
}

// With every window closed: the menus' disabled commands, then Undo,
// Search This Computer, Go › Desktop and Go › Start open what they should.
Task<void> noWindows(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane) co_return;
    const QByteArray file = run.path("closed-undo.txt");
    auto writing = offThread([file] { return AtomicFile::write(file, "x", 0644), true; });
    co_await writing;
    co_await goTo(pane, run.root);
    co_await until(30, [&] { return visibleNames(pane).contains(QStringLiteral("closed-undo.txt")); });
    co_await selectByName(pane, QStringLiteral("closed-undo.txt"));
    // Same rule as in undoAcrossWindows: the delete must be in the history before Undo is tried,
    // here before the windows are closed.
    const qsizetype recorded = OperationCenter::shared().history().size();
    press(Qt::Key_Delete);
    co_await untilSettled(30, [&] { return !exists(file); });
    // The move is undoable once it is recorded.
    co_await until(30, [&] { return OperationCenter::shared().history().size() > recorded; });

    // The pane held above belongs to a window that closes here, so nothing further down may use
    // it. run gets a new window and pane at the end.
    closeBrowserWindows();
    co_await until(10, [&] { return BrowserWindowController::all().isEmpty(); });
    QStringList disabled;
    for (const CommandRouter::MenuEntry& menu : MainMenu::build())
        walkDisabled(menu.entries, menu.title + arrow, disabled);
    // Only logged, not checked, since some commands are rightly off when there is no window to act
    // on.
    info(QStringLiteral("disabled with no windows: ") + printedList(disabled));

    // Sends the entry's id and data straight to the router, as there is no menu bar to click. A
    // missing entry does nothing; the checks look at the windows that open, not at the returned
    // value.
    const auto choose = [](const std::optional<CommandRouter::Entry>& entry) {
        return entry && CommandRouter::shared().perform(entry->id, entry->data);
    };
    // With no window there is no menu bar: the tray icon's menu is what is
    // left. Its Jump To… opens the command palette, where "Undo" is typed
    // and Return pressed. The session has no tray host to show the icon, so
    // the menu is filled as the icon fills it when it opens.
    const bool undone = co_await undoFromTray();
    // Waits for the file to return only if the Undo row was really chosen, so a missing palette
    // fails at once.
    const bool undoneWithoutWindows = undone && co_await untilSettled(30, [&] { return exists(file); });
    check(QStringLiteral("Undo works with every window closed"), undoneWithoutWindows);
    auto removing = offThread([file] { return removePath(file); });
    co_await removing;

    choose(menuEntry(QStringLiteral("focusSearchMac:")));
    check(QStringLiteral("Search This Computer with no window open opens a window to search in"),
          co_await until(5, [&] { return !BrowserWindowController::all().isEmpty(); }));
    // Each check must start with no windows, or the window opened by the one before would satisfy
    // the next.
    closeBrowserWindows();
    co_await until(10, [&] { return BrowserWindowController::all().isEmpty(); });

    // The places in the menu share one command id, so the title picks out Desktop. The expected
    // folder is taken from the entry's own data, and both addresses are standardized before they
    // are compared.
    const std::optional<CommandRouter::Entry> desktop = menuEntry(QStringLiteral("goToPlace:"), L("Desktop"));
    const QUrl desktopUrl = desktop ? FileUrl::standardized(desktop->data.toUrl()) : QUrl();
    choose(desktop);
    check(QStringLiteral("Go › Desktop with no window open opens one on the Desktop"), co_await until(5, [&] {
              for (BrowserWindowController* window : BrowserWindowController::all())
                  if (window->folder() && FileUrl::standardized(window->folder()->folder()) == desktopUrl)
                      return true;
              return false;
          }));
    closeBrowserWindows();
    co_await until(10, [&] { return BrowserWindowController::all().isEmpty(); });

    choose(menuEntry(QStringLiteral("showStart:")));
    // A new window isn't enough: its folder view must have pages and be showing Start. Each
    // pointer is tested first because the window may still be setting itself up.
    check(QStringLiteral("Go › Start with no window open opens Start"), co_await until(5, [&] {
              for (BrowserWindowController* window : BrowserWindowController::all())
                  if (window->folder() && window->folder()->pages() &&
                      window->folder()->pages()->isShowingStart())
                      return true;
              return false;
          }));
    closeBrowserWindows();
    co_await until(10, [&] { return BrowserWindowController::all().isEmpty(); });

    // Leaves the run as the other checks expect it: a fresh window on the root in list view, with
    // run.window and run.pane pointing at it instead of at the closed one. The wait ends once
    // items are listed.
    run.window = BrowserWindowController::open(FileUrl::fromPath(run.root, true), nullptr, false);
    run.pane = run.window ? run.window->folder() : nullptr;
    if (run.pane) run.pane->setViewMode(ViewMode::list, false);
    co_await until(
        5, [&] { return run.pane && atFolder(run.pane, run.root) && run.pane->visibleItems().count() > 0; });
}

} // namespace

// Runs the checks strictly one after another, because they share the keyboard focus, the
// clipboard, the undo history and the pane in run. Each one reads run.pane again when it starts
// and returns early if there is none. noWindows comes last, as it closes every window and replaces
// run.window and run.pane.
Task<void> releaseGroup(Run& run) {
    co_await exFAT(run);
    co_await columnFocus(run);
    co_await themes(run);
    co_await contextMenus(run);
    co_await undoAcrossWindows(run);
    co_await noWindows(run);
}

} // namespace E2E
