// The self-check's rename group: the bulk rename page (pattern, find and
// replace, numbers, case, dates from photos and PDFs, suggested names),
// the Quick Actions of a pane's context menu (convert, resize, combine),
// and Move by Rule (preview, move, undo, a saved command from the Tools
// menu). Each renames, converts or moves only through the page or the
// action, and each change is one Undo step.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EMedia.h"
#include "SelfCheck/E2ERenameSteps.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Rules/MovePlan.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfTools.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/MoveByRuleView.h"
#include "Tools/Organize/SavedMoves.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "Tools/Rename/BulkRenameView.h"
#include "Tools/Rename/RenamePreviewTable.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/SupportPaths.h"

#include <QtCore/QDateTime>
#include <QtGui/QImageReader>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <dirent.h>
#include <sys/time.h>

#include <ctime>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// Whether a window other than a browser window shows a title with `word`.
bool otherWindowTitled(const QString& word) {
    // Only visible top-level widgets count. A window that is a QMainWindow and holds a
    // FolderViewController is taken for a browser window and skipped, so a browser window whose
    // own title contains the word doesn't give a false match.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->isWindow()) continue;
        if (qobject_cast<QMainWindow*>(top) && top->findChild<FolderViewController*>()) continue;
        if (top->windowTitle().contains(word)) return true;
    }
    return false;
}

// The size comes from QImageReader::size(), which asks the format for its dimensions without
// decoding the whole picture. A file that is absent or isn't a readable picture gives an invalid
// size, returned here as no value, so callers can test for the file and its size in one go.
std::optional<QSize> pictureSizeOf(const QByteArray& path) {
    QImageReader reader(QString::fromUtf8(path));
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return size;
}

// Opens the Rename page on `files` as a user does: a page shown over the
// pane is closed with Escape, the files are selected in the pane and the
// menu's Rename item (“Rename N Items…”) is chosen. False when no page came.
Task<bool> openRenamePage(FolderViewController* paneIn, QList<QUrl> files) {
    // Guarded pointer, because the pane can be destroyed while this coroutine is suspended. It is
    // looked at again after each wait that is followed by a use of it.
    QPointer<FolderViewController> pane(paneIn);
    // Escape goes to whatever has the focus, so the page gets it first. The wait lets the page
    // really go away; otherwise the final wait below would take the old page for the new one.
    if (QWidget* shown = ToolWindow::window(BulkRename::identifier)) {
        if (BulkRenameView* view = shown->findChild<BulkRenameView*>()) view->setFocus();
        press(Qt::Key_Escape);
        co_await until(10, [] { return ToolWindow::window(BulkRename::identifier) == nullptr; });
    }
    // A page that is still open after ten seconds counts as failure, since its model would hold
    // the earlier files.
    if (!pane || ToolWindow::window(BulkRename::identifier)) co_return false;
    focusFileView(pane);
    // Once the pane lists them again (after an Undo it reloads).
    const bool selected = co_await until(5, [&] {
        // Selection is tried again on each round until the pane reports as many selected items as
        // there are files. Names that an Undo has just put back may not be listed on the first
        // tries.
        if (!pane) return false;
        pane->fileView()->select(files, true);
        return pane->selection().size() == files.size();
    });
    if (!selected) {
        diag(u"the pane doesn't select the files to rename"_s);
        co_return false;
    }
    // The command is named by its identifier and not by its title, because the title changes with
    // the number of selected files, as in “Rename 3 Items…”.
    if (!chooseMenuItem(pane->windowController(), u"renameSelection:"_s)) {
        diag(u"Rename can't be chosen for the selected files"_s);
        co_return false;
    }
    co_return co_await until(10, [] { return ToolWindow::window(BulkRename::identifier) != nullptr; });
}

// Works through the modes of the page on one folder of six files. Renames are applied three times
// (pattern, date, suggested names) and each is undone before the next stage, which relies on
// finding the original names again; the other modes are checked in the preview alone. Both
// parameters that outlive a suspension are held in the coroutine itself: the folder by value, the
// pane through a guarded pointer.
Task<void> bulkRename(FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Rename Test");
    // The folder is captured by value, as the lambda runs on another thread. Its files are
    // finished before the pane is sent to the folder.
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // Gives IMG_0001 to IMG_0003 the dates 4, 5 and 6 July 2021: i = 0 makes IMG_0001.jpg with
        // 2021:07:04. The date check further down expects exactly these days, in this order.
        for (int i = 0; i < 3; ++i)
            Media::jpeg(FileUrl::joinPath(folder, "IMG_000" + QByteArray::number(i + 1) + ".jpg"), 64, 48,
                        u"2021:07:0%1 10:30:00"_s.arg(i + 4));
        Media::pdf(FileUrl::joinPath(folder, "scan.pdf"), QDateTime(QDate(2019, 3, 9), QTime(12, 0)));
        // The first line of each text reads like a title, which gives the suggested names
        // something to work from.
        AtomicFile::write(FileUrl::joinPath(folder, "meeting.txt"),
                          "Quarterly Budget Review\nWe went over the numbers for the quarter.", 0644);
        AtomicFile::write(FileUrl::joinPath(folder, "letter.txt"),
                          "Lease Renewal Notice\nYour lease on the flat ends next month.", 0644);
        return true;
    });
    co_await making;
    // Six is the number of files just made: three pictures, one PDF and two texts. It has to
    // change along with the fixture.
    co_await showRenameFolder(pane, folder, 6);
    if (!pane) co_return;
    // These helpers capture by reference, which holds across the waits because the captured
    // variables live in the coroutine's frame until it ends.
    const auto url = [&](const char* name) { return FileUrl::fromPath(FileUrl::joinPath(folder, name)); };
    const QList<QUrl> pictures = {url("IMG_0001.jpg"), url("IMG_0002.jpg"), url("IMG_0003.jpg")};
    const QStringList pictureNames = {u"IMG_0001.jpg"_s, u"IMG_0002.jpg"_s, u"IMG_0003.jpg"_s};
    // True only when all three original names are on disk. It reads the folder itself and not the
    // pane, so it serves both after an Undo and to show that a refused rename changed nothing.
    const auto picturesThere = [&] {
        const QSet<QString> names = namesIn(folder);
        return std::all_of(pictureNames.begin(), pictureNames.end(),
                           [&](const QString& n) { return names.contains(n); });
    };

    focusFileView(pane);
    pane->fileView()->select(pictures, true);
    // The menu is built directly and never shown, so it has to be owned here; its item is
    // triggered below while the menu still exists.
    std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
    QAction* renameItem = topLevelTitled(menu.get(), u"Rename 3 Items…"_s);
    check(QStringLiteral("context menu offers “Rename 3 Items…” for three"), renameItem != nullptr);
    // Drops the model of any earlier page, so that the one found after the trigger must come from
    // this menu item.
    BulkRename::current().reset();
    if (renameItem) renameItem->trigger();
    menu.reset();
    std::shared_ptr<BulkRenameModel> model = BulkRename::current();
    // Without a model or a page nothing below can work, so the whole group ends here with one
    // failed check instead of a long run of them.
    if (!model || !co_await until(10, [] { return ToolWindow::window(BulkRename::identifier) != nullptr; })) {
        check(QStringLiteral("Rename opens as a page over the pane"), false);
        co_return;
    }
    // Three URLs in the model show that the page took over the selection. The title test then
    // rules out a separate window named Rename.
    check(QStringLiteral("Rename opens as a page over the pane (not a window)"),
          model->urls.size() == 3 && !BrowserWindowController::all().isEmpty() &&
              !otherWindowTitled(u"Rename"_s));

    // The pattern typed into the page, the preview read off its table, and
    // its Rename button clicked.
    const auto page = [&]() -> BulkRenameView* {
        // Looked up afresh at each use, because the page is closed and opened again between stages
        // and a kept pointer would go stale. Hidden views are passed over.
        if (!pane) return nullptr;
        for (BulkRenameView* view : pane->findChildren<BulkRenameView*>())
            if (view->isVisible()) return view;
        return nullptr;
    };
    // Reads the new names as displayed, not from the model. Entries and table rows differ, since
    // an entry may have an extra line under its names, so nameRow() translates; a negative row
    // marks the end. Column 2 holds the new name.
    const auto shownNames = [&] {
        QStringList names;
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        if (!preview) return names;
        for (qsizetype entry = 0; preview->nameRow(entry) >= 0; ++entry)
            if (QTableWidgetItem* item = preview->table()->item(preview->nameRow(entry), 2))
                names.append(item->text());
        return names;
    };
    // Counts the entries that have a line under their names. Such a line can also be a mere note,
    // as in the date mode, so a count of 3 means trouble only together with a disabled Rename
    // button, which the checks test as well.
    const auto problemLines = [&] {
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        qsizetype lines = 0;
        for (qsizetype entry = 0; preview && preview->nameRow(entry) >= 0; ++entry)
            if (preview->lineRow(entry) >= 0) ++lines;
        return lines;
    };
    // The page's control of that name the user sees (some rows are made for
    // two modes, one of them hidden).
    const auto child = [&]<typename T>(T*, const QString& name) -> T* {
        // The unused pointer argument exists only to let the compiler deduce T, as in
        // child(static_cast<QLineEdit*>(nullptr), name). If no control of that name is visible,
        // the first hidden one is returned, so a result doesn't prove that the user can see it.
        BulkRenameView* view = page();
        if (!view) return nullptr;
        const QList<T*> found = view->findChildren<T*>(name);
        for (T* each : found)
            if (each->isVisibleTo(view)) return each;
        return found.isEmpty() ? nullptr : found.first();
    };
    // Uses key events instead of setText(), so the field reacts as it does to typing; QLineEdit
    // emits textEdited only for edits made by the user. The old text is selected and deleted
    // first, or the new text would be added to it.
    const auto typeInto = [&](const QString& field, const QString& text) {
        if (auto* edit = child(static_cast<QLineEdit*>(nullptr), field)) {
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
        } else {
            diag(u"the Rename page shows no field "_s + field);
        }
    };
    const auto clickNamed = [&](const QString& name) {
        if (!clickWhereShown(child(static_cast<QAbstractButton*>(nullptr), name)))
            diag(u"the Rename page shows no button "_s + name);
    };
    const auto renameButton = [&] {
        return child(static_cast<QPushButton*>(nullptr), u"BulkRenameButton"_s);
    };

    // {n:2} pads the number to two digits, so the first file becomes “Trip 01”. The pattern names
    // no extension, yet .jpg is expected to stay.
    clickNamed(u"BulkRenameMode-pattern"_s);
    typeInto(u"BulkRenamePattern"_s, u"Trip {n:2}"_s);
    const QStringList trip = {u"Trip 01.jpg"_s, u"Trip 02.jpg"_s, u"Trip 03.jpg"_s};
    check(QStringLiteral("pattern preview shows every new name"), co_await until(10, [&] {
              return shownNames() == trip && renameButton() && renameButton()->isEnabled();
          }));
    // Without a width the number isn't padded: the folder “Rename Test” and the number 1 give
    // “Rename Test 1.jpg”.
    typeInto(u"BulkRenamePattern"_s, u"{folder} {n}"_s);
    check(QStringLiteral("{folder} and {n} fill in"),
          co_await until(10, [&] { return shownNames().value(0) == u"Rename Test 1.jpg"; }));
    // The first pattern is typed again and its preview awaited before Rename is clicked, so that
    // the button acts on these names and not on the {folder} ones.
    typeInto(u"BulkRenamePattern"_s, u"Trip {n:2}"_s);
    co_await until(10, [&] { return shownNames() == trip; });
    // Read just before the click, so that exactly one more entry afterwards proves that three
    // renamed files made a single step.
    qsizetype before = historyLength();
    clickNamed(u"BulkRenameButton"_s);
    check(QStringLiteral("Rename applies the pattern"), co_await until(5, [&] {
              const QSet<QString> names = namesIn(folder);
              return std::all_of(trip.begin(), trip.end(),
                                 [&](const QString& n) { return names.contains(n); }) &&
                     !names.contains(u"IMG_0001.jpg"_s);
          }));
    check(QStringLiteral("the page closes after renaming"),
          co_await until(10, [] { return ToolWindow::window(BulkRename::identifier) == nullptr; }));
    check(QStringLiteral("one rename is one Undo step"),
          co_await until(10, [&] { return historyLength() == before + 1; }));
    undoOnce();
    // Looks for the old names and for the absence of a new one, so a copy left behind under “Trip
    // 01.jpg” would be noticed too.
    check(QStringLiteral("one Undo puts all three names back"),
          co_await until(5, [&] { return picturesThere() && !namesIn(folder).contains(u"Trip 01.jpg"_s); }));

    // The page closed after renaming, so a new one is opened and its model fetched again; the old
    // model belongs to the finished rename.
    co_await openRenamePage(pane, pictures);
    model = BulkRename::current();
    if (!model) co_return;
    co_await until(10, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-replace"_s);
    // The C++ literal stands for the expression IMG_000\d, which matches the whole base name of
    // each picture. All three become Same.jpg, hence three flagged rows.
    typeInto(u"BulkRenameFind"_s, u"IMG_000\\d"_s);
    typeInto(u"BulkRenameReplacement"_s, u"Same"_s);
    clickNamed(u"BulkRenameRegex"_s);
    check(QStringLiteral("a clash is flagged on every row it hits"), co_await until(10, [&] {
              return problemLines() == 3 && renameButton() && !renameButton()->isEnabled();
          }));
    // Return in a field presses Rename only when it can act.
    if (auto* find = child(static_cast<QLineEdit*>(nullptr), u"BulkRenameFind"_s)) {
        find->setFocus();
        QTest::keyClick(find, Qt::Key_Return);
    }
    // A fixed pause, since the expected outcome is that nothing happens and there is no condition
    // to wait for. A rename wrongly started by Return gets time to show itself.
    co_await wait(0.3);
    check(QStringLiteral("Rename refuses while names clash, and nothing changes"),
          page() != nullptr && renameButton() && !renameButton()->isEnabled() && picturesThere());
    // The second click on the regex control switches it off again, so “IMG_” is then plain text:
    // IMG_0001.jpg turns into Photo0001.jpg.
    typeInto(u"BulkRenameReplacement"_s, u"Photo"_s);
    clickNamed(u"BulkRenameRegex"_s);
    typeInto(u"BulkRenameFind"_s, u"IMG_"_s);
    check(QStringLiteral("find & replace (plain text, any case)"), co_await until(10, [&] {
              return shownNames() == QStringList{u"Photo0001.jpg"_s, u"Photo0002.jpg"_s, u"Photo0003.jpg"_s};
          }));
    // With match case on, “img_” matches nothing in IMG_0001.jpg. The preview shows the old name
    // and Rename is disabled because there is nothing to change.
    typeInto(u"BulkRenameFind"_s, u"img_"_s);
    clickNamed(u"BulkRenameMatchCase"_s);
    check(QStringLiteral("match case leaves other cases alone"), co_await until(10, [&] {
              return renameButton() && !renameButton()->isEnabled() &&
                     shownNames().value(0) == u"IMG_0001.jpg";
          }));
    // Match case is still on, and “IMG” fits it. IMG_0001.jpg would become .hid_0001.jpg, and a
    // leading dot hides a file on Linux.
    typeInto(u"BulkRenameFind"_s, u"IMG"_s);
    typeInto(u"BulkRenameReplacement"_s, u".hid"_s);
    check(QStringLiteral("a name that would hide the file is refused"), co_await until(10, [&] {
              return problemLines() == 3 && renameButton() && !renameButton()->isEnabled();
          }));
    // A choice made in one of the page's lists with the keyboard, as a user
    // steps through a closed list.
    const auto chooseIn = [&](const QString& name, const QVariant& data) {
        // The entry is found by its data, not its label. The arrow key is chosen anew after each
        // press by comparing the current index with the wanted one, and the limit of 20 presses
        // ends the loop if the list doesn't react.
        auto* box = child(static_cast<QComboBox*>(nullptr), name);
        const int wanted = box ? box->findData(data) : -1;
        if (wanted < 0) {
            diag(u"the Rename page offers no such choice in "_s + name);
            return;
        }
        box->setFocus();
        for (int guard = 0; box->currentIndex() != wanted && guard < 20; ++guard)
            QTest::keyClick(box, box->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    };
    // Start 10, step 10 and three digits give 010, 020 and 030, placed before the name with an
    // underscore: the second file becomes 020_IMG_0002.jpg.
    clickNamed(u"BulkRenameMode-number"_s);
    typeInto(u"BulkRenameStart"_s, u"10"_s);
    typeInto(u"BulkRenameStep"_s, u"10"_s);
    chooseIn(u"BulkRenameDigits"_s, 3);
    chooseIn(u"BulkRenamePlace"_s, int(RenameStep::NumberPlace::before));
    chooseIn(u"BulkRenameSeparator"_s, u"_"_s);
    check(QStringLiteral("numbers with start, step and padding"), co_await until(10, [&] {
              return shownNames() ==
                     QStringList{u"010_IMG_0001.jpg"_s, u"020_IMG_0002.jpg"_s, u"030_IMG_0003.jpg"_s};
          }));
    clickNamed(u"BulkRenameMode-changeCase"_s);
    clickNamed(u"BulkRenameCase-"_s + RenameStep::toString(RenameStep::CaseStyle::lower));
    check(QStringLiteral("change case keeps the extension"),
          co_await until(10, [&] { return shownNames().value(0) == u"img_0001.jpg"; }));
    clickNamed(u"BulkRenameMode-date"_s);
    chooseIn(u"BulkRenameDateSource"_s, int(RenameStep::DateSource::taken));
    chooseIn(u"BulkRenameDateFormat"_s, u"yyyy-MM-dd"_s);
    // False puts the date in front of the name, as the expected names below show.
    chooseIn(u"BulkRenameDatePlace"_s, false);
    const QStringList taken = {u"2021-07-04 IMG_0001.jpg"_s, u"2021-07-05 IMG_0002.jpg"_s,
                               u"2021-07-06 IMG_0003.jpg"_s};
    // The dates are read and the plan is made in the background. Both must be finished before the
    // names are compared, or the preview could still be on its way to the final result.
    check(QStringLiteral("photo date taken (EXIF) goes into the name"), co_await until(5, [&] {
              return !model->datesPending() && !model->planPending() && shownNames() == taken;
          }));

    // The date mode above was only previewed, so nothing needs undoing; openRenamePage() closes
    // that page with Escape before it selects these two files.
    const QList<QUrl> dated = {url("scan.pdf"), url("meeting.txt")};
    co_await openRenamePage(pane, dated);
    model = BulkRename::current();
    if (!model) co_return;
    co_await until(10, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-pattern"_s);
    typeInto(u"BulkRenamePattern"_s, u"{date} {name}"_s);
    // scan.pdf was made with the creation date 9 March 2019, so it gets 20190309. meeting.txt has
    // no such date and takes its modified date, which the page must say in a note.
    chooseIn(u"BulkRenameDateSource"_s, int(RenameStep::DateSource::pdfCreated));
    chooseIn(u"BulkRenameDateFormat"_s, u"yyyyMMdd"_s);
    // The line shown under an entry's names (its note), or none.
    const auto noteUnder = [&](qsizetype entry) -> std::optional<QString> {
        // The note sits in column 0 of the entry's extra line, unlike the new name in column 2.
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        if (!preview || preview->lineRow(entry) < 0) return std::nullopt;
        QTableWidgetItem* item = preview->table()->item(preview->lineRow(entry), 0);
        return item ? std::optional<QString>(item->text()) : std::nullopt;
    };
    check(QStringLiteral("PDF creation date for the PDF; others fall back to modified, with a note"),
          co_await until(5, [&] {
              // The page lists the files in the pane's order.
              const qsizetype pdf = shownNames().indexOf(u"20190309 scan.pdf"_s);
              // With two entries the other one is 1 - pdf: 1 when the PDF is first, 0 when it is
              // second. If the PDF's new name isn't shown yet, pdf is -1 and the test for pdf >= 0
              // below fails this round.
              const std::optional<QString> other = noteUnder(1 - pdf);
              return !model->datesPending() && !model->planPending() && shownNames().size() == 2 &&
                     pdf >= 0 && other && other->contains(u"modified") && !noteUnder(pdf);
          }));
    chooseIn(u"BulkRenameDateSource"_s, int(RenameStep::DateSource::best));
    check(QStringLiteral("“Photo or PDF date” finds the PDF's"), co_await until(5, [&] {
              return !model->datesPending() && !model->planPending() &&
                     shownNames().contains(u"20190309 scan.pdf"_s);
          }));
    before = historyLength();
    clickNamed(u"BulkRenameButton"_s);
    check(QStringLiteral("date rename applies"),
          co_await until(5, [&] { return namesIn(folder).contains(u"20190309 scan.pdf"_s); }));
    check(QStringLiteral("and is one Undo step"),
          co_await until(10, [&] { return historyLength() == before + 1; }));
    undoOnce();
    check(QStringLiteral("Undo restores the PDF's name"), co_await until(5, [&] {
              const QSet<QString> names = namesIn(folder);
              return names.contains(u"scan.pdf"_s) && names.contains(u"meeting.txt"_s);
          }));

    // Suggested names (from each file's words when no language model is at hand).
    const QList<QUrl> texts = {url("meeting.txt"), url("letter.txt")};
    co_await openRenamePage(pane, texts);
    model = BulkRename::current();
    if (!model) co_return;
    co_await until(10, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-ai"_s);
    // Suggestions may take long, so the limit is 90 seconds. The model must have stopped, hold two
    // suggestions and have them in the table.
    const bool suggested = co_await until(
        90, [&] { return !model->suggesting && model->suggested.size() == 2 && shownNames().size() == 2; });
    const QStringList names = shownNames();
    // The wording of a suggestion can't be foreseen, so only its form is checked: it keeps .txt
    // and differs from both original names.
    const bool good = names.size() == 2 && std::all_of(names.begin(), names.end(), [](const QString& n) {
                          return n.endsWith(u".txt") && n != u"meeting.txt" && n != u"letter.txt";
                      });
    // Puts the names and the model's state in the log, which tells a suggestion that never ended
    // from one that ended with unsuitable names.
    if (!suggested || !good)
        info(u"suggested: "_s + names.join(u" | ") + u" suggesting="_s +
             (model->suggesting ? u"true"_s : u"false"_s));
    check(QStringLiteral("AI Rename suggests a name for every file"), suggested && good);
    // A new name edited where it is shown: a click on it, typing, Return.
    const auto editName = [&](qsizetype entry, const QString& text) {
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        if (!preview || preview->nameRow(entry) < 0) return;
        QTableWidget* table = preview->table();
        QTableWidgetItem* item = table->item(preview->nameRow(entry), 2);
        if (!item) return;
        // The row has to be scrolled into view first, since the click goes to the centre of its
        // rectangle in the viewport.
        table->scrollToItem(item);
        click(table->viewport(), table->visualItemRect(item).center());
        // The editor is recognised as the focused line edit inside the table. Without the ancestor
        // test, a click that opened nothing could send the text to another field of the page that
        // still has the focus.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!editor || !table->isAncestorOf(editor)) {
            diag(u"clicking a suggested name opened no editor"_s);
            return;
        }
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    editName(1, u"Lease Notice.txt"_s);
    check(QStringLiteral("each suggestion can be edited"), co_await until(10, [&] {
              return shownNames().value(1) == u"Lease Notice.txt" && renameButton() &&
                     renameButton()->isEnabled();
          }));
    // Taken from the names read before any edit, so it is the suggestion for entry 0. Giving it to
    // entry 1 as well makes the clash, and the next edit removes it again.
    const QString first = names.value(0);
    editName(1, first);
    check(QStringLiteral("an edit that clashes is caught"),
          co_await until(10, [&] { return renameButton() && !renameButton()->isEnabled(); }));
    editName(1, u"Lease Notice.txt"_s);
    co_await until(10, [&] { return renameButton() && renameButton()->isEnabled(); });
    before = historyLength();
    clickNamed(u"BulkRenameButton"_s);
    check(QStringLiteral("AI Rename applies through the same path"), co_await until(5, [&] {
              // Both names must be on disk: the one typed by hand and the untouched suggestion.
              const QSet<QString> now = namesIn(folder);
              return now.contains(u"Lease Notice.txt"_s) && now.contains(first);
          }));
    check(QStringLiteral("as one Undo step"),
          co_await until(10, [&] { return historyLength() == before + 1; }));
    undoOnce();
    check(QStringLiteral("Undo restores the AI-renamed files"), co_await until(5, [&] {
              const QSet<QString> now = namesIn(folder);
              return now.contains(u"meeting.txt"_s) && now.contains(u"letter.txt"_s);
          }));
    // Leaves no page over the pane for the steps that follow, even if a rename above didn't go
    // through.
    ToolWindow::close(BulkRename::identifier);
}

// Searches the menu and one level of submenus, in menu order, and returns the first exact match.
// This finds “50%”, which lies inside the Resize submenu. A null menu gives null, so the result of
// quick() can be passed straight in.
QAction* flatItem(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
        if (action->menu())
            for (QAction* inner : action->menu()->actions())
                if (inner->text() == title) return inner;
    }
    return nullptr;
}

// Runs actions on a folder of its own, undoing each result before the next. The undo matters
// beyond its own check: the output names and the count of items in the pane both depend on no
// earlier copy being left.
Task<void> quickActionSteps(FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Quick Test");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // The sizes matter to the checks below: 400 by 300 must give a width of 400 after
        // converting and 200 by 150 at 50%.
        Media::png(FileUrl::joinPath(folder, "Photo.png"), 400, 300);
        Media::png(FileUrl::joinPath(folder, "Second.png"), 200, 200);
        // Not a picture but the word “taken”, there to occupy the name Photo.png would convert to.
        // The result must go to “Photo 2.jpg”, and this text shows later that the file wasn't
        // overwritten.
        AtomicFile::write(FileUrl::joinPath(folder, "Photo.jpg"), "taken", 0644);
        Media::pdf(FileUrl::joinPath(folder, "Doc.pdf"), QDateTime::currentDateTime());
        AtomicFile::write(FileUrl::joinPath(folder, "readme.txt"), "x", 0644);
        return true;
    });
    co_await making;
    co_await showRenameFolder(pane, folder, 5);
    if (!pane) co_return;
    const auto path = [&](const char* name) { return FileUrl::joinPath(folder, name); };
    // The Quick Actions submenu of the context menu for these files.
    std::unique_ptr<QMenu> menu;
    // The submenu returned belongs to the menu kept outside this lambda, so it is valid only until
    // the next call, which replaces that menu. Null means that the selection has no Quick Actions
    // item.
    const auto quick = [&](const QList<QByteArray>& files) -> QMenu* {
        QList<QUrl> urls;
        for (const QByteArray& f : files)
            urls.append(FileUrl::fromPath(FileUrl::joinPath(folder, f)));
        focusFileView(pane);
        pane->fileView()->select(urls, true);
        menu.reset(pane->contextMenu(pane->fileView()->selectedItems()));
        QAction* item = topLevelTitled(menu.get(), u"Quick Actions"_s);
        return item ? item->menu() : nullptr;
    };
    QMenu* m1 = quick({"Photo.png"});
    const QStringList t1 = flatTitles(m1);
    check(QStringLiteral("Quick Actions for a picture: convert and resize, no video actions"),
          t1.contains(u"Convert to JPG"_s) && t1.contains(u"Resize"_s) && t1.contains(u"50%"_s) &&
              t1.contains(u"Longest side 1600 px"_s) && !t1.contains(u"Make GIF"_s) &&
              !t1.contains(u"Split PDF…"_s));
    if (!t1.contains(u"50%"_s)) info(u"picture quick actions: "_s + t1.join(u" | "));
    // The test of m1 keeps this from passing merely because no submenu was found and the title
    // list is empty.
    check(QStringLiteral("Convert to PNG isn't offered for a PNG"), m1 && !t1.contains(u"Convert to PNG"_s));
    // The history length before the action. The wait below looks for one more step instead of the
    // output file, which could exist before it is completely written.
    qsizetype c = historyLength();
    QAction* convert = flatItem(m1, u"Convert to JPG"_s);
    if (convert) convert->trigger();
    // It ran: one more step in the history and the picture it made on disk.
    const bool settled = co_await until(30, [&] { return historyLength() == c + 1; });
    check(QStringLiteral("Convert to JPG runs from the menu"),
          convert != nullptr && settled && exists(path("Photo 2.jpg")));
    const std::optional<QSize> size = pictureSizeOf(path("Photo 2.jpg"));
    check(QStringLiteral("converted next to the original, never over a file already there"),
          settled && size && size->width() == 400 &&
              AtomicFile::read(path("Photo.jpg")) == QByteArray("taken"));
    undoOnce();
    check(QStringLiteral("Undo removes the converted copy"),
          co_await untilSettled(5, [&] { return !exists(path("Photo 2.jpg")); }) &&
              exists(path("Photo.png")));

    c = historyLength();
    if (QAction* half = flatItem(quick({"Photo.png"}), u"50%"_s)) half->trigger();
    const bool resized = co_await until(30, [&] { return historyLength() == c + 1; });
    const std::optional<QSize> halfSize = pictureSizeOf(path("Photo (50%).png"));
    // Half of 400 by 300. An unreadable or absent copy gives no value, which compares unequal to
    // any size.
    check(QStringLiteral("Resize 50% makes a half-size copy"), resized && halfSize == QSize(200, 150));
    undoOnce();
    check(QStringLiteral("Undo removes the resized copy"),
          co_await untilSettled(5, [&] { return !exists(path("Photo (50%).png")); }));

    c = historyLength();
    QMenu* m3 = quick({"Photo.png", "Second.png"});
    check(QStringLiteral("two pictures can be combined into one PDF"),
          flatTitles(m3).contains(u"Combine into One PDF"_s));
    if (QAction* combine = flatItem(m3, u"Combine into One PDF"_s)) combine->trigger();
    const bool combined = co_await until(30, [&] { return historyLength() == c + 1; });
    // Pages are counted only once the action has finished; otherwise 0 stands in and the check
    // fails. Two pictures must give two pages.
    const int combinedPages = combined ? PdfTools::pageCount(FileUrl::fromPath(path("Combined.pdf"))) : 0;
    check(QStringLiteral("Combine writes one PDF, a page each"), combinedPages == 2);
    undoOnce();
    check(QStringLiteral("Undo removes the PDF"),
          co_await untilSettled(5, [&] { return !exists(path("Combined.pdf")); }));

    const QStringList pdfTitles = flatTitles(quick({"Doc.pdf"}));
    check(QStringLiteral("PDF tools show under Quick Actions for a PDF"),
          pdfTitles.contains(u"Split PDF…"_s) && pdfTitles.contains(u"Compress PDF…"_s) &&
              !pdfTitles.contains(u"Convert to JPG"_s));
    check(QStringLiteral("no Quick Actions for a plain text file"), quick({"readme.txt"}) == nullptr);
    menu.reset();
    // Without the film tool the video steps are reported as skipped, not failed. The steps for
    // pictures and PDFs have already run by now.
    if (!Media::hasFilmMaker()) {
        skip(QStringLiteral(
            "Quick Actions for a video (GIF, sound): ffmpeg, which makes and converts films on "
            "Linux, isn't installed"));
        co_return;
    }
    // The path is worked out on this thread and moved into the lambda as a value, so the worker
    // doesn't touch the local helper or its folder.
    auto filming = offThread([clip = path("Clip.mov")] { return Media::film(clip, 2.0); });
    const bool filmed = co_await filming;
    check(QStringLiteral("test video made"), filmed);
    if (!filmed || !pane) co_return;
    // Five original files and the clip make six, as every copy made above has been undone. The
    // pane must list the clip before it can be selected.
    co_await until(5, [&] { return pane && pane->visibleItems().count() == 6; });
    QMenu* m4 = quick({"Clip.mov"});
    const QStringList t4 = flatTitles(m4);
    check(QStringLiteral("Quick Actions for a video: GIF and sound, no picture actions"),
          t4.contains(u"Make GIF"_s) && t4.contains(u"Save Sound as M4A"_s) && !t4.contains(u"Resize"_s));
    if (!t4.contains(u"Save Sound as M4A"_s)) info(u"video quick actions: "_s + t4.join(u" | "));
    c = historyLength();
    if (QAction* gif = flatItem(m4, u"Make GIF"_s)) gif->trigger();
    const bool gifMade = co_await until(30, [&] { return historyLength() == c + 1; });
    QImageReader frames(QString::fromUtf8(path("Clip.gif")));
    // A still picture or an unreadable file can't reach more than five frames, so this shows both
    // that the GIF was written and that it moves.
    check(QStringLiteral("Make GIF writes an animated GIF next to the video"),
          gifMade && frames.imageCount() > 5);
    undoOnce();
    check(QStringLiteral("Undo removes the GIF"),
          co_await untilSettled(5, [&] { return !exists(path("Clip.gif")); }));
    c = historyLength();
    // Builds the menu again for the clip; this frees the one m4 pointed into, which is not used
    // after this.
    if (QAction* sound = flatItem(quick({"Clip.mov"}), u"Save Sound as M4A"_s)) sound->trigger();
    const bool soundMade = co_await until(30, [&] { return historyLength() == c + 1; });
    auto probing = offThread([m4a = path("Clip.m4a")] { return Media::audioStreams(m4a); });
    const int streams = co_await probing;
    check(QStringLiteral("Save Sound as M4A writes the audio"), soundMade && streams >= 1);
    undoOnce();
    // The clip itself is checked too: Undo may take away the sound file but not its source.
    check(QStringLiteral("Undo removes the M4A"),
          co_await untilSettled(5, [&] { return !exists(path("Clip.m4a")); }) && exists(path("Clip.mov")));
    menu.reset();
}

} // namespace

// Runs the three parts in turn on the same pane, each awaited to its end because they share the
// selection and the Undo history. The pane is tested before each part, since it may have been
// closed during the one before.
Task<void> renameScenarios(Run& run) {
    if (!run.window || !run.pane) {
        skip(QStringLiteral("rename: no browser window to drive"));
        co_return;
    }
    co_await bulkRename(run.pane, run.root);
    if (run.pane) co_await quickActionSteps(run.pane, run.root);
    if (run.pane) co_await moveByRule(run.pane, run.window, run.root);
    // Takes the pane back to the root of the test files, so it isn't left in one of the folders
    // made by these parts.
    if (run.pane) run.pane->session().goTo(FileUrl::fromPath(run.root, true));
}

} // namespace E2E
