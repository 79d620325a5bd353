/*
 * Checks which paths the deletion guard refuses and with what exact words: system folders, the
 * home folder and its standard folders, and mount points. The tests pass each path through one
 * helper, which gives the refusal text, or nullopt when the guard has no objection. Two tests also
 * put a user-dirs.dirs of their own under XDG_CONFIG_HOME and remove it at the end, since a file
 * left behind would change which folders later checks find protected.
 */
#include "FileOps/DeletionGuard.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

std::optional<QString> refusal(const QByteArray& path) {
    return DeletionGuard::refusal(FileUrl::fromPath(path), SupportPaths::home());
}

const QString homeText = QStringLiteral("Your home folder can't be removed.");

} // namespace

TEST(DeletionGuard, RefusesTheRootTheHomeFolderAndSystemFolders) {
    const QByteArray home = SupportPaths::home();
    struct Case {
        QByteArray path;
        std::optional<QString> expected;
    };
    // The path's spelling must not matter: home, home with a slash and home with "/./" get the
    // same answer. Depth does matter: "/tmp" is refused but its contents are not, and "/usr/local"
    // is refused as part of "/usr" while "/usr/local/bin/tool" is allowed.
    const QList<Case> cases{
        {"/", QStringLiteral("The startup disk itself can't be removed.")},
        {home, homeText},
        {home + "/", homeText},
        {home + "/./", homeText},
        {"/tmp", QStringLiteral("\u201C/tmp\u201D is part of the system and can't be removed.")},
        {"/tmp/some-file", std::nullopt},
        {"/etc", QStringLiteral("\u201C/etc\u201D is part of the system and can't be removed.")},
        {"/etc/hostname", QStringLiteral("Items inside \u201C/etc\u201D belong to the system.")},
        {"/usr/bin/ls", QStringLiteral("Items inside \u201C/usr\u201D belong to the system.")},
        {"/usr/local/bin/tool", std::nullopt},
        {"/usr/local", QStringLiteral("Items inside \u201C/usr\u201D belong to the system.")},
        {"/home", QStringLiteral("\u201C/home\u201D is part of the system and can't be removed.")},
        {"/var/cache/thing", std::nullopt},
        {"/dev/shm/some-file", std::nullopt},
        {"/dev/null", QStringLiteral("Items inside \u201C/dev\u201D belong to the system.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.path), c.expected) << c.path.constData();
    // A folder whose parent is a link into the system is judged where it lies.
    EXPECT_TRUE(refusal("/bin/sh").value_or(QString()).contains(QStringLiteral("belong to the system")));
}

TEST(DeletionGuard, JudgesLinksByTheirOwnPlace) {
    TempDir dir;
    dir.makeSymlink("to-home", SupportPaths::home());
    dir.makeSymlink("to-usr", "/usr");
    // Deleting a link leaves its target in place, so where it points is no reason to refuse.
    EXPECT_EQ(refusal(dir.path("to-home")), std::nullopt);
    EXPECT_EQ(refusal(dir.path("to-usr")), std::nullopt);
    // Through a linked parent, the real place counts.
    EXPECT_EQ(refusal(dir.path("to-usr/bin")),
              QStringLiteral("Items inside \u201C/usr\u201D belong to the system."));
}

TEST(DeletionGuard, RefusesTheHomeFoldersStandardFoldersOnly) {
    const QByteArray home = SupportPaths::home();
    const QString documents =
        QStringLiteral("\u201CDocuments\u201D is one of your home folder's standard folders.");
    EXPECT_EQ(refusal(home + "/Documents"), documents);
    // The match is on the whole path, not the name: a second "Documents" one level down is an
    // ordinary folder.
    EXPECT_EQ(refusal(home + "/Documents/Documents"), std::nullopt);
    EXPECT_EQ(refusal(home + "/Videos"),
              QStringLiteral("\u201CVideos\u201D is one of your home folder's standard folders."));
    EXPECT_EQ(refusal(home + "/.config"),
              QStringLiteral("\u201C.config\u201D is one of your home folder's standard folders."));
    // The message names only the last part of the path, here "share" for ".local/share".
    EXPECT_EQ(refusal(home + "/.local/share"),
              QStringLiteral("\u201Cshare\u201D is one of your home folder's standard folders."));
    EXPECT_EQ(refusal(home + "/Projects"), std::nullopt);

    // Folders named in user-dirs.dirs count, with $HOME expanded.
    TempDir scratch;
    // The code below overwrites and then deletes user-dirs.dirs in this folder, so the variable
    // has to name one set aside for tests.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    SupportPaths::makeFolders(config, 0755);
    const QByteArray dirsFile = config + "/user-dirs.dirs";
    // The "c" is written as \x63 because a hex escape takes in every hex digit that follows:
    // "\xA9c" would be read as one escape.
    const QByteArray content =
        "# written by a test\nXDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n"
        "XDG_MUSIC_DIR=\"" +
        scratch.path("Tunes") + "\"\n";
    {
        const int fd = ::open(dirsFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    EXPECT_EQ(refusal(home + "/T\xC3\xA9l\xC3\xA9\x63hargements"),
              QStringLiteral(
                  "\u201CT\u00E9l\u00E9\x63hargements\u201D is one of your home folder's standard folders."));
    EXPECT_EQ(refusal(scratch.path("Tunes")),
              QStringLiteral("\u201CTunes\u201D is one of your home folder's standard folders."));
    // With XDG_DOWNLOAD_DIR naming another folder, the default one loses its protection. It has it
    // again once the file is gone, so an answer must not outlive a change to the file.
    EXPECT_EQ(refusal(home + "/Downloads"), std::nullopt);
    ::unlink(dirsFile.constData());
    EXPECT_EQ(refusal(home + "/Downloads"),
              QStringLiteral("\u201C"
                             "Downloads\u201D is one of your home folder's standard folders."));
}

TEST(DeletionGuard, RefusesMountPointsButNotWhatLiesOnThem) {
    // Any mount point of this machine that no earlier rule covers.
    QByteArray mountPoint;
    for (const QByteArray& point : MountTable::mountPoints()) {
        // Mount points that another rule refuses first would give a different message than the one
        // expected below.
        if (point == "/" || point.startsWith("/proc") || point.startsWith("/sys") ||
            point.startsWith("/dev") || point.startsWith("/usr") || point.startsWith("/etc") ||
            point.startsWith("/boot") || point == "/tmp" || point == "/run" || point == "/home" ||
            point == "/var" || point == "/mnt" || point == "/media")
            continue;
        mountPoint = point;
        break;
    }
    if (mountPoint.isEmpty()) GTEST_SKIP() << "no suitable mount point here";
    EXPECT_EQ(refusal(mountPoint), QStringLiteral("That's a disk. Eject it instead."))
        << mountPoint.constData();
    EXPECT_EQ(refusal(mountPoint + "/some-item"), std::nullopt);
}

TEST(DeletionGuard, AFifoInPlaceOfUserDirsNeverHangsTheGuard) {
    // The privileged helper asks the guard too, reading the user's own file.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    SupportPaths::makeFolders(config, 0755);
    const QByteArray dirsFile = config + "/user-dirs.dirs";
    ::unlink(dirsFile.constData());
    // mkfifo fails if the name exists, hence the unlink before it.
    ASSERT_EQ(::mkfifo(dirsFile.constData(), 0644), 0);
    const QByteArray home = SupportPaths::home();
    // Opening a FIFO for reading normally blocks until a writer comes, so the guard runs on its
    // own thread and the test can notice a hang.
    auto answer = std::async(std::launch::async, [&] { return refusal(home + "/Documents"); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the guard waits on a FIFO";
        // Opening the writing end wakes a blocked reader, and closing it gives end of file.
        // Without this, answer.get() would wait forever.
        const int fd = ::open(dirsFile.constData(), O_WRONLY); // let it go
        ::close(fd);
    }
    // With nothing readable in user-dirs.dirs, the default folders still count.
    EXPECT_EQ(answer.get(),
              QStringLiteral("\u201CDocuments\u201D is one of your home folder's standard folders."));
    ::unlink(dirsFile.constData());
}
