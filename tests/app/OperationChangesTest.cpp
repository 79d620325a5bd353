/*
 * Hands changes to an OperationCenter and checks what comes back: the history, the undo title, the
 * progress rows and the failures given to the problem hook. Every test builds a centre whose hooks
 * write into plain lists, starts one change, and waits until changesRunning is back at 0 before it
 * reads the results. Undo and redo also run as changes, so each is followed by a wait of its own.
 * The work runs on a worker while the test's event loop turns, so the locals it refers to must
 * outlive that wait.
 */
#include "FileCore/FileTag.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Operations/TagChanges.h"
#include "UndoSteps.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <semaphore>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A centre whose questions and Problems list the test reads.
struct ChangesCentre {
    // One call of the addProblems hook. The size of `problems` therefore counts reports, while the
    // failed items are counted inside each report.
    struct Problem {
        QList<OperationCenter::Failure> failures;
        QString verb;
    };
    QList<Problem> problems;
    QStringList questions;
    // Declared last, so it is destroyed first: the hooks append to the lists above, which must
    // still exist while the centre shuts down.
    std::unique_ptr<OperationCenter> center;

    // The hooks capture `this`, so the object has to stay where it was built; moving it would
    // leave them pointing at the old one.
    ChangesCentre() {
        OperationCenter::Hooks hooks;
        // 0 is the index of the first button, so a question is noted and answered at once and no
        // test waits for a person.
        hooks.ask = [this](const OperationCenter::Question& q) {
            questions.append(q.message);
            return 0;
        };
        hooks.addProblems = [this](const QList<OperationCenter::Failure>& failures, const QString& verb,
                                   const OperationCenter::RetryMaker&) {
            problems.append({failures, verb});
        };
        hooks.endToEnd = true;
        center = std::make_unique<OperationCenter>(hooks);
    }
};

// Finds out by trying: a tag is written to a fresh file, and a TagError means that the file system
// under `dir` can't keep it. The file "probe" stays behind in `dir`.
bool carriesTags(const TempDir& dir) {
    const QUrl probe = FileUrl::fromPath(dir.writeFile("probe"));
    try {
        Tags::write({FileTag(QStringLiteral("x"), FileTag::Color::none)}, probe);
        return true;
    } catch (const TagError&) {
        return false;
    }
}

// A semaphore holds the work, so that the centre can be looked at when the change has just begun,
// when it has become slow and when it has ended. One of the two items doesn't exist, so a single
// change yields both a record and a failure.
TEST(OperationChanges, AChangeIsRecordedReportedAndShowsItsRowOnlyWhenSlow) {
    TempDir dir;
    ChangesCentre c;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    const QUrl missing = dir.url("missing.txt");
    std::binary_semaphore release{0};
    OperationCenter::Change change;
    change.title = QStringLiteral("Moving 2 items to the Trash");
    change.items = {a, missing};
    change.work = [&](const auto&) {
        release.acquire();
        OperationCenter::Outcome outcome;
        // The Trash used here is a folder inside `dir`, so the user's own Trash is left alone.
        outcome.record = BasicOperations::trash({a, missing}, TrashCan::folder(dir.url("bin", true)));
        return outcome;
    };
    bool done = false;
    c.center->perform(std::move(change),
                      [&](const OperationCenter::Outcome& outcome) { done = outcome.record != nullptr; });
    // The change counts as running as soon as perform returns, but it has no row yet. The
    // semaphore is still closed, so these checks can't race with its end.
    EXPECT_EQ(c.center->changesRunning(), 1);
    ASSERT_EQ(c.center->progress().jobs().size(), 1);
    EXPECT_TRUE(c.center->progress().shownJobs().isEmpty());
    // Still running after half a second: its row shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.center->progress().shownJobs().isEmpty(); }, 3000));
    // The work is let go only after the row was seen; without this the wait below would run out.
    release.release();
    ASSERT_TRUE(waitForChanges(*c.center));
    EXPECT_TRUE(done);
    EXPECT_TRUE(c.center->progress().jobs().isEmpty());
    EXPECT_FALSE(test::exists(FileUrl::path(a)));
    ASSERT_EQ(c.center->history().size(), 1);
    EXPECT_EQ(c.center->undoTitle(), c.center->history().first()->title());
    // The missing item is on the Problems list with its typed cause.
    ASSERT_EQ(c.problems.size(), 1);
    ASSERT_EQ(c.problems[0].failures.size(), 1);
    EXPECT_EQ(c.problems[0].failures[0].url, missing);
    EXPECT_EQ(c.problems[0].failures[0].cause.kind, FailureCause::Kind::notFound);
}

// A change runs on the pool of its items' volume, and so do its undo and
// redo: on the system pool, items on a mount that stops answering would
// hold back every program start and bus call.
TEST(OperationChanges, AChangeAndItsUndoRunOnThePoolOfTheItemsVolume) {
    TempDir dir;
    ChangesCentre c;
    const QByteArray a = dir.writeFile("a.txt");
    // Set up before the change starts, so that its first lookup is noted too.
    const LookupPools lookups(a);
    // One closure serves as work, undo and redo: it reads the status of the file, which is the
    // lookup to be noted, and reports no failure. It holds its own copy of the path because the
    // centre keeps undo and redo after the work has ended.
    const auto look = [a] {
        FileStatus::read(a, false);
        return QList<OperationCenter::Failure>();
    };
    OperationCenter::Change change;
    change.title = QStringLiteral("Looking at a.txt");
    change.items = {FileUrl::fromPath(a)};
    change.work = [look](const auto&) {
        look();
        OperationCenter::Outcome outcome;
        outcome.undo = look;
        outcome.redo = look;
        return outcome;
    };
    c.center->perform(std::move(change));
    ASSERT_TRUE(waitForChanges(*c.center));
    c.center->undoManager().undo();
    ASSERT_TRUE(waitForChanges(*c.center));
    c.center->undoManager().redo();
    ASSERT_TRUE(waitForChanges(*c.center));
    // The set must hold exactly one name. If the change, its undo or its redo had looked at the
    // file from another pool, there would be a second.
    EXPECT_EQ(lookups.of(a), QSet<QString>{LookupPools::volumePool(a)});
}

TEST(OperationChanges, ARefusedChangeWarnsWithItsTitleAndListsTheTypedCause) {
    TempDir dir;
    ChangesCentre c;
    dir.writeFile("a.txt");
    dir.writeFile("b.txt");
    OperationCenter::Change change;
    change.title = QStringLiteral("Renaming");
    change.verb = QStringLiteral("rename");
    change.items = {dir.url("a.txt")};
    change.refusedTitle = QStringLiteral("\u201Ca.txt\u201D couldn't be renamed.");
    change.work = [&](const auto&) {
        OperationCenter::Outcome outcome;
        // b.txt was written above, so the new name is taken and the rename is refused with the
        // kind `exists`.
        outcome.record = BasicOperations::rename(dir.url("a.txt"), QStringLiteral("b.txt"));
        return outcome;
    };
    c.center->perform(std::move(change));
    ASSERT_TRUE(waitForChanges(*c.center));
    // A scripted run shows no alert; the Problems list has it all the same.
    EXPECT_TRUE(c.questions.isEmpty());
    ASSERT_EQ(c.problems.size(), 1);
    EXPECT_EQ(c.problems[0].verb, QStringLiteral("rename"));
    EXPECT_EQ(c.problems[0].failures[0].cause.kind, FailureCause::Kind::exists);
    // Nothing was renamed, so there is nothing to undo and the history stays empty.
    EXPECT_TRUE(c.center->history().isEmpty());
}

TEST(OperationChanges, StopReachesTheWorkAndQuitStopsEverything) {
    ChangesCentre c;
    std::atomic<bool> sawStop = false;
    OperationCenter::Change change;
    change.title = QStringLiteral("Long");
    change.work = [&](const std::function<bool()>& stopped) {
        // The loop ends only when stopped() turns true. If stopAll didn't reach the work, the
        // change would go on and the wait below would fail.
        while (!stopped())
            QThread::msleep(5);
        sawStop = true;
        return OperationCenter::Outcome{};
    };
    c.center->perform(std::move(change));
    EXPECT_TRUE(waitFor([&] { return c.center->changesRunning() == 1; }));
    c.center->stopAll();
    ASSERT_TRUE(waitForChanges(*c.center));
    EXPECT_TRUE(sawStop);
}

// Files that can't carry tags are reported, at the change and at its undo;
// the files that could are changed and changed back.
TEST(OperationChanges, TagFailuresReachTheProblemsListAlsoAtUndo) {
    TempDir dir;
    if (!carriesTags(dir)) GTEST_SKIP() << "this file system keeps no user extended attributes";
    ChangesCentre c;
    const QUrl file = FileUrl::fromPath(dir.writeFile("a.txt"));
    // Linux refuses user extended attributes on a symbolic link with EPERM, so tagging the link
    // itself is a failure the test can count on.
    const QUrl link = FileUrl::fromPath(dir.makeSymlink("link", "a.txt"));
    const FileTag red(QStringLiteral("Red"), FileTag::Color::red);
    const FileTag work(QStringLiteral("Work"), FileTag::Color::none);
    // The file starts with a tag of its own, so the toggle must add Red behind Work rather than
    // replace it.
    Tags::write({work}, file);

    TagChanges::perform(*c.center, QStringLiteral("Tags"), {file, link}, [&] {
        return Tags::toggle(red, {file, link});
    });
    ASSERT_TRUE(waitForChanges(*c.center));
    EXPECT_EQ(Tags::read(file), (QList<FileTag>{work, red}));
    ASSERT_EQ(c.problems.size(), 1);
    ASSERT_EQ(c.problems[0].failures.size(), 1);
    EXPECT_EQ(c.problems[0].failures[0].url, link);
    EXPECT_EQ(c.problems[0].failures[0].cause.errorNumber, EPERM);
    EXPECT_EQ(c.center->undoTitle(), QStringLiteral("Tags"));

    // The tagged file is replaced by a link before the undo: that undo fails
    // and says so.
    ASSERT_EQ(::unlink(FileUrl::path(file).constData()), 0);
    // The target needn't exist: it is enough that a.txt is now a link, which can't take the
    // earlier tags back.
    ASSERT_EQ(::symlink("elsewhere", FileUrl::path(file).constData()), 0);
    test::undoStep(*c.center);
    ASSERT_TRUE(waitForChanges(*c.center));
    ASSERT_EQ(c.problems.size(), 2);
    EXPECT_EQ(c.problems[1].verb, QStringLiteral("undo"));
    // Only the file is named. The link was not changed in the first place, so its undo has nothing
    // to report.
    ASSERT_EQ(c.problems[1].failures.size(), 1);
    EXPECT_EQ(c.problems[1].failures[0].url, file);

    // Redo writes the later tags again once the file is back.
    ASSERT_EQ(::unlink(FileUrl::path(file).constData()), 0);
    // The new a.txt has no tags, so both tags read below come from the redo.
    dir.writeFile("a.txt");
    test::redoStep(*c.center);
    ASSERT_TRUE(waitForChanges(*c.center));
    EXPECT_EQ(Tags::read(file), (QList<FileTag>{work, red}));
    EXPECT_EQ(c.problems.size(), 2);
}

} // namespace
