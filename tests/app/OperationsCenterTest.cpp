/*
 * Runs copies, moves, undo and redo through an OperationCenter in a temporary folder and checks
 * the files, records, questions and progress rows they leave. The fixture's hooks play the user:
 * they log each question, conflict and report and give scripted answers. A centre takes its hooks
 * when it is built, so a test that needs another hook changes a copy and builds a new centre, then
 * connects its signals to that one. Failures and delays come from the fault hook of FileCalls,
 * which stays in force until it is replaced and so has to be cleared by the test that set it.
 */
#include "AlertAnswers.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "OperationCenterFixture.h"
#include "Operations/OperationCenter.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Mode = TransferEngine::Mode;
using Failure = OperationRecord::Failure;

namespace {

using Fixture = OperationCenterFixture;

// Only a.txt exists on both sides, and its conflict is answered with skip. The copy must therefore
// give one question, one new file and one record.
TEST(OperationCenterTransfer, CopiesAsksConflictsOnTheMainThreadAndRecords) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "new");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.writeFile("dst/a.txt", "old");
    QList<OperationRecordPtr> recorded;
    QObject::connect(f.center.get(), &OperationCenter::operationRecorded,
                     [&](const OperationRecordPtr& r) { recorded.append(r); });
    Qt::HANDLE askedOn = nullptr;
    OperationCenter::Hooks hooks = f.hooks();
    // Notes the thread it is called on. The copy works on another thread, but Qt allows dialogs
    // only on the main one, so the centre has to bring the question over.
    hooks.askConflict = [&](const Conflict& c) {
        askedOn = QThread::currentThreadId();
        f.conflicts.append(c);
        return ConflictAnswer{ConflictChoice::skip, false};
    };
    // The first connection went with the old centre, so the signal is connected again to the new
    // one.
    f.center = std::make_unique<OperationCenter>(hooks);
    QObject::connect(f.center.get(), &OperationCenter::operationRecorded,
                     [&](const OperationRecordPtr& r) { recorded.append(r); });

    const auto results = f.transfer(Mode::copy, {f.url("src/a.txt"), f.url("src/b.txt")}, f.url("dst", true));
    // An empty optional would mean that the completion was not called.
    ASSERT_TRUE(results);
    // The completion is given what was put in place: the skipped a.txt is not in the list.
    EXPECT_EQ(*results, QList<QUrl>{f.url("dst/b.txt")});
    ASSERT_EQ(f.conflicts.size(), 1);
    EXPECT_EQ(askedOn, QThread::currentThreadId());
    EXPECT_EQ(readFile(f.dir.path("dst/a.txt")), "old");
    EXPECT_EQ(readFile(f.dir.path("dst/b.txt")), "b");
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(f.center->history(), recorded);
    EXPECT_EQ(f.center->undoStore().stack().size(), 1);
    EXPECT_EQ(f.center->undoTitle(), recorded.first()->title());
    EXPECT_TRUE(f.problems.isEmpty());
    EXPECT_EQ(f.center->running(), 0);
}

TEST(OperationCenterTransfer, EmptyRemoteAndRefusedTransfers) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    bool called = false;
    // Without sources nothing is started: there is no job, and `called` is still false when it is
    // checked further down.
    f.center->transfer(Mode::copy, {}, f.url("dst", true), std::nullopt,
                       [&](const QList<QUrl>&) { called = true; });
    EXPECT_EQ(f.center->running(), 0);
    EXPECT_TRUE(f.center->progress().jobs().isEmpty());

    // A server location goes to the remote road, without the given answer.
    OperationCenter::Hooks hooks = f.hooks();
    QList<QUrl> remoteSources;
    // Here the target's scheme alone decides. A true sends the whole transfer to remoteRun, which
    // only notes the sources.
    hooks.remoteInvolves = [](const QList<QUrl>&, const QUrl& into) { return into.scheme() == u"sftp"; };
    hooks.remoteRun = [&](Mode, const QList<QUrl>& s, const QUrl&, const OperationCenter::Completion&) {
        remoteSources = s;
    };
    OperationCenter remote(hooks);
    remote.transfer(Mode::copy, {f.url("src/a.txt")}, QUrl(QStringLiteral("sftp://host/x/")),
                    ConflictAnswer{ConflictChoice::replace, true});
    EXPECT_EQ(remoteSources, QList<QUrl>{f.url("src/a.txt")});
    // A transfer handed to the remote hook is not counted among the centre's own.
    EXPECT_EQ(remote.running(), 0);

    // A folder copied into itself: one failure per source, no completion, no record.
    f.dir.makeFolder("src/inner");
    // Only src holds the target folder, but a.txt is refused along with it. That makes two
    // failures in one report and the count of 2 in the message.
    const auto results =
        f.transfer(Mode::copy, {f.url("src", true), f.url("src/a.txt")}, f.url("src/inner", true));
    EXPECT_FALSE(results);
    EXPECT_FALSE(called);
    ASSERT_EQ(f.problems.size(), 1);
    EXPECT_EQ(f.problems.first().size(), 2);
    EXPECT_TRUE(f.center->history().isEmpty());
    ASSERT_EQ(f.questions.size(), 1);
    EXPECT_EQ(f.questions.first().message, QStringLiteral("2 items couldn't be copied."));
}

// The sources are taken in order: a.txt is copied first, then b.txt meets the old file and the
// answer is stop. What was done by then must still be reported to the caller and kept in the
// history, or it couldn't be undone.
TEST(OperationCenterTransfer, StoppedTransferStillRecordsAndCompletes) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.writeFile("dst/b.txt", "old");
    f.conflictAnswer = {ConflictChoice::stop, false};
    const auto results = f.transfer(Mode::copy, {f.url("src/a.txt"), f.url("src/b.txt")}, f.url("dst", true));
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, QList<QUrl>{f.url("dst/a.txt")});
    ASSERT_EQ(f.center->history().size(), 1);
    EXPECT_TRUE(f.center->history().first()->wasCancelled);
}

TEST(OperationCenterTransfer, TitlesAndPermissionReasons) {
    const QUrl into = FileUrl::fromPath("/home/u/Documents", true);
    // A single source is named, several are counted. The target appears by its last path component
    // only.
    EXPECT_EQ(OperationCenter::transferTitle(Mode::copy, {FileUrl::fromPath("/tmp/Report.pdf")}, into),
              QString::fromUtf8("Copying \u201CReport.pdf\u201D to \u201CDocuments\u201D"));
    EXPECT_EQ(
        OperationCenter::transferTitle(Mode::move, {into, into, into}, FileUrl::fromPath("/Archive", true)),
        QString::fromUtf8("Moving 3 items to \u201CArchive\u201D"));
    // The offer of administrator rights follows the cause's type, never its words.
    using K = FailureCause::Kind;
    const QUrl place = FileUrl::fromPath("/srv/shared", true);
    // The kind decides, not the error number: EPERM is offered as `permission` but not as
    // `immutable`. Within `permission` the last field decides, as the two EACCES rows show, which
    // differ in nothing else.
    const struct {
        FailureCause cause;
        bool offered;
    } cases[] = {
        {{K::permission, EACCES, place, true}, true},         {{K::permission, EPERM, place, true}, true},
        {{K::permission, EACCES, place, false}, false}, // the user's own folder
        {{K::readOnlyFileSystem, EROFS, place, true}, false}, {{K::immutable, EPERM, place, true}, false},
        {{K::noSpace, ENOSPC, place, true}, false},           {{K::other, 0, place, true}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(OperationCenter::isPermissionProblem(c.cause), c.offered)
            << int(c.cause.kind);
}

// A copy into a folder that can't take it: the Problems list and the warning
// say why and where, and administrator rights are offered only where they help.
TEST(OperationCenterTransfer, AFailedCopyReportsItsRealCauseAndWhere) {
    Fixture f;
    f.dir.writeFile("src/report.txt", QByteArray(50000, 'r'));
    const QByteArray into = f.dir.makeFolder("dst");
    {
        // The hook returns the error number a call has to fail with, or 0 to let it go ahead. It
        // is set just around this transfer, so that later file calls are not hit.
        FileCalls::setFaultHook(
            [](FileCalls::Call call, const char*) { return call == FileCalls::Call::copyData ? EROFS : 0; });
        f.transfer(Mode::copy, {f.url("src/report.txt")}, f.url("dst", true));
        FileCalls::setFaultHook({});
    }
    ASSERT_EQ(f.problems.size(), 1);
    ASSERT_EQ(f.problems.first().size(), 1);
    const Failure failure = f.problems.first().first();
    EXPECT_EQ(failure.cause.kind, FailureCause::Kind::readOnlyFileSystem);
    // The cause names the target folder and not the source file, because the target is what can't
    // be written.
    EXPECT_EQ(FileUrl::path(failure.cause.where), into);
    // One warning, no offer of administrator rights.
    ASSERT_EQ(f.questions.size(), 1);
    EXPECT_EQ(f.questions.first().message, QStringLiteral("One item couldn't be copied."));
    // The line is put together from the item's name, the explained cause, and in brackets the
    // place with the system's own words for the error.
    EXPECT_EQ(
        f.questions.first().informative,
        QStringLiteral("\u2022 report.txt: \u201Cdst\u201D is on a read-only disk, so nothing there can be "
                       "written or changed. (") +
            QString::fromUtf8(into) + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(EROFS)) +
            QLatin1Char(')'));

    // An item of another user's that can't be read: the administrator may.
    const QByteArray theirs = f.dir.writeFile("src/theirs.txt", "t");
    // Giving the file to user 65534 takes special rights, so the rest runs only where chown
    // succeeds. It is also left out when the test runs as that very user, since the file would
    // then be its own.
    if (::chown(theirs.constData(), 65534, 65534) != 0 || ::geteuid() == 65534) return;
    f.questions.clear();
    f.problems.clear();
    f.answers = {1}; // Cancel the offer
    // A test that may change owners could probably read the file as well, so the refusal is forced
    // when the source is opened.
    FileCalls::setFaultHook(
        [](FileCalls::Call call, const char*) { return call == FileCalls::Call::openSource ? EACCES : 0; });
    f.transfer(Mode::copy, {f.url("src/theirs.txt")}, f.url("dst", true));
    FileCalls::setFaultHook({});
    // The offer takes the place of the usual report, and cancelling it adds nothing to the
    // Problems list.
    EXPECT_TRUE(f.problems.isEmpty());
    ASSERT_EQ(f.questions.size(), 1);
    EXPECT_EQ(f.questions.first().message, QStringLiteral("\u201Ctheirs.txt\u201D is protected."));
    EXPECT_EQ(f.questions.first().buttons.value(0), QStringLiteral("Use Administrator Rights"));
}

TEST(OperationCenterTransfer, OnlyAnExplicitFalseTurnsVerificationOff) {
    const QString key = QStringLiteral("VerifyExternalCopies");
    // An empty `stored` means that the key is absent. An empty `verify` means that no choice is
    // passed on, which is not the same as true. The text "no" is not a JSON false, so it leaves
    // verification alone.
    const struct {
        std::optional<QJsonValue> stored;
        std::optional<bool> verify;
    } cases[] = {{std::nullopt, std::nullopt},
                 {QJsonValue(true), std::nullopt},
                 {QJsonValue(false), false},
                 {QJsonValue(QStringLiteral("no")), std::nullopt}};
    for (const auto& c : cases) {
        if (c.stored) {
            UserDefaults::standard().setValue(key, *c.stored);
        } else {
            // The rows share one key, so an absent value has to be taken out rather than left over
            // from an earlier row.
            UserDefaults::standard().remove(key);
        }
        EXPECT_EQ(OperationCenter::verifySetting(), c.verify);
        EXPECT_EQ(OperationCenter::makeEngine(TrashCan::system())->verify(), c.verify);
    }
    // The standard defaults outlive this test, so the key is removed again.
    UserDefaults::standard().remove(key);
}

TEST(OperationCenterReports, MessagesCountAndNameTheFailures) {
    QList<Failure> failures;
    for (int i = 0; i < 6; ++i)
        failures.append(Failure(FileUrl::fromPath("/x/f" + QByteArray::number(i)), QStringLiteral("boom")));
    // Up to five failures are listed in full: five lines have four breaks between them. With six,
    // the text ends in "and 1 more" instead of a sixth item.
    auto [five, fiveLines] = OperationCenter::reportText(failures.mid(0, 5), QStringLiteral("copy"));
    EXPECT_EQ(five, QStringLiteral("5 items couldn't be copied."));
    EXPECT_EQ(fiveLines.count(QLatin1Char('\n')), 4);
    EXPECT_TRUE(fiveLines.startsWith(QString::fromUtf8("\u2022 f0: ")));
    auto [six, sixLines] = OperationCenter::reportText(failures, QStringLiteral("move"));
    EXPECT_EQ(six, QStringLiteral("6 items couldn't be moved."));
    EXPECT_TRUE(sixLines.endsWith(QString::fromUtf8("\n\u2026 and 1 more.")));
    EXPECT_EQ(OperationCenter::reportText(failures.mid(0, 1), QStringLiteral("undo")).first,
              QStringLiteral("One item couldn't be changed."));

    // Under --e2e the failures reach the Problems list but no alert is shown.
    Fixture f;
    OperationCenter::Hooks hooks = f.hooks();
    hooks.endToEnd = true;
    // This centre has the fixture's hooks, so its reports arrive in the lists of `f` although it
    // isn't the fixture's own centre.
    OperationCenter scripted(hooks);
    scripted.report(failures, QStringLiteral("copy"));
    EXPECT_EQ(f.problems.size(), 1);
    EXPECT_TRUE(f.questions.isEmpty());
}

// A folder whose name holds a line break can't start a line of its own in the
// alert: the place where it happened shows the break as a mark.
TEST(OperationCenterReports, APlaceWithALineBreakStaysOnItsItemsLine) {
    // The part after the line break looks like a bullet of its own, so an unmarked break would
    // pass for a second failed item.
    const QUrl item = FileUrl::fromPath("/x/a\n\u2022 b/f.txt");
    const FailureCause cause{FailureCause::Kind::readOnlyFileSystem, EROFS, item, false};
    const auto [message, informative] = OperationCenter::reportText(
        {Failure(item, QStringLiteral("Read-only file system."), cause)}, QStringLiteral("copy"));
    // One failure makes one line, so no break at all may be left in the text.
    EXPECT_FALSE(informative.contains(u'\n'));
    EXPECT_TRUE(informative.contains(QStringLiteral("(/x/a\u240A\u2022 b/f.txt: ")));
}

TEST(OperationCenterReports, AdministratorRetryActsOnlyOnTheFailedItemsOnce) {
    const QUrl into = FileUrl::fromPath("/dst", true);
    const QList<QUrl> sources = {FileUrl::fromPath("/src/Photos"), FileUrl::fromPath("/src/a.txt")};
    // x.jpg is listed twice and must give one operation. z.txt lies under neither source and must
    // end up in `unmatched`.
    const QList<Failure> failures = {
        {FileUrl::fromPath("/src/Photos/2024/x.jpg"), "Permission denied"},
        {FileUrl::fromPath("/src/Photos/2024/y.jpg"), "Permission denied"},
        {FileUrl::fromPath("/src/Photos/2024/x.jpg"), "Permission denied"},
        {FileUrl::fromPath("/src/a.txt"), "Permission denied"},
        {FileUrl::fromPath("/elsewhere/z.txt"), "Permission denied"},
    };
    QList<Failure> unmatched;
    const QList<PrivilegedOperation> ops =
        OperationCenter::administratorOperations(Mode::copy, sources, into, failures, &unmatched);
    // The path below the source is kept: /src/Photos/2024/x.jpg belongs to the source /src/Photos,
    // so its target folder is /dst/Photos/2024. a.txt is a source itself and goes straight into
    // /dst. The order is that of the failures.
    const QList<PrivilegedOperation> expected = {
        PrivilegedOperation::copy(FileUrl::fromPath("/src/Photos/2024/x.jpg"),
                                  FileUrl::fromPath("/dst/Photos/2024", true)),
        PrivilegedOperation::copy(FileUrl::fromPath("/src/Photos/2024/y.jpg"),
                                  FileUrl::fromPath("/dst/Photos/2024", true)),
        PrivilegedOperation::copy(FileUrl::fromPath("/src/a.txt"), into),
    };
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(unmatched, QList<Failure>{failures.last()});

    // Retrying a failed item inside a folder transfers the folder again; an
    // unknown item has no retry.
    EXPECT_EQ(OperationCenter::sourceOf(failures.first().url, sources), sources.first());
    // This path lies under neither source, but its file name is that of /src/a.txt, and that is
    // enough to find the source. z.txt below shares no name and gets nothing.
    EXPECT_EQ(OperationCenter::sourceOf(FileUrl::fromPath("/other/a.txt"), sources), sources.last());
    EXPECT_FALSE(OperationCenter::sourceOf(failures.last().url, sources));
}

// The second operation must not be tried once the first was refused, or the user would be asked
// for the password again.
TEST(OperationCenterReports, AdministratorOperationsRunOffTheMainThreadAndStopOnARefusedPassword) {
    const QList<PrivilegedOperation> ops = {
        PrivilegedOperation::copy(FileUrl::fromPath("/src/a"), FileUrl::fromPath("/dst", true)),
        PrivilegedOperation::copy(FileUrl::fromPath("/src/b"), FileUrl::fromPath("/dst", true)),
    };
    // Answer 1 turns the offer down: nothing runs and nothing is reported. Answer 0 accepts it:
    // the first of the two operations runs and throws, the second is left out, so there is one run
    // and one report.
    const struct {
        int answer;
        int runs;
        int failures;
    } cases[] = {{1, 0, 0}, {0, 1, 1}};
    for (const auto& c : cases) {
        Fixture f;
        OperationCenter::Hooks hooks = f.hooks();
        int runs = 0;
        bool offMain = true;
        const Qt::HANDLE mainThread = QThread::currentThreadId();
        hooks.runPrivileged = [&](const PrivilegedOperation&) {
            ++runs;
            // A single run on the main thread makes this false for good. With no run at all it
            // stays true, which suits the row that declines.
            offMain = offMain && QThread::currentThreadId() != mainThread;
            throw OperationError::system(QStringLiteral("The request for administrator rights was canceled."),
                                         ECANCELED);
        };
        OperationCenter center(hooks);
        bool finished = false;
        QObject::connect(&center, &OperationCenter::administratorFinished, [&] { finished = true; });
        // The first answer is for the offer, the second for the warning that follows a failed run.
        f.answers = {c.answer, -1};
        center.offerAdministrator(ops, QStringLiteral("copied"));
        ASSERT_EQ(f.questions.size(), 1);
        EXPECT_EQ(f.questions.first().message, QStringLiteral("2 items are protected."));
        // When the offer was turned down nothing was started, so there is no end to wait for.
        if (c.runs) {
            EXPECT_TRUE(waitFor([&] { return finished; }));
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_TRUE(offMain);
        EXPECT_EQ(f.problems.size(), c.failures);
        if (c.failures) {
            // Only the operation that ran is reported, so the warning speaks of one item although
            // the offer spoke of two.
            EXPECT_EQ(f.questions.last().message, QStringLiteral("One item couldn't be changed."));
        }
    }
}

TEST(OperationCenterUndo, UndoRedoAndTheStoredHistory) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.makeFolder("dst");
    f.transfer(Mode::copy, {f.url("src/a.txt")}, f.url("dst", true));
    ASSERT_TRUE(exists(f.dir.path("dst/a.txt")));
    // Kept to show below that a redo makes a record of its own.
    const QUuid first = f.center->history().first()->id();

    ASSERT_TRUE(f.center->canUndo());
    test::undoStep(*f.center);
    EXPECT_FALSE(exists(f.dir.path("dst/a.txt")));
    // The store follows the undo stack: an undone record is taken out, so that it isn't offered
    // again from disk.
    EXPECT_TRUE(f.center->undoStore().stack().isEmpty());
    ASSERT_TRUE(f.center->canRedo());
    test::redoStep(*f.center);
    EXPECT_TRUE(exists(f.dir.path("dst/a.txt")));
    ASSERT_EQ(f.center->undoStore().stack().size(), 1);
    // Redo copies again and stores the new copy under a new id. The history still has one entry,
    // since the new record takes the place of the old.
    EXPECT_NE(f.center->undoStore().stack().first()->id(), first);
    EXPECT_EQ(f.center->history().size(), 1);
    test::undoStep(*f.center);
    EXPECT_FALSE(exists(f.dir.path("dst/a.txt")));

    // A record without steps is not recorded.
    auto empty = OperationRecord::make(OperationRecord::Kind::copy);
    // The record holds a failure but no step, so there would be nothing to undo. It must leave
    // neither a history entry nor a menu entry.
    empty->fail(f.url("x"), QStringLiteral("boom"));
    f.center->record(empty);
    EXPECT_EQ(f.center->history().size(), 1);
    EXPECT_FALSE(f.center->canUndo());
}

// Covers both orders of the two ways to undo: first the history and then the menu, later the menu
// and then the history for the same record. In neither case may a record be undone twice.
TEST(OperationCenterUndo, DirectUndoMakesTheMenuEntryObsolete) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.makeFolder("dst");
    f.transfer(Mode::copy, {f.url("src/a.txt")}, f.url("dst", true));
    f.transfer(Mode::move, {f.url("src/b.txt")}, f.url("dst", true));
    ASSERT_EQ(f.center->history().size(), 2);
    int changes = 0;
    f.center->setOnHistoryChange([&] { ++changes; });

    // The copy, undone from the history window: Edit › Undo still offers the
    // move, and after it nothing.
    const OperationRecordPtr copy = f.center->history().first();
    // The copy is the older of the two steps, so this undo reaches past the move, which stays the
    // next one for the menu.
    test::undoRecord(*f.center, copy);
    EXPECT_FALSE(exists(f.dir.path("dst/a.txt")));
    EXPECT_EQ(changes, 1);
    // A record undone directly leaves the history at once. One undone by the menu stays there, as
    // the move below does, since it can still be redone.
    EXPECT_EQ(f.center->history().size(), 1);
    test::undoStep(*f.center);
    EXPECT_TRUE(exists(f.dir.path("src/b.txt")));
    EXPECT_FALSE(f.center->canUndo());
    EXPECT_EQ(f.center->undoTitle(), QString());

    // The move was undone by the menu: undoing it directly changes nothing more.
    f.dir.writeFile("dst/b.txt", "someone else's");
    // dst/b.txt is now a different file under the old name. A second undo of the move would take
    // it for the moved one and carry it away.
    test::undoRecord(*f.center, f.center->history().first());
    EXPECT_EQ(readFile(f.dir.path("dst/b.txt")), "someone else's");
    EXPECT_TRUE(exists(f.dir.path("src/b.txt")));
    // The direct call moves no file, but it drops the step from redo and from the history.
    EXPECT_FALSE(f.center->canRedo());
    EXPECT_TRUE(f.center->history().isEmpty());
    EXPECT_TRUE(f.problems.isEmpty());
}

TEST(OperationCenterUndo, UndoPassesOverAStepUndoneDirectly) {
    Fixture f;
    f.dir.writeFile("src/a.txt", "a");
    f.dir.writeFile("src/b.txt", "b");
    f.dir.makeFolder("dst");
    f.transfer(Mode::copy, {f.url("src/a.txt")}, f.url("dst", true));
    f.transfer(Mode::copy, {f.url("src/b.txt")}, f.url("dst", true));
    // last() is the newest record, the copy of b.txt, so its step lies on top of the undo stack
    // and is the one to be passed over.
    test::undoRecord(*f.center, f.center->history().last());
    EXPECT_FALSE(exists(f.dir.path("dst/b.txt")));
    // The menu must already name the older copy, as the step above it has nothing left to undo.
    EXPECT_EQ(f.center->undoTitle(), f.center->history().first()->title());
    test::undoStep(*f.center);
    EXPECT_FALSE(exists(f.dir.path("dst/a.txt")));
    EXPECT_FALSE(f.center->canUndo());
    // Redo brings back only what the menu undid. b.txt was undone directly and must not come back,
    // so after this step nothing is left to redo.
    test::redoStep(*f.center);
    EXPECT_TRUE(exists(f.dir.path("dst/a.txt")));
    EXPECT_FALSE(exists(f.dir.path("dst/b.txt")));
    EXPECT_FALSE(f.center->canRedo());
    EXPECT_TRUE(f.problems.isEmpty());
}

TEST(OperationCenterUndo, StoredRecordsComeBackAsSeparateStepsNewestFirst) {
    Fixture f;
    {
        // The store has a block of its own, so that it is gone before the centre reads the same
        // file.
        UndoStore store(true, f.url("UndoHistory.json"));
        for (int i = 0; i < 5; ++i) {
            auto r = OperationRecord::make(OperationRecord::Kind::newFolder);
            // The folders are not created: bringing the records back doesn't depend on the items
            // they name.
            r->add(OperationRecord::Step::madeFolder(f.url("n" + QByteArray::number(i), true)));
            store.push(r);
        }
    }
    bool restored = false;
    // Connected before the reading starts, so that the signal can't be missed.
    QObject::connect(f.center.get(), &OperationCenter::undoHistoryRestored, [&] { restored = true; });
    f.center->restoreUndoHistory();
    ASSERT_TRUE(waitFor([&] { return restored; }));
    ASSERT_EQ(f.center->history().size(), 5);
    EXPECT_EQ(f.center->undoManager().count(), 5);
    EXPECT_EQ(f.center->undoTitle(), f.center->history().last()->title());
    // An index equal to the count means that all five steps can be undone and none redone.
    EXPECT_EQ(f.center->undoManager().index(), 5);
}

// The stored history is read on a worker; a change recorded before it came
// stays the newest: first in Edit > Undo, last in the history and on disk,
// and the stored records are kept in front of it.
TEST(OperationCenterUndo, AChangeMadeWhileTheHistoryIsReadStaysTheNewest) {
    Fixture f;
    QList<OperationRecordPtr> stored;
    {
        UndoStore store(true, f.url("UndoHistory.json"));
        for (int i = 0; i < 3; ++i) {
            auto r = OperationRecord::make(OperationRecord::Kind::newFolder);
            r->add(OperationRecord::Step::madeFolder(f.url("n" + QByteArray::number(i), true)));
            store.push(r);
            stored.append(r);
        }
    }
    bool restored = false;
    QObject::connect(f.center.get(), &OperationCenter::undoHistoryRestored, [&] { restored = true; });
    // This only starts the reading. Its result is delivered through the event loop, which doesn't
    // turn until waitFor, so the record made in between is certain to come first.
    f.center->restoreUndoHistory();
    auto now = OperationRecord::make(OperationRecord::Kind::newFolder);
    now->add(OperationRecord::Step::madeFolder(f.url("now", true)));
    f.center->record(now);
    ASSERT_TRUE(waitFor([&] { return restored; }));

    // Records read from disk are other objects than those pushed, so they are compared by id.
    const auto ids = [](const QList<OperationRecordPtr>& records) {
        QList<QUuid> list;
        for (const OperationRecordPtr& r : records)
            list.append(r->id());
        return list;
    };
    const QList<QUuid> expected = {stored[0]->id(), stored[1]->id(), stored[2]->id(), now->id()};
    EXPECT_EQ(ids(f.center->history()), expected);
    // The history holds four records but the manager one step: the restored three are not put in
    // as undo steps once a newer change is there.
    EXPECT_EQ(f.center->undoManager().count(), 1);
    EXPECT_EQ(f.center->undoTitle(), now->title());
    // Makes the store write what it still holds, so that the file read next is up to date.
    f.center->undoStore().flush();
    EXPECT_EQ(ids(UndoStore::read(f.url("UndoHistory.json")).records), expected);
}

// A copy edited since: undo asks, naming the file; Skip Changed leaves it,
// Trash All takes it, Cancel does nothing. The same from the history.
TEST(OperationCenterUndo, AnItemChangedSinceTheCopyGoesOnlyOnTheUsersWord) {
    Fixture f;
    f.dir.writeFile("src/report.txt", "draft");
    f.dir.writeFile("src/notes.txt", "notes");
    f.dir.makeFolder("dst");
    f.transfer(Mode::copy, {f.url("src/report.txt"), f.url("src/notes.txt")}, f.url("dst", true));
    ASSERT_EQ(f.center->history().size(), 1);
    const OperationRecordPtr copy = f.center->history().first();
    // Only this one of the two copies is changed. That lets the test tell what happens to an
    // edited item from what happens to an untouched one.
    f.dir.writeFile("dst/report.txt", "draft, and the user's own new paragraph");

    // Cancel: nothing happens, the step stays to be undone.
    f.answers = {2};
    test::undoStep(*f.center);
    ASSERT_EQ(f.questions.size(), 1);
    // A copy, because `questions` grows further down and a reference into it could become invalid.
    const OperationCenter::Question asked = f.questions.first();
    EXPECT_EQ(asked.message,
              QStringLiteral(
                  "\u201Creport.txt\u201D was changed after it was copied. Move it to the Trash anyway?"));
    // The scripted answers are indexes into this list: 0 skips the changed file, 1 takes
    // everything, 2 cancels.
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Skip Changed"), QStringLiteral("Trash All"),
                                          QStringLiteral("Cancel")}));
    // notes.txt was not changed and is still there after Cancel, so the question is settled before
    // the first item is touched.
    EXPECT_TRUE(exists(f.dir.path("dst/notes.txt")));
    EXPECT_TRUE(f.center->canUndo());
    EXPECT_FALSE(f.center->isUndone(copy->id()));

    // Skip Changed: the rest is undone, the edited copy stays as the user left it.
    f.answers = {0};
    test::undoStep(*f.center);
    EXPECT_EQ(f.questions.size(), 2);
    EXPECT_FALSE(exists(f.dir.path("dst/notes.txt")));
    EXPECT_EQ(readFile(f.dir.path("dst/report.txt")), "draft, and the user's own new paragraph");
    EXPECT_TRUE(f.problems.isEmpty());
    // The skipped file doesn't keep the step open: the record counts as undone and can't be undone
    // a second time.
    EXPECT_TRUE(f.center->isUndone(copy->id()));
    // Undone already: the history's undo leaves everything alone.
    test::undoRecord(*f.center, copy);
    EXPECT_EQ(f.questions.size(), 2);
    EXPECT_TRUE(exists(f.dir.path("dst/report.txt")));

    // Another copy, undone from the history window with Trash All.
    f.dir.writeFile("src/plan.txt", "plan");
    f.transfer(Mode::copy, {f.url("src/plan.txt")}, f.url("dst", true));
    f.dir.writeFile("dst/plan.txt", "plan, revised");
    f.answers = {1};
    // last() is the copy of plan.txt just made; the history's way asks the same question as the
    // menu's.
    test::undoRecord(*f.center, f.center->history().last());
    EXPECT_EQ(f.questions.size(), 3);
    EXPECT_FALSE(exists(f.dir.path("dst/plan.txt")));
    EXPECT_TRUE(f.problems.isEmpty());
}

// A large copy after a name conflict answered Keep Both shows its row with
// a Stop button once it has run half a second, like any other, above the
// window it belongs to.
TEST(OperationCenterTransfer, ACopyAfterKeepBothShowsItsRowAndCanBeStopped) {
    Fixture f;
    f.dir.writeFile("src/big.bin", QByteArray(1 << 20, 'b'));
    f.dir.writeFile("dst/big.bin", "old");
    QWidget window;
    window.resize(400, 300);
    window.show();
    // The active window is the one the progress panel is later expected to belong to.
    QApplication::setActiveWindow(&window);
    OperationCenter::Hooks hooks = f.hooks();
    hooks.askConflict = [&window](const Conflict&) {
        // A modal question over the window, answered after a while, as a person answers it.
        QDialog question(&window);
        question.setWindowModality(Qt::ApplicationModal);
        // Started before exec, which returns only when the dialog closes. The delay is longer than
        // showDelay, so the question is still open when the row would be due.
        QTimer::singleShot(ProgressPanelController::showDelay + 200, &question, &QDialog::accept);
        question.exec();
        return ConflictAnswer{ConflictChoice::keepBoth, false};
    };
    f.center = std::make_unique<OperationCenter>(hooks);
    // The copy's data waits until the test lets it go: it runs as long as the test looks.
    std::atomic<bool> hold{true};
    // Each copyData call waits here on the copy's thread until `hold` is cleared and then goes
    // ahead. Other calls pass straight through.
    FileCalls::setFaultHook([&hold](FileCalls::Call call, const char*) {
        while (call == FileCalls::Call::copyData && hold.load())
            QThread::msleep(5);
        return 0;
    });
    // However the test ends: the copy goes on, the centre waits for it, the hook goes.
    struct Release {
        std::atomic<bool>& hold;
        Fixture& f;
        // The order counts. The copy has to be freed first, or the centre would wait for it for
        // ever. The hook goes last, because a worker may be inside it until the centre is gone.
        ~Release() {
            hold = false;
            f.center.reset();
            FileCalls::setFaultHook({});
        }
    } release{hold, f};
    bool finished = false;
    QObject::connect(f.center.get(), &OperationCenter::transferFinished, [&] { finished = true; });
    // Started on the centre itself: the fixture's transfer waits for the end, and this copy
    // doesn't end before the test lets it.
    f.center->transfer(Mode::copy, {f.url("src/big.bin")}, f.url("dst", true));
    ProgressPanelController& progress = f.center->progress();
    // `finished` is watched too, so that a copy that ends early fails at once with the next check
    // instead of waiting out the time.
    ASSERT_TRUE(waitFor([&] { return !progress.shownJobs().isEmpty() || finished; }));
    ASSERT_FALSE(finished);
    ProgressPanelController::Job* job = progress.shownJobs().first();
    ASSERT_TRUE(job->row());
    // The row can count as shown while the question is still closing, so the modal dialog must be
    // gone before the panel's visibility is checked.
    ASSERT_TRUE(waitFor([&] { return !QApplication::activeModalWidget(); }));
    EXPECT_TRUE(progress.panel()->isVisible());
    EXPECT_TRUE(job->row()->isVisible());
    ASSERT_TRUE(progress.panel()->windowHandle());
    EXPECT_EQ(progress.panel()->windowHandle()->transientParent(), window.windowHandle());
    // Stop is the second tool button in the row; its accessible name is checked before it is
    // clicked.
    auto* stop = job->row()->findChildren<QToolButton*>().value(1);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("Stop"));
    // Clicked while the data is still held. The other way round, the copy could finish before the
    // click arrived.
    QTest::mouseClick(stop, Qt::LeftButton);
    hold = false;
    EXPECT_TRUE(waitFor([&] { return finished; }));
    ASSERT_EQ(f.center->history().size(), 0); // stopped before anything was in place
    EXPECT_EQ(readFile(f.dir.path("dst/big.bin")), "old");
    EXPECT_TRUE(progress.shownJobs().isEmpty());
}

// A copy that fails once its row is shown keeps the row, with Retry: a click
// copies the same source into the same folder again.
TEST(OperationCenterTransfer, AFailedCopysRowRetriesTheSameCopy) {
    Fixture f;
    const QByteArray data(1 << 20, 'b');
    f.dir.writeFile("src/big.bin", data);
    f.dir.makeFolder("dst");
    // The copy's data waits while the test looks, then fails once.
    enum Phase { held, failing, free };
    std::atomic<int> phase{held};
    FileCalls::setFaultHook([&phase](FileCalls::Call call, const char*) {
        if (call != FileCalls::Call::copyData) return 0;
        while (phase.load() == held)
            QThread::msleep(5);
        int expected = failing;
        // The exchange succeeds only for the call that finds `failing`, and it sets `free` in the
        // same step. So exactly one copyData call gets EIO, even with several at once, and the
        // retry goes through.
        return phase.compare_exchange_strong(expected, free) ? EIO : 0;
    });
    struct Release {
        std::atomic<int>& phase;
        Fixture& f;
        ~Release() {
            // Frees a copy that is still held if the test ends early; the centre couldn't be
            // destroyed otherwise.
            phase = free;
            f.center.reset();
            FileCalls::setFaultHook({});
        }
    } release{phase, f};
    // A count rather than a flag, so that the end of the retry can be told from the end of the
    // first try.
    int finished = 0;
    QObject::connect(f.center.get(), &OperationCenter::transferFinished, [&] { ++finished; });
    f.center->transfer(Mode::copy, {f.url("src/big.bin")}, f.url("dst", true));
    ProgressPanelController& progress = f.center->progress();
    ASSERT_TRUE(waitFor([&] { return !progress.shownJobs().isEmpty(); }));
    // Only now, with the row on screen, may the copy fail: the test is about a row that is already
    // shown.
    phase = failing;
    ASSERT_TRUE(waitFor([&] { return finished == 1; }));
    EXPECT_EQ(f.problems.size(), 1);
    ASSERT_EQ(progress.failedRows().size(), 1);
    // The job has ended and is no longer listed; what stays is its row among the failed ones.
    EXPECT_TRUE(progress.jobs().isEmpty());
    auto* retry = progress.failedRows().first()->findChild<QPushButton*>(QStringLiteral("progressRetry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // The failed row goes with the click, before the new copy has finished.
    EXPECT_TRUE(progress.failedRows().isEmpty());
    ASSERT_TRUE(waitFor([&] { return finished == 2; }));
    EXPECT_EQ(readFile(f.dir.path("dst/big.bin")), data);
    // The failed try left no big.bin in dst, or the retry would have met it as a name conflict.
    EXPECT_TRUE(f.conflicts.isEmpty());
    EXPECT_TRUE(progress.failedRows().isEmpty());
}

// While the name question of a copy is open the progress panel keeps out of
// its way (it would cover Stop and Keep Both): the question shows the copy's
// row itself, and the panel comes back once it is answered.
TEST(OperationCenterTransfer, TheNameQuestionShowsTheCopysRowAndThePanelKeepsOutOfItsWay) {
    Fixture f;
    // 1 << 20 is 1048576 bytes, against 3 bytes for "old". The question is expected to show these
    // sizes as 1 MB and 3 bytes.
    f.dir.writeFile("src/big.bin", QByteArray(1 << 20, 'b'));
    f.dir.writeFile("dst/big.bin", "old");
    OperationCenter::Hooks hooks = f.hooks();
    // Without the hook the centre opens its own alert, which the function given to answerAlerts
    // below then answers.
    hooks.askConflict = nullptr; // the real question
    f.center = std::make_unique<OperationCenter>(hooks);
    std::atomic<bool> hold{true};
    FileCalls::setFaultHook([&hold](FileCalls::Call call, const char*) {
        while (call == FileCalls::Call::copyData && hold.load())
            QThread::msleep(5);
        return 0;
    });
    struct Release {
        std::atomic<bool>& hold;
        Fixture& f;
        ~Release() {
            hold = false;
            f.center.reset();
            FileCalls::setFaultHook({});
            // The answering function refers to locals of this test, so it is taken out before they
            // are gone.
            test::answerAlerts({});
        }
    } release{hold, f};
    ProgressPanelController& progress = f.center->progress();
    // Starts as true, so the check below fails unless the question was really open and the panel
    // was looked at.
    bool asked = false, panelShownWhileAsked = true;
    QStringList rowTexts;
    QString informative;
    test::answerAlerts([&](PaneAlert& alert) {
        asked = true;
        informative = alert.informativeText;
        // Answered after the panel would have shown its row.
        runFor(ProgressPanelController::showDelay + 300);
        // The panel may not exist yet when nothing has been shown, which counts as not visible.
        panelShownWhileAsked = progress.panel() && progress.panel()->isVisible();
        if (alert.accessoryView)
            for (const QLabel* label : alert.accessoryView->findChildren<QLabel*>())
                rowTexts.append(label->text());
        return PaneAlert::firstButton; // Keep Both
    });
    bool finished = false;
    QObject::connect(f.center.get(), &OperationCenter::transferFinished, [&] { finished = true; });
    f.center->transfer(Mode::copy, {f.url("src/big.bin")}, f.url("dst", true));
    ASSERT_TRUE(waitFor([&] { return asked; }));
    EXPECT_FALSE(panelShownWhileAsked);
    // Each name is wrapped in the marks U+2068 and U+2069, which keep its writing direction apart
    // from the sentence, so the expected text must contain them too.
    EXPECT_TRUE(rowTexts.contains(QString::fromUtf8("Copying \u201C\u2068big.bin\u2069\u201D to \u201C\u2068dst\u2069\u201D")))
        << rowTexts.join(u'|').toStdString();
    // Both sides' sizes, to tell the copies apart.
    EXPECT_TRUE(informative.contains(QStringLiteral("1 MB")) && informative.contains(QStringLiteral("3 bytes")))
        << informative.toStdString();
    // Answered, with the copy still going: the panel shows its row again.
    ASSERT_TRUE(waitFor([&] { return progress.panel() && progress.panel()->isVisible(); }));
    // The data is still held at this point, so the panel shows a copy that is really running and
    // not one that has ended.
    EXPECT_FALSE(finished);
    hold = false;
    EXPECT_TRUE(waitFor([&] { return finished; }));
}

} // namespace
