/*
 * Checks how lines of text such as "pdfs → Invoices" become a plan of moves, and what happens when
 * the plan is carried out. Making a MovePlan reads the folder and fixes a target for each file
 * without moving anything; apply() then makes the folders, moves the files and returns a record of
 * steps and failures. The tests use the gap between the two to change the disk behind the plan's
 * back. Every test works in the fixture's own folder, with "base" as the folder to tidy.
 */
#include "FileOps/OperationError.h"
#include "FileOps/Rules/MovePlan.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;
using Step = OperationRecord::Step;

namespace {

// One fixed moment for all plans, so that no result depends on when the tests run.
const Date now = Date::fromUnix(1709640000.0);

struct MovePlanTest : ::testing::Test {
    TempDir dir;

    // A destination without a leading slash is taken relative to base. Tests that need one outside
    // it give a full path.
    MoveCommand command(const QString& text, bool deep = false) const {
        return MoveCommand("", FileName::decode(dir.path("base")), text, deep);
    }
    // Each entry as "source → target", relative to the fixture folder.
    QStringList moves(const MovePlan& plan) const {
        QStringList out;
        // The slash belongs to the root, so the shortened paths start with a name. Decoding both
        // sides in the same way lets the root match.
        const QString root = FileName::decode(dir.path()) + u'/';
        for (const MovePlan::Entry& entry : plan.entries)
            out.append(FileName::decode(FileUrl::path(entry.source)).remove(root) + " → " +
                       FileName::decode(FileUrl::path(entry.target)).remove(root));
        return out;
    }
};

} // namespace

TEST_F(MovePlanTest, FilesGoToTheFirstLineThatTakesThemAndDestinationsAreNotEntered) {
    dir.writeFile("base/a.pdf");
    dir.writeFile("base/b.PDF");
    dir.writeFile("base/notes.txt");
    dir.writeFile("base/Invoices/c.pdf");
    // Subfolders are included, yet Invoices/c.pdf is not in the plan: Invoices is a destination,
    // and entering it would plan files that are already sorted. The second line would take PDFs as
    // well, but the first has them already.
    const MovePlan plan(command("pdfs → Invoices\nfiles → Other", true), now, 10000);
    EXPECT_EQ(moves(plan),
              (QStringList{"base/a.pdf → base/Invoices/a.pdf", "base/b.PDF → base/Invoices/b.PDF",
                           "base/notes.txt → base/Other/notes.txt"}));
    EXPECT_EQ(plan.entries[0].line, 0);
    EXPECT_EQ(plan.entries[2].line, 1);
    EXPECT_FALSE(plan.entries[0].renamed());
    // The id is the full source path.
    EXPECT_EQ(plan.entries[0].id(), FileName::decode(dir.path("base/a.pdf")));
    EXPECT_EQ(FileUrl::path(plan.entries[0].folder()), dir.path("base/Invoices"));
    EXPECT_TRUE(plan.unreadLines().isEmpty());
}

TEST_F(MovePlanTest, AFileAlreadyInItsDestinationStays) {
    dir.writeFile("base/a.pdf");
    dir.writeFile("base/b.txt");
    const QString here = FileName::decode(dir.path("base"));
    // Both lines would take a.pdf, the second because a line with nothing before the arrow takes
    // every file. The first one wins and finds it in place, so it must not fall through to
    // Archive.
    const MovePlan plan(command("pdfs → " + here + "\n→ Archive"), now, 10000);
    EXPECT_EQ(moves(plan), QStringList{"base/b.txt → base/Archive/b.txt"});
}

TEST_F(MovePlanTest, TakenNamesGetTheNextFreeNumberIgnoringCase) {
    for (const char* name : {"a.pdf", "Report 3.pdf", "Report 1.pdf", "archive.tar.gz", "README"}) {
        dir.writeFile(QByteArray("base/") + name);
        dir.writeFile(QByteArray("Out/") + name);
    }
    const MovePlan plan(command("→ " + FileName::decode(dir.path("Out"))), now, 10000);
    // "Report 3" counts on to 4, while "Report 1" is treated as a name without a count and gets "
    // 2" added. The number goes before the last extension, hence "archive.tar 2.gz", and at the
    // end when there is none.
    EXPECT_EQ(moves(plan), (QStringList{
                               "base/a.pdf → Out/a 2.pdf",
                               "base/archive.tar.gz → Out/archive.tar 2.gz",
                               "base/README → Out/README 2",
                               "base/Report 1.pdf → Out/Report 1 2.pdf",
                               "base/Report 3.pdf → Out/Report 4.pdf",
                           }));
    EXPECT_TRUE(plan.entries[0].renamed());
}

TEST_F(MovePlanTest, NamesClaimedInOnePlanDifferIgnoringCase) {
    dir.writeFile("base/Report.pdf");
    dir.writeFile("base/Sub/report.PDF");
    // Out doesn't exist yet, so the clash is with a name claimed earlier in the plan and can't be
    // seen on disk. The second file keeps its own capitals, as "report 2.PDF".
    const MovePlan plan(command("→ " + FileName::decode(dir.path("Out")), true), now, 10000);
    EXPECT_EQ(moves(plan),
              (QStringList{"base/Report.pdf → Out/Report.pdf", "base/Sub/report.PDF → Out/report 2.PDF"}));
    EXPECT_FALSE(plan.entries[0].renamed());
    EXPECT_TRUE(plan.entries[1].renamed());
}

TEST_F(MovePlanTest, HiddenItemsFoldersAndPackagesAreNeverPlanned) {
    dir.writeFile("base/.dot.txt");
    dir.writeFile("base/secret.txt");
    // The file .hidden lists names to be treated as hidden, so secret.txt is left out although its
    // name has no leading dot.
    dir.writeFile("base/.hidden", "secret.txt\n");
    dir.writeFile("base/Tool.app/inside.txt");
    // Contents/Info.plist makes Tool.app a package, which counts as one item: it isn't moved, and
    // inside.txt isn't reached even with subfolders included.
    dir.writeFile("base/Tool.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("base/plain.txt");
    // The link points to a file that is planned, but the link itself is not.
    dir.makeSymlink("base/link.txt", "plain.txt");
    const MovePlan plan(command("→ Out", true), now, 10000);
    EXPECT_EQ(moves(plan), QStringList{"base/plain.txt → base/Out/plain.txt"});
}

TEST_F(MovePlanTest, TheWalkGoesDepthFirstFromTheLastSubfolder) {
    dir.writeFile("base/x/x1.txt");
    dir.writeFile("base/y/y1.txt");
    dir.writeFile("base/y/z/z1.txt");
    dir.writeFile("base/a2.txt");
    dir.writeFile("base/a10.txt");
    const QString out = FileName::decode(dir.path("Out"));
    const MovePlan plan(command("→ " + out, true), now, 10000);
    // A folder's own files come first, with numbers in names compared by value, so a2 is before
    // a10. Then the last subfolder follows with everything below it: y, y/z and then x.
    EXPECT_EQ(moves(plan), (QStringList{"base/a2.txt → Out/a2.txt", "base/a10.txt → Out/a10.txt",
                                        "base/y/y1.txt → Out/y1.txt", "base/y/z/z1.txt → Out/z1.txt",
                                        "base/x/x1.txt → Out/x1.txt"}));
    // Without subfolders only the folder itself.
    EXPECT_EQ(MovePlan(command("→ " + out), now, 10000).entries.size(), 2);
}

TEST_F(MovePlanTest, TheLimitIsTestedBeforeEachFolderIsListed) {
    dir.writeFile("base/a.txt");
    dir.writeFile("base/b.txt");
    dir.writeFile("base/sub/c.txt");
    EXPECT_TRUE(MovePlan(command("→ Out", true), now, 0).entries.isEmpty());
    // With a limit of 1 the plan still has 2 entries: base is listed whole once begun, and the
    // limit then keeps sub from being listed. With 3, the 2 entries so far are below it and sub is
    // read too.
    EXPECT_EQ(MovePlan(command("→ Out", true), now, 1).entries.size(), 2);
    EXPECT_EQ(MovePlan(command("→ Out", true), now, 3).entries.size(), 3);
}

TEST_F(MovePlanTest, UnreadLinesAreListedAndTheOthersStillPlan) {
    dir.writeFile("base/a.pdf");
    const MovePlan plan(command("pdfs → A\ncopy pdfs → Backup\n# note\n\nfiles → B"), now, 10000);
    // Three of the five lines count as rules: the comment and the blank line make none, while the
    // "copy" line makes one that is reported as unread.
    ASSERT_EQ(plan.rules.size(), 3);
    EXPECT_EQ(plan.unreadLines(), QList<int64_t>{1});
    EXPECT_EQ(moves(plan), QStringList{"base/a.pdf → base/A/a.pdf"});
    // A folder that can't be listed is an empty one.
    EXPECT_TRUE(MovePlan(MoveCommand("", "/nonexistent-folder", "→ A", false), now, 100).entries.isEmpty());
}

TEST_F(MovePlanTest, ApplyingMakesFoldersOnceMovesEverythingAndUndoesAsOne) {
    dir.writeFile("base/a.txt", "A");
    // The byte FF can't occur in UTF-8. The name has to come through planning, moving and undoing
    // byte for byte.
    dir.writeFile("base/b-\xff.txt", "B");
    const MovePlan plan(command("→ Archive/2024"), now, 10000);
    ASSERT_EQ(plan.entries.size(), 2);
    const TrashCan trash = TrashCan::folder(dir.url("Trash", true));
    const OperationRecordPtr record = plan.apply(trash);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::move);
    EXPECT_TRUE(record->failures().isEmpty());
    const QList<Step> steps = record->steps();
    // Two folders and two moves. Each folder is recorded once, the outer before the inner as it
    // had to be made, and before the files that go into it.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0], Step::madeFolder(FileUrl::fromPath(dir.path("base/Archive"), true)));
    EXPECT_EQ(steps[1], Step::madeFolder(FileUrl::fromPath(dir.path("base/Archive/2024"), true)));
    EXPECT_EQ(steps[2], Step::moved(plan.entries[0].source, plan.entries[0].target));
    EXPECT_EQ(steps[3], Step::moved(plan.entries[1].source, plan.entries[1].target));
    EXPECT_EQ(test::readFile(dir.path("base/Archive/2024/b-\xff.txt")), "B");

    const Undoer::Outcome undone = Undoer::undo(*record, trash);
    EXPECT_TRUE(undone.result.failures.isEmpty());
    // Undo has also removed Archive and the folder in it, or Archive would be listed here.
    EXPECT_EQ(test::namesIn(dir.path("base")), (QList<QByteArray>{"a.txt", "b-\xff.txt"}));
}

TEST_F(MovePlanTest, ANameTakenSincePlanningLeavesThatFileWhereItIs) {
    dir.writeFile("base/a.txt", "A");
    dir.writeFile("base/b.txt", "B");
    const MovePlan plan(command("→ Out"), now, 10000);
    // Written after planning, so the plan still aims at Out/a.txt and the clash appears first when
    // the file is moved.
    dir.writeFile("base/Out/a.txt", "someone else's");
    const OperationRecordPtr record = plan.apply(TrashCan::folder(dir.url("Trash", true)));
    ASSERT_EQ(record->failures().size(), 1);
    // The name isn't chosen anew at this point: the move fails with EEXIST, the file already there
    // keeps its content, and the next file is moved as planned.
    EXPECT_EQ(record->failures()[0],
              OperationRecord::Failure(dir.url("base/a.txt"), OperationError::messageFor(EEXIST)));
    EXPECT_EQ(test::readFile(dir.path("base/Out/a.txt")), "someone else's");
    EXPECT_EQ(test::readFile(dir.path("base/a.txt")), "A");
    EXPECT_EQ(test::readFile(dir.path("base/Out/b.txt")), "B");
}

TEST_F(MovePlanTest, ADestinationInsideAFileIsRefusedAndTheFileStays) {
    dir.writeFile("base/a.txt", "A");
    // a.txt is a file, so no folder can be made below it. Planning doesn't notice this and still
    // gives an entry; the error comes from apply().
    const MovePlan plan(command("→ a.txt/sub"), now, 10000);
    ASSERT_EQ(plan.entries.size(), 1);
    const OperationRecordPtr record = plan.apply(TrashCan::folder(dir.url("Trash", true)));
    ASSERT_EQ(record->failures().size(), 1);
    // The reason names the folder that couldn't be made. The file is then not tried, so there is
    // neither a step nor a second failure for it.
    EXPECT_EQ(record->failures()[0].reason, "“sub” couldn't be made: " + OperationError::messageFor(ENOTDIR));
    EXPECT_EQ(test::readFile(dir.path("base/a.txt")), "A");
    EXPECT_TRUE(record->steps().isEmpty());
}

// Each file keeps the name the plan chose for it, here one that differs from
// another's only by case.
TEST_F(MovePlanTest, AMoveToAnotherVolumeGivesEachFileItsPlannedName) {
    // A rename can't cross file systems, so this needs a real second one and is skipped on
    // machines without it.
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system";
    dir.writeFile("base/a.txt", "A");
    // Differs from a.txt by case alone, so it is planned as "A 2.TXT" even where the file system
    // would accept both names.
    dir.writeFile("base/Sub/A.TXT", "B");
    const MovePlan plan(command("→ " + FileName::decode(other.path("Far")), true), now, 10000);
    ASSERT_EQ(plan.entries.size(), 2);
    const OperationRecordPtr record = plan.apply(TrashCan::folder(dir.url("Trash", true)));
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_FALSE(test::exists(dir.path("base/a.txt")));
    EXPECT_FALSE(test::exists(dir.path("base/Sub/A.TXT")));
    EXPECT_EQ(test::readFile(other.path("Far/a.txt")), "A");
    EXPECT_EQ(test::readFile(other.path("Far/A 2.TXT")), "B");
    EXPECT_EQ(test::namesIn(other.path("Far")).size(), 2);
    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0].type, Step::Case::madeFolder);
    EXPECT_EQ(steps[1].type, Step::Case::moved);
    EXPECT_EQ(steps[2].type, Step::Case::moved);
    // Compared as a set, since which of the two files arrives first is not part of the promise.
    // mid(1) leaves out the step for the made folder.
    QSet<QByteArray> placed;
    for (const Step& step : steps.mid(1))
        placed.insert(FileUrl::path(step.to()));
    EXPECT_EQ(placed, (QSet<QByteArray>{other.path("Far/a.txt"), other.path("Far/A 2.TXT")}));
}

TEST_F(MovePlanTest, AStopLeavesTheFilesNotReachedWhereTheyAre) {
    dir.writeFile("base/a.txt", "A");
    dir.writeFile("base/b.txt", "B");
    const MovePlan plan(command("→ Out"), now, 10000);
    ASSERT_EQ(plan.entries.size(), 2);
    QStringList told;
    MovePlan::Watch watch;
    watch.progress = [&](int64_t done, int64_t total, const QString& name) {
        told.append(QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(name));
    };
    // Becomes true as soon as the first file has been announced, so the stop falls while that file
    // is being handled.
    watch.stopped = [&] { return told.size() == 1; };
    const OperationRecordPtr record = plan.apply(TrashCan::folder(dir.url("Trash", true)), watch);
    EXPECT_TRUE(record->wasCancelled);
    // The count is of files done before the one named, so the first is told as 0 of 2. The second
    // is never announced.
    EXPECT_EQ(told, QStringList{"0/2 " + FileUrl::lastComponent(plan.entries[0].source)});
    // A file not reached because of the stop is no failure. The one result is the file under way,
    // which was still moved in full.
    EXPECT_EQ(record->failures().size(), 0);
    EXPECT_EQ(record->results().size(), 1);
    EXPECT_EQ(test::namesIn(dir.path("base")).size(), 2); // one file left, and Out
}
