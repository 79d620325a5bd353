/*
 * Checks how details of a file are gathered into a `Raw` record and then turned into an ordered
 * list of labelled texts. The format tests call the text helpers directly or fill a `Raw` by hand,
 * so they touch no files. The read tests create real files in a temporary directory, pass their
 * URL to `read`, and check either the raw fields or the list that `facts` makes from them. Media
 * details come from an external probe program, and its path can be overridden for the whole
 * process, so a test that changes it must put it back.
 */
#include "Design/FileFacts.h"
#include "InspectorTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using namespace kestrove;
using namespace kestrove::test;

namespace kestrove::test {

// A 40 × 30 JPEG taken by "Canon EOS 5D" (make "Canon") at 48°51'30.13" N,
// 2°17'40.13" E.
QByteArray writePhoto(const TempDir& dir, const QByteArray& name, int width = 40, int height = 30) {
    const QByteArray path = dir.path(name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(QString::fromUtf8(path), "JPEG"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Exiv2 edits a file that already exists, so the JPEG has to be saved before this point. The
    // tags live only in memory until `writeMetadata` puts them on disk.
    Exiv2::Image::AutoPtr photo = Exiv2::ImageFactory::open(path.toStdString());
    photo->readMetadata();
    Exiv2::ExifData& exif = photo->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D";
    Exiv2::URationalValue latitude;
    // EXIF stores an angle as three fractions: degrees, minutes and seconds. 3013/100 keeps the
    // hundredths, giving 30.13 seconds.
    latitude.read("48/1 51/1 3013/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue longitude;
    longitude.read("2/1 17/1 4013/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    photo->writeMetadata();
#pragma GCC diagnostic pop
    return path;
}

// A PDF of `pages` pages.
QByteArray writePdf(const TempDir& dir, const QByteArray& name, int pages) {
    const QByteArray path = dir.path(name);
    QPdfWriter writer(QString::fromUtf8(path));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer starts with its first page open, so a break is needed only before the second
        // and later pages. Breaking on every pass would give one page too many.
        if (i > 0) writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
    return path;
}

} // namespace kestrove::test

namespace {

TEST(FileFactsFormat, DurationsRoundToWholeSeconds) {
    // Rounding comes before the split into fields, so 59.5 becomes 60 and carries over to 1:00.
    // The hours field appears only from 3600 seconds on, and minutes are padded to two digits only
    // then: 3725.5 rounds to 3726, which is 1:02:06.
    const QList<QPair<double, QString>> cases = {{59.5, "1:00"}, {3599.4, "59:59"},   {3600, "1:00:00"},
                                                 {0.3, "0:00"},  {3725.5, "1:02:06"}, {61, "1:01"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FileFacts::duration(seconds), text) << seconds;
}

TEST(FileFactsFormat, CameraAndWhereFromRules) {
    // The make is dropped when the model already starts with it. "NIKON D750" does not start with
    // the full "NIKON CORPORATION", so both are kept. An empty model still leaves the joining
    // space.
    EXPECT_EQ(FileFacts::camera("Canon", "Canon EOS 5D"), "Canon EOS 5D");
    EXPECT_EQ(FileFacts::camera("NIKON CORPORATION", "NIKON D750"), "NIKON CORPORATION NIKON D750");
    EXPECT_EQ(FileFacts::camera("Apple", ""), "Apple ");
    // The first entry with a host wins, even when it is not first in the list. If none has a host,
    // as with a mailto address, the first entry is shown unchanged.
    const QList<QPair<QStringList, QString>> froms = {
        {{"ftp-mirror", "https://example.org/a/b.zip"}, "example.org"},
        {{"http://downloads.example.com/x"}, "downloads.example.com"},
        {{"not a url", "also not"}, "not a url"},
        {{"mailto:someone@example.org"}, "mailto:someone@example.org"},
    };
    for (const auto& [entries, text] : froms)
        EXPECT_EQ(FileFacts::from(entries), text) << entries.join(',').toStdString();
}

TEST(FileFactsFormat, FactsComeInTheirFixedOrderAndOnlyWhenComplete) {
    FileFacts::Raw raw;
    raw.pixelWidth = 4032;   // no height: no dimensions
    raw.durationSeconds = 0; // zero: no duration
    raw.version = "1.7";
    raw.whereFroms = {"https://example.org/file"};
    raw.authors = {"Ann", "Bo"};
    raw.pages = 3;
    raw.cameraMake = "Canon";
    raw.codecs = {"h264", "aac"};
    QList<Fact> facts = FileFacts::facts(raw);
    // Comparing the whole list checks the order and also that nothing extra appears. The order is
    // that of the output, not the order in which the fields were set above.
    EXPECT_EQ(facts, (QList<Fact>{{"Pages", "3"},
                                  {"Camera", "Canon "},
                                  {"Codecs", "h264, aac"},
                                  {"Author", "Ann, Bo"},
                                  {"From", "example.org"},
                                  {"Version", "1.7"}}));
    // With both sides known and a duration above zero, the two missing facts appear ahead of the
    // others; 12.4 seconds rounds down to 0:12.
    raw.pixelHeight = 3024;
    raw.durationSeconds = 12.4;
    facts = FileFacts::facts(raw);
    EXPECT_EQ(facts.at(0), Fact("Dimensions", "4032 × 3024"));
    EXPECT_EQ(facts.at(1), Fact("Duration", "0:12"));
    EXPECT_TRUE(FileFacts::facts({}).isEmpty());
}

TEST(FileFactsRead, PictureGivesSizeCameraPlaceAndOrigin) {
    TempDir dir;
    const QByteArray path = writePhoto(dir, "photo.jpg");
    const QByteArray origin = "https://photos.example.net/album/photo.jpg";
    // This needs a temporary directory on a file system that accepts user extended attributes. The
    // length leaves out the closing NUL, so the stored value is exactly the URL.
    ASSERT_EQ(
        ::setxattr(path.constData(), "user.xdg.origin.url", origin.constData(), size_t(origin.size()), 0), 0);
    const FileFacts::Result result = FileFacts::read(FileUrl::fromPath(path));
    ASSERT_TRUE(result.identity);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(
        FileFacts::facts(result.raw),
        (QList<Fact>{{"Dimensions", "40 × 30"}, {"Camera", "Canon EOS 5D"}, {"From", "photos.example.net"}}));
    ASSERT_TRUE(result.raw.location);
    // The place is kept in `raw` and is not part of the facts list. 48 + 51/60 + 30.13/3600 is
    // 48.85837, and 2 + 17/60 + 40.13/3600 is 2.29448.
    EXPECT_EQ(FileFacts::locationText(*result.raw.location), "48.85837° N, 2.29448° E");
}

TEST(FileFactsRead, PdfGivesPagesAndVersion) {
    TempDir dir;
    const QByteArray path = writePdf(dir, "report.pdf", 3);
    const FileFacts::Result result = FileFacts::read(FileUrl::fromPath(path));
    ASSERT_EQ(result.raw.pages, 3);
    ASSERT_TRUE(result.raw.version);
    // Only the major version is fixed here, so the test does not depend on which 1.x version Qt
    // writes.
    EXPECT_TRUE(result.raw.version->startsWith("1.")) << result.raw.version->toStdString();
}

TEST(FileFactsRead, DamagedPictureAndPdfGiveNoFactsAndNoError) {
    TempDir dir;
    // The literal is split because the E of "Exif" is a hex digit and would otherwise be taken
    // into the escape before it. The explicit length is needed because the data contains NUL
    // bytes, where a plain C string would end.
    dir.writeFile("broken.jpg", QByteArray("\xff\xd8\xff\xe1\x00\x10"
                                           "Exif\x00\x00garbage",
                                           20));
    dir.writeFile("broken.pdf", "%PDF-1.4\nthis is not a document");
    for (const char* name : {"broken.jpg", "broken.pdf"}) {
        const FileFacts::Result result = FileFacts::read(dir.url(name));
        // The file exists, so it still has an identity; only the facts its content would have
        // given are absent.
        EXPECT_TRUE(result.identity) << name;
        EXPECT_FALSE(result.raw.pixelWidth) << name;
        EXPECT_FALSE(result.raw.pages) << name;
    }
}

TEST(FileFactsRead, LinkFifoAndMissingItemAreNotOpened) {
    TempDir dir;
    dir.makeSymlink("link.mp3", "elsewhere/song.mp3");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(dir.path("pipe.mp4").constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    const FileFacts::Result link = FileFacts::read(dir.url("link.mp3"));
    ASSERT_TRUE(link.linkTarget);
    EXPECT_EQ(*link.linkTarget, "elsewhere/song.mp3");
    const FileFacts::Result pipe = FileFacts::read(dir.url("pipe.mp4"));
    EXPECT_TRUE(FileFacts::facts(pipe.raw).isEmpty());
    EXPECT_LT(timer.elapsed(), 5000);
    // An absent identity is what tells a missing item from one that exists but yields no facts.
    EXPECT_FALSE(FileFacts::read(dir.url("missing.jpg")).identity);
}

TEST(FileFactsRead, MediaDurationAndCodecsThroughFfprobe) {
    if (FileFacts::probeProgram().isEmpty() || ::access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempDir dir;
    const QString out = QString::fromUtf8(dir.path("tone.wav"));
    // The tone is generated by ffmpeg itself, so no sample file is needed. Length and codec are
    // both set here to match the facts expected below.
    ASSERT_EQ(
        QProcess::execute("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=440:duration=2", "-c:a", "pcm_s16le", out}),
        0);
    const FileFacts::Result result = FileFacts::read(dir.url("tone.wav"));
    const QList<Fact> facts = FileFacts::facts(result.raw);
    EXPECT_EQ(facts, (QList<Fact>{{"Duration", "0:02"}, {"Codecs", "pcm_s16le"}}));
}

TEST(FileFactsRead, ProbeThatHangsIsStoppedAtItsTimeLimit) {
    TempDir dir;
    // `exec` replaces the shell with `sleep`, so stopping the started process stops the sleep too
    // and leaves no child behind.
    const QByteArray script = dir.writeFile("slow-probe", "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    dir.writeFile("film.mp4", QByteArray(64, '\0'));
    FileFacts::setProbeProgramForTesting(script);
    QElapsedTimer timer;
    timer.start();
    FileFacts::Raw raw;
    // Expectations rather than assertions are used from here on, so a failure still reaches the
    // line that resets the probe program. The elapsed bound lies well below the 30 seconds the
    // script would sleep.
    EXPECT_FALSE(FileFacts::readMedia(dir.path("film.mp4"), raw, {}, 300));
    EXPECT_LT(timer.elapsed(), 10000);
    FileFacts::setProbeProgramForTesting({});
    EXPECT_FALSE(raw.durationSeconds);
}

TEST(FileFactsRead, ProbeOutputParsing) {
    FileFacts::Raw raw;
    // The dimensions come from the main video stream, not the 300 × 300 attached picture, although
    // that picture's codec is still listed. The data stream is left out of the codecs. The
    // duration arrives as a string: 5025.2 rounds to 5025, which is 3600 + 23 × 60 + 45, or
    // 1:23:45. The upper-case ARTIST tag supplies the author.
    FileFacts::parseProbe(
        R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080},
        {"codec_type":"video","codec_name":"mjpeg","width":300,"height":300,"disposition":{"attached_pic":1}},
        {"codec_type":"audio","codec_name":"aac"},{"codec_type":"data","codec_name":"bin_data"}],
        "format":{"duration":"5025.200000","tags":{"ARTIST":"Someone"}}})",
        raw);
    EXPECT_EQ(FileFacts::facts(raw), (QList<Fact>{{"Dimensions", "1920 × 1080"},
                                                  {"Duration", "1:23:45"},
                                                  {"Codecs", "h264, mjpeg, aac"},
                                                  {"Author", "Someone"}}));
    FileFacts::Raw empty;
    // Output that is not JSON must leave the record without any facts.
    FileFacts::parseProbe("not json", empty);
    EXPECT_TRUE(FileFacts::facts(empty).isEmpty());
}

} // namespace
