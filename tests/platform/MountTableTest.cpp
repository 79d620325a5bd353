/*
 * Checks how mount table text becomes entries, how a path finds its entry, and how an entry tells
 * whether its volume ignores case. The parsing and lookup tests share one fixed sample, while
 * others read the table of the running system. One test forks a child that mounts and unmounts in
 * its own namespace and reports through its exit status. The case test builds a one-line table for
 * each file system.
 */
#include "platform/MountTable.h"
#include "platform/VolumeFacts.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// Lines follow Linux's mountinfo layout: mount id, parent id, device, root, mount point, mount
// options, optional fields, a lone dash, then type, source and super options. The last three lines
// fail for different reasons: too few fields, a device that isn't numeric, and no dash. Mount 43
// has 42 as its parent and the same mount point, so it lies on top of it.
const QByteArray kSample = QByteArrayLiteral(
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 8:17 / /media/me/My\\040Disk rw,nosuid,nodev,relatime shared:30 master:2 - vfat /dev/sdb1 "
    "rw,fmask=0022\n"
    "41 22 8:33 /sub /mnt/tab\\011and\\012line\\134 ro,relatime - ext4 /dev/sdc1 ro\n"
    "42 22 0:50 / /mnt/a rw - tmpfs tmpfs rw\n"
    "43 42 0:51 / /mnt/a rw - tmpfs other rw\n"
    "44 22 0:52 / /mnt/ab rw - tmpfs tmpfs rw\n"
    "garbage line\n"
    "45 22 x:1 / /bad rw - ext4 /dev/x rw\n"
    "46 22 0:53 / /nodash rw shared:4 ext4 /dev/y rw\n");

} // namespace

TEST(MountTable, ParsesFieldsAndDecodesEscapes) {
    const QList<MountEntry> table = MountTable::parse(kSample);
    ASSERT_EQ(table.size(), 7); // the three malformed lines are skipped
    const MountEntry& root = table.at(0);
    EXPECT_EQ(root.mountId, 22);
    EXPECT_EQ(root.parentId, 1);
    EXPECT_EQ(root.device, makedev(8, 2));
    EXPECT_EQ(root.mountPoint, "/");
    EXPECT_EQ(root.fsType, "ext4");
    EXPECT_EQ(root.source, "/dev/sda2");
    EXPECT_EQ(root.superOptions, "rw,errors=remount-ro");
    // The super options contain errors=remount-ro, whose ending must not be taken for the option
    // "ro".
    EXPECT_FALSE(root.isReadOnly());

    // Optional fields (shared:, master:) before the separator are skipped.
    EXPECT_EQ(table.at(2).mountPoint, "/media/me/My Disk");
    EXPECT_EQ(table.at(2).fsType, "vfat");
    // nosuid stands among the mount options and fmask=0022 among the super options, so hasOption
    // has to look in both. It compares whole options: "nosu" is only the start of one.
    EXPECT_TRUE(table.at(2).hasOption("nosuid"));
    EXPECT_TRUE(table.at(2).hasOption("fmask=0022"));
    EXPECT_FALSE(table.at(2).hasOption("nosu"));

    EXPECT_EQ(table.at(3).mountPoint, QByteArray("/mnt/tab\tand\nline\\"));
    EXPECT_EQ(table.at(3).root, "/sub");
    EXPECT_TRUE(table.at(3).isReadOnly());
}

TEST(MountTable, DecodeEscapes) {
    // A backslash and three octal digits stand for one byte: \040 is 4 * 8 = 32, a space, and \377
    // is 3 * 64 + 7 * 8 + 7 = 255. Sequences that don't fit come back unchanged.
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"plain", "plain"},     {"a\\040b", "a b"}, {"\\134", "\\"}, {"\\377x", QByteArray("\xff") + "x"},
        {"end\\04", "end\\04"}, // too short to be an escape
        {"\\08a", "\\08a"},     // 8 is not octal
    };
    for (const auto& c : cases)
        EXPECT_EQ(MountTable::decodeEscapes(c.in), c.out) << c.in.constData();
}

TEST(MountTable, EntryForPicksLongestMountPointAndLastMount) {
    const QList<MountEntry> table = MountTable::parse(kSample);
    // Mount points match by whole path components. "/mnt/abc" begins with the text of both /mnt/a
    // and /mnt/ab but lies under neither, so it falls to the root mount, 22.
    const struct {
        QByteArray path;
        int id;
    } cases[] = {
        {"/home/me/file", 22}, {"/", 22},
        {"/proc/self", 23},    {"/mnt/a/x", 43},  // the later mount over /mnt/a covers the earlier one
        {"/mnt/a", 43},        {"/mnt/ab/x", 44}, // not under /mnt/a
        {"/mnt/abc", 22},      {"/media/me/My Disk/doc.txt", 40},
    };
    for (const auto& c : cases) {
        const auto entry = MountTable::entryFor(table, c.path);
        ASSERT_TRUE(entry) << c.path.constData();
        EXPECT_EQ(entry->mountId, c.id) << c.path.constData();
    }
    // A relative path gets no entry, not even that of the root.
    EXPECT_FALSE(MountTable::entryFor(table, "relative/path"));
}

TEST(MountTable, ReadsThisSystem) {
    EXPECT_TRUE(MountTable::mountPoints().contains("/"));
    EXPECT_TRUE(MountTable::isMountPoint("/"));
    // A trailing slash makes no difference to the answer.
    EXPECT_TRUE(MountTable::isMountPoint("/proc/"));
    EXPECT_FALSE(MountTable::isMountPoint("/proc/self"));
    const auto proc = MountTable::entryFor("/proc/self/status");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->fsType, "proc");
    // A path that doesn't exist yet belongs to the mount of its nearest existing folder.
    const auto missing = MountTable::entryFor("/proc/no-such-entry/below");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->mountPoint, "/proc");
}

// The table follows the mounts as they change, in a process that read it
// before it forked and in a namespace of its own.
TEST(MountTable, ReadsFollowMountsAsTheyComeAndGo) {
    test::TempDir dir;
    const QByteArray point = dir.makeFolder("point");
    EXPECT_FALSE(MountTable::isMountPoint(point)); // read (and kept) before the fork
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Expectations that fail in the child would not reach the parent's results, so each check
        // sets its own bit in the exit status. Together they reach at most 31, clear of 77 and 78.
        // For example, 12 (4 + 8) means that neither lookup saw the new mount.
        int failures = MountTable::isMountPoint(point) ? 1 : 0;
        // The new namespace starts with the propagation settings of the old one. Making every
        // mount private before mounting keeps the tmpfs from spreading to the parent. Both calls
        // need privileges; without them the child exits with 77 and the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        if (MountTable::isMountPoint(point)) failures |= 2;
        if (::mount("kestrove-test", point.constData(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
        if (!MountTable::isMountPoint(point)) failures |= 4;
        // Nothing named "inside" exists, so the lookup has to climb to the mount point itself.
        const auto entry = MountTable::entryFor(point + "/inside");
        if (!entry || entry->fsType != "tmpfs" || entry->mountPoint != point) failures |= 8;
        // A failed unmount gets a status other than 77, so it fails the test instead of skipping
        // it.
        if (::umount(point.constData()) != 0) ::_exit(78);
        if (MountTable::isMountPoint(point)) failures |= 16;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's own table never saw the child's mount.
    EXPECT_FALSE(MountTable::isMountPoint(point));
}

// Linux volumes keep names exact; FAT, exFAT and HFS+ ignore case, NTFS only
// when mounted so.
TEST(VolumeFacts, OnlyCaselessVolumesIgnoreCase) {
    // Each text is what follows the dash: type, source and super options. The two ntfs3 cases
    // differ only in the nocase option.
    const std::pair<const char*, bool> cases[] = {
        {"ext4 /dev/sda1 rw", false},   {"btrfs /dev/sda1 rw", false},       {"xfs /dev/sda1 rw", false},
        {"tmpfs tmpfs rw", false},      {"vfat /dev/sdb1 rw", true},         {"exfat /dev/sdb1 rw", true},
        {"ntfs3 /dev/sdb1 rw", false},  {"ntfs3 /dev/sdb1 rw,nocase", true}, {"hfsplus /dev/sdb1 rw", true},
        {"fuse.sshfs host: rw", false},
    };
    for (const auto& [tail, ignores] : cases) {
        const QList<MountEntry> table =
            MountTable::parse(QByteArray("50 22 8:1 / /mnt/v rw - ") + tail + '\n');
        // Stops here if the line didn't parse, since first() must not be called on an empty list.
        ASSERT_EQ(table.size(), 1) << tail;
        EXPECT_EQ(VolumeFacts::ignoresCase(table.first()), ignores) << tail;
    }
}
