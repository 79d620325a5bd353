/*
 * Drives a TerminalScreen with text, controls and resizes, then checks its rows, cursor,
 * scrollback and text queries. The helpers at the top feed strings to the screen, build lines by
 * hand and turn lines into short strings, so that an expectation reads like "abcd+|ef", where +
 * marks a wrapped row. The tests first cover changes of width, then changes of height, the
 * alternate screen and stored cursors, then text and search queries. Where a test needs state that
 * plain input does not set, it goes through a TerminalScreenProbe on the same screen. A shared
 * consistency check follows many of the resizes, and the last test runs it after each of thousands
 * of random operations.
 */
#include "FileCore/Terminal/TerminalScreen.h"
#include "TerminalScreenProbe.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrove;

namespace {

// Splits by scalar, not by UTF-16 unit, so a character outside the BMP reaches put() as one value.
// Values below 0x20 and 0x7F go to control(), which is how "\r\n" in a test string moves the
// cursor instead of being stored.
void print(TerminalScreen& s, const QString& text) {
    for (uint u : text.toUcs4()) {
        if (u < 0x20 || u == 0x7F)
            s.control(uint8_t(u));
        else
            s.put(char32_t(u));
    }
}

QString u32(const char32_t* text) {
    return QString::fromUcs4(text);
}

// A line from text: one cell per scalar, wide scalars followed by their
// continuation cell.
TerminalLine makeLine(const QString& text, bool wrapped = false) {
    QList<TerminalCell> cells;
    for (uint u : text.toUcs4()) {
        const int w = TerminalWidth::of(u);
        // The cell's width is whatever TerminalWidth reports, so a zero-width scalar in the text
        // would become a cell of its own here and look like a continuation cell. The texts passed
        // in below hold none.
        cells.append(
            TerminalCell(QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1), {}, uint8_t(w)));
        if (w == 2) cells.append(TerminalCell(" ", {}, 0));
    }
    return TerminalLine(cells, wrapped);
}

// The + shows the wrapped flag, which the text alone would hide: "abcd+|ef" is one logical line on
// two rows, "abcd|ef" is two lines.
QString describe(const QList<TerminalLine>& lines) {
    QStringList out;
    for (const TerminalLine& l : lines)
        out.append(l.text() + (l.wrapped ? "+" : ""));
    return out.join(u'|');
}

// Every line of the screen has `columns` cells, wide characters are whole,
// the cursor and the region are inside the grid.
void expectConsistent(const TerminalScreen& s, const std::string& where) {
    // Comes first because the loop below indexes lines() by row and relies on there being rows()
    // of them.
    ASSERT_EQ(s.lines().size(), s.rows()) << where;
    for (int y = 0; y < s.rows(); ++y) {
        const QList<TerminalCell>& cells = s.lines().at(y).cells;
        ASSERT_EQ(cells.size(), s.columns()) << where << " row " << y;
        for (int x = 0; x < cells.size(); ++x) {
            // The two width checks work as a pair: a width of 2 needs a 0 after it and a 0 needs a
            // 2 before it, so neither half of a wide character can be left alone.
            if (cells.at(x).width == 2) {
                ASSERT_TRUE(x + 1 < cells.size() && cells.at(x + 1).width == 0) << where << " row " << y;
            }
            if (cells.at(x).width == 0) {
                ASSERT_TRUE(x > 0 && cells.at(x - 1).width == 2) << where << " row " << y;
            }
        }
    }
    ASSERT_GE(s.cursorX(), 0) << where;
    ASSERT_LT(s.cursorX(), s.columns()) << where;
    ASSERT_GE(s.cursorY(), 0) << where;
    ASSERT_LT(s.cursorY(), s.rows()) << where;
    ASSERT_EQ(s.totalLines(), s.scrollback().size() + s.rows()) << where;
}

} // namespace

// MARK: - Reflow

TEST(TerminalReflow, NarrowingAndWideningRewrapsTheCursorLine) {
    TerminalScreen s(80, 24);
    print(s, QString(100, u'a'));
    s.resize(50, 24);
    // The cursor stood after the 100th character. At 50 columns that offset is row 2, column 0, so
    // the logical line continues onto an empty third row and the second row is flagged as wrapped
    // too.
    EXPECT_EQ(describe(s.lines().mid(0, 3)), QString(50, u'a') + "+|" + QString(50, u'a') + "+|");
    EXPECT_EQ(s.cursorY(), 2);
    EXPECT_EQ(s.cursorX(), 0);
    expectConsistent(s, "narrowed");

    s.resize(120, 24);
    EXPECT_EQ(s.lines().at(0).text(), QString(100, u'a'));
    EXPECT_FALSE(s.lines().at(0).wrapped);
    EXPECT_EQ(s.cursorY(), 0);
    EXPECT_EQ(s.cursorX(), 100);
    EXPECT_TRUE(s.scrollback().isEmpty());
    expectConsistent(s, "widened");
}

TEST(TerminalReflow, ReflowCutsLogicalLinesAndFollowsTheCursor) {
    const QString wide = u32(U"\u4E00");
    struct Case {
        const char* name;
        QList<TerminalLine> lines;
        // The cursor is given as an index into the lines above and a column in that line. The row
        // and column at the end of the struct are where it should be in the result.
        int cursorRow;
        int cursorColumn;
        int columns;
        QString expected;
        int row;
        int column;
    };
    // In the first case the cursor is at column 1 of the second row, behind four cells, so it
    // lands at 4 + 1 = 5. In the filler case the blank after "abc" vanishes and the cursor lands
    // at 3 + 2 = 5. With "ab" and a cursor at column 5, cutting at 4 columns needs a second, blank
    // row to hold it at row 1, column 1.
    const QList<Case> cases = {
        {"joins wrapped lines", {makeLine("abcd", true), makeLine("ef")}, 1, 1, 6, "abcdef", 0, 5},
        {"cuts a long line", {makeLine("abcdefghij")}, 0, 9, 4, "abcd+|efgh+|ij", 2, 1},
        {"keeps hard line ends", {makeLine("ab"), makeLine("cd")}, 0, 0, 8, "ab|cd", 0, 0},
        {"moves a straddling wide character whole",
         {makeLine("abc" + wide + "d")},
         0,
         0,
         4,
         "abc+|" + wide + "d",
         0,
         0},
        {"drops the filler of an earlier wrap",
         {makeLine("abc ", true), makeLine(wide + "d")},
         1,
         2,
         8,
         "abc" + wide + "d",
         0,
         5},
        {"keeps blank cells up to the cursor", {makeLine("ab      ")}, 0, 5, 4, "ab+|", 1, 1},
        {"limits the cursor to its row", {makeLine("ab")}, 0, 40, 10, "ab", 0, 1},
        {"an empty line stays a line", {makeLine("a"), makeLine(""), makeLine("b")}, 2, 0, 5, "a||b", 2, 0},
        {"counts fewer than two columns as two", {makeLine("abc")}, 0, 2, 1, "ab+|c", 1, 0},
        {"no lines gives one blank line", {}, 0, 0, 5, "", 0, 0},
        {"a last line flagged wrapped ends anyway", {makeLine("ab", true)}, 0, 1, 5, "ab", 0, 1},
    };
    for (const Case& c : cases) {
        const TerminalScreen::Reflowed r =
            TerminalScreen::reflow(c.lines, c.cursorRow, c.cursorColumn, c.columns);
        EXPECT_EQ(describe(r.lines), c.expected) << c.name;
        EXPECT_EQ(r.cursorRow, c.row) << c.name;
        EXPECT_EQ(r.cursorColumn, c.column) << c.name;
        // text() leaves out trailing blanks, so the padding of the cut rows has to be checked by
        // counting cells. The minimum of 2 matches the case that asks for one column.
        for (const TerminalLine& l : r.lines)
            EXPECT_EQ(l.cells.size(), std::max(c.columns, 2)) << c.name;
    }
}

TEST(TerminalReflow, WideCharactersSurviveNarrowingAndWidening) {
    // "ab" and three wide characters fill columns 0 to 7. The fourth needs two columns and only
    // column 8 is free, so it moves to row 1.
    TerminalScreen s(9, 4);
    const QString text = u32(U"ab\u4E00\u4E01\u4E02\u4E03cd");
    print(s, text);
    // The blank left where the last wide character did not fit is not text.
    ASSERT_TRUE(s.lines().at(0).wrapped);
    EXPECT_EQ(s.text(0, 0, 1, 99), text);
    // A match ends at the first cell of its last character, so the wide character in columns 0 and
    // 1 of row 1 gives an end of {1, 0}.
    EXPECT_EQ(s.find(u32(U"\u4E02\u4E03"), true),
              QList<TerminalScreen::Match>({TerminalScreen::Match{{0, 6}, {1, 0}}}));
    for (int width : {5, 4, 3, 2, 7, 12}) {
        s.resize(width, 4);
        expectConsistent(s, "width " + std::to_string(width));
        // Newlines are removed because blank rows below the text add some. That would also hide a
        // wrap turned into a hard line end, so the check after the loop asks for the whole text on
        // one row: at 12 columns its 2 + 8 + 2 cells fit exactly.
        EXPECT_EQ(s.text(0, 0, s.totalLines() - 1, 999).remove(u'\n'), text) << width;
    }
    EXPECT_EQ(s.lines().at(0).text(), text);
}

TEST(TerminalReflow, ScrollbackRejoinsWhenWidened) {
    TerminalScreen s(4, 2);
    print(s, "abcdefghij\r\nxy");
    // abcd+ efgh+ ij | xy: three lines went into the scrollback.
    EXPECT_EQ(s.scrollback().size(), 2);
    const qint64 before = s.scrolledOffTotal();
    s.resize(12, 2);
    EXPECT_TRUE(s.scrollback().isEmpty());
    EXPECT_EQ(s.visibleText(), "abcdefghij\nxy");
    // The two rows that rejoined the line above are taken off the count again.
    EXPECT_EQ(s.scrolledOffTotal(), before - 2);
    EXPECT_EQ(s.cursorY(), 1);
    EXPECT_EQ(s.cursorX(), 2);

    // The cursor after "xy" moves to a line of its own at 2 columns.
    s.setScrollbackLimit(1);
    // Two columns cut the text into ab, cd, ef, gh, ij, xy and an empty row for the cursor. The
    // last two fill the screen, and of the five above them the limit of 1 keeps only "ij".
    s.resize(2, 2);
    ASSERT_EQ(s.scrollback().size(), 1) << "the limit applies to the reflowed scrollback";
    EXPECT_EQ(s.scrollback().at(0).text(), "ij");
    EXPECT_EQ(s.visibleText(), "xy\n");
    EXPECT_EQ(s.cursorY(), 1);
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(s.scrolledOffTotal(), 1);
    expectConsistent(s, "narrowed with a limit");
}

TEST(TerminalReflow, CursorAboveTheEndKeepsItsRowAtTheBottom) {
    // Text below the cursor that would push the cursor above the screen is
    // cut: the cursor's row becomes the bottom row.
    TerminalScreen s(10, 2);
    print(s, "0123456789abcdefghij0123456789");
    s.moveTo(0, 0);
    // The 30 characters become six rows of five, and the cursor's "abcde" is the third of them. It
    // takes the bottom row with "56789" above it, "01234" goes to the scrollback, and the three
    // rows after the cursor are lost.
    s.resize(5, 2);
    EXPECT_EQ(s.cursorY(), 1);
    EXPECT_EQ(s.cursorX(), 0);
    EXPECT_EQ(s.visibleText(), "56789\nabcde");
    EXPECT_EQ(s.scrollback().size(), 1);
    expectConsistent(s, "cut below the cursor");
}

// MARK: - Fitting the rows

TEST(TerminalReflow, ShrinkingRowsDropsBlankRowsBelowTheCursorFirst) {
    TerminalScreen s(10, 24);
    print(s, "a\r\nb\r\nc");
    // Five rows still hold the cursor's row 2, so dropping 19 blank rows from the bottom is enough
    // and nothing scrolls off.
    s.resize(10, 5);
    EXPECT_TRUE(s.scrollback().isEmpty());
    EXPECT_EQ(s.visibleText(), "a\nb\nc\n\n");
    EXPECT_EQ(s.cursorY(), 2);

    TerminalScreen bottom(10, 24);
    for (int i = 0; i < 23; ++i)
        print(bottom, QString::number(i) + "\r\n");
    print(bottom, "23");
    // Here the cursor is on the last of 24 filled rows, so there is nothing blank below it to drop
    // and the upper 19 rows go to the scrollback.
    bottom.resize(10, 5);
    EXPECT_EQ(bottom.scrollback().size(), 19);
    EXPECT_EQ(bottom.scrolledOffTotal(), 19);
    EXPECT_EQ(bottom.visibleText(), "19\n20\n21\n22\n23");
    EXPECT_EQ(bottom.cursorY(), 4);
    EXPECT_EQ(bottom.cursorX(), 2);
}

TEST(TerminalReflow, GrowingRowsPullsTheScrollbackBack) {
    TerminalScreen s(10, 3);
    print(s, "a\r\nb\r\nc\r\nd\r\ne");
    ASSERT_EQ(s.scrollback().size(), 2);
    s.resize(10, 4);
    EXPECT_EQ(s.visibleText(), "b\nc\nd\ne");
    EXPECT_EQ(s.scrollback().size(), 1);
    EXPECT_EQ(s.cursorY(), 3);
    EXPECT_EQ(s.scrolledOffTotal(), 2);
    EXPECT_EQ(s.lines().at(0).cells.size(), 10) << "a line taken back is padded";

    // Only one line is left to take back, so the other two new rows are blank ones at the bottom.
    // The cursor moves down by one, with its text.
    s.resize(10, 7);
    EXPECT_EQ(s.visibleText(), "a\nb\nc\nd\ne\n\n");
    EXPECT_EQ(s.cursorY(), 4);
    EXPECT_TRUE(s.scrollback().isEmpty());
    expectConsistent(s, "grown");
}

TEST(TerminalReflow, ResizeOnTheAlternateScreenCutsWithoutReflow) {
    TerminalScreen s(10, 4);
    TerminalScreenProbe p{s};
    print(s, "0123456789ab\r\nmain");
    // Stores row 2 of the main screen, which the test restores after the resize has happened on
    // the alternate screen.
    s.saveCursor();
    s.setAlternate(true, true);
    s.moveTo(0, 0);
    print(s, "alternate\r\nabcd" + u32(U"\u4E00"));
    s.resize(5, 3);
    // Each row is cut at column 5 on its own: the rest of "alternate" is gone, not moved to a next
    // row. The wide character began at column 4, so only its first half would have fit.
    EXPECT_EQ(s.visibleText(), "alter\nabcd\n");
    EXPECT_FALSE(s.lines().at(0).wrapped);
    EXPECT_EQ(s.lines().at(1).cells.at(4).width, 1) << "a wide character cut in half leaves a space";
    expectConsistent(s, "alternate");

    s.setAlternate(false);
    s.restoreCursor();
    // The main screen was cut in the same resize, although it was not showing: "56789" is missing
    // instead of wrapped. Its blank fourth row made room for three rows, so "main" and the saved
    // cursor stay on row 2.
    EXPECT_EQ(s.visibleText(), "01234\nab\nmain");
    EXPECT_EQ(s.lines().at(0).cells.size(), 5);
    EXPECT_EQ(s.cursorY(), 2);
    EXPECT_EQ(p.savedMain().y, 2);
    EXPECT_TRUE(s.scrollback().isEmpty());
    expectConsistent(s, "back on the main screen");
}

TEST(TerminalReflow, ResizeKeepsTabStopsAndClampsCursors) {
    TerminalScreen s(20, 5);
    TerminalScreenProbe p{s};
    // Removes a stop that is set by default and adds one that is not, so a resize that rebuilt the
    // stops from the default would be noticed.
    p.tabStops()[8] = false;
    p.tabStops()[3] = true;
    s.moveTo(4, 19);
    // Printing in the last column leaves the cursor there with the wrap still pending, the state
    // the next two resizes are checked against.
    print(s, "x");
    s.saveCursor();
    p.savedAlternate().x = 30;
    p.savedAlternate().y = 30;
    ASSERT_TRUE(p.pendingWrap());

    s.resize(20, 5);
    EXPECT_TRUE(p.pendingWrap()) << "the same size changes nothing";

    // Columns 20 to 29 are new and get default stops, hence the one at 24, while the edited stops
    // at 3 and 8 stay as they were.
    s.resize(30, 3);
    EXPECT_FALSE(p.pendingWrap());
    EXPECT_TRUE(p.tabStops()[3]);
    EXPECT_FALSE(p.tabStops()[8]);
    EXPECT_TRUE(p.tabStops()[24]);
    EXPECT_EQ(p.scrollBottom(), 2);

    s.resize(6, 2);
    EXPECT_LE(s.cursorX(), 5);
    // Saved positions are limited to the new grid like the live cursor: x 19 becomes 5 and y 4
    // becomes 1. The alternate screen's saved cursor is limited as well, although that screen was
    // never shown.
    EXPECT_EQ(p.savedMain().x, 5);
    EXPECT_EQ(p.savedMain().y, 1);
    EXPECT_EQ(p.savedAlternate().x, 5);
    EXPECT_EQ(p.savedAlternate().y, 1);
    expectConsistent(s, "smaller");

    // The size has a floor of two columns, enough for one wide character, and one row.
    s.resize(0, 0);
    EXPECT_EQ(s.columns(), 2);
    EXPECT_EQ(s.rows(), 1);
    expectConsistent(s, "smallest");
}

// MARK: - Scrollback and text queries

TEST(TerminalReflow, ClearScrollbackDropsPicturesAboveTheScreen) {
    TerminalScreen s(10, 2);
    TerminalScreenProbe p{s};
    print(s, "a\r\nb\r\nc\r\nd");
    ASSERT_EQ(s.scrolledOffTotal(), 2);
    p.images() = {TerminalImage{1, "x", 0, 0, 1, 1}, TerminalImage{2, "y", 2, 0, 1, 1},
                  TerminalImage{3, "z", 1, 0, 1, 3}};
    s.clearScrollback();
    EXPECT_TRUE(s.scrollback().isEmpty());
    // Clearing leaves the count of scrolled lines alone, so the rows on the screen keep their
    // absolute numbers and the first line left is 2.
    EXPECT_EQ(s.scrolledOffTotal(), 2);
    EXPECT_EQ(s.firstAbsoluteLine(), 2);
    ASSERT_EQ(s.images().size(), 1);
    EXPECT_EQ(s.images().at(0).id, 2);
}

TEST(TerminalReflow, LineAndLinkLookUpByIndex) {
    TerminalScreen s(10, 2);
    TerminalScreenProbe p{s};
    p.links() = {QString(), "https://example.org/"};
    p.style().link = 1;
    print(s, "ab");
    // The style is read as each character is printed, so "ab" keeps link 1 and only "c" gets the
    // index without an entry.
    p.style().link = 7; // not in the table
    print(s, "c\r\n\r\n");
    EXPECT_EQ(s.line(0).text(), "abc");
    // Indexes run through the scrollback first and then the screen. The two line feeds pushed
    // "abc" off the two-row screen, so index 2 is screen row 1.
    EXPECT_EQ(s.line(2), s.lines().at(1));
    EXPECT_TRUE(s.line(-1).cells.isEmpty());
    EXPECT_TRUE(s.line(s.totalLines()).cells.isEmpty());
    EXPECT_EQ(s.link(0, 1), "https://example.org/");
    EXPECT_EQ(s.link(0, 2), std::nullopt);
    EXPECT_EQ(s.link(0, 3), std::nullopt) << "beyond the trimmed line";
    EXPECT_EQ(s.link(1, 0), std::nullopt);
    EXPECT_EQ(s.link(9, 0), std::nullopt);
}

TEST(TerminalReflow, TextOfARange) {
    TerminalScreen s(6, 4);
    // Row 0 wrapped onto row 1; row 2 ends in spaces; row 3 has a wide character.
    print(s, "abcdefgh\r\nxy   \r\n" + u32(U"\u4E00z"));
    // Both ends are inclusive: {0, 4} to {1, 0} gives "ef" from the wrapped row and "g" from the
    // next, with no newline between them.
    struct Case {
        int fromLine, fromColumn, toLine, toColumn;
        QString expected;
    };
    // Trailing blanks are dropped when the range runs past the end of the row, but {2, 0} to {2,
    // 3} asks for them and gets "xy  ". Starting on the second cell of a wide character leaves the
    // character out, ending on its first cell includes it. Ends outside the buffer are limited to
    // it, and a range that starts after its end or below the last line is empty.
    const QList<Case> cases = {
        {2, 5, 1, 0, ""},     {0, 0, 1, 99, "abcdefgh"},
        {0, 4, 1, 0, "efg"},  {2, 0, 2, 99, "xy"},
        {2, 0, 2, 3, "xy  "}, {3, 0, 3, 99, u32(U"\u4E00z")},
        {3, 1, 3, 99, "z"},   {1, 0, 3, 0, "gh\nxy\n" + u32(U"\u4E00")},
        {-5, -5, 0, 1, "ab"}, {3, 0, 40, 99, u32(U"\u4E00z")},
        {9, 0, 12, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.text(c.fromLine, c.fromColumn, c.toLine, c.toColumn), c.expected)
            << c.fromLine << "," << c.fromColumn << " to " << c.toLine << "," << c.toColumn;

    // visibleText() breaks at every row, while fullText() joins wrapped ones, so only the first
    // has a newline inside "abcdefgh".
    EXPECT_EQ(s.visibleText(), "abcdef\ngh\nxy\n" + u32(U"\u4E00z"));
    EXPECT_EQ(s.fullText(), "abcdefgh\nxy\n" + u32(U"\u4E00z"));
    EXPECT_EQ(TerminalScreen(80, 24).fullText(), QString(23, u'\n'));
}

TEST(TerminalReflow, FindReturnsNonOverlappingMatchesAcrossWraps) {
    TerminalScreen s(6, 4);
    print(s, "xxxABC\r\naaaa\r\nfooabcde\r\nab");
    // Lines: 0 "xxxABC" (in the scrollback), 1 "aaaa", 2 "fooabc" wrapped,
    // 3 "de", 4 "ab".
    using M = TerminalScreen::Match;
    const QList<M> ignoringCase = s.find("abc", false);
    const QList<M> expected = {M{{0, 3}, {0, 5}}, M{{2, 3}, {2, 5}}};
    EXPECT_EQ(ignoringCase, expected);
    EXPECT_EQ(s.find("abc", true), QList<M>({M{{2, 3}, {2, 5}}}));
    // The search goes on after the end of a match, so "aaaa" holds two matches and not three.
    EXPECT_EQ(s.find("aa", true), QList<M>({M{{1, 0}, {1, 1}}, M{{1, 2}, {1, 3}}}));
    EXPECT_EQ(s.find("cd", true), QList<M>({M{{2, 5}, {3, 0}}})) << "a match may span a wrap";
    EXPECT_TRUE(s.find("ca", false).isEmpty()) << "never a hard line end";
    EXPECT_TRUE(s.find("af", false).isEmpty());
    EXPECT_TRUE(s.find("", false).isEmpty());

    TerminalScreen w(10, 2);
    // The accent is printed as a separate scalar but shares column 2 with its "e". The needle is
    // the composed letter, so this fails if the search compares scalars without normalizing them.
    print(w, u32(U"\u4E00e\u0301t\u00C9T"));
    EXPECT_EQ(w.find(u32(U"\u00E9t"), false), QList<M>({M{{0, 2}, {0, 3}}, M{{0, 4}, {0, 5}}}))
        << "canonically equivalent, wide characters take two columns";
}

// MARK: - Consistency under any mix of operations

TEST(TerminalReflow, GridStaysConsistentUnderRandomOperations) {
    // Each print sends a single piece, so a combining accent, a joiner or a regional indicator can
    // arrive right after a cursor move, an erase or a resize, with any kind of cell before it.
    const QList<QString> pieces = {"a",
                                   "bc",
                                   u32(U"\u4E00"),
                                   u32(U"\U0001F600"),
                                   u32(U"\u0301"),
                                   u32(U"\u200D"),
                                   u32(U"\U0001F1E6"),
                                   "\r",
                                   "\n",
                                   "\b",
                                   "\t",
                                   " "};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // The sequence of mt19937 is fixed by its seed, so the seed and step in a failure message
        // lead back to the same state when the test runs again.
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        TerminalScreen s(2 + pick(12), 1 + pick(6));
        TerminalScreenProbe p{s};
        s.setScrollbackLimit(pick(20));
        for (int step = 0; step < 400; ++step) {
            const int op = pick(20);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                                      " op " + std::to_string(op);
            if (op < 8) {
                print(s, pieces.at(pick(pieces.size())));
            } else if (op == 8) {
                s.resize(2 + pick(14), 1 + pick(7));
            } else if (op == 9) {
                s.insertCells(pick(4));
            } else if (op == 10) {
                s.deleteCells(pick(4));
            } else if (op == 11) {
                // Rows up to 9 and columns up to 15 can lie outside the grid, so this also tests
                // how positions are limited.
                s.moveTo(pick(10), pick(16));
            } else if (op == 12) {
                s.eraseLine(pick(3));
            } else if (op == 13) {
                s.setAlternate(pick(2) == 0, pick(2) == 0);
            } else if (op == 14) {
                s.insertLines(pick(3));
            } else if (op == 15) {
                s.deleteLines(pick(3));
            } else if (op == 16) {
                p.autoWrap() = pick(2) == 0;
            } else if (op == 17) {
                p.insertMode() = pick(2) == 0;
            } else if (op == 18) {
                // The first column runs from -2 to 13 and the second from 0 to 15, so ranges that
                // are reversed or start before the row occur too.
                s.erase(s.cursorY(), pick(16) - 2, pick(16));
            } else {
                s.reverseIndex();
            }
            expectConsistent(s, where);
            // Stops at the step that broke the grid. Without it the later steps would go on
            // working on a broken screen and bury the first message.
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}
