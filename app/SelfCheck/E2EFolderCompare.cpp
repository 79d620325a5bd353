// The self-check's folders group, its last part: two folders compared and
// synced on a page over the pane, each change undoable.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EFoldersSupport.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderContents.h"
#include "FileCore/FolderNotes.h"
#include "FileCore/FolderPins.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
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
#include "Tools/Compare/FolderDiffRows.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <functional>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// Reads the whole file and compares it byte for byte. A file that is missing or can't be opened
// gives false, just as other content does, so a true result also proves that the file is there.
bool fileHolds(const QByteArray& path, const QByteArray& text) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) && file.readAll() == text;
}

} // namespace

// Two folders compared on a page over the pane: from Go › Compare & Sync
// with two panes, the counts of every kind, filters, Make Right Match Left
// said first and applied as one undoable step, and one item copied to the
// left and one extra sent to the Trash, each undoable.
Task<void> compareAndSync(Run& run, FolderViewController* pane) {
    const QByteArray left = run.path("DiffL");
    const QByteArray right = run.path("DiffR");
    // The paths are captured by value, so the worker has its own copies. The files give one
    // difference of each kind tested: only-left.txt, only-right.txt, and Docs/report.txt, whose
    // right copy is made the older one. same.txt gets equal text and age on both sides.
    auto making = offThread([left, right] {
        writeText(FileUrl::joinPath(left, "only-left.txt"), "L", 0);
        writeText(FileUrl::joinPath(right, "only-right.txt"), "R", 0);
        writeText(FileUrl::joinPath(left, "same.txt"), "s", 300);
        writeText(FileUrl::joinPath(right, "same.txt"), "s", 300);
        writeText(FileUrl::joinPath(left, "Docs/report.txt"), "new", 0);
        writeText(FileUrl::joinPath(right, "Docs/report.txt"), "old", 7200);
        return true;
    });
    co_await making;
    // Three is what the left folder lists at its top level: Docs, only-left.txt and same.txt.
    co_await showFolder(pane, left, 3);
    // Both addresses are standardized once here, because they are compared below with the panes'
    // folders and with the model's two sides. A different spelling of the same folder would fail
    // those checks.
    const QUrl leftUrl = FileUrl::standardized(FileUrl::fromPath(left, true));
    const QUrl rightUrl = FileUrl::standardized(FileUrl::fromPath(right, true));
    QAction* compare = menuItem(run.window, QStringLiteral("compareFolders:"));
    check(QStringLiteral("Compare & Sync is still in the Go menu"),
          compare && shownText(compare->text()) == QStringLiteral("Compare & Sync Folders…") &&
              topMenuOf(run.window, QStringLiteral("compareFolders:")) == QStringLiteral("Go"));

    // Counted before the first comparison opens, so that a comparison shown as a window of its own
    // would raise the number checked at the end.
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    // The window can be destroyed during any wait below. The QPointer then turns null, which is
    // why the conditions test it again each time they are polled.
    QPointer<BrowserWindowController> window = run.window;
    if (window && window->panes().size() == 1) {
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("toggleDualPane:"));
        co_await until(10, [&] { return window && window->otherPane(); });
        if (window && window->otherPane()) window->otherPane()->goTo(rightUrl);
        co_await until(15, [&] {
            return window && window->otherPane() &&
                   FileUrl::standardized(window->otherPane()->folder()) == rightUrl;
        });
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("compareFolders:"));
        co_await until(10, [&] { return overlayShows(pane, FolderDiffPage::toolIdentifier); });
        FolderDiffModel* twoPanes = FolderDiffPage::current();
        check(QStringLiteral("with two panes it compares the two panes' folders, as a page"),
              overlayShows(pane, FolderDiffPage::toolIdentifier) && twoPanes && twoPanes->left() == leftUrl &&
                  twoPanes->right() == rightUrl);
        // The page is closed and the second pane taken away before going on, since the next part
        // compares two selected folders in a window with one pane.
        pane->hideOverlay();
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("toggleDualPane:"));
        co_await until(10, [&] { return window && window->panes().size() == 1; });
    }

    // With one pane, as a user does: both folders selected where they are
    // listed and Compare & Sync chosen from its menu item.
    pane->session().goTo(FileUrl::fromPath(run.root, true));
    // The condition does work each time it is polled: it selects both folders again until the
    // root's listing holds them. A selection made before the rows are there could come up short,
    // so the wait ends only at a size of 2.
    const bool both = co_await until(30, [&] {
        if (!pane->isListed() ||
            FileUrl::standardized(pane->folder()) != FileUrl::standardized(FileUrl::fromPath(run.root, true)))
            return false;
        focusFileView(pane);
        pane->fileView()->select({leftUrl, rightUrl}, true);
        return pane->selection().size() == 2;
    });
    if (!both) diag(QStringLiteral("the two folders to compare can't be selected"));
    if (both && chooseMenuItem(run.window, QStringLiteral("compareFolders:")))
        co_await until(10, [&] { return overlayShows(pane, FolderDiffPage::toolIdentifier); });
    // May be null when no page came up, and turns null if the model is destroyed during a wait.
    // The steps below therefore test it again before they use it.
    QPointer<FolderDiffModel> model = FolderDiffPage::current();
    // From here the page is used as the user uses it: its chips, its list,
    // its buttons and its summary line.
    const auto page = [&]() -> FolderDiffView* {
        // The page is looked up on each call instead of being kept, so a page that was hidden or
        // replaced during a wait is not used by mistake.
        if (!pane) return nullptr;
        for (FolderDiffView* shown : pane->findChildren<FolderDiffView*>())
            if (shown->isVisible()) return shown;
        return nullptr;
    };
    const auto list = [&]() -> QAbstractItemView* {
        FolderDiffView* shown = page();
        return shown ? shown->findChild<QAbstractItemView*>(u"DiffList"_s) : nullptr;
    };
    // Paths in row order, with a file inside a folder as a row of its own. The result is empty
    // both when there are no rows and when the list isn't showing yet, so callers can wait on it
    // without testing for the page.
    const auto listed = [&] {
        QStringList paths;
        QAbstractItemView* view = list();
        if (!view || !view->isVisible() || !view->model()) return paths;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            paths.append(view->model()->index(row, 0).data(FolderDiffRows::pathRole).toString());
        return paths;
    };
    // A failed click only writes a diagnostic and doesn't stop the scenario. The check that
    // follows is what reports the failure.
    const auto pressButton = [&](const QString& name) {
        FolderDiffView* shown = page();
        if (!clickWhereShown(shown ? shown->findChild<QAbstractButton*>(name) : nullptr))
            diag(u"the comparison page shows no button "_s + name);
    };
    const auto summaryShown = [&] {
        FolderDiffView* shown = page();
        auto* label = shown ? shown->findChild<QLabel*>(u"Summary"_s) : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    };
    // A click on a row of the list, found by its path.
    const auto choose = [&](const QString& path) {
        // Gives false when no row has this path, and the calls below ignore that, so each first
        // waits until listed() contains the path. The row is scrolled into view before the click
        // because visualRect can otherwise lie outside the viewport.
        QAbstractItemView* view = list();
        if (!view || !view->model()) return false;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (index.data(FolderDiffRows::pathRole).toString() != path) continue;
            view->scrollTo(index);
            click(view->viewport(), view->visualRect(index).center());
            return true;
        }
        return false;
    };
    const auto chip = [&](FolderDiffModel::Filter filter) {
        pressButton(u"Filter-"_s + FolderDiffModel::toString(filter));
    };
    const bool compared =
        co_await until(30, [&] { return model && !model->comparing() && !listed().isEmpty(); });
    using Filter = FolderDiffModel::Filter;
    // Reads the number a chip carries, whatever filter is chosen. A missing chip gives -1, which
    // keeps it apart from a chip that counts 0.
    const auto counted = [&](Filter filter) {
        FolderDiffView* shown = page();
        auto* found =
            shown ? shown->findChild<QAbstractButton*>(u"Filter-"_s + FolderDiffModel::toString(filter))
                  : nullptr;
        return found ? found->property("count").toInt() : -1;
    };
    // Four files differ or match, one per kind. Docs exists on both sides, yet the count for same
    // must stay 1, so the folder itself must not be counted.
    check(QStringLiteral("the page shows every difference"),
          compared && counted(Filter::onlyLeft) == 1 && counted(Filter::onlyRight) == 1 &&
              counted(Filter::leftNewer) == 1 && counted(Filter::same) == 1);
    if (!model) co_return;
    chip(Filter::onlyRight);
    check(QStringLiteral("filters show one kind of difference"),
          co_await until(10, [&] { return listed() == QStringList{u"only-right.txt"_s}; }));
    chip(Filter::leftNewer);
    check(QStringLiteral("a file in a folder keeps its folder above it"), co_await until(10, [&] {
              return listed() == (QStringList{u"Docs"_s, u"Docs/report.txt"_s});
          }));
    chip(Filter::differences);
    // The filter before this one lists two rows, Docs and the report, so three or more shows that
    // the list has really changed.
    co_await until(10, [&] { return listed().size() >= 3; });
    pressButton(u"MakeRightMatchLeft"_s);
    // The two copies are only-left.txt and Docs/report.txt, and the report is the one that
    // replaces an older copy. The one item moved to the Trash is only-right.txt. same.txt adds
    // nothing to the numbers.
    const QString expected =
        u"Copies 2 items to the right (1 replaces the copy there, which goes to the Trash). Moves 1 item to the Trash."_s;
    const bool said = co_await until(10, [&] { return summaryShown() == expected; });
    if (!said) diag(QStringLiteral("the plan says: ") + summaryShown());
    check(QStringLiteral("Make Right Match Left says what it will do first"), said);
    const QByteArray rightOnly = FileUrl::joinPath(right, "only-right.txt");
    const QByteArray copiedRight = FileUrl::joinPath(right, "only-left.txt");
    const QByteArray report = FileUrl::joinPath(right, "Docs/report.txt");
    check(QStringLiteral("nothing has changed before Apply"), exists(rightOnly) && !exists(copiedRight));

    // Taken before the button is pressed, so that a quick operation can't be recorded before the
    // count is read. The later steps set it again for the same reason.
    qsizetype recorded = OperationCenter::shared().history().size();
    pressButton(u"Apply"_s);
    co_await until(30, [&] {
        return OperationCenter::shared().history().size() > recorded && model && !model->comparing();
    });
    // A missing chip counts as -1 and would pass each "<= 0" test. Asking for more than 0 in same
    // makes sure the page is really there and has counted.
    const bool allSame = co_await until(15, [&] {
        return counted(Filter::same) > 0 && counted(Filter::onlyLeft) <= 0 &&
               counted(Filter::onlyRight) <= 0 && counted(Filter::leftNewer) <= 0 &&
               counted(Filter::rightNewer) <= 0;
    });
    check(QStringLiteral("Apply makes the right match the left"),
          exists(copiedRight) && !exists(rightOnly) && fileHolds(report, "new") && allSame);
    // Two copies and one move to the Trash must add exactly one record, or the single Undo below
    // couldn't put everything back.
    check(QStringLiteral("it is one step in the undo history"),
          OperationCenter::shared().history().size() == recorded + 1);
    chooseMenuItem(run.window, QStringLiteral("undo:"));
    check(QStringLiteral("one Undo puts it all back"), co_await until(30, [&] {
              return exists(rightOnly) && !exists(copiedRight) && fileHolds(report, "old");
          }));
    if (!model) co_return;
    // Undo changed the files behind the page, so they are compared anew. Waiting for onlyRight to
    // reach 1 tells the new result from the one after Apply, where that count was down to 0.
    model->compare();
    co_await until(30, [&] { return model && !model->comparing() && counted(Filter::onlyRight) == 1; });
    if (!model) co_return;

    chip(Filter::differences);
    co_await until(10, [&] { return listed().contains(u"only-right.txt"_s); });
    choose(u"only-right.txt"_s);
    // Only the chosen row is meant here, so the summary must speak of 1 item although other
    // differences are listed as well.
    pressButton(u"CopyToLeft"_s);
    check(QStringLiteral("copy ← left for the chosen item"),
          co_await until(10, [&] { return summaryShown().startsWith(u"Copies 1 item to the left"); }));
    const QByteArray landed = FileUrl::joinPath(left, "only-right.txt");
    recorded = OperationCenter::shared().history().size();
    pressButton(u"Apply"_s);
    // The file can exist before its operation is recorded. Waiting for both keeps this record from
    // being taken for the next step's.
    check(QStringLiteral("it lands on the left"), co_await until(30, [&] {
              return exists(landed) && OperationCenter::shared().history().size() > recorded;
          }));
    if (!model) co_return;
    // The undo above removed only-left.txt from the right again, so it is once more an extra on
    // the left and must be listed before it can be clicked.
    co_await until(30, [&] { return model && !model->comparing() && listed().contains(u"only-left.txt"_s); });
    choose(u"only-left.txt"_s);
    pressButton(u"TrashExtra"_s);
    check(QStringLiteral("move the extra one to the Trash for the chosen item"),
          co_await until(10, [&] { return summaryShown() == u"Moves 1 item to the Trash."; }));
    const QByteArray leftOnly = FileUrl::joinPath(left, "only-left.txt");
    recorded = OperationCenter::shared().history().size();
    pressButton(u"Apply"_s);
    check(QStringLiteral("it goes to the Trash"), co_await until(30, [&] {
              return !exists(leftOnly) && OperationCenter::shared().history().size() > recorded;
          }));
    // This undoes the last step only, the move to the Trash. The only-right.txt copied to the left
    // before it stays there.
    chooseMenuItem(run.window, QStringLiteral("undo:"));
    check(QStringLiteral("and Undo brings it back"),
          co_await untilSettled(30, [&] { return exists(leftOnly); }));
    // Fewer windows than at the start is fine, as others may have closed meanwhile. Only a higher
    // number fails.
    check(QStringLiteral("the old Compare & Sync window is gone"),
          QApplication::topLevelWidgets().size() <= windowsBefore);
    pane->hideOverlay();
}

} // namespace E2E
