// Writing the info and the date of HEIC pictures: their Exif and XMP items
// are written anew beside the picture, which decodes (libheif) exactly as
// before, and the new values read back with Exiv2.
#include "FileOps/Documents/HeifMetadata.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "Support/HeifPictures.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "Tools/EditInfo/PhotoDates.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDateTime>
#include <QImage>
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace kestrove::test {
namespace {

// Colours change from pixel to pixel, so a shifted or damaged picture would show up in a
// comparison. The factors stay in range: x * 4 reaches 252 and y * 5 reaches 235.
QImage gradient() {
    QImage image(64, 48, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 4, y * 5, (x * y) % 256));
    return image;
}

// An Exif block (TIFF) saying which camera took the picture.
QByteArray cameraExif() {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = std::string("Camera Maker");
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2020:01:02 03:04:05");
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    // Copies the bytes, as the blob is gone once the function returns.
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// What Exiv2 reads from the file: an Exif or XMP entry's text.
QString exiv2Text(const QByteArray& path, const char* key) {
    // Exiv2 reads HEIC only with its BMFF support turned on, so this has to come before the file
    // is opened. The file is opened anew on each call, so the text is what is on disk now.
    Exiv2::enableBMFF(true);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    const std::string k(key);
    // The key's prefix picks the block: "Xmp.dc.title" is looked up in the XMP data,
    // "Exif.Image.Make" in the Exif data. An entry that isn't there gives an empty string, which
    // is how a test sees that Exiv2 found nothing.
    if (k.rfind("Xmp.", 0) == 0) {
        const auto it = image->xmpData().findKey(Exiv2::XmpKey(k));
        return it == image->xmpData().end() ? QString() : QString::fromStdString(it->toString());
    }
    const auto it = image->exifData().findKey(Exiv2::ExifKey(k));
    return it == image->exifData().end() ? QString() : QString::fromStdString(it->toString());
}

class HeifMetadataTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it. The trash is a folder inside the temporary
    // one, which keeps the tests away from the user's own.
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    HeifPictures::Codec* codec = nullptr;

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the tests use codec without
        // checking it again.
        codec = HeifPictures::codec();
        if (!codec || !codec->canEncode()) GTEST_SKIP() << "libheif can't write HEIC here";
    }
    QByteArray heic(const QByteArray& exif) {
        const std::optional<QByteArray> data = codec->encode(gradient(), 0.8, exif);
        EXPECT_TRUE(data);
        // A failed encode is recorded as a test failure and gives empty bytes, so the empty
        // optional is never read.
        return data.value_or(QByteArray());
    }
    QUrl url(const QByteArray& name) const { return dir.url(name); }
};

TEST_F(HeifMetadataTest, EditInfoWritesAHeicsItemsAndLeavesItsPictureAlone) {
    const QByteArray original = heic({});
    dir.writeFile("phone.heic", original);
    // The reference is the decoded original and not gradient() itself, since encoding may change
    // pixels; what counts is that writing the info changes none further.
    const QImage before = codec->decode(original, false);
    ASSERT_FALSE(before.isNull());

    MetadataEditor::Fields fields;
    fields.title = QStringLiteral("Harbour at dawn");
    fields.author = QStringLiteral("Ann Lee");
    fields.keywords = QStringList{"sea", "boats"};
    OperationRecord record(OperationRecord::Kind::other);
    MetadataEditor::apply(fields, url("phone.heic"), record, trash);
    EXPECT_FALSE(record.steps().isEmpty());

    const QByteArray written = readFile(dir.path("phone.heic"));
    EXPECT_EQ(codec->decode(written, false), before);
    // An XMP title is a list of texts by language, and Exiv2 prints the language in front of the
    // text.
    EXPECT_EQ(exiv2Text(dir.path("phone.heic"), "Xmp.dc.title"), "lang=\"x-default\" Harbour at dawn");
    EXPECT_EQ(exiv2Text(dir.path("phone.heic"), "Exif.Image.Artist"), "Ann Lee");
    EXPECT_EQ(MetadataEditor::read(url("phone.heic")).keywords, (QStringList{"sea", "boats"}));

    // A second edit replaces the items written by the first.
    fields = {};
    // Only the title is set this time. The author was left unset by the reset, and it must still
    // read "Ann Lee" below: an unset field means keep, not erase.
    fields.title = QStringLiteral("Harbour at noon");
    MetadataEditor::apply(fields, url("phone.heic"), record, trash);
    const QByteArray again = readFile(dir.path("phone.heic"));
    EXPECT_EQ(codec->decode(again, false), before);
    EXPECT_EQ(MetadataEditor::read(url("phone.heic")).title, "Harbour at noon");
    EXPECT_EQ(MetadataEditor::read(url("phone.heic")).author, "Ann Lee");
}

TEST_F(HeifMetadataTest, FixPhotoDatesRewritesTheExifItemKeepingTheRest) {
    const QByteArray original = heic(cameraExif());
    dir.writeFile("taken.heic", original);
    // libheif writes its item locations in a form Exiv2 can't follow; they
    // are read in the plain form.
    EXPECT_EQ(exiv2Text(dir.path("taken.heic"), "Exif.Image.Make"), "");
    // A second picture with the same Exif gets only a description. That the camera can be read
    // afterwards shows that the edit carried the existing Exif over and wrote it where Exiv2 can
    // follow.
    dir.writeFile("described.heic", heic(cameraExif()));
    MetadataEditor::Fields described;
    described.description = QStringLiteral("On the quay");
    OperationRecord first(OperationRecord::Kind::other);
    MetadataEditor::apply(described, url("described.heic"), first, trash);
    EXPECT_EQ(exiv2Text(dir.path("described.heic"), "Exif.Image.Make"), "Camera Maker");
    EXPECT_EQ(MetadataEditor::read(url("described.heic")).description, "On the quay");
    const QImage before = codec->decode(original, false);

    const Date date = Date::fromDateTime(QDateTime(QDate(2024, 3, 3), QTime(14, 7, 9)));
    OperationRecord record(OperationRecord::Kind::other);
    PhotoDates::setDateTaken(url("taken.heic"), date, record, trash);

    const QByteArray written = readFile(dir.path("taken.heic"));
    EXPECT_EQ(codec->decode(written, false), before);
    // Exif dates put colons in the date part as well and pad with zeros, so 3 March 2024, 14:07:09
    // replaces the "2020:01:02 03:04:05" from cameraExif().
    EXPECT_EQ(exiv2Text(dir.path("taken.heic"), "Exif.Photo.DateTimeOriginal"), "2024:03:03 14:07:09");
    EXPECT_EQ(exiv2Text(dir.path("taken.heic"), "Exif.Image.Make"), "Camera Maker");
    // libheif finds the one Exif item, the new one.
    EXPECT_TRUE(codec->exifBlock(written).contains("2024:03:03 14:07:09"));
}

TEST_F(HeifMetadataTest, ContainersThatCantBeReadAreRefusedUnchanged) {
    const QByteArray good = heic({});
    const QByteArray exif = cameraExif();
    QByteArray twoMetas = good;
    {
        // A second meta box after the first.
        const qsizetype meta = good.indexOf("meta") - 4;
        // A box starts with its size in four bytes, highest first, followed by its type, which is
        // why the start lies four bytes before "meta". Bytes 00 00 01 2c give 300. The casts keep
        // bytes of 0x80 and above from turning negative where char is signed. The size counts the
        // header too, so mid() copies the whole box.
        const uint32_t size = (uint8_t(good[meta]) << 24) | (uint8_t(good[meta + 1]) << 16) |
                              (uint8_t(good[meta + 2]) << 8) | uint8_t(good[meta + 3]);
        twoMetas.append(good.mid(meta, qsizetype(size)));
    }
    QByteArray badSize = good;
    badSize[good.indexOf("meta") - 1] = char(0xff); // the meta box says it is larger than the file
    // The name only labels a failure. The second case ends just before the type "iinf", so that
    // box's four size bytes are the last thing in the data.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"a JPEG", QByteArray("\xff\xd8\xff\xe0", 4)},
        {"cut short", good.left(good.indexOf("iinf"))},
        {"two meta boxes", twoMetas},
        {"a wrong size", badSize},
    };
    for (const auto& c : cases) {
        QString why;
        // A refusal is an empty optional together with a reason in why. Valid Exif is passed each
        // time, so the container is what gets refused.
        EXPECT_FALSE(HeifMetadata::withMetadata(c.data, exif, std::nullopt, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
    // Nothing to write leaves the file as it is.
    EXPECT_EQ(HeifMetadata::withMetadata(good, QByteArray(), std::nullopt), good);
}

} // namespace
} // namespace kestrove::test

#pragma GCC diagnostic pop
