#pragma once

#include "FileOps/Documents/DocumentText.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrove {

// The readers of the document text of the on-device jobs that need the GUI
// module, so the application installs them: the text layer of PDFs and the
// drawn pages of scans, through the PDF library, and web pages through the
// rich-text engine. Safe to call from workers.
namespace PdfText {

// The pages' text in order, joined by line breaks, stopping once `limit`
// characters are reached; none when the document does not open.
std::optional<QString> read(const QByteArray& document, qsizetype limit);
// The first `maxPages` pages drawn in grey for text recognition.
QList<DocumentText::PagePicture> pagePictures(const QByteArray& document, int maxPages);
// A web page's text, without loading anything it points at.
std::optional<QString> htmlText(const QString& html);
// Makes these the readers of DocumentText and DocumentFormats (once; later
// calls do nothing).
void install();

} // namespace PdfText

} // namespace kestrove
