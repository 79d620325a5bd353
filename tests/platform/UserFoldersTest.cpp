/*
 * Compares the program's own lookup of the user's folders with Qt's QStandardPaths, and checks
 * that its cache notices changes. The tests write different user-dirs.dirs files into the config
 * folder and ask for locations after each. A read counter shows when the file was really read and
 * when a kept answer was used. The fixture saves and restores the file, since the tests overwrite
 * or remove it in place.
 */
#include "platform/UserFolders.h"

#include "platform/AtomicFile.h"
#include "platform/SupportPaths.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// The locations that user-dirs.dirs can name. Other locations are checked separately, as the file
// has no say in them.
constexpr QStandardPaths::StandardLocation userLocations[] = {
    QStandardPaths::DesktopLocation,     QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
    QStandardPaths::MusicLocation,       QStandardPaths::PicturesLocation,  QStandardPaths::MoviesLocation,
    QStandardPaths::PublicShareLocation, QStandardPaths::TemplatesLocation,
};

// The run's own user-dirs.dirs, put back as it was when the test ends.
class UserFoldersTest : public ::testing::Test {
protected:
    // The config folder may not exist yet, and the tests write into it directly, so it is made
    // first.
    void SetUp() override {
        ASSERT_TRUE(SupportPaths::makeFolders(SupportPaths::configHome()));
        m_before = AtomicFile::read(file());
    }
    void TearDown() override {
        if (m_before)
            AtomicFile::write(file(), *m_before);
        else
            ::unlink(file().constData());
    }
    // Worked out anew at each call, so it follows XDG_CONFIG_HOME; a test that changes the
    // variable must put it back before TearDown uses this path.
    static QByteArray file() { return SupportPaths::configHome() + "/user-dirs.dirs"; }

private:
    // Empty when there was no file, which TearDown answers by unlinking. A file that existed with
    // no content is a value and is written back as such.
    std::optional<QByteArray> m_before;
};

TEST_F(UserFoldersTest, AnswersAsTheSystemDoesForEveryFormOfTheFile) {
    const char* const cases[] = {
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
        "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\nXDG_TEMPLATES_DIR=\"$HOME/Templates\"\n",
        // Renamed, translated and absolute folders; unquoted values; comments.
        "# written by the desktop\nXDG_MUSIC_DIR=\"$HOME/Songs\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
        "XDG_DOWNLOAD_DIR=/srv/downloads\nXDG_VIDEOS_DIR=\"/media/Vidéos\"\n",
        // The home itself, with and without a slash.
        "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\nXDG_DESKTOP_DIR=\"/data/\"\n",
        // A key given twice, an empty value, Windows line ends, stray lines.
        "XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"$HOME/Two\"\nXDG_MUSIC_DIR=\"\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r\n  XDG_TEMPLATES_DIR=\"$HOME/T\"\nnonsense\nXDG_DIR=x\n",
        // Nothing in it.
        "",
    };
    // The expected answers are not spelled out: Qt parses the same file, so the odd forms, such as
    // a repeated key or an empty value, must come out exactly as Qt has them.
    for (const char* content : cases) {
        ASSERT_TRUE(AtomicFile::write(file(), content));
        for (const auto location : userLocations)
            EXPECT_EQ(UserFolders::writableLocation(location), QStandardPaths::writableLocation(location))
                << content << " / location " << int(location);
    }
    // No file at all.
    ASSERT_EQ(::unlink(file().constData()), 0);
    for (const auto location : userLocations)
        EXPECT_EQ(UserFolders::writableLocation(location), QStandardPaths::writableLocation(location));
    // Other locations are the system's answers.
    for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::GenericConfigLocation})
        EXPECT_EQ(UserFolders::writableLocation(location), QStandardPaths::writableLocation(location));
}

TEST_F(UserFoldersTest, TheFileIsReadOnceUntilItChanges) {
    const QString home = QString::fromUtf8(SupportPaths::home());
    ASSERT_TRUE(AtomicFile::write(file(), "XDG_MUSIC_DIR=\"$HOME/Songs\"\n"));
    UserFolders::readAhead();
    // Taken after readAhead, so the first read is already counted. The 50 rounds over 8 locations
    // make 400 lookups, none of which may read the file again.
    const int reads = UserFolders::readsForTesting();
    for (int i = 0; i < 50; ++i)
        for (const auto location : userLocations)
            UserFolders::writableLocation(location);
    EXPECT_EQ(UserFolders::readsForTesting(), reads);
    EXPECT_EQ(UserFolders::writableLocation(QStandardPaths::MusicLocation), home + "/Songs");

    // Written anew, removed, written again in place: each change is seen by the next caller.
    ASSERT_TRUE(AtomicFile::write(file(), "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
    EXPECT_EQ(UserFolders::writableLocation(QStandardPaths::MusicLocation), home + "/Tunes");
    ASSERT_EQ(::unlink(file().constData()), 0);
    // With the file gone, the answer falls back to the default Music folder and does not keep the
    // last known Tunes.
    EXPECT_EQ(UserFolders::writableLocation(QStandardPaths::MusicLocation), home + "/Music");
    {
        // Written through a plain QFile instead of AtomicFile, so a change must be noticed however
        // the file came about. The block closes the file, and so flushes it, before the next
        // lookup.
        QFile inPlace(QString::fromUtf8(file()));
        ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly));
        inPlace.write("XDG_MUSIC_DIR=\"$HOME/Records\"\n");
    }
    EXPECT_EQ(UserFolders::writableLocation(QStandardPaths::MusicLocation), home + "/Records");
    // The lookup above has taken in the last change, so one more must leave the counter alone.
    const int afterChanges = UserFolders::readsForTesting();
    UserFolders::writableLocation(QStandardPaths::MusicLocation);
    EXPECT_EQ(UserFolders::readsForTesting(), afterChanges);
}

// The cache is filled from the usual folder first; a lookup under another XDG_CONFIG_HOME must
// then not be answered from it.
TEST_F(UserFoldersTest, AnotherConfigFolderInTheEnvironmentIsReadAtOnce) {
    const test::TempDir other;
    other.writeFile("user-dirs.dirs", "XDG_DESKTOP_DIR=\"/elsewhere/Desk\"\n");
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    UserFolders::readAhead();
    ::setenv("XDG_CONFIG_HOME", other.path().constData(), 1);
    // Only the lookup runs under the changed variable. The result is kept and checked once the old
    // value is back.
    const QString desktop = UserFolders::writableLocation(QStandardPaths::DesktopLocation);
    ::setenv("XDG_CONFIG_HOME", before.constData(), 1);
    EXPECT_EQ(desktop, "/elsewhere/Desk");
    // Back in the first folder, the answer must not be left over from the other one.
    EXPECT_EQ(UserFolders::writableLocation(QStandardPaths::DesktopLocation),
              QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

} // namespace
