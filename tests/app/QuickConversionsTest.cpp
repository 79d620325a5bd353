// The quick conversions: resize labels and sizes, the format an extension
// names, a picture's size, resized copies beside the source, and GIFs and
// sound made from a short film by ffmpeg (skipped where ffmpeg is missing).
#include "Media/QuickConversions.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::MediaConverter;
using kestrove::test::TempDir;

namespace {

// An `Error` gives its own `description()`, the sentence the tests compare with; another exception
// gives its `what()` bytes read as UTF-8. The pointer cast yields null instead of throwing when
// the type does not match.
QString text(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

// Runs `f` and turns the outcome into one string, so a test can compare it in a single
// `EXPECT_EQ`. Catching by reference keeps the real type for the cast in `text`. If `f` returns
// normally, the result is a marker that equals no expected sentence, so a missing error fails the
// comparison visibly.
template <typename F>
QString errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& error) {
        return text(error);
    }
    return QStringLiteral("(no error)");
}

// Folders are left out and the order is by name, so the result can be compared with a literal list
// to prove which files a conversion left.
QStringList namesIn(const TempDir& dir, const QByteArray& folder) {
    return QDir(QString::fromUtf8(dir.path(folder))).entryList(QDir::Files, QDir::Name);
}

// Empty when no ffmpeg is found on the search path; `QuickFilms` skips its tests on that.
QByteArray ffmpeg() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toUtf8();
}

// Makes a film with ffmpeg's own test sources; false when that failed.
bool makeFilm(const QByteArray& path, const QList<QByteArray>& sources) {
    // `-nostdin` keeps ffmpeg from waiting for keys, and `-v error` keeps its log down to errors.
    QList<QByteArray> arguments = {"-nostdin", "-v", "error"};
    // Each source becomes an input of its own: a picture source plus a tone gives a film with
    // sound, a picture source alone gives a silent one.
    for (const QByteArray& source : sources)
        arguments += {"-f", "lavfi", "-i", source};
    // `-shortest` ends the film with its shortest input. The path must come last, since ffmpeg
    // takes it as the output and picks the container from its extension.
    arguments += {"-shortest", "-pix_fmt", "yuv420p", path};
    ChildProcess child;
    if (!child.start(ffmpeg(), arguments, {"PATH=/usr/bin:/bin"})) return false;
    return child.communicate({}).exitStatus == 0;
}

TEST(QuickConversions, ResizeLabelsAndLongestSides) {
    // The sides show the rounding: 50% of 5 is 2.5 and becomes 3, 12.5% of 9 is 1.125 and becomes
    // 1. 10% of 2 is 0.2, which would round to 0, but a side stays at least one pixel. A pixel
    // limit only shrinks: 1024 leaves 500 as it is. Labels round too, so 12.5% reads 13%.
    const struct {
        ResizeTarget target;
        const char* label;
        int longest;
        int side;
    } cases[] = {
        {ResizeTarget::scale(0.25), "25%", 2, 1},       {ResizeTarget::scale(0.75), "75%", 4000, 3000},
        {ResizeTarget::scale(0.5), "50%", 500, 250},    {ResizeTarget::scale(0.5), "50%", 5, 3},
        {ResizeTarget::scale(0.125), "13%", 9, 1},      {ResizeTarget::scale(0.1), "10%", 2, 1},
        {ResizeTarget::maxPixels(640), "640 px", 4000, 640},
        {ResizeTarget::maxPixels(1024), "1024 px", 500, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.target.label(), QString::fromUtf8(c.label));
        EXPECT_EQ(c.target.longestSide(c.longest), c.side) << c.label << " of " << c.longest;
    }
    // Targets compare by value: two built separately from the same number are equal.
    EXPECT_EQ(ResizeTarget::scale(0.5), ResizeTarget::scale(0.5));
    EXPECT_NE(ResizeTarget::scale(0.5), ResizeTarget::scale(0.25));
    EXPECT_NE(ResizeTarget::maxPixels(640), ResizeTarget::maxPixels(1024));
}

TEST(QuickConversions, TheExtensionNamesTheFormatAndJpegIsTheFallback) {
    // Case is ignored, and both spellings of HEIC, TIFF and JPEG count. A GIF falls back to JPEG,
    // as does a name without an extension; `.png` is such a name, because its only dot comes
    // first.
    const struct {
        const char* name;
        ImageFormat format;
    } cases[] = {
        {"a.png", ImageFormat::png},   {"a.PNG", ImageFormat::png},   {"a.heic", ImageFormat::heic},
        {"a.HEIF", ImageFormat::heic}, {"a.tif", ImageFormat::tiff},  {"a.tiff", ImageFormat::tiff},
        {"a.jpg", ImageFormat::jpeg},  {"a.JPEG", ImageFormat::jpeg}, {"a.gif", ImageFormat::jpeg},
        {"noext", ImageFormat::jpeg},  {".png", ImageFormat::jpeg},
    };
    // The test creates none of these files: the format has to come from the name alone.
    for (const auto& c : cases)
        EXPECT_EQ(sameFormat(FileUrl::fromPath(QByteArray("/tmp/") + c.name)), c.format) << c.name;
}

TEST(QuickConversions, ErrorSentences) {
    EXPECT_EQ(QuickError::noSound(QStringLiteral("Clip.mov")).description(),
              QStringLiteral("\u201CClip.mov\u201D has no sound to save."));
    EXPECT_EQ(QuickError::noPicture(QStringLiteral("Song.m4a")).description(),
              QStringLiteral("\u201CSong.m4a\u201D has no picture to make a GIF from."));
    EXPECT_EQ(QuickError::stopped().description(), QStringLiteral("Stopped before it was finished."));
}

TEST(QuickConversions, PixelSizeIsTheStoredSizeOrNone) {
    TempDir dir;
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(QString::fromUtf8(dir.path("a.png"))));
    // The extension says PNG but the content does not, so the size must come from the content.
    dir.writeFile("fake.png", "not a picture at all");
    EXPECT_EQ(pixelSize(dir.url("a.png")), QSize(40, 30));
    EXPECT_FALSE(pixelSize(dir.url("fake.png")));
    EXPECT_FALSE(pixelSize(dir.url("missing.png")));
    // A folder with a picture's name gives no size, just like a missing file.
    dir.makeFolder("folder.png");
    EXPECT_FALSE(pixelSize(dir.url("folder.png")));
}

TEST(QuickConversions, ResizedCopiesKeepTheirFormatAndAreNamedAfterTheSize) {
    TempDir dir;
    dir.makeFolder("p");
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The format is passed explicitly; the upper-case `.JPEG` name is there to show that the copy
    // gets the usual `.jpg`.
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("p/Photo.JPEG")), "JPEG"));
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("p/Photo.png")), "PNG"));

    // With `std::nullopt` in the format's place the copy keeps the format of its source. Half of
    // 400 by 300 is 200 by 150.
    const QUrl half = resizeImage(dir.url("p/Photo.JPEG"), ResizeTarget::scale(0.5), std::nullopt, 0.85);
    EXPECT_EQ(FileUrl::lastComponent(half), QStringLiteral("Photo (50%).jpg"));
    EXPECT_EQ(pixelSize(half), QSize(200, 150));
    // Never enlarged.
    const QUrl same = resizeImage(dir.url("p/Photo.png"), ResizeTarget::maxPixels(1600), std::nullopt, 0.85);
    // The name carries the size that was asked for, 1600, although the picture stays at 400 by
    // 300.
    EXPECT_EQ(FileUrl::lastComponent(same), QStringLiteral("Photo (1600 px).png"));
    EXPECT_EQ(pixelSize(same), QSize(400, 300));
    // The next free name, never over an earlier copy.
    const QUrl again = resizeImage(dir.url("p/Photo.png"), ResizeTarget::maxPixels(1600), std::nullopt, 0.85);
    // The number goes after the size and before the extension, since the copy made just above
    // already holds the plain name.
    EXPECT_EQ(FileUrl::lastComponent(again), QStringLiteral("Photo (1600 px) 2.png"));

    dir.writeFile("p/fake.jpg", "text, not a picture");
    EXPECT_EQ(errorOf([&] { resizeImage(dir.url("p/fake.jpg"), ResizeTarget::scale(0.5), std::nullopt, 0.85); }),
              QStringLiteral("\u201Cfake.jpg\u201D couldn't be read as a picture, PDF or video."));
}

// Fixture for the tests that run ffmpeg. Each test gets a fresh fixture, and so an empty folder
// `f` where films and results land side by side.
class QuickFilms : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in `SetUp` also keeps the test body from running, so the bodies can rely on both
        // programs.
        if (ffmpeg().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        dir.makeFolder("f");
    }
    TempDir dir;
};

TEST_F(QuickFilms, AGifOfTheFilmAndItsSoundLandBesideIt) {
    ASSERT_TRUE(makeFilm(dir.path("f/Clip.mov"), {"testsrc=size=320x240:rate=25:duration=1", "sine=duration=1"}));
    QList<double> heard;
    // 100 bounds the longer side, so 320 by 240 becomes 100 by 75, and 10 is the frame rate. The
    // first callback collects the progress, the second is asked whether to stop.
    const QUrl gif = makeGif(dir.url("f/Clip.mov"), 100, 10, 15, [&](double f) { heard.append(f); }, [] { return false; });
    EXPECT_EQ(FileUrl::lastComponent(gif), QStringLiteral("Clip.gif"));
    QImageReader reader(QString::fromUtf8(FileUrl::path(gif)));
    EXPECT_EQ(reader.imageCount(), 10); // one second at ten frames a second
    EXPECT_EQ(reader.size(), QSize(100, 75)); // fits the square, keeps its shape
    // Must be an assertion that ends the test, because `last()` may not be called on an empty
    // list.
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(heard.last(), 1.0);
    // Progress may repeat a value but never goes back, and it ends at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));

    // Both callbacks may be left empty. The second GIF takes the next free name beside the first.
    const QUrl second = makeGif(dir.url("f/Clip.mov"), 100, 10, 15, {}, {});
    EXPECT_EQ(FileUrl::lastComponent(second), QStringLiteral("Clip 2.gif"));

    const QUrl sound = extractAudio(dir.url("f/Clip.mov"));
    EXPECT_EQ(FileUrl::lastComponent(sound), QStringLiteral("Clip.m4a"));
    // The sound file has sound and no picture.
    EXPECT_EQ(errorOf([&] { makeGif(sound, 100, 10, 15, {}, {}); }),
              QStringLiteral("\u201CClip.m4a\u201D has no picture to make a GIF from."));
    // Here the source itself holds the name `Clip.m4a`, so the new file is numbered and does not
    // replace what it is read from.
    EXPECT_EQ(FileUrl::lastComponent(extractAudio(sound)), QStringLiteral("Clip 2.m4a"));
}

TEST_F(QuickFilms, ShortSilentAndBrokenFilms) {
    // The film lasts 0.05 seconds, less than the 0.1 seconds one frame takes at ten a second, yet
    // the GIF must still hold one frame. It has no sound source, which the next check needs.
    ASSERT_TRUE(makeFilm(dir.path("f/Blink.mp4"), {"testsrc=size=64x48:rate=25:duration=0.05"}));
    const QUrl gif = makeGif(dir.url("f/Blink.mp4"), 480, 10, 15, {}, {});
    EXPECT_EQ(QImageReader(QString::fromUtf8(FileUrl::path(gif))).imageCount(), 1);
    EXPECT_EQ(errorOf([&] { extractAudio(dir.url("f/Blink.mp4")); }),
              QStringLiteral("\u201CBlink.mp4\u201D has no sound to save."));

    dir.writeFile("f/Broken.mov", QByteArray(4000, 'x'));
    EXPECT_EQ(errorOf([&] { makeGif(dir.url("f/Broken.mov"), 480, 10, 15, {}, {}); }),
              QStringLiteral("\u201CBroken.mov\u201D couldn't be read as a picture, PDF or video."));
    // Neither failure leaves a file behind: there is no `Blink.m4a` and no `Broken.gif`.
    EXPECT_EQ(namesIn(dir, "f"), QStringList({"Blink.gif", "Blink.mp4", "Broken.mov"}));
}

TEST_F(QuickFilms, StoppingLeavesNoGifBehind) {
    ASSERT_TRUE(makeFilm(dir.path("f/Clip.mov"), {"testsrc=size=320x240:rate=25:duration=3"}));
    // With 1 the first question is already answered with stop; with 2 the work is allowed on once
    // and stopped at the second. The second round therefore also proves that `makeGif` asks at
    // least twice, or it would end with no error.
    for (const int stopAt : {1, 2}) {
        int asked = 0;
        EXPECT_EQ(errorOf([&] {
                      makeGif(dir.url("f/Clip.mov"), 480, 10, 15, {}, [&] { return ++asked >= stopAt; });
                  }),
                  QStringLiteral("Stopped before it was finished."))
            << stopAt;
        // Only the source is left, so the next round starts from the same folder.
        EXPECT_EQ(namesIn(dir, "f"), QStringList({"Clip.mov"})) << stopAt;
    }
}

} // namespace
