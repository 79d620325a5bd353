// What a transfer keeps safe: the item a copy replaces, the sources of a move
// across volumes, the shape of what is copied (holes, hard links, attributes),
// and the record undo relies on.
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QJsonDocument>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using test::exists;
using test::namesIn;
using test::readFile;
using Step = OperationRecord::Step;
using Choice = ConflictChoice;

namespace {

// Paths are kept as raw bytes in these tests and become URLs here, since the engine, the trash and
// the recorded steps all work with URLs.
QUrl url(const QByteArray& path) {
    return FileUrl::fromPath(path);
}

using test::statOf;

// Ties the hook to a scope. The hooks below capture locals by reference, so it has to be gone
// before they are, even when an ASSERT leaves the test early. The destructor clears the hook and
// doesn't restore an earlier one, so two of these shouldn't overlap.
struct FaultHook {
    explicit FaultHook(FileCalls::FaultHook hook) { FileCalls::setFaultHook(std::move(hook)); }
    ~FaultHook() { FileCalls::setFaultHook({}); }
};

ConflictAnswer answer(Choice choice) {
    return {choice, true};
}

class TransferSafetyTest : public ::testing::Test {
protected:
    // Declared before the trash, whose folder is placed inside it: members are initialised in this
    // order.
    test::TempDir dir;
    TrashCan trash = TrashCan::folder(url(dir.path(".trash-for-test")));

    // Builds a new engine for each call, so two runs in one test share the trash and the files but
    // no engine state. Each conflict gets the same choice. Tests that need progress, pausing or
    // cancelling make their own engine.
    OperationRecordPtr run(TransferEngine::Mode mode, const QList<QByteArray>& sources,
                           const QByteArray& into, Choice choice = Choice::stop) {
        TransferEngine engine(trash, false);
        QList<QUrl> urls;
        for (const QByteArray& s : sources)
            urls.append(url(s));
        return engine.run(mode, urls, url(into), [choice](const Conflict&) { return answer(choice); });
    }
};

constexpr auto copyMode = TransferEngine::Mode::copy;
constexpr auto moveMode = TransferEngine::Mode::move;

} // namespace

TEST_F(TransferSafetyTest, AFailedReplacingCopyLeavesTheExistingItemWhereItWas) {
    // A full disk during the data, a failed flush of the finished copy, and a
    // failed final rename: the old version stays in place, nothing is in the
    // Trash, nothing partial is left.
    struct Case {
        const char* what;
        FileCalls::Call call;
        int error;
    } cases[] = {{"full disk", FileCalls::Call::copyData, ENOSPC},
                 {"flush", FileCalls::Call::syncData, EIO},
                 {"rename", FileCalls::Call::renameNoReplace, EIO}};
    // Three faults times two kinds of item give six runs, each with its own directory, so nothing
    // left by one run can hide or cause a failure in the next.
    for (const Case& c : cases) {
        for (const char* item : {"file", "folder"}) {
            SCOPED_TRACE(std::string(c.what) + " " + item);
            test::TempDir work;
            const bool folder = std::strcmp(item, "folder") == 0;
            work.writeFile(folder ? "src/a/inner" : "src/a", "new");
            work.writeFile(folder ? "dst/a/inner" : "dst/a", "old");
            const QByteArray check = work.path(folder ? "dst/a/inner" : "dst/a");
            // A folder copy is flushed with its whole file system.
            const FileCalls::Call call =
                folder && c.call == FileCalls::Call::syncData ? FileCalls::Call::syncFileSystem : c.call;
            // A non-zero return makes the call fail with that errno; 0 lets it go ahead.
            FaultHook hook([&](FileCalls::Call made, const char* name) {
                // Renames are matched by name as well, so a rename under a name other than "a"
                // still works. The other calls fail whatever their name is, because the data of a
                // folder is copied under "inner" and not "a".
                const bool target = made != FileCalls::Call::renameNoReplace || std::strcmp(name, "a") == 0;
                return made == call && target ? c.error : 0;
            });
            TransferEngine engine(TrashCan::folder(url(work.path("trash"))), false);
            auto record = engine.run(copyMode, {url(work.path("src/a"))}, url(work.path("dst")),
                                     [](const Conflict&) { return answer(Choice::replace); });
            // The record counts as empty although it holds a failure: a replace that failed has
            // left no step to undo.
            EXPECT_TRUE(record->isEmpty());
            // Fatal, because the first failure is read below.
            ASSERT_EQ(record->failures().size(), 1);
            // The data fails on the file inside a folder; the rest on the item.
            const bool inner = folder && c.call == FileCalls::Call::copyData;
            EXPECT_EQ(
                record->failures()[0].reason,
                TransferError::failed(QString::fromLatin1(inner ? "inner" : "a"), c.error).description());
            EXPECT_EQ(readFile(check), "old");
            // The whole listing is compared, so a partial copy left under some temporary name
            // would show up as a second entry.
            EXPECT_EQ(namesIn(work.path("dst")), QList<QByteArray>{"a"});
            EXPECT_TRUE(namesIn(work.path("trash")).isEmpty());
        }
    }
}

TEST_F(TransferSafetyTest, AReplaceFlushesTheNewCopyBeforeTheOldOneGoes) {
    dir.writeFile("src/a.txt", "new");
    dir.writeFile("dst/a.txt", "old");
    std::vector<std::string> order;
    // This hook injects nothing. It writes down the order of flushes and renames and lets every
    // call go ahead.
    FaultHook hook([&](FileCalls::Call call, const char* name) {
        if (call == FileCalls::Call::syncData) order.push_back("flush");
        if (call == FileCalls::Call::renameNoReplace) order.push_back(std::string("rename ") + name);
        return 0;
    });
    auto record = run(copyMode, {dir.path("src/a.txt")}, dir.path("dst"), Choice::replace);
    // Undo needs both halves of the replace: where the old file went in the trash, and which file
    // is new.
    ASSERT_EQ(record->steps().size(), 2);
    EXPECT_EQ(record->steps()[0].type, Step::Case::trashed);
    EXPECT_EQ(readFile(FileUrl::path(record->steps()[0].inTrash())), "old");
    EXPECT_EQ(FileUrl::lastComponent(record->steps()[0].inTrash()), QStringLiteral("a.txt"));
    EXPECT_EQ(record->steps()[1], Step::created(url(dir.path("dst/a.txt"))));
    EXPECT_EQ(readFile(dir.path("dst/a.txt")), "new");
    // At least a flush, one call for the old file and the final rename. The number is a lower
    // bound, and just the two ends are checked, so the steps in between may change. It also keeps
    // front() and back() off an empty vector.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), "flush"); // then the old one goes to the Trash, then the copy takes its name
    EXPECT_EQ(order.back(), "rename a.txt");
}

TEST_F(TransferSafetyTest, AMoveAcrossVolumesFlushesOnceBeforeItRemovesItsSources) {
    // A rename can't cross file systems, so here a move has to copy and then remove. That makes
    // the flush in between matter: a source removed earlier could be the last complete copy.
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    QList<QByteArray> sources;
    for (int i = 0; i < 20; ++i)
        sources.append(dir.writeFile("src/f" + QByteArray::number(i), "data " + QByteArray::number(i)));
    dir.writeFile("src/Folder/inside", "in");
    // The folder comes last, after f0 to f19, which makes 21 sources with the folder at index 20.
    sources.append(dir.path("src/Folder"));

    int flushes = 0;
    int failAt = 0; // 0: none
    FaultHook hook([&](FileCalls::Call call, const char*) {
        // Both kinds of flush are counted, so a flush per file would be noticed as well as a
        // second one for the file system.
        if (call != FileCalls::Call::syncFileSystem && call != FileCalls::Call::syncData) return 0;
        ++flushes;
        // The count is raised first, so failAt = 1 hits the first flush, and 0 never matches.
        return flushes == failAt ? EIO : 0;
    });
    // A flush that fails: the copies stay, and so does every source.
    failAt = 1;
    auto failed = run(moveMode, sources, shm.path());
    EXPECT_EQ(flushes, 1);
    // One failed flush puts all the copies in doubt, so each of the 21 sources gets its own
    // failure.
    EXPECT_EQ(failed->failures().size(), 21);
    EXPECT_TRUE(failed->failures()[0].reason.startsWith(
        QStringLiteral("Copied, but the original couldn't be removed: ")));
    // The copies are recorded as created and not as moved, because their sources still exist.
    EXPECT_EQ(failed->steps().size(), 21);
    EXPECT_EQ(failed->steps()[0], Step::created(url(shm.path("f0"))));
    EXPECT_EQ(namesIn(dir.path("src")).size(), 21);
    EXPECT_EQ(readFile(dir.path("src/Folder/inside")), "in");

    // The copies of the failed run have to go, or the second run would meet 21 conflicts. The
    // directory itself is removed too and made again.
    test::removeTree(shm.path());
    ::mkdir(shm.path().constData(), 0755);
    flushes = 0;
    failAt = 0;
    auto moved = run(moveMode, sources, shm.path());
    EXPECT_EQ(flushes, 1); // one for the whole run, not one per file
    EXPECT_TRUE(moved->failures().isEmpty());
    // Steps follow the order of the sources, so index 20 is the folder. It is one moved step, with
    // no separate step for the file inside.
    EXPECT_EQ(moved->steps().value(20), Step::moved(url(dir.path("src/Folder")), url(shm.path("Folder"))));
    EXPECT_TRUE(namesIn(dir.path("src")).isEmpty());
    EXPECT_EQ(readFile(shm.path("Folder/inside")), "in");
}

TEST_F(TransferSafetyTest, AMergingMoveRecordsTheFoldersItEmptiesSoUndoPutsThemBack) {
    dir.writeFile("src/A/f", "f");
    dir.writeFile("src/A/Inner/g", "g");
    // A and Inner exist on both sides, so neither can be moved whole: f and g move one by one, and
    // the two emptied source folders are removed.
    dir.writeFile("dst/A/Inner/other", "o");
    auto record = run(moveMode, {dir.path("src/A")}, dir.path("dst"), Choice::merge);
    EXPECT_TRUE(record->failures().isEmpty());
    EXPECT_FALSE(exists(dir.path("src/A")));
    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), 4);
    // The position of f isn't fixed, since it depends on the order in which the folder is listed.
    EXPECT_TRUE(steps.contains(Step::moved(url(dir.path("src/A/f")), url(dir.path("dst/A/f")))));
    // A folder is removed after what was moved out of it.
    EXPECT_EQ(steps.indexOf(Step::moved(url(dir.path("src/A/Inner/g")), url(dir.path("dst/A/Inner/g")))) + 1,
              steps.indexOf(Step::removedFolder(url(dir.path("src/A/Inner")))));
    EXPECT_EQ(steps.last(), Step::removedFolder(url(dir.path("src/A"))));
    // The title counts the two moved files and leaves out the two removed folders, though all four
    // are steps.
    EXPECT_EQ(record->title(), QStringLiteral("Move 2 Items"));
    // The record survives storage.
    auto stored = OperationRecord::fromJson(QJsonDocument::fromJson(record->toJson()).object());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->steps(), record->steps());

    // Undo gets the record read back from JSON, so this also shows that the stored form holds all
    // that undo needs.
    const auto undone = Undoer::undo(*stored, trash);
    EXPECT_TRUE(undone.result.failures.isEmpty()) << undone.result.failures.value(0).reason.toStdString();
    EXPECT_EQ(readFile(dir.path("src/A/f")), "f");
    EXPECT_EQ(readFile(dir.path("src/A/Inner/g")), "g");
    // The file that was there before the merge stays, and g is gone from beside it.
    EXPECT_EQ(namesIn(dir.path("dst/A/Inner")), QList<QByteArray>{"other"});
}

TEST_F(TransferSafetyTest, AFolderThatCanNotBeListedDuringAMergeFailsAloneAndTheRecordIsKept) {
    ::chmod(dir.path().constData(), 0755);
    dir.writeFile("src/A/first", "1");
    // Locked exists on both sides, so it has to be merged entry by entry, and that needs a
    // listing. Mode 0333 below denies the listing but still allows entries to be reached by name.
    dir.writeFile("src/A/Locked/x", "x");
    dir.writeFile("dst/A/Locked/y", "y");
    // The transfer runs as another user, who must be able to add and remove entries in these
    // folders.
    for (const char* folder : {"src", "src/A", "dst", "dst/A", "dst/A/Locked"})
        ::chmod(dir.path(folder).constData(), 0777);
    ::chmod(dir.path("src/A/Locked").constData(), 0333); // can't be listed by the user
    const QByteArray trashFolder = dir.makeFolder("usertrash");
    ::chmod(trashFolder.constData(), 0777);
    // Permission bits don't hold root back, so the transfer runs as an ordinary user. Each check
    // inside returns its own number, so the status tells which one failed; 0 means all passed.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        TransferEngine engine(TrashCan::folder(url(trashFolder)), false);
        OperationRecordPtr record;
        try {
            record = engine.run(moveMode, {url(dir.path("src/A"))}, url(dir.path("dst")),
                                [](const Conflict&) { return answer(Choice::merge); });
        } catch (...) {
            return 1; // the record of what moved is lost
        }
        // One step and no removed folders: Locked still holds x, so neither it nor src/A may be
        // removed.
        if (record->steps() !=
            QList<Step>{Step::moved(url(dir.path("src/A/first")), url(dir.path("dst/A/first")))})
            return 2;
        if (record->failures().size() != 1 || record->failures()[0].url != url(dir.path("src/A/Locked")))
            return 3;
        if (!record->failures()[0].reason.contains(QString::fromLocal8Bit(::strerror(EACCES)))) return 4;
        const auto undone = Undoer::undo(*record, TrashCan::folder(url(trashFolder)));
        if (!undone.result.failures.isEmpty()) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(dir.path("src/A/first")), "1");
    ::chmod(dir.path("src/A/Locked").constData(), 0755);
    EXPECT_EQ(readFile(dir.path("src/A/Locked/x")), "x");
}

TEST_F(TransferSafetyTest, HolesHardLinksAndAttributesAreKept) {
    // A file of 16 MiB holding 4 KiB of data at each end.
    const QByteArray tree = dir.makeFolder("src/Tree");
    {
        const int fd = ::open((tree + "/sparse").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 's');
        ASSERT_EQ(::pwrite(fd, block.constData(), block.size(), 0), block.size());
        // The second block starts at 16,777,216 - 4,096 = 16,773,120. The range between the blocks
        // is never written, which leaves a hole where the file system supports them.
        ASSERT_EQ(::pwrite(fd, block.constData(), block.size(), (16 << 20) - 4096), block.size());
        ::close(fd);
    }
    // st_blocks counts units of 512 bytes. If the source already takes up its full 16 MiB, there
    // is no hole to keep.
    if (statOf(tree + "/sparse").st_blocks * 512 >= (16 << 20))
        GTEST_SKIP() << "no holes on this file system";
    dir.writeFile("src/Tree/a", "linked");
    dir.makeFolder("src/Tree/sub");
    ASSERT_EQ(::link(dir.path("src/Tree/a").constData(), dir.path("src/Tree/b").constData()), 0);
    // The third name lies in a subfolder, so links have to be tracked over the whole tree and not
    // folder by folder.
    ASSERT_EQ(::link(dir.path("src/Tree/a").constData(), dir.path("src/Tree/sub/c").constData()), 0);

    test::OtherVolumeDir shm;
    QList<QByteArray> destinations{dir.makeFolder("dst")};
    if (shm.available()) destinations.append(shm.path());
    for (const QByteArray& destination : destinations) {
        SCOPED_TRACE(destination.constData());
        auto record = run(copyMode, {tree}, destination);
        ASSERT_TRUE(record->failures().isEmpty()) << record->failures()[0].reason.toStdString();
        const auto sparse = statOf(destination + "/Tree/sparse");
        EXPECT_EQ(sparse.st_size, 16 << 20);
        // The data is 8 KiB; the limit of 1 MiB leaves room for how a file system allocates space,
        // yet is far below the 16 MiB of a filled copy.
        EXPECT_LT(sparse.st_blocks * 512, 1 << 20);
        const QByteArray data = readFile(destination + "/Tree/sparse");
        EXPECT_EQ(data.left(4096), QByteArray(4096, 's'));
        EXPECT_EQ(data.mid(4096, 8192), QByteArray(8192, '\0'));
        EXPECT_EQ(data.right(4096), QByteArray(4096, 's'));
        const auto a = statOf(destination + "/Tree/a");
        // Exactly three: files written separately would each have a count of 1, and links back to
        // the source would raise it above 3.
        EXPECT_EQ(a.st_nlink, 3u);
        EXPECT_EQ(statOf(destination + "/Tree/b").st_ino, a.st_ino);
        EXPECT_EQ(statOf(destination + "/Tree/sub/c").st_ino, a.st_ino);
        EXPECT_EQ(readFile(destination + "/Tree/sub/c"), "linked");
    }

    // Attributes that the receiving file system refuses are reported, and the copy stays.
    dir.writeFile("src/Tree/noted", "with a note");
    if (!ExtendedAttributes::set(dir.path("src/Tree/noted"), "user.note", "kept?"))
        GTEST_SKIP() << "no user attributes here";
    FaultHook refuse([](FileCalls::Call call, const char* name) {
        return call == FileCalls::Call::copyAttributes && std::strcmp(name, "noted") == 0 ? ENOTSUP : 0;
    });
    // A new destination, because dst already holds a Tree from the loop above.
    dir.makeFolder("again");
    auto record = run(copyMode, {tree}, dir.path("again"));
    EXPECT_EQ(record->steps(), QList<Step>{Step::created(url(dir.path("again/Tree")))});
    ASSERT_EQ(record->failures().size(), 1);
    // The failure names the item that was asked for, not the file inside it. It stands beside a
    // created step, so a failure here doesn't mean that nothing was copied.
    EXPECT_EQ(record->failures()[0].url, url(tree));
    EXPECT_TRUE(record->failures()[0].reason.contains(QStringLiteral("extended attributes")));
    EXPECT_TRUE(record->failures()[0].reason.contains(QString::fromLocal8Bit(::strerror(ENOTSUP))));
    EXPECT_EQ(readFile(dir.path("again/Tree/noted")), "with a note");
}

TEST_F(TransferSafetyTest, ProgressStaysWithinTheTotalsAndIsThrottled) {
    // The file grows and a file appears while the copy runs.
    dir.writeFile("src/Tree/grows", QByteArray(1 << 20, 'g'));
    for (int i = 0; i < 300; ++i)
        dir.writeFile("src/Tree/small/" + QByteArray::number(i), "s");
    std::atomic<bool> grown{false};
    FaultHook hook([&](FileCalls::Call call, const char*) {
        // exchange returns the old value, so the tree grows once, at the first data call, however
        // many calls follow. The tree starts at 1,048,576 + 300 = 1,048,876 bytes and ends at
        // 2,097,456, so a total counted beforehand could be overrun.
        if (call == FileCalls::Call::copyData && !grown.exchange(true)) {
            const int fd = ::open(dir.path("src/Tree/grows").constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const QByteArray more(1 << 20, 'm');
            EXPECT_EQ(::write(fd, more.constData(), more.size()), more.size());
            ::close(fd);
            dir.writeFile("src/Tree/late", "late");
        }
        return 0;
    });
    dir.makeFolder("dst");
    TransferEngine engine(trash, false);
    QList<TransferProgress> reports;
    const auto start = std::chrono::steady_clock::now();
    engine.run(copyMode, {url(dir.path("src/Tree"))}, url(dir.path("dst")), {},
               [&](const TransferProgress& p) { reports.append(p); });
    // Sets the limit on reports below. A run of 250 ms may give 2 + 250 / 100 + 1 = 5, as the
    // division drops the remainder.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Without the growth the checks below would pass without testing anything.
    ASSERT_TRUE(grown);
    for (const TransferProgress& p : reports) {
        EXPECT_LE(p.doneBytes, p.totalBytes);
        EXPECT_LE(p.doneItems, p.totalItems);
        EXPECT_LE(p.fraction(), 1.0);
    }
    EXPECT_DOUBLE_EQ(reports.last().fraction(), 1.0);
    // About ten a second, besides the first and the last.
    EXPECT_LE(reports.size(),
              2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100 + 1);
    // Two zeros in front must not lead to a division by zero: the fraction is 1.0, and the 2 and 5
    // don't lower it.
    EXPECT_EQ(TransferProgress({0, 0, 2, 5, {}}).fraction(), 1.0);
}

TEST_F(TransferSafetyTest, APauseHoldsWithinALargeFile) {
    dir.writeFile("big", QByteArray(96 << 20, 'p')); // three chunks
    dir.makeFolder("dst");
    TransferEngine engine(trash, false);
    std::atomic<int> chunks{0};
    std::atomic<bool> paused{false};
    // Paused while the second chunk is copied.
    FaultHook hook([&](FileCalls::Call call, const char*) {
        // The pause is asked for from inside the copy, so it surely falls within the file, with a
        // third chunk still to come.
        if (call == FileCalls::Call::copyData && ++chunks == 2) {
            engine.pause();
            paused = true;
        }
        return 0;
    });
    // run() returns when the transfer has ended, so it needs its own thread while this one watches
    // and resumes it.
    std::thread worker([&] { engine.run(copyMode, {url(dir.path("big"))}, url(dir.path("dst")), {}); });
    // Held at the next pause check: nothing more is copied until resumed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns a pause that never takes hold into a failed check instead of an endless
    // wait.
    while (!engine.isHeld() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Not an ASSERT: leaving here would destroy a thread that hasn't been joined, which ends the
    // whole program. Resume and join must be reached.
    EXPECT_TRUE(engine.isHeld());
    EXPECT_TRUE(paused.load());
    EXPECT_EQ(chunks.load(), 2) << "the copy went on while paused";
    engine.resume();
    worker.join();
    EXPECT_EQ(statOf(dir.path("dst/big")).st_size, 96 << 20);
}

TEST_F(TransferSafetyTest, AConflictCarriesBothSizes) {
    dir.writeFile("src/a.txt", "new");
    dir.writeFile("dst/a.txt", "older");
    dir.writeFile("src/F/x", QByteArray(10, 'x'));
    dir.writeFile("src/F/sub/y", QByteArray(20, 'y'));
    dir.writeFile("dst/F/z", QByteArray(7, 'z'));
    QList<Conflict> asked;
    TransferEngine engine(trash, false);
    engine.run(copyMode, {url(dir.path("src/a.txt")), url(dir.path("src/F"))}, url(dir.path("dst")),
               [&](const Conflict& c) {
                   asked.append(c);
                   // Unlike answer(), the second field is false, and the handler is expected to be
                   // asked about both conflicts.
                   return ConflictAnswer{Choice::skip, false};
               });
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].sourceSize, 3);
    EXPECT_EQ(asked[0].existingSize, 5);
    // A folder's size is the sum of the files at all depths: 10 for x and 20 for sub/y, against 7
    // for z in the existing folder.
    EXPECT_EQ(asked[1].sourceSize, 30);
    EXPECT_EQ(asked[1].existingSize, 7);
    EXPECT_TRUE(asked[1].sourceModified.has_value());
}

TEST_F(TransferSafetyTest, AStopOrAFailureAmongManySmallFilesLeavesNoPartialTree) {
    // Odd numbers go to odd and even ones to even, 150 files each.
    for (int i = 0; i < 300; ++i)
        dir.writeFile("src/Tree/" + QByteArray(i % 2 ? "odd/" : "even/") + "f-" + QByteArray::number(i),
                      "small");
    struct Case {
        const char* what;
        bool stop;
    } cases[] = {{"stop", true}, {"failure", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir out;
        TransferEngine engine(trash, false);
        std::atomic<int> chunks{0};
        FaultHook hook([&](FileCalls::Call call, const char* name) {
            if (call != FileCalls::Call::copyData) return 0;
            // Cancels once, at the 100th data call, when part of the tree has been copied. The
            // call itself still succeeds, so the run ends through cancel() and not through an
            // error.
            if (c.stop && ++chunks == 100) engine.cancel();
            // The failing file is one of many in odd, so files copied before it have to be cleared
            // away as well.
            return !c.stop && std::strcmp(name, "f-151") == 0 ? EIO : 0;
        });
        auto record = engine.run(copyMode, {url(dir.path("src/Tree"))}, url(out.path()),
                                 [](const Conflict&) { return answer(Choice::stop); });
        EXPECT_EQ(record->wasCancelled.load(), c.stop);
        EXPECT_TRUE(record->isEmpty());
        if (!c.stop) {
            ASSERT_EQ(record->failures().size(), 1);
            // The reason names the file that failed, although the source asked for was the whole
            // tree.
            EXPECT_EQ(record->failures()[0].reason,
                      TransferError::failed(QStringLiteral("f-151"), EIO).description());
        }
        EXPECT_TRUE(namesIn(out.path()).isEmpty());
    }
    // The cleanup must stay on the destination side: the source folder still has all its files.
    EXPECT_EQ(namesIn(dir.path("src/Tree/odd")).size(), 150);
}
