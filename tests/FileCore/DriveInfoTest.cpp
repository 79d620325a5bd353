/*
 * Checks the way from UDisks2 properties and a mount entry to the facts about a drive. select
 * finds the device behind a mount, describe flattens its properties into a map of keys, and parse
 * turns that map into a DriveInfo. parse is first tested alone on hand-written maps, then the
 * three steps run together on recorded properties. The last test calls read on the machine it runs
 * on, so it expects only what holds with or without the service.
 */
#include "FileCore/DriveInfo.h"

#include "platform/MountTable.h"
#include "tests/common/TestSupport.h"

#include <QByteArrayList>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

using namespace kestrove;
using Health = DriveInfo::Health;

namespace {

// Each value keeps the type it is written with, such as int, qulonglong or QByteArray. That
// matters because parse passes over values of the wrong type. A repeated key would keep its last
// value.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items) {
    QVariantMap m;
    for (const auto& [k, v] : items)
        m.insert(k, v);
    return m;
}

MountEntry mount(const QByteArray& source, uint64_t device, const QByteArray& point, const QByteArray& type) {
    MountEntry e;
    e.source = source;
    e.device = device;
    e.mountPoint = point;
    e.fsType = type;
    return e;
}

// What UDisks2 reported on a laptop with an NVMe disk (LUKS-encrypted root)
// and a USB stick, trimmed to the properties that matter.
UDisks::Objects recordedMachine() {
    // Object paths serve both as keys and as values: Drive and CryptoBackingDevice name other
    // objects by their full path, so a path changed in one place must be changed in the other. A
    // value of "/" means there is no such object.
    const QString ud = QStringLiteral("/org/freedesktop/UDisks2/");
    UDisks::Objects o;
    // ConnectionBus is empty here although "NVMe" is expected, so the bus name can't come from
    // that property. The spaces after the model must be trimmed, and an empty list of critical
    // warnings counts as verified health.
    o[ud + "drives/Samsung_SSD_980"] = {
        {UDisks::driveInterface, map({{"Vendor", ""},
                                      {"Model", "Samsung SSD 980 1TB  "},
                                      {"Id", "Samsung-SSD-980-1TB-S64"},
                                      {"ConnectionBus", ""},
                                      {"Removable", false},
                                      {"Ejectable", false},
                                      {"RotationRate", -1},
                                      {"Size", qulonglong(1000204886016)}})},
        {UDisks::nvmeInterface,
         map({{"SmartUpdated", qulonglong(1700000000)}, {"SmartCriticalWarning", QStringList()}})}};
    // The link between the root file system and its disk: dm-0 names this partition as its backing
    // device, and this partition names the drive.
    o[ud + "block_devices/nvme0n1p3"] = {
        {UDisks::blockInterface, map({{"Device", QByteArray("/dev/nvme0n1p3")},
                                      {"DeviceNumber", qulonglong(makedev(259, 3))},
                                      {"Drive", ud + "drives/Samsung_SSD_980"},
                                      {"IdType", "crypto_LUKS"},
                                      {"CryptoBackingDevice", "/"},
                                      {"Size", qulonglong(990000000000)}})}};
    // The unlocked device has no drive of its own. Its size also differs from the partition's and
    // the disk's, so the expected 989000000000 shows that the size is taken from the mounted
    // device.
    o[ud + "block_devices/dm_2d0"] = {
        {UDisks::blockInterface,
         map({{"Device", QByteArray("/dev/dm-0")},
              {"DeviceNumber", qulonglong(makedev(254, 0))},
              {"Symlinks",
               QVariant::fromValue(QByteArrayList{"/dev/mapper/luks-1234", "/dev/disk/by-id/dm-name-luks"})},
              {"Drive", "/"},
              {"IdType", "ext4"},
              {"CryptoBackingDevice", ud + "block_devices/nvme0n1p3"},
              {"HintSystem", true},
              {"Size", qulonglong(989000000000)}})},
        {UDisks::filesystemInterface, map({{"MountPoints", QVariant::fromValue(QByteArrayList{"/"})}})}};
    // Has no SMART interface at all, which must give unknown health and not a failure. The bus is
    // in small letters here and expected as "USB".
    o[ud + "drives/SanDisk_Cruzer"] = {{UDisks::driveInterface, map({{"Vendor", "SanDisk"},
                                                                     {"Model", "Cruzer Blade"},
                                                                     {"ConnectionBus", "usb"},
                                                                     {"Removable", true},
                                                                     {"Ejectable", true},
                                                                     {"RotationRate", 0},
                                                                     {"Size", qulonglong(16008609792)}})}};
    o[ud + "block_devices/sdb1"] = {
        {UDisks::blockInterface, map({{"Device", QByteArray("/dev/sdb1")},
                                      {"DeviceNumber", qulonglong(makedev(8, 17))},
                                      {"Drive", ud + "drives/SanDisk_Cruzer"},
                                      {"IdType", "vfat"},
                                      {"CryptoBackingDevice", "/"},
                                      {"HintSystem", false},
                                      {"Size", qulonglong(16000000000)}})}};
    // Failing has to win although SMART is supported, enabled and up to date. The bus is empty
    // again, and "SATA" is expected for a drive with the ATA interface.
    o[ud + "drives/WDC_WD10"] = {{UDisks::driveInterface, map({{"Vendor", "WDC"},
                                                               {"Model", "WD10EZEX"},
                                                               {"ConnectionBus", ""},
                                                               {"Removable", false},
                                                               {"Ejectable", false},
                                                               {"RotationRate", 7200}})},
                                 {UDisks::ataInterface, map({{"SmartSupported", true},
                                                             {"SmartEnabled", true},
                                                             {"SmartUpdated", qulonglong(1700000000)},
                                                             {"SmartFailing", true}})}};
    // Leaves out CryptoBackingDevice, HintSystem and Size, so missing properties are covered too;
    // the disk must still come out as internal.
    o[ud + "block_devices/sda1"] = {{UDisks::blockInterface, map({{"Device", QByteArray("/dev/sda1")},
                                                                  {"DeviceNumber", qulonglong(makedev(8, 1))},
                                                                  {"Drive", ud + "drives/WDC_WD10"},
                                                                  {"IdType", "ext4"}})}};
    return o;
}

} // namespace

TEST(DriveInfo, ParsesADescription) {
    // Where two keys can supply one fact, the second row gives them different values to show which
    // wins: TotalSize 100 over Size 200, APFSContainerFree 7 over FreeSpace 8, FileVault false
    // over Encrypted true. A false that is present is therefore an answer. In the last row the
    // first key has the wrong type, as with FileVault 1, and the second key is used. Sizes may
    // arrive as int, 64-bit or floating-point numbers.
    const struct {
        const char* what;
        QVariantMap description;
        DriveInfo expected;
    } cases[] = {
        {"empty", {}, DriveInfo{}},
        {"all first keys",
         map({{"DeviceIdentifier", "sda1"},
              {"MediaName", "  Disk \t"},
              {"IORegistryEntryName", "other"},
              {"BusProtocol", "SATA"},
              {"Internal", true},
              {"SolidState", true},
              {"FilesystemName", "ext4"},
              {"FilesystemUserVisibleName", "Ext4"},
              {"SMARTStatus", "Verified"},
              {"TotalSize", qlonglong(100)},
              {"Size", qlonglong(200)},
              {"APFSContainerFree", 7},
              {"FreeSpace", 8},
              {"FileVault", false},
              {"Encrypted", true}}),
         DriveInfo{"sda1", "Disk", "SATA", true, true, "ext4", Health::verified, 100, 7, false}},
        {"fallback keys",
         map({{"IORegistryEntryName", " Reg "},
              {"FilesystemUserVisibleName", "Ext4"},
              {"Size", 200.0},
              {"FreeSpace", qulonglong(9)},
              {"Encrypted", true}}),
         DriveInfo{"", "Reg", "", false, false, "Ext4", Health::unknown, 200, 9, true}},
        {"mistyped keys fall through",
         map({{"MediaName", 5},
              {"IORegistryEntryName", "Reg"},
              {"Internal", "yes"},
              {"TotalSize", "big"},
              {"Size", 3},
              {"FileVault", 1},
              {"Encrypted", true},
              {"DeviceIdentifier", QByteArray("sda")}}),
         DriveInfo{"", "Reg", "", false, false, "", Health::unknown, 3, 0, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveInfo::parse(c.description), c.expected) << c.what;
}

TEST(DriveInfo, HealthAndVerdict) {
    // "Verified" must match exactly, so "verified" is unknown, while a failure is recognised
    // inside a longer text and in capitals: "About to FAIL" is failing. Text that says neither,
    // and values that aren't text, are unknown.
    const struct {
        QVariant status;
        Health expected;
    } cases[] = {
        {"Verified", Health::verified},     {"Failing", Health::failing},
        {"About to FAIL", Health::failing}, {"verified", Health::unknown},
        {"Not Supported", Health::unknown}, {"", Health::unknown},
        {QVariant(), Health::unknown},      {42, Health::unknown},
    };
    for (const auto& c : cases) {
        QVariantMap d;
        // An invalid QVariant in the table stands for a missing key, so it is left out of the map
        // and not inserted as a value.
        if (c.status.isValid()) d.insert(QStringLiteral("SMARTStatus"), c.status);
        EXPECT_EQ(DriveInfo::parse(d).health, c.expected) << qPrintable(c.status.toString());
    }
    EXPECT_EQ(DriveInfo::toString(Health::unknown), QStringLiteral("Not reported"));
    EXPECT_EQ(DriveInfo::toString(Health::failing), QStringLiteral("Failing"));
}

TEST(DriveInfo, FactsFromRecordedUDisksProperties) {
    const UDisks::Objects objects = recordedMachine();
    // Runs the three steps in order and stops when select finds no device, since describe needs
    // one. Free space is passed in separately, which lets each case use a fixed number.
    auto factsOf = [&](const MountEntry& m, int64_t free) -> std::optional<DriveInfo> {
        const auto device = DriveInfo::select(objects, m);
        if (!device) return std::nullopt;
        return DriveInfo::parse(DriveInfo::describe(*device, m, free));
    };

    // The encrypted root: found by device number, drive taken from the encrypted partition.
    const auto root = factsOf(mount("/dev/mapper/luks-1234", makedev(254, 0), "/", "ext4"), 5000);
    // Asserted, not merely expected, because the next check dereferences the optional.
    ASSERT_TRUE(root);
    // The name, the bus and the health come from the drive two steps away, the size from dm-0, and
    // the free space from the caller. A RotationRate of -1 does not count as solid state, whereas
    // the stick's 0 does.
    EXPECT_EQ(*root, (DriveInfo{"dm-0", "Samsung SSD 980 1TB", "NVMe", true, false, "ext4", Health::verified,
                                989000000000, 5000, true}));

    // The USB stick, found by its device path (a btrfs-style anonymous device number).
    const auto stick = factsOf(mount("/dev/sdb1", makedev(0, 44), "/media/me/STICK", "vfat"), 12);
    ASSERT_TRUE(stick);
    // Device number 0:44 matches no object, so only the path /dev/sdb1 can lead to the stick.
    // Vendor and model are joined with a space.
    EXPECT_EQ(*stick, (DriveInfo{"sdb1", "SanDisk Cruzer Blade", "USB", false, true, "vfat", Health::unknown,
                                 16000000000, 12, false}));

    // A spinning SATA disk whose SMART data says it is failing; found by a device link.
    const auto hdd = factsOf(mount("/dev/sda1", makedev(8, 1), "/data", "ext4"), 1);
    ASSERT_TRUE(hdd);
    EXPECT_EQ(hdd->protocolName, QStringLiteral("SATA"));
    EXPECT_FALSE(hdd->isSolidState);
    EXPECT_TRUE(hdd->isInternal);
    EXPECT_EQ(hdd->health, Health::failing);
    EXPECT_EQ(hdd->mediaName, QStringLiteral("WDC WD10EZEX"));

    // Mounts UDisks2 doesn't know (tmpfs, a network share) give no facts.
    EXPECT_FALSE(DriveInfo::select(objects, mount("tmpfs", makedev(0, 30), "/tmp", "tmpfs")));
    EXPECT_FALSE(DriveInfo::select(objects, mount("server:/share", makedev(0, 55), "/net", "nfs4")));
}

TEST(DriveInfo, ReadWithoutUDisksGivesNoFactsAndNoError) {
    // Where UDisks2 runs this reads real facts; anywhere else it gives none.
    const auto info = DriveInfo::read(QUrl(QStringLiteral("file:///")));
    // The other facts depend on the machine, so only the file system is checked, and only when
    // there are facts.
    if (info) {
        EXPECT_FALSE(info->fileSystem.isEmpty());
    }
    // A URL that isn't a local file has no mount to look up, with or without the service.
    EXPECT_FALSE(DriveInfo::read(QUrl(QStringLiteral("https://example.com/"))));
}
