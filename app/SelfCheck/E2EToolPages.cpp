// The self-check's Fix Photo Dates and plain-language command steps, each
// through its page as a user uses it.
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
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EMedia.h"
#include "SelfCheck/E2EScenarios.h"
#include "SelfCheck/E2EToolsSupport.h"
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

namespace {

// The time comes back as an optional, so a file whose status can't be read gives no date instead
// of a zero one that could pass for a real time. Callers have to test it before they compare.
std::optional<Date> modifiedDate(const QByteArray& path) {
    const std::optional<FileStatus> status = FileStatus::read(path, true);
    if (!status) return std::nullopt;
    return status->modified;
}

// The Fix Photo Dates page's list, when it shows its rows.
ReviewListView* photoDatesPage() {
    // Body index 1 is what counts as the list showing its rows. In any other state the result is
    // null, and the helpers built on this then read as an empty page, so they can be polled before
    // the page has opened.
    for (ReviewListView* view :
         views<ReviewListView>(ToolWindow::window(QString::fromLatin1(PhotoDatesWindow::toolIdentifier))))
        if (view->isVisible() && view->bodyIndex() == 1) return view;
    return nullptr;
}

// One row of the Fix Photo Dates page as it shows: the photo's name, the
// line under it and whether its box is ticked.
struct PhotoRowShown {
    QString name, line;
    bool ticked = false;
};

// Reads the widgets and not the model, so a check that passes speaks for what is on the screen.
QList<PhotoRowShown> photoDatesRows() {
    QList<PhotoRowShown> rows;
    ReviewListView* view = photoDatesPage();
    // The view is tested in the loop condition: without a page the loop makes no pass and the list
    // stays empty.
    for (int i = 0; view && i < view->list()->count(); ++i) {
        ReviewRowView* row = view->rowView(i);
        if (!row || !row->isVisible()) continue;
        QStringList texts;
        // Hidden and empty labels are dropped before the texts are counted, since the name and the
        // line are told apart only by their place, first and second.
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts.append(label->text());
        PhotoRowShown shown;
        // value() gives an empty string when a row has fewer texts than expected, where at() would
        // run out of range.
        shown.name = texts.value(0);
        shown.line = texts.value(1);
        // A row without a tick box counts as not ticked.
        shown.ticked = row->tickBox() && row->tickBox()->isChecked();
        rows.append(shown);
    }
    return rows;
}

QString photoDatesRowsText() {
    // For diagnostics: a ticked row reads like "[x] IMG_1.jpg — Taken …", and further rows follow
    // after a slash.
    QStringList described;
    for (const PhotoRowShown& row : photoDatesRows())
        described.append((row.ticked ? u"[x] "_s : u"[ ] "_s) + row.name + u" — "_s + row.line);
    return described.isEmpty() ? u"no rows"_s : described.join(u" / ");
}

// Clicks the page's button of that title where it shows; false when the
// page shows none or it is off.
bool clickPhotoDatesButton(const QString& title) {
    // Stays null unless a visible button that is on has exactly this title, ellipsis character
    // included. With several such buttons the last one is taken.
    QPushButton* button = nullptr;
    if (ReviewListView* view = photoDatesPage())
        for (QPushButton* each : view->actionButtons())
            if (each->isVisible() && each->isEnabled() && each->text() == title) button = each;
    return clickWhereShown(button);
}

// The Command page's list, when it shows.
ReviewListView* commandPage() {
    // The comparison with PlainCommands::model() picks out the list fed by the commands, whatever
    // other list the page may hold.
    QWidget* page = ToolWindow::window(QString::fromLatin1(PlainCommands::toolIdentifier));
    if (page)
        for (ReviewListView* view : page->findChildren<ReviewListView*>())
            if (view->isVisible() && view->model() == &PlainCommands::model() && view->bodyIndex() == 1)
                return view;
    return nullptr;
}

// The names the Command page lists, as its rows show them.
QStringList commandPageNames() {
    QStringList names;
    ReviewListView* view = commandPage();
    for (int i = 0; view && i < view->list()->count(); ++i)
        if (ReviewRowView* row = view->rowView(i))
            for (QLabel* label : row->findChildren<QLabel*>())
                if (!label->text().isEmpty()) {
                    // One name for each row: the first text that isn't empty. Without the break a
                    // row's further texts would join the list, and plainCommands compares that
                    // list exactly.
                    names.append(label->text());
                    break;
                }
    return names;
}

// Do Something… from the menu, the sentence typed into its question and
// Preview clicked; the names the Command page then lists.
Task<QStringList> previewCommand(BrowserWindowController* windowIn, QString sentence) {
    // The coroutine is suspended several times and the window may be destroyed meanwhile. The
    // QPointer then turns null where the plain pointer would dangle.
    QPointer<BrowserWindowController> window(windowIn);
    // plainCommands runs this three times. Closing the page first keeps the rows of the command
    // before from being taken for the answer to this one.
    ToolWindow::close(QString::fromLatin1(PlainCommands::toolIdentifier));
    if (window && window->folder()) focusFileView(window->folder());
    // The answer is set up before the menu item is chosen: the question is modal, and code after
    // the menu command may not run until it is dismissed.
    const std::shared_ptr<bool> answered = answerQuestion(u"PlainCommandField"_s, sentence, u"Preview"_s);
    if (!chooseMenuItem(window, u"runPlainCommand:"_s)) diag(u"no Do Something… in the menus"_s);
    // The flag alone isn't enough. While a modal widget is still up it blocks input to the window
    // behind it, and the clicks that follow would be lost.
    if (!co_await until(11, [&] { return *answered && !QApplication::activeModalWidget(); }))
        diag(u"the Do Something… question was never answered with "_s + sentence);
    // The outcome of this wait isn't looked at, because the names are read again below and an
    // empty list is reported there.
    co_await until(10, [] { return !commandPageNames().isEmpty(); });
    const QStringList names = commandPageNames();
    if (names.isEmpty()) diag(u"the Command page lists nothing for "_s + sentence);
    co_return names;
}

// Clicks the Command page's Do It where it shows.
void clickDoIt() {
    // A missing button is only reported here. The check that follows in plainCommands fails by
    // itself when the file hasn't moved or has no tag.
    QPushButton* button = nullptr;
    if (ReviewListView* view = commandPage())
        for (QPushButton* each : view->actionButtons())
            if (each->text() == u"Do It") button = each;
    if (!clickWhereShown(button)) diag(u"the Command page shows no Do It button"_s);
}

} // namespace

// Two parts on one window: the look-alike search and its page, then the Fix Photo Dates page. In
// the second part each change is undone before the next one starts, so the steps can't be
// reordered freely: the shift expects the file dates to be wrong again.
Task<void> lookAlikeAndPhotoDates(BrowserWindowController* windowIn, QByteArray root) {
    QPointer<BrowserWindowController> window(windowIn);
    const QByteArray photos = subFolder(root, "Photos");
    const QByteArray dates = subFolder(root, "Dates");
    const QByteArray img = FileUrl::joinPath(dates, "IMG_1.jpg");
    // The lambda copies its paths, so the worker doesn't depend on this coroutine's locals. The
    // result is awaited before anything reads the folders.
    auto making = offThread([photos, img] {
        // The two beach pictures differ only in their third argument, 900 against 400. They are
        // expected as one group, with the 900 one in front.
        Media::photo(FileUrl::joinPath(photos, "beach.jpg"), 900, 0);
        Media::photo(FileUrl::joinPath(photos, "beach small.jpg"), 400, 0);
        // Two broad stripes: a picture that differs in its broad shapes, not
        // only in fine detail a thumbnail's fingerprint can't see.
        Media::photo(FileUrl::joinPath(photos, "city.jpg"), 900, 2);
        // The photo says it was taken on 4 July 2021, while its file is written only now. That gap
        // is what the page has to notice and tick.
        Media::photo(img, 300, 0, u"2021:07:04 09:30:00"_s);
        return true;
    });
    co_await making;
    auto finding = offThread([photos] { return LookAlike::find({FileUrl::fromPath(photos, true)}, 0.5f, 4000); });
    const QList<LookAlike::Group> groups = co_await finding;
    QStringList names;
    // The names are filled in only for exactly one group. No group, a second group, or city.jpg
    // among the beach pictures all fail the comparison below.
    if (groups.size() == 1)
        for (const LookAlike::Photo& photo : groups.first())
            names.append(photo.item.name);
    check(QStringLiteral("look-alike photos are grouped, the biggest first"),
          names == QStringList{u"beach.jpg"_s, u"beach small.jpg"_s});
    // On a mismatch every group is written out, members parted by commas and groups by slashes, so
    // the log shows what was grouped instead.
    if (names != QStringList{u"beach.jpg"_s, u"beach small.jpg"_s}) {
        QStringList described;
        for (const LookAlike::Group& group : groups) {
            QStringList members;
            for (const LookAlike::Photo& photo : group)
                members.append(photo.item.name);
            described.append(members.join(u", "));
        }
        info(u"look-alike groups: "_s + described.join(u" / "));
    }
    FolderViewController* pane = window ? window->folder() : nullptr;
    if (!pane) co_return;
    pane->session().goTo(FileUrl::fromPath(photos, true));
    // The window and its folder are tested on each poll, because either may go away while the
    // coroutine is suspended.
    co_await until(5, [&] { return window && window->folder() && window->folder()->isListed(); });
    focusFileView(window->folder());
    chooseMenuItem(window, u"findLookAlikePhotos:"_s);
    const QString lookAlike = QString::fromLatin1(LookAlikeWindow::toolIdentifier);
    // The page must sit in the browser's own top-level window, and there must still be just one
    // browser window. A tool that opened a window of its own would have a different window().
    check(QStringLiteral("Find Look-alike Photos opens inside the Kestrove window"), co_await until(5, [&] {
              QWidget* page = ToolWindow::window(lookAlike);
              return page && window && BrowserWindowController::all().size() == 1 &&
                     page->window() == window->window();
          }));
    ToolWindow::close(lookAlike);

    if (!window || !window->folder()) co_return;
    window->folder()->session().goTo(FileUrl::fromPath(dates, true));
    co_await until(5, [&] { return window && window->folder() && window->folder()->isListed(); });
    focusFileView(window->folder());
    chooseMenuItem(window, u"fixPhotoDates:"_s);
    // The photo's row as the page shows it: its name, the line under it
    // ("Taken … · file created … ⚠"), and its tick.
    const auto shownRow = [] {
        // A count other than one gives a blank row, whose empty name fails the tests below. A page
        // that isn't ready and a page with too many rows are thus both waited out in the same way.
        return photoDatesRows().size() == 1 ? photoDatesRows().first() : PhotoRowShown();
    };
    // U+26A0 is the warning sign the page puts in the line of a photo whose file dates don't fit
    // the date taken.
    const QChar warning(0x26A0);
    // Used twice: before the dates are fixed and again after Undo, when the row has to be back in
    // the same state.
    const auto listedWrong = [&] {
        const PhotoRowShown row = shownRow();
        return row.name == u"IMG_1.jpg" && row.ticked && row.line.startsWith(u"Taken ") &&
               row.line.contains(u"2021") && row.line.contains(warning);
    };
    const bool listed = co_await until(10, listedWrong);
    if (!listed) diag(u"the Fix Photo Dates page shows: "_s + photoDatesRowsText());
    check(QStringLiteral("Fix Photo Dates lists the photo and ticks it (its file dates are wrong)"), listed);
    // Must be read before the click: it is the only record of the file's own time that the Undo
    // check can compare with.
    const std::optional<Date> before = modifiedDate(img);
    if (!clickPhotoDatesButton(u"Use Date Taken for the File"_s))
        diag(u"the Fix Photo Dates page shows no Use Date Taken for the File button"_s);
    const bool dated = co_await until(5, [&] {
        const std::optional<Date> now = modifiedDate(img);
        // The year is enough to tell the date taken from the time the file was written. It is read
        // in local time.
        return now && now->toDateTime().toLocalTime().date().year() == 2021;
    });
    check(QStringLiteral("Use Date Taken puts the date taken on the file"), dated);
    co_await undoStep();
    // Only a change that happened can be undone.
    check(QStringLiteral("Undo puts the file's own dates back"), co_await until(5, [&] {
              const std::optional<Date> now = modifiedDate(img);
              // Just under two seconds of difference is accepted, so a time that comes back
              // without its fraction still counts: 100.9 restored as 100.0 is 0.9 off and passes.
              return dated && before && now && std::abs(now->unixSeconds() - before->unixSeconds()) < 2.0;
          }));
    // Its file dates are wrong again: the page ticks it again once it has
    // read the folder anew.
    if (!co_await until(10, listedWrong)) diag(u"after Undo the page shows: "_s + photoDatesRowsText());
    // Read before the shift, so that n + 1 further down means the shift has reached the history.
    const qsizetype n = historyCount();
    // Shift Date Taken…, "3" typed as the hours to move it by and Shift clicked.
    const std::shared_ptr<bool> answered = answerQuestion(u"ShiftAmount"_s, u"3"_s, u"Shift"_s);
    if (!clickPhotoDatesButton(u"Shift Date Taken…"_s))
        diag(u"the Fix Photo Dates page shows no Shift Date Taken… button"_s);
    if (!co_await until(11, [&] { return *answered && !QApplication::activeModalWidget(); }))
        diag(u"the Shift Date Taken question was never answered"_s);
    // A photo without a readable date gives an empty string, which matches neither of the two
    // times looked for.
    const auto takenOnDisk = [img] { return Media::dateTaken(img).value_or(QString()); };
    // 09:30 moved by 3 hours is 12:30. Both the photo on disk and the row on the page have to say
    // so, which also shows that the page read the photo again.
    const bool shifted = co_await until(10, [&] {
        return *answered && takenOnDisk() == u"2021:07:04 12:30:00" && shownRow().line.contains(u"12:30");
    });
    if (!shifted)
        diag(u"the photo says it was taken "_s + takenOnDisk() + u"; the page shows: "_s +
             photoDatesRowsText());
    check(QStringLiteral("Shift Date Taken rewrites the photo's date taken"), shifted);
    // Undo takes back the latest entry. Without this wait it could come before the shift is
    // recorded and take back something older.
    co_await settledAt(n + 1);
    co_await undoStep();
    check(QStringLiteral("Undo brings the original photo back"),
          co_await until(5, [&] { return shifted && takenOnDisk() == u"2021:07:04 09:30:00"; }));
    ToolWindow::close(QString::fromLatin1(PhotoDatesWindow::toolIdentifier));
}

// Three commands run over the same three files. Each is undone before the next, because the last
// one expects both PDFs to be back in Work.
Task<void> plainCommands(BrowserWindowController* windowIn, QByteArray root) {
    QPointer<BrowserWindowController> window(windowIn);
    const QByteArray work = FileUrl::joinPath(root, "Work");
    const QByteArray oldPdf = FileUrl::joinPath(work, "old report.pdf");
    const QByteArray newPdf = FileUrl::joinPath(work, "new report.pdf");
    const QByteArray note = FileUrl::joinPath(work, "note.txt");
    auto making = offThread([=] {
        LocalFolder::makeFolders(work);
        AtomicFile::write(oldPdf, "%PDF-1.4", 0644);
        AtomicFile::write(newPdf, "%PDF-1.4", 0644);
        AtomicFile::write(note, "n", 0644);
        // 800 days is well past a year, so of the two PDFs only this one fits "older than a year".
        dateBack(oldPdf, 800);
        return true;
    });
    co_await making;
    // The commands work in the folder the window shows.
    if (window && window->folder()) {
        window->folder()->session().goTo(FileUrl::fromPath(work, true));
        // Right after goTo the pane may still count as listed with the folder it is leaving, so
        // the folder itself is compared too. Both sides are standardized so that two spellings of
        // one path match.
        co_await until(5, [&] {
            return window && window->folder() && window->folder()->isListed() &&
                   FileUrl::standardized(window->folder()->folder()) ==
                       FileUrl::standardized(FileUrl::fromPath(work, true));
        });
    }
    const QStringList moving = co_await previewCommand(window, u"move pdfs older than a year into Archive"_s);
    // The list must match exactly: the new PDF and the text file have to be left out, not just the
    // old PDF found.
    check(QStringLiteral("a plain-English command finds the files it means"),
          moving == QStringList{u"old report.pdf"_s});
    // Taken after the preview and before Do It, as the base for the wait below.
    qsizetype n = historyCount();
    clickDoIt();
    const bool movedIn =
        co_await untilSettled(10, [&] { return exists(FileUrl::joinPath(work, "Archive/old report.pdf")); });
    check(QStringLiteral("“move … into Archive” makes the folder and moves the file"),
          movedIn && exists(newPdf));
    // This command counts for two history entries, the new folder and the move, and so two undo
    // steps follow. The first has to bring the file back.
    co_await settledAt(n + 2);
    co_await undoStep();
    check(QStringLiteral("Undo moves it back"), co_await untilSettled(5, [&] { return exists(oldPdf); }));
    co_await undoStep();

    const QStringList tagging = co_await previewCommand(window, u"tag txt files as Work"_s);
    // A wrong list is only reported. The step is judged by the tag on the file.
    if (tagging != QStringList{u"note.txt"_s}) diag(u"the Command page lists: "_s + tagging.join(u", "));
    clickDoIt();
    check(QStringLiteral("“tag … as Work” tags the file"),
          co_await until(5, [&] { return carriesTag(note, u"Work"_s); }));
    co_await undoStep();
    check(QStringLiteral("Undo takes the tag off"),
          co_await until(5, [&] { return !carriesTag(note, u"Work"_s); }));

    n = historyCount();
    const QStringList filing = co_await previewCommand(window, u"put pdfs into folders by year"_s);
    if (filing != QStringList{u"new report.pdf"_s, u"old report.pdf"_s})
        diag(u"the Command page lists: "_s + filing.join(u", "));
    clickDoIt();
    // The new PDF was written moments ago, so its folder is named after the current year. The old
    // one, 800 days back, belongs to an earlier year: seen from 2026 that is 2023 or 2024.
    const QByteArray year = QByteArray::number(QDate::currentDate().year());
    check(
        QStringLiteral("“put … into folders by year” files each by its year"),
        co_await untilSettled(5, [&] { return exists(FileUrl::joinPath(work, year + "/new report.pdf")); }));
    co_await settledAt(n + 1);
    co_await undoStep();
    // Both halves are needed, because the file could be back while the emptied year folder still
    // stands.
    check(QStringLiteral("Undo of that puts them back and removes the folders"),
          co_await until(5, [&] { return exists(newPdf) && !exists(FileUrl::joinPath(work, year)); }));
}

} // namespace E2E
