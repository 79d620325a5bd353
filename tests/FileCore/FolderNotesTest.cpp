/*
 * Checks that FolderNotes keeps a folder's note as a UTF-8 text file whose name is derived from
 * the folder's path. Saving text creates or replaces that file, saving empty text removes it, and
 * reading gives an empty string when there is no usable note. The tests that write do so in a
 * TempDir and look at the files themselves as well as the text returned.
 */
#include "FileCore/FolderNotes.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

QUrl folderUrl(const char* path) {
    return FileUrl::fromPath(path, true);
}

// Whether anything lies where the folder's note is kept.
bool hasNote(const FolderNotes& notes, const QUrl& folder) {
    return test::exists(FileUrl::path(notes.fileFor(folder)));
}

} // namespace

TEST(FolderNotes, FileNameIsTheFirstHalfOfTheDigestOfTheStandardPath) {
    const QByteArray expected = "662b7b62a798bb2d53e67cad9778e12e.txt"; // SHA-256 of "/a/b", 16 bytes
    // Four spellings of one path: the trailing slash, the doubled slash and the dot parts are
    // resolved before hashing.
    for (const char* path : {"/a/b", "/a/b/", "/a/./c/../b", "/a//b"})
        EXPECT_EQ(FolderNotes::fileName(folderUrl(path)), expected) << path;
    EXPECT_EQ(FolderNotes::fileName(folderUrl("/a/B")), "0885d204343c2ef8e289368fcbdb5812.txt");
    // Sixteen bytes make 32 hex digits, and ".txt" adds four.
    EXPECT_EQ(FolderNotes::fileName(folderUrl("/x")).size(), 36);
}

TEST(FolderNotes, DefaultDirectoryIsNotesInTheSupportFolder) {
    // Only paths are asked for here; nothing is saved to the real support folder.
    const FolderNotes notes;
    EXPECT_EQ(FileUrl::path(notes.directory()), SupportPaths::supportFolder() + "/Notes");
    EXPECT_EQ(FolderNotes::shared().directory(), notes.directory());
    EXPECT_EQ(FileUrl::path(notes.fileFor(folderUrl("/a/b"))),
              SupportPaths::supportFolder() + "/Notes/662b7b62a798bb2d53e67cad9778e12e.txt");
}

TEST(FolderNotes, SaveReadAndDelete) {
    TempDir dir;
    const FolderNotes notes(FileUrl::fromPath(dir.path("deep/er/Notes"), true));
    const QUrl folder = dir.url("project", true);
    EXPECT_FALSE(hasNote(notes, folder));
    // A null and an empty QString compare equal, so this accepts either.
    EXPECT_EQ(notes.textFor(folder), QString());

    // Empty text without a note: nothing happens, nothing is created.
    notes.save({}, folder);
    EXPECT_FALSE(test::exists(dir.path("deep")));

    // The first real text creates the whole chain deep/er/Notes.
    notes.save(QStringLiteral("x"), folder);
    EXPECT_TRUE(hasNote(notes, folder));
    EXPECT_EQ(notes.textFor(folder), QStringLiteral("x"));

    // White space alone is a note, stored exactly.
    notes.save(QStringLiteral("  "), folder);
    EXPECT_EQ(test::readFile(FileUrl::path(notes.fileFor(folder))), "  ");

    const QString text = QStringLiteral("Größe\nzweite Zeile 🎉");
    // Saved under one spelling of the path and read under another; both lead to the same file,
    // whose old text is replaced.
    notes.save(text, dir.url("project/", true));
    EXPECT_EQ(notes.textFor(dir.url("project/./x/..", true)), text);
    EXPECT_EQ(test::readFile(FileUrl::path(notes.fileFor(folder))), text.toUtf8());

    // Saving empty text over a note is how it is deleted.
    notes.save({}, folder);
    EXPECT_FALSE(hasNote(notes, folder));
    EXPECT_FALSE(test::exists(FileUrl::path(notes.fileFor(folder))));
}

TEST(FolderNotes, NotesAreKeyedByPathNotByFolder) {
    TempDir dir;
    const FolderNotes notes(FileUrl::fromPath(dir.path("Notes"), true));
    dir.makeFolder("real");
    dir.makeSymlink("alias", "real");
    notes.save(QStringLiteral("real note"), dir.url("real", true));
    // The symlink is not resolved, so the alias has its own, still absent, note.
    EXPECT_FALSE(hasNote(notes, dir.url("alias", true)));
    EXPECT_FALSE(hasNote(notes, dir.url("Real", true)));
    // Names that aren't valid UTF-8 have notes of their own.
    notes.save(QStringLiteral("bytes"), dir.url("caf\xe9", true));
    EXPECT_EQ(notes.textFor(dir.url("caf\xe9", true)), QStringLiteral("bytes"));
    // The single byte and the two-byte UTF-8 form are different paths, though both may be read as
    // "é".
    EXPECT_FALSE(hasNote(notes, dir.url("caf\xc3\xa9", true)));
}

TEST(FolderNotes, InvalidUtf8ReadsEmptyButStillCounts) {
    TempDir dir;
    const FolderNotes notes(FileUrl::fromPath(dir.path("Notes"), true));
    const QUrl folder = dir.url("f", true);
    // Written directly, since save() encodes its text and could not produce these bytes.
    dir.writeFile("Notes/" + FolderNotes::fileName(folder), "ok \xff\xfe bad");
    EXPECT_TRUE(hasNote(notes, folder));
    // One bad byte discards the whole text; the readable "ok" is not returned.
    EXPECT_EQ(notes.textFor(folder), QString());
}

TEST(FolderNotes, FailedWritesAreIgnored) {
    TempDir dir;
    dir.writeFile("Notes"); // a file where the notes folder should be
    const FolderNotes notes(FileUrl::fromPath(dir.path("Notes"), true));
    // No file can be created below a plain file, so the write fails, and save() must return
    // quietly.
    notes.save(QStringLiteral("lost"), dir.url("f", true));
    EXPECT_FALSE(hasNote(notes, dir.url("f", true)));
    EXPECT_EQ(notes.textFor(dir.url("f", true)), QString());
}

TEST(FolderNotes, ANoteFileThatIsNoRegularFileReadsAsNone) {
    TempDir dir;
    const FolderNotes notes(FileUrl::fromPath(dir.path("Notes"), true));
    const QUrl fifo = dir.url("fifo", true), zero = dir.url("zero", true);
    dir.makeFolder("Notes");
    // Opening a fifo to read normally waits for a writer, and /dev/zero never ends, so reading
    // either like a plain file would hang. Both need the Notes folder made above.
    ASSERT_EQ(::mkfifo(FileUrl::path(notes.fileFor(fifo)).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", FileUrl::path(notes.fileFor(zero)).constData()), 0);
    auto future = std::async(std::launch::async, [&] { return notes.textFor(fifo) + notes.textFor(zero); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Opening the write end releases a reader stuck in open. O_NONBLOCK keeps this call from
        // waiting itself if nobody is reading. The reader must finish, as the future's destructor
        // waits for it.
        const int fd = ::open(FileUrl::path(notes.fileFor(fifo)).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        future.wait();
        FAIL() << "reading the note hung";
    }
    EXPECT_EQ(future.get(), QString());
}
