/*
 * Checks which processes keep a volume busy and how mounts coming and going are reported. The
 * process lookup is tried on this process and a forked child, and on folders that don't exist.
 * Volumes are told apart by device number, first by comparing prepared mount tables and then with
 * a real tmpfs mount where privileges allow it. That last test runs the event loop, because the
 * observer's signals arrive through it.
 */
#include "platform/VolumeUsers.h"
#include "common/TestSupport.h"
#include "platform/MountObserver.h"

#include <QCoreApplication>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Both halves are hexadecimal: "103:0a" is major 259, minor 10. A field with a missing half or
// other characters gives 0, the same as "00:00", so 0 cannot stand for a real device.
TEST(VolumeUsers, DevicesOfTheMapsFile) {
    const struct {
        const char* field;
        uint64_t device;
    } cases[] = {
        {"08:01", makedev(8, 1)},
        {"103:0a", makedev(0x103, 0xa)},
        {"00:00", makedev(0, 0)},
        {"08", 0},
        {":01", 0},
        {"08:", 0},
        {"zz:01", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeUsers::deviceFromMaps(c.field), c.device) << c.field;
}

// This process uses the volume through an open file, the child through its working folder alone.
// The volume is the one that holds the temporary folder, so other processes may be listed too and
// the test looks just for these two.
TEST(VolumeUsers, OpenFilesAndWorkingFoldersCountOnceEach) {
    TempDir temp;
    const QByteArray file = temp.writeFile("held.txt", "x");
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A child whose working folder is on the volume, doing nothing else there.
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit leaves the child at once, without running the exit handlers it shares with the
        // parent's test run.
        if (::chdir(temp.path().constData()) != 0) _exit(1);
        ::close(fd);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(1);
    }
    ASSERT_GT(child, 0);
    // Until the child runs sleep from its new working folder.
    QList<VolumeUsers::Process> users;
    // Up to 500 tries 10 ms apart, about five seconds. Until exec the child still carries the test
    // program's name, so the name "sleep" shows that it has got past chdir.
    for (int i = 0; i < 500; ++i) {
        users = VolumeUsers::usingVolume(temp.path());
        if (VolumeUsers::commands(users).contains(QStringLiteral("sleep"))) break;
        ::usleep(10000);
    }
    const QList<pid_t> pids = VolumeUsers::pids(users);
    EXPECT_TRUE(pids.contains(::getpid()));
    EXPECT_TRUE(pids.contains(child));
    // The process may touch the volume in several ways, with its open file and perhaps its working
    // folder, but is listed once.
    EXPECT_EQ(pids.count(::getpid()), 1);
    EXPECT_TRUE(VolumeUsers::commands(users).contains(QStringLiteral("sleep")));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fd);
}

TEST(VolumeUsers, AnUnreadableProcFolderGivesNoUsers) {
    EXPECT_TRUE(VolumeUsers::onDevice(1, "/nonexistent-proc").isEmpty());
    EXPECT_TRUE(VolumeUsers::usingVolume("/nonexistent-volume").isEmpty());
}

// Fills in just the device and the mount point; the other fields keep their defaults and so
// compare equal.
MountEntry mount(uint64_t device, const char* point) {
    MountEntry e;
    e.device = device;
    e.mountPoint = point;
    return e;
}

TEST(MountObserver, VolumesAreKnownByTheirDevice) {
    const MountEntry root = mount(1, "/");
    const MountEntry usb = mount(7, "/media/me/USB");
    const MountEntry usbBind = mount(7, "/srv/usb");
    const MountEntry card = mount(9, "/media/me/CARD");
    struct Case {
        const char* what;
        QList<MountEntry> before, after;
        MountObserver::Changes changes;
    };
    // In the expected changes the first list holds volumes that came, the second those that went.
    // USB and its bind mount share device 7, so a volume goes only when the last mount with that
    // device does.
    const Case cases[] = {
        {"a drive comes", {root}, {root, usb}, {{usb}, {}}},
        {"it goes", {root, usb}, {root}, {{}, {usb}}},
        {"a bind mount of a known drive is not a new volume", {root, usb}, {root, usb, usbBind}, {}},
        {"both mounts of one drive come: one volume", {root}, {root, usb, usbBind}, {{usb}, {}}},
        {"the first mount goes, the bind mount stays", {root, usb, usbBind}, {root, usbBind}, {}},
        {"one comes as another goes", {root, usb}, {root, card}, {{card}, {usb}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MountObserver::diff(c.before, c.after), c.changes) << c.what;
}

} // namespace

namespace {

TEST(MountObserver, TheKernelsSignalReportsAMountOnce) {
    TempDir temp;
    const QByteArray point = temp.makeFolder("point");
    // Fetched before mounting: an observer first created afterwards would already find the mount
    // in its table and have nothing to report.
    MountObserver& observer = MountObserver::shared(); // knows the table before the mount
    if (!runningAsRoot() || ::mount("kestrove-test", point.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting needs privileges here";
    QList<QByteArray> mounted;
    int unmounted = 0;
    // Other tests mount and unmount their own small disks meanwhile: only this
    // mount's signals count.
    const auto a = QObject::connect(&observer, &MountObserver::volumeMounted, [&](const MountEntry& e) {
        if (e.mountPoint == point) mounted.append(e.mountPoint);
    });
    const auto b = QObject::connect(&observer, &MountObserver::volumeUnmounted, [&](const MountEntry& e) {
        if (e.mountPoint == point) ++unmounted;
    });
    // Ends as soon as the condition holds, or after 500 rounds of at most about 10 ms, so a
    // missing signal fails the checks below and does not hang the test.
    const auto spin = [](const std::function<bool()>& until) {
        for (int i = 0; i < 500 && !until(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    spin([&] { return !mounted.isEmpty(); });
    EXPECT_EQ(mounted, QList<QByteArray>{point});
    ASSERT_EQ(::umount(point.constData()), 0);
    spin([&] { return unmounted > 0; });
    EXPECT_EQ(unmounted, 1);
    EXPECT_EQ(mounted.size(), 1);
    // The observer is shared and outlives this test, while the connected lambdas refer to its
    // local variables.
    QObject::disconnect(a);
    QObject::disconnect(b);
}

} // namespace
