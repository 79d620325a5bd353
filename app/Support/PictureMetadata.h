#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

namespace Exiv2 {
class Image;
}

namespace kestrove::PictureMetadata {

// The picture in `data` opened by exiv2 with its metadata read, or none when
// exiv2 can't read it. `data` must outlive the image.
std::unique_ptr<Exiv2::Image> open(const QByteArray& data);

// Writes the image's metadata into its bytes and returns them; none when
// exiv2 can't. The picture's data itself is not encoded again.
std::optional<QByteArray> written(Exiv2::Image& image);

} // namespace kestrove::PictureMetadata
