// The guided tour: offered once at the first launch, opened from the Help
// menu as a tab beside the user's window, walked step by step with the card's
// buttons, and left at every step (Skip Tour, closing its tab, another page)
// without leaving its demo folder or recent folders behind.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandPalette.h"
#include "App/CommandRouter.h"
#include "App/MainMenu.h"
#include "App/ProgramEntry.h"
#include "App/TrayExtra.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "BrowserTestSupport.h"
#include "Demo/Demo.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "Design/Symbols.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Start/StartPage.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Tour/Tour.h"
#include "Tour/TourPages.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

QAction* tourMenuAction(QWidget* window, const char* id) {
    for (QAction* action : window->findChildren<QAction*>())
        if (action->objectName() == QLatin1String(id)) return action;
    return nullptr;
}

class TourFixture : public ::testing::Test {
protected:
    TempDir dir;
    TempDir temp;
    QByteArray oldTemp;
    BrowserWindowController* window = nullptr;

    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        oldTemp = qgetenv("TMPDIR");
        ::setenv("TMPDIR", temp.path().constData(), 1);
        wiring.emplace();
        test::standInStartPage([](FolderViewController* pane) { StartPage::show(pane); });
        routeCommandsThroughWindows();
        dir.writeFile("Mine/keep.txt", "1");
        dir.makeFolder("Mine/Sub");
        RecentFolders::shared().clear();
        RecentFolders::shared().note(dir.url("Mine/Sub", true));
        RecentFolders::shared().note(dir.url("Mine", true));
        window = BrowserWindowController::open(dir.url("Mine", true));
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
    }

    void TearDown() override {
        if (Tour* tour = Tour::current()) tour->finish(true);
        if (CommandPalette::shared().isVisible()) CommandPalette::shared().hide();
        runFor(50);
        closeWindowsAndForget();
        RecentFolders::shared().clear();
        if (oldTemp.isEmpty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTemp.constData(), 1);
    }

    // The running tour's demo folder, remembered once it ended.
    mutable QByteArray shownRoot;
    QByteArray root() const {
        if (Tour* tour = Tour::current(); tour && !tour->root().isEmpty())
            shownRoot = FileUrl::path(tour->root());
        return shownRoot;
    }

    // Help › Show Me Around, as the menu item sends it.
    Tour* openFromHelpMenu() {
        QAction* item = tourMenuAction(window->window(), "showMeAround:");
        EXPECT_TRUE(item);
        if (!item) return nullptr;
        CommandRouter::shared().validate(item);
        EXPECT_TRUE(item->isEnabled());
        item->trigger();
        EXPECT_TRUE(waitFor([] { return Tour::current() && Tour::current()->isOpen(); }));
        Tour* tour = Tour::current();
        if (tour) {
            EXPECT_TRUE(waitFor([tour] { return tour->pane() && tour->pane()->isListed(); }));
        }
        root();
        return tour;
    }

    TourWelcomePage* welcome(Tour* tour) const {
        root();
        if (!tour || !tour->pane()) return nullptr;
        return tour->pane()->findChild<TourWelcomePage*>();
    }

    void goTo(Tour* tour, int n) {
        tour->go(n).start();
        ASSERT_TRUE(waitFor([tour, n] { return tour->index() == n && !tour->busy(); }, 20000)) << n;
        settle();
    }

    TourCard* card(Tour* tour) const { return qobject_cast<TourCard*>(tour->card()); }

    // What every way of leaving leaves: no tour, its tab gone, its folder
    // removed, the recent folders as they were and the user's window alone.
    void expectLeft(const char* how, int step) {
        SCOPED_TRACE(std::string(how) + " at step " + std::to_string(step));
        EXPECT_TRUE(waitFor([] { return Tour::current() == nullptr; }, 5000));
        EXPECT_TRUE(waitFor([] { return BrowserWindowController::all().size() == 1; }, 5000));
        EXPECT_TRUE(waitFor([this] { return !exists(root()); }, 5000));
        ASSERT_FALSE(BrowserWindowController::all().isEmpty());
        EXPECT_EQ(BrowserWindowController::all().first(), window);
        EXPECT_EQ(window->panes().size(), 1);
        EXPECT_EQ(FileUrl::path(window->folder()->folder()), dir.path("Mine"));
        QList<QByteArray> recents;
        for (const QUrl& url : RecentFolders::shared().urls)
            recents.append(FileUrl::path(url));
        EXPECT_EQ(recents, (QList<QByteArray>{dir.path("Mine"), dir.path("Mine/Sub")}));
        EXPECT_FALSE(CommandPalette::shared().isVisible());
    }
};

TEST_F(TourFixture, OffersItselfOnceAtTheFirstLaunchAndNeverInScriptedRuns) {
    UserDefaults::standard().remove(Tour::welcomeShownKey);
    const auto launchedWith = [](const char* argument) {
        return ProgramEntry::runMode(
            ProgramEntry::switches({QStringLiteral("kestrove"), QString::fromLatin1(argument)}));
    };
    EXPECT_TRUE(Tour::wantsFirstLaunch(launchedWith("/tmp")));
    for (const char* scripted : {"--snapshot", "--e2e", "--demo"})
        EXPECT_FALSE(Tour::wantsFirstLaunch(launchedWith(scripted))) << scripted;

    Symbols::install(); // the program's icon theme
    Tour::showIfFirstLaunch();
    EXPECT_TRUE(UserDefaults::standard().boolValue(Tour::welcomeShownKey));
    EXPECT_EQ(Tour::current(), nullptr); // 0.4 s later
    ASSERT_TRUE(waitFor([] { return Tour::current() && Tour::current()->isOpen(); }));
    Tour* tour = Tour::current();
    EXPECT_TRUE(tour->firstRun());
    ASSERT_TRUE(waitFor([&] { return welcome(tour) != nullptr; }));
    EXPECT_EQ(welcome(tour)->title()->text(), QStringLiteral("Welcome to Kestrove"));
    // Every tip has its picture.
    const QList<QLabel*> tips = welcome(tour)->findChildren<QLabel*>(QStringLiteral("TourTipIcon"));
    EXPECT_EQ(tips.size(), 4);
    for (QLabel* tip : tips)
        EXPECT_FALSE(tip->pixmap().isNull());
    EXPECT_EQ(welcome(tour)->leftButton()->text(), QStringLiteral("Not Now"));
    ASSERT_TRUE(welcome(tour)->menuBar());
    // Not Now writes the tray choice and ends the tour.
    welcome(tour)->menuBar()->setChecked(true);
    QTest::mouseClick(welcome(tour)->leftButton(), Qt::LeftButton);
    expectLeft("Not Now", 0);
    EXPECT_TRUE(UserDefaults::standard().boolValue(QStringLiteral("ShowMenuBarExtra")));
    UserDefaults::standard().remove(QStringLiteral("ShowMenuBarExtra"));
    TrayExtra::apply();

    // The second launch offers nothing.
    EXPECT_FALSE(Tour::wantsFirstLaunch(RunMode{}));
    Tour::showIfFirstLaunch();
    runFor(700);
    EXPECT_EQ(Tour::current(), nullptr);
    UserDefaults::standard().remove(Tour::welcomeShownKey);
}

// The first launch's welcome, in a window of the size a new window gets,
// shows its buttons whole above the pane's bottom edge, without scrolling.
TEST_F(TourFixture, TheFirstWelcomeFitsANewWindow) {
    // The size a new window opens at.
    TabHost* host = window->host();
    ASSERT_TRUE(host);
    host->resize(host->size() + (TabHost::initialContentSize - host->centralWidget()->size()));
    settle();
    ASSERT_EQ(host->centralWidget()->size(), TabHost::initialContentSize);
    Tour* tour = Tour::start(true, window);
    ASSERT_TRUE(tour);
    ASSERT_TRUE(waitFor([&] { return welcome(tour) != nullptr && welcome(tour)->isVisible(); }));
    settle();
    TourWelcomePage* page = welcome(tour);
    ASSERT_EQ(page->window()->size(), window->window()->size());
    for (QPushButton* button : {page->leftButton(), page->startButton()}) {
        ASSERT_TRUE(button->isVisible());
        const QRect shown(button->mapTo(page, QPoint(0, 0)), button->size());
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), page->height() - 16)
            << button->text().toStdString() << " in " << page->height();
    }
}

// Another user of the machine can't prepare the demo folder: it is not a
// name everybody can guess in the shared temporary folder, its parent is
// private, and what lies at the old name is left alone.
TEST_F(TourFixture, MakesItsDemoFolderWhereNobodyElseCanReach) {
    dir.writeFile("Victim/Work/notes.txt", "mine");
    ASSERT_EQ(::symlink(dir.path("Victim").constData(), temp.path("Kestrove Tour").constData()), 0);
    Tour* tour = openFromHelpMenu();
    ASSERT_TRUE(tour);
    const QByteArray demo = root();
    ASSERT_FALSE(demo.isEmpty());
    EXPECT_FALSE(demo.startsWith(temp.path() + '/')) << demo.constData();
    EXPECT_TRUE(exists(demo + "/Work/notes.txt"));
    struct ::stat parent {};
    ASSERT_EQ(::lstat(FileUrl::parentPath(demo).constData(), &parent), 0);
    EXPECT_TRUE(S_ISDIR(parent.st_mode));
    EXPECT_EQ(parent.st_mode & 07777, 0700u);
    EXPECT_EQ(parent.st_uid, ::getuid());
    tour->finish(true);
    expectLeft("Skip", 0);
    EXPECT_EQ(readFile(dir.path("Victim/Work/notes.txt")), "mine");
    EXPECT_TRUE(exists(temp.path("Kestrove Tour")));
}

// The demo's writers make new files only: a link or a file already at the
// name is left as it is, and what a link points to is never written.
TEST_F(TourFixture, DemoFilesAreNeverWrittenThroughALinkOrOverAFile) {
    dir.writeFile("victim.txt", "mine");
    dir.writeFile("taken.txt", "there");
    const QByteArray link = dir.path("link");
    ASSERT_EQ(::symlink(dir.path("victim.txt").constData(), link.constData()), 0);
    const struct {
        const char* name;
        std::function<int(const QByteArray&)> write;
    } writers[] = {
        {"text", [](const QByteArray& p) { return TourFixtures::writeText(p, "x"); }},
        {"pdf", [](const QByteArray& p) { return TourFixtures::writePdf(p, QStringLiteral("Q3"), 1); }},
        {"photo", [](const QByteArray& p) { return TourFixtures::writePhoto(p, 64, 2); }},
        {"picture",
         [](const QByteArray& p) { return TourFixtures::writeTextPicture(p, QStringLiteral("Hi")); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        EXPECT_EQ(writer.write(link), EEXIST);
        EXPECT_EQ(readFile(dir.path("victim.txt")), "mine");
        EXPECT_EQ(writer.write(dir.path("taken.txt")), EEXIST);
        EXPECT_EQ(readFile(dir.path("taken.txt")), "there");
        const QByteArray fresh = dir.path(QByteArray("new-") + writer.name);
        EXPECT_EQ(writer.write(fresh), 0);
        EXPECT_GT(statOf(fresh).st_size, 0);
    }
}

// The demo folders of the tour and of the demo are made afresh, what was
// there first removed. A file that can't be made is left out; a folder that
// can't be made stops them, telling which and the system's reason.
TEST_F(TourFixture, DemoFoldersStopAtAFolderThatCantBeMadeAndTellWhich) {
    dir.writeFile("file", "a file where a folder must go");
    using Failure = TourFixtures::Failure;
    using Maker = std::function<std::optional<Failure>(const QByteArray&)>;
    const Maker tour = [](const QByteArray& root) { return Tour::makeDemoFolder(root); };
    const Maker demo = [](const QByteArray& root) { return Demo::makeDemoFolder(root); };
    // A file failing and the next made; a folder failing and nothing after it tried.
    const auto items = [](const QByteArray& root, int folderError) {
        return QList<TourFixtures::Item>{
            TourFixtures::folderItem(root + "/A"),
            {root + "/A/made.txt", [](const QByteArray& p) { return TourFixtures::writeText(p, "1"); }},
            {root + "/A/full.txt", [](const QByteArray&) { return ENOSPC; }},
            {root + "/A/after.txt", [](const QByteArray& p) { return TourFixtures::writeText(p, "2"); }},
            {root + "/B", [folderError](const QByteArray&) { return folderError; }, true},
            {root + "/A/last.txt", [](const QByteArray& p) { return TourFixtures::writeText(p, "3"); }},
        };
    };
    const Maker skipping = [&](const QByteArray& root) {
        return TourFixtures::makeAll(root, items(root, 0));
    };
    const Maker stopping = [&](const QByteArray& root) {
        return TourFixtures::makeAll(root, items(root, ENOSPC));
    };
    // Each root below `dir`; where its parent is a folder, a file left there
    // before goes.
    const struct {
        const char* what;
        Maker make;
        QByteArray root;
        std::optional<Failure> failure;
        QList<QByteArray> made;
        QList<QByteArray> notMade;
    } cases[] = {
        {"tour", tour, "Tour", std::nullopt, {"Work/Q3 report.pdf", "Downloads/archive.zip"}, {"left.txt"}},
        {"demo", demo, "Demo", std::nullopt, {"Work/todo.md", "Documents/card on file.txt"}, {"left.txt"}},
        {"tour under a file", tour, "file/Tour", Failure{dir.path("file/Tour/Work"), ENOTDIR}, {}, {}},
        {"demo under a file", demo, "file/Demo", Failure{dir.path("file/Demo/Downloads"), ENOTDIR}, {}, {}},
        {"a file failing",
         skipping,
         "Skips",
         std::nullopt,
         {"A/made.txt", "A/after.txt", "A/last.txt"},
         {"A/full.txt", "left.txt"}},
        {"a folder failing",
         stopping,
         "Stops",
         Failure{dir.path("Stops/B"), ENOSPC},
         {"A/made.txt", "A/after.txt"},
         {"A/last.txt", "left.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray root = dir.path(c.root);
        if (!c.root.startsWith("file/")) dir.writeFile(c.root + "/left.txt", "from before");
        EXPECT_EQ(c.make(root), c.failure);
        for (const QByteArray& name : c.made)
            EXPECT_TRUE(exists(root + '/' + name)) << name.constData();
        for (const QByteArray& name : c.notMade)
            EXPECT_FALSE(exists(root + '/' + name)) << name.constData();
    }
    // What the user is told names the item, also when its name isn't UTF-8.
    EXPECT_EQ(TourFixtures::failureText({QByteArray("/tmp/caf\xE9/Work"), ENOTDIR}),
              QStringLiteral("\u201C/tmp/caf\uFFFD/Work\u201D couldn't be made: ") +
                  QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

// When there is no place for its demo folder (here the runtime folder the
// private temporary folder goes in is a file), Show Me Around says so and
// why, and leaves nothing of a tour behind.
TEST_F(TourFixture, ADemoFolderThatCantBeMadeIsToldAndNoTourStays) {
    QList<std::pair<QString, QString>> alerts;
    test::answerAlerts([&alerts](PaneAlert& alert) {
        alerts.append({alert.messageText, alert.informativeText});
        return PaneAlert::firstButton;
    });
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        test::answerAlerts({});
        if (oldRuntime.isEmpty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", oldRuntime.constData(), 1);
    });
    // The private temporary folder earlier work made goes: a new one is needed.
    const QByteArray earlier = SupportPaths::privateTempFolder();
    ASSERT_FALSE(earlier.isEmpty());
    ASSERT_TRUE(test::removeTree(earlier));
    ::setenv("XDG_RUNTIME_DIR", dir.writeFile("runtime", "a file").constData(), 1);

    QAction* item = tourMenuAction(window->window(), "showMeAround:");
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, 5000));
    expectLeft("no place for its folder", 0);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().first, QStringLiteral("The tour's demo folder couldn't be made."));
    EXPECT_EQ(alerts.first().second, QStringLiteral("There is no private temporary folder to make it in: ") +
                                         QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST_F(TourFixture, HelpMenuOpensItBesideTheWindowAndTheCardWalksEveryStep) {
    Tour* tour = openFromHelpMenu();
    ASSERT_TRUE(tour);
    EXPECT_FALSE(tour->firstRun());
    // A tab of the user's window, on the demo folder's Work, under the welcome page.
    EXPECT_EQ(BrowserWindowController::all().size(), 2);
    EXPECT_EQ(tour->window()->host(), window->host());
    EXPECT_EQ(FileUrl::path(tour->pane()->folder()), root() + "/Work");
    ASSERT_TRUE(welcome(tour));
    EXPECT_EQ(welcome(tour)->title()->text(), QStringLiteral("Show Me Around"));
    EXPECT_EQ(welcome(tour)->leftButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(welcome(tour)->menuBar());
    EXPECT_TRUE(welcome(tour)->offer()->text().startsWith(QStringLiteral("7 short steps")));
    EXPECT_EQ(tour->window()->host()->tabText(tour->window()), QStringLiteral("Show Me Around"));
    for (const char* path : {"Work/Q3 report.pdf", "Work/Old budget 2023.pdf", "Work/Contract draft.pdf",
                             "Work/notes.txt", "Work/todo.md", "Photos/beach.jpg", "Photos/city.jpg",
                             "Downloads/song.mp3", "Downloads/archive.zip"})
        EXPECT_TRUE(exists(root() + '/' + path)) << path;
    struct ::stat old = statOf(root() + "/Work/Old budget 2023.pdf");
    EXPECT_LT(old.st_mtime, time(nullptr) - 799 * 86400);

    // Show Me Around again: the same tour comes forward.
    tourMenuAction(window->window(), "showMeAround:")->trigger();
    settle();
    EXPECT_EQ(Tour::current(), tour);
    EXPECT_EQ(BrowserWindowController::all().size(), 2);

    QTest::mouseClick(welcome(tour)->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([tour] { return tour->index() == 1 && !tour->busy(); }));
    settle();
    ASSERT_TRUE(card(tour));
    EXPECT_EQ(card(tour)->counter()->text(), QStringLiteral("1 of 8"));
    EXPECT_EQ(card(tour)->title()->text(), QStringLiteral("Panes, side by side"));
    EXPECT_EQ(card(tour)->width(), Tour::cardWidth);
    const QWidget* over = card(tour)->parentWidget();
    EXPECT_EQ(over->width() - card(tour)->geometry().right() - 1, Tour::cardMargin);
    EXPECT_EQ(over->height() - card(tour)->geometry().bottom() - 1, Tour::cardMargin);
    EXPECT_EQ(tour->window()->panes().size(), 2);
    EXPECT_EQ(FileUrl::path(tour->window()->panes().at(1)->folder()), root() + "/Photos");

    const auto next = [&](int expected) {
        ASSERT_TRUE(card(tour)->nextButton()->isEnabled());
        QTest::mouseClick(card(tour)->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([tour, expected] { return tour->index() == expected && !tour->busy(); }, 20000));
        settle();
    };
    next(2);
    EXPECT_TRUE(CommandPalette::shared().isVisible());
    EXPECT_EQ(tour->window()->panes().size(), 1);
    next(3);
    EXPECT_FALSE(CommandPalette::shared().isVisible());
    EXPECT_EQ(tour->pane()->header()->filter()->text(), QStringLiteral("pdfs older than a year"));
    EXPECT_TRUE(tour->pane()->session().search().has_value());
    next(4);
    EXPECT_EQ(tour->cardBottom(), 96);
    EXPECT_EQ(tour->pane()->selectedURLs().size(), 2);
    next(5);
    EXPECT_EQ(tour->cardBottom(), Tour::cardMargin);
    ASSERT_TRUE(tour->pane()->pages()->overlay()->kind);
    EXPECT_TRUE(tour->pane()->pages()->overlay()->kind->isTool(QStringLiteral("settings")));
    // Back from 6 to 5 shows Settings again; Back goes through the card.
    next(6);
    EXPECT_TRUE(tour->pane()->pages()->isShowingStart());
    QTest::mouseClick(card(tour)->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([tour] { return tour->index() == 5 && !tour->busy(); }));
    EXPECT_TRUE(tour->pane()->pages()->overlay()->kind->isTool(QStringLiteral("settings")));
    next(6);
    next(7);
    EXPECT_TRUE(exists(root() + "/Work/notes.txt"));
    EXPECT_FALSE(exists(root() + "/Work/notes (renamed).txt"));
    ASSERT_EQ(tour->pane()->selectedURLs().size(), 1);
    EXPECT_EQ(FileUrl::path(tour->pane()->selectedURLs().first()), root() + "/Work/notes.txt");
    next(8);
    EXPECT_FALSE(card(tour)->skipButton()->isVisible());
    EXPECT_EQ(card(tour)->nextButton()->text(), QStringLiteral("Done"));
    QTest::mouseClick(card(tour)->nextButton(), Qt::LeftButton);
    expectLeft("Done", 8);
}

// Every step can be left: with Skip Tour (Close on the welcome page), by
// closing the tour's tab through the File menu, and on the welcome page by
// another page taking its place.
TEST_F(TourFixture, CanBeLeftAtEveryStep) {
    enum class Way { skip, closeTab, otherPage };
    for (int step = 0; step <= 8; ++step) {
        for (Way way : {Way::skip, Way::closeTab, Way::otherPage}) {
            if (way == Way::otherPage && step != 0) continue;
            SCOPED_TRACE(step);
            Tour* tour = openFromHelpMenu();
            ASSERT_TRUE(tour);
            if (step > 0) goTo(tour, step);
            switch (way) {
            case Way::skip:
                if (step == 0) {
                    ASSERT_TRUE(welcome(tour));
                    QTest::mouseClick(welcome(tour)->leftButton(), Qt::LeftButton);
                } else if (step == 8) {
                    QTest::mouseClick(card(tour)->nextButton(), Qt::LeftButton);
                } else {
                    ASSERT_TRUE(card(tour));
                    QTest::mouseClick(card(tour)->skipButton(), Qt::LeftButton);
                }
                break;
            case Way::closeTab: {
                QAction* close = tourMenuAction(tour->window()->window(), "performClose:");
                ASSERT_TRUE(close);
                tour->window()->window()->activateWindow();
                tour->window()->host()->setCurrentTab(tour->window());
                tour->window()->folder()->setFocus();
                settle();
                ASSERT_EQ(BrowserWindowController::active(), tour->window());
                close->trigger();
                break;
            }
            case Way::otherPage:
                // Go › Start in the tour's tab lays the start page over the welcome page.
                tour->window()->window()->activateWindow();
                tour->window()->host()->setCurrentTab(tour->window());
                tour->window()->folder()->setFocus();
                settle();
                ASSERT_EQ(BrowserWindowController::active(), tour->window());
                ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showStart:")));
                break;
            }
            expectLeft(way == Way::skip ? "skip" : way == Way::closeTab ? "close tab" : "other page", step);
        }
    }
}

// Settings and the start page offer the tour too.
TEST_F(TourFixture, SettingsAndTheStartPageOpenIt) {
    for (const char* where : {"settings", "start"}) {
        SCOPED_TRACE(where);
        if (QString::fromLatin1(where) == u"settings")
            CommandRouter::shared().perform(QStringLiteral("showSettings:"));
        else
            window->showStart();
        settle();
        QAbstractButton* offer = nullptr;
        for (QAbstractButton* button : window->window()->findChildren<QAbstractButton*>())
            if (button->isVisible() &&
                button->text().compare(QStringLiteral("Show Me Around"), Qt::CaseInsensitive) == 0)
                offer = button;
        ASSERT_TRUE(offer);
        EXPECT_TRUE(offer->isEnabled());
        QTest::mouseClick(offer, Qt::LeftButton);
        ASSERT_TRUE(waitFor([] { return Tour::current() && Tour::current()->isOpen(); }));
        Tour::current()->finish(true);
        expectLeft(where, 0);
        window->folder()->hideOverlay();
    }
}

// A move asked for while a step runs waits for that step; closing the tab
// in the middle of a step ends the tour once, and a new tour starts afresh.
TEST_F(TourFixture, MovesWaitForTheRunningStepAndATabClosedMidStepEndsIt) {
    Tour* tour = openFromHelpMenu();
    ASSERT_TRUE(tour);
    tour->go(7).start();
    ASSERT_TRUE(waitFor([tour] { return tour->index() == 7 && tour->busy(); }));
    tour->go(8).start();
    runFor(200);
    EXPECT_EQ(tour->index(), 7);
    ASSERT_TRUE(waitFor([tour] { return tour->index() == 8 && !tour->busy(); }, 20000));
    EXPECT_TRUE(exists(root() + "/Work/notes.txt"));

    goTo(tour, 7);
    tour->go(1).start();
    ASSERT_TRUE(waitFor([tour] { return tour->index() == 1 && tour->busy(); }));
    tour->window()->close();
    expectLeft("tab closed mid-step", 1);
    runFor(300);

    Tour* again = openFromHelpMenu();
    ASSERT_TRUE(again);
    EXPECT_TRUE(exists(root() + "/Work/notes.txt"));
    goTo(again, 1);
    again->go(-3).start();
    ASSERT_TRUE(waitFor([&] { return again->index() == 0 && welcome(again) && !again->card(); }));
    EXPECT_EQ(Tour::current(), again);
    again->go(9).start();
    expectLeft("past the end", 9);
}

} // namespace

// Help › Show Me Around can act in every window at every moment of a tour,
// so the Help menu shows it enabled in each, whatever the tour is doing:
// before it, while its demo folder is still being made, while it runs and
// after it; chosen again while the folder is being made, it leads to the one
// tour.
TEST_F(TourFixture, ShowMeAroundIsEnabledWhateverTheTourIsDoing) {
    const auto enabledInEveryWindow = [](const char* when) {
        SCOPED_TRACE(when);
        for (BrowserWindowController* c : BrowserWindowController::all()) {
            QAction* item = tourMenuAction(c->window(), "showMeAround:");
            ASSERT_TRUE(item);
            auto* help = qobject_cast<QMenu*>(item->parent());
            ASSERT_TRUE(help);
            Q_EMIT help->aboutToShow(); // validated as the Help menu opens
            EXPECT_TRUE(item->isEnabled());
            Q_EMIT help->aboutToHide();
            EXPECT_TRUE(CommandRouter::shared().canPerform(QStringLiteral("showMeAround:"), c->window()));
        }
    };
    enabledInEveryWindow("before the tour");
    tourMenuAction(window->window(), "showMeAround:")->trigger();
    Tour* tour = Tour::current();
    ASSERT_TRUE(tour);
    ASSERT_FALSE(tour->isOpen()); // its folder is made on a worker
    enabledInEveryWindow("while its folder is being made");
    tourMenuAction(window->window(), "showMeAround:")->trigger();
    EXPECT_EQ(Tour::current(), tour);
    ASSERT_TRUE(waitFor([tour] { return tour->isOpen() && tour->pane() && tour->pane()->isListed(); }));
    settle();
    root();
    EXPECT_EQ(BrowserWindowController::all().size(), 2);
    enabledInEveryWindow("with its welcome page");
    goTo(tour, 1);
    enabledInEveryWindow("at its first step");
    tour->finish(true);
    expectLeft("Skip", 1);
    enabledInEveryWindow("after it");
}
