#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

namespace kestrove {

// HEIF pictures (HEIC, AVIF) through libheif, in the `heif` module, loaded
// the first time such a picture is read or written. Safe from any thread.
namespace HeifPictures {

struct Facts {
    QSize size;       // the primary picture's size as shown (rotation applied)
    QSize storedSize; // its size as stored, before rotation
    bool alpha = false;
};

class Codec {
public:
    virtual ~Codec() = default;
    // The primary picture's facts, or nothing when the data can't be read.
    virtual std::optional<Facts> facts(const QByteArray& data) = 0;
    // The primary picture, upright: RGBA8888 when it has transparency or
    // `rgba` is asked for, RGB888 otherwise; null when it can't be decoded.
    virtual QImage decode(const QByteArray& data, bool rgba) = 0;
    // The primary picture's Exif block as stored (four bytes giving the
    // offset of the TIFF header, then the block); empty when there is none.
    virtual QByteArray exifBlock(const QByteArray& data) = 0;
    // Whether pictures can be written (an HEVC encoder is there).
    virtual bool canEncode() = 0;
    // The picture as a HEIC file at `quality` (0-1), carrying the Exif
    // block when it is not empty.
    virtual std::optional<QByteArray> encode(const QImage& image, double quality, const QByteArray& exif) = 0;
};

// The codec, or nullptr when the module or libheif is missing.
Codec* codec();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_heif_pictures_1";

} // namespace HeifPictures

} // namespace kestrove
