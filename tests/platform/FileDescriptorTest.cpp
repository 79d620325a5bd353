/*
 * Moves a file over an existing or new target on another file system, where a plain rename can't
 * work and the content has to be copied. The tests check what is left on both sides afterwards:
 * content, mode, temporary names and the source. They need /dev/shm to be a separate volume and
 * are skipped without it.
 */
#include "platform/FileDescriptor.h"

#include "common/TestSupport.h"
#include "platform/TemporaryNames.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using test::exists;
using test::namesIn;
using test::readFile;

namespace {

// Returns the path it was given, so a file can be created and named in one statement. A failed
// write is reported but doesn't end the test.
QByteArray writeAt(const QByteArray& path, const QByteArray& content) {
    FileDescriptor file = FileDescriptor::openForWriting(path, true, false, 0644);
    EXPECT_TRUE(file.isOpen() && file.writeAll(content.constData(), content.size())) << path.constData();
    return path;
}

// Uses lstat so that a link left at the path would show its own mode, not its target's. The mask
// keeps the permission, set-id and sticky bits.
mode_t modeOf(const QByteArray& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.constData(), &st), 0) << path.constData();
    return st.st_mode & 07777;
}

} // namespace

TEST(FileDescriptorMoveReplacing, AcrossFileSystemsKeepsTheModeAndFollowsNoPlantedLink) {
    test::TempDir dir;
    test::OtherVolumeDir shm;
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    const QByteArray source = dir.writeFile("download", "fresh");
    ::chmod(source.constData(), 0640);
    const QByteArray target = writeAt(shm.path("file.txt"), "stale");
    // A link planted where a fixed temporary name would be, pointing at a victim.
    const QByteArray victim = writeAt(shm.path("victim"), "untouched");
    ASSERT_EQ(::symlink(victim.constData(), (target + ".kestrove-move").constData()), 0);

    int error = 0;
    ASSERT_TRUE(FileDescriptor::moveReplacing(source, target, &error)) << ::strerror(error);
    EXPECT_EQ(readFile(target), "fresh");
    // The stale target was created with 0644 at most, so 0640 can only have come from the source.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_FALSE(exists(source));
    for (const QByteArray& name : namesIn(shm.path()))
        EXPECT_FALSE(name.startsWith(TemporaryNames::partialPrefix)) << name.constData();
}

TEST(FileDescriptorMoveReplacing, ASourceThatCanNotBeRemovedIsAFailure) {
    test::TempDir dir;
    // Open to everyone, so the other user can create the target and only removing the source
    // fails.
    test::OtherVolumeDir shm(0777);
    if (!shm.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    ::chmod(dir.path().constData(), 0755);
    const QByteArray source = dir.writeFile("locked/download", "fresh");
    ::chmod(source.constData(), 0644);
    ::chmod(dir.path("locked").constData(), 0555); // the user can't remove entries
    const QByteArray target = shm.path("file.txt");
    // Runs as an unprivileged user because root would ignore the folder's 0555 mode. The result
    // tells the outcomes apart: 0 for the expected EACCES, 1 for a move that claimed success, 2
    // for another error.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        int error = 0;
        if (FileDescriptor::moveReplacing(source, target, &error)) return 1;
        return error == EACCES ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(source), "fresh");
    ::chmod(dir.path("locked").constData(), 0755);
}
