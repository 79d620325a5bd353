// Apple disk images (.dmg) opened in a pane: converted with dmg2img into a
// private copy and attached read-only through the stand-in disk service;
// encrypted ones asked for their password and decrypted first; APFS volumes
// mounted through fsapfsmount; images that can't be opened say why; Stop on
// the conversion's row removes what it wrote.
#include "AlertAnswers.h"
#include "App/DesktopIntegration.h"
#include "App/DiskImages.h"
#include "App/Router.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "DiskImagesWindowFixture.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/VolumeEject.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "ShellWiring.h"
#include "Sidebar/SidebarSections.h"
#include "common/EncryptedAppleImage.h"
#include "common/FakeDiskService.h"
#include "common/SparseImageFixture.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// An Apple disk image (UDIF) as the test writes it: the raw bytes in two
// chunks, the first stored as it is, the second zlib-compressed, then the
// property list whose "blkx" entry lists the chunks, then the trailer.
QByteArray appleImage(const QByteArray& raw) {
    const auto big = [](quint64 value, int bytes) {
        QByteArray out(bytes, '\0');
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            out[i] = char(value & 0xff);
        return out;
    };
    const qsizetype half = raw.size() / 1024 * 512;
    const QByteArray stored = raw.left(half);
    const QByteArray packed = qCompress(raw.mid(half)).mid(4); // without Qt's length prefix
    const QByteArray data = stored + packed;
    const quint64 sectors = quint64(raw.size()) / 512;
    struct Run {
        quint32 type;
        quint64 sector, count, at, length;
    };
    const QList<Run> runs{{0x00000001, 0, quint64(half) / 512, 0, quint64(stored.size())},
                          {0x80000005, quint64(half) / 512, sectors - quint64(half) / 512,
                           quint64(stored.size()), quint64(packed.size())},
                          {0xffffffff, sectors, 0, quint64(data.size()), 0}};
    QByteArray table = "mish" + big(1, 4) + big(0, 8) + big(sectors, 8) + big(0, 8) + big(0, 4) + big(0, 4) +
                       QByteArray(24, '\0') + big(2, 4) + QByteArray(12, '\0') + QByteArray(120, '\0') +
                       big(quint64(runs.size()), 4);
    for (const Run& run : runs)
        table += big(run.type, 4) + big(0, 4) + big(run.sector, 8) + big(run.count, 8) + big(run.at, 8) +
                 big(run.length, 8);
    const QByteArray list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "<key>resource-fork</key>\n<dict>\n<key>blkx</key>\n<array>\n<dict>\n"
                            "<key>Data</key>\n<data>" +
                            table.toBase64() +
                            "</data>\n<key>Name</key>\n<string>whole disk (Apple_HFS : 0)</string>\n"
                            "</dict>\n</array>\n</dict>\n</dict>\n</plist>\n";
    QByteArray trailer = "koly" + big(4, 4) + big(512, 4) + big(1, 4) + big(0, 8) + big(0, 8) +
                         big(quint64(data.size()), 8) + big(0, 8) + big(0, 8) + big(1, 4) + big(1, 4);
    trailer = trailer.leftJustified(216, '\0') + big(quint64(data.size()), 8) + big(quint64(list.size()), 8);
    trailer = trailer.leftJustified(488, '\0') + big(1, 4) + big(sectors, 8);
    return data + list + trailer.leftJustified(512, '\0');
}

// Raw bytes that no two sectors share.
QByteArray rawDisk(int sectors) {
    QByteArray raw(sectors * 512, '\0');
    for (qsizetype i = 0; i < raw.size(); ++i)
        raw[i] = char((i * 7 + i / 512) % 251);
    return raw;
}

QStringList convertedCopies() {
    return QDir(QFile::decodeName(DiskImageMount::convertedImagesFolder())).entryList(QDir::Files);
}

// PATH for the length of a test.
struct ProgramPath {
    QByteArray before = qgetenv("PATH");
    explicit ProgramPath(const QByteArray& path) { qputenv("PATH", path); }
    ~ProgramPath() { qputenv("PATH", before); }
};

// Why an Apple image can't be converted and attached here, if it can't.
std::optional<std::string> cantConvert() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return "no private session bus (the test command runs the tests in one)";
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        return "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    return std::nullopt;
}

TEST_F(DiskImagesWindowTest, AnAppleImageOpenedInAPaneIsConvertedAndAttachedReadOnly) {
    if (const std::optional<std::string> why = cantConvert()) GTEST_SKIP() << *why;
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    const QByteArray raw = rawDisk(24);
    dir.writeFile("Images/Setup.DMG", appleImage(raw));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Setup.DMG");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.imageBytes == raw)
            << runner.service.imageBytes.size() << " bytes attached";
        EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
    }
    // The converted copy is the loop device's alone now; the user's image is as it was.
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(QFile::decodeName(DiskImageMount::convertedImagesFolder())).permissions() &
                 others);
    QFile image(QFile::decodeName(dir.path("Images/Setup.DMG")));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), appleImage(raw));
}

// A sparse image is converted by the program itself (no dmg2img needed)
// and attached read-only; its bands never written read as zeros.
TEST_F(DiskImagesWindowTest, ASparseImageOpenedInAPaneIsConvertedAndAttachedReadOnly) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    dir.makeFolder("Empty");
    runner.service.mountPoint = dir.path("Volume");
    const QByteArray raw = distinctSectors(24);
    dir.writeFile("Images/Backup.sparseimage", sparseImage(raw, 8, {3, 1}));
    const ProgramPath path(dir.path("Empty")); // no dmg2img
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Backup.sparseimage");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    QByteArray expected = raw;
    expected.replace(8 * 512, 8 * 512, QByteArray(8 * 512, '\0'));
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.imageBytes == expected)
            << runner.service.imageBytes.size() << " bytes attached";
        EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
    }
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
}

// An encrypted Apple image opened in a pane asks for its password, asks
// again after a wrong one, and with the right one is decrypted, converted
// and attached read-only, leaving no copy in the cache. One whose
// encryption header is damaged says so once a password is given.
TEST_F(DiskImagesWindowTest, AnEncryptedAppleImageAsksItsPasswordThenOpensReadOnly) {
    if (const std::optional<std::string> why = cantConvert()) GTEST_SKIP() << *why;
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Volume");
    runner.service.mountPoint = dir.path("Volume");
    const QByteArray raw = rawDisk(24);
    dir.writeFile("Images/Secret.dmg", encryptAppleImage(appleImage(raw)));
    dir.writeFile("Images/Broken.dmg", QByteArray("encrcdsa") + QByteArray(4096, 'x'));

    QStringList typed{QStringLiteral("guess"), QStringLiteral("open sesame")};
    QStringList asked;
    test::answerAlerts([&](PaneAlert& alert) {
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        asked.append(field ? alert.messageText
                           : alert.messageText + QStringLiteral(" / ") + alert.informativeText);
        EXPECT_TRUE(!alert.accessoryView || (field && field->echoMode() == QLineEdit::Password));
        if (field) {
            // The image's identity names its keyring entry, as a LUKS volume's does.
            EXPECT_TRUE(alert.showsSuppressionButton);
            if (alert.showsSuppressionButton) alert.suppressionButton()->setChecked(true);
            if (!typed.isEmpty()) field->setText(typed.takeFirst());
        }
        return PaneAlert::firstButton;
    });
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Secret.dmg");
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == dir.path("Volume"); }));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Unlock \u201CSecret.dmg\u201D"),
                                  QStringLiteral("That password doesn't unlock \u201CSecret.dmg\u201D.")}));
    {
        QMutexLocker locked(&runner.service.lock);
        EXPECT_TRUE(runner.service.imageBytes == raw)
            << runner.service.imageBytes.size() << " bytes attached";
        EXPECT_EQ(runner.service.setupOptions.value(QStringLiteral("read-only")), QVariant(true));
    }
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    if (RemoteKeychain::isAvailable()) {
        const RemoteKeychain keychain{QString::fromLatin1(PaneVaultCommands::imageKeyringService)};
        EXPECT_TRUE(
            waitFor([&] { return keychain.get(AppleEncryption().id) == QStringLiteral("open sesame"); }));
        keychain.deleteItem(AppleEncryption().id);
    }

    asked.clear();
    typed = {QStringLiteral("open sesame")};
    ASSERT_TRUE(openFromPane("Images", u"Broken.dmg"));
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.value(0), QStringLiteral("Unlock \u201CBroken.dmg\u201D"));
    EXPECT_EQ(
        asked.value(1),
        QStringLiteral("The disk image \u201CBroken.dmg\u201D couldn't be opened. / The Apple disk image is "
                       "damaged, or in a form that can't be converted.\n\nIts encryption header is damaged, "
                       "or of a kind that isn't supported."));
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
}

// What an Apple image that can't be opened says, when it is handed in;
// nothing reaches the disk service. A folder named like an image is shown.
TEST_F(DiskImagesWindowTest, AppleImagesThatCantBeOpenedSayWhy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    const QString dmg2img = QStandardPaths::findExecutable(QStringLiteral("dmg2img"));
    const bool converter = !dmg2img.isEmpty();
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    dir.makeFolder("Empty");
    // The converter alone, without fsapfsmount.
    dir.makeFolder("ConverterOnly");
    if (converter) {
        ASSERT_TRUE(QFile::link(dmg2img, QFile::decodeName(dir.path("ConverterOnly/dmg2img"))));
    }
    // An APFS container at the start of the raw image.
    QByteArray apfs = rawDisk(8);
    apfs.replace(32, 4, "NXSB");
    const struct Case {
        const char* name;
        QByteArray contents;
        bool noConverter;
        bool needsConverter;
        QString says;
        bool noApfsTool = false;
    } cases[] = {
        {"Old.sparseimage", sparseImage(distinctSectors(8), 2, {1, 2}).chopped(10), false, false,
         QStringLiteral(
             "The disk image \u201COld.sparseimage\u201D couldn't be opened. / The Apple disk image is "
             "damaged, or in a form that can't be converted.\n\nIts table of bands doesn't fit the file.")},
        {"Setup.dmg", appleImage(rawDisk(8)), true, false,
         QStringLiteral(
             "The disk image \u201CSetup.dmg\u201D couldn't be opened. / Apple disk images are opened "
             "with the program dmg2img, which isn't installed. Install the package \u201Cdmg2img\u201D "
             "and try again.")},
        {"Broken.dmg", "not an image at all", false, true,
         QStringLiteral("The disk image \u201CBroken.dmg\u201D couldn't be opened. / The Apple disk image is "
                        "damaged, or in a form that can't be converted.")},
        {"Mac.dmg", appleImage(apfs), false, true,
         QStringLiteral(
             "The disk image \u201CMac.dmg\u201D couldn't be opened. / The disk image holds an APFS "
             "volume. Those are opened with the program fsapfsmount, which isn't installed. Install "
             "the package \u201Clibfsapfs-utils\u201D and try again."),
         true},
    };
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    window->window()->show();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsConverter && !converter) continue;
        alerts.clear();
        const QByteArray name(c.name);
        dir.writeFile("Images/" + name, c.contents);
        std::optional<ProgramPath> path;
        if (c.noConverter) path.emplace(dir.path("Empty"));
        if (c.noApfsTool) path.emplace(dir.path("ConverterOnly"));
        Router::openURLs({dir.url("Images/" + name)});
        ASSERT_TRUE(waitFor(
            [&] { return !alerts.isEmpty() && alerts.constLast() != question(QString::fromUtf8(name)); }));
        EXPECT_EQ(alerts.constLast(), c.says);
    }
    QMutexLocker locked(&runner.service.lock);
    EXPECT_TRUE(runner.service.imageStart.isEmpty());
    EXPECT_TRUE(runner.service.calls.isEmpty()) << runner.service.calls.join(u' ').toStdString();
    locked.unlock();
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();

    alerts.clear();
    // Folders handed in are shown within the budget of outside requests, which other tests spend.
    Router::OutsideRequests::shared().reset();
    for (const QByteArray folder : {"Downloads/backup.iso", "Downloads/Backup.DMG"}) {
        dir.makeFolder(folder);
        Router::openURLs({dir.url(folder)});
        EXPECT_TRUE(waitFor([&] {
            for (BrowserWindowController* w : BrowserWindowController::all())
                if (FileUrl::path(w->folder()->folder()) == dir.path(folder)) return true;
            return false;
        })) << folder.constData();
    }
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// Stop in the progress panel ends the converter and removes what it wrote.
TEST_F(DiskImagesWindowTest, StoppingAConversionRemovesItsPartialCopy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    DiskServiceRunner runner;
    ASSERT_TRUE(runner.ok);
    // A converter that writes part of its output, then waits to be stopped.
    const QByteArray program =
        dir.writeFile("bin/dmg2img", "#!/bin/sh\nprintf partial > \"$5\"\nexec /bin/cat >/dev/null\n");
    ASSERT_TRUE(QFile::setPermissions(QFile::decodeName(program), QFile::ReadOwner | QFile::ExeOwner));
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    dir.writeFile("Images/Slow.dmg", appleImage(rawDisk(8)));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Slow.dmg");
    ASSERT_TRUE(pane);
    ProgressPanelController& progress = OperationCenter::shared().progress();
    const auto job = [&]() -> ProgressPanelController::Job* {
        for (ProgressPanelController::Job* one : progress.jobs())
            if (one->title() == QStringLiteral("Converting \u201CSlow.dmg\u201D")) return one;
        return nullptr;
    };
    const QString folder = QFile::decodeName(DiskImageMount::convertedImagesFolder());
    ASSERT_TRUE(waitFor([&] {
        const QStringList copies = convertedCopies();
        if (copies.size() != 1) return false;
        QFile copy(folder + u'/' + copies.constFirst());
        return copy.open(QIODevice::ReadOnly) && copy.readAll() == "partial";
    }));
    ASSERT_TRUE(job());
    ASSERT_TRUE(waitFor([&] { return job()->row() != nullptr; }));
    job()->stop();
    ASSERT_TRUE(waitFor([&] { return !job(); }));
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(FileUrl::path(pane->folder()), dir.path("Images"));
    QMutexLocker locked(&runner.service.lock);
    EXPECT_TRUE(runner.service.imageStart.isEmpty());
}

// A stand-in fsapfsmount first on PATH: it notes its arguments, one a line,
// then runs `then` (a shell command: the real program, or a refusal).
QByteArray standInFsapfsmount(TempDir& dir, const QByteArray& then) {
    const QByteArray program =
        dir.writeFile("bin/fsapfsmount",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.path("arguments") + "\"\n" + then + "\n");
    EXPECT_TRUE(QFile::setPermissions(QFile::decodeName(program), QFile::ReadOwner | QFile::ExeOwner));
    return dir.path("arguments");
}

QList<QByteArray> linesOf(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
}

// An Apple image holding a real (empty) APFS container, as mkapfs makes it:
// its volume is mounted read-only through fsapfsmount in the private folder,
// named after the image, and shown in the pane; the converted copy is gone
// while the volume stays readable; the sidebar lists it, and ejecting it
// unmounts it and removes its folder.
TEST_F(DiskImagesWindowTest, AnAppleImagesApfsVolumeIsMountedReadOnlyAndEjected) {
    const QString fsapfsmount = QStandardPaths::findExecutable(QStringLiteral("fsapfsmount"));
    const QString mkapfs = QStandardPaths::findExecutable(
        QStringLiteral("mkapfs"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty() || fsapfsmount.isEmpty() ||
        mkapfs.isEmpty())
        GTEST_SKIP() << "dmg2img, fsapfsmount or mkapfs isn't installed (scripts/install-deps.sh --tests)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
    // The smallest container mkapfs makes; its blocks are far apart.
    const QByteArray container = dir.path("container.raw");
    {
        QFile file(QFile::decodeName(container));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(128 << 20));
    }
    const ChildProcess::Outcome made =
        ChildProcess::run(QFile::encodeName(mkapfs), {"-L", "Mac HD", container});
    ASSERT_EQ(made.exitStatus, 0) << made.errorOutput.constData();
    QByteArray raw;
    {
        QFile file(QFile::decodeName(container));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        raw = file.readAll();
    }
    dir.writeFile("Images/Mac.dmg", appleImage(raw));
    raw.clear();
    const QByteArray arguments =
        standInFsapfsmount(dir, "exec \"" + QFile::encodeName(fsapfsmount) + "\" \"$@\"");
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    ShellWiring shell;
    FolderViewController* pane = openFromPane("Images", u"Mac.dmg");
    ASSERT_TRUE(pane);
    const QByteArray point = DiskImageMount::appleVolumesRoot() + "/Mac";
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()) == point && pane->isListed(); }, 60000))
        << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    // Read-only, in the private folder, and no password on the command line.
    const QList<QByteArray> given = linesOf(arguments);
    ASSERT_EQ(given.size(), 7) << given.join(' ').constData();
    EXPECT_EQ(given.mid(0, 5), (QList<QByteArray>{"-o", "0", "-X", "ro,subtype=fsapfs", "--"}));
    EXPECT_EQ(FileUrl::parentPath(given.at(5)), DiskImageMount::convertedImagesFolder());
    EXPECT_EQ(given.at(6), point);
    const std::optional<MountEntry> mounted = MountTable::entryFor(point);
    ASSERT_TRUE(mounted && mounted->mountPoint == point);
    EXPECT_TRUE(mounted->isReadOnly());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(QFile::decodeName(DiskImageMount::appleVolumesRoot())).permissions() & others);
    // The copy is fsapfsmount's alone now, and the volume still reads.
    EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
    QDir volume(QFile::decodeName(point));
    EXPECT_TRUE(volume.exists() && volume.isReadable());
    EXPECT_FALSE(QFile(volume.filePath(QStringLiteral("new.txt"))).open(QIODevice::WriteOnly));

    QList<QByteArray> listed;
    for (const MountEntry& entry : SidebarSections::volumeMounts(MountTable::read()))
        listed.append(entry.mountPoint);
    EXPECT_TRUE(listed.contains(point)) << listed.join(' ').constData();

    // Ejected as the sidebar's eject button does it, while the pane shows it.
    const VolumeEject::Result ejected = VolumeEject::eject(point);
    EXPECT_EQ(ejected.outcome, VolumeEject::Outcome::ejected) << ejected.message.toStdString();
    EXPECT_FALSE(MountTable::isMountPoint(point));
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(point)));
}

// An APFS container in a partition of the image's GUID partition table is
// handed to fsapfsmount at its offset; a volume fsapfsmount can't unlock (it
// would need a password) or can't open is refused and says why; its folder
// and the converted copy go, and the pane stays where it was.
TEST_F(DiskImagesWindowTest, ApfsVolumesThatCantBeMountedSayWhy) {
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        GTEST_SKIP() << "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    // A GUID partition table whose first entry is an APFS container at sector 40.
    const auto little = [](quint64 value, int bytes) {
        QByteArray out(bytes, '\0');
        for (int i = 0; i < bytes; ++i, value >>= 8)
            out[i] = char(value & 0xff);
        return out;
    };
    QByteArray raw = rawDisk(48);
    raw.replace(512, 8, "EFI PART");
    raw.replace(512 + 72, 8, little(2, 8));
    raw.replace(512 + 80, 4, little(4, 4));
    raw.replace(512 + 84, 4, little(128, 4));
    raw.replace(1024, 16, QByteArray("\xEF\x57\x34\x7C\x00\x00\xAA\x11\xAA\x11\x00\x30\x65\x43\xEC\xAC", 16));
    raw.replace(1024 + 32, 8, little(40, 8));
    for (int entry = 1; entry < 4; ++entry)
        raw.replace(1024 + entry * 128, 16, QByteArray(16, '\0'));
    dir.writeFile("Images/Locked.dmg", appleImage(raw));
    const struct Case {
        QByteArray fsapfsmount;
        QString says;
    } cases[] = {
        {"echo 'Unable to unlock source container' >&2; exit 1",
         QStringLiteral(
             "The disk image \u201CLocked.dmg\u201D couldn't be opened. / The APFS volume in the disk "
             "image is encrypted, which Kestrove can't open.")},
        {"echo 'Unable to open source container' >&2; exit 1",
         QStringLiteral(
             "The disk image \u201CLocked.dmg\u201D couldn't be opened. / The APFS volume in the disk "
             "image couldn't be opened.\n\nUnable to open source container")},
    };
    ProgramPath path(dir.path("bin") + ':' + qgetenv("PATH"));
    ShellWiring shell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fsapfsmount.constData());
        alerts.clear();
        const QByteArray arguments = standInFsapfsmount(dir, c.fsapfsmount);
        FolderViewController* pane = openFromPane("Images", u"Locked.dmg");
        ASSERT_TRUE(pane);
        ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
        EXPECT_EQ(alerts, QStringList{c.says});
        const QList<QByteArray> given = linesOf(arguments);
        ASSERT_EQ(given.size(), 7) << given.join(' ').constData();
        EXPECT_EQ(given.mid(0, 5), (QList<QByteArray>{"-o", "20480", "-X", "ro,subtype=fsapfs", "--"}));
        EXPECT_EQ(given.at(6), DiskImageMount::appleVolumesRoot() + "/Locked");
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(given.at(6))));
        EXPECT_TRUE(convertedCopies().isEmpty()) << convertedCopies().join(u' ').toStdString();
        EXPECT_EQ(FileUrl::path(pane->folder()), dir.path("Images"));
    }
}

} // namespace
