#include "Support/PdfText.h"

#include "FileOps/DocumentText.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QStringList>
#include <mutex>

namespace kestrove::PdfText {

std::optional<QString> read(const QByteArray& document, qsizetype limit) {
    QBuffer buffer;
    buffer.setData(document);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QPdfDocument pdf;
    pdf.load(&buffer);
    if (pdf.status() != QPdfDocument::Status::Ready) return std::nullopt;
    QStringList pages;
    qsizetype length = 0;
    for (int page = 0; page < pdf.pageCount() && length < limit; ++page) {
        const QString text = pdf.getAllText(page).text();
        pages.append(text);
        length += text.size() + 1;
    }
    return pages.join(u'\n');
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] { DocumentText::setPdfTextReader(&read); });
}

} // namespace kestrove::PdfText
