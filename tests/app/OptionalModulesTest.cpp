// The application's parts loaded on first use: each module of this build
// loads and hands out its interface; HEIF data that isn't a picture gives
// nothing rather than a crash.
#include "FileOps/Documents/PictureTags.h"
#include "FileOps/Documents/TextRecognition.h"
#include "FileOps/OptionalModule.h"
#include "Housekeeping/SizeChart.h"
#include "Share/QrEncoder.h"
#include "Support/HeifPictures.h"
#include "Support/MediaPlayback.h"
#include "Support/PdfEditing.h"
#include "Support/PdfPages.h"

#include <gtest/gtest.h>

using namespace kestrove;

// The interfaces have unrelated types, so each loader turns its pointer into void* to fit one
// table.
TEST(OptionalModulesTest, EveryModuleOfThisBuildLoads) {
    struct Case {
        // Also the key under which OptionalModule::failure looks up why a module didn't load.
        const char* name;
        void* (*load)();
    };
    const Case cases[] = {
        {"recognition", [] { return static_cast<void*>(TextRecognition::engine()); }},
        {"heif", [] { return static_cast<void*>(HeifPictures::codec()); }},
        {"charts", [] { return static_cast<void*>(SizeChart::maker()); }},
        {"qrcode", [] { return static_cast<void*>(QrEncoder::encoder()); }},
        {"multimedia", [] { return static_cast<void*>(MediaPlayback::player()); }},
        {"pdf", [] { return static_cast<void*>(PdfPages::reader()); }},
        {"pdftools", [] { return static_cast<void*>(PdfEditing::editor()); }},
        {"metadata", [] { return static_cast<void*>(PictureTags::reader()); }},
    };
    for (const Case& c : cases) {
        EXPECT_NE(c.load(), nullptr) << c.name << ": "
                                     << OptionalModule::failure(QString::fromLatin1(c.name)).toStdString();
        // Repeated calls must give the same pointer: callers share one interface rather than
        // getting a new one each time.
        EXPECT_EQ(c.load(), c.load()) << c.name;
    }
}

TEST(OptionalModulesTest, HeifDataThatIsNoPictureGivesNothing) {
    HeifPictures::Codec* codec = HeifPictures::codec();
    ASSERT_NE(codec, nullptr) << OptionalModule::failure(QStringLiteral("heif")).toStdString();
    // The second sample starts like a HEIC file but has no picture after its header. Its literal
    // is split because the f of "ftyp" would otherwise be read as part of the hex escape.
    for (const QByteArray& data : {QByteArray(), QByteArrayLiteral("\0\0\0\x18" "ftypheic\0\0\0\0"),
                                   QByteArrayLiteral("not a picture")}) {
        // Each call reports failure in its own type: an empty optional, a null image or an empty
        // byte array.
        EXPECT_FALSE(codec->facts(data).has_value());
        EXPECT_TRUE(codec->decode(data, true).isNull());
        EXPECT_TRUE(codec->exifBlock(data).isEmpty());
    }
    // The other direction follows the same rule: a null image can't be encoded and gives no value.
    EXPECT_FALSE(codec->encode(QImage(), 0.8, {}).has_value());
}

// Damaged input must come back as nothing from the module: an error of the
// library that got out of it would end the program.
TEST(OptionalModulesTest, DamagedPicturesAndPdfsGiveNothing) {
    // A module that didn't load gives a null pointer, so both are asserted before the loop uses
    // them.
    PictureTags::Reader* pictures = PictureTags::reader();
    ASSERT_NE(pictures, nullptr) << PictureTags::missingReason().toStdString();
    PdfEditing::Editor* pdfs = PdfEditing::editor();
    ASSERT_NE(pdfs, nullptr) << PdfEditing::missingReason().toStdString();
    struct Case {
        const char* what;
        QByteArray data;
        // Recognising a picture and being able to open it are separate: the cut JPEG passes
        // isPicture, yet openMemory gives nothing for it.
        bool looksLikeAPicture;
    };
    // The JPEG's Exif segment declares 0x40, or 64, bytes including its two length bytes, but only
    // 10 of the remaining 62 follow. That sends the reader past the end of the data unless it
    // checks.
    const Case cases[] = {
        {"nothing", QByteArray(), false},
        {"text", QByteArrayLiteral("not a picture, not a PDF"), false},
        {"a JPEG cut off in its Exif", QByteArrayLiteral("\xFF\xD8\xFF\xE1\x00\x40" "Exif\0\0II*\0"), true},
        {"a PDF cut off after its header", QByteArrayLiteral("%PDF-1.7\n1 0 obj\n<< /Type /Catalog"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictures->isPicture(c.data), c.looksLikeAPicture) << c.what;
        EXPECT_EQ(pictures->openMemory(c.data), nullptr) << c.what;
        EXPECT_TRUE(pictures->photoExifOfBlock(c.data).isEmpty()) << c.what;
        // Starts as ready, so finding unreadable afterwards proves that openMemory set it on
        // failure.
        PdfEditing::Status status = PdfEditing::Status::ready;
        EXPECT_EQ(pdfs->openMemory(c.data, {}, &status), nullptr) << c.what;
        EXPECT_EQ(status, PdfEditing::Status::unreadable) << c.what;
    }
}

TEST(OptionalModulesTest, QrCodesHaveTheirModulesAndTooMuchTextHasNone) {
    QrEncoder::Encoder* encoder = QrEncoder::encoder();
    ASSERT_NE(encoder, nullptr) << OptionalModule::failure(QStringLiteral("qrcode")).toStdString();
    // Kept across both calls on purpose: the first leaves a real width here, so the 0 at the end
    // shows that a failed call resets it.
    int width = 0;
    const QByteArray modules = encoder->modules("http://192.168.1.20:8123/", &width);
    ASSERT_GE(width, 21); // the smallest code
    // One byte per module for the full square, so the smallest code, 21 wide, takes 441 bytes.
    EXPECT_EQ(modules.size(), qsizetype(width) * width);
    // Finding both values rules out an all-light or all-dark square, which would pass the size
    // check.
    EXPECT_TRUE(modules.contains('\1'));
    EXPECT_TRUE(modules.contains('\0'));
    // More than the largest code holds at this correction level.
    EXPECT_TRUE(encoder->modules(QByteArray(5000, 'x'), &width).isEmpty());
    EXPECT_EQ(width, 0);
}
