// The self-check's folders group, its last part: two folders compared and
// synced on a page over the pane, each change undoable.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "SelfCheck/E2EFoldersSupport.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FileView.h"
#include "Browser/FolderNotesStrip.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/PaneCommands.h"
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

#include "FileCore/ProjectInfo.h"
#include "FileOps/FolderDiff.h"
#include "FileOps/FolderSync.h"
#include "Operations/OperationCenter.h"
#include "Places/ProjectPage.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "Terminal/TerminalSession.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Sidebar/LiveSearchesPage.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarOutline.h"
#include "Support/LiveSearches.h"
#include "Tools/FolderDiffModel.h"
#include "Tools/FolderDiffPage.h"
#include "Tools/ToolWindow.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTextEdit>


#include <algorithm>
#include <functional>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

bool fileHolds(const QByteArray& path, const QByteArray& text) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) && file.readAll() == text;
}

QStringList shownPaths(const FolderDiffModel* model) {
    QStringList paths;
    if (model)
        for (const FolderSync::Row& row : model->shown())
            paths.append(row.path);
    return paths;
}

} // namespace

// Two folders compared on a page over the pane: from Go › Compare & Sync
// with two panes, the counts of every kind, filters, Make Right Match Left
// said first and applied as one undoable step, and one item copied to the
// left and one extra sent to the Trash, each undoable.
Task<void> compareAndSync(Run& run, FolderViewController* pane) {
    const QByteArray left = run.path("DiffL");
    const QByteArray right = run.path("DiffR");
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
    co_await showFolder(pane, left, 3);
    const QUrl leftUrl = FileUrl::standardized(FileUrl::fromPath(left, true));
    const QUrl rightUrl = FileUrl::standardized(FileUrl::fromPath(right, true));
    QAction* compare = menuItem(run.window, QStringLiteral("compareFolders:"));
    check(QStringLiteral("Compare & Sync is still in the Go menu"),
          compare && shownText(compare->text()) == QStringLiteral("Compare & Sync Folders…") &&
              topMenuOf(run.window, QStringLiteral("compareFolders:")) == QStringLiteral("Go"));

    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    QPointer<BrowserWindowController> window = run.window;
    if (window && window->panes().size() == 1) {
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("toggleDualPane:"));
        co_await until(3, [&] { return window && window->otherPane(); });
        if (window && window->otherPane()) window->otherPane()->goTo(rightUrl);
        co_await until(5, [&] {
            return window && window->otherPane() &&
                   FileUrl::standardized(window->otherPane()->folder()) == rightUrl;
        });
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("compareFolders:"));
        co_await until(3, [&] { return overlayShows(pane, FolderDiffPage::toolIdentifier); });
        FolderDiffModel* twoPanes = FolderDiffPage::current();
        check(QStringLiteral("with two panes it compares the two panes' folders, as a page"),
              overlayShows(pane, FolderDiffPage::toolIdentifier) && twoPanes && twoPanes->left() == leftUrl &&
                  twoPanes->right() == rightUrl);
        pane->hideOverlay();
        focusFileView(pane);
        chooseMenuItem(window, QStringLiteral("toggleDualPane:"));
        co_await until(3, [&] { return window && window->panes().size() == 1; });
    }

    QPointer<FolderDiffModel> model = FolderDiffPage::show(leftUrl, rightUrl, pane);
    const bool compared = co_await until(10, [&] { return model && !model->comparing() && !model->rows().isEmpty(); });
    using Filter = FolderDiffModel::Filter;
    check(QStringLiteral("the page shows every difference"),
          compared && model->count(Filter::onlyLeft) == 1 && model->count(Filter::onlyRight) == 1 &&
              model->count(Filter::leftNewer) == 1 && model->count(Filter::same) == 1);
    if (!model) co_return;
    model->setFilter(Filter::onlyRight);
    check(QStringLiteral("filters show one kind of difference"), shownPaths(model) == QStringList{u"only-right.txt"_s});
    model->setFilter(Filter::leftNewer);
    check(QStringLiteral("a file in a folder keeps its folder above it"),
          shownPaths(model) == (QStringList{u"Docs"_s, u"Docs/report.txt"_s}));
    model->setFilter(Filter::differences);
    model->propose(FolderDiff::Action::makeRightMatchLeft);
    const QString summary = model->pending() ? model->pending()->plan.summary() : QString();
    if (summary != u"Copies 2 items to the right (1 replaces the copy there, which goes to the Trash). Moves 1 item to the Trash.")
        diag(QStringLiteral("the plan says: ") + summary);
    check(QStringLiteral("Make Right Match Left says what it will do first"),
          summary == u"Copies 2 items to the right (1 replaces the copy there, which goes to the Trash). Moves 1 item to the Trash.");
    const QByteArray rightOnly = FileUrl::joinPath(right, "only-right.txt");
    const QByteArray copiedRight = FileUrl::joinPath(right, "only-left.txt");
    const QByteArray report = FileUrl::joinPath(right, "Docs/report.txt");
    check(QStringLiteral("nothing has changed before Apply"), exists(rightOnly) && !exists(copiedRight));

    qsizetype recorded = OperationCenter::shared().history().size();
    model->apply();
    co_await until(10, [&] {
        return OperationCenter::shared().history().size() > recorded && model && !model->comparing();
    });
    const bool allSame = model && std::all_of(model->rows().begin(), model->rows().end(), [](const FolderSync::Row& row) {
                             return row.difference == FolderSync::Difference::same;
                         });
    check(QStringLiteral("Apply makes the right match the left"),
          exists(copiedRight) && !exists(rightOnly) && fileHolds(report, "new") && allSame);
    check(QStringLiteral("it is one step in the undo history"),
          OperationCenter::shared().history().size() == recorded + 1);
    chooseMenuItem(run.window, QStringLiteral("undo:"));
    check(QStringLiteral("one Undo puts it all back"), co_await until(10, [&] {
              return exists(rightOnly) && !exists(copiedRight) && fileHolds(report, "old");
          }));
    if (!model) co_return;
    model->compare();
    co_await until(10, [&] { return model && !model->comparing() && model->count(Filter::onlyRight) == 1; });
    if (!model) co_return;

    model->setSelection({u"only-right.txt"_s});
    model->propose(FolderDiff::Action::copyToLeft);
    check(QStringLiteral("copy ← left for the chosen item"),
          model->pending() && model->pending()->plan.copiesToLeft() == 1);
    const QByteArray landed = FileUrl::joinPath(left, "only-right.txt");
    recorded = OperationCenter::shared().history().size();
    model->apply();
    check(QStringLiteral("it lands on the left"), co_await until(10, [&] {
              return exists(landed) && OperationCenter::shared().history().size() > recorded;
          }));
    if (!model) co_return;
    model->setSelection({u"only-left.txt"_s});
    co_await until(10, [&] { return model && !model->comparing(); });
    if (!model) co_return;
    model->setSelection({u"only-left.txt"_s});
    model->propose(FolderDiff::Action::trashExtra);
    check(QStringLiteral("move the extra one to the Trash for the chosen item"),
          model->pending() && model->pending()->plan.trashes() == 1);
    const QByteArray leftOnly = FileUrl::joinPath(left, "only-left.txt");
    recorded = OperationCenter::shared().history().size();
    model->apply();
    check(QStringLiteral("it goes to the Trash"), co_await until(10, [&] {
              return !exists(leftOnly) && OperationCenter::shared().history().size() > recorded;
          }));
    chooseMenuItem(run.window, QStringLiteral("undo:"));
    check(QStringLiteral("and Undo brings it back"), co_await untilSettled(10, [&] { return exists(leftOnly); }));
    check(QStringLiteral("the old Compare & Sync window is gone"),
          QApplication::topLevelWidgets().size() <= windowsBefore);
    pane->hideOverlay();
}

} // namespace E2E
