// Resizing with reflow, the scrollback and reading text back.

#include "FileCore/Terminal/TerminalScreen.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

namespace kestrove {

namespace {

// Judges by characters alone: a row of spaces with a coloured background still counts as blank,
// and so does a row with no cells.
bool blankText(const TerminalLine& line) {
    return std::all_of(line.cells.begin(), line.cells.end(), [](const TerminalCell& cell) {
        return cell.width == 0 || cell.character == QLatin1String(" ");
    });
}

// Cuts the text at each grapheme boundary, so a letter and its combining marks stay one entry. An
// empty text gives an empty list.
QStringList graphemes(const QString& text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

// A form under which canonically equivalent characters are equal.
QString canonical(const QString& s) {
    // Pure ASCII is its own decomposed form, so the common case returns without normalizing.
    for (QChar c : s)
        if (c.unicode() >= 0x80) return s.normalized(QString::NormalizationForm_D);
    return s;
}

} // namespace

void TerminalScreen::fitWidth(TerminalLine& line, int columns) {
    if (line.cells.size() > columns)
        line.cells.resize(columns);
    else if (line.cells.size() < columns)
        line.cells.insert(line.cells.size(), columns - line.cells.size(), defaultCell());
}

// Changes the height without re-wrapping. Surplus rows go from the bottom while they are blank and
// below the cursor, otherwise from the top into the scrollback. Going from 24 to 20 rows with the
// cursor on row 23 moves four rows up and leaves the cursor on row 19.
void TerminalScreen::fitMain(QList<TerminalLine>& lines, int columns, int rows, int& cursorRow) {
    for (TerminalLine& line : lines)
        fitWidth(line, columns);
    while (lines.size() > rows) {
        if (cursorRow < lines.size() - 1 && blankText(lines.last())) {
            lines.removeLast();
        } else {
            appendToScrollback(lines.takeFirst());
            cursorRow = std::max(cursorRow - 1, 0);
        }
    }
    while (lines.size() < rows) {
        // The newest scrollback line returns first, directly above the screen, and is fitted again
        // because its length may differ from the grid's. The cursor row grows by one to stay on
        // its line.
        if (!m_scrollback.isEmpty()) {
            TerminalLine line = m_scrollback.takeLast();
            fitWidth(line, columns);
            lines.prepend(std::move(line));
            ++cursorRow;
        } else {
            lines.append(TerminalLine(QList<TerminalCell>(columns, defaultCell()), false));
        }
    }
}

// Treats scrollback and screen as one list, wraps it anew through reflow(), then splits it again
// at `top`. The scrollback has to take part because a long line may begin there and end on the
// screen.
void TerminalScreen::reflowMain(int columns, int rows) {
    QList<TerminalLine> all = m_scrollback + m_lines;
    const qsizetype oldCount = m_scrollback.size();
    const int cursorLine = int(oldCount) + m_cursorY;
    // Blank rows below the cursor would otherwise count as content and push real lines into the
    // scrollback. The cursor's own row always stays.
    while (all.size() - 1 > cursorLine && !all.last().wrapped && blankText(all.last()))
        all.removeLast();

    Reflowed result = reflow(all, cursorLine, m_cursorX, columns);
    const int count = int(result.lines.size());
    int top = std::max(count - rows, 0);
    if (result.cursorRow < top) top = std::max(result.cursorRow - rows + 1, 0);

    m_scrollback.clear();
    m_scrollback.reserve(top);
    for (int i = 0; i < top; ++i)
        m_scrollback.append(trimmed(result.lines.at(i)));
    // A negative limit acts as zero. The oldest lines are at the front, so they are the ones
    // dropped.
    const int limit = std::max(m_scrollbackLimit, 0);
    if (m_scrollback.size() > limit) m_scrollback.remove(0, m_scrollback.size() - limit);

    m_lines = result.lines.mid(top, rows);
    while (m_lines.size() < rows)
        m_lines.append(TerminalLine(QList<TerminalCell>(columns, defaultCell()), false));

    // Shifts the total by the change in scrollback length so that firstAbsoluteLine() keeps its
    // value. With a total of 120 and 100 lines held it is 20; if 60 lines remain, the total
    // becomes 80 and the result is still 20.
    m_scrolledOffTotal = std::max<qint64>(0, m_scrolledOffTotal + m_scrollback.size() - oldCount);
    m_cursorY = result.cursorRow - top;
    m_cursorX = result.cursorColumn;
}

// Only a width change on the main screen re-wraps text. The steps before the member updates still
// need the old m_columns, and the clamps at the end rely on the lines having their new shape.
void TerminalScreen::resize(int columns, int rows) {
    columns = std::max(columns, 2);
    rows = std::max(rows, 1);
    if (columns == m_columns && rows == m_rows) return;

    // The alternate screen has no part in the scrollback: its rows are cut or added at the bottom.
    // The main lines set aside are fitted too, with the saved cursor row following its line, so
    // that they match the new size when they return.
    if (m_isAlternateScreen) {
        for (TerminalLine& line : m_lines)
            fitWidth(line, columns);
        if (m_lines.size() > rows) m_lines.resize(rows);
        while (m_lines.size() < rows)
            m_lines.append(TerminalLine(QList<TerminalCell>(columns, defaultCell()), false));
        if (m_mainLines) fitMain(*m_mainLines, columns, rows, m_savedMain.y);
    } else if (columns == m_columns) {
        fitMain(m_lines, columns, rows, m_cursorY);
    } else {
        reflowMain(columns, rows);
    }

    const QList<bool> oldStops = m_tabStops;
    m_columns = columns;
    m_rows = rows;
    m_scrollTop = 0;
    m_scrollBottom = rows - 1;
    // Starts from the default stops for the new width, then copies the old ones over the shared
    // columns. Stops the program set or cleared survive, and added columns get the regular
    // spacing.
    m_tabStops = defaultTabs(columns);
    for (int c = 0; c < std::min(int(oldStops.size()), columns); ++c)
        m_tabStops[c] = oldStops.at(c);
    m_cursorX = std::min(m_cursorX, columns - 1);
    m_cursorY = std::clamp(m_cursorY, 0, rows - 1);
    m_savedMain.x = std::min(m_savedMain.x, columns - 1);
    m_savedMain.y = std::clamp(m_savedMain.y, 0, rows - 1);
    m_savedAlternate.x = std::min(m_savedAlternate.x, columns - 1);
    m_savedAlternate.y = std::min(m_savedAlternate.y, rows - 1);
    // A wrap still due belonged to the old last column, which may now be in the middle of a row.
    m_pendingWrap = false;
}

// Joins rows linked by `wrapped` into one logical line, then cuts that line into pieces of the new
// width. It works on its arguments alone, so the caller stores the result.
TerminalScreen::Reflowed TerminalScreen::reflow(const QList<TerminalLine>& lines, int cursorRow,
                                                int cursorColumn, int columns) {
    const TerminalCell& blank = defaultCell();
    const int width = std::max(columns, 2);
    Reflowed result;
    bool cursorPlaced = false;

    QList<TerminalCell> logical;
    int cursorOffset = -1; // in `logical`, when the cursor lies in it
    const int last = int(lines.size()) - 1;

    auto endLogical = [&] {
        qsizetype keep = logical.size();
        // Only cells equal to the default cell are padding. A space with a coloured background
        // differs from it and is kept.
        while (keep > 0 && logical.at(keep - 1) == blank)
            --keep;
        // The cell under the cursor must survive the trimming, or the cursor would lose its place
        // in a blank tail.
        if (cursorOffset >= 0) keep = std::max(keep, std::min<qsizetype>(cursorOffset + 1, logical.size()));
        logical.resize(keep);

        qsizetype start = 0;
        // The body runs at least once, so an empty logical line still yields one blank row.
        do {
            qsizetype length = std::min<qsizetype>(width, logical.size() - start);
            // A piece must not start with the second half of a wide character. At width 4, with
            // such a character in cells 3 and 4, the first piece takes three cells and is padded,
            // and the next begins with the whole character. The test for a length above 1 keeps
            // every piece at one cell or more, so the loop advances.
            if (start + length < logical.size() && logical.at(start + length).width == 0 && length > 1)
                --length;
            TerminalLine piece(logical.mid(start, length), false);
            fitWidth(piece, width);
            const bool more = start + length < logical.size();
            piece.wrapped = more;
            // The cursor belongs to the piece that contains its offset, or to the last piece if it
            // lies behind the text. Resetting the offset keeps later pieces and lines from
            // claiming it.
            if (cursorOffset >= 0 && (cursorOffset < start + length || !more)) {
                result.cursorRow = int(result.lines.size());
                result.cursorColumn = int(std::min<qsizetype>(cursorOffset - start, width - 1));
                cursorOffset = -1;
                cursorPlaced = true;
            }
            result.lines.append(std::move(piece));
            start += length;
        } while (start < logical.size());
        logical.clear();
    };

    for (int i = 0; i <= last; ++i) {
        const TerminalLine& line = lines.at(i);
        if (i == cursorRow) {
            const int lastCell = std::max(int(line.cells.size()) - 1, 0);
            cursorOffset = int(logical.size()) + std::clamp(cursorColumn, 0, lastCell);
        }
        logical.append(line.cells);
        // The wrap flag of the very last row is ignored, since nothing follows to join; this way
        // endLogical() also runs for the final line.
        if (line.wrapped && i != last) {
            const TerminalLine& next = lines.at(i + 1);
            // A wide character that did not fit in the last column left a blank there and moved to
            // the next row. That filler is removed, or it would show up as a gap within the joined
            // line.
            if (!next.cells.isEmpty() && next.cells.first().width == 2 && !logical.isEmpty() &&
                logical.last() == blank)
                logical.removeLast();
            continue;
        }
        endLogical();
    }

    if (result.lines.isEmpty()) {
        result.lines.append(TerminalLine(QList<TerminalCell>(width, blank), false));
        result.cursorRow = 0;
        result.cursorColumn = 0;
    } else if (!cursorPlaced) {
        // The given cursor row was not among the lines, so the cursor goes to the top left.
        result.cursorRow = 0;
        result.cursorColumn = 0;
    }
    return result;
}

void TerminalScreen::clearScrollback() {
    // Has to come before firstAbsoluteLine(), which then gives the number of the top screen row.
    // Images starting above that row go with the lines; m_scrolledOffTotal stays, so the numbers
    // of the remaining lines hold.
    m_scrollback.clear();
    const qint64 first = firstAbsoluteLine();
    m_images.removeIf([first](const TerminalImage& image) { return image.line < first; });
}

const TerminalLine& TerminalScreen::line(int index) const {
    static const TerminalLine empty;
    if (index < 0 || index >= totalLines()) return empty;
    if (index < m_scrollback.size()) return m_scrollback.at(index);
    return m_lines.at(index - m_scrollback.size());
}

std::optional<QString> TerminalScreen::link(int lineIndex, int column) const {
    const TerminalLine& l = line(lineIndex);
    if (column < 0 || column >= l.cells.size()) return std::nullopt;
    const uint32_t index = l.cells.at(column).style.link;
    // Index 0 stands for no link, which is why m_links starts with a placeholder entry.
    if (index == 0 || index >= uint32_t(m_links.size())) return std::nullopt;
    return m_links.at(index);
}

// Both ends are inclusive. The column limits apply only to the rows named by fromLine and toLine,
// so when clamping skips one of these, the first or last row read is taken whole.
QString TerminalScreen::text(int fromLine, int fromColumn, int toLine, int toColumn) const {
    QString out;
    if (toLine < fromLine) return out;
    const int first = std::max(fromLine, 0);
    const int last = std::min(toLine, totalLines() - 1);
    for (int i = first; i <= last; ++i) {
        const TerminalLine& l = line(i);
        const int lastCell = int(l.cells.size()) - 1;
        const int start = i == fromLine ? std::max(fromColumn, 0) : 0;
        const int end = i == toLine ? std::min(toColumn, lastCell) : lastCell;
        QString piece;
        for (int x = start; x <= end; ++x)
            if (l.cells.at(x).width != 0) piece += l.cells.at(x).character;
        const bool reachedEnd = end == lastCell;
        // Trailing spaces are padding only where a line really ends. In a wrapped row they may
        // separate two words.
        if (reachedEnd && !l.wrapped) {
            qsizetype n = piece.size();
            while (n > 0 && piece.at(n - 1) == u' ')
                --n;
            piece.truncate(n);
        }
        out += piece;
        // A wrapped row read to its end continues in the next without a break, so copied text does
        // not depend on the width.
        if (i != last && !(l.wrapped && reachedEnd)) out += u'\n';
    }
    return out;
}

QString TerminalScreen::visibleText() const {
    QStringList texts;
    texts.reserve(m_lines.size());
    // One line for each screen row: unlike text(), this does not join wrapped rows.
    for (const TerminalLine& l : m_lines)
        texts.append(l.text());
    return texts.join(u'\n');
}

QString TerminalScreen::fullText() const {
    return text(0, 0, totalLines() - 1, INT_MAX);
}

// Compares grapheme by grapheme over whole logical lines, so a match may run across a wrap. Each
// character carries its own row and column, from which the match ends are taken.
QList<TerminalScreen::Match> TerminalScreen::find(const QString& needle, bool caseSensitive) const {
    QList<Match> matches;
    if (needle.isEmpty()) return matches;
    QStringList wanted = graphemes(caseSensitive ? needle : needle.toLower());
    for (QString& g : wanted)
        g = canonical(g);

    struct Character {
        QString text;
        Match::Position position;
    };
    QList<Character> characters;
    const int total = totalLines();
    for (int i = 0; i < total;) {
        characters.clear();
        int row = i;
        for (;; ++row) {
            const TerminalLine& l = line(row);
            for (int x = 0; x < l.cells.size(); ++x)
                if (l.cells.at(x).width != 0) characters.append({l.cells.at(x).character, {row, x}});
            if (!l.wrapped || row == total - 1) break;
        }
        i = row + 1;

        if (!caseSensitive) {
            QList<QString> lowered;
            lowered.reserve(characters.size());
            bool sameCount = true;
            for (const Character& c : characters) {
                QString low = c.text.toLower();
                // Each cell must stay one grapheme to line up with `wanted`. If lowering breaks
                // one into several, the whole logical line is compared in its original case.
                if (low != c.text && graphemes(low).size() != 1) {
                    sameCount = false;
                    break;
                }
                lowered.append(std::move(low));
            }
            if (sameCount)
                for (qsizetype k = 0; k < characters.size(); ++k)
                    characters[k].text = std::move(lowered[k]);
        }
        // The needle went through the same form, so a precomposed é matches an e followed by a
        // combining accent.
        for (Character& c : characters)
            c.text = canonical(c.text);

        const qsizetype n = wanted.size();
        for (qsizetype k = 0; k + n <= characters.size();) {
            bool hit = true;
            for (qsizetype j = 0; j < n && hit; ++j)
                hit = characters.at(k + j).text == wanted.at(j);
            if (hit) {
                matches.append({characters.at(k).position, characters.at(k + n - 1).position});
                // Continues behind the hit, so matches do not overlap: "aa" is found twice in
                // "aaaa", at 0 and 2.
                k += n;
            } else {
                ++k;
            }
        }
    }
    return matches;
}

} // namespace kestrove
