/*
 * Drives a terminal screen through its public calls, mostly by printing short strings, and checks
 * the text, cell widths, wrap flags, cursor and scrollback that result. The print helper splits a
 * string into put and control calls, while a probe sets modes and margins directly or reads state
 * such as the pending wrap. Rows and columns count from 0, and moveTo takes the row first. Tests
 * share no screen, but order matters inside one: later steps build on the rows, cursor and
 * scrollback that earlier steps left.
 */
#include "FileCore/Terminal/TerminalScreen.h"
#include "TerminalScreenProbe.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Prints text scalar by scalar; C0 controls go to `control`.
void print(TerminalScreen& s, const QString& text) {
    // Going through UCS-4 turns a surrogate pair into one scalar, so an emoji reaches put in a
    // single call.
    for (uint u : text.toUcs4()) {
        if (u < 0x20 || u == 0x7F)
            s.control(uint8_t(u));
        else
            s.put(char32_t(u));
    }
}

// The text comes back without trailing spaces, so a comparison with it cannot tell a blank cell
// from a missing one at the end of a row; tests that care look at the cells.
QString row(const TerminalScreen& s, int y) {
    return s.lines().at(y).text();
}

const TerminalCell& at(const TerminalScreen& s, int y, int x) {
    return s.lines().at(y).cells.at(x);
}

// Without a length, fromUcs4 reads up to the terminating zero, so the literal cannot contain
// U+0000.
QString u32(const char32_t* text) {
    return QString::fromUcs4(text);
}

TerminalStyle background(TerminalColor color) {
    TerminalStyle style;
    style.background = color;
    return style;
}

} // namespace

// MARK: - State and printing

TEST(TerminalScreen, StartsBlankWithSizeAtLeastTwoByOne) {
    // Both sizes are raised to the minimum: 1 column becomes 2, the room one wide character takes,
    // and 0 rows become 1.
    TerminalScreen tiny(1, 0);
    EXPECT_EQ(tiny.columns(), 2);
    EXPECT_EQ(tiny.rows(), 1);
    ASSERT_EQ(tiny.lines().size(), 1);
    EXPECT_EQ(tiny.lines().at(0).cells.size(), 2);

    TerminalScreen s(20, 3);
    TerminalScreenProbe p{s};
    EXPECT_EQ(p.scrollBottom(), 2);
    EXPECT_EQ(p.tabStops(), TerminalScreen::defaultTabs(20));
    // Stops fall on the multiples of 8 except column 0. With 17 columns the last index is 16, so
    // the list ends exactly on a stop.
    EXPECT_EQ(TerminalScreen::defaultTabs(17),
              QList<bool>({false, false, false, false, false, false, false, false, true, false, false, false,
                           false, false, false, false, true}));
    EXPECT_EQ(s.lines().at(2), TerminalLine(QList<TerminalCell>(20, TerminalCell()), false));
    // The list starts with one entry, so index 0, the link value of a default style, already
    // exists.
    EXPECT_EQ(s.links(), QStringList{QString()});
    EXPECT_EQ(s.firstAbsoluteLine(), 0);
    EXPECT_EQ(s.totalLines(), 3);
}

TEST(TerminalScreen, WrapsAtTheRightMarginOnTheNextLetter) {
    struct Case {
        const char* between;
        int row;
        int column;
        bool wrapped;
    };
    // After 80 letters: nothing, CR, BS (each cancels the pending wrap).
    const Case cases[] = {{"", 1, 1, true}, {"\r", 0, 1, false}, {"\b", 0, 79, false}};
    for (const Case& c : cases) {
        TerminalScreen s(80, 24);
        // Exactly 80 letters fill the row without moving to the next: the cursor stays on column
        // 79 and only the pending wrap records that the row is full.
        print(s, QString(80, u'a'));
        EXPECT_EQ(s.cursorX(), 79);
        EXPECT_TRUE(TerminalScreenProbe{s}.pendingWrap());
        print(s, QString::fromLatin1(c.between) + "b");
        EXPECT_EQ(s.cursorY(), c.row) << c.between;
        EXPECT_EQ(s.cursorX(), c.column) << c.between;
        EXPECT_EQ(s.lines().at(0).wrapped, c.wrapped) << c.between;
        // The cursor rests one column past the letter just printed. After the backspace, for
        // example, it went from 79 to 78, "b" replaced the letter there and the cursor came back
        // to 79.
        EXPECT_EQ(at(s, c.row, c.column - 1).character, "b") << c.between;
    }
}

TEST(TerminalScreen, WithoutAutoWrapTheLastColumnIsOverwritten) {
    TerminalScreen s(80, 24);
    TerminalScreenProbe{s}.autoWrap() = false;
    // Both extra letters land on column 79: "b" replaces the last "a", then "c" replaces "b".
    print(s, QString(80, u'a') + "bc");
    EXPECT_EQ(s.cursorY(), 0);
    EXPECT_EQ(s.cursorX(), 79);
    EXPECT_EQ(at(s, 0, 79).character, "c");
    EXPECT_FALSE(s.lines().at(0).wrapped);
    EXPECT_FALSE(TerminalScreenProbe{s}.pendingWrap());
}

TEST(TerminalScreen, WideCharacterInTheLastColumn) {
    const QString wide = u32(U"\u4E00");
    for (bool autoWrap : {true, false}) {
        TerminalScreen s(10, 3);
        TerminalScreenProbe{s}.autoWrap() = autoWrap;
        // Nine letters leave one free column, too little for a character of width 2.
        print(s, QString(9, u'a') + wide);
        if (autoWrap) {
            // The column that could not hold the character stays a default blank, and the row
            // counts as wrapped, so its text runs on into row 1.
            EXPECT_EQ(at(s, 0, 9), TerminalCell());
            EXPECT_TRUE(s.lines().at(0).wrapped);
            EXPECT_EQ(at(s, 1, 0).character, wide);
            EXPECT_EQ(at(s, 1, 0).width, 2);
            EXPECT_EQ(at(s, 1, 1).width, 0);
            EXPECT_EQ(s.cursorY(), 1);
            EXPECT_EQ(s.cursorX(), 2);
        } else {
            // With no next row to go to, the character is moved back to columns 8 and 9 and
            // replaces the ninth letter.
            EXPECT_EQ(row(s, 0), QString(8, u'a') + wide);
            EXPECT_EQ(at(s, 0, 8).width, 2);
            EXPECT_EQ(at(s, 0, 9).width, 0);
            EXPECT_EQ(s.cursorY(), 0);
            EXPECT_EQ(s.cursorX(), 9);
            EXPECT_EQ(TerminalScreenProbe{s}.pendingWrap(), false);
        }
    }
}

TEST(TerminalScreen, WideCharacterWrappingOverTheHalfOfAnotherKeepsCellsWhole) {
    // A wide character sits in the last two columns; the cursor is moved onto
    // its continuation and another wide character is printed there.
    TerminalScreen s(10, 3);
    const QString wide = u32(U"\u4E00");
    print(s, QString(8, u'a') + wide);
    s.moveTo(0, 9);
    // Only column 9 is left, so the character wraps to row 1. Blanking column 9 alone would leave
    // a first half without its continuation in column 8, so both cells must end up blank.
    print(s, wide);
    EXPECT_EQ(at(s, 0, 8), TerminalCell());
    EXPECT_EQ(at(s, 0, 9), TerminalCell());
    EXPECT_EQ(at(s, 1, 0).width, 2);
}

TEST(TerminalScreen, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    const QString wide = u32(U"\u4E00");
    struct Case {
        int column;
        QString expected;
    };
    // Printing on column 0 blanks the continuation in column 1, giving "x b"; printing on column 1
    // blanks the first half in column 0, giving " xb".
    const Case cases[] = {{0, "x b"}, {1, " xb"}};
    for (const Case& c : cases) {
        TerminalScreen s(10, 2);
        TerminalStyle red;
        red.foreground = TerminalColor::indexed(1);
        TerminalScreenProbe{s}.style() = red;
        print(s, wide + "b");
        // Back to the default style before "x" is printed, so any red left in the first two cells
        // can only come from the wide character.
        TerminalScreenProbe{s}.style() = TerminalStyle();
        s.moveTo(0, c.column);
        print(s, "x");
        EXPECT_EQ(row(s, 0), c.expected);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(at(s, 0, x).width, 1);
        // For a printed column of 0 or 1, 1 - column is the other half.
        EXPECT_EQ(at(s, 0, 1 - c.column).style, red) << "the blanked half keeps its own style";
    }
}

TEST(TerminalScreen, CombiningMarksJoinThePreviousCell) {
    TerminalScreen s(10, 2);
    print(s, u32(U"\u0301")); // nothing to join at column 0
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(row(s, 0), QString());

    print(s, u32(U"e\u0301x"));
    EXPECT_EQ(at(s, 0, 0).character, u32(U"e\u0301"));
    EXPECT_EQ(at(s, 0, 1).character, "x");
    EXPECT_EQ(s.cursorX(), 2);
    EXPECT_EQ(TerminalScreenProbe{s}.lastPrinted(), U'x');

    // With a pending wrap, the mark joins the letter in the last column.
    print(s, "\r" + QString(10, u'a') + u32(U"\u0308"));
    // The cursor already stands on column 9 here, so the mark must join the cell under it, not the
    // one to its left. The pending wrap survives, and the next letter still goes to the next row.
    EXPECT_EQ(at(s, 0, 9).character, u32(U"a\u0308"));
    EXPECT_TRUE(TerminalScreenProbe{s}.pendingWrap());

    // A mark after a wide character joins its first cell.
    print(s, u32(U"\r\u4E00\u0301"));
    // The cell left of the cursor is the continuation in column 1, so joining has to step back
    // once more to reach the character in column 0.
    EXPECT_EQ(at(s, 0, 0).character, u32(U"\u4E00\u0301"));
    EXPECT_EQ(at(s, 0, 1).width, 0);
}

TEST(TerminalScreen, EmojiSequencesShareOneCell) {
    TerminalScreen s(10, 2);
    // Regional indicators join in pairs. The first two share the cell at column 0; the third finds
    // a complete pair and starts its own cell at column 2, which leaves the cursor at 2 + 2 = 4.
    print(s, u32(U"\U0001F1E9\U0001F1EA\U0001F1EB"));
    EXPECT_EQ(at(s, 0, 0).character, u32(U"\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(at(s, 0, 0).width, 2);
    EXPECT_EQ(at(s, 0, 2).character, u32(U"\U0001F1EB"));
    EXPECT_EQ(s.cursorX(), 4);

    // The zero-width joiner attaches to the first emoji and also pulls the following one into the
    // same cell, so three scalars advance the cursor by only 2 columns.
    print(s, u32(U"\r\U0001F468\u200D\U0001F4BB"));
    EXPECT_EQ(at(s, 0, 0).character, u32(U"\U0001F468\u200D\U0001F4BB"));
    EXPECT_EQ(at(s, 0, 1).width, 0);
    EXPECT_EQ(s.cursorX(), 2);

    // A skin tone (width 0) joins; a variation selector too.
    print(s, u32(U"\r\U0001F44D\U0001F3FD\u2764\uFE0F"));
    EXPECT_EQ(at(s, 0, 0).character, u32(U"\U0001F44D\U0001F3FD"));
    EXPECT_EQ(at(s, 0, 2).character, u32(U"\u2764\uFE0F"));
}

TEST(TerminalScreen, LineDrawingSetTranslatesOnlyWhenInvoked) {
    TerminalScreen s(10, 2);
    TerminalScreenProbe p{s};
    p.lineDrawing()[0] = true;
    // With the line drawing set in slot 0, "q", "x" and "a" are translated while "_" stays as it
    // is. The last printed character is remembered after translation, not as the byte received.
    print(s, "qx_a");
    EXPECT_EQ(row(s, 0), u32(U"\u2500\u2502_\u2592"));
    EXPECT_EQ(p.lastPrinted(), U'\u2592');
    // SO selects slot 1, where line drawing is off, so the first "q" stays a letter; SI selects
    // slot 0 again and the second becomes a line.
    print(s, "\r\x0eq\x0fq"); // SO invokes G1, still the normal set
    EXPECT_EQ(row(s, 0).left(2), u32(U"q\u2500"));
}

TEST(TerminalScreen, InsertModeShiftsTheRestOfTheLine) {
    TerminalScreen s(6, 2);
    print(s, "abcdef\r");
    TerminalScreenProbe{s}.insertMode() = true;
    // Inserting "x" turns the row into "xabcde" and "f" drops off the right edge. The wide
    // character then shifts by 2 columns, so "d" and "e" drop off as well.
    print(s, u32(U"x\u4E00"));
    EXPECT_EQ(row(s, 0), u32(U"x\u4E00abc"));
    EXPECT_EQ(s.cursorX(), 3);
}

TEST(TerminalScreen, LineFeedScrollsOnlyAtTheBottomMargin) {
    TerminalScreen s(10, 5);
    TerminalScreenProbe p{s};
    // Five rows need only four line feeds; one more would scroll the screen before the margins are
    // set.
    print(s, "0\r\n1\r\n2\r\n3\r\n4");
    p.scrollTop() = 1;
    p.scrollBottom() = 3;
    s.moveTo(3, 0);
    // On the bottom margin, row 3, the feed drops "1" from the top of the region and leaves a
    // blank row 3. Rows 0 and 4 lie outside and stay. The dropped line is not counted as scrolled
    // off, because the region does not start at row 0.
    s.control('\n');
    EXPECT_EQ(s.visibleText(), "0\n2\n3\n\n4");
    EXPECT_EQ(s.scrolledOffTotal(), 0);

    s.moveTo(4, 0);
    s.control('\n'); // below the region: stays on the last row
    EXPECT_EQ(s.cursorY(), 4);
    EXPECT_EQ(s.visibleText(), "0\n2\n3\n\n4");

    s.moveTo(1, 0);
    s.reverseIndex(); // at the top margin: scrolls the region down
    EXPECT_EQ(s.visibleText(), "0\n\n2\n3\n4");
    s.moveTo(0, 5);
    // Row 0 is above the region, so reverse index neither scrolls nor moves the cursor past the
    // top.
    s.reverseIndex();
    EXPECT_EQ(s.cursorY(), 0);
}

TEST(TerminalScreen, NewLineModeAlsoReturnsTheCarriage) {
    TerminalScreen s(10, 3);
    print(s, "ab\n");
    EXPECT_EQ(s.cursorX(), 2);
    TerminalScreenProbe{s}.newLineMode() = true;
    // A vertical tab acts as a line feed here, and with the mode on it also returns to column 0.
    // Without the mode, the feed above kept column 2.
    print(s, "ab\x0b");
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(s.cursorY(), 2);
}

TEST(TerminalScreen, BellOnlyCounts) {
    TerminalScreen s(10, 3);
    print(s, "ab");
    s.control(0x07);
    s.control(0x07);
    EXPECT_EQ(s.bellCount(), 2);
    EXPECT_EQ(s.cursorX(), 2);
    EXPECT_EQ(row(s, 0), "ab");
    // These controls have no effect on the cursor; passing them to control must not print or move
    // anything.
    for (uint8_t ignored : {0x00, 0x05, 0x10, 0x1C, 0x7F})
        s.control(ignored);
    EXPECT_EQ(s.cursorX(), 2);
}

TEST(TerminalScreen, TabsMoveBetweenStops) {
    struct Case {
        int from;
        bool back;
        int count;
        int to;
    };
    // Stops are at 8, 16 and so on up to 72. Past the last stop a tab goes to column 79, and a
    // back tab ends at column 0. A stop under the cursor does not count, so 16 goes back to 8. A
    // count of 0 acts as 1: from 5 to 8.
    const Case cases[] = {
        {75, false, 1, 79}, {0, false, 1, 8},   {8, false, 1, 16}, {0, false, 3, 24},
        {79, false, 1, 79}, {78, false, 1, 79}, {3, true, 1, 0},   {17, true, 1, 16},
        {17, true, 2, 8},   {16, true, 1, 8},   {0, true, 1, 0},   {5, false, 0, 8},
    };
    for (const Case& c : cases) {
        TerminalScreen s(80, 2);
        s.moveTo(0, c.from);
        c.back ? s.backTab(c.count) : s.tab(c.count);
        EXPECT_EQ(s.cursorX(), c.to) << c.from << (c.back ? " back " : " ") << c.count;
    }
    // A cleared stop is skipped.
    TerminalScreen s(80, 2);
    TerminalScreenProbe{s}.tabStops()[8] = false;
    s.tab(1);
    EXPECT_EQ(s.cursorX(), 16);
}

TEST(TerminalScreen, MoveToClampsAndFollowsOriginMode) {
    TerminalScreen s(10, 10);
    TerminalScreenProbe p{s};
    // The row is clamped from 20 to 9 and the column from -3 to 0.
    s.moveTo(20, -3);
    EXPECT_EQ(s.cursorY(), 9);
    EXPECT_EQ(s.cursorX(), 0);
    p.scrollTop() = 2;
    p.scrollBottom() = 5;
    p.originMode() = true;
    // In origin mode rows count from the top margin, so row 0 becomes 2. Columns ignore the
    // margins and are clamped to the screen width, 20 to 9.
    s.moveTo(0, 20);
    EXPECT_EQ(s.cursorY(), 2);
    EXPECT_EQ(s.cursorX(), 9);
    // 2 + 7 would be row 9, but origin mode stops the cursor at the bottom margin, row 5.
    s.moveTo(7, 0);
    EXPECT_EQ(s.cursorY(), 5);
}

TEST(TerminalScreen, SavedCursorIsKeptPerScreen) {
    TerminalScreen s(10, 5);
    TerminalScreenProbe p{s};
    TerminalStyle bold;
    bold.flags = TerminalStyle::Flags::bold;
    p.style() = bold;
    p.lineDrawing()[1] = true;
    s.moveTo(2, 3);
    s.saveCursor();
    s.setAlternate(true);
    s.moveTo(4, 4);
    p.style() = TerminalStyle();
    // Saving on the alternate screen fills that screen's own slot. If the two shared one, the
    // restore on the main screen below would return to row 4 with the default style instead of row
    // 2 with bold.
    s.saveCursor();
    s.restoreCursor();
    EXPECT_EQ(s.cursorY(), 4);
    s.setAlternate(false);
    s.restoreCursor();
    EXPECT_EQ(s.cursorY(), 2);
    EXPECT_EQ(s.cursorX(), 3);
    EXPECT_EQ(p.style(), bold);
    EXPECT_TRUE(p.lineDrawing()[1]);

    // A saved position beyond a smaller screen is clamped on restore.
    p.savedMain().x = 40;
    p.savedMain().y = 40;
    s.restoreCursor();
    EXPECT_EQ(s.cursorX(), 9);
    EXPECT_EQ(s.cursorY(), 4);
}

// MARK: - Scrolling and the scrollback

TEST(TerminalScreen, ScrollbackGrowsPastTheLimitThenIsCutInOneStep) {
    TerminalScreen s(10, 2);
    // The cursor must stand on the bottom row, so that every line feed pushes one line into the
    // scrollback.
    s.moveTo(1, 0);
    for (int i = 0; i < 5256; ++i)
        s.control('\n');
    EXPECT_EQ(s.scrollback().size(), 5256);
    s.control('\n');
    EXPECT_EQ(s.scrollback().size(), 5000);
    EXPECT_EQ(s.scrolledOffTotal(), 5257);
    // The total counts every line that left the screen, including those cut: 5257 - 5000 kept
    // lines makes 257 the number of the oldest one.
    EXPECT_EQ(s.firstAbsoluteLine(), 257);

    s.setScrollbackLimit(-5); // counts as 0
    s.control('\n');
    EXPECT_EQ(s.scrollback().size(), 0);
}

TEST(TerminalScreen, ScrolledLinesKeepTheirTextWhileBuffersAreReused) {
    // Lines leave the screen, are cut from the scrollback and their buffers
    // reused; copies held by a reader (the view) must not change meanwhile.
    TerminalScreen s(10, 3);
    s.setScrollbackLimit(3);
    print(s, "keep me\r\nand me\r\n");
    // QList copies share their data until one side writes. Code that reuses a line's buffer must
    // therefore not write into it while a copy still points there, or this copy would change.
    const QList<TerminalLine> screenCopy = s.lines();
    const QList<TerminalLine> scrollbackCopy = s.scrollback();
    for (int i = 0; i < 600; ++i)
        print(s, QString::number(i) + (i % 3 ? "\r\n" : QString(12, u'x') + "\r\n"));
    EXPECT_EQ(screenCopy.at(0).text(), "keep me");
    EXPECT_EQ(screenCopy.at(1).text(), "and me");
    EXPECT_TRUE(scrollbackCopy.isEmpty());

    // 600 numbered lines, every third one wrapping onto a second line.
    QStringList expected;
    for (int i = 0; i < 600; ++i) {
        if (i % 3) {
            expected.append(QString::number(i));
        } else {
            // A number and twelve letters make 13 to 15 characters, so on 10 columns the line
            // splits into its first ten and the rest.
            const QString full = QString::number(i) + QString(12, u'x');
            expected.append(full.left(10));
            expected.append(full.mid(10));
        }
    }
    expected.append(QString());
    QStringList all;
    for (int i = 0; i < s.totalLines(); ++i)
        all.append(s.line(i).text());
    // Older lines have been cut, so only the tail of the expected list, as long as what is still
    // held, can be compared.
    EXPECT_EQ(all, expected.mid(expected.size() - all.size()));
    // 2 + 800 lines printed, the cursor's empty line, 3 rows on the screen.
    EXPECT_EQ(s.scrolledOffTotal(), 2 + 800 + 1 - 3);
}

TEST(TerminalScreen, LinesLeavingTheScreenAreTrimmedOfDefaultBlanks) {
    TerminalScreen s(80, 2);
    TerminalScreenProbe p{s};
    print(s, "text" + QString(70, u' ') + "\r\n");
    p.style() = background(TerminalColor::indexed(1));
    print(s, "red" + QString(3, u' '));
    // Rows scrolled in take the current background. Still red, the line feeds below would fill new
    // rows with coloured blanks that are not trimmed.
    p.style() = TerminalStyle();
    print(s, "\r\n\r\n");
    ASSERT_EQ(s.scrollback().size(), 2);
    EXPECT_EQ(s.scrollback().at(0).cells.size(), 4);
    EXPECT_EQ(s.scrollback().at(1).cells.size(), 6) << "coloured blanks are kept";
    EXPECT_EQ(s.scrollback().at(1).cells.at(5).style.background, TerminalColor::indexed(1));

    // A wrapped line keeps its blanks: they join the next line's text.
    print(s, QString(78, u'x') + "  y\r\n\r\n");
    ASSERT_EQ(s.scrollback().size(), 5);
    EXPECT_TRUE(s.scrollback().at(3).wrapped);
    EXPECT_EQ(s.scrollback().at(3).cells.size(), 80);
    // Reading across the wrap adds no line break, so trimming the first row would have lost the
    // two spaces.
    EXPECT_EQ(s.text(3, 0, 4, 80), QString(78, u'x') + "  y");
}

TEST(TerminalScreen, OnlyARegionAtTheTopOfTheMainScreenFeedsTheScrollback) {
    TerminalScreen s(10, 5);
    TerminalScreenProbe p{s};
    print(s, "a\r\nb\r\nc\r\nd\r\ne");
    s.scrollUp(2, 4, 1);
    EXPECT_EQ(s.visibleText(), "a\nb\nd\ne\n");
    EXPECT_EQ(s.scrolledOffTotal(), 0);

    // The region now starts at row 0 of the main screen, so "a" and "b" enter the scrollback in
    // that order and "b" is entry 1.
    s.scrollUp(0, 4, 2);
    EXPECT_EQ(s.visibleText(), "d\ne\n\n\n");
    EXPECT_EQ(s.scrolledOffTotal(), 2);
    EXPECT_EQ(s.scrollback().at(1).text(), "b");

    s.setAlternate(true);
    print(s, "z");
    s.scrollUp(0, 4, 5);
    EXPECT_EQ(s.scrollback().size(), 2);
    EXPECT_EQ(s.scrolledOffTotal(), 2);

    // Guards: inverted, outside, or an empty count.
    s.setAlternate(false);
    const QString before = s.visibleText();
    // On five rows the valid range is 0 to 4: a top of 3 above a bottom of 2, a top of -1, a
    // bottom of 5 and a count of 0 must each change nothing in either direction.
    for (auto [top, bottom, count] : {std::tuple{3, 2, 1}, {-1, 4, 1}, {0, 5, 1}, {0, 4, 0}}) {
        s.scrollUp(top, bottom, count);
        s.scrollDown(top, bottom, count);
    }
    EXPECT_EQ(s.visibleText(), before);
    EXPECT_EQ(s.scrolledOffTotal(), 2);
    Q_UNUSED(p);
}

TEST(TerminalScreen, ScrolledInLinesCarryTheCurrentBackground) {
    TerminalScreen s(4, 3);
    TerminalScreenProbe p{s};
    TerminalStyle style = background(TerminalColor::rgb(1, 2, 3));
    style.foreground = TerminalColor::indexed(2);
    style.flags = TerminalStyle::Flags::underline;
    style.link = 1;
    p.style() = style;
    s.scrollDown(0, 2, 1);
    // Only the background is taken from the current style. The foreground, underline and link are
    // dropped, or blank rows would show underlines and act as links.
    EXPECT_EQ(at(s, 0, 3), TerminalCell(" ", background(TerminalColor::rgb(1, 2, 3)), 1));
    EXPECT_EQ(s.eraseCell(), at(s, 0, 0));
}

TEST(TerminalScreen, InsertAndDeleteLinesStayInsideTheRegion) {
    struct Case {
        int cursorRow;
        bool insert;
        int count;
        QString expected;
    };
    // Rows a..f, region rows 1..4.
    const Case cases[] = {
        {2, true, 1, "a\nb\n\nc\nd\nf"},  {2, true, 9, "a\nb\n\n\n\nf"},    {2, false, 1, "a\nb\nd\ne\n\nf"},
        {1, false, 9, "a\n\n\n\n\nf"},    {0, true, 1, "a\nb\nc\nd\ne\nf"}, {5, false, 1, "a\nb\nc\nd\ne\nf"},
        {4, false, 0, "a\nb\nc\nd\n\nf"},
    };
    for (const Case& c : cases) {
        TerminalScreen s(4, 6);
        TerminalScreenProbe p{s};
        print(s, "a\r\nb\r\nc\r\nd\r\ne\r\nf");
        p.scrollTop() = 1;
        p.scrollBottom() = 4;
        s.moveTo(c.cursorRow, 2);
        c.insert ? s.insertLines(c.count) : s.deleteLines(c.count);
        EXPECT_EQ(s.visibleText(), c.expected) << c.cursorRow << c.insert << c.count;
        EXPECT_EQ(s.scrollback().size(), 0);
        const bool inside = c.cursorRow >= 1 && c.cursorRow <= 4;
        // Inside the region the cursor also returns to column 0; an ignored call leaves it on
        // column 2.
        EXPECT_EQ(s.cursorX(), inside ? 0 : 2);
    }
}

TEST(TerminalScreen, InsertAndDeleteCellsKeepTheLineLength) {
    TerminalScreen s(12, 2);
    print(s, "abcdefghij");
    s.moveTo(0, 5);
    // Removes "f", "g" and "h" from column 5; "ij" moves left and three blanks fill the right end,
    // so the row still has 12 cells.
    s.deleteCells(3);
    EXPECT_EQ(row(s, 0), "abcdeij");
    EXPECT_EQ(s.lines().at(0).cells.size(), 12);

    s.insertCells(2);
    EXPECT_EQ(row(s, 0), "abcde  ij");
    s.moveTo(0, 10);
    // Only columns 10 and 11 lie from the cursor to the edge, so both counts of 50 must be limited
    // to 2.
    s.insertCells(50);
    s.deleteCells(50);
    EXPECT_EQ(s.lines().at(0).cells.size(), 12);

    // A wide character pushed half off the line becomes a space.
    TerminalScreen w(6, 1);
    print(w, u32(U"abcd\u4E00"));
    w.moveTo(0, 0);
    w.insertCells(1);
    EXPECT_EQ(w.lines().at(0).cells.at(5), TerminalCell());
    EXPECT_EQ(row(w, 0), " abcd");

    // Deleting the first half of a wide character leaves no orphan half.
    print(w, u32(U"\r\u4E00xyz"));
    w.moveTo(0, 0);
    // The continuation moves into column 0 with nothing before it, so it is turned into a space
    // and the text reads " xyz".
    w.deleteCells(1);
    EXPECT_EQ(w.lines().at(0).cells.at(0).width, 1);
    EXPECT_EQ(row(w, 0), " xyz");
}

TEST(TerminalScreen, RepairWideMendsHalvesInPlace) {
    TerminalScreen s(4, 1);
    TerminalScreenProbe p{s};
    QList<TerminalCell>& cells = p.lines()[0].cells;
    const QString wide = u32(U"\u4E00");
    // Column 0 is a continuation with no first half, and column 1 a first half followed by another
    // first half. Both become width 1, while the whole pair in columns 2 and 3 is kept.
    cells = {TerminalCell(" ", {}, 0), TerminalCell(wide, {}, 2), TerminalCell(wide, {}, 2),
             TerminalCell(" ", {}, 0)};
    s.repairWide(0);
    QList<uint8_t> widths;
    for (const TerminalCell& c : s.lines().at(0).cells)
        widths.append(c.width);
    EXPECT_EQ(widths, QList<uint8_t>({1, 1, 2, 0}));
    // A first half in the last column has no room for a continuation, and it also takes the one
    // column 2 relied on, so both are reset to width 1.
    cells.last() = TerminalCell(wide, {}, 2);
    s.repairWide(0);
    EXPECT_EQ(s.lines().at(0).cells.at(2).width, 1);
    EXPECT_EQ(s.lines().at(0).cells.at(3).width, 1);
}

TEST(TerminalScreen, EraseModesClearTheirPart) {
    struct Case {
        bool display;
        int mode;
        QString expected;
    };
    // Three rows "abcde", cursor on row 1, column 2.
    const Case cases[] = {
        {false, 0, "abcde\nab\nabcde"},
        {false, 1, "abcde\n   de\nabcde"},
        {false, 2, "abcde\n\nabcde"},
        {false, 7, "abcde\nabcde\nabcde"},
        {true, 0, "abcde\nab\n"},
        {true, 1, "\n   de\nabcde"},
        {true, 2, "\n\n"},
        {true, 3, "abcde\nabcde\nabcde"},
        {true, 9, "abcde\nabcde\nabcde"},
    };
    for (const Case& c : cases) {
        TerminalScreen s(5, 3);
        print(s, "abcdeabcdeabcde"); // rows 0 and 1 wrapped
        s.moveTo(1, 2);
        TerminalScreenProbe{s}.pendingWrap() = true;
        c.display ? s.eraseDisplay(c.mode) : s.eraseLine(c.mode);
        EXPECT_EQ(s.visibleText(), c.expected) << c.display << c.mode;
        // Checked for the unknown modes too: even a call that erases nothing cancels the pending
        // wrap.
        EXPECT_FALSE(TerminalScreenProbe{s}.pendingWrap());
        // Once the end of row 1 is erased, its text no longer runs on into row 2, so the wrap flag
        // must go. Mode 1 leaves the end of the row and therefore the flag.
        const bool rowOneToItsEnd = c.mode == 0 || c.mode == 2;
        if (c.mode <= 2) {
            EXPECT_EQ(s.lines().at(1).wrapped, !rowOneToItsEnd) << c.display << c.mode;
        }
    }

    // Mode 3 empties only the scrollback.
    TerminalScreen s(5, 2);
    print(s, "a\r\nb\r\nc");
    s.eraseDisplay(3);
    EXPECT_TRUE(s.scrollback().isEmpty());
    // The total is not reset with the scrollback, so line numbers already given out are not used
    // again for other lines.
    EXPECT_EQ(s.scrolledOffTotal(), 1);
    EXPECT_EQ(s.visibleText(), "b\nc");
}

TEST(TerminalScreen, EraseClampsItsRangeAndMendsWideCharacters) {
    TerminalScreen s(6, 2);
    print(s, u32(U"\u4E00abcd"));
    // The range excludes its end, so this names column 1 alone; the first half in column 0 is
    // blanked with it.
    s.erase(0, 1, 2); // the continuation of the wide character
    EXPECT_EQ(row(s, 0), "  abcd");
    s.erase(0, 4, 2); // inverted
    s.erase(5, 0, 6); // outside
    s.erase(-1, 0, 6);
    EXPECT_EQ(row(s, 0), "  abcd");
    // Clamped to columns 0 to 2, which removes "a".
    s.erase(0, -5, 3);
    EXPECT_EQ(row(s, 0), "   bcd");
    s.erase(0, 4, 100);
    EXPECT_EQ(row(s, 0), "   b");
}

TEST(TerminalScreen, AlternateScreenKeepsTheMainLinesAside) {
    TerminalScreen s(10, 3);
    TerminalScreenProbe p{s};
    print(s, "main");
    p.scrollTop() = 1;
    s.setAlternate(true);
    EXPECT_TRUE(s.isAlternateScreen());
    EXPECT_EQ(s.visibleText(), "\n\n");
    EXPECT_EQ(p.scrollTop(), 0);
    EXPECT_EQ(s.cursorX(), 4) << "the switch itself does not move the cursor";
    print(s, "alt");
    // Already on the alternate screen, the second argument decides whether its contents are
    // cleared: false keeps "alt", true empties the rows.
    s.setAlternate(true, false);
    EXPECT_EQ(row(s, 0), "    alt");
    s.setAlternate(true, true);
    EXPECT_EQ(s.visibleText(), "\n\n");
    s.setAlternate(false);
    // The first call gave the kept lines back, so a second one has nothing to restore and must
    // leave the screen as it is.
    s.setAlternate(false);
    EXPECT_FALSE(s.isAlternateScreen());
    EXPECT_EQ(row(s, 0), "main");
    EXPECT_FALSE(p.mainLines().has_value());
}

TEST(TerminalScreen, FullResetKeepsScrollbackAndTitle) {
    TerminalScreen s(10, 3);
    TerminalScreenProbe p{s};
    print(s, "a\r\nb\r\nc\r\nd");
    p.title() = "title";
    p.style() = background(TerminalColor::indexed(4));
    p.scrollTop() = 1;
    p.originMode() = true;
    p.autoWrap() = false;
    p.cursorVisible() = false;
    p.bracketedPaste() = true;
    p.mouseMode() = TerminalMouseMode::drag;
    p.cursorShape() = TerminalCursorShape::bar;
    p.tabStops()[8] = false;
    // Saved on the main screen with the style and origin mode set above, so the later comparison
    // with a default SavedCursor shows that reset clears that slot.
    s.saveCursor();
    s.control(0x07);
    s.setAlternate(true);

    s.reset();
    EXPECT_FALSE(s.isAlternateScreen());
    EXPECT_EQ(s.visibleText(), "\n\n");
    // A default cell although the style had a coloured background, so the rows must not be filled
    // with the style from before the reset.
    EXPECT_EQ(at(s, 0, 0), TerminalCell());
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(s.cursorY(), 0);
    EXPECT_EQ(p.scrollTop(), 0);
    EXPECT_FALSE(p.originMode());
    EXPECT_TRUE(p.autoWrap());
    EXPECT_TRUE(s.cursorVisible());
    EXPECT_FALSE(s.bracketedPaste());
    EXPECT_EQ(s.mouseMode(), TerminalMouseMode::off);
    EXPECT_EQ(s.cursorShape(), TerminalCursorShape::block);
    EXPECT_EQ(p.tabStops(), TerminalScreen::defaultTabs(10));
    EXPECT_EQ(p.savedMain(), TerminalScreen::SavedCursor());
    EXPECT_EQ(s.scrollback().size(), 1);
    EXPECT_EQ(s.title(), "title");
    EXPECT_EQ(s.bellCount(), 1);
    EXPECT_EQ(p.lastPrinted(), U'd');
}

TEST(TerminalScreen, SoftResetKeepsTheCursorAndSavedCursors) {
    TerminalScreen s(10, 4);
    TerminalScreenProbe p{s};
    s.moveTo(2, 3);
    s.saveCursor();
    p.style().flags = TerminalStyle::Flags::bold;
    p.insertMode() = true;
    p.scrollBottom() = 1;
    p.shiftOut() = true;
    p.lineDrawing() = {true, true};
    p.bracketedPaste() = true;
    s.softReset();
    EXPECT_EQ(p.style(), TerminalStyle());
    EXPECT_FALSE(p.insertMode());
    // The bottom margin returns to the last row, 4 - 1 = 3.
    EXPECT_EQ(p.scrollBottom(), 3);
    EXPECT_FALSE(p.shiftOut());
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(p.lineDrawing(), (std::array<bool, 2>{false, false}));
    EXPECT_TRUE(s.bracketedPaste());
    EXPECT_EQ(s.cursorY(), 2);
    EXPECT_EQ(p.savedMain().y, 2);
}

TEST(TerminalScreen, AlignmentTestFillsTheScreenWithE) {
    TerminalScreen s(3, 2);
    TerminalScreenProbe p{s};
    p.style() = background(TerminalColor::indexed(3));
    p.scrollTop() = 1;
    // Three columns hold "abc", so "d" wraps and row 0 gets its wrap flag, which the test pattern
    // has to clear.
    print(s, "abcd");
    s.alignmentTest();
    EXPECT_EQ(s.visibleText(), "EEE\nEEE");
    // The pattern uses the default style, not the coloured background set above.
    EXPECT_EQ(at(s, 1, 2), TerminalCell("E", {}, 1));
    EXPECT_FALSE(s.lines().at(0).wrapped);
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(s.cursorY(), 0);
    EXPECT_EQ(p.scrollTop(), 1);
}
