/*
 * Turns picture bytes into an exiv2 image with its metadata loaded, and turns such an image back
 * into bytes once a caller has changed the metadata. Failures that exiv2 throws become empty
 * results in both directions, so callers check the result and need no handler.
 */
#include "Support/PictureMetadata.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace kestrove::PictureMetadata {

std::unique_ptr<Exiv2::Image> open(const QByteArray& data) {
    // HEIC and HEIF pictures (read only: exiv2 cannot write them).
    static const bool bmff = Exiv2::enableBMFF(true);
    Q_UNUSED(bmff);
    try {
        Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        // exiv2's AutoPtr gives up the image here, so exactly one owner deletes it.
        std::unique_ptr<Exiv2::Image> image(opened.release());
        if (!image) return nullptr;
        image->readMetadata();
        return image;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<QByteArray> written(Exiv2::Image& image) {
    try {
        image.writeMetadata();
        Exiv2::BasicIo& io = image.io();
        if (io.open() != 0) return std::nullopt;
        // The read takes as many bytes as the whole picture has, counted from the current
        // position, so it must begin at the start.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf buffer = io.read(long(io.size()));
        io.close();
        if (buffer.size_ <= 0) return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(buffer.pData_), qsizetype(buffer.size_));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kestrove::PictureMetadata

#pragma GCC diagnostic pop
