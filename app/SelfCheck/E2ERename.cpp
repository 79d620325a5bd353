// The self-check's rename group: the bulk rename page (pattern, find and
// replace, numbers, case, dates from photos and PDFs, suggested names),
// the Quick Actions of a pane's context menu (convert, resize, combine),
// and Move by Rule (preview, move, undo, a saved command from the Tools
// menu). Each renames, converts or moves only through the page or the
// action, and each change is one Undo step.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EMedia.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FileView.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "FileOps/Rules/MovePlan.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfTools.h"
#include "Tools/BulkRenameModel.h"
#include "Tools/BulkRenameView.h"
#include "Tools/MoveByRuleModel.h"
#include "Tools/MoveByRuleView.h"
#include "Tools/RenamePreviewTable.h"
#include "Tools/SavedMoves.h"
#include "Tools/ToolWindow.h"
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

// The names in a folder, hidden ones left out.
QSet<QString> namesIn(const QByteArray& folder) {
    QSet<QString> names;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
        if (!name.startsWith('.')) names.insert(QString::fromUtf8(name));
    return names;
}

Task<bool> showRenameFolder(FolderViewController* pane, QByteArray folder, qsizetype count) {
    QPointer<FolderViewController> guard(pane);
    if (!pane) co_return false;
    const QUrl url = FileUrl::fromPath(folder, true);
    pane->session().goTo(url);
    co_return co_await until(10, [&] {
        return guard && FileUrl::standardized(guard->folder()) == FileUrl::standardized(url) && guard->isListed() &&
               guard->visibleItems().count() == count;
    });
}

QStringList newNames(const RenamePlan& plan) {
    QStringList names;
    for (const RenamePlan::Entry& entry : plan.entries)
        names.append(entry.newName);
    return names;
}

QAction* topLevelTitled(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Whether a window other than a browser window shows a title with `word`.
bool otherWindowTitled(const QString& word) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->isWindow()) continue;
        if (qobject_cast<QMainWindow*>(top) && top->findChild<FolderViewController*>()) continue;
        if (top->windowTitle().contains(word)) return true;
    }
    return false;
}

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
    QPointer<FolderViewController> pane(paneIn);
    if (QWidget* shown = ToolWindow::window(BulkRename::identifier)) {
        if (BulkRenameView* view = shown->findChild<BulkRenameView*>()) view->setFocus();
        press(Qt::Key_Escape);
        co_await until(3, [] { return ToolWindow::window(BulkRename::identifier) == nullptr; });
    }
    if (!pane || ToolWindow::window(BulkRename::identifier)) co_return false;
    focusFileView(pane);
    // Once the pane lists them again (after an Undo it reloads).
    const bool selected = co_await until(5, [&] {
        if (!pane) return false;
        pane->fileView()->select(files, true);
        return pane->selection().size() == files.size();
    });
    if (!selected) {
        diag(u"the pane doesn't select the files to rename"_s);
        co_return false;
    }
    if (!chooseMenuItem(pane->windowController(), u"renameSelection:"_s)) {
        diag(u"Rename can't be chosen for the selected files"_s);
        co_return false;
    }
    co_return co_await until(3, [] { return ToolWindow::window(BulkRename::identifier) != nullptr; });
}

void undoOnce() { chooseUndo(); }
qsizetype historyLength() { return OperationCenter::shared().history().size(); }

Task<void> bulkRename(FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Rename Test");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        for (int i = 0; i < 3; ++i)
            Media::jpeg(FileUrl::joinPath(folder, "IMG_000" + QByteArray::number(i + 1) + ".jpg"), 64, 48,
                        u"2021:07:0%1 10:30:00"_s.arg(i + 4));
        Media::pdf(FileUrl::joinPath(folder, "scan.pdf"), QDateTime(QDate(2019, 3, 9), QTime(12, 0)));
        AtomicFile::write(FileUrl::joinPath(folder, "meeting.txt"),
                          "Quarterly Budget Review\nWe went over the numbers for the quarter.", 0644);
        AtomicFile::write(FileUrl::joinPath(folder, "letter.txt"),
                          "Lease Renewal Notice\nYour lease on the flat ends next month.", 0644);
        return true;
    });
    co_await making;
    co_await showRenameFolder(pane, folder, 6);
    if (!pane) co_return;
    const auto url = [&](const char* name) { return FileUrl::fromPath(FileUrl::joinPath(folder, name)); };
    const QList<QUrl> pictures = {url("IMG_0001.jpg"), url("IMG_0002.jpg"), url("IMG_0003.jpg")};
    const QStringList pictureNames = {u"IMG_0001.jpg"_s, u"IMG_0002.jpg"_s, u"IMG_0003.jpg"_s};
    const auto picturesThere = [&] {
        const QSet<QString> names = namesIn(folder);
        return std::all_of(pictureNames.begin(), pictureNames.end(), [&](const QString& n) { return names.contains(n); });
    };

    focusFileView(pane);
    pane->fileView()->select(pictures, true);
    std::unique_ptr<QMenu> menu(pane->contextMenu(pane->fileView()->selectedItems()));
    QAction* renameItem = topLevelTitled(menu.get(), u"Rename 3 Items…"_s);
    check(QStringLiteral("context menu offers “Rename 3 Items…” for three"), renameItem != nullptr);
    BulkRename::current().reset();
    if (renameItem) renameItem->trigger();
    menu.reset();
    std::shared_ptr<BulkRenameModel> model = BulkRename::current();
    if (!model || !co_await until(3, [] { return ToolWindow::window(BulkRename::identifier) != nullptr; })) {
        check(QStringLiteral("Rename opens as a page over the pane"), false);
        co_return;
    }
    check(QStringLiteral("Rename opens as a page over the pane (not a window)"),
          model->urls.size() == 3 && !BrowserWindowController::all().isEmpty() && !otherWindowTitled(u"Rename"_s));

    // The pattern typed into the page, the preview read off its table, and
    // its Rename button clicked.
    const auto page = [&]() -> BulkRenameView* {
        if (!pane) return nullptr;
        for (BulkRenameView* view : pane->findChildren<BulkRenameView*>())
            if (view->isVisible()) return view;
        return nullptr;
    };
    const auto shownNames = [&] {
        QStringList names;
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        if (!preview) return names;
        for (qsizetype entry = 0; preview->nameRow(entry) >= 0; ++entry)
            if (QTableWidgetItem* item = preview->table()->item(preview->nameRow(entry), 2)) names.append(item->text());
        return names;
    };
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
        BulkRenameView* view = page();
        if (!view) return nullptr;
        const QList<T*> found = view->findChildren<T*>(name);
        for (T* each : found)
            if (each->isVisibleTo(view)) return each;
        return found.isEmpty() ? nullptr : found.first();
    };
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
    const auto renameButton = [&] { return child(static_cast<QPushButton*>(nullptr), u"BulkRenameButton"_s); };

    clickNamed(u"BulkRenameMode-pattern"_s);
    typeInto(u"BulkRenamePattern"_s, u"Trip {n:2}"_s);
    const QStringList trip = {u"Trip 01.jpg"_s, u"Trip 02.jpg"_s, u"Trip 03.jpg"_s};
    check(QStringLiteral("pattern preview shows every new name"), co_await until(3, [&] {
              return shownNames() == trip && renameButton() && renameButton()->isEnabled();
          }));
    typeInto(u"BulkRenamePattern"_s, u"{folder} {n}"_s);
    check(QStringLiteral("{folder} and {n} fill in"),
          co_await until(3, [&] { return shownNames().value(0) == u"Rename Test 1.jpg"; }));
    typeInto(u"BulkRenamePattern"_s, u"Trip {n:2}"_s);
    co_await until(3, [&] { return shownNames() == trip; });
    qsizetype before = historyLength();
    clickNamed(u"BulkRenameButton"_s);
    check(QStringLiteral("Rename applies the pattern"), co_await until(5, [&] {
                                                           const QSet<QString> names = namesIn(folder);
                                                           return std::all_of(trip.begin(), trip.end(), [&](const QString& n) { return names.contains(n); }) &&
                                                                  !names.contains(u"IMG_0001.jpg"_s);
                                                       }));
    check(QStringLiteral("the page closes after renaming"),
          co_await until(3, [] { return ToolWindow::window(BulkRename::identifier) == nullptr; }));
    check(QStringLiteral("one rename is one Undo step"), co_await until(3, [&] { return historyLength() == before + 1; }));
    undoOnce();
    check(QStringLiteral("one Undo puts all three names back"),
          co_await until(5, [&] { return picturesThere() && !namesIn(folder).contains(u"Trip 01.jpg"_s); }));

    co_await openRenamePage(pane, pictures);
    model = BulkRename::current();
    if (!model) co_return;
    co_await until(3, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-replace"_s);
    typeInto(u"BulkRenameFind"_s, u"IMG_000\\d"_s);
    typeInto(u"BulkRenameReplacement"_s, u"Same"_s);
    clickNamed(u"BulkRenameRegex"_s);
    check(QStringLiteral("a clash is flagged on every row it hits"),
          co_await until(3, [&] { return problemLines() == 3 && renameButton() && !renameButton()->isEnabled(); }));
    // Return in a field presses Rename only when it can act.
    if (auto* find = child(static_cast<QLineEdit*>(nullptr), u"BulkRenameFind"_s)) {
        find->setFocus();
        QTest::keyClick(find, Qt::Key_Return);
    }
    co_await wait(0.3);
    check(QStringLiteral("Rename refuses while names clash, and nothing changes"),
          page() != nullptr && renameButton() && !renameButton()->isEnabled() && picturesThere());
    typeInto(u"BulkRenameReplacement"_s, u"Photo"_s);
    clickNamed(u"BulkRenameRegex"_s);
    typeInto(u"BulkRenameFind"_s, u"IMG_"_s);
    check(QStringLiteral("find & replace (plain text, any case)"), co_await until(3, [&] {
              return shownNames() == QStringList{u"Photo0001.jpg"_s, u"Photo0002.jpg"_s, u"Photo0003.jpg"_s};
          }));
    typeInto(u"BulkRenameFind"_s, u"img_"_s);
    clickNamed(u"BulkRenameMatchCase"_s);
    check(QStringLiteral("match case leaves other cases alone"),
          co_await until(3, [&] { return renameButton() && !renameButton()->isEnabled() && shownNames().value(0) == u"IMG_0001.jpg"; }));
    typeInto(u"BulkRenameFind"_s, u"IMG"_s);
    typeInto(u"BulkRenameReplacement"_s, u".hid"_s);
    check(QStringLiteral("a name that would hide the file is refused"),
          co_await until(3, [&] { return problemLines() == 3 && renameButton() && !renameButton()->isEnabled(); }));
    // A choice made in one of the page's lists with the keyboard, as a user
    // steps through a closed list.
    const auto chooseIn = [&](const QString& name, const QVariant& data) {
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
    clickNamed(u"BulkRenameMode-number"_s);
    typeInto(u"BulkRenameStart"_s, u"10"_s);
    typeInto(u"BulkRenameStep"_s, u"10"_s);
    chooseIn(u"BulkRenameDigits"_s, 3);
    chooseIn(u"BulkRenamePlace"_s, int(RenameStep::NumberPlace::before));
    chooseIn(u"BulkRenameSeparator"_s, u"_"_s);
    check(QStringLiteral("numbers with start, step and padding"), co_await until(3, [&] {
              return shownNames() == QStringList{u"010_IMG_0001.jpg"_s, u"020_IMG_0002.jpg"_s, u"030_IMG_0003.jpg"_s};
          }));
    clickNamed(u"BulkRenameMode-changeCase"_s);
    clickNamed(u"BulkRenameCase-"_s + RenameStep::toString(RenameStep::CaseStyle::lower));
    check(QStringLiteral("change case keeps the extension"),
          co_await until(3, [&] { return shownNames().value(0) == u"img_0001.jpg"; }));
    clickNamed(u"BulkRenameMode-date"_s);
    chooseIn(u"BulkRenameDateSource"_s, int(RenameStep::DateSource::taken));
    chooseIn(u"BulkRenameDateFormat"_s, u"yyyy-MM-dd"_s);
    chooseIn(u"BulkRenameDatePlace"_s, false);
    const QStringList taken = {u"2021-07-04 IMG_0001.jpg"_s, u"2021-07-05 IMG_0002.jpg"_s,
                               u"2021-07-06 IMG_0003.jpg"_s};
    check(QStringLiteral("photo date taken (EXIF) goes into the name"),
          co_await until(5, [&] { return !model->datesPending() && !model->planPending() && shownNames() == taken; }));

    const QList<QUrl> dated = {url("scan.pdf"), url("meeting.txt")};
    co_await openRenamePage(pane, dated);
    model = BulkRename::current();
    if (!model) co_return;
    co_await until(3, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-pattern"_s);
    typeInto(u"BulkRenamePattern"_s, u"{date} {name}"_s);
    chooseIn(u"BulkRenameDateSource"_s, int(RenameStep::DateSource::pdfCreated));
    chooseIn(u"BulkRenameDateFormat"_s, u"yyyyMMdd"_s);
    // The line shown under an entry's names (its note), or none.
    const auto noteUnder = [&](qsizetype entry) -> std::optional<QString> {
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
    check(QStringLiteral("and is one Undo step"), co_await until(3, [&] { return historyLength() == before + 1; }));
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
    co_await until(3, [&] { return page() != nullptr; });
    clickNamed(u"BulkRenameMode-ai"_s);
    const bool suggested =
        co_await until(90, [&] { return !model->suggesting && model->suggested.size() == 2 && shownNames().size() == 2; });
    const QStringList names = shownNames();
    const bool good = names.size() == 2 && std::all_of(names.begin(), names.end(), [](const QString& n) {
        return n.endsWith(u".txt") && n != u"meeting.txt" && n != u"letter.txt";
    });
    if (!suggested || !good)
        info(u"suggested: "_s + names.join(u" | ") + u" suggesting="_s + (model->suggesting ? u"true"_s : u"false"_s));
    check(QStringLiteral("AI Rename suggests a name for every file"), suggested && good);
    // A new name edited where it is shown: a click on it, typing, Return.
    const auto editName = [&](qsizetype entry, const QString& text) {
        BulkRenameView* view = page();
        auto* preview = view ? view->findChild<RenamePreviewTable*>() : nullptr;
        if (!preview || preview->nameRow(entry) < 0) return;
        QTableWidget* table = preview->table();
        QTableWidgetItem* item = table->item(preview->nameRow(entry), 2);
        if (!item) return;
        table->scrollToItem(item);
        click(table->viewport(), table->visualItemRect(item).center());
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
    check(QStringLiteral("each suggestion can be edited"), co_await until(3, [&] {
              return shownNames().value(1) == u"Lease Notice.txt" && renameButton() && renameButton()->isEnabled();
          }));
    const QString first = names.value(0);
    editName(1, first);
    check(QStringLiteral("an edit that clashes is caught"),
          co_await until(3, [&] { return renameButton() && !renameButton()->isEnabled(); }));
    editName(1, u"Lease Notice.txt"_s);
    co_await until(3, [&] { return renameButton() && renameButton()->isEnabled(); });
    before = historyLength();
    clickNamed(u"BulkRenameButton"_s);
    check(QStringLiteral("AI Rename applies through the same path"), co_await until(5, [&] {
              const QSet<QString> now = namesIn(folder);
              return now.contains(u"Lease Notice.txt"_s) && now.contains(first);
          }));
    check(QStringLiteral("as one Undo step"), co_await until(3, [&] { return historyLength() == before + 1; }));
    undoOnce();
    check(QStringLiteral("Undo restores the AI-renamed files"), co_await until(5, [&] {
              const QSet<QString> now = namesIn(folder);
              return now.contains(u"meeting.txt"_s) && now.contains(u"letter.txt"_s);
          }));
    ToolWindow::close(BulkRename::identifier);
}

QStringList flatTitles(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    for (QAction* action : menu->actions()) {
        titles.append(action->text());
        if (action->menu())
            for (QAction* inner : action->menu()->actions())
                titles.append(inner->text());
    }
    return titles;
}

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

Task<void> quickActionSteps(FolderViewController* paneIn, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Quick Test");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        Media::png(FileUrl::joinPath(folder, "Photo.png"), 400, 300);
        Media::png(FileUrl::joinPath(folder, "Second.png"), 200, 200);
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
              t1.contains(u"Longest side 1600 px"_s) && !t1.contains(u"Make GIF"_s) && !t1.contains(u"Split PDF…"_s));
    if (!t1.contains(u"50%"_s)) info(u"picture quick actions: "_s + t1.join(u" | "));
    check(QStringLiteral("Convert to PNG isn't offered for a PNG"), m1 && !t1.contains(u"Convert to PNG"_s));
    qsizetype c = historyLength();
    QAction* convert = flatItem(m1, u"Convert to JPG"_s);
    if (convert) convert->trigger();
    check(QStringLiteral("Convert to JPG runs from the menu"), convert != nullptr);
    const bool settled = co_await until(30, [&] { return historyLength() == c + 1; });
    const std::optional<QSize> size = pictureSizeOf(path("Photo 2.jpg"));
    check(QStringLiteral("converted next to the original, never over a file already there"),
          settled && size && size->width() == 400 && AtomicFile::read(path("Photo.jpg")) == QByteArray("taken"));
    undoOnce();
    check(QStringLiteral("Undo removes the converted copy"),
          co_await untilSettled(5, [&] { return !exists(path("Photo 2.jpg")); }) && exists(path("Photo.png")));

    c = historyLength();
    if (QAction* half = flatItem(quick({"Photo.png"}), u"50%"_s)) half->trigger();
    const bool resized = co_await until(30, [&] { return historyLength() == c + 1; });
    const std::optional<QSize> halfSize = pictureSizeOf(path("Photo (50%).png"));
    check(QStringLiteral("Resize 50% makes a half-size copy"), resized && halfSize == QSize(200, 150));
    undoOnce();
    check(QStringLiteral("Undo removes the resized copy"),
          co_await untilSettled(5, [&] { return !exists(path("Photo (50%).png")); }));

    c = historyLength();
    QMenu* m3 = quick({"Photo.png", "Second.png"});
    check(QStringLiteral("two pictures can be combined into one PDF"), flatTitles(m3).contains(u"Combine into One PDF"_s));
    if (QAction* combine = flatItem(m3, u"Combine into One PDF"_s)) combine->trigger();
    const bool combined = co_await until(30, [&] { return historyLength() == c + 1; });
    const int combinedPages = combined ? PdfTools::pageCount(FileUrl::fromPath(path("Combined.pdf"))) : 0;
    check(QStringLiteral("Combine writes one PDF, a page each"), combinedPages == 2);
    undoOnce();
    check(QStringLiteral("Undo removes the PDF"), co_await untilSettled(5, [&] { return !exists(path("Combined.pdf")); }));

    const QStringList pdfTitles = flatTitles(quick({"Doc.pdf"}));
    check(QStringLiteral("PDF tools show under Quick Actions for a PDF"),
          pdfTitles.contains(u"Split PDF…"_s) && pdfTitles.contains(u"Compress PDF…"_s) &&
              !pdfTitles.contains(u"Convert to JPG"_s));
    check(QStringLiteral("no Quick Actions for a plain text file"), quick({"readme.txt"}) == nullptr);
    menu.reset();
    if (!Media::hasFilmMaker()) {
        skip(QStringLiteral("Quick Actions for a video (GIF, sound): ffmpeg, which makes and converts films on "
                            "Linux, isn't installed"));
        co_return;
    }
    auto filming = offThread([clip = path("Clip.mov")] { return Media::film(clip, 2.0); });
    const bool filmed = co_await filming;
    check(QStringLiteral("test video made"), filmed);
    if (!filmed || !pane) co_return;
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
    check(QStringLiteral("Make GIF writes an animated GIF next to the video"), gifMade && frames.imageCount() > 5);
    undoOnce();
    check(QStringLiteral("Undo removes the GIF"), co_await untilSettled(5, [&] { return !exists(path("Clip.gif")); }));
    c = historyLength();
    if (QAction* sound = flatItem(quick({"Clip.mov"}), u"Save Sound as M4A"_s)) sound->trigger();
    const bool soundMade = co_await until(30, [&] { return historyLength() == c + 1; });
    auto probing = offThread([m4a = path("Clip.m4a")] { return Media::audioStreams(m4a); });
    const int streams = co_await probing;
    check(QStringLiteral("Save Sound as M4A writes the audio"), soundMade && streams >= 1);
    undoOnce();
    check(QStringLiteral("Undo removes the M4A"),
          co_await untilSettled(5, [&] { return !exists(path("Clip.m4a")); }) && exists(path("Clip.mov")));
    menu.reset();
}

void ageFile(const QByteArray& path, double days) {
    ItemTimes::setToAgo(path, double(time_t(days * 86400.0) + 60));
}

QMenu* toolsSubmenu(BrowserWindowController* window) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == u"Tools") return top->menu();
    return nullptr;
}

QMenu* savedMovesMenu(QMenu* tools) {
    if (!tools) return nullptr;
    Q_EMIT tools->aboutToShow();
    for (QAction* action : tools->actions())
        if (action->text() == u"Saved Moves" && action->menu()) {
            Q_EMIT action->menu()->aboutToShow();
            return action->menu();
        }
    return nullptr;
}

// The Move by Rule page the window shows.
MoveByRuleView* moveByRulePage() {
    QWidget* top = ToolWindow::window(MoveByRule::identifier);
    if (top)
        for (MoveByRuleView* view : top->findChildren<MoveByRuleView*>())
            if (view->isVisible()) return view;
    return nullptr;
}

// What the page's preview shows: each file's name and the heading of the
// folder it is listed under.
QMap<QString, QString> movesShown(MoveByRuleView* view) {
    QMap<QString, QString> shown;
    QTreeWidget* tree = view ? view->preview()->tree() : nullptr;
    if (!tree || !tree->isVisible()) return shown;
    QString heading;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        // A folder's heading can't be selected; its files can.
        if (!(item->flags() & Qt::ItemIsSelectable))
            heading = item->text(0);
        else
            shown.insert(item->text(0), heading);
    }
    return shown;
}

// Types into a field key by key as the keyboard does, a line break being
// the Return key; characters beyond ASCII ("→") come as the text of a key.
void typeKeys(QWidget* field, const QString& text) {
    if (!field) return;
    field->setFocus();
    for (const QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(field, Qt::Key_Return);
        else if (c.unicode() < 0x80)
            QTest::keyClick(field, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Empties a field as the user does: select all, then Backspace.
void clearKeys(QWidget* field) {
    if (!field) return;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

// Picks the choice of that title in a pop-up with the keyboard.
void chooseByKeys(QComboBox* box, const QString& title) {
    if (!box) return;
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != title; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    if (box->currentText() != title) diag(u"the pop-up offers no "_s + title);
}

Task<void> moveByRule(FolderViewController* paneIn, BrowserWindowController* window, QByteArray root) {
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Move Test");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        const std::pair<const char*, double> files[] = {{"bill.pdf", 0},
                                                        {"contract.pdf", 0},
                                                        {"notes.txt", 0},
                                                        {"Screenshot 2026-01-01 at 10.00.00.png", 60},
                                                        {"Screenshot 2026-11-12 at 09.00.00.png", 1}};
        for (const auto& [name, days] : files) {
            const QByteArray file = FileUrl::joinPath(folder, name);
            AtomicFile::write(file, QByteArray(name), 0644);
            ageFile(file, days);
        }
        return true;
    });
    co_await making;
    const QSet<QString> starting = namesIn(folder);
    co_await showRenameFolder(pane, folder, 5);
    if (!pane) co_return;
    QMenu* tools = toolsSubmenu(window);
    const QStringList toolTitles = tools ? flatTitles(tools) : QStringList();
    check(QStringLiteral("Tools menu has Move by Rule and Saved Moves"),
          toolTitles.contains(u"Move by Rule…"_s) && toolTitles.contains(u"Saved Moves"_s));
    MoveByRule::current().reset();
    focusFileView(pane);
    chooseMenuItem(window, u"showMoveByRule:"_s);
    if (!co_await until(3, [] { return moveByRulePage() != nullptr; })) {
        check(QStringLiteral("Move by Rule opens as a page"), false);
        co_return;
    }
    // The folder as the page's "In" row spells it out (in its tooltip when
    // the row is too narrow): "~/…" inside the home folder.
    const QString folderText = [&] {
        const QByteArray path = FileUrl::standardizedPath(folder);
        const QByteArray home = SupportPaths::home();
        if (!home.isEmpty() && home != "/" && path.startsWith(home + '/'))
            return u'~' + FileName::decode(path.mid(home.size()));
        return FileName::decode(path);
    }();
    const auto showsFolder = [&] {
        MoveByRuleView* view = moveByRulePage();
        return view && view->folderLabel()->toolTip() == folderText;
    };
    const bool onFolder = showsFolder();
    check(QStringLiteral("Move by Rule opens as a page, on the folder shown"), onFolder);
    if (!onFolder) {
        if (MoveByRuleView* view = moveByRulePage())
            info(u"the page is on "_s + view->folderLabel()->toolTip());
        // The rest still runs on the test folder.
        if (const std::shared_ptr<MoveByRuleModel> first = MoveByRule::current())
            first->setFolder(FileUrl::fromPath(folder, true));
    }
    const auto rules = [] {
        MoveByRuleView* view = moveByRulePage();
        return view ? view->rulesEditor() : nullptr;
    };
    const auto clickOnPage = [](QWidget* button, const QString& what) {
        if (!clickWhereShown(button)) diag(u"the Move by Rule page shows no "_s + what);
    };
    const auto moveEnabled = [] {
        MoveByRuleView* view = moveByRulePage();
        return view && view->moveButton()->isEnabled();
    };
    const QMap<QString, QString> expected = {{u"bill.pdf"_s, u"Invoices"_s},
                                             {u"contract.pdf"_s, u"Invoices"_s},
                                             {u"Screenshot 2026-01-01 at 10.00.00.png"_s, u"Archive"_s}};
    const QString twoRules = u"pdfs → Invoices\nscreenshots older than 30 days → Archive"_s;
    typeKeys(rules(), twoRules);
    co_await until(5, [&] { return movesShown(moveByRulePage()) == expected; });
    const QMap<QString, QString> mapping = movesShown(moveByRulePage());
    if (mapping != expected) {
        QStringList shown;
        for (auto it = mapping.begin(); it != mapping.end(); ++it)
            shown.append(it.key() + u" → "_s + it.value());
        diag(u"the preview shows: "_s + shown.join(u", "));
    }
    check(QStringLiteral("preview lists exactly which files go where"), mapping == expected);
    clearKeys(rules());
    typeKeys(rules(), u"pdfs -> Invoices\nsomething unclear"_s);
    check(QStringLiteral("a line it can't read is pointed out"), co_await until(5, [&] {
              MoveByRuleView* view = moveByRulePage();
              const QStringList lines = view ? view->lineChecks() : QStringList();
              return lines.size() == 2 && !lines[0].contains(u"isn't clear") &&
                     lines[1].startsWith(u"“something unclear” isn't clear") &&
                     !view->moveButton()->isEnabled();
          }));
    clearKeys(rules());
    // The rule builder: the pop-ups chosen, the folder typed, Add Rule clicked.
    const auto addRule = [&](const QString& which, const QString& age, const QString& destination) {
        MoveByRuleView* view = moveByRulePage();
        if (!view) return;
        chooseByKeys(view->whichPicker(), which);
        chooseByKeys(view->agePicker(), age);
        clearKeys(view->destinationField());
        typeKeys(view->destinationField(), destination);
        clickOnPage(view->addRuleButton(), u"Add Rule button"_s);
    };
    addRule(u"PDFs"_s, u"of any age"_s, u"Invoices"_s);
    addRule(u"Screenshots"_s, u"older than 30 days"_s, u"Archive"_s);
    const QString built = rules() ? rules()->toPlainText() : QString();
    check(QStringLiteral("the rule builder writes the same rules"), built == twoRules);
    if (built != twoRules) info(u"built: "_s + built);
    co_await until(5, [&] { return movesShown(moveByRulePage()) == expected && moveEnabled(); });
    qsizetype before = historyLength();
    if (MoveByRuleView* view = moveByRulePage()) clickOnPage(view->moveButton(), u"Move button"_s);
    const QSet<QString> afterMove = {u"Invoices"_s, u"Archive"_s, u"notes.txt"_s,
                                     u"Screenshot 2026-11-12 at 09.00.00.png"_s};
    const bool moved = co_await until(10, [&] {
        return exists(FileUrl::joinPath(folder, "Invoices/bill.pdf")) &&
               exists(FileUrl::joinPath(folder, "Archive/Screenshot 2026-01-01 at 10.00.00.png"));
    });
    check(QStringLiteral("Move moves them into the folders (made as needed)"),
          moved && namesIn(folder) == afterMove);
    check(QStringLiteral("as one Undo step"),
          co_await until(5, [&] { return historyLength() == before + 1; }));
    check(QStringLiteral("the preview is empty afterwards"), co_await until(5, [&] {
              MoveByRuleView* view = moveByRulePage();
              return view && view->preview()->tree()->topLevelItemCount() == 0 &&
                     view->preview()->emptyText()->isVisible();
          }));
    undoOnce();
    check(QStringLiteral("one Undo puts every file back and removes the new folders"),
          co_await until(5, [&] { return namesIn(folder) == starting; }));
    check(QStringLiteral("the page shows them again after Undo"),
          co_await until(5, [&] { return movesShown(moveByRulePage()) == expected; }));

    // Save This…, the name typed, Save clicked.
    if (MoveByRuleView* view = moveByRulePage()) clickOnPage(view->saveButton(), u"Save This… button"_s);
    if (MoveByRuleView* view = moveByRulePage()) {
        if (view->nameField()->isVisible())
            typeKeys(view->nameField(), u"Tidy test"_s);
        else
            diag(u"Save This… shows no name field"_s);
        clickOnPage(view->nameSaveButton(), u"Save button"_s);
    }
    const auto savedCommand = [] {
        for (const MoveCommand& command : SavedMoves::all())
            if (command.name == u"Tidy test") return std::optional<MoveCommand>(command);
        return std::optional<MoveCommand>();
    };
    // The page's chip of the saved command, and its Forget button.
    const auto chip = [](bool forget) -> QPushButton* {
        MoveByRuleView* view = moveByRulePage();
        if (!view) return nullptr;
        const QList<QPushButton*> chips = view->chips();
        for (qsizetype i = 0; i < chips.size(); ++i)
            if (chips[i]->text() == u"Tidy test" && chips[i]->isVisible())
                return forget ? view->chipForgetButtons().value(i) : chips[i];
        return nullptr;
    };
    const bool chipShown = co_await until(3, [&] { return chip(false) != nullptr; });
    check(QStringLiteral("Save This keeps the command"),
          savedCommand() && savedCommand()->lines().size() == 2 && chipShown);
    QMenu* saved = savedMovesMenu(toolsSubmenu(window));
    QAction* savedItem = saved ? topLevelTitled(saved, u"Tidy test"_s) : nullptr;
    check(QStringLiteral("the saved command is in Tools › Saved Moves (and so in the command palette)"),
          savedItem != nullptr);
    QPointer<MoveByRuleView> firstPage = moveByRulePage();
    ToolWindow::close(MoveByRule::identifier);
    pane->session().goTo(FileUrl::fromPath(root, true));
    co_await until(5, [&] {
        return pane &&
               FileUrl::standardized(pane->folder()) == FileUrl::standardized(FileUrl::fromPath(root, true));
    });
    co_await until(3, [&] { return !firstPage; });
    if (savedItem) savedItem->trigger();
    const bool shown =
        co_await until(5, [&] { return moveByRulePage() && movesShown(moveByRulePage()) == expected; });
    check(QStringLiteral("running it opens the preview on its folder, nothing moved yet"),
          shown && showsFolder() && namesIn(folder) == starting);
    co_await until(5, moveEnabled);
    before = historyLength();
    if (MoveByRuleView* view = moveByRulePage()) clickOnPage(view->moveButton(), u"Move button"_s);
    check(QStringLiteral("the saved command moves the files"), co_await untilSettled(10, [&] {
              return exists(FileUrl::joinPath(folder, "Invoices/contract.pdf"));
          }));
    // The move is recorded once it has ended; Undo takes back what is recorded.
    co_await until(5, [&] { return historyLength() == before + 1; });
    undoOnce();
    check(QStringLiteral("and Undo puts them back"),
          co_await until(5, [&] { return namesIn(folder) == starting; }));
    const bool forgettable = chip(true) != nullptr;
    clickOnPage(chip(true), u"Forget button on the saved command"_s);
    co_await until(3, [&] { return !savedCommand(); });
    QMenu* after = savedMovesMenu(toolsSubmenu(window));
    check(QStringLiteral("a saved command can be forgotten"),
          forgettable && !savedCommand() && !(after && topLevelTitled(after, u"Tidy test"_s)) &&
              !chip(false));
    ToolWindow::close(MoveByRule::identifier);
}

} // namespace

Task<void> renameScenarios(Run& run) {
    if (!run.window || !run.pane) {
        skip(QStringLiteral("rename: no browser window to drive"));
        co_return;
    }
    co_await bulkRename(run.pane, run.root);
    if (run.pane) co_await quickActionSteps(run.pane, run.root);
    if (run.pane) co_await moveByRule(run.pane, run.window, run.root);
    if (run.pane) run.pane->session().goTo(FileUrl::fromPath(run.root, true));
}

} // namespace E2E
