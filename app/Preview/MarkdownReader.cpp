#include "Preview/MarkdownReader.h"

#include <QByteArray>
#include <QStringList>

#include <md4c-html.h>
#include <md4c.h>

#include <algorithm>
#include <vector>

namespace kestrove::MarkdownReader {

namespace {

const QString quoteBar = QStringLiteral("\u258D ");
const QString bulletMark = QStringLiteral("  \u2022  ");

QString fromUtf8(const MD_CHAR* text, MD_SIZE size) {
    return QString::fromUtf8(text, qsizetype(size));
}

// The character an entity such as "&amp;", "&#35;" or "&#x22;" stands for;
// md4c hands them over as they are written. Named ones are looked up by
// md4c's own HTML writer, which knows the whole HTML list.
QString entity(const MD_CHAR* text, MD_SIZE size) {
    const QByteArray written(text, qsizetype(size));
    if (written.startsWith("&#")) {
        const bool hex = written.size() > 2 && (written[2] == 'x' || written[2] == 'X');
        bool ok = false;
        uint code = written.mid(hex ? 3 : 2, written.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // Zero, surrogates and what lies past Unicode stand for the
        // replacement character.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
    }
    QByteArray html;
    md_html(
        text, size,
        [](const MD_CHAR* out, MD_SIZE length, void* into) {
            static_cast<QByteArray*>(into)->append(out, qsizetype(length));
        },
        &html, 0, 0);
    // The writer gives "<p>…</p>\n", the character escaped for HTML.
    html = html.trimmed();
    if (html.startsWith("<p>")) html = html.mid(3);
    if (html.endsWith("</p>")) html.chop(4);
    html.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    return QString::fromUtf8(html);
}

// An attribute (a link's address) with its entities read.
QString attribute(const MD_ATTRIBUTE& attribute) {
    QString value;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_CHAR* piece = attribute.text + attribute.substr_offsets[i];
        const MD_SIZE length = attribute.substr_offsets[i + 1] - attribute.substr_offsets[i];
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            value += entity(piece, length);
            break;
        case MD_TEXT_NULLCHAR:
            value += QChar(0xFFFD);
            break;
        default:
            value += fromUtf8(piece, length);
            break;
        }
    }
    return value;
}

// The lines built from md4c's events: the blocks that hold the current line
// (quotes, lists and their items) decide the marks before it; the spans open
// at a piece of text decide its run's look.
class Builder {
public:
    QList<Line> lines;

    explicit Builder(const QByteArray& text) : source(text.constData()) {
        lineStarts.append(0);
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == '\n') lineStarts.append(i + 1);
        // The end of the text, as the start of a line past the last.
        if (lineStarts.back() != text.size()) lineStarts.append(text.size());
    }

    void enterBlock(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            separate();
            containers.push_back({Container::quote});
            break;
        case MD_BLOCK_UL:
            separate();
            containers.push_back({Container::list});
            break;
        case MD_BLOCK_OL: {
            separate();
            const auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
            containers.push_back({Container::list, false, true, ol->start, ol->mark_delimiter});
            break;
        }
        case MD_BLOCK_LI: {
            closeLine();
            Container* list = containers.empty() ? nullptr : &containers.back();
            Container item{Container::item};
            item.markPending = true;
            if (list && list->ordered) {
                item.ordered = true;
                item.number = list->number++;
                item.delimiter = list->delimiter;
            }
            containers.push_back(item);
            break;
        }
        case MD_BLOCK_HR: {
            separate();
            // A rule has no text: its line is the first one after the last
            // text that is not empty.
            qsizetype line = lastLine + 1;
            while (line + 1 < lineStarts.size() && isBlankLine(line))
                ++line;
            placeBlock(line);
            startLine(Line::Kind::rule);
            closeLine();
            break;
        }
        case MD_BLOCK_H:
            separate();
            startLine(Line::Kind::heading);
            current.level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE:
            separate();
            inCode = true;
            code.clear();
            break;
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            separate();
            break;
        case MD_BLOCK_TABLE:
            separate();
            inTable = true;
            break;
        case MD_BLOCK_THEAD:
            inHead = true;
            break;
        case MD_BLOCK_TBODY:
            inHead = false;
            break;
        case MD_BLOCK_TR:
            closeLine();
            current = Line{};
            current.kind = Line::Kind::table;
            current.head = inHead;
            open = true;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            current.cells.append(QList<Run>{});
            break;
        }
    }

    void leaveBlock(MD_BLOCKTYPE type) {
        switch (type) {
        case MD_BLOCK_DOC:
            closeLine();
            break;
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            closeLine();
            containers.pop_back();
            break;
        case MD_BLOCK_LI:
            // An item with nothing in it still shows its mark (when it is
            // shallow enough to have one).
            if (containers.back().markPending && containers.size() <= size_t(maximumDepth))
                startLine(Line::Kind::paragraph);
            closeLine();
            containers.pop_back();
            break;
        case MD_BLOCK_CODE: {
            inCode = false;
            QStringList codeLines = code.split(QLatin1Char('\n'));
            if (!codeLines.isEmpty() && codeLines.last().isEmpty()) codeLines.removeLast();
            for (const QString& text : std::as_const(codeLines)) {
                startLine(Line::Kind::code);
                current.text = text;
                closeLine();
            }
            break;
        }
        case MD_BLOCK_TABLE:
            inTable = false;
            inHead = false;
            break;
        case MD_BLOCK_TR:
            current.text = rowText(current.cells);
            closeLine();
            break;
        case MD_BLOCK_HR:
        case MD_BLOCK_H:
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            closeLine();
            break;
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            break;
        }
    }

    void enterSpan(MD_SPANTYPE type, void* detail) {
        switch (type) {
        case MD_SPAN_EM:
            ++emphasis;
            break;
        case MD_SPAN_STRONG:
            ++strong;
            break;
        case MD_SPAN_CODE:
            ++codeSpan;
            break;
        // A picture shows its description, linked to the picture (or to
        // the link around it), links inside the description included.
        case MD_SPAN_A:
            links.append(pictures > 0 ? links.last()
                                      : attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
            break;
        case MD_SPAN_IMG:
            links.append(links.isEmpty() ? attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src)
                                         : links.last());
            ++pictures;
            break;
        default:
            break;
        }
    }

    void leaveSpan(MD_SPANTYPE type) {
        switch (type) {
        case MD_SPAN_EM:
            --emphasis;
            break;
        case MD_SPAN_STRONG:
            --strong;
            break;
        case MD_SPAN_CODE:
            --codeSpan;
            break;
        case MD_SPAN_A:
            links.removeLast();
            break;
        case MD_SPAN_IMG:
            links.removeLast();
            --pictures;
            break;
        default:
            break;
        }
    }

    void text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
        if (text >= source && size > 0 && text + size <= source + lineStarts.back()) {
            if (blockStarts) placeBlock(lineOf(text));
            lastLine = std::max(lastLine, lineOf(text + size - 1));
        }
        if (inCode) {
            code += fromUtf8(text, size);
            return;
        }
        switch (type) {
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            if (codeSpan > 0 || inTable) {
                append(QStringLiteral(" "));
            } else {
                // The paragraph goes on in a line of its own, under the
                // marks of the blocks around it.
                const Line::Kind kind =
                    open && current.kind == Line::Kind::heading ? Line::Kind::heading : Line::Kind::paragraph;
                const int level = current.level;
                startLine(kind);
                current.level = level;
            }
            break;
        case MD_TEXT_ENTITY:
            append(entity(text, size));
            break;
        case MD_TEXT_NULLCHAR:
            append(QString(QChar(0xFFFD)));
            break;
        case MD_TEXT_CODE:
            // In a table a bar is escaped even inside code.
            append(inTable ? fromUtf8(text, size).replace(QStringLiteral("\\|"), QStringLiteral("|"))
                           : fromUtf8(text, size));
            break;
        default:
            append(fromUtf8(text, size));
            break;
        }
    }

private:
    struct Container {
        enum Type : uint8_t { quote, list, item } type;
        bool markPending = false; // an item whose first line is still to come
        bool ordered = false;
        unsigned number = 1;
        char delimiter = '.';
    };

    std::vector<Container> containers;
    Line current;
    bool open = false;
    bool numberRun = false; // the current line's first run is its item's number
    // Where the text came from, to show an empty line between two blocks
    // where the source has one.
    const char* source = nullptr;
    QList<qsizetype> lineStarts;
    qsizetype lastLine = -1;  // the source line of the last text
    bool blockStarts = false; // the next text is the first of a block
    bool inCode = false;
    bool inTable = false;
    bool inHead = false;
    QString code;
    int strong = 0;
    int emphasis = 0;
    int codeSpan = 0;
    int pictures = 0;
    QStringList links;

    void closeLine() {
        if (open) {
            trimEnds();
            lines.append(current);
        }
        open = false;
        current = Line{};
    }

    // White space at the start and end of a heading's line is not shown
    // (md4c leaves a tab after the marks or at the end of the line); a code
    // span keeps its own.
    void trimEnds() {
        if (current.kind != Line::Kind::heading) return;
        const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        QList<Run>& runs = current.runs;
        const qsizetype first = numberRun ? 1 : 0; // an item's number stays as it is
        if (first < runs.size() && !runs[first].code) {
            qsizetype n = 0;
            while (n < runs[first].text.size() && blank(runs[first].text[n]))
                ++n;
            runs[first].text.remove(0, n);
        }
        if (runs.size() > first && !runs.last().code) {
            QString& text = runs.last().text;
            while (!text.isEmpty() && blank(text.back()))
                text.chop(1);
        }
        runs.removeIf([](const Run& run) { return run.text.isEmpty(); });
    }

    // A block begins: the line open so far ends.
    void separate() {
        closeLine();
        blockStarts = true;
    }

    qsizetype lineOf(const MD_CHAR* text) const {
        const qsizetype offset = text - source;
        return qsizetype(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) -
                         lineStarts.begin()) -
               1;
    }

    // A source line with nothing but white space and quote marks.
    bool isBlankLine(qsizetype line) const {
        const qsizetype end = line + 1 < lineStarts.size() ? lineStarts[line + 1] : lineStarts.back();
        for (qsizetype i = lineStarts[line]; i < end; ++i)
            if (source[i] != ' ' && source[i] != '\t' && source[i] != '\r' && source[i] != '\n' &&
                source[i] != '>')
                return false;
        return true;
    }

    // The block that starts now begins on this source line: when an empty
    // line stands between it and the block before, an empty line shows
    // too, with as many quote bars as it has marks (up to the quotes
    // around the block).
    void placeBlock(qsizetype line) {
        blockStarts = false;
        qsizetype gap = -1;
        for (qsizetype between = lastLine + 1; lastLine >= 0 && between < line && gap < 0; ++between)
            if (isBlankLine(between)) gap = between;
        lastLine = std::max(lastLine, line);
        if (gap < 0) return;
        const qsizetype end = gap + 1 < lineStarts.size() ? lineStarts[gap + 1] : lineStarts.back();
        qsizetype marks = std::count(source + lineStarts[gap], source + end, '>');
        Line blank;
        int depth = 0;
        for (const Container& container : containers) {
            if (++depth > maximumDepth || marks == 0) break;
            if (container.type == Container::quote) {
                blank.kind = Line::Kind::quote;
                blank.prefix += quoteBar;
                --marks;
            }
        }
        if (blank.kind == Line::Kind::quote) blank.prefix.chop(1);
        lines.append(blank);
    }

    // A new line of the given kind, with the marks of the blocks it is in:
    // a bar per quote, and the bullet or number of an item on its first line.
    void startLine(Line::Kind kind) {
        closeLine();
        current.kind = kind;
        open = true;
        bool quoted = false;
        Line::Kind mark = Line::Kind::paragraph;
        QString number;
        int depth = 0;
        for (Container& container : containers) {
            if (++depth > maximumDepth) break;
            if (container.type == Container::quote) {
                current.prefix += quoteBar;
                quoted = true;
            } else if (container.type == Container::item && container.markPending) {
                container.markPending = false;
                if (container.ordered) {
                    current.prefix += number + QStringLiteral("  ");
                    number = QString::number(container.number) + QLatin1Char(container.delimiter) +
                             QLatin1Char(' ');
                    mark = Line::Kind::numbered;
                } else {
                    current.prefix += number + bulletMark;
                    number.clear();
                    mark = Line::Kind::bullet;
                }
            }
        }
        // A numbered item's number is part of its text.
        numberRun = !number.isEmpty();
        if (numberRun) current.runs.append(Run{.text = number});
        if (kind == Line::Kind::paragraph) current.kind = quoted ? Line::Kind::quote : mark;
    }

    void append(const QString& text) {
        if (text.isEmpty()) return;
        // A picture's description is plain text.
        const bool styled = pictures == 0;
        Run run{text, styled && strong > 0, styled && emphasis > 0, styled && codeSpan > 0,
                links.isEmpty() ? QString() : links.last()};
        if (!open) startLine(Line::Kind::paragraph);
        QList<Run>& runs = current.kind == Line::Kind::table && !current.cells.isEmpty()
                               ? current.cells.last()
                               : current.runs;
        if (!runs.isEmpty()) {
            Run& last = runs.last();
            if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
                last.link == run.link) {
                last.text += text;
                return;
            }
        }
        runs.append(run);
    }

    // A table row as one line of text: each cell padded or cut to 28
    // characters, joined by spaces.
    static QString rowText(const QList<QList<Run>>& cells) {
        QStringList texts;
        for (const QList<Run>& cell : cells) {
            QString text;
            for (const Run& run : cell)
                text += run.text;
            text = text.trimmed();
            if (text.size() < 29)
                text = text.leftJustified(28, QLatin1Char(' '));
            else
                text = text.left(27) + QChar(0x2026);
            texts.append(text);
        }
        return texts.join(QLatin1Char(' '));
    }
};

} // namespace

QList<Line> read(const QString& text) {
    // Only whole lines of the first part are read as Markdown.
    qsizetype cut = text.size();
    if (cut > readLimit) {
        cut = text.lastIndexOf(QLatin1Char('\n'), readLimit);
        if (cut < 0) cut = 0;
    }
    const QByteArray utf8 = text.left(cut).toUtf8();
    Builder builder(utf8);
    MD_PARSER parser{};
    parser.abi_version = 0;
    // GitHub's tables; raw HTML is shown as the text it is.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        static_cast<Builder*>(self)->enterBlock(type, detail);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Builder*>(self)->leaveBlock(type);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
        static_cast<Builder*>(self)->enterSpan(type, detail);
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
        static_cast<Builder*>(self)->leaveSpan(type);
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        static_cast<Builder*>(self)->text(type, text, size);
        return 0;
    };
    if (!utf8.isEmpty()) md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder);
    QList<Line> out = std::move(builder.lines);
    if (cut < text.size()) {
        Line rest;
        rest.kind = Line::Kind::plain;
        rest.text = text.mid(cut == 0 ? 0 : cut + 1);
        // Line breaks as the lines above have them.
        rest.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (rest.text.endsWith(QLatin1Char('\n'))) rest.text.chop(1);
        out.append(rest);
    }
    return out;
}

} // namespace kestrove::MarkdownReader
