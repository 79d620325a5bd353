// The self-check's tools group (Fix Photo Dates and plain-language commands:
// E2EToolPages.cpp): the Tools menu, Delete After (right-click
// choices, the date on the file, the check that sends a file whose day came
// to the Trash, Undo), plain-language commands (move, tag, file by year,
// each undone), What Grew from the Tools menu and its rows over a history
// with a reading from a month ago, and a tool page's Back.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"
#include "SelfCheck/E2EToolsSupport.h"

#include "App/CommandRouter.h"

#include "App/TrayExtra.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/FileTag.h"
#include "FileOps/Finders/Receipts.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Rules/PlainCommands.h"
#include "Finders/MeaningSearchModel.h"
#include "Finders/ReceiptsModel.h"
#include "Finders/ReceiptsPage.h"
#include "Finders/SensitiveFiles.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/DiskGrowthCenter.h"
#include "Housekeeping/DiskGrowthView.h"
#include "Housekeeping/InboxModel.h"
#include "Housekeeping/ScreenshotTidy.h"
#include "Media/LookAlike.h"
#include "Media/LookAlikeWindow.h"
#include "Operations/OperationCenter.h"
#include "SelfCheck/E2EMedia.h"
#include "Sidebar/SidebarController.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <algorithm>

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>

#include <ctime>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// A day is 86,400 seconds and the cast drops any fraction of a second: 800 days become 69,120,000
// seconds, half a day 43,200.
void dateBack(const QByteArray& path, double days) {
    ItemTimes::setToAgo(path, double(time_t(days * 86400.0)));
}

// Makes the folder as well as naming it. It is also called for folders that are already there:
// automationActions and actionOutput both ask for AutomationConfig.
QByteArray subFolder(const QByteArray& base, const char* name) {
    const QByteArray path = FileUrl::joinPath(base, name);
    LocalFolder::makeFolders(path);
    return path;
}

// Waits until no change is running, because an undo chosen too early would meet an older step. It
// doesn't wait for the undo itself to end, so callers poll for its effect. When the time runs out
// it chooses Undo all the same.
Task<void> undoStep() {
    co_await until(30, [] { return OperationCenter::shared().changesRunning() == 0; });
    chooseUndo();
}

// Callers take this number before a change and hand it, plus the entries they expect, to
// settledAt.
qsizetype historyCount() {
    return OperationCenter::shared().history().size();
}
// Waits for at least n entries, so one more than expected doesn't stall it. The result is false
// when the time runs out first.
Task<bool> settledAt(qsizetype n) {
    co_return co_await until(20, [n] { return historyCount() >= n; });
}

// The name has to match exactly, upper and lower case included: "work" is not "Work".
bool carriesTag(const QByteArray& path, const QString& name) {
    for (const FileTag& tag : Tags::read(FileUrl::fromPath(path)))
        if (tag.name == name) return true;
    return false;
}

namespace {

// Null when there is no window, when it isn't a QMainWindow, when it has no menu bar or when no
// title matches. titlesOf accepts that null and gives an empty list.
QMenu* menuBarMenu(BrowserWindowController* window, const QString& title) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    // A menu title carries its shortcut mark, so "&Tools" has to lose the ampersand before it is
    // compared with "Tools".
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == title) return top->menu();
    return nullptr;
}

QStringList titlesOf(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    // Menus that fill themselves as they open do it on this signal. Sending it by hand brings the
    // items up to date without showing the menu, and aboutToHide below closes the pair.
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.append(action->text().replace(u"&&"_s, u"&"_s)); // as shown
    Q_EMIT menu->aboutToHide();
    return titles;
}

// The Delete After date written on the file itself (its extended attribute,
// whole seconds since 1970); none when it carries none.
std::optional<qint64> dateOnFile(const QByteArray& path) {
    // Read straight from the file and not through Expiry, so the check on writing rests on what is
    // on the disk. A missing attribute, an empty one and one that isn't a number all count as no
    // date.
    const std::optional<QByteArray> value = ExtendedAttributes::get(path, "user.app.kestrove.delete-after");
    if (!value || value->isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 seconds = value->toLongLong(&ok);
    return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

// Chooses right-click › Delete After › `choice` on the file at `path`, selected
// alone; the choices that join once the file's date is read (Keep) are waited
// for. False when the menu shows no such choice or it is off.
Task<bool> chooseDeleteAfter(FolderViewController* paneIn, QByteArray path, QString choice) {
    // The pane may close during the wait below, so it is held weakly and tested before use.
    QPointer<FolderViewController> pane(paneIn);
    if (!pane) co_return false;
    focusFileView(pane);
    pane->fileView()->select({FileUrl::fromPath(path)}, true);
    // The menu is owned here until the coroutine ends, so it outlives both the wait and the
    // trigger of one of its actions.
    std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
    QAction* deleteAfter = titledItem(menu.get(), u"Delete After"_s);
    QPointer<QMenu> submenu(deleteAfter ? deleteAfter->menu() : nullptr);
    QAction* item = nullptr;
    // The action is looked up afresh on each poll, as the submenu may change while the file's date
    // is read. The last lookup is the one used below.
    co_await until(5, [&] {
        item = submenu ? titledItem(submenu, choice) : nullptr;
        return item != nullptr;
    });
    if (!item || !item->isEnabled()) {
        diag(u"no right-click › Delete After › "_s + choice);
        co_return false;
    }
    // A choice that asks a question may open it from inside this call, so the caller has to set up
    // the answer first.
    item->trigger();
    co_return true;
}

// Steps a date field to `want` with the arrow keys, a section at a time
// (day, month, year, as often as it takes): the field refuses a step to a
// day before its earliest, and typing a date over it is refused keystroke
// by keystroke for the same reason. False when it can't get there.
bool stepDateTo(QDateEdit* picker, QDate want) {
    // Home goes to the start of the field and Right moves on until the wanted section is current.
    // That works whatever order the locale gives day, month and year. The cap of 40 key presses
    // ends the search if the section is never reached.
    const auto toSection = [picker](QDateTimeEdit::Section section) {
        QTest::keyClick(picker, Qt::Key_Home);
        for (int i = 0; i < 40 && picker->currentSection() != section; ++i)
            QTest::keyClick(picker, Qt::Key_Right);
        return picker->currentSection() == section;
    };
    const auto part = [](QDate day, QDateTimeEdit::Section section) {
        return section == QDateTimeEdit::DaySection     ? day.day()
               : section == QDateTimeEdit::MonthSection ? day.month()
                                                        : day.year();
    };
    // The day goes first because of the earliest date. With 28 February wanted, earliest too, and
    // 3 March shown, a month down would land on 3 February and be refused. Day first gives 28
    // March, then the month steps down to 28 February. Up to four rounds let sections that were
    // refused at first try again.
    for (int round = 0; round < 4 && picker->date() != want; ++round) {
        for (const QDateTimeEdit::Section section :
             {QDateTimeEdit::DaySection, QDateTimeEdit::MonthSection, QDateTimeEdit::YearSection}) {
            if (!toSection(section)) return false;
            // Forty steps cover any day or month. The loop also ends as soon as this section fits,
            // whatever the other two show.
            for (int i = 0; i < 40 && part(picker->date(), section) != part(want, section); ++i) {
                const QDate before = picker->date();
                QTest::keyClick(picker, part(before, section) > part(want, section) ? Qt::Key_Down : Qt::Key_Up);
                // An unchanged date means the field won't go further this way for now. Leaving the
                // section lets the others move first, and the next round comes back to it.
                if (picker->date() == before) break; // refused
            }
        }
        // Stuck (a day this month doesn't have): a month on, and again.
        if (picker->date() != want && toSection(QDateTimeEdit::MonthSection)) QTest::keyClick(picker, Qt::Key_Up);
    }
    return picker->date() == want;
}

// Answers the Delete After question for a day as the user does: today, the
// earliest day it takes, is set with the arrow keys, and Set Date is
// clicked where it shows. The flag turns true once that click landed; a
// question that can't be answered so is dismissed.
std::shared_ptr<bool> answerDayToday() {
    // The lambda has three answers: no value while the date field isn't there yet, the result of
    // the click once the day is set, and false when the field can't be brought to today.
    return answerModal(u"Set Date"_s, [](QWidget* question, QAbstractButton* button) -> std::optional<bool> {
        auto* picker = question->findChild<QDateEdit*>(u"deleteAfterDate"_s);
        if (!picker || !picker->isVisible()) return std::nullopt;
        const QDate today = QDate::currentDate();
        picker->setFocus();
        // Set Date is clicked only when the field really shows today, so a wrong day is never
        // confirmed.
        if (stepDateTo(picker, today)) return clickWhereShown(button);
        diag(u"the day question shows "_s + picker->text() + u", not today"_s);
        return false;
    });
}

// A chain of steps, each leaning on the one before: keep.txt gets a week, due.txt gets today, Undo
// and Redo act on the second change, the due file goes to the Trash and comes back, and at the end
// keep.txt loses the date it has carried since the start.
Task<void> toolsMenuAndDeleteAfter(BrowserWindowController* window, FolderViewController* paneIn,
                                   QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QStringList tools = titlesOf(menuBarMenu(window, u"Tools"_s));
    QMenu* go = menuBarMenu(window, u"Go"_s);
    const QStringList goTitles = titlesOf(go);
    const auto cleanUp = [](const QString& t) { return t.contains(u"clean up", Qt::CaseInsensitive); };
    // none_of is true for an empty list. Without the tests for a filled Tools menu and an existing
    // Go menu, menus that couldn't be found would pass.
    check(QStringLiteral("there is no Clean Up anywhere"),
          !tools.isEmpty() && go && std::none_of(tools.begin(), tools.end(), cleanUp) &&
              std::none_of(goTitles.begin(), goTitles.end(), cleanUp));
    const QStringList expected = {
        u"Do Something…"_s,   u"Downloads Inbox…"_s,        u"Find Look-alike Photos Here…"_s,
        u"What Grew…"_s,      u"Copy Text from Pictures"_s, u"Fix Photo Dates Here…"_s,
        u"Screenshots"_s,     u"Search by Meaning…"_s,      u"Receipts & Invoices…"_s,
        u"Sensitive Files…"_s};
    QStringList missing;
    // The missing titles are collected and not just counted, so a failure names them.
    for (const QString& title : expected)
        if (!tools.contains(title)) missing.append(title);
    check(QStringLiteral("Tools menu lists the new tools"), missing.isEmpty());
    if (!missing.isEmpty()) info(u"not in the Tools menu: "_s + missing.join(u" | "));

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
    // Both files must be listed before one of them is selected.
    co_await until(10, [&] { return pane && pane->isListed() && pane->visibleItems().count() == 2; });
    if (!pane) co_return;
    focusFileView(pane);
    pane->fileView()->select({FileUrl::fromPath(due)}, true);
    {
        // The menu lives only inside this block and is gone before chooseDeleteAfter builds one of
        // its own.
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
        QAction* deleteAfter = titledItem(menu.get(), u"Delete After"_s);
        bool sevenDays = false;
        if (deleteAfter && deleteAfter->menu())
            for (QAction* a : deleteAfter->menu()->actions())
                sevenDays = sevenDays || a->text() == u"7 Days";
        check(QStringLiteral("right-click has Delete After with its choices"), sevenDays);
    }
    const QUrl keepUrl = FileUrl::fromPath(keep);
    const QUrl dueUrl = FileUrl::fromPath(due);
    // Each change lands through the operation centre: wait for it before the
    // next step (an undo too early would take back the step before).
    const bool weekChosen = co_await chooseDeleteAfter(pane, keep, u"7 Days"_s);
    // The two changes run on workers and may end in either order; the Undo
    // below must meet the second, so it starts once the first has ended.
    co_await until(
        5, [&] { return dateOnFile(keep).has_value() && OperationCenter::shared().changesRunning() == 0; });
    // Today, the earliest day the question takes, has begun: the file is due.
    const std::shared_ptr<bool> today = answerDayToday();
    const bool dayChosen = co_await chooseDeleteAfter(pane, due, u"Choose a Date…"_s);
    // Local midnight in whole seconds. The date on due.txt has to equal it exactly, unlike the one
    // on keep.txt, which depends on the moment it was chosen.
    const qint64 todayBegan = QDate::currentDate().startOfDay().toSecsSinceEpoch();
    const bool written = co_await until(15, [&] {
        const std::optional<qint64> week = dateOnFile(keep);
        // With no date on the file this is 0, far from a week, and the test of week below fails as
        // well.
        const qint64 ahead = week ? *week - QDateTime::currentSecsSinceEpoch() : 0;
        // 604,800 seconds are 7 × 86,400. Less than 3,700 seconds either way is accepted, so a
        // week that is an hour, 3,600 seconds, longer or shorter because the clocks change still
        // passes.
        return weekChosen && dayChosen && *today && week && std::abs(ahead - 604800) < 3700 &&
               dateOnFile(due) == todayBegan &&
               DeleteAfterPaths::read(UserDefaults::standard()).contains(QString::fromUtf8(keep)) &&
               OperationCenter::shared().changesRunning() == 0;
    });
    // In this report -1 stands for a file that carries no date.
    if (!written)
        diag(u"on disk: keep.txt "_s + QString::number(dateOnFile(keep).value_or(-1)) + u", due.txt "_s +
             QString::number(dateOnFile(due).value_or(-1)));
    check(QStringLiteral("Delete After writes the date on the file"), written);
    // Meets the date on due.txt, the later of the two changes. keep.txt must keep its week, which
    // the steps at the end rely on.
    co_await undoStep();
    // Waiting for the running changes as well keeps Redo from being chosen while the undo is still
    // at work.
    const bool undated = co_await until(15, [&] {
        return !Expiry::date(dueUrl).has_value() && OperationCenter::shared().changesRunning() == 0;
    });
    check(QStringLiteral("Undo removes the date it set"), undated);
    // Puts the date back on due.txt. The next part needs it, as without a date the file wouldn't
    // be due.
    if (!chooseMenuItem(window, u"redo:"_s)) diag(u"Edit › Redo can't be chosen"_s);
    co_await until(15, [&] {
        return Expiry::date(dueUrl).has_value() && OperationCenter::shared().changesRunning() == 0;
    });
    // Taken before the due file is moved, for the wait in front of the next Undo.
    const qsizetype n = historyCount();
    // Tools › Files with a Delete After Date…, and its Move Due Files to the
    // Trash Now: the check the timer runs, started by hand (through the
    // operation centre; pressed while the timed one runs, it waits for it).
    if (!chooseMenuItem(window, u"showDeleteAfterList:"_s)) diag(u"Files with a Delete After Date… is off"_s);
    // Both widgets belong to the page and may be destroyed while the coroutine waits. As QPointers
    // they turn null then, and the lambdas below test for that.
    QPointer<QPushButton> checkNow;
    QPointer<ReviewListView> listed;
    // Gives an empty list when the page or its model is gone, so it can be called at any time.
    const auto listedNames = [&] {
        QStringList names;
        if (ReviewModel* model = listed ? listed->model() : nullptr)
            for (const ReviewModel::Row& row : model->rows())
                names.append(FileUrl::lastComponent(row.url));
        return names;
    };
    // The button and the list are looked up again on each poll, because the page may not have been
    // built yet. The wait ends only when the button is visible and due.txt is on the list.
    co_await until(10, [&] {
        QWidget* page = ToolWindow::window(DeleteAfter::toolIdentifier);
        checkNow = page ? page->findChild<QPushButton*>(u"deleteAfterCheckNow"_s) : nullptr;
        listed = page ? page->findChild<ReviewListView*>() : nullptr;
        return checkNow && checkNow->isVisible() && listedNames().contains(u"due.txt"_s);
    });
    // Pressed again every few seconds while the file stays (a timed check
    // running then ignores the press).
    QElapsedTimer sincePressed;
    std::function<bool()> trashed = [&] {
        // The first press needs only the button. After that it is pressed again only while the
        // file is still there and more than three seconds have passed. The timer starts only after
        // a click that landed, so a missed click is tried again at the next poll.
        if (checkNow && (!sincePressed.isValid() || (exists(due) && sincePressed.elapsed() > 3000)) &&
            clickWhereShown(checkNow))
            sincePressed.start();
        // Three things have to hold at the same moment: due.txt is gone, keep.txt is still there,
        // and the page lists keep.txt alone. The last one shows that the page has caught up with
        // the disk.
        return !exists(due) && exists(keep) && listedNames() == QStringList{u"keep.txt"_s};
    };
    const bool gone = co_await untilSettled(30, trashed);
    if (!gone)
        diag(u"Move Due Files to the Trash Now %1; the page lists: %2"_s.arg(
            checkNow ? u"shown"_s : u"not shown"_s, listedNames().join(u", "_s)));
    check(QStringLiteral("a file whose day came goes to the Trash, the other stays"), gone);
    ToolWindow::close(DeleteAfter::toolIdentifier);
    // The move has to be in the history before Undo is chosen, otherwise the undo would meet the
    // redone date instead.
    co_await settledAt(n + 1);
    co_await undoStep();
    check(QStringLiteral("Undo brings the expired file back"),
          co_await untilSettled(30, [&] { return exists(due); }));
    const bool keepChosen = co_await chooseDeleteAfter(pane, keep, u"Keep (Remove the Date)"_s);
    bool cleared = false;
    // Waited for only if the choice could be made. Otherwise cleared stays false and the check
    // fails without waiting in vain.
    if (keepChosen) cleared = co_await until(15, [&] { return !dateOnFile(keep).has_value(); });
    check(QStringLiteral("Keep removes the date"), cleared);
}

// One picture serves both halves: its words are first copied to the clipboard and then used to
// name the file when it is tidied. Tidying moves the picture away, so the copying has to come
// first.
Task<void> copyTextAndScreenshots(FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray shots = subFolder(root, "Shots");
    const QByteArray shot = FileUrl::joinPath(shots, "Screenshot 2026-11-13 at 10.00.00.png");
    auto making = offThread([shot] { return Media::textPicture(shot, u"Quarterly Report"_s); });
    co_await making;
    if (!pane) co_return;
    pane->session().goTo(FileUrl::fromPath(shots, true));
    co_await until(10, [&] { return pane && pane->isListed() && pane->visibleItems().count() == 1; });
    if (!pane) co_return;
    focusFileView(pane);
    pane->fileView()->select({FileUrl::fromPath(shot)}, true);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The user's clipboard is borrowed: its text is kept here and put back after the check.
    // Clearing it first makes sure the words found later come from this picture.
    const QString before = clipboard->text();
    clipboard->clear();
    {
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
        QAction* copyText = titledItem(menu.get(), u"Copy Text"_s);
        check(QStringLiteral("right-click on a picture offers Copy Text"), copyText != nullptr);
        if (copyText) copyText->trigger();
    }
    // The words are read off a picture, so one of them is enough and its case doesn't matter.
    check(QStringLiteral("Copy Text puts the picture's words on the clipboard"),
          co_await until(60, [&] { return clipboard->text().contains(u"Quarterly", Qt::CaseInsensitive); }));
    clipboard->clear();
    // With no text before, the clipboard is just left empty.
    if (!before.isEmpty()) clipboard->setText(before);

    const QByteArray dest = subFolder(root, "ScreenshotFolder");
    // While these two are set, tidying takes from and files into the scratch folders. They are
    // reset at the end of this function so that nothing later works on those folders.
    ScreenshotTidy::sourceOverride = FileUrl::fromPath(shots, true);
    ScreenshotTidy::destinationOverride = FileUrl::fromPath(dest, true);
    // Tools › Screenshots › Tidy Screenshots Now files what the screenshot
    // folder holds; the tidied file is found in the folder they go to.
    const qsizetype n = historyCount();
    QAction* tidyNow = nullptr;
    QMenu* screenshots = nullptr;
    // The window is reached through the pane, which may have gone by now. The menu is found by its
    // object name, and stays null when any link in this chain is missing.
    if (auto* main = pane && pane->windowController()
                         ? qobject_cast<QMainWindow*>(pane->windowController()->window())
                         : nullptr;
        main && main->menuBar())
        screenshots = main->menuBar()->findChild<QMenu*>(u"screenshots"_s);
    if (screenshots) {
        // Sent by hand so that the menu brings its items up to date as if it were opening; after
        // that the item can be tested for being on.
        Q_EMIT screenshots->aboutToShow();
        tidyNow = titledItem(screenshots, u"Tidy Screenshots Now"_s);
    }
    if (!tidyNow || !tidyNow->isEnabled())
        diag(u"Tools › Screenshots has no Tidy Screenshots Now that is on"_s);
    else
        tidyNow->trigger();
    if (screenshots) Q_EMIT screenshots->aboutToHide();
    std::optional<QUrl> first;
    const double tidyLimit = waitLimit(60);
    QElapsedTimer tidying;
    tidying.start();
    // A loop of its own, because looking through the folders is itself awaited on a worker, which
    // the plain yes-or-no functions given to until elsewhere don't do. It ends at the first
    // picture found or when the time is up, and is skipped when there was no item to choose.
    while (tidyNow && !first && tidying.elapsed() < qint64(tidyLimit * 1000)) {
        auto looking = offThread([dest]() -> std::optional<QUrl> {
            // Looks exactly two levels down, at a picture inside a month's folder. A name that
            // can't be read as a folder gives an empty list and is passed over.
            for (const QByteArray& month : FolderEntries::names(dest).value_or(QList<QByteArray>())) {
                const QByteArray folder = FileUrl::joinPath(dest, month);
                for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
                    if (name.endsWith(".png")) return FileUrl::fromPath(FileUrl::joinPath(folder, name));
            }
            return std::nullopt;
        });
        first = co_await looking;
        // A short rest between looks, so the search doesn't keep the disk busy without a break.
        if (!first) co_await wait(0.2);
    }
    // Its date to delete it after is set once it is filed.
    co_await untilSettled(30, [&] { return first && Expiry::date(*first).has_value(); });
    // The parent of the file's parent must be the destination, which puts the picture exactly one
    // folder deep. The words must be in its name, and the original must be gone, so a copy
    // wouldn't pass.
    check(QStringLiteral("a screenshot is named from its words and filed by month"),
          first && exists(FileUrl::path(*first)) &&
              FileUrl::lastComponent(*first).contains(u"Quarterly Report") &&
              FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::parentPath(FileUrl::path(*first)))) ==
                  FileUrl::standardizedPath(dest) &&
              !exists(shot));
    if (first && !FileUrl::lastComponent(*first).contains(u"Quarterly Report"))
        info(u"tidied as: "_s + FileUrl::lastComponent(*first));
    check(QStringLiteral("a tidied screenshot gets a Delete After date"),
          first && Expiry::date(*first).has_value());
    // Undo must meet the tidying and nothing older, so it waits for the new entry.
    co_await settledAt(n + 1);
    co_await undoStep();
    check(QStringLiteral("Undo puts the screenshot back as it was"),
          co_await untilSettled(30, [&] { return exists(shot); }));
    ScreenshotTidy::sourceOverride.reset();
    ScreenshotTidy::destinationOverride.reset();
}

// One row of the What Grew page as it shows: the folder's name, its size
// now and its change.
struct GrowthRow {
    QString name, size, change;
    // True when the label shows the name letter for letter and doesn't read it as markup.
    bool plainName = false;
};

// Gives an empty list while the page or its list isn't there or isn't visible, so that it can be
// polled until the rows appear.
QList<GrowthRow> growthRowsShown() {
    QList<GrowthRow> rows;
    QWidget* page = ToolWindow::window(DiskGrowthCenter::toolIdentifier);
    auto* view = page ? page->findChild<DiskGrowthView*>() : nullptr;
    if (!view || !view->list() || !view->list()->isVisible()) return rows;
    for (int i = 0; i < view->list()->count(); ++i) {
        QWidget* row = view->list()->itemWidget(view->list()->item(i));
        // Items without a widget of their own have no labels to read.
        if (!row) continue;
        GrowthRow shown;
        QList<QLabel*> texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.append(label);
        // The name, size and change are taken by place. A row with fewer than three texts is
        // passed over, since reading the third would run out of range.
        if (texts.size() < 3) continue;
        shown.name = texts.at(0)->text();
        // A label set to plain text passes whatever its name. Otherwise the name must not look
        // like markup to Qt. "<b>B" does look like it, so for that folder only Qt::PlainText
        // counts.
        shown.plainName = texts.at(0)->textFormat() == Qt::PlainText || !Qt::mightBeRichText(shown.name);
        shown.size = texts.at(1)->text();
        shown.change = texts.at(2)->text();
        rows.append(shown);
    }
    return rows;
}

// What Grew over a history with a reading from thirty days ago: "Grow/A"
// then held 10,000 bytes and now holds a 2,000,000-byte file; the second
// folder, named like markup, held nothing then and now. Opening the page
// takes a new reading; its rows are read as they show.
Task<void> whatGrewRows(BrowserWindowController* windowIn, FolderViewController* paneIn, QByteArray root) {
    QPointer<BrowserWindowController> window(windowIn);
    QPointer<FolderViewController> pane(paneIn);
    DiskGrowthCenter& center = DiskGrowthCenter::shared();
    // The centre is shared by the whole program. Its file and its way of naming the folders are
    // kept here and put back at the end.
    const QByteArray keptFile = center.file();
    const auto keptFolders = center.folders;
    const QByteArray grow = subFolder(root, "Grow");
    const QByteArray a = FileUrl::joinPath(grow, "A");
    const QByteArray b = FileUrl::joinPath(grow, "<b>B");
    const QByteArray history = FileUrl::joinPath(root, "SizeHistory.json");
    auto making = offThread([a, b, history] {
        LocalFolder::makeFolders(a);
        LocalFolder::makeFolders(b);
        const bool big = AtomicFile::write(FileUrl::joinPath(a, "big"), QByteArray(2000000, '\0'), 0644);
        // A single reading, dated 30 × 86,400 = 2,592,000 seconds ago. It is keyed by the decoded
        // paths of the same two folders that are measured later, so that the new sizes have old
        // ones to be set against.
        const SizeHistory fake(
            {SizeHistory::Reading(Date::now().addingSeconds(-30 * 86400.0),
                                  {{FileName::decode(a), 10000}, {FileName::decode(b), 0}})});
        return big && fake.save(history);
    });
    const bool made = co_await making;
    // A measurement still under way would ignore the next one.
    co_await until(20, [&] { return !center.measuring(); });
    // The file and the folders are both switched before the page opens, because opening it takes
    // the new reading.
    center.useFile(history);
    // The paths are copied into the lambda, since the centre keeps it and may call it at any time
    // until it is replaced.
    center.folders = [a, b] { return QList<QUrl>{FileUrl::fromPath(a, true), FileUrl::fromPath(b, true)}; };
    if (pane) focusFileView(pane);
    chooseMenuItem(window, u"showDiskGrowth:"_s);
    // Two readings are expected: the made-up one from the file and the one taken as the page
    // opens.
    co_await until(20, [&] { return !center.measuring() && center.history().readings().size() == 2; });
    QList<GrowthRow> rows;
    // The rows are kept outside the lambda, so the checks and the report below work on exactly
    // what the last poll saw.
    const bool listed = co_await until(5, [&] {
        rows = growthRowsShown();
        return rows.size() == 2;
    });
    if (!made || !listed) {
        QStringList seen;
        for (const GrowthRow& row : rows)
            seen.append(row.name + u" "_s + row.size + u" "_s + row.change);
        diag(u"fixtures %1, readings %2, rows [%3]"_s.arg(made ? u"made"_s : u"not made"_s)
                 .arg(center.history().readings().size())
                 .arg(seen.join(u"; "_s)));
    }
    // listed comes first in each of these checks. It stands for exactly two rows, and without it
    // at(0) and at(1) could run out of range.
    check(QStringLiteral("What Grew lists the measured folders, the one that grew first"),
          listed && rows.at(0).name == u"A" && rows.at(1).name == u"<b>B");
    // From 10,000 to 2,000,000 bytes is a growth of 1,990,000, so both the change and the size are
    // shown in MB. Only the plus sign and the unit are compared, not the digits.
    check(QStringLiteral("…with how much it grew, about 2 MB"),
          listed && rows.at(0).change.startsWith(u'+') && rows.at(0).change.contains(u"MB") &&
              rows.at(0).size.contains(u"MB"));
    check(QStringLiteral("…and the folder that stayed empty shows no change"),
          listed && rows.at(1).change == u"no change");
    check(QStringLiteral("…its name, which looks like markup, shown as written"),
          listed && rows.at(1).plainName);
    // The page is closed first, then the centre gets its own file and folders back. Later readings
    // would otherwise go into the scratch history.
    ToolWindow::close(DiskGrowthCenter::toolIdentifier);
    center.useFile(keptFile);
    center.folders = keptFolders;
}

Task<void> growthAndPages(BrowserWindowController* windowIn, FolderViewController* paneIn, QByteArray root) {
    QPointer<BrowserWindowController> window(windowIn);
    QPointer<FolderViewController> pane(paneIn);
    if (!pane || !window) co_return;
    // Gives the tool page a folder to lie over, so that Back has somewhere to return to.
    pane->session().goTo(FileUrl::fromPath(root, true));
    co_await until(5, [&] { return pane && pane->isListed(); });
    focusFileView(pane);
    chooseMenuItem(window, u"showDownloadsInbox:"_s);
    const bool inbox = co_await until(5, [&] { return toolShown(pane, u"inbox"_s); });
    check(QStringLiteral("Back is enabled on a tool page"), inbox && menuItemEnabled(window, u"goBack:"_s));
    chooseMenuItem(window, u"goBack:"_s);
    check(QStringLiteral("Back leaves the tool page for the folder"), co_await until(10, [&] {
              PagePresenter* pages = pane ? pane->pages() : nullptr;
              // The overlay must still exist but hold no tool, and the inbox page must be gone
              // altogether. Either one alone could be true halfway through the change.
              return pages && pages->overlay() && !pages->overlay()->kind && !ToolWindow::window(u"inbox"_s);
          }));
    focusFileView(pane);
    chooseMenuItem(window, u"showDiskGrowth:"_s);
    check(QStringLiteral("What Grew opens"),
          co_await until(5, [&] { return ToolWindow::window(u"disk-growth"_s) != nullptr; }));
    // Closed again so that whatGrewRows opens the page itself, after it has put its own history in
    // place.
    ToolWindow::close(u"disk-growth"_s);
    co_await whatGrewRows(window, pane, root);
}

// The actions scripts reach through `kestrove --action`, run as a script
// runs them: the program itself as a child, with no Kestrove answering on a
// bus (a runtime folder and no bus of its own), its Downloads folder named
// in its own user-dirs.dirs, and the paths read from what it prints.
// The desktop entry installed beside it offers the page actions to launchers.
QStringList actionOutput(const QByteArray& root, const QStringList& arguments) {
    // Blocks until the child ends, which may take up to a minute, so automationActions calls it
    // through offThread and the window stays alive.
    const QByteArray config = subFolder(root, "AutomationConfig");
    const QByteArray runtime = subFolder(root, "AutomationRuntime");
    // A runtime folder is meant to be open to its owner alone, and programs may refuse one that
    // others can enter.
    QFile::setPermissions(QString::fromUtf8(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A copy of this process's environment. The changes below reach the child only.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    // Points the child at the folder where automationActions has written user-dirs.dirs, so that
    // file has to exist before the first run.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromUtf8(config));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromUtf8(runtime));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Lets an action be given a folder by its relative name, as find-files is with AutomationFind.
    child.setWorkingDirectory(QString::fromUtf8(root));
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--action")} + arguments);
    // A child that never started, ran too long, crashed or reported an error ends here alike. It
    // is killed and waited for, so that the QProcess isn't destroyed while its program still runs.
    // The single line returned matches none of the expected lists, so the check fails.
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        child.kill();
        child.waitForFinished(5000);
        return {QStringLiteral("(failed)")};
    }
    QStringList lines;
    // Splitting output that ends in a newline leaves an empty last piece, which is dropped.
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) lines.append(FileName::decode(line));
    return lines;
}

Task<void> automationActions(QByteArray root) {
    const QByteArray downloads = subFolder(root, "AutomationDownloads");
    const QByteArray found = subFolder(root, "AutomationFind");
    auto making = offThread([root, downloads, found] {
        // Only kept.pdf may be picked: the second name ends like a download still under way and
        // the third is hidden.
        for (const char* name : {"kept.pdf", "later.pdf.crdownload", ".hidden.pdf"})
            AtomicFile::write(FileUrl::joinPath(downloads, name), "d", 0644);
        // Two of the three names contain "report". gamma.txt is there to show that the others are
        // left out.
        for (const char* name : {"alpha-report.txt", "beta-report.txt", "gamma.txt"})
            AtomicFile::write(FileUrl::joinPath(found, name), "f", 0644);
        // Tells the child where its Downloads folder is. The file goes into the same folder that
        // actionOutput names as the child's configuration.
        AtomicFile::write(FileUrl::joinPath(subFolder(root, "AutomationConfig"), "user-dirs.dirs"),
                          "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n", 0644);
        return true;
    });
    co_await making;
    auto latest = offThread([root] { return actionOutput(root, {QStringLiteral("latest-download")}); });
    const QStringList picked = co_await latest;
    check(QStringLiteral("Get Latest Download gives the newest finished download"),
          picked == QStringList{FileName::decode(FileUrl::joinPath(downloads, "kept.pdf"))});
    auto finding = offThread([root] {
        return actionOutput(
            root, {QStringLiteral("find-files"), QStringLiteral("report"), QStringLiteral("AutomationFind")});
    });
    QStringList paths = co_await finding;
    // The order of the results isn't part of the check, so both sides are compared sorted.
    std::sort(paths.begin(), paths.end());
    check(QStringLiteral("Find Files finds the files whose names match"),
          paths == QStringList{FileName::decode(FileUrl::joinPath(found, "alpha-report.txt")),
                               FileName::decode(FileUrl::joinPath(found, "beta-report.txt"))});
    auto reading = offThread([] {
        QFile entry(QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                           QStringLiteral("app.kestrove.Kestrove.desktop")));
        // Without an installed entry the located path is empty, the file can't be opened and the
        // result is empty. That case is skipped below and not counted as a failure.
        return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
    });
    const QByteArray entry = co_await reading;
    if (entry.isEmpty())
        skip(QStringLiteral(
            "the desktop entry offers the actions to launchers: this build is not installed, so the "
            "desktop has no entry for it to read"));
    else
        check(QStringLiteral("the desktop entry offers the actions to launchers"),
              entry.contains("\nExec=kestrove --action sort-downloads\n") &&
                  entry.contains("\nExec=kestrove --action search-by-meaning\n"));
}

// Both sides are standardized first, so that two spellings of the same folder compare as equal.
bool sameFolderPath(const QUrl& a, const QByteArray& path) {
    return FileUrl::standardizedPath(FileUrl::path(a)) == FileUrl::standardizedPath(path);
}

// Null when there is no window or no split in it. Callers test for that before they use the
// sidebar.
SidebarController* sidebarOf(BrowserWindowController* window) {
    return window && window->split() ? window->split()->findChild<SidebarController*>() : nullptr;
}

Task<void> sidebarAndWorkspaces(QByteArray root) {
    if (BrowserWindowController::all().isEmpty()) {
        check(QStringLiteral("the sidebar has Places and Workspaces sections"), false);
        co_return;
    }
    // Held weakly, because the sidebar goes with its window and this function waits several times.
    QPointer<SidebarController> sidebar = sidebarOf(BrowserWindowController::all().first());
    const QHash<QString, QStringList> contents =
        sidebar ? sidebar->contentsForTesting() : QHash<QString, QStringList>();
    check(QStringLiteral("the sidebar has Places and Workspaces sections"),
          contents.contains(u"Places"_s) && contents.contains(u"Workspaces"_s));
    if (!sidebar) co_return;
    const QStringList empty = sidebar->emptySpaceMenuForTesting();
    check(
        QStringLiteral("right-clicking empty sidebar space offers New Folder, Add Folder and Save Workspace"),
        empty.contains(u"New Folder…"_s) && empty.contains(u"Add Folder to Sidebar…"_s) &&
            empty.contains(u"Save These Windows as a Workspace…"_s));
    if (!empty.contains(u"Save These Windows as a Workspace…"_s))
        info(u"sidebar menu: "_s + empty.join(u" | "));
    const QByteArray dropped = subFolder(root, "Dropped Folder");
    // Counts how often the folder is listed instead of only asking whether it is there, since the
    // second drop has to leave the number at one.
    const auto droppedCount = [&] {
        qsizetype n = 0;
        if (sidebar)
            for (const QUrl& url : sidebar->placesForTesting())
                n += sameFolderPath(url, dropped) ? 1 : 0;
        return n;
    };
    sidebar->addToPlaces({FileUrl::fromPath(dropped, true)});
    check(QStringLiteral("a folder dropped on the sidebar is added to Places"),
          co_await until(10, [&] { return droppedCount() >= 1; }));
    if (sidebar) sidebar->addToPlaces({FileUrl::fromPath(dropped, true)});
    // There is no change to wait for when nothing should happen, so a fixed pause gives a second
    // entry the time to show up.
    co_await wait(0.3);
    check(QStringLiteral("dropping it again doesn't add it twice"), droppedCount() == 1);
    if (droppedCount() != 1 && sidebar) {
        QStringList places;
        for (const QUrl& url : sidebar->placesForTesting())
            places.append(FileUrl::displayPath(url));
        info(u"places: "_s + places.join(u" | "));
    }
    if (sidebar) sidebar->removeFromPlacesForTesting(FileUrl::fromPath(dropped, true));
    check(QStringLiteral("Remove from Sidebar takes it out"),
          co_await until(10, [&] { return droppedCount() == 0; }));

    // The user's saved workspaces are replaced by a single one for the steps below and put back on
    // the last line.
    const QList<Workspaces::Workspace> kept = Workspaces::all();
    Workspaces::setAll({Workspaces::Workspace{u"e2e project"_s, {{QString::fromUtf8(root)}}, std::nullopt}});
    check(QStringLiteral("a saved workspace shows in the sidebar"), co_await until(10, [&] {
              return sidebar &&
                     sidebar->contentsForTesting().value(u"Workspaces"_s) == QStringList{u"e2e project"_s};
          }));
    if (sidebar && sidebar->contentsForTesting().value(u"Workspaces"_s) != QStringList{u"e2e project"_s})
        info(u"sidebar workspaces: "_s + sidebar->contentsForTesting().value(u"Workspaces"_s).join(u" | "));
    // The list was just set to one workspace, so index 0 is that one.
    Workspaces::open(0);
    check(QStringLiteral("opening a workspace opens its folders"), co_await until(10, [&] {
              // The windows are asked for afresh on each poll, because opening a workspace may
              // replace those that were there.
              const QList<BrowserWindowController*> all = BrowserWindowController::all();
              return !all.isEmpty() && all.first()->folder() &&
                     sameFolderPath(all.first()->folder()->folder(), root);
          }));
    Workspaces::setAll({});
    // Looks the sidebar up again through the first window, as the one held above may be gone by
    // now. No sidebar gives no value, which is kept apart from a sidebar with an empty section,
    // and neither equals the row waited for.
    const auto firstSidebarRows = [] {
        const QList<BrowserWindowController*> all = BrowserWindowController::all();
        SidebarController* first = all.isEmpty() ? nullptr : sidebarOf(all.first());
        return first ? std::optional<QStringList>(first->contentsForTesting().value(u"Workspaces"_s))
                     : std::nullopt;
    };
    check(QStringLiteral("with none saved, the sidebar offers to save one"),
          co_await until(10, [&] { return firstSidebarRows() == QStringList{u"Save Windows…"_s}; }));
    if (firstSidebarRows() != QStringList{u"Save Windows…"_s})
        info(u"sidebar workspaces with none saved: "_s +
             (firstSidebarRows() ? firstSidebarRows()->join(u" | ") : u"(no sidebar)"_s));
    Workspaces::setAll(kept);
}

// Not a coroutine: it waits for nothing.
void scopeAndTray(BrowserWindowController* window) {
    // Any missing link in this chain leaves header null and leads to the failed check in the else
    // branch.
    FolderViewController* pane = window ? window->folder() : nullptr;
    HeaderView* header = pane ? pane->header() : nullptr;
    if (header && header->scopeButton()) {
        header->setScope(SearchScope::mac);
        check(QStringLiteral("the search scope is shown beside the field"),
              header->scopeButton()->currentText() == searchScopePopUpTitle(SearchScope::mac));
        // The scope goes back to filter, so the header isn't left searching more widely.
        header->setScope(SearchScope::filter);
    } else {
        check(QStringLiteral("the search scope is shown beside the field"), false);
    }
    // The tray menu as it opens.
    auto* menu = new QMenu;
    TrayExtra::fill(menu);
    menu->show();
    // The titles are copied out while the menu is up, so the check doesn't need the menu once it
    // is hidden.
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    menu->hide();
    // Deleted from the event loop and not at once, so events still waiting for the menu can be
    // dealt with first.
    menu->deleteLater();
    check(QStringLiteral("the tray menu lists the latest downloads"),
          std::any_of(titles.begin(), titles.end(),
                      [](const QString& t) { return t.startsWith(u"Latest Downloads"); }) &&
              titles.contains(u"Sort Downloads…"_s));
    if (!titles.contains(u"Sort Downloads…"_s)) info(u"tray menu: "_s + titles.join(u" | "));
}

} // namespace

// Runs the steps one after another in a scratch folder that they share, each in subfolders of its
// own. The order matters around the workspaces: opening one may replace the window, so the steps
// after it work with the window found then.
Task<void> toolsScenarios(Run& run) {
    if (!run.window || !run.window->folder()) {
        skip(QStringLiteral("tools: no browser window to drive"));
        co_return;
    }
    // A folder beside the run's own root, its name ending in the first eight digits of a random
    // UUID, for example kestrove-e2e-1A2B3C4D, so two runs don't meet in one folder.
    const QByteArray root = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(8));
    auto making = offThread([root] { return LocalFolder::makeFolders(root) == 0; });
    co_await making;
    // Put on the run's list of scratch folders before the first step uses it, so it is on record
    // even if a later step ends early.
    run.scratch.append(root);
    // Where the user's window stood, to return to after the last step.
    const QUrl back = run.window->folder()->folder();
    co_await toolsMenuAndDeleteAfter(run.window, run.window->folder(), root);
    // The window is tested again before steps that reach through it for its folder, because an
    // earlier step may have closed it.
    if (run.window) co_await copyTextAndScreenshots(run.window->folder(), root);
    co_await plainCommands(run.window, root);
    if (run.window) co_await lookAlikeAndPhotoDates(run.window, root);
    // The inbox model is shared, so its folder is kept across the step that works with it and put
    // back right after.
    const QUrl downloads = InboxModel::shared().folder;
    co_await inboxAndNotify(root);
    InboxModel::shared().folder = downloads;
    co_await findersScenario(run.window, root);
    if (run.window) co_await growthAndPages(run.window, run.window->folder(), root);
    co_await sidebarAndWorkspaces(root);
    // Workspaces::open may have put other windows in place of the first one, so the run takes the
    // window and pane that exist now.
    if (!BrowserWindowController::all().isEmpty()) {
        run.window = BrowserWindowController::all().first();
        run.pane = run.window->folder();
    }
    if (run.window) scopeAndTray(run.window);
    // Needs no window, since it talks to a child process, and therefore runs even when none is
    // left.
    co_await automationActions(root);
    if (run.window && run.window->folder()) run.window->folder()->session().goTo(back);
    // The pane is read again after all the steps, so whatever runs next gets the current one, or
    // null without a window.
    run.pane = run.window ? run.window->folder() : nullptr;
}

} // namespace E2E
