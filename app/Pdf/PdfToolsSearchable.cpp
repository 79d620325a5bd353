/*
 * Makes a scanned PDF searchable: a page without letters or digits of its own is drawn to an
 * image, read by the text recogniser, and given the words as invisible text over its drawing.
 * makeSearchable opens the source twice, once for drawing and once for editing, and takes the
 * pages in order. Word boxes travel between the steps as fractions of the displayed page with the
 * origin at the lower left, so the layer doesn't depend on the image's resolution. The target is
 * written once, after the last page, and only if some page received a layer.
 */
#include "FileCore/Remote/TransferContext.h"
#include "FileOps/Documents/TextRecognition.h"
#include "Pdf/PdfTools.h"
#include "Pdf/PdfToolsInternal.h"

#include <QHash>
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

// The codes of a page's text layer: each character on the page gets a
// two-byte code of its own (from 1; 0 is the font's missing glyph), and the
// page's ToUnicode map turns the codes back into the characters, so any
// language's words survive.
class TextCodes {
public:
    // The codes of a text; empty when the page has run out of codes.
    QList<quint16> codesOf(const QString& text) {
        // Codes are given out in order of first use: on a fresh page "abba" becomes 1, 2, 2, 1.
        QList<quint16> codes;
        // Whole code points, so a character outside the basic plane takes one code and not one for
        // each surrogate.
        for (char32_t c : text.toUcs4()) {
            auto found = m_codes.constFind(c);
            if (found == m_codes.cend()) {
                // The highest code given out is 0xFFFE, so the cast below can't wrap round to 0.
                if (m_order.size() >= 0xFFFE) return {};
                found = m_codes.insert(c, quint16(m_order.size() + 1));
                m_order.append(c);
            }
            codes.append(*found);
        }
        return codes;
    }

    // Covers the codes given out so far, so it has to be called after the page's last codesOf.
    QByteArray toUnicode() const {
        QByteArray map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                         "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // At most 100 entries a block.
        for (qsizetype first = 0; first < m_order.size(); first += 100) {
            // 250 characters make blocks of 100, 100 and 50.
            const qsizetype count = std::min<qsizetype>(100, m_order.size() - first);
            map += QByteArray::number(count) + " beginbfchar\n";
            for (qsizetype i = first; i < first + count; ++i) {
                // The target side is UTF-16, so a character outside the basic plane is written as
                // a surrogate pair: U+1F600 with code 5 gives "<0005> <D83DDE00>".
                const QString character = QString::fromUcs4(&m_order[i], 1);
                QByteArray utf16;
                for (QChar unit : character)
                    utf16 += hex(unit.unicode());
                map += '<' + hex(quint16(i + 1)) + "> <" + utf16 + ">\n";
            }
            map += "endbfchar\n";
        }
        map += "endcmap\nCMapName currentdict /CMapName get /CMap defineresource pop\nend\nend\n";
        return map;
    }

    // Four digits for each code, as the two-byte code space needs: 10 becomes "000A".
    static QByteArray hex(quint16 code) {
        return QByteArray::number(code, 16).rightJustified(4, '0').toUpper();
    }

private:
    QHash<char32_t, quint16> m_codes;
    // The reverse of m_codes: the character with code n is at index n - 1. Both must grow
    // together.
    QList<char32_t> m_order;
};

QByteArray hexString(const QList<quint16>& codes) {
    QByteArray out = "<";
    for (quint16 code : codes)
        out += TextCodes::hex(code);
    return out + '>';
}

// Fixed notation, since PDF syntax has no exponents.
QByteArray number(double v) {
    if (std::abs(v) < 1e-9) v = 0;
    return QByteArray::number(v, 'f', 4);
}

// Joins the languages with '+': "en-GB", " de " and "en" become "eng+deu". Duplicates are removed
// after the mapping, because different inputs can end in the same name.
QByteArray tesseractLanguages(const QStringList& languages) {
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
    // No languages asked for: every language whose data is installed.
    return codes.isEmpty() ? TextRecognition::installedLanguages() : codes.join(u'+').toUtf8();
}

// A null image, a missing engine and a failed recognition all give an empty list, which
// makeSearchable treats as a page without words.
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
    // QImage pads its lines to four bytes, so this can exceed the width: 2550 pixels take 2552
    // bytes.
    pixels.bytesPerLine = grey.bytesPerLine();
    pixels.data = QByteArray(reinterpret_cast<const char*>(grey.constBits()), grey.sizeInBytes());
    const QByteArray asked = tesseractLanguages(languages);
    std::optional<QList<TextRecognition::Word>> found = engine->words(pixels, asked, 300);
    // Data of one language that doesn't load keeps the others from starting: English alone then.
    if (!found && asked != "eng") found = engine->words(pixels, QByteArrayLiteral("eng"), 300);
    if (!found) return words;
    const double w = grey.width(), h = grey.height();
    for (const TextRecognition::Word& word : *found) {
        // The longest runs of non-space characters of the word.
        const QStringList pieces = word.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (pieces.isEmpty() || word.right <= word.left || word.bottom <= word.top) continue;
        // Pixel rows count downwards but the box's y upwards, so the word's bottom edge gives y.
        // In an image of 1000 by 2000, left 100, right 300, top 200 and bottom 240 give x 0.1, y
        // 0.88, width 0.2 and height 0.02.
        const QRectF box(word.left / w, 1.0 - word.bottom / h, (word.right - word.left) / w,
                         (word.bottom - word.top) / h);
        words.append({pieces.join(QString()), box});
    }
    return words;
}

// One letter or digit is enough. A page with nothing but spaces and punctuation still goes to the
// recogniser.
bool hasOwnText(PdfPages::Document& document, int page) {
    const QString text = document.pageText(page);
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Puts the words as invisible text over the page; its drawing stays as it is.
bool addTextLayer(PdfEditing::Document& pdf, int page, const QList<Word>& words) {
    const QRectF crop = pdf.cropBox(page);
    if (crop.isEmpty()) return false;
    // QRectF's top() is the smaller y, which in PDF space is the page's lower edge.
    const double x0 = crop.left(), x1 = crop.right();
    const double y0 = crop.top(), y1 = crop.bottom();
    const int rotation = pdf.rotation(page);
    const bool sideways = rotation % 180 != 0;
    const double W = sideways ? (y1 - y0) : (x1 - x0);
    const double H = sideways ? (x1 - x0) : (y1 - y0);
    // From the page as displayed (upright, origin lower left) to the page's space.
    double a = 1, b = 0, c = 0, d = 1, e = x0, f = y0;
    // With 90 on a 600 by 800 page at the origin, x' = 600 - y and y' = x: the displayed lower
    // left corner (0, 0) lands on (600, 0), the lower right (800, 0) on (600, 800).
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
    // The leading Q restores a graphics state saved before this content, so the page's own drawing
    // must be preceded by a matching q. The layer then brackets its own matrix with q and Q.
    QByteArray content = "Q\nq\n" + number(a) + ' ' + number(b) + ' ' + number(c) + ' ' + number(d) + ' ' +
                         number(e) + ' ' + number(f) + " cm\n";
    TextCodes codes;
    const QList<quint16> space = codes.codesOf(QStringLiteral(" "));
    for (const Word& word : words) {
        const QRectF rect(word.box.x() * W, word.box.y() * H, word.box.width() * W, word.box.height() * H);
        const double size = std::max(rect.height() * 0.8, 1.0);
        // Empty once the codes have run out; the word is then skipped below because it measures 0.
        const QList<quint16> text = codes.codesOf(word.text);
        // Every glyph of the layer's font is as wide as the font is high.
        const double measured = double(text.size()) * size;
        if (measured <= 0) continue;
        // Fits the word to its box: five characters in a box 60 wide and 20 high get size 16,
        // measure 80 and are stretched by 0.75. The space added after the word isn't counted, so
        // it falls beyond the box.
        const double stretch = rect.width() / measured;
        // Text mode 3 neither fills nor strokes, which keeps the words invisible yet selectable.
        // The baseline sits a fifth of the box's height above its lower edge.
        content += "BT 3 Tr " + QByteArray(fontName) + ' ' + number(size) + " Tf " + number(stretch) +
                   " 0 0 1 " + number(rect.left()) + ' ' + number(rect.top() + rect.height() * 0.2) + " Tm " +
                   hexString(text + space) + " Tj ET\n";
    }
    content += "Q\n";

    return pdf.addTextLayer(page, fontName, codes.toUnicode(), content);
}

} // namespace

Recognised makeSearchable(const QUrl& source, const QUrl& target, const QStringList& languages,
                          const PageProgress& progress) {
    const Document document = open(source);
    std::unique_ptr<RenderedDocument> rendered = openForDrawing(source);
    PdfPages::Document& drawing = rendered->document();
    // Box and rotation may be inherited from a parent node in the page tree, so this comes before
    // addTextLayer asks for them.
    document.pdf->pushInheritedAttributes();
    const int count = document.pdf->pageCount();
    Recognised result;
    for (int i = 0; i < count; ++i) {
        // Called before each page with its number from 1. Returning false ends the run before
        // anything is written to the target.
        if (progress && !progress(i + 1, count)) throw CancelledError();
        // The two openings of the source may count pages differently; a page the drawing side
        // lacks is left as it is.
        if (i >= drawing.pageCount()) continue;
        if (hasOwnText(drawing, i)) {
            ++result.alreadyText;
            continue;
        }
        const QSizeF displayed = drawing.pagePointSize(i);
        if (displayed.width() <= 1 || displayed.height() <= 1) continue;
        // The longer side aims at 3300 pixels: a page of 595 by 842 points is scaled by about 3.92
        // to 2332 by 3300. A side of 400 points stops at factor 4 with 1600 pixels, and pages
        // above 3300 points are not shrunk.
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
    // Without a new layer nothing is written, and the error tells a document that already had text
    // on every page from one where no words were found.
    if (result.pages == 0) {
        if (result.alreadyText == count) throw PdfError::alreadySearchable(nameOf(source));
        throw PdfError::noTextFound(nameOf(source));
    }
    checkedWrite(*document.pdf, target, document.password, count, nameOf(source));
    return result;
}

} // namespace kestrove::PdfTools
