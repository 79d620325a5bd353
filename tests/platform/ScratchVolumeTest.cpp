#include "platform/ScratchVolume.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include "common/TestSupport.h"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

bool scratchPathExists(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QByteArray scratchBase(const test::TempDir& dir) {
    return dir.path();
}

} // namespace

// A volume made for a run is mounted where it says, holds files, and leaves
// nothing behind (image, mount point, mount) once detached and the run ends.
TEST(ScratchVolume, MakesMountsAndRemovesEverything) {
    test::TempDir base;
    QString why;
    std::unique_ptr<ScratchVolume::Run> run = ScratchVolume::startRun(scratchBase(base), &why);
    ASSERT_TRUE(run) << why.toStdString();
    const QByteArray folder = run->folder();
    EXPECT_TRUE(FileUrl::lastPathComponent(folder).startsWith(ScratchVolume::prefix));

    std::unique_ptr<ScratchVolume> volume = ScratchVolume::make(*run, ScratchVolume::Format::ext4, &why);
    if (!volume) GTEST_SKIP() << "no ext4 volume can be made here: " << why.toStdString();
    const QByteArray point = volume->mountPoint();
    EXPECT_TRUE(MountTable::isMountPoint(point));
    const QByteArray file = FileUrl::joinPath(point, "probe");
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    volume->detach();
    EXPECT_FALSE(MountTable::isMountPoint(point));
    EXPECT_FALSE(scratchPathExists(point));
    run.reset();
    EXPECT_FALSE(scratchPathExists(folder));
}

// What a killed run left (its lock freed by the kernel when the process
// ended) is unmounted and removed by the next run; a live run's folder and
// anything without the prefix are kept.
TEST(ScratchVolume, CleansUpAfterAKilledRunOnly) {
    test::TempDir base;
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The run that gets killed: a folder, a mounted volume, no clean-up.
        ::close(channel[0]);
        QString why;
        std::unique_ptr<ScratchVolume::Run> run = ScratchVolume::startRun(scratchBase(base), &why);
        QByteArray report;
        if (run) {
            std::unique_ptr<ScratchVolume> volume =
                ScratchVolume::make(*run, ScratchVolume::Format::ext4, &why);
            report = run->folder() + '\n' + (volume ? volume->mountPoint() : QByteArray());
            volume.release();
            run.release();
        }
        (void)!::write(channel[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QList<QByteArray> lines = report.split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QByteArray stale = lines[0];
    const QByteArray point = lines[1];
    ASSERT_TRUE(scratchPathExists(stale));
    if (!point.isEmpty()) {
        EXPECT_TRUE(MountTable::isMountPoint(point));
    }

    QString why;
    std::unique_ptr<ScratchVolume::Run> live = ScratchVolume::startRun(scratchBase(base), &why);
    ASSERT_TRUE(live) << why.toStdString();
    const QByteArray other = FileUrl::joinPath(scratchBase(base), "kestrove-other");
    ASSERT_EQ(::mkdir(other.constData(), 0700), 0);

    EXPECT_EQ(ScratchVolume::cleanStale(scratchBase(base)), 1);
    EXPECT_FALSE(scratchPathExists(stale));
    if (!point.isEmpty()) {
        EXPECT_FALSE(MountTable::isMountPoint(point));
    }
    EXPECT_TRUE(scratchPathExists(live->folder()));
    EXPECT_TRUE(scratchPathExists(other));
}
