/*
 * Exercises AtomicFile on real files: reads bounded by a limit, writes that replace a file, and
 * moving a file aside. A fresh TempDir serves each test, and each round of the write loop, so no
 * leftovers reach the next checks. What the calls return is compared with what is then found on
 * disk.
 */
#include "platform/AtomicFile.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

TEST(AtomicFile, ReadsOnlyRegularFilesWithoutBlockingAndWithinTheLimit) {
    TempDir dir;
    dir.writeFile("plain", "hello");
    dir.writeFile("big", QByteArray(4096, 'x'));
    // Nothing opens the other end of this FIFO, so an ordinary blocking open for reading would
    // hang the test.
    ASSERT_EQ(::mkfifo(dir.path("fifo").constData(), 0600), 0);
    dir.makeSymlink("zero", "/dev/zero");
    dir.makeSymlink("link-to-plain", "plain");
    dir.makeFolder("folder");

    struct Case {
        const char* name;
        int64_t limit;
        AtomicFile::ReadStatus status;
    };
    // The limit is inclusive: "big" holds 4096 bytes, so 4095 gives tooLarge and 4096 gives ok.
    // "plain/below" looks for a name beneath a regular file, which counts as missing too.
    const Case cases[] = {
        {"plain", 100, AtomicFile::ReadStatus::ok},
        {"missing", 100, AtomicFile::ReadStatus::missing},
        {"plain/below", 100, AtomicFile::ReadStatus::missing},
        {"fifo", 100, AtomicFile::ReadStatus::notRegular}, // would block a plain open
        {"zero", 100, AtomicFile::ReadStatus::notRegular}, // would never end
        {"link-to-plain", 100, AtomicFile::ReadStatus::notRegular},
        {"folder", 100, AtomicFile::ReadStatus::notRegular},
        {"big", 4095, AtomicFile::ReadStatus::tooLarge},
        {"big", 4096, AtomicFile::ReadStatus::ok},
    };
    for (const Case& c : cases) {
        const auto result = AtomicFile::readRegular(dir.path(c.name), c.limit);
        EXPECT_EQ(int(result.status), int(c.status)) << c.name << " limit " << c.limit;
        // read gives no reason: every status but ok must come out as an empty optional.
        EXPECT_EQ(AtomicFile::read(dir.path(c.name), c.limit).has_value(), c.status == AtomicFile::ReadStatus::ok)
            << c.name;
    }
    EXPECT_EQ(AtomicFile::readRegular(dir.path("plain")).data, QByteArray("hello"));
}

TEST(AtomicFile, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    // Synced or not, a write replaces the file whole.
    for (const auto write : {&AtomicFile::write, &AtomicFile::writeUnsynced}) {
        TempDir dir;
        const QByteArray path = dir.path("deep/er/settings.json");
        // Nothing has made "deep/er" yet, so this first write has to create both folders.
        ASSERT_TRUE(write(path, "one", 0600));
        ASSERT_TRUE(write(path, "two", 0640));
        EXPECT_EQ(readFile(path), QByteArray("two"));
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        // The mode of the second write counts: 0640 here, not the 0600 of the file it replaced.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(namesIn(dir.path("deep/er")), QList<QByteArray>{"settings.json"});
    }
}

TEST(AtomicFile, SetAsideKeepsEveryEarlierCopy) {
    TempDir dir;
    const QByteArray path = dir.writeFile("Pins.json", "garbage 1");
    const QByteArray first = AtomicFile::setAside(path);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readFile(first), QByteArray("garbage 1"));

    // The same name goes bad again, so a fixed name for the copy would overwrite the first one.
    dir.writeFile("Pins.json", "garbage 2");
    const QByteArray second = AtomicFile::setAside(path);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_EQ(readFile(first), QByteArray("garbage 1"));
    EXPECT_EQ(readFile(second), QByteArray("garbage 2"));
    EXPECT_TRUE(AtomicFile::setAside(dir.path("nothing")).isEmpty());
}

} // namespace
