/*
 * Reads, decodes, encodes and checks pictures held in memory, choosing a library by the leading
 * bytes of the data and not by a file name. HEIF goes to the HEIF codec, TIFF to the text
 * recogniser's engine, and the rest to Qt. The codec and the engine are looked up at each use and
 * may be absent, in which case the call gives an empty result and does not throw. Decoding
 * delivers upright pixels within the size limit, which is why the metadata carried over to the
 * encoder must not bring an orientation along.
 */
#include "Media/MediaConverterPictures.h"

#include "FileOps/Documents/PictureTags.h"
#include "FileOps/Documents/TextRecognition.h"
#include "Support/HeifPictures.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::MediaConverter::Pictures {

namespace {

// An ISO media file has its first box type in bytes 4 to 7 and its major brand in bytes 8 to 11,
// hence the minimum of 12 bytes. Only the major brand counts; a file with another one goes on to
// Qt's readers.
bool isHeif(const QByteArray& data) {
    if (data.size() < 12) return false;
    const QByteArray box = data.mid(4, 4);
    if (box != "ftyp") return false;
    const QByteArray brand = data.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" ||
           brand == "heis" || brand == "hevc" || brand == "hevx";
}

// The two marks are the little-endian and big-endian forms of the TIFF header. QByteArrayLiteral
// keeps the zero byte in each; a plain C string would end there, and "MM" alone would match far
// too much.
bool isTiff(const QByteArray& data) {
    return data.startsWith(QByteArrayLiteral("II*\0")) || data.startsWith(QByteArrayLiteral("MM\0*"));
}

// Scales both sides by one factor: 4000×3000 with a limit of 1600 gives 1600×1200. A very thin
// picture keeps at least one pixel, as 5000×2 with a limit of 1000 would otherwise round to a
// height of 0. Sizes within the limit come back unchanged, which callers use to skip scaling.
QSize fitted(QSize size, int limit) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= limit || longest <= 0) return size;
    const double scale = double(limit) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

QImage decodeHeif(const QByteArray& data, int limit) {
    HeifPictures::Codec* codec = HeifPictures::codec();
    if (!codec) return {};
    const QImage result = codec->decode(data, false);
    if (result.isNull()) return {};
    const QSize target = fitted(result.size(), limit);
    return target == result.size() ? result
                                   : result.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Falls back to 1, the Exif value for "already upright", when there is no readable metadata or
// tag.
int exifOrientation(const QByteArray& data) {
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openMemory(data);
    if (!image) return 1;
    const std::optional<PictureTags::ExifValue> tag = image->exif("Exif.Image.Orientation");
    if (tag && tag->count > 0) return int(tag->first);
    return 1;
}

// Undoes the Exif orientation: 3, 6 and 8 are pure turns, 2 and 4 pure mirrorings, 5 and 7 a
// mirroring followed by a turn, in that order. A 4000×3000 picture with orientation 6 comes out as
// 3000×4000. 1 and unknown values leave the picture alone.
QImage oriented(const QImage& image, int orientation) {
    QTransform t;
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        t.rotate(180);
        break;
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6:
        t.rotate(90);
        break;
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        t.rotate(270);
        break;
    default:
        return image;
    }
    return image.transformed(t);
}

// TIFF pictures are read and written by the picture library of the text
// recogniser (Qt's readers don't know TIFF without an extra plugin).
QImage decodeTiff(const QByteArray& data, int limit) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    if (!engine) return {};
    bool alpha = false;
    const std::optional<TextRecognition::Pixels> pixels = engine->readTiff(data, &alpha);
    if (!pixels) return {};
    // A QImage built on foreign memory only points at it. The copy() gives the result its own
    // pixels, which must outlast the engine's buffer when this function returns.
    QImage result = QImage(reinterpret_cast<const uchar*>(pixels->data.constData()), pixels->width,
                           pixels->height, pixels->bytesPerLine, QImage::Format_RGBA8888)
                        .copy();
    if (result.isNull()) return {};
    // The pixels arrive as RGBA even for an opaque picture. Without this step hasAlphaChannel()
    // would be true for it, and encodeTiff() would write an alpha channel the source never had.
    if (!alpha) result = result.convertToFormat(QImage::Format_RGB888);
    result = oriented(result, exifOrientation(data));
    const QSize target = fitted(result.size(), limit);
    return target == result.size() ? result
                                   : result.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> encodeTiff(const QImage& source) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    if (!engine) return std::nullopt;
    // Asked of the source, before the conversion: an RGBA8888 image has an alpha channel in every
    // case.
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) return std::nullopt;
    TextRecognition::Pixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.bytesPerPixel = 4;
    pixels.bytesPerLine = image.bytesPerLine();
    // Copies whole rows including any padding, which is why bytesPerLine is passed along with the
    // width.
    pixels.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return engine->writeTiff(pixels, alpha);
}

std::optional<QByteArray> encodeHeif(const QImage& source, double quality, const QByteArray& exif) {
    HeifPictures::Codec* codec = HeifPictures::codec();
    if (!codec) return std::nullopt;
    return codec->encode(source, quality, exif);
}

} // namespace

std::optional<QByteArray> readFile(const QUrl& url) {
    const RegularFile file = RegularFile::open(FileUrl::path(url), true);
    // The size is checked first so that an oversized file isn't read at all; the same limit on
    // readAll() covers a file that grows in between.
    if (!file.isOpen() || file.size() > readLimit) return std::nullopt;
    AtomicFile::ReadResult read = file.readAll(readLimit);
    if (!read.ok()) return std::nullopt;
    return std::move(read.data);
}

// Gives the size as stored, so for Qt's formats a picture that is to be turned by 90 degrees has
// width and height the other way round than after decode(). The longer side, which the converter
// works with, is the same in both.
std::optional<Properties> properties(const QByteArray& data) {
    if (isHeif(data)) {
        HeifPictures::Codec* codec = HeifPictures::codec();
        const std::optional<HeifPictures::Facts> facts = codec ? codec->facts(data) : std::nullopt;
        if (!facts) return std::nullopt;
        return Properties{facts->size, facts->alpha};
    }
    if (isTiff(data)) {
        TextRecognition::Engine* engine = TextRecognition::engine();
        int width = 0, height = 0;
        bool alpha = false;
        if (!engine || !engine->readHeader(data, &width, &height, &alpha)) return std::nullopt;
        return Properties{QSize(width, height), alpha};
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    bool alpha = false;
    if (format != QImage::Format_Invalid) {
        // Qt tells the pixel format without decoding the picture, and a one-pixel image of that
        // format answers whether it has alpha. An unknown format counts as having none.
        alpha = QImage(1, 1, format).hasAlphaChannel();
    }
    return Properties{size.isValid() ? size : QSize(0, 0), alpha};
}

QImage decode(const QByteArray& data, int limit) {
    limit = std::max(limit, 1);
    if (isHeif(data)) return decodeHeif(data, limit);
    if (isTiff(data)) return decodeTiff(data, limit);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // Scaling during the read saves decoding a large picture at full size. The target refers
        // to the stored size, before the automatic turn; this works because fitted() limits the
        // longer side, whichever that is.
        const QSize target = fitted(stored, limit);
        if (target != stored) reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Catches what the reader couldn't scale beforehand, such as a picture whose size wasn't known
    // until it was read.
    const QSize target = fitted(image.size(), limit);
    if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray exifToCarry(const QByteArray& data) {
    // The Exif and GPS groups only: no orientation (the pixels are upright
    // already), no thumbnail, no camera description beyond them.
    if (isHeif(data)) {
        HeifPictures::Codec* codec = HeifPictures::codec();
        PictureTags::Reader* pictures = PictureTags::reader();
        if (!codec || !pictures) return {};
        const QByteArray block = codec->exifBlock(data);
        const size_t size = size_t(block.size());
        if (size <= 4) return {};
        // The HEIF Exif block starts with a four-byte big-endian offset, counted from the end of
        // those four bytes, to the TIFF header. With an offset of 6, which skips "Exif" and two
        // zero bytes, the header starts at byte 10.
        const uint32_t offset = (uint32_t(uchar(block[0])) << 24) | (uint32_t(uchar(block[1])) << 16) |
                                (uint32_t(uchar(block[2])) << 8) | uint32_t(uchar(block[3]));
        // An offset that points to or past the end of the block yields no metadata, not an error,
        // so the picture is still converted. Widening it before the addition keeps a huge offset
        // from wrapping round on 64-bit systems.
        if (size_t(offset) + 4 >= size) return {};
        return pictures->photoExifOfBlock(block.mid(qsizetype(4 + offset)));
    }
    std::unique_ptr<PictureTags::Picture> image = PictureTags::openMemory(data);
    return image ? image->photoExif() : QByteArray();
}

// HEIC returns at once because its codec takes the Exif block itself; the other formats are
// encoded first and get it added afterwards.
std::optional<QByteArray> encode(const QImage& image, ImageFormat format, double quality,
                                 const QByteArray& exif) {
    if (image.isNull()) return std::nullopt;
    std::optional<QByteArray> encoded;
    switch (format) {
    case ImageFormat::heic:
        return encodeHeif(image, quality, exif);
    case ImageFormat::tiff:
        encoded = encodeTiff(image);
        break;
    case ImageFormat::jpeg:
    case ImageFormat::png: {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format == ImageFormat::jpeg ? "jpeg" : "png");
        // Maps 0 to 1 onto Qt's 0 to 100, so 0.85 becomes 85, and clamps values outside. PNG stays
        // lossless; there the number only steers compression.
        writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
        // JPEG can't store transparency, so the alpha channel is dropped before writing.
        const QImage flat = format == ImageFormat::jpeg && image.hasAlphaChannel()
                                ? image.convertToFormat(QImage::Format_RGB888)
                                : image;
        if (!writer.write(flat)) return std::nullopt;
        encoded = bytes;
        break;
    }
    }
    if (!encoded || exif.isEmpty()) return encoded;
    // The carried-over data goes in through the metadata library; a picture
    // it can't take it into stays without.
    std::unique_ptr<PictureTags::Picture> written = PictureTags::openMemory(*encoded);
    // Losing the metadata is preferred to losing the picture: if the block can't be set or the
    // result can't be produced, the plain encoding is returned.
    if (!written || !written->setExifBlock(exif)) return encoded;
    if (std::optional<QByteArray> withExif = written->written()) return withExif;
    return encoded;
}

// Stricter than properties() alone, which reports 0×0 for a picture of unknown size; here that
// counts as a failure.
bool readsBack(const QByteArray& data) {
    const std::optional<Properties> p = properties(data);
    return p && p->size.width() > 0 && p->size.height() > 0;
}

bool writeNewFile(const QUrl& url, const QByteArray& data) {
    // Removed again when it can't be written whole.
    NewFile file = NewFile::create(FileUrl::path(url));
    return file.isOpen() && file.write(data) && file.finish();
}

} // namespace kestrove::MediaConverter::Pictures
