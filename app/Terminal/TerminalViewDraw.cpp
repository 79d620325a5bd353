/*
 * Paints the terminal view and decodes its inline pictures. A paint event runs `draw`, which reads
 * the screen, the selection, the find matches and the scroll offset and lays down layers back to
 * front: view fill, cell backgrounds with their text row by row, pictures, cursor, marked text,
 * scroll indicator. Line and block characters go through `drawBox` as filled rectangles, and other
 * text goes out as glyph runs or, where that is not possible, through Qt's text layout. Pictures
 * come from a cache that fills in the background: `picture` returns null at first, and its
 * completion asks for a repaint that finds the result. `loadFonts` and the grid metrics matter
 * here, since without faces only backgrounds, box-free decorations and pictures could not be
 * placed as text.
 */
#include "Terminal/TerminalView.h"

#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalSession.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <cmath>
#include <vector>

namespace kestrove {

namespace {

// Final colours of one column as 0xRRGGBB, after inverse, faint, match, selection and cursor rules
// have been applied.
struct Paint {
    uint32_t fg = 0;
    uint32_t bg = 0;
};

// A find match's share of one line; `first` and `last` are both inclusive columns.
struct Highlight {
    qint64 first = 0;
    qint64 last = 0;
    bool current = false;
};

// Weights of the four arms that run from the cell's centre to its left, right, upper and lower
// edge: 0 is no arm, 1 a light one, 2 a heavy one.
struct BoxWeights {
    uint8_t l = 0;
    uint8_t r = 0;
    uint8_t u = 0;
    uint8_t d = 0;
};

// Built once on first use. Dashed forms share the weights of the solid line and rounded corners
// those of the square ones, so 0x2504 looks like 0x2500 and 0x256D like 0x250C. Characters without
// an entry, such as the double lines from 0x2550 on, are left to the font.
const QHash<char32_t, BoxWeights>& boxLines() {
    static const QHash<char32_t, BoxWeights> table = [] {
        QHash<char32_t, BoxWeights> t;
        auto add = [&t](std::initializer_list<char32_t> codes, BoxWeights w) {
            for (char32_t c : codes)
                t.insert(c, w);
        };
        add({0x2500, 0x2504, 0x2508}, {1, 1, 0, 0});
        add({0x2501, 0x2505, 0x2509}, {2, 2, 0, 0});
        add({0x2502, 0x2506, 0x250A}, {0, 0, 1, 1});
        add({0x2503, 0x2507, 0x250B}, {0, 0, 2, 2});
        add({0x250C, 0x256D}, {0, 1, 0, 1});
        add({0x250F}, {0, 2, 0, 2});
        add({0x2510, 0x256E}, {1, 0, 0, 1});
        add({0x2513}, {2, 0, 0, 2});
        add({0x2514, 0x2570}, {0, 1, 1, 0});
        add({0x2517}, {0, 2, 2, 0});
        add({0x2518, 0x256F}, {1, 0, 1, 0});
        add({0x251B}, {2, 0, 2, 0});
        add({0x251C}, {0, 1, 1, 1});
        add({0x2523}, {0, 2, 2, 2});
        add({0x2524}, {1, 0, 1, 1});
        add({0x252B}, {2, 0, 2, 2});
        add({0x252C}, {1, 1, 0, 1});
        add({0x2533}, {2, 2, 0, 2});
        add({0x2534}, {1, 1, 1, 0});
        add({0x253B}, {2, 2, 2, 0});
        add({0x253C}, {1, 1, 1, 1});
        add({0x254B}, {2, 2, 2, 2});
        add({0x2574}, {1, 0, 0, 0});
        add({0x2575}, {0, 0, 1, 0});
        add({0x2576}, {0, 1, 0, 0});
        add({0x2577}, {0, 0, 0, 1});
        add({0x2578}, {2, 0, 0, 0});
        add({0x2579}, {0, 0, 2, 0});
        add({0x257A}, {0, 2, 0, 0});
        add({0x257B}, {0, 0, 0, 2});
        return t;
    }();
    return table;
}

QColor rgb(uint32_t value) {
    return QColor::fromRgb(QRgb(0xFF000000u | value));
}

// The glyph run being collected: consecutive cells of one face and colour.
struct PendingRun {
    int face = 0;
    uint32_t colour = 0;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

} // namespace

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    draw(painter, event->rect());
}

// Having the focus inside an inactive window is not enough: the cursor is then drawn as an
// outline.
bool TerminalView::focusedForDrawing() const {
    return hasFocus() && window()->isActiveWindow();
}

// The order of the steps is the stacking order, so a step moved up would be painted over by those
// after it. Rows and pictures outside `dirty` are skipped; the other layers rely on the painter's
// clip.
void TerminalView::draw(QPainter& painter, const QRectF& dirty) {
    const TerminalScreen& s = screen();
    const TerminalPalette pal = palette();
    QHash<uint32_t, QColor> colours;
    // Converts each colour value once per paint. The returned reference points into the hash and
    // may dangle after a later call inserts another colour, so use it at once or copy it.
    auto colour = [&colours](uint32_t value) -> const QColor& {
        auto it = colours.find(value);
        if (it == colours.end()) it = colours.insert(value, rgb(value));
        return *it;
    };

    // 1. The view fill.
    const uint32_t viewFill = s.reverseVideo() ? pal.foreground : pal.background;
    painter.fillRect(rect(), colour(viewFill));

    const int columns = s.columns();
    const int rows = s.rows();
    const double cw = m_cell.width();
    const double ch = m_cell.height();
    const double left = m_inset.width();
    const double topInset = m_inset.height();

    // 2. The selection, ordered.
    std::optional<Position> selStart;
    std::optional<Position> selEnd;
    // An anchor equal to the head is a plain click and selects nothing. Dragging backwards puts
    // the head first, hence the min and max.
    if (m_anchor && m_head && *m_anchor != *m_head) {
        selStart = std::min(*m_anchor, *m_head);
        selEnd = std::max(*m_anchor, *m_head);
    }
    auto selected = [&](qint64 line, qint64 column) {
        if (!selStart) return false;
        if (line < selStart->line || line > selEnd->line) return false;
        if (line == selStart->line && column < selStart->column) return false;
        if (line == selEnd->line && column >= selEnd->column) return false;
        return true;
    };

    // 3. Focus and cursor.
    const bool focused = focusedForDrawing();
    // Scrolling back moves the screen down in the view: with 24 rows, a cursor on screen row 20
    // and an offset of 5 give view row 25, which is out of sight.
    const qint64 cursorRow = qint64(s.cursorY()) + m_scrollOffset;
    const bool cursorHidden = !s.cursorVisible() || cursorRow < 0 || cursorRow >= rows || shellEnded();
    // A block cursor is made by recolouring its cell in step 5, so the character stays readable.
    // The other forms are painted over the text in step 7.
    const bool blockCursor =
        !cursorHidden && focused && s.cursorShape() == TerminalCursorShape::block && m_marked.isEmpty();

    const qint64 first = firstVisibleLine();

    // 4. Find highlights of the visible lines.
    QHash<qint64, QList<Highlight>> highlights;
    if (isFindShown() && !m_matches.isEmpty()) {
        for (qsizetype i = 0; i < m_matches.size(); ++i) {
            const TerminalScreen::Match& m = m_matches[i];
            // Both ends of a match are inclusive, so one that ends on the first visible line is
            // still kept.
            if (m.end.line < first || m.start.line >= first + rows) continue;
            for (qint64 line = m.start.line; line <= m.end.line; ++line) {
                const qint64 from = line == m.start.line ? m.start.column : 0;
                const qint64 to = line == m.end.line ? m.end.column : columns - 1;
                if (to < from) continue;
                highlights[line].append({from, to, i == m_currentMatch});
            }
        }
    }
    const uint32_t currentMatchBg = pal.dark ? 0xC2620A : 0xFB923C;
    const uint32_t otherMatchBg = pal.dark ? 0x6B5A12 : 0xFDE68A;
    const uint32_t matchText = pal.dark ? 0xFFFFFF : 0x111111;

    // One buffer serves all rows. Entries from `n` on may still hold colours of an earlier row, so
    // the loops below must stop at `n`.
    std::vector<Paint> paints(size_t(std::max(columns, 0)));
    const QFontMetricsF regularMetrics(m_faces ? m_faces->regular : font());
    std::array<const QFont*, 4> faceFonts{};
    // The order must match the face index computed below and that of `m_rawFonts` and
    // `m_asciiGlyphs`. The pointers stay null without faces, which is why the text part is skipped
    // then.
    if (m_faces) faceFonts = {&m_faces->regular, &m_faces->bold, &m_faces->italic, &m_faces->boldItalic};

    PendingRun run;
    // Draws the collected glyphs and empties the run. Positions carry the x of their own cell and
    // y 0, so glyph advances cannot push text off the grid, and the baseline is added only here.
    auto flush = [&](double baselineY) {
        if (run.glyphs.isEmpty()) return;
        QGlyphRun glyphRun;
        glyphRun.setRawFont(m_rawFonts[size_t(run.face)]);
        glyphRun.setGlyphIndexes(run.glyphs);
        glyphRun.setPositions(run.positions);
        painter.setPen(colour(run.colour));
        painter.drawGlyphRun(QPointF(0, baselineY), glyphRun);
        run.glyphs.clear();
        run.positions.clear();
    };

    // 5. Rows.
    for (int r = 0; r < rows; ++r) {
        const double top = topInset + r * ch;
        if (top > dirty.bottom() || top + ch < dirty.top()) continue;
        const qint64 lineIndex = first + r;
        if (lineIndex < 0) continue;
        const TerminalLine& line = s.line(int(lineIndex));
        // A line can hold fewer cells than the grid has columns; the rest of the row keeps the
        // view fill.
        const int n = int(std::min<qsizetype>(columns, line.cells.size()));
        const QList<Highlight>* lineHighlights = nullptr;
        if (auto it = highlights.constFind(lineIndex); it != highlights.constEnd()) lineHighlights = &*it;

        // Cell colours.
        for (int c = 0; c < n; ++c) {
            const TerminalStyle& style = line.cells[c].style;
            uint32_t fg = pal.color(style.foreground, true);
            uint32_t bg = pal.color(style.background, false);
            // Acts as an exclusive or: an inverse cell on a reversed screen gets its plain colours
            // back. The swap comes before faint and invisible so that both work with the
            // background that is really shown.
            if (style.flags.contains(TerminalStyle::Flags::inverse) != s.reverseVideo()) std::swap(fg, bg);
            if (style.flags.contains(TerminalStyle::Flags::faint)) fg = TerminalPalette::blend(fg, bg, 0.45);
            if (style.flags.contains(TerminalStyle::Flags::invisible)) fg = bg;
            // A match replaces both colours, so it overrides faint and invisible. Where matches
            // overlap, the first in the list wins.
            if (lineHighlights) {
                for (const Highlight& h : *lineHighlights) {
                    if (c >= h.first && c <= h.last) {
                        bg = h.current ? currentMatchBg : otherMatchBg;
                        fg = matchText;
                        break;
                    }
                }
            }
            // Only the background changes, so a selected match keeps its match text colour. The
            // cursor test comes last and wins over both.
            if (selected(lineIndex, c)) bg = pal.selection;
            if (blockCursor && r == cursorRow && c == s.cursorX()) {
                fg = pal.background;
                bg = pal.cursor;
            }
            paints[size_t(c)] = {fg, bg};
        }

        // Backgrounds in runs; runs of the view fill are left as they are.
        for (int c = 0; c < n;) {
            int end = c + 1;
            while (end < n && paints[size_t(end)].bg == paints[size_t(c)].bg)
                ++end;
            if (paints[size_t(c)].bg != viewFill)
                painter.fillRect(QRectF(left + c * cw, top, (end - c) * cw, ch),
                                 colour(paints[size_t(c)].bg));
            c = end;
        }

        // The selection past the line's end.
        if (selStart && lineIndex >= selStart->line && lineIndex < selEnd->line && n < columns)
            painter.fillRect(QRectF(left + n * cw, top, (columns - n) * cw, ch), colour(pal.selection));

        if (!m_faces) continue;

        // Text.
        const double baselineY = top + m_baseline;
        run.glyphs.clear();
        run.positions.clear();
        for (int c = 0; c < n; ++c) {
            const TerminalCell& cell = line.cells[c];
            // Cells of width 0 got their background above but have no text of their own; a cell of
            // width 2 gets `2 * cw` of room for its text.
            if (cell.width == 0) continue;
            const Paint& paint = paints[size_t(c)];
            const double x = left + c * cw;
            const double w = cell.width * cw;
            const TerminalStyle::Flags flags = cell.style.flags;

            // Decorations come before the test for a space, so underlined or struck spaces still
            // show their line. A link id other than 0 underlines the cell too.
            if (flags.contains(TerminalStyle::Flags::underline) || cell.style.link != 0)
                painter.fillRect(QRectF(x, baselineY + 1.5, w, 1), colour(paint.fg));
            // The regular face's x-height is used for all faces, which keeps the line level when
            // the style changes within a word.
            if (flags.contains(TerminalStyle::Flags::strikethrough))
                painter.fillRect(QRectF(x, baselineY - regularMetrics.xHeight() * 0.5 - 1, w, 1),
                                 colour(paint.fg));

            const QString& text = cell.character;
            if (text.size() == 1 && text[0] == QLatin1Char(' ')) continue;

            char32_t scalar = 0;
            bool single = false;
            // `single` means exactly one code point, either one UTF-16 unit or a valid surrogate
            // pair. A base letter with combining marks stays false and goes to the layout path at
            // the end.
            if (text.size() == 1 && !text[0].isSurrogate()) {
                scalar = text[0].unicode();
                single = true;
            } else if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) {
                scalar = QChar::surrogateToUcs4(text[0], text[1]);
                single = true;
            }

            if (single && scalar >= 0x2500 && scalar <= 0x259F) {
                // The pending glyphs go out first to keep the painting order from left to right.
                // If `drawBox` knows no shape, the character carries on as ordinary text.
                flush(baselineY);
                painter.save();
                painter.setBrush(colour(paint.fg));
                const bool drawn = drawBox(scalar, QRectF(x, top, cw, ch), painter);
                painter.restore();
                if (drawn) continue;
            }

            const bool bold = flags.contains(TerminalStyle::Flags::bold);
            const bool italic = flags.contains(TerminalStyle::Flags::italic);
            const int face = bold && italic ? 3 : bold ? 1 : italic ? 2 : 0;

            // The fast path maps one code point straight to a glyph of the face, from the ASCII
            // table or by asking the raw font. Glyph 0 means that the face lacks the character, so
            // it falls through to the layout below.
            if (single && scalar <= 0xFFFF) {
                quint32 glyph = 0;
                if (scalar < 128) {
                    glyph = m_asciiGlyphs[size_t(face)][scalar];
                } else if (m_rawFonts[size_t(face)].isValid()) {
                    const QChar qc{char16_t(scalar)};
                    int count = 1;
                    m_rawFonts[size_t(face)].glyphIndexesForChars(&qc, 1, &glyph, &count);
                }
                if (glyph != 0) {
                    // A glyph run has one font and one colour, so a change of either starts a new
                    // one.
                    if (run.glyphs.isEmpty() || run.face != face || run.colour != paint.fg) {
                        flush(baselineY);
                        run.face = face;
                        run.colour = paint.fg;
                    }
                    run.glyphs.append(glyph);
                    run.positions.append(QPointF(x, 0));
                    continue;
                }
            }

            // Clusters, scalars above U+FFFF and characters the face lacks:
            // laid out with font fallback, centred or squeezed into the cells.
            flush(baselineY);
            const QFont& f = *faceFonts[size_t(face)];
            const double tw = QFontMetricsF(f).horizontalAdvance(text);
            painter.save();
            painter.setFont(f);
            painter.setPen(colour(paint.fg));
            // Text more than half a unit too wide is squeezed: 10 wide in a room of 8 is scaled by
            // 0.8. Moving the origin to `x` first keeps the left edge in place while scaling.
            // Narrower text is centred: 12 in 16 starts 2 further right.
            if (tw > 0 && w + 0.5 < tw) {
                painter.translate(x, baselineY);
                painter.scale(w / tw, 1);
                painter.drawText(QPointF(0, 0), text);
            } else {
                painter.drawText(QPointF(x + (w - tw) * 0.5, baselineY), text);
            }
            painter.restore();
        }
        // The run must not reach the next row, which has another baseline.
        flush(baselineY);
    }

    // 6. Inline pictures over the text.
    for (const TerminalImage& image : s.images()) {
        const qint64 viewRow = (image.line - s.firstAbsoluteLine()) - first;
        if (viewRow + image.rows < 1 || viewRow >= rows) continue;
        const QRectF target(left + image.column * cw, topInset + viewRow * ch, image.columns * cw,
                            image.rows * ch);
        if (!target.intersects(dirty)) continue;
        // Asked only for pictures that meet `dirty`, so decoding starts when one is first painted.
        // Until it is ready, its place shows the text layer.
        const QImage decoded = picture(image);
        if (decoded.isNull()) continue;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(1);
        painter.drawImage(target, decoded);
        painter.restore();
    }

    // 7. The cursor when it was not drawn as a block.
    if (!cursorHidden && !blockCursor) {
        const QRectF cellRect(left + s.cursorX() * cw, topInset + cursorRow * ch, cw, ch);
        const QColor& cursorColour = colour(pal.cursor);
        // While text is being composed, a focused cursor is a bar whatever its shape. Without
        // focus any shape becomes an outline, inset by half a unit so that the pen stays inside
        // the cell.
        if (focused && s.cursorShape() == TerminalCursorShape::underline && m_marked.isEmpty()) {
            painter.fillRect(QRectF(cellRect.left(), cellRect.bottom() - 2, cw, 2), cursorColour);
        } else if (focused) {
            painter.fillRect(QRectF(cellRect.left(), cellRect.top(), 2, ch), cursorColour);
        } else {
            painter.save();
            painter.setPen(QPen(cursorColour, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(cellRect.adjusted(0.5, 0.5, -0.5, -0.5));
            painter.restore();
        }
    }

    // 8. Marked text of the input method, at the cursor.
    if (!m_marked.isEmpty() && !cursorHidden && m_faces) {
        QFont f = m_faces->regular;
        f.setUnderline(true);
        const QFontMetricsF fm(f);
        const QPointF origin(left + s.cursorX() * cw, topInset + cursorRow * ch);
        painter.save();
        // Composed text is not in the screen yet, so it is laid over the cells, and the fill hides
        // what lies beneath.
        painter.fillRect(QRectF(origin, QSizeF(fm.horizontalAdvance(m_marked), ch)), colour(pal.background));
        painter.setFont(f);
        painter.setPen(colour(pal.foreground));
        painter.drawText(QPointF(origin.x(), origin.y() + m_baseline), m_marked);
        painter.restore();
    }

    // 9. The scroll indicator while scrolled back.
    const qint64 scrollback = s.scrollback().size();
    if (m_scrollOffset >= 1 && scrollback > 0) {
        const double total = double(scrollback + rows);
        const double h = height();
        // The thumb is at least 24 high, so its travel is the height minus the thumb. With height
        // 480, 24 rows and 976 scrollback lines, 11.52 is raised to 24, and `first` 488 puts its
        // top at 488 * 456 / 976 = 228, the middle of the way.
        const double thumb = std::max(h * rows / total, 24.0);
        const double thumbTop = double(first) * (h - thumb) / std::max(total - rows, 1.0);
        QColor c = colour(pal.foreground);
        c.setAlphaF(0.28);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        painter.drawRoundedRect(QRectF(width() - 6, thumbTop, 4, thumb), 2, 2);
        painter.restore();
    }
}

// Shapes are computed from `rect` and reach its edges, so lines and blocks of neighbouring cells
// join, which font glyphs need not do.
bool TerminalView::drawBox(char32_t codePoint, const QRectF& rect, QPainter& painter) {
    const QBrush brush = painter.brush();
    const auto& table = boxLines();
    if (auto it = table.constFind(codePoint); it != table.constEnd()) {
        const BoxWeights w = *it;
        auto thickness = [](uint8_t weight) { return weight == 2 ? 2.0 : 1.0; };
        const double cx = std::round(rect.center().x());
        const double cy = std::round(rect.center().y());
        // Horizontal arms run past the centre by half the vertical arm's thickness. For 0x250F the
        // right arm starts at `cx - 1`, the left edge of the heavy lower arm, so the corner has no
        // notch.
        const double hw = (w.u == 2 || w.d == 2) ? 1.0 : 0.5;
        if (w.l) {
            const double t = thickness(w.l);
            painter.fillRect(QRectF(QPointF(rect.left(), cy - t / 2), QPointF(cx + hw, cy + t / 2)), brush);
        }
        if (w.r) {
            const double t = thickness(w.r);
            painter.fillRect(QRectF(QPointF(cx - hw, cy - t / 2), QPointF(rect.right(), cy + t / 2)), brush);
        }
        if (w.u) {
            const double t = thickness(w.u);
            painter.fillRect(QRectF(QPointF(cx - t / 2, rect.top()), QPointF(cx + t / 2, cy + 0.5)), brush);
        }
        if (w.d) {
            const double t = thickness(w.d);
            painter.fillRect(QRectF(QPointF(cx - t / 2, cy - 0.5), QPointF(cx + t / 2, rect.bottom())),
                             brush);
        }
        return true;
    }
    const double x = rect.left();
    const double y = rect.top();
    const double width = rect.width();
    const double height = rect.height();
    if (codePoint == 0x2580) {
        painter.fillRect(QRectF(x, y, width, height / 2), brush);
        return true;
    }
    if (codePoint >= 0x2581 && codePoint <= 0x2588) {
        // Grows from the bottom in eighths: 0x2584 gives 4/8, or 8 of 16, and 0x2588 fills the
        // cell.
        const double part = height * double(codePoint - 0x2580) / 8.0;
        painter.fillRect(QRectF(x, rect.bottom() - part, width, part), brush);
        return true;
    }
    if (codePoint >= 0x2589 && codePoint <= 0x258F) {
        // Here the width shrinks as the code rises: 0x2589 gives 7/8 and 0x258F gives 1/8.
        painter.fillRect(QRectF(x, y, width * double(0x2590 - codePoint) / 8.0, height), brush);
        return true;
    }
    if (codePoint == 0x2590) {
        painter.fillRect(QRectF(x + width / 2, y, width / 2, height), brush);
        return true;
    }
    if (codePoint >= 0x2591 && codePoint <= 0x2593) {
        painter.save();
        // The three shades are the brush colour at 25, 50 and 75 percent, multiplied into the
        // opacity already set on the painter.
        painter.setOpacity(painter.opacity() * 0.25 * double(codePoint - 0x2590));
        painter.fillRect(rect, brush);
        painter.restore();
        return true;
    }
    if (codePoint == 0x2594) {
        painter.fillRect(QRectF(x, y, width, height / 8), brush);
        return true;
    }
    if (codePoint == 0x2595) {
        painter.fillRect(QRectF(rect.right() - width / 8, y, width / 8, height), brush);
        return true;
    }
    return false;
}

// An id moves from `m_decoding` to either `m_pictures` or `m_undecodable`, and the calls made
// while painting only look up where it is.
QImage TerminalView::picture(const TerminalImage& image) {
    if (auto it = m_pictures.constFind(image.id); it != m_pictures.constEnd()) return *it;
    // Without this test, every repaint during a decode would start another one, and a broken
    // picture would be tried again each time.
    if (m_decoding.contains(image.id) || m_undecodable.contains(image.id)) return {};
    // Decoding may take long: it runs on a worker and the result is kept
    // only while this view exists.
    m_decoding.insert(image.id);
    const qint64 id = image.id;
    // The worker gets its own handle on the bytes, which Qt shares without a deep copy, and does
    // not touch the view or the screen.
    const QByteArray data = image.data;
    WorkPools::run(
        WorkPools::cpu(), this, [data] { return QImage::fromData(data); },
        [this, id](QImage decoded) {
            m_decoding.remove(id);
            if (decoded.isNull()) {
                m_undecodable.insert(id);
                return;
            }
            // A simple bound: the cache holds at most 65 pictures and is then emptied. A dropped
            // picture is decoded again when it is next painted.
            if (m_pictures.size() > 64) m_pictures.clear();
            m_pictures.insert(id, decoded);
            update();
        });
    return {};
}

} // namespace kestrove
