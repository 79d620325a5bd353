#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// Reading the plain text of a document for the on-device jobs. Every read is
// blocking and runs on the caller's worker, never on the main thread; every
// read is bounded: files are opened without following a link and without
// waiting on a FIFO, only regular files are read, and only a prefix of them.
namespace DocumentText {

// What a file is, by its name's extension alone.
enum class Kind : uint8_t { pdf, picture, other };
Kind kindOf(const QUrl& url);

// The largest PDF read into memory for its text layer.
inline constexpr int64_t pdfReadLimit = 256LL * 1024 * 1024;
// The most bytes of a text file read for `limit` characters.
int64_t textReadLimit(qsizetype limit);

// Reads the text layer of a PDF held in memory: the pages' text in order,
// joined by line breaks, at least `limit` characters when there are that
// many; none when the document does not open. Installed by the application
// (the PDF library needs the GUI module); without one, PDFs give no text.
using PdfTextReader = std::function<std::optional<QString>(const QByteArray& document, qsizetype limit)>;
void setPdfTextReader(PdfTextReader reader);
bool hasPdfTextReader();

// Up to `limit` bytes from the start of a regular file; none for anything
// else (a folder, a FIFO, a device, a symbolic link) or a read error.
std::optional<QByteArray> readPrefix(const QByteArray& path, int64_t limit);

// Text from the start of a file's bytes: UTF-8 (a byte-order mark dropped,
// a sequence cut by the end of the prefix dropped) without NUL or other
// binary control bytes; none for anything else.
std::optional<QString> decodeText(const QByteArray& bytes, bool truncated);

// The first `limit` user-perceived characters (grapheme clusters) of a text.
QString firstCharacters(const QString& text, qsizetype limit);
// The number of user-perceived characters of a text.
qsizetype characterCount(const QString& text);

// The plain text of a document, cut to `limit` characters: a PDF's text
// layer (scanned pages are not recognised), the text recognised in a
// picture, or a plain text file. None when the file cannot be read as text.
std::optional<QString> read(const QUrl& url, qsizetype limit);

} // namespace DocumentText

} // namespace kestrove
