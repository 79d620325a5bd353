/*
 * Carries out organise plans on real files in temporary folders and checks the files, the
 * operation record and the journal afterwards. A plan comes from planFor, which scans and plans,
 * or from handPlan, which takes the targets as given; OrganizeApplier then makes the moves. The
 * journal lists a run's moves while it is under way, and recover uses what is left of it to put
 * files back. Its directory is set for the whole process, so tests that touch it use the fixture.
 * An interrupted run is played by a forked child that exits at a chosen rename, or by writing the
 * entry and renaming by hand.
 */
#include "FileOps/OperationError.h"
#include "FileOps/Organize/OrganizeApplier.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Step = OperationRecord::Step;

namespace {

// Paths are bytes on disk and QString in plans and journal entries. The FileName pair has to be
// used for both directions, because a name needn't be valid UTF-8 and must still lead back to the
// same file.
QString text(const QByteArray& path) {
    return FileName::decode(path);
}
QByteArray bytes(const QString& path) {
    return FileName::encode(path);
}
// Stands in for the check whether a file is open elsewhere; the answer is no for any path.
const auto never = [](const QString&) { return false; };

// Uses lstat, so a symbolic link counts as taking the name even if its target is gone. The planner
// gets this function to find out which names are in use.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(bytes(path).constData(), &st) == 0;
}

// Sets the modification time and leaves the access time alone. The fraction becomes nanoseconds:
// 1700000000.25 gives 1700000000 seconds and 250000000 nanoseconds. A symbolic link is changed
// itself, not its target.
void setModified(const QByteArray& path, double unixSeconds) {
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {time_t(unixSeconds), long((unixSeconds - double(time_t(unixSeconds))) * 1e9)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The scan and plan of the folder as the organise centre makes them, with the
// files counted as old enough to move.
OrganizePlan planFor(const TempDir& dir, OrganizeStyle style = OrganizeStyle::byKind) {
    const OrganizeScan scan = OrganizeScanner(never).scan(text(dir.path()), false);
    // The present is put an hour ahead, so files written a moment ago look an hour old to the
    // planner.
    return OrganizePlanner::plan(scan, style, Date::now().addingSeconds(3600), OrganizeNames::english(),
                                 OrganizePlanner::Calendar::current(), {}, {}, exists);
}

// Describes a file as it is on disk right now, so that the applier finds it unchanged later. The
// file has to exist, as its status is used directly. Blocks are counted in units of 512 bytes,
// whatever the file system's own block size is.
OrganizeItem itemAt(const QByteArray& path) {
    const std::optional<FileStatus> status = FileStatus::read(path);
    EXPECT_TRUE(status);
    return OrganizeItem(text(path), QString(), status->blocks * 512, status->size, status->birth,
                        status->modified, false, false, false, false, false);
}

// A plan of hand-made moves into one folder.
OrganizePlan handPlan(const TempDir& dir, const QList<QPair<QByteArray, QString>>& moves) {
    OrganizePlan plan;
    plan.root = text(dir.path());
    for (const auto& [from, to] : moves) {
        // Each move gets a PlannedFolder of its own, even where two moves share a target folder.
        // The applier therefore meets the same folder more than once in such a plan.
        PlannedFolder folder;
        // The folder's path relative to the root: with the root /r, a target of
        // /r/Pictures/2024/March/x.jpg gives Pictures/2024/March. The root is cut off by its
        // length, without comparing it.
        folder.id = folder.path = to.left(to.lastIndexOf(QLatin1Char('/'))).mid(plan.root.size() + 1);
        folder.moves.append({itemAt(dir.path(from)), to, true});
        plan.folders.append(folder);
    }
    return plan;
}

// Writes steps as short lines with paths relative to the root, in the order of the record. Made
// folders and moves are listed; steps of other types are left out.
QStringList stepsOf(const OperationRecord& record, const QString& root) {
    QStringList list;
    const auto rel = [&](const QUrl& url) { return text(FileUrl::path(url)).mid(root.size() + 1); };
    for (const Step& step : record.steps()) {
        if (step.type == Step::Case::madeFolder) list.append(QStringLiteral("made ") + rel(step.url()));
        if (step.type == Step::Case::moved)
            list.append(rel(step.from()) + QStringLiteral(" -> ") + rel(step.to()));
    }
    return list;
}

class OrganizeApplierTest : public ::testing::Test {
protected:
    void SetUp() override { OrganizeJournal::setDirectory(dir.path(".journal")); }
    // Takes the setting back before the temporary folder goes, since dir is a member and is
    // destroyed after TearDown.
    void TearDown() override { OrganizeJournal::setDirectory(std::nullopt); }
    TempDir dir;
    QString root() const { return text(dir.path()); }
};

TEST_F(OrganizeApplierTest, MovesFilesIntoKindFoldersAndUndoPutsThemBack) {
    dir.writeFile("a.jpg", "jpg");
    dir.writeFile("b.pdf", "pdf");
    dir.writeFile("c.jpg", "jpg");
    dir.makeFolder("Documents");
    const OrganizePlan plan = planFor(dir);
    const OrganizeResult result = OrganizeApplier(never, true).apply(plan);
    EXPECT_EQ(result.moved, 3);
    // Counts the folders that received files, not the folders made: Documents was there before and
    // is included.
    EXPECT_EQ(result.folders, 2);
    EXPECT_TRUE(result.skipped.isEmpty());
    EXPECT_EQ(result.record->kind(), OperationRecord::Kind::organize);
    // A folder's step has to come before the moves into it, because undo works from this record.
    // Documents has no such step, as the run didn't make it.
    EXPECT_EQ(stepsOf(*result.record, root()),
              QStringList({"made Pictures", "a.jpg -> Pictures/a.jpg", "c.jpg -> Pictures/c.jpg",
                           "b.pdf -> Documents/b.pdf"}));
    EXPECT_EQ(test::namesIn(dir.path(".journal")), QList<QByteArray>())
        << "the journal goes when the run ends";

    const TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    const Undoer::Outcome undone = Undoer::undo(*result.record, trash);
    EXPECT_TRUE(undone.result.failures.isEmpty());
    EXPECT_EQ(test::readFile(dir.path("a.jpg")), "jpg");
    EXPECT_EQ(test::readFile(dir.path("b.pdf")), "pdf");
    // Undo removes the folder the run made, while Documents, which the record doesn't claim, stays
    // although it is empty again.
    EXPECT_FALSE(test::exists(dir.path("Pictures")));
    EXPECT_TRUE(test::exists(dir.path("Documents")));
}

TEST_F(OrganizeApplierTest, LeavesFilesThatChangedSincePlanning) {
    const QByteArray touched = dir.writeFile("touched.txt", "x");
    const QByteArray nudged = dir.writeFile("nudged.txt", "x");
    const QByteArray grown = dir.writeFile("grown.txt", "x");
    const QByteArray gone = dir.writeFile("gone.txt", "x");
    const QByteArray linked = dir.writeFile("linked.txt", "x");
    // All five start with the same time, so what is changed below is the one difference each file
    // has from the plan.
    for (const QByteArray& path : {touched, nudged, grown, gone, linked})
        setModified(path, 1700000000.25);
    const OrganizePlan plan = planFor(dir);
    ASSERT_EQ(plan.fileCount(), 5);

    // One full second later counts as changed. The next file moves by 0.65 seconds and stays
    // within the same second, 1700000000, and it is still expected to be moved.
    setModified(touched, 1700000001.25);
    setModified(nudged, 1700000000.9);
    // The file grows from one byte to two and then gets its old time back, so the size alone gives
    // the change away.
    dir.writeFile("grown.txt", "xx");
    setModified(grown, 1700000000.25);
    ASSERT_EQ(::unlink(gone.constData()), 0);
    // Unlike gone.txt, this name exists again when the plan is applied, but as a symbolic link.
    // Following the link would lead to a regular file, so the applier has to look at the link
    // itself.
    ASSERT_EQ(::unlink(linked.constData()), 0);
    dir.makeSymlink("linked.txt", "nudged.txt");

    const OrganizeResult result = OrganizeApplier(never, false).apply(plan);
    EXPECT_EQ(result.moved, 1);
    EXPECT_TRUE(test::exists(dir.path("Documents/nudged.txt")));
    QStringList skipped;
    for (const QString& path : result.skipped)
        skipped.append(path.mid(root().size() + 1));
    skipped.sort();
    EXPECT_EQ(skipped, QStringList({"gone.txt", "grown.txt", "linked.txt", "touched.txt"}));
    // A file that changed is skipped without a failure; failures are for moves that were tried or
    // couldn't be prepared.
    EXPECT_TRUE(result.record->failures().isEmpty());
}

TEST_F(OrganizeApplierTest, LeavesFilesOpenElsewhere) {
    dir.writeFile("busy.txt");
    dir.writeFile("free.txt");
    const OrganizePlan plan = planFor(dir);
    // The callback gets the full path and answers true for a file in use. Such a file is reported
    // as skipped and the others still move.
    const OrganizeResult result =
        OrganizeApplier([](const QString& path) { return path.endsWith(u"busy.txt"); }, false).apply(plan);
    EXPECT_EQ(result.moved, 1);
    EXPECT_EQ(result.skipped, QStringList({root() + QStringLiteral("/busy.txt")}));
}

TEST_F(OrganizeApplierTest, MakesNestedFoldersOnceAndRemovesThoseLeftUnused) {
    dir.writeFile("feb.jpg", "f");
    dir.writeFile("mar.jpg", "m");
    const QString base = root() + QStringLiteral("/Pictures/2024/");
    // The March file's new name is too long for the file system: its move fails.
    const QString tooLong =
        base + QStringLiteral("March/") + QString(300, QLatin1Char('m')) + QStringLiteral(".jpg");
    // The March move comes first on purpose: it makes Pictures, 2024 and March and then fails.
    // February needs the two upper folders, so they must stay, while March is left with nothing in
    // it.
    const OrganizePlan plan =
        handPlan(dir, {{"mar.jpg", tooLong}, {"feb.jpg", base + QStringLiteral("February/feb.jpg")}});
    const OrganizeResult result = OrganizeApplier(never, true).apply(plan);
    EXPECT_EQ(result.moved, 1);
    // Three folders were made, but one received a file, and that is the number reported. March
    // appears neither in the count nor in the steps.
    EXPECT_EQ(result.folders, 1);
    EXPECT_EQ(stepsOf(*result.record, root()),
              QStringList({"made Pictures", "made Pictures/2024", "made Pictures/2024/February",
                           "feb.jpg -> Pictures/2024/February/feb.jpg"}));
    EXPECT_FALSE(test::exists(dir.path("Pictures/2024/March")));
    ASSERT_EQ(result.record->failures().size(), 1);
    EXPECT_EQ(result.record->failures()[0].url, dir.url("mar.jpg"));
    EXPECT_EQ(result.record->failures()[0].reason, QString::fromLocal8Bit(strerror(ENAMETOOLONG)));
    // A failed move shows up twice: in the record with its reason, and in the skipped list with
    // its path.
    EXPECT_EQ(result.skipped, QStringList({root() + QStringLiteral("/mar.jpg")}));
}

TEST_F(OrganizeApplierTest, NeverReplacesWhatAppearedOrCollidesByCase) {
    dir.writeFile("Report.pdf", "new");
    dir.writeFile("sub/a.txt", "lower");
    dir.writeFile("sub/A.txt", "upper");
    const OrganizePlan plan = handPlan(dir, {{"Report.pdf", root() + QStringLiteral("/Documents/Report.pdf")},
                                             {"sub/a.txt", root() + QStringLiteral("/Documents/a.txt")},
                                             {"sub/A.txt", root() + QStringLiteral("/Documents/A.txt")}});
    // Appeared after planning.
    dir.writeFile("Documents/Report.pdf", "old");
    const OrganizeResult result = OrganizeApplier(never, false).apply(plan);
    // All three files move, since a taken name leads to a free one and not to a refusal. The
    // number goes before the extension: Report.pdf becomes “Report (2).pdf”.
    EXPECT_EQ(result.moved, 3);
    EXPECT_EQ(test::readFile(dir.path("Documents/Report.pdf")), "old");
    EXPECT_EQ(test::readFile(dir.path("Documents/Report (2).pdf")), "new");
    EXPECT_EQ(test::readFile(dir.path("Documents/a.txt")), "lower");
    // A case-sensitive file system could hold a.txt and A.txt side by side. The second still gets
    // a number, so the names also stay apart where case doesn't count.
    EXPECT_EQ(test::readFile(dir.path("Documents/A (2).txt")), "upper");
}

TEST_F(OrganizeApplierTest, EveryMoveFailingLeavesOnlyFailures) {
    dir.writeFile("a.jpg");
    const OrganizePlan plan =
        handPlan(dir, {{"a.jpg", root() + QStringLiteral("/Pictures/") + QString(300, QLatin1Char('x')) +
                                     QStringLiteral(".jpg")}});
    const OrganizeResult result = OrganizeApplier(never, true).apply(plan);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.folders, 0);
    // Pictures was made for the move and removed after it failed, so it must not remain as a step.
    // The record is empty and yet carries the failure.
    EXPECT_TRUE(result.record->isEmpty());
    EXPECT_EQ(result.record->failures().size(), 1);
    EXPECT_FALSE(test::exists(dir.path("Pictures")));
}

TEST_F(OrganizeApplierTest, NeverMakesFoldersOutsideTheOrganisedFolder) {
    TempDir other;
    dir.writeFile("a.jpg");
    // The target lies in another temporary folder. The applier has to hold each target against the
    // plan's root before it makes any folder, or Elsewhere would appear there.
    const OrganizePlan plan = handPlan(dir, {{"a.jpg", text(other.path("Elsewhere/a.jpg"))}});
    const OrganizeResult result = OrganizeApplier(never, false).apply(plan);
    EXPECT_EQ(result.moved, 0);
    EXPECT_FALSE(test::exists(other.path("Elsewhere")));
    EXPECT_TRUE(test::exists(dir.path("a.jpg")));
}

TEST(OrganizeResult, SummaryCountsWithPlurals) {
    // Each number picks its own singular or plural. The folder is named by the last part of its
    // path, and a slash at the end makes no difference.
    EXPECT_EQ(OrganizeResult::summary(1, 1, QStringLiteral("/home/me/Downloads")),
              QStringLiteral("Organized 1 file into 1 folder in Downloads"));
    EXPECT_EQ(OrganizeResult::summary(12, 3, QStringLiteral("/home/me/Downloads/")),
              QStringLiteral("Organized 12 files into 3 folders in Downloads"));
}

// --- The journal ---

TEST_F(OrganizeApplierTest, JournalRoundTripsAndRefusesIncompleteEntries) {
    // The byte e9 on its own isn't valid UTF-8, so the paths have to survive the JSON in their
    // decoded form. The half second is exact in binary and can be compared for equality. The entry
    // carries no item identities, which is allowed.
    OrganizeJournal::Entry entry{QUuid::createUuid(),
                                 QStringLiteral("/r"),
                                 {QStringLiteral("/r/Pictures")},
                                 {text(QByteArray("/r/caf\xe9.jpg"))},
                                 {text(QByteArray("/r/Pictures/caf\xe9.jpg"))},
                                 Date::fromReference(700000000.5)};
    EXPECT_EQ(OrganizeJournal::Entry::fromJson(entry.toJson()), entry);
    const QJsonObject object = QJsonDocument::fromJson(entry.toJson()).object();
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(),
              entry.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(object.value(QStringLiteral("started")).toDouble(), 700000000.5);
    // Takes one key at a time out of an object that is known to be readable. The item identities
    // aren't in this list, because an entry without them is still complete.
    for (const char* key : {"id", "root", "folders", "from", "to", "started"}) {
        QJsonObject without = object;
        without.remove(QString::fromLatin1(key));
        EXPECT_FALSE(OrganizeJournal::Entry::fromJson(QJsonDocument(without).toJson())) << key;
    }
    EXPECT_FALSE(OrganizeJournal::Entry::fromJson("not json"));
}

TEST_F(OrganizeApplierTest, RecoveryPutsBackWhatACrashLeftHalfDone) {
    QList<QPair<QString, QString>> pairs;
    for (int i = 0; i < 10; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".txt";
        dir.writeFile(name, name);
        pairs.append({text(dir.path(name)), text(dir.path("Documents/" + name))});
    }
    dir.makeFolder("Documents");
    // Naming Documents among the folders says that the run made it. That is why recovery may clear
    // it away below, although here the test made it.
    OrganizeJournal::Entry entry{QUuid::createUuid(), root(), {text(dir.path("Documents"))}, {}, {},
                                 Date::now()};
    for (const auto& [from, to] : pairs) {
        entry.from.append(from);
        entry.to.append(to);
    }
    // The run wrote its journal, moved three files and stopped.
    dir.writeFile(".journal/" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json",
                  entry.toJson());
    // The entry lists ten moves but three have happened, which is the state after a stop in the
    // middle: the journal is written before the moves and doesn't say how far they got.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::rename(bytes(pairs[i].first).constData(), bytes(pairs[i].second).constData()), 0);
    // Files the journal can't vouch for are left alone.
    dir.writeFile(".journal/broken.json", "{\"id\":");
    dir.writeFile(".journal/notes.txt", "x");

    // Works out from the disk what was done. The seven moves whose files are still at their source
    // give no step, so the record holds the three finished ones and can be undone like any other.
    const OperationRecordPtr done = OrganizeJournal::record(entry);
    EXPECT_EQ(stepsOf(*done, root()),
              QStringList({"made Documents", "f0.txt -> Documents/f0.txt", "f1.txt -> Documents/f1.txt",
                           "f2.txt -> Documents/f2.txt"}));

    const TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    const QList<OrganizeJournal::Recovered> recovered = OrganizeJournal::recover(trash);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_EQ(recovered[0].root, root());
    EXPECT_EQ(recovered[0].restored, 3);
    EXPECT_TRUE(recovered[0].failures.isEmpty());
    // Covers all ten: the three that came back and the seven that never left and must not have
    // been touched.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(exists(pairs[i].first)) << i;
    EXPECT_FALSE(test::exists(dir.path("Documents")));
    // The emptied folder goes to the trash given to recover and isn't deleted outright.
    EXPECT_TRUE(test::exists(dir.path(".trash/Documents")));
    // The entry that was dealt with is gone, so the second call finds nothing to do. The
    // unreadable file and the one with another extension stay, without giving a result.
    EXPECT_EQ(test::namesIn(dir.path(".journal")), QList<QByteArray>({"broken.json", "notes.txt"}));
    EXPECT_TRUE(OrganizeJournal::recover(trash).isEmpty());
}

// A name taken between the plan and the move sends the file to a free name;
// a crash right after must not make recovery move the newcomer that took the
// planned name.
TEST_F(OrganizeApplierTest, RecoveryMovesBackTheFileThatWasMovedNotTheOneThatTookItsName) {
    dir.writeFile("a.txt", "mine");
    dir.writeFile("b.txt", "next");
    const OrganizePlan plan = handPlan(dir, {{"a.txt", root() + QStringLiteral("/Documents/a.txt")},
                                             {"b.txt", root() + QStringLiteral("/Documents/b.txt")}});
    const QByteArray theirs = dir.path("Documents/a.txt");
    // The run happens in a child so that it can die in the middle and leave its journal behind.
    // The child ends with _exit, which runs no destructors: otherwise its copy of the fixture
    // would delete the folder the parent still needs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs before the file call itself, and returning 0 lets the call go ahead. For a
        // rename the name it gets is the destination, which is how the two moves are told apart.
        FileCalls::setFaultHook([theirs](FileCalls::Call call, const char* name) {
            if (call != FileCalls::Call::renameNoReplace) return 0;
            const QByteArray target(name);
            // Another program takes the planned name just before the move …
            if (target == theirs && !test::exists(theirs)) {
                const int fd = ::open(theirs.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                (void)!::write(fd, "theirs", 6);
                ::close(fd);
            }
            // … and the run dies before its next move.
            if (target.endsWith("/b.txt")) ::_exit(0);
            return 0;
        });
        // The hook should end the process with 0 inside this call. Reaching the line after it
        // means that the planned stop never came, and the exit code 1 tells the parent so.
        OrganizeApplier(never, true).apply(plan);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Makes sure that the run got as far as the free name before it stopped; without that,
    // recovery would have nothing special to solve.
    ASSERT_EQ(test::readFile(dir.path("Documents/a (2).txt")), "mine");

    const QList<OrganizeJournal::Recovered> recovered =
        OrganizeJournal::recover(TrashCan::folder(dir.url(".trash", true)));
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(recovered[0].failures.isEmpty());
    EXPECT_EQ(test::readFile(dir.path("a.txt")), "mine");
    EXPECT_EQ(test::readFile(dir.path("b.txt")), "next");
    EXPECT_EQ(test::readFile(theirs), "theirs");
    // Documents still holds the other program's file, so the folder stays as well.
    EXPECT_EQ(test::namesIn(dir.path("Documents")), QList<QByteArray>{"a.txt"});
}

// The run moved a.pdf to "a (2).pdf" because Documents already held an
// a.pdf, then died; before the launch another file named a.pdf came into the
// folder. Recovery puts back the very item the run moved, under a free name
// beside the newcomer, says so, and touches neither the newcomer nor the
// file that was in Documents before.
TEST_F(OrganizeApplierTest, RecoveryPutsTheMovedItemBackByIdentityUnderAFreeNameWhenItsOwnIsTaken) {
    dir.writeFile("a.pdf", "mine");
    dir.writeFile("b.pdf", "next");
    dir.writeFile("Documents/a.pdf", "there before");
    const OrganizePlan plan = handPlan(dir, {{"a.pdf", root() + QStringLiteral("/Documents/a.pdf")},
                                             {"b.pdf", root() + QStringLiteral("/Documents/b.pdf")}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file in Documents was there from the start, so the hook needs no newcomer here. It
        // just ends the run before b.pdf moves, when a.pdf already sits under its numbered name.
        FileCalls::setFaultHook([](FileCalls::Call call, const char* name) {
            if (call == FileCalls::Call::renameNoReplace && QByteArray(name).endsWith("/b.pdf")) ::_exit(0);
            return 0;
        });
        OrganizeApplier(never, true).apply(plan);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(test::readFile(dir.path("Documents/a (2).pdf")), "mine");
    // Written by the parent after the child is gone, so the source name is taken when recovery
    // starts.
    dir.writeFile("a.pdf", "a newcomer");

    const QList<OrganizeJournal::Recovered> recovered =
        OrganizeJournal::recover(TrashCan::folder(dir.url(".trash", true)));
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(recovered[0].failures.isEmpty());
    // Coming back under another name still counts as restored and not as a failure; b.pdf never
    // left and isn't counted.
    EXPECT_EQ(recovered[0].restored, 1);
    EXPECT_EQ(test::readFile(dir.path("a.pdf")), "a newcomer");
    EXPECT_EQ(test::readFile(dir.path("a (2).pdf")), "mine");
    EXPECT_EQ(test::readFile(dir.path("b.pdf")), "next");
    EXPECT_EQ(test::namesIn(dir.path("Documents")), QList<QByteArray>{"a.pdf"});
    EXPECT_EQ(test::readFile(dir.path("Documents/a.pdf")), "there before");
    ASSERT_EQ(recovered[0].renamed.size(), 1);
    // A pair holds the path the file had and the path it went back to, in this order. The message
    // below is built from their names.
    EXPECT_EQ(recovered[0].renamed[0], qMakePair(text(dir.path("a.pdf")), text(dir.path("a (2).pdf"))));
    // The title names the organised folder by the last part of its path.
    EXPECT_EQ(recovered[0].title(), QStringLiteral("Organizing “%1” didn't finish.").arg(text(dir.path().mid(dir.path().lastIndexOf("/") + 1))));
    EXPECT_EQ(recovered[0].text(), QStringLiteral("Kestrove stopped part way, so it has put the 1 file it had "
                                                  "moved back where they were. “a.pdf” went back as “a (2).pdf”: "
                                                  "another file has that name now."));
}

// Where the entry names the item a move takes, a different item at the
// move's destination is never taken for it, even with the source name free.
TEST_F(OrganizeApplierTest, RecoveryLeavesAnItemThatIsNotTheOneTheRunMoved) {
    dir.writeFile("a.txt", "mine");
    dir.makeFolder("Documents");
    // Read while the file is still at its source. A rename within one file system keeps device and
    // inode, so the pair recognises the item later under whatever name it has.
    const std::optional<OperationRecord::ItemIdentity> mine = OperationRecord::identityAt(dir.path("a.txt"));
    ASSERT_TRUE(mine);
    const OrganizeJournal::Entry entry = [&] {
        // The last value holds the device and inode for each move, in the order of the moves. With
        // it, recovery can compare the item at the destination with the one the run meant to take.
        OrganizeJournal::Entry e{QUuid::createUuid(), root(), {}, {text(dir.path("a.txt"))},
                                 {text(dir.path("Documents/a.txt"))}, Date::now(), {{mine->device, mine->inode}}};
        return e;
    }();
    EXPECT_EQ(OrganizeJournal::Entry::fromJson(entry.toJson()), entry);
    dir.writeFile(".journal/" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json",
                  entry.toJson());
    // The run died before its move; the user then moved their file elsewhere
    // and another file of that name arrived in Documents.
    ASSERT_EQ(::rename(dir.path("a.txt").constData(), dir.path("kept.txt").constData()), 0);
    dir.writeFile("Documents/a.txt", "someone else's");

    const QList<OrganizeJournal::Recovered> recovered =
        OrganizeJournal::recover(TrashCan::folder(dir.url(".trash", true)));
    ASSERT_EQ(recovered.size(), 1);
    // Nothing was put back and nothing failed, so there is a result for the entry but no reason to
    // show it to the user.
    EXPECT_FALSE(recovered[0].worthTelling());
    EXPECT_EQ(test::readFile(dir.path("Documents/a.txt")), "someone else's");
    EXPECT_FALSE(test::exists(dir.path("a.txt")));
}

// A file that took a planned folder's name (or a level above it) after
// planning holds that folder's files back, each failing with the reason; the
// other files still move.
TEST_F(OrganizeApplierTest, AFileWhereAFolderGoesFailsThatFoldersFilesWithTheReason) {
    // In the first style the file blocks the target folder itself, in the second a level above the
    // dated folders. The reason names Pictures both times, because that is the level that can't be
    // made.
    const struct {
        OrganizeStyle style;
        const char* inTheWay;
    } cases[] = {{OrganizeStyle::byKind, "Pictures"}, {OrganizeStyle::kindThenDate, "Pictures"}};
    for (const auto& c : cases) {
        // A folder for each case, so the second doesn't start with the files the first one moved.
        // The journal stays in the fixture's folder.
        TempDir here;
        here.writeFile("a.jpg", "jpg");
        here.writeFile("b.pdf", "pdf");
        const OrganizePlan plan = planFor(here, c.style);
        // Has to come after planning; otherwise the planner would see the name in use.
        here.writeFile(c.inTheWay, "a file");
        const OrganizeResult result = OrganizeApplier(never, false).apply(plan);
        // The PDF goes into another folder and moves as planned: one folder that can't be made
        // doesn't stop the run.
        EXPECT_EQ(result.moved, 1);
        EXPECT_EQ(result.skipped, QStringList({text(here.path("a.jpg"))}));
        ASSERT_EQ(result.record->failures().size(), 1);
        EXPECT_EQ(result.record->failures()[0].url, FileUrl::fromPath(here.path("a.jpg")));
        EXPECT_EQ(
            result.record->failures()[0].reason,
            QStringLiteral("The folder “Pictures” couldn't be made. A file of that name is in the way."));
        EXPECT_EQ(test::readFile(here.path("a.jpg")), "jpg");
        EXPECT_EQ(test::readFile(here.path(c.inTheWay)), "a file") << int(c.style);
        EXPECT_FALSE(test::exists(here.path("b.pdf")));
    }
}

// On a full disk the folders can't be made: every file stays, each with the
// reason, not as a silent skip.
TEST_F(OrganizeApplierTest, FoldersThatCantBeMadeFailTheirFilesWithTheReason) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a full file system needs root";
    const QByteArray small = dir.makeFolder("small");
    if (::mount("tmpfs", small.constData(), "tmpfs", 0, "size=1m,nr_inodes=8") != 0)
        GTEST_SKIP() << "can't mount a small tmpfs here: " << ::strerror(errno);
    // Unmounts however the test ends, also when an assertion returns early. As a local it goes
    // before the fixture's dir, which can then remove the folder.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{small};
    for (int i = 0; i < 3; ++i)
        dir.writeFile("small/f" + QByteArray::number(i) + ".txt", "x");
    // The rest of the inodes go, so that no folder can be made.
    for (int i = 0; i < 16; ++i) {
        // An empty file takes an inode but no data blocks. With eight inodes in all, and some used
        // by the root and the three files, sixteen tries are more than enough to reach the failure
        // that ends the loop.
        const int fd = ::open(dir.path("small/.fill" + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
    const QString base = text(small);
    // Built by hand because the root is the mounted folder and not the fixture's. The three moves
    // share one PlannedFolder, unlike in handPlan.
    OrganizePlan plan;
    plan.root = base;
    PlannedFolder folder;
    folder.id = folder.path = QStringLiteral("Documents");
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".txt";
        folder.moves.append({itemAt(small + "/" + name), base + QStringLiteral("/Documents/") + text(name), true});
    }
    plan.folders.append(folder);
    const OrganizeResult result = OrganizeApplier(never, false).apply(plan);
    EXPECT_EQ(result.moved, 0);
    // Making the folder fails once, but each of its files gets a failure of its own, so none is
    // left without an explanation. A directory needs a free inode, and running out of them is
    // reported as ENOSPC, like a lack of space.
    ASSERT_EQ(result.record->failures().size(), 3);
    for (const OperationRecord::Failure& failure : result.record->failures())
        EXPECT_EQ(failure.reason, QStringLiteral("The folder “Documents” couldn't be made. ") +
                                      OperationError::messageFor(ENOSPC));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(test::exists(small + "/f" + QByteArray::number(i) + ".txt"));
}

// A run that can't be put back keeps its entry: the failure is reported, and
// the next launch tries again from what is on disk then.
TEST_F(OrganizeApplierTest, ARunThatCantBePutBackKeepsItsEntryForTheNextLaunch) {
    dir.writeFile("In/a.txt", "a");
    dir.writeFile("b.txt", "b");
    dir.makeFolder("Documents");
    // Written without item identities, so recovery has the paths alone to go by. Documents is
    // named as made by the run and may be cleared away once both files are out of it.
    const OrganizeJournal::Entry entry{QUuid::createUuid(),
                                       root(),
                                       {text(dir.path("Documents"))},
                                       {text(dir.path("In/a.txt")), text(dir.path("b.txt"))},
                                       {text(dir.path("Documents/a.txt")), text(dir.path("Documents/b.txt"))},
                                       Date::now()};
    const QByteArray file = dir.writeFile(
        ".journal/" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json", entry.toJson());
    ASSERT_EQ(::rename(dir.path("In/a.txt").constData(), dir.path("Documents/a.txt").constData()), 0);
    ASSERT_EQ(::rename(dir.path("b.txt").constData(), dir.path("Documents/b.txt").constData()), 0);
    // A file took the place of the folder a.txt came from.
    ASSERT_EQ(::rmdir(dir.path("In").constData()), 0);
    dir.writeFile("In", "in the way");

    const TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    QList<OrganizeJournal::Recovered> recovered = OrganizeJournal::recover(trash);
    ASSERT_EQ(recovered.size(), 1);
    // The two moves are put back independently: b.txt returns although a.txt can't, and a.txt
    // stays in Documents where it can still be found.
    EXPECT_EQ(recovered[0].restored, 1);
    ASSERT_EQ(recovered[0].failures.size(), 1);
    EXPECT_EQ(recovered[0].failures[0].url, dir.url("In/a.txt"));
    EXPECT_EQ(test::readFile(dir.path("b.txt")), "b");
    EXPECT_EQ(test::readFile(dir.path("Documents/a.txt")), "a");
    EXPECT_TRUE(test::exists(file));

    ::unlink(dir.path("In").constData());
    // With the obstacle gone, the same entry is worked through again. Only a.txt is counted now,
    // since b.txt was already back at its source.
    recovered = OrganizeJournal::recover(trash);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_EQ(recovered[0].restored, 1);
    EXPECT_TRUE(recovered[0].failures.isEmpty());
    // Recovery makes the missing folder In again, as a file can't return without its parent. After
    // that Documents is empty and goes, and so does the entry.
    EXPECT_EQ(test::readFile(dir.path("In/a.txt")), "a");
    EXPECT_FALSE(test::exists(dir.path("Documents")));
    EXPECT_EQ(test::namesIn(dir.path(".journal")), QList<QByteArray>());
    EXPECT_TRUE(OrganizeJournal::recover(trash).isEmpty());
}

TEST_F(OrganizeApplierTest, ARunningRunIsNeverRecovered) {
    dir.writeFile("a.txt");
    dir.makeFolder("Documents");
    ASSERT_EQ(::rename(dir.path("a.txt").constData(), dir.path("Documents/a.txt").constData()), 0);
    // Begins a run in this process and leaves it open. The file already lies at its destination,
    // so the entry looks just like one left by a crash, except that its run hasn't ended.
    const OrganizeJournal::Entry entry =
        OrganizeJournal::begin(root(), {}, {{text(dir.path("a.txt")), text(dir.path("Documents/a.txt"))}});
    // Taking this entry up would pull files away from under a run that is still moving them, so
    // recover has to pass over it without a result.
    EXPECT_TRUE(OrganizeJournal::recover(TrashCan::folder(dir.url(".trash", true))).isEmpty());
    EXPECT_TRUE(test::exists(dir.path("Documents/a.txt")));
    // Ending the run removes its entry, so a finished run leaves nothing for a later recovery.
    OrganizeJournal::end(entry);
    EXPECT_EQ(test::namesIn(dir.path(".journal")), QList<QByteArray>());
}

} // namespace
