// Files this program makes: under a free name only, never through a link,
// and never left half written under the name.
#include "platform/NewFile.h"

#include "common/TestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray newFileContents(const QByteArray& path) {
    return test::readFile(path);
}

bool newFileExists(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

// Whatever holds the name already is left alone, a link included (its
// target is not written through).
TEST(NewFile, ATakenNameIsNeverWrittenOver) {
    test::TempDir dir;
    dir.writeFile("taken.txt", "theirs");
    dir.writeFile("target.txt", "behind the link");
    dir.makeSymlink("link.txt", "target.txt");
    dir.makeSymlink("dangling.txt", "nowhere.txt");
    dir.makeFolder("folder");
    for (const char* name : {"taken.txt", "link.txt", "dangling.txt", "folder"}) {
        NewFile file = NewFile::create(dir.path(name));
        EXPECT_FALSE(file.isOpen()) << name;
        EXPECT_EQ(file.error(), EEXIST) << name;
        EXPECT_FALSE(file.write("mine")) << name;
        EXPECT_FALSE(file.finish()) << name;
    }
    EXPECT_EQ(newFileContents(dir.path("taken.txt")), QByteArray("theirs"));
    EXPECT_EQ(newFileContents(dir.path("target.txt")), QByteArray("behind the link"));
    EXPECT_FALSE(newFileExists(dir.path("nowhere.txt")));
}

// Finished, the file stays with what was written (by calls or through a
// stream); dropped unfinished, it goes, but only while the name still holds
// it: a file someone else put there meanwhile stays.
TEST(NewFile, OnlyAFinishedFileStaysAndOnlyOurOwnIsRemoved) {
    const struct {
        const char* what;
        bool finish;
        bool replacedMeanwhile;
        const char* expected; // null: no file under the name
    } cases[] = {
        {"finished", true, false, "written"},
        {"dropped", false, false, nullptr},
        {"dropped after another file took the name", false, true, "other"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const QByteArray path = dir.path("new.txt");
        {
            NewFile file = NewFile::create(path, 0640);
            ASSERT_TRUE(file.isOpen()) << c.what;
            EXPECT_TRUE(file.write("writ")) << c.what;
            FILE* stream = file.openStream();
            ASSERT_TRUE(stream) << c.what;
            EXPECT_EQ(std::fputs("ten", stream), 1) << c.what;
            EXPECT_EQ(std::fclose(stream), 0) << c.what;
            struct ::stat st {};
            ASSERT_EQ(::lstat(path.constData(), &st), 0);
            EXPECT_EQ(file.inode(), uint64_t(st.st_ino)) << c.what;
            if (c.replacedMeanwhile) {
                dir.writeFile("other.tmp", "other");
                ASSERT_EQ(::rename(dir.path("other.tmp").constData(), path.constData()), 0);
            }
            if (c.finish) {
                EXPECT_TRUE(file.finish()) << c.what;
            }
        }
        if (c.expected)
            EXPECT_EQ(newFileContents(path), QByteArray(c.expected)) << c.what;
        else
            EXPECT_FALSE(newFileExists(path)) << c.what;
    }

    // Relative to an open folder, and moved from one owner to another.
    test::TempDir dir;
    const int folder = ::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        NewFile first = NewFile::create(folder, "inside.txt");
        ASSERT_TRUE(first.isOpen());
        NewFile moved = std::move(first);
        EXPECT_FALSE(first.isOpen());
        EXPECT_TRUE(moved.write("inside"));
        EXPECT_TRUE(moved.finish());
    }
    EXPECT_EQ(newFileContents(dir.path("inside.txt")), QByteArray("inside"));
    ::close(folder);
}
