#include "SelfCheck/E2E.h"

#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using kestrove::test::waitFor;

namespace {

// Runs a script step to its end on the event loop and gives its result.
template <typename T>
std::optional<T> finish(E2E::Task<T> task, int limitMs = 10000) {
    // The lambda captures nothing and takes the task and the result's address as parameters: a
    // coroutine keeps its parameters in its own frame, while captures would go with the temporary
    // lambda. When the limit passes first the result stays empty, which callers assert on.
    std::optional<T> result;
    [](E2E::Task<T> inner, std::optional<T>* out) -> E2E::Task<void> {
        *out = co_await std::move(inner);
    }(std::move(task), &result)
                                                    .start();
    waitFor([&] { return result.has_value(); }, limitMs);
    return result;
}

// What the process writes on standard output while `work` runs.
template <typename Work>
QByteArray stdoutOf(Work work) {
    // Text still buffered from before has to go to the real output, or it would land in the file.
    std::fflush(stdout);
    char name[] = "/tmp/e2e-out-XXXXXX";
    const int file = ::mkstemp(name);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    work();
    // Flushed while the descriptor still points at the file; later it would reach the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QByteArray out(4096, '\0');
    // Reads from offset 0 whatever the file position, which the writes have moved to the end. At
    // most 4096 bytes are taken.
    const ssize_t n = ::pread(file, out.data(), size_t(out.size()), 0);
    ::close(file);
    ::unlink(name);
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST(SelfCheckSelection, NamesAreSplitAtCommasAndTakenAsTheyAre) {
    using Names = QSet<QString>;
    struct Case {
        std::optional<QByteArray> variable;
        std::optional<Names> names;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},                      // unset: the full run
        {QByteArray(""), std::nullopt},                    // empty behaves as unset
        {QByteArray(","), Names{}},                        // only commas: no group
        {QByteArray(",,"), Names{}},                       //
        {QByteArray(" rename"), Names{QStringLiteral(" rename")}}, // not trimmed
        {QByteArray("Rename,tags,,Rename"), Names{QStringLiteral("Rename"), QStringLiteral("tags")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(E2E::selection(c.variable), c.names) << (c.variable ? c.variable->constData() : "(unset)");
}

TEST(SelfCheckUntil, ALimitOfZeroEvaluatesTheConditionOnce) {
    for (const bool value : {true, false}) {
        int evaluations = 0;
        const auto result = finish(E2E::until(0, [&] {
            ++evaluations;
            return value;
        }));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, value);
        EXPECT_EQ(evaluations, 1);
    }
}

TEST(SelfCheckUntil, WaitsOnTheEventLoopUntilTheConditionHoldsOrTheLimitPasses) {
    // A timer of the application sets the flag while the step waits: the
    // event loop ran between two evaluations.
    bool flag = false;
    QTimer::singleShot(250, [&] { flag = true; });
    QElapsedTimer clock;
    clock.start();
    auto result = finish(E2E::until(5, [&] { return flag; }));
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_LT(clock.elapsed(), 4000);

    int evaluations = 0;
    clock.restart();
    // With 0.35 s the polls fall at about 0, 0.1, 0.2 and 0.3 s and the last at 0.35 s, five in
    // all; the bounds of 3 and 6 leave room for a slow machine.
    result = finish(E2E::until(0.35, [&] {
        ++evaluations;
        return false;
    }));
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_GE(clock.elapsed(), 340);
    // Polled every 0.1 s, plus the last evaluation at the limit.
    EXPECT_GE(evaluations, 3);
    EXPECT_LE(evaluations, 6);
}

TEST(SelfCheckOutput, EachCheckIsOneFlushedLineAndAnyFailureMakesTheStatusOne) {
    const int64_t passedBefore = E2E::passed();
    const int64_t failedBefore = E2E::failed();
    const QByteArray out = stdoutOf([] {
        E2E::check(QStringLiteral("the list shows “alpha.txt” ⌘"), true);
        E2E::info(QStringLiteral("not counted"));
        E2E::skip(QStringLiteral("not counted either"));
    });
    EXPECT_EQ(out, QByteArray("PASS  the list shows “alpha.txt” ⌘\nINFO  not counted\nSKIP  not counted either\n"));
    EXPECT_EQ(E2E::passed(), passedBefore + 1);
    EXPECT_EQ(E2E::failed(), failedBefore);
    if (failedBefore == 0) {
        EXPECT_EQ(E2E::exitStatus(), 0);
    }

    // The failure's line, then at most what it cuts short.
    const QList<QByteArray> failing =
        stdoutOf([] { E2E::check(QStringLiteral("a failing check"), false); }).split('\n');
    ASSERT_GE(failing.size(), 2);
    EXPECT_EQ(failing.first(), QByteArray("FAIL  a failing check"));
    EXPECT_TRUE(failing.last().isEmpty());
    for (qsizetype i = 1; i + 1 < failing.size(); ++i)
        EXPECT_TRUE(failing.at(i).startsWith("INFO  ")) << failing.at(i).constData();
    EXPECT_EQ(E2E::failed(), failedBefore + 1);
    EXPECT_EQ(E2E::exitStatus(), 1);
    EXPECT_EQ(E2E::summaryLine(), QByteArray::number(E2E::passed()) + " passed, " +
                                      QByteArray::number(E2E::failed()) + " failed");
}

// After a failed check its group's later waits last 2 s at most, and once
// a check of the run has failed every later group's waits last 5 s at most.
TEST(SelfCheckOutput, AFailedCheckCutsTheLaterWaitsShort) {
    stdoutOf([] {
        E2E::beginGroup(QStringLiteral("first"));
        E2E::check(QStringLiteral("a check that fails"), false);
    });
    EXPECT_EQ(E2E::waitLimit(60), 2.0);
    EXPECT_EQ(E2E::waitLimit(1), 1.0);
    stdoutOf([] { E2E::beginGroup(QStringLiteral("second")); });
    EXPECT_EQ(E2E::waitLimit(60), 5.0);
    EXPECT_EQ(E2E::waitLimit(3), 3.0);
    EXPECT_EQ(E2E::waitLimit(-1), 0.0);
    stdoutOf([] { E2E::beginGroup(QString()); });
}

// Checks of a group that fail one after another halve its cut, down to a
// quarter of a second; a check that passes gives the 2 s back. A failure on
// a command (Undo) leaves the group's cut as it is: the steps after it that
// don't use the command keep their time.
TEST(SelfCheckOutput, FailuresInARowCutTheirGroupShorterEachTime) {
    stdoutOf([] {
        E2E::beginGroup(QStringLiteral("in a row"));
        E2E::check(QStringLiteral("the first failure"), false);
    });
    struct Step {
        bool holds;
        bool onCommand;
        double limit; // of a 60 s wait after the check
    } const steps[] = {{false, false, 1.0}, {false, false, 0.5}, {false, false, 0.25}, {false, false, 0.25},
                       {true, false, 2.0},  {false, true, 2.0},  {false, false, 1.0}};
    for (const Step& step : steps) {
        if (step.onCommand) E2E::awaitCommand(QStringLiteral("a command of this test"));
        stdoutOf([&] { E2E::check(QStringLiteral("a later check"), step.holds); });
        EXPECT_EQ(E2E::waitLimit(60), step.limit) << (step.holds       ? "after a pass"
                                                      : step.onCommand ? "after a command's failure"
                                                                       : "after a failure");
    }
    stdoutOf([] { E2E::beginGroup(QStringLiteral("next")); });
    EXPECT_EQ(E2E::waitLimit(60), 5.0);
    stdoutOf([] { E2E::beginGroup(QString()); });
}

// Once a check that waited on Undo has failed, the later waits on Undo, in
// any group, last 1 s at most; other waits keep their cut.
TEST(SelfCheckOutput, AFailedCheckOfACommandCutsTheLaterWaitsOnIt) {
    stdoutOf([] {
        E2E::beginGroup(QStringLiteral("before"));
        E2E::check(QStringLiteral("a failure that cuts the later groups to 5 s"), false);
        E2E::beginGroup(QStringLiteral("undo"));
    });
    E2E::awaitCommand(QStringLiteral("Undo"));
    EXPECT_EQ(E2E::waitLimit(60), 5.0); // nothing failed on it yet
    stdoutOf([] { E2E::check(QStringLiteral("Undo puts it back"), false); });
    EXPECT_EQ(E2E::waitLimit(60), 2.0); // the check ended the wait on Undo

    stdoutOf([] { E2E::beginGroup(QStringLiteral("later")); });
    EXPECT_EQ(E2E::waitLimit(60), 5.0);
    E2E::awaitCommand(QStringLiteral("Undo"));
    EXPECT_EQ(E2E::waitLimit(60), 1.0);
    EXPECT_EQ(E2E::waitLimit(0.5), 0.5);
    stdoutOf([] { E2E::check(QStringLiteral("Undo brings it back"), true); });
    EXPECT_EQ(E2E::waitLimit(60), 5.0);
    E2E::awaitCommand(QStringLiteral("Undo"));
    EXPECT_EQ(E2E::waitLimit(60), 1.0); // a pass doesn't mend it
    stdoutOf([] { E2E::beginGroup(QStringLiteral("after")); });
    EXPECT_EQ(E2E::waitLimit(60), 5.0); // nor does a new group wait on it
    E2E::awaitCommand(QStringLiteral("Redo"));
    EXPECT_EQ(E2E::waitLimit(60), 5.0);
    stdoutOf([] { E2E::beginGroup(QString()); });
}

} // namespace
