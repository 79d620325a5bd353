/*
 * Turns mouse and wheel input into a selection, into reports for a program that follows the mouse,
 * or into scrolling. position() maps a point to a line and column, with lines counted from the
 * start of the scrollback, so a selection does not depend on the scroll offset. A reported left
 * press sets m_reportingButton, and the moves and the release follow that field rather than the
 * mouse mode, so a drag ends the way it began. Otherwise the press sets m_anchor, moves carry
 * m_head along, and the release offers the text or clears an empty selection.
 */
#include "Terminal/TerminalView.h"

#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalInput.h"
#include "Terminal/TerminalSession.h"

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>

namespace kestrove {

namespace {

// Same mapping as the function of this name for keys; each is local to its file, so a change has
// to be made in both.
TerminalInput::Modifiers inputModifiers(Qt::KeyboardModifiers modifiers) {
    TerminalInput::Modifiers result;
    if (modifiers & Qt::ShiftModifier) result.insert(TerminalInput::Modifiers::shift);
    if (modifiers & Qt::AltModifier) result.insert(TerminalInput::Modifiers::option);
    if (modifiers & Qt::ControlModifier) result.insert(TerminalInput::Modifiers::control);
    return result;
}

} // namespace

// ---- Hit testing

TerminalView::Position TerminalView::position(const QPointF& point, bool clamp) const {
    const TerminalScreen& s = screen();
    // Rounds down rather than toward zero: a point 3 pixels left of the first cell gives column
    // -1, where a plain cast would give 0.
    qint64 column = qint64(std::floor((point.x() - m_inset.width()) / m_cell.width()));
    qint64 row = qint64(std::floor((point.y() - m_inset.height()) / m_cell.height()));
    if (clamp) {
        // The column may equal the column count, one past the last cell. Selection ends are
        // exclusive, so without that value a drag could not take in the last cell.
        column = std::clamp<qint64>(column, 0, s.columns());
        row = std::clamp<qint64>(row, 0, s.rows() - 1);
    }
    return {firstVisibleLine() + row, column};
}

// ---- Selection

bool TerminalView::isWordCell(const TerminalCell& cell) {
    // Such a cell has no character of its own and belongs to the wide character before it;
    // treating it as a gap would split words of wide characters.
    if (cell.width == 0) return true;
    if (cell.character.isEmpty()) return false;
    const char32_t scalar = cell.character.toUcs4().value(0);
    if (QChar::isLetterOrNumber(scalar)) return true;
    // Characters common in paths and addresses, so a double click takes ~/src/a-b.txt whole.
    static const QString extra = QStringLiteral("_-./~+@%:");
    return cell.character.size() == 1 && extra.contains(cell.character.at(0));
}

// Both returned columns are inclusive. In "ls a.txt", column 4 gives 3 and 7, while the space at
// column 2 gives 2 and 2. A column past the end is moved to the last cell, and a line without
// cells gives 0 and 0.
std::pair<qint64, qint64> TerminalView::wordAt(const TerminalLine& line, qint64 column) {
    const qint64 n = line.cells.size();
    const qint64 i = std::min(column, std::max<qint64>(n - 1, 0));
    if (n == 0 || !isWordCell(line.cells[i])) return {i, i};
    qint64 first = i;
    qint64 last = i;
    while (first > 0 && isWordCell(line.cells[first - 1]))
        --first;
    while (last + 1 < n && isWordCell(line.cells[last + 1]))
        ++last;
    return {first, last};
}

void TerminalView::setSelection(std::optional<Position> anchor, std::optional<Position> head) {
    m_anchor = anchor;
    m_head = head;
    update();
}

// ---- Mouse reports

void TerminalView::report(int mouseEvent, qint64 button, const QPointF& point,
                          Qt::KeyboardModifiers modifiers) {
    const TerminalScreen& s = screen();
    const Position p = position(point, true);
    // The program knows only the visible rows, so the position is turned back into one relative to
    // the top of the view.
    const qint64 row = p.line - firstVisibleLine();
    // position() can return one past the last cell, a column the program does not have: on 80
    // columns, 80 becomes 79.
    const qint64 column = std::min<qint64>(p.column, s.columns() - 1);
    TerminalInput::Modifiers mods = inputModifiers(modifiers);
    // Alt is the view's own key for getting past mouse reports, so the program is not told of it,
    // for example when it is pressed in the middle of a drag.
    mods.remove(TerminalInput::Modifiers::option);
    const std::optional<QByteArray> bytes = TerminalInput::mouse(
        TerminalInput::MouseEvent(mouseEvent), button, column, row, mods, s.mouseMode(), s.mouseSGR());
    if (bytes) writeToShell(*bytes);
}

// ---- Press, drag, release

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        const TerminalScreen& s = screen();
        if (s.mouseMode() == TerminalMouseMode::off || (event->modifiers() & Qt::AltModifier) ||
            shellEnded()) {
            QWidget::mousePressEvent(event); // the context menu follows
            return;
        }
        // Both halves are sent on the press, because mouseReleaseEvent reports only the left
        // button. Without the second one the program would take the button as still held.
        report(int(TerminalInput::MouseEvent::press), 2, event->position(), event->modifiers());
        report(int(TerminalInput::MouseEvent::release), 2, event->position(), event->modifiers());
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // A program that follows the mouse gets the click (Shift pastes anyway).
        const TerminalScreen& s = screen();
        if (s.mouseMode() != TerminalMouseMode::off && !(event->modifiers() & Qt::ShiftModifier) &&
            !shellEnded()) {
            report(int(TerminalInput::MouseEvent::press), 1, event->position(), event->modifiers());
            report(int(TerminalInput::MouseEvent::release), 1, event->position(), event->modifiers());
        } else {
            setFocus(Qt::MouseFocusReason);
            paste(true);
        }
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Count clicks: a press soon after the last one, near it, adds one.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int interval = QApplication::styleHints()->mouseDoubleClickInterval();
    const double distance = QApplication::styleHints()->startDragDistance();
    // Each press is compared with the one before it, not with the first: with an interval of 400
    // ms, presses at 0, 300 and 600 ms count 1, 2 and 3. The count has no upper limit; press()
    // treats 3 and more alike.
    if (m_clicks > 0 && now - m_lastClickTime <= interval &&
        (event->position() - m_lastClickPoint).manhattanLength() <= distance)
        ++m_clicks;
    else
        m_clicks = 1;
    m_lastClickTime = now;
    m_lastClickPoint = event->position();
    press(event, int(m_clicks));
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click here; count it the same way.
    mousePressEvent(event);
}

void TerminalView::press(QMouseEvent* event, int clicks) {
    setFocus(Qt::MouseFocusReason);
    const TerminalScreen& s = screen();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const Position p = position(event->position(), true);
    // Tested before the mouse mode, so links open even while a program follows the mouse. Without
    // a link under the pointer, the press goes on as a normal click.
    if (modifiers & Qt::ControlModifier) {
        if (const std::optional<QUrl> url = linkAt(p)) {
            open(*url);
            event->accept();
            return;
        }
    }
    if (s.mouseMode() != TerminalMouseMode::off && !(modifiers & Qt::AltModifier) && !shellEnded()) {
        // 0 stands for the left button. The value is kept until the release, so the program gets
        // that release even if Alt is pressed meanwhile.
        m_reportingButton = 0;
        report(int(TerminalInput::MouseEvent::press), 0, event->position(), modifiers);
        event->accept();
        return;
    }
    if (clicks == 2) {
        // A word, or the one cell under the click when it is no word cell.
        const auto [first, last] = wordAt(s.line(int(p.line)), p.column);
        // wordAt gives the last cell of the word, but the head lies one past it: cells 3 to 7
        // become columns 3 and 8.
        m_anchor = Position{p.line, first};
        m_head = Position{p.line, last + 1};
    } else if (clicks >= 3) {
        // A whole line runs to column 0 of the next one.
        m_anchor = Position{p.line, 0};
        m_head = Position{p.line + 1, 0};
    } else {
        // Shift keeps the old anchor and so extends the selection; without an anchor it starts
        // here like a plain click.
        if (!(modifiers & Qt::ShiftModifier) || !m_anchor) m_anchor = p;
        m_head = p;
    }
    // A word or line is complete on the press. Selections made by dragging are offered on release.
    if (clicks >= 2) offerSelection();
    event->accept();
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (m_reportingButton) {
        report(int(TerminalInput::MouseEvent::drag), *m_reportingButton, event->position(),
               event->modifiers());
        return;
    }
    if (!m_anchor) return;
    m_head = position(event->position(), true);
    // Outside the view, each move event scrolls one line: above the top toward older lines, below
    // the bottom toward the live screen.
    if (event->position().y() < 0)
        scrollBy(1);
    else if (event->position().y() > height())
        scrollBy(-1);
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_reportingButton) {
        const qint64 button = *m_reportingButton;
        m_reportingButton.reset();
        report(int(TerminalInput::MouseEvent::release), button, event->position(), event->modifiers());
        return;
    }
    // A click without a drag leaves both ends at the same place, which is no selection. Two unset
    // ends compare equal as well.
    if (m_anchor == m_head) {
        m_anchor.reset();
        m_head.reset();
        update();
        return;
    }
    offerSelection();
}

// ---- Wheel and scrolling

qint64 TerminalView::wheelLines(double delta, bool precise, double cellHeight, double& carry) {
    // Trackpad pixels add up across events. With cells 16 high, a delta of 10 gives 0 lines and
    // carries 0.625; the next 10 makes 1.25, so one line is scrolled and 0.25 carried. Cutting
    // toward zero works alike in both directions.
    if (precise) {
        const double v = delta / cellHeight + carry;
        const qint64 lines = qint64(std::trunc(v));
        carry = v - double(lines);
        return lines;
    }
    if (delta == 0) return 0;
    qint64 lines = qint64(std::round(delta));
    // Fine wheels send parts of a notch: an angle of 15 comes in as 0.375 and would round to
    // nothing, so it counts as one line.
    if (lines == 0) lines = delta > 0 ? 1 : -1;
    return lines;
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    // Pixel deltas come from trackpads; angle deltas of 120 are one wheel
    // notch, which scrolls three lines.
    qint64 lines = 0;
    if (!event->pixelDelta().isNull())
        lines = wheelLines(event->pixelDelta().y(), true, m_cell.height(), m_wheel);
    else
        lines = wheelLines(event->angleDelta().y() / 120.0 * 3.0, false, m_cell.height(), m_wheel);
    event->accept();
    // Small trackpad moves often end here; m_wheel keeps their fraction for the next event.
    if (lines == 0) return;
    const TerminalScreen& s = screen();
    // Limits what one event sends to the program. Scrolling the view itself uses the full number
    // of lines.
    const qint64 times = std::min<qint64>(std::abs(lines), 10);
    if (s.mouseMode() != TerminalMouseMode::off && !(event->modifiers() & Qt::AltModifier) && !shellEnded()) {
        const auto kind =
            lines > 0 ? TerminalInput::MouseEvent::wheelUp : TerminalInput::MouseEvent::wheelDown;
        for (qint64 i = 0; i < times; ++i)
            report(int(kind), 0, event->position(), event->modifiers());
        return;
    }
    // There is no scrollback to move through here, so the wheel is sent as cursor keys, which lets
    // pagers and editors scroll.
    if (s.isAlternateScreen()) {
        const QByteArray key = TerminalInput::encode(
            lines > 0 ? TerminalInput::Key::up() : TerminalInput::Key::down(), {}, s.applicationCursorKeys());
        for (qint64 i = 0; i < times; ++i)
            writeToShell(key);
        return;
    }
    scrollBy(lines);
}

// Positive values go back to older lines; offset 0 is the live screen. With 100 lines of
// scrollback, offset 98 plus 5 stops at 100. The alternate screen allows only 0.
void TerminalView::scrollBy(qint64 lines) {
    const TerminalScreen& s = screen();
    const qint64 maximum = s.isAlternateScreen() ? 0 : qint64(s.scrollback().size());
    const qint64 offset = std::clamp<qint64>(m_scrollOffset + lines, 0, maximum);
    if (offset != m_scrollOffset) {
        m_scrollOffset = offset;
        update();
    }
}

} // namespace kestrove
