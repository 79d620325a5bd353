// The terminal view: palette, fonts and grid, drawing, keys and the clipboard.
#include "TerminalViewTestSupport.h"
#include "platform/WorkPools.h"

using namespace kestrove;
using namespace kestrove::test::terminal;
using kestrove::test::waitFor;

// ---- Palette

TEST(TerminalPalette, ColoursOfCellColoursFollowTheTablesCubeAndGreyRamp) {
    // The expected values can be worked out by hand. Indexes 16 to 231 form a 6×6×6 cube starting
    // at index 16: 17 is one step of blue (0x5F), and 196 = 16 + 36×5 is full red. From 232 the
    // greys start at 8 and rise by 10, so 255 gives 8 + 23×10 = 238 = 0xEE. Indexes below 16 come
    // from the palette's own table.
    const TerminalPalette light = TerminalPalette::make(false, 0x5E5CE6);
    struct Case {
        TerminalColor color;
        bool foreground;
        uint32_t expected;
    } cases[] = {
        {TerminalColor::standard(), true, 0x1F2328},
        {TerminalColor::standard(), false, 0xFFFFFF},
        {TerminalColor::indexed(1), true, 0xCF222E},
        {TerminalColor::indexed(15), false, 0x8C959F},
        {TerminalColor::indexed(16), true, 0x000000},
        {TerminalColor::indexed(17), true, 0x00005F},
        {TerminalColor::indexed(196), true, 0xFF0000},
        {TerminalColor::indexed(231), true, 0xFFFFFF},
        {TerminalColor::indexed(232), true, 0x080808},
        {TerminalColor::indexed(255), true, 0xEEEEEE},
        {TerminalColor::rgb(0x12, 0x34, 0x56), false, 0x123456},
    };
    for (const Case& c : cases)
        EXPECT_EQ(light.color(c.color, c.foreground), c.expected) << int(c.color.index);

    // The dark scheme has its own page colours and its own table: index 15 is 0xF0F6FC here but
    // 0x8C959F in the light palette.
    const TerminalPalette dark = TerminalPalette::make(true, 0x5E5CE6);
    EXPECT_EQ(dark.color(TerminalColor::standard(), true), 0xE4E4EAu);
    EXPECT_EQ(dark.color(TerminalColor::standard(), false), 0x1A1A1Fu);
    EXPECT_EQ(dark.color(TerminalColor::indexed(0), true), 0x484F58u);
    EXPECT_EQ(dark.color(TerminalColor::indexed(15), true), 0xF0F6FCu);
}

TEST(TerminalPalette, BlendRoundsHalvesAwayFromZeroAndSelectionBlendsTheAccent) {
    // Each channel blends on its own: 0 + 0.5×255 = 127.5, which becomes 128 = 0x80. The reverse
    // blend below also lands on 127.5, so both directions must agree.
    EXPECT_EQ(TerminalPalette::blend(0x000000, 0xFFFFFF, 0.5), 0x808080u);
    // Shares of 0 and 1 must give back the end colours exactly, with no drift from rounding.
    EXPECT_EQ(TerminalPalette::blend(0x123456, 0xABCDEF, 0), 0x123456u);
    EXPECT_EQ(TerminalPalette::blend(0x123456, 0xABCDEF, 1), 0xABCDEFu);
    EXPECT_EQ(TerminalPalette::blend(0xFFFFFF, 0x000000, 0.5), 0x808080u); // 127.5 up
    // The result fits a share of 0.38 of the accent over the dark page: red goes from 26 towards
    // 94, and 26 + 0.38×68 = 51.84 rounds to 52 = 0x34.
    EXPECT_EQ(TerminalPalette::make(true, 0x5E5CE6).selection, 0x34336Bu);
    // The light page takes less accent, which fits a share of 0.22: red is 255 − 0.22×161 =
    // 219.58, so 220 = 0xDC. Blue lands on 249.5 and needs the rounding up to reach 0xFA.
    EXPECT_EQ(TerminalPalette::make(false, 0x5E5CE6).selection, 0xDCDBFAu);
    EXPECT_EQ(TerminalPalette::make(true, 0x5E5CE6).cursor, 0x5E5CE6u);
}

TEST(TerminalPalette, CurrentUsesTheThemeAccentOfTheScheme) {
    const ThemePreset& preset = ThemePreset::cached();
    // The palette holds plain 24-bit RGB, so the top byte of the preset's colour is masked off
    // before comparing.
    EXPECT_EQ(TerminalPalette::current(Appearance::Scheme::dark).cursor, preset.accentDark & 0xFFFFFF);
    EXPECT_EQ(TerminalPalette::current(Appearance::Scheme::light).cursor, preset.accentLight & 0xFFFFFF);
    EXPECT_TRUE(TerminalPalette::current(Appearance::Scheme::dark).dark);
}

// ---- Fonts and grid

TEST(TerminalView, FontSizeSettingIsUsedWithinEightToThirtyTwoAndClampedWhenSet) {
    // Reading and writing treat bad sizes differently. A stored value outside 8 to 32 is ignored
    // in favour of the default 12, so 33 reads as 12 and not 32, while setFontSize clamps to the
    // nearest limit before storing.
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<double> stored;
        double used;
    } cases[] = {{std::nullopt, 12}, {0, 12}, {7.9, 12}, {33, 12}, {8, 8}, {32, 32}, {14.5, 14.5}};
    for (const Case& c : cases) {
        // The case without a value must remove the key, or the size stored by an earlier test or
        // case would be read instead.
        if (c.stored)
            defaults.setValue(TerminalView::fontSizeKey, *c.stored);
        else
            defaults.remove(TerminalView::fontSizeKey);
        // The −1 only labels a failure of the case that has no stored value.
        EXPECT_EQ(TerminalView::fontSize(), c.used) << c.stored.value_or(-1);
    }

    // The lambda has no receiver object, so it runs directly inside the emitting call. That is why
    // the count can be checked without running the event loop.
    int posted = 0;
    const QMetaObject::Connection token =
        QObject::connect(&TerminalFontNotifier::shared(), &TerminalFontNotifier::changed, [&posted] { ++posted; });
    TerminalView::setFontSize(40);
    // The stored value is read back raw, because fontSize() would hide an unclamped 40 by falling
    // back to 12.
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 32);
    TerminalView::setFontSize(4);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 8);
    EXPECT_EQ(posted, 2);
    // The lambda refers to the local counter and nothing else ends the connection. Left in place,
    // a size change in a later test would write to a variable that is gone.
    QObject::disconnect(token);
    defaults.remove(TerminalView::fontSizeKey);
}

TEST(TerminalView, OpenViewsReloadTheirFontsWhenTheSizeChanges) {
    Fixture f;
    // The cell size is taken before the change, since the test can only compare relative heights:
    // the real numbers depend on the system's fixed font.
    const QSizeF before = f.view->cell();
    TerminalView::setFontSize(24);
    ASSERT_TRUE(waitFor([&] { return f.view->cell().height() > before.height(); }));
    // The screen keeps its own copy of the cell's pixel size, and it has to follow the view's new
    // font.
    EXPECT_EQ(f.screen().cellPixelSize(), f.view->cell());
    // The setting is shared by the whole process, so it is removed to give later tests the default
    // size again.
    UserDefaults::standard().remove(TerminalView::fontSizeKey);
}

TEST(TerminalView, CellMetricsFallOnDevicePixelsAndHoldTheBaseline) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9);
    // A fractional scale is the hard case: at 1.5 a width of 11 device pixels is 7.333 points, so
    // the width need not be whole in points.
    for (double scale : {1.0, 2.0, 1.5}) {
        const TerminalView::Metrics m = TerminalView::metrics(font, scale);
        EXPECT_GT(m.cell.width(), 1);
        // Width times scale must be a whole number of device pixels, otherwise columns would drift
        // off the pixel grid. The comparison allows a few units in the last place, because
        // dividing and multiplying by 1.5 may not come back exactly.
        EXPECT_DOUBLE_EQ(m.cell.width() * scale, std::round(m.cell.width() * scale)) << scale;
        // Unlike the width, the height is whole in points, whatever the scale.
        EXPECT_EQ(m.cell.height(), std::ceil(m.cell.height()));
        EXPECT_GT(m.baseline, 0);
        // A baseline below the cell would draw the text into the next row.
        EXPECT_LE(m.baseline, m.cell.height());
    }
}

TEST(TerminalView, GridSizeFollowsTheViewWithItsMargins) {
    // The margins take 10 points left and right and 8 above and below. For 500×400 with a 7×16
    // cell that leaves 480/7 = 68 columns and 384/16 = 24 rows. A width of 40 or a height of 30
    // gives no grid at all; just above that, the floors of two columns and one row apply.
    struct Case {
        QSizeF view;
        QSizeF cell;
        std::optional<QSize> grid;
    } cases[] = {
        {{500, 400}, {7, 16}, QSize(68, 24)}, {{40, 400}, {7, 16}, std::nullopt}, // 40 wide: no room
        {{400, 30}, {7, 16}, std::nullopt},                                       // 30 high: no room
        {{41, 31}, {7, 16}, QSize(3, 1)},    // 15 points hold no row: still one
        {{45, 200}, {20, 16}, QSize(2, 11)}, // one cell's room: still two columns
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalView::gridSize(c.view, c.cell), c.grid) << c.view.width() << "x" << c.view.height();
}

TEST(TerminalView, FirstStartSizeHasItsOwnFloorsAndStandardSizeWithoutRoom) {
    // Here each axis falls back on its own instead of giving up the whole size. A view 20 wide and
    // 300 high takes the standard 80 columns but still computes 284/16 = 17 rows. At 150 wide,
    // 130/7 = 18 columns is raised to 20.
    struct Case {
        QSizeF view;
        QSize start;
    } cases[] = {
        {{20, 300}, {80, 17}}, {{500, 400}, {68, 24}}, {{150, 100}, {20, 5}},
        {{500, 30}, {68, 24}}, {{0, 0}, {80, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalView::startSize(c.view, {7, 16}), c.start)
            << c.view.width() << "x" << c.view.height();
}

TEST(TerminalView, OutputKeepsAScrolledBackViewOnItsLinesAndTheAlternateScreenReturnsIt) {
    Fixture f;
    // The small limit lets the flood of 150 lines below fill the scrollback, so that old lines are
    // really dropped.
    f.screen().setScrollbackLimit(200);
    printLines(f.screen(), 100);
    f.view->screenChanged();
    // Positive steps go back in time; the offset counts lines up from the live screen.
    f.view->scrollBy(10);
    ASSERT_EQ(f.view->scrollOffset(), 10);

    printLines(f.screen(), 3, "more ");
    f.view->screenChanged();
    // Three new lines push the shown text three lines further from the bottom, so the offset grows
    // from 10 to 13 to keep the same lines in view.
    EXPECT_EQ(f.view->scrollOffset(), 13);

    // Never past the oldest line: the scrollback is full and drops lines.
    f.view->scrollBy(1000);
    printLines(f.screen(), 150, "flood ");
    f.view->screenChanged();
    // The offset would have to grow by 150 to follow its lines, but those are gone, so it stops at
    // the number of lines that are kept.
    EXPECT_EQ(f.view->scrollOffset(), f.screen().scrollback().size());

    // This sequence switches to the alternate screen.
    f.feed("ESC[?1049h");
    f.view->screenChanged();
    EXPECT_EQ(f.view->scrollOffset(), 0);
    f.view->scrollBy(5); // the alternate screen has no scrollback to show
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

TEST(TerminalView, ManyScreenChangesQueueOneRedrawThatRepeatsTheSearchKeepingItsPlace) {
    Fixture f;
    f.feed("alpha\r\nalpha\r\nalpha\r\n");
    f.view->showFind();
    f.view->findBar()->field()->setText(QStringLiteral("alpha"));
    f.view->search(QStringLiteral("alpha"), false);
    // A new search makes the last match current, index 2 of three, so one step back gives index 1.
    f.view->step(-1); // the middle one
    ASSERT_EQ(f.view->currentMatch(), 1);

    f.feed("alpha\r\n");
    // Several changes arrive before the event loop runs; they share a single pending redraw, which
    // processEvents then carries out.
    for (int i = 0; i < 5; ++i)
        f.view->screenChanged();
    EXPECT_TRUE(f.view->redrawQueued());
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.view->redrawQueued());
    EXPECT_EQ(f.view->matches().size(), 4);
    // The repeated search finds the fourth match but must not jump to it as a fresh search would,
    // or output would pull the user away from the match being read.
    EXPECT_EQ(f.view->currentMatch(), 1);
}

// ---- Drawing

TEST(TerminalViewDrawing, CellColoursFollowStylesReverseVideoFaintAndInvisible) {
    Fixture f;
    // The spaces put the letters in even columns: a in 0, b in 2, c in 4, the block in 6 and e in
    // 8. Corners lie just inside a cell, clear of the glyph, and so show its background. The full
    // block covers its cell, so its centre shows the pure text colour without smoothed edges.
    const TerminalPalette p = f.view->palette();
    // Row 0: default; red background; inverse; a faint red full block; invisible on green.
    f.feed("a ESC[41mb ESC[0;7mc ESC[0;2;31m\xE2\x96\x88 ESC[0;8;42me");
    QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.background);
    EXPECT_EQ(rgbAt(image, f.corner(0, 2)), p.ansi[1]);
    EXPECT_EQ(rgbAt(image, f.corner(0, 4)), p.foreground); // inverse: the text colour behind
    EXPECT_EQ(rgbAt(image, f.corner(0, 8)), p.ansi[2]);
    // Every pixel of the invisible cell is its background.
    const QRect invisible(f.corner(0, 8),
                          QSize(int(f.view->cell().width()) - 2, int(f.view->cell().height()) - 2));
    // The rectangle begins one pixel inside the cell and is two pixels smaller, so that a
    // neighbour's edge cannot count as a stray glyph pixel.
    for (int y = invisible.top(); y <= invisible.bottom(); ++y)
        for (int x = invisible.left(); x <= invisible.right(); ++x)
            ASSERT_EQ(rgbAt(image, {x, y}), p.ansi[2]);
    // Faint text is its colour blended 45 % towards the background.
    EXPECT_EQ(rgbAt(image, f.centre(0, 6)), TerminalPalette::blend(p.ansi[1], p.background, 0.45));

    // Reverse video: the page takes the foreground; an inverse cell reads normally.
    f.feed("ESC[?5h");
    image = f.render();
    // This point lies in the margin, outside the 10 and 8 points where the cells begin: the
    // reversed page includes the margins, not just the grid.
    EXPECT_EQ(rgbAt(image, QPoint(2, 2)), p.foreground);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.foreground);
    // The cell's inverse style and the page's reverse video cancel each other, which brings the
    // background colour back.
    EXPECT_EQ(rgbAt(image, f.corner(0, 4)), p.background);
}

TEST(TerminalViewDrawing, SelectionColoursItsCellsAndTheRestOfInnerLines) {
    Fixture f;
    // The width is both side margins of 10 plus 80 columns; the extra pixel makes up for the
    // fraction that the cast to int cuts off.
    f.view->resize(int(20 + 80 * f.view->cell().width()) + 1, 300); // the whole grid
    f.feed("first line\r\nsecond\r\nthird line");
    const TerminalPalette p = f.view->palette();
    // Positions count lines from the oldest one in the scrollback, so the first row of the live
    // screen has the index scrollback().size().
    const int top = int(f.screen().scrollback().size());
    f.view->setSelection(Position{top + 0, 3}, Position{top + 2, 2});
    const QImage image = f.render();
    // The last column is far past the ten characters of the first line. It is still selected,
    // because the selection there runs on into the next line.
    const int last = f.screen().columns() - 1;
    struct Case {
        int row;
        int column;
        bool selected;
    } cases[] = {
        {0, 2, false}, {0, 3, true},    {0, last, true}, // past the line's text
        {1, 0, true},  {1, last, true},                  //
        {2, 0, true},  {2, 1, true},    {2, 2, false},   // the end column is not selected
        {3, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgbAt(image, f.corner(c.row, c.column)) == p.selection, c.selected)
            << c.row << "," << c.column;

    // Equal ends are an empty selection and must not paint even the one cell they point at.
    f.view->setSelection(Position{top, 3}, Position{top, 3});
    EXPECT_EQ(rgbAt(f.render(), f.corner(0, 3)), p.background);
}

TEST(TerminalViewDrawing, FindMatchesAreHighlightedAndTheSelectionWinsTheBackground) {
    Fixture f;
    f.feed("one two one");
    f.view->showFind();
    f.view->search(QStringLiteral("one"), false);
    ASSERT_EQ(f.view->matches().size(), 2);
    const int top = int(f.screen().scrollback().size());
    // The end column is exclusive, so only column 8 is selected. The current match covers columns
    // 8 to 10, which leaves column 9 to show the plain highlight next to the selected cell.
    f.view->setSelection(Position{top, 8}, Position{top, 9});
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), 0xFDE68Au); // another match
    EXPECT_EQ(rgbAt(image, f.corner(0, 9)), 0xFB923Cu); // the current (last) one
    EXPECT_EQ(rgbAt(image, f.corner(0, 8)), f.view->palette().selection);
    EXPECT_EQ(rgbAt(image, f.corner(0, 4)), f.view->palette().background);
}

TEST(TerminalViewDrawing, WideCharactersCoverTwoCellsAndBoxCharactersAreShapes) {
    Fixture f;
    // The wide character takes columns 0 and 1, the corner, line and corner columns 2 to 4, and
    // the shade column 5.
    const TerminalPalette p = f.view->palette();
    // A wide character on green, then box corners and a line, then a medium shade.
    f.feed("ESC[42m\xE4\xB8\xAD"
           "ESC[0m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90"
           "ESC[31m\xE2\x96\x92");
    // The checks below use fixed columns and only make sense if the first character really counts
    // as two wide.
    ASSERT_EQ(f.screen().lines()[0].cells[0].width, 2);
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.ansi[2]);
    EXPECT_EQ(rgbAt(image, f.corner(0, 1)), p.ansi[2]);

    // The horizontal stroke runs unbroken from the first corner to the last.
    const QSizeF cell = f.view->cell();
    // The stroke lies at half the cell's height below the top margin of 8. That may fall on a
    // pixel boundary, so the loop accepts the text colour in the row above as well.
    const int y = int(std::round(8 + 0.5 * cell.height()));
    // The range runs from the middle of column 2 to the middle of column 4, the only stretch where
    // both corners have a horizontal stroke; 10 is the left margin.
    for (int x = int(std::round(10 + 2.5 * cell.width())); x < int(10 + 4.5 * cell.width()); ++x)
        ASSERT_EQ(rgbAt(image, {x, y - 1}) == p.foreground || rgbAt(image, {x, y}) == p.foreground, true)
            << x;
    // Above the corners' strokes stays the page.
    EXPECT_EQ(rgbAt(image, f.corner(0, 2)), p.background);

    // The medium shade is its colour at half strength over the page.
    const QColor shade = QColor::fromRgb(rgbAt(image, f.centre(0, 5)));
    const QColor expected = QColor::fromRgb(TerminalPalette::blend(p.background, p.ansi[1], 0.5));
    // The tolerance of 2 per channel leaves room for painting at half strength to round
    // differently from blend().
    EXPECT_NEAR(shade.red(), expected.red(), 2);
    EXPECT_NEAR(shade.green(), expected.green(), 2);
    EXPECT_NEAR(shade.blue(), expected.blue(), 2);
}

TEST(TerminalViewDrawing, DrawBoxKnowsLinesAndBlocksButNotDoubleLines) {
    QImage image(20, 20, QImage::Format_RGB32);
    // The painter is declared after the image so that it is destroyed first; a painter must not
    // outlive the image it paints on.
    QPainter painter(&image);
    // The shapes are filled with the painter's brush, so the brush sets the colour that the pixel
    // checks below expect.
    painter.setBrush(Qt::black);
    for (char32_t code :
         {0x2500u, 0x254Bu, 0x2580u, 0x2584u, 0x2588u, 0x258Cu, 0x2590u, 0x2591u, 0x2594u, 0x2595u})
        EXPECT_TRUE(TerminalView::drawBox(code, QRectF(0, 0, 10, 20), painter)) << std::hex << uint32_t(code);
    // Double lines, quadrants, diagonals and ordinary letters return false.
    for (char32_t code : {0x2554u, 0x2550u, 0x2596u, 0x2571u, 0x41u})
        EXPECT_FALSE(TerminalView::drawBox(code, QRectF(0, 0, 10, 20), painter))
            << std::hex << uint32_t(code);

    // The lower half block fills exactly the lower half.
    image.fill(Qt::white);
    // In a cell 20 high the lower half begins at y = 10, so row 9 stays white and row 10 is black.
    TerminalView::drawBox(0x2584, QRectF(0, 0, 10, 20), painter);
    EXPECT_EQ(image.pixel(5, 9) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(5, 10) & 0xFFFFFF, 0x000000u);
    // The left three-eighths block.
    image.fill(Qt::white);
    // The cell is 16 wide to make the eighths whole: 3/8 of 16 is 6, which fills x from 0 to 5 and
    // leaves 6 white.
    TerminalView::drawBox(0x258D, QRectF(0, 0, 16, 20), painter);
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(image.pixel(6, 5) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(TerminalViewDrawing, CursorIsABlockWhenFocusedAnOutlineWhenNotAndHiddenWhenAsked) {
    // Too narrow to start a shell, yet focusable; the grid is painted past its edge.
    QWidget window;
    // The fixture is declared after the window so that its view is destroyed first. The other way
    // round, the window would delete the view as its child and the fixture would delete it again.
    Fixture f;
    f.view->setParent(&window);
    f.view->setGeometry(0, 0, 40, 200);
    window.resize(40, 200);
    window.show();
    window.activateWindow();
    // Focus only reaches a widget in an active window, and activation arrives through the event
    // loop, so both have to be waited for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.view->setFocus();
    ASSERT_TRUE(waitFor([&] { return f.view->hasFocus(); }));

    const TerminalPalette p = f.view->palette();
    // The picture is larger than the view, because 40 points minus the margins would not show the
    // cells being checked.
    const QSize size(300, 200);
    // The carriage return puts the cursor back on the a, so the block is tested over a cell that
    // holds text.
    f.feed("ab\r");
    QImage image = f.render(size);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.cursor);
    EXPECT_EQ(rgbAt(image, f.corner(0, 1)), p.background);

    // Unfocused: an outline; the inside keeps the page colour.
    auto cursorPixels = [&](const QImage& picture) {
        // The corner helper points one pixel inside the cell, so stepping back by one gives the
        // cell's own edge, where the outline is drawn.
        const QRect cellRect(f.corner(0, 0) - QPoint(1, 1), f.view->cell().toSize());
        int count = 0;
        for (int y = cellRect.top(); y <= cellRect.bottom(); ++y)
            for (int x = cellRect.left(); x <= cellRect.right(); ++x)
                count += rgbAt(picture, {x, y}) == p.cursor;
        return count;
    };
    f.view->clearFocus();
    image = f.render(size);
    // The exact number depends on the font's cell size, so the test only asks for more than a few
    // cursor pixels, while the check below proves that the inside is not filled.
    EXPECT_GT(cursorPixels(image), 4);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0) + QPoint(1, 1)), p.background);

    // This hides the cursor; not even the outline may remain.
    f.feed("ESC[?25l");
    EXPECT_EQ(cursorPixels(f.render(size)), 0);
}

TEST(TerminalViewDrawing, ScrollIndicatorShowsWhileScrolledBack) {
    Fixture f;
    f.view->resize(400, 400);
    // The last line break leaves the cursor on an empty bottom row, so rows() − 1 lines stay on
    // the screen and exactly 1000 go to the scrollback.
    printLines(f.screen(), 1000 + f.screen().rows() - 1);
    ASSERT_EQ(f.screen().scrollback().size(), 1000);
    // The column lies 4 pixels from the right edge, inside the margin of 10, so no cell can colour
    // it.
    const QPoint thumb(400 - 4, 10);
    EXPECT_EQ(rgbAt(f.render(), thumb), f.view->palette().background);
    f.view->scrollBy(1000); // to the very top: a thumb of its least height at the top
    const QImage image = f.render();
    EXPECT_NE(rgbAt(image, QPoint(400 - 4, 2)), f.view->palette().background);
    // A thumb in proportion to about a thousand lines would be far shorter than this. Colour at 22
    // but not at 30 shows that the least height is in force.
    EXPECT_NE(rgbAt(image, QPoint(400 - 4, 22)), f.view->palette().background);
    EXPECT_EQ(rgbAt(image, QPoint(400 - 4, 30)), f.view->palette().background);
}

TEST(TerminalViewDrawing, PicturesAreDecodedOffTheMainThreadAndDrawnInTheirCells) {
    Fixture f;
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // The picture is asked to fill two by two cells without keeping its shape. The cells are not
    // square, so a kept aspect ratio would leave part of them empty.
    f.screen().feed("\x1b]1337;File=inline=1;width=2;height=2;preserveAspectRatio=0:" + png.toBase64() +
                    "\x07");
    ASSERT_EQ(f.screen().images().size(), 1);

    f.render(); // starts decoding
    // picture() returns a null image until the decoded one has been delivered, so the test polls
    // it instead of rendering straight away.
    ASSERT_TRUE(waitFor([&] { return !f.view->picture(f.screen().images()[0]).isNull(); }));
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.centre(0, 0)), 0xFF0000u);
    EXPECT_EQ(rgbAt(image, f.centre(1, 1)), 0xFF0000u);
    // The picture covers columns 0 and 1 only; column 3 must be untouched.
    EXPECT_NE(rgbAt(image, f.centre(0, 3)), 0xFF0000u);

    // Undecodable data is skipped.
    TerminalImage broken{99, QByteArray("not a picture"), 0, 0, 1, 1};
    f.view->picture(broken);
    // Both waits are needed: the work pool finishes first, and its result then comes back as a
    // queued call. Without them a null picture could just mean that decoding was still going on.
    ASSERT_TRUE(WorkPools::waitForDone(20000)); // decoded
    ASSERT_TRUE(test::passQueuedCalls());       // and delivered
    EXPECT_TRUE(f.view->picture(broken).isNull());
}

// ---- Keys

TEST(TerminalViewKeys, KeysBecomeTheBytesOfTheirEncoding) {
    // The text is what the key event carries, and the bytes are what must be written, with ESC
    // spelt out for esc() to turn into the real byte. In sequences such as 1;5A the second number
    // is 1 plus the modifiers, with Shift counting 1 and Ctrl 4. Alt with a letter gets an ESC
    // prefix only when the meta setting is on, but Ctrl+Alt gets it either way.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        const char* bytes;
        bool optionAsMeta = false;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", "a"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "", "ESC\x03"},
        {Qt::Key_BracketLeft, Qt::ControlModifier, "", "ESC"},
        {Qt::Key_1, Qt::ControlModifier, "1", "1"}, // no control character: its text
        {Qt::Key_Up, Qt::NoModifier, "", "ESC[A"},
        {Qt::Key_Up, Qt::ControlModifier, "", "ESC[1;5A"},
        {Qt::Key_Left, Qt::AltModifier, "", "ESCb"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", "ESC[Z"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {Qt::Key_Backspace, Qt::NoModifier, "\x7f", "\x7f"},
        {Qt::Key_Delete, Qt::NoModifier, "", "ESC[3~"},
        {Qt::Key_F1, Qt::NoModifier, "", "ESCOP"},
        {Qt::Key_F5, Qt::NoModifier, "", "ESC[15~"},
        {Qt::Key_PageUp, Qt::NoModifier, "", "ESC[5~"},
        {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, "", "\x01"},  // start of line
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, "", "\x05"}, // end of line
        {Qt::Key_Backspace, Qt::ControlModifier | Qt::ShiftModifier, "", "\x15"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "", ""}, // left to the window
        {Qt::Key_B, Qt::AltModifier, "b", "ESCb", true},
        {Qt::Key_B, Qt::AltModifier | Qt::ControlModifier, "", "ESC\x02", true},
        {Qt::Key_B, Qt::AltModifier, "b", "b", false},
    };
    for (const Case& c : cases) {
        // Each case starts with a new view and screen, so no mode, selection or scroll position
        // carries over from the last key.
        Fixture f;
        UserDefaults::standard().setValue(TerminalView::optionAsMetaKey, c.optionAsMeta);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf8(c.text));
        // Anything written while the fixture was set up is dropped, so that only the key's own
        // bytes are compared.
        f.written.clear();
        QApplication::sendEvent(f.view.get(), &press);
        EXPECT_EQ(f.written, esc(c.bytes)) << c.key << " " << int(c.modifiers);
    }
    UserDefaults::standard().remove(TerminalView::optionAsMetaKey);
}

TEST(TerminalViewKeys, CursorKeysFollowApplicationModeAndShiftPageScrollsTheMainScreen) {
    Fixture f;
    // Application cursor mode changes the arrow keys from ESC[A to ESCOA.
    f.feed("ESC[?1h");
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(f.view.get(), &up);
    EXPECT_EQ(f.written, esc("ESCOA"));

    printLines(f.screen(), 100);
    f.written.clear();
    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::ShiftModifier);
    QApplication::sendEvent(f.view.get(), &pageUp);
    EXPECT_EQ(f.written, QByteArray());
    // A page is one line less than the screen, so one line of the old view stays visible as a
    // guide.
    EXPECT_EQ(f.view->scrollOffset(), f.screen().rows() - 1);

    f.feed("ESC[?1049h");
    // The view learns of the switch to the alternate screen through this call. That screen has no
    // scrollback to page through, so the same key now goes to the program, with 2 standing for
    // Shift.
    f.view->screenChanged();
    QApplication::sendEvent(f.view.get(), &pageUp);
    EXPECT_EQ(f.written, esc("ESC[5;2~"));
}

TEST(TerminalViewKeys, TypingReturnsToTheLiveScreenAndClearsTheSelection) {
    Fixture f;
    printLines(f.screen(), 100);
    f.view->scrollBy(7);
    // The view is scrolled back and holds a selection, so one key press has to undo both and still
    // deliver its character.
    f.view->setSelection(Position{1, 0}, Position{1, 3});
    QTest::keyClick(f.view.get(), Qt::Key_X, Qt::NoModifier);
    EXPECT_EQ(f.view->scrollOffset(), 0);
    EXPECT_FALSE(f.view->anchor());
    EXPECT_EQ(f.written, QByteArray("x"));
}

TEST(TerminalViewKeys, TabShortcutsGoToTheOwnerWhenItTakesThem) {
    Fixture f;
    QList<TerminalView::TabCommand> commands;
    bool takes = true;
    // The return value decides what happens to the key: true means the owner has dealt with it,
    // false hands it back to the view. The variable is captured by reference, so the test can
    // change the answer later.
    f.view->onTabCommand = [&](TerminalView::TabCommand command) {
        commands.append(command);
        return takes;
    };
    QTest::keyClick(f.view.get(), Qt::Key_Tab, Qt::ControlModifier);
    // Qt reports Shift+Tab as its own key, Key_Backtab, and not as Key_Tab with a modifier.
    QTest::keyClick(f.view.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(f.view.get(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(f.view.get(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    using C = TerminalView::TabCommand;
    EXPECT_EQ(commands, (QList<C>{C::next, C::previous, C::newTab, C::close}));
    EXPECT_EQ(f.written, QByteArray());

    // Without an owner that acts, Ctrl+Tab reaches the shell as a tab.
    takes = false;
    QTest::keyClick(f.view.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.written, QByteArray("\t"));
}

TEST(TerminalViewKeys, FontShortcutsStepTheSizeWithinItsLimits) {
    Fixture f;
    auto& defaults = UserDefaults::standard();
    // With nothing stored the size starts at the default 12, so one step up gives 13.
    defaults.remove(TerminalView::fontSizeKey);
    QTest::keyClick(f.view.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 13);
    // Stepping down from the lower limit must leave 8 in place. A stored 7 would count as out of
    // range and make the font jump back to 12.
    defaults.setValue(TerminalView::fontSizeKey, 8);
    QTest::keyClick(f.view.get(), Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 8);
    defaults.remove(TerminalView::fontSizeKey);
}

TEST(TerminalViewKeys, CtrlShiftKeysSelectCopyPasteClearAndFind) {
    Fixture f;
    // More lines than the screen holds give a scrollback, so that selecting everything has to
    // reach above the visible rows.
    printLines(f.screen(), 40);
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::keyClick(f.view.get(), Qt::Key_A, command);
    EXPECT_EQ(f.view->anchor(), (Position{0, 0}));
    QTest::keyClick(f.view.get(), Qt::Key_C, command);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.screen().fullText());

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(f.view.get(), Qt::Key_V, command);
    // The list of written bytes is never cleared here, so this also shows that selecting and
    // copying sent nothing to the shell.
    EXPECT_EQ(f.written, QByteArray("pasted"));

    QTest::keyClick(f.view.get(), Qt::Key_K, command);
    // Clearing drops the lines that the selection pointed into, so the selection has to go with
    // them.
    EXPECT_TRUE(f.screen().scrollback().isEmpty());
    EXPECT_FALSE(f.view->anchor());

    QTest::keyClick(f.view.get(), Qt::Key_F, command);
    EXPECT_TRUE(f.view->isFindShown());
    EXPECT_EQ(f.written, QByteArray("pasted"));
    // The clipboard is shared with the tests that follow.
    QGuiApplication::clipboard()->clear();
}

TEST(TerminalViewKeys, InputMethodTextIsShownWhileComposedAndTypedWhenCommitted) {
    Fixture f;
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QApplication::sendEvent(f.view.get(), &compose);
    EXPECT_EQ(f.view->marked(), QStringLiteral("ni"));
    EXPECT_EQ(f.written, QByteArray());
    // While text is being composed, key presses belong to the input method; writing them as well
    // would type the letters twice.
    QTest::keyClick(f.view.get(), Qt::Key_A); // the input method's own key while composing
    EXPECT_EQ(f.written, QByteArray());

    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
    QApplication::sendEvent(f.view.get(), &commit);
    EXPECT_TRUE(f.view->marked().isEmpty());
    EXPECT_EQ(f.written, QByteArray("\xE4\xBD\xA0"));

    // The call goes through QWidget, where this function is public. The rectangle tells the input
    // method where to place its window.
    const QRect cursor =
        static_cast<QWidget*>(f.view.get())->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The fixture only records the written bytes and nothing echoes them, so the cursor is still
    // in the first cell, at the margins of 10 and 8.
    EXPECT_EQ(cursor.topLeft(), QPointF(10, 8).toPoint());
}

TEST(TerminalViewKeys, FocusChangesAreReportedWhenTheProgramAsks) {
    QWidget window;
    Fixture f;
    f.view->setParent(&window);
    f.view->setGeometry(0, 0, 40, 100); // too narrow to start a shell
    // The view needs another widget to lose the focus to; the line edit is owned by the window.
    auto* other = new QLineEdit(&window);
    other->setGeometry(0, 120, 40, 20);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return other->hasFocus(); }));
    // Reporting is turned on only after the other widget has the focus, so exactly one gain and
    // one loss follow.
    f.feed("ESC[?1004h");
    f.written.clear();
    f.view->setFocus();
    ASSERT_TRUE(waitFor([&] { return f.view->hasFocus(); }));
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return other->hasFocus(); }));
    EXPECT_EQ(f.written, esc("ESC[IESC[O"));
}

// ---- Clipboard

TEST(TerminalViewClipboard, SelectionsCopyTheirTextJoiningWrappedLines) {
    Fixture f;
    f.screen().resize(10, 5);
    // "abcdefghijKLM" wraps after ten columns; a wide character; trailing blanks.
    f.feed("abcdefghijKLM\r\nx\xE4\xB8\xADy  \r\nlast");
    // Either end may come first, and the later one is exclusive. A wrapped line joins without a
    // line break, a real line end gives one, and trailing blanks are dropped. A selection that
    // yields no text gives nullopt rather than an empty string.
    struct Case {
        Position anchor;
        Position head;
        std::optional<QString> text;
    } cases[] = {
        {{0, 2}, {1, 3}, QStringLiteral("cdefghijKLM")},         // across the wrap: one line
        {{1, 3}, {0, 2}, QStringLiteral("cdefghijKLM")},         // dragged backwards
        {{2, 0}, {2, 4}, QString::fromUtf8("x\xE4\xB8\xADy")},   // the wide character once
        {{2, 0}, {3, 0}, QString::fromUtf8("x\xE4\xB8\xADy\n")}, // a whole line (triple click)
        {{2, 5}, {2, 10}, std::nullopt},                         // only blanks
        {{3, 1}, {3, 1}, std::nullopt},                          // equal ends: none
    };
    for (const Case& c : cases) {
        f.view->setSelection(c.anchor, c.head);
        EXPECT_EQ(f.view->selectedText(), c.text) << c.anchor.line << "," << c.anchor.column;
    }

    f.view->selectAll();
    f.view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.screen().fullText());
}

TEST(TerminalViewClipboard, PastedFilesBecomeWordsOfTheRunningShellAndTextIsBracketedWhenAsked) {
    Fixture f;
    // The names cover a space, a quote, a backslash before a quote, and a byte that is not valid
    // UTF-8. The A after that byte is written as \x41, because a plain A would be read as another
    // hex digit of \xff.
    const QList<QUrl> files = {FileUrl::fromPath("/tmp/a b"), FileUrl::fromPath("/tmp/it's"),
                               FileUrl::fromPath("/tmp/a\\'x"), FileUrl::fromPath("/tmp/\xff\x41")};
    // Bash names are single-quoted, with a quote closing, escaping and reopening them, and the
    // invalid byte goes through printf as octal 377. Fish escapes inside its quotes and writes the
    // byte as \Xff. For tcsh names that need no quoting pass, but one that does holds back the
    // whole paste. Each name is followed by a space.
    struct Case {
        const char* shell;
        QList<QUrl> files;
        QByteArray written; // empty: nothing pasted, and the screen says why
    } cases[] = {
        {"/bin/bash", files, "'/tmp/a b' '/tmp/it'\\''s' '/tmp/a\\'\\''x' \"$(printf '/tmp/\\377A')\" "},
        {"/usr/bin/fish", files, "'/tmp/a b' '/tmp/it\\'s' '/tmp/a\\\\\\'x' /tmp/\\XffA "},
        {"/bin/tcsh", files, ""},
        {"/bin/tcsh",
         {FileUrl::fromPath("/tmp/plain-1.0"), FileUrl::fromPath("/tmp/b_c")},
         "/tmp/plain-1.0 /tmp/b_c "},
    };
    for (const Case& c : cases) {
        f.view->session().setShellForTesting(c.shell);
        // The screen is wiped before each case, because the message left by a refused paste would
        // otherwise still be found in the next one.
        f.screen().feed("\x1b[2J\x1b[H");
        auto* data = new QMimeData;
        data->setUrls(c.files);
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        f.written.clear();
        f.view->paste();
        EXPECT_EQ(f.written, c.written) << c.shell;
        // The message must appear exactly when nothing was written: a refused paste is explained,
        // and a successful one adds no message.
        EXPECT_EQ(f.screen().fullText().contains(QStringLiteral("The names were not pasted")),
                  c.written.isEmpty())
            << c.shell;
    }

    f.written.clear();
    // In bracketed paste mode the text is wrapped in a start and an end marker, so the program can
    // tell it from typing. Line feeds become carriage returns, as the Return key would send.
    f.feed("ESC[?2004h");
    QGuiApplication::clipboard()->setText(QStringLiteral("echo 1\necho 2"));
    f.view->scrollBy(3);
    f.view->paste();
    EXPECT_EQ(f.written, esc("ESC[200~echo 1\recho 2ESC[201~"));

    f.written.clear();
    QGuiApplication::clipboard()->clear();
    f.view->paste();
    // An empty clipboard must not even send an empty pair of markers.
    EXPECT_EQ(f.written, QByteArray());
}

TEST(TerminalViewClipboard, PastedControlCharactersNeverReachTheShell) {
    Fixture f;
    f.feed("ESC[?2004h");
    // Control-C, Control-U and a forged end marker go; tab and line ends stay.
    QGuiApplication::clipboard()->setText(QStringLiteral("ls\x03\x15\x1b[201~rm x\tA\nB"));
    f.view->paste();
    // Only the escape byte of the forged marker is removed. The rest, [201~, stays as ordinary
    // text and no longer ends the paste, so the one real end marker is the last thing written.
    EXPECT_EQ(f.written, esc("ESC[200~ls[201~rm x\tA\rBESC[201~"));

    // A file whose name holds control bytes is spelt for the shell to decode;
    // with no shell known to decode it, nothing is pasted rather than a
    // changed name.
    for (const char* shell : {"/bin/bash", "/usr/bin/fish", ""}) {
        f.view->session().setShellForTesting(shell);
        f.written.clear();
        auto* data = new QMimeData;
        // The plain name comes along to show that a name which cannot be spelt holds back the
        // others as well.
        data->setUrls({FileUrl::fromPath("/tmp/plain"), FileUrl::fromPath("/tmp/a\x15rm b")});
        QGuiApplication::clipboard()->setMimeData(data);
        f.view->paste();
        EXPECT_EQ(f.written.isEmpty(), *shell == 0) << shell;
        // Quoting alone would not be enough, because the raw byte would still pass through the
        // terminal; it has to be written as an escape.
        EXPECT_FALSE(f.written.contains('\x15')) << shell;
    }
}

TEST(TerminalViewClipboard, ContextMenuOffersLinksCopyOnlyWithASelectionAndTheOwnersItems) {
    Fixture f;
    f.feed("see https://example.org/page now");
    QAction extra(QStringLiteral("Extra"));
    // The action lives on the stack and is declared before the menus, so it outlives each menu
    // that lists it.
    f.view->extraMenuItems = [&extra] { return QList<QAction*>{&extra}; };

    // Column 8 lies inside the address, which starts at column 4. The caller owns the returned
    // menu.
    std::unique_ptr<QMenu> menu(f.view->menuFor(f.point(0, 8)));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Open Link", "Copy Link", "-", "Copy", "Paste", "Select All", "-", "Clear",
                                   "Find…", "-", "Use Alt as Meta Key", "-", "Extra"}));
    // The entry at index 3 is Copy, after the two link items and their separator.
    EXPECT_FALSE(menu->actions()[3]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->data().toUrl(), QUrl(QStringLiteral("https://example.org/page")));

    std::unique_ptr<QMenu> plain(f.view->menuFor(f.point(0, 1)));
    // Column 1 is in the word before the link, so the link items and their separator are both left
    // out and Copy comes first.
    EXPECT_EQ(plain->actions()[0]->text(), QStringLiteral("Copy"));
    f.view->selectAll();
    // A new menu is built after selecting, since the first ones were made while there was nothing
    // to copy.
    std::unique_ptr<QMenu> selected(f.view->menuFor(f.point(0, 1)));
    EXPECT_TRUE(selected->actions()[0]->isEnabled());
}
