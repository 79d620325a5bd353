/*
 * Moves the cursor, carries out control bytes and writes printed characters into the grid. Filling
 * the last column does not wrap at once: put() leaves the cursor there and sets m_pendingWrap, and
 * the next character that needs its own cell makes the wrap, through index(), which scrolls when
 * the cursor is on the bottom margin. Cursor movements such as moveTo() and tab() therefore clear
 * the flag, while index() itself leaves it alone. A wide character takes two cells, the second
 * with width 0, and put() keeps such pairs whole when it overwrites one half.
 */
#include "FileCore/Terminal/TerminalScreen.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace kestrove {

namespace {

// The DEC Special Graphics set for U+0060..U+007E.
constexpr char32_t lineDrawingTable[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

bool isRegionalIndicator(char32_t u) {
    return u >= 0x1F1E6 && u <= 0x1F1FF;
}

// The scalars of a short string.
QList<uint> scalars(const QString& s) {
    // Surrogate pairs become single values, so the size counts code points; put() relies on this
    // when it looks for a lone regional indicator.
    return s.toUcs4();
}

bool isOneGrapheme(const QString& s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    return finder.toNextBoundary() == s.size();
}

} // namespace

// The later initializers read m_rows and m_columns, so these two must stay declared before
// m_scrollBottom and m_tabStops in the class.
TerminalScreen::TerminalScreen(int columns, int rows)
    : m_columns(std::max(columns, 2)), m_rows(std::max(rows, 1)), m_scrollBottom(m_rows - 1),
      m_tabStops(defaultTabs(m_columns)) {
    m_lines = QList<TerminalLine>(m_rows, blankLine(eraseCell()));
}

const TerminalCell& TerminalScreen::defaultCell() {
    static const TerminalCell cell;
    return cell;
}

// Takes only the background from the current style, so an erased area shows the colour but no
// underline or other attribute.
TerminalCell TerminalScreen::eraseCell() const {
    TerminalStyle style;
    style.background = m_style.background;
    return TerminalCell(TerminalCell::characterFor(U' '), style, 1);
}

TerminalLine TerminalScreen::blankLine(const TerminalCell& cell) const {
    return TerminalLine(QList<TerminalCell>(m_columns, cell), false);
}

QList<bool> TerminalScreen::defaultTabs(int columns) {
    QList<bool> stops(std::max(columns, 0), false);
    // Column 0 is not a stop; with 20 columns the stops are 8 and 16.
    for (int c = 8; c < columns; c += 8)
        stops[c] = true;
    return stops;
}

void TerminalScreen::reply(const QByteArray& bytes) {
    if (respond) respond(bytes);
}

// MARK: - Cursor

void TerminalScreen::index() {
    // Scrolls only when exactly on the bottom margin. Below the scroll region the cursor moves
    // down to the last row and then stays, without scrolling.
    if (m_cursorY == m_scrollBottom)
        scrollUp(m_scrollTop, m_scrollBottom, 1);
    else if (m_cursorY < m_rows - 1)
        ++m_cursorY;
}

void TerminalScreen::reverseIndex() {
    if (m_cursorY == m_scrollTop)
        scrollDown(m_scrollTop, m_scrollBottom, 1);
    else if (m_cursorY > 0)
        --m_cursorY;
    m_pendingWrap = false;
}

void TerminalScreen::control(uint8_t byte) {
    switch (byte) {
    case 0x07:
        ++m_bellCount;
        break;
    case 0x08:
        // Backspace only moves: it erases nothing and does not go back to the previous row.
        if (m_cursorX > 0) --m_cursorX;
        m_pendingWrap = false;
        break;
    case 0x09:
        tab(1);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        // Line feed, vertical tab and form feed act alike, and keep the column unless new line
        // mode is on.
        index();
        if (m_newLineMode) {
            m_cursorX = 0;
            m_pendingWrap = false;
        }
        break;
    case 0x0D:
        m_cursorX = 0;
        m_pendingWrap = false;
        break;
    case 0x0E:
        m_shiftOut = true;
        break;
    case 0x0F:
        m_shiftOut = false;
        break;
    case 0x1B:
        m_state = State::escape;
        break;
    default:
        break;
    }
}

void TerminalScreen::moveTo(int row, int column) {
    // In origin mode rows count from the top margin and cannot leave the region: with margins 5
    // and 10, row 2 becomes 7 and row 9 is held at 10.
    if (m_originMode)
        m_cursorY = std::clamp(row + m_scrollTop, m_scrollTop, m_scrollBottom);
    else
        m_cursorY = std::clamp(row, 0, m_rows - 1);
    m_cursorX = std::clamp(column, 0, m_columns - 1);
    m_pendingWrap = false;
}

void TerminalScreen::tab(int count) {
    for (int i = 0; i < std::max(count, 1); ++i) {
        int x = m_cursorX + 1;
        // The last column ends the search even without a stop. With 80 columns and default stops,
        // a tab from column 72 goes to 79.
        while (x <= m_columns - 2 && !m_tabStops[x])
            ++x;
        if (x > m_columns - 2) x = m_columns - 1;
        m_cursorX = std::min(x, m_columns - 1);
    }
    m_pendingWrap = false;
}

void TerminalScreen::backTab(int count) {
    for (int i = 0; i < std::max(count, 1); ++i) {
        int x = m_cursorX - 1;
        while (x >= 1 && !m_tabStops[x])
            --x;
        m_cursorX = std::max(x, 0);
    }
    m_pendingWrap = false;
}

void TerminalScreen::saveCursor() {
    // Each screen has its own slot, so saving on the alternate screen leaves the main screen's
    // saved cursor intact.
    SavedCursor& saved = m_isAlternateScreen ? m_savedAlternate : m_savedMain;
    saved = SavedCursor{m_cursorX,  m_cursorY,     m_style,       m_originMode,
                        m_autoWrap, m_pendingWrap, m_lineDrawing, m_shiftOut};
}

void TerminalScreen::restoreCursor() {
    const SavedCursor& saved = m_isAlternateScreen ? m_savedAlternate : m_savedMain;
    // The position is clamped to the current grid before use. If nothing was saved, the slot's
    // defaults put the cursor at the top left with a plain style.
    m_cursorX = std::clamp(saved.x, 0, m_columns - 1);
    m_cursorY = std::clamp(saved.y, 0, m_rows - 1);
    m_style = saved.style;
    m_originMode = saved.originMode;
    m_autoWrap = saved.autoWrap;
    m_pendingWrap = saved.pendingWrap;
    m_lineDrawing = saved.lineDrawing;
    m_shiftOut = saved.shiftOut;
}

// MARK: - Printing

void TerminalScreen::put(char32_t u) {
    int w = 1;
    const bool drawingSet = m_lineDrawing[m_shiftOut ? 1 : 0];
    // The letter q (0x71) gives index 17, which is U+2500, the horizontal line.
    if (u >= 0x60 && u <= 0x7E && drawingSet) u = lineDrawingTable[u - 0x60];

    if (u >= 0x300) {
        w = TerminalWidth::of(u);
        // Joining onto the previous cell.
        int px = m_pendingWrap ? m_cursorX : m_cursorX - 1;
        // In column 0 there is no cell to join onto, so a zero-width character is dropped and
        // others print normally.
        if (px < 0) {
            if (w == 0) return;
        } else {
            QList<TerminalCell>& cells = m_lines[m_cursorY].cells;
            // The text of a wide character is in its first cell, so step back from the
            // continuation.
            if (cells[px].width == 0 && px > 0) --px;
            TerminalCell& previous = cells[px];
            const QList<uint> prior = scalars(previous.character);
            // Candidates are zero-width characters, whatever follows a zero-width joiner, and the
            // second regional indicator of a flag. The grapheme test below has the final word; a
            // joined character leaves the cursor and the cell's width unchanged.
            const bool join =
                w == 0 || (!prior.isEmpty() && prior.last() == 0x200D) ||
                (isRegionalIndicator(u) && prior.size() == 1 && isRegionalIndicator(prior.first()));
            if (join) {
                QString joined = previous.character + QString::fromUcs4(&u, 1);
                if (isOneGrapheme(joined)) {
                    previous.character = std::move(joined);
                    return;
                }
                if (w == 0) return;
            }
        }
    }

    m_lastPrinted = u;
    if (m_pendingWrap) {
        m_pendingWrap = false;
        if (m_autoWrap) {
            // Marks the row being left, so this must happen before index() changes or scrolls it.
            // Reflow, text and find use the flag to join the rows.
            m_lines[m_cursorY].wrapped = true;
            m_cursorX = 0;
            index();
        }
    }
    // Both halves must be in one row. With auto-wrap the last column is blanked and the character
    // goes to the next row; without it, the character moves one column left.
    if (w == 2 && m_cursorX == m_columns - 1) {
        if (m_autoWrap) {
            m_lines[m_cursorY].cells[m_cursorX] = eraseCell();
            repairWide(m_cursorY); // the cell may have been a continuation
            m_lines[m_cursorY].wrapped = true;
            m_cursorX = 0;
            index();
        } else {
            m_cursorX = m_columns - 2;
        }
    }
    if (m_insertMode) insertCells(w);

    const int x = m_cursorX;
    // Fetched only now, because the steps above may have changed the cursor row or the cells in
    // it.
    QList<TerminalCell>& cells = m_lines[m_cursorY].cells;
    // Overwriting one half of a wide character turns the other into a space. With one in columns 4
    // and 5, a narrow character at 5 clears 4 here, and one at 4 clears 5 in the next step.
    if (cells[x].width == 0 && x > 0) {
        TerminalCell& first = cells[x - 1];
        first.character = TerminalCell::characterFor(U' ');
        first.width = 1;
    }
    const int end = x + w;
    if (end < m_columns && cells[end - 1].width == 2) {
        TerminalCell& rest = cells[end];
        rest.character = TerminalCell::characterFor(U' ');
        rest.width = 1;
    }
    TerminalCell& cell = cells[x];
    cell.character = TerminalCell::characterFor(u);
    cell.style = m_style;
    cell.width = uint8_t(w);
    if (w == 2) {
        TerminalCell& continuation = cells[x + 1];
        continuation.character = TerminalCell::characterFor(U' ');
        continuation.style = m_style;
        continuation.width = 0;
    }
    if (end < m_columns) {
        m_cursorX = end;
    } else {
        // The cursor rests on the last column, and without auto-wrap the next character overwrites
        // it there.
        m_cursorX = m_columns - 1;
        m_pendingWrap = m_autoWrap;
    }
}

} // namespace kestrove
