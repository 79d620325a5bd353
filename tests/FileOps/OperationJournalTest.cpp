/*
 * Runs the operation journal on real files: what an entry's file holds, which files count as
 * interrupted runs, what `cleanUp` may delete and what launch recovery does with it all. An entry
 * made by `begin`, `beginMoves` or `RenameNotes` stays held by its run until `end`; one built by
 * `entryFor` and written by hand is held by nobody and so reads as interrupted. Leftovers are
 * named through `temporaryName` with the entry they belong to, since cleanup goes by that. The
 * journal's folder is a setting shared by the whole process, so it is set before each test and
 * reset after it.
 */
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Sync/SyncJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "LaunchRecovery.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QSet>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using test::exists;

namespace {

// A set, because the order in which a folder lists its names says nothing and must not decide a
// comparison.
QSet<QByteArray> entryNamesIn(const QByteArray& folder) {
    const QList<QByteArray> names = test::namesIn(folder);
    return QSet<QByteArray>(names.begin(), names.end());
}

// Builds an entry in memory only: no file is written and no lock taken. The fresh id sets its
// leftovers apart from those of another entry with the same sources and destination.
OperationJournal::Entry entryFor(const QList<QUrl>& sources, const QUrl& destination, bool move = false) {
    OperationJournal::Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    return entry;
}

// The id as the journal spells it in file names: upper case, without braces. The spelling matters,
// as a leftover carrying the same id in lower case is not taken for the run's own.
QByteArray idText(const OperationJournal::Entry& entry) {
    return entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// A partial copy's name as the entry's run makes it.
QByteArray partialOf(const OperationJournal::Entry& entry) {
    // Passing the entry ties the name to its run. With a null entry the name belongs to no run in
    // the journal, and cleanup leaves such an item alone.
    return OperationJournal::temporaryName(&entry, TemporaryNames::partialPrefix);
}

class OperationJournalTest : public ::testing::Test {
protected:
    // Points the journal into this test's own temporary folder, so that entries of other tests or
    // of the user are neither seen nor removed.
    void SetUp() override { OperationJournal::setDirectory(dir.url("Journal", true)); }
    // Runs before `dir` is destroyed, so the journal doesn't go on pointing at a folder that has
    // been deleted.
    void TearDown() override { OperationJournal::setDirectory(std::nullopt); }
    QByteArray journal() const { return dir.path("Journal"); }

    test::TempDir dir;
};

} // namespace

TEST_F(OperationJournalTest, BeginWritesTheEntryAndEndRemovesIt) {
    // One name needs escaping and the other isn't valid UTF-8. The byte 0xff has to come through
    // as `%FF`; turned into text on the way, it would be lost and recovery would look for another
    // file.
    const QList<QUrl> sources{FileUrl::fromPath(dir.path("a b")), FileUrl::fromPath(QByteArray("/x/\xff"))};
    const auto entry = OperationJournal::begin(true, sources, dir.url("dest", true));
    const QByteArray file =
        journal() + "/" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json";
    ASSERT_TRUE(exists(file));
    const QByteArray json = test::readFile(file);
    // Compares the written text itself, with the order of its members, as a round trip alone would
    // also pass if writer and reader changed together. The start time is the current one, so only
    // its presence is checked.
    EXPECT_TRUE(json.startsWith("{\"id\":\"" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                "\",\"move\":true,\"sources\":[\"file://" +
                                dir.path().toPercentEncoding("/") +
                                "/a%20b\",\"file:///x/%FF\"],\"destination\":\""))
        << json.constData();
    EXPECT_TRUE(json.contains(",\"started\":"));
    EXPECT_EQ(OperationJournal::Entry::fromJson(json), entry);
    // The run is still going: the entry is held, not unfinished.
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());

    OperationJournal::end(entry);
    EXPECT_FALSE(exists(file));
    OperationJournal::end(entry); // already gone: nothing happens
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST_F(OperationJournalTest, DefaultFolderIsJournalInTheSupportFolder) {
    // Undoes the fixture's setting, since the default folder is used only while no other is set.
    OperationJournal::setDirectory(std::nullopt);
    EXPECT_EQ(OperationJournal::folderPath(), SupportPaths::supportFolder() + "/Journal");
    const auto entry = OperationJournal::begin(false, {}, dir.url());
    EXPECT_TRUE(exists(SupportPaths::supportFolder() + "/Journal/" + idText(entry) + ".json"));
    OperationJournal::end(entry);
    // Holds only if nothing else is left in the default folder, so a test that writes there has to
    // end its entries.
    EXPECT_TRUE(entryNamesIn(SupportPaths::supportFolder() + "/Journal").isEmpty());
}

TEST_F(OperationJournalTest, UnfinishedSortsByStartAndSkipsWhatIsNotAnEntry) {
    // The later entry goes into `1.json` and the earlier into `2.json`, so sorting by file name
    // would give the wrong order and the test would notice.
    auto later = entryFor({dir.url("s")}, dir.url("d"));
    auto earlier = entryFor({dir.url("s")}, dir.url("d"));
    later.started = Date::fromReference(2000);
    earlier.started = Date::fromReference(1000);
    ASSERT_TRUE(AtomicFile::write(journal() + "/1.json", later.toJson()));
    ASSERT_TRUE(AtomicFile::write(journal() + "/2.json", earlier.toJson()));
    ASSERT_TRUE(AtomicFile::write(journal() + "/junk.json", "{\"id\":1}"));
    // Still valid JSON, but one member short. An entry has to be complete to count: a missing
    // `move` is not read as false.
    QByteArray missingMember = earlier.toJson();
    missingMember.replace(",\"move\":false", "");
    ASSERT_TRUE(AtomicFile::write(journal() + "/3.json", missingMember));
    // A complete entry one folder down. It is not listed, which shows that the search stays in the
    // journal's own folder and leaves its subfolders to others.
    dir.writeFile("Journal/Organize/x.json", earlier.toJson());

    EXPECT_EQ(OperationJournal::unfinished(), (QList{earlier, later}));
    // Listing removes nothing: the files that are no entries are passed over and stay where they
    // are.
    EXPECT_EQ(entryNamesIn(journal()), (QSet<QByteArray>{"1.json", "2.json", "junk.json", "3.json", "Organize"}));

    // A journal folder that doesn't exist gives an empty list, as on a first launch.
    test::removeTree(journal());
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST_F(OperationJournalTest, CleanUpRemovesLeftoversOfTheTransferredItemsOnly) {
    // The source `src/S` goes into `D`, so the transferred item is `D/S`. Cleanup looks at the
    // names directly in `D` and inside `D/S`, and nowhere else in `D`.
    const auto entry = entryFor({dir.url("src/S", true)}, dir.url("D", true));
    const QByteArray top = partialOf(entry), inner = partialOf(entry), other = partialOf(entry),
                     level4 = partialOf(entry), level5 = partialOf(entry);
    dir.writeFile("D/" + top + "/inner", "half");
    dir.writeFile("D/S/a/" + inner, "temp");
    dir.writeFile("D/S/a/keep.txt", "keep");
    dir.writeFile("D/T/" + other, "not inside a transferred item");
    dir.writeFile("D/S/a/b/c/" + level4, "4th level");
    dir.writeFile("D/S/a/b/c/d/" + level5, "5th level");
    dir.writeFile("src/S/file", "source");

    // The three are `top`, counted once although it is a folder with a file in it, `inner` and
    // `level4`. The search goes down through `S`, `a`, `b` and `c` and stops there, so `level5`
    // inside `d` stays.
    EXPECT_EQ(OperationJournal::cleanUp(entry), 3);
    EXPECT_FALSE(exists(dir.path("D/" + top)));
    EXPECT_FALSE(exists(dir.path("D/S/a/" + inner)));
    EXPECT_FALSE(exists(dir.path("D/S/a/b/c/" + level4)));
    EXPECT_TRUE(exists(dir.path("D/S/a/b/c/d/" + level5)));
    EXPECT_TRUE(exists(dir.path("D/S/a/keep.txt")));
    EXPECT_TRUE(exists(dir.path("D/T/" + other)));
    EXPECT_EQ(test::readFile(dir.path("src/S/file")), "source");

    // A destination that is gone leaves nothing to clean and counts as zero.
    EXPECT_EQ(OperationJournal::cleanUp(entryFor({dir.url("S")}, dir.url("gone", true))), 0);
}

TEST_F(OperationJournalTest, CleanUpMatchesComposedAndDecomposedNames) {
    // The source is spelt with `e` and a combining accent, the folder on disk with the single
    // letter. The bytes differ, so a plain comparison would not recognise the transferred item and
    // its leftover would stay.
    const auto entry = entryFor({FileUrl::fromPath(dir.path("src/Cafe\xcc\x81"))}, dir.url("D", true));
    dir.writeFile("D/Caf\xc3\xa9/" + partialOf(entry), "x"); // composed é on disk
    EXPECT_EQ(OperationJournal::cleanUp(entry), 1);
}

TEST_F(OperationJournalTest, CleanUpNeverFollowsLinks) {
    // A link to a folder inside a transferred item is not searched, and a
    // partial copy that is itself a link is removed as a link: what it
    // points to stays.
    const auto entry = entryFor({dir.url("src/S")}, dir.url("D", true));
    // Both names belong to this entry, so it is not the name that protects `outside` but the link
    // in front of it.
    const QByteArray outside = partialOf(entry), linked = partialOf(entry);
    dir.writeFile("elsewhere/" + outside, "outside");
    dir.writeFile("elsewhere/precious", "data");
    dir.makeFolder("D/S");
    dir.makeSymlink("D/S/link", dir.path("elsewhere"));
    dir.makeSymlink("D/" + linked, dir.path("elsewhere"));

    // The one item removed is the link `linked` itself. Deleting through it would have taken
    // `precious` along.
    EXPECT_EQ(OperationJournal::cleanUp(entry), 1);
    EXPECT_FALSE(exists(dir.path("D/" + linked)));
    EXPECT_EQ(test::readFile(dir.path("elsewhere/precious")), "data");
    EXPECT_TRUE(exists(dir.path("elsewhere/" + outside)));
}

TEST_F(OperationJournalTest, CleanUpLeavesTheSourcesIntact) {
    // A duplicate in the source's own folder: the source is a top-level name
    // of the destination, and whatever lies inside it belongs to the user.
    const auto duplicate = entryFor({dir.url("D/S")}, dir.url("D", true));
    const QByteArray insideSource = partialOf(duplicate), copy = partialOf(duplicate);
    const QByteArray renaming = OperationJournal::temporaryName(&duplicate, TemporaryNames::renamePrefix);
    // This name matches the entry's own run as well. It stays because it lies inside a source, and
    // that rule comes before the match by name.
    dir.writeFile("D/S/" + renaming, "the user's file under a temporary name");
    dir.writeFile("D/S/sub/" + insideSource, "inside the source");
    dir.writeFile("D/" + copy + "/x", "the duplicate's partial copy");
    EXPECT_EQ(OperationJournal::cleanUp(duplicate), 1);
    EXPECT_TRUE(exists(dir.path("D/S/" + renaming)));
    EXPECT_TRUE(exists(dir.path("D/S/sub/" + insideSource)));
    EXPECT_FALSE(exists(dir.path("D/" + copy)));

    // Nor is a source reached under another spelling, through a linked folder.
    dir.makeSymlink("viaLink", dir.path("D"));
    // `viaLink` leads to `D`, so `viaLink/S` is the source `D/S` under another path. Comparing the
    // paths as text would miss this.
    auto linked = entryFor({dir.url("D/S")}, dir.url("viaLink", true));
    // Takes over the first entry's id so that the names inside `D/S` match this run too. With an
    // id of its own, the zero below would prove nothing about sources.
    linked.id = duplicate.id;
    EXPECT_EQ(OperationJournal::cleanUp(linked), 0);
    EXPECT_TRUE(exists(dir.path("D/S/sub/" + insideSource)));

    // A source that is itself a leftover-named item is never removed.
    auto leftoverSource = entryFor({}, dir.url("E", true));
    const QByteArray sourceName = partialOf(leftoverSource);
    leftoverSource.sources = {dir.url("E/" + sourceName)};
    dir.writeFile("E/" + sourceName, "a source");
    EXPECT_EQ(OperationJournal::cleanUp(leftoverSource), 0);
    EXPECT_TRUE(exists(dir.path("E/" + sourceName)));

    // A destination inside a source: nothing there is safe to remove.
    const auto inside = entryFor({dir.url("F")}, dir.url("F/inner", true));
    const QByteArray insideName = partialOf(inside);
    dir.writeFile("F/inner/" + insideName, "x");
    EXPECT_EQ(OperationJournal::cleanUp(inside), 0);
    EXPECT_TRUE(exists(dir.path("F/inner/" + insideName)));
}

TEST_F(OperationJournalTest, RecoverCleansUpAndEndsEveryEntryOfAFolder) {
    // A folder other than the fixture's, to show that recovery works on whichever folder is set at
    // the time.
    const QByteArray other = dir.path("OtherJournal");
    auto first = entryFor({dir.url("src/S")}, dir.url("D"), true);
    first.started = Date::fromReference(10);
    // Its destination doesn't exist, so there is nothing to clean. The entry still has to be
    // ended, or it would come back at every launch.
    auto second = entryFor({dir.url("src/S")}, dir.url("nowhere"));
    second.started = Date::fromReference(20);
    dir.writeFile("D/" + partialOf(first) + "/x", "half");
    dir.writeFile("D/S/" + partialOf(first), "half");
    dir.writeFile("D/S/done.txt", "done");
    dir.writeFile("src/S/done.txt", "done");
    ASSERT_TRUE(AtomicFile::write(other + "/" + first.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                      ".json",
                                  first.toJson()));
    ASSERT_TRUE(AtomicFile::write(other + "/" +
                                      second.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json",
                                  second.toJson()));
    dir.writeFile("OtherJournal/notes.txt", "not an entry");

    OperationJournal::setDirectory(FileUrl::fromPath(other, true));
    const auto recovery = test::launchRecovery();
    EXPECT_EQ(recovery.entries, (QList{first, second}));
    // The partial folder in `D` and the partial file in `D/S`. The first entry is a move, and its
    // source is still left as it was.
    EXPECT_EQ(recovery.removed, 2);
    EXPECT_EQ(entryNamesIn(other), QSet<QByteArray>{"notes.txt"});
    EXPECT_EQ(entryNamesIn(dir.path("D/S")), QSet<QByteArray>{"done.txt"});
    EXPECT_EQ(test::readFile(dir.path("src/S/done.txt")), "done");
    EXPECT_TRUE(test::launchRecovery().entries.isEmpty());
}

TEST_F(OperationJournalTest, CleanUpRemovesOnlyTheNamesItsRunMade) {
    const auto entry = entryFor({dir.url("src/S")}, dir.url("D", true));
    // Same source and destination as `entry`, so its leftovers lie in the same places and the id
    // is what tells the two runs apart.
    const auto otherRun = entryFor({dir.url("src/S")}, dir.url("D", true));
    const QByteArray ours = partialOf(entry), oursInside = partialOf(entry);
    // Names a user, another run or a run without a journal gave their items.
    const QList<QByteArray> kept{
        ".kestrove-partial-",
        ".kestrove-partial-my notes",
        ".kestrove-rename-x",
        ".kestrove-partial-" + idText(entry),
        ".kestrove-partial-" + idText(entry).toLower() + "-1",
        partialOf(otherRun),
        OperationJournal::temporaryName(nullptr, TemporaryNames::partialPrefix),
    };
    dir.writeFile("D/" + ours, "half");
    dir.writeFile("D/S/" + oursInside, "half");
    // Each name is placed at the top of the destination and inside the transferred item, as
    // cleanup searches both.
    for (const QByteArray& name : kept) {
        dir.writeFile("D/" + name, "a user's file");
        dir.writeFile("D/S/" + name, "a user's file");
    }

    EXPECT_EQ(OperationJournal::cleanUp(entry), 2);
    for (const QByteArray& name : kept) {
        EXPECT_EQ(test::readFile(dir.path("D/" + name)), "a user's file") << name.constData();
        EXPECT_EQ(test::readFile(dir.path("D/S/" + name)), "a user's file") << name.constData();
    }
    EXPECT_FALSE(exists(dir.path("D/" + ours)));
    EXPECT_FALSE(exists(dir.path("D/S/" + oursInside)));
}

TEST_F(OperationJournalTest, AnItemCaughtMidRenameGetsItsNameBackAndIsNeverRemoved) {
    const auto entry = entryFor({dir.url("D/readme")}, dir.url("D", true));
    // An item under a rename name is the original itself and not a copy, so cleanup moves it back
    // to the source's name. Deleting it like a partial copy would lose the data. Nothing is
    // removed, hence the count of 0.
    const QByteArray temporary = OperationJournal::temporaryName(&entry, TemporaryNames::renamePrefix);
    dir.writeFile("D/" + temporary, "the only copy");
    EXPECT_EQ(OperationJournal::cleanUp(entry), 0);
    EXPECT_EQ(test::readFile(dir.path("D/readme")), "the only copy");
    EXPECT_FALSE(exists(dir.path("D/" + temporary)));

    // Its old name taken meanwhile: it stays under the temporary name.
    dir.writeFile("D/" + temporary, "caught again");
    // `readme` exists again from the first half of the test. Moving the item back now would
    // overwrite it, so both files are kept.
    EXPECT_EQ(OperationJournal::cleanUp(entry), 0);
    EXPECT_EQ(test::readFile(dir.path("D/" + temporary)), "caught again");
    EXPECT_EQ(test::readFile(dir.path("D/readme")), "the only copy");
}

TEST_F(OperationJournalTest, RecoveryReadsOnlyCompleteLocalEntryFiles) {
    auto named = entryFor({dir.url("src/S")}, dir.url("D", true));
    auto halfWritten = entryFor({dir.url("src/S")}, dir.url("D", true));
    // The two remote entries are complete and named after their ids, but one has a source and the
    // other a destination that is not a local file. Recovery neither acts on them nor deletes
    // them.
    auto remote = entryFor({QUrl(QStringLiteral("kestrove-remote://server/S"))}, dir.url("D", true));
    auto remoteDestination = entryFor({dir.url("src/S")}, QUrl(QStringLiteral("https://example.com/D/")));
    const QByteArray namedLeftover = partialOf(named), halfLeftover = partialOf(halfWritten);
    dir.writeFile("D/" + namedLeftover, "half");
    dir.writeFile("D/" + halfLeftover, "half");
    // An entry under a name other than its id's, and one a killed writer
    // left half-written.
    dir.writeFile("Journal/copied.json", named.toJson());
    // The name a writer uses until the entry is complete. Its content happens to be whole here,
    // which shows that the name decides: recovery removes the file without acting on the entry in
    // it.
    const QByteArray partialEntry = idText(halfWritten) + ".json.tmp-AbC123";
    dir.writeFile("Journal/" + partialEntry, halfWritten.toJson());
    dir.writeFile("Journal/" + idText(remote) + ".json", remote.toJson());
    dir.writeFile("Journal/" + idText(remoteDestination) + ".json", remoteDestination.toJson());
    // A pipe and a huge file in an entry's place are neither waited on nor read.
    ASSERT_EQ(::mkfifo(dir.path("Journal/pipe.json").constData(), 0600), 0);
    // `ftruncate` sets the length to 300 MiB without writing the content. The pipe above has no
    // writer, so a plain blocking open for reading would hang the launch.
    const int big = ::open(dir.path("Journal/big.json").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(::ftruncate(big, 300LL << 20), 0);
    ::close(big);

    const auto recovery = test::launchRecovery();
    EXPECT_EQ(recovery.entries, QList{named});
    EXPECT_EQ(recovery.removed, 1);
    EXPECT_FALSE(exists(dir.path("D/" + namedLeftover)));
    // The leftover of the half-written entry stays, since that entry was not read.
    EXPECT_TRUE(exists(dir.path("D/" + halfLeftover)));
    EXPECT_EQ(entryNamesIn(journal()),
              (QSet<QByteArray>{idText(remote) + ".json", idText(remoteDestination) + ".json", "pipe.json",
                                "big.json"}));
    // Found once, not at every launch.
    EXPECT_TRUE(test::launchRecovery().entries.isEmpty());
}

TEST_F(OperationJournalTest, AnEntryOfARunningTransferIsLeftAlone) {
    // Not ended until further down, so this process is itself the running transfer whose entry has
    // to be left alone.
    const auto running = OperationJournal::begin(false, {dir.url("src/S")}, dir.url("D", true));
    const QByteArray leftover = partialOf(running);
    dir.writeFile("D/" + leftover, "being copied");
    EXPECT_TRUE(test::launchRecovery().entries.isEmpty());
    EXPECT_TRUE(exists(dir.path("D/" + leftover)));
    EXPECT_TRUE(exists(journal() + "/" + idText(running) + ".json"));
    OperationJournal::end(running);

    // The same for a lock held by another process.
    const auto other = entryFor({dir.url("src/S")}, dir.url("D", true));
    const QByteArray file = dir.writeFile("Journal/" + idText(other) + ".json", other.toJson());
    const QByteArray otherLeftover = partialOf(other);
    dir.writeFile("D/" + otherLeftover, "being copied");
    // Lets the child report that it holds the lock. Without this wait, recovery could run first,
    // find the entry free and clean up after it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so the lock belongs to the child alone and the system drops it
        // when the child dies. The child then waits to be killed and doesn't return into the test,
        // where it would go on to run the checks a second time.
        const int fd = ::open(file.constData(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    // Blocks until the child's byte arrives, which it sends after taking the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(test::launchRecovery().entries.isEmpty());
    EXPECT_TRUE(exists(dir.path("D/" + otherLeftover)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // Once that process is gone, the entry is an interrupted run.
    EXPECT_EQ(test::launchRecovery().entries, QList{other});
    EXPECT_FALSE(exists(dir.path("D/" + otherLeftover)));
    EXPECT_FALSE(exists(file));
}

// A reshaping's entry keeps every detail recovery needs: identities, the
// folders it makes and its moves; `update` rewrites it still held.
TEST_F(OperationJournalTest, BatchEntriesRoundTripAndUpdateKeepsTheirLock) {
    // The name isn't valid UTF-8, so the moves recorded below also show that raw bytes survive the
    // journal.
    dir.writeFile("b\xff", "b");
    auto moves = OperationJournal::beginMoves(dir.url({}, true), {dir.url("Part 1", true)},
                                              {{dir.url("b\xff"), dir.url("Part 1/b\xff")}});
    ASSERT_EQ(moves.moves.size(), 1);
    // The entry keeps the file's inode, so an item can be recognised by more than its path.
    EXPECT_EQ(moves.moves.first().inode, test::statOf(dir.path("b\xff")).st_ino);
    EXPECT_TRUE(moves.isBatch());
    EXPECT_EQ(OperationJournal::Entry::fromJson(test::readFile(journal() + "/" + idText(moves) + ".json")), moves);

    // A move's target changes after the entry was written, here to a numbered name, and the file
    // has to follow.
    moves.moves.first().to = dir.url("Part 1/b\xff 2");
    ASSERT_TRUE(OperationJournal::update(moves));
    EXPECT_EQ(OperationJournal::Entry::fromJson(test::readFile(journal() + "/" + idText(moves) + ".json")),
              moves);
    // Still held by this run: not taken for an unfinished one.
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
    OperationJournal::end(moves);
    EXPECT_TRUE(entryNamesIn(journal()).isEmpty());
}

// A batch rename noted in parts, its run gone after some renames: until its
// last part is written the entry doesn't list the whole batch, so recovery
// rolls it back even when every item it lists has its new name; once the
// last part is written, a batch with every item off its old name is
// completed.
TEST_F(OperationJournalTest, ABatchRenameNotedInPartsIsCompletedOnlyOnceItsLastPartIsWritten) {
    // One way in which a batch can be cut short. The batch is completed if the last part was
    // written and all three items were renamed; anything less is rolled back.
    struct Case {
        const char* name;
        bool lastPart;
        int renamed; // how many of the noted items the run renamed
        bool completed;
    };
    const QList<Case> cases = {
        {"every noted item renamed, more to come", false, 3, false},
        {"a part noted, none of it renamed", false, 0, false},
        {"part of a part renamed", false, 1, false},
        {"the last part written, every item renamed", true, 3, true},
        {"the last part written, one item left", true, 2, false},
    };
    const QList<QPair<QByteArray, QByteArray>> names = {{"a", "x"}, {"b\xff", "y\xff"}, {"c", "z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so what the case before left behind is cleared first. The
        // journal's folder is kept.
        for (const QByteArray& n : test::namesIn(dir.path()))
            if (n != "Journal") ::unlink(dir.path(n).constData());
        // Each file holds its own old name, so its content tells later which item it is, whatever
        // name it has by then.
        for (const auto& [from, to] : names)
            dir.writeFile(from, from);
        // The run takes place in a child so that it can end without calling `end`: its lock goes
        // with the process and the entry stays, as after a crash.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OperationJournal::RenameNotes notes;
            std::vector<OperationJournal::RenameNotes::Item> part;
            for (const auto& [from, to] : names) {
                struct ::stat st {};
                ::lstat(dir.path(from).constData(), &st);
                // Device and inode are read before any rename and noted with the item. The
                // temporary name is made from the entry, which can be asked for before anything
                // has been written.
                part.push_back({dir.path(from), dir.path(to),
                                OperationJournal::temporaryName(&notes.entry(), TemporaryNames::renamePrefix),
                                uint64_t(st.st_dev), uint64_t(st.st_ino)});
            }
            // The exit codes tell a failed note (2) from a failed rename (3). The parent goes on
            // only after a 0, so a broken setup isn't taken for a result of recovery.
            if (notes.write(part, c.lastPart) != 0) ::_exit(2);
            // Renames in the noted order, so a count of 2 leaves `c` as the one item still under
            // its old name.
            for (int i = 0; i < c.renamed; ++i)
                if (::rename(dir.path(names.at(i).first).constData(),
                             dir.path(names.at(i).second).constData()))
                    ::_exit(3);
            ::_exit(0); // killed: the entry stays
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Looks at the entry before recovery, which will end it. An entry is partial as long as
        // its last part hasn't been written.
        const QList<OperationJournal::Entry> unfinished = OperationJournal::unfinished(journal());
        ASSERT_EQ(unfinished.size(), 1);
        EXPECT_EQ(unfinished.first().partial, !c.lastPart);
        ASSERT_EQ(unfinished.first().renames.size(), names.size());
        EXPECT_EQ(unfinished.first().renames.at(1).from, dir.url("b\xff"));
        EXPECT_EQ(unfinished.first().renames.at(1).to, dir.url("y\xff"));

        const test::Recovery recovery = test::launchRecovery();
        EXPECT_TRUE(recovery.failures.isEmpty());
        EXPECT_TRUE(OperationJournal::unfinished(journal()).isEmpty());
        QSet<QByteArray> expected{"Journal"};
        for (const auto& [from, to] : names) {
            // With one item renamed and the batch not completed, `x` goes back to `a`, and `b` and
            // `c` are already in place. The content check makes sure no two items changed places.
            const QByteArray at = c.completed ? to : from;
            expected.insert(at);
            EXPECT_EQ(test::readFile(dir.path(at)), from);
        }
        EXPECT_EQ(entryNamesIn(dir.path()), expected);
        // A completed batch yields one record; one that was rolled back yields none, as nothing of
        // it remains.
        EXPECT_EQ(recovery.records.size(), c.completed ? 1 : 0);
    }
}

// A batch rename noted in several parts: each part's file lists every item
// noted so far, in order, whole (names that aren't UTF-8, temporaries,
// identities), partial until the last part; a part that can't be written
// leaves the file as the part before wrote it, and the next one still adds
// after it.
TEST_F(OperationJournalTest, ABatchRenameNotedInPartsListsEveryItemNotedSoFar) {
    OperationJournal::RenameNotes notes;
    QList<OperationJournal::Entry::Rename> expected;
    // Runs on across the parts, so each item has its own names and numbers and a repeated or
    // misplaced one would show in the comparison.
    int n = 0;
    const auto part = [&](int count) {
        std::vector<OperationJournal::RenameNotes::Item> items;
        for (int i = 0; i < count; ++i, ++n) {
            // Odd items get a byte that isn't valid UTF-8 and even ones a space and an accented
            // letter: item 0 is `f0 é`. No such files exist and the identities are made up, as
            // noting an item doesn't look at the disk.
            const QByteArray from = "f" + QByteArray::number(n) + (n % 2 ? "\xff" : " \xc3\xa9");
            const QByteArray to = "t" + QByteArray::number(n) + "\xfe";
            const QByteArray temporary =
                OperationJournal::temporaryName(&notes.entry(), TemporaryNames::renamePrefix);
            items.push_back({dir.path(from), dir.path(to), temporary, uint64_t(n), uint64_t(1000 + n)});
            // Added to the expected list before the part is written, so the list is up to date
            // when the file is compared.
            expected.append({dir.url(from), temporary, dir.url(to), uint64_t(n), uint64_t(1000 + n)});
        }
        return items;
    };
    // After each part the file lists 1, 1, 4 and 9 items. The empty second part has to succeed and
    // change nothing in the list.
    const struct {
        int count;
        bool last;
    } parts[] = {{1, false}, {0, false}, {3, false}, {5, true}};
    for (const auto& p : parts) {
        ASSERT_EQ(notes.write(part(p.count), p.last), 0);
        // The file is locked while the run holds it: read a copy.
        const std::optional<OperationJournal::Entry> entry = OperationJournal::Entry::fromJson(
            test::readFile(journal() + "/" + idText(notes.entry()) + ".json"));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->partial, !p.last);
        EXPECT_EQ(entry->renames, expected);
        QList<QUrl> sources;
        for (const auto& r : expected)
            sources.append(r.from);
        // The sources are the old names of all the items noted so far, in the same order, so they
        // have to grow with each part.
        EXPECT_EQ(entry->sources, sources);
    }

    // A part that can't be written.
    OperationJournal::RenameNotes failing;
    std::vector<OperationJournal::RenameNotes::Item> first = {
        {dir.path("a"), dir.path("b"), "t1", 1, 2}};
    ASSERT_EQ(failing.write(first, false), 0);
    const QByteArray file = journal() + "/" + idText(failing.entry()) + ".json";
    const QByteArray before = test::readFile(file);
    // The journal's folder gone, a file in its place.
    const QByteArray away = dir.path("Journal.away");
    // The folder is moved aside with the entry's file in it and later moved back, so the file can
    // be compared as the first part left it.
    ASSERT_EQ(::rename(journal().constData(), away.constData()), 0);
    // A plain file takes the folder's place, so the folder can't simply be created again and the
    // write has to fail.
    dir.writeFile("Journal", "");
    std::vector<OperationJournal::RenameNotes::Item> second = {{dir.path("c"), dir.path("d"), "t2", 3, 4}};
    EXPECT_NE(failing.write(second, true), 0);
    ASSERT_EQ(::unlink(journal().constData()), 0);
    ASSERT_EQ(::rename(away.constData(), journal().constData()), 0);
    EXPECT_EQ(test::readFile(file), before);
    // The third part is written through the same notes after the failure. If the failed one had
    // been kept in memory, `c` would turn up between `a` and `e`.
    std::vector<OperationJournal::RenameNotes::Item> third = {{dir.path("e"), dir.path("f"), "t3", 5, 6}};
    ASSERT_EQ(failing.write(third, true), 0);
    const auto entry = OperationJournal::Entry::fromJson(test::readFile(file));
    ASSERT_TRUE(entry);
    QList<QUrl> froms;
    for (const auto& r : entry->renames)
        froms.append(r.from);
    EXPECT_EQ(froms, (QList<QUrl>{dir.url("a"), dir.url("e")}));
    EXPECT_FALSE(entry->partial);
    // Both entries are still held by this process and are ended here, as nothing else in the test
    // does it.
    OperationJournal::end(notes.entry());
    OperationJournal::end(failing.entry());
}

// Each journal's launch recovery removes the entry files that a writer killed
// while writing them left half-written ("<id>.json.tmp-" and six letters or
// digits, as the writer makes them), in its own folder only: not a name
// that merely looks alike, not a link or a folder, not one a running writer
// still holds, and nothing outside that folder.
TEST(JournalLeftovers, EachLaunchRecoveryRemovesOnlyItsOwnHalfWrittenEntryFiles) {
    const auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1(); };
    // The four journals have different interfaces, so each row wraps its own: `use` points it at a
    // folder, `recover` runs its launch recovery and `reset` gives back the default. The checks
    // below are then the same for all.
    const struct {
        const char* journal;
        std::function<void(const QByteArray& folder)> use;
        std::function<void()> recover;
        std::function<void()> reset;
    } journals[] = {
        {"transfers", [](const QByteArray& f) { OperationJournal::setDirectory(FileUrl::fromPath(f, true)); },
         [] { test::launchRecovery(); }, [] { OperationJournal::setDirectory(std::nullopt); }},
        {"organise", [](const QByteArray& f) { OrganizeJournal::setDirectory(f); },
         [] { OrganizeJournal::recover(TrashCan::system()); },
         [] { OrganizeJournal::setDirectory(std::nullopt); }},
        {"expansions", [](const QByteArray& f) { ScratchJournal::setDirectory(f); },
         [] { ScratchJournal::recover(); }, [] { ScratchJournal::setDirectory(std::nullopt); }},
        {"sync", [](const QByteArray& f) { SyncJournal::setDirectory(f); }, [] { SyncJournal::recover(); },
         [] { SyncJournal::setDirectory(std::nullopt); }},
    };
    for (const auto& journal : journals) {
        SCOPED_TRACE(journal.journal);
        test::TempDir dir;
        const QByteArray folder = dir.makeFolder("Journal");
        // Sync's recovery looks at the transfer journal too: a folder of its own here.
        OperationJournal::setDirectory(dir.url("Transfers", true));
        // Comes after the transfer journal was sent to its own folder: in the first row `use` sets
        // that same journal, and the other order would leave it pointing at `Transfers`.
        journal.use(folder);

        const QList<QByteArray> abandoned{id() + ".json.tmp-Ab12Cd", id() + ".json.tmp-000000"};
        const QByteArray uuid = id();
        // Each name breaks one part of the pattern, such as five or seven characters at the end, a
        // dot among them, or a `G` in the id, which is no hexadecimal digit. The one ending in `é`
        // has six bytes there but five characters, so it would pass a check of length alone.
        const QList<QByteArray> alike{
            "notes.json.tmp-Ab12Cd",
            uuid + ".json.tmp-Ab12C",
            uuid + ".json.tmp-Ab12Cd7",
            uuid + ".json.tmp-Ab12C.",
            "." + uuid + ".json.tmp-Ab1",
            uuid + ".txt.tmp-Ab12Cd",
            uuid.left(35) + "G.json.tmp-Ab12Cd",
            uuid + ".json.tmp-Ab12\xc3\xa9",
            uuid.toLower() + ".json.tmp-Ab12Cd",
        };
        for (const QByteArray& name : abandoned + alike)
            dir.writeFile("Journal/" + name, "{\"id\":");
        // The link, the folder and the file in `Elsewhere` have names that fit the pattern fully.
        // What keeps them is their kind or their place.
        const QByteArray link = id() + ".json.tmp-Ab12Cd";
        dir.writeFile("target.json", "a user's file");
        dir.makeSymlink("Journal/" + link, dir.path("target.json"));
        const QByteArray folderNamed = id() + ".json.tmp-Ab12Cd";
        dir.writeFile("Journal/" + folderNamed + "/inside", "x");
        const QByteArray elsewhere = id() + ".json.tmp-Ab12Cd";
        dir.writeFile("Elsewhere/" + elsewhere, "x");
        // One a writer is writing now: it holds it locked.
        const QByteArray beingWritten = id() + ".json.tmp-Zz99Yy";
        const QByteArray writing = dir.writeFile("Journal/" + beingWritten, "{");
        // A `flock` lock belongs to the opened file, so a second open of it, even in this same
        // process, meets the lock. That lets the test play the running writer without a child
        // process.
        const int held = ::open(writing.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

        journal.recover();
        const QSet<QByteArray> left = entryNamesIn(folder);
        for (const QByteArray& name : abandoned)
            EXPECT_FALSE(left.contains(name)) << name.constData();
        for (const QByteArray& name : alike + QList<QByteArray>{link, folderNamed, beingWritten})
            EXPECT_TRUE(left.contains(name)) << name.constData();
        EXPECT_EQ(test::readFile(dir.path("target.json")), "a user's file");
        EXPECT_TRUE(exists(dir.path("Elsewhere/" + elsewhere)));

        // Once its writer is gone, it goes at the next launch.
        ::close(held);
        // Closing the descriptor gave up the lock, so the same file now counts as abandoned.
        journal.recover();
        EXPECT_FALSE(exists(writing));
        // Both settings are shared by the process, so they are given back before the next row
        // starts and before this row's temporary folder goes.
        journal.reset();
        OperationJournal::setDirectory(std::nullopt);
    }
}
