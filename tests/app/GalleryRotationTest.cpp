/*
 * Checks that pictures are turned by quarter turns without loss, from the table of orientation
 * values up to undo steps, and that PDFs are made from them. Small pictures with known corners or
 * grey levels are generated and written to a temporary folder, so what comes back can be compared
 * with what went in. JPEG and TIFF files are expected to change only their orientation tag, PNG
 * files their pixels, and a file that can't be turned that way stays as it was. The later tests go
 * through GalleryActions, first directly and then with an OperationCenter, where the work goes on
 * after the call returns and has to be waited for. Several tests also look for hidden scratch
 * files left behind.
 */
#include "Browser/GalleryView/GalleryActions.h"
#include "Browser/GalleryView/PictureRotation.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "PdfPagesTestSupport.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileUrl.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace kestrove;

namespace {

// A small picture whose corners differ, so a turn shows where each went.
QImage corners(int width = 16, int height = 8) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));                          // top left: red
            // Mirrors the red block through the centre: in a 16 × 8 picture (0, 0) has its partner
            // at (15, 7). The sides differ too, so a quarter turn also shows in the size.
            image.setPixel(width - 1 - x, height - 1 - y, qRgb(0, 0, 255)); // bottom right: blue
        }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name to tell the format from, so it is named here.
    image.save(&buffer, format);
    return data;
}

// Decoded without applying the orientation tag: the stored pixels.
QImage storedPixels(const QByteArray& path) {
    QImageReader reader(QString::fromLocal8Bit(path));
    // With the tag applied, a changed orientation would look like changed pixels, and the tests
    // couldn't tell a new tag from a re-encoded picture.
    reader.setAutoTransform(false);
    return reader.read();
}

// The grey levels of a small picture's page, each pixel its own.
QByteArray tiffPixels(int page) {
    QByteArray pixels;
    // Page 0 runs from 0 to 69 and page 1 from 100 to 169, so the two share no value. A page 2
    // would end at 269, past what a byte holds, and wrap round into page 0's range.
    for (int i = 0; i < 6 * 4; ++i)
        pixels.append(char(page * 100 + i * 3));
    return pixels;
}

// An uncompressed 6 × 4 grey TIFF of `pages` pages; `orientation` 0 writes
// no orientation tag.
QByteArray tinyTiff(bool bigEndian, int orientation, int pages = 1) {
    QByteArray data;
    // All numbers go through these two helpers, so the file's byte order is decided in one place.
    auto put16 = [&](uint16_t v) {
        char b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        data.append(b, 2);
    };
    auto put32 = [&](uint32_t v) {
        char b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        data.append(b, 4);
    };
    const uint32_t pixelsSize = uint32_t(tiffPixels(0).size());
    // The pages' pixels first, then their directories.
    const int pixelsStart = 8;
    // Must equal the number of entries written per page below. The directory size and every offset
    // after it are worked out from this count.
    const int tagCount = orientation ? 10 : 9;
    // A directory is a 2-byte entry count, 12 bytes for each entry and a 4-byte offset of the next
    // directory: 114 bytes with 9 tags, 126 with 10.
    const int directorySize = 2 + 12 * tagCount + 4;
    // The 8-byte header comes first, then 24 bytes of pixels a page, so directories start at 32
    // for one page and at 56 for two.
    const int directoriesStart = pixelsStart + pages * int(pixelsSize);
    // The header is the byte-order mark, the number 42 and the offset of the first directory, 8
    // bytes in all, which is where `pixelsStart` points.
    data.append(bigEndian ? "MM" : "II", 2);
    put16(42);
    put32(uint32_t(directoriesStart));
    for (int page = 0; page < pages; ++page)
        data.append(tiffPixels(page));
    for (int page = 0; page < pages; ++page) {
        put16(uint16_t(tagCount));
        // Writes a 12-byte entry of type 3, a 16-bit number. The value field is 4 bytes wide and a
        // short sits at its start in either byte order, so the value comes first and the zero
        // padding after it.
        auto shortTag = [&](uint16_t tag, uint16_t value) {
            put16(tag);
            put16(3);
            put32(1);
            put16(value);
            put16(0);
        };
        // The same entry with type 4, a 32-bit number that fills the value field.
        auto longTag = [&](uint16_t tag, uint32_t value) {
            put16(tag);
            put16(4);
            put32(1);
            put32(value);
        };
        shortTag(256, 6);                                                  // width
        shortTag(257, 4);                                                  // height
        shortTag(258, 8);                                                  // bits per sample
        shortTag(259, 1);                                                  // no compression
        shortTag(262, 1);                                                  // black is zero
        // Each page is one strip. Page 0 has its pixels at 8, page 1 at 8 + 24 = 32.
        longTag(273, uint32_t(pixelsStart) + uint32_t(page) * pixelsSize); // strip offset
        // TIFF wants a directory's entries in ascending order of tag, so 274 belongs exactly here,
        // between 273 and 277.
        if (orientation) shortTag(274, uint16_t(orientation));
        shortTag(277, 1);         // samples per pixel
        shortTag(278, 4);         // rows per strip
        longTag(279, pixelsSize); // strip size
        const bool last = page == pages - 1;
        // Chains the pages, with 0 ending the chain. With two pages and an orientation tag the
        // first directory points to 56 + 126 = 182.
        put32(last ? 0 : uint32_t(directoriesStart + (page + 1) * directorySize));
    }
    return data;
}

// What Exiv2 reads of a TIFF written by the program: its orientation tag (0
// when it has none), its size and the bytes of its first page.
struct TiffRead {
    int orientation = 0;
    QSize size;
    QByteArray pixels;
};
TiffRead tiffAsWritten(const QByteArray& path) {
    TiffRead result;
    // Exiv2 throws when it can't open or recognise the file, which fails the test that called
    // this.
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    EXPECT_EQ(image->mimeType(), "image/tiff");
    const Exiv2::ExifData& exif = image->exifData();
    auto value = [&](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        // A missing tag gives 0, which keeps "no tag" apart from a written 1.
        return it == exif.end() ? 0L : it->toLong();
    };
    result.orientation = int(value("Exif.Image.Orientation"));
    result.size = QSize(int(value("Exif.Image.ImageWidth")), int(value("Exif.Image.ImageLength")));
    // The offset is taken from the file as it is now, because rewriting the tags may have moved
    // the pixels. One strip per page means a single offset and length are enough.
    result.pixels =
        test::readFile(path).mid(value("Exif.Image.StripOffsets"), value("Exif.Image.StripByteCounts"));
    return result;
}

// The names begin with a dot, so without QDir::Hidden the list would be empty whatever was left
// behind.
QStringList scratchFiles(const test::TempDir& dir) {
    return QDir(QString::fromLocal8Bit(dir.path()))
        .entryList({QStringLiteral(".kestrove-*")}, QDir::Hidden | QDir::Files);
}

} // namespace

TEST(PictureRotation, QuarterTurnsFollowTheOrientationTable) {
    struct Case {
        int from;
        bool clockwise;
        int to;
    };
    // Clockwise the plain values go round 1, 6, 3, 8 and the mirrored ones 2, 7, 4, 5, and the
    // other direction walks the same rings backwards. A value outside 1 to 8 gives 1 itself and
    // not a turned 1, which would be 6 or 8.
    const QList<Case> cases = {{1, true, 6},  {6, true, 3},  {3, true, 8},  {8, true, 1},  {2, true, 7},
                               {7, true, 4},  {4, true, 5},  {5, true, 2},  {6, false, 1}, {3, false, 6},
                               {8, false, 3}, {1, false, 8}, {7, false, 2}, {4, false, 7}, {5, false, 4},
                               {2, false, 5}, {0, true, 1},  {9, false, 1}, {-3, true, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(PictureRotation::turned(c.from, c.clockwise), c.to) << c.from << " " << c.clockwise;
    for (int value = 1; value <= 8; ++value)
        for (bool clockwise : {true, false}) {
            // Four quarter turns one way come back to the start, and a turn followed by its
            // opposite cancels out, for all eight values in both directions.
            int v = value;
            for (int i = 0; i < 4; ++i)
                v = PictureRotation::turned(v, clockwise);
            EXPECT_EQ(v, value);
            EXPECT_EQ(PictureRotation::turned(PictureRotation::turned(value, clockwise), !clockwise), value);
        }
}

TEST(PictureRotation, AJpegChangesOnlyItsOrientationTag) {
    test::TempDir dir;
    const QByteArray path = dir.writeFile("photo.jpg", encoded(corners(), "jpg"));
    const QUrl url = dir.url("photo.jpg");
    const QImage before = storedPixels(path);
    ASSERT_FALSE(before.isNull());
    // Nothing has set an orientation yet, and that reads as 1, upright.
    EXPECT_EQ(PictureRotation::orientation(url), 1);

    struct Step {
        int start;
        bool clockwise;
        int expected;
    };
    for (const Step& s :
         QList<Step>{{1, true, 6}, {8, true, 1}, {5, true, 2}, {1, false, 8}, {2, false, 5}}) {
        // Sets the starting value afresh, so a step doesn't depend on what the one before it left
        // in the same file.
        ASSERT_TRUE(PictureRotation::setOrientation(url, s.start));
        ASSERT_TRUE(PictureRotation::rotate(url, s.clockwise).has_value());
        EXPECT_EQ(PictureRotation::orientation(url), s.expected) << s.start;
        // Qt reads the same tag.
        QImageReader reader(QString::fromLocal8Bit(path));
        // No transformation belongs to orientation 1, so this checks whether Qt sees a turn at
        // all; the exact value was compared above.
        EXPECT_EQ(int(reader.transformation()) != 0, s.expected != 1);
    }
    // The compressed picture is untouched: it decodes to the very same pixels.
    EXPECT_EQ(storedPixels(path), before);
    EXPECT_TRUE(scratchFiles(dir).isEmpty());
}

// A TIFF's picture data stays as it was, whatever its byte order and
// whether or not it had a tag to begin with; the turn composes with the tag
// it had.
TEST(PictureRotation, ATiffChangesOnlyItsOrientationTag) {
    struct Case {
        const char* name;
        bool bigEndian;
        int start; // 0: no tag
        bool clockwise;
        int expected;
    };
    // Between them the cases cover both byte orders, files with and without a tag, a mirrored
    // start and endings in either case.
    const QList<Case> cases = {
        {"plain.tif", false, 0, true, 6},  {"upright.tif", false, 1, false, 8},
        {"turned.tiff", true, 6, true, 3}, {"mirrored.TIF", true, 5, false, 4},
        {"back.tif", false, 8, true, 1},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const QByteArray path = dir.writeFile(c.name, tinyTiff(c.bigEndian, c.start));
        const QUrl url = dir.url(c.name);
        // A file without a tag counts as upright: start 0 reads as 1, and the clockwise turn then
        // gives 6.
        EXPECT_EQ(PictureRotation::orientation(url), c.start ? c.start : 1) << c.name;
        ASSERT_TRUE(PictureRotation::rotate(url, c.clockwise).has_value()) << c.name;
        EXPECT_EQ(PictureRotation::orientation(url), c.expected) << c.name;
        const TiffRead read = tiffAsWritten(path);
        EXPECT_EQ(read.orientation, c.expected) << c.name;
        // Width and height stay 6 × 4 even after a quarter turn, because the pixels aren't turned
        // and only the tag says how to show them.
        EXPECT_EQ(read.size, QSize(6, 4)) << c.name;
        EXPECT_EQ(read.pixels, tiffPixels(0)) << c.name;
        EXPECT_TRUE(scratchFiles(dir).isEmpty()) << c.name;
    }

    // Set directly, then turned back through the undo road.
    test::TempDir dir;
    const QByteArray path = dir.writeFile("scan.tif", tinyTiff(false, 0));
    ASSERT_TRUE(PictureRotation::setOrientation(dir.url("scan.tif"), 3));
    EXPECT_EQ(tiffAsWritten(path).orientation, 3);
    // The tag 3 turned anticlockwise gives 6.
    const GalleryActions::RotationOutcome outcome = GalleryActions::rotateNow({dir.url("scan.tif")}, false);
    ASSERT_EQ(outcome.rotated.size(), 1);
    EXPECT_EQ(tiffAsWritten(path).orientation, 6);
    // turnBack takes the direction of the original turn, not the one to turn in now, and brings 6
    // back to 3. The list it returns holds failures, so empty means success.
    EXPECT_TRUE(GalleryActions::turnBack(outcome.rotated, false).isEmpty());
    EXPECT_EQ(tiffAsWritten(path).orientation, 3);
    EXPECT_EQ(tiffAsWritten(path).pixels, tiffPixels(0));
}

TEST(PictureRotation, ALosslessPictureIsTurnedPixelByPixel) {
    test::TempDir dir;
    const QByteArray path = dir.writeFile("shot.png", encoded(corners(), "png"));
    const QUrl url = dir.url("shot.png");

    ASSERT_TRUE(PictureRotation::rotate(url, true).has_value());
    // The reader may hand the PNG back in another pixel format, and the comparisons need the one
    // the picture was made in.
    QImage turned = storedPixels(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(turned.size(), QSize(8, 16));
    // Clockwise: the top-left corner moves to the top right.
    EXPECT_EQ(turned.pixel(7, 0), qRgb(255, 0, 0));
    // The bottom-right corner moves to the bottom left.
    EXPECT_EQ(turned.pixel(0, 15), qRgb(0, 0, 255));

    ASSERT_TRUE(PictureRotation::rotate(url, false).has_value());
    // PNG stores pixels exactly, so a turn and its opposite give back the very picture that went
    // in.
    EXPECT_EQ(storedPixels(path).convertToFormat(QImage::Format_RGB32), corners());
    EXPECT_TRUE(scratchFiles(dir).isEmpty());
}

TEST(PictureRotation, WhatCannotBeTurnedLosslesslyIsLeftAlone) {
    test::TempDir dir;
    struct Case {
        QByteArray name;
        QByteArray content;
    };
    // Neither the name nor the first bytes are enough for a turn: "broken.jpg" begins like a JPEG
    // and holds no picture. "raw.dng" has the same bytes as "upright.tif" in the test above, which
    // does turn, so here the name alone makes the difference.
    const QList<Case> cases = {{"notes.txt", "plain text"},
                               {"broken.jpg", "\xFF\xD8 not really a jpeg"},
                               {"empty.png", ""},
                               {"anim.gif", encoded(corners(), "gif")},
                               // The tag of the first page would turn only that page.
                               {"pages.tif", tinyTiff(false, 1, 2)},
                               // A camera's raw file, built like a TIFF.
                               {"raw.dng", tinyTiff(false, 1)}};
    for (const Case& c : cases) {
        const QByteArray path = dir.writeFile(c.name, c.content);
        EXPECT_FALSE(PictureRotation::rotate(dir.url(c.name), true).has_value()) << c.name.constData();
        // Compared byte by byte, so a refused file that was rewritten with an equal picture would
        // fail too.
        EXPECT_EQ(test::readFile(path), c.content) << c.name.constData();
    }
    // A link is never followed, a folder never read.
    dir.writeFile("real.png", encoded(corners(), "png"));
    dir.makeSymlink("link.png", "real.png");
    dir.makeFolder("folder.jpg");
    EXPECT_FALSE(PictureRotation::rotate(dir.url("link.png"), true).has_value());
    EXPECT_FALSE(PictureRotation::rotate(dir.url("folder.jpg"), true).has_value());
    // Had the link been followed, its target would now be 8 × 16.
    EXPECT_EQ(storedPixels(dir.path("real.png")).size(), QSize(16, 8));
    EXPECT_TRUE(scratchFiles(dir).isEmpty());
}

TEST(PictureRotation, TheRewrittenPictureKeepsModeAndExtendedAttributes) {
    test::TempDir dir;
    // One file is turned through its tag and one through its pixels, so both ways of rewriting are
    // covered.
    for (const char* name : {"a.jpg", "b.png"}) {
        // The third character tells the two names apart: 'j' in "a.jpg", 'p' in "b.png".
        const QByteArray path = dir.writeFile(name, encoded(corners(), name[2] == 'j' ? "jpg" : "png"));
        ASSERT_EQ(::chmod(path.constData(), 0640), 0);
        // Not every file system takes user attributes. Where setting one fails, the check for it
        // further down is skipped and the rest still runs.
        const bool xattrs = ExtendedAttributes::set(path, "user.xdg.tags", "Red,Holiday");
        struct ::stat before {};
        ASSERT_EQ(::stat(path.constData(), &before), 0);

        const auto stamp = PictureRotation::rotate(dir.url(name), true);
        ASSERT_TRUE(stamp.has_value()) << name;
        struct ::stat after {};
        ASSERT_EQ(::stat(path.constData(), &after), 0);
        // The mask drops the file type bits and leaves the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(after.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        // A new inode number means a new file took the old one's place. Such a file doesn't
        // inherit mode, owner or attributes from the old one, so they have to be carried over,
        // which the checks around this confirm.
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written over";
        if (xattrs) {
            EXPECT_EQ(ExtendedAttributes::get(path, "user.xdg.tags"), QByteArray("Red,Holiday")) << name;
        }
        // The stamp handed back describes the file as it now lies on disk, not the one that was
        // replaced.
        EXPECT_EQ(PictureRotation::stamp(dir.url(name)), stamp);
    }
}

namespace {

// Another program saving over a picture in place (the same file truncated
// and written again) once it was read for turning.
class SaveInPlace : public PictureRotation::Interlude {
public:
    SaveInPlace(QByteArray path, QByteArray contents)
        : m_path(std::move(path)), m_contents(std::move(contents)) {}
    // Runs once the picture has been read and before the turned version takes its place, which is
    // the moment when another program's save could get lost.
    void afterReading(const QUrl&) override {
        // Without O_CREAT the file must already exist, and truncating it keeps its inode. The
        // change can therefore be noticed from dates, size or contents, but not from a new file
        // identity.
        const int fd = ::open(m_path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        // A failed ASSERT leaves only this method; the test is marked as failed and the turn goes
        // on.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, m_contents.constData(), size_t(m_contents.size())), m_contents.size());
        ::close(fd);
    }

private:
    QByteArray m_path;
    QByteArray m_contents;
};

} // namespace

// A picture another program saved in place while it was being turned keeps
// that program's version: the turn fails with a sentence naming it, and
// nothing is left beside it.
TEST(PictureRotation, APictureSavedInPlaceWhileItTurnsKeepsTheOtherProgramsVersion) {
    // Covers both the rewriting of a tag and the turning of pixels.
    for (const char* format : {"jpg", "png"}) {
        test::TempDir dir;
        const QByteArray name = QByteArray("picture.") + format;
        const QByteArray path = dir.writeFile(name, encoded(corners(), format));
        // Last written long ago: the other program's save gets another date.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), old, 0), 0);
        // Another picture size, 24 × 12 instead of 16 × 8, so the two versions can't be mistaken
        // for each other.
        const QByteArray theirs = encoded(corners(24, 12), format);
        SaveInPlace other(path, theirs);
        QString failure;
        EXPECT_FALSE(PictureRotation::rotate(dir.url(name), true, &failure, &other)) << format;
        EXPECT_EQ(test::readFile(path), theirs) << format;
        EXPECT_EQ(failure,
                  QStringLiteral("\u201C") + QString::fromLatin1(name) +
                      QStringLiteral("\u201D was changed by another program meanwhile, so it was left as "
                                     "that program saved it."))
            << format;
        // Lists the whole folder, so a leftover would be found under any name and not just under
        // the scratch files' usual one.
        EXPECT_EQ(test::namesIn(dir.path()), QList<QByteArray>{name}) << format;
    }
}

TEST(GalleryActions, TurningBackLeavesPicturesChangedSinceAlone) {
    test::TempDir dir;
    dir.writeFile("kept.jpg", encoded(corners(), "jpg"));
    const QByteArray changedPath = dir.writeFile("changed.jpg", encoded(corners(), "jpg"));
    dir.writeFile("notes.txt", "text");
    const QList<QUrl> urls = {dir.url("kept.jpg"), dir.url("changed.jpg"), dir.url("notes.txt")};

    // A file that can't be turned doesn't stop the others: two are turned, and the text file comes
    // back as a failure with its reason.
    const GalleryActions::RotationOutcome outcome = GalleryActions::rotateNow(urls, true);
    ASSERT_EQ(outcome.rotated.size(), 2);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_EQ(outcome.failures.first().url, dir.url("notes.txt"));
    EXPECT_EQ(outcome.failures.first().reason,
              QStringLiteral("This kind of picture can't be rotated without re-saving it."));

    // Another program rewrites one picture after the turn: turning back
    // leaves it alone and turns the other.
    ASSERT_TRUE(PictureRotation::setOrientation(dir.url("changed.jpg"), 3));
    const QByteArray changed = test::readFile(changedPath);
    // A picture skipped because it changed since isn't counted as a failure, so the list is empty
    // although only one of the two was turned back.
    EXPECT_TRUE(GalleryActions::turnBack(outcome.rotated, true).isEmpty());
    EXPECT_EQ(PictureRotation::orientation(dir.url("kept.jpg")), 1);
    EXPECT_EQ(test::readFile(changedPath), changed);
}

TEST(GalleryActions, RotationThroughTheCentreIsOneUndoStepAndReportsWhatCouldNotTurn) {
    test::TempDir dir;
    dir.writeFile("kept.jpg", encoded(corners(), "jpg"));
    dir.writeFile("notes.txt", "text");
    QStringList reported;
    OperationCenter::Hooks hooks;
    // Answers any question with the first choice, so nothing waits for a person.
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    // Collects the names of failed files in place of showing them, which lets the test see what
    // would have been reported.
    hooks.addProblems = [&](const QList<OperationCenter::Failure>& failures, const QString&,
                            const OperationCenter::RetryMaker&) {
        for (const auto& f : failures)
            reported.append(FileUrl::lastComponent(f.url));
    };
    hooks.endToEnd = true;
    OperationCenter center(hooks);

    // Nothing turned: the failure is reported and no step is added.
    bool done = false;
    // The callback at the end runs even when nothing could be turned, so a caller can rely on it
    // to finish up.
    GalleryActions::rotate(center, {dir.url("notes.txt")}, true, [&] { done = true; });
    ASSERT_TRUE(test::waitForChanges(center));
    EXPECT_TRUE(done);
    EXPECT_EQ(center.undoManager().count(), 0);
    EXPECT_EQ(reported, QStringList{"notes.txt"});

    // The callback may be left empty.
    GalleryActions::rotate(center, {dir.url("kept.jpg")}, true, {});
    ASSERT_TRUE(test::waitForChanges(center));
    EXPECT_EQ(PictureRotation::orientation(dir.url("kept.jpg")), 6);
    ASSERT_EQ(center.undoManager().count(), 1);
    EXPECT_EQ(center.undoTitle(), QStringLiteral("Rotate"));
    // Undoing is work of the centre as well, so it needs its own wait before the orientation is
    // read.
    test::undoStep(center);
    ASSERT_TRUE(test::waitForChanges(center));
    EXPECT_EQ(PictureRotation::orientation(dir.url("kept.jpg")), 1);
    // Turning back leaves nothing to redo.
    EXPECT_FALSE(center.canRedo());
}

TEST(GalleryActions, ButtonsFollowTheSelection) {
    // Makes items that exist only in memory, so the buttons can be decided from name and kind
    // alone, without reading a picture.
    auto file = [](const QString& name, FileItem::Kind kind = FileItem::Kind::file) {
        FileItem item;
        item.parent = QUrl(QStringLiteral("file:///pictures/"));
        item.name = name;
        item.kind = kind;
        return item;
    };
    using A = GalleryActions::Action;
    struct Case {
        QList<FileItem> items;
        QList<A> actions;
        // How many of the items the rotate and PDF buttons should act on.
        int pictures;
    };
    const FileItem photo = file(QStringLiteral("a.jpg"));
    const FileItem text = file(QStringLiteral("b.txt"));
    const FileItem folder = file(QStringLiteral("Trips"), FileItem::Kind::folder);
    // The lists are compared in order, so this is also the order the buttons appear in.
    const QList<A> all = {A::rotateLeft, A::rotateRight, A::makePdf, A::markUp};
    // In these cases marking up depends on the first item: with the folder first it is missing,
    // with the photo first it is there. The other three buttons need at least one picture anywhere
    // in the selection, and "c.PNG" counts as one despite its capitals.
    const QList<Case> cases = {
        {{}, {}, 0},
        {{text}, {A::markUp}, 0},
        {{folder}, {}, 0},
        {{folder, photo}, {A::rotateLeft, A::rotateRight, A::makePdf}, 1},
        {{photo, folder}, all, 1},
        {{photo, text, file(QStringLiteral("c.PNG"))}, all, 2},
    };
    for (const Case& c : cases) {
        const auto buttons = GalleryActions::buttons(c.items);
        QList<A> actions;
        for (const auto& b : buttons)
            actions.append(b.action);
        EXPECT_EQ(actions, c.actions) << c.items.size();
        for (const auto& b : buttons) {
            // Marking up gets the whole selection, the other buttons just its pictures. For the
            // photo, the text and "c.PNG" that is three items against two.
            if (b.action == A::markUp) {
                EXPECT_EQ(b.items, c.items);
            } else {
                EXPECT_EQ(b.items.size(), c.pictures);
            }
        }
    }
}

TEST(GalleryActions, MakePdfTakesAFreeNameAndReportsFailures) {
    test::TempDir dir;
    dir.writeFile("holiday.jpg", encoded(corners(), "jpg"));
    dir.writeFile("beach.png", encoded(corners(32, 16), "png"));
    dir.writeFile("notes.txt", "text");

    // A single picture lends the PDF its name without the extension; several share the name
    // "Combined".
    EXPECT_EQ(GalleryActions::pdfName({dir.url("holiday.jpg")}), QStringLiteral("holiday"));
    EXPECT_EQ(GalleryActions::pdfName({dir.url("holiday.jpg"), dir.url("beach.png")}),
              QStringLiteral("Combined"));

    QString error;
    auto first = GalleryActions::makePDF({dir.url("holiday.jpg")}, QStringLiteral("holiday"), &error);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_EQ(*first, dir.url("holiday.pdf"));
    // The same call again must not replace the first PDF, so the name gets a number and becomes
    // "holiday 2.pdf".
    auto second = GalleryActions::makePDF({dir.url("holiday.jpg")}, QStringLiteral("holiday"), &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir.url("holiday 2.pdf"));

    // The text file in the middle is left out and the pictures around it still make a document of
    // two pages, in the order given.
    auto combined =
        GalleryActions::makePDF({dir.url("beach.png"), dir.url("notes.txt"), dir.url("holiday.jpg")},
                                QStringLiteral("Combined"), &error);
    ASSERT_TRUE(combined);
    const std::unique_ptr<PdfPages::Document> document = test::openPdfPages(dir.path("Combined.pdf"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 2);
    // The first page is the 32 × 16 picture, which shows the order and that one pixel became one
    // point here.
    EXPECT_EQ(document->pagePointSize(0).toSize(), QSize(32, 16));

    // With no usable picture at all there is no result: the error is filled in and no file is left
    // under the name.
    EXPECT_FALSE(GalleryActions::makePDF({dir.url("notes.txt")}, QStringLiteral("notes"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(::access(dir.path("notes.pdf").constData(), F_OK) == 0);
    EXPECT_TRUE(scratchFiles(dir).isEmpty());

    // Through the centre: a made PDF is a recorded, undoable operation; a failure is reported.
    QList<QString> reported;
    OperationCenter::Hooks hooks;
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    hooks.addProblems = [&](const QList<OperationCenter::Failure>& failures, const QString&,
                            const OperationCenter::RetryMaker&) {
        for (const auto& f : failures)
            reported.append(f.reason);
    };
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    // makePDFRecorded takes no centre as an argument and uses this pointer instead. It refers to a
    // local object, so it has to be cleared before the test returns.
    GalleryActions::centerOverride = &center;
    GalleryActions::makePDFRecorded({dir.url("holiday.jpg")});
    GalleryActions::makePDFRecorded({dir.url("notes.txt")});
    // The two requests may finish in either order, so this waits for both outcomes together. It is
    // an EXPECT and not an ASSERT, so that a timeout still reaches the line that clears the
    // pointer.
    EXPECT_TRUE(test::waitFor([&] { return center.history().size() == 1 && reported.size() == 1; }));
    GalleryActions::centerOverride = nullptr;
    ASSERT_EQ(center.history().size(), 1);
    // "holiday.pdf" and "holiday 2.pdf" are still there from above, so the next free name has a 3.
    // The failed request leaves no entry in the history.
    EXPECT_EQ(center.history().first()->results(), QList<QUrl>{dir.url("holiday 3.pdf")});
    test::undoStep(center);
    // Undoing takes the made PDF away again; the wait ends once the file can't be found.
    EXPECT_TRUE(test::waitFor([&] { return ::access(dir.path("holiday 3.pdf").constData(), F_OK) != 0; }));
}
