/*
 * Checks opening a folder by an absolute path in which no component may be a symbolic link. A
 * small tree with links, a plain file and a gap is walked by a table of paths, each with its
 * expected errno and the place where the walk stops. The end covers the status kept about that
 * place and the call that opens only the parent.
 */
#include "platform/NoFollowPath.h"
#include "platform/FileCalls.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

TEST(NoFollowPath, OpensRealFoldersAndStopsAtTheFirstComponentThatIsNone) {
    TempDir dir;
    dir.makeFolder("a/b/c");
    dir.writeFile("a/file", "f");
    dir.makeSymlink("a/link", dir.path("a/b"));
    // Followed, this link would make a/b/up/b a real folder, so the ELOOP below comes from
    // refusing the link, not from a missing target.
    dir.makeSymlink("a/b/up", "..");

    struct Case {
        QByteArray path;
        int error; // 0: opens
        QByteArray stoppedAt;
    };
    const QList<Case> cases{
        {dir.path("a/b/c"), 0, {}},
        {dir.path("a//b/c/"), 0, {}},
        {dir.path("a/link/c"), ELOOP, dir.path("a/link")},
        {dir.path("a/link"), ELOOP, dir.path("a/link")},
        {dir.path("a/b/up/b"), ELOOP, dir.path("a/b/up")},
        {dir.path("a/file/c"), ENOTDIR, dir.path("a/file")},
        {dir.path("a/missing/c"), ENOENT, dir.path("a/missing")},
        {dir.path("a/b/../b"), EINVAL, dir.path("a/b/..")},
        {"relative/a", EINVAL, {}},
    };
    for (const Case& c : cases) {
        NoFollowPath::Stop stop;
        // Cleared so that a failure which sets no errno shows as 0 instead of the previous case's
        // error.
        errno = 0;
        const FileCalls::Descriptor fd(NoFollowPath::openFolder(c.path, &stop));
        EXPECT_EQ(fd.isOpen() ? 0 : errno, c.error) << c.path.constData();
        if (c.error == 0) {
            struct stat opened {};
            ::fstat(fd.get(), &opened);
            // Equal inode numbers show that the descriptor is for the folder the path names.
            const struct stat there = test::statOf(c.path);
            EXPECT_EQ(opened.st_ino, there.st_ino) << c.path.constData();
        } else if (!c.stoppedAt.isEmpty()) {
            EXPECT_EQ(stop.path, c.stoppedAt) << c.path.constData();
        }
    }
    // What stopped the walk is described by its own status and its folder's.
    NoFollowPath::Stop stop;
    EXPECT_LT(NoFollowPath::openFolder(dir.path("a/link/c"), &stop), 0);
    EXPECT_TRUE(S_ISLNK(stop.item.st_mode));
    EXPECT_EQ(stop.folder.st_ino, test::statOf(dir.path("a")).st_ino);

    // The parent is opened; the last component is left alone, link or not.
    QByteArray name;
    const FileCalls::Descriptor parent(NoFollowPath::openParent(dir.path("a/link"), &name));
    ASSERT_TRUE(parent.isOpen());
    EXPECT_EQ(name, "link");
    EXPECT_LT(NoFollowPath::openParent(dir.path("a/link/c"), &name), 0);
    EXPECT_EQ(errno, ELOOP);
    // The root has no last component to hand back, so it has no parent to open.
    EXPECT_LT(NoFollowPath::openParent("/", &name), 0);
    EXPECT_EQ(errno, EINVAL);
}
