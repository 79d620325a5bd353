// Opening a disk image through UDisks2, against a stand-in for the disk
// service on the test's private session bus.
#include "platform/DiskImageMount.h"

#include "common/FakeDiskService.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A small image file in the folder that starts as an ISO 9660 one does; empty when it can't be written.
QByteArray isoImage(const QTemporaryDir& dir) {
    // The name goes from QString to bytes and back because attach takes the image path as bytes,
    // while QFile wants a QString.
    const QByteArray image = QFile::encodeName(dir.filePath(QStringLiteral("disk.iso")));
    QFile file(QFile::decodeName(image));
    // The text is exactly eight bytes, the five of CD001 plus three dots, so any other count means
    // a failed or short write and gives the empty array that the tests assert against. The QFile
    // is destroyed on return, which flushes and closes it, so the bytes are in the file before
    // attach opens it.
    if (!file.open(QIODevice::WriteOnly) || file.write("CD001...") != 8) return {};
    return image;
}

TEST(DiskImageMount, AttachesReadOnlyMountsTheVolumeAndLetsTheDeviceClearItself) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    QTemporaryDir dir;
    const QByteArray image = isoImage(dir);
    ASSERT_FALSE(image.isEmpty());
    struct Case {
        const char* name;
        ImageHolds holds;
        const char* refusal; // LoopSetup's error, or null
        DiskImageMount::Failure expected;
        // Compared as a whole list, so an extra call, a missing one or a changed order fails. The
        // setup call isn't recorded here: the locked case expects an empty list, yet still finds
        // the image's first bytes in imageStart.
        QStringList calls;
    };
    const QString p1 = QStringLiteral("Mount ") + loopPath + QStringLiteral("p1");
    const QString p2 = QStringLiteral("Mount ") + loopPath + QStringLiteral("p2");
    const Case cases[] = {
        {"one volume",
         ImageHolds::filesystem,
         nullptr,
         DiskImageMount::Failure::none,
         {QStringLiteral("Mount ") + loopPath, QStringLiteral("SetAutoclear")}},
        {"partitions, in their order",
         ImageHolds::partitions,
         nullptr,
         DiskImageMount::Failure::none,
         {p1, p2, QStringLiteral("SetAutoclear")}},
        {"nothing to mount",
         ImageHolds::nothing,
         nullptr,
         DiskImageMount::Failure::noVolume,
         {QStringLiteral("Delete")}},
        {"an encrypted volume (kept for its passphrase)",
         ImageHolds::lockedVolume,
         nullptr,
         DiskImageMount::Failure::locked,
         {}},
        {"polkit says no",
         ImageHolds::filesystem,
         "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
         DiskImageMount::Failure::notAuthorized,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each case starts with no recorded calls, so nothing carries over from
        // the case before.
        DiskServiceRunner runner;
        ASSERT_TRUE(runner.ok);
        runner.service.holds = c.holds;
        runner.service.mountPoint = "/media/test/DISK";
        if (c.refusal) runner.service.refuseSetupWith = QString::fromLatin1(c.refusal);
        const DiskImageMount::Result result = DiskImageMount::attach(image, QDBusConnection::sessionBus());
        EXPECT_EQ(result.failure, c.expected) << result.detail.toStdString();
        // Only a full success may report a mount point. The locked and refused cases must leave it
        // empty even though the service was given one to hand out.
        EXPECT_EQ(result.mountPoint, c.expected == DiskImageMount::Failure::none
                                         ? QByteArray("/media/test/DISK")
                                         : QByteArray());
        // A failed result needs a text to show the user; for a successful one, either an empty or
        // a filled text passes.
        EXPECT_FALSE(DiskImageMount::describe(result).isEmpty() && !result.ok());
        // The recorded fields are read under the service's lock. This guard is declared after the
        // runner, so it's destroyed first and the mutex is free again before the runner shuts
        // down.
        QMutexLocker locked(&runner.service.lock);
        EXPECT_EQ(runner.service.calls, c.calls);
        if (!c.refusal) {
            // The service was handed the image itself, and asked for a read-only device.
            EXPECT_EQ(runner.service.imageStart, QByteArray("CD001..."));
            EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
        }
    }
}

// Follows the result from call to call: attach returns a locked one, a wrong passphrase returns
// another that still refers to the device, and that second one is either released or unlocked
// properly. Both rounds use the same image file but a service of their own.
TEST(DiskImageMount, AnEncryptedVolumeUnlocksWithItsPassphraseOrIsLetGo) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    QTemporaryDir dir;
    const QByteArray image = QFile::encodeName(dir.filePath(QStringLiteral("secret.img")));
    {
        // The inner scope closes the file, so the four bytes are written out before the image is
        // attached.
        QFile file(QFile::decodeName(image));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("LUKS");
    }
    for (const bool giveUp : {false, true}) {
        SCOPED_TRACE(giveUp ? "given up" : "unlocked");
        DiskServiceRunner runner;
        ASSERT_TRUE(runner.ok);
        runner.service.holds = ImageHolds::lockedVolume;
        runner.service.mountPoint = "/media/test/SECRET";
        const DiskImageMount::Result locked = DiskImageMount::attach(image, QDBusConnection::sessionBus());
        ASSERT_EQ(locked.failure, DiskImageMount::Failure::locked);
        // A wrong guess must leave the device in place. The call lists below show it: no Delete
        // follows the first Unlock until release asks for one.
        const DiskImageMount::Result wrong =
            DiskImageMount::unlock(locked, "guess", QDBusConnection::sessionBus());
        EXPECT_EQ(wrong.failure, DiskImageMount::Failure::wrongPassphrase);
        // The detail text may end up in front of the user or in a log, so it must not repeat the
        // passphrase that was tried.
        EXPECT_FALSE(wrong.detail.contains(QStringLiteral("guess")));
        if (giveUp) {
            // Nothing was mounted, so letting go takes a single Delete with no Unmount before it.
            DiskImageMount::release(wrong, QDBusConnection::sessionBus());
            QMutexLocker guard(&runner.service.lock);
            EXPECT_EQ(runner.service.calls,
                      (QStringList{QStringLiteral("Unlock"), QStringLiteral("Delete")}));
            continue;
        }
        // Passes on the result of the failed try, not the first one, which proves that a failure
        // keeps what another attempt needs.
        const DiskImageMount::Result opened =
            DiskImageMount::unlock(wrong, "open sesame", QDBusConnection::sessionBus());
        EXPECT_TRUE(opened.ok()) << opened.detail.toStdString();
        EXPECT_EQ(opened.mountPoint, QByteArray("/media/test/SECRET"));
        QMutexLocker guard(&runner.service.lock);
        // Both tries show up as Unlock. The mount then goes to the unlocked volume's own path, not
        // the loop device's, and autoclear again comes last.
        EXPECT_EQ(runner.service.calls,
                  (QStringList{QStringLiteral("Unlock"), QStringLiteral("Unlock"),
                               QStringLiteral("Mount ") + clearPath, QStringLiteral("SetAutoclear")}));
    }
}

// A stop asked for while the image is being attached lets the device go,
// unmounting first whatever was mounted meanwhile; nothing is left mounted.
TEST(DiskImageMount, StoppingWhileAttachingLetsTheDeviceGo) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    QTemporaryDir dir;
    const QByteArray image = isoImage(dir);
    ASSERT_FALSE(image.isEmpty());
    // Chooses what the stop condition watches for: the service having received the image, or the
    // first recorded call, which in these cases is a Mount.
    enum class StopWhen { deviceMade, firstMounted };
    const QString p1 = loopPath + QStringLiteral("p1");
    const struct Case {
        const char* name;
        ImageHolds holds;
        StopWhen when;
        QStringList calls;
    } cases[] = {
        {"once the device is made", ImageHolds::filesystem, StopWhen::deviceMade, {QStringLiteral("Delete")}},
        {"while its volume mounts",
         ImageHolds::filesystem,
         StopWhen::firstMounted,
         {QStringLiteral("Mount ") + loopPath, QStringLiteral("Unmount ") + loopPath,
          QStringLiteral("Delete")}},
        {"between two partitions",
         ImageHolds::partitions,
         StopWhen::firstMounted,
         {QStringLiteral("Mount ") + p1, QStringLiteral("Unmount ") + p1, QStringLiteral("Delete")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskServiceRunner runner;
        ASSERT_TRUE(runner.ok);
        runner.service.holds = c.holds;
        runner.service.mountPoint = "/media/test/DISK";
        // Attach calls this while it works. It looks at what the service has recorded instead of
        // counting its own calls, so the stop falls at the same step however often attach asks.
        // With two partitions, the list gains its first entry when p1 is mounted; the stop then
        // holds, p2 is left alone, and p1 is unmounted before the Delete.
        const auto stopped = [&] {
            QMutexLocker locked(&runner.service.lock);
            return c.when == StopWhen::deviceMade ? !runner.service.imageStart.isEmpty()
                                                  : !runner.service.calls.isEmpty();
        };
        // The service's lock must not be held here, because the stop condition takes it during the
        // call and a QMutex isn't recursive by default.
        const DiskImageMount::Result result =
            DiskImageMount::attach(image, QDBusConnection::sessionBus(), stopped);
        EXPECT_EQ(result.failure, DiskImageMount::Failure::stopped);
        // Empty even in the cases where a volume had been mounted, since that mount has been
        // undone by the time attach returns.
        EXPECT_TRUE(result.mountPoint.isEmpty());
        QMutexLocker locked(&runner.service.lock);
        EXPECT_EQ(runner.service.calls, c.calls);
    }
}

TEST(DiskImageMount, FailsPlainlyWithoutTheServiceOrTheImage) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    QTemporaryDir dir;
    const QByteArray image = QFile::encodeName(dir.filePath(QStringLiteral("disk.img")));
    EXPECT_EQ(DiskImageMount::attach(image, QDBusConnection::sessionBus()).failure,
              DiskImageMount::Failure::unreadable);
    // An empty file is enough to get past the image check, and what fails next is the missing
    // service.
    QFile file(QFile::decodeName(image));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Nobody owns the disk service's name on this bus.
    EXPECT_EQ(DiskImageMount::attach(image, QDBusConnection::sessionBus()).failure,
              DiskImageMount::Failure::noService);
    // A QDBusConnection made from a name that was never registered is a disconnected one, and it
    // must give the same failure as a bus without the service.
    EXPECT_EQ(DiskImageMount::attach(image, QDBusConnection(QStringLiteral("never connected"))).failure,
              DiskImageMount::Failure::noService);
}

} // namespace

namespace {

// Converted copies an earlier run left behind go at the next start, but not
// while a conversion (which holds the folder) is under way.
TEST(DiskImageMount, LeftoverConversionsAreRemovedButNotDuringAConversion) {
    // The counts below cover the whole folder, so the test relies on it holding no other files at
    // the start.
    const QByteArray folder = DiskImageMount::convertedImagesFolder();
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    for (const char* name : {"/left.img", "/other.img"}) {
        QFile copy(QFile::decodeName(folder + name));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("raw");
    }
    // A flock belongs to the open file description, so this shared lock conflicts with an
    // exclusive one taken through another open of the folder, even within one process. That lets
    // the test play the running conversion itself.
    const int held = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    // Has to return without waiting for the lock: the test gives it up only after this call, so a
    // blocking wait would hang here.
    DiskImageMount::removeLeftoverConversions();
    ::close(held);
    EXPECT_EQ(QDir(QFile::decodeName(folder)).entryList(QDir::Files).size(), 2);
    // The same call with the lock gone now removes both files, so it was the lock that kept them
    // before.
    DiskImageMount::removeLeftoverConversions();
    EXPECT_TRUE(QDir(QFile::decodeName(folder)).entryList(QDir::Files).isEmpty());
}

} // namespace
