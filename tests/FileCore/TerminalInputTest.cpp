/*
 * Checks the bytes that terminal input turns into: key sequences, control characters, pasted text,
 * mouse reports and shell command lines. Many tests walk a table of inputs with the exact bytes
 * expected, where an empty optional stands for input that gives no bytes. Some paste and shell
 * tests sweep whole byte ranges instead, for rules that must hold whatever the text. The last test
 * runs real shells and has them print quoted paths back, which tests what the quoting means and
 * not just how it is spelt.
 */
#include "FileCore/Terminal/TerminalInput.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::TerminalInput;

namespace {

using M = Modifiers;

struct KeyCase {
    Key key;
    Modifiers modifiers;
    bool applicationCursor;
    const char* bytes; // ESC written as \x1b
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << "key " << int(c.key.kind) << " #" << c.key.number << " mods " << c.modifiers.rawValue
              << (c.applicationCursor ? " app" : "") << " -> " << QByteArray(c.bytes).toHex(' ').constData();
}

class KeyEncoding : public ::testing::TestWithParam<KeyCase> {};

} // namespace

TEST_P(KeyEncoding, GivesTheSequence) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(encode(c.key, c.modifiers, c.applicationCursor).toHex(' '), QByteArray(c.bytes).toHex(' '));
}

// The number after the semicolon is 1 plus the modifier bits (shift 1, option 2, control 4), so
// shift with control gives 6 and all three give 8. "\033b" is octal because a hex escape takes in
// every hex digit that follows, and "\x1bb" would be a single character. Function key numbers have
// gaps: 5 sends 15 but 6 sends 17, and 10 sends 21 but 11 sends 23. Numbers 13, 0 and -1 name no
// key and give no bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncoding,
    ::testing::Values(
        // Cursor keys: application mode changes only the plain forms.
        KeyCase{Key::up(), M(), false, "\x1b[A"}, KeyCase{Key::up(), M(), true, "\x1bOA"},
        KeyCase{Key::up(), M::control, false, "\x1b[1;5A"}, KeyCase{Key::up(), M::control, true, "\x1b[1;5A"},
        KeyCase{Key::down(), M(), true, "\x1bOB"}, KeyCase{Key::down(), M::shift, false, "\x1b[1;2B"},
        KeyCase{Key::home(), M(), false, "\x1b[H"}, KeyCase{Key::home(), M(), true, "\x1bOH"},
        KeyCase{Key::end(), M(), false, "\x1b[F"},
        KeyCase{Key::end(), M{M::shift, M::control}, true, "\x1b[1;6F"},
        KeyCase{Key::right(), M(), true, "\x1bOC"},
        // Word motion only with Option alone.
        KeyCase{Key::left(), M::option, false, "\033b"}, KeyCase{Key::right(), M::option, true, "\033f"},
        KeyCase{Key::left(), M{M::shift, M::option}, false, "\x1b[1;4D"},
        KeyCase{Key::right(), M{M::option, M::control}, false, "\x1b[1;7C"},
        KeyCase{Key::left(), M{M::shift, M::option, M::control}, false, "\x1b[1;8D"},
        // Tilde keys.
        KeyCase{Key::pageUp(), M(), true, "\x1b[5~"}, KeyCase{Key::pageDown(), M::shift, false, "\x1b[6;2~"},
        KeyCase{Key::insert(), M(), false, "\x1b[2~"}, KeyCase{Key::delete_(), M(), false, "\x1b[3~"},
        KeyCase{Key::delete_(), M::option, false, "\x1b[3;3~"},
        // Keys that look only at the flags of their own row.
        KeyCase{Key::backspace(), M(), false, "\x7f"}, KeyCase{Key::backspace(), M::shift, false, "\x7f"},
        KeyCase{Key::backspace(), M::control, false, "\x08"},
        KeyCase{Key::backspace(), M{M::control, M::option}, false, "\x1b\x7f"},
        KeyCase{Key::tab(), M(), false, "\t"}, KeyCase{Key::tab(), M::shift, false, "\x1b[Z"},
        KeyCase{Key::tab(), M::control, false, "\t"}, KeyCase{Key::enter(), M(), false, "\r"},
        KeyCase{Key::enter(), M::option, false, "\x1b\r"}, KeyCase{Key::enter(), M::shift, false, "\r"},
        KeyCase{Key::escape(), M{M::shift, M::control}, false, "\x1b"},
        // Function keys.
        KeyCase{Key::function(1), M(), false, "\x1bOP"}, KeyCase{Key::function(4), M(), true, "\x1bOS"},
        KeyCase{Key::function(1), M::shift, false, "\x1b[1;2P"},
        KeyCase{Key::function(5), M(), false, "\x1b[15~"},
        KeyCase{Key::function(5), M::control, false, "\x1b[15;5~"},
        KeyCase{Key::function(6), M(), false, "\x1b[17~"}, KeyCase{Key::function(10), M(), false, "\x1b[21~"},
        KeyCase{Key::function(11), M(), false, "\x1b[23~"},
        KeyCase{Key::function(12), M::option, false, "\x1b[24;3~"},
        KeyCase{Key::function(13), M(), false, ""}, KeyCase{Key::function(0), M::shift, false, ""},
        KeyCase{Key::function(-1), M(), false, ""}));

TEST(TerminalInputKey, EqualityLooksAtTheNumberOnlyForFunctionKeys) {
    EXPECT_EQ(Key::function(3), Key::function(3));
    EXPECT_FALSE(Key::function(3) == Key::function(4));
    EXPECT_FALSE(Key::up() == Key::down());
    // The stray 7 is ignored because up is not a function key. The extra parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(Key::up(), (Key{Key::Kind::up, 7}));
}

TEST(TerminalInputModifiers, SetAlgebra) {
    Modifiers m;
    EXPECT_TRUE(m.isEmpty());
    m.insert(M::shift);
    m.insert(M::control);
    EXPECT_EQ(m, (M{M::shift, M::control}));
    // Shift is 1 and control 4; option, 2, makes the full set 7 further down. The key sequences
    // above carry these bits plus 1, so the values must not move.
    EXPECT_EQ(m.rawValue, 5);
    EXPECT_TRUE(m.contains(M::control));
    EXPECT_FALSE(m.contains(M{M::control, M::option}));
    EXPECT_TRUE(M(M::shift).isSubset(m));
    EXPECT_TRUE(m.isDisjoint(M::option));
    EXPECT_EQ(m & (M{M::control, M::option}), M(M::control));
    EXPECT_EQ(m | M::option, M(7));
    m.remove(M::shift);
    EXPECT_EQ(m, M(M::control));
}

// Letters and the signs from @ to _ keep their low five bits: 'c' (0x63) and 'C' (0x43) both give
// 0x03. Digits don't follow that rule, as 3 gives 0x1B and 8 gives 0x7F. Masking alone would also
// turn '`' into 0x00 and '{' into 0x1B, yet neither has a control byte. The result is optional
// because 0x00 is a real answer, for '@'.
TEST(TerminalInputControl, MapsCharactersToControlBytes) {
    struct Case {
        char32_t scalar;
        std::optional<uint8_t> byte;
    };
    const Case cases[] = {
        {U'@', 0x00},         {U' ', 0x00},         {U'2', 0x00},         {U'a', 0x01},
        {U'c', 0x03},         {U'C', 0x03},         {U'z', 0x1A},         {U'[', 0x1B},
        {U'\\', 0x1C},        {U']', 0x1D},         {U'^', 0x1E},         {U'_', 0x1F},
        {U'3', 0x1B},         {U'7', 0x1F},         {U'/', 0x1F},         {U'8', 0x7F},
        {U'?', 0x7F},         {U'1', std::nullopt}, {U'9', std::nullopt}, {U'`', std::nullopt},
        {U'{', std::nullopt}, {U'é', std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control(c.scalar), c.byte) << "U+" << std::hex << uint32_t(c.scalar);
}

TEST(TerminalInputPaste, LineEndsBecomeCarriageReturns) {
    EXPECT_EQ(paste(QStringLiteral("a\r\nb\nc"), false), QByteArray("a\rb\rc"));
    // CR LF counts as one line end: this text splits into LF, CR LF and CR, so it gives three
    // returns and not four.
    EXPECT_EQ(paste(QStringLiteral("\n\r\n\r"), false), QByteArray("\r\r\r"));
    EXPECT_EQ(paste(QString::fromUtf8("é\n"), false), QByteArray("\xc3\xa9\r"));
    EXPECT_EQ(paste(QStringLiteral("a\nb"), true), QByteArray("\x1b[200~a\rb\x1b[201~"));
    EXPECT_EQ(paste(QString(), true), QByteArray("\x1b[200~\x1b[201~"));
}

// The program takes what follows the end marker as typed keys, so the text must not bring a marker
// of its own. The second text hides one: cutting out the inner marker in a single pass would join
// "ESC[20" and "1~" into a new marker.
TEST(TerminalInputPaste, PastedTextCannotCloseTheBracket) {
    const QByteArray end("\x1b[201~");
    // A plain marker, and one that removing an inner marker would leave behind.
    for (const char* text : {"rm -rf x\x1b[201~; echo", "a\x1b[20\x1b[201~1~b", "\x1b[201~\x1b[201~"}) {
        const QByteArray out = paste(QString::fromLatin1(text), true);
        EXPECT_TRUE(out.startsWith("\x1b[200~")) << text;
        EXPECT_TRUE(out.endsWith(end)) << text;
        EXPECT_EQ(out.count(end), 1) << out.toHex(' ').constData();
    }
    // Without brackets ESC goes as well (no program reads the rest as keys).
    EXPECT_EQ(paste(QStringLiteral("\x1b[201~x"), false), QByteArray("[201~x"));
}

TEST(TerminalInputPaste, ControlCharactersGoTabAndLineEndsStay) {
    // Every C0 control, DEL and the C1 controls; only tab, CR and LF (as CR) stay.
    for (char16_t c = 0; c < 0xA0; ++c) {
        // Skips printable ASCII, 0x20 to 0x7E, which leaves 65 characters to try.
        if (c >= 0x20 && c < 0x7F) continue;
        const QString text = QStringLiteral("a") + QChar(c) + QStringLiteral("b");
        const QByteArray kept = c == u'\t' ? "a\tb" : c == u'\r' || c == u'\n' ? "a\rb" : "ab";
        EXPECT_EQ(paste(text, false), kept) << "U+" << std::hex << int(c);
        EXPECT_EQ(paste(text, true), "\x1b[200~" + kept + "\x1b[201~") << "U+" << std::hex << int(c);
    }
    // Control-C, Control-U and a forged end marker can't end the paste early.
    EXPECT_EQ(paste(QStringLiteral("x\x03\x15\x1b[201~\x04touch y\n"), true),
              QByteArray("\x1b[200~x[201~touch y\r\x1b[201~"));
}

namespace {

struct MouseCase {
    MouseEvent event;
    // Column and row count from zero while the reports count from one: column 9, row 4 is sent as
    // 10;5.
    int64_t button, column, row;
    Modifiers modifiers;
    // Each mode lets through more than the one before: buttons reports presses, releases and the
    // wheel, drag adds motion with a button held, and all adds motion without one.
    TerminalMouseMode mode;
    bool sgr;
    std::optional<QByteArray> bytes;
};

// Takes the bytes with the protocol's offset of 32 already added: cell 0,0 counts as 1,1 and is
// passed as 33,33.
QByteArray classic(uint8_t code, uint8_t x, uint8_t y) {
    return QByteArray("\x1b[M") + char(code) + char(x) + char(y);
}

} // namespace

// The code is a sum: the button, 4 for shift, 8 for option, 16 for control and 32 for motion. The
// wheel starts at 64 for up and 65 for down, so down with shift and option is 65 + 4 + 8 = 77. A
// move without a button counts as button 3, giving 35. The classic form adds 32 to each value, so
// column 222 becomes 222 + 1 + 32 = 255, the most a byte holds.
TEST(TerminalInputMouse, ReportsByModeAndEncoding) {
    using E = MouseEvent;
    using T = TerminalMouseMode;
    const std::nullopt_t none = std::nullopt;
    const MouseCase cases[] = {
        // Off reports nothing.
        {E::press, 0, 0, 0, M(), T::off, true, none},
        {E::wheelUp, 0, 0, 0, M(), T::off, false, none},
        // SGR form: one-based, lower-case m for release.
        {E::press, 0, 0, 0, M(), T::buttons, true, QByteArray("\x1b[<0;1;1M")},
        {E::release, 0, 0, 0, M(), T::buttons, true, QByteArray("\x1b[<0;1;1m")},
        {E::release, 2, 9, 4, M(), T::all, true, QByteArray("\x1b[<2;10;5m")},
        {E::wheelUp, 0, 4, 2, M::control, T::buttons, true, QByteArray("\x1b[<80;5;3M")},
        {E::wheelDown, 0, 0, 0, M{M::shift, M::option}, T::drag, true, QByteArray("\x1b[<77;1;1M")},
        {E::press, 1, 300, 500, M(), T::buttons, true, QByteArray("\x1b[<1;301;501M")},
        // Motion filtered by mode.
        {E::drag, 0, 1, 1, M(), T::buttons, true, none},
        {E::drag, 0, 1, 1, M(), T::drag, true, QByteArray("\x1b[<32;2;2M")},
        {E::drag, 2, 1, 1, M::control, T::all, true, QByteArray("\x1b[<50;2;2M")},
        {E::move, 0, 1, 1, M(), T::drag, true, none},
        {E::move, 0, 1, 1, M(), T::all, true, QByteArray("\x1b[<35;2;2M")},
        // Classic form: release has the two low bits set; 222 is the last column.
        {E::press, 0, 0, 0, M(), T::buttons, false, classic(32, 33, 33)},
        {E::release, 0, 0, 0, M(), T::buttons, false, classic(35, 33, 33)},
        {E::release, 1, 0, 0, M::shift, T::buttons, false, classic(32 + (5 | 3), 33, 33)},
        {E::move, 0, 222, 222, M(), T::all, false, classic(67, 255, 255)},
        {E::press, 0, 223, 0, M(), T::buttons, false, none},
        {E::press, 0, 0, 223, M(), T::buttons, false, none},
        // Positions off the screen cannot be encoded.
        {E::press, 0, -1, 0, M(), T::buttons, false, none},
        {E::drag, 0, 3, -1, M(), T::drag, true, none},
    };
    for (const MouseCase& c : cases) {
        const auto out = mouse(c.event, c.button, c.column, c.row, c.modifiers, c.mode, c.sgr);
        // Fatal, so that c.bytes is known to hold a value when it is dereferenced below.
        ASSERT_EQ(out.has_value(), c.bytes.has_value())
            << int(c.event) << " at " << c.column << "," << c.row << " mode " << int(c.mode);
        if (out) {
            EXPECT_EQ(out->toHex(' '), c.bytes->toHex(' '))
                << int(c.event) << " at " << c.column << "," << c.row;
        }
    }
}

TEST(TerminalInputShell, ControlBytesAndShellSyntax) {
    // Bytes from 0x80 up don't count as control bytes here, as they can be parts of UTF-8
    // characters.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(hasControlBytes(QByteArray("a") + char(b)), b < 0x20 || b == 0x7F) << b;
    EXPECT_FALSE(hasControlBytes(QByteArray()));
    // The name after the last slash decides, without the leading dash that login shells carry. The
    // whole name has to match, so "bash5" and "fishy" stay unknown.
    struct Case {
        const char* shell;
        ShellSyntax syntax;
    } cases[] = {
        {"/bin/bash", ShellSyntax::posix},     {"-bash", ShellSyntax::posix},
        {"/usr/bin/dash", ShellSyntax::posix}, {"sh", ShellSyntax::posix},
        {"/bin/zsh", ShellSyntax::posix},      {"/usr/bin/mksh", ShellSyntax::posix},
        {"/usr/bin/fish", ShellSyntax::fish},  {"-fish", ShellSyntax::fish},
        {"-tcsh", ShellSyntax::unknown},       {"/usr/bin/nu", ShellSyntax::unknown},
        {"/bin/cat", ShellSyntax::unknown},    {"", ShellSyntax::unknown},
        {"/bin/bash5", ShellSyntax::unknown},  {"/opt/fish/bin/fishy", ShellSyntax::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shellSyntax(c.shell), c.syntax) << c.shell;
}

// POSIX paths go in single quotes while their text is printable, otherwise through printf in a
// command substitution with octal escapes. There % and the quote are spelt too, since % would
// start a conversion and the quote would end the format. Fish needs no substitution, so it can
// keep a newline at the end. The literals are split after \x15 because a following b or 1 would be
// read as another hex digit.
TEST(TerminalInputShell, PathWordsForEachShellSyntax) {
    struct Case {
        QByteArray path;
        ShellSyntax syntax;
        std::optional<QByteArray> word;
    } cases[] = {
        {"/tmp/it's", ShellSyntax::posix, "'/tmp/it'\\''s'"},
        {"/tmp/caf\xc3\xa9 !x", ShellSyntax::posix, "'/tmp/caf\xc3\xa9 !x'"},
        // Spelt: control bytes, bytes that are not UTF-8 and C1 controls; no
        // digit is typed after an octal escape.
        {"/tmp/a\x15"
         "b!%\\'",
         ShellSyntax::posix, "\"$(printf '/tmp/a\\025b\\041\\045\\134\\047')\""},
        {"/tmp/a\x15"
         "1",
         ShellSyntax::posix, "\"$(printf '/tmp/a\\025\\061')\""},
        {"/tmp/\xff", ShellSyntax::posix, "\"$(printf '/tmp/\\377')\""},
        {"/tmp/\xc2\x9b", ShellSyntax::posix, "\"$(printf '/tmp/\\302\\233')\""},
        {"/tmp/a\n", ShellSyntax::posix, std::nullopt}, // a command substitution drops it
        // fish: a backslash escapes a quote and a backslash inside single quotes.
        {"/tmp/a\\'; touch X; #", ShellSyntax::fish, "'/tmp/a\\\\\\'; touch X; #'"},
        {"/tmp/it's", ShellSyntax::fish, "'/tmp/it\\'s'"},
        {"/tmp/a\n", ShellSyntax::fish, "/tmp/a\\x0a"},
        {"/tmp/$x*\xff", ShellSyntax::fish, "/tmp/\\x24x\\x2a\\Xff"},
        // Any other shell: plain names only, as they are.
        {"/home/u/Src_2.0-rc", ShellSyntax::unknown, "/home/u/Src_2.0-rc"},
        {"/tmp/a b", ShellSyntax::unknown, std::nullopt},
        {"/tmp/it's", ShellSyntax::unknown, std::nullopt},
        {"/tmp/caf\xc3\xa9", ShellSyntax::unknown, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shellWord(c.path, c.syntax), c.word)
            << c.path.toHex(' ').constData() << " " << int(c.syntax);

    // 0x15 is Control-U, which shells' line editors take as the key that drops the text before the
    // cursor; the return at the end runs the command.
    EXPECT_EQ(changeDirectory("/tmp/a b", ShellSyntax::posix), QByteArray("\x15 cd '/tmp/a b'\r"));
    // shellWord has no word for this path. The slash added after \012 means the newline is no
    // longer last, so the substitution keeps it, and the path still names the same directory.
    EXPECT_EQ(changeDirectory("/tmp/a\n", ShellSyntax::posix),
              QByteArray("\x15 cd \"$(printf '/tmp/a\\012/')\"\r"));
    EXPECT_EQ(changeDirectory("/tmp/a b", ShellSyntax::unknown), std::nullopt);
    for (const ShellSyntax syntax : {ShellSyntax::posix, ShellSyntax::fish, ShellSyntax::unknown})
        for (int b = 1; b < 256; ++b) {
            const std::optional<QByteArray> line =
                changeDirectory(QByteArray("/tmp/x") + char(b) + "y", syntax);
            if (!line) continue;
            ASSERT_TRUE(line->startsWith("\x15") && line->endsWith('\r')) << b;
            // Leaves out the first and last byte, the two controls the line needs. Any other would
            // act as a key press in the shell's line editor.
            EXPECT_FALSE(hasControlBytes(line->mid(1, line->size() - 2))) << b << " " << int(syntax);
            // A lone byte from 0x80 up is not valid UTF-8, so it has to be spelt as an escape.
            EXPECT_TRUE(QByteArrayView(*line).isValidUtf8()) << b << " " << int(syntax);
        }
}

TEST(TerminalInputShell, ShellsReadPathWordsBackByteForByte) {
    // Every byte but NUL and "/" in a name, for the shells a terminal runs.
    QList<QByteArray> paths;
    // The y after each byte matters for the newline: at the very end of a path it has no POSIX
    // word, and the assertion on word below would fail.
    for (int b = 1; b < 256; ++b)
        if (b != '/') paths.append(QByteArray("/tmp/x") + char(b) + "y");
    paths.append("/tmp/'\x1b[201~\t$(id)`id`\"\\!x%s\x7f\x03\xff");
    paths.append("/tmp/end\r");
    paths.append("/tmp/a\\'; touch X; #");
    // Digits right after a control byte must not be read as part of its escape.
    paths.append("/tmp/a\x15"
                 "123\x01"
                 "0");
    paths.append("/tmp/~{a,b}*?[x]$HOME(id)");
    struct Shell {
        const char* path;
        ShellSyntax syntax;
        // With -s a shell reads its commands from standard input; -f and --no-config make zsh and
        // fish skip startup files, which could add output of their own.
        QStringList arguments;
    } shells[] = {
        {"/bin/sh", ShellSyntax::posix, {QStringLiteral("-s")}},
        {"/bin/dash", ShellSyntax::posix, {QStringLiteral("-s")}},
        {"/bin/bash", ShellSyntax::posix, {QStringLiteral("-s")}},
        {"/usr/bin/zsh", ShellSyntax::posix, {QStringLiteral("-f"), QStringLiteral("-s")}},
        {"/usr/bin/mksh", ShellSyntax::posix, {QStringLiteral("-s")}},
        {"/usr/bin/fish", ShellSyntax::fish, {QStringLiteral("--no-config")}},
    };
    for (const Shell& shell : shells) {
        // A missing shell counts as a failure, not a skip, but the remaining shells still run.
        if (!QFile::exists(QString::fromLatin1(shell.path))) {
            ADD_FAILURE() << shell.path << " is missing: scripts/install-deps.sh --tests installs it";
            continue;
        }
        // One script per shell, through standard input so that the words'
        // bytes reach it as they are; each word printed and ended by a NUL.
        QByteArray script;
        for (const QByteArray& path : paths) {
            const std::optional<QByteArray> word = shellWord(path, shell.syntax);
            ASSERT_TRUE(word) << path.toHex().constData();
            // A path can't hold a NUL, so it marks the end of a word even when the name contains
            // newlines.
            script += "printf %s " + *word + "; printf '\\000'\n";
        }
        QProcess sh;
        sh.start(QString::fromLatin1(shell.path), shell.arguments);
        sh.write(script);
        // The shell exits at the end of its input; with the channel left open, the wait below
        // would time out.
        sh.closeWriteChannel();
        ASSERT_TRUE(sh.waitForFinished(20000)) << shell.path;
        QList<QByteArray> read = sh.readAllStandardOutput().split('\0');
        // The last word ends in a NUL too, so split gives one empty piece more than there are
        // paths. Fatal, because the loop below indexes read by path.
        ASSERT_EQ(read.size(), paths.size() + 1) << shell.path << sh.readAllStandardError().constData();
        for (qsizetype i = 0; i < paths.size(); ++i)
            EXPECT_EQ(read[i], paths[i]) << shell.path << " " << paths[i].toHex().constData();
    }
}
