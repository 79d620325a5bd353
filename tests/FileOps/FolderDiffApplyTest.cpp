/*
 * Carries FolderDiff plans out on two real folders and checks the outcome on disk, in the returned
 * record and, where it is installed, against rsync. The usual path is compare, treeOrder, plan and
 * apply, often followed by an undo that gets the record and the same trash as the apply. A few
 * tests write the steps of a plan by hand to reach cases directly. The last one applies plans in
 * forked children, kills them at random moments and checks what the launch recovery makes of it,
 * using the system trash instead of a folder of its own.
 */
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/SyncJournal.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "FolderDiffPrinters.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace kestrove;
using D = FolderSync::Difference;
using FolderDiff::Action;
using FolderDiff::Side;
using FolderDiff::Step;
using FolderSync::Row;
using kestrove::test::TempDir;
using Case = OperationRecord::Step::Case;

// Applying a plan to two real folders (the crash journal of these applies
// lies in the run's own folder: see FolderDiffTest.cpp).

namespace {

// The two sides and their trash share one temporary folder. Members are initialized in the order
// they are declared, so `dir` has to stay first: the others are built from it.
struct Sides {
    TempDir dir;
    QUrl left = FileUrl::fromPath(dir.makeFolder("L"), true);
    QUrl right = FileUrl::fromPath(dir.makeFolder("R"), true);
    TrashCan trash = TrashCan::folder(dir.url("Trash", true));

    // Sets the modification time alone, of a link itself where the path is one. Writing a file, or
    // adding something to a folder, moves the time to now, so this has to come after the last such
    // change.
    void setModified(const QByteArray& relative, time_t seconds) {
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The paths of the steps of one case, relative to the test folder.
    QList<QByteArray> paths(const QList<OperationRecord::Step>& steps, Case type) const {
        QList<QByteArray> result;
        for (const auto& s : steps)
            if (s.type == type) result.append(relative(s.first));
        return result;
    }
    // Cuts off the test folder's path and the slash after it: with the folder /tmp/t,
    // /tmp/t/R/a.txt becomes R/a.txt. The URL has to lie below the test folder, since the prefix
    // is cut by length and not compared.
    QByteArray relative(const QUrl& url) const { return FileUrl::path(url).mid(dir.path().size() + 1); }
};

} // namespace

TEST(FolderDiff, ApplyMakesMissingFoldersOutermostFirst) {
    Sides sides;
    sides.dir.writeFile("L/a/b/c.txt", "c");
    // After the path and the side copied from, the first flag says that the copy replaces
    // something on the other side, the second that the source is a folder. Here neither holds:
    // c.txt is new on the right, and so are both folders above it.
    const FolderDiff::Plan plan{{Step::copy("a/b/c.txt", Side::left, false, false)}};
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::copy);
    EXPECT_TRUE(record->failures().isEmpty());
    const auto steps = record->steps();
    // The three steps read below have to exist before they are indexed; further ones are allowed.
    ASSERT_GE(steps.size(), 3);
    // R/a has to be there before R/a/b can be made, and each gets a step of its own, so the record
    // accounts for the folders as well as for the file.
    EXPECT_EQ(steps[0], OperationRecord::Step::madeFolder(sides.dir.url("R/a", true)));
    EXPECT_EQ(steps[1], OperationRecord::Step::madeFolder(sides.dir.url("R/a/b", true)));
    EXPECT_EQ(steps[2].type, Case::created);
    EXPECT_EQ(test::readFile(sides.dir.path("R/a/b/c.txt")), "c");
}

TEST(FolderDiff, ApplyEmptyPlanGivesEmptyTrashRecord) {
    Sides sides;
    const auto record = FolderDiff::apply({}, sides.left, sides.right, sides.trash);
    // A plan with a copy in it gave a record of kind copy above; with no steps at all the kind is
    // trash.
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_TRUE(record->isEmpty());
    EXPECT_TRUE(record->failures().isEmpty());
}

// The whole road: compare, plan, apply, undo, and every file back as it was.
TEST(FolderDiff, MakeRightMatchLeftAndUndoRoundTrip) {
    Sides sides;
    sides.dir.writeFile("L/docs/report.txt", "new report");
    sides.dir.writeFile("R/docs/report.txt", "old");
    // The two reports differ in size as well as in time, with the left one 100 s newer.
    sides.setModified("L/docs/report.txt", 1'700'000'100);
    sides.setModified("R/docs/report.txt", 1'700'000'000);
    sides.dir.writeFile("L/fresh/one.txt", "1");
    sides.dir.writeFile("L/fresh/two.txt", "2");
    sides.dir.writeFile("R/stale.txt", "stale");
    // A lone 0xEF byte is not valid UTF-8, so this name gets to the right side only if its raw
    // bytes survive the comparison, the plan and the copy. The escape ends before the v, which is
    // no hex digit.
    const QByteArray odd = "na\xefve.txt";
    sides.dir.writeFile("L/" + odd, "odd");

    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    // With std::nullopt the plan covers all rows; a set of relative paths would limit it to those
    // chosen.
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    // The 3 copies are report.txt, the oddly named file and "fresh", which is missing on the right
    // and so goes over as one folder with both its files. The one item moved to the Trash is
    // stale.txt; the replaced report is counted in the brackets instead.
    EXPECT_EQ(plan.summary(), "Copies 3 items to the right (1 replaces the copy there, which goes to the "
                              "Trash). Moves 1 item to the Trash.");
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/report.txt")), "new report");
    EXPECT_EQ(test::readFile(sides.dir.path("R/fresh/two.txt")), "2");
    EXPECT_EQ(test::readFile(sides.dir.path("R/" + odd)), "odd");
    EXPECT_FALSE(test::exists(sides.dir.path("R/stale.txt")));
    // A replaced file is recorded as trashed just like an extra one, which is what lets undo bring
    // the old report back.
    EXPECT_EQ(sides.paths(record->steps(), Case::trashed),
              (QList<QByteArray>{"R/docs/report.txt", "R/stale.txt"}));
    // Nothing left to do afterwards.
    const FolderSync::Rows after = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    EXPECT_TRUE(FolderDiff::plan(Action::makeRightMatchLeft, after, std::nullopt, true).isEmpty());

    // Undo needs the trash that the apply filled, because the old files are fetched from there.
    const Undoer::Outcome undone = Undoer::undo(*record, sides.trash);
    EXPECT_TRUE(undone.result.failures.isEmpty()) << undone.result.failures.value(0);
    // What the apply added, the folder "fresh" and the oddly named file, is gone again.
    EXPECT_EQ(test::namesIn(sides.dir.path("R")), (QList<QByteArray>{"docs", "stale.txt"}));
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/report.txt")), "old");
    EXPECT_EQ(test::readFile(sides.dir.path("R/stale.txt")), "stale");
}

namespace {

// What `rsync -a --delete` would still change to make `right` match `left`
// (folder times aside unless `folderTimes`), one itemized line per item,
// sorted; none when rsync didn't run. `nanoseconds` compares times to the
// nanosecond, as the mirror does on volumes that keep them, instead of
// rsync's whole seconds.
std::optional<QStringList> rsyncChanges(const QByteArray& left, const QByteArray& right, bool nanoseconds,
                                        bool folderTimes = false) {
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("--delete"), QStringLiteral("--dry-run"),
                          QStringLiteral("--itemize-changes")};
    if (!folderTimes) arguments.append(QStringLiteral("--omit-dir-times"));
    if (nanoseconds) arguments.append(QStringLiteral("--modify-window=-1"));
    // The slash after the source makes rsync compare what is inside the two folders. Without it
    // rsync would look for a folder L inside R.
    arguments += {QString::fromUtf8(left + '/'), QString::fromUtf8(right + '/')};
    QProcess rsync;
    rsync.start(QStringLiteral("rsync"), arguments);
    // A missing program, a timeout, a crash and an error status all end in nullopt. An empty list
    // is different: it says that rsync ran and found the sides equal.
    if (!rsync.waitForFinished(60000) || rsync.exitStatus() != QProcess::NormalExit || rsync.exitCode() != 0)
        return std::nullopt;
    // Splitting empty output would otherwise give one empty string, and two equal sides would look
    // like one change.
    QStringList lines = QString::fromUtf8(rsync.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

// The mirror sees every change `rsync -a --delete` sees: same size with
// times under 2 s apart, a link retargeted to a path of the same length, a
// mode changed alone, and on a volume that keeps them times a nanosecond
// apart; once applied, rsync finds nothing left to do, and the mode change
// kept the item itself.
TEST(FolderDiff, TheMirrorLeavesNothingForRsyncToChange) {
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) GTEST_SKIP() << "no rsync here";
    Sides sides;
    // Like Sides::setModified, but with nanoseconds, which the files a fraction of a second apart
    // need.
    const auto setNs = [&](const QByteArray& relative, time_t seconds, long ns) {
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, ns}};
        ASSERT_EQ(utimensat(AT_FDCWD, sides.dir.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    for (const QByteArray side : {"L", "R"}) {
        const bool left = side == "L";
        sides.dir.writeFile(side + "/near.txt", left ? "hello" : "world");
        // Both texts have 5 bytes, and the times are 1.2 s apart (…001.2 against …000.0). A
        // comparison by size that forgives differences below 2 s would take the two for equal.
        setNs(side + "/near.txt", left ? 1'700'000'001 : 1'700'000'000, left ? 200'000'000 : 0);
        sides.dir.writeFile(side + "/ns-apart.txt", left ? "newer" : "older");
        // These two differ by 100 ns within the same second, so rsync sees them in its nanosecond
        // mode alone.
        setNs(side + "/ns-apart.txt", 1'700'000'000, left ? 100 : 0);
        // Both targets are 8 characters long, so the links have the same size, and they get the
        // same time below. What they point to is the one thing that tells them apart.
        sides.dir.makeSymlink(side + "/link", left ? "target-a" : "target-b");
        setNs(side + "/link", 1'700'000'000, 0);
        sides.dir.writeFile(side + "/run.sh", "echo");
        // The contents and times of run.sh agree on both sides, which leaves the mode as the
        // single difference.
        ASSERT_EQ(::chmod(sides.dir.path(side + "/run.sh").constData(), left ? 0755 : 0644), 0);
        setNs(side + "/run.sh", 1'700'000'000, 0);
        sides.dir.writeFile(side + "/same.txt", "same");
        setNs(side + "/same.txt", 1'700'000'000, 0);
    }
    sides.dir.writeFile("L/only-left.txt", "new");
    sides.dir.writeFile("R/only-right.txt", "extra");
    const QByteArray left = sides.dir.path("L");
    const QByteArray right = sides.dir.path("R");
    const std::optional<QStringList> before = rsyncChanges(left, right, false);
    ASSERT_TRUE(before) << "rsync didn't run";
    // In whole seconds the changes are link, near.txt, run.sh, only-left.txt and only-right.txt.
    // Counting nanoseconds adds ns-apart.txt, which makes 6.
    EXPECT_EQ(before->size(), 5) << before->join(u'\n').toStdString();
    EXPECT_EQ(rsyncChanges(left, right, true).value_or(QStringList()).size(), 6);

    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    // These are the same six items that rsync lists with nanoseconds. The script gets a mode step
    // and not a copy, and same.txt doesn't appear.
    EXPECT_EQ(plan.steps, (QList<Step>{Step::copy("link", Side::left, true, false),
                                       Step::copy("near.txt", Side::left, true, false),
                                       Step::copy("ns-apart.txt", Side::left, true, false),
                                       Step::copy("only-left.txt", Side::left, false, false),
                                       Step::trash("only-right.txt", Side::right, false),
                                       Step::mode("run.sh", Side::left)}));
    EXPECT_TRUE(plan.summary().endsWith("Sets the permissions of 1 item to match."))
        << plan.summary().toStdString();
    // The inode is noted before the apply: a script copied anew would have another one afterwards,
    // while a mode set in place keeps it.
    const ino_t script = test::statOf(sides.dir.path("R/run.sh")).st_ino;
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    // If rsync failed here, the nullopt would not equal an empty list, so a run that never
    // happened can't pass for a match.
    EXPECT_EQ(rsyncChanges(left, right, false), QStringList());
    EXPECT_EQ(rsyncChanges(left, right, true), QStringList());
    EXPECT_EQ(test::statOf(sides.dir.path("R/run.sh")).st_ino, script);
    EXPECT_TRUE(FolderDiff::plan(Action::makeRightMatchLeft,
                                 FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right)),
                                 std::nullopt, true)
                    .isEmpty());
}

// Folders keep their times as rsync -a does: those whose contents the
// mirror changed (an item added, replaced or trashed inside, or a folder
// made for a copy), and those whose times differed although their files
// were the same, all end with the left side's times.
TEST(FolderDiff, TheMirrorGivesEveryFolderTheTimesOfItsLeftSide) {
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty()) GTEST_SKIP() << "no rsync here";
    Sides sides;
    for (const QByteArray side : {"L", "R"}) {
        const bool left = side == "L";
        sides.dir.writeFile(side + "/docs/same.txt", "same");
        sides.setModified(side + "/docs/same.txt", 1'600'000'000);
        sides.dir.writeFile(side + "/docs/deep/report.txt", left ? "new report" : "old");
        sides.setModified(side + "/docs/deep/report.txt", left ? 1'600'000'200 : 1'600'000'100);
        // The file in "quiet" is the same on both sides, time included, so just the folder's own
        // time differs there. No copy or trash step would touch this folder.
        sides.dir.writeFile(side + "/quiet/kept.txt", "kept");
        sides.setModified(side + "/quiet/kept.txt", 1'600'000'000);
    }
    sides.dir.writeFile("L/docs/added.txt", "added");
    sides.dir.writeFile("R/docs/deep/extra.txt", "extra");
    sides.dir.writeFile("L/fresh/inner/one.txt", "1");
    // The folders are dated after the last file is written, because each new entry moves its
    // folder's time to now. The empty name stands for the side's root.
    for (const QByteArray folder :
         {"docs/deep", "docs", "quiet", "fresh/inner", "fresh", ""}) {
        const QByteArray tail = folder.isEmpty() ? QByteArray() : "/" + folder;
        // The length of the path is added so that no folder shares its parent's time: the root
        // gets …000, docs …004, docs/deep …009, fresh …005 and fresh/inner …011. A time taken from
        // the wrong level would show.
        sides.setModified("L" + tail, 1'500'000'000 + folder.size());
        // "fresh" doesn't exist on the right yet, so there is nothing to date; the apply has to
        // make both of its folders and give them the left side's times.
        if (folder != "fresh/inner" && folder != "fresh") sides.setModified("R" + tail, 1'400'000'000);
    }
    const QByteArray left = sides.dir.path("L");
    const QByteArray right = sides.dir.path("R");

    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    // The last argument leaves out --omit-dir-times, so a folder with the wrong time would be
    // listed as a change.
    EXPECT_EQ(rsyncChanges(left, right, false, true), QStringList());
    EXPECT_EQ(rsyncChanges(left, right, true, true), QStringList());
}

// Copying chosen items into a folder that is missing on the right: the
// folders made for them take the left side's times too.
TEST(FolderDiff, FoldersMadeForAChosenCopyTakeTheTimesOfTheirSource) {
    Sides sides;
    sides.dir.writeFile("L/a/b/c.txt", "c");
    sides.setModified("L/a/b", 1'500'000'100);
    sides.setModified("L/a", 1'500'000'000);
    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    // Just the file is chosen, and the plan has a step for it alone. The folders a and a/b come
    // about during the apply and still have to be dated.
    const FolderDiff::Plan plan =
        FolderDiff::plan(Action::copyToRight, rows, QSet<QString>{QStringLiteral("a/b/c.txt")}, true);
    ASSERT_EQ(plan.steps, (QList<Step>{Step::copy("a/b/c.txt", Side::left, false, false)}));
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    // Putting c.txt into R/a/b, and b into R/a, moves the time of each to now. The left side's
    // times can hold only if they are set after the contents are in place.
    EXPECT_EQ(test::statOf(sides.dir.path("R/a/b")).st_mtime, 1'500'000'100);
    EXPECT_EQ(test::statOf(sides.dir.path("R/a")).st_mtime, 1'500'000'000);
}

TEST(FolderDiff, AFailedStepIsRecordedAndTheRestIsDone) {
    Sides sides;
    sides.dir.writeFile("L/first.txt", "1");
    sides.dir.writeFile("L/last.txt", "3");
    sides.dir.writeFile("L/blocked/inner.txt", "2");
    sides.dir.writeFile("R/blocked", "a file where the folder belongs");
    // Written by hand, as two of these steps name items that don't exist and so would not come out
    // of a comparison. The three that must fail stand between two that must succeed.
    const FolderDiff::Plan plan{{
        Step::copy("first.txt", Side::left, false, false),
        Step::copy("gone.txt", Side::left, false, false),          // vanished since the comparison
        Step::copy("blocked/inner.txt", Side::left, false, false), // its folder is a file on the right
        Step::trash("missing.txt", Side::right, false),
        Step::copy("last.txt", Side::left, false, false),
    }};
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_EQ(test::readFile(sides.dir.path("R/first.txt")), "1");
    EXPECT_EQ(test::readFile(sides.dir.path("R/last.txt")), "3");
    EXPECT_EQ(test::readFile(sides.dir.path("R/blocked")), "a file where the folder belongs");
    const auto failures = record->failures();
    ASSERT_EQ(failures.size(), 3);
    // Failures come in the order of the plan. A failed copy is named by its source on the left, a
    // failed move to the Trash by the item on the right.
    EXPECT_EQ(sides.relative(failures[0].url), "L/gone.txt");
    EXPECT_EQ(sides.relative(failures[1].url), "L/blocked/inner.txt");
    EXPECT_EQ(sides.relative(failures[2].url), "R/missing.txt");
    for (const auto& failure : failures)
        EXPECT_FALSE(failure.reason.isEmpty());
    // last.txt comes after the three failing steps, so its presence shows that the apply went on
    // past them. The failed copies leave no created step behind.
    EXPECT_EQ(sides.paths(record->steps(), Case::created), (QList<QByteArray>{"R/first.txt", "R/last.txt"}));
}

// A folder that can't be listed, on either side, is not known to be empty:
// nothing below it is trashed, replaced or copied in, the plan names it, and
// the rest of the plan is carried out.
TEST(FolderDiff, AFolderThatCannotBeReadIsLeftAloneOnBothSides) {
    Sides sides;
    // The comparison and the apply run as another user further down, who has to be able to pass
    // through the test folder.
    ASSERT_EQ(::chmod(sides.dir.path().constData(), 0755), 0);
    sides.dir.writeFile("L/keep.txt", "k");
    sides.dir.writeFile("L/docs/a.txt", "left a");
    sides.dir.writeFile("R/docs/a.txt", "right a");
    sides.dir.writeFile("R/docs/sub/b.txt", "b");
    sides.dir.writeFile("R/stale.txt", "stale");
    sides.dir.writeFile("L/photos/p.jpg", "p");
    sides.dir.makeFolder("R/photos");
    sides.dir.makeFolder("Trash");
    // That user doesn't own these folders but has to add, remove and trash items in them, hence
    // write access for everyone.
    for (const char* folder : {"L", "R", "R/docs", "R/docs/sub", "L/photos", "R/photos", "Trash"})
        ASSERT_EQ(::chmod(sides.dir.path(folder).constData(), 0777), 0);
    // One folder is closed on each side: docs on the left, photos on the right. In both cases the
    // other side's folder can still be read, which is where a wrong guess would do harm.
    ASSERT_EQ(::chmod(sides.dir.path("L/docs").constData(), 0), 0);
    ASSERT_EQ(::chmod(sides.dir.path("R/photos").constData(), 0), 0);
    // This folder is never made, so it stands for a left side that can't be listed at all.
    const QUrl missing = sides.dir.url("nowhere", true);
    // 0: as expected; others: which check failed (the child can't report more).
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
        const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
        // If docs counted as empty on the left, R/docs/a.txt and R/docs/sub would look like extras
        // and go to the Trash.
        if (plan.unreadable != QStringList{"docs", "photos"}) return 1;
        if (plan.steps != QList<Step>{Step::copy("keep.txt", Side::left, false, false),
                                      Step::trash("stale.txt", Side::right, false)})
            return 2;
        if (!plan.summary().endsWith("Leaves alone 2 items that could not be read: “docs”, “photos”."))
            return 3;
        // A plan over chosen rows names only what it was asked about.
        if (!FolderDiff::plan(Action::copyToRight, rows, QSet<QString>{"keep.txt"}, true)
                 .unreadable.isEmpty())
            return 7;
        if (!FolderDiff::apply(plan, sides.left, sides.right, sides.trash)->failures().isEmpty()) return 4;
        // A root that can't be listed: nothing at all to do on the other side.
        const FolderSync::Rows fromMissing = FolderDiff::treeOrder(FolderSync::compare(missing, sides.right));
        // With nothing known about the left, everything on the right could be mistaken for an
        // extra. Both actions that trash extras have to come out empty instead.
        if (!FolderDiff::plan(Action::makeRightMatchLeft, fromMissing, std::nullopt, true).isEmpty())
            return 5;
        if (!FolderDiff::plan(Action::trashExtra, fromMissing, std::nullopt, true).isEmpty()) return 6;
        return 0;
    });
    // The folders are opened again before the checks, which have to list and read them.
    ASSERT_EQ(::chmod(sides.dir.path("L/docs").constData(), 0755), 0);
    ASSERT_EQ(::chmod(sides.dir.path("R/photos").constData(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/a.txt")), "right a");
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/sub/b.txt")), "b");
    // Empty means that p.jpg was not copied into the folder that couldn't be read.
    EXPECT_TRUE(test::namesIn(sides.dir.path("R/photos")).isEmpty());
    EXPECT_EQ(test::readFile(sides.dir.path("R/keep.txt")), "k");
    EXPECT_FALSE(test::exists(sides.dir.path("R/stale.txt")));
}

// Apply reads both sides again: a row edited, replaced or added since the
// comparison is left as it is now, with a failure; the others are done.
TEST(FolderDiff, ApplyLeavesRowsThatChangedSinceTheComparison) {
    // One thing that happens between the comparison and the apply, along with what the affected
    // path must hold on each side afterwards.
    struct Change {
        const char* name;
        std::function<void(Sides&)> change;
        QByteArray path;      // the row that changed
        QByteArray leftAfter; // what each side holds at the end ("-": nothing)
        QByteArray rightAfter;
    };
    const Change changes[] = {
        {"right copy edited", [](Sides& s) { s.dir.writeFile("R/report.txt", "edited by hand"); },
         "report.txt", "new report", "edited by hand"},
        {"right copy swapped for another file of the same size and date",
         [](Sides& s) {
             // The new file has the same 3 bytes and the same time as the old one and takes its
             // place by rename. Size and date can't reveal the swap; it takes something that
             // belongs to the file itself, such as its inode.
             s.dir.writeFile("R/report.new", "old");
             s.setModified("R/report.new", 1'700'000'000);
             ASSERT_EQ(
                 ::rename(s.dir.path("R/report.new").constData(), s.dir.path("R/report.txt").constData()), 0);
         },
         "report.txt", "new report", "old"},
        {"extra on the right edited", [](Sides& s) { s.dir.writeFile("R/stale.txt", "needed after all"); },
         "stale.txt", "-", "needed after all"},
        {"a file made on the right where the plan copies a new one",
         [](Sides& s) { s.dir.writeFile("R/fresh.txt", "made meanwhile"); }, "fresh.txt", "fresh",
         "made meanwhile"},
        {"left source edited", [](Sides& s) { s.dir.writeFile("L/report.txt", "newer still"); }, "report.txt",
         "newer still", "old"},
        {"left source gone", [](Sides& s) { ASSERT_EQ(::unlink(s.dir.path("L/fresh.txt").constData()), 0); },
         "fresh.txt", "-", "-"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        Sides sides;
        sides.dir.writeFile("L/report.txt", "new report");
        sides.dir.writeFile("R/report.txt", "old");
        sides.setModified("L/report.txt", 1'700'000'100);
        sides.setModified("R/report.txt", 1'700'000'000);
        sides.dir.writeFile("R/stale.txt", "stale");
        sides.dir.writeFile("L/fresh.txt", "fresh");
        sides.dir.writeFile("L/control.txt", "control");
        const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
        const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
        // The steps are the copies of report.txt, fresh.txt and control.txt and the trashing of
        // stale.txt. Each change spoils one of them, which leaves three to be done.
        ASSERT_EQ(plan.steps.size(), 4);
        // The change has to come after the plan is made and before it is applied; any earlier and
        // the comparison would already include it.
        c.change(sides);
        const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
        const auto failures = record->failures();
        ASSERT_EQ(failures.size(), 1);
        // The failure may name the item on either side, so just the end of the path is compared.
        EXPECT_TRUE(sides.relative(failures[0].url).endsWith(c.path))
            << sides.relative(failures[0].url).constData();
        EXPECT_TRUE(failures[0].reason.contains("changed after the comparison"))
            << failures[0].reason.toStdString();
        // Gives "-" for a missing file, which tells it apart from an empty one.
        const auto holds = [&](const QByteArray& path) {
            return test::exists(sides.dir.path(path)) ? test::readFile(sides.dir.path(path))
                                                      : QByteArray("-");
        };
        EXPECT_EQ(holds("L/" + c.path), c.leftAfter);
        EXPECT_EQ(holds("R/" + c.path), c.rightAfter);
        EXPECT_EQ(holds("R/control.txt"), "control"); // the rest is done
    }
}

// A file on one side and a folder on the other differ; a copy takes the
// other's place whole. Package folders are entered like any folder.
TEST(FolderDiff, TypeChangesAndPackageContentsAreSynced) {
    Sides sides;
    sides.dir.writeFile("L/x", "x is a file here");
    sides.dir.writeFile("R/x/inner.txt", "inner");
    sides.dir.writeFile("L/dir/a.txt", "a");
    sides.dir.writeFile("R/dir", "dir is a file there");
    sides.dir.writeFile("L/Tool.app/Contents/new.txt", "new");
    sides.dir.writeFile("L/Tool.app/Contents/same.txt", "same");
    sides.dir.writeFile("R/Tool.app/Contents/same.txt", "same");
    sides.dir.writeFile("R/Tool.app/Contents/old.txt", "old");
    sides.setModified("L/x", 1'700'000'100);
    // On the right x is a folder, so it is dated after inner.txt has been written into it.
    sides.setModified("R/x", 1'700'000'000);
    sides.setModified("L/dir", 1'700'000'100);
    sides.setModified("R/dir", 1'700'000'000);
    for (const char* path : {"L/Tool.app/Contents/same.txt", "R/Tool.app/Contents/same.txt"})
        sides.setModified(path, 1'700'000'000);

    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    // "dir" and "x" change type and take one step each, with nothing listed for inner.txt. Inside
    // Tool.app just the two items that differ get a step, and same.txt gets none. The order isn't
    // that of the bytes, which would put the capital T before d.
    EXPECT_EQ(plan.steps, (QList<Step>{Step::copy("dir", Side::left, true, true),
                                       Step::copy("Tool.app/Contents/new.txt", Side::left, false, false),
                                       Step::trash("Tool.app/Contents/old.txt", Side::right, false),
                                       Step::copy("x", Side::left, true, false)}));
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    EXPECT_EQ(test::readFile(sides.dir.path("R/x")), "x is a file here");
    EXPECT_EQ(test::readFile(sides.dir.path("R/dir/a.txt")), "a");
    EXPECT_EQ(test::readFile(sides.dir.path("R/Tool.app/Contents/new.txt")), "new");
    EXPECT_FALSE(test::exists(sides.dir.path("R/Tool.app/Contents/old.txt")));
    const FolderSync::Rows after = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    EXPECT_TRUE(FolderDiff::plan(Action::makeRightMatchLeft, after, std::nullopt, true).isEmpty());

    const Undoer::Outcome undone = Undoer::undo(*record, sides.trash);
    EXPECT_TRUE(undone.result.failures.isEmpty()) << undone.result.failures.value(0);
    // The replaced folder went to the Trash whole, so undo brings it back with the file inside.
    EXPECT_EQ(test::readFile(sides.dir.path("R/x/inner.txt")), "inner");
    EXPECT_EQ(test::readFile(sides.dir.path("R/dir")), "dir is a file there");
    EXPECT_EQ(test::readFile(sides.dir.path("R/Tool.app/Contents/old.txt")), "old");
    EXPECT_FALSE(test::exists(sides.dir.path("R/Tool.app/Contents/new.txt")));
}

TEST(FolderDiff, SummaryCountsReplacedCopiesNewerThanTheirReplacements) {
    Sides sides;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        // The texts have 4 and 6 bytes, so the rows differ by size whatever their times say.
        sides.dir.writeFile(QByteArray("L/") + name, "left");
        sides.dir.writeFile(QByteArray("R/") + name, "right!");
    }
    sides.setModified("L/a.txt", 1'700'000'000); // the right copy is newer
    sides.setModified("R/a.txt", 1'700'000'100);
    sides.setModified("L/b.txt", 1'700'000'000); // … and here too
    sides.setModified("R/b.txt", 1'700'000'100);
    sides.setModified("L/c.txt", 1'700'000'100); // the left copy is newer
    sides.setModified("R/c.txt", 1'700'000'000);
    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    // The same rows are planned in both directions. To the right, the newer copies of a.txt and
    // b.txt would be replaced, which makes 2; to the left it is c.txt alone, which also puts the
    // sentence into the singular.
    const struct {
        Action action;
        const char* expected;
    } cases[] = {
        {Action::makeRightMatchLeft,
         "Copies 3 items to the right (3 replace the copies there, which go to the Trash). 2 replaced copies "
         "are newer than the ones replacing them."},
        {Action::copyToLeft,
         "Copies 3 items to the left (3 replace the copies there, which go to the Trash). 1 replaced copy is "
         "newer than the one replacing it."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderDiff::plan(c.action, rows, std::nullopt, true).summary(),
                  QString::fromUtf8(c.expected));
    // Of the chosen rows c.txt is the only one, and its right copy is the older. With a count of 0
    // the sentence about newer copies is left out.
    const FolderDiff::Plan one = FolderDiff::plan(Action::copyToRight, rows, QSet<QString>{"c.txt"}, true);
    EXPECT_EQ(one.replacementsOfNewer(), 0);
    EXPECT_FALSE(one.summary().contains("newer"));
}

namespace {

// Every entry below `root` by relative path: a file's bytes, "<folder>" or "<link>".
void readTree(const QByteArray& root, const QByteArray& prefix, QMap<QByteArray, QByteArray>& into) {
    for (const QByteArray& name : test::namesIn(root)) {
        const QByteArray path = root + '/' + name;
        // At the top there is no prefix, so the names there don't begin with a slash.
        const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
        const struct ::stat st = test::statOf(path);
        if (S_ISDIR(st.st_mode)) {
            // The folder gets an entry of its own before its contents, so that an empty folder
            // lost or left behind also shows in a comparison.
            into.insert(relative, "<folder>");
            readTree(path, relative, into);
        } else {
            // Whatever is neither a folder nor a regular file is entered as a link, without its
            // target.
            into.insert(relative, S_ISREG(st.st_mode) ? test::readFile(path) : QByteArray("<link>"));
        }
    }
}

// A snapshot of names, kinds and file contents. Two equal maps mean equal trees in that sense;
// times and permissions are not part of it.
QMap<QByteArray, QByteArray> treeOf(const QByteArray& root) {
    QMap<QByteArray, QByteArray> tree;
    readTree(root, {}, tree);
    return tree;
}

// Goes down into the subfolders as well, because a copy cut short may have been on its way into
// any of them. It stops at the first hit.
bool temporaryNamesBelow(const QByteArray& root) {
    if (test::hasTemporaryNames(root)) return true;
    for (const QByteArray& name : test::namesIn(root))
        if (S_ISDIR(test::statOf(root + '/' + name).st_mode) && temporaryNamesBelow(root + '/' + name))
            return true;
    return false;
}

// A pattern that repeats after 251 bytes and so never lines up with blocks of a power of two. A
// lost block of 4096 bytes shifts it by 80 (4096 = 16 × 251 + 80), so a copy with a gap differs
// from its source. The seed gives each file other contents.
QByteArray filler(int size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 251);
    return data;
}

// Two trees a "Make Right Match Left" changes in every way it can: new
// files and a new folder, replaced files, a file replacing a folder, a
// folder replacing a file, extras to the Trash.
void buildSides(Sides& sides) {
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Each round of the loop adds 384 + 128 + 64 KiB to the left, 2304 KiB in all, which gives
        // a kill the chance to fall in the middle of a copy.
        sides.dir.writeFile("L/new" + n + ".bin", filler(384 * 1024, char('a' + i)));
        sides.dir.writeFile("L/docs/report" + n + ".txt", filler(128 * 1024, char('k' + i)));
        sides.dir.writeFile("R/docs/report" + n + ".txt", "old report " + n);
        sides.setModified("L/docs/report" + n + ".txt", 1'700'000'100);
        sides.setModified("R/docs/report" + n + ".txt", 1'700'000'000);
        // "album" is missing on the right altogether, while "docs" exists there with an older file
        // under each of its names.
        sides.dir.writeFile("L/album/photo" + n + ".jpg", filler(64 * 1024, char('p' + i)));
        sides.dir.writeFile("R/extra" + n + ".txt", "extra " + n);
    }
    sides.dir.writeFile("L/same.txt", "same");
    sides.dir.writeFile("R/same.txt", "same");
    sides.setModified("L/same.txt", 1'700'000'000);
    sides.setModified("R/same.txt", 1'700'000'000);
    sides.dir.writeFile("L/kind", "now a file");
    sides.dir.writeFile("R/kind/inside.txt", "was in a folder");
    sides.dir.writeFile("L/shape/part.txt", "now a folder");
    sides.dir.writeFile("R/shape", "was a file");
    for (const char* path : {"L/kind", "L/shape"})
        sides.setModified(path, 1'700'000'100);
    for (const char* path : {"R/kind", "R/shape"})
        sides.setModified(path, 1'700'000'000);
}

} // namespace

// Many folders, each with an extra item and a replaced one of the same
// names as in the others: all go to one Trash, which gives each a name of
// its own, and undo brings every one back.
TEST(FolderDiff, ItemsOfOneNameFromManyFoldersAllGoToTheTrashAndComeBack) {
    Sides sides;
    constexpr int folders = 40;
    for (int i = 0; i < folders; ++i) {
        const QByteArray folder = "part " + QByteArray::number(i);
        // The number goes into the text, so an item brought back to the wrong folder would not go
        // unnoticed among files of the same name.
        sides.dir.writeFile("L/" + folder + "/notes.txt", "new notes " + QByteArray::number(i));
        sides.dir.writeFile("R/" + folder + "/notes.txt", "old notes " + QByteArray::number(i));
        sides.setModified("L/" + folder + "/notes.txt", 1'700'000'100);
        sides.setModified("R/" + folder + "/notes.txt", 1'700'000'000);
        sides.dir.writeFile("R/" + folder + "/extra.txt", "extra " + QByteArray::number(i));
    }
    const QMap<QByteArray, QByteArray> rightBefore = treeOf(sides.dir.path("R"));
    const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    // Every folder adds one replacement (notes.txt) and one extra (extra.txt), 40 of each.
    ASSERT_EQ(plan.replacements(), folders);
    ASSERT_EQ(plan.trashes(), folders);

    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    EXPECT_EQ(treeOf(sides.dir.path("R")), treeOf(sides.dir.path("L")));
    // There are 80 items but just two different names, each of them 40 times. Had one item taken
    // another's place in the Trash, fewer than 80 would be left.
    EXPECT_EQ(test::namesIn(sides.dir.path("Trash")).size(), 2 * folders);
    EXPECT_EQ(sides.paths(record->steps(), Case::trashed).size(), 2 * folders);

    const Undoer::Outcome undone = Undoer::undo(*record, sides.trash);
    EXPECT_TRUE(undone.result.failures.isEmpty()) << undone.result.failures.value(0);
    EXPECT_EQ(treeOf(sides.dir.path("R")), rightBefore);
}

// An apply killed at any point and followed by the launch recovery leaves
// every item under its old name or its new one, no partial copy and no
// journal behind, and one record that undoes all that happened.
TEST(FolderDiff, AKilledApplyIsPutRightByTheLaunchRecovery) {
    // SyncJournal::recover() is not told about any trash. The apply and the undo below both get
    // the system one, so that they look in the same place.
    const TrashCan& trash = TrashCan::system();
    // Starts an apply in a child process and returns its pid at once. The caller has to check that
    // it is positive and to wait for it. The record of a finished run reaches the parent through
    // the file kept.json.
    const auto runChild = [&](Sides& sides, const FolderDiff::Plan& plan) {
        const QByteArray kept = sides.dir.path("kept.json");
        const pid_t pid = ::fork();
        // The child must never return from here, or it would run the rest of the test and its
        // destructors next to the parent. Each of its paths therefore ends in _exit.
        if (pid == 0) {
            FolderDiff::apply(plan, sides.left, sides.right, trash, [&](const OperationRecordPtr& record) {
                // The record is written under another name and then renamed, so kept.json is
                // either whole or not there. A kill in the middle of the write can't leave half a
                // document for the parent to read.
                const QByteArray temporary = kept + ".tmp";
                const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const QByteArray json = record->toJson();
                // A file that can't be opened or is written short ends the child with 3, a failed
                // rename with 4; neither passes for a finished run.
                if (fd < 0 || ::write(fd, json.constData(), size_t(json.size())) != json.size()) ::_exit(3);
                ::close(fd);
                if (::rename(temporary.constData(), kept.constData()) != 0) ::_exit(4);
            });
            ::_exit(0);
        }
        return pid;
    };
    const auto planFor = [](const Sides& sides) {
        const FolderSync::Rows rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
        return FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    };

    // How long a whole run takes, so that the kills fall all over it.
    qint64 runNs = 0;
    {
        Sides sides;
        buildSides(sides);
        const FolderDiff::Plan plan = planFor(sides);
        QElapsedTimer timer;
        timer.start();
        const pid_t pid = runChild(sides, plan);
        ASSERT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // This covers the fork, the apply and the saving of the record, the same stretch in which
        // the later kills fall.
        runNs = timer.nsecsElapsed();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(test::exists(sides.dir.path("kept.json")));
        // The uninterrupted run has to give the full result first; without that the rounds below
        // would say little.
        EXPECT_EQ(treeOf(sides.dir.path("R")), treeOf(sides.dir.path("L")));
    }

    const unsigned seed = unsigned(QDateTime::currentMSecsSinceEpoch());
    // The seed comes from the clock and differs from run to run, so it is put into the failure
    // messages.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    // A round counts as a kill only if the signal ended the child. The loop stops after 24 of
    // them, or after 80 rounds on a machine where the children keep finishing first.
    for (int round = 0; kills < 24 && round < 80; ++round) {
        Sides sides;
        buildSides(sides);
        const QMap<QByteArray, QByteArray> leftBefore = treeOf(sides.dir.path("L"));
        const QMap<QByteArray, QByteArray> rightBefore = treeOf(sides.dir.path("R"));
        const FolderDiff::Plan plan = planFor(sides);
        // The moment is spread evenly over the length of a run: a draw of 0.25 with a run of 40 ms
        // gives a kill after 10 ms.
        const qint64 delayNs =
            qint64(std::uniform_real_distribution<double>(0.0, 1.0)(random) * double(runNs));
        QElapsedTimer timer;
        timer.start();
        const pid_t pid = runChild(sides, plan);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool finished = false;
        // Looks every half millisecond whether the child is done, without blocking, until the
        // moment of the kill has come.
        while (!finished && timer.nsecsElapsed() < delayNs) {
            finished = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!finished) ::usleep(500);
        }
        // A child that has been waited for must not get a signal any more, since its pid may
        // already belong to another process.
        if (finished) {
            runNs = timer.nsecsElapsed(); // runs go faster than the first: the kills follow
        } else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child may have ended by itself between the last look and the signal. It then
            // isn't counted, but the checks below hold for it just the same.
            if (WIFSIGNALED(status)) ++kills;
        }

        // The launch recovery.
        const QList<SyncJournal::Recovered> recovered = SyncJournal::recover();
        // Asked after recover(), which should have cleared up the transfers of the killed run. The
        // path limits the check to this round's folder, so entries of others don't matter.
        for (const OperationJournal::Entry& entry : OperationJournal::unfinished())
            EXPECT_FALSE(FileUrl::path(entry.destination).startsWith(sides.dir.path()))
                << "a transfer of the run is left for resuming (round " << round << ")";
        EXPECT_FALSE(temporaryNamesBelow(sides.dir.path("R"))) << "round " << round;
        for (const QByteArray& journal : {OperationJournal::folderPath(), SyncJournal::dir()})
            for (const QByteArray& name : test::namesIn(journal))
                EXPECT_FALSE(name.contains(".tmp-")) << name.constData() << " (round " << round << ")";
        // The plan goes from left to right, so the left side has to be the same wherever the kill
        // fell.
        EXPECT_EQ(treeOf(sides.dir.path("L")), leftBefore) << "round " << round;
        // Every item of the right side is as it was or as on the left.
        const QMap<QByteArray, QByteArray> rightNow = treeOf(sides.dir.path("R"));
        // A half-written copy matches neither side: docs/report0.txt holds either "old report 0"
        // or the full 128 KiB of filler. Items that are missing don't come up here; they show once
        // the undo is compared.
        for (auto it = rightNow.cbegin(); it != rightNow.cend(); ++it)
            EXPECT_TRUE(rightBefore.value(it.key()) == it.value() || leftBefore.value(it.key()) == it.value())
                << it.key().constData() << " (round " << round << ")";

        // One record undoes what happened: the finished run's, else the recovered one.
        OperationRecordPtr record;
        // A saved record wins, as it is there only when the apply got to its end. If there is
        // neither that nor a recovered one, `record` stays null, which means that the child died
        // before it changed anything.
        if (test::exists(sides.dir.path("kept.json")))
            record = OperationRecord::fromJson(
                QJsonDocument::fromJson(test::readFile(sides.dir.path("kept.json"))).object());
        else if (!recovered.isEmpty())
            record = recovered.first().record;
        // Each round starts a single apply, so a second recovered run would be a leftover of an
        // earlier round.
        EXPECT_LE(recovered.size(), 1);
        for (const SyncJournal::Recovered& run : recovered)
            EXPECT_TRUE(run.failures.isEmpty()) << run.failures.value(0) << " (round " << round << ")";
        if (record) {
            const Undoer::Outcome undone = Undoer::undo(*record, trash);
            EXPECT_TRUE(undone.result.failures.isEmpty())
                << undone.result.failures.value(0) << " (round " << round << ")";
        }
        // This holds without a record too: where there was nothing to undo, the right side must
        // never have changed.
        EXPECT_EQ(treeOf(sides.dir.path("R")), rightBefore) << "round " << round;
    }
    // Guards against a test that passes because nearly all the children finished before their
    // kill.
    EXPECT_GE(kills, 20);
}
