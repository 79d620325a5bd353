// Scrolling, editing, the alternate screen and the resets.

#include "FileCore/Terminal/TerminalScreen.h"

#include <algorithm>

namespace kestrove {

namespace {

// The same as comparing with the default cell, without the string compare.
bool isDefaultBlank(const TerminalCell& cell) {
    // Style counts as well as text: a space with a coloured background or any attribute is not a
    // default blank, so trimming stops there and the colour survives in the scrollback.
    return cell.width == 1 && cell.style == TerminalStyle() && cell.character.size() == 1 &&
           cell.character.front() == u' ';
}

} // namespace

// A wrapped line keeps its trailing blanks: they are text that continues on
// the next line, and reflow and copying join the two again. A line cut to
// less than half gets a buffer of its own size and the full-width one is
// kept for reuse; a longer one is cut in place.
TerminalLine TerminalScreen::trimmed(TerminalLine line) {
    if (line.wrapped) return line;
    const qsizetype size = line.cells.size();
    qsizetype end = size;
    // Scans back from the right edge, so blanks between words stay. With 80 cells and text in the
    // first 30, end is 30, below 40, and the line gets its own small buffer; with text in the
    // first 50 it is cut in place.
    while (end > 0 && isDefaultBlank(line.cells.at(end - 1)))
        --end;
    if (end == size) return line;
    if (end >= size / 2) {
        line.cells.resize(end);
        return line;
    }
    TerminalLine shorter(line.cells.first(end), false);
    recycle(std::move(line.cells));
    return shorter;
}

// Keeps at most 300 buffers, and only those with room for a full row, so that blankLine() can
// resize one to the current width without allocating. A list that isn't taken stays with the
// caller.
void TerminalScreen::recycle(QList<TerminalCell>&& cells) {
    if (m_spareCells.size() < 300 && cells.capacity() >= m_columns) m_spareCells.append(std::move(cells));
}

TerminalLine TerminalScreen::blankLine(const TerminalCell& cell) {
    if (m_spareCells.isEmpty()) return TerminalLine(QList<TerminalCell>(m_columns, cell), false);
    QList<TerminalCell> cells = m_spareCells.takeLast();
    // A spare may hold a trimmed or a longer row. The resize sets the length and the loop then
    // overwrites every cell, so nothing of the old row remains.
    cells.resize(m_columns);
    for (TerminalCell& c : cells) {
        // Most cells hold a shared ASCII character already: skip the string.
        if (c.character.constData() != cell.character.constData() ||
            c.character.size() != cell.character.size())
            c.character = cell.character;
        c.style = cell.style;
        c.width = cell.width;
    }
    return TerminalLine(std::move(cells), false);
}

// Takes the line over, trims it and counts it. The count goes on rising when old lines are cut, so
// it is not the size of the scrollback.
void TerminalScreen::appendToScrollback(TerminalLine line) {
    const qsizetype before = m_scrollback.size();
    m_scrollback.append(trimmed(std::move(line)));
    ++m_scrolledOffTotal;
    const int limit = std::max(m_scrollbackLimit, 0);
    // Cuts in batches, since removing one line from the front per scroll would be costly. With a
    // limit of 1000 the list grows to 1256; the next append makes 1257 and the oldest 257 go,
    // leaving 1000.
    if (before >= qsizetype(limit) + 256) {
        const qsizetype cut = m_scrollback.size() - limit;
        for (qsizetype i = 0; i < cut; ++i)
            recycle(std::move(m_scrollback[i].cells));
        m_scrollback.remove(0, cut);
    }
}

void TerminalScreen::scrollUp(int top, int bottom, int count) {
    if (bottom < top || top < 0 || bottom >= m_rows) return;
    const int n = std::min(bottom - top + 1, count);
    if (n <= 0) return;
    // Only lines leaving the top row of the main screen become history. Those of a region that
    // starts lower, or of the alternate screen, give up their buffers for reuse.
    const bool keep = top == 0 && !m_isAlternateScreen;
    for (int i = top; i < top + n; ++i) {
        if (keep)
            appendToScrollback(std::move(m_lines[i]));
        else
            recycle(std::move(m_lines[i].cells));
    }
    m_lines.remove(top, n);
    // The removal has already moved the rows below up by n, hence the corrected index. For rows 5
    // to 10 and n = 2, old row 10 now sits at 8 and the blanks go in at 9, leaving the rows under
    // the region where they were.
    m_lines.insert(bottom - n + 1, n, blankLine(eraseCell()));
}

void TerminalScreen::scrollDown(int top, int bottom, int count) {
    if (bottom < top || top < 0 || bottom >= m_rows) return;
    const int n = std::min(bottom - top + 1, count);
    if (n <= 0) return;
    // The mirror of scrollUp(): the lines pushed out at the bottom are dropped and never reach the
    // scrollback. They must go before the blanks come in, while the indices still match the
    // region.
    for (int i = bottom - n + 1; i <= bottom; ++i)
        recycle(std::move(m_lines[i].cells));
    m_lines.remove(bottom - n + 1, n);
    m_lines.insert(top, n, blankLine(eraseCell()));
}

void TerminalScreen::insertLines(int count) {
    if (m_cursorY < m_scrollTop || m_cursorY > m_scrollBottom) return;
    // The cursor's row serves as the top of the region, so the rows above it stay. A count below 1
    // works as 1.
    scrollDown(m_cursorY, m_scrollBottom, std::max(count, 1));
    m_cursorX = 0;
    m_pendingWrap = false;
}

void TerminalScreen::deleteLines(int count) {
    if (m_cursorY < m_scrollTop || m_cursorY > m_scrollBottom) return;
    // Doesn't go through scrollUp(), which would put the lines into the scrollback when the cursor
    // is on row 0. Deleted lines are simply dropped.
    const int k = std::min(std::max(count, 1), m_scrollBottom - m_cursorY + 1);
    m_lines.remove(m_cursorY, k);
    m_lines.insert(m_scrollBottom - k + 1, k, blankLine(eraseCell()));
    m_cursorX = 0;
    m_pendingWrap = false;
}

void TerminalScreen::insertCells(int count) {
    const int k = std::min(count, m_columns - m_cursorX);
    if (k <= 0) return;
    QList<TerminalCell>& cells = m_lines[m_cursorY].cells;
    // The cells at the right edge go first, so the row keeps its m_columns cells. With 80 columns,
    // the cursor at 78 and a count of 5, k is 2 and just the last two cells are replaced.
    cells.remove(m_columns - k, k);
    cells.insert(m_cursorX, k, eraseCell());
    // The insertion can part a wide character from its continuation cell at the cursor, and the
    // cut can do so at the right edge.
    repairWide(m_cursorY);
}

void TerminalScreen::deleteCells(int count) {
    const int k = std::min(count, m_columns - m_cursorX);
    if (k <= 0) return;
    QList<TerminalCell>& cells = m_lines[m_cursorY].cells;
    cells.remove(m_cursorX, k);
    cells.insert(cells.size(), k, eraseCell());
    repairWide(m_cursorY);
}

// Restores the rule that a cell of width 2 is directly followed by one of width 0, and that a
// width 0 has a 2 before it. A half without its partner becomes a space of width 1 and keeps its
// style, so the background doesn't change. Call it after any edit that may split a pair.
void TerminalScreen::repairWide(int row) {
    if (row < 0 || row >= m_rows) return;
    QList<TerminalCell>& cells = m_lines[row].cells;
    const int last = int(cells.size()) - 1;
    auto toSpace = [](TerminalCell& cell) {
        cell.character = TerminalCell::characterFor(U' ');
        cell.width = 1;
    };
    for (int x = 0; x <= last; ++x) {
        const uint8_t width = cells.at(x).width;
        if (width == 0 && (x == 0 || cells.at(x - 1).width != 2))
            toSpace(cells[x]);
        else if (width == 2 && (x == last || cells.at(x + 1).width != 0))
            toSpace(cells[x]);
    }
}

// Blanks the half-open span [from, to) of one row, clamped to the screen; an empty span or a row
// outside changes nothing.
void TerminalScreen::erase(int row, int from, int to) {
    if (row < 0 || row >= m_rows) return;
    to = std::min(to, m_columns);
    from = std::max(from, 0);
    if (from >= to) return;
    TerminalLine& line = m_lines[row];
    const TerminalCell blank = eraseCell();
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank);
    // Once the right end is blank the text no longer runs on into the next line, and a flag left
    // set would join the two in reflow and copying.
    if (to == m_columns) line.wrapped = false;
    repairWide(row);
}

void TerminalScreen::eraseLine(int mode) {
    switch (mode) {
    case 0:
        erase(m_cursorY, m_cursorX, m_columns);
        break;
    case 1:
        // The cell under the cursor is erased too, hence the + 1 for the exclusive end.
        erase(m_cursorY, 0, m_cursorX + 1);
        break;
    case 2:
        erase(m_cursorY, 0, m_columns);
        break;
    default:
        break;
    }
    m_pendingWrap = false;
}

void TerminalScreen::eraseDisplay(int mode) {
    switch (mode) {
    case 0:
        erase(m_cursorY, m_cursorX, m_columns);
        for (int y = m_cursorY + 1; y < m_rows; ++y)
            erase(y, 0, m_columns);
        break;
    case 1:
        for (int y = 0; y < m_cursorY; ++y)
            erase(y, 0, m_columns);
        erase(m_cursorY, 0, m_cursorX + 1);
        break;
    case 2:
        for (int y = 0; y < m_rows; ++y)
            erase(y, 0, m_columns);
        break;
    case 3:
        // Drops the history alone: the visible rows and m_scrolledOffTotal stay as they are.
        m_scrollback.clear();
        break;
    default:
        break;
    }
    m_pendingWrap = false;
}

void TerminalScreen::setAlternate(bool on, bool clear) {
    // Already on the wanted screen: the saved main lines must not be overwritten by the alternate
    // ones, so at most the alternate screen is blanked.
    if (on == m_isAlternateScreen) {
        if (on && clear)
            for (TerminalLine& line : m_lines)
                line = blankLine(defaultCell());
        return;
    }
    if (on) {
        // The main lines are set aside until the switch back. The alternate screen starts blank
        // whatever `clear` says.
        m_mainLines = m_lines;
        m_lines = QList<TerminalLine>(m_rows, blankLine(defaultCell()));
        m_isAlternateScreen = true;
    } else {
        if (m_mainLines) m_lines = std::move(*m_mainLines);
        m_mainLines.reset();
        m_isAlternateScreen = false;
    }
    // The margins belong to the screen being left, so the new one starts with the full height as
    // its scrolling region. The cursor position is not touched here.
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_pendingWrap = false;
}

void TerminalScreen::reset() {
    // Leaves the alternate screen first, so that the rows built below are the main screen's and no
    // saved lines remain. The scrollback is kept.
    setAlternate(false);
    m_style = TerminalStyle();
    m_lines = QList<TerminalLine>(m_rows, blankLine(eraseCell()));
    m_cursorX = 0;
    m_cursorY = 0;
    m_pendingWrap = false;
    softReset();
    m_tabStops = defaultTabs(m_columns);
    m_applicationKeypad = false;
    m_bracketedPaste = false;
    m_mouseSGR = false;
    m_focusReporting = false;
    m_reverseVideo = false;
    m_mouseMode = TerminalMouseMode::off;
    m_savedMain = SavedCursor();
    m_savedAlternate = SavedCursor();
    m_cursorShape = TerminalCursorShape::block;
}

// Resets modes, style and margins but leaves the text, the cursor position, the tab stops and the
// mouse settings; reset() does those itself and calls this for the rest.
void TerminalScreen::softReset() {
    m_style = TerminalStyle();
    m_autoWrap = true;
    m_originMode = false;
    m_insertMode = false;
    m_newLineMode = false;
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_cursorVisible = true;
    m_applicationCursorKeys = false;
    m_lineDrawing = {false, false};
    m_shiftOut = false;
}

void TerminalScreen::alignmentTest() {
    const TerminalCell letterE(TerminalCell::characterFor(U'E'), TerminalStyle(), 1);
    // blankLine() fills a row with whatever cell it is given, here an E in the default style.
    for (TerminalLine& line : m_lines)
        line = blankLine(letterE);
    m_cursorX = 0;
    m_cursorY = 0;
    m_pendingWrap = false;
}

} // namespace kestrove
