/*
 * Turns PDFs and web pages into plain text, and PDF pages into grey pictures, for the document
 * text code. install() registers the three functions as callbacks; they share no state, as each
 * call opens its own document and drops it on return. When the reader is missing or the PDF
 * doesn't open, read() gives none but pagePictures() an empty list.
 */
#include "Support/PdfText.h"

#include "FileOps/Documents/DocumentFormats.h"
#include "FileOps/Documents/DocumentText.h"
#include "Support/PdfPages.h"

#include <QPainter>
#include <QStringList>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace kestrove::PdfText {

namespace {

// A rich-text document that never loads what a page points at (pictures,
// style sheets): reading a web page's text reaches nothing else.
class SealedDocument final : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

std::optional<QString> read(const QByteArray& document, qsizetype limit) {
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return std::nullopt;
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> pdf = reader->openData(document, {}, &status);
    if (!pdf) return std::nullopt;
    QStringList pages;
    qsizetype length = 0;
    // The limit is tested only between pages, so the result can exceed it: with a limit of 10 and
    // pages of 6 characters, `length` goes 0, 7, 14, and two whole pages come back.
    for (int page = 0; page < pdf->pageCount() && length < limit; ++page) {
        const QString text = pdf->pageText(page);
        pages.append(text);
        length += text.size() + 1;
    }
    return pages.join(u'\n');
}

QList<DocumentText::PagePicture> pagePictures(const QByteArray& document, int maxPages) {
    QList<DocumentText::PagePicture> pictures;
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return pictures;
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> pdf = reader->openData(document, {}, &status);
    if (!pdf) return pictures;
    for (int page = 0; page < std::min(pdf->pageCount(), maxPages); ++page) {
        const QSizeF points = pdf->pagePointSize(page);
        // Keeps a zero size out of the division below. Skipped pages leave no gap, so a picture's
        // position in the list may differ from its page number.
        if (points.width() < 1 || points.height() < 1) continue;
        const double scale = DocumentText::pageBox / std::max(points.width(), points.height());
        const QSize size(std::max(1, int(std::lround(points.width() * scale))),
                         std::max(1, int(std::lround(points.height() * scale))));
        const QImage drawn = pdf->render(page, size);
        if (drawn.isNull()) continue;
        // Transparent parts count as white paper.
        QImage paper(drawn.size(), QImage::Format_RGB888);
        paper.fill(Qt::white);
        {
            // The block ends the painter before `paper` is converted.
            QPainter painter(&paper);
            painter.drawImage(0, 0, drawn);
        }
        const QImage grey = paper.convertToFormat(QImage::Format_Grayscale8);
        DocumentText::PagePicture picture;
        picture.grey.width = grey.width();
        picture.grey.height = grey.height();
        picture.grey.bytesPerPixel = 1;
        // Rows keep QImage's padding to four bytes: 101 pixels take 104 bytes, so step by this,
        // not by the width.
        picture.grey.bytesPerLine = grey.bytesPerLine();
        picture.grey.data = QByteArray(reinterpret_cast<const char*>(grey.constBits()), grey.sizeInBytes());
        // A point is 1/72 inch, so a scale of 2 gives 144 dots per inch.
        picture.resolution = int(std::lround(72 * scale));
        pictures.append(picture);
    }
    return pictures;
}

std::optional<QString> htmlText(const QString& html) {
    SealedDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        DocumentText::setPdfTextReader(&read);
        DocumentText::setPdfPagePainter(&pagePictures);
        DocumentFormats::setHtmlReader(&htmlText);
    });
}

} // namespace kestrove::PdfText
