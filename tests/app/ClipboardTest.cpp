/*
 * Checks how file lists, text and pictures pass between the system clipboard and folders. The
 * first tests build clipboard data in memory and compare the raw bytes with small independent
 * readers, or feed in handwritten data and see what FileClipboard makes of it. The PasteAsFile
 * tests write real files into temporary folders, one of them in a child process that is killed
 * partway. The last test drives a whole paste through an OperationCenter, using the application's
 * general clipboard. Paths are compared as bytes throughout, because a file name need not be valid
 * UTF-8.
 */
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// GNOME's reading of its own format: the first line says "copy" or "cut",
// every further line is a URI; a file URI's path is percent-decoded bytes.
struct GnomeClipboard {
    QByteArray operation;
    QList<QByteArray> paths;
};
// Splits on line feeds only, so a stray carriage return would stay in the path and fail the
// comparison. Empty content still gives one empty piece, hence an empty operation and no paths.
GnomeClipboard gnomeRead(const QByteArray& content) {
    GnomeClipboard result;
    const QList<QByteArray> lines = content.split('\n');
    result.operation = lines.value(0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        EXPECT_TRUE(lines[i].startsWith("file:///")) << lines[i].constData();
        result.paths.append(QByteArray::fromPercentEncoding(lines[i].mid(7)));
    }
    return result;
}

// KDE's reading: Qt's URI list (CRLF-separated URIs), the cut marker "1".
QList<QByteArray> kdePaths(const QMimeData& data) {
    QList<QByteArray> paths;
    for (const QUrl& url : data.urls()) {
        EXPECT_EQ(url.scheme(), u"file");
        // The path is taken still encoded and decoded here as bytes. Letting QUrl decode it into a
        // QString would not keep a lone byte such as E9, which is not valid UTF-8.
        paths.append(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    return paths;
}

// The space, the ampersand and above all the literal percent sign also need care: a writer that
// left "%" unescaped, or a reader that decoded twice, would change the name.
const QByteArray oddName = QByteArray("caf\xe9 & 50%.txt"); // not UTF-8

} // namespace

TEST(FileClipboard, OurWritesReadAsTheOtherDesktopsReadThem) {
    TempDir dir;
    // A folder's URI ends in "/", as its URL does.
    const QList<QByteArray> paths = {dir.path("plain.txt"), dir.path(oddName), dir.path("folder/")};
    // These files are never created; the test needs only their paths. The trailing slash is cut
    // off before the URL is built, since the second argument already marks a folder.
    QList<QUrl> urls;
    for (const QByteArray& p : paths)
        urls.append(p.endsWith('/') ? FileUrl::fromPath(p.chopped(1), true) : FileUrl::fromPath(p));

    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        // The caller owns the returned data, so each round frees its own.
        std::unique_ptr<QMimeData> data(FileClipboard::mimeData(urls, cut));
        const GnomeClipboard gnome = gnomeRead(data->data(QStringLiteral("x-special/gnome-copied-files")));
        EXPECT_EQ(gnome.operation, cut ? "cut" : "copy");
        EXPECT_EQ(gnome.paths, paths);
        EXPECT_EQ(kdePaths(*data), paths);
        // For a copy the marker format must be missing altogether, not merely hold another value.
        EXPECT_EQ(data->hasFormat(QStringLiteral("application/x-kde-cutselection")), cut);
        if (cut) {
            EXPECT_EQ(data->data(QStringLiteral("application/x-kde-cutselection")), "1");
        }
        // The plain text has one line for each of the three files, and none of the names contains
        // a line feed.
        EXPECT_EQ(data->text().split(u'\n').size(), 3);
        // And back through our own reader, byte for byte.
        EXPECT_EQ(FileClipboard::urls(data.get()), urls);
        EXPECT_EQ(FileClipboard::isCut(data.get()), cut);
    }
}

TEST(FileClipboard, ReadsWhatTheOtherDesktopsWrite) {
    struct Case {
        const char* name;
        QList<std::pair<const char*, QByteArray>> formats;
        QList<QByteArray> paths;
        bool cut;
    };
    // Between them the cases fix the rules for reading: the GNOME list wins over a URI list that
    // names another file, a marker of "0" means copy, and "localhost" counts as this computer
    // while another host, another scheme or a comment line is passed over. Plain text that looks
    // like a path is not a file list.
    const QList<Case> cases = {
        {"GNOME cut, no final line break",
         {{"x-special/gnome-copied-files", "cut\nfile:///tmp/a%20b\nfile:///tmp/caf%E9"}},
         {"/tmp/a b", "/tmp/caf\xe9"},
         true},
        {"GNOME copy with a final line break",
         {{"x-special/gnome-copied-files", "copy\nfile:///tmp/x\n"},
          {"text/uri-list", "file:///tmp/other\r\n"}},
         {"/tmp/x"},
         false},
        {"KDE cut",
         {{"text/uri-list", "file:///home/u/r%C3%A9sum%C3%A9.pdf\r\nfile://localhost/tmp/y\r\n"},
          {"application/x-kde-cutselection", "1"}},
         {"/home/u/r\xc3\xa9sum\xc3\xa9.pdf", "/tmp/y"},
         true},
        {"KDE copy",
         {{"text/uri-list", "file:///tmp/z"}, {"application/x-kde-cutselection", "0"}},
         {"/tmp/z"},
         false},
        {"a plain URI list with comments and other places",
         {{"text/uri-list",
           "# "
           "comment\r\nhttps://example.com/a\r\nfile://otherhost/tmp/b\r\nsftp://h/c\r\nfile:///tmp/d\r\n"}},
         {"/tmp/d"},
         false},
        {"text only", {{"text/plain", "/tmp/e"}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        for (const auto& [type, content] : c.formats)
            data.setData(QString::fromLatin1(type), content);
        QList<QUrl> expected;
        for (const QByteArray& p : c.paths)
            expected.append(FileUrl::fromPath(p));
        const QList<QUrl> read = FileClipboard::urls(&data);
        // Stops here on a mismatch, because the loop below uses the index of what was read to look
        // into the expected paths.
        ASSERT_EQ(read.size(), expected.size());
        for (qsizetype i = 0; i < read.size(); ++i)
            EXPECT_EQ(FileUrl::path(read[i]), c.paths[i]);
        EXPECT_EQ(FileClipboard::isCut(&data), c.cut);
    }
}

TEST(FileClipboard, TheGeneralClipboardKeepsItsContentForAnEmptyWrite) {
    TempDir dir;
    const QUrl file = FileUrl::fromPath(dir.path(oddName));
    FileClipboard::write({file}, true);
    EXPECT_EQ(FileClipboard::read(), QList<QUrl>{file});
    EXPECT_TRUE(FileClipboard::wasCut());
    // This write differs from the one before in both its list and its cut flag, so the two checks
    // after it would notice if either had been replaced.
    FileClipboard::write({}, false);
    EXPECT_EQ(FileClipboard::read(), QList<QUrl>{file});
    EXPECT_TRUE(FileClipboard::wasCut());
    FileClipboard::write({file}, false);
    EXPECT_FALSE(FileClipboard::wasCut());
    FileClipboard::clear();
    EXPECT_TRUE(FileClipboard::read().isEmpty());
}

namespace {

// Encodes a small red picture in memory. The buffer writes straight into the byte array, which
// stays empty if Qt has no writer for the format.
QByteArray imageBytes(const char* format) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

TEST(PasteAsFile, PicturesComeBeforeTextAndNamesAreNeverReused) {
    TempDir dir;
    dir.makeFolder("in");
    const QUrl folder = dir.url("in", true);
    const QByteArray png = imageBytes("PNG");
    // TIFF is read where the image plugins can read it; elsewhere it falls to the text.
    const bool tiffReadable = QImageReader::supportedImageFormats().contains("tiff");
    const QByteArray tiff = tiffReadable ? imageBytes("TIFF") : QByteArray("II*\0");

    struct Case {
        const char* name;
        QList<std::pair<const char*, QByteArray>> formats;
        QByteArray expectedName; // empty: nothing written
    };
    // The cases share one folder and must run in this order, as each expected number depends on
    // the files made before. Where TIFF can be read, the fourth case takes "Pasted Image 2.png"
    // and the junk case gets "Pasted Text 3.txt"; where it can't, the fourth case uses up text
    // number 3 and the junk case gets 4.
    const QList<Case> cases = {
        {"text", {{"text/plain", "hello"}}, "Pasted Text.txt"},
        {"text again", {{"text/plain", "hello"}}, "Pasted Text 2.txt"},
        {"PNG and text", {{"image/png", png}, {"text/plain", "words"}}, "Pasted Image.png"},
        {"TIFF and text",
         {{"image/tiff", tiff}, {"text/plain", "t"}},
         tiffReadable ? "Pasted Image 2.png" : "Pasted Text 3.txt"},
        {"TIFF that is no picture falls to the text",
         {{"image/tiff", "junk"}, {"text/plain", "t"}},
         tiffReadable ? "Pasted Text 3.txt" : "Pasted Text 4.txt"},
        {"nothing usable", {{"application/x-other", "x"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        for (const auto& [type, content] : c.formats)
            data.setData(QString::fromLatin1(type), content);
        const auto payload = PasteAsFile::payload(&data);
        if (c.expectedName.isEmpty()) {
            EXPECT_FALSE(payload);
            EXPECT_FALSE(PasteAsFile::canWrite(&data));
            continue;
        }
        EXPECT_TRUE(PasteAsFile::canWrite(&data));
        ASSERT_TRUE(payload);
        const OperationRecordPtr record = PasteAsFile::write(*payload, folder);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind(), OperationRecord::Kind::other);
        const QUrl made = FileUrl::appendingBytes(folder, c.expectedName);
        // The record must name the file actually made, number included, since that can differ from
        // the name first wanted.
        EXPECT_EQ(record->steps(), QList<OperationRecord::Step>{OperationRecord::Step::created(made)});
        const QByteArray content = readFile(dir.path("in/" + c.expectedName));
        // A picture is checked only by its PNG signature, because one that came in as TIFF is
        // written out as PNG and so has other bytes. Text must match exactly; it is the last
        // format in every case that ends as a text file.
        if (c.expectedName.endsWith(".png")) {
            EXPECT_TRUE(content.startsWith("\x89PNG"));
        } else {
            EXPECT_EQ(content, c.formats.last().second);
        }
    }
    // The first text file was left as it was.
    EXPECT_EQ(readFile(dir.path("in/Pasted Text.txt")), "hello");
    // A folder that isn't there: no record.
    EXPECT_FALSE(PasteAsFile::write({QStringLiteral("Pasted Text.txt"), "x"}, dir.url("missing", true)));
}

// Killed (SIGKILL) in the middle of writing what is pasted: no name holds
// part of it, and the next launch's recovery clears the hidden file it was
// being written as.
TEST(PasteAsFile, AKillWhileWritingLeavesNoPartlyWrittenFile) {
    TempDir dir, journal;
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    // Set before the fork, so that the child notes its hidden file in the same journal the parent
    // recovers from. The journal has a folder of its own, which keeps it out of the names listed
    // below.
    ScratchJournal::setDirectory(journal.path());
    // Four MiB of text against a limit of one MiB, so the kill comes well before the writing is
    // done.
    const QByteArray text(4 << 20, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the destructors and exit handlers that belong to
    // the parent's test run. If no kill came, it would end normally and the signal check below
    // would fail.
    if (child == 0) {
        test::killWhenAFileGrowsPast(1 << 20);
        PasteAsFile::write({QStringLiteral("Pasted Text.txt"), text}, dir.url({}, true));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const QByteArray& name : namesIn(dir.path()))
        EXPECT_TRUE(name.startsWith(".kestrove-")) << name.constData();
    // One unfinished write was left, so one is recovered; afterwards both the folder and the
    // journal must be empty.
    EXPECT_EQ(ScratchJournal::recover(), 1);
    EXPECT_TRUE(namesIn(dir.path()).isEmpty());
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
    ScratchJournal::setDirectory(previous);
}

namespace {} // namespace

TEST(FileClipboard, PasteMovesCutFilesOnceCopiesOthersAndMakesFilesOfText) {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    OperationCenter::Hooks hooks;
    // Questions and conflicts are answered at once by these hooks, so no paste waits for a user.
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    hooks.askConflict = [](const Conflict&) { return ConflictAnswer{ConflictChoice::skip, false}; };
    hooks.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
    // The hook holds only a pointer, so the trash is declared before the center and outlives it.
    hooks.trash = &trash;
    const QUrl store = dir.url("UndoHistory.json");
    hooks.makeUndoStore = [store] { return std::make_unique<UndoStore>(true, store); };
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    dir.writeFile("src/" + oddName, "odd");
    dir.writeFile("src/b.txt", "b");
    dir.makeFolder("dst");
    const QUrl into = dir.url("dst", true);
    std::optional<QList<QUrl>> selected;
    int beeps = 0;
    // A paste may finish later, so this waits until it either reports the new files or beeps. The
    // selection is reset and the beep count noted first, so that an earlier paste's result can't
    // end the wait. Every call below passes false for alwaysMove, which leaves the clipboard's cut
    // mark to decide between moving and copying.
    auto paste = [&](bool alwaysMove) {
        selected.reset();
        const int before = beeps;
        FileClipboard::paste(
            center, into, alwaysMove, [&](const QList<QUrl>& r) { selected = r; }, [&] { ++beeps; });
        EXPECT_TRUE(waitFor([&] { return selected || beeps > before; }));
    };

    FileClipboard::write({dir.url("src/b.txt")}, false);
    EXPECT_EQ(FileClipboard::pasteTitle(FileClipboard::read().size()), u"Paste Item");
    paste(false);
    EXPECT_EQ(readFile(dir.path("dst/b.txt")), "b");
    EXPECT_TRUE(exists(dir.path("src/b.txt")));
    EXPECT_EQ(FileClipboard::read().size(), 1); // a copy stays on the clipboard

    FileClipboard::write({dir.url("src/" + oddName)}, true);
    paste(false);
    EXPECT_EQ(readFile(dir.path("dst/" + oddName)), "odd");
    EXPECT_FALSE(exists(dir.path("src/" + oddName)));
    EXPECT_TRUE(FileClipboard::read().isEmpty()); // cut files are pasted once
    EXPECT_EQ(FileClipboard::pasteTitle(0), u"Paste");
    EXPECT_EQ(FileClipboard::pasteTitle(3), u"Paste 3 Items");

    QGuiApplication::clipboard()->setText(QStringLiteral("some words"));
    // The file pastes above may have added history too, so only the growth from here is compared.
    const qsizetype recorded = center.history().size();
    paste(false);
    // The wait also ends on a beep, in which case there would be no selection to look into.
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, QList<QUrl>{FileUrl::appending(into, QStringLiteral("Pasted Text.txt"))});
    EXPECT_EQ(readFile(dir.path("dst/Pasted Text.txt")), "some words");
    EXPECT_EQ(center.history().size(), recorded + 1);

    QGuiApplication::clipboard()->clear();
    paste(false);
    // The count is never reset, so one beep in total also shows that none of the three earlier
    // pastes beeped.
    EXPECT_EQ(beeps, 1);
}
