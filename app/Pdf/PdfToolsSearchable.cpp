#include "FileCore/Remote/TransferContext.h"
#include "FileOps/TextRecognition.h"
#include "Pdf/PdfTools.h"
#include "Pdf/PdfToolsInternal.h"

#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kestrove::PdfTools {

using namespace Internal;

namespace {

// The font resource name of the text layer.
constexpr char fontName[] = "/KestroveText";

// Advance widths of Helvetica (thousandths of the font size) for the
// printable ASCII characters 32…126.
constexpr short helveticaWidths[95] = {
    278, 278, 355, 556, 556, 889, 667,  191, 333, 333, 389, 584, 278, 333, 278, 278, // space … /
    556, 556, 556, 556, 556, 556, 556,  556, 556, 556,                               // 0 … 9
    278, 278, 584, 584, 584, 556, 1015,                                              // : … @
    667, 667, 722, 722, 667, 611, 778,  722, 278, 500, 667, 556, 833,                // A … M
    722, 778, 667, 778, 722, 667, 611,  722, 667, 944, 667, 667, 611,                // N … Z
    278, 278, 278, 469, 556, 333,                                                    // [ … `
    556, 556, 500, 556, 556, 278, 556,  556, 222, 222, 500, 222, 833,                // a … m
    556, 556, 556, 556, 333, 500, 278,  556, 500, 722, 500, 500, 500,                // n … z
    334, 260, 334, 584};                                                             // { … ~

// A character in the text layer's encoding (WinAnsi); '?' for what it lacks.
unsigned char winAnsi(char32_t c) {
    if (c >= 32 && c <= 126) return static_cast<unsigned char>(c);
    if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
    switch (c) {
    case 0x20AC:
        return 0x80; // €
    case 0x2018:
        return 0x91;
    case 0x2019:
        return 0x92;
    case 0x201C:
        return 0x93;
    case 0x201D:
        return 0x94;
    case 0x2022:
        return 0x95;
    case 0x2013:
        return 0x96;
    case 0x2014:
        return 0x97;
    case 0x2026:
        return 0x85;
    default:
        return '?';
    }
}

QByteArray encoded(const QString& text) {
    QByteArray bytes;
    for (char32_t c : text.toUcs4())
        bytes.append(char(winAnsi(c)));
    return bytes;
}

// Width of encoded text in thousandths of the font size.
double widthOf(const QByteArray& bytes) {
    double width = 0;
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        width += (c >= 32 && c <= 126) ? helveticaWidths[c - 32] : 556;
    }
    return width;
}

QByteArray literal(const QByteArray& bytes) {
    QByteArray out = "(";
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32 || c > 126) {
            out += '\\' + QByteArray::number(c, 8).rightJustified(3, '0');
        } else {
            out += char(c);
        }
    }
    return out + ')';
}

QByteArray number(double v) {
    if (std::abs(v) < 1e-9) v = 0;
    return QByteArray::number(v, 'f', 4);
}

QString tesseractLanguages(const QStringList& languages) {
    QStringList codes;
    for (const QString& language : languages) {
        const QString code = language.trimmed();
        if (code.isEmpty()) continue;
        // Common two-letter codes to the recogniser's names.
        if (code.startsWith(QLatin1String("en")))
            codes.append(QStringLiteral("eng"));
        else if (code.startsWith(QLatin1String("de")))
            codes.append(QStringLiteral("deu"));
        else if (code.startsWith(QLatin1String("fr")))
            codes.append(QStringLiteral("fra"));
        else
            codes.append(code);
    }
    codes.removeDuplicates();
    return codes.isEmpty() ? QStringLiteral("eng") : codes.join(u'+');
}

QList<Word> recogniseImage(const QImage& rendering, const QStringList& languages) {
    QList<Word> words;
    if (rendering.isNull()) return words;
    QImage grey(rendering.size(), QImage::Format_RGB888);
    grey.fill(Qt::white);
    {
        // Transparent parts count as white paper.
        QPainter painter(&grey);
        painter.drawImage(0, 0, rendering);
    }
    grey = grey.convertToFormat(QImage::Format_Grayscale8);

    TextRecognition::Engine* engine = TextRecognition::engine();
    if (!engine) return words;
    TextRecognition::Pixels pixels;
    pixels.width = grey.width();
    pixels.height = grey.height();
    pixels.bytesPerPixel = 1;
    pixels.bytesPerLine = grey.bytesPerLine();
    pixels.data = QByteArray(reinterpret_cast<const char*>(grey.constBits()), grey.sizeInBytes());
    const std::optional<QList<TextRecognition::Word>> found =
        engine->words(pixels, tesseractLanguages(languages).toUtf8(), 300);
    if (!found) return words;
    const double w = grey.width(), h = grey.height();
    for (const TextRecognition::Word& word : *found) {
        // The longest runs of non-space characters of the word.
        const QStringList pieces = word.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (pieces.isEmpty() || word.right <= word.left || word.bottom <= word.top) continue;
        const QRectF box(word.left / w, 1.0 - word.bottom / h, (word.right - word.left) / w,
                         (word.bottom - word.top) / h);
        words.append({pieces.join(QString()), box});
    }
    return words;
}

bool hasOwnText(PdfPages::Document& document, int page) {
    const QString text = document.pageText(page);
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Puts the words as invisible text over the page; its drawing stays as it is.
bool addTextLayer(PdfEditing::Document& pdf, int page, const QList<Word>& words) {
    const QRectF crop = pdf.cropBox(page);
    if (crop.isEmpty()) return false;
    const double x0 = crop.left(), x1 = crop.right();
    const double y0 = crop.top(), y1 = crop.bottom();
    const int rotation = pdf.rotation(page);
    const bool sideways = rotation % 180 != 0;
    const double W = sideways ? (y1 - y0) : (x1 - x0);
    const double H = sideways ? (x1 - x0) : (y1 - y0);
    // From the page as displayed (upright, origin lower left) to the page's space.
    double a = 1, b = 0, c = 0, d = 1, e = x0, f = y0;
    switch (rotation) {
    case 90:
        a = 0, b = 1, c = -1, d = 0, e = x1, f = y0;
        break;
    case 180:
        a = -1, b = 0, c = 0, d = -1, e = x1, f = y1;
        break;
    case 270:
        a = 0, b = -1, c = 1, d = 0, e = x0, f = y1;
        break;
    default:
        break;
    }
    QByteArray content = "Q\nq\n" + number(a) + ' ' + number(b) + ' ' + number(c) + ' ' + number(d) + ' ' +
                         number(e) + ' ' + number(f) + " cm\n";
    for (const Word& word : words) {
        const QRectF rect(word.box.x() * W, word.box.y() * H, word.box.width() * W, word.box.height() * H);
        const double size = std::max(rect.height() * 0.8, 1.0);
        const QByteArray text = encoded(word.text);
        const double measured = widthOf(text) / 1000.0 * size;
        if (measured <= 0) continue;
        const double stretch = rect.width() / measured;
        content += "BT 3 Tr " + QByteArray(fontName) + ' ' + number(size) + " Tf " + number(stretch) +
                   " 0 0 1 " + number(rect.left()) + ' ' + number(rect.top() + rect.height() * 0.2) + " Tm " +
                   literal(text + ' ') + " Tj ET\n";
    }
    content += "Q\n";

    return pdf.addTextLayer(page, fontName, content);
}

} // namespace

Recognised makeSearchable(const QUrl& source, const QUrl& target, const QStringList& languages,
                          const PageProgress& progress) {
    const Document document = open(source);
    std::unique_ptr<RenderedDocument> rendered = openForDrawing(source);
    PdfPages::Document& drawing = rendered->document();
    document.pdf->pushInheritedAttributes();
    const int count = document.pdf->pageCount();
    Recognised result;
    for (int i = 0; i < count; ++i) {
        if (progress && !progress(i + 1, count)) throw CancelledError();
        if (i >= drawing.pageCount()) continue;
        if (hasOwnText(drawing, i)) {
            ++result.alreadyText;
            continue;
        }
        const QSizeF displayed = drawing.pagePointSize(i);
        if (displayed.width() <= 1 || displayed.height() <= 1) continue;
        const double scale = std::clamp(3300.0 / std::max(displayed.width(), displayed.height()), 1.0, 4.0);
        const QSize pixels(int(std::lround(displayed.width() * scale)),
                           int(std::lround(displayed.height() * scale)));
        const QImage image = drawing.render(i, pixels);
        const QList<Word> words = recogniseImage(image, languages);
        if (words.isEmpty()) continue;
        if (!addTextLayer(*document.pdf, i, words)) continue;
        ++result.pages;
        result.words += int(words.size());
    }
    if (result.pages == 0) {
        if (result.alreadyText == count) throw PdfError::alreadySearchable(nameOf(source));
        throw PdfError::noTextFound(nameOf(source));
    }
    checkedWrite(*document.pdf, target, document.password, count, nameOf(source));
    return result;
}

} // namespace kestrove::PdfTools
