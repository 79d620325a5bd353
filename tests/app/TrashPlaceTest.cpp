// The Trash place in a real browser window: the sidebar's row opens every
// Trash of the user with where each item came from and when it was deleted;
// Put Back's key and Empty Trash go through the operation centre.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "Browser/ListView/ListColumns.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarOutline.h"
#include "Support/Format.h"
#include "Support/KeyboardProfile.h"
#include "Support/TrashPlace.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Moves files from a temporary folder into the user's home Trash and checks what a browser window
// then shows and does with them. A test writes under docs, trashes through TrashCan without
// involving the window, then lets the pane list the Trash and compares the listing with the disk.
// The counts it waits for are exact, so the fixture clears the home Trash before and after.
// Listing and operations finish through the event loop, so each step waits for its result before
// the next one reads it. Alerts get the fixture's answer; the Empty Trash question is answered by
// the test that raises it.
QByteArray homeTrash() {
    return FreedesktopTrash::currentUser().homeTrash;
}

class TrashPlaceWindow : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    QStringList alerts;
    // Read at the moment an alert comes up, not when the handler is installed, so a test can
    // change it between steps. It counts up from firstButton: firstButton + 2 presses the third
    // button.
    int answer = PaneAlert::firstButton; // the alerts' answer

    void SetUp() override {
        emptyHomeTrash();
        dir.makeFolder("docs");
        test::standInMenus([](FolderViewController* pane, const QList<FileItem>& items) {
            return ContextMenu::build(items, pane);
        });
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return answer;
        });
        window = BrowserWindowController::open(dir.url("docs", true));
        window->window()->resize(1000, 675);
        window->window()->show();
        settle();
    }

    void TearDown() override {
        test::answerAlerts({});
        // The Empty Trash test installs a handler that refers to its own local variables. They are
        // gone by now, so the handler has to go before the windows close.
        AppCommands::shared().services().ask = {};
        closeWindowsAndForget();
        emptyHomeTrash();
    }

    // Removes the whole directory, files and info records together, so no record is left without
    // its item. The next item trashed needs the folders made anew, which is why openTrash goes to
    // the place again.
    static void emptyHomeTrash() { test::removeTree(homeTrash()); }

    FolderViewController* pane() const { return window->folder(); }

    // Sends a fixture file to the system Trash; its place there.
    QByteArray trash(const QByteArray& relative) {
        // The result is the item's path inside the Trash, whose last part can differ from the name
        // in relative when that name was already in use there.
        return FileUrl::path(TrashCan::system().trash(dir.url(relative)));
    }

    // All three conditions matter: without isListed, a count of 0 could match a pane that has not
    // read the folder yet, and without isPlace, an ordinary folder with as many items would pass.
    bool showsTrashWith(int count) const {
        return TrashPlace::isPlace(pane()->folder()) && pane()->isListed() &&
               pane()->visibleItems().size() == count;
    }

    // Compares FileItem::name, not the text the view displays, and gives the first match by value.
    // An absent name gives nullopt, which callers assert on before they use the item.
    std::optional<FileItem> itemNamed(const QString& name) const {
        for (const FileItem& item : pane()->visibleItems())
            if (item.name == name) return item;
        return std::nullopt;
    }

    // Opens the Trash place afresh (its folders may have been made again).
    void openTrash(int count) {
        pane()->goTo(TrashPlace::url());
        // ASSERT_TRUE returns from the function it stands in, so this helper and putBack must stay
        // void, and a failure here ends the helper without ending the test that called it.
        ASSERT_TRUE(waitFor([&] { return showsTrashWith(count); }));
        settle();
    }

    // Selects the items of the Trash with these names and presses Put Back's key in the view.
    // Edit › Put Back (no key in the Linux profile) with the items selected.
    void putBack(const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names) {
            const std::optional<FileItem> item = itemNamed(name);
            ASSERT_TRUE(item) << name.toStdString();
            urls.append(item->url());
        }
        pane()->select(urls, true);
        // The keyboard focus is put inside the pane before the command is sent, and the next line
        // makes sure it arrived there.
        focus(pane());
        ASSERT_TRUE(pane()->isAncestorOf(QApplication::focusWidget()));
        // Sent by the command's name through the router, so no key event is involved. A false
        // result means that nothing performed it.
        ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("putBack:")));
        // Callers read the restored files as soon as this returns, so the operation must have
        // ended first.
        ASSERT_TRUE(waitFor([] { return OperationCenter::shared().running() == 0; }));
        settle();
    }
};

} // namespace

TEST_F(TrashPlaceWindow, TheSidebarRowShowsEachItemWithWhereItCameFromAndWhenItWasDeleted) {
    dir.writeFile("docs/a.txt", "a");
    dir.writeFile("docs/deeper/b.txt", "b");
    trash("docs/a.txt");
    trash("docs/deeper/b.txt");
    pane()->setViewMode(ViewMode::list, false);
    settle();
    auto* header = window->window()->findChild<QHeaderView*>(QStringLiteral("ListHeader"));
    ASSERT_TRUE(header);
    // Taken before the Trash is opened, because the place shows this column whatever the user
    // chose. The same value is expected once the pane has left.
    const bool addedHidden = header->isSectionHidden(ListOutlineModel::added);

    auto* sidebar = window->content()->findChild<SidebarController*>();
    ASSERT_TRUE(sidebar);
    QModelIndex row;
    // The rows are searched again on each poll, since the sidebar may not be filled at first. A
    // row counts only if both its address and its title match; until then the index stays invalid
    // and the wait goes on.
    ASSERT_TRUE(waitFor([&] {
        const QList<SidebarSection>& sections = sidebar->sections();
        for (int s = 0; s < sections.size(); ++s)
            for (int r = 0; r < sections.at(s).items.size(); ++r)
                if (sections.at(s).items.at(r).url == TrashPlace::url() &&
                    sections.at(s).items.at(r).title == u"Trash")
                    row = sidebar->outline()->indexOf(s, r);
        return row.isValid();
    }));
    const QRect rect = sidebar->outline()->visualRect(row);
    ASSERT_TRUE(rect.isValid());
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // outline itself.
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(waitFor([&] { return showsTrashWith(2); }));
    settle();
    EXPECT_EQ(pane()->session().title(), QStringLiteral("Trash"));

    // Asks the model at each call, so the same lambda reads the Trash's titles here and the
    // ordinary ones after the pane has moved on.
    const auto title = [&](int section) {
        return header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    EXPECT_EQ(title(ListOutlineModel::location), QStringLiteral("Original Location"));
    EXPECT_EQ(title(ListOutlineModel::added), QStringLiteral("Date Deleted"));
    EXPECT_FALSE(header->isSectionHidden(ListOutlineModel::location));
    EXPECT_FALSE(header->isSectionHidden(ListOutlineModel::added));
    for (const auto& [name, folder] : {std::pair{"a.txt", "docs"}, std::pair{"b.txt", "docs/deeper"}}) {
        SCOPED_TRACE(name);
        const std::optional<FileItem> item = itemNamed(QString::fromLatin1(name));
        ASSERT_TRUE(item);
        EXPECT_EQ(ListColumns::text(*item, ListOutlineModel::location),
                  ListColumns::abbreviatedFolder(dir.url(folder, true)));
        ASSERT_TRUE(item->added.has_value());
        // Two minutes leave room for a slow run and for a date kept in whole seconds, yet a time
        // zone mixed up by one hour, 3600 seconds, still fails.
        EXPECT_LT(std::abs(item->added->secondsSince(Date::now())), 120.0);
    }

    // Elsewhere the columns are as the user left them.
    pane()->goTo(dir.url("docs", true));
    ASSERT_TRUE(waitFor([&] { return pane()->isListed() && !TrashPlace::isPlace(pane()->folder()); }));
    settle();
    EXPECT_EQ(title(ListOutlineModel::added), QStringLiteral("Date Added"));
    EXPECT_TRUE(header->isSectionHidden(ListOutlineModel::location));
    EXPECT_EQ(header->isSectionHidden(ListOutlineModel::added), addedHidden);

    // Nothing is made or pasted in the Trash.
    openTrash(2);
    // Only validate is called, so none of these commands runs and the two items stay as they are.
    for (const char* command : {"newFolder:", "newTextFile:", "paste:", "renameSelection:", "duplicate:"})
        EXPECT_FALSE(pane()->validate(QString::fromLatin1(command), nullptr)) << command;
}

// Two "budget.csv" from two folders are kept apart in the Trash under names
// of its own; each is shown by the name it gets back when put back.
TEST_F(TrashPlaceWindow, ItemsShowTheNameTheyGetBackWhenPutBack) {
    dir.writeFile("docs/budget.csv", "1");
    dir.writeFile("docs/old/budget.csv", "2");
    const QByteArray first = trash("docs/budget.csv");
    const QByteArray second = trash("docs/old/budget.csv");
    // The precondition of the test: both files were called budget.csv, and if the Trash had kept
    // that name for both there would be nothing to translate back.
    ASSERT_NE(FileUrl::lastPathComponent(first), FileUrl::lastPathComponent(second));
    pane()->setViewMode(ViewMode::list, false);
    openTrash(2);
    auto* list = window->window()->findChild<QAbstractItemView*>(QStringLiteral("ListView"));
    ASSERT_TRUE(list);
    QStringList shown;
    // Reads the text the list's model supplies for display, so the view itself is checked and not
    // only the formatter used in the loop below.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shown.append(list->model()->index(row, ListOutlineModel::name).data().toString());
    EXPECT_EQ(shown, (QStringList{"budget.csv", "budget.csv"}));
    for (const FileItem& item : pane()->visibleItems())
        EXPECT_EQ(Format::displayName(item), QStringLiteral("budget.csv"));

    // Elsewhere a name is its own.
    pane()->goTo(dir.url("docs", true));
    ASSERT_TRUE(waitFor([&] { return pane()->isListed() && !TrashPlace::isPlace(pane()->folder()); }));
    dir.writeFile("docs/budget 2.csv", "3");
    // Made from its address without waiting for the pane to list it. The " 2" belongs to this
    // file's real name, so it must stay in what is shown.
    std::optional<FileItem> here = FileItem::make(dir.url("docs/budget 2.csv"));
    ASSERT_TRUE(here);
    EXPECT_EQ(Format::displayName(*here), QStringLiteral("budget 2.csv"));
}

// A link whose target is gone once it is in the Trash (a relative one) is
// marked as broken, in its kind and its icon; one that still reaches its
// target is a link like any other.
TEST_F(TrashPlaceWindow, ABrokenLinkIsMarkedAsBroken) {
    dir.writeFile("docs/budget.csv", "1");
    // A relative target is looked up from the folder holding the link. In docs it finds
    // docs/budget.csv; inside the Trash it looks for a budget.csv beside itself, and that file was
    // never trashed.
    ASSERT_EQ(::symlink("budget.csv", dir.path("docs/relative.csv").constData()), 0);
    ASSERT_EQ(::symlink(dir.path("docs/budget.csv").constData(), dir.path("docs/absolute.csv").constData()), 0);
    trash("docs/relative.csv");
    trash("docs/absolute.csv");
    pane()->setViewMode(ViewMode::list, false);
    openTrash(2);
    const std::optional<FileItem> broken = itemNamed(QStringLiteral("relative.csv"));
    const std::optional<FileItem> whole = itemNamed(QStringLiteral("absolute.csv"));
    ASSERT_TRUE(broken && whole);
    EXPECT_EQ(Format::kindText(*broken), QStringLiteral("Broken link"));
    EXPECT_EQ(Format::kindText(*whole), QStringLiteral("Link to CSV document"));
    // QIcon has no comparison of its own, so both icons are drawn at 32 by 32 and their pixels
    // compared.
    EXPECT_NE(Format::icon(*broken).pixmap(32, 32).toImage(), Format::icon(*whole).pixmap(32, 32).toImage());
    auto* list = window->window()->findChild<QAbstractItemView*>(QStringLiteral("ListView"));
    ASSERT_TRUE(list);
    QStringList kinds;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        kinds.append(list->model()->index(row, ListOutlineModel::kind).data().toString());
    EXPECT_TRUE(kinds.contains(QStringLiteral("Broken link"))) << kinds.join(u'|').toStdString();
}

TEST_F(TrashPlaceWindow, PutBackRecreatesAMissingFolderAndAsksWhenTheNameIsTaken) {
    // A folder that is gone comes back with the item; undo sends it to the Trash again.
    dir.writeFile("docs/gone/c.txt", "c");
    trash("docs/gone/c.txt");
    // rmdir removes only an empty directory, so its success also shows that c.txt really left the
    // folder.
    ASSERT_EQ(::rmdir(dir.path("docs/gone").constData()), 0);
    openTrash(1);
    putBack({QStringLiteral("c.txt")});
    EXPECT_EQ(test::readFile(dir.path("docs/gone/c.txt")), "c");
    // Putting an item back must take its info record along; one left behind would describe a file
    // that is no longer in the Trash.
    EXPECT_TRUE(test::namesIn(homeTrash() + "/info").isEmpty());
    // No goTo here: the open pane has to notice the change by itself.
    ASSERT_TRUE(waitFor([&] { return showsTrashWith(0); }));
    ASSERT_TRUE(OperationCenter::shared().canUndo());
    test::undoStep(OperationCenter::shared());
    EXPECT_FALSE(test::exists(dir.path("docs/gone/c.txt")));
    ASSERT_TRUE(waitFor([&] { return showsTrashWith(1); }));

    // A name that is taken asks, as a transfer does.
    struct Case {
        const char* what;
        int button; // Keep Both, Stop, Replace, Skip
        QByteArray atOriginal;
        QByteArray beside; // "docs/n 2.txt"
        // Counts keep.txt too. Keep both leaves just that one. Skip leaves it and the item that
        // was not put back. Replace also leaves 2: the item is back in docs, so the second place
        // goes to the file it displaced.
        int leftInTrash;
    };
    const QList<Case> cases{
        {"keep both", 0, "new", "trashed", 1},
        {"replace", 2, "trashed", {}, 2},
        {"skip", 3, "new", {}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyHomeTrash();
        // A new name for each case, n1.txt to n3.txt, keeps the files an earlier case left in docs
        // from causing a conflict or passing for a result.
        const QByteArray name = "n" + QByteArray::number(++n) + ".txt";
        dir.writeFile("docs/" + name, "trashed");
        trash("docs/" + name);
        // Written only after the first file went to the Trash, so the old place is taken by
        // different content and readFile can tell which of the two won.
        dir.writeFile("docs/" + name, "new");
        // Another item, so that what is left shows in the listing.
        dir.writeFile("docs/keep.txt", "k");
        trash("docs/keep.txt");
        openTrash(2);
        alerts.clear();
        answer = PaneAlert::firstButton + c.button;
        putBack({QString::fromLatin1(name)});
        EXPECT_EQ(alerts,
                  QStringList{QStringLiteral("An item named \u201C%1\u201D already exists in this location.")
                                  .arg(QString::fromLatin1(name))});
        EXPECT_EQ(test::readFile(dir.path("docs/" + name)), c.atOriginal);
        const QByteArray beside = dir.path("docs/n" + QByteArray::number(n) + " 2.txt");
        // A null beside means that no second file may exist. In the first case n1.txt keeps "new"
        // and the item comes back as "n1 2.txt" with "trashed".
        EXPECT_EQ(test::exists(beside), !c.beside.isNull());
        if (!c.beside.isNull()) {
            EXPECT_EQ(test::readFile(beside), c.beside);
        }
        EXPECT_TRUE(waitFor([&] { return showsTrashWith(c.leftInTrash); }));
    }
    answer = PaneAlert::firstButton;
}

TEST_F(TrashPlaceWindow, EmptyTrashFromTheTrashsMenuAsksFirst) {
    dir.writeFile("docs/a.txt", "a");
    dir.writeFile("docs/folder/b.txt", "b");
    trash("docs/a.txt");
    // A folder goes to the Trash as one item with b.txt inside it, so the listing shows 2 items.
    trash("docs/folder");
    openTrash(2);
    QStringList asked;
    int reply = 1; // Cancel
    AppCommands::shared().services().ask = [&](const OperationCenter::Question& q) {
        asked.append(q.message);
        return reply;
    };
    const auto emptyFromMenu = [&] {
        // The caller owns the menu that contextMenu returns. The empty list asks for the menu of
        // the place itself, with no item under it.
        std::unique_ptr<QMenu> menu(pane()->contextMenu({}));
        ASSERT_TRUE(menu);
        QAction* empty = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().section(u'\t', 0, 0) == QStringLiteral("Empty Trash…")) empty = action;
        ASSERT_TRUE(empty);
        // The menu is never shown, so the signal is sent by hand to let anything that updates the
        // actions on opening run before isEnabled is read. A disabled action would ignore trigger.
        Q_EMIT menu->aboutToShow();
        ASSERT_TRUE(empty->isEnabled());
        empty->trigger();
    };
    emptyFromMenu();
    ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
    settle();
    // Cancel must leave both items; settle comes first so that a deletion started by mistake has a
    // chance to show.
    EXPECT_EQ(test::namesIn(homeTrash() + "/files").size(), 2);

    reply = 0; // Empty Trash
    emptyFromMenu();
    // Waiting for the second question proves that the first answer was not remembered and used
    // again.
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return test::namesIn(homeTrash() + "/files").isEmpty(); }));
    EXPECT_TRUE(waitFor([] { return OperationCenter::shared().running() == 0; }));
    EXPECT_TRUE(test::namesIn(homeTrash() + "/info").isEmpty());
    EXPECT_TRUE(waitFor([&] { return showsTrashWith(0); }));
}
