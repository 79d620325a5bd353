#pragma once

// Reading and writing pictures for the converter and the PDF engine: JPEG,
// PNG, GIF and the like through Qt, HEIC through libheif, TIFF through
// leptonica. Internal to the converter and the PDF engine.

#include "Media/MediaConverter.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

namespace kestrove::MediaConverter::Pictures {

// The most bytes of a picture file that are read.
inline constexpr int64_t readLimit = 512LL * 1024 * 1024;

// The bytes of a regular file, up to the limit; none for anything else.
std::optional<QByteArray> readFile(const QUrl& url);

struct Properties {
    QSize size;            // pixels as stored (0×0 when unknown)
    bool hasAlpha = false; // the picture has an alpha channel
};
// The properties of the first picture in `data`; none when it isn't one.
std::optional<Properties> properties(const QByteArray& data);

// The first picture in `data` decoded upright, with its longer side at most
// `limit` (never enlarged); a null image when it can't be decoded.
QImage decode(const QByteArray& data, int limit);

// The source's Exif and GPS data as an Exif block (TIFF header first), for
// carrying over; empty when it has none.
QByteArray exifToCarry(const QByteArray& data);

// The picture encoded in `format`; `exif` (from exifToCarry) is added when
// not empty. None when the format can't be written here.
std::optional<QByteArray> encode(const QImage& image, ImageFormat format, double quality, const QByteArray& exif);

// Whether `data` opens again as a picture with at least one image.
bool readsBack(const QByteArray& data);

// Writes `data` to a new file (never replacing anything) and syncs it.
bool writeNewFile(const QUrl& url, const QByteArray& data);

} // namespace kestrove::MediaConverter::Pictures
