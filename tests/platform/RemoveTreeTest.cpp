/*
 * Checks removal of whole folder trees, one at a time and in parallel, under conditions that
 * strain it: chains of 2000 folders, a limit of 1024 open descriptors, links leading outside and
 * an entry the caller refuses to give up. Trees are built before the limit is lowered, which then
 * holds just for the removal. Results are judged by the return value, errno and what is left on
 * disk.
 */
#include "platform/FileCalls.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// A chain of `depth` folders named "d" below `top`, with a file every 100 levels.
bool makeChain(int top, int depth) {
    // A duplicate, so that replacing the current folder on the way down never closes the caller's
    // descriptor.
    FileCalls::Descriptor current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < depth && current.isOpen(); ++i) {
        if (::mkdirat(current.get(), "d", 0755) != 0) return false;
        if (i % 100 == 0) {
            const int fd = ::openat(current.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            ::close(fd);
        }
        // Each step opens one name relative to the folder above, so the depth is not bound by how
        // long a path may be. A failed open ends the loop and makes the result false.
        current = FileCalls::Descriptor(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return current.isOpen();
}

// Lowers the open-descriptor limit for the scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        rlimit lowered = m_saved;
        // A soft limit above the hard one would be refused, so the request is capped. The hard
        // limit stays as it was, which lets the destructor put the old soft limit back.
        lowered.rlim_cur = std::min<rlim_t>(limit, m_saved.rlim_max);
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() {
        // Restores only what was really changed; after a failed getrlimit the saved values would
        // be zeros.
        if (m_ok) ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace

TEST(RemoveTree, RemovesATreeDeeperThanTheDescriptorLimit) {
    test::TempDir dir;
    FileCalls::Descriptor top(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top.isOpen());
    ASSERT_EQ(::mkdirat(top.get(), "tree", 0755), 0);
    FileCalls::Descriptor tree(::openat(top.get(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(makeChain(tree.get(), 2000));
    tree.reset();
    int result = -1, error = 0;
    {
        DescriptorLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        result = FileCalls::removeTree(top.get(), "tree");
        // Saved before the limit is restored and the checks run, since their calls may overwrite
        // errno.
        error = errno;
    }
    EXPECT_EQ(result, 0) << std::strerror(error);
    EXPECT_FALSE(test::exists(dir.path("tree")));
}

TEST(RemoveTree, RefusedEntryKeepsItsFoldersAndTheRestGoes) {
    test::TempDir dir;
    dir.writeFile("tree/a/keep.txt", "k");
    dir.writeFile("tree/a/b/gone.txt", "g");
    dir.writeFile("tree/c/gone.txt", "g");
    struct stat keep {};
    ASSERT_EQ(::lstat(dir.path("tree/a/keep.txt").constData(), &keep), 0);
    errno = 0;
    // The filter refuses one file by its inode number. Its folders a and tree can't be emptied and
    // stay, while a/b and c go completely, and the call reports ENOTEMPTY. The path is absolute,
    // so AT_FDCWD has no effect on it.
    EXPECT_EQ(FileCalls::removeTree(AT_FDCWD, dir.path("tree").constData(),
                                    [&](const struct stat& st) { return st.st_ino != keep.st_ino; }),
              -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(test::namesIn(dir.path("tree")), QList<QByteArray>{"a"});
    EXPECT_EQ(test::namesIn(dir.path("tree/a")), QList<QByteArray>{"keep.txt"});
}

// The parallel removal takes a wide tree (more folders than it keeps open at
// once, so some are emptied the one-at-a-time way), a deep one, links to
// folders outside (removed, their targets kept) and a lone file alike.
TEST(RemoveTree, InParallelRemovesEveryKindOfTree) {
    test::TempDir dir;
    dir.writeFile("outside/kept.txt", "k");
    // Makes 20 * 20 = 400 inner folders, each with a file and a link to the same outside folder.
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b) {
            const QByteArray folder = "wide/" + QByteArray::number(a) + "/" + QByteArray::number(b);
            dir.writeFile(folder + "/f.txt", "f");
            dir.makeSymlink(folder + "/to-outside", dir.path("outside"));
        }
    dir.makeFolder("wide/empty");
    dir.writeFile("lone.txt", "l");
    FileCalls::Descriptor top(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top.isOpen());
    ASSERT_EQ(::mkdirat(top.get(), "deep", 0755), 0);
    {
        FileCalls::Descriptor deep(::openat(top.get(), "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(makeChain(deep.get(), 2000));
    }
    // The limit is set anew for each tree, so building and checking run with the normal one.
    for (const char* name : {"wide", "deep", "lone.txt"}) {
        int result = -1, error = 0;
        {
            DescriptorLimit limit(1024);
            ASSERT_TRUE(limit.ok());
            result = FileCalls::removeTreeInParallel(top.get(), name);
            error = errno;
        }
        EXPECT_EQ(result, 0) << name << ": " << std::strerror(error);
    }
    EXPECT_EQ(test::namesIn(dir.path()), QList<QByteArray>{"outside"});
    EXPECT_TRUE(test::exists(dir.path("outside/kept.txt")));

    errno = 0;
    EXPECT_EQ(FileCalls::removeTreeInParallel(top.get(), "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
}
