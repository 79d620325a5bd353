/*
 * Feeds bytes to a TerminalScreen and checks what the parser makes of them: decoded text, cursor
 * moves, edits, modes, replies and titles. Term wraps a screen and collects what it sends back
 * through its callbacks, and describe turns a screen's visible state into one string, so that two
 * ways of feeding the same bytes can be compared. Nearly all other tests are tables that start a
 * new Term for each row, since modes, margins and half-read sequences would otherwise leak into
 * the next. Sequences count rows and columns from one, the expected positions from zero.
 */
#include "FileCore/Terminal/TerminalScreen.h"

#include <QTextStream>
#include <cstring>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A screen that records its replies, fed through `feed` only.
struct Term {
    TerminalScreen screen;
    QList<QByteArray> replies;
    QStringList titles;

    explicit Term(int columns = 80, int rows = 24) : screen(columns, rows) {
        // Both callbacks hold the address of this Term, so it has to stay where it was built; a
        // copy would go on adding to the lists of the first one.
        screen.respond = [this](const QByteArray& bytes) { replies.append(bytes); };
        screen.onTitle = [this](const QString& title) { titles.append(title); };
    }
    // Stops at the first NUL. Input that contains one must go to screen.feed as a QByteArray with
    // its length.
    Term& operator<<(const char* bytes) {
        screen.feed(QByteArray(bytes));
        return *this;
    }
    // Cells right of the last one in use don't show up in the text, so expected lines need no
    // padding.
    QString text(int row) const { return screen.lines()[row].text(); }
    const TerminalCell& cell(int row, int column) const { return screen.lines()[row].cells[column]; }
    // Row first, then column, the order of the cursor sequences and of the tables below.
    QPair<int, int> cursor() const { return {screen.cursorY(), screen.cursorX()}; }
};

// Everything a program can change, for comparing two screens.
QString describe(const TerminalScreen& s, const QList<QByteArray>& replies) {
    QString out;
    QTextStream ts(&out);
    ts << s.cursorY() << ',' << s.cursorX() << ' ' << s.cursorVisible() << int(s.cursorShape())
       << s.isAlternateScreen() << s.applicationCursorKeys() << s.applicationKeypad() << s.bracketedPaste()
       << int(s.mouseMode()) << s.mouseSGR() << s.focusReporting() << s.reverseVideo()
       << " title=" << s.title() << " wd=" << s.workingDirectory().value_or(QStringLiteral("-"))
       << " bell=" << s.bellCount() << " links=" << s.links().join(QLatin1Char('|'))
       << " images=" << s.images().size() << " off=" << s.scrolledOffTotal() << '\n';
    for (const QByteArray& r : replies)
        ts << "reply " << r.toHex(' ') << '\n';
    auto dumpLines = [&](const QList<TerminalLine>& lines) {
        for (const TerminalLine& line : lines) {
            // Whether a line wrapped is part of the result: two screens can look the same and
            // still differ in where their lines really end.
            ts << (line.wrapped ? 'w' : '-');
            for (const TerminalCell& c : line.cells)
                ts << c.character << int(c.width) << int(c.style.foreground.kind) << c.style.foreground.index
                   << c.style.foreground.red << c.style.background.index << c.style.flags.rawValue
                   << c.style.link << ';';
            ts << '\n';
        }
    };
    dumpLines(s.scrollback());
    dumpLines(s.lines());
    return out;
}

QString fedWhole(const QByteArray& bytes) {
    // The tests that compare with this string must use the same 20 by 6 screen, or wrapping and
    // scrolling would differ for reasons unrelated to feeding.
    Term t(20, 6);
    t.screen.feed(bytes);
    return describe(t.screen, t.replies);
}

// Sequences of every kind; fed in two pieces cut anywhere, or a byte at a
// time, each must give the same screen as when fed at once.
const char* const splitSequences[] = {
    "caf\303\251 \344\270\255\346\226\207 \360\237\230\200!",
    "\033[38;5;196mred\033[0m \033[38:2::10:20:30mrgb\033[1;4;7mB",
    "ab\033[2;5Hcd\033[3Ae\033[10Cf\033[Kg\033[1;3r\033[2Sh",
    "\033]0;a title\007x\033]2;other\033\\y",
    "\033]8;id=1;https://example.com/\033\\link\033]8;;\033\\ plain",
    "\033]7;file://host/tmp/a%20b\007",
    "\033[?1049h\033[?1;1000;1006;2004hon alt\033[?1049l",
    "\033P1$qm\033\\\033_apc\033\\\033^pm\033\\\033Xsos\033\\after",
    "\033[c\033[>c\033[6n\033[?2004$p\033[18t\033]11;?\007",
    "12\033[5\030C\033[3\033[2Cx\303(\033(0qx\033(Bq",
    "\033[4 q\0337\033[5;5H\0338\033#8\033c\033[?25l",
    "\033]1337;File=inline=1:iVBORw0KGgoAAAANSUhEUgAAABAAAAAgCAYAAAAfSC3R\007",
};

} // namespace

TEST(TerminalParser, ASequenceCutAnywhereGivesTheSameScreen) {
    for (const char* sequence : splitSequences) {
        const QByteArray bytes(sequence);
        const QString expected = fedWhole(bytes);
        // From 1 to size - 1, so neither piece is empty. The cuts fall inside UTF-8 characters,
        // parameters, strings and base64, and the parser has to carry its half-read state from one
        // feed to the next.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            Term t(20, 6);
            t.screen.feed(bytes.left(cut));
            t.screen.feed(bytes.mid(cut));
            ASSERT_EQ(describe(t.screen, t.replies), expected) << sequence << " cut at " << cut;
        }
        Term t(20, 6);
        // b is a copy that lives for one round, so feed must be done with the byte when it returns
        // and may not keep the pointer.
        for (char b : bytes)
            t.screen.feed(&b, 1);
        ASSERT_EQ(describe(t.screen, t.replies), expected) << sequence << " byte by byte";
    }
}

TEST(TerminalParser, FeedFormsAgree) {
    const QByteArray bytes("x\303\251\033[31my");
    const QString expected = fedWhole(bytes);
    Term a(20, 6), b(20, 6), c(20, 6), d(20, 6);
    a.screen.feed(QString::fromUtf8(bytes));
    b.screen.feed(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()));
    c.screen.feed(bytes.constData());
    // The first three bytes are "x" and the two of "é", so this cut falls between a character and
    // the escape sequence.
    d.screen.feed(bytes.constData(), 3);
    d.screen.feed(bytes.constData() + 3, bytes.size() - 3);
    EXPECT_EQ(describe(a.screen, a.replies), expected);
    EXPECT_EQ(describe(b.screen, b.replies), expected);
    EXPECT_EQ(describe(c.screen, c.replies), expected);
    EXPECT_EQ(describe(d.screen, d.replies), expected);
}

TEST(TerminalParser, DecodesUtf8AndShowsErrors) {
    struct Case {
        QByteArray bytes;
        const char* text; // UTF-8 of the first line's text
    };
    // A sequence that is complete but not allowed gives one replacement sign, not one for each
    // byte: ED A0 80 works out to U+D800 and F4 90 80 80 to U+110000. Bytes that can't start a
    // character give one each. When a sequence is cut short, the byte that broke it is not
    // swallowed but read afresh, so the "A" still prints.
    const Case cases[] = {
        {"\303\251", "\303\251"},
        {"\303A", "\357\277\275A"},               // cut short: U+FFFD, then the byte itself
        {"\342\202\033[1Cx", "\357\277\275 x"},   // cut short by ESC: the sequence still runs
        {"\355\240\200", "\357\277\275"},         // a surrogate
        {"\364\220\200\200", "\357\277\275"},     // above U+10FFFF
        {"\200", "\357\277\275"},                 // stray continuation byte
        {"\370\377", "\357\277\275\357\277\275"}, // bytes that start nothing
        {"\233", "\357\277\275"},                 // an 8-bit C1 control is not a control
        {"\300\257", "/"},                        // an overlong form prints what it encodes
        {"\360\237\246\200", "\360\237\246\200"}, // four bytes
        {QByteArray("a\177b\000c", 5), "abc"},    // DEL and NUL are ignored controls
    };
    for (const Case& c : cases) {
        Term t;
        t.screen.feed(c.bytes);
        EXPECT_EQ(t.text(0), QString::fromUtf8(c.text)) << c.bytes.toHex(' ').constData();
    }
}

TEST(TerminalParser, MovesTheCursor) {
    struct Case {
        const char* bytes;
        int row, column;
    };
    // A count or position of 0 or none works as 1, and results stay within the 80 by 24 screen.
    // With margins "5;10" the region is rows 4 to 9: going up from row 6 stops at 4, but from row
    // 2, outside the region, it goes on to 0. In origin mode "2;3" is row 4 + 1 = 5 and "99" stops
    // at the bottom margin, row 19. Tab stops lie every 8 columns, so two steps back from column
    // 19 pass 16 and reach 8. CSI s with a parameter saves nothing, and the later CSI u finds the
    // home position.
    const Case cases[] = {
        {"\033[5;10H", 4, 9},
        {"\033[5;10f", 4, 9},
        {"\033[5H", 4, 0},
        {"\033[5;10H\033[H", 0, 0},
        {"\033[0;0H", 0, 0},
        {"\033[99;999H", 23, 79},
        {"\033[999999C", 0, 79}, // the count stops at 65,535
        {"\033[5;10H\033[2A", 2, 9},
        {"\033[5;10H\033[0A", 3, 9},
        {"\033[5;10H\033[9D", 4, 0},
        {"\033[5;10H\033[3B", 7, 9},
        {"\033[5;10H\033[3e", 7, 9},
        {"\033[5;10H\033[3a", 4, 12},
        {"\033[5;10H\033[2E", 6, 0},
        {"\033[5;10H\033[2F", 2, 0},
        {"\033[5;10H\033[20G", 4, 19},
        {"\033[5;10H\033[20`", 4, 19},
        {"\033[5;10H\033[G", 4, 0},
        {"\033[5;10H\033[12d", 11, 9},
        {"\033[5;10H\033[d", 0, 9},
        {"\033[2I", 0, 16},
        {"\033[20G\033[Z", 0, 16},
        {"\033[20G\033[2Z", 0, 8},
        // Up and down stop at the scrolling region's margins when inside it.
        {"\033[5;10r\033[7;1H\033[20A", 4, 0},
        {"\033[5;10r\033[3;1H\033[20A", 0, 0},
        {"\033[5;10r\033[7;1H\033[20B", 9, 0},
        {"\033[5;10r\033[12;1H\033[40B", 23, 0},
        // A region sets the margins and homes the cursor; a bad one is ignored.
        {"\033[5;5H\033[2;1r", 4, 4},
        {"\033[5;5H\033[3;3r", 4, 4},
        {"\033[5;5H\033[r", 0, 0},
        // Origin mode counts rows from the region's top.
        {"\033[5;20r\033[?6h\033[2;3H", 5, 2},
        {"\033[5;20r\033[?6h\033[99;1H", 19, 0},
        {"\033[5;20r\033[?6h\033[?6l", 0, 0},
        // ESC 7 / ESC 8, CSI s / CSI u (only without parameters).
        {"\033[5;10H\0337\033[H\0338", 4, 9},
        {"\033[5;10H\033[s\033[H\033[u", 4, 9},
        {"\033[5;10H\033[1s\033[H\033[u", 0, 0},
        {"\033[5;10H\033[?1048h\033[H\033[?1048l", 4, 9},
        // Index, next line, reverse index.
        {"\033[5;10H\033D", 5, 9},
        {"\033[5;10H\033E", 5, 0},
        {"\033[5;10H\033M", 3, 9},
        // A line feed inside a sequence runs, then the sequence goes on.
        {"\033[5;10H\033[2\nC", 5, 11},
    };
    for (const Case& c : cases) {
        Term t;
        t << c.bytes;
        EXPECT_EQ(t.cursor(), qMakePair(c.row, c.column)) << QByteArray(c.bytes).toHex(' ').constData();
    }
}

TEST(TerminalParser, MalformedSequencesAreDropped) {
    struct Case {
        const char* bytes;
        const char* text;
        // The cursor's column after the last byte. It shows more than the text does, as a move
        // that wrongly ran would shift it.
        int column;
    };
    // Most rows end in "Cx". If the broken sequence is swallowed whole, "x" lands in column 0; if
    // it is dropped earlier, the "C" prints as a letter, as after CAN. Where a good "[2C" follows,
    // "x" must land in column 2, which proves that the 5 before it was forgotten. An octal escape
    // ends after three digits, so \3012 is the byte 0xC1 and then the "2". In the row with the
    // line feed, "x" ends the escape as an unknown one and is not printed.
    const Case cases[] = {
        {"\033[5?Cx", "x", 1},        // a marker after a parameter
        {"\033[?5?Cx", "x", 1},       // a second marker
        {"\033[5\030Cx", "Cx", 2},    // CAN drops the sequence
        {"\033]0;t\032x", "x", 1},    // SUB drops an OSC
        {"\033[5\033[2Cx", "  x", 3}, // ESC starts over
        {"\033[\3012Cx", "  x", 3},   // high bytes inside a sequence are ignored
        {"\033[5$Cx", "x", 1},        // unknown intermediate
        {"\033[5<Cx", "x", 1},
        {"\033[=5Cx", "x", 1}, // markers < and = are ignored
        {"\033[<5Cx", "x", 1},
        {"\033Pqabc\033\\x", "x", 1},       // DCS, APC, PM, SOS: content ignored
        {"\033_abc\007def\033\\x", "x", 1}, // BEL does not end a string
        {"\033^a\033\\x", "x", 1},
        {"\033Xa\033\\x", "x", 1},
        {"\033P\033[2Cx", "  x", 3},    // ESC + other byte leaves the string
        {"\033]0;t\033[2Cx", "  x", 3}, // and abandons an OSC
        {"\033\033\033[2Cx", "  x", 3}, // ESC ESC stays in escape
        {"\033\nx", "", 0},             // a control inside an escape runs
        {"\033%Gx", "x", 1},            // unknown escape with intermediate
        {"\033Zx", "x", 1},             // unknown escape
    };
    for (const Case& c : cases) {
        Term t;
        t << c.bytes;
        EXPECT_EQ(t.text(0), QString::fromUtf8(c.text)) << QByteArray(c.bytes).toHex(' ').constData();
        EXPECT_EQ(t.screen.cursorX(), c.column) << QByteArray(c.bytes).toHex(' ').constData();
        // A broken sequence must not be answered either, as the reply would reach the program as
        // if it had been typed.
        EXPECT_TRUE(t.replies.isEmpty());
    }
}

TEST(TerminalParser, ParameterLimits) {
    // 32 parameters are used; the 33rd (underline) is dropped, the 32nd (bold) is not.
    QByteArray sgr("\033[");
    // Each "0;" fills one place with a harmless reset, so the 1 that follows is number 32 and the
    // first 4 is number 33.
    for (int i = 0; i < 31; ++i)
        sgr += "0;";
    sgr += "1;4;4;4;4;4;4;4;4mx";
    Term t;
    t.screen.feed(sgr);
    EXPECT_TRUE(t.cell(0, 0).style.flags.contains(TerminalStyle::Flags::bold));
    EXPECT_FALSE(t.cell(0, 0).style.flags.contains(TerminalStyle::Flags::underline));

    // Missing parameters take the command's default.
    Term u;
    // The empty first parameter still holds its place: the row falls back to 1 and the 5 stays the
    // column.
    u << "\033[;5H";
    EXPECT_EQ(u.cursor(), qMakePair(0, 4));
}

TEST(TerminalParser, Replies) {
    struct Case {
        const char* bytes;
        const char* reply; // nullptr: no reply
    };
    // Mode reports end in 1 for set, 2 for reset and 0 for a mode that isn't reported. 47 reads as
    // set after 1049, because both stand for the same alternate screen, while 1000 reads as reset
    // after 1002, because only one mouse mode holds at a time. Cursor reports count from one, and
    // in origin mode from the top margin: right after "?6h" with margins "5;20" the answer is 1;1,
    // though the cursor is on screen row 4. The size report gives rows before columns.
    const Case cases[] = {
        {"\033[c", "\033[?1;2c"},
        {"\033[0c", "\033[?1;2c"},
        {"\033[1c", nullptr},
        {"\033[>c", "\033[>0;277;0c"},
        {"\033[>1c", "\033[>0;277;0c"},
        {"\033[=c", nullptr},
        {"\033[5n", "\033[0n"},
        {"\033[4n", nullptr},
        {"\033[3;7H\033[6n", "\033[3;7R"},
        {"\033[3;7H\033[?6n", "\033[?3;7R"},
        {"\033[?5n", nullptr},
        {"\033[5;20r\033[?6h\033[6n", "\033[1;1R"},
        {"\033[5;20r\033[?6h\033[2;4H\033[?6n", "\033[?2;4R"},
        {"\033[?2004$p", "\033[?2004;2$y"},
        {"\033[?2004h\033[?2004$p", "\033[?2004;1$y"},
        {"\033[?9$p", "\033[?9;0$y"},
        {"\033[?1048$p", "\033[?1048;0$y"},
        {"\033[?$p", "\033[?0;0$y"},
        {"\033[?7$p", "\033[?7;1$y"},
        {"\033[?1049h\033[?47$p", "\033[?47;1$y"},
        {"\033[?1002h\033[?1000$p", "\033[?1000;2$y"},
        {"\033[?1002h\033[?1002$p", "\033[?1002;1$y"},
        {"\033[2004$p", nullptr}, // ANSI mode reports are not answered
        {"\033[18t", "\033[8;24;80t"},
        {"\033[18;1t", "\033[8;24;80t"},
        {"\033[21t", nullptr}, // title reports would echo a program's text
        {"\033[20t", nullptr},
        {"\033[14t", nullptr},
    };
    for (const Case& c : cases) {
        Term t;
        t << c.bytes;
        if (c.reply) {
            // Exactly one reply is wanted. The assertion also guards the index on the next line.
            ASSERT_EQ(t.replies.size(), 1) << QByteArray(c.bytes).toHex(' ').constData();
            EXPECT_EQ(t.replies[0], QByteArray(c.reply)) << QByteArray(c.bytes).toHex(' ').constData();
        } else {
            EXPECT_TRUE(t.replies.isEmpty()) << QByteArray(c.bytes).toHex(' ').constData();
        }
    }
    // Without a respond callback replies are dropped.
    TerminalScreen quiet(80, 24);
    // Nothing is compared here: the test passes when feed returns although respond was never set.
    quiet.feed(QByteArray("\033[c\033[6n"));
}

TEST(TerminalParser, PrivateModes) {
    using Check = std::function<bool(const TerminalScreen&)>;
    struct Case {
        const char* bytes;
        Check check;
    };
    // Each row gives the bytes and one question to ask of the screen afterwards. Turning off a
    // mouse mode turns off reporting even if another one was set, as 1003 followed by 1000 shows.
    // One sequence may set several modes, and the same numbers without "?" must leave these modes
    // alone. The cursor shapes come in pairs, 3 and 4 underline, 5 and 6 bar, and the space before
    // "q" belongs to the command: without it nothing changes.
    const Case cases[] = {
        {"\033[?1h", [](auto& s) { return s.applicationCursorKeys(); }},
        {"\033[?1h\033[?1l", [](auto& s) { return !s.applicationCursorKeys(); }},
        {"\033[?5h", [](auto& s) { return s.reverseVideo(); }},
        {"\033[?25l", [](auto& s) { return !s.cursorVisible(); }},
        {"\033[?25l\033[?25h", [](auto& s) { return s.cursorVisible(); }},
        {"\033[?1000h", [](auto& s) { return s.mouseMode() == TerminalMouseMode::buttons; }},
        {"\033[?1002h", [](auto& s) { return s.mouseMode() == TerminalMouseMode::drag; }},
        {"\033[?1003h", [](auto& s) { return s.mouseMode() == TerminalMouseMode::all; }},
        {"\033[?1003h\033[?1000l", [](auto& s) { return s.mouseMode() == TerminalMouseMode::off; }},
        {"\033[?1004h", [](auto& s) { return s.focusReporting(); }},
        {"\033[?1006h", [](auto& s) { return s.mouseSGR(); }},
        {"\033[?2004h", [](auto& s) { return s.bracketedPaste(); }},
        {"\033[?1;2004;1006h",
         [](auto& s) { return s.applicationCursorKeys() && s.bracketedPaste() && s.mouseSGR(); }},
        {"\033[?1;2004h\033[?2004l",
         [](auto& s) { return s.applicationCursorKeys() && !s.bracketedPaste(); }},
        {"\033[1h\033[2004h", [](auto& s) { return !s.applicationCursorKeys() && !s.bracketedPaste(); }},
        {"\033=", [](auto& s) { return s.applicationKeypad(); }},
        {"\033=\033>", [](auto& s) { return !s.applicationKeypad(); }},
        {"\033[?47h", [](auto& s) { return s.isAlternateScreen(); }},
        {"\033[?1047h\033[?1047l", [](auto& s) { return !s.isAlternateScreen(); }},
        {"\033[?1h\033[!p", [](auto& s) { return !s.applicationCursorKeys(); }},
        {"\033[?1h\033[?25l\033c", [](auto& s) { return !s.applicationCursorKeys() && s.cursorVisible(); }},
        {"\033[3 q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::underline; }},
        {"\033[4 q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::underline; }},
        {"\033[5 q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::bar; }},
        {"\033[6 q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::bar; }},
        {"\033[6 q\033[2 q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::block; }},
        {"\033[6 q\033[ q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::block; }},
        {"\033[6q", [](auto& s) { return s.cursorShape() == TerminalCursorShape::block; }},
        {"\007\007", [](auto& s) { return s.bellCount() == 2; }},
    };
    for (const Case& c : cases) {
        Term t;
        t << c.bytes;
        EXPECT_TRUE(c.check(t.screen)) << QByteArray(c.bytes).toHex(' ').constData();
    }
}

TEST(TerminalParser, AlternateScreenSavesAndRestoresTheCursor) {
    Term t(20, 5);
    t << "main\033[3;7H";
    t << "\033[?1049h";
    EXPECT_TRUE(t.screen.isAlternateScreen());
    EXPECT_EQ(t.cursor(), qMakePair(0, 0));
    EXPECT_EQ(t.text(0), QString());
    // Moves the alternate screen's cursor to the last row, so that the position found after
    // leaving can only be the saved one.
    t << "full screen\033[5;5H";
    t << "\033[?1049l";
    EXPECT_FALSE(t.screen.isAlternateScreen());
    EXPECT_EQ(t.text(0), QStringLiteral("main"));
    EXPECT_EQ(t.cursor(), qMakePair(2, 6));

    // 47 switches without saving or moving the cursor.
    t << "\033[?47hx";
    EXPECT_TRUE(t.screen.isAlternateScreen());
    // The "x" lands at row 2, column 6, where the cursor stood on the main screen.
    EXPECT_EQ(t.text(2), QStringLiteral("      x"));
    t << "\033[?47l";
    EXPECT_EQ(t.text(0), QStringLiteral("main"));
    // One column further than before: the cursor moved by the "x" is carried back, unlike with
    // 1049.
    EXPECT_EQ(t.cursor(), qMakePair(2, 7));
}

TEST(TerminalParser, EditingSequences) {
    struct Case {
        const char* bytes;
        QStringList lines; // the first lines of a 10 × 4 screen
    };
    // The cursor is put on "c", index 2. Inserting (@) pushes the rest right, deleting (P) pulls
    // it left, and erasing (X) blanks two cells in place. "1K" includes the cursor's own cell, so
    // three blanks come before "def". T with five parameters is another command and scrolls
    // nothing, and "b" with no character printed before it repeats nothing. The drawing set turns
    // "q" and "x" into lines, chosen directly with ESC ( 0 or loaded with ESC ) 0 and switched by
    // the bytes 016 and 017.
    const Case cases[] = {
        {"abcdef\033[1;3H\033[2@", {"ab  cdef"}},
        {"abcdef\033[1;3H\033[2P", {"abef"}},
        {"abcdef\033[1;3H\033[2X", {"ab  ef"}},
        {"abcdef\033[1;3H\033[K", {"ab"}},
        {"abcdef\033[1;3H\033[1K", {"   def"}},
        {"abcdef\033[1;3H\033[2K", {""}},
        {"abcdef\033[1;3H\033[?K", {"ab"}},
        {"a\r\nb\r\nc\033[2;1H\033[J", {"a", "", ""}},
        {"a\r\nb\r\nc\033[2;1H\033[1J", {"", "", "c"}},
        {"a\r\nb\r\nc\033[2J", {"", "", ""}},
        {"a\r\nb\r\nc\033[?2J", {"", "", ""}},
        {"a\r\nb\r\nc\033[1;1H\033[L", {"", "a", "b", "c"}},
        {"a\r\nb\r\nc\033[1;1H\033[M", {"b", "c", ""}},
        {"a\r\nb\r\nc\033[S", {"b", "c", ""}},
        {"a\r\nb\r\nc\033[2T", {"", "", "a", "b"}},
        {"a\r\nb\r\nc\033[1;2;3;4;5T", {"a", "b", "c"}},
        {"a\033[3b", {"aaaa"}},
        {"\033[3bx", {"x"}},
        {"abc\r\033[4hX", {"Xabc"}},
        {"abc\r\033[4h\033[4lX", {"Xbc"}},
        {"\033[20ha\nb", {"a", "b"}},
        {"a\nb", {"a", " b"}},
        {"\033(0qx\033(Bq", {QString::fromUtf8("\342\224\200\342\224\202q")}},
        {"\033)0q\016q\017q", {QString::fromUtf8("q\342\224\200q")}},
        {"\033#8", {"EEEEEEEEEE", "EEEEEEEEEE"}},
        {"ab\033c", {""}},
    };
    for (const Case& c : cases) {
        Term t(10, 4);
        t << c.bytes;
        // Only the listed rows are compared; rows below them may hold anything.
        for (int i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(t.text(i), c.lines[i]) << QByteArray(c.bytes).toHex(' ').constData() << " line " << i;
    }
}

TEST(TerminalParser, RepeatIsBoundedByTheScreen) {
    Term t(10, 3);
    t << "a\033[65535b"; // one letter and 30 repeats: the last one wraps onto a new line
    // The 10 by 3 screen has 30 cells, so the count is cut from 65,535 to 30. With the first
    // letter that makes 31: three full rows and one letter on a fourth, which pushes one line off.
    EXPECT_EQ(t.screen.scrolledOffTotal(), 1);
    EXPECT_EQ(t.text(1), QStringLiteral("aaaaaaaaaa"));
    EXPECT_EQ(t.text(2), QStringLiteral("a"));
}

TEST(TerminalParser, TabStops) {
    struct Case {
        const char* bytes;
        int column;
    };
    // A return and a tab after each change show where the first stop from column 0 now lies. With
    // the stop at 8 gone the next is 16, and with none left the tab runs to the last column, 79.
    const Case cases[] = {
        {"\t", 8},
        {"\033[3G\033H\r\t", 2},   // ESC H sets a stop
        {"\033[9G\033[g\r\t", 16}, // CSI g clears the stop at the cursor
        {"\033[9G\033[0g\r\t", 16},
        {"\033[3g\r\t", 79},       // CSI 3 g clears every stop
        {"\033[9G\033[2g\r\t", 8}, // other values are ignored
    };
    for (const Case& c : cases) {
        Term t;
        t << c.bytes;
        EXPECT_EQ(t.screen.cursorX(), c.column) << QByteArray(c.bytes).toHex(' ').constData();
    }
}

TEST(TerminalParser, OscBodyIsLimited) {
    Term t;
    t.screen.feed(QByteArray("\033]2;") + QByteArray(5000, 'a') + "\007x");
    // The body is kept up to 4,096 bytes, and "2;" takes two of them, so 4,094 letters are left. A
    // title that is too long is shortened, not dropped, and the rest is swallowed up to BEL so
    // that none of it prints.
    EXPECT_EQ(t.screen.title(), QString(4094, QLatin1Char('a')));
    EXPECT_EQ(t.text(0), QStringLiteral("x"));
}
