/*
 * Rewrites names and sentences so that invisible and direction-changing characters are drawn as
 * marks. The scan in marked() does this work: visible() uses it with control marks on, shown()
 * wraps that result in an isolate, and quoted() sends names through shown() and the text around
 * them through marked() with control marks off. The isolate has to be added after the scan, which
 * would otherwise turn its two characters into marks. The title and tool tip helpers stand apart
 * and deal with what the toolkit reads into a text.
 */
#include "Support/DisplayName.h"

#include "platform/FileName.h"

#include <QTextDocument>

namespace kestrove::DisplayName {

namespace {

constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

// The short name of a format character that has one.
const char* shortName(char32_t c) {
    // A null return makes marked() fall back to the code point in hexadecimal.
    switch (c) {
    case 0x00AD:
        return "SHY";
    case 0x061C:
        return "ALM";
    case 0x180E:
        return "MVS";
    case 0x200B:
        return "ZWSP";
    case 0x200C:
        return "ZWNJ";
    case 0x200D:
        return "ZWJ";
    case 0x200E:
        return "LRM";
    case 0x200F:
        return "RLM";
    case 0x2028:
        return "LSEP";
    case 0x2029:
        return "PSEP";
    case 0x202A:
        return "LRE";
    case 0x202B:
        return "RLE";
    case 0x202C:
        return "PDF";
    case 0x202D:
        return "LRO";
    case 0x202E:
        return "RLO";
    case 0x2060:
        return "WJ";
    case 0x2066:
        return "LRI";
    case 0x2067:
        return "RLI";
    case 0x2068:
        return "FSI";
    case 0x2069:
        return "PDI";
    case 0xFEFF:
        return "BOM";
    default:
        return nullptr;
    }
}

QString bracketed(const QString& inside) {
    return u'\u27E8' + inside + u'\u27E9';
}

// Marks for control characters too (`controls`), or only for the
// characters that draw nothing or turn the text's direction.
QString marked(const QString& text, bool controls) {
    QString out;
    out.reserve(text.size());
    const QString clean = FileName::displayText(text);
    for (qsizetype i = 0; i < clean.size(); ++i) {
        char32_t c = clean[i].unicode();
        qsizetype length = 1;
        // A pair is joined so that its category is that of the whole character: U+E0001 becomes
        // "⟨U+E0001⟩", while its halves alone would pass unmarked. An unpaired surrogate is copied
        // as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < clean.size() && clean[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(clean[i], clean[i + 1]);
            length = 2;
        }
        const QChar::Category category = QChar::category(c);
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control) {
            if (!controls) {
                out += clean.mid(i, length);
            } else if (c < 0x20) {
                // A line feed, 0x0A, gives 0x240A, "␊".
                out += QChar(char16_t(0x2400 + c)); // "␀" … "␟"
            } else if (c == 0x7F) {
                out += QChar(char16_t(0x2421)); // "␡"
            } else {
                out += bracketed(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
            }
        } else if (category == QChar::Other_Format || category == QChar::Separator_Line ||
                   category == QChar::Separator_Paragraph || c == 0x180E) {
            const char* name = shortName(c);
            out += bracketed(name ? QString::fromLatin1(name)
                                  : QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
        } else {
            out += clean.mid(i, length);
        }
        // The loop adds the other one, so a pair advances by two.
        i += length - 1;
    }
    return out;
}

} // namespace

QString visible(const QString& name) {
    return marked(name, true);
}

QString shown(const QString& name) {
    return QChar(firstStrongIsolate) + visible(name) + QChar(popDirectionalIsolate);
}

QString quoted(const QString& text) {
    QString out;
    qsizetype from = 0;
    for (;;) {
        // In "Say “a”." the quotes are at 4 and 6: the first five characters go through marked(),
        // "a" through shown(), and the scan resumes at 7. A quote that is never closed ends the
        // loop, and the rest is treated as plain sentence.
        const qsizetype open = text.indexOf(u'\u201C', from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'\u201D', open + 1);
        if (close < 0) break;
        out += marked(text.mid(from, open + 1 - from), false);
        out += shown(text.mid(open + 1, close - open - 1));
        out += u'\u201D';
        from = close + 1;
    }
    return out + marked(text.mid(from), false);
}

QString windowTitle(const QString& text) {
    return QString(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString titleShown(const QString& windowTitle) {
    static const QString mark = QStringLiteral("[*]");
    QString out;
    qsizetype from = 0;
    for (qsizetype at = windowTitle.indexOf(mark); at >= 0; at = windowTitle.indexOf(mark, from)) {
        out += QStringView(windowTitle).mid(from, at - from);
        // Counts adjacent marks and leaves `from` behind the last one. Halving rounds down: one
        // mark gives none, two give one, three give one.
        qsizetype run = 0;
        for (from = at; QStringView(windowTitle).mid(from).startsWith(mark); from += mark.size())
            ++run;
        for (qsizetype k = 0; k < run / 2; ++k)
            out += mark;
    }
    out += QStringView(windowTitle).mid(from);
    return out;
}

QString tip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

} // namespace kestrove::DisplayName
