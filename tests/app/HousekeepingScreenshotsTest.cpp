/*
 * Exercises the tidying of screenshots from a temporary source folder into a temporary
 * destination, through the menu as well as through direct calls. The stored settings, the folder
 * overrides and the operation history are shared by the whole process, so a fixture sets the
 * folders and puts settings and overrides back after each test. Automatic filing needs its setting
 * stored first, then start(), then a wait until watching has begun; only files made after that
 * count as new. Filing ends after the call that asked for it, so the tests wait for a file to go,
 * a callback or an alert.
 */
#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/ScreenshotTidy.h"
#include "Operations/OperationCenter.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Points the tidying at "Shots" and "Filed" inside a temporary folder for the life of one test.
// Only "Shots" is made here; "Filed" is just a path at first.
struct Folders {
    TempDir dir;
    Folders() {
        dir.makeFolder("Shots");
        ScreenshotTidy::sourceOverride = dir.url("Shots", true);
        ScreenshotTidy::destinationOverride = dir.url("Filed", true);
    }
    ~Folders() {
        // The setting goes off before start() is called, and both happen while the overrides still
        // name the temporary folder. That folder outlasts this body, because members are destroyed
        // after it.
        UserDefaults::standard().setValue(ScreenshotTidy::tidySetting, false);
        ScreenshotTidy::start();
        ScreenshotTidy::sourceOverride.reset();
        ScreenshotTidy::destinationOverride.reset();
        UserDefaults::standard().remove(ScreenshotTidy::keepDaysSetting);
    }
    // A file old enough to count as settled.
    QUrl settled(const QByteArray& name) {
        const QByteArray path = dir.writeFile("Shots/" + name);
        // The first entry is the access time and the second the modification time. Both are set
        // long past, so a file written a moment ago need not age for real.
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, path.constData(), times, 0);
        return FileUrl::fromPath(path);
    }
};

// Folds order, separators and check marks into one list to compare: a checked "    30 Days" comes
// out as "    30 Days *".
QStringList titles(QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions())
        out.append(action->isSeparator()
                       ? QStringLiteral("---")
                       : action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
    return out;
}

// Matches the whole text, including the four spaces that indent the spans: "    7 Days" is found,
// "7 Days" gives null.
QAction* find(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

} // namespace

TEST(HousekeepingScreenshots, TheMenuShowsTheSettingsAndChangesThem) {
    Folders folders;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.remove(ScreenshotTidy::keepDaysSetting);
    QMenu menu;
    ScreenshotTidy::fillMenu(&menu);
    EXPECT_EQ(titles(menu),
              (QStringList{"Tidy New Screenshots Automatically", "---", "Keep Tidied Screenshots For",
                           "    7 Days", "    30 Days *", "    90 Days", "    Forever", "---",
                           "Tidy Screenshots Now", "Show Screenshots Folder"}));
    EXPECT_FALSE(find(menu, "Keep Tidied Screenshots For")->isEnabled());

    // A span the menu doesn't offer checks none.
    defaults.setValue(ScreenshotTidy::keepDaysSetting, 14);
    // The same menu is filled a second time. Had the first filling's "    30 Days *" stayed in it,
    // the search for a star below would find it.
    ScreenshotTidy::fillMenu(&menu);
    EXPECT_FALSE(titles(menu).join(QString()).contains(QLatin1Char('*')));

    // Forever is stored as 0 days, not as a missing value, which the first filling showed as 30
    // days.
    find(menu, "    Forever")->trigger();
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 0);
    find(menu, "Tidy New Screenshots Automatically")->trigger();
    EXPECT_TRUE(defaults.boolValue(ScreenshotTidy::tidySetting));
    // Watching begins some time after the setting is turned on, hence the wait. Turning it off
    // must take effect at once, so that is checked without one.
    EXPECT_TRUE(test::waitFor([] { return ScreenshotTidy::isWatching(); }));
    ScreenshotTidy::fillMenu(&menu);
    find(menu, "Tidy New Screenshots Automatically")->trigger();
    EXPECT_FALSE(ScreenshotTidy::isWatching());
}

TEST(HousekeepingScreenshots, AutomaticFilingTakesOnlySettledScreenshotsThatArrivedAfterItStarted) {
    Folders folders;
    UserDefaults::standard().setValue(ScreenshotTidy::tidySetting, true);
    const QUrl before = folders.settled("Screenshot before.png");
    ScreenshotTidy::start();
    // Without this wait "arrived" could be written before watching began and be taken for a file
    // that was already there, like "before".
    ASSERT_TRUE(test::waitFor([] { return ScreenshotTidy::isWatching(); }));

    const QUrl arrived = folders.settled("Screenshot arrived.png");
    // Written without settled(), so its modification time is now and it is still too fresh to
    // file.
    const QUrl writing = FileUrl::fromPath(folders.dir.writeFile("Shots/Screenshot writing.png"));
    const QUrl other = folders.settled("holiday.png");
    ScreenshotTidy::tidyNew();
    ASSERT_TRUE(test::waitFor([&] { return !test::exists(FileUrl::path(arrived)); }));
    EXPECT_TRUE(test::exists(FileUrl::path(before)));
    EXPECT_TRUE(test::exists(FileUrl::path(writing)));
    EXPECT_TRUE(test::exists(FileUrl::path(other)));
}

// A screenshot still within its quiet time when the folder's change is
// looked at is filed once it has settled, with no further change to wake
// the watcher.
TEST(HousekeepingScreenshots, AScreenshotJustWrittenIsFiledOnceItSettles) {
    Folders folders;
    UserDefaults::standard().setValue(ScreenshotTidy::tidySetting, true);
    ScreenshotTidy::start();
    ASSERT_TRUE(test::waitFor([] { return ScreenshotTidy::isWatching(); }));
    const QByteArray fresh = folders.dir.writeFile("Shots/Screenshot fresh.png");
    ScreenshotTidy::tidyNew();
    // This file has to settle by real waiting, so the wait is given a limit of its own.
    EXPECT_TRUE(test::waitFor([&] { return !test::exists(fresh); }, 40000));
}

TEST(HousekeepingScreenshots, FilingDatesTheItemsAndTracksThemUnlessKeptForever) {
    Folders folders;
    const QUrl one = folders.settled("Screenshot one.png");
    QList<QUrl> filed;
    // A flag apart from the list, so that a run that files nothing would still end the wait and
    // fail on the size instead.
    bool finished = false;
    ScreenshotTidy::tidy({one}, [&](const QList<QUrl>& urls) {
        filed = urls;
        finished = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    ASSERT_EQ(filed.size(), 1);
    EXPECT_TRUE(Expiry::date(filed[0]).has_value());
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(filed[0])));

    UserDefaults::standard().setValue(ScreenshotTidy::keepDaysSetting, 0);
    const QUrl two = folders.settled("Screenshot two.png");
    // Left true from the first run, the flag would end the next wait at once, with "filed" still
    // holding the first screenshot.
    finished = false;
    ScreenshotTidy::tidy({two}, [&](const QList<QUrl>& urls) {
        filed = urls;
        finished = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    ASSERT_EQ(filed.size(), 1);
    EXPECT_FALSE(Expiry::date(filed[0]).has_value());
    // Only this item is looked at: another test's filing may still be
    // adding its own to the list.
    EXPECT_FALSE(DeleteAfter::paths().contains(Expiry::pathText(filed[0])));
}

TEST(HousekeepingScreenshots, TidyNowWithNothingToTidySaysSoNamingTheFolder) {
    Folders folders;
    // The folder is not empty: a settled file whose name is not a screenshot's must still count as
    // nothing to tidy.
    folders.settled("holiday.png");
    QStringList messages;
    const test::AlertAnswer previous = test::answerAlerts([&](PaneAlert& alert) {
        messages.append(alert.messageText + QLatin1Char('|') + alert.informativeText);
        return PaneAlert::firstButton;
    });
    ScreenshotTidy::tidyAll();
    EXPECT_TRUE(test::waitFor([&] { return !messages.isEmpty(); }));
    test::answerAlerts(previous);
    EXPECT_EQ(messages, QStringList{"No screenshots to tidy|There are no screenshots in \u201cShots\u201d."});
}

TEST(HousekeepingScreenshots, FilingRunsAsAnOperationWithAProgressRow) {
    Folders folders;
    UserDefaults::standard().setValue(ScreenshotTidy::keepDaysSetting, 0);
    const QList<QUrl> shots{folders.settled("Screenshot one.png"), folders.settled("Screenshot two.png")};
    // Reads the jobs afresh on each call, so the same lambda shows the row present and later gone.
    const auto rows = [] {
        QStringList titles;
        for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
            titles.append(job->title());
        return titles;
    };
    bool finished = false;
    ScreenshotTidy::tidy(shots, [&](const QList<QUrl>&) { finished = true; });
    // Checked before any wait: the row must be there as soon as tidy() returns.
    EXPECT_TRUE(rows().contains(QStringLiteral("Tidying 2 screenshots")));
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_FALSE(rows().contains(QStringLiteral("Tidying 2 screenshots")));
    // One undo step for the batch.
    ASSERT_FALSE(OperationCenter::shared().history().isEmpty());
    EXPECT_EQ(OperationCenter::shared().history().last()->steps().size(), 3);
}

// The screenshot folder may be large or on a slow mount: watching it, filing
// what arrived and Tidy Screenshots Now read it on a worker, never on the
// window's thread.
TEST(HousekeepingScreenshots, TheScreenshotFolderIsReadOffTheWindowsThread) {
    Folders folders;
    const QByteArray shots = folders.dir.path("Shots");
    // Atomic because the hook can be called from the worker as well as from this thread.
    std::atomic<int> onMain{0};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    MountStall::setHook([&](const QByteArray& path) {
        // The prefix covers the folder itself and what is in it. The test's own calls on this
        // thread name such paths too, so a count of 0 relies on their not passing through the
        // hook.
        if (path.startsWith(shots) && QThread::currentThreadId() == mainThread) ++onMain;
    });
    const QUrl before = folders.settled("Screenshot before.png");
    QMenu menu;
    ScreenshotTidy::fillMenu(&menu);
    find(menu, "Tidy New Screenshots Automatically")->trigger();
    ASSERT_TRUE(test::waitFor([] { return ScreenshotTidy::isWatching(); }));

    const QUrl arrived = folders.settled("Screenshot arrived.png");
    ScreenshotTidy::tidyNew();
    ASSERT_TRUE(test::waitFor([&] { return !test::exists(FileUrl::path(arrived)); }));
    EXPECT_TRUE(test::exists(FileUrl::path(before))); // there before watching began

    // Automatic filing left "before" alone; asked for by hand, tidying takes it too. That empties
    // the folder, so the next request has nothing to file and must bring the alert.
    ScreenshotTidy::fillMenu(&menu);
    find(menu, "Tidy Screenshots Now")->trigger();
    ASSERT_TRUE(test::waitFor([&] { return !test::exists(FileUrl::path(before)); }));

    QStringList messages;
    const test::AlertAnswer previous = test::answerAlerts([&](PaneAlert& alert) {
        messages.append(alert.messageText);
        return PaneAlert::firstButton;
    });
    ScreenshotTidy::fillMenu(&menu);
    find(menu, "Tidy Screenshots Now")->trigger();
    EXPECT_TRUE(test::waitFor([&] { return !messages.isEmpty(); }));
    test::answerAlerts(previous);
    MountStall::setHook({});
    EXPECT_EQ(messages, QStringList{"No screenshots to tidy"});
    EXPECT_EQ(onMain.load(), 0);
}
