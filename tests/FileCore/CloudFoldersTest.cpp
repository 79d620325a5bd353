// The folders kept in sync with a cloud service, as the sidebar finds them.
#include "FileCore/CloudFolders.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Folder = CloudFolders::Folder;

// Hands text straight to the parsers, so none of the folders named here has to exist.
TEST(CloudFolders, SettingsFilesNameTheSyncedFolders) {
    // A Nextcloud client's settings: two accounts, folders of each kind.
    const QByteArray nextcloud =
        "[General]\nclientVersion=3.7.3\n\n[Accounts]\n0\\url=https://cloud.example.com\n"
        "0\\Folders\\1\\localPath=/home/u/Nextcloud/\n"
        "0\\Folders\\1\\targetPath=/\n"
        "1\\FoldersWithPlaceholders\\2\\localPath=/home/u/Work Cloud/\n"
        "1\\Folders\\3\\localPath=relative/ignored\n"
        "1\\Folders\\4\\localPath=/home/u/Nextcloud\n"
        "\n[Proxy]\n0\\Folders\\9\\localPath=/not/an/account\n";
    // Five localPath lines go in and two folders come out. The trailing slash is dropped, which
    // makes /home/u/Nextcloud/ and /home/u/Nextcloud one entry; the relative path and the line
    // under [Proxy] are passed over.
    EXPECT_EQ(CloudFolders::syncClientFolders(nextcloud),
              (QList<QByteArray>{"/home/u/Nextcloud", "/home/u/Work Cloud"}));
    EXPECT_TRUE(CloudFolders::syncClientFolders("").isEmpty());

    // The delimiter j is needed because the text holds a parenthesis followed by a quote, after
    // Acme, which would end a plain raw string.
    const QByteArray dropbox = R"j({"personal": {"path": "/home/u/Dropbox", "host": 1},
                                   "business": {"path": "/home/u/Dropbox (Acme)"}})j";
    EXPECT_EQ(CloudFolders::dropboxFolders(dropbox),
              (QList<std::pair<QString, QByteArray>>{{"Dropbox", "/home/u/Dropbox"},
                                                     {"Dropbox (Business)", "/home/u/Dropbox (Acme)"}}));
    // Text that isn't JSON and a path that isn't absolute both give an empty list, not an error.
    EXPECT_TRUE(CloudFolders::dropboxFolders("not json").isEmpty());
    EXPECT_TRUE(CloudFolders::dropboxFolders(R"({"personal": {"path": "relative"}})").isEmpty());

    // The title follows from the part before the colon. A share that is no cloud service gives
    // none, which is how a caller tells it apart.
    EXPECT_EQ(CloudFolders::gvfsTitle("google-drive:host=gmail.com,user=jo"), QStringLiteral("Google Drive"));
    EXPECT_EQ(CloudFolders::gvfsTitle("onedrive:host=outlook.com,user=jo"), QStringLiteral("OneDrive"));
    EXPECT_EQ(CloudFolders::gvfsTitle("smb-share:server=nas,share=media"), std::nullopt);
}

TEST(CloudFolders, OnlyFoldersThatExistAreFoundOnce) {
    // The home, settings and runtime folders are all passed to find(), so the test works on its
    // own tree and not on the user's.
    TempDir dir;
    const QByteArray home = dir.makeFolder("home");
    const QByteArray config = dir.makeFolder("home/.config");
    const QByteArray runtime = dir.makeFolder("run");
    dir.makeFolder("home/Nextcloud");
    dir.makeFolder("home/Dropbox");
    dir.makeFolder("run/gvfs/google-drive:host=gmail.com,user=jo");
    // Lies beside the Google Drive folder but is missing from the expected list, as sftp is no
    // cloud service.
    dir.makeFolder("run/gvfs/sftp:host=server");
    dir.makeFolder("mnt/gdrive");
    // The second entry names a folder that is never made, so it must not be found.
    dir.writeFile("home/.config/Nextcloud/nextcloud.cfg",
                  "[Accounts]\n0\\Folders\\1\\localPath=" + home +
                      "/Nextcloud/\n0\\Folders\\2\\localPath=" + home + "/Gone\n");
    // ownCloud syncs the same folder: it shows once.
    dir.writeFile("home/.config/ownCloud/owncloud.cfg",
                  "[Accounts]\n0\\Folders\\1\\localPath=" + home + "/Nextcloud\n");
    dir.writeFile("home/.dropbox/info.json", R"({"personal": {"path": ")" + home + R"(/Dropbox"}})");
    QList<MountEntry> mounts(3);
    mounts[0].mountPoint = runtime + "/gvfs";
    mounts[0].fsType = "fuse.gvfsd-fuse";
    mounts[1].mountPoint = dir.path("mnt/gdrive");
    mounts[1].fsType = "fuse.rclone";
    mounts[1].source = "gdrive:Photos";
    // Listed as a mount although its folder was never made, so it must be left out.
    mounts[2].mountPoint = dir.path("mnt/missing");
    mounts[2].fsType = "fuse.rclone";
    mounts[2].source = "other:";
    // Compared as a list, so the order counts too: sync clients, Dropbox, GVfs, then rclone, whose
    // title is the source up to the colon ("gdrive:Photos" gives "gdrive").
    const QList<Folder> expected{{home + "/Nextcloud", "Nextcloud"},
                                 {home + "/Dropbox", "Dropbox"},
                                 {runtime + "/gvfs/google-drive:host=gmail.com,user=jo", "Google Drive"},
                                 {dir.path("mnt/gdrive"), "gdrive"}};
    EXPECT_EQ(CloudFolders::find(home, config, runtime, mounts), expected);
    // Without GVfs running its folder is not looked into.
    mounts.removeFirst();
    // The gvfs folder is still on disk and only its mount entry is gone, so the fall from four to
    // three shows that the entry decides.
    EXPECT_EQ(CloudFolders::find(home, config, runtime, mounts).size(), 3);
    EXPECT_TRUE(CloudFolders::find(dir.path("nobody"), dir.path("nobody/.config"), {}, {}).isEmpty());
}
