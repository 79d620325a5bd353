#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace kestrove {

// Reading the text that pictures show, with Tesseract's English data. Runs
// on the caller's thread and may take long: callers are workers.
namespace PictureReader {

// Pictures are read at most this many pixels on their longer side.
inline constexpr int maxPixelSize = 2048;
// Pictures whose file is larger, or whose pixels are more, are not read.
inline constexpr int64_t maxFileBytes = 64LL * 1024 * 1024;
inline constexpr int64_t maxPixels = 200LL * 1000 * 1000;

// True when the file's extension names a picture type or a PDF.
bool canRead(const QUrl& url);

// Whether text recognition can run here (its module, the library and its
// English data).
bool isAvailable();

// Characters of a PDF's text layer taken.
inline constexpr qsizetype pdfTextLimit = 20000;

// The recognised text of a picture file, one line per recognised line;
// empty when there is none or the picture cannot be read. For a PDF: its
// text layer when that holds more than 20 characters, else the text
// recognised in its first pages (when that holds more than 20), else empty.
QString text(const QUrl& url);
// The same for a picture's encoded bytes (PNG, JPEG, TIFF, WebP, GIF, BMP).
QString textInPicture(const QByteArray& encoded);

} // namespace PictureReader

} // namespace kestrove
