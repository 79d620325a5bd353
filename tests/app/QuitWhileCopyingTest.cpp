/*
 * Presses Ctrl+Q in a real browser window while a copy is held, and checks what is asked and
 * whether the program would end. The fixture swaps the shared command handlers for ones that
 * record the question and count the quits, so the test process goes on. AppCommands and
 * OperationCenter outlive a single test, hence TearDown stops the jobs and puts the handlers back.
 * The last test checks the wording directly, without a window.
 */
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "ShellWiring.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"

#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A window on a folder of files to copy, Quit answered by the test: the
// questions asked, the answer given, and how often the program would end.
class QuitWhileCopying : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;
    QStringList asked;
    // Index into the question's buttons: 0 is Stop and Quit, 1 is Cancel.
    int answer = 1;
    int quits = 0;
    test::AlertAnswer previousAlert;
    AppCommands::Handlers saved;

    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        for (int i = 0; i < 40; ++i)
            dir.writeFile("A/Source/file " + QByteArray::number(i) + ".txt", QByteArray(4096, 'x'));
        dir.makeFolder("A/Copies");
        AppCommands::Handlers& services = AppCommands::shared().services();
        saved = services;
        // services refers to the shared handlers and these lambdas capture the fixture, so they
        // must be replaced before it is destroyed.
        services.ask = [this](const OperationCenter::Question& q) {
            asked.append(q.message);
            return answer;
        };
        services.quit = [this] { ++quits; };
        // Any other alert (a report) is answered at once.
        previousAlert = test::answerAlerts([](PaneAlert&) { return PaneAlert::firstButton; });
        window = BrowserWindowController::open(dir.url("A", true));
        window->window()->show();
        settle();
        // Qt matches shortcuts against the active window; without this wait the key press could go
        // unheard.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    }

    void TearDown() override {
        // Jobs are stopped before the handlers and windows go. The wait gives up after 20 seconds
        // and its result is dropped, so the rest of the cleanup still runs.
        OperationCenter::shared().stopAll();
        (void)QTest::qWaitFor([] { return OperationCenter::shared().running() == 0; }, 20000);
        AppCommands::shared().services() = saved;
        test::answerAlerts(previousAlert);
        closeWindowsAndForget();
    }

    // Starts copying the folder and holds the copy at once, so it is still
    // running when Quit is pressed.
    ProgressPanelController::Job* startHeldCopy() {
        OperationCenter& center = OperationCenter::shared();
        center.transfer(TransferEngine::Mode::copy, {dir.url("A/Source", true)}, dir.url("A/Copies", true),
                        ConflictAnswer{ConflictChoice::keepBoth, true});
        ProgressPanelController::Job* job = center.progress().jobs().last();
        // togglePause flips the state, so a test resumes the copy by calling it once more on the
        // returned job.
        job->togglePause();
        return job;
    }

    void pressQuit() { QTest::keyClick(window->window(), Qt::Key_Q, Qt::ControlModifier); }

    int copied() const { return int(namesIn(dir.path("A/Copies/Source")).size()); }
};

TEST_F(QuitWhileCopying, CtrlQAsksAndCancelKeepsTheCopyGoing) {
    ProgressPanelController::Job* job = startHeldCopy();
    answer = 1; // Cancel
    pressQuit();
    EXPECT_EQ(asked, QStringList{"Stop the copy and quit?"});
    EXPECT_EQ(quits, 0);
    // A paused job still counts as running.
    EXPECT_EQ(OperationCenter::shared().running(), 1);

    // The copy goes on to its end.
    job->togglePause();
    ASSERT_TRUE(QTest::qWaitFor([] { return OperationCenter::shared().running() == 0; }, 20000));
    EXPECT_EQ(copied(), 40);
    EXPECT_EQ(quits, 0);
}

TEST_F(QuitWhileCopying, StopAndQuitStopsTheCopyAndQuitsAndNothingRunningQuitsAtOnce) {
    startHeldCopy();
    answer = 0; // Stop and Quit
    pressQuit();
    EXPECT_EQ(asked, QStringList{"Stop the copy and quit?"});
    EXPECT_EQ(quits, 1);
    // The held copy was stopped, not finished.
    ASSERT_TRUE(QTest::qWaitFor([] { return OperationCenter::shared().running() == 0; }, 20000));
    // Some files may have been copied before the pause took hold, so the bound is fewer than 40
    // and not zero.
    EXPECT_LT(copied(), 40);

    asked.clear();
    pressQuit();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(quits, 2);
}

TEST(QuitQuestion, NamesWhatStillRuns) {
    EXPECT_FALSE(AppCommands::quitQuestion(0, 0));
    // Copies take precedence in the wording: for (2, 1) the question names the copies alone.
    const auto copies = AppCommands::quitQuestion(2, 1);
    ASSERT_TRUE(copies);
    EXPECT_EQ(copies->message, QStringLiteral("Stop the copies and quit?"));
    EXPECT_EQ(copies->buttons, (QStringList{"Stop and Quit", "Cancel"}));
    const auto changes = AppCommands::quitQuestion(0, 1);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->message, QStringLiteral("Stop the changes and quit?"));
}

} // namespace
