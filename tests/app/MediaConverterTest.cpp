// The media converter: free names, kinds, pictures, PDFs of pictures and videos.
#include "FileCore/Remote/TransferContext.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/OptionalModule.h"
#include "Media/MediaConverter.h"
#include "Pdf/ConverterPdfs.h"
#include "PdfToolsTestSupport.h"
#include "Support/HeifPictures.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Has to stand before the qpdf headers, which read it while they are preprocessed. At 4 they do
// without the old PointerHolder type and use std::shared_ptr alone.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace kestrove;
using namespace kestrove::test;
using MediaConverter::ConvertError;
using MediaConverter::ImageFormat;

namespace {

// googletest builds a new fixture for each test, so each has its own folder. Sources and results
// lie side by side in it: that lets a test plant a file under the name a result would want, and
// check by the full listing that a failed conversion left nothing.
class MediaConverterTest : public ::testing::Test {
protected:
    // PDFs are made by the PDF engine, which the shell hands the converter at start.
    MediaConverterTest() { MediaConverter::setPdfMaker(&PdfTools::converterPdfs()); }

    TempDir dir;

    QString nameOf(const QUrl& url) const { return FileUrl::lastComponent(url); }
    // Saves a picture in the test folder and returns its URL. A plain fill compresses to very
    // little, so tests that need a file with room to shrink ask for noise. At x = 10, y = 20 the
    // noise gives red (370 + 220) % 256 = 78, green 200 and blue 150, with alpha 138 if it is
    // wanted.
    QUrl picture(const QByteArray& name, QSize size, const char* format, bool alpha = false,
                 bool noise = false) const {
        QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        image.fill(alpha ? QColor(0, 0, 255, 100) : QColor(Qt::blue));
        if (noise)
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    image.setPixel(x, y,
                                   qRgba((x * 37 + y * 11) % 256, (x * y) % 256, (x + y * 7) % 256,
                                         alpha ? 128 + (x % 100) : 255));
        // An EXPECT, since googletest's ASSERT macros can't be used in a function that returns a
        // value. After a failed save the URL is still returned and the test goes on.
        EXPECT_TRUE(image.save(QString::fromUtf8(dir.path(name)), format));
        return dir.url(name);
    }
    // The size as a viewer would show it: the picture is read in full with its orientation
    // applied, because QImageReader::size() doesn't take the turn into account. A file that can't
    // be read gives 0 × 0, which matches no expected size.
    QSize sizeOf(const QUrl& url) const {
        QImageReader reader(QString::fromUtf8(FileUrl::path(url)));
        reader.setAutoTransform(true);
        return reader.read().size();
    }
    // Runs the work and hands back the ConvertError it throws, so a test can compare it with the
    // expected one. An exception of another type isn't caught here and fails the test through
    // googletest.
    static ConvertError errorOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const ConvertError& e) {
            return e;
        }
        // Work that throws nothing is a failure in itself; the error returned after it, with an
        // empty name, only gives the function a value.
        ADD_FAILURE() << "no error";
        return ConvertError::failed(QString());
    }
};

// The table fixes how a taken name moves on. "Photo.jpg" skips the taken 2 and becomes "Photo
// 3.jpg". A trailing 1 isn't read as a counter, so "Report 1" becomes "Report 1 2", while "007"
// counts on to 8 without its zeros. The name ".profile" is all base and no extension, so the
// number goes at its end.
TEST_F(MediaConverterTest, FreeNamesCountOnFromATrailingNumber) {
    for (const char* taken :
         {"Photo.jpg", "Photo 2.jpg", "Report 1.pdf", "Notes", "Scan 007.pdf", ".profile"})
        dir.writeFile(taken);
    struct Case {
        const char* wanted;
        const char* expected;
    };
    // Asking for a free name must not create the file: "Photo.jpg" and "Photo 2.jpg" both expect
    // "Photo 3.jpg", which holds only if the first call left that name free.
    for (const Case& c :
         {Case{"Free.jpg", "Free.jpg"}, Case{"Photo.jpg", "Photo 3.jpg"}, Case{"Photo 2.jpg", "Photo 3.jpg"},
          Case{"Report 1.pdf", "Report 1 2.pdf"}, Case{"Notes", "Notes 2"},
          Case{"Scan 007.pdf", "Scan 8.pdf"}, Case{".profile", ".profile 2"}})
        EXPECT_EQ(nameOf(MediaConverter::freeUrl(dir.url("", true), QString::fromUtf8(c.wanted))),
                  QString::fromUtf8(c.expected))
            << c.wanted;
}

// None of the files in the table exist, so the answer can rest on the name alone. Upper and lower
// case count the same, and both a missing extension and a sound file come out as "other".
TEST_F(MediaConverterTest, KindsComeFromTheExtension) {
    struct Case {
        const char* name;
        const char* kind;
    };
    for (const Case& c : {Case{"scan.PDF", "pdf"}, Case{"clip.mov", "video"}, Case{"clip.mp4", "video"},
                          Case{"a.heic", "image"}, Case{"a.JPG", "image"}, Case{"a.tiff", "image"},
                          Case{"notes.txt", "other"}, Case{"README", "other"}, Case{"song.mp3", "other"}})
        EXPECT_EQ(MediaConverter::kindOf(dir.url(c.name)), QString::fromUtf8(c.kind)) << c.name;
    // The contents are not read.
    dir.writeFile("fake.jpg", "text");
    EXPECT_EQ(MediaConverter::kindOf(dir.url("fake.jpg")), QStringLiteral("image"));
}

TEST_F(MediaConverterTest, ConvertsBesideTheSourceNeverOverwriting) {
    const QUrl png = picture("Photo.png", QSize(400, 300), "PNG");
    dir.writeFile("Photo.jpg", "existing");
    // The name wanted is "Photo.jpg", which is taken, so the result takes the next free name and
    // the existing file keeps its bytes.
    const QUrl jpg = MediaConverter::convertImage(png, ImageFormat::jpeg, 0.85);
    EXPECT_EQ(nameOf(jpg), QStringLiteral("Photo 2.jpg"));
    EXPECT_EQ(readFile(dir.path("Photo.jpg")), "existing");
    EXPECT_EQ(sizeOf(jpg), QSize(400, 300));

    // A limit larger than the picture leaves its size; a smaller one keeps the aspect.
    EXPECT_EQ(sizeOf(MediaConverter::convertImage(png, ImageFormat::png, 1, 1000, "big")), QSize(400, 300));
    // The limit of 160 is 0.4 of the 400 pixel width, so the height becomes 300 × 0.4 = 120. The
    // label goes in brackets before the extension.
    const QUrl small = MediaConverter::convertImage(png, ImageFormat::png, 1, 160, "small");
    EXPECT_EQ(nameOf(small), QStringLiteral("Photo (small).png"));
    EXPECT_EQ(sizeOf(small), QSize(160, 120));

    // TIFF both ways.
    const QUrl tiff = MediaConverter::convertImage(png, ImageFormat::tiff, 1);
    EXPECT_EQ(nameOf(tiff), QStringLiteral("Photo.tiff"));
    // Without a limit the size stays as it is. The label keeps the result apart from the source
    // "Photo.png", which is still in the folder.
    const QUrl back = MediaConverter::convertImage(tiff, ImageFormat::png, 1, std::nullopt, "back");
    EXPECT_EQ(sizeOf(back), QSize(400, 300));
}

// The picture is stored lying down, 40 × 20, with a tag that asks viewers to turn it. The
// converted copy must hold the turned pixels and no longer carry the tag.
TEST_F(MediaConverterTest, TurnsPicturesUprightAndKeepsOnlyExifAndGps) {
    const QUrl source = picture("turned.jpg", QSize(40, 20), "JPEG");
    {
        auto image = Exiv2::ImageFactory::open(dir.path("turned.jpg").toStdString());
        image->readMetadata();
        // A reference into the open image: the tags set through it reach the disk only with
        // writeMetadata().
        Exiv2::ExifData& exif = image->exifData();
        // Orientation 6 means a quarter turn clockwise for display, so the stored 40 × 20 shows as
        // 20 × 40. Exif keeps this tag as a 16-bit number, hence the cast.
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.Model"] = "Camera";
        exif["Exif.Photo.DateTimeOriginal"] = "2021:05:06 07:08:09";
        image->writeMetadata();
    }
    const QUrl out = MediaConverter::convertImage(source, ImageFormat::jpeg, 0.9, std::nullopt, "upright");
    QImageReader reader(QString::fromUtf8(FileUrl::path(out)));
    // The turn is switched off here to measure the stored pixels. With it on, an unturned 40 × 20
    // picture that had kept its tag would read as 20 × 40 and pass as well.
    reader.setAutoTransform(false);
    EXPECT_EQ(reader.read().size(), QSize(20, 40));
    auto written = Exiv2::ImageFactory::open(FileUrl::path(out).toStdString());
    written->readMetadata();
    const Exiv2::ExifData& exif = written->exifData();
    // If the tag stayed beside pixels that are already upright, viewers would turn the picture a
    // second time.
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")), exif.end());
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Model")), exif.end());
    const auto date = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    // An ASSERT, because the iterator is dereferenced next and end() must not be.
    ASSERT_NE(date, exif.end());
    EXPECT_EQ(date->toString(), "2021:05:06 07:08:09");
}

TEST_F(MediaConverterTest, HeicBothWaysWhenAnEncoderIsThere) {
    HeifPictures::Codec* heif = HeifPictures::codec();
    // A missing codec module fails the test and shows the reason it didn't load. A codec that
    // can't encode only skips it, as there is then no HEIC file to start from.
    ASSERT_NE(heif, nullptr) << OptionalModule::failure(QStringLiteral("heif")).toStdString();
    if (!heif->canEncode()) GTEST_SKIP() << "no HEVC encoder";
    const QUrl png = picture("Photo.png", QSize(64, 48), "PNG");
    const QUrl heic = MediaConverter::convertImage(png, ImageFormat::heic, 0.8);
    EXPECT_EQ(nameOf(heic), QStringLiteral("Photo.heic"));
    // Written only now, so that the way back from HEIC meets a taken name and has to choose "Photo
    // 2.jpg".
    dir.writeFile("Photo.jpg", "existing");
    const QUrl jpg = MediaConverter::convertImage(heic, ImageFormat::jpeg, 0.8);
    EXPECT_EQ(nameOf(jpg), QStringLiteral("Photo 2.jpg"));
    EXPECT_EQ(sizeOf(jpg), QSize(64, 48));
}

TEST_F(MediaConverterTest, ShrinkingChoosesTheFormatAndKeepsOnlySmallerResults) {
    // See-through pixels need a format with alpha, so this picture stays a PNG, while the solid
    // one below becomes a JPEG. Both are noisy, which leaves bytes to save when 600 × 400 comes
    // down to 300 × 200.
    const QUrl clear = picture("clear.png", QSize(600, 400), "PNG", true, true);
    const QUrl shrunkClear = MediaConverter::shrinkImage(clear, 300, 0.7);
    EXPECT_EQ(nameOf(shrunkClear), QStringLiteral("clear (smaller).png"));
    const QUrl solid = picture("solid.png", QSize(600, 400), "PNG", false, true);
    const QUrl shrunkSolid = MediaConverter::shrinkImage(solid, 300, 0.7);
    EXPECT_EQ(nameOf(shrunkSolid), QStringLiteral("solid (smaller).jpg"));
    EXPECT_EQ(sizeOf(shrunkSolid), QSize(300, 200));

    // Already tiny: the result is not smaller, so it is removed.
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    // Saved at the lowest quality but one, then shrunk at full quality with a limit above its 8
    // pixels: neither scaling nor encoding can win any bytes.
    ASSERT_TRUE(tiny.save(QString::fromUtf8(dir.path("tiny.jpg")), "JPEG", 1));
    EXPECT_EQ(errorOf([&] { MediaConverter::shrinkImage(dir.url("tiny.jpg"), 100, 1.0); }),
              ConvertError::notSmaller("tiny.jpg"));
    EXPECT_FALSE(exists(dir.path("tiny (smaller).jpg")));
    EXPECT_EQ(ConvertError::notSmaller("tiny.jpg").description(),
              QString::fromUtf8(
                  "“tiny.jpg” is already as small as it gets at that quality, so nothing was saved."));
}

TEST_F(MediaConverterTest, WhatIsntAPictureSaysSo) {
    dir.writeFile("fake.jpg", "this is text");
    // The extension says picture but the contents don't, so the error must be the one for
    // unreadable files and carry the file's name.
    EXPECT_EQ(errorOf([&] { MediaConverter::convertImage(dir.url("fake.jpg"), ImageFormat::png, 1); }),
              ConvertError::unreadable("fake.jpg"));
    EXPECT_EQ(ConvertError::unreadable("fake.jpg").description(),
              QString::fromUtf8("“fake.jpg” couldn't be read as a picture, PDF or video."));
    EXPECT_EQ(ConvertError::failed("Photo.jpg").description(),
              QString::fromUtf8("“Photo.jpg” couldn't be converted."));
    // The full listing shows that the failed conversion left neither a result nor a partial file.
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>{"fake.jpg"});
}

TEST_F(MediaConverterTest, MakesOnePdfOfThePicturesThatLoad) {
    picture("a.png", QSize(100, 50), "PNG");
    picture("b.png", QSize(30, 60), "PNG");
    dir.writeFile("broken.png", "nope");
    dir.writeFile("Combined.pdf", "taken");
    // The broken picture stands between the two good ones, so skipping it must neither end the run
    // nor change the order of the pages.
    const QUrl out = MediaConverter::makePdf({dir.url("a.png"), dir.url("broken.png"), dir.url("b.png")},
                                             QStringLiteral("Combined"));
    EXPECT_EQ(nameOf(out), QStringLiteral("Combined 2.pdf"));
    QPDF pdf;
    pdf.processFile(FileUrl::path(out).constData());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // An ASSERT, since both pages are indexed below.
    ASSERT_EQ(pages.size(), 2u);
    // The media box holds two corners, and the lower left one need not be at zero, so width and
    // height are taken as differences. One pixel becomes one point: 100 pixels give a page about
    // 100 wide.
    const QPDFObjectHandle::Rectangle first = pages[0].getMediaBox().getArrayAsRectangle();
    const QPDFObjectHandle::Rectangle second = pages[1].getMediaBox().getArrayAsRectangle();
    EXPECT_NEAR(first.urx - first.llx, 100, 1);
    EXPECT_NEAR(second.ury - second.lly, 60, 1);

    // With no pictures at all the error names the PDF that was wanted; when none of them loads, it
    // names the picture.
    EXPECT_EQ(errorOf([&] { MediaConverter::makePdf({}, QStringLiteral("None")); }),
              ConvertError::failed("None"));
    EXPECT_EQ(errorOf([&] { MediaConverter::makePdf({dir.url("broken.png")}, QStringLiteral("X")); }),
              ConvertError::unreadable("broken.png"));
}

TEST_F(MediaConverterTest, ShrinksAPdfIntoASmallerCopyBesideIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) GTEST_SKIP() << "no Ghostscript";
    const QUrl source = writePdf(dir, "scan.pdf", PdfSpec::of(2).scan());
    // Kept from before the call for two checks: the copy must have fewer bytes, and the source
    // must still have exactly these.
    const QByteArray before = readFile(dir.path("scan.pdf"));
    const QUrl out = MediaConverter::shrinkPdf(source);
    EXPECT_EQ(nameOf(out), QStringLiteral("scan (smaller).pdf"));
    EXPECT_EQ(factsOf(FileUrl::path(out)).pages, 2);
    EXPECT_LT(readFile(dir.path("scan (smaller).pdf")).size(), before.size());
    EXPECT_EQ(readFile(dir.path("scan.pdf")), before);

    // A file that only has the name of a PDF leaves nothing behind.
    dir.writeFile("fake.pdf", "not a PDF");
    EXPECT_EQ(errorOf([&] { MediaConverter::shrinkPdf(dir.url("fake.pdf")); }), ConvertError::unreadable("fake.pdf"));
    // In this listing "scan (smaller).pdf" comes before "scan.pdf", because a space sorts before a
    // dot.
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"fake.pdf", "scan (smaller).pdf", "scan.pdf"}));
}

TEST_F(MediaConverterTest, ExportsVideosUnderTheirFormatsName) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
    // The source is one second of ffmpeg's own test picture, so no video file has to come with the
    // tests. communicate() waits for the end, and the clip is complete before it is converted.
    ChildProcess make;
    ASSERT_TRUE(
        make.start(ffmpeg.toUtf8(),
                   {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                    "-t", "1", "-c:v", "mpeg4", "-q:v", "2", dir.path("clip.avi")},
                   {}));
    ASSERT_EQ(make.communicate({}).exitStatus, 0);
    // The format decides the extension: HEVC goes into a .mov, the other into an .mp4. The last
    // argument asks for the smaller version, which adds "(smaller)" to the name.
    const QUrl mov =
        MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::hevc, false);
    EXPECT_EQ(nameOf(mov), QStringLiteral("clip.mov"));
    EXPECT_GT(statOf(FileUrl::path(mov)).st_size, 0);
    const QUrl mp4 =
        MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::mp4, true);
    EXPECT_EQ(nameOf(mp4), QStringLiteral("clip (smaller).mp4"));

    // A stop ends the export and leaves nothing.
    auto cancel = std::make_shared<CancelFlag>();
    // Set before the call, so the outcome doesn't depend on how fast ffmpeg is.
    cancel->set();
    EXPECT_THROW(
        MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::mp4, false, cancel),
        CancelledError);
    // The earlier MP4 was saved as "clip (smaller).mp4", so this name was still free and a file
    // under it could only come from the stopped export.
    EXPECT_FALSE(exists(dir.path("clip.mp4")));

    dir.writeFile("fake.mp4", "not a video");
    EXPECT_EQ(errorOf([&] {
                  MediaConverter::convertVideo(dir.url("fake.mp4"), MediaConverter::VideoFormat::mp4, false);
              }),
              ConvertError::failed("fake.mp4"));
    // The source itself holds "fake.mp4", so a result would have been put under "fake 2.mp4".
    EXPECT_FALSE(exists(dir.path("fake 2.mp4")));
}

// A clip made with ffmpeg: `seconds` of a test picture at 25 frames a second.
void makeClip(const QString& ffmpeg, const QByteArray& path, int seconds, const char* size = "320x240") {
    // The ASSERTs end only this function, which has to return void for them. Ten seconds make 250
    // frames.
    ChildProcess make;
    ASSERT_TRUE(make.start(ffmpeg.toUtf8(),
                           {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            QByteArray("testsrc=size=") + size + ":rate=25", "-t",
                            QByteArray::number(seconds), "-c:v", "mpeg4", "-q:v", "2", path},
                           {}));
    ASSERT_EQ(make.communicate({}).exitStatus, 0);
}

// An ffmpeg that stops early writes only the start of its file, whether it
// then says it failed or, wrongly, that it succeeded: nothing is put under
// the film's name, and no scratch file is left.
TEST_F(MediaConverterTest, AnFfmpegThatStopsEarlyLeavesNothingUnderTheFilmsName) {
    // Only ffmpeg is replaced below; ffprobe is still found through the rest of PATH, so it has to
    // be installed.
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) GTEST_SKIP() << "no ffprobe";
    dir.writeFile("clip.avi", "a film ffmpeg is asked to convert");
    const QByteArray bin = dir.makeFolder("bin");
    const QByteArray previousPath = qgetenv("PATH");
    for (const int exitStatus : {0, 1}) {
        // Writes the first 48 bytes of an MP4 to its last argument, then ends.
        const QByteArray script = "#!/bin/sh\nfor last; do :; done\n"
                                  "printf '\\000\\000\\000\\040ftypisom' > \"${last#file:}\"\n"
                                  "head -c 36 /dev/zero >> \"${last#file:}\"\nexit " +
                                  QByteArray::number(exitStatus) + "\n";
        // The loop in the script leaves the last argument in `last`, and a "file:" in front of the
        // path is cut off. printf writes 12 bytes and head adds 36 zeros, which makes the 48.
        const QByteArray fake = dir.writeFile("bin/ffmpeg", script);
        // The search through PATH passes over a file that isn't executable.
        ASSERT_EQ(::chmod(fake.constData(), 0755), 0);
        // The folder goes in front, so this ffmpeg is found before an installed one, while the
        // script still finds head behind it.
        qputenv("PATH", bin + ':' + previousPath);
        EXPECT_EQ(errorOf([&] {
                      MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::mp4,
                                                   false);
                  }),
                  ConvertError::failed("clip.avi"))
            << exitStatus;
        qputenv("PATH", previousPath);
        // Only the folder of the script and the source are left, so the second round also starts
        // from the same state as the first.
        EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"bin", "clip.avi"})) << exitStatus;
    }
}

// The program killed while ffmpeg converts: ffmpeg is killed with it, and
// the launch recovery removes the scratch file it was writing, so nothing
// is left under the film's name or beside it.
TEST_F(MediaConverterTest, FfmpegEndsWhenTheProgramIsKilled) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "no ffmpeg or ffprobe";
    // A journal folder of its own keeps the recovery at the end to this test's scratch files. It
    // is set before the fork, so the child process notes its scratch file in the same place.
    TempDir journal;
    const std::optional<QByteArray> previousJournal = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal.path());
    makeClip(ffmpeg, dir.path("clip.avi"), 10, "640x480");
    // Orphans come to this process, which so sees how ffmpeg ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    // The child stands for the program. It must not return into the test runner it is a copy of:
    // exceptions are swallowed, and _exit skips the destructors and exit handlers, which would
    // otherwise clean up folders the parent still uses.
    if (app == 0) {
        try {
            MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::hevc, false);
        } catch (...) {
        }
        ::_exit(0);
    }
    // The ffmpeg the program started, once it runs as ffmpeg.
    const auto childOf = [](pid_t parent) -> pid_t {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number) continue;
            const QByteArray stat = readFile("/proc/" + entry.toLatin1() + "/stat");
            // The line reads like "123 (ffmpeg) S 77 …". The name in brackets may hold spaces or
            // brackets itself, so the split starts after the last closing one: field 0 is then the
            // state and field 1 the parent, 77.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            // A process can end between the listing and the read, so the number of fields is
            // checked first. Between fork and exec a child still bears the program's name; asking
            // for "ffmpeg" waits until the exec is done.
            if (fields.size() > 1 && fields.at(1).toInt() == parent &&
                readFile("/proc/" + entry.toLatin1() + "/comm").trimmed() == "ffmpeg")
                return pid;
        }
        return 0;
    };
    pid_t converter = 0;
    // 3000 rounds with 10 ms of sleep allow at least 30 seconds for ffmpeg to start.
    for (int i = 0; i < 3000 && !converter; ++i) {
        converter = childOf(app);
        if (!converter) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(converter, 0) << "ffmpeg never started";
    ::kill(app, SIGKILL);
    int status = 0;
    // The program is waited for first: once it is dead, ffmpeg has passed to this process, and
    // only then can waitpid be used on it. The second wait overwrites the status, so the check
    // below is about ffmpeg.
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    ASSERT_EQ(::waitpid(converter, &status, 0), converter);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // A normal exit would mean that ffmpeg outlived the program and came to its own end.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ffmpeg went on converting";

    // Stands for the next launch. Both processes are gone by now, so nobody is still writing the
    // scratch file it removes.
    ScratchJournal::recover();
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>{"clip.avi"});
    // The journal folder is a setting of the whole process, so the tests that follow need the
    // earlier one back.
    ScratchJournal::setDirectory(previousJournal);
}

} // namespace
