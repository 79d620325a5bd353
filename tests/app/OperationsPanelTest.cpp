/*
 * Exercises the progress panel's job rows and the texts and answers of the conflict question. The
 * panel tests start a job, feed it TransferProgress values through update, then read back its
 * detail text, its row or the panel's visibility, and end it with finish or fail. Rows turn up
 * only after a delay, so tests that look at rows must let the event loop run first, with waitFor
 * or runFor. The conflict tests open no window: they build a Conflict and compare the strings,
 * button order and answers made from it.
 */
#include "Operations/ConflictQuestion.h"
#include "Operations/OperationCenter.h"
#include "Operations/ProgressPanel.h"

#include "common/TestSupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;
using Job = ProgressPanelController::Job;

namespace {

// Durations are cut down, not rounded: 59.9 gives 59 seconds, and 3599, just short of an hour,
// gives 59 minutes. Below one second the text is raised to "1 second" so that it never reads zero.
// From 3600 on, hours carry one decimal.
TEST(ProgressPanel, DurationsReadAsSecondsMinutesOrHours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.4, "1 second"},    {59.9, "59 seconds"}, {60, "1 minute"},   {120, "2 minutes"},
                 {3599, "59 minutes"}, {3600, "1.0 hours"},  {5400, "1.5 hours"}};
    for (const auto& c : cases)
        EXPECT_EQ(Job::duration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(ProgressPanel, DetailShowsSizesRateTimeLeftAndPause) {
    TransferProgress p;
    p.totalBytes = 900'000'000;
    p.doneBytes = 300'000'000;
    p.currentName = QStringLiteral("a.txt");
    // 300 MB in 30 seconds is 10 MB/s, and the 600 MB left at that rate take 60 seconds, hence
    // "about 1 minute left". With byte counts on a pausable job the item's name is not shown.
    EXPECT_EQ(Job::detail(p, true, false, 30),
              QString::fromUtf8("300 MB of 900 MB (10 MB/s) \u2014 about 1 minute left"));
    // Pausing drops the rate and the time left, and puts the state in front of the sizes.
    EXPECT_EQ(Job::detail(p, true, true, 0.5), QString::fromUtf8("Paused \u2014 300 MB of 900 MB"));
    EXPECT_DOUBLE_EQ(Job::fraction(p), 1.0 / 3);

    // Without bytes and not pausable: the item's name; bar by items, else indeterminate.
    TransferProgress items;
    items.totalItems = 4;
    items.doneItems = 1;
    items.currentName = QStringLiteral("b.txt");
    EXPECT_EQ(Job::detail(items, false, false, 5), QStringLiteral("b.txt"));
    // No byte total is set, so the fraction comes from the items: 1 of 4.
    EXPECT_DOUBLE_EQ(Job::fraction(items), 0.25);
    // A pausable job with no totals yet keeps the byte wording instead of going blank.
    EXPECT_EQ(Job::detail(TransferProgress{}, true, false, 5), QStringLiteral("Zero bytes of Zero bytes"));
    // A negative fraction stands for "unknown"; with both totals at zero there is nothing to
    // divide by.
    EXPECT_LT(Job::fraction(TransferProgress{}), 0);
}

// A row's title and the item it names show a name's line breaks, escape
// sequences and direction overrides as marks.
TEST(ProgressPanel, RowsShowHostileNamesAsMarks) {
    ProgressPanelController panel;
    Job* job = panel.start(
        QStringLiteral("Copying \u201Ctwo\nlines\u202Etxt.exe\u201D"), [] {}, {}, {}, false);
    // The row is null until the panel's delay has passed, so its labels can't be searched before
    // this.
    ASSERT_TRUE(waitFor([&] { return job->row() != nullptr; }));
    QStringList texts;
    for (const QLabel* label : job->row()->findChildren<QLabel*>())
        texts.append(label->text());
    // The line feed becomes its visible symbol and the override its name in brackets. The isolate
    // marks U+2068 and U+2069 just inside the quotes keep the name's text direction from reaching
    // the rest of the title.
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Copying \u201C\u2068two\u240Alines\u27E8RLO\u27E9txt.exe\u2069\u201D")))
        << texts.join(u'|').toStdString();
    // Only item counts are set and the job isn't pausable, so the detail text is the item's name,
    // here with an escape and a bell character in it.
    TransferProgress items;
    items.totalItems = 2;
    items.currentName = QStringLiteral("\x1b]0;pwned\x07");
    job->update(items);
    EXPECT_EQ(job->detailText(), QStringLiteral("\u241B]0;pwned\u2407"));
    panel.finish(job);
}

// A transfer whose bytes stop coming says so instead of its last speed, until
// bytes come again; a paused one doesn't.
TEST(ProgressPanel, ATransferThatStopsMovingSaysTheOtherSideIsntAnswering) {
    // The threshold is static and shared by all jobs; 300 ms keeps the test short, and the last
    // line puts the old value back.
    const int saved = std::exchange(Job::stalledAfterMs, 300);
    ProgressPanelController panel;
    Job* job = panel.start(
        QStringLiteral("Download"), [] {}, [] {}, [] {}, true);
    ASSERT_TRUE(waitFor([&] { return job->row() != nullptr; }));
    TransferProgress p;
    p.totalBytes = 1'000'000'000;
    p.doneBytes = 200'000'000;
    job->update(p);
    EXPECT_FALSE(job->detailText().contains(QStringLiteral("not answering")));
    // No update is made while waiting, so the message has to come from the passing of time alone.
    ASSERT_TRUE(waitFor([&] { return job->detailText().contains(QStringLiteral("not answering")); }, 5000));
    EXPECT_TRUE(job->detailText().startsWith(
        QStringLiteral("200 MB of 1 GB \u2014 not answering: nothing has come through for ")))
        << job->detailText().toStdString();
    // The same figure again is no movement; new bytes are.
    job->update(p);
    // Only the sizes are checked here, since repeating the same figure doesn't settle whether the
    // message is showing.
    EXPECT_TRUE(job->detailText().startsWith(QStringLiteral("200 MB of 1 GB")));
    // Five times the threshold, so a repeated figure wrongly counted as movement would have gone
    // stale again too.
    runFor(1500);
    EXPECT_TRUE(job->detailText().contains(QStringLiteral("not answering")));
    // One more megabyte is enough to count as movement, and the message goes with that very
    // update.
    p.doneBytes += 1'000'000;
    job->update(p);
    EXPECT_FALSE(job->detailText().contains(QStringLiteral("not answering")));
    // Paused by the user: the row says so, not that the other side is silent.
    job->togglePause();
    job->update(p);
    // Again five thresholds without new bytes: the pause text has to outlast the point where a
    // running job would be called silent.
    runFor(1500);
    EXPECT_TRUE(job->detailText().startsWith(QStringLiteral("Paused")));
    panel.finish(job);
    Job::stalledAfterMs = saved;
}

TEST(ProgressPanel, RowsAppearOnlyForJobsStillRunningAfterHalfASecond) {
    ProgressPanelController panel;
    // The callbacks may be empty because this test neither pauses nor stops its jobs.
    Job* quick = panel.start(QStringLiteral("Quick"), {}, {}, {}, true);
    panel.finish(quick);
    // The margin lets the delay run out fully, so a row wrongly left pending for the finished job
    // would have appeared by now. The panel itself is not created until a row needs it.
    runFor(ProgressPanelController::showDelay + 150);
    EXPECT_EQ(panel.panel(), nullptr);

    Job* first = panel.start(QStringLiteral("First"), {}, {}, {}, true);
    Job* second = panel.start(QStringLiteral("Second"), {}, {}, {}, false);
    runFor(ProgressPanelController::showDelay / 2);
    EXPECT_TRUE(panel.shownJobs().isEmpty());
    ASSERT_TRUE(waitFor([&] { return panel.shownJobs().size() == 2; }));
    ASSERT_NE(panel.panel(), nullptr);
    // Shown jobs keep the order in which they were started.
    EXPECT_EQ(panel.shownJobs(), (QList<Job*>{first, second}));
    EXPECT_TRUE(panel.panel()->isVisible());
    panel.finish(first);
    EXPECT_EQ(panel.shownJobs(), QList<Job*>{second});
    EXPECT_TRUE(panel.panel()->isVisible());
    // The last row going hides the panel but doesn't destroy it, so panel() can still be asked
    // afterwards.
    panel.finish(second);
    EXPECT_FALSE(panel.panel()->isVisible());
}

// A job that fails before its row appeared just goes (its failure is
// reported elsewhere); one whose row was shown keeps it as a failed row,
// beside the rows still running, until Retry or Dismiss.
TEST(ProgressPanel, AFailedJobKeepsItsRowOnlyWhenItWasShown) {
    ProgressPanelController panel;
    Job* quick = panel.start(QStringLiteral("Quick"), {}, {}, {}, true);
    int retried = 0;
    // This retry callback must never run; the count of exactly 1 at the end would show it if it
    // did.
    panel.fail(quick, QStringLiteral("It failed."), [&] { ++retried; });
    EXPECT_TRUE(panel.jobs().isEmpty());
    runFor(ProgressPanelController::showDelay + 150);
    EXPECT_EQ(panel.panel(), nullptr);
    EXPECT_TRUE(panel.failedRows().isEmpty());

    Job* failing = panel.start(QStringLiteral("Failing"), {}, {}, {}, true);
    Job* running = panel.start(QStringLiteral("Running"), {}, {}, {}, true);
    ASSERT_TRUE(waitFor([&] { return panel.shownJobs().size() == 2; }));
    panel.fail(failing, QStringLiteral("It failed."), [&] { ++retried; });
    // A failed job leaves jobs() at once, while its row lives on separately in failedRows().
    EXPECT_EQ(panel.jobs(), QList<Job*>{running});
    ASSERT_EQ(panel.failedRows().size(), 1);
    QWidget* row = panel.failedRows().first();
    auto* retry = row->findChild<QPushButton*>(QStringLiteral("progressRetry"));
    ASSERT_NE(retry, nullptr);
    // With no job running any more, only the failed row can be holding the panel open.
    panel.finish(running);
    EXPECT_TRUE(panel.panel()->isVisible()); // the failed row is still there
    // Retry runs the callback once and removes the row; as that was the last one, the panel hides
    // as well.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retried, 1);
    EXPECT_TRUE(panel.failedRows().isEmpty());
    EXPECT_FALSE(panel.panel()->isVisible());
}

// The panel appearing while the user types elsewhere leaves the keys there.
TEST(ProgressPanel, AppearingLeavesTheKeysWhereTheyAre) {
    QLineEdit field;
    field.show();
    field.activateWindow();
    // Without an active window to begin with, the focus checks below would say nothing about the
    // panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    field.setFocus();
    ProgressPanelController panel;
    Job* job = panel.start(QStringLiteral("Long"), {}, {}, {}, true);
    ASSERT_TRUE(waitFor([&] { return panel.panel() && panel.panel()->isVisible(); }));
    // Window activation arrives through the event loop after the panel is shown, so a stolen focus
    // might only be seen a moment later.
    runFor(200);
    EXPECT_EQ(QApplication::activeWindow(), &field);
    EXPECT_EQ(QApplication::focusWidget(), &field);
    // The keys go to whichever widget has the focus, not to the field directly, so the text proves
    // where typing ends up.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    EXPECT_EQ(field.text(), QStringLiteral("ab"));
    panel.finish(job);
}

TEST(ProgressPanel, PauseFlipsBetweenPauseAndResumeAndStopCancels) {
    ProgressPanelController panel;
    // Collects the callbacks in the order they run; one list shows both that each came once and
    // that their sequence is right.
    QStringList calls;
    Job* job = panel.start(
        QStringLiteral("Job"), [&] { calls << "cancel"; }, [&] { calls << "pause"; },
        [&] { calls << "resume"; }, true);
    runFor(ProgressPanelController::showDelay + 150);
    TransferProgress p;
    p.totalBytes = 10;
    p.doneBytes = 5;
    job->togglePause();
    job->update(p);
    EXPECT_TRUE(job->detailText().startsWith(QString::fromUtf8("Paused \u2014 ")));
    job->togglePause();
    job->update(p);
    EXPECT_FALSE(job->detailText().startsWith(QStringLiteral("Paused")));
    // The job is running again at this point, so Stop adds "cancel" alone, with no second
    // "resume".
    job->stop();
    EXPECT_EQ(calls, (QStringList{"pause", "resume", "cancel"}));
    panel.finish(job);
}

// Stands in for the remote transfers' pause gate.
struct Gate {
    bool paused = false;
    void pause() { paused = true; }
    void resume() { paused = false; }
    bool isPaused() const { return paused; }
};

TEST(ProgressPanel, JobsForOtherWork) {
    OperationCenter center;
    // A plain job can't pause and shows the item's name.
    Job* plain = center.beginJob(QStringLiteral("Preview"), {});
    EXPECT_FALSE(plain->pausable());
    TransferProgress p;
    p.currentName = QStringLiteral("photo.jpg");
    // The detail text can be read straight after an update, without waiting for a row to appear.
    plain->update(p);
    EXPECT_EQ(plain->detailText(), QStringLiteral("photo.jpg"));
    center.progress().finish(plain);

    // Stop on a gated job resumes its gate before cancelling.
    auto gate = std::make_shared<Gate>();
    // Starts as true so that the check also fails if the cancel callback never runs.
    bool pausedWhenCancelled = true;
    Job* gated =
        center.beginJob(QStringLiteral("Upload"), gate, [&] { pausedWhenCancelled = gate->isPaused(); });
    EXPECT_TRUE(gated->pausable());
    gated->togglePause();
    EXPECT_TRUE(gate->isPaused());
    gated->stop();
    EXPECT_FALSE(pausedWhenCancelled);
    center.progress().finish(gated);
}

// Builds a conflict between two items of the same name in different folders, both files or both
// folders. An empty date means the time isn't known; sizes are left for the caller to set.
Conflict conflictOf(bool folders, std::optional<Date> source, std::optional<Date> existing) {
    Conflict c;
    c.source = QUrl(QStringLiteral("file:///a/Report.pdf"));
    c.existing = QUrl(QStringLiteral("file:///b/Report.pdf"));
    c.sourceIsFolder = c.existingIsFolder = folders;
    c.sourceModified = source;
    c.existingModified = existing;
    return c;
}

TEST(ConflictQuestionTest, TextsAndButtons) {
    // With the source's date missing there is no comparison to show, and the plain question is
    // used.
    const ConflictQuestion::Texts plain =
        ConflictQuestion::texts(conflictOf(false, std::nullopt, Date::now()));
    EXPECT_EQ(plain.message,
              QString::fromUtf8("An item named \u201CReport.pdf\u201D already exists in this location."));
    EXPECT_EQ(plain.informative, QStringLiteral("Do you want to replace it with the one you're moving?"));
    // The order is a contract with ConflictQuestion::answer, which takes a position in this list:
    // 0 is Keep Both, 3 is Skip. Folders get Merge at the end, so the other positions stay the
    // same.
    EXPECT_EQ(plain.buttons, (QStringList{"Keep Both", "Stop", "Replace", "Skip"}));

    const Date older = Date::fromUnix(1e9), newer = Date::fromUnix(1.1e9);
    const ConflictQuestion::Texts dated = ConflictQuestion::texts(conflictOf(true, older, newer));
    EXPECT_EQ(dated.buttons.last(), QStringLiteral("Merge"));
    EXPECT_TRUE(dated.informative.startsWith(QStringLiteral("The one you're adding: modified ")))
        << dated.informative.toStdString();
    // The closing remark appears only when the existing item is the newer one; with the dates
    // swapped, the text stops after the Trash.
    EXPECT_TRUE(dated.informative.endsWith(
        QStringLiteral("\n\nReplacing moves the existing item to the Trash. The existing item is newer.")));
    EXPECT_TRUE(ConflictQuestion::texts(conflictOf(false, newer, older))
                    .informative.endsWith(QStringLiteral("to the Trash.")));
}

// Two copies changed within the same minute, or of sizes that read alike,
// can still be told apart: the dates go to the second, the sizes to the
// byte where the rounded ones are the same.
TEST(ConflictQuestionTest, SidesShowTheirSizesAndDatesToTheSecond) {
    // A fixed present is passed to texts, so "Today" holds whatever day the test runs. The times
    // are local, which makes the expected clock times independent of the time zone.
    const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0));
    const Date older = Date::fromUnix(double(QDateTime(QDate(2026, 3, 5), QTime(0, 14, 3)).toSecsSinceEpoch()));
    const Date newer = Date::fromUnix(double(QDateTime(QDate(2026, 3, 5), QTime(0, 14, 41)).toSecsSinceEpoch()));
    // 12,300 and 12,345 bytes both read as 12 KB, so the exact counts are added; 12 KB and 9 KB
    // already differ and stay short. %1 and %2 hold the place of the exact counts.
    const struct {
        std::optional<int64_t> source, existing;
        const char* adding;
        const char* there;
    } cases[] = {
        {12'000, 9'000, "The one you're adding: 12 KB, modified Today at 00:14:41.",
         "The one already there: 9 KB, modified Today at 00:14:03."},
        {12'300, 12'345, "The one you're adding: 12 KB (%1 bytes), modified Today at 00:14:41.",
         "The one already there: 12 KB (%2 bytes), modified Today at 00:14:03."},
        {std::nullopt, 5, "The one you're adding: modified Today at 00:14:41.",
         "The one already there: 5 bytes, modified Today at 00:14:03."},
    };
    for (const auto& c : cases) {
        Conflict conflict = conflictOf(false, newer, older);
        conflict.sourceSize = c.source;
        conflict.existingSize = c.existing;
        // The first two lines describe the two sides; what follows them isn't compared here.
        const QStringList lines = ConflictQuestion::texts(conflict, now).informative.split(u'\n');
        ASSERT_GE(lines.size(), 2);
        // Digit grouping depends on the locale, so the expected count is formatted at run time.
        // The 0 for a missing size never shows, as that case's text has no %1.
        const QString exact = QLocale().toString(qlonglong(c.source.value_or(0)));
        EXPECT_EQ(lines.at(0), QString::fromUtf8(c.adding).replace(QStringLiteral("%1"), exact));
        EXPECT_EQ(lines.at(1), QString::fromUtf8(c.there).replace(QStringLiteral("%2"), QLocale().toString(qlonglong(*c.existing))));
    }
    // The newer one already there is named as such.
    Conflict swapped = conflictOf(false, older, newer);
    // Equal sizes leave the dates as the only difference between the two sides.
    swapped.sourceSize = swapped.existingSize = 10;
    EXPECT_TRUE(ConflictQuestion::texts(swapped, now).informative.endsWith(QStringLiteral("The existing item is newer.")));
}

// Stop never carries "apply to all", even when that was ticked: {1, true} gives {stop, false}. An
// index of -1, which matches no button, also counts as Stop, so nothing is replaced by default.
TEST(ConflictQuestionTest, AnswersByButton) {
    const struct {
        int index;
        bool all;
        ConflictAnswer answer;
    } cases[] = {
        {0, true, {ConflictChoice::keepBoth, true}},  {1, true, {ConflictChoice::stop, false}},
        {2, false, {ConflictChoice::replace, false}}, {3, true, {ConflictChoice::skip, true}},
        {4, false, {ConflictChoice::merge, false}},   {-1, true, {ConflictChoice::stop, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConflictQuestion::answer(c.index, c.all), c.answer) << c.index;
}

} // namespace
