#include "Terminal/TerminalView.h"

#include "Design/Appearance.h"
#include "Design/ThemePreset.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalPalette.h"
#include "Terminal/TerminalSession.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;
using Position = TerminalView::Position;

namespace {

QByteArray esc(const char* text) {
    return QByteArray(text).replace("ESC", "\x1b");
}

// A terminal view that starts no shell: it stays hidden (or too narrow to
// start) and hands the bytes it would write to the shell to `written`.
struct Fixture {
    std::unique_ptr<TerminalView> view = std::make_unique<TerminalView>();
    QByteArray written;

    Fixture() {
        Appearance::shared().force(Appearance::Scheme::light);
        view->resize(400, 300);
        view->writesForTesting = [this](const QByteArray& bytes) { written += bytes; };
    }
    TerminalScreen& screen() { return view->screen(); }
    void feed(const char* text) { screen().feed(esc(text)); }
    // The view painted into a picture of its size (or larger).
    QImage render(QSize size = {}) {
        QImage image(size.isEmpty() ? view->size() : size, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        view->draw(painter, QRectF(image.rect()));
        return image;
    }
    // The colour a little inside the top-left corner of a visible cell.
    QPoint corner(int row, int column) const {
        const QSizeF cell = view->cell();
        return QPointF(10 + column * cell.width() + 1, 8 + row * cell.height() + 1).toPoint();
    }
    QPoint centre(int row, int column) const {
        const QSizeF cell = view->cell();
        return QPointF(10 + (column + 0.5) * cell.width(), 8 + (row + 0.5) * cell.height()).toPoint();
    }
    QPointF point(int row, int column) const { return centre(row, column); }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
    }
};

uint32_t rgbAt(const QImage& image, QPoint p) {
    return image.pixel(p) & 0xFFFFFF;
}

// Lines "line 0" … on the main screen, enough to fill a scrollback.
void printLines(TerminalScreen& screen, int count, const char* prefix = "line ") {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += prefix + QByteArray::number(i) + "\r\n";
    screen.feed(out);
}

} // namespace

// ---- Palette

TEST(TerminalPalette, ColoursOfCellColoursFollowTheTablesCubeAndGreyRamp) {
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

    const TerminalPalette dark = TerminalPalette::make(true, 0x5E5CE6);
    EXPECT_EQ(dark.color(TerminalColor::standard(), true), 0xE4E4EAu);
    EXPECT_EQ(dark.color(TerminalColor::standard(), false), 0x1A1A1Fu);
    EXPECT_EQ(dark.color(TerminalColor::indexed(0), true), 0x484F58u);
    EXPECT_EQ(dark.color(TerminalColor::indexed(15), true), 0xF0F6FCu);
}

TEST(TerminalPalette, BlendRoundsHalvesAwayFromZeroAndSelectionBlendsTheAccent) {
    EXPECT_EQ(TerminalPalette::blend(0x000000, 0xFFFFFF, 0.5), 0x808080u);
    EXPECT_EQ(TerminalPalette::blend(0x123456, 0xABCDEF, 0), 0x123456u);
    EXPECT_EQ(TerminalPalette::blend(0x123456, 0xABCDEF, 1), 0xABCDEFu);
    EXPECT_EQ(TerminalPalette::blend(0xFFFFFF, 0x000000, 0.5), 0x808080u); // 127.5 up
    EXPECT_EQ(TerminalPalette::make(true, 0x5E5CE6).selection, 0x34336Bu);
    EXPECT_EQ(TerminalPalette::make(false, 0x5E5CE6).selection, 0xDCDBFAu);
    EXPECT_EQ(TerminalPalette::make(true, 0x5E5CE6).cursor, 0x5E5CE6u);
}

TEST(TerminalPalette, CurrentUsesTheThemeAccentOfTheScheme) {
    const ThemePreset& preset = ThemePreset::cached();
    EXPECT_EQ(TerminalPalette::current(Appearance::Scheme::dark).cursor, preset.accentDark & 0xFFFFFF);
    EXPECT_EQ(TerminalPalette::current(Appearance::Scheme::light).cursor, preset.accentLight & 0xFFFFFF);
    EXPECT_TRUE(TerminalPalette::current(Appearance::Scheme::dark).dark);
}

// ---- Fonts and grid

TEST(TerminalView, FontSizeSettingIsUsedWithinEightToThirtyTwoAndClampedWhenSet) {
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<double> stored;
        double used;
    } cases[] = {{std::nullopt, 12}, {0, 12}, {7.9, 12}, {33, 12}, {8, 8}, {32, 32}, {14.5, 14.5}};
    for (const Case& c : cases) {
        if (c.stored)
            defaults.setValue(TerminalView::fontSizeKey, *c.stored);
        else
            defaults.remove(TerminalView::fontSizeKey);
        EXPECT_EQ(TerminalView::fontSize(), c.used) << c.stored.value_or(-1);
    }

    int posted = 0;
    const auto token = NotificationCenter::shared().addObserver(TerminalView::fontChanged,
                                                                [&posted](const Notification&) { ++posted; });
    TerminalView::setFontSize(40);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 32);
    TerminalView::setFontSize(4);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 8);
    EXPECT_EQ(posted, 2);
    NotificationCenter::shared().removeObserver(token);
    defaults.remove(TerminalView::fontSizeKey);
}

TEST(TerminalView, OpenViewsReloadTheirFontsWhenTheSizeChanges) {
    Fixture f;
    const QSizeF before = f.view->cell();
    TerminalView::setFontSize(24);
    ASSERT_TRUE(waitFor([&] { return f.view->cell().height() > before.height(); }));
    EXPECT_EQ(f.screen().cellPixelSize(), f.view->cell());
    UserDefaults::standard().remove(TerminalView::fontSizeKey);
}

TEST(TerminalView, CellMetricsFallOnDevicePixelsAndHoldTheBaseline) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(9);
    for (double scale : {1.0, 2.0, 1.5}) {
        const TerminalView::Metrics m = TerminalView::metrics(font, scale);
        EXPECT_GT(m.cell.width(), 1);
        EXPECT_DOUBLE_EQ(m.cell.width() * scale, std::round(m.cell.width() * scale)) << scale;
        EXPECT_EQ(m.cell.height(), std::ceil(m.cell.height()));
        EXPECT_GT(m.baseline, 0);
        EXPECT_LE(m.baseline, m.cell.height());
    }
}

TEST(TerminalView, GridSizeFollowsTheViewWithItsMargins) {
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
    f.screen().setScrollbackLimit(200);
    printLines(f.screen(), 100);
    f.view->screenChanged();
    f.view->scrollBy(10);
    ASSERT_EQ(f.view->scrollOffset(), 10);

    printLines(f.screen(), 3, "more ");
    f.view->screenChanged();
    EXPECT_EQ(f.view->scrollOffset(), 13);

    // Never past the oldest line: the scrollback is full and drops lines.
    f.view->scrollBy(1000);
    printLines(f.screen(), 150, "flood ");
    f.view->screenChanged();
    EXPECT_EQ(f.view->scrollOffset(), f.screen().scrollback().size());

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
    f.view->step(-1); // the middle one
    ASSERT_EQ(f.view->currentMatch(), 1);

    f.feed("alpha\r\n");
    for (int i = 0; i < 5; ++i)
        f.view->screenChanged();
    EXPECT_TRUE(f.view->redrawQueued());
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.view->redrawQueued());
    EXPECT_EQ(f.view->matches().size(), 4);
    EXPECT_EQ(f.view->currentMatch(), 1);
}

// ---- Drawing

TEST(TerminalViewDrawing, CellColoursFollowStylesReverseVideoFaintAndInvisible) {
    Fixture f;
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
    for (int y = invisible.top(); y <= invisible.bottom(); ++y)
        for (int x = invisible.left(); x <= invisible.right(); ++x)
            ASSERT_EQ(rgbAt(image, {x, y}), p.ansi[2]);
    // Faint text is its colour blended 45 % towards the background.
    EXPECT_EQ(rgbAt(image, f.centre(0, 6)), TerminalPalette::blend(p.ansi[1], p.background, 0.45));

    // Reverse video: the page takes the foreground; an inverse cell reads normally.
    f.feed("ESC[?5h");
    image = f.render();
    EXPECT_EQ(rgbAt(image, QPoint(2, 2)), p.foreground);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.foreground);
    EXPECT_EQ(rgbAt(image, f.corner(0, 4)), p.background);
}

TEST(TerminalViewDrawing, SelectionColoursItsCellsAndTheRestOfInnerLines) {
    Fixture f;
    f.view->resize(int(20 + 80 * f.view->cell().width()) + 1, 300); // the whole grid
    f.feed("first line\r\nsecond\r\nthird line");
    const TerminalPalette p = f.view->palette();
    const int top = int(f.screen().scrollback().size());
    f.view->setSelection(Position{top + 0, 3}, Position{top + 2, 2});
    const QImage image = f.render();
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
    f.view->setSelection(Position{top, 8}, Position{top, 9});
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), 0xFDE68Au); // another match
    EXPECT_EQ(rgbAt(image, f.corner(0, 9)), 0xFB923Cu); // the current (last) one
    EXPECT_EQ(rgbAt(image, f.corner(0, 8)), f.view->palette().selection);
    EXPECT_EQ(rgbAt(image, f.corner(0, 4)), f.view->palette().background);
}

TEST(TerminalViewDrawing, WideCharactersCoverTwoCellsAndBoxCharactersAreShapes) {
    Fixture f;
    const TerminalPalette p = f.view->palette();
    // A wide character on green, then box corners and a line, then a medium shade.
    f.feed("ESC[42m\xE4\xB8\xAD"
           "ESC[0m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90"
           "ESC[31m\xE2\x96\x92");
    ASSERT_EQ(f.screen().lines()[0].cells[0].width, 2);
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.ansi[2]);
    EXPECT_EQ(rgbAt(image, f.corner(0, 1)), p.ansi[2]);

    // The horizontal stroke runs unbroken from the first corner to the last.
    const QSizeF cell = f.view->cell();
    const int y = int(std::round(8 + 0.5 * cell.height()));
    for (int x = int(std::round(10 + 2.5 * cell.width())); x < int(10 + 4.5 * cell.width()); ++x)
        ASSERT_EQ(rgbAt(image, {x, y - 1}) == p.foreground || rgbAt(image, {x, y}) == p.foreground, true)
            << x;
    // Above the corners' strokes stays the page.
    EXPECT_EQ(rgbAt(image, f.corner(0, 2)), p.background);

    // The medium shade is its colour at half strength over the page.
    const QColor shade = QColor::fromRgb(rgbAt(image, f.centre(0, 5)));
    const QColor expected = QColor::fromRgb(TerminalPalette::blend(p.background, p.ansi[1], 0.5));
    EXPECT_NEAR(shade.red(), expected.red(), 2);
    EXPECT_NEAR(shade.green(), expected.green(), 2);
    EXPECT_NEAR(shade.blue(), expected.blue(), 2);
}

TEST(TerminalViewDrawing, DrawBoxKnowsLinesAndBlocksButNotDoubleLines) {
    QImage image(20, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setBrush(Qt::black);
    for (char32_t code :
         {0x2500u, 0x254Bu, 0x2580u, 0x2584u, 0x2588u, 0x258Cu, 0x2590u, 0x2591u, 0x2594u, 0x2595u})
        EXPECT_TRUE(TerminalView::drawBox(code, QRectF(0, 0, 10, 20), painter)) << std::hex << uint32_t(code);
    for (char32_t code : {0x2554u, 0x2550u, 0x2596u, 0x2571u, 0x41u})
        EXPECT_FALSE(TerminalView::drawBox(code, QRectF(0, 0, 10, 20), painter))
            << std::hex << uint32_t(code);

    // The lower half block fills exactly the lower half.
    image.fill(Qt::white);
    TerminalView::drawBox(0x2584, QRectF(0, 0, 10, 20), painter);
    EXPECT_EQ(image.pixel(5, 9) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(5, 10) & 0xFFFFFF, 0x000000u);
    // The left three-eighths block.
    image.fill(Qt::white);
    TerminalView::drawBox(0x258D, QRectF(0, 0, 16, 20), painter);
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(image.pixel(6, 5) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(TerminalViewDrawing, CursorIsABlockWhenFocusedAnOutlineWhenNotAndHiddenWhenAsked) {
    // Too narrow to start a shell, yet focusable; the grid is painted past its edge.
    QWidget window;
    Fixture f;
    f.view->setParent(&window);
    f.view->setGeometry(0, 0, 40, 200);
    window.resize(40, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.view->setFocus();
    ASSERT_TRUE(waitFor([&] { return f.view->hasFocus(); }));

    const TerminalPalette p = f.view->palette();
    const QSize size(300, 200);
    f.feed("ab\r");
    QImage image = f.render(size);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0)), p.cursor);
    EXPECT_EQ(rgbAt(image, f.corner(0, 1)), p.background);

    // Unfocused: an outline; the inside keeps the page colour.
    auto cursorPixels = [&](const QImage& picture) {
        const QRect cellRect(f.corner(0, 0) - QPoint(1, 1), f.view->cell().toSize());
        int count = 0;
        for (int y = cellRect.top(); y <= cellRect.bottom(); ++y)
            for (int x = cellRect.left(); x <= cellRect.right(); ++x)
                count += rgbAt(picture, {x, y}) == p.cursor;
        return count;
    };
    f.view->clearFocus();
    image = f.render(size);
    EXPECT_GT(cursorPixels(image), 4);
    EXPECT_EQ(rgbAt(image, f.corner(0, 0) + QPoint(1, 1)), p.background);

    f.feed("ESC[?25l");
    EXPECT_EQ(cursorPixels(f.render(size)), 0);
}

TEST(TerminalViewDrawing, ScrollIndicatorShowsWhileScrolledBack) {
    Fixture f;
    f.view->resize(400, 400);
    printLines(f.screen(), 1000 + f.screen().rows() - 1);
    ASSERT_EQ(f.screen().scrollback().size(), 1000);
    const QPoint thumb(400 - 4, 10);
    EXPECT_EQ(rgbAt(f.render(), thumb), f.view->palette().background);
    f.view->scrollBy(1000); // to the very top: a thumb of its least height at the top
    const QImage image = f.render();
    EXPECT_NE(rgbAt(image, QPoint(400 - 4, 2)), f.view->palette().background);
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
    f.screen().feed("\x1b]1337;File=inline=1;width=2;height=2;preserveAspectRatio=0:" + png.toBase64() +
                    "\x07");
    ASSERT_EQ(f.screen().images().size(), 1);

    f.render(); // starts decoding
    ASSERT_TRUE(waitFor([&] { return !f.view->picture(f.screen().images()[0]).isNull(); }));
    const QImage image = f.render();
    EXPECT_EQ(rgbAt(image, f.centre(0, 0)), 0xFF0000u);
    EXPECT_EQ(rgbAt(image, f.centre(1, 1)), 0xFF0000u);
    EXPECT_NE(rgbAt(image, f.centre(0, 3)), 0xFF0000u);

    // Undecodable data is skipped.
    TerminalImage broken{99, QByteArray("not a picture"), 0, 0, 1, 1};
    f.view->picture(broken);
    QTest::qWait(50);
    EXPECT_TRUE(f.view->picture(broken).isNull());
}

// ---- Keys

TEST(TerminalViewKeys, KeysBecomeTheBytesOfTheirEncoding) {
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
        Fixture f;
        UserDefaults::standard().setValue(TerminalView::optionAsMetaKey, c.optionAsMeta);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf8(c.text));
        f.written.clear();
        QApplication::sendEvent(f.view.get(), &press);
        EXPECT_EQ(f.written, esc(c.bytes)) << c.key << " " << int(c.modifiers);
    }
    UserDefaults::standard().remove(TerminalView::optionAsMetaKey);
}

TEST(TerminalViewKeys, CursorKeysFollowApplicationModeAndShiftPageScrollsTheMainScreen) {
    Fixture f;
    f.feed("ESC[?1h");
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(f.view.get(), &up);
    EXPECT_EQ(f.written, esc("ESCOA"));

    printLines(f.screen(), 100);
    f.written.clear();
    QKeyEvent pageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::ShiftModifier);
    QApplication::sendEvent(f.view.get(), &pageUp);
    EXPECT_EQ(f.written, QByteArray());
    EXPECT_EQ(f.view->scrollOffset(), f.screen().rows() - 1);

    f.feed("ESC[?1049h");
    f.view->screenChanged();
    QApplication::sendEvent(f.view.get(), &pageUp);
    EXPECT_EQ(f.written, esc("ESC[5;2~"));
}

TEST(TerminalViewKeys, TypingReturnsToTheLiveScreenAndClearsTheSelection) {
    Fixture f;
    printLines(f.screen(), 100);
    f.view->scrollBy(7);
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
    f.view->onTabCommand = [&](TerminalView::TabCommand command) {
        commands.append(command);
        return takes;
    };
    QTest::keyClick(f.view.get(), Qt::Key_Tab, Qt::ControlModifier);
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
    defaults.remove(TerminalView::fontSizeKey);
    QTest::keyClick(f.view.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 13);
    defaults.setValue(TerminalView::fontSizeKey, 8);
    QTest::keyClick(f.view.get(), Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(defaults.storedValue(TerminalView::fontSizeKey).toDouble(), 8);
    defaults.remove(TerminalView::fontSizeKey);
}

TEST(TerminalViewKeys, InputMethodTextIsShownWhileComposedAndTypedWhenCommitted) {
    Fixture f;
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QApplication::sendEvent(f.view.get(), &compose);
    EXPECT_EQ(f.view->marked(), QStringLiteral("ni"));
    EXPECT_EQ(f.written, QByteArray());
    QTest::keyClick(f.view.get(), Qt::Key_A); // the input method's own key while composing
    EXPECT_EQ(f.written, QByteArray());

    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
    QApplication::sendEvent(f.view.get(), &commit);
    EXPECT_TRUE(f.view->marked().isEmpty());
    EXPECT_EQ(f.written, QByteArray("\xE4\xBD\xA0"));

    const QRect cursor =
        static_cast<QWidget*>(f.view.get())->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(cursor.topLeft(), QPointF(10, 8).toPoint());
}

TEST(TerminalViewKeys, FocusChangesAreReportedWhenTheProgramAsks) {
    QWidget window;
    Fixture f;
    f.view->setParent(&window);
    f.view->setGeometry(0, 0, 40, 100); // too narrow to start a shell
    auto* other = new QLineEdit(&window);
    other->setGeometry(0, 120, 40, 20);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return other->hasFocus(); }));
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

TEST(TerminalViewClipboard, PastedFilesBecomeQuotedShellWordsAndTextIsBracketedWhenAsked) {
    Fixture f;
    auto* data = new QMimeData;
    data->setUrls(
        {FileUrl::fromPath("/tmp/a b"), FileUrl::fromPath("/tmp/it's"), FileUrl::fromPath("/tmp/\xff\x41")});
    QGuiApplication::clipboard()->setMimeData(data);
    f.view->paste();
    EXPECT_EQ(f.written, QByteArray("'/tmp/a b' '/tmp/it'\\''s' '/tmp/\xff\x41' "));

    f.written.clear();
    f.feed("ESC[?2004h");
    QGuiApplication::clipboard()->setText(QStringLiteral("echo 1\necho 2"));
    f.view->scrollBy(3);
    f.view->paste();
    EXPECT_EQ(f.written, esc("ESC[200~echo 1\recho 2ESC[201~"));

    f.written.clear();
    QGuiApplication::clipboard()->clear();
    f.view->paste();
    EXPECT_EQ(f.written, QByteArray());
}

TEST(TerminalViewClipboard, ContextMenuOffersLinksCopyOnlyWithASelectionAndTheOwnersItems) {
    Fixture f;
    f.feed("see https://example.org/page now");
    QAction extra(QStringLiteral("Extra"));
    f.view->extraMenuItems = [&extra] { return QList<QAction*>{&extra}; };

    std::unique_ptr<QMenu> menu(f.view->menuFor(f.point(0, 8)));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Open Link", "Copy Link", "-", "Copy", "Paste", "Select All", "-", "Clear",
                                   "Find…", "-", "Use Alt as Meta Key", "-", "Extra"}));
    EXPECT_FALSE(menu->actions()[3]->isEnabled());
    EXPECT_EQ(menu->actions()[0]->data().toUrl(), QUrl(QStringLiteral("https://example.org/page")));

    std::unique_ptr<QMenu> plain(f.view->menuFor(f.point(0, 1)));
    EXPECT_EQ(plain->actions()[0]->text(), QStringLiteral("Copy"));
    f.view->selectAll();
    std::unique_ptr<QMenu> selected(f.view->menuFor(f.point(0, 1)));
    EXPECT_TRUE(selected->actions()[0]->isEnabled());
}

// ---- Mouse

TEST(TerminalViewMouse, PositionsClampToTheGridAndAllowTheEndColumn) {
    Fixture f;
    const int first = int(f.screen().scrollback().size());
    EXPECT_EQ(f.view->position({2, 9}, true), (Position{first, 0}));
    const QSizeF cell = f.view->cell();
    EXPECT_EQ(f.view->position({10 + 200 * cell.width(), 8 + 1.5 * cell.height()}, true),
              (Position{first + 1, f.screen().columns()}));
    EXPECT_EQ(f.view->position({2, 2}, false).column, -2);
    EXPECT_EQ(f.view->position({20, 1000}, true).line, first + f.screen().rows() - 1);
}

TEST(TerminalViewMouse, DoubleClickSelectsAWordTripleClickTheLine) {
    Fixture f;
    f.feed("ls /usr/local/bin-path now");
    struct Case {
        int column;
        int clicks;
        qint64 from;
        qint64 to; // exclusive
    } cases[] = {
        {8, 2, 3, 22},   // slash, hyphen and full stop are word characters
        {2, 2, 2, 3},    // a space selects itself
        {85, 2, 79, 80}, // past the end of the line: its last cell
        {5, 3, 0, -1},   // the whole line, to column 0 of the next
    };
    for (const Case& c : cases) {
        QTest::qWait(QApplication::doubleClickInterval() + 20);
        for (int i = 0; i < c.clicks; ++i)
            f.click(f.point(0, c.column));
        ASSERT_TRUE(f.view->anchor() && f.view->head());
        if (c.to < 0) {
            EXPECT_EQ(*f.view->anchor(), (Position{0, 0}));
            EXPECT_EQ(*f.view->head(), (Position{1, 0}));
        } else {
            EXPECT_EQ(*f.view->anchor(), (Position{0, c.from})) << c.column;
            EXPECT_EQ(*f.view->head(), (Position{0, c.to})) << c.column;
        }
    }
}

TEST(TerminalViewMouse, ClicksAndDragsSelectShiftExtendsAndABareClickLeavesNothing) {
    Fixture f;
    f.feed("hello world");
    f.click(f.point(0, 3));
    EXPECT_FALSE(f.view->anchor());

    f.mouse(QEvent::MouseButtonPress, f.point(0, 1));
    f.mouse(QEvent::MouseMove, f.point(0, 5));
    f.mouse(QEvent::MouseButtonRelease, f.point(0, 5));
    EXPECT_EQ(f.view->selectedText(), QStringLiteral("ello"));

    QTest::qWait(QApplication::doubleClickInterval() + 20);
    f.click(f.point(0, 8), Qt::ShiftModifier);
    EXPECT_EQ(f.view->selectedText(), QStringLiteral("ello wo"));
}

TEST(TerminalViewMouse, DraggingAboveTheViewScrollsBackOneLinePerEvent) {
    Fixture f;
    printLines(f.screen(), 100);
    f.mouse(QEvent::MouseButtonPress, f.point(5, 2));
    f.mouse(QEvent::MouseMove, QPointF(20, -5));
    f.mouse(QEvent::MouseMove, QPointF(20, -9));
    EXPECT_EQ(f.view->scrollOffset(), 2);
    f.mouse(QEvent::MouseMove, QPointF(20, 400));
    EXPECT_EQ(f.view->scrollOffset(), 1);
    f.mouse(QEvent::MouseButtonRelease, QPointF(20, 400));
    EXPECT_TRUE(f.view->selectedText());
}

TEST(TerminalViewMouse, ReportsGoToTheProgramUnlessAltIsHeld) {
    Fixture f;
    f.feed("ESC[?1002hESC[?1006h");
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0));
    f.mouse(QEvent::MouseMove, f.point(2, 3));
    f.mouse(QEvent::MouseButtonRelease, f.point(2, 3));
    EXPECT_EQ(f.written, esc("ESC[<0;1;1MESC[<32;4;3MESC[<0;4;3m"));
    EXPECT_FALSE(f.view->anchor());

    f.written.clear();
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0), Qt::RightButton);
    EXPECT_EQ(f.written, esc("ESC[<2;1;1MESC[<2;1;1m"));

    f.written.clear();
    f.mouse(QEvent::MouseButtonPress, f.point(0, 1), Qt::LeftButton, Qt::AltModifier);
    f.mouse(QEvent::MouseMove, f.point(0, 4), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(f.written, QByteArray());
    EXPECT_TRUE(f.view->anchor());
}

TEST(TerminalViewMouse, WheelLinesCarryTrackpadFractionsAndRoundWheelSteps) {
    double carry = 0;
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 0);
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 0);
    EXPECT_EQ(TerminalView::wheelLines(0.4 * 16, true, 16, carry), 1);
    EXPECT_NEAR(carry, 0.2, 1e-9);
    struct Case {
        double delta;
        qint64 lines;
    } cases[] = {{0, 0}, {0.3, 1}, {-0.2, -1}, {2.5, 3}, {-2.5, -3}, {25, 25}};
    for (const Case& c : cases) {
        double unused = 0;
        EXPECT_EQ(TerminalView::wheelLines(c.delta, false, 16, unused), c.lines) << c.delta;
    }
}

TEST(TerminalViewMouse, WheelScrollsTheScrollbackOrSendsArrowsOnTheAlternateScreen) {
    Fixture f;
    printLines(f.screen(), 100);
    auto wheel = [&](int angle) {
        QWheelEvent event(f.point(1, 1), f.view->mapToGlobal(f.point(1, 1)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.get(), &event);
    };
    wheel(120); // one notch: three lines
    EXPECT_EQ(f.view->scrollOffset(), 3);
    wheel(-120);
    EXPECT_EQ(f.view->scrollOffset(), 0);

    f.feed("ESC[?1049h");
    f.view->screenChanged();
    wheel(1000); // 25 lines, sent as ten Ups
    EXPECT_EQ(f.written, esc("ESC[A").repeated(10));
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

// ---- Find

TEST(TerminalViewFind, SearchStepsAndKeepsItsPlaceAsOutputArrives) {
    Fixture f;
    f.feed("a Find-Me\r\nb FIND-ME\r\nc find-me\r\n");
    f.view->search(QStringLiteral("find-me"), false);
    EXPECT_EQ(f.view->matches().size(), 3);
    EXPECT_EQ(f.view->currentMatch(), 2);
    f.view->step(1);
    EXPECT_EQ(f.view->currentMatch(), 0);
    f.view->step(-1);
    EXPECT_EQ(f.view->currentMatch(), 2);
    f.view->step(-1);
    f.view->search(QStringLiteral("find-me"), true);
    EXPECT_EQ(f.view->currentMatch(), 1);

    // The current occurrence disappears: the newest becomes current.
    f.feed("ESC[2;1HESC[2K");
    f.view->search(QStringLiteral("find-me"), true);
    EXPECT_EQ(f.view->matches().size(), 2);
    EXPECT_EQ(f.view->currentMatch(), 1);

    f.view->search(QString(), false);
    EXPECT_EQ(f.view->currentMatch(), -1);
    f.view->step(1); // beeps, changes nothing
    EXPECT_EQ(f.view->currentMatch(), -1);
}

TEST(TerminalViewFind, ShowFindTakesAShortOneLineSelectionAndCloseFindForgetsTheMatches) {
    Fixture f;
    f.feed("twelve chars and more\r\nsecond line");
    const int top = int(f.screen().scrollback().size());
    f.view->setSelection(Position{top, 0}, Position{top, 12});
    f.view->showFind();
    ASSERT_TRUE(f.view->isFindShown());
    EXPECT_EQ(f.view->findBar()->field()->text(), QStringLiteral("twelve chars"));
    EXPECT_EQ(f.view->matches().size(), 1);
    EXPECT_EQ(f.view->findBar()->count()->text(), QStringLiteral("1 of 1"));
    EXPECT_EQ(f.view->findBar()->geometry(), QRect(400 - 10 - 300, 6, 300, f.view->findBar()->height()));

    // Two lines: the field keeps its text.
    f.view->setSelection(Position{top, 3}, Position{top + 1, 2});
    f.view->showFind();
    EXPECT_EQ(f.view->findBar()->field()->text(), QStringLiteral("twelve chars"));

    f.view->closeFind();
    EXPECT_FALSE(f.view->isFindShown());
    EXPECT_TRUE(f.view->matches().isEmpty());
    EXPECT_EQ(f.view->currentMatch(), -1);
}

TEST(TerminalViewFind, TheBarsFieldSearchesStepsAndCloses) {
    Fixture f;
    f.feed("xx yy xx yy xx");
    f.view->showFind();
    TerminalFindBar* bar = f.view->findBar();
    QTest::keyClicks(bar->field(), QStringLiteral("xx"));
    EXPECT_EQ(bar->count()->text(), QStringLiteral("3 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(bar->count()->text(), QStringLiteral("1 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->count()->text(), QStringLiteral("3 of 3"));
    bar->previousButton()->click();
    EXPECT_EQ(f.view->currentMatch(), 1);
    QTest::keyClicks(bar->field(), QStringLiteral("z"));
    EXPECT_EQ(bar->count()->text(), QStringLiteral("None"));
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(f.view->isFindShown());

    EXPECT_EQ(TerminalFindBar::countText(0, -1, true), QString());
    EXPECT_EQ(TerminalFindBar::countText(12, 2, false), QStringLiteral("3 of 12"));
}

TEST(TerminalViewFind, RevealCentresAMatchOutsideTheVisibleLines) {
    Fixture f;
    QByteArray out;
    for (int i = 0; i < 1000 + f.screen().rows() - 1; ++i)
        out +=
            "row " + QByteArray::number(i) + (i == 500 ? " needle" : "") + (i == 10 ? " pin" : "") + "\r\n";
    f.screen().feed(out);
    ASSERT_EQ(f.screen().scrollback().size(), 1000);
    const int rows = f.screen().rows();

    f.view->search(QStringLiteral("needle"), false);
    EXPECT_EQ(1000 - f.view->scrollOffset(), 500 - rows / 2);
    f.view->search(QStringLiteral("pin"), false);
    EXPECT_EQ(f.view->scrollOffset(), 1000); // limited to the very top
    // A match already visible does not move the view.
    f.view->scrollBy(-1000);
    f.view->search(QStringLiteral("row 1020"), false);
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

// ---- Links

TEST(TerminalViewLinks, DetectorFindsWebAndMailAddressesOnly) {
    struct Case {
        const char* text;
        const char* url; // empty: none of the allowed kinds
    } cases[] = {
        {"go to https://example.org/a?b=1.", "https://example.org/a?b=1"},
        {"(see http://x.io/wiki/A_(b))", "http://x.io/wiki/A_(b)"},
        {"visit example.com/docs today", "http://example.com/docs"},
        {"www.kestrove.test", "http://www.kestrove.test"},
        {"mail me@example.net", "mailto:me@example.net"},
        {"ftp://files.example.org/x", "ftp://files.example.org/x"},
        {"open file:///tmp/x.com now", ""},
        {"notes.txt and a.b", ""},
    };
    for (const Case& c : cases) {
        QString found;
        for (const TerminalView::DetectedLink& link : TerminalView::detectLinks(QString::fromUtf8(c.text)))
            if (QStringList{"http", "https", "ftp", "mailto"}.contains(link.url.scheme()))
                found = link.url.toString();
        EXPECT_EQ(found, QString::fromUtf8(c.url)) << c.text;
    }
}

TEST(TerminalViewLinks, LinkAtFindsHyperlinksAndAddressesAcrossWraps) {
    Fixture f;
    f.screen().resize(20, 6);
    f.feed("ESC]8;;file:///etc/hostsESC\\hostsESC]8;;ESC\\ plain\r\n"
           "look: https://example.org/long/path\r\n"
           "mail a@example.net");
    const int top = int(f.screen().scrollback().size());
    struct Case {
        Position at;
        const char* url;
    } cases[] = {
        {{top, 0}, "file:///etc/hosts"},
        {{top, 4}, "file:///etc/hosts"},
        {{top, 7}, ""},
        {{top + 1, 7}, "https://example.org/long/path"}, // before the wrap
        {{top + 2, 3}, "https://example.org/long/path"}, // after it
        {{top + 2, 18}, ""},                             // blanks after the text
        {{top + 3, 6}, "mailto:a@example.net"},
        {{-1, 0}, ""},
        {{top + 6, 0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.view->linkAt(c.at).value_or(QUrl()).toString(), QString::fromUtf8(c.url))
            << c.at.line << "," << c.at.column;
}

TEST(TerminalViewLinks, CtrlClickOpensTheLinkUnderThePointer) {
    Fixture f;
    QList<QUrl> opened;
    TerminalView::openerForTesting = [&opened](const QUrl& url) { opened.append(url); };
    f.feed("see https://example.org/x here");
    f.click(f.point(0, 2), Qt::ControlModifier);
    f.click(f.point(0, 8), Qt::ControlModifier);
    f.click(f.point(0, 9)); // without Ctrl: a click
    TerminalView::openerForTesting = nullptr;
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))}));
}

// ---- The session's life (a real login shell)

TEST(TerminalViewSession, StartNowStartsOnceAtTheViewsSize) {
    TerminalView view;
    view.resize(500, 400);
    view.startNow();
    ASSERT_TRUE(view.session().hasStarted());
    const QSize expected = TerminalView::startSize(view.size(), view.cell());
    EXPECT_EQ(QSize(view.screen().columns(), view.screen().rows()), expected);

    view.resize(300, 200);
    view.startNow(); // started already: nothing changes
    EXPECT_EQ(QSize(view.screen().columns(), view.screen().rows()), expected);
}

TEST(TerminalViewSession, SizeChangesWhileSettlingStartTheShellOnceAtTheLastSize) {
    QWidget window;
    auto* view = new TerminalView(&window);
    window.resize(700, 500);
    view->setGeometry(0, 0, 300, 200);
    window.show();
    view->resize(400, 300);
    view->resize(600, 400);
    EXPECT_TRUE(view->startQueued());
    EXPECT_FALSE(view->session().hasStarted());
    ASSERT_TRUE(waitFor([&] { return view->session().hasStarted(); }));
    const std::optional<QSize> grid = TerminalView::gridSize(QSizeF(600, 400), view->cell());
    EXPECT_EQ(QSize(view->screen().columns(), view->screen().rows()), *grid);

    // Later size changes resize the running shell.
    view->resize(500, 300);
    const std::optional<QSize> smaller = TerminalView::gridSize(QSizeF(500, 300), view->cell());
    EXPECT_EQ(QSize(view->screen().columns(), view->screen().rows()), *smaller);
}

TEST(TerminalViewSession, LeavingEveryWindowForASecondClosesTheShellMovingDoesNot) {
    QWidget first;
    QWidget second;
    auto* view = new TerminalView(&first);
    first.resize(500, 300);
    view->setGeometry(0, 0, 500, 300);
    first.show();
    second.resize(500, 300);
    second.show();
    ASSERT_TRUE(waitFor([&] { return view->session().pty() != nullptr; }));

    view->setParent(nullptr);
    QTest::qWait(300);
    view->setParent(&second);
    view->show();
    QTest::qWait(1200);
    EXPECT_NE(view->session().pty(), nullptr);

    view->setParent(nullptr);
    ASSERT_TRUE(waitFor([&] { return view->session().pty() == nullptr; }, 5000));
    delete view;
}

TEST(TerminalViewSession, ClosingTheWindowClosesTheShell) {
    QWidget window;
    auto* view = new TerminalView(&window);
    window.resize(500, 300);
    view->setGeometry(0, 0, 500, 300);
    window.show();
    ASSERT_TRUE(waitFor([&] { return view->session().pty() != nullptr; }));
    window.close();
    ASSERT_TRUE(waitFor([&] { return view->session().pty() == nullptr; }, 5000));
}

TEST(TerminalViewSession, AfterTheShellEndsOnlyReturnStartsANewOne) {
    TerminalView view;
    view.resize(500, 300);
    view.startNow();
    ASSERT_TRUE(view.session().hasStarted());
    view.type("exit\r");
    ASSERT_TRUE(waitFor([&] { return view.session().hasExited(); }));

    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_TRUE(view.session().hasExited());
    EXPECT_EQ(view.session().pty(), nullptr);

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_FALSE(view.session().hasExited());
    EXPECT_NE(view.session().pty(), nullptr);
    EXPECT_TRUE(view.screen().scrollback().isEmpty());
}
