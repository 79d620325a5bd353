// The self-check's Move by Rule steps: rules typed into the page and built
// with its rule builder, the preview read off the page, Move, Undo, a saved
// command run from the Tools menu and forgotten with its chip.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileOps/Rules/MovePlan.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfTools.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EMedia.h"
#include "SelfCheck/E2ERenameSteps.h"
#include "SelfCheck/E2EScenarios.h"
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
#include <ctime>
#include <dirent.h>
#include <sys/time.h>
using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// Plays a user's session against the Move by Rule page on a scratch folder of five files. The
// helpers find menus and the visible page, read the preview into a map and send keys; moveByRule
// drives them in one fixed order. Each stage leans on the one before: typed rules set the text the
// builder must reproduce, the built rules are moved, undone and saved, and the saved command is
// then run and forgotten. Two baselines tie it together: the folder's names at the start, which an
// Undo must restore, and the history length read just before a Move.
void ageFile(const QByteArray& path, double days) {
    // Days become whole seconds plus one minute, so a file lies just past its age rather than on
    // the boundary: 60 days gives 5184000 + 60 = 5184060 seconds, and 0 days gives 60.
    ItemTimes::setToAgo(path, double(time_t(days * 86400.0) + 60));
}

// Matches the menu by its title once the mnemonic ampersands are stripped, so "&Tools" is found
// too. Null when the window has no menu bar or no such menu, which callers must expect.
QMenu* toolsSubmenu(BrowserWindowController* window) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->text().remove(u'&') == u"Tools") return top->menu();
    return nullptr;
}

// Finds the submenu without popping anything up: aboutToShow is emitted by hand, first on the
// Tools menu and then on the submenu, so that whatever is connected to it brings the items up to
// date before they are read.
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
    // Looked up afresh on each call, and a hidden page is passed over, so null means that no page
    // is on view at that moment.
    QWidget* top = ToolWindow::window(MoveByRule::identifier);
    if (top)
        for (MoveByRuleView* view : top->findChildren<MoveByRuleView*>())
            if (view->isVisible()) return view;
    return nullptr;
}

// What the page's preview shows: each file's name and the heading of the
// folder it is listed under.
QMap<QString, QString> movesShown(MoveByRuleView* view) {
    // Stays empty for a missing or hidden tree, so a caller can't tell that from a preview with no
    // files. Names are the keys: a name listed twice would keep its last heading.
    QMap<QString, QString> shown;
    QTreeWidget* tree = view ? view->preview()->tree() : nullptr;
    if (!tree || !tree->isVisible()) return shown;
    // The tree is read as a flat list, the last heading passed applying to the files after it:
    // Invoices, bill.pdf, contract.pdf, Archive gives both PDFs the heading Invoices.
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
    // Home puts the selection on the first choice, so stepping down reaches any title wherever the
    // box stood before. The loop is bounded by the number of choices, so a title that isn't there
    // ends in the message below instead of running on.
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != title; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    if (box->currentText() != title) diag(u"the pop-up offers no "_s + title);
}

} // namespace

Task<void> moveByRule(FolderViewController* paneIn, BrowserWindowController* window, QByteArray root) {
    // The pane can be destroyed while the coroutine is suspended; the guarded pointer then turns
    // null, where the plain parameter would dangle.
    QPointer<FolderViewController> pane(paneIn);
    const QByteArray folder = FileUrl::joinPath(root, "Move Test");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // The ages decide the outcome: with a limit of 30 days the 60-day-old screenshot qualifies
        // and the 1-day-old one must stay. notes.txt matches neither rule and shows that unmatched
        // files are left alone.
        const std::pair<const char*, double> files[] = {{"bill.pdf", 0},
                                                        {"contract.pdf", 0},
                                                        {"notes.txt", 0},
                                                        {"Screenshot 2026-01-01 at 10.00.00.png", 60},
                                                        {"Screenshot 2026-11-12 at 09.00.00.png", 1}};
        for (const auto& [name, days] : files) {
            const QByteArray file = FileUrl::joinPath(folder, name);
            AtomicFile::write(file, QByteArray(name), 0644);
            // Must follow the write, which would otherwise set the modification time back to now.
            ageFile(file, days);
        }
        return true;
    });
    co_await making;
    // Taken before anything moves. The later comparisons with it prove both that a preview moved
    // nothing and that an Undo is complete.
    const QSet<QString> starting = namesIn(folder);
    co_await showRenameFolder(pane, folder, 5);
    if (!pane) co_return;
    QMenu* tools = toolsSubmenu(window);
    const QStringList toolTitles = tools ? flatTitles(tools) : QStringList();
    check(QStringLiteral("Tools menu has Move by Rule and Saved Moves"),
          toolTitles.contains(u"Move by Rule…"_s) && toolTitles.contains(u"Saved Moves"_s));
    // Drops the model kept from earlier use, so the page doesn't open with rules or a folder left
    // over from it.
    MoveByRule::current().reset();
    focusFileView(pane);
    chooseMenuItem(window, u"showMoveByRule:"_s);
    // Without a page none of the later steps can run, so the failure is recorded and the scenario
    // ends here.
    if (!co_await until(3, [] { return moveByRulePage() != nullptr; })) {
        check(QStringLiteral("Move by Rule opens as a page"), false);
        co_return;
    }
    // The folder as the page's "In" row spells it out (in its tooltip when
    // the row is too narrow): "~/…" inside the home folder.
    const QString folderText = [&] {
        const QByteArray path = FileUrl::standardizedPath(folder);
        const QByteArray home = SupportPaths::home();
        // The slash after the home path keeps a sibling such as /home/annex from counting as
        // inside /home/ann. Cutting at the home path's length leaves the slash in place:
        // /home/ann/Move Test becomes ~/Move Test.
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
    // The editor is asked for anew at each use, because the page may close during a wait and is
    // closed and reopened further down.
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
    // The maps are compared whole, so a file listed that shouldn't be, such as notes.txt or the
    // recent screenshot, fails the check just as a missing one does.
    const QMap<QString, QString> expected = {{u"bill.pdf"_s, u"Invoices"_s},
                                             {u"contract.pdf"_s, u"Invoices"_s},
                                             {u"Screenshot 2026-01-01 at 10.00.00.png"_s, u"Archive"_s}};
    const QString twoRules = u"pdfs → Invoices\nscreenshots older than 30 days → Archive"_s;
    typeKeys(rules(), twoRules);
    // The preview is given time to catch up with the typing. The result is not used here: the map
    // is read again below, so that a mismatch can be reported with what was really shown.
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
              // The count comes first because it guards the rest: two lines prove that the page
              // exists and that both indexes are valid. One unclear line is enough to require Move
              // to be disabled, although the first line reads well.
              return lines.size() == 2 && !lines[0].contains(u"isn't clear") &&
                     lines[1].startsWith(u"“something unclear” isn't clear") &&
                     !view->moveButton()->isEnabled();
          }));
    // The builder adds to the text in the editor, so it has to start empty for the result to equal
    // the typed rules.
    clearKeys(rules());
    // The rule builder: the pop-ups chosen, the folder typed, Add Rule clicked.
    const auto addRule = [&](const QString& which, const QString& age, const QString& destination) {
        MoveByRuleView* view = moveByRulePage();
        if (!view) return;
        chooseByKeys(view->whichPicker(), which);
        chooseByKeys(view->agePicker(), age);
        // Whatever the field still holds from the previous rule would otherwise run into the new
        // folder name.
        clearKeys(view->destinationField());
        typeKeys(view->destinationField(), destination);
        clickOnPage(view->addRuleButton(), u"Add Rule button"_s);
    };
    addRule(u"PDFs"_s, u"of any age"_s, u"Invoices"_s);
    addRule(u"Screenshots"_s, u"older than 30 days"_s, u"Archive"_s);
    const QString built = rules() ? rules()->toPlainText() : QString();
    // An exact comparison of text, covering the arrow, the order of the rules and the absence of a
    // trailing line break.
    check(QStringLiteral("the rule builder writes the same rules"), built == twoRules);
    if (built != twoRules) info(u"built: "_s + built);
    // Waits for the button as well as the preview, since a click on a disabled button does
    // nothing.
    co_await until(5, [&] { return movesShown(moveByRulePage()) == expected && moveEnabled(); });
    // Read before the click, so that the whole move, three files and two new folders, can be
    // required to add exactly one entry.
    qsizetype before = historyLength();
    if (MoveByRuleView* view = moveByRulePage()) clickOnPage(view->moveButton(), u"Move button"_s);
    // Names at the top level alone: five files less the three moved, plus the two new folders,
    // leaves four.
    const QSet<QString> afterMove = {u"Invoices"_s, u"Archive"_s, u"notes.txt"_s,
                                     u"Screenshot 2026-11-12 at 09.00.00.png"_s};
    const bool moved = co_await until(30, [&] {
        return exists(FileUrl::joinPath(folder, "Invoices/bill.pdf")) &&
               exists(FileUrl::joinPath(folder, "Archive/Screenshot 2026-01-01 at 10.00.00.png"));
    });
    check(QStringLiteral("Move moves them into the folders (made as needed)"),
          moved && namesIn(folder) == afterMove);
    check(QStringLiteral("as one Undo step"),
          co_await until(15, [&] { return historyLength() == before + 1; }));
    check(QStringLiteral("the preview is empty afterwards"), co_await until(10, [&] {
              MoveByRuleView* view = moveByRulePage();
              return view && view->preview()->tree()->topLevelItemCount() == 0 &&
                     view->preview()->emptyText()->isVisible();
          }));
    undoOnce();
    // The starting names include neither Invoices nor Archive, so equality also proves that the
    // folders made by the move are gone.
    check(QStringLiteral("one Undo puts every file back and removes the new folders"),
          co_await until(15, [&] { return namesIn(folder) == starting; }));
    // Nothing is typed here: the rules are still in the editor, and the preview has to notice the
    // restored files by itself.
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
        // Returns a copy, so the result stays valid after the saved list changes.
        for (const MoveCommand& command : SavedMoves::all())
            if (command.name == u"Tidy test") return std::optional<MoveCommand>(command);
        return std::optional<MoveCommand>();
    };
    // The page's chip of the saved command, and its Forget button.
    const auto chip = [](bool forget) -> QPushButton* {
        MoveByRuleView* view = moveByRulePage();
        if (!view) return nullptr;
        const QList<QPushButton*> chips = view->chips();
        // Chips and Forget buttons are matched by position. A position beyond the end of the
        // button list yields null rather than an invalid access.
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
    // Turns null once the old page is destroyed. The wait for that below keeps the old page, with
    // its matching preview, from being mistaken for the one the saved command opens.
    QPointer<MoveByRuleView> firstPage = moveByRulePage();
    ToolWindow::close(MoveByRule::identifier);
    // Leaves the test folder first, so the page can't get that folder from the pane: it has to
    // come from the saved command.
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
    // Measured again, because the first Move and its Undo have gone through the history since the
    // last reading.
    before = historyLength();
    if (MoveByRuleView* view = moveByRulePage()) clickOnPage(view->moveButton(), u"Move button"_s);
    check(QStringLiteral("the saved command moves the files"), co_await untilSettled(30, [&] {
              return exists(FileUrl::joinPath(folder, "Invoices/contract.pdf"));
          }));
    // The move is recorded once it has ended; Undo takes back what is recorded.
    co_await until(15, [&] { return historyLength() == before + 1; });
    undoOnce();
    check(QStringLiteral("and Undo puts them back"),
          co_await until(15, [&] { return namesIn(folder) == starting; }));
    // Noted before the click, since the button goes away with the chip. Without it the check would
    // pass for a command that had never been saved.
    const bool forgettable = chip(true) != nullptr;
    clickOnPage(chip(true), u"Forget button on the saved command"_s);
    co_await until(3, [&] { return !savedCommand(); });
    QMenu* after = savedMovesMenu(toolsSubmenu(window));
    // The command must be gone from the store, the menu and the page. A Saved Moves menu that
    // can't be found counts as not listing it.
    check(QStringLiteral("a saved command can be forgotten"),
          forgettable && !savedCommand() && !(after && topLevelTitled(after, u"Tidy test"_s)) &&
              !chip(false));
    ToolWindow::close(MoveByRule::identifier);
}

} // namespace E2E
