/*
 * Feeds escape sequences to a TerminalScreen and checks what they leave behind: cell styles, the
 * title, the working directory, the link table and replies to colour queries. Styles are read from
 * the cells of printed letters, because a sequence only shows its effect on what is printed or
 * erased after it. The callbacks onTitle, onWorkingDirectory and respond run during feed, so they
 * are set before it.
 */
#include "FileCore/Terminal/TerminalScreen.h"
#include "platform/FileName.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Flags = TerminalStyle::Flags;

TerminalStyle styled(TerminalColor foreground, TerminalColor background = TerminalColor::standard(),
                     Flags flags = Flags()) {
    TerminalStyle s;
    s.foreground = foreground;
    s.background = background;
    s.flags = flags;
    return s;
}

TerminalStyle flagged(Flags flags) {
    return styled(TerminalColor::standard(), TerminalColor::standard(), flags);
}

// The style of a letter printed after the bytes.
TerminalStyle styleAfter(const QByteArray& bytes) {
    TerminalScreen s(20, 4);
    // The style sequences do not move the cursor, so the letter lands in the first cell of the
    // first line.
    s.feed(bytes + "x");
    return s.lines()[0].cells[0].style;
}

// Raw escape bytes would act on the terminal that shows a failure; as hex, ESC [ m reads 1b 5b 6d.
std::string hex(const QByteArray& b) {
    return b.toHex(' ').toStdString();
}

} // namespace

TEST(TerminalAttributes, SelectGraphicRendition) {
    using C = TerminalColor;
    struct Case {
        const char* bytes;
        TerminalStyle style;
    };
    // Code 22 clears both bold and faint, while 21 sets underline. Codes 90 to 97 and 100 to 107
    // stand for colours 8 to 15, so 107 gives 15. Values too large are held at 255, and an empty
    // one counts as 0. In the colon form the last three values are the colour, so 38:2::10:20:30
    // and 38:2:10:20:30 are equal.
    const Case cases[] = {
        {"\033[1;31m", styled(C::indexed(1), C::standard(), Flags::bold)},
        {"\033[1;31m\033[22m", styled(C::indexed(1))},
        {"\033[1;2m\033[22m", TerminalStyle()},
        {"\033[1;3;4;5;7;8;9m", flagged({Flags::bold, Flags::italic, Flags::underline, Flags::blink,
                                         Flags::inverse, Flags::invisible, Flags::strikethrough})},
        {"\033[2;6;21m", flagged({Flags::faint, Flags::blink, Flags::underline})},
        {"\033[1;3;4;5;7;8;9m\033[23;24;25;27;28;29m", flagged(Flags::bold)},
        {"\033[1;31;42m\033[m", TerminalStyle()},
        {"\033[1;31;42m\033[0m", TerminalStyle()},
        {"\033[1;31;42m\033[;m", TerminalStyle()},
        {"\033[31;42m\033[39m", styled(C::standard(), C::indexed(2))},
        {"\033[31;42m\033[49m", styled(C::indexed(1))},
        {"\033[37;40m", styled(C::indexed(7), C::indexed(0))},
        {"\033[90;107m", styled(C::indexed(8), C::indexed(15))},
        {"\033[97;100m", styled(C::indexed(15), C::indexed(8))},
        {"\033[38;5;196m", styled(C::indexed(196))},
        {"\033[48;5;17m", styled(C::standard(), C::indexed(17))},
        {"\033[38;2;1;2;3;48;2;4;5;6m", styled(C::rgb(1, 2, 3), C::rgb(4, 5, 6))},
        {"\033[38;2;;20;30m", styled(C::rgb(0, 20, 30))},
        {"\033[38;2;999;0;0m", styled(C::rgb(255, 0, 0))},
        {"\033[38;5;300m", styled(C::indexed(255))},
        {"\033[38:2::10:20:30m", styled(C::rgb(10, 20, 30))},
        {"\033[38:2:10:20:30m", styled(C::rgb(10, 20, 30))},
        {"\033[38:2:0:10:20:30:40m", styled(C::rgb(20, 30, 40))},
        {"\033[38:5:208m", styled(C::indexed(208))},
        {"\033[38:5:208;1m", styled(C::indexed(208), C::standard(), Flags::bold)},
        {"\033[38:2:1:2m", TerminalStyle()},        // too few values: no colour
        {"\033[38:2:1:2;1m", flagged(Flags::bold)}, // and the next parameter still counts
        // Semicolon form with missing values: no colour, the rest not applied.
        {"\033[31m\033[38;5m", styled(C::indexed(1))},
        {"\033[31m\033[38;7;1m", styled(C::indexed(1))},
        {"\033[31m\033[38;2;1;2m", styled(C::indexed(1))},
        {"\033[31m\033[38m", styled(C::indexed(1))},
        {"\033[48;5;1;1m", styled(C::standard(), C::indexed(1), Flags::bold)},
        // The underline colour is read and dropped.
        {"\033[58;5;3;1m", flagged(Flags::bold)},
        {"\033[58:2::1:2:3;4m", flagged(Flags::underline)},
        // Underline styles.
        {"\033[4:0m", TerminalStyle()},
        {"\033[4:3m", flagged(Flags::underline)},
        {"\033[4m\033[4:0m", TerminalStyle()},
        {"\033[4:3:1;7m", flagged({Flags::underline, Flags::inverse})},
        // Sub-parameters of other parameters are parameters of their own.
        {"\033[1:3m", flagged({Flags::bold, Flags::italic})},
        // Unknown parameters are ignored.
        {"\033[1;50;73;999m", flagged(Flags::bold)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(styleAfter(c.bytes), c.style) << hex(c.bytes);
}

TEST(TerminalAttributes, ErasedCellsTakeTheBackgroundOnly) {
    TerminalScreen s(10, 2);
    // The whole line is erased while bold, red and background 4 are set. A blank cell shows no
    // letter, so only the background is kept.
    s.feed(QByteArray("\033[1;31;44m\033[2K"));
    const TerminalCell& blank = s.lines()[0].cells[5];
    EXPECT_EQ(blank.style, styled(TerminalColor::standard(), TerminalColor::indexed(4)));
}

TEST(TerminalAttributes, TitleFromEitherTerminator) {
    // Codes 0 and 2 both set the title, and either BEL or ESC backslash may end the sequence.
    for (const char* bytes : {"\033]0;make — build\007", "\033]2;make — build\033\\"}) {
        TerminalScreen s(20, 4);
        QStringList told;
        s.onTitle = [&](const QString& t) { told.append(t); };
        s.feed(QByteArray(bytes));
        EXPECT_EQ(s.title(), QString::fromUtf8("make — build")) << bytes;
        EXPECT_EQ(told, QStringList{QString::fromUtf8("make — build")}) << bytes;
    }

    TerminalScreen s(20, 4);
    QStringList told;
    s.onTitle = [&](const QString& t) { told.append(t); };
    // An empty title is still a change: it replaces the old one and the callback hears of it.
    s.feed(QByteArray("\033]2;old\007\033]0;\007"));
    EXPECT_EQ(s.title(), QString());
    EXPECT_EQ(told, (QStringList{QStringLiteral("old"), QString()}));
    // Codes 1 and 22 neither set the title nor call back. The byte \377 is not UTF-8 and becomes
    // U+FFFD, written below as its three bytes.
    s.feed(QByteArray("\033]1;icon\007\033]2\007\033]22;x\007\033]0;bad \377\007"));
    EXPECT_EQ(s.title(), QString::fromUtf8("bad \357\277\275"));
    // Two calls from before, one for the bare code 2 and one for the last title make four.
    EXPECT_EQ(told.size(), 4); // OSC 2 without a semicolon sets an empty title too
}

TEST(TerminalAttributes, WorkingDirectoryIsDecodedAsBytes) {
    struct Case {
        QByteArray argument;
        std::optional<QByteArray> path;
    };
    // The host is ignored, but a file address needs a path after it. A cut-off escape (%2), one
    // that is not hex (%zz) or an encoded NUL rejects the whole address instead of giving part of
    // a path.
    const Case cases[] = {
        {"file://host/tmp/a%20b", QByteArray("/tmp/a b")},
        {"file:///home/me", QByteArray("/home/me")},
        {"file://host/%E2%82%AC%2f", QByteArray("/\342\202\254/")},
        {"file://host/bad%FFname", QByteArray("/bad\377name")}, // not UTF-8: kept as bytes
        {"/raw%20path", QByteArray("/raw%20path")},             // a plain path is not decoded
        {"/caf\351", QByteArray("/caf\351")},
        {"file://host", std::nullopt},
        {"file://host/a%2", std::nullopt},
        {"file://host/a%zz", std::nullopt},
        {"file://host/a%00b", std::nullopt},
        {"relative/path", std::nullopt},
        {"http://host/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalScreen s(20, 4);
        QStringList told;
        s.onWorkingDirectory = [&](const QString& d) { told.append(d); };
        s.feed("\033]7;" + c.argument + "\007");
        // A rejected argument leaves the directory unset and the callback silent.
        if (!c.path) {
            EXPECT_FALSE(s.workingDirectory()) << hex(c.argument);
            EXPECT_TRUE(told.isEmpty()) << hex(c.argument);
            continue;
        }
        ASSERT_TRUE(s.workingDirectory()) << hex(c.argument);
        // The directory is held as a QString, so it is turned back into bytes to compare. This
        // proves that a byte such as \377, which is not UTF-8, survives both ways.
        EXPECT_EQ(FileName::encode(*s.workingDirectory()), *c.path) << hex(c.argument);
        EXPECT_EQ(told, QStringList{*s.workingDirectory()});
    }
}

TEST(TerminalAttributes, HyperlinksShareOneTable) {
    TerminalScreen s(40, 4);
    const QString a = QStringLiteral("https://example.com/a");
    // Prints A-BA-B- with the links switched between letters. The id=7 parameter makes no separate
    // entry, so both A cells share index 1. The first dash follows an empty address, the second a
    // style reset, and both end the link.
    s.feed(QByteArray("\033]8;id=7;https://example.com/a\033\\A\033]8;;\033\\-"
                      "\033]8;;https://example.com/b\007B\033]8;;https://example.com/a\007A\033[0m-"
                      "\033]8;;https://example.com/b\007B\033]8;;\007-"));
    // Entry 0 is the empty address, so index 0 in a cell means no link and real addresses start at
    // 1.
    EXPECT_EQ(s.links(), (QStringList{QString(), a, QStringLiteral("https://example.com/b")}));
    const QList<TerminalCell>& cells = s.lines()[0].cells;
    const uint32_t expected[] = {1, 0, 2, 1, 0, 2, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cells[i].style.link, expected[i]) << "cell " << i;

    // A reset keeps the table, so indices in the scrollback stay valid.
    s.feed(QByteArray("\033c\033]8;;https://example.com/b\007x"));
    EXPECT_EQ(s.links().size(), 3);
    // The address is found in the kept table, so it gets its old index 2 and no fourth entry is
    // added.
    EXPECT_EQ(s.lines()[0].cells[0].style.link, 2u);

    // An address longer than 2,048 characters ends the link.
    s.feed("\033]8;;" + QByteArray(2049, 'a') + "\007y");
    EXPECT_EQ(s.lines()[0].cells[1].style.link, 0u);
    EXPECT_EQ(s.links().size(), 3);
}

TEST(TerminalAttributes, AFullLinkTableKeepsTheCurrentLink) {
    TerminalScreen s(20, 4);
    QByteArray bytes;
    // Adds 9,999 different addresses. With the empty entry 0 that fills the table at 10,000, and
    // address u5 sits at index 5.
    for (int i = 1; i < 10'000; ++i)
        bytes += "\033]8;;u" + QByteArray::number(i) + '\007';
    s.feed(bytes);
    ASSERT_EQ(s.links().size(), 10'000);
    // There is no room for the new address, so x keeps the link that was open, the last one added.
    // u5 is already in the table and can still be chosen, so y gets index 5.
    s.feed(QByteArray("\033]8;;new\007x\033]8;;u5\007y"));
    EXPECT_EQ(s.links().size(), 10'000);
    EXPECT_EQ(s.lines()[0].cells[0].style.link, 9'999u);
    EXPECT_EQ(s.lines()[0].cells[1].style.link, 5u);
}

TEST(TerminalAttributes, ColourQueries) {
    struct Case {
        const char* bytes;
        const char* reply;
    };
    // Code 10 asks for the foreground and 11 for the background, black on white unless set. The
    // reply ends with ESC backslash even when the query ended with BEL. Only an exact question
    // mark is answered: a colour to set, a trailing space and code 12 get no reply.
    const Case cases[] = {
        {"\033]11;?\007", "\033]11;rgb:ffff/ffff/ffff\033\\"},
        {"\033]10;?\033\\", "\033]10;rgb:0000/0000/0000\033\\"},
        {"\033]10;#ffffff\007", nullptr},
        {"\033]11;? \007", nullptr},
        {"\033]12;?\007", nullptr},
    };
    for (const Case& c : cases) {
        TerminalScreen s(20, 4);
        QList<QByteArray> replies;
        s.respond = [&](const QByteArray& r) { replies.append(r); };
        s.feed(QByteArray(c.bytes));
        if (c.reply)
            EXPECT_EQ(replies, QList<QByteArray>{QByteArray(c.reply)}) << hex(c.bytes);
        else
            EXPECT_TRUE(replies.isEmpty()) << hex(c.bytes);
    }

    TerminalScreen s(20, 4);
    QList<QByteArray> replies;
    s.respond = [&](const QByteArray& r) { replies.append(r); };
    // The defaults must be set before the query, because the reply is made while the bytes are
    // fed.
    s.setDefaultForeground({171, 0, 255});
    s.setDefaultBackground({1, 16, 254});
    s.feed(QByteArray("\033]10;?\007\033]11;?\007"));
    // Each 8-bit value is widened to 16 bits by repeating its two hex digits: 171 is ab and gives
    // abab, 16 is 10 and gives 1010. That way 255 becomes ffff, the full range.
    EXPECT_EQ(replies,
              (QList<QByteArray>{"\033]10;rgb:abab/0000/ffff\033\\", "\033]11;rgb:0101/1010/fefe\033\\"}));
}
