#pragma once

#include "FileOps/Documents/TextRecognition.h"

#include <QByteArray>
#include <QList>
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

// Scanned PDFs: when a PDF's own text has no more than `scanTextMinimum`
// characters after trimming, its first `scannedPageLimit` pages are drawn
// into a box of `pageBox` by `pageBox` points, one point a pixel, and read
// with text recognition in the installed languages. Installed by the
// application beside the text reader; without one, scans give no text.
inline constexpr int scannedPageLimit = 5;
inline constexpr int pageBox = 1600;
inline constexpr int scanTextMinimum = 20;
// One drawn page: grey pixels and their resolution in pixels per inch.
struct PagePicture {
    TextRecognition::Pixels grey;
    int resolution = 72;
};
using PdfPagePainter = std::function<QList<PagePicture>(const QByteArray& document, int maxPages)>;
void setPdfPagePainter(PdfPagePainter painter);

// The text recognised in drawn pages: words in reading order, a line break
// where a word starts below or left of the one before. Empty when nothing is
// recognised or recognition is missing.
QString recognisedText(const QList<PagePicture>& pages);
// Recognised texts are kept by file identity (device, inode, size and
// modification time), so an unchanged scan is read once a run.
void clearRecognisedCache();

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
// layer, or for a scan the text recognised in its first pages; the text
// recognised in a picture; the text of rich text, web pages, office
// documents (zipped XML) and old Word documents; or a plain text file. None
// when the file cannot be read as text.
std::optional<QString> read(const QUrl& url, qsizetype limit);

} // namespace DocumentText

} // namespace kestrove
