// The Linux desktop's keys in a real browser window: each key goes in as a
// key event to the focused file view (list and icons), through the window's
// menu shortcuts and the pane's own keys, and its effect is checked; and the
// desktop's middle click, as a mouse event on the view.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/NavigationGestures.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderView.h"
#include "Design/KindChips.h"
#include "Design/Modal.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"
#include "Terminal/TerminalDrawer.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrove::Wiring {
void installTabsAndScenes();
}

using namespace kestrove;
using namespace kestrove::test;

namespace {

class DesktopKeys : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    QStringList alerts;
    QString goToFolderText;

    void SetUp() override {
        dir.writeFile("A/one.txt", "1");
        dir.writeFile("A/two.txt", "2");
        dir.writeFile("A/Sub/inner.txt", "i");
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        NavigationGestures::install();
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return PaneAlert::firstButton + 1; // Cancel
        });
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
    }

    void TearDown() override {
        test::answerAlerts({});
        closeWindowsAndForget();
    }

    FolderViewController* pane() const { return window->folder(); }
    QByteArray shown() const { return FileUrl::path(pane()->folder()); }

    // The pane at `folder` (relative to the fixture) with `name` selected and the focus in its view.
    void prepare(const char* folder, const char* name = nullptr) {
        const QUrl url = dir.url(folder, true);
        if (FileUrl::path(pane()->folder()) != FileUrl::path(url)) pane()->goTo(url);
        ASSERT_TRUE(waitFor([&] { return pane()->isListed() && shown() == dir.path(folder); }));
        settle();
        if (name) {
            // A file the test just made shows once the watcher has seen it.
            ASSERT_TRUE(waitFor([&] { return hasItem(name); })) << name;
            pane()->select({urlOf(name)}, true);
            ASSERT_EQ(pane()->selectedURLs().size(), 1) << name;
        } else {
            pane()->clearSelection();
        }
        focus(pane());
        ASSERT_TRUE(QApplication::focusWidget());
        ASSERT_TRUE(pane()->isAncestorOf(QApplication::focusWidget()));
    }

    bool hasItem(const char* name) const {
        for (const FileItem& item : pane()->visibleItems())
            if (item.name == QString::fromUtf8(name)) return true;
        return false;
    }

    // The listed item of that name in the pane.
    QUrl urlOf(const char* name) const {
        for (const FileItem& item : pane()->visibleItems())
            if (item.name == QString::fromUtf8(name)) return item.url();
        ADD_FAILURE() << "no item " << name;
        return {};
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        settle();
    }

    // The Go to Folder dialog's field is read and the dialog closed once it shows.
    void readGoToFolderWhenShown() {
        goToFolderText.clear();
        QTimer::singleShot(50, qApp, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (auto* field = dialog->findChild<QLineEdit*>()) goToFolderText = field->text();
            dialog->reject();
        });
    }
};

TEST_F(DesktopKeys, EachKeyDoesItsCommandInTheListAndIconViews) {
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons}) {
        SCOPED_TRACE(mode == ViewMode::list ? "list" : "icons");
        pane()->setViewMode(mode, false);
        settle();

        // Enter and keypad Enter open the selection.
        for (const Qt::KeyboardModifiers pad :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
            prepare("A", "Sub");
            const bool keypad = pad.testFlag(Qt::KeypadModifier);
            press(keypad ? Qt::Key_Enter : Qt::Key_Return, pad);
            EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A/Sub"); })) << "keypad " << keypad;
        }
        // Backspace and Alt+Up go up.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Backspace, Qt::KeyboardModifiers()},
                                             std::pair{Qt::Key_Up, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
            prepare("A/Sub");
            press(key, modifiers);
            EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A"); })) << "up by " << key;
        }
        // Alt+Left and Alt+Right, then the mouse's back and forward buttons, move through the history.
        prepare("A/Sub");
        prepare("A");
        press(Qt::Key_Left, Qt::AltModifier);
        EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A/Sub"); }));
        focus(pane());
        press(Qt::Key_Right, Qt::AltModifier);
        EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A"); }));
        QWidget* view = QApplication::focusWidget();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) view = area->viewport();
        QTest::mouseClick(view, Qt::BackButton, {}, view->rect().center());
        EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A/Sub"); }));
        QTest::mouseClick(view, Qt::ForwardButton, {}, view->rect().center());
        EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A"); }));

        // F2 renames: in place in the list, in a question in the other views.
        alerts.clear();
        prepare("A", "one.txt");
        press(Qt::Key_F2);
        if (mode == ViewMode::list) {
            EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
            press(Qt::Key_Escape);
        } else {
            EXPECT_EQ(alerts, QStringList{QStringLiteral("Rename \u201Cone.txt\u201D")});
        }

        // Ctrl+A selects everything; Ctrl+H shows hidden files and hides them again.
        prepare("A");
        press(Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(pane()->selectedURLs().size(), 3);
        const bool hidden = Preferences::shared().showHidden();
        press(Qt::Key_H, Qt::ControlModifier);
        EXPECT_NE(Preferences::shared().showHidden(), hidden);
        press(Qt::Key_H, Qt::ControlModifier);
        EXPECT_EQ(Preferences::shared().showHidden(), hidden);

        // Ctrl+F focuses the filter; Ctrl+Alt+F searches this folder from the same field.
        const struct {
            Qt::KeyboardModifiers modifiers;
            SearchScope scope;
        } fields[] = {{Qt::ControlModifier, SearchScope::filter},
                      {Qt::ControlModifier | Qt::AltModifier, SearchScope::folder}};
        for (const auto& field : fields) {
            prepare("A");
            press(Qt::Key_F, field.modifiers);
            EXPECT_EQ(QApplication::focusWidget(), pane()->header()->filter());
            EXPECT_EQ(pane()->header()->scope(), field.scope);
        }
        pane()->header()->setScope(SearchScope::filter);

        // Ctrl+L edits the location in place, starting from the folder shown;
        // Ctrl+Shift+G asks for a folder.
        prepare("A");
        press(Qt::Key_L, Qt::ControlModifier);
        auto* location = pane()->header()->navBar()->findChild<QLineEdit*>(QStringLiteral("locationField"));
        ASSERT_TRUE(location);
        EXPECT_EQ(QApplication::focusWidget(), location);
        QString typed = location->text();
        while (typed.endsWith(u'/'))
            typed.chop(1);
        EXPECT_EQ(typed, QString::fromUtf8(dir.path("A")));
        press(Qt::Key_Escape);
        EXPECT_TRUE(location->isHidden());
        prepare("A");
        readGoToFolderWhenShown();
        press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_FALSE(goToFolderText.isNull());

        // F3 splits and unsplits; F4 shows and hides the terminal drawer.
        prepare("A");
        press(Qt::Key_F3);
        EXPECT_EQ(window->panes().size(), 2);
        focus(window->panes().first());
        press(Qt::Key_F3);
        EXPECT_EQ(window->panes().size(), 1);
        prepare("A");
        press(Qt::Key_F4);
        ASSERT_TRUE(PaneCommands::of(*pane()).terminal().drawer());
        EXPECT_FALSE(PaneCommands::of(*pane()).terminal().drawer()->isHidden());
        CommandRouter::shared().perform(QStringLiteral("toggleDrawer:"));
        EXPECT_TRUE(PaneCommands::of(*pane()).terminal().drawer()->isHidden());
        // With the keys in its shell, F4 closes the drawer too (the shell
        // doesn't get it) and the keys go back to the files; so does the
        // close button of its title bar.
        TerminalDrawer* drawer = PaneCommands::of(*pane()).terminal().drawer();
        const auto keysInDrawer = [drawer] {
            QWidget* focused = QApplication::focusWidget();
            return focused && drawer->isAncestorOf(focused);
        };
        prepare("A");
        press(Qt::Key_F4);
        ASSERT_FALSE(drawer->isHidden());
        ASSERT_TRUE(waitFor(keysInDrawer));
        press(Qt::Key_F4);
        EXPECT_TRUE(drawer->isHidden());
        EXPECT_FALSE(keysInDrawer());
        EXPECT_TRUE(pane()->isAncestorOf(QApplication::focusWidget()));
        press(Qt::Key_F4);
        ASSERT_FALSE(drawer->isHidden());
        ASSERT_TRUE(drawer->closeButton() && drawer->closeButton()->isVisible());
        QTest::mouseClick(drawer->closeButton(), Qt::LeftButton);
        EXPECT_TRUE(drawer->isHidden());
    }
}

// In the list, Ctrl+= and Ctrl+- step the row size of every list (nothing
// past either end) and the View menu names them as rows.
TEST_F(DesktopKeys, SizeKeysStepListRowsAndTheViewMenuNamesThem) {
    UserDefaults::standard().setValue(ListRowSizes::settingKey, 1);
    pane()->setViewMode(ViewMode::list, false);
    settle();
    prepare("A");
    auto* list = dynamic_cast<ListViewController*>(pane()->fileView());
    ASSERT_TRUE(list);
    const auto rowHeight = [&] {
        return list->outlineView()->visualRect(list->outlineView()->model()->index(0, 0)).height();
    };
    const auto menuItem = [&](const QString& command) -> QAction* {
        auto* main = qobject_cast<QMainWindow*>(window->window());
        for (QAction* top : main && main->menuBar() ? main->menuBar()->actions() : QList<QAction*>())
            if (QMenu* menu = top->menu())
                for (QAction* action : menu->actions())
                    if (action->objectName() == command) {
                        Q_EMIT menu->aboutToShow(); // validated as the menu opens
                        return action;
                    }
        return nullptr;
    };
    struct Case {
        Qt::Key key;
        ListRowSize size;
        int height;
        bool biggerOn, smallerOn;
    };
    const QList<Case> cases = {
        {Qt::Key_Equal, ListRowSize::large, 46, false, true},
        {Qt::Key_Equal, ListRowSize::large, 46, false, true}, // past the largest: unchanged
        {Qt::Key_Minus, ListRowSize::medium, 34, true, true},
        {Qt::Key_Minus, ListRowSize::small, 28, true, false},
        {Qt::Key_Minus, ListRowSize::small, 28, true, false}, // past the smallest: unchanged
    };
    for (const Case& c : cases) {
        press(c.key, Qt::ControlModifier);
        EXPECT_EQ(ListRowSizes::current(), c.size) << int(c.key);
        EXPECT_EQ(rowHeight(), c.height);
        QAction* bigger = menuItem(QStringLiteral("biggerIcons:"));
        QAction* smaller = menuItem(QStringLiteral("smallerIcons:"));
        ASSERT_TRUE(bigger && smaller);
        EXPECT_EQ(bigger->text(), QStringLiteral("Bigger Rows"));
        EXPECT_EQ(smaller->text(), QStringLiteral("Smaller Rows"));
        EXPECT_EQ(bigger->isEnabled(), c.biggerOn);
        EXPECT_EQ(smaller->isEnabled(), c.smallerOn);
    }
    UserDefaults::standard().remove(ListRowSizes::settingKey);
}

TEST_F(DesktopKeys, ReturnEndsRenamingInPlaceWithoutOpeningTheItem) {
    pane()->setViewMode(ViewMode::list, false);
    settle();
    prepare("A", "Sub");
    press(Qt::Key_F2);
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Renamed"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return exists(dir.path("A/Renamed")); }));
    settle();
    // The folder was renamed, not opened.
    EXPECT_EQ(shown(), dir.path("A"));
}

// Qt hands Tab to focus moving before a view sees the key: under the
// Commander profile it must still reach the pane and move to the other one.
TEST_F(DesktopKeys, CommanderTabMovesToTheOtherPaneFromEveryViewButNotFromANameBeingEdited) {
    ViewModeKept kept;
    KeyboardProfiles::setCurrent(KeyboardProfile::commander);
    CommandRouter::shared().replaceMenuBar(window->window());
    FolderViewController* first = pane();
    window->toggleDualPane();
    settle();
    ASSERT_EQ(window->panes().size(), 2);
    FolderViewController* second =
        window->panes().at(0) == first ? window->panes().at(1) : window->panes().at(0);
    const auto keysIn = [](FolderViewController* pane) {
        return QApplication::focusWidget() && pane->isAncestorOf(QApplication::focusWidget());
    };
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons, ViewMode::columns}) {
        SCOPED_TRACE(int(mode));
        first->setViewMode(mode, false);
        settle();
        focus(first);
        ASSERT_TRUE(keysIn(first));
        press(Qt::Key_Tab);
        EXPECT_EQ(window->folder(), second);
        EXPECT_TRUE(keysIn(second));
        press(Qt::Key_Tab);
        EXPECT_EQ(window->folder(), first);
        EXPECT_TRUE(keysIn(first));
    }

    first->setViewMode(ViewMode::list, false);
    settle();
    prepare("A", "one.txt");
    press(Qt::Key_F6, Qt::ShiftModifier);
    ASSERT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    press(Qt::Key_Tab);
    EXPECT_EQ(window->folder(), first);
    EXPECT_TRUE(keysIn(first));
}

TEST_F(DesktopKeys, AKindChipNarrowsTheListToItsKindAndASecondClickClearsIt) {
    prepare("A");
    const auto kinds = [&] {
        QSet<bool> folders;
        for (const FileItem& item : pane()->visibleItems())
            folders.insert(item.kind == FileItem::Kind::folder);
        return folders;
    };
    const auto folderChip = [&]() -> KindChip* {
        for (KindChip* chip : pane()->header()->chips()->findChildren<KindChip*>())
            if (chip->category() == Theme::Category::folder && chip->isVisible()) return chip;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return folderChip() != nullptr; }));
    QTest::mouseClick(folderChip(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return kinds() == QSet<bool>{true}; }));
    ASSERT_TRUE(waitFor([&] { return folderChip() != nullptr; }));
    QTest::mouseClick(folderChip(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return kinds() == (QSet<bool>{true, false}); }));
}

TEST_F(DesktopKeys, DeleteTrashesAndShiftDeleteDeletesAfterAsking) {
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons}) {
        SCOPED_TRACE(mode == ViewMode::list ? "list" : "icons");
        pane()->setViewMode(mode, false);
        dir.writeFile("A/gone.txt", "g");
        dir.writeFile("A/asked.txt", "a");
        settle();

        prepare("A", "gone.txt");
        press(Qt::Key_Delete);
        EXPECT_TRUE(waitFor([&] { return !exists(dir.path("A/gone.txt")); }));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();

        // Cancelled, the file stays; answered, it goes.
        ASSERT_TRUE(waitFor([&] { return pane()->visibleItems().size() == 4; }));
        prepare("A", "asked.txt");
        press(Qt::Key_Delete, Qt::ShiftModifier);
        ASSERT_EQ(alerts.size(), 1);
        runFor(100);
        EXPECT_TRUE(exists(dir.path("A/asked.txt")));
        test::answerAlerts([](PaneAlert&) { return PaneAlert::firstButton; });
        prepare("A", "asked.txt");
        press(Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_TRUE(waitFor([&] { return !exists(dir.path("A/asked.txt")); }));
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return PaneAlert::firstButton + 1;
        });
        alerts.clear();
        ASSERT_TRUE(waitFor([&] { return pane()->visibleItems().size() == 3; }));
    }
}

TEST_F(DesktopKeys, TypingANameSelectsItInEveryView) {
    for (const ViewMode mode : allViewModes) {
        SCOPED_TRACE(toString(mode).toStdString());
        pane()->setViewMode(mode, false);
        settle();
        prepare("A", "one.txt");
        // Longer than the type-ahead's pause: each case starts afresh.
        runFor(1100);
        QWidget* typedInto = QApplication::focusWidget();
        QTest::keyClicks(typedInto, QStringLiteral("tw"));
        settle();
        EXPECT_TRUE(waitFor([&] { return pane()->selectedURLs() == QList<QUrl>{urlOf("two.txt")}; }))
            << typedInto->metaObject()->className() << " selected "
            << (pane()->selectedURLs().isEmpty() ? std::string("nothing")
                                                 : pane()->selectedURLs().first().toString().toStdString());
    }
}

// Where the selected item is drawn in the pane's view: the widget it is
// drawn on and the middle of its cell there.
std::pair<QWidget*, QPoint> selectedCell(FolderViewController* pane) {
    FileView* view = pane->fileView();
    if (auto* list = dynamic_cast<ListViewController*>(view)) {
        const QModelIndexList rows = list->outlineView()->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            return {list->outlineView()->viewport(), list->outlineView()->visualRect(rows.first()).center()};
    } else if (auto* icons = dynamic_cast<IconViewController*>(view)) {
        IconCollectionView* grid = icons->collection();
        const QList<IndexPath> cells = grid->selectionIndexPaths();
        if (!cells.isEmpty())
            return {grid->viewport(), grid->viewportPoint(grid->itemRect(cells.first()).center())};
    } else if (auto* columns = dynamic_cast<ColumnViewController*>(view)) {
        ColumnTable* table = columns->table(columns->activeColumn());
        const QModelIndexList rows = table ? table->selectionModel()->selectedIndexes() : QModelIndexList{};
        if (!rows.isEmpty()) return {table->viewport(), table->visualRect(rows.first()).center()};
    }
    return {nullptr, {}};
}

// A middle click on a folder opens it in a new tab behind the pane, which
// stays where it is with its selection; on a file it does nothing.
TEST_F(DesktopKeys, AMiddleClickOpensAFolderInANewTabInEveryView) {
    Wiring::installTabsAndScenes();
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons, ViewMode::columns}) {
        SCOPED_TRACE(toString(mode).toStdString());
        pane()->setViewMode(mode, false);
        settle();
        for (const char* name : {"one.txt", "Sub"}) {
            SCOPED_TRACE(name);
            prepare("A", name);
            const auto [surface, at] = selectedCell(pane());
            ASSERT_TRUE(surface);
            const int tabs = int(window->host()->tabs().size());
            pane()->select({urlOf("two.txt")}, false);
            settle();
            QTest::mouseClick(surface, Qt::MiddleButton, Qt::NoModifier, at);
            settle();
            const bool folder = std::strcmp(name, "Sub") == 0;
            if (folder)
                ASSERT_TRUE(waitFor([&] { return int(window->host()->tabs().size()) == tabs + 1; }));
            else
                runFor(300);
            EXPECT_EQ(int(window->host()->tabs().size()), tabs + (folder ? 1 : 0));
            EXPECT_EQ(shown(), dir.path("A"));
            EXPECT_EQ(pane()->selectedURLs(), QList<QUrl>{urlOf("two.txt")});
            if (folder) {
                BrowserWindowController* opened = window->host()->tabs().last();
                EXPECT_EQ(FileUrl::path(opened->folder()->folder()), dir.path("A/Sub"));
                opened->close();
                ASSERT_TRUE(waitFor([&] { return int(window->host()->tabs().size()) == tabs; }));
            }
        }
    }
}

// Escape drops the selection in each view; a second Escape has nothing to drop.
TEST_F(DesktopKeys, EscapeDropsTheSelectionInEveryView) {
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons, ViewMode::columns}) {
        SCOPED_TRACE(toString(mode).toStdString());
        pane()->setViewMode(mode, false);
        settle();
        prepare("A", "one.txt");
        press(Qt::Key_A, Qt::ControlModifier);
        ASSERT_EQ(pane()->selectedURLs().size(), 3);
        press(Qt::Key_Escape);
        EXPECT_TRUE(pane()->selectedURLs().isEmpty());
        EXPECT_EQ(shown(), dir.path("A"));
    }
}

// PageDown and PageUp move the selection a screenful in the list and the
// icons, Shift with them extends it, and they stop at the first row.
TEST_F(DesktopKeys, PageKeysMoveTheSelectionAScreenful) {
    for (int i = 0; i < 80; ++i)
        dir.writeFile(QByteArray("A/Many/file") + QByteArray::number(100 + i) + ".txt", "m");
    window->window()->resize(900, 600);
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons}) {
        SCOPED_TRACE(toString(mode).toStdString());
        pane()->setViewMode(mode, false);
        settle();
        prepare("A/Many", "file100.txt");
        const auto position = [&] {
            const QList<QUrl> selected = pane()->selectedURLs();
            const VisibleItems& items = pane()->visibleItems();
            for (int i = 0; i < int(items.size()); ++i)
                if (!selected.isEmpty() && items.at(i).url() == selected.last()) return i;
            return -1;
        };
        press(Qt::Key_PageDown);
        const int down = position();
        EXPECT_GT(down, 1);
        EXPECT_LT(down, 79);
        EXPECT_EQ(pane()->selectedURLs().size(), 1);
        press(Qt::Key_PageDown, Qt::ShiftModifier);
        EXPECT_GT(position(), down);
        EXPECT_GT(pane()->selectedURLs().size(), 2);
        for (int i = 0; i < 5; ++i)
            press(Qt::Key_PageUp);
        EXPECT_EQ(position(), 0);
        EXPECT_EQ(pane()->selectedURLs().size(), 1);
    }
}

// Back to a folder that holds the one left selects the folder that was
// entered from it, as going up does: a folder entered by Return, and the
// folder on the way down when the one left was deeper.
TEST_F(DesktopKeys, GoingBackToTheFolderAboveSelectsTheFolderThatWasEntered) {
    dir.writeFile("A/Sub/Deep/x.txt", "x");
    for (const ViewMode mode : {ViewMode::list, ViewMode::icons, ViewMode::columns}) {
        SCOPED_TRACE(toString(mode).toStdString());
        pane()->setViewMode(mode, false);
        settle();
        prepare("A", "Sub");
        press(Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return shown() == dir.path("A/Sub"); }));
        focus(pane());
        press(Qt::Key_Left, Qt::AltModifier);
        ASSERT_TRUE(waitFor([&] { return shown() == dir.path("A") && pane()->selectedURLs().size() == 1; }));
        EXPECT_EQ(pane()->selectedURLs().first().adjusted(QUrl::StripTrailingSlash), dir.url("A/Sub"));

        prepare("A");
        pane()->goTo(dir.url("A/Sub/Deep", true));
        ASSERT_TRUE(waitFor([&] { return shown() == dir.path("A/Sub/Deep") && pane()->isListed(); }));
        focus(pane());
        press(Qt::Key_Left, Qt::AltModifier);
        ASSERT_TRUE(waitFor([&] { return shown() == dir.path("A") && pane()->selectedURLs().size() == 1; }));
        EXPECT_EQ(pane()->selectedURLs().first().adjusted(QUrl::StripTrailingSlash), dir.url("A/Sub"));
    }
}

// Ctrl+L turns the breadcrumbs into a field: a path typed there (relative
// to the folder, with ~, completed with Tab) is shown in the pane; Esc or
// leaving the field gives the crumbs back and the keys to the files; a path
// that leads nowhere is named in a warning.
TEST_F(DesktopKeys, CtrlLEditsTheLocationInPlace) {
    pane()->setViewMode(ViewMode::list, false);
    HeaderView* header = pane()->header();
    auto* field = header->navBar()->findChild<QLineEdit*>(QStringLiteral("locationField"));
    ASSERT_TRUE(field);
    const auto editing = [&] { return !field->isHidden(); };
    const auto edit = [&] {
        prepare("A");
        press(Qt::Key_L, Qt::ControlModifier);
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_TRUE(header->crumbs()->isHidden());
        EXPECT_EQ(field->selectedText(), field->text());
    };
    const struct {
        QString typed;
        QByteArray shows;
    } paths[] = {
        {QStringLiteral("Sub"), dir.path("A/Sub")},
        {QString::fromUtf8(dir.path("A/Sub")), dir.path("A/Sub")},
        {QStringLiteral("~"), SupportPaths::home()},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.typed.toStdString());
        edit();
        QTest::keyClicks(field, path.typed);
        press(Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return shown() == path.shows; }));
        EXPECT_FALSE(editing());
        EXPECT_FALSE(header->crumbs()->isHidden());
        EXPECT_TRUE(pane()->isAncestorOf(QApplication::focusWidget()));
    }

    // Tab completes the folder's name.
    edit();
    QTest::keyClicks(field, QStringLiteral("Su"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(waitFor([&] { return field->text() == QStringLiteral("Sub/"); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(editing());
    EXPECT_EQ(shown(), dir.path("A"));
    EXPECT_TRUE(pane()->isAncestorOf(QApplication::focusWidget()));

    // Leaving the field ends it too.
    edit();
    focus(pane());
    EXPECT_FALSE(editing());

    alerts.clear();
    edit();
    QTest::keyClicks(field, QStringLiteral("Missing"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("The folder can't be found.")});
    EXPECT_EQ(shown(), dir.path("A"));
}

// Backspace goes up wherever the focus is in the window (the sidebar here),
// except in a text field and on a page laid over the pane.
TEST_F(DesktopKeys, BackspaceGoesUpAlsoFromTheSidebar) {
    prepare("A/Sub");
    QWidget* sidebar = window->split()->widget(0);
    ASSERT_TRUE(sidebar);
    QWidget* rows = nullptr;
    for (QWidget* child : sidebar->findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus && !qobject_cast<QLineEdit*>(child) && child->isVisible()) {
            rows = child;
            break;
        }
    ASSERT_TRUE(rows);
    rows->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), rows);
    press(Qt::Key_Backspace);
    EXPECT_TRUE(waitFor([&] { return shown() == dir.path("A"); }));

    // Typed into the filter field it edits the text.
    prepare("A/Sub");
    pane()->header()->filter()->setFocus();
    QTest::keyClicks(pane()->header()->filter(), QStringLiteral("ab"));
    press(Qt::Key_Backspace);
    EXPECT_EQ(pane()->header()->filter()->text(), QStringLiteral("a"));
    EXPECT_EQ(shown(), dir.path("A/Sub"));
    pane()->header()->filter()->clear();
}

// In the Linux profile no menu item shows a key the desktop takes or a
// Mac-style chord, and no two items of the window share one (a shared key
// fires neither); a file's context menu shows the same keys as the menu bar.
TEST_F(DesktopKeys, EveryMenuKeyIsALinuxKeyOfOneItem) {
    auto* main = qobject_cast<QMainWindow*>(window->window());
    ASSERT_TRUE(main && main->menuBar());
    QHash<QKeySequence, QString> owners;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (QMenu* menu = action->menu()) {
                walk(menu->actions());
                continue;
            }
            const QKeySequence key = action->shortcut();
            if (key.isEmpty()) continue;
            const std::string name = action->text().toStdString() + " " + key.toString().toStdString();
            EXPECT_FALSE(KeyboardProfiles::isDesktopKey(key)) << name;
            EXPECT_NE(key, QKeySequence(Qt::CTRL | Qt::Key_Backspace)) << name;
            EXPECT_FALSE(owners.contains(key)) << name << " and " << owners.value(key).toStdString();
            owners.insert(key, action->text());
        }
    };
    walk(main->menuBar()->actions());
    walk(main->actions());

    prepare("A", "one.txt");
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane()->selectedItems(), pane()));
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions()) {
        if (action->menu() || action->shortcut().isEmpty()) continue;
        EXPECT_FALSE(KeyboardProfiles::isDesktopKey(action->shortcut())) << action->text().toStdString();
        EXPECT_NE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace))
            << action->text().toStdString();
    }
    const auto shortcutOf = [&](const char* id) {
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(id)) return action->shortcut();
        ADD_FAILURE() << id;
        return QKeySequence();
    };
    EXPECT_EQ(shortcutOf("moveToTrash:"), QKeySequence(Qt::Key_Delete));
}

// Files dropped from another program: on KDE a drop without keys asks with
// Move / Copy / Link / Cancel; elsewhere the same-disk rule moves them.
// Either way the change goes through the operation centre and can be undone.
TEST_F(DesktopKeys, ADropFromAnotherProgramAsksOnKdeAndCanBeUndone) {
    pane()->setViewMode(ViewMode::list, false);
    prepare("A");
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    OperationCenter& center = OperationCenter::shared();
    center.undoManager().clear();
    auto* list = dynamic_cast<ListViewController*>(pane()->fileView());
    ASSERT_TRUE(list);
    QWidget* viewport = list->outlineView()->viewport();
    // No drag of this program runs: the drop comes from elsewhere.
    const auto dropFromElsewhere = [&](const char* name) {
        QMimeData data;
        data.setUrls({dir.url(QByteArray("Out/") + name)});
        const QPointF at(viewport->width() / 2.0, viewport->height() - 5.0);
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        settle();
    };
    const auto dropMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };

    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    for (const char* name : {"copied.txt", "kept.txt"})
        dir.writeFile(QByteArray("Out/") + name, "x");
    dropFromElsewhere("copied.txt");
    QMenu* menu = dropMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), QStringLiteral("dropMenu"));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text().section(u'\t', 0, 0));
    EXPECT_EQ(titles, (QStringList{"Move Here", "Copy Here", "Link Here", "-", "Cancel"}));
    menu->actions().at(1)->trigger();
    menu->close();
    EXPECT_TRUE(waitFor([&] { return exists(dir.path("A/copied.txt")); }));
    EXPECT_TRUE(exists(dir.path("Out/copied.txt")));
    EXPECT_TRUE(waitFor([&] { return center.canUndo(); }));

    // Cancel leaves everything where it was.
    dropFromElsewhere("kept.txt");
    menu = dropMenu();
    ASSERT_TRUE(menu);
    menu->actions().last()->trigger();
    menu->close();
    runFor(300);
    EXPECT_FALSE(exists(dir.path("A/kept.txt")));
    EXPECT_TRUE(exists(dir.path("Out/kept.txt")));

    // Elsewhere the same disk means a move, undone by Undo.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    center.undoManager().clear();
    dropFromElsewhere("kept.txt");
    EXPECT_FALSE(dropMenu());
    EXPECT_TRUE(waitFor([&] { return exists(dir.path("A/kept.txt")) && !exists(dir.path("Out/kept.txt")); }));
    EXPECT_TRUE(waitFor([&] { return center.canUndo(); }));
    waitForUndoStep(center, [&] { center.performUndo(); });
    EXPECT_TRUE(exists(dir.path("Out/kept.txt")));
    if (desktop.isNull())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    center.undoManager().clear();
}

} // namespace
