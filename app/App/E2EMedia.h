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
bool png(const QByteArray& path, int width, int height);
// Black text on white, large enough to be read back.
bool textPicture(const QByteArray& path, const QString& text);
// One blank page; `created` becomes the document's creation date.
bool pdf(const QByteArray& path, const QDateTime& created);

} // namespace E2E::Media
