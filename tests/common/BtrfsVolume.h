/*
 * make() checks the rights and tools, then creates, formats and mounts the image, and hands out a
 * volume only if each step worked. m_mountPoint is set after the mount succeeded, so the
 * destructor can tell from it whether there is something to unmount. The outside commands go
 * through run(), which waits for them and turns a failure into text.
 */
#pragma once

// A small btrfs volume for a test: an image file made with mkfs.btrfs and
// loop-mounted (which needs the administrator, as CI runs), with read-only
// snapshots in snapper's layout (`.snapshots/N/snapshot`). Unmounted and
// removed when it goes.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <unistd.h>

namespace kestrove::test {

class BtrfsVolume {
public:
    // None, with the reason in `why`, where no volume can be made here.
    static std::unique_ptr<BtrfsVolume> make(QString* why) {
        if (::geteuid() != 0) {
            *why = QStringLiteral("a loop mount needs the administrator");
            return nullptr;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("btrfs")).isEmpty()) {
            *why = QStringLiteral("btrfs-progs is not installed");
            return nullptr;
        }
        std::unique_ptr<BtrfsVolume> volume(new BtrfsVolume);
        if (!volume->m_folder.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return nullptr;
        }
        const QString image = volume->m_folder.filePath(QStringLiteral("volume.img"));
        const QString mount = volume->m_folder.filePath(QStringLiteral("mnt"));
        QDir().mkpath(mount);
        // The order matters, and || stops at the first failure. The first QFile creates the file
        // and closes it as a temporary; the second grows it to 128 MiB (128 << 20 bytes). On
        // failure the volume goes with m_mountPoint still empty, so only the folder is removed.
        if (!QFile(image).open(QIODevice::WriteOnly) || !QFile(image).resize(128LL << 20) ||
            !run(QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q"), image}, why) ||
            !run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mount}, why))
            return nullptr;
        volume->m_mountPoint = mount.toLocal8Bit();
        return volume;
    }
    // Runs before m_folder is destroyed, so the volume is unmounted before the folder around it is
    // deleted.
    ~BtrfsVolume() {
        if (m_mountPoint.isEmpty()) return;
        QString why;
        run(QStringLiteral("umount"), {QString::fromLocal8Bit(m_mountPoint)}, &why);
    }
    BtrfsVolume(const BtrfsVolume&) = delete;
    BtrfsVolume& operator=(const BtrfsVolume&) = delete;

    const QByteArray& mountPoint() const { return m_mountPoint; }
    QByteArray path(const QByteArray& relative) const { return m_mountPoint + '/' + relative; }

    // Takes read-only snapshot `number` of the whole volume, as snapper does.
    bool snapshot(int number) const {
        const QString folder =
            QString::fromLocal8Bit(m_mountPoint) + QStringLiteral("/.snapshots/") + QString::number(number);
        // Creates the numbered folder only, such as .snapshots/3; btrfs makes the last part,
        // `snapshot`, itself.
        QDir().mkpath(folder);
        QString why;
        return run(QStringLiteral("btrfs"),
                   {QStringLiteral("-q"), QStringLiteral("subvolume"), QStringLiteral("snapshot"),
                    QStringLiteral("-r"), QString::fromLocal8Bit(m_mountPoint), folder + QStringLiteral("/snapshot")},
                   &why);
    }

private:
    BtrfsVolume() = default;
    // Writes `why` only on failure.
    static bool run(const QString& program, const QStringList& arguments, QString* why) {
        QProcess process;
        process.start(program, arguments);
        // Allows one minute. A program that could not start fails here too, and the exit code
        // counts only after a normal exit.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            *why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        return true;
    }
    QTemporaryDir m_folder;
    QByteArray m_mountPoint;
};

} // namespace kestrove::test
