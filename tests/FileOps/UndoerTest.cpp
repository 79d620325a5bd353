/*
 * Runs Undoer::undo on operation records over real files in a temporary folder and checks what it
 * reports as failures and restored items, what is on disk afterwards, and the inverse record it
 * hands back. That inverse is an ordinary record, so passing it to undo again is the redo, and
 * several tests chain the two. Most records are built by hand from steps, while the tests about
 * edited or vanished copies let the transfer engine make them. Tests that cross file systems skip
 * themselves when there is no second one. Those that set the static fault hook must clear it again
 * before they end.
 */
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using test::exists;
using test::readFile;
using Step = OperationRecord::Step;
using Kind = OperationRecord::Kind;

namespace {

// Adds the steps in the order the operation would have done them; undo walks them from the last to
// the first. The date lies ten seconds back so that an inverse made now is strictly later, even on
// a coarse clock.
OperationRecordPtr recordOf(Kind kind, const QList<Step>& steps) {
    auto record = OperationRecord::make(kind, Date::now().addingSeconds(-10));
    for (const Step& s : steps)
        record->add(s);
    return record;
}

// Takes a full path, so it also reaches the other file system, unlike dir.writeFile, which works
// below the temporary folder. Mode "w" truncates in place: an existing file keeps its inode and
// gets new content. A short text stays in the stdio buffer until fclose, whose result therefore
// tells whether the bytes went out.
bool writeAt(const QByteArray& path, const char* content) {
    FILE* f = ::fopen(path.constData(), "w");
    if (!f) return false;
    ::fputs(content, f);
    return ::fclose(f) == 0;
}

class UndoerTest : public ::testing::Test {
protected:
    QUrl url(const QByteArray& relative, bool folder = false) const { return dir.url(relative, folder); }
    // The record must not be null. Tests that need another trash, a cancellation or the user's
    // decisions call Undoer::undo directly.
    Undoer::Outcome undo(const OperationRecordPtr& record) { return Undoer::undo(*record, trash); }

    test::TempDir dir;
    // Must stay declared after dir, because members are initialised in declaration order and this
    // one asks dir for its path. As the trash is a plain folder, the place of a trashed item can
    // be predicted: A lands at Trash/A.
    TrashCan trash = TrashCan::folder(dir.url("Trash", true));
};

} // namespace

TEST_F(UndoerTest, CreatedItemsGoToTheTrashLastFirstAndComeBackOnRedo) {
    dir.writeFile("A", "a");
    dir.writeFile("B", "b");
    // Undo takes B first and then A, so the inverse lists trashed B, trashed A. The redo walks
    // that backwards, restoring A and then B, and its own inverse is created A, created B: the
    // order of the first record again.
    const auto record = recordOf(Kind::copy, {Step::created(url("A")), Step::created(url("B"))});

    const auto [result, inverse] = undo(record);
    EXPECT_TRUE(result.failures.isEmpty());
    // Trashing a created item puts nothing back at an old place, so it doesn't count as restored.
    EXPECT_TRUE(result.restored.isEmpty());
    EXPECT_FALSE(exists(dir.path("A")));
    EXPECT_FALSE(exists(dir.path("B")));
    EXPECT_EQ(inverse->steps(),
              (QList{Step::trashed(url("B"), url("Trash/B")), Step::trashed(url("A"), url("Trash/A"))}));
    EXPECT_EQ(inverse->kind(), Kind::copy);
    EXPECT_TRUE(inverse->failures().isEmpty());
    EXPECT_FALSE(inverse->wasCancelled);
    // The inverse keeps the kind of the operation but is a record of its own, with its own id.
    EXPECT_NE(inverse->id(), record->id());

    const auto redo = undo(inverse);
    EXPECT_TRUE(redo.result.failures.isEmpty());
    EXPECT_EQ(redo.result.restored, (QList{url("A"), url("B")}));
    EXPECT_EQ(readFile(dir.path("A")), "a");
    EXPECT_EQ(readFile(dir.path("B")), "b");
    EXPECT_EQ(redo.inverse->steps(), (QList{Step::created(url("A")), Step::created(url("B"))}));
    EXPECT_EQ(redo.inverse->kind(), Kind::copy);
    EXPECT_GT(redo.inverse->date(), record->date());
}

TEST_F(UndoerTest, AnOccupiedOldPlaceIsNeverReplaced) {
    dir.writeFile("X", "newcomer");
    dir.writeFile("Y", "moved item");
    // In a moved step the first url is the old place and the second is where the item is now. Undo
    // would rename Y to X, finds X taken, and files the failure under X, the place it couldn't
    // fill.
    const auto [result, inverse] = undo(recordOf(Kind::move, {Step::moved(url("X"), url("Y"))}));
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures.first(),
              OperationRecord::Failure(url("X"), QStringLiteral("Something named “X” is already there.")));
    // A step that failed adds nothing to the inverse, so a redo has nothing to reverse for it.
    EXPECT_TRUE(inverse->isEmpty());
    EXPECT_EQ(readFile(dir.path("X")), "newcomer");
    EXPECT_EQ(readFile(dir.path("Y")), "moved item");
}

TEST_F(UndoerTest, TrashedItemsComeBackIntoRecreatedFolders) {
    dir.writeFile("Trash/F", "f");
    // Dir doesn't exist here; undoing a trashed step makes the missing parent folder first. The
    // inverse is a created step, so a redo puts the file in the trash again like a fresh copy.
    const auto [result, inverse] = undo(recordOf(Kind::trash, {Step::trashed(url("Dir/F"), url("Trash/F"))}));
    EXPECT_TRUE(result.failures.isEmpty());
    EXPECT_EQ(result.restored, QList{url("Dir/F")});
    EXPECT_EQ(inverse->steps(), QList{Step::created(url("Dir/F"))});
    EXPECT_EQ(readFile(dir.path("Dir/F")), "f");
}

TEST_F(UndoerTest, OnlyOrganizeRecreatesTheFolderOfAMovedItem) {
    for (const Kind kind : {Kind::move, Kind::organize}) {
        // Both rounds must start without the old folder, or the rename would succeed for a plain
        // move too.
        test::removeTree(dir.path("Gone"));
        dir.writeFile("Group/x.txt", "x");
        const auto [result, inverse] =
            undo(recordOf(kind, {Step::moved(url("Gone/x.txt"), url("Group/x.txt"))}));
        if (kind == Kind::move) {
            ASSERT_EQ(result.failures.size(), 1);
            EXPECT_EQ(result.failures.first().url, url("Gone/x.txt"));
            // The plain move fails with the system's own text for a missing folder, and the item
            // stays in Group.
            EXPECT_EQ(result.failures.first().reason, QString::fromLocal8Bit(strerror(ENOENT)));
            EXPECT_TRUE(exists(dir.path("Group/x.txt")));
            EXPECT_TRUE(inverse->isEmpty());
        } else {
            EXPECT_TRUE(result.failures.isEmpty());
            EXPECT_EQ(readFile(dir.path("Gone/x.txt")), "x");
            // The inverse of a moved step is the same step with its two places swapped.
            EXPECT_EQ(inverse->steps(), QList{Step::moved(url("Group/x.txt"), url("Gone/x.txt"))});
        }
    }
}

TEST_F(UndoerTest, MadeFoldersGoOnlyWhenLeftEmpty) {
    dir.writeFile("Empty/.DS_Store");
    dir.writeFile("Used/.hidden-note");
    // A folder holding just .DS_Store counts as empty and goes to the trash. The hidden note is
    // real content and keeps its folder, and a folder that is already gone is passed over. Neither
    // of these two cases is a failure, so the inverse holds one step, for Empty.
    const auto [result, inverse] = undo(
        recordOf(Kind::organize, {Step::madeFolder(url("Empty", true)), Step::madeFolder(url("Used", true)),
                                  Step::madeFolder(url("Missing", true))}));
    EXPECT_TRUE(result.failures.isEmpty());
    EXPECT_TRUE(exists(dir.path("Used/.hidden-note")));
    EXPECT_FALSE(exists(dir.path("Empty")));
    EXPECT_EQ(inverse->steps(), QList{Step::trashed(url("Empty", true), url("Trash/Empty", true))});
}

TEST_F(UndoerTest, TrashFailuresCarryTheErrorsDescriptionAndTheWalkGoesOn) {
    dir.writeFile("B", "b");
    // This trash touches no file: it throws for A and for other items merely returns a made-up
    // place. A was never written, yet its failure carries the thrown text, so undo leaves it to
    // the trash to notice a missing item.
    const TrashCan failing([](const QUrl& item) -> QUrl {
        if (FileUrl::lastComponent(item) == QStringLiteral("A"))
            throw std::runtime_error("The Trash is full.");
        return FileUrl::fromPath(FileUrl::path(item) + ".trashed");
    });
    const auto [result, inverse] =
        Undoer::undo(*recordOf(Kind::copy, {Step::created(url("A")), Step::created(url("B"))}), failing);
    EXPECT_EQ(result.failures,
              QList{OperationRecord::Failure(url("A"), QStringLiteral("The Trash is full."))});
    // B, the last step, is handled first and stays in the inverse although A fails after it.
    EXPECT_EQ(inverse->steps().size(), 1);

    // The real folder Trash reports a missing item with the system's text.
    const auto missing = undo(recordOf(Kind::copy, {Step::created(url("nothing"))}));
    ASSERT_EQ(missing.result.failures.size(), 1);
    EXPECT_EQ(missing.result.failures.first().url, url("nothing"));
    // The wording comes from the system, so the test asks just for some text.
    EXPECT_FALSE(missing.result.failures.first().reason.isEmpty());
    EXPECT_TRUE(missing.inverse->isEmpty());
}

TEST_F(UndoerTest, RedoLeavesAnItemThatTookTheNameSinceAlone) {
    dir.writeFile("Trash/doc.txt", "original");
    const auto [result, inverse] =
        undo(recordOf(Kind::trash, {Step::trashed(url("doc.txt"), url("Trash/doc.txt"))}));
    // The inverse remembers which file was put back, not merely its name; the redo below depends
    // on that.
    ASSERT_EQ(result.restored, QList{url("doc.txt")});

    // The user moves the restored file away and saves another under its name.
    ASSERT_EQ(::rename(dir.path("doc.txt").constData(), dir.path("kept.txt").constData()), 0);
    // The restored file lives on as kept.txt, so its inode number is still in use and the new
    // doc.txt can't be given the same one.
    dir.writeFile("doc.txt", "unrelated");
    const auto redo = undo(inverse);
    ASSERT_EQ(redo.result.failures.size(), 1);
    EXPECT_EQ(redo.result.failures.first().url, url("doc.txt"));
    EXPECT_EQ(redo.result.failures.first().reason,
              QStringLiteral("“doc.txt” was replaced by another item, so it was left alone."));
    EXPECT_EQ(readFile(dir.path("doc.txt")), "unrelated");
    EXPECT_TRUE(redo.inverse->isEmpty());
    EXPECT_EQ(readFile(dir.path("kept.txt")), "original");

    // The same item, renamed back and forth, is still itself.
    dir.writeFile("Trash/b.txt", "b");
    const auto second = undo(recordOf(Kind::trash, {Step::trashed(url("b.txt"), url("Trash/b.txt"))}));
    ASSERT_EQ(::rename(dir.path("b.txt").constData(), dir.path("c.txt").constData()), 0);
    ASSERT_EQ(::rename(dir.path("c.txt").constData(), dir.path("b.txt").constData()), 0);
    // Renaming leaves the inode, the content and the modification time as they were, so the item
    // still matches what the inverse remembers and is trashed.
    const auto redoSecond = undo(second.inverse);
    EXPECT_TRUE(redoSecond.result.failures.isEmpty());
    EXPECT_FALSE(exists(dir.path("b.txt")));
}

TEST_F(UndoerTest, UndoOfTheSystemTrashRemovesTheTrashInfo) {
    dir.writeFile("report.txt", "r");
    const QUrl inTrash = TrashCan::system().trash(url("report.txt"));
    // The info file is named after the item's name inside the trash, which can differ from
    // report.txt when that name was taken there. Hence the name comes from the url that trash()
    // returned.
    const QByteArray info =
        SupportPaths::dataHome() + "/Trash/info/" + FileUrl::lastComponentBytes(inTrash) + ".trashinfo";
    ASSERT_TRUE(exists(info));
    const auto [result, inverse] =
        Undoer::undo(*recordOf(Kind::trash, {Step::trashed(url("report.txt"), inTrash)}), TrashCan::system());
    EXPECT_TRUE(result.failures.isEmpty());
    EXPECT_EQ(readFile(dir.path("report.txt")), "r");
    EXPECT_FALSE(exists(info));
}

TEST_F(UndoerTest, NamesThatAreNotUtf8UndoAfterARoundTripThroughTheHistory) {
    const QByteArray oldName = "r\xe9sum\xe9.txt"; // Latin-1 bytes
    // The bytes 0xff and 0xfe never occur in UTF-8, so passing this name through a plain text
    // conversion would lose it.
    const QByteArray newName = "new\xff\xfe";
    dir.writeFile(newName, "content");
    const auto record =
        recordOf(Kind::rename,
                 {Step::renamed(FileUrl::fromPath(dir.path(oldName)), FileUrl::fromPath(dir.path(newName)))});
    const QUrl history = dir.url("History.json");
    // The store is a temporary and is gone at the end of this statement; the read below sees what
    // reached the file.
    UndoStore(true, history).push(record);
    const auto loaded = UndoStore::read(history).records;
    ASSERT_EQ(loaded.size(), 1);

    const auto [result, inverse] = undo(loaded.first());
    EXPECT_TRUE(result.failures.isEmpty());
    EXPECT_EQ(readFile(dir.path(oldName)), "content");
    EXPECT_FALSE(exists(dir.path(newName)));
    // Compares raw path bytes, which a lossy decoding on the way through the history would change.
    EXPECT_EQ(FileUrl::path(result.restored.value(0)), dir.path(oldName));
    // A title is text for display, so each of the two undecodable bytes shows as one U+FFFD,
    // although the url keeps the real bytes.
    EXPECT_EQ(inverse->title(), QStringLiteral("Rename “new\uFFFD\uFFFD”"));
}

// The other file system is the old place: items can't be moved away from
// /dev/shm (a system place), only into it.
TEST_F(UndoerTest, MovesAcrossVolumesGoBackThroughTheEngineUnderTheOldName) {
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system";
    dir.writeFile("sub/renamed.txt", "payload");
    const QUrl old = FileUrl::fromPath(other.path("original.txt"));
    // The current and the old name differ on purpose: the file first crosses as renamed.txt and
    // then needs a rename to original.txt on the other side.
    const auto [result, inverse] = undo(recordOf(Kind::move, {Step::moved(old, url("sub/renamed.txt"))}));
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.value(0).reason.toStdString();
    EXPECT_EQ(result.restored, QList{old});
    EXPECT_EQ(readFile(other.path("original.txt")), "payload");
    // The name used for the crossing must not remain.
    EXPECT_FALSE(exists(other.path("renamed.txt")));
    EXPECT_FALSE(exists(dir.path("sub/renamed.txt")));
    EXPECT_EQ(inverse->steps(), QList{Step::moved(url("sub/renamed.txt"), old)});
}

TEST_F(UndoerTest, AcrossVolumesAnOccupiedOldPlaceStopsBeforeAnythingMoves) {
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system";
    ASSERT_TRUE(writeAt(other.path("item.txt"), "someone else's"));
    dir.writeFile("item.txt", "mine");
    const QUrl old = FileUrl::fromPath(other.path("item.txt"));
    // The taken place is noticed before the file leaves its folder, so both files keep their
    // content and the inverse stays empty.
    const auto [result, inverse] = undo(recordOf(Kind::move, {Step::moved(old, url("item.txt"))}));
    EXPECT_EQ(result.failures, QList{OperationRecord::Failure(
                                   old, QStringLiteral("Something named “item.txt” is already there."))});
    EXPECT_TRUE(result.restored.isEmpty());
    EXPECT_TRUE(inverse->isEmpty());
    EXPECT_EQ(readFile(dir.path("item.txt")), "mine");
    EXPECT_EQ(readFile(other.path("item.txt")), "someone else's");
}

TEST_F(UndoerTest, AcrossVolumesAFailedFinalRenameRecordsWhereTheItemIs) {
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system";
    dir.writeFile("new name.txt", "mine");
    const QByteArray oldPath = other.path("old name.txt");
    const QUrl old = FileUrl::fromPath(oldPath);
    // Something takes the old name while the item travels back.
    int calls = 0;
    // Just the renames that involve the old path are counted, as && stops before ++calls for the
    // others. The first is the direct attempt, which can't cross file systems; the second is the
    // final rename after the file has arrived as "new name.txt". The latecomer is written right
    // before that one, and returning 0 lets the real call go on and find the name taken.
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
        if (call == FileCalls::Call::renameNoReplace && QByteArray(name) == oldPath && ++calls == 2)
            writeAt(oldPath, "latecomer");
        return 0;
    });
    const auto [result, inverse] = undo(recordOf(Kind::move, {Step::moved(old, url("new name.txt"))}));
    // The hook holds references to locals of this test, so it must be gone before they are, and
    // before an assertion can return early.
    FileCalls::setFaultHook({});

    EXPECT_EQ(result.failures, QList{OperationRecord::Failure(
                                   old, QStringLiteral("Something named “old name.txt” is already there."))});
    EXPECT_TRUE(result.restored.isEmpty());
    EXPECT_EQ(readFile(oldPath), "latecomer");
    EXPECT_EQ(readFile(other.path("new name.txt")), "mine");
    // The inverse says where the item really is, so a redo would look there.
    const QUrl landed = FileUrl::fromPath(other.path("new name.txt"));
    EXPECT_EQ(inverse->steps(), QList{Step::moved(url("new name.txt"), landed)});
    // With the identity noted for the landing place, a redo can tell this file from another that
    // takes its name later.
    EXPECT_TRUE(inverse->identity(landed).has_value());
}

TEST_F(UndoerTest, ProtectedItemsAreNeverTrashedOrMovedAway) {
    const QByteArray home = SupportPaths::home();
    const QByteArray documents = home + "/Documents";
    ::mkdir(documents.constData(), 0700);
    const QUrl protectedUrl = FileUrl::fromPath(documents, true);
    const QString refusal =
        QStringLiteral("\u201CDocuments\u201D is one of your home folder's standard folders.");
    // In each step the protected folder is where the item is now, so undoing it would mean
    // trashing the folder (created, madeFolder) or moving it away (moved, renamed).
    const QList<Step> steps{
        Step::created(protectedUrl),
        Step::madeFolder(protectedUrl),
        Step::moved(url("elsewhere"), protectedUrl),
        Step::renamed(FileUrl::fromPath(home + "/Documents old", true), protectedUrl),
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.type));
        // One record per step, so that each refusal is seen by itself and none hides behind
        // another.
        const auto [result, inverse] = undo(recordOf(Kind::organize, {step}));
        ASSERT_EQ(result.failures.size(), 1);
        // A refusal names the protected item itself, even for moved and renamed steps, where a
        // taken old place is reported under the old url instead.
        EXPECT_EQ(result.failures[0].url, protectedUrl);
        EXPECT_EQ(result.failures[0].reason, refusal);
        EXPECT_TRUE(inverse->isEmpty());
        struct stat st {};
        EXPECT_EQ(::lstat(documents.constData(), &st), 0);
        EXPECT_FALSE(exists(dir.path("Trash/Documents")));
        EXPECT_FALSE(exists(dir.path("elsewhere")));
    }
}

TEST_F(UndoerTest, ACancelledUndoIsReportedAsNotDone) {
    test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system";
    dir.writeFile("made.txt", "made by the operation");
    dir.writeFile("moved.bin", QByteArray(4 << 20, 'm'));
    const QUrl old = FileUrl::fromPath(other.path("moved.bin"));
    // The moved step comes last and so is undone first; the cancellation hits it before the
    // created step is reached.
    const auto record =
        recordOf(Kind::move, {Step::created(url("made.txt")), Step::moved(old, url("moved.bin"))});

    // Cancelled while the item travels back across file systems.
    Undoer::Cancellation cancellation;
    // Cancels from inside the copy, at the first copyData call. Returning 0 injects no error, so
    // the failure below stems from the cancellation alone.
    FileCalls::setFaultHook([&](FileCalls::Call call, const char*) {
        if (call == FileCalls::Call::copyData) cancellation.cancel();
        return 0;
    });
    const auto [result, inverse] = Undoer::undo(*record, trash, &cancellation);
    FileCalls::setFaultHook({});
    EXPECT_TRUE(result.cancelled);
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0].url, old);
    EXPECT_TRUE(result.failures[0].reason.contains(QStringLiteral("cancelled")))
        << result.failures[0].reason.toStdString();
    EXPECT_TRUE(result.restored.isEmpty());
    EXPECT_TRUE(inverse->isEmpty());
    EXPECT_EQ(readFile(dir.path("moved.bin")).size(), 4 << 20);
    // The partly copied file is removed from the other side, and the source is still whole with
    // its 4 << 20 = 4194304 bytes.
    EXPECT_TRUE(test::namesIn(other.path()).isEmpty());
    // The steps after it were left as they are.
    EXPECT_EQ(readFile(dir.path("made.txt")), "made by the operation");

    // Cancelled before it started: nothing is done, and it says so.
    Undoer::Cancellation early;
    early.cancel();
    const auto [stopped, none] = Undoer::undo(*record, trash, &early);
    EXPECT_TRUE(stopped.cancelled);
    // The record has two steps, but a cancelled walk reports one failure and stops instead of
    // adding one per step.
    EXPECT_EQ(stopped.failures.size(), 1);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(exists(dir.path("moved.bin")));
    EXPECT_TRUE(exists(dir.path("made.txt")));
}

namespace {

// Copies `name` from "src" into "dst" as the copy engine does, noting what it made.
OperationRecordPtr copied(const test::TempDir& dir, const TrashCan& trash, const QList<QByteArray>& names) {
    TransferEngine engine(trash, false);
    engine.setJournal(false);
    QList<QUrl> sources;
    for (const QByteArray& name : names)
        sources.append(dir.url("src/" + name));
    // Both callers pass a fresh, empty dst, so no names clash and the stop answer isn't needed.
    return engine.run(TransferEngine::Mode::copy, sources, dir.url("dst", true), [](const Conflict&) {
        return ConflictAnswer{ConflictChoice::stop, false};
    });
}

} // namespace

// An edited copy is no longer what the copy made: undo leaves it unless the
// user says otherwise, also for a record read back from the stored history.
TEST_F(UndoerTest, AChangedCopyGoesOnlyOnTheUsersWord) {
    dir.writeFile("src/report.txt", "draft");
    dir.writeFile("src/notes.txt", "notes");
    dir.makeFolder("dst");
    const auto made = copied(dir, trash, {"report.txt", "notes.txt"});
    ASSERT_TRUE(made->failures().isEmpty());
    // The engine notes the identity of what it made; without it an edit could not be recognised
    // later.
    ASSERT_TRUE(made->identity(url("dst/report.txt")));
    EXPECT_TRUE(Undoer::changedItems(*made).isEmpty());

    // Edited: more bytes, a later time.
    ASSERT_TRUE(writeAt(dir.path("dst/report.txt"), "draft, then a whole new paragraph"));
    // The identities have to survive the trip through JSON, or a record loaded after a restart
    // would take the edited copy for an untouched one.
    const auto stored = OperationRecord::fromJson(QJsonDocument::fromJson(made->toJson()).object());
    ASSERT_TRUE(stored);
    for (const OperationRecordPtr& record : {made, stored})
        EXPECT_EQ(Undoer::changedItems(*record), QList{url("dst/report.txt")});

    // The first list in the decisions names changed items to trash anyway, the second those to
    // leave without a word. A changed item in neither list is left too, but is reported as a
    // failure.
    const struct {
        Undoer::Decisions decisions;
        bool reportKept;
        bool trashed;
    } cases[] = {
        {{}, true, false},                             // asked nobody: kept and reported
        {{{}, {url("dst/report.txt")}}, false, false}, // Skip Changed
        {{{url("dst/report.txt")}, {}}, false, true},  // Trash All
    };
    // The cases share one record and one set of files, so each must put back what it trashed. The
    // unedited notes.txt goes in every case; the decisions concern the edited report alone.
    for (const auto& c : cases) {
        const auto [result, inverse] = Undoer::undo(*stored, trash, nullptr, c.decisions);
        EXPECT_FALSE(exists(dir.path("dst/notes.txt")));
        EXPECT_EQ(exists(dir.path("dst/report.txt")), !c.trashed);
        if (c.reportKept) {
            ASSERT_EQ(result.failures.size(), 1);
            EXPECT_EQ(result.failures.first().reason,
                      QStringLiteral("“report.txt” was changed after the operation, so it was left alone."));
        } else {
            EXPECT_TRUE(result.failures.isEmpty());
        }
        // Back as it was for the next case.
        Undoer::undo(*inverse, trash);
        if (c.trashed) break;
        ASSERT_TRUE(exists(dir.path("dst/notes.txt")));
    }
}

TEST_F(UndoerTest, ARecordWhoseItemsAreAllGoneHasNothingLeftToUndo) {
    dir.writeFile("src/a.txt", "a");
    dir.makeFolder("dst");
    const auto made = copied(dir, trash, {"a.txt"});
    EXPECT_TRUE(Undoer::hasItemsLeft(*made));
    ASSERT_EQ(::unlink(dir.path("dst/a.txt").constData()), 0);
    // The same record now gives another answer, since the question is put to the disk at each call
    // and not to the record.
    EXPECT_FALSE(Undoer::hasItemsLeft(*made));
    // A removed folder's undo makes it again: there is something to do while its place is free.
    EXPECT_TRUE(Undoer::hasItemsLeft(*recordOf(Kind::move, {Step::removedFolder(url("gone", true))})));
}
