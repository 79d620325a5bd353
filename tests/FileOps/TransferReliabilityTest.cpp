// How transfers behave when things go wrong: a killed process, a full disk,
// permissions, items that change under the engine, awkward names and paths.
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Transfer/PlainError.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "LaunchRecovery.h"
#include "common/TestSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using test::exists;
using test::readFile;
using Step = OperationRecord::Step;

namespace {

// A failure's text alone, as a record read back gives it (no cause kept).
PlainError::Explanation explainText(const QString& reason) {
    return PlainError::explain(OperationRecord::Failure(QUrl(), reason), OperationRecord::Kind::other);
}

using test::hasTemporaryNames;
using test::namesIn;

QUrl url(const QByteArray& path) {
    return FileUrl::fromPath(path);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(::strerror(error));
}

void expectPlainSentence(const QString& reason, int error) {
    const auto plain = explainText(reason);
    EXPECT_EQ(plain.text, explainText(systemText(error)).text) << reason.toStdString();
    EXPECT_NE(plain.text, reason) << "no plain sentence for " << reason.toStdString();
}

// Clears the hook when its block ends. The disk-full test depends on that: its second half must
// meet a real full disk, with no injected error in the way.
struct FaultHook {
    explicit FaultHook(FileCalls::FaultHook hook) { FileCalls::setFaultHook(std::move(hook)); }
    ~FaultHook() { FileCalls::setFaultHook({}); }
};

// For runs that expect no conflict: an unplanned question cancels the run, and the missing result
// then fails the checks.
ConflictAnswer stopAll(const Conflict&) {
    return {ConflictChoice::stop, false};
}

// Data that differs from byte to byte (a 251-byte cycle), so a misplaced
// chunk shows.
QByteArray pattern(qsizetype size, char seed) {
    // All 251 values in a cycle differ, and 251 does not divide the usual chunk sizes. A chunk
    // misplaced by 4096 bytes is off by 16 whole cycles and 80 bytes, so its bytes no longer
    // match.
    QByteArray cycle(251, Qt::Uninitialized);
    for (int i = 0; i < 251; ++i)
        cycle[i] = char(seed + i);
    // One repeat more than the whole cycles, then cut to length: 1000 bytes take 3 + 1 cycles,
    // 1004 bytes, and lose the last 4. A size of zero gives empty data.
    QByteArray data = cycle.repeated(size / 251 + 1);
    data.truncate(size);
    return data;
}

class TransferReliabilityTest : public ::testing::Test {
protected:
    test::TempDir dir;
    TrashCan trash = TrashCan::folder(url(dir.path(".trash-for-test")));

    OperationRecordPtr run(TransferEngine::Mode mode, const QList<QByteArray>& sources,
                           const QByteArray& into) {
        TransferEngine engine(trash, false);
        QList<QUrl> urls;
        for (const QByteArray& s : sources)
            urls.append(url(s));
        return engine.run(mode, urls, url(into), stopAll);
    }
};

constexpr auto copyMode = TransferEngine::Mode::copy;
constexpr auto moveMode = TransferEngine::Mode::move;

// Runs a transfer in a child process that is killed with SIGKILL once its
// progress passes one half. True when it was killed mid-way.
bool killHalfway(TransferEngine::Mode mode, const QByteArray& source, const QByteArray& destination,
                 ConflictChoice choice = ConflictChoice::stop) {
    // The pipe carries progress from the child to the parent, which does the killing. A kill from
    // outside lets the child run no destructor and no clean-up, just as in a real crash.
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        // Slow each chunk down so that progress (about ten reports a second)
        // is seen while the copy runs.
        FileCalls::setFaultHook([](FileCalls::Call call, const char*) {
            // The pause is made on each copying call and zero is returned, so the copy is slowed
            // but does not fail.
            if (call == FileCalls::Call::copyData) ::usleep(60000);
            return 0;
        });
        // The trash lies inside the destination under a name of its own, so that a caller can
        // check afterwards whether anything was put there.
        TransferEngine engine(TrashCan::folder(url(destination + "/.unused-trash")), false);
        const auto answer = [choice](const Conflict&) { return ConflictAnswer{choice, true}; };
        // Each report is sent as one raw double. Writes this small go into a pipe whole, so the
        // parent never reads half a number. The child then leaves with _exit, which keeps it from
        // running on into the parent's tests and exit handlers.
        engine.run(mode, {url(source)}, url(destination), answer, [&](const TransferProgress& p) {
            const double f = p.fraction();
            (void)!::write(fds[1], &f, sizeof f);
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end by now. If it had not, the reading below would
    // never see the end of the pipe once the child was gone.
    bool killed = false;
    double f = 0;
    // Ends without a kill when the child finishes and its end of the pipe closes, so a transfer
    // too quick to be caught gives false.
    while (::read(fds[0], &f, sizeof f) == ssize_t(sizeof f)) {
        if (f > 0.5) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Having sent the signal is not enough: the child may have ended by itself just before it
    // arrived. The exit status shows whether the signal really ended it.
    return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

TEST_F(TransferReliabilityTest, AKilledCopyIsCleanedUpByTheJournalCheck) {
    const QByteArray content = pattern(40 * 1024 * 1024, 'c');
    dir.writeFile("src/big.bin", content);
    dir.writeFile("dst/untouched.txt", "keep");
    // An ASSERT, as the checks that follow mean nothing unless the copy was really interrupted.
    ASSERT_TRUE(killHalfway(copyMode, dir.path("src/big.bin"), dir.path("dst")));
    EXPECT_TRUE(hasTemporaryNames(dir.path("dst"))); // the kill came mid-copy

    const auto recovery = test::launchRecovery();
    EXPECT_GE(recovery.removed, 1);
    // The unfinished copy must go, and only that: the file that was there before stays.
    EXPECT_EQ(namesIn(dir.path("dst")), QList<QByteArray>{"untouched.txt"});
    EXPECT_EQ(readFile(dir.path("dst/untouched.txt")), "keep");
    EXPECT_EQ(readFile(dir.path("src/big.bin")), content);
    // The entry must be closed as well, or the next start would take up the same operation again.
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST_F(TransferReliabilityTest, AKilledReplacingCopyLeavesTheOldVersionInPlace) {
    // Files and a folder, each replacing an item of the same name.
    struct Case {
        const char* source;
        const char* existing;
        const char* check;
    } cases[] = {{"src/doc.bin", "dst/doc.bin", "dst/doc.bin"},
                 {"src/Album", "dst/Album/old.bin", "dst/Album/old.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case has its own folders, so what one kill leaves behind can't affect the other
        // case.
        test::TempDir work;
        const QByteArray content = pattern(40 * 1024 * 1024, 'n');
        if (std::strcmp(c.source, "src/Album") == 0)
            work.writeFile("src/Album/new.bin", content);
        else
            work.writeFile(c.source, content);
        work.writeFile(c.existing, "the old version");
        ASSERT_TRUE(killHalfway(copyMode, work.path(c.source), work.path("dst"), ConflictChoice::replace));
        // Checked before the recovery as well as after it: the old version has to be in place at
        // the moment of the kill, not brought back later.
        EXPECT_EQ(readFile(work.path(c.check)), "the old version");
        test::launchRecovery();
        EXPECT_EQ(readFile(work.path(c.check)), "the old version");
        EXPECT_FALSE(hasTemporaryNames(work.path("dst")));
        // The old item would go to this folder when it is replaced. Its absence shows that this
        // step was not reached.
        EXPECT_FALSE(exists(work.path("dst/.unused-trash")));
    }
}

TEST_F(TransferReliabilityTest, AKilledMoveAcrossVolumesLeavesTheSourceWhole) {
    test::OtherVolumeDir shm(0777);
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    // The number of each photo is also its seed, so content that ended up under the wrong name
    // would not match. At one half of the 24 MiB some photos are already copied whole, and their
    // originals must still be there.
    for (int i = 0; i < 6; ++i)
        dir.writeFile("src/Album/photo" + QByteArray::number(i), pattern(4 << 20, char(i)));
    ::mkdir((shm.path() + "/other").constData(), 0755);
    ASSERT_TRUE(killHalfway(moveMode, dir.path("src/Album"), shm.path()));
    EXPECT_TRUE(hasTemporaryNames(shm.path()));

    test::launchRecovery();
    // The folder "other" was there before the move and has nothing to do with it, so the recovery
    // must leave it alone.
    EXPECT_EQ(namesIn(shm.path()), QList<QByteArray>{"other"});
    ASSERT_EQ(namesIn(dir.path("src/Album")).size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readFile(dir.path("src/Album/photo" + QByteArray::number(i))), pattern(4 << 20, char(i)));
}

TEST_F(TransferReliabilityTest, DiskFullFailsTheItemAndLeavesNoPartialCopy) {
    dir.writeFile("src/file", pattern(3 << 20, 'f'));
    dir.makeFolder("dst");
    {
        FaultHook full(
            [](FileCalls::Call call, const char*) { return call == FileCalls::Call::copyData ? ENOSPC : 0; });
        for (auto mode : {copyMode, moveMode}) {
            auto record = run(mode, {dir.path("src/file")}, dir.path("dst"));
            // A move within one volume is a rename and needs no space.
            if (mode == moveMode) {
                EXPECT_TRUE(record->failures().isEmpty());
                // The file is moved back so that the source is in its first place again for the
                // checks and transfers below.
                run(moveMode, {dir.path("dst/file")}, dir.path("src"));
                continue;
            }
            ASSERT_EQ(record->failures().size(), 1);
            EXPECT_EQ(record->failures()[0].reason,
                      TransferError::failed(QStringLiteral("file"), ENOSPC).description());
            expectPlainSentence(record->failures()[0].reason, ENOSPC);
            EXPECT_TRUE(namesIn(dir.path("dst")).isEmpty());
        }
    }
    EXPECT_EQ(readFile(dir.path("src/file")), pattern(3 << 20, 'f'));

    // A real small file system, where one can be mounted.
    const QByteArray small = dir.makeFolder("small");
    // Mounting needs privileges. The skip comes this late so that the part with the injected error
    // has already been checked.
    if (::mount("tmpfs", small.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "can't mount a small tmpfs here: " << ::strerror(errno);
    // The mounted folder is another volume, so here the move has to copy as well: 3 MiB don't fit
    // into 1 MiB and both modes fail alike.
    for (auto mode : {copyMode, moveMode}) {
        auto record = run(mode, {dir.path("src/file")}, small);
        ASSERT_EQ(record->failures().size(), 1);
        expectPlainSentence(record->failures()[0].reason, ENOSPC);
        EXPECT_TRUE(record->isEmpty());
        EXPECT_TRUE(namesIn(small).isEmpty());
    }
    ::umount(small.constData());
    EXPECT_EQ(readFile(dir.path("src/file")), pattern(3 << 20, 'f'));
}

TEST_F(TransferReliabilityTest, PermissionDeniedGivesAPlainSentence) {
    ::chmod(dir.path().constData(), 0755);
    dir.writeFile("src/secret", "root only");
    ::chmod(dir.path("src/secret").constData(), 0600);
    dir.writeFile("src/open", "anyone");
    dir.makeFolder("closed");
    dir.makeFolder("writable");
    ::chmod(dir.path("writable").constData(), 0777);
    // The same error from both sides: a source that the other user can't read, and a destination
    // that the user can't write to.
    struct Case {
        const char* source;
        const char* destination;
    } cases[] = {{"src/secret", "writable"}, {"src/open", "closed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Run as another user, since permission bits don't hold root back. The number returned
        // tells which check failed, from 1 for the count of failures to 4 for a record that is not
        // empty.
        const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
            TransferEngine engine(trash, false);
            auto record =
                engine.run(copyMode, {url(dir.path(c.source))}, url(dir.path(c.destination)), stopAll);
            if (record->failures().size() != 1) return 1;
            const QString reason = record->failures()[0].reason;
            if (reason !=
                TransferError::failed(FileUrl::lastComponent(url(dir.path(c.source))), EACCES).description())
                return 2;
            if (explainText(reason).text != explainText(systemText(EACCES)).text) return 3;
            return record->isEmpty() ? 0 : 4;
        });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(namesIn(dir.path(c.destination)).isEmpty());
    }
    EXPECT_EQ(readFile(dir.path("src/secret")), "root only");
}

TEST_F(TransferReliabilityTest, AVanishedSourceGivesAPlainSentence) {
    dir.makeFolder("dst");
    for (auto mode : {copyMode, moveMode}) {
        // The file never existed. That is noted as the failure of one item, not thrown, in both
        // modes.
        auto record = run(mode, {dir.path("gone.txt")}, dir.path("dst"));
        ASSERT_EQ(record->failures().size(), 1);
        expectPlainSentence(record->failures()[0].reason, ENOENT);
        EXPECT_TRUE(namesIn(dir.path("dst")).isEmpty());
    }
}

TEST_F(TransferReliabilityTest, ASourceReplacedByALinkMidTransferIsNotFollowed) {
    // Between the engine's look at the item and its opening, the item is
    // swapped for a symbolic link to a private file; the link's target must
    // not be copied and the swap must not pass as success.
    dir.writeFile("private", "private data");
    for (const char* kind : {"file", "folder"}) {
        SCOPED_TRACE(kind);
        test::TempDir work;
        const bool folder = std::strcmp(kind, "folder") == 0;
        if (folder)
            work.writeFile("src/doc/inside", "x");
        else
            work.writeFile("src/doc", "document");
        work.makeFolder("dst");
        const QByteArray doc = work.path("src/doc");
        // For the folder case the link leads to the folder that holds the private file, so
        // following it would bring that file into the copy.
        const QByteArray target = folder ? dir.path("") : dir.path("private");
        FaultHook swap([&](FileCalls::Call call, const char* name) {
            // Files are caught at the opening of the source and folders at the creation of their
            // copy. The hook runs before the call itself, so the swap falls after the engine has
            // looked at the item. Names other than "doc" pass untouched.
            if ((call == FileCalls::Call::openSource || call == FileCalls::Call::createFolder) &&
                std::strcmp(name, "doc") == 0) {
                const QByteArray aside = work.path("aside");
                ::rename(doc.constData(), aside.constData());
                ::symlink(target.constData(), doc.constData());
            }
            return 0;
        });
        auto record = run(copyMode, {doc}, work.path("dst"));
        ASSERT_EQ(record->failures().size(), 1);
        // A link found in place of the item is reported like an item that has gone, so the user
        // reads the same sentence as for a vanished source.
        expectPlainSentence(record->failures()[0].reason, ENOENT);
        EXPECT_TRUE(namesIn(work.path("dst")).isEmpty());
        EXPECT_TRUE(exists(work.path("aside"))); // the original, moved aside by the "attacker"
    }
    EXPECT_EQ(readFile(dir.path("private")), "private data");
}

TEST_F(TransferReliabilityTest, NamesThatAreNotUtf8SurviveCopiesAndMoves) {
    // The byte E9 would have to begin a longer sequence in UTF-8, and FF and FE don't occur in it
    // at all. A name that went through a lossy text conversion on the way would come out with
    // other bytes.
    const QByteArray folderName("caf\xe9", 4);
    const QByteArray fileName("\xff\xfe.txt", 6);
    dir.writeFile("src/" + folderName + "/" + fileName, "bytes");
    dir.makeFolder("dst");
    auto copied = run(copyMode, {dir.path("src/" + folderName)}, dir.path("dst"));
    EXPECT_EQ(copied->steps(), QList<Step>{Step::created(url(dir.path("dst/" + folderName)))});
    EXPECT_EQ(readFile(dir.path("dst/" + folderName + "/" + fileName)), "bytes");
    auto duplicated = run(copyMode, {dir.path("src/" + folderName)}, dir.path("src"));
    EXPECT_EQ(FileUrl::path(duplicated->results().value(0)), dir.path("src/" + folderName + " copy"));
    // Without a second volume only this last part is left out and the checks above still count.
    // The move comes last because it takes the source away.
    if (test::OtherVolumeDir shm(0777); shm.available()) {
        auto moved = run(moveMode, {dir.path("src/" + folderName)}, shm.path());
        EXPECT_EQ(moved->steps(), QList<Step>{Step::moved(url(dir.path("src/" + folderName)),
                                                          url(shm.path() + "/" + folderName))});
        EXPECT_EQ(readFile(shm.path() + "/" + folderName + "/" + fileName), "bytes");
        EXPECT_FALSE(exists(dir.path("src/" + folderName)));
    }
}

TEST_F(TransferReliabilityTest, NamesOf255BytesCopyAndFailPlainlyWhenNoLongerFree) {
    // 255 bytes is the longest name the common Linux file systems take. The copy must therefore
    // not depend on a working name made by adding something to this one.
    const QByteArray name(255, 'n');
    dir.writeFile("src/" + name, "long");
    dir.makeFolder("dst");
    auto copied = run(copyMode, {dir.path("src/" + name)}, dir.path("dst"));
    EXPECT_TRUE(copied->failures().isEmpty());
    EXPECT_EQ(readFile(dir.path("dst/" + name)), "long");
    // " copy" makes the name too long: a plain sentence, nothing lost, nothing left.
    auto duplicated = run(copyMode, {dir.path("src/" + name)}, dir.path("src"));
    ASSERT_EQ(duplicated->failures().size(), 1);
    expectPlainSentence(duplicated->failures()[0].reason, ENAMETOOLONG);
    EXPECT_EQ(namesIn(dir.path("src")), QList<QByteArray>{name});
}

TEST_F(TransferReliabilityTest, PathsDeeperThanPathMaxAreCopiedAndMoved) {
    // 24 levels of 200-byte names: the leaf's path is longer than PATH_MAX.
    const QByteArray level(200, 'd');
    const QByteArray root = dir.makeFolder("deep");
    QByteArray leafFolder = root;
    {
        // Built step by step from open folders, because the system refuses a single path longer
        // than PATH_MAX. The 24 levels of 201 bytes, separator included, make 4824, above the
        // limit of 4096.
        FileCalls::Descriptor current(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < 24; ++i) {
            ASSERT_EQ(::mkdirat(current.get(), level.constData(), 0755), 0);
            current =
                FileCalls::Descriptor(::openat(current.get(), level.constData(), O_RDONLY | O_DIRECTORY));
            leafFolder += "/" + level;
        }
        const int fd = ::openat(current.get(), "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "bottom", 6), 6);
        ::close(fd);
    }
    // If the path were short enough, the test would pass without showing anything.
    ASSERT_GT(leafFolder.size(), PATH_MAX);
    auto readLeaf = [&](const QByteArray& top) -> QByteArray {
        // Takes the part of the path below the root and puts it under another top folder, so one
        // function reads the leaf of each copy. Failures come back as words that differ from the
        // content and so appear in the test's message.
        FileCalls::Descriptor folder(FileCalls::openFolder(top + leafFolder.mid(root.size())));
        if (!folder.isOpen()) return "unreachable";
        const int fd = ::openat(folder.get(), "leaf", O_RDONLY | O_CLOEXEC);
        char buffer[16];
        const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (fd >= 0) ::close(fd);
        return n < 0 ? QByteArray("unreadable") : QByteArray(buffer, n);
    };
    // Removes the deep trees even when an ASSERT leaves the test early, and does so before the
    // fixture clears its own folder. Only the path is stored, so the destination may be named here
    // before it is created.
    struct Cleanup {
        QByteArray path;
        ~Cleanup() { FileCalls::removeTree(AT_FDCWD, path.constData()); }
    } cleanRoot{root}, cleanCopy{dir.path("dst")};
    dir.makeFolder("dst");

    auto copied = run(copyMode, {root}, dir.path("dst"));
    EXPECT_TRUE(copied->failures().isEmpty()) << copied->failures().value(0).reason.toStdString();
    EXPECT_EQ(readLeaf(dir.path("dst/deep")), "bottom");
    // The 6 bytes are the word in the leaf; the 26 items are the top folder, the 24 levels and the
    // leaf.
    EXPECT_EQ(TransferEngine::measure(url(root)), (TransferEngine::Measure{6, 26}));

    // The leaf itself, addressed by its over-long path, moves within the volume.
    auto moved = run(moveMode, {leafFolder + "/leaf"}, dir.path("dst"));
    EXPECT_TRUE(moved->failures().isEmpty()) << moved->failures().value(0).reason.toStdString();
    EXPECT_EQ(readFile(dir.path("dst/leaf")), "bottom");

    test::OtherVolumeDir shm(0777);
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    // Another volume rules out a rename, so both the copying and the removal of the source have to
    // cope with the over-long paths.
    auto across = run(moveMode, {dir.path("dst/deep")}, shm.path());
    EXPECT_TRUE(across->failures().isEmpty()) << across->failures().value(0).reason.toStdString();
    EXPECT_EQ(readLeaf(shm.path() + "/deep"), "bottom");
    EXPECT_FALSE(exists(dir.path("dst/deep")));
}
