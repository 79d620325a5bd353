#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// Fixture files of the self-check's scenarios: pictures of one colour, a
// picture of a line of text, a one-page PDF with a creation date. Each
// returns whether the file was written; failures are otherwise ignored.
namespace E2E::Media {

// A JPEG of one colour; with `taken`, its EXIF date taken
// (DateTimeOriginal, "yyyy:MM:dd HH:mm:ss").
bool jpeg(const QByteArray& path, int width, int height, const std::optional<QString>& taken = std::nullopt);
// The EXIF date taken (DateTimeOriginal) as the file holds it; none when the
// file can't be read or holds none. Blocks.
std::optional<QString> dateTaken(const QByteArray& path);
bool png(const QByteArray& path, int width, int height);
// Black text on white, large enough to be read back.
bool textPicture(const QByteArray& path, const QString& text);
// A square photo of a beach, drawn in proportion to `size` (so two sizes
// with the same stripes are one picture at two scales); stripes change the
// sky's colour and lay white vertical stripes over it. With `taken`, its
// EXIF date taken.
bool photo(const QByteArray& path, int size, int stripes, const std::optional<QString>& taken = std::nullopt);
// A short film (a test picture with a tone) made by ffmpeg; false when
// ffmpeg isn't installed or fails. Blocks: call it off the GUI thread.
bool film(const QByteArray& path, double seconds);
bool hasFilmMaker();
// The number of sound tracks ffprobe finds in a media file; 0 when it finds
// none or can't read the file, -1 without ffprobe. Blocks.
int audioStreams(const QByteArray& path);
// One blank page; `created` becomes the document's creation date.
bool pdf(const QByteArray& path, const QDateTime& created);

} // namespace E2E::Media
