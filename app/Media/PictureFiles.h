#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>

namespace kestrove {

// Reading pictures from users' folders for the media tools: opened without
// following a final link and only when regular (a FIFO in a picture's place
// never hangs), read up to a size cap, decoded by Qt's readers or libheif
// for HEIC and HEIF. Any thread.
namespace PictureFiles {

// Files larger than this are not read.
inline constexpr int64_t sizeCap = int64_t(512) << 20;

// The stored size of the first image (before its orientation is applied);
// none when the file is no readable picture or states no size.
std::optional<QSize> size(const QByteArray& path);
// The first image turned upright, its longer side at most `side` pixels
// (scaled while it is decoded where the reader can); `pixels` receives the
// stored width × height (0 when the picture states no size). None when it
// cannot be decoded.
std::optional<QImage> thumbnail(const QByteArray& path, int side, int64_t* pixels = nullptr);

} // namespace PictureFiles
} // namespace kestrove
