#include "Support/PdfText.h"

#include "FileOps/DocumentText.h"
#include "Support/PdfPages.h"

#include <QStringList>
#include <mutex>

namespace kestrove::PdfText {

std::optional<QString> read(const QByteArray& document, qsizetype limit) {
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return std::nullopt;
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> pdf = reader->openData(document, {}, &status);
    if (!pdf) return std::nullopt;
    QStringList pages;
    qsizetype length = 0;
    for (int page = 0; page < pdf->pageCount() && length < limit; ++page) {
        const QString text = pdf->pageText(page);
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
