// The self-check's tools group: the Tools menu, Delete After (right-click
// choices, the date on the file, the check that sends a file whose day came
// to the Trash, Undo), plain-language commands (move, tag, file by year,
// each undone), What Grew from the Tools menu, and a tool page's Back.
#include "App/E2E.h"
#include "App/E2EScenarios.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FileView.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/FileTag.h"
#include "FileOps/DeleteAfter.h"
#include "FileOps/PlainCommands.h"
#include "Housekeeping/DeleteAfter.h"
#include "Operations/OperationCenter.h"
#include "Tools/PlainCommandsPage.h"
#include "Tools/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QDate>
#include <QtCore/QUuid>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <sys/time.h>

#include <ctime>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// Finds a top-level menu by its shown title. The "&" that marks a mnemonic is stripped first, so
// "&Tools" matches "Tools". Gives null when the window is gone, has no menu bar or has no such
// menu, which titlesOf accepts.
QMenu* menuBarMenu(BrowserWindowController* window, const QString& title) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == title) return top->menu();
    return nullptr;
}

// Sends aboutToShow before reading, so a menu that fills itself on that signal has its items by
// then, and aboutToHide afterwards to close the pair. Separators are left out; a null menu gives
// an empty list.
QStringList titlesOf(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.append(action->text());
    Q_EMIT menu->aboutToHide();
    return titles;
}

// Sets both the access and the modification time to `days` before now. A later write would bring
// the modification time back to now, so this comes after the file's content is written.
void dateBack(const QByteArray& path, double days) {
    const time_t then = std::time(nullptr) - time_t(days * 86400.0);
    const struct ::timeval times[2] = {{then, 0}, {then, 0}};
    ::utimes(path.constData(), times);
}

QByteArray subFolder(const QByteArray& base, const char* name) {
    const QByteArray path = FileUrl::joinPath(base, name);
    LocalFolder::makeFolders(path);
    return path;
}

// The history's length is the yardstick for "has the operation finished": a block notes it before
// acting, then waits in settledAt for it to grow by the number of steps it expects.
qsizetype recorded() { return OperationCenter::shared().history().size(); }
void undoStep() { OperationCenter::shared().undoManager().undo(); }
// Waits up to 20 seconds for the history to hold at least `n` entries. Calling undoStep before an
// operation is recorded would undo whatever step came before it.
Task<bool> settledAt(qsizetype n) {
    co_return co_await until(20, [n] { return recorded() >= n; });
}

// Reads the tags from the file again on each call, so it can be polled in until() while a tag is
// being written or taken off.
bool hasTag(const QByteArray& path, const QString& name) {
    for (const FileTag& tag : Tags::read(FileUrl::fromPath(path)))
        if (tag.name == name) return true;
    return false;
}

// False when any link is absent: the pane, its pages, the overlay, or the overlay's kind. That
// lets it be polled while a page is still opening or the pane has closed.
bool toolShown(FolderViewController* pane, const QString& identifier) {
    PagePresenter* pages = pane ? pane->pages() : nullptr;
    return pages && pages->overlay() && pages->overlay()->kind && pages->overlay()->kind->isTool(identifier);
}

// Works through one folder with two files, one due in a week and one already due, so that the
// expiry check has something to take and something to leave. `root` is a copy and the pane is held
// by QPointer, because both are used after suspensions.
Task<void> toolsMenuAndDeleteAfter(BrowserWindowController* window, FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QStringList tools = titlesOf(menuBarMenu(window, u"Tools"_s));
    QMenu* go = menuBarMenu(window, u"Go"_s);
    const QStringList goTitles = titlesOf(go);
    const auto cleanUp = [](const QString& t) { return t.contains(u"clean up", Qt::CaseInsensitive); };
    // none_of is true for an empty list, so the test also asks that the Tools titles and the Go
    // menu were found; otherwise a missing menu would pass.
    check(QStringLiteral("there is no Clean Up anywhere"),
          !tools.isEmpty() && go && std::none_of(tools.begin(), tools.end(), cleanUp) &&
              std::none_of(goTitles.begin(), goTitles.end(), cleanUp));
    // Titles are compared exactly, including the "…" character. Further items in the menu don't
    // matter, but one missing or reworded title fails the check.
    const QStringList expected = {u"Do Something…"_s,       u"Search by Meaning…"_s,
                                  u"Downloads Inbox…"_s,    u"Find Look-alike Photos Here…"_s,
                                  u"What Grew…"_s,          u"Copy Text from Pictures"_s,
                                  u"Fix Photo Dates Here…"_s, u"Receipts & Invoices…"_s,
                                  u"Sensitive Files…"_s,    u"Screenshots"_s};
    check(QStringLiteral("Tools menu lists the new tools"),
          std::all_of(expected.begin(), expected.end(), [&](const QString& t) { return tools.contains(t); }));

    const QByteArray dated = FileUrl::joinPath(root, "Dated");
    const QByteArray keep = FileUrl::joinPath(dated, "keep.txt");
    const QByteArray due = FileUrl::joinPath(dated, "due.txt");
    auto making = offThread([dated, keep, due] {
        LocalFolder::makeFolders(dated);
        AtomicFile::write(keep, "k", 0644);
        AtomicFile::write(due, "d", 0644);
        return true;
    });
    co_await making;
    if (!pane) co_return;
    pane->session().goTo(FileUrl::fromPath(dated, true));
    // The count of 2 is keep.txt and due.txt. The pane is tested again inside the wait and after
    // it, as it can close in the meantime.
    co_await until(10, [&] { return pane && pane->isListed() && pane->visibleItems().count() == 2; });
    if (!pane) co_return;
    focusFileView(pane);
    pane->fileView()->select({FileUrl::fromPath(due)}, true);
    {
        // The unique_ptr deletes the menu at the end of this block, and the action pointers found
        // in it are not used beyond that.
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
        QAction* deleteAfter = nullptr;
        if (menu)
            for (QAction* a : menu->actions())
                if (a->text() == u"Delete After") {
                    deleteAfter = a;
                    break;
                }
        bool sevenDays = false;
        if (deleteAfter && deleteAfter->menu())
            for (QAction* a : deleteAfter->menu()->actions())
                sevenDays = sevenDays || a->text() == u"7 Days";
        check(QStringLiteral("right-click has Delete After with its choices"), sevenDays);
    }
    const QUrl keepUrl = FileUrl::fromPath(keep);
    const QUrl dueUrl = FileUrl::fromPath(due);
    // 604800 seconds is 7 × 86400, a week ahead, while the other date is 60 seconds past. The
    // order matters: the due file is set last, so the single undo below takes off its date and not
    // the one on keep.txt.
    DeleteAfter::set(Date::fromUnix(Date::now().unixSeconds() + 604800.0), {keepUrl});
    DeleteAfter::set(Date::fromUnix(Date::now().unixSeconds() - 60.0), {dueUrl});
    // The date is looked for in two places: on the file itself, and in the list of paths held in
    // the user defaults.
    const QStringList paths = DeleteAfterPaths::read(UserDefaults::standard());
    check(QStringLiteral("Delete After writes the date on the file"),
          Expiry::date(keepUrl).has_value() && paths.contains(QString::fromUtf8(keep)));
    undoStep();
    check(QStringLiteral("Undo removes the date it set"), !Expiry::date(dueUrl).has_value());
    // Puts the past date back on due.txt; without it the check that follows would find nothing
    // due.
    OperationCenter::shared().undoManager().redo();
    const qsizetype n = recorded();
    const QList<QUrl> moved = DeleteAfter::check(Date::now());
    check(QStringLiteral("a file whose day came goes to the Trash, the other stays"),
          moved.size() == 1 && FileUrl::lastComponent(moved.first()) == u"due.txt" && !exists(due) && exists(keep));
    // The Trash step has to be in the history before it is undone, or the undo would reach the
    // date set by the redo instead.
    co_await settledAt(n + 1);
    undoStep();
    check(QStringLiteral("Undo brings the expired file back"), co_await until(5, [&] { return exists(due); }));
    DeleteAfter::set(std::nullopt, {keepUrl});
    check(QStringLiteral("Keep removes the date"), !Expiry::date(keepUrl).has_value());
}

// Each command goes through the same path: parse the sentence, match files in the Work folder,
// perform on the matches, look at the disk, undo. Each block's undo returns the files to their
// starting state, which the next block relies on.
Task<void> plainCommands(QByteArray root) {
    const QByteArray work = FileUrl::joinPath(root, "Work");
    const QByteArray oldPdf = FileUrl::joinPath(work, "old report.pdf");
    const QByteArray newPdf = FileUrl::joinPath(work, "new report.pdf");
    const QByteArray note = FileUrl::joinPath(work, "note.txt");
    auto making = offThread([=] {
        LocalFolder::makeFolders(work);
        AtomicFile::write(oldPdf, "%PDF-1.4", 0644);
        AtomicFile::write(newPdf, "%PDF-1.4", 0644);
        AtomicFile::write(note, "n", 0644);
        // 800 days is well past the "older than a year" in the first command, and puts this file
        // at least two calendar years before new report.pdf, which keeps the time it was written.
        dateBack(oldPdf, 800);
        return true;
    });
    co_await making;
    const QUrl workUrl = FileUrl::fromPath(work, true);
    const auto urlsOf = [](const QList<FileItem>& items) {
        QList<QUrl> urls;
        for (const FileItem& item : items)
            urls.append(item.url());
        return urls;
    };
    if (const std::optional<PlainCommand> move =
            PlainCommand::parse(u"move pdfs older than a year into Archive"_s, Date::now())) {
        const QUrl base = PlainCommands::base(*move, workUrl);
        const QList<FileItem> found = PlainCommands::matches(*move, base, 5000);
        QStringList names;
        for (const FileItem& item : found)
            names.append(item.name);
        // The list must be exactly this one name: new report.pdf is too recent and note.txt is not
        // a PDF, so finding either fails the check.
        check(QStringLiteral("a plain-English command finds the files it means"),
              names == QStringList{u"old report.pdf"_s});
        const qsizetype n = recorded();
        PlainCommands::perform(*move, urlsOf(found), base);
        const bool movedIn =
            co_await until(10, [&] { return exists(FileUrl::joinPath(work, "Archive/old report.pdf")); });
        check(QStringLiteral("“move … into Archive” makes the folder and moves the file"), movedIn && exists(newPdf));
        // Two entries are expected, making Archive and moving the file. With 5 entries before,
        // this waits for 7. The first undo then brings the file back and the second undoes the
        // step before it.
        co_await settledAt(n + 2);
        undoStep();
        check(QStringLiteral("Undo moves it back"), co_await until(5, [&] { return exists(oldPdf); }));
        undoStep();
    } else {
        // A sentence that can't be parsed is recorded as a failure here, so the block can't be
        // passed over silently.
        check(QStringLiteral("a plain-English command finds the files it means"), false);
    }
    if (const std::optional<PlainCommand> tag = PlainCommand::parse(u"tag txt files as Work"_s, Date::now())) {
        const QList<FileItem> found = PlainCommands::matches(*tag, workUrl, 5000);
        PlainCommands::perform(*tag, urlsOf(found), workUrl);
        check(QStringLiteral("“tag … as Work” tags the file"),
              co_await until(5, [&] { return hasTag(note, u"Work"_s); }));
        undoStep();
        check(QStringLiteral("Undo takes the tag off"), co_await until(5, [&] { return !hasTag(note, u"Work"_s); }));
    }
    if (const std::optional<PlainCommand> byYear =
            PlainCommand::parse(u"put pdfs into folders by year"_s, Date::now())) {
        const qsizetype n = recorded();
        const QList<FileItem> found = PlainCommands::matches(*byYear, workUrl, 5000);
        PlainCommands::perform(*byYear, urlsOf(found), workUrl);
        // new report.pdf was written moments ago, so its folder is named after the current year.
        const QByteArray year = QByteArray::number(QDate::currentDate().year());
        check(QStringLiteral("“put … into folders by year” files each by its year"),
              co_await until(5, [&] { return exists(FileUrl::joinPath(work, year + "/new report.pdf")); }));
        // Filing by year counts as one history entry, unlike the move above, so a single undo must
        // both return the files and remove the year folders.
        co_await settledAt(n + 1);
        undoStep();
        check(QStringLiteral("Undo of that puts them back and removes the folders"), co_await until(5, [&] {
                  return exists(newPdf) && !exists(FileUrl::joinPath(work, year));
              }));
    }
}

// Opens two tools from the menu, leaving the first with Back and closing the second directly.
// Window and pane are QPointers because each wait may outlive them.
Task<void> growthAndPages(BrowserWindowController* windowIn, FolderViewController* paneIn, QByteArray root) {
    QPointer<BrowserWindowController> window(windowIn);
    QPointer<FolderViewController> pane(paneIn);
    if (!pane || !window) co_return;
    pane->session().goTo(FileUrl::fromPath(root, true));
    co_await until(5, [&] { return pane && pane->isListed(); });
    focusFileView(pane);
    chooseMenuItem(window, u"showDownloadsInbox:"_s);
    const bool inbox = co_await until(5, [&] { return toolShown(pane, u"inbox"_s); });
    check(QStringLiteral("Back is enabled on a tool page"), inbox && menuItemEnabled(window, u"goBack:"_s));
    chooseMenuItem(window, u"goBack:"_s);
    // Back has worked when the overlay is still there but carries no kind, and no tool is
    // registered under "inbox" any more.
    check(QStringLiteral("Back leaves the tool page for the folder"), co_await until(3, [&] {
              PagePresenter* pages = pane ? pane->pages() : nullptr;
              return pages && pages->overlay() && !pages->overlay()->kind && !ToolWindow::window(u"inbox"_s);
          }));
    focusFileView(pane);
    chooseMenuItem(window, u"showDiskGrowth:"_s);
    check(QStringLiteral("What Grew opens"), co_await until(5, [&] { return ToolWindow::window(u"disk-growth"_s) != nullptr; }));
    ToolWindow::close(u"disk-growth"_s);
}

} // namespace

// Runs the group in its own new folder beside the fixture root, then returns the pane to where it
// was. `run` is a reference, so it must outlive this coroutine.
Task<void> toolsScenarios(Run& run) {
    if (!run.window || !run.window->folder()) {
        skip(QStringLiteral("tools: no browser window to drive"));
        co_return;
    }
    // The first 8 characters of a random UUID keep this folder's name apart from those of other
    // runs.
    const QByteArray root = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(8));
    auto making = offThread([root] { return LocalFolder::makeFolders(root) == 0; });
    co_await making;
    run.scratch.append(root);
    // Taken before the first block moves the pane, for the return at the end.
    const QUrl back = run.window->folder()->folder();
    co_await toolsMenuAndDeleteAfter(run.window, run.window->folder(), root);
    co_await plainCommands(root);
    skip(QStringLiteral("Receipts & Invoices, Sensitive Files and Search by Meaning: those finders are still being "
                        "built"));
    if (run.window) co_await growthAndPages(run.window, run.window->folder(), root);
    skip(QStringLiteral("the Get Latest Download action and the app's Shortcuts actions: Linux has no Shortcuts app "
                        "to run them"));
    if (run.window && run.window->folder()) run.window->folder()->session().goTo(back);
}

} // namespace E2E
