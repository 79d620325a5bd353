#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/CaseRename.h"

#include "FileOps/Journal/OperationJournal.h"
#include "common/TestSupport.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <algorithm>

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using test::exists;
using test::readFile;

namespace {
using test::namesIn;

// Makes renameat2(RENAME_NOREPLACE) answer EINVAL, as file systems without
// the flag do, for the life of the object.
struct NoExclusiveRename {
    NoExclusiveRename() {
        FileCalls::setFaultHook([](FileCalls::Call call, const char*) {
            return call == FileCalls::Call::renameNoReplace ? EINVAL : 0;
        });
    }
    ~NoExclusiveRename() { FileCalls::setFaultHook({}); }
};

} // namespace

TEST(ExclusiveRename, NeverReplacesAnExistingItem) {
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "renameat2" : "fallback");
        std::optional<NoExclusiveRename> fallback;
        if (!supported) fallback.emplace();
        test::TempDir dir;
        const QByteArray a = dir.writeFile("a", "A");
        const QByteArray b = dir.writeFile("b", "B");
        dir.makeFolder("f/inner");
        dir.makeFolder("g");

        errno = 0;
        EXPECT_EQ(renameExclusive(a, b), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readFile(a), "A");
        EXPECT_EQ(readFile(b), "B");

        // A folder onto a folder, and a file onto a dangling link.
        EXPECT_EQ(renameExclusive(dir.path("f"), dir.path("g")), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(exists(dir.path("f/inner")));
        dir.makeSymlink("dangling", "nowhere");
        EXPECT_EQ(renameExclusive(a, dir.path("dangling")), -1);
        EXPECT_EQ(errno, EEXIST);

        // Free names: files and folders move.
        EXPECT_EQ(renameExclusive(a, dir.path("c")), 0);
        EXPECT_FALSE(exists(a));
        EXPECT_EQ(readFile(dir.path("c")), "A");
        EXPECT_EQ(renameExclusive(dir.path("f"), dir.path("h")), 0);
        EXPECT_TRUE(exists(dir.path("h/inner")));

        // A missing source keeps its own error.
        EXPECT_EQ(renameExclusive(dir.path("missing"), dir.path("x")), -1);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST(ExclusiveRename, AcrossFileSystemsFailsWithExdev) {
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(test::runFolder().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    test::TempDir dir;
    const QByteArray file = dir.writeFile("file", "x");
    const QByteArray target = "/dev/shm/kestrove-exdev-" + QByteArray::number(::getpid());
    EXPECT_EQ(renameExclusive(file, target), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(readFile(file), "x");
    EXPECT_FALSE(exists(target));
}

TEST(ExclusiveRename, CaseChangeNeverReplacesAnotherItem) {
    // On a case-sensitive file system "Notes" is another item: it must stay.
    test::TempDir dir;
    const QByteArray lower = dir.writeFile("notes", "lower");
    const QByteArray upper = dir.writeFile("Notes", "upper");
    EXPECT_EQ(renameChangingCase(lower, upper), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(lower), "lower");
    EXPECT_EQ(readFile(upper), "upper");

    // A free spelling is a plain exclusive rename.
    EXPECT_EQ(renameChangingCase(lower, dir.path("NOTES")), 0);
    EXPECT_EQ(readFile(dir.path("NOTES")), "lower");
    EXPECT_FALSE(exists(lower));
}

namespace {} // namespace

TEST(ExclusiveRename, CaseChangeOfTheSameItemGoesThroughATemporaryName) {
    // A case-insensitive file system finds the item under both spellings. It
    // is simulated with a second hard link "DOC" that goes away as soon as the
    // item leaves its name, which is what such a file system shows.
    test::TempDir dir;
    const QByteArray a = dir.writeFile("doc", "content");
    const QByteArray alias = dir.path("DOC");
    ASSERT_EQ(::link(a.constData(), alias.constData()), 0);
    OperationJournal::setDirectory(dir.url("Journal", true));
    QList<QByteArray> destinations;
    QList<QByteArray> journalAtTemporary;
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* to) {
        if (call != FileCalls::Call::renameNoReplace) return 0;
        destinations.append(QByteArray(to));
        if (QByteArray(to).contains(TemporaryNames::renamePrefix)) {
            journalAtTemporary = namesIn(dir.path("Journal"));
            ::unlink(alias.constData());
        }
        return 0;
    });
    const int rc = renameChangingCase(a, alias);
    FileCalls::setFaultHook({});
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(destinations.size(), 3); // the exclusive try, then the two steps
    EXPECT_EQ(readFile(alias), "content");
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"DOC", "Journal"}));
    // The temporary name was on record before it was made, and the record
    // went when the rename was done.
    ASSERT_EQ(journalAtTemporary.size(), 1);
    const QByteArray id = journalAtTemporary.first().chopped(5);
    EXPECT_TRUE(FileUrl::lastPathComponent(destinations[1]).startsWith(".kestrove-rename-" + id + '-'))
        << destinations[1].constData();
    EXPECT_TRUE(namesIn(dir.path("Journal")).isEmpty());
    OperationJournal::setDirectory(std::nullopt);
}

TEST(ExclusiveRename, CaseChangeOntoAHardLinkPutsTheItemBack) {
    // Two names of one inode on a case-sensitive file system: the new
    // spelling really is taken, so nothing changes and no temporary remains.
    test::TempDir dir;
    const QByteArray a = dir.writeFile("doc", "content");
    ASSERT_EQ(::link(a.constData(), dir.path("DOC").constData()), 0);
    EXPECT_EQ(renameChangingCase(a, dir.path("DOC")), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"DOC", "doc"}));
}
