// Parts loaded on first use: finding and loading a module, what a missing or
// broken one gives, and the text recognition module's picture functions.
#include "FileOps/Documents/TextRecognition.h"
#include "FileOps/OptionalModule.h"
#include "common/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// The recognition module of this build, as the loader finds it.
QString builtRecognitionModule() {
    // Goes through the loader's own folders in their order and takes the first hit, so the test
    // opens the file the loader would come to. The result is empty if no folder has it, which the
    // caller has to check.
    for (const QString& folder : OptionalModule::searchFolders()) {
        const QString path = folder + QStringLiteral("/kestrove-recognition.so");
        if (QFile::exists(path)) return path;
    }
    return {};
}

// Makes a picture whose bytes tell where they belong: red grows with x and green with y, so
// swapped rows, columns or channels show up in a comparison. The pixel at x = 3, y = 2 has red
// 120, green 120, blue 200 and, with alpha, 140.
TextRecognition::Pixels rgbaPixels(int width, int height, bool alpha) {
    TextRecognition::Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerPixel = 4;
    // Rows follow each other without padding. The cast comes first so that the product is worked
    // out in the wide type.
    pixels.bytesPerLine = qsizetype(width) * 4;
    pixels.data.resize(pixels.bytesPerLine * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = pixels.data.data() + y * pixels.bytesPerLine + x * 4;
            p[0] = char(x * 40);
            p[1] = char(y * 60);
            p[2] = char(200);
            p[3] = char(alpha ? 50 + x * 30 : 255);
        }
    return pixels;
}

} // namespace

TEST(OptionalModuleTest, MissingBrokenAndOutdatedModulesGiveNothingAndSayWhy) {
    // No such module anywhere: nothing, and again nothing.
    EXPECT_EQ(OptionalModule::entry(QStringLiteral("no-such-part"), "kestrove_no_such_part_1"), nullptr);
    // The second call goes through the state the first one left behind: a failed search must not
    // turn into an entry, and the reason must still be there afterwards.
    EXPECT_EQ(OptionalModule::entry(QStringLiteral("no-such-part"), "kestrove_no_such_part_1"), nullptr);
    EXPECT_EQ(OptionalModule::failure(QStringLiteral("no-such-part")),
              QStringLiteral("kestrove-no-such-part.so was not found"));

    // A file that isn't a shared object (a damaged install) is refused.
    TempDir dir;
    dir.writeFile("kestrove-broken.so", "not an ELF file at all");
    const QString broken = QString::fromUtf8(dir.path("kestrove-broken.so"));
    // A file opened by path has its failure stored under that path, not under a part's name as
    // above.
    EXPECT_EQ(OptionalModule::entryInFile(broken, "kestrove_text_recognition_1"), nullptr);
    EXPECT_FALSE(OptionalModule::failure(broken).isEmpty());

    // A module of another interface version has no entry of this one.
    const QString built = builtRecognitionModule();
    // Has to stop the test here: with an empty path the next call would give nothing as well, but
    // for another reason than the one tested.
    ASSERT_FALSE(built.isEmpty()) << "the recognition module of this build was not found";
    // This file does load; what is missing is the entry asked for. The reason therefore has to
    // contain the entry's name.
    EXPECT_EQ(OptionalModule::entryInFile(built, "kestrove_text_recognition_0"), nullptr);
    EXPECT_TRUE(OptionalModule::failure(built).contains(QStringLiteral("kestrove_text_recognition_0")));
}

TEST(OptionalModuleTest, TheRecognitionModuleLoadsOnceAndServesEveryCaller) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    ASSERT_NE(engine, nullptr) << OptionalModule::failure(QStringLiteral("recognition")).toStdString();
    // The same pointer on a second call means that callers share one engine and don't get one
    // each.
    EXPECT_EQ(TextRecognition::engine(), engine);
    EXPECT_TRUE(OptionalModule::failure(QStringLiteral("recognition")).isEmpty());
}

TEST(OptionalModuleTest, TiffPicturesGoThroughTheRecognitionModuleUnchanged) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    ASSERT_NE(engine, nullptr) << OptionalModule::failure(QStringLiteral("recognition")).toStdString();
    struct Case {
        int width, height;
        bool alpha;
    };
    // An odd width that differs from the height, a picture with alpha, and the smallest picture
    // there is.
    for (const Case& c : {Case{5, 3, false}, Case{4, 4, true}, Case{1, 1, false}}) {
        const TextRecognition::Pixels source = rgbaPixels(c.width, c.height, c.alpha);
        const std::optional<QByteArray> tiff = engine->writeTiff(source, c.alpha);
        ASSERT_TRUE(tiff.has_value()) << c.width << "x" << c.height;
        // The two byte orders a TIFF file can begin with: II for little-endian, MM for big-endian.
        EXPECT_TRUE(tiff->startsWith("II*") || tiff->startsWith("MM"));
        int width = 0, height = 0;
        // Starts as the opposite of the expected value, so the check below fails if the call
        // leaves it untouched.
        bool alpha = !c.alpha;
        ASSERT_TRUE(engine->readHeader(*tiff, &width, &height, &alpha));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(alpha, c.alpha);
        bool readAlpha = !c.alpha;
        const std::optional<TextRecognition::Pixels> back = engine->readTiff(*tiff, &readAlpha);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(readAlpha, c.alpha);
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        // Compares raw bytes, so colours must not be multiplied by alpha on the way: at x = 3 a
        // red of 120 with alpha 140 has to come back as 120.
        EXPECT_EQ(back->data, source.data) << c.width << "x" << c.height;
    }
}

TEST(OptionalModuleTest, PixelsThatDontAddUpAreRefusedNotRead) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    ASSERT_NE(engine, nullptr) << OptionalModule::failure(QStringLiteral("recognition")).toStdString();
    // Fewer bytes than the size claims, a wrong pixel size, no pixels.
    TextRecognition::Pixels shortRgba = rgbaPixels(8, 8, false);
    // Eight by eight pixels of four bytes claim 256 bytes; 10 are left.
    shortRgba.data.truncate(10);
    TextRecognition::Pixels greyAsRgba = rgbaPixels(8, 8, false);
    greyAsRgba.bytesPerPixel = 1;
    const TextRecognition::Pixels empty;
    for (const TextRecognition::Pixels& pixels : {shortRgba, greyAsRgba, empty})
        EXPECT_FALSE(engine->writeTiff(pixels, false).has_value());
    // The words call takes one byte per pixel, so this picture claims 8 × 8 = 64 bytes and has 20.
    // The size and the row length agree with each other, which leaves the missing data as the
    // reason for the refusal.
    TextRecognition::Pixels shortGrey = rgbaPixels(8, 8, false);
    shortGrey.bytesPerPixel = 1;
    shortGrey.bytesPerLine = 8;
    shortGrey.data.truncate(20);
    for (const TextRecognition::Pixels& pixels : {shortGrey, shortRgba, empty})
        EXPECT_FALSE(engine->words(pixels, QByteArrayLiteral("eng"), 300).has_value());
    // Bytes that are no picture.
    bool alpha = false;
    int width = 0, height = 0;
    // The literal keeps the bytes after the zero. Its first four bytes are a valid little-endian
    // TIFF signature, so the refusal has to come from what follows them.
    EXPECT_FALSE(engine->readTiff(QByteArrayLiteral("II*\0garbage"), &alpha).has_value());
    EXPECT_FALSE(engine->readHeader(QByteArrayLiteral("nothing"), &width, &height, &alpha));
    EXPECT_EQ(engine->pictureText(QByteArrayLiteral("nothing"), QByteArrayLiteral("eng"), 2048, 1000000),
              QString());
}
