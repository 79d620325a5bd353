/*
 * Checks a walk that adds up bytes, allocated bytes, files and folders below a root. The tests
 * build real trees, with hard links, symlinks, FIFOs, mounts and very deep nesting, and compare
 * what measure returns with totals worked out by hand. Many repeat the walk with one thread and
 * with several, since the thread count must not alter the result. The root itself is not counted,
 * and an empty optional stands for a missing root or a cancelled walk, as opposed to a Result of
 * zeros.
 */
#include "FileCore/FolderSizer.h"

#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Result = FolderSizer::Result;

namespace {

// Block counts come in units of 512 bytes, whatever the block size of the file system. The path
// must exist, as the status is used unchecked.
int64_t allocatedOf(const QByteArray& path) {
    return FileStatus::read(path)->blocks * 512;
}

// Mounts a tmpfs (or binds a folder) for the test's lifetime; unavailable without the privilege.
class Mount {
public:
    // Without a bind source an empty tmpfs is mounted. Failure is only recorded, so a test must
    // ask ok() before relying on the mount.
    Mount(const QByteArray& target, const QByteArray& bindSource = {}) : m_target(target) {
        m_ok = bindSource.isEmpty()
                   ? ::mount("none", target.constData(), "tmpfs", 0, nullptr) == 0
                   : ::mount(bindSource.constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    // A Mount declared after its TempDir is destroyed first, so the mount is gone before the
    // folder under it is cleaned up. MNT_DETACH lets that work even while something in it is still
    // open.
    ~Mount() {
        if (m_ok) ::umount2(m_target.constData(), MNT_DETACH);
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_target;
    bool m_ok = false;
};

} // namespace

TEST(FolderSizer, EmptyFolderFileRootAndMissingRoot) {
    TempDir dir;
    dir.makeFolder("empty");
    EXPECT_EQ(FolderSizer::measure(dir.url("empty", true)), Result());
    // A file as the root gives zeros: its own 3 bytes are not counted, because only what lies
    // below the root is.
    EXPECT_EQ(FolderSizer::measure(dir.writeFile("file.txt", "abc")), Result());
    EXPECT_EQ(FolderSizer::measure(dir.path("missing")), std::nullopt);
}

TEST(FolderSizer, CountsFilesLinksAndFoldersOnce) {
    TempDir dir;
    const QByteArray mega(1 << 20, 'x');
    const QByteArray big = dir.writeFile("root/a/big.bin", mega);
    dir.makeFolder("root/b/deeper");
    // A second name for the same inode: the 1,048,576 bytes and the file itself must be counted
    // once, whichever name is met first.
    ASSERT_EQ(::link(big.constData(), dir.path("root/b/deeper/big-link.bin").constData()), 0);
    dir.writeFile("root/small.txt", "hello");
    dir.makeSymlink("root/a/to-big", big);
    ASSERT_EQ(::mkfifo(dir.path("root/pipe").constData(), 0600), 0);
    dir.makeFolder("root/empty.app"); // packages are folders here too

    // The link to the big file counts as an item of no bytes.
    const Result expected(mega.size() + 5, allocatedOf(big) + allocatedOf(dir.path("root/small.txt")),
                          /*files: big, small, link, pipe*/ 4, /*a, b, deeper, empty.app*/ 4);
    for (int threads : {1, 4})
        EXPECT_EQ(FolderSizer::measure(dir.path("root"), {}, threads), expected) << threads;
    EXPECT_EQ(FolderSizer::measure(dir.url("root", true)), expected);
}

TEST(FolderSizer, ParallelWalkMatchesPlainWalkOnALargerTree) {
    TempDir dir;
    QByteArray first;
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 6; ++j) {
            const QByteArray folder = "tree/" + QByteArray::number(i) + "/" + QByteArray::number(j);
            for (int k = 0; k < 5; ++k) {
                const QByteArray file =
                    dir.writeFile(folder + "/f" + QByteArray::number(k), QByteArray(i * 7 + j * 3 + k, 'a'));
                // The first file written has i, j and k all 0 and so is empty. Counting its hard
                // links again would show in the number of files, not in the bytes.
                if (first.isEmpty()) first = file;
            }
            ASSERT_EQ(::link(first.constData(), dir.path(folder + "/hard").constData()), 0);
        }
    }
    const auto plain = FolderSizer::measure(dir.path("tree"), {}, 1);
    ASSERT_TRUE(plain);
    // 1800 files; the 360 extra hard links add none. The folders are 60 outer and 360 inner ones,
    // 420 in all.
    EXPECT_EQ(plain->files, 60 * 6 * 5);
    EXPECT_EQ(plain->folders, 60 + 60 * 6);
    for (int threads : {2, 8})
        EXPECT_EQ(FolderSizer::measure(dir.path("tree"), {}, threads), plain);
}

TEST(FolderSizer, CancellationGivesNoResult) {
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        dir.writeFile("tree/" + QByteArray::number(i) + "/sub/f", "x");
    for (int threads : {1, 4}) {
        // The callback lets the first call pass and cancels from the second on, so the walk is
        // stopped after it has begun. A plain int is enough only as long as the callback is not
        // run by two threads at once.
        int calls = 0;
        const auto result = FolderSizer::measure(
            dir.path("tree"), [&] { return ++calls > 1; }, threads);
        EXPECT_EQ(result, std::nullopt) << threads;
        EXPECT_GE(calls, 2);
    }
    // The tree has just 80 folders and 40 files, so a threshold of 10000 calls is meant to stay
    // out of reach: being asked must not by itself cost the result.
    int calls = 0;
    EXPECT_TRUE(FolderSizer::measure(
        dir.path("tree"), [&] { return ++calls > 10000; }, 4));
    EXPECT_GE(calls, 1);
}

TEST(FolderSizer, UnreadableSubfolderCountsAsFolderOnly) {
    TempDir dir;
    // The walk below runs as another user, who needs to be able to pass through the temporary
    // folder.
    ASSERT_EQ(::chmod(dir.path().constData(), 0755), 0);
    dir.writeFile("root/open/a.txt", "12345");
    dir.writeFile("root/closed/secret.txt", "123456789");
    ASSERT_EQ(::chmod(dir.path("root/closed").constData(), 0), 0);
    const QByteArray root = dir.path("root");
    // Run as an unprivileged user, because root may read a folder of mode 0. The verdict travels
    // back as the status, 0 meaning that a.txt gave 1 file of 5 bytes and that open and closed
    // both counted as folders.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const auto r = FolderSizer::measure(root, {}, 2);
        return r && r->files == 1 && r->bytes == 5 && r->folders == 2 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(FolderSizer, StaysOnItsFileSystem) {
    TempDir dir;
    dir.writeFile("root/own.txt", "abc");
    const QByteArray target = dir.makeFolder("root/mounted");
    Mount mount(target);
    if (!mount.ok()) GTEST_SKIP() << "mounting needs privilege";
    // Written after mounting, so the file lies on the tmpfs and its 4096 bytes must stay out of
    // the total. The mount point still counts as the one folder.
    dir.writeFile("root/mounted/inside.bin", QByteArray(4096, 'y'));
    const auto result = FolderSizer::measure(dir.path("root"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->files, 1);
    EXPECT_EQ(result->bytes, 3);
    EXPECT_EQ(result->folders, 1);
}

TEST(FolderSizer, FileReachedTwiceThroughABindMountCountsOnce) {
    TempDir dir;
    const QByteArray data = dir.writeFile("root/data/one.bin", QByteArray(1000, 'z'));
    const QByteArray target = dir.makeFolder("root/again");
    // A bind mount shows the same file system again, so a check for another device does not stop
    // the walk there. one.bin is met twice under one inode and must count once, while data and
    // again count as two folders.
    Mount bind(target, dir.path("root/data"));
    if (!bind.ok()) GTEST_SKIP() << "mounting needs privilege";
    for (int threads : {1, 4}) {
        const auto result = FolderSizer::measure(dir.path("root"), {}, threads);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, Result(1000, allocatedOf(data), 1, 2)) << threads;
    }
}

TEST(FolderSizer, WalksTreesDeeperThanPathMax) {
    TempDir dir;
    const QByteArray name(60, 'd');
    const int depth = 150; // 150 × 61 bytes, beyond PATH_MAX and beyond the open-folder limit of a thread
    // The tree is built step by step relative to an open folder, since a full path to the lower
    // levels would be too long for the system calls.
    FileCalls::Descriptor current(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(current.isOpen());
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(current.get(), name.constData(), 0755), 0);
        if (i % 10 == 0) { // a side file every ten levels
            const int fd = ::openat(current.get(), "side", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "ab", 2), 2);
            ::close(fd);
        }
        current = FileCalls::Descriptor(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(current.isOpen());
    }
    const int fd = ::openat(current.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (int threads : {1, 3}) {
        const auto result = FolderSizer::measure(dir.path(), {}, threads);
        ASSERT_TRUE(result) << threads;
        EXPECT_EQ(result->folders, depth);
        // Side files are made at i = 0, 10, up to 140, which is 15, and bottom makes 16. Bottom is
        // empty, so the bytes are 15 times 2, or 30.
        EXPECT_EQ(result->files, depth / 10 + 1);
        EXPECT_EQ(result->bytes, 2 * (depth / 10));
    }
    // A root deeper than PATH_MAX itself.
    QByteArray deepRoot = dir.path();
    // 80 levels of 61 bytes add 4880 to the path, beyond the 4096 of PATH_MAX on Linux; 70 of the
    // 150 folders remain below that root.
    for (int i = 0; i < 80; ++i)
        deepRoot += "/" + name;
    EXPECT_EQ(FolderSizer::measure(deepRoot)->folders, depth - 80);

    FileCalls::Descriptor top(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Removed relative to an open folder, for the same reason the tree was built that way.
    EXPECT_EQ(FileCalls::removeTree(top.get(), name.constData()), 0);
}

TEST(FolderSizer, LinkGivenAsTheRootIsNotFollowed) {
    TempDir dir;
    dir.writeFile("target/a.bin", QByteArray(100, 'a'));
    dir.makeFolder("target/sub");
    dir.makeSymlink("link", dir.path("target"));
    for (int threads : {1, 4})
        EXPECT_EQ(FolderSizer::measure(dir.path("link"), {}, threads), Result()) << threads;
    // A URL marked as a folder must not cause the link to be followed either.
    EXPECT_EQ(FolderSizer::measure(dir.url("link", true)), Result());
    EXPECT_EQ(FolderSizer::measure(dir.path("target"))->files, 1);
}

TEST(FolderSizer, WalksATreeDeeperThanTheDescriptorLimit) {
    TempDir dir;
    // Nearly twice the 1024 descriptors allowed below, so a walk that kept every folder on the way
    // down open would run out.
    constexpr int depth = 2000;
    {
        FileCalls::Descriptor current(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(::mkdirat(current.get(), "d", 0755), 0);
            // Gives 20 files of 3 bytes, at i = 0, 100, up to 1900: 60 bytes in all.
            if (i % 100 == 0) {
                const int fd = ::openat(current.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "abc", 3), 3);
                ::close(fd);
            }
            current = FileCalls::Descriptor(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(current.isOpen());
        }
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // The soft limit may not exceed the hard one, hence the minimum. It applies to the whole
    // process, so the eight threads share it.
    lowered.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Results are collected first and checked after the limit is restored, because a failing
    // ASSERT returns at once and would leave later tests with the lowered limit.
    std::optional<Result> results[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i)
        results[i] = FolderSizer::measure(dir.path(), {}, threads[i]);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(results[i]) << threads[i];
        // The allocated size is compared with itself, so this line tests only bytes, files and
        // folders.
        EXPECT_EQ(*results[i], Result(3 * depth / 100, results[i]->allocated, depth / 100, depth))
            << threads[i];
    }
}
