// Reading files found in a folder: only a regular file is opened, never
// through a final link, never waiting on a FIFO; and a folder's names.
#include "platform/RegularFile.h"
#include "platform/FolderEntries.h"

#include "common/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

TEST(RegularFile, OnlyARegularFileOpensAndItIsReadUpToItsLimit) {
    test::TempDir dir;
    dir.writeFile("notes.txt", "0123456789");
    ASSERT_EQ(::chmod(dir.path("notes.txt").constData(), 0640), 0);
    dir.makeFolder("folder");
    dir.makeSymlink("link", "notes.txt");
    ASSERT_EQ(::mkfifo(dir.path("pipe").constData(), 0600), 0);

    // What can't be read as a file of its own: each returns at once.
    const struct {
        const char* name;
        int error;
    } refused[] = {{"missing", ENOENT}, {"folder", EINVAL}, {"link", ELOOP}, {"pipe", EINVAL}};
    for (const auto& r : refused) {
        const RegularFile file = RegularFile::open(dir.path(r.name));
        EXPECT_FALSE(file.isOpen()) << r.name;
        EXPECT_EQ(file.error(), r.error) << r.name;
        EXPECT_TRUE(file.head(4).isEmpty()) << r.name;
    }

    RegularFile file = RegularFile::open(dir.path("notes.txt"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.mode(), mode_t(0640));
    EXPECT_EQ(file.head(4), QByteArray("0123"));
    EXPECT_EQ(file.readAll(100).data, QByteArray("0123456789"));
    EXPECT_EQ(file.readAll(5).status, AtomicFile::ReadStatus::tooLarge);
    // Handed over, the descriptor is the taker's to close.
    const int fd = file.release();
    EXPECT_FALSE(file.isOpen());
    EXPECT_GE(fd, 0);
    ::close(fd);
}

// A file chosen by the user may be reached through a link; a stream for a
// reading library reads the whole file with blocking reads and owns it.
TEST(RegularFile, FollowingLinksOpensTheFileBehindAndAStreamTakesItOver) {
    test::TempDir dir;
    dir.writeFile("doc.pdf", "%PDF-1.4 body");
    dir.makeSymlink("link.pdf", "doc.pdf");
    dir.makeSymlink("dangling.pdf", "gone.pdf");
    dir.makeFolder("folder");
    dir.makeSymlink("to-folder", "folder");
    EXPECT_EQ(RegularFile::open(dir.path("dangling.pdf"), true).error(), ENOENT);
    EXPECT_EQ(RegularFile::open(dir.path("to-folder"), true).error(), EINVAL);

    RegularFile file = RegularFile::open(dir.path("link.pdf"), true);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 13);
    FILE* stream = file.takeStream();
    ASSERT_TRUE(stream);
    EXPECT_FALSE(file.isOpen());
    char buffer[32] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 13u);
    EXPECT_EQ(QByteArray(buffer), QByteArray("%PDF-1.4 body"));
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(RegularFile().takeStream(), nullptr);
}

TEST(FolderEntries, NamesAreBytesWithoutDotsAndNoneForWhatIsNoFolder) {
    test::TempDir dir;
    dir.writeFile("box/a.txt");
    dir.writeFile("box/caf\xe9.txt");
    dir.makeFolder("box/.hidden");
    std::optional<QList<QByteArray>> names = FolderEntries::names(dir.path("box"));
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (QList<QByteArray>{".hidden", "a.txt", "caf\xe9.txt"}));
    EXPECT_FALSE(FolderEntries::names(dir.path("box/a.txt")));
    EXPECT_FALSE(FolderEntries::names(dir.path("gone")));
    EXPECT_EQ(FolderEntries::names(dir.path("box/.hidden")), QList<QByteArray>{});
}
