// The self-check's feature checks that run before and after the feature
// groups: every Start tool that runs a menu command finds it in the menus; a
// mouse click on a file selects it in the list (plain and grouped) and in
// the columns, and with two panes a click in the other pane selects there
// and makes that pane the active one; and three Start cards do what they
// say (a page over Start, a folder card that leaves Start, Project only in
// a code folder).
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/FolderContents.h"
#include "Start/StartCards.h"
#include "Start/StartTools.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QScrollArea>

using namespace kestrove;

namespace E2E {

namespace {

// In Qt menu texts "&&" stands for one visible ampersand, so "Cut && Paste" becomes "Cut & Paste".
// A single "&" that marks a shortcut letter stays in, and a text with one won't equal the plain
// title.
QString plainMenuText(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Searches depth first. An action that opens a submenu is only descended into, its own text is
// never compared; a disabled item still counts, a hidden one doesn't.
bool menuHolds(QMenu* menu, const QString& title, const QString& translated) {
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            if (menuHolds(sub, title, translated)) return true;
        } else if (!action->isSeparator() && action->isVisible()) {
            const QString text = plainMenuText(action->text());
            // Either wording is enough, so the search works for items shown in the source language
            // as well as for translated ones.
            if (text == title || text == translated) return true;
        }
    }
    return false;
}

// Whether the window's menu bar shows an item of that title.
bool menuBarHolds(BrowserWindowController* window, const QString& title) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return false;
    // The bytes from toUtf8() live until the end of this statement, so the pointer is valid while
    // L runs.
    const QString translated = L(title.toUtf8().constData());
    for (QAction* top : main->menuBar()->actions())
        if (QMenu* menu = top->menu(); menu && menuHolds(menu, title, translated)) return true;
    return false;
}

// Returns the first visible item view, testing the widget itself before its children. A hidden
// view isn't returned, but its children are still searched.
QAbstractItemView* itemView(QWidget* root) {
    if (!root) return nullptr;
    if (auto* view = qobject_cast<QAbstractItemView*>(root); view && view->isVisible()) return view;
    for (QObject* child : root->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            if (QAbstractItemView* found = itemView(widget)) return found;
    return nullptr;
}

// The rows of the outline under `parent`, depth first.
QModelIndex outlineRow(ListOutlineModel* model, const QModelIndex& parent, const QUrl& wanted) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // Only the row's URL is standardized here, so the caller must pass `wanted` already
        // standardized or equal files may not match.
        if (const FileItem* item = model->itemAt(index); item && FileUrl::standardized(item->url()) == wanted)
            return index;
        // Only rows that have children but no file item of their own, such as group headings, are
        // searched inside. A folder row has an item, so a file nested below it isn't found.
        if (model->hasChildren(index) && !model->itemAt(index)) {
            const QModelIndex inside = outlineRow(model, index, wanted);
            if (inside.isValid()) return inside;
        }
    }
    return {};
}

} // namespace

// Gives the viewport and a point in the viewport's own coordinates. It also scrolls the view, so
// the point holds only until the view scrolls or changes its layout again. Nothing is returned if
// the pane, its view, the model or the file's row can't be found.
std::optional<ClickPoint> clickPoint(FolderViewController* pane, const QUrl& file) {
    if (!pane || !pane->fileView()) return std::nullopt;
    QAbstractItemView* view = itemView(pane->fileView()->view());
    if (!view || !view->model()) return std::nullopt;
    const QUrl wanted = FileUrl::standardized(file);
    QModelIndex index;
    // The outline can hold heading rows and nested rows, so a file's place in visibleItems()
    // doesn't give its row there and the tree has to be searched. For other models that place is
    // used as the row number.
    if (auto* outline = qobject_cast<ListOutlineModel*>(view->model())) {
        index = outlineRow(outline, {}, wanted);
    } else {
        qsizetype position = -1;
        const VisibleItems& visible = pane->visibleItems();
        // The loop runs to the end, so with duplicate URLs the last one wins; -1 means no match.
        for (qsizetype i = 0; i < visible.count(); ++i)
            if (FileUrl::standardized(visible.at(i).url()) == wanted) position = i;
        // The model can have fewer rows than the pane has visible items. A position beyond them
        // leaves the index invalid, which ends in no click point.
        if (position >= 0 && position < view->model()->rowCount())
            index = view->model()->index(int(position), 0);
    }
    if (!index.isValid()) return std::nullopt;
    // Scrolling has to come before visualRect(), whose result is relative to the viewport and
    // shifts with the scroll position.
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    if (!rect.isValid()) return std::nullopt;
    const bool table = !qobject_cast<ListOutlineModel*>(view->model()) && qobject_cast<ColumnTable*>(view);
    // A column table is clicked 40 pixels in from the row's left edge, other views 60, or halfway
    // across if the row is narrower than that. With left 10, a row 200 wide gives x = 70 and one
    // 50 wide gives x = 10 + 25 = 35.
    const QPoint at(rect.left() + (table               ? 40
                                   : 60 > rect.width() ? rect.width() / 2
                                                       : 60),
                    rect.center().y());
    return ClickPoint{view->viewport(), at};
}

namespace {

// Takes the first non-folder in the pane's current order, so the result can change with view mode
// or grouping. It's empty for a pane with no items or with folders only.
std::optional<FileItem> firstFile(FolderViewController* pane) {
    for (const FileItem& item : pane->visibleItems())
        if (item.kind != FileItem::Kind::folder) return item;
    return std::nullopt;
}

// One selected item is required, so a click that adds to an older selection fails. The size test
// also keeps first() from being called on an empty list.
bool selectsExactly(FolderViewController* pane, const QUrl& target) {
    const QList<QUrl> selected = pane->selection();
    return selected.size() == 1 && FileUrl::standardized(selected.first()) == FileUrl::standardized(target);
}

// For diagnostics only: a and b give ["a", "b"], no names give []. Quotes inside a name aren't
// escaped.
QByteArray quoted(const QStringList& names) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < names.size(); ++i)
        out += (i ? ", \"" : "\"") + names.at(i).toUtf8() + '"';
    return out + ']';
}

// Names the class of the child widget under the point, which shows whether something else lay over
// the view. With no child there it names the widget itself.
QByteArray hitAt(const ClickPoint& point) {
    QWidget* hit = point.widget ? point.widget->childAt(point.at) : nullptr;
    if (!hit) hit = point.widget;
    return hit ? QByteArray(hit->metaObject()->className()) : QByteArrayLiteral("nil");
}

// Clicks the Start page's card of that title where the window shows it,
// scrolled into view first as a user does; false while it shows none there.
bool clickStartCard(BrowserWindowController* window, const QString& title) {
    // Made to be polled: a call that finds no card clicks nothing and returns false, so the caller
    // can try again until the page is built.
    QWidget* top = window ? window->window() : nullptr;
    ToolCard* found = nullptr;
    if (top)
        for (ToolCard* each : top->findChildren<ToolCard*>())
            if (each->isVisible() && each->title() == title) found = each;
    if (!found) return false;
    // Only the nearest enclosing scroll area is moved. This must precede the click, since a card
    // outside the visible part has no place to be clicked.
    for (QWidget* up = found->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(found);
            break;
        }
    return clickWhereShown(found);
}

// Prefers the active folder and falls back to the first window's, for when no folder is active.
// The result is null if there are no windows.
FolderViewController* paneUnderTest() {
    if (FolderViewController* active = BrowserWindowController::activeFolder()) return active;
    const QList<BrowserWindowController*>& windows = BrowserWindowController::all();
    return windows.isEmpty() ? nullptr : windows.first()->folder();
}

// Empty stands for no overlay, and also for a pane that is gone, so callers that need to tell
// these apart must test the pane too.
std::optional<PaneOverlay::Kind> overlayKind(FolderViewController* pane) {
    if (!pane || !pane->pages() || !pane->pages()->overlay()) return std::nullopt;
    return pane->pages()->overlay()->kind;
}

// Shows `folder` in the pane, then Start over it from the Go menu; false
// when either didn't happen.
Task<bool> startOver(BrowserWindowController* window, QPointer<FolderViewController> pane,
                     QByteArray folder) {
    // The parameters are taken by value so that the coroutine keeps its own copies while
    // suspended; the QPointer reads as null if the pane was destroyed before this ran.
    if (!pane) co_return false;
    pane->hideOverlay();
    auto going = goPane(pane, FileUrl::fromPath(folder, true));
    // If the folder can't be reached the menu item isn't chosen, so a true result means that both
    // steps worked.
    const bool there = co_await going;
    co_return there&& chooseMenuItem(window, QStringLiteral("showStart:"));
}

} // namespace

Task<void> featureChecks(Run& run) {
    FolderViewController* const pane = run.pane;
    BrowserWindowController* const window = run.window;

    // Every Start tool that runs a menu command finds it in the menus.
    QStringList missing;
    // Tools without a menu title or not yet built are skipped. This runs before the null test
    // below: with no window, each remaining tool is reported as missing.
    for (const StartTools::Group& group : StartTools::groups())
        for (const StartTools::Tool& tool : group.tools)
            if (tool.menuTitle && StartTools::isBuilt(tool) && !menuBarHolds(window, *tool.menuTitle))
                missing.append(*tool.menuTitle);
    check(QStringLiteral("every tool on Start runs a command that's in the menus") +
              (missing.isEmpty()
                   ? QString()
                   : QStringLiteral(" (missing: ") + missing.join(QStringLiteral(", ")) + QLatin1Char(')')),
          missing.isEmpty());

    // Reported as a failed check, so that a run without a pane doesn't pass by skipping the
    // clicks.
    if (!pane || !window) {
        check(QStringLiteral("clicking a file selects it: the run has no window or pane to click in"), false);
        co_return;
    }

    // A click on a file selects it: list, grouped list, columns.
    const std::pair<ViewMode, GroupBy::Mode> single[] = {{ViewMode::list, GroupBy::Mode::none},
                                                         {ViewMode::list, GroupBy::Mode::kind},
                                                         {ViewMode::columns, GroupBy::Mode::none}};
    for (const auto& [mode, group] : single) {
        // Grouping is set through a static call, not on the pane, so it outlasts each round and
        // has to be put back after the loop.
        GroupBy::setCurrent(group);
        pane->hideOverlay();
        pane->setViewMode(mode, false);
        // The lambda captures by reference, which works because the coroutine's locals stay alive
        // in its frame while it waits.
        co_await until(5, [&] { return pane->visibleItems().count() > 0; });
        // Items in the pane don't prove that the view has laid them out, and clickPoint reads
        // on-screen rectangles, hence the extra pause.
        co_await wait(0.6);
        // Clears the selection first; otherwise a file still selected from the round before could
        // pass the check without the click doing anything.
        pane->select({}, false);
        // "list", "list, grouped", "columns"
        const QString which =
            toString(mode) + (group == GroupBy::Mode::none ? QString() : QStringLiteral(", grouped"));
        // Looked up anew in each round, because another mode or grouping can put a different file
        // first.
        const std::optional<FileItem> target = firstFile(pane);
        const std::optional<ClickPoint> point = target ? clickPoint(pane, target->url()) : std::nullopt;
        bool selected = false;
        if (point) {
            click(point->widget, point->at);
            const QUrl url = target->url();
            // The selection may follow only after events are handled, so it's polled for up to 3
            // seconds instead of read right after the click.
            selected = co_await until(3, [&] { return selectsExactly(pane, url); });
            if (!selected)
                diag(QStringLiteral("click %1 at (%2, %3): hit=%4 sel=%5")
                         .arg(toString(mode))
                         .arg(point->at.x())
                         .arg(point->at.y())
                         .arg(QString::fromUtf8(hitAt(*point)),
                              QString::fromUtf8(quoted(selectedNames(pane)))));
        } else {
            // With no point `selected` stays false, so the check below still fails and this line
            // tells why.
            diag(QStringLiteral("no file of the pane is shown where it can be clicked (") + which +
                 QLatin1Char(')'));
        }
        check(QStringLiteral("clicking a file selects it (") + which + QLatin1Char(')'), selected);
    }
    GroupBy::setCurrent(GroupBy::Mode::none);
    pane->setViewMode(ViewMode::list, false);

    // With two panes, a click in the other pane selects there and makes it active.
    if (window->panes().size() != 1) {
        // The toggle below is meant to split. Starting from two panes it would go the other way,
        // so any count but one ends the checks here.
        diag(QStringLiteral("the window has %1 panes").arg(window->panes().size()));
        check(
            QStringLiteral("with two panes, clicking a file in the other pane selects it: the window doesn't "
                           "start from one pane to split"),
            false);
        co_return;
    }
    window->toggleDualPane();
    co_await until(5, [&] { return window->panes().size() == 2; });
    if (window->panes().size() != 2) {
        check(QStringLiteral("the window splits into two panes"), false);
        co_return;
    }
    // QPointers, because a pane can be destroyed during the waits; the loop tests both before it
    // takes raw pointers for a round.
    QPointer<FolderViewController> left = window->panes().at(0);
    QPointer<FolderViewController> right = window->panes().at(1);
    left->setViewMode(ViewMode::list, false);
    right->setViewMode(ViewMode::list, false);
    // The first value says which pane has the focus, the second whether files are grouped. So
    // {true, false} starts in the left pane and clicks in the right one, ungrouped.
    const std::tuple<bool, bool> dual[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto& [fromLeft, grouped] : dual) {
        if (!left || !right) {
            check(
                QStringLiteral("with two panes, clicking a file in the other pane selects it: a pane closed "
                               "before its click"),
                false);
            break;
        }
        FolderViewController* a = fromLeft ? left.data() : right.data();
        FolderViewController* b = fromLeft ? right.data() : left.data();
        GroupBy::setCurrent(grouped ? GroupBy::Mode::kind : GroupBy::Mode::none);
        focusFileView(a);
        // The pane that won't be clicked must be active first. If b already were, the later test
        // for the active pane would hold without any click.
        co_await until(3, [&] { return window->folder() == a; });
        co_await until(5, [&] { return b->visibleItems().count() > 0; });
        co_await wait(0.6);
        b->select({}, false);
        // "right", "left, grouped", …: the pane clicked in
        const QString which = (fromLeft ? QStringLiteral("right") : QStringLiteral("left")) +
                              (grouped ? QStringLiteral(", grouped") : QString());
        const std::optional<FileItem> target = firstFile(b);
        const std::optional<ClickPoint> point = target ? clickPoint(b, target->url()) : std::nullopt;
        bool selected = false;
        if (point) {
            click(point->widget, point->at);
            const QUrl url = target->url();
            // Selection and activation must hold at the same moment: a click that selects the file
            // but leaves the other pane active fails.
            selected =
                co_await until(3, [&] { return b && selectsExactly(b, url) && window->folder() == b; });
            if (!selected && b)
                diag(QStringLiteral("dual: hit=%1 sel=%2 active=%3")
                         .arg(QString::fromUtf8(hitAt(*point)), QString::fromUtf8(quoted(selectedNames(b))),
                              window->folder() == b ? QStringLiteral("true") : QStringLiteral("false")));
        } else {
            diag(QStringLiteral("no file of the other pane is shown where it can be clicked (") + which +
                 QLatin1Char(')'));
        }
        check(QStringLiteral("with two panes, clicking a file in the other pane selects it (") + which +
                  QLatin1Char(')'),
              selected);
    }
    GroupBy::setCurrent(GroupBy::Mode::none);
    // Moves the focus to the left pane before the split is undone, so that the toggle starts from
    // the same active pane whichever round came last.
    if (left) focusFileView(left);
    co_await until(3, [&] { return window->folder() == left; });
    window->toggleDualPane();
    co_await until(5, [&] { return window->panes().size() == 1; });
    // The pane stored at the start may not be the one that remained, so later checks get the
    // window's current one.
    run.pane = window->folder();
}

// Works on the pane from paneUnderTest(), not on run.pane; `run` supplies the root path and the
// scratch list. With no pane or window it returns without reporting a check.
Task<void> startCardScenarios(Run& run) {
    QPointer<FolderViewController> pane = paneUnderTest();
    if (!pane) co_return;
    BrowserWindowController* window = pane->windowController();
    if (!window) co_return;

    // A card that opens a page shows it over Start.
    window->showStart();
    // The click itself is the polled condition: it's repeated while it returns false, and the
    // first success ends the wait.
    const bool placesClicked =
        co_await until(5, [&] { return clickStartCard(window, QStringLiteral("Recent Places")); });
    if (!placesClicked) diag(QStringLiteral("Start shows no Recent Places card where it can be clicked"));
    const bool page = co_await until(5, [&] {
        const auto kind = overlayKind(pane);
        return kind && kind->isTool(QStringLiteral("places"));
    });
    check(QStringLiteral("a Start card opens its page over Start"), page);

    // A folder card leaves Start and runs in the folder.
    if (!pane) co_return;
    // Start or a page may still cover the folder here. It has to go before look() records the
    // state that later steps compare with.
    pane->hideOverlay();
    focusFileView(pane); // its window is the one the user works in
    // Fetched anew on each call, since the pane or its strip may be gone after a wait; null then
    // makes look() return three false values.
    const auto strip = [&]() -> FolderNotesStrip* {
        return pane && pane->extras() ? pane->extras()->notes() : nullptr;
    };
    // What the strip shows: whether it is there, open, and being written in.
    const auto look = [&] {
        FolderNotesStrip* s = strip();
        return s ? std::tuple(!s->isHidden(), FolderNotesStrip::expanded(), s->isEditing())
                 : std::tuple(false, false, false);
    };
    const auto shownBefore = look(); // as the folder showed it, before Start covers it
    window->showStart();
    const bool notes =
        co_await until(5, [&] { return clickStartCard(window, QStringLiteral("Folder Notes")); });
    // It shows the folder again, and the folder's note strip opens or closes there.
    const bool folder = co_await until(5, [&] {
        // The folder counts as shown with no overlay or with the library one. The strip must also
        // differ from before: going from (true, false, false) to (true, true, false) is enough,
        // and closing counts as well as opening.
        const auto kind = overlayKind(pane);
        return pane && (!kind || kind->which == PaneOverlay::Kind::Case::library) && strip() &&
               look() != shownBefore;
    });
    // The values are read again after the timeout, so they tell the state at the end of the wait.
    // Overlay -1 stands for none.
    if (!folder) {
        const auto [shown, open, editing] = look();
        const auto kind = overlayKind(pane);
        diag(QStringLiteral("after the Folder Notes card: overlay %1, strip %2 %3 %4, folder %5, card %6")
                 .arg(kind ? int(kind->which) : -1)
                 .arg(shown)
                 .arg(open)
                 .arg(editing)
                 .arg(strip() && strip()->folder() ? strip()->folder()->toString() : QStringLiteral("none"))
                 .arg(notes ? QStringLiteral("found") : QStringLiteral("missing")));
    }
    check(QStringLiteral("a folder card on Start shows the folder and runs there"), folder);
    // The notes strip as it was: the card once more.
    if (notes && pane && chooseMenuItem(window, QStringLiteral("showStart:"))) {
        // The first click left Start, so Start was reopened for this one. The second click
        // reverses the first, and the wait lets that finish before the next scenario; its result
        // isn't checked.
        co_await until(5, [&] { return clickStartCard(window, QStringLiteral("Folder Notes")); });
        co_await until(5, [&] { return look() == shownBefore; });
    }

    // The Project card as Start shows it: over the root it asks for a code
    // folder first; over a folder with a package.json it is on offer.
    const QString askForCode = L("Open a code folder first (one with git, package.json…)");
    // No visible card gives an empty optional, while a card without detail text gives an empty
    // string; the test for the code folder rejects both.
    const auto projectDetail = [&]() -> std::optional<QString> {
        QWidget* top = window->window();
        if (top)
            for (ToolCard* each : top->findChildren<ToolCard*>())
                if (each->isVisible() && each->title() == QStringLiteral("Project")) return each->detail();
        return std::nullopt;
    };
    // A sibling of the root, not a folder in it: "/tmp/x" gives "/tmp/x-project". That keeps
    // package.json out of the root, which must not count as a code folder.
    const QByteArray code = run.root + "-project";
    // The path is captured by value because the lambda runs on another thread. makeFolders()
    // reports success as 0, and the file is written only after that.
    auto makingCode = offThread([code] {
        return LocalFolder::makeFolders(code) == 0 &&
               AtomicFile::write(FileUrl::joinPath(code, "package.json"), "{}", 0644);
    });
    const bool codeMade = co_await makingCode;
    // Added even when creation failed, so a folder that was made without its file is still on the
    // scratch list.
    run.scratch.append(code);
    auto overRoot = startOver(window, pane, run.root);
    const bool rootShown = co_await overRoot;
    // Polled, since the card's detail may be filled in some time after Start appears.
    const bool askedOverRoot = rootShown && co_await until(10, [&] { return projectDetail() == askForCode; });
    if (!askedOverRoot)
        diag(QStringLiteral("over the root, Project reads ") +
             projectDetail().value_or(QStringLiteral("nothing")));
    auto overCode = startOver(window, pane, code);
    const bool codeShown = codeMade && co_await overCode;
    // Any text other than the request counts as an offer, so this doesn't depend on what the card
    // says about the project.
    const bool offeredInCode = codeShown && co_await until(10, [&] {
                                   const std::optional<QString> detail = projectDetail();
                                   return detail && !detail->isEmpty() && *detail != askForCode;
                               });
    if (!offeredInCode)
        diag(QStringLiteral("in a code folder, Project reads ") +
             projectDetail().value_or(QStringLiteral("nothing")));
    // Both halves are needed: a card that always offers fails over the root, and one that always
    // asks fails in the code folder.
    check(QStringLiteral("Project is offered only in a code folder"), askedOverRoot && offeredInCode);
    if (pane) {
        // Leaves the pane on the root with no overlay, so that what runs next doesn't start in the
        // scratch folder.
        pane->hideOverlay();
        auto back = goPane(pane, FileUrl::fromPath(run.root, true));
        co_await back;
    }
}

} // namespace E2E
