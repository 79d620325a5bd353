// Markdown rendered line by line: headings, bullets, numbered items, quotes,
// fenced code and tables, each line's inline emphasis, code spans and
// links parsed by a small reader of our own.
#include "Design/Preview/TextPreview.h"

#include "Design/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>

namespace kestrove::TextPreview {

namespace {

struct Run {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link;
};

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

qsizetype runLength(QStringView s, qsizetype at, QChar c) {
    qsizetype end = at;
    while (end < s.size() && s[end] == c)
        ++end;
    return end - at;
}

// The end of a code span that opens at `at` with `ticks` backticks: the index
// of the closing run, or -1.
qsizetype closingTicks(QStringView s, qsizetype from, qsizetype ticks) {
    qsizetype i = from;
    while (i < s.size()) {
        if (s[i] == QLatin1Char('`')) {
            const qsizetype n = runLength(s, i, QLatin1Char('`'));
            if (n == ticks) return i;
            i += n;
        } else {
            ++i;
        }
    }
    return -1;
}

// The closing delimiter run of exactly `length` characters `c` after `from`:
// preceded by something other than white space and, for "_", not followed by
// a letter or digit. Code spans and escapes are stepped over.
qsizetype closingDelimiter(QStringView s, qsizetype from, QChar c, qsizetype length) {
    qsizetype i = from;
    while (i < s.size()) {
        const QChar ch = s[i];
        if (ch == QLatin1Char('\\') && i + 1 < s.size()) {
            i += 2;
            continue;
        }
        if (ch == QLatin1Char('`')) {
            const qsizetype n = runLength(s, i, ch);
            const qsizetype close = closingTicks(s, i + n, n);
            i = close < 0 ? i + n : close + n;
            continue;
        }
        if (ch == c) {
            const qsizetype n = runLength(s, i, c);
            const bool afterText = i > from && !s[i - 1].isSpace();
            const bool free = c != QLatin1Char('_') || i + n >= s.size() || !s[i + n].isLetterOrNumber();
            if (n == length && afterText && free) return i;
            i += n;
            continue;
        }
        ++i;
    }
    return -1;
}

// The "]" that closes a link text opened at `open`, or -1.
qsizetype closingBracket(QStringView s, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < s.size(); ++i) {
        const QChar ch = s[i];
        if (ch == QLatin1Char('\\')) {
            ++i;
        } else if (ch == QLatin1Char('[')) {
            ++depth;
        } else if (ch == QLatin1Char(']')) {
            if (--depth == 0) return i;
        }
    }
    return -1;
}

void parseInline(QStringView s, const Run& style, QList<Run>& out) {
    QString buffer;
    const auto flush = [&] {
        if (buffer.isEmpty()) return;
        Run run = style;
        run.text = buffer;
        out.append(run);
        buffer.clear();
    };
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == QLatin1Char('\\') && i + 1 < s.size() && isAsciiPunctuation(s[i + 1])) {
            buffer += s[i + 1];
            i += 2;
            continue;
        }
        if (c == QLatin1Char('`')) {
            const qsizetype ticks = runLength(s, i, c);
            const qsizetype close = closingTicks(s, i + ticks, ticks);
            if (close < 0) {
                buffer += s.mid(i, ticks);
                i += ticks;
                continue;
            }
            flush();
            QString code = s.mid(i + ticks, close - i - ticks).toString();
            if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' ')) &&
                !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            Run run = style;
            run.text = code;
            run.code = true;
            out.append(run);
            i = close + ticks;
            continue;
        }
        if (c == QLatin1Char('[')) {
            const qsizetype close = closingBracket(s, i);
            if (close > 0 && close + 1 < s.size() && s[close + 1] == QLatin1Char('(')) {
                const qsizetype end = s.indexOf(QLatin1Char(')'), close + 2);
                if (end > 0) {
                    QString destination = s.mid(close + 2, end - close - 2).trimmed().toString();
                    // An optional title after the address is not kept.
                    const qsizetype space = destination.indexOf(QLatin1Char(' '));
                    if (space > 0) destination = destination.left(space);
                    if (destination.startsWith(QLatin1Char('<')) && destination.endsWith(QLatin1Char('>')))
                        destination = destination.mid(1, destination.size() - 2);
                    flush();
                    Run linked = style;
                    linked.link = destination;
                    parseInline(s.mid(i + 1, close - i - 1), linked, out);
                    i = end + 1;
                    continue;
                }
            }
            buffer += c;
            ++i;
            continue;
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
            const qsizetype n = runLength(s, i, c);
            const bool opens = i + n < s.size() && !s[i + n].isSpace() &&
                               (c == QLatin1Char('*') || i == 0 || !s[i - 1].isLetterOrNumber());
            if (opens) {
                const qsizetype length = std::min<qsizetype>(n, 3);
                const qsizetype close = closingDelimiter(s, i + length, c, length);
                if (close > 0) {
                    flush();
                    buffer += s.mid(i, n - length); // a longer run keeps its extra characters
                    flush();
                    Run inner = style;
                    if (length >= 2) inner.strong = true;
                    if (length != 2) inner.emphasis = true;
                    parseInline(s.mid(i + n, close - i - n), inner, out);
                    i = close + length;
                    continue;
                }
            }
            buffer += s.mid(i, n);
            i += n;
            continue;
        }
        buffer += c;
        ++i;
    }
    flush();
}

struct LineLook {
    double points = 12.5;
    bool bold = false;
    bool monospaced = false;
    QColor colour;
    QColor background;
};

QFont fontFor(const LineLook& look) {
    return look.monospaced ? monospacedFont(look.points)
                           : Theme::systemFont(look.points, look.bold ? QFont::Bold : QFont::Normal);
}

QTextCharFormat formatFor(const LineLook& look) {
    QTextCharFormat format;
    format.setFont(fontFor(look));
    format.setForeground(look.colour);
    if (look.background.isValid()) format.setBackground(look.background);
    return format;
}

// The cells of a table line: the text between its bars, trimmed (what comes
// before the first bar and after the last is not part of the table).
QStringList tableCells(const QString& line) {
    QStringList pieces = line.split(QLatin1Char('|'));
    if (pieces.size() < 2) return {};
    pieces.removeFirst();
    pieces.removeLast();
    for (QString& cell : pieces)
        cell = cell.trimmed();
    return pieces;
}

// A table of the lines gathered (the separator line already dropped), its
// first `headerRows` rows in bold on the chip colour, each cell's emphasis,
// code spans and links as in a line.
void insertTable(QTextCursor& cursor, const QList<QStringList>& rows, int headerRows, const QColor& label,
                 const QColor& linkColour) {
    int columns = 0;
    for (const QStringList& row : rows)
        columns = std::max(columns, int(row.size()));
    if (rows.isEmpty() || columns == 0) return;
    QTextTableFormat format;
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(Theme::hairline());
    format.setBorder(1);
    format.setBorderCollapse(true);
    format.setCellPadding(4);
    format.setCellSpacing(0);
    QTextTable* table = cursor.insertTable(int(rows.size()), columns, format);
    for (int r = 0; r < rows.size(); ++r) {
        const bool header = r < headerRows;
        for (int c = 0; c < rows[r].size(); ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            if (header) {
                QTextCharFormat background = cell.format();
                background.setBackground(Theme::chip());
                cell.setFormat(background);
            }
            QTextCursor at = cell.firstCursorPosition();
            QList<Run> runs;
            parseInline(rows[r][c], Run{}, runs);
            for (const Run& run : runs) {
                QTextCharFormat text;
                text.setForeground(label);
                QFont font = run.code ? monospacedFont(11.5) : Theme::systemFont(12.5);
                font.setBold(header || run.strong);
                font.setItalic(run.emphasis);
                text.setFont(font);
                if (!run.link.isEmpty()) {
                    text.setAnchor(true);
                    text.setAnchorHref(run.link);
                    text.setForeground(linkColour);
                }
                at.insertText(run.text, text);
            }
        }
    }
    cursor.movePosition(QTextCursor::End);
}

QString trimmedSpacesAndTabs(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
        ++start;
    while (end > start && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t')))
        --end;
    return line.mid(start, end - start);
}

} // namespace

void markdown(const QString& text, QTextDocument* document) {
    if (!document) return;
    document->clear();
    document->setDefaultFont(Theme::systemFont(12.5));
    const QColor label = QApplication::palette().color(QPalette::Text);
    const QColor secondary = Theme::secondaryText();
    const QColor linkColour = QApplication::palette().color(QPalette::Link);
    static const QRegularExpression separatorRow(QStringLiteral("^\\s*\\|[\\s:|-]+\\|\\s*$"));
    static const QRegularExpression heading(QStringLiteral("^#{1,6} "));
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-*+] "));
    static const QRegularExpression numbered(QStringLiteral("^\\s*\\d+\\. "));
    static const double headingPoints[] = {20, 17, 15, 13.5, 13, 12.5};

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool inCode = false;
    QList<QStringList> table;
    int tableHead = -1;
    const auto flushTable = [&] {
        if (table.isEmpty()) return;
        insertTable(cursor, table, std::max(tableHead, 0), label, linkColour);
        table.clear();
        tableHead = -1;
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // A carriage return before the line feed is part of the line break.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!inCode && !trimmedSpacesAndTabs(line).startsWith(QLatin1Char('|'))) flushTable();
        if (line.startsWith(QLatin1String("```"))) {
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            LineLook look{11, false, true, label, Theme::chip()};
            cursor.insertText(line + QLatin1Char('\n'), formatFor(look));
            continue;
        }
        if (trimmedSpacesAndTabs(line).startsWith(QLatin1Char('|'))) {
            // The rows above the separator line are the table's head.
            if (separatorRow.match(line).hasMatch()) {
                if (tableHead < 0) tableHead = int(table.size());
                continue;
            }
            table.append(tableCells(line));
            continue;
        }
        LineLook look{12.5, false, false, label, {}};
        QString prefix;
        QString content = line;
        if (const QRegularExpressionMatch m = heading.match(line); m.hasMatch()) {
            const int level = int(m.capturedLength()) - 1;
            look.points = headingPoints[level - 1];
            look.bold = true;
            content = line.mid(m.capturedEnd());
        } else if (const QRegularExpressionMatch b = bullet.match(line); b.hasMatch()) {
            prefix = QStringLiteral("  \u2022  ");
            content = line.mid(b.capturedEnd());
        } else if (numbered.match(line).hasMatch()) {
            prefix = QStringLiteral("  ");
        } else if (line.startsWith(QLatin1String("> "))) {
            prefix = QStringLiteral("\u258D ");
            look.colour = secondary;
            content = line.mid(2);
        }
        QTextCharFormat lineFormat = formatFor(look);
        if (!prefix.isEmpty()) {
            QTextCharFormat prefixFormat = lineFormat;
            prefixFormat.setForeground(secondary);
            cursor.insertText(prefix, prefixFormat);
        }
        QList<Run> runs;
        parseInline(content, Run{}, runs);
        for (const Run& run : runs) {
            QTextCharFormat format = lineFormat;
            if (run.code) {
                format.setFont(monospacedFont(look.points - 1));
            } else {
                QFont font = fontFor(look);
                if (run.strong) font.setBold(true);
                if (run.emphasis) font.setItalic(true);
                format.setFont(font);
            }
            if (!run.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.link);
                format.setForeground(linkColour);
            }
            cursor.insertText(run.text, format);
        }
        cursor.insertText(QStringLiteral("\n"), lineFormat);
    }
    flushTable();
    cursor.endEditBlock();
}

} // namespace kestrove::TextPreview
