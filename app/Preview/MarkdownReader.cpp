#include "Preview/MarkdownReader.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace kestrove::MarkdownReader {

namespace {

// The steps left for the searches of one text; a search that runs out finds
// nothing.
struct Budget {
    int64_t left = searchBudget;
    bool spend() { return --left >= 0; }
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
qsizetype closingTicks(QStringView s, qsizetype from, qsizetype ticks, Budget& budget) {
    qsizetype i = from;
    while (i < s.size()) {
        if (!budget.spend()) return -1;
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
qsizetype closingDelimiter(QStringView s, qsizetype from, QChar c, qsizetype length, Budget& budget) {
    qsizetype i = from;
    while (i < s.size()) {
        if (!budget.spend()) return -1;
        const QChar ch = s[i];
        if (ch == QLatin1Char('\\') && i + 1 < s.size()) {
            i += 2;
            continue;
        }
        if (ch == QLatin1Char('`')) {
            const qsizetype n = runLength(s, i, ch);
            const qsizetype close = closingTicks(s, i + n, n, budget);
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
qsizetype closingBracket(QStringView s, qsizetype open, Budget& budget) {
    int64_t depth = 0;
    for (qsizetype i = open; i < s.size(); ++i) {
        if (!budget.spend()) return -1;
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

qsizetype find(QStringView s, QChar c, qsizetype from, Budget& budget) {
    for (qsizetype i = from; i < s.size(); ++i) {
        if (!budget.spend()) return -1;
        if (s[i] == c) return i;
    }
    return -1;
}

void parseInline(QStringView s, const Run& style, int depth, Budget& budget, QList<Run>& out) {
    QString buffer;
    const auto flush = [&] {
        if (buffer.isEmpty()) return;
        Run run = style;
        run.text = buffer;
        out.append(run);
        buffer.clear();
    };
    // Nested deeper than the limit: the text as it stands.
    if (depth > maximumDepth) {
        buffer = s.toString();
        flush();
        return;
    }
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
            const qsizetype close = closingTicks(s, i + ticks, ticks, budget);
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
            const qsizetype close = closingBracket(s, i, budget);
            if (close > 0 && close + 1 < s.size() && s[close + 1] == QLatin1Char('(')) {
                const qsizetype end = find(s, QLatin1Char(')'), close + 2, budget);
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
                    parseInline(s.mid(i + 1, close - i - 1), linked, depth + 1, budget, out);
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
                const qsizetype close = closingDelimiter(s, i + length, c, length, budget);
                if (close > 0) {
                    flush();
                    buffer += s.mid(i, n - length); // a longer run keeps its extra characters
                    flush();
                    Run inner = style;
                    if (length >= 2) inner.strong = true;
                    if (length != 2) inner.emphasis = true;
                    parseInline(s.mid(i + n, close - i - n), inner, depth + 1, budget, out);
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

QString tableRow(const QString& line) {
    QStringList pieces = line.split(QLatin1Char('|'));
    // The piece before the first bar and the one after the last are dropped.
    if (pieces.size() < 2) return {};
    pieces.removeFirst();
    pieces.removeLast();
    QStringList cells;
    for (QString cell : pieces) {
        cell = cell.trimmed();
        cell.remove(QLatin1Char('`'));
        if (cell.size() < 29)
            cell = cell.leftJustified(28, QLatin1Char(' '));
        else
            cell = cell.left(27) + QChar(0x2026);
        cells.append(cell);
    }
    return cells.join(QLatin1Char(' '));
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

QList<Line> read(const QString& text) {
    static const QRegularExpression separatorRow(QStringLiteral("^\\s*\\|[\\s:|-]+\\|\\s*$"));
    static const QRegularExpression heading(QStringLiteral("^#{1,6} "));
    static const QRegularExpression bullet(QStringLiteral("^\\s*[-*+] "));
    static const QRegularExpression numbered(QStringLiteral("^\\s*\\d+\\. "));

    QList<Line> out;
    Budget budget;
    bool inCode = false;
    // Only whole lines of the first part are read as Markdown.
    qsizetype cut = text.size();
    if (cut > readLimit) {
        cut = text.lastIndexOf(QLatin1Char('\n'), readLimit);
        if (cut < 0) cut = 0;
    }
    const QStringList lines = cut > 0 ? text.left(cut).split(QLatin1Char('\n')) : QStringList();
    for (QString line : lines) {
        // A carriage return before the line feed is part of the line break.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QLatin1String("```"))) {
            inCode = !inCode;
            continue;
        }
        Line read;
        if (inCode) {
            read.kind = Line::Kind::code;
            read.text = line;
            out.append(read);
            continue;
        }
        if (trimmedSpacesAndTabs(line).startsWith(QLatin1Char('|'))) {
            if (separatorRow.match(line).hasMatch()) {
                // The rows of this table above its separator are its head.
                for (qsizetype r = out.size() - 1; r >= 0 && out[r].kind == Line::Kind::table; --r)
                    out[r].head = true;
                continue;
            }
            read.kind = Line::Kind::table;
            read.text = tableRow(line);
            QStringList pieces = line.split(QLatin1Char('|'));
            // The piece before the first bar and the one after the last are dropped.
            if (pieces.size() >= 2) {
                pieces.removeFirst();
                pieces.removeLast();
            }
            for (const QString& piece : pieces) {
                QList<Run> runs;
                parseInline(piece.trimmed(), Run{}, 0, budget, runs);
                read.cells.append(runs);
            }
            out.append(read);
            continue;
        }
        QString content = line;
        if (const QRegularExpressionMatch m = heading.match(line); m.hasMatch()) {
            read.kind = Line::Kind::heading;
            read.level = int(m.capturedLength()) - 1;
            content = line.mid(m.capturedEnd());
        } else if (const QRegularExpressionMatch b = bullet.match(line); b.hasMatch()) {
            read.kind = Line::Kind::bullet;
            read.prefix = QStringLiteral("  \u2022  ");
            content = line.mid(b.capturedEnd());
        } else if (numbered.match(line).hasMatch()) {
            read.kind = Line::Kind::numbered;
            read.prefix = QStringLiteral("  ");
        } else if (line.startsWith(QLatin1String("> "))) {
            read.kind = Line::Kind::quote;
            read.prefix = QStringLiteral("\u258D ");
            content = line.mid(2);
        }
        parseInline(content, Run{}, 0, budget, read.runs);
        out.append(read);
    }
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
