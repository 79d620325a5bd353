/*
 * Drives panes over real temporary folders and checks what a user would notice: status text,
 * empty-state title, visible items, selection and current folder. Listings arrive through the
 * event loop, so a test usually waits with `listed` or `waitFor` before it reads the pane.
 * Programs, tabs and alerts are caught by recorders placed in the pane services. Preferences, the
 * keyboard profile and the application's services are shared by the whole process, so a test that
 * changes them has to think of the tests after it. The PaneServices tests near the end check which
 * set of services a pane asks and how long the shell's wiring lasts.
 */
#include "Browser/Pane/FolderViewController.h"

#include "App/CommandRouter.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "OperationChangesTestSupport.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Support/KeyboardProfile.h"
#include "Support/ViewSettings.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

QString statusOf(FolderViewController& pane) {
    return pane.findChild<QLabel*>(QStringLiteral("StatusLine"))->text();
}

// The empty-state title, or empty when the note is hidden.
QString emptyTitle(FolderViewController& pane) {
    // isHidden() reports the widget's own hidden flag. isVisible() would not do, because it is
    // false for every child of a pane that has not been shown, and many tests here do not show
    // theirs.
    if (pane.findChild<QWidget*>(QStringLiteral("EmptyState"))->isHidden()) return {};
    return pane.findChild<QLabel*>(QStringLiteral("EmptyStateTitle"))->text();
}

bool listed(FolderViewController& pane) {
    return waitFor([&] { return pane.isListed(); });
}

QUrl folderOf(const FolderViewController& pane) {
    // QUrl counts a trailing slash as a difference, so `…/f/` and `…/f` are unequal. Stripping it
    // lets a pane's folder be compared with a plain dir.url("f").
    return pane.folder().adjusted(QUrl::StripTrailingSlash);
}

// Hands the event straight to handleKey, so neither focus nor a shown window is needed. The result
// says whether the pane took the key; false leaves it to the view.
bool press(FolderViewController& pane, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return pane.handleKey(&event);
}

// Opening hooks that record instead of starting programs or tabs.
struct Opened {
    // The hooks capture `this`, so the recorder must stay in place while they are installed. Tests
    // declare it before the pane, which makes the pane go first and the hooks last longer.
    Opened() {
        test::standInDesktop([this](const QUrl& url) { files.append(url); });
        test::standInTabs([this](const QUrl& url, FolderViewController*) { tabs.append(url); });
        test::standInAlerts([this](const QString& title, const QString&) { alerts.append(title); });
    }
    // Empties the three slots rather than restoring what they held, so that no hook can reach the
    // lists once they are gone.
    ~Opened() {
        test::standInDesktop(nullptr);
        test::standInTabs(nullptr);
        test::standInAlerts(nullptr);
    }
    QList<QUrl> files, tabs;
    QStringList alerts;
};

bool has(const FolderViewController& pane, const QString& name) {
    for (const FileItem& item : pane.visibleItems())
        if (item.name == name) return true;
    return false;
}

// A missing name records a failure without stopping the test, which then carries on with a
// default-made item.
FileItem itemAt(const FolderViewController& pane, const QString& name) {
    for (const FileItem& item : pane.visibleItems())
        if (item.name == name) return item;
    ADD_FAILURE() << "no item " << name.toStdString();
    return {};
}

} // namespace

TEST(Pane, TheStatusLineCountsItemsAndTheSelection) {
    test::TempDir dir;
    dir.writeFile("f/one.txt", "12345");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(statusOf(pane).startsWith(QStringLiteral("1 item")));
    // Together with one.txt these make 1200 items, enough for a locale's digit grouping to show in
    // the count. The pane is not told to reload; it has to notice the files itself.
    for (int i = 0; i < 1199; ++i)
        dir.writeFile("f/n" + QByteArray::number(i), "1");
    ASSERT_TRUE(waitFor([&] { return pane.visibleItems().size() == 1200; }));
    pane.select({dir.url("f/one.txt"), dir.url("f/n1"), dir.url("f/n2")}, false);
    // The number is formatted by the same locale rules the status line should follow, for example
    // 1,200 in US English, so the test does not depend on the machine's language.
    const QString expected = QStringLiteral("3 of %1 selected").arg(QLocale().toString(1200));
    EXPECT_TRUE(statusOf(pane).startsWith(expected)) << statusOf(pane).toStdString();
    // one.txt holds 5 bytes, n1 and n2 hold 1 each: 5 + 1 + 1 = 7.
    EXPECT_TRUE(statusOf(pane).contains(QStringLiteral("7 bytes")));
}

TEST(Pane, APlaceThatCannotBeShownSaysWhyInsteadOfLookingEmpty) {
    test::TempDir dir;
    dir.writeFile("file.txt");
    dir.makeFolder("empty");
    // Written before the permissions are taken away: with mode 0 on the folder, an ordinary user
    // could no longer create a file in it.
    dir.writeFile("locked/x");
    ::chmod(dir.path("locked").constData(), 0);
    struct Case {
        const char* what;
        QByteArray path;
        QString title;
        // Root can read a folder whatever its permission bits say, so the locked case would not
        // fail as expected there and is skipped.
        bool needsNonRoot;
    };
    const QList<Case> cases = {
        {"a vanished folder", "vanished", QStringLiteral("This folder can't be read"), false},
        {"a file", "file.txt", QStringLiteral("This folder can't be read"), false},
        {"an unreadable folder", "locked", QStringLiteral("Kestrove needs permission"), true},
        {"an empty folder", "empty", QStringLiteral("This folder is empty"), false},
    };
    for (const Case& c : cases) {
        if (c.needsNonRoot && test::runningAsRoot()) continue;
        SCOPED_TRACE(c.what);
        // A new pane for each case, first listed in a readable folder, so an error seen later
        // comes from the goTo and not from the case before.
        FolderViewController pane(dir.url("empty", true));
        ASSERT_TRUE(listed(pane));
        pane.goTo(dir.url(c.path, true));
        ASSERT_TRUE(listed(pane));
        EXPECT_EQ(emptyTitle(pane), c.title);
        // An error text is expected for all cases but the empty folder: having nothing to show is
        // not an error.
        EXPECT_EQ(pane.errorText().isEmpty(), c.path == "empty");
    }
    ::chmod(dir.path("locked").constData(), 0755);
}

TEST(Pane, FilteringToNothingOffersToClearTheFilter) {
    test::TempDir dir;
    dir.writeFile("f/apple");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_EQ(emptyTitle(pane), QString());
    pane.filterChanged(QStringLiteral("zzz"));
    // Checked with no wait in between, so filtering has to take effect within the filterChanged
    // call.
    EXPECT_EQ(emptyTitle(pane), QStringLiteral("No matches"));
    auto* button = pane.findChild<QPushButton*>(QStringLiteral("EmptyStateButton"));
    EXPECT_EQ(button->text(), QStringLiteral("Clear Filter"));
    button->click();
    EXPECT_EQ(emptyTitle(pane), QString());
    // The item is back as well as the title gone, which shows that the button cleared the filter
    // and did not just hide the note.
    EXPECT_EQ(pane.visibleItems().size(), 1);
}

TEST(Pane, NavigatingTellsTheWindowAndTheApplication) {
    test::TempDir dir;
    dir.makeFolder("a");
    dir.makeFolder("b");
    FolderViewController pane(dir.url("a", true));
    QList<std::pair<QUrl, QUrl>> navigated;
    QStringList titles;
    // The callbacks are attached after construction yet still see the first title, because the
    // listing finishes later in the event loop.
    pane.onNavigated = [&](const QUrl& from, const QUrl& to) { navigated.append({from, to}); };
    pane.onTitleChange = [&](const QString& title, const QUrl&) { titles.append(title); };
    int posts = 0;
    const auto token = NotificationCenter::shared().addObserver(
        FolderViewController::paneDidNavigate, [&](const Notification&) { ++posts; }, nullptr, &pane);
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(navigated.isEmpty()); // the first listing
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(titles, QStringList{"a"});

    pane.goTo(dir.url("a", true)); // the same folder again
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(navigated.isEmpty());
    // Going to the same folder again posts a second notification, but onNavigated stays silent
    // because the folder did not change.
    EXPECT_EQ(posts, 2);

    dir.writeFile("a/x");
    ASSERT_TRUE(waitFor([&] { return pane.visibleItems().size() == 1; }));
    // Something has to be selected in `a`, or the check for an empty selection in `b` would pass
    // without proving anything.
    pane.select({dir.url("a/x")}, false);
    pane.goTo(dir.url("b", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(pane.selectedURLs().isEmpty());
    ASSERT_EQ(navigated.size(), 1);
    EXPECT_EQ(navigated[0].second, pane.folder());
    EXPECT_EQ(posts, 3);
    EXPECT_FALSE(pane.paneIdentifier().isEmpty());
    // The handler captures `posts` by reference, so it must be removed before the test's locals go
    // away.
    NotificationCenter::shared().removeObserver(token);
}

TEST(Pane, ARefreshKeepsTheSelectionOfItemsThatStay) {
    test::TempDir dir;
    dir.writeFile("f/keep.txt");
    dir.writeFile("f/gone.txt");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    pane.select({dir.url("f/keep.txt"), dir.url("f/gone.txt")}, false);
    ASSERT_EQ(pane.selectedURLs().size(), 2);
    // Counting starts after the selection was made, so a post counted below comes from the
    // refresh.
    int selectionPosts = 0;
    const auto token = NotificationCenter::shared().addObserver(
        FolderViewController::paneSelectionDidChange, [&](const Notification&) { ++selectionPosts; }, nullptr,
        &pane);
    ::unlink(dir.path("f/gone.txt").constData());
    dir.writeFile("f/new.txt");
    // The count alone would not do: it is 2 before the change too, with keep.txt and gone.txt.
    // Waiting for new.txt as well makes sure the refresh has arrived.
    ASSERT_TRUE(waitFor([&] { return pane.visibleItems().size() == 2 && has(pane, "new.txt"); }));
    EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/keep.txt")});
    // At least one, not exactly one, since the removal and the new file may reach the pane in
    // separate refreshes.
    EXPECT_GE(selectionPosts, 1);
    NotificationCenter::shared().removeObserver(token);
}

TEST(Pane, GoingUpSelectsTheFolderItCameFrom) {
    test::TempDir dir;
    dir.makeFolder("parent/child");
    dir.makeFolder("parent/other");
    FolderViewController pane(dir.url("parent/child", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(press(pane, Qt::Key_Up, Qt::ControlModifier));
    ASSERT_TRUE(waitFor([&] { return folderOf(pane) == dir.url("parent") && pane.isListed(); }));
    ASSERT_EQ(pane.selectedURLs().size(), 1);
    EXPECT_EQ(pane.selectedURLs()[0].adjusted(QUrl::StripTrailingSlash), dir.url("parent/child"));
    pane.goBack();
    // The folder is compared right after goBack, without waiting for the listing: history moves
    // change it at once.
    EXPECT_EQ(folderOf(pane), dir.url("parent/child"));
    pane.goForward();
    EXPECT_EQ(folderOf(pane), dir.url("parent"));

    FolderViewController root(FileUrl::fromPath("/", true));
    // The root has no parent, so going up has to leave the pane where it is.
    root.goUp();
    EXPECT_EQ(root.folder(), FileUrl::fromPath("/", true));
}

TEST(Pane, OpeningFoldersFilesAndLinks) {
    test::TempDir dir;
    dir.makeFolder("f/sub");
    dir.makeFolder("f/second");
    dir.writeFile("f/doc.txt");
    dir.makeFolder("target");
    dir.makeSymlink("f/link", dir.path("target"));
    Opened opened;
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));

    // Two folders and a file: tabs for the folders, the file in its application.
    pane.open({itemAt(pane, "sub"), itemAt(pane, "second"), itemAt(pane, "doc.txt")}, false);
    // The file reaches its opener some time after open() returns, so the test waits for it before
    // it counts.
    ASSERT_TRUE(waitFor([&] { return !opened.files.isEmpty(); }));
    EXPECT_EQ(opened.tabs.size(), 2);
    EXPECT_EQ(opened.files, QList<QUrl>{dir.url("f/doc.txt")});
    EXPECT_EQ(folderOf(pane), dir.url("f"));

    // One folder with a new tab asked for opens one tab.
    pane.open({itemAt(pane, "sub")}, true);
    // The recorder adds up over the whole test: two tabs from the first call and one from this one
    // make 3.
    EXPECT_EQ(opened.tabs.size(), 3);

    // A link to a folder takes the pane into the folder it points to.
    pane.open({itemAt(pane, "link")}, false);
    ASSERT_TRUE(waitFor([&] { return folderOf(pane) == dir.url("target"); }));
    ASSERT_TRUE(listed(pane));

    // One folder navigates the pane.
    pane.goTo(dir.url("f", true));
    // The pane is now in `target`, which has no `sub`, so it must return to `f` before itemAt can
    // find the folder.
    ASSERT_TRUE(listed(pane));
    pane.open({itemAt(pane, "sub")}, false);
    EXPECT_EQ(folderOf(pane), dir.url("f/sub"));
}

TEST(Pane, AnItemOfADiskThatIsNotConnectedIsNotOpened) {
    test::TempDir dir;
    Opened opened;
    FolderViewController pane(dir.url({}, true));
    ASSERT_TRUE(listed(pane));
    const CatalogDrive drive{QStringLiteral("d"), QStringLiteral("Backup"),
                             QStringLiteral("00000000-0000-0000-0000-000000000000"), "/media/me/Backup"};
    const QList<CatalogEntry> entries = {{QStringLiteral("a.txt"), 1, 0, false},
                                         {QStringLiteral("b.txt"), 1, 0, false}};
    // The supplier holds its own copy of the entries, so it does not depend on the local list
    // whenever the session calls it.
    pane.session().showCatalog(drive, [entries] { return entries; });
    ASSERT_TRUE(waitFor([&] { return pane.visibleItems().size() == 2; }));
    EXPECT_FALSE(pane.itemsAreLive());
    pane.open({pane.visibleItems().at(0), pane.visibleItems().at(1)}, false);
    ASSERT_TRUE(waitFor([&] { return !opened.alerts.isEmpty(); }));
    // Two items were opened but a single alert is expected, naming the first of them.
    EXPECT_EQ(opened.alerts, QStringList{"“a.txt” is on “Backup”, which isn't connected."});
    // Gives a file opened late the time to show up; without it the check below could pass too
    // early.
    runFor(50);
    EXPECT_TRUE(opened.files.isEmpty());
}

TEST(Pane, KeysFollowTheKeyboardProfile) {
    test::TempDir dir;
    dir.makeFolder("f/sub");
    Opened opened;
    // Return renames inline in the list; other views ask in a dialog.
    Preferences::shared().setViewMode(ViewMode::list);
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    pane.select({itemAt(pane, "sub").url()}, false);

    KeyboardProfiles::setCurrent(KeyboardProfile::finder);
    EXPECT_TRUE(press(pane, Qt::Key_Return)); // renames in this profile: the pane stays
    EXPECT_EQ(folderOf(pane), dir.url("f"));
    // Ctrl with Alt added is a different combination from Ctrl+Down, and the pane must leave it
    // alone.
    EXPECT_FALSE(press(pane, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier));
    // Space previews through the preview panel; without one the view keeps it.
    QuickLookPresenter* const panel = std::exchange(PaneServices::application().quickLook, nullptr);
    // The quick look slot was emptied just above, so the pane has to refuse the key here and
    // accept it once `previews` fills the slot.
    EXPECT_FALSE(press(pane, Qt::Key_Space));
    struct Previews final : QuickLookPresenter {
        int count = 0;
        void quickLook(FolderViewController*) override { ++count; }
    } previews;
    PaneServices::application().quickLook = &previews;
    EXPECT_TRUE(press(pane, Qt::Key_Space));
    EXPECT_EQ(previews.count, 1);
    // Put back before `previews` goes out of scope, or the slot would point at a dead object.
    PaneServices::application().quickLook = panel;
    EXPECT_FALSE(press(pane, Qt::Key_A));

    KeyboardProfiles::setCurrent(KeyboardProfile::commander);
    EXPECT_TRUE(press(pane, Qt::Key_Return));
    // The same Return that stayed in `f` under the finder profile enters the selected folder under
    // the commander profile.
    EXPECT_EQ(folderOf(pane), dir.url("f/sub"));
    ASSERT_TRUE(listed(pane));
    // The profile is shared by the whole process, so it goes back to finder for the steps and
    // tests that follow.
    KeyboardProfiles::setCurrent(KeyboardProfile::finder);

    // Ctrl+Down opens the selection in every profile.
    pane.goTo(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    pane.select({itemAt(pane, "sub").url()}, false);
    EXPECT_TRUE(press(pane, Qt::Key_Down, Qt::ControlModifier));
    EXPECT_EQ(folderOf(pane), dir.url("f/sub"));
}

TEST(Pane, SelectWhenListedWaitsForTheItemAndGivesUpAfterItsTries) {
    test::TempDir dir;
    dir.makeFolder("f");
    FolderViewController pane(dir.url("f", true));
    // Asked for before the first listing and before the file exists. The 50 tries must outlast the
    // wait below, or the file created later would no longer be selected.
    pane.selectWhenListed(dir.url("f/late.txt"), 50);
    ASSERT_TRUE(listed(pane));
    runFor(150);
    EXPECT_TRUE(pane.selectedURLs().isEmpty());
    dir.writeFile("f/late.txt");
    ASSERT_TRUE(waitFor([&] { return pane.selectedURLs() == QList<QUrl>{dir.url("f/late.txt")}; }));

    // Another folder's file: tried, then handed to the view, which ignores it.
    pane.selectWhenListed(dir.url("elsewhere/x"), 1);
    runFor(300);
    // The one try is used up and the view knows no such item. The earlier selection of late.txt is
    // gone too, so the request replaced it with nothing.
    EXPECT_TRUE(pane.selectedURLs().isEmpty());
}

TEST(Pane, ViewModesAreRememberedAndTheSelectionSurvivesASwitch) {
    test::TempDir dir;
    dir.writeFile("f/a");
    dir.writeFile("f/b");
    QList<ViewMode> made;
    // Answers with a list view whatever mode is asked for: the test is about which modes are
    // requested and remembered, not about the other views. It captures `made`, so it is removed
    // before the test ends.
    test::standInViewMaker([&](ViewMode mode) -> std::unique_ptr<FileView> {
        made.append(mode);
        return std::make_unique<ListViewController>();
    });
    {
        FolderViewController pane(dir.url("f", true));
        ASSERT_TRUE(listed(pane));
        pane.select({dir.url("f/b")}, false);
        // Building the pane already asked for a view; clearing the record leaves just the request
        // made by the switch.
        made.clear();
        pane.setViewMode(ViewMode::icons, true);
        EXPECT_EQ(made, QList<ViewMode>{ViewMode::icons});
        EXPECT_EQ(pane.viewMode(), ViewMode::icons);
        EXPECT_EQ(pane.selectedURLs(), QList<QUrl>{dir.url("f/b")});
        // The switch is stored twice, for this folder and as the general preference, which is why
        // the preference is set back to list at the end.
        EXPECT_EQ(ViewSettings::mode(pane.folder()), ViewMode::icons);
        EXPECT_EQ(Preferences::shared().viewMode(), ViewMode::icons);

        // The same mode again rebuilds nothing.
        pane.setViewMode(ViewMode::icons, true);
        EXPECT_EQ(made.size(), 1);

        // A folder's remembered mode is taken on arrival.
        dir.makeFolder("g");
        // Stored before the pane goes there, because the mode is read on arrival.
        ViewSettings::remember(dir.url("g", true), ViewMode::columns, std::nullopt);
        pane.goTo(dir.url("g", true));
        ASSERT_TRUE(listed(pane));
        EXPECT_EQ(pane.viewMode(), ViewMode::columns);
    }
    test::standInViewMaker(nullptr);
    Preferences::shared().setViewMode(ViewMode::list);
}

TEST(Pane, TrashFoldersAreRecognised) {
    // The last case below is a folder that is merely named Trash in the home folder. It must not
    // count, so the name alone cannot decide.
    const QByteArray trash = SupportPaths::dataHome() + "/Trash";
    struct Case {
        QByteArray path;
        bool trash;
    };
    const QList<Case> cases = {{trash, true},
                               {trash + "/files", true},
                               {"/media/me/disk/.Trash-1000", true},
                               {"/media/me/disk/.Trash-1000/files/old", true},
                               {"/media/me/disk/.Trash/1000", true},
                               {SupportPaths::home() + "/Trash", false}};
    for (const Case& c : cases) {
        // No listing is awaited and the folders need not exist, since the answer has to come from
        // the path.
        FolderViewController pane(FileUrl::fromPath(c.path, true));
        EXPECT_EQ(pane.isShowingTrash(), c.trash) << c.path.constData();
    }
}

TEST(Pane, ASearchSaysWhileItRunsAndWhenItFoundNothing) {
    // Does nothing by itself, so the search stays in its running state until the test delivers
    // results.
    struct Driver : SearchDriver {
        void start(const QString&, Scope, const QUrl&) override {}
        void startRaw(const QString&, const QStringList&) override {}
        void stop() override {}
    };
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    auto driver = std::make_unique<Driver>();
    // The session takes ownership on the line below. This pointer is kept to reach onResults and
    // is good for as long as the session keeps the driver.
    Driver* search = driver.get();
    pane.session().setSearchDriver(std::move(driver));

    pane.search(QStringLiteral("report"), SearchDriver::Scope::folder);
    EXPECT_EQ(emptyTitle(pane), QStringLiteral("Searching…"));
    EXPECT_TRUE(statusOf(pane).startsWith(QStringLiteral("Searching… 0 results in f")));
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("PaneTitle"))->text(), QStringLiteral("Search"));
    // No results, with the flag set that marks the end: this takes the pane from “Searching…” to
    // “Nothing found”.
    search->onResults({}, true);
    ASSERT_TRUE(waitFor([&] { return pane.session().searchFinished(); }));
    EXPECT_EQ(emptyTitle(pane), QStringLiteral("Nothing found"));
    EXPECT_TRUE(statusOf(pane).startsWith(QStringLiteral("0 results in f")));

    // Only spaces and tabs end it; the folder comes back.
    pane.search(QStringLiteral(" \t "), SearchDriver::Scope::folder);
    EXPECT_FALSE(pane.session().search());
    ASSERT_TRUE(listed(pane));
    EXPECT_EQ(pane.visibleItems().size(), 1);
}

TEST(Pane, HiddenItemsAndFoldersFirstFollowTheSettingsWithoutRelisting) {
    test::TempDir dir;
    dir.writeFile("f/.hidden-file");
    dir.writeFile("f/b.txt");
    dir.makeFolder("f/z-folder");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    QStringList order;
    for (const FileItem& item : pane.visibleItems())
        order.append(item.name);
    // By name alone b.txt would come before z-folder, so this order proves that folders go first.
    // The hidden file is left out.
    EXPECT_EQ(order, (QStringList{"z-folder", "b.txt"}));

    Preferences::shared().setShowHidden(true);
    // Not loading right after the change, and the third item is there at once: the pane filters
    // items it already had instead of reading the folder again.
    EXPECT_FALSE(pane.session().isLoading());
    EXPECT_EQ(pane.visibleItems().size(), 3);
    Preferences::shared().setShowHidden(false);
    EXPECT_EQ(pane.visibleItems().size(), 2);

    UserDefaults::standard().setValue(QStringLiteral("FoldersFirst"), false);
    // The value was written past Preferences, straight into the defaults, so the change has to be
    // announced by hand.
    NotificationCenter::shared().post(Preferences::preferencesChanged);
    ASSERT_TRUE(waitFor([&] { return pane.visibleItems().at(0).name == u"b.txt"; }));
    // Removes the key instead of writing true, so later tests get the default again.
    UserDefaults::standard().remove(QStringLiteral("FoldersFirst"));
}

#include "FileCore/FileTag.h"
#include "Inspector/InspectorView.h"
#include "Support/Preferences.h"

namespace {

TEST(Pane, InspectorToggleAndTagKeysActOnTheSelection) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    FolderViewController pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    pane.select({itemAt(pane, "a.txt").url()}, false);
    // Sets a known start, since the preference is shared: the first toggle must then show the
    // inspector and the second hide it.
    Preferences::shared().setShowInspector(false);

    auto* inspector = pane.findChild<InspectorView*>();
    ASSERT_TRUE(inspector);
    pane.perform(QStringLiteral("toggleInspector:"));
    EXPECT_TRUE(Preferences::shared().showInspector());
    EXPECT_FALSE(inspector->isHidden());
    pane.perform(QStringLiteral("toggleInspector:"));
    EXPECT_TRUE(inspector->isHidden());

    // Meta+1 … tags the selection with the first standard tag.
    try {
        // Serves two purposes: it removes tags the file might carry, and it finds out whether this
        // file system can store them at all.
        Tags::write({}, itemAt(pane, "a.txt").url());
    } catch (const TagError&) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    CommandRouter::shared().setApplicationResponder(nullptr);
    QAction probe;
    ASSERT_TRUE(pane.validate(QStringLiteral("toggleTagShortcut:"), &probe));
    pane.perform(QStringLiteral("toggleTagShortcut:")); // argument none: index 0
    // The tag is written after perform() returns, so reading the file straight away could still
    // find none.
    ASSERT_TRUE(test::waitForChanges());
    const QList<FileTag> tags = Tags::read(itemAt(pane, "a.txt").url());
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags.first().name, FileTag::standard().first().name);
}

} // namespace

namespace {

// Records the items each context menu was asked for; shows none.
struct PaneServicesMenuRecorder final : PaneMenuMaker {
    QList<QStringList> asked;
    QMenu* contextMenu(FolderViewController*, const QList<FileItem>& items) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        asked.append(names);
        // With no menu returned there is nothing to pop up, so the test does not have to dismiss
        // one.
        return nullptr;
    }
};

// Records the folders opened as tabs.
struct PaneServicesTabRecorder final : TabOpener {
    QList<QUrl> opened;
    void openInTab(const QUrl& folder, FolderViewController*) override { opened.append(folder); }
};

// A shown list pane of `folder`, listed.
std::unique_ptr<FolderViewController> paneServicesListPane(const QUrl& folder, PaneServices& services) {
    // The pane refers to the `services` it is given rather than to a copy, so they must outlive
    // the returned pane.
    auto pane = std::make_unique<FolderViewController>(folder, nullptr, services);
    pane->setViewMode(ViewMode::list, false);
    pane->resize(700, 400);
    pane->show();
    // The result is dropped here; callers assert isListed() themselves, because a fatal assertion
    // cannot be used in a function that returns a value.
    waitFor([&] { return pane->isListed(); });
    return pane;
}

FileOutlineView* paneServicesOutline(FolderViewController& pane) {
    // The cast is unchecked. It holds because paneServicesListPane puts the pane in list mode
    // first.
    return static_cast<ListViewController*>(pane.fileView())->outlineView();
}

QUrl paneServicesPlain(const QUrl& url) {
    return url.adjusted(QUrl::StripTrailingSlash);
}

} // namespace

// A pane reaches the parts above it through the services it was made with:
// a right click and a command go to those, never to the application's.
TEST(PaneServices, APaneAsksTheServicesItWasMadeWith) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.makeFolder("f/box");
    PaneServicesMenuRecorder ownMenus, applicationMenus;
    PaneServicesTabRecorder ownTabs;
    PaneServices own;
    own.menus = &ownMenus;
    own.tabs = &ownTabs;
    // A recorder in the application's slot rather than null, so that a request going to the wrong
    // services would be seen and not just lost.
    PaneMenuMaker* const installedMenus = std::exchange(PaneServices::application().menus, &applicationMenus);
    TabOpener* const installedTabs = std::exchange(PaneServices::application().tabs, nullptr);
    {
        auto pane = paneServicesListPane(dir.url("f", true), own);
        ASSERT_TRUE(pane->isListed());
        EXPECT_EQ(&pane->services(), &own);
        FileOutlineView* outline = paneServicesOutline(*pane);
        // Five pixels above the bottom edge, well below the two rows, so the click lands on no
        // item and the recorded list of names is empty.
        const QPoint below(20, outline->viewport()->height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, outline->viewport()->mapToGlobal(below));
        QApplication::sendEvent(outline->viewport(), &event);
        ASSERT_EQ(ownMenus.asked.size(), 1);
        EXPECT_TRUE(ownMenus.asked[0].isEmpty());
        EXPECT_TRUE(applicationMenus.asked.isEmpty());

        // The application has no tab opener; this pane's own opens the folder.
        pane->select({dir.url("f/box", true)}, false);
        // The application's tab slot is null at this point, so the command can be valid only if
        // the pane looks at its own services.
        EXPECT_TRUE(pane->validate(QStringLiteral("openInNewTab:"), nullptr));
        pane->perform(QStringLiteral("openInNewTab:"));
        ASSERT_EQ(ownTabs.opened.size(), 1);
        EXPECT_EQ(paneServicesPlain(ownTabs.opened[0]), dir.url("f/box"));
    }
    // The recorder is local to this test, so the slot has to be restored before it goes away.
    PaneServices::application().menus = installedMenus;
    PaneServices::application().tabs = installedTabs;
}

// The shell's panes note every local folder they enter, newest first (Go ›
// Recent Folders); the folder a pane opens with is not entered.
TEST(PaneServices, TheShellsPanesNoteTheFoldersTheyEnter) {
    // Comes before the pane, which has to find the recent-folder service in place when it
    // navigates.
    const test::ShellWiring wiring;
    ASSERT_NE(PaneServices::application().recentFolders, nullptr);
    test::TempDir dir;
    dir.makeFolder("top/inner");
    // The list is shared by the process; entries left by earlier panes would spoil the exact
    // comparison below.
    RecentFolders::shared().clear();
    {
        auto pane = paneServicesListPane(dir.url("top", true), PaneServices::application());
        ASSERT_TRUE(pane->isListed());
        pane->select({dir.url("top/inner", true)}, false);
        // With the shell's wiring, the release of Ctrl sent to the list
        // after the navigation is not counted: Ctrl is let go on the pane as
        // well, or it stays held for the tests after this one.
        const auto navigate = [&](Qt::Key key) {
            QTest::keyClick(paneServicesOutline(*pane), key, Qt::ControlModifier);
            QTest::keyRelease(pane.get(), Qt::Key_Control);
        };
        navigate(Qt::Key_Down);
        // Waits for the new folder and its listing before the next key, which would otherwise
        // reach a pane still on its way.
        ASSERT_TRUE(waitFor(
            [&] { return paneServicesPlain(pane->folder()) == dir.url("top/inner") && pane->isListed(); }));
        navigate(Qt::Key_Up);
        ASSERT_TRUE(
            waitFor([&] { return paneServicesPlain(pane->folder()) == dir.url("top") && pane->isListed(); }));
    }
    // Confirms that the extra release in `navigate` worked and that Ctrl is not left held down.
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
    QList<QUrl> noted;
    for (const QUrl& url : RecentFolders::shared().urls)
        noted.append(paneServicesPlain(url));
    // Ctrl+Down notes `inner`; Ctrl+Up then notes `top` and puts it in front, giving top, inner.
    EXPECT_EQ(noted, (QList<QUrl>{dir.url("top"), dir.url("top/inner")}));
    RecentFolders::shared().clear();
}

// The shell's wiring fills the panes' services only while it lasts: a test
// after it finds the services it left (no server listing it never asked
// for), and a later wiring fills them again; a place the shell leaves empty
// keeps the test's object throughout.
TEST(PaneServices, TheShellsWiringLastsForItsScope) {
    PaneServices& services = PaneServices::application();
    // Remembered rather than assumed null, because a test that ran earlier may have left something
    // in these slots.
    ServerListing* const listingBefore = services.serverListing;
    RecentFolderNotes* const recentBefore = services.recentFolders;
    int beeps = 0;
    // Installed before the wiring, so the loop can check that this slot comes through it
    // unchanged.
    test::standInSounds([&] { ++beeps; });
    PaneSounds* const sounds = services.sounds;
    // The second round shows that a new wiring fills the services again after the first one has
    // given them back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            const test::ShellWiring wiring;
            EXPECT_NE(services.recentFolders, nullptr);
            EXPECT_NE(services.serverListing, nullptr);
            EXPECT_EQ(services.sounds, sounds);
        }
        EXPECT_EQ(services.recentFolders, recentBefore);
        EXPECT_EQ(services.serverListing, listingBefore);
        EXPECT_EQ(services.sounds, sounds);
    }
    // Clears the slot and drops the function that refers to the local `beeps`.
    test::standInSounds({});
}
