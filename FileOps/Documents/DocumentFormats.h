#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kestrove {

// The plain text of document formats that are not plain text: rich text,
// web pages, the zipped XML of office suites, old Word documents and Apple's
// office documents. Every read is blocking and bounded; callers are workers.
namespace DocumentFormats {

enum class Format : uint8_t {
    plain,        // anything else: read as UTF-8 text
    html,         // .html, .htm, .xhtml
    rtf,          // .rtf
    wordXml,      // .docx, .docm, .dotx
    openDocument, // .odt, .ods, .odp (and their templates)
    sheetXml,     // .xlsx, .xlsm
    slidesXml,    // .pptx, .ppsx
    legacyWord,   // .doc
    legacySheet,  // .xls
    legacySlides, // .ppt, .pps
    ebook,        // .epub: zipped XHTML chapters
    applePages,   // .pages
    appleNumbers, // .numbers
    appleKeynote, // .key
};

// The format of a file, by its name's extension alone.
Format formatOf(const QString& name);

// Limits of the zipped formats: the most bytes unpacked from one part and
// from all parts of a document together, the most entries looked at, the
// deepest nesting of XML elements, and the most entity expansion.
inline constexpr int64_t partByteLimit = 32LL * 1024 * 1024;
inline constexpr int64_t documentByteLimit = 96LL * 1024 * 1024;
inline constexpr int entryLimit = 20000;
inline constexpr int depthLimit = 256;
inline constexpr int entityExpansionLimit = 4096;
// The longest a converter of old Word or Apple documents may run.
inline constexpr int converterTimeLimitMs = 15000;

// The text of rich text (RTF): groups that hold no text (fonts, colours,
// styles, pictures, hidden destinations) are left out, escapes are decoded
// with the document's code page, and paragraph marks become line breaks.
// None when the bytes do not start as RTF.
std::optional<QString> rtfText(const QByteArray& rtf);

// Web pages to plain text, through the rich-text engine of the GUI module
// (installed by the application); without one, a web page is read as text.
using HtmlReader = std::function<std::optional<QString>(const QString& html)>;
void setHtmlReader(HtmlReader reader);
// The text of a web page's bytes, decoded by its byte-order mark or its
// stated character set (UTF-8 when it states none); none without a reader.
std::optional<QString> htmlText(const QByteArray& html);

// The text of the XML parts of one format, in document order: paragraphs,
// rows and slides as lines, cells as tab-separated columns. `parts` maps the
// names of the parts the format reads to their bytes. None when nothing
// could be read.
std::optional<QString> officeText(Format format, const QList<std::pair<QByteArray, QByteArray>>& parts,
                                  qsizetype limit);
// The same from a zipped document on disk (a regular file, not followed
// through a link); none when it is not a zip archive or holds no text.
std::optional<QString> zippedText(const QByteArray& path, Format format, qsizetype limit);

// The text an old Word document's converter (catdoc, else antiword) writes;
// none when neither is installed, it fails or runs out of time.
std::optional<QString> legacyWordText(const QByteArray& path, qsizetype limit);
// The same for an old spreadsheet (xls2csv) or presentation (catppt), the
// converters that come with catdoc.
std::optional<QString> legacyOfficeText(const QByteArray& path, Format format, qsizetype limit);
// The text of an Apple office document (a zip archive), written by its
// format's converter (pages2text, numbers2text or key2text); none when it is
// not a zip archive, the converter isn't installed, fails or runs out of time.
std::optional<QString> appleText(const QByteArray& path, Format format, qsizetype limit);
// Whether `path` is a regular file (not followed through a link) whose bytes
// start as a zip archive.
bool isZipFile(const QByteArray& path);
// One converter run: `program` (a full path) with `arguments`, no shell,
// standard output kept up to `outputLimit` bytes, ended after `timeLimitMs`.
// None when it can't start, fails, runs out of time or writes no UTF-8.
std::optional<QString> converterText(const QByteArray& program, const QList<QByteArray>& arguments,
                                     int64_t outputLimit, int timeLimitMs);

// The text of a zipped office document, an old office document or an Apple
// office document, about `limit` characters or more; none when it can't be
// read as that format (and for the other formats, whose bytes go to htmlText
// and rtfText).
std::optional<QString> read(const QByteArray& path, Format format, qsizetype limit);

} // namespace DocumentFormats

} // namespace kestrove
