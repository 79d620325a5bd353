// The self-check's size alert steps (part of the extras group): an alert
// set from the right-click menu tells once when the folder passes its
// limit, a changed limit reads the folder's share of it, and the Size Alerts
// page lists it and stops watching it.
#include "App/DesktopIntegration.h"
#include "App/Handoff.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderCustomiser.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/OpenWith.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileOps/Housekeeping/SizeAlerts.h"
#include "Operations/OperationCenter.h"
#include "Rules/SizeAlertsPage.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EFoldersSupport.h"
#include "SelfCheck/E2EScenarios.h"
#include "Share/PhoneDevice.h"
#include "Share/PhoneLibrary.h"
#include "Sidebar/SidebarController.h"
#include "Support/Preferences.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "Tools/EditInfo/EditInfoModel.h"
#include "Tools/EditInfo/EditInfoPage.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtCore/QUuid>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <cmath>

using namespace kestrove;

namespace E2E {

namespace {

// One size check without notifications, as the half-hourly timer runs it;
// none when it doesn't report.
Task<std::optional<QList<SizeAlert>>> measure() {
    auto box = std::make_shared<std::optional<QList<SizeAlert>>>();
    SizeAlerts::check(false, [box](const QList<SizeAlert>& over) { *box = over; });
    co_await until(15, [&] { return box->has_value(); });
    co_return *box;
}

bool names(const std::optional<QList<SizeAlert>>& over, const QString& path) {
    if (!over) return false;
    for (const SizeAlert& alert : *over)
        if (alert.path == path) return true;
    return false;
}

// The Size Alerts page's row of the scratch folder, when the pane shows one.
ReviewRowView* sizeAlertRow(FolderViewController* pane) {
    if (!pane) return nullptr;
    for (ReviewListView* page : pane->findChildren<ReviewListView*>()) {
        if (!page->isVisible() || page->bodyIndex() != 1) continue;
        for (int i = 0; i < page->list()->count(); ++i)
            if (ReviewRowView* row = page->rowView(i);
                row && row->isVisible() && row->row().url.path().contains(QStringLiteral("SizeAlertE2E")))
                return row;
    }
    return nullptr;
}

// How many rows the pane's Size Alerts page lists.
int sizeAlertRows(FolderViewController* pane) {
    int rows = 0;
    if (pane)
        for (ReviewListView* page : pane->findChildren<ReviewListView*>())
            if (page->isVisible() && page->bodyIndex() == 1) rows += int(page->list()->count());
    return rows;
}

// What the folder's row says of its limit ("Over its limit of 100 KB · 303%
// of it"), as drawn; empty without the row.
QString sizeAlertText(FolderViewController* pane) {
    QString text;
    if (ReviewRowView* row = sizeAlertRow(pane))
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->isVisible() && (label->text().startsWith(QStringLiteral("Over its limit")) ||
                                       label->text().startsWith(QStringLiteral("Limit "))))
                text = label->text();
    return text;
}

// The percentage a row's text ends with; -1 without one.
int percentIn(const QString& text) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(\\d+)% of it$")).match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Leaves a page shown over the pane with its own Back button.
void leavePage(FolderViewController* pane) {
    if (!pane) return;
    for (QAbstractButton* back : pane->findChildren<QAbstractButton*>(QStringLiteral("ToolFrameBack")))
        if (back->isVisible()) clickWhereShown(back);
}

// Size Alerts… from the menu; what the folder's row says once it shows.
Task<QString> readSizeAlertsPage(BrowserWindowController* window, FolderViewController* pane) {
    chooseMenuItem(window, QStringLiteral("showSizeAlerts:"));
    co_await until(15, [&] { return !sizeAlertText(pane).isEmpty(); });
    co_return sizeAlertText(pane);
}

// The folder's right-click item of that title, answered with a limit typed
// into the question and its button clicked; true once the question was
// answered. It returns when the check the answer starts has ended.
Task<bool> askSizeLimit(FolderViewController* pane, QString item, QString limit, QString button) {
    leavePage(pane);
    co_await until(15, [] { return !SizeAlerts::isChecking(); });
    co_await selectByName(pane, QStringLiteral("SizeAlertE2E"));
    focusFileView(pane);
    std::unique_ptr<QMenu> menu(pane ? pane->contextMenu(pane->selectedItems()) : nullptr);
    QAction* chosen = titledItem(menu.get(), item);
    if (!chosen) {
        diag(QStringLiteral("the folder's right-click menu has no ") + item);
        co_return false;
    }
    const std::shared_ptr<bool> answered = answerQuestion(QStringLiteral("SizeAlertLimit"), limit, button);
    chosen->trigger();
    const bool asked = co_await until(10, [&] { return *answered && !QApplication::activeModalWidget(); });
    if (!asked) diag(QStringLiteral("the size question was never answered with ") + button);
    co_await until(15, [] { return !SizeAlerts::isChecking(); });
    co_return asked;
}

} // namespace

Task<void> sizeAlertSteps(Run& run) {
    FolderViewController* pane = run.pane;
    const QList<SizeAlert> stored = SizeAlerts::store().load(UserDefaults::standard());
    SizeAlerts::store().save({}, UserDefaults::standard());
    NotificationCenter::shared().post(SizeAlerts::changed);

    const QByteArray folder = run.path("SizeAlertE2E");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        return AtomicFile::write(FileUrl::joinPath(folder, "blob.bin"), QByteArray(300000, '\0'), 0644), true;
    });
    co_await making;
    const QUrl url = FileUrl::fromPath(folder, true);
    const QString path = SizeAlerts::standardizedPath(url);

    // Right-click › Size Alert…, "100 KB" typed and Watch clicked: the check
    // that follows finds the folder over and the page says so.
    auto watching = askSizeLimit(pane, L("Size Alert…"), QStringLiteral("100 KB"), QStringLiteral("Watch"));
    const bool watched = co_await watching;
    auto firstPage = readSizeAlertsPage(run.window, pane);
    const QString overText = co_await firstPage;
    const int overPercent = percentIn(overText);
    if (!overText.startsWith(QStringLiteral("Over its limit of 100 KB · ")))
        diag(QStringLiteral("the row reads ") + overText);
    check(QStringLiteral("a folder over its size limit is reported"),
          watched && overText.startsWith(QStringLiteral("Over its limit of 100 KB · ")) &&
              overPercent >= 300 && sizeAlertRows(pane) == 1);
    // The half-hourly check doesn't tell of it again.
    auto second = measure();
    const std::optional<QList<SizeAlert>> again = co_await second;
    check(QStringLiteral("…once, not again while it stays over"), again && !names(again, path));

    // The folder grows to twice its size; Change Size Alert… with 10 MB typed
    // must measure it anew, under the limit.
    auto growing = offThread([folder] {
        return AtomicFile::write(FileUrl::joinPath(folder, "blob 2.bin"), QByteArray(300000, '\0'), 0644),
               true;
    });
    co_await growing;
    leavePage(pane);
    co_await selectByName(pane, QStringLiteral("SizeAlertE2E"));
    focusFileView(pane);
    {
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
        const bool offered = titledItem(menu.get(), L("Change Size Alert…")) != nullptr;
        check(QStringLiteral("the folder's right-click menu offers Change Size Alert…"), offered);
    }
    auto raising =
        askSizeLimit(pane, L("Change Size Alert…"), QStringLiteral("10 MB"), QStringLiteral("Change"));
    const bool raised = co_await raising;
    auto raisedPage = readSizeAlertsPage(run.window, pane);
    const QString underText = co_await raisedPage;
    const int underPercent = percentIn(underText);
    if (!underText.startsWith(QStringLiteral("Limit 10 MB · ")))
        diag(QStringLiteral("the row reads ") + underText);
    // Twice the first size is about 6% of 10 MB; the old size would read 3%.
    check(QStringLiteral("raising the limit re-arms it and measures under"),
          raised && underText.startsWith(QStringLiteral("Limit 10 MB · ")) && overPercent > 0 &&
              underPercent >= overPercent / 50 && underPercent < 95);
    auto lowering =
        askSizeLimit(pane, L("Change Size Alert…"), QStringLiteral("100 KB"), QStringLiteral("Change"));
    const bool lowered = co_await lowering;
    auto loweredPage = readSizeAlertsPage(run.window, pane);
    const QString againText = co_await loweredPage;
    check(QStringLiteral("a new limit re-arms the alert"),
          lowered && againText.startsWith(QStringLiteral("Over its limit of 100 KB · ")));

    // The Size Alerts page, from the menu, lists it over the pane.
    chooseMenuItem(run.window, QStringLiteral("showSizeAlerts:"));
    check(QStringLiteral("the Size Alerts page shows over the pane and lists the folder"),
          co_await until(5, [&] { return sizeAlertRow(pane) != nullptr; }));

    // Its Stop Watching button, for the ticked row, removes the alert: the
    // row goes, and the page opened again lists it no more.
    QPushButton* stop = nullptr;
    if (ReviewRowView* row = sizeAlertRow(pane)) {
        if (row->tickBox() && !row->tickBox()->isChecked()) click(row->tickBox());
        for (ReviewListView* page : pane->findChildren<ReviewListView*>())
            if (page->isVisible())
                for (QPushButton* button : page->actionButtons())
                    if (button->isVisible() && button->text() == L("Stop Watching")) stop = button;
    }
    if (stop && stop->isEnabled()) click(stop);
    const bool rowGone = stop && co_await until(5, [&] { return sizeAlertRow(pane) == nullptr; });
    leavePage(pane);
    chooseMenuItem(run.window, QStringLiteral("showSizeAlerts:"));
    bool reopened = false;
    for (ReviewListView* page : pane ? pane->findChildren<ReviewListView*>() : QList<ReviewListView*>())
        reopened = reopened || page->isVisible();
    const bool stoppedWatching =
        rowGone && reopened && co_await until(1, [&] { return sizeAlertRow(pane) == nullptr; });
    check(QStringLiteral("a removed alert stops watching the folder"), stoppedWatching);
    leavePage(pane);

    SizeAlerts::store().save(stored, UserDefaults::standard());
    NotificationCenter::shared().post(SizeAlerts::changed);
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace E2E
