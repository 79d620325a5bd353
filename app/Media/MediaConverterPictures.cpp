#include "Media/MediaConverterPictures.h"

#include "Support/IgnoredError.h"
#include "Support/PictureMetadata.h"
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
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kestrove::MediaConverter::Pictures {

namespace {

bool isHeif(const QByteArray& data) {
    if (data.size() < 12) return false;
    const QByteArray box = data.mid(4, 4);
    if (box != "ftyp") return false;
    const QByteArray brand = data.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim" ||
           brand == "heis" || brand == "hevc" || brand == "hevx";
}

bool isTiff(const QByteArray& data) {
    return data.startsWith(QByteArrayLiteral("II*\0")) || data.startsWith(QByteArrayLiteral("MM\0*"));
}

struct HeifContext {
    heif_context* context = heif_context_alloc();
    ~HeifContext() { heif_context_free(context); }
};

struct HeifHandle {
    heif_image_handle* handle = nullptr;
    ~HeifHandle() {
        if (handle) heif_image_handle_release(handle);
    }
};

QSize fitted(QSize size, int limit) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= limit || longest <= 0) return size;
    const double scale = double(limit) / longest;
    return QSize(std::max(1, int(std::lround(size.width() * scale))),
                 std::max(1, int(std::lround(size.height() * scale))));
}

QImage decodeHeif(const QByteArray& data, int limit) {
    HeifContext ctx;
    if (heif_context_read_from_memory_without_copy(ctx.context, data.constData(), size_t(data.size()),
                                                   nullptr)
            .code != heif_error_Ok)
        return {};
    HeifHandle handle;
    if (heif_context_get_primary_image_handle(ctx.context, &handle.handle).code != heif_error_Ok) return {};
    const bool alpha = heif_image_handle_has_alpha_channel(handle.handle);
    heif_image* image = nullptr;
    if (heif_decode_image(handle.handle, &image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return {};
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    QImage result;
    if (plane && width > 0 && height > 0)
        result = QImage(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
                     .copy();
    heif_image_release(image);
    if (result.isNull()) return {};
    const QSize target = fitted(result.size(), limit);
    return target == result.size() ? result
                                   : result.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int exifOrientation(const QByteArray& data) {
    std::unique_ptr<Exiv2::Image> image = PictureMetadata::open(data);
    if (!image) return 1;
    try {
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif.end() && it->count() > 0) return int(it->toLong());
    } catch (const std::exception&) {
        noteIgnoredError("A picture's orientation couldn't be read", true);
    }
    return 1;
}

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

QImage decodeTiff(const QByteArray& data, int limit) {
    PIX* pix = pixReadMem(reinterpret_cast<const l_uint8*>(data.constData()), size_t(data.size()));
    if (!pix) return {};
    const bool alpha = pixGetSpp(pix) == 4;
    PIX* full = pixConvertTo32(pix);
    pixDestroy(&pix);
    if (!full) return {};
    const int width = int(pixGetWidth(full));
    const int height = int(pixGetHeight(full));
    QImage result(width, height, QImage::Format_RGBA8888);
    if (!result.isNull()) {
        const l_uint32* words = pixGetData(full);
        const int wpl = int(pixGetWpl(full));
        for (int y = 0; y < height; ++y) {
            uchar* line = result.scanLine(y);
            const l_uint32* row = words + qsizetype(y) * wpl;
            for (int x = 0; x < width; ++x) {
                const l_uint32 v = row[x];
                line[4 * x] = uchar(v >> 24);
                line[4 * x + 1] = uchar(v >> 16);
                line[4 * x + 2] = uchar(v >> 8);
                line[4 * x + 3] = alpha ? uchar(v) : 255;
            }
        }
    }
    pixDestroy(&full);
    if (result.isNull()) return {};
    if (!alpha) result = result.convertToFormat(QImage::Format_RGB888);
    result = oriented(result, exifOrientation(data));
    const QSize target = fitted(result.size(), limit);
    return target == result.size() ? result
                                   : result.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QByteArray> encodeTiff(const QImage& source) {
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    PIX* pix = pixCreate(image.width(), image.height(), 32);
    if (!pix) return std::nullopt;
    if (alpha) pixSetSpp(pix, 4);
    l_uint32* words = pixGetData(pix);
    const int wpl = int(pixGetWpl(pix));
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        l_uint32* row = words + qsizetype(y) * wpl;
        for (int x = 0; x < image.width(); ++x)
            row[x] = (l_uint32(line[4 * x]) << 24) | (l_uint32(line[4 * x + 1]) << 16) |
                     (l_uint32(line[4 * x + 2]) << 8) | l_uint32(line[4 * x + 3]);
    }
    l_uint8* bytes = nullptr;
    size_t size = 0;
    const int failed = pixWriteMem(&bytes, &size, pix, IFF_TIFF_ZIP);
    pixDestroy(&pix);
    if (failed || !bytes) return std::nullopt;
    QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(size));
    lept_free(bytes);
    return out;
}

heif_error writeToBuffer(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<QByteArray> encodeHeif(const QImage& source, double quality, const QByteArray& exif) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    HeifContext ctx;
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.context, heif_compression_HEVC, &encoder).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_encoder_set_lossy_quality(encoder, std::clamp(int(std::lround(quality * 100)), 0, 100));
    heif_image* picture = nullptr;
    std::optional<QByteArray> out;
    if (heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &picture)
                .code == heif_error_Ok &&
        heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8).code ==
            heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        const int rowBytes = image.width() * (alpha ? 4 : 3);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, image.constScanLine(y), size_t(rowBytes));
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(ctx.context, picture, encoder, nullptr, &handle).code ==
            heif_error_Ok) {
            if (!exif.isEmpty())
                heif_context_add_exif_metadata(ctx.context, handle, exif.constData(), int(exif.size()));
            heif_image_handle_release(handle);
            QByteArray bytes;
            heif_writer writer{1, &writeToBuffer};
            if (heif_context_write(ctx.context, &writer, &bytes).code == heif_error_Ok && !bytes.isEmpty())
                out = bytes;
        }
    }
    if (picture) heif_image_release(picture);
    heif_encoder_release(encoder);
    return out;
}

} // namespace

std::optional<QByteArray> readFile(const QUrl& url) {
    const RegularFile file = RegularFile::open(FileUrl::path(url), true);
    if (!file.isOpen() || file.size() > readLimit) return std::nullopt;
    AtomicFile::ReadResult read = file.readAll(readLimit);
    if (!read.ok()) return std::nullopt;
    return std::move(read.data);
}

std::optional<Properties> properties(const QByteArray& data) {
    if (isHeif(data)) {
        HeifContext ctx;
        if (heif_context_read_from_memory_without_copy(ctx.context, data.constData(), size_t(data.size()),
                                                       nullptr)
                .code != heif_error_Ok)
            return std::nullopt;
        HeifHandle handle;
        if (heif_context_get_primary_image_handle(ctx.context, &handle.handle).code != heif_error_Ok)
            return std::nullopt;
        return Properties{
            QSize(heif_image_handle_get_width(handle.handle), heif_image_handle_get_height(handle.handle)),
            bool(heif_image_handle_has_alpha_channel(handle.handle))};
    }
    if (isTiff(data)) {
        l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
        if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(data.constData()), size_t(data.size()), &format,
                             &width, &height, &bps, &spp, &colormap) != 0)
            return std::nullopt;
        return Properties{QSize(width, height), spp == 4};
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
        const QSize target = fitted(stored, limit);
        if (target != stored) reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    const QSize target = fitted(image.size(), limit);
    if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray exifToCarry(const QByteArray& data) {
    try {
        Exiv2::ExifData source;
        if (isHeif(data)) {
            HeifContext ctx;
            if (heif_context_read_from_memory_without_copy(ctx.context, data.constData(), size_t(data.size()),
                                                           nullptr)
                    .code != heif_error_Ok)
                return {};
            HeifHandle handle;
            if (heif_context_get_primary_image_handle(ctx.context, &handle.handle).code != heif_error_Ok)
                return {};
            heif_item_id id = 0;
            if (heif_image_handle_get_list_of_metadata_block_IDs(handle.handle, "Exif", &id, 1) < 1)
                return {};
            const size_t size = heif_image_handle_get_metadata_size(handle.handle, id);
            if (size <= 4) return {};
            QByteArray block(qsizetype(size), '\0');
            if (heif_image_handle_get_metadata(handle.handle, id, block.data()).code != heif_error_Ok)
                return {};
            const uint32_t offset = (uint32_t(uchar(block[0])) << 24) | (uint32_t(uchar(block[1])) << 16) |
                                    (uint32_t(uchar(block[2])) << 8) | uint32_t(uchar(block[3]));
            if (size_t(offset) + 4 >= size) return {};
            Exiv2::ExifParser::decode(source,
                                      reinterpret_cast<const Exiv2::byte*>(block.constData() + 4 + offset),
                                      uint32_t(size - 4 - offset));
        } else {
            std::unique_ptr<Exiv2::Image> image = PictureMetadata::open(data);
            if (!image) return {};
            source = image->exifData();
        }
        // The Exif and GPS groups only: no orientation (the pixels are upright
        // already), no thumbnail, no camera description beyond them.
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : source) {
            const std::string group = datum.groupName();
            if (group == "Photo" || group == "GPSInfo") kept.add(datum);
        }
        if (kept.empty()) return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
        return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception&) {
        return {};
    }
}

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
        writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
        const QImage flat = format == ImageFormat::jpeg && image.hasAlphaChannel()
                                ? image.convertToFormat(QImage::Format_RGB888)
                                : image;
        if (!writer.write(flat)) return std::nullopt;
        encoded = bytes;
        break;
    }
    }
    if (!encoded || exif.isEmpty()) return encoded;
    // The carried-over data goes in through exiv2; a picture it can't take
    // it into stays without.
    try {
        std::unique_ptr<Exiv2::Image> written = PictureMetadata::open(*encoded);
        if (!written) return encoded;
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(exif.constData()),
                                  uint32_t(exif.size()));
        written->setExifData(data);
        if (std::optional<QByteArray> withExif = PictureMetadata::written(*written)) return withExif;
    } catch (const std::exception&) {
        noteIgnoredError("A converted picture's metadata couldn't be carried over");
    }
    return encoded;
}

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
