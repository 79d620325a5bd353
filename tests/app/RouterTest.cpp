// Places asked for from outside the program: a pane that shows the place
// already is reused, and new tabs come only as fast as the budget allows.
#include "App/AppDelegate.h"
#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

TEST(RouterOutsideRequests, ABudgetThatRefillsOverTime) {
    Router::OutsideRequests requests;
    // The whole budget at once, then nothing until it refills.
    for (int i = 0; i < int(Router::OutsideRequests::capacity); ++i)
        EXPECT_TRUE(requests.admit(100)) << i;
    EXPECT_FALSE(requests.admit(100));
    EXPECT_FALSE(requests.admit(100 + Router::OutsideRequests::refillSeconds / 2));
    EXPECT_TRUE(requests.admit(100 + Router::OutsideRequests::refillSeconds));
    EXPECT_FALSE(requests.admit(100 + Router::OutsideRequests::refillSeconds));
    // A clock that goes back refills nothing; a long pause refills only up to the whole budget.
    EXPECT_FALSE(requests.admit(50));
    int admitted = 0;
    while (requests.admit(10000))
        ++admitted;
    EXPECT_EQ(admitted, int(Router::OutsideRequests::capacity));
}

class RouterWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tabs are counted: a window an earlier test left open would count too.
        ASSERT_TRUE(BrowserWindowController::all().isEmpty());
        WindowState::frozen = true;
        Router::OutsideRequests::shared().reset();
    }
    void TearDown() override {
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        test::settle();
        WindowState::frozen = false;
        Router::OutsideRequests::shared().reset();
    }
    static qsizetype tabs() { return BrowserWindowController::all().size(); }
    // Whether a place is a folder is asked off the main thread: every
    // answer in and acted on.
    static void landed() {
        ASSERT_TRUE(WorkPools::waitForDone(20000));
        QCoreApplication::processEvents();
    }
};

TEST_F(RouterWindowsTest, APlaceShownAlreadyIsBroughtForwardNotOpenedAgain) {
    TempDir dir;
    dir.makeFolder("a");
    dir.writeFile("a/file.txt");
    dir.makeFolder("b");
    BrowserWindowController* first = BrowserWindowController::open(dir.url("a", true));
    test::settle();
    ASSERT_EQ(tabs(), 1);

    // The folder itself, a file in it, a kestrove: URL and the D-Bus form.
    Router::openURLs({dir.url("a", true)});
    Router::openURLs({dir.url("a/file.txt")});
    Router::handleURL(QStringLiteral("kestrove://reveal?path=") + QString::fromUtf8(dir.path("a")));
    Router::handleURL(QStringLiteral("kestrove://open?path=") + QString::fromUtf8(dir.path("a/")));
    landed();
    EXPECT_EQ(tabs(), 1);
    EXPECT_EQ(Router::paneShowing(dir.url("a", true)), first->folder());

    // Another place opens one tab; asked again, it is reused as well.
    Router::openURLs({dir.url("b", true)});
    Router::openURLs({dir.url("b", true)});
    landed();
    EXPECT_EQ(tabs(), 2);
    ASSERT_NE(Router::paneShowing(dir.url("b", true)), nullptr);
    EXPECT_EQ(Router::paneShowing(dir.url("c", true)), nullptr);
}

TEST_F(RouterWindowsTest, AFloodOfNewPlacesOpensOnlyTheBudget) {
    TempDir dir;
    const int asked = 3 * int(Router::OutsideRequests::capacity);
    for (int i = 0; i < asked; ++i)
        dir.makeFolder("f" + QByteArray::number(i));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < asked; ++i)
        Router::handleURL(QStringLiteral("kestrove://reveal?path=") +
                          QString::fromUtf8(dir.path("f" + QByteArray::number(i))));
    // The whole budget, and what refilled while the windows were opening.
    const auto refilled = qsizetype(double(timer.elapsed()) / 1000 / Router::OutsideRequests::refillSeconds);
    landed();
    EXPECT_GE(tabs(), qsizetype(Router::OutsideRequests::capacity));
    EXPECT_LE(tabs(), qsizetype(Router::OutsideRequests::capacity) + refilled);
    // A place already shown is still brought forward past the budget.
    const qsizetype opened = tabs();
    EXPECT_TRUE(Router::show(dir.url("f0", true)));
    landed();
    EXPECT_EQ(tabs(), opened);
}

// A launch that names a place: its first and only window shows that place
// (a file's folder for a file), not the new-window folder first.
TEST_F(RouterWindowsTest, APlaceNamedAtLaunchIsTheFirstWindow) {
    TempDir dir;
    dir.makeFolder("named");
    dir.writeFile("named/file.txt");
    struct Case {
        const char* argument;
        const char* shown;
    };
    for (const Case& c : {Case{"named", "named"}, Case{"named/file.txt", "named"}}) {
        SCOPED_TRACE(c.argument);
        AppDelegate::openInitialWindow({QString::fromUtf8(dir.path(c.argument))}, false);
        landed();
        // Past the wait after which a slow disk gets the new-window folder.
        ASSERT_TRUE(waitFor([] { return !AppDelegate::waitingForPlaces(); }));
        ASSERT_EQ(tabs(), 1);
        EXPECT_EQ(Router::paneShowing(dir.url(c.shown, true)), BrowserWindowController::all().first()->folder());
        TearDown();
        SetUp();
    }
}

// A launch that names a folder shows it in the restored window, and only
// this once: the tab opened for it is not restored by the next launch, so
// launches with folders don't pile tabs up. Once it moves on to another
// folder it is a tab like any other.
TEST_F(RouterWindowsTest, AFolderNamedAtLaunchOpensInTheRestoredWindowOnce) {
    TempDir dir;
    for (const char* name : {"kept", "named", "elsewhere"})
        dir.makeFolder(name);
    const QString kept = QString::fromUtf8(dir.path("kept"));
    UserDefaults::standard().setValue(WindowState::key, QJsonArray{QJsonArray{kept}});
    AppDelegate::openInitialWindow({QString::fromUtf8(dir.path("named"))}, true);
    landed();
    ASSERT_TRUE(waitFor([] { return tabs() == 2; }));
    FolderViewController* named = Router::paneShowing(dir.url("named", true));
    FolderViewController* restored = Router::paneShowing(dir.url("kept", true));
    ASSERT_TRUE(named && restored);
    EXPECT_EQ(named->window(), restored->window());
    EXPECT_EQ(WindowState::currentGroups(), (QList<QStringList>{{kept}}));

    // Named again: the same tab comes forward.
    AppDelegate::openInitialWindow({QString::fromUtf8(dir.path("named"))}, false);
    landed();
    EXPECT_EQ(tabs(), 2);

    named->goTo(dir.url("elsewhere", true));
    ASSERT_TRUE(waitFor([&] { return named->isListed() && Router::paneShowing(dir.url("elsewhere", true)); }));
    EXPECT_EQ(WindowState::currentGroups(),
              (QList<QStringList>{{kept, QString::fromUtf8(dir.path("elsewhere"))}}));
    UserDefaults::standard().remove(WindowState::key);
}

} // namespace
