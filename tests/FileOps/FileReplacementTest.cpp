#include "FileOps/FileReplacement.h"
#include "FileOps/OperationError.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// The file "doc.txt" of a temporary folder, opened as a caller of the
// replacement opens it: its folder, its name, a descriptor and its status.
struct ReplacementFixture {
    TempDir dir;
    FileCalls::Descriptor folder;
    FileCalls::Descriptor file;
    FileReplacement::Target target;

    explicit ReplacementFixture(const QByteArray& contents = "old") {
        dir.writeFile("doc.txt", contents);
        open();
    }
    void open() {
        folder = FileCalls::Descriptor(FileCalls::openFolder(dir.path()));
        file = FileCalls::Descriptor(::openat(folder.get(), "doc.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        target = {folder.get(), "doc.txt", file.get(), {}};
        ASSERT_EQ(::fstat(file.get(), &target.status), 0);
    }
    // Another program saves a newer version: a new file renamed over the name.
    void saveNewer(const QByteArray& contents) const {
        dir.writeFile("newer.tmp", contents);
        ASSERT_EQ(::rename(dir.path("newer.tmp").constData(), dir.path("doc.txt").constData()), 0);
    }
    QList<QByteArray> names() const { return test::namesIn(dir.path()); }
};

TEST(FileReplacement, TheNewFileKeepsModeAttributesAndDatesAndTheOldOneWaitsBesideIt) {
    ReplacementFixture f;
    ASSERT_EQ(::chmod(f.dir.path("doc.txt").constData(), 0640), 0);
    const bool attributes = ExtendedAttributes::set(f.dir.path("doc.txt"), "user.xdg.tags", "Red");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.dir.path("doc.txt").constData(), old, 0), 0);
    f.open();

    const FileReplacement::Replaced replaced = FileReplacement::replace(f.target, "new contents");
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("new contents"));
    struct ::stat now {};
    ASSERT_EQ(::lstat(f.dir.path("doc.txt").constData(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(now.st_ino, replaced.status.st_ino);
    if (attributes) EXPECT_EQ(ExtendedAttributes::get(f.dir.path("doc.txt"), "user.xdg.tags"), QByteArray("Red"));
    // The old file, untouched, under the temporary name until the caller decides.
    EXPECT_TRUE(replaced.oldName.startsWith(".kestrove-replace-"));
    EXPECT_EQ(test::readFile(f.dir.path(replaced.oldName)), QByteArray("old"));
    EXPECT_TRUE(FileReplacement::discardOld(f.target, replaced));
    EXPECT_EQ(f.names(), QList<QByteArray>{"doc.txt"});
}

TEST(FileReplacement, RestoringPutsTheOldFileBackOnlyOverTheNewOne) {
    ReplacementFixture f;
    const FileReplacement::Replaced replaced = FileReplacement::replace(f.target, "new");
    EXPECT_TRUE(FileReplacement::restoreOld(f.target, replaced));
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("old"));
    EXPECT_EQ(f.names(), QList<QByteArray>{"doc.txt"});

    // Once something else holds the name, the old file stays where it is.
    f.open();
    const FileReplacement::Replaced again = FileReplacement::replace(f.target, "new");
    f.saveNewer("newest");
    EXPECT_FALSE(FileReplacement::restoreOld(f.target, again));
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("newest"));
    EXPECT_EQ(test::readFile(f.dir.path(again.oldName)), QByteArray("old"));
}

// A newer version saved by another program while the replacement runs is
// never overwritten nor moved away, whether it lands before the name is
// checked or between the check and the swap; nothing is left behind.
TEST(FileReplacement, ANewerFileWrittenMeanwhileIsKept) {
    for (const bool betweenCheckAndSwap : {false, true}) {
        ReplacementFixture f;
        FileReplacement::Options options;
        if (betweenCheckAndSwap)
            options.beforeExchange = [&] { f.saveNewer("newer"); };
        else
            f.saveNewer("newer");
        try {
            FileReplacement::replace(f.target, "stale edit", options);
            ADD_FAILURE() << "replaced a newer file, between check and swap: " << betweenCheckAndSwap;
        } catch (const OperationError& error) {
            EXPECT_EQ(error.errorNumber(), EBUSY);
        }
        EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("newer")) << betweenCheckAndSwap;
        EXPECT_EQ(f.names(), QList<QByteArray>{"doc.txt"}) << betweenCheckAndSwap;
    }
}

TEST(FileReplacement, ContentsFromAnotherFileAndFailuresLeaveTheTargetAlone) {
    ReplacementFixture f;
    const QByteArray source = f.dir.writeFile("scratch/doc.txt", "from scratch");
    FileCalls::Descriptor from(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    FileReplacement::Options options;
    options.keepDates = false;
    const FileReplacement::Replaced replaced = FileReplacement::replaceFromFile(f.target, from.get(), options);
    EXPECT_EQ(test::readFile(f.dir.path("doc.txt")), QByteArray("from scratch"));
    EXPECT_TRUE(FileReplacement::discardOld(f.target, replaced));

    // A target that is gone: the error, and nothing made.
    f.open();
    ASSERT_EQ(::unlink(f.dir.path("doc.txt").constData()), 0);
    EXPECT_THROW(FileReplacement::replace(f.target, "x"), OperationError);
    EXPECT_EQ(f.names(), QList<QByteArray>{"scratch"});
}

} // namespace
