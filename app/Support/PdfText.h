#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrove {

// The text layer of PDFs for the document readers of the on-device jobs,
// through the PDF library (which needs the GUI module, so the application
// installs it). Safe to call from workers.
namespace PdfText {

// The pages' text in order, joined by line breaks, stopping once `limit`
// characters are reached; none when the document does not open.
std::optional<QString> read(const QByteArray& document, qsizetype limit);
// Makes `read` the PDF reader of DocumentText (once; later calls do nothing).
void install();

} // namespace PdfText

} // namespace kestrove
