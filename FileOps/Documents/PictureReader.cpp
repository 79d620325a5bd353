/*
 * Gets text out of a local PDF or picture. text() sorts by kind: a PDF goes to DocumentText, while
 * a picture's bytes are read under a size limit and passed to textInPicture(), which asks the
 * recognition engine and tidies its lines.
 */
#include "FileOps/Documents/PictureReader.h"

#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/TextRecognition.h"
#include "platform/FileUrl.h"

#include <QStringList>

namespace kestrove::PictureReader {

bool canRead(const QUrl& url) {
    const DocumentText::Kind kind = DocumentText::kindOf(url);
    return kind == DocumentText::Kind::picture || kind == DocumentText::Kind::pdf;
}

bool isAvailable() {
    // Worked out on the first call and kept while the program runs, so an engine that becomes
    // usable later isn't noticed.
    static const bool available = [] {
        TextRecognition::Engine* engine = TextRecognition::engine();
        return engine && engine->canStart(QByteArrayLiteral("eng"));
    }();
    return available;
}

QString textInPicture(const QByteArray& encoded) {
    if (encoded.isEmpty() || encoded.size() > maxFileBytes) return {};
    // Must come before the engine is used below, as engine() can give null.
    if (!isAvailable()) return {};
    const QString raw = TextRecognition::engine()->pictureText(encoded, TextRecognition::installedLanguages(),
                                                               maxPixelSize, maxPixels);
    // One line per recognised line: blank lines between blocks are dropped.
    QStringList lines;
    for (const QString& line : raw.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines.join(u'\n');
}

QString text(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    if (DocumentText::kindOf(url) == DocumentText::Kind::pdf) {
        // A PDF's own text layer when it says more than a few characters,
        // else the text recognised in its first pages.
        const std::optional<QString> layer = DocumentText::read(url, pdfTextLimit);
        return layer && layer->trimmed().size() > 20 ? *layer : QString();
    }
    if (DocumentText::kindOf(url) != DocumentText::Kind::picture) return {};
    // Asks for one byte above the limit so that a file of exactly 64 MiB passes while a larger one
    // shows itself by its size.
    const std::optional<QByteArray> data = DocumentText::readPrefix(FileUrl::path(url), maxFileBytes + 1);
    if (!data || data->size() > maxFileBytes) return {};
    return textInPicture(*data);
}

} // namespace kestrove::PictureReader
