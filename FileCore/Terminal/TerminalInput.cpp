#include "FileCore/Terminal/TerminalInput.h"

namespace kestrove::TerminalInput {

namespace {

constexpr char esc = '\x1b';

QByteArray number(int64_t n) {
    return QByteArray::number(static_cast<qlonglong>(n));
}

// ESC [ 1 ; m X for a cursor key or F1-F4 with modifiers.
QByteArray withModifier(char final, int64_t m) {
    return QByteArray("\x1b[1;") + number(m) + final;
}

// ESC [ c ~, or ESC [ c ; m ~ with modifiers.
QByteArray tilde(int code, Modifiers modifiers) {
    QByteArray out = QByteArray("\x1b[") + number(code);
    if (!modifiers.isEmpty()) out += ';' + number(1 + modifiers.rawValue);
    return out + '~';
}

// A cursor key: arrows, Home and End.
QByteArray cursor(char final, Modifiers modifiers, bool applicationCursor) {
    if (!modifiers.isEmpty()) return withModifier(final, 1 + modifiers.rawValue);
    return QByteArray(1, esc) + (applicationCursor ? 'O' : '[') + final;
}

} // namespace

QByteArray encode(Key key, Modifiers modifiers, bool applicationCursor) {
    const bool optionAlone = modifiers == Modifiers(Modifiers::option);
    switch (key.kind) {
    case Key::Kind::up:
        return cursor('A', modifiers, applicationCursor);
    case Key::Kind::down:
        return cursor('B', modifiers, applicationCursor);
    case Key::Kind::right:
        return optionAlone ? QByteArray("\033f") : cursor('C', modifiers, applicationCursor);
    case Key::Kind::left:
        return optionAlone ? QByteArray("\033b") : cursor('D', modifiers, applicationCursor);
    case Key::Kind::home:
        return cursor('H', modifiers, applicationCursor);
    case Key::Kind::end:
        return cursor('F', modifiers, applicationCursor);
    case Key::Kind::pageUp:
        return tilde(5, modifiers);
    case Key::Kind::pageDown:
        return tilde(6, modifiers);
    case Key::Kind::insert:
        return tilde(2, modifiers);
    case Key::Kind::delete_:
        return tilde(3, modifiers);
    case Key::Kind::backspace:
        if (modifiers.contains(Modifiers::option)) return QByteArray("\x1b\x7f");
        if (modifiers.contains(Modifiers::control)) return QByteArray("\x08");
        return QByteArray("\x7f");
    case Key::Kind::tab:
        return modifiers.contains(Modifiers::shift) ? QByteArray("\x1b[Z") : QByteArray("\t");
    case Key::Kind::enter:
        return modifiers.contains(Modifiers::option) ? QByteArray("\x1b\r") : QByteArray("\r");
    case Key::Kind::escape:
        return QByteArray(1, esc);
    case Key::Kind::function: {
        const int64_t n = key.number;
        if (n >= 1 && n <= 4) {
            const char final = static_cast<char>('P' + (n - 1));
            if (modifiers.isEmpty()) return QByteArray("\x1bO") + final;
            return withModifier(final, 1 + modifiers.rawValue);
        }
        if (n == 5) return tilde(15, modifiers);
        if (n >= 6 && n <= 10) return tilde(static_cast<int>(n + 11), modifiers);
        if (n == 11 || n == 12) return tilde(static_cast<int>(n + 12), modifiers);
        return {};
    }
    }
    return {};
}

std::optional<uint8_t> control(char32_t scalar) {
    if (scalar == U'@' || scalar == U' ' || scalar == U'2') return 0x00;
    if (scalar >= U'a' && scalar <= U'z') return static_cast<uint8_t>(scalar - 0x60);
    if (scalar >= 0x41 && scalar <= 0x5F) return static_cast<uint8_t>(scalar - 0x40);
    if (scalar >= U'3' && scalar <= U'7') return static_cast<uint8_t>(scalar - 0x18);
    if (scalar == U'/') return 0x1F;
    if (scalar == U'8' || scalar == U'?') return 0x7F;
    return std::nullopt;
}

QByteArray paste(const QString& text, bool bracketed) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    t.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // As xterm does: tab and carriage return stay, the other C0 and C1
    // controls and DEL go. Without ESC no end marker can close the bracket.
    t.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\r') || (u >= 0x7F && u <= 0x9F);
    });
    const QByteArray bytes = t.toUtf8();
    if (!bracketed) return bytes;
    return QByteArray("\x1b[200~") + bytes + QByteArray("\x1b[201~");
}

std::optional<QByteArray> mouse(MouseEvent event, int64_t button, int64_t column, int64_t row,
                                Modifiers modifiers, TerminalMouseMode mode, bool sgr) {
    if (mode == TerminalMouseMode::off) return std::nullopt;
    int64_t code = 0;
    switch (event) {
    case MouseEvent::press:
    case MouseEvent::release:
        code = button;
        break;
    case MouseEvent::drag:
        if (mode == TerminalMouseMode::buttons) return std::nullopt;
        code = button + 32;
        break;
    case MouseEvent::move:
        if (mode != TerminalMouseMode::all) return std::nullopt;
        code = 35;
        break;
    case MouseEvent::wheelUp:
        code = 64;
        break;
    case MouseEvent::wheelDown:
        code = 65;
        break;
    }
    if (modifiers.contains(Modifiers::shift)) code += 4;
    if (modifiers.contains(Modifiers::option)) code += 8;
    if (modifiers.contains(Modifiers::control)) code += 16;

    // A position left of or above the screen has no encoding (in the classic
    // form it would even turn into control bytes).
    if (column < 0 || row < 0) return std::nullopt;
    if (sgr) {
        QByteArray out = QByteArray("\x1b[<") + number(code) + ';' + number(column + 1) + ';' +
                         number(row + 1) + (event == MouseEvent::release ? 'm' : 'M');
        return out;
    }
    if (column > 222 || row > 222) return std::nullopt;
    const int64_t classicCode = event == MouseEvent::release ? (code | 3) : code;
    QByteArray out("\x1b[M");
    out += static_cast<char>(static_cast<uint8_t>(32 + classicCode));
    out += static_cast<char>(static_cast<uint8_t>(33 + column));
    out += static_cast<char>(static_cast<uint8_t>(33 + row));
    return out;
}

bool hasControlBytes(QByteArrayView bytes) {
    for (const char c : bytes)
        if (uchar(c) < 0x20 || uchar(c) == 0x7F) return true;
    return false;
}

ShellSyntax shellSyntax(QByteArrayView shell) {
    QByteArrayView name = shell.sliced(shell.lastIndexOf('/') + 1);
    if (name.startsWith('-')) name = name.sliced(1);
    static constexpr const char* posix[] = {"sh",   "dash", "bash",  "zsh",  "ksh",  "ksh93", "mksh",
                                            "lksh", "oksh", "pdksh", "yash", "posh", "ash",   "busybox"};
    for (const char* known : posix)
        if (name == QByteArrayView(known)) return ShellSyntax::posix;
    if (name == "fish") return ShellSyntax::fish;
    return ShellSyntax::unknown;
}

namespace {

bool isPlainByte(uchar b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' ||
           b == '.' || b == '_' || b == '-';
}

// Whether the path can go between quotes as it is: valid UTF-8 without a
// control character (C0, DEL or C1). A byte that is not UTF-8 may reach a
// line editor as Meta plus a key, or be dropped by one that decodes what it
// reads.
bool quotable(const QByteArray& path) {
    if (hasControlBytes(path) || !QByteArrayView(path).isValidUtf8()) return false;
    for (const char32_t c : QString::fromUtf8(path).toUcs4())
        if (c >= 0x80 && c <= 0x9F) return false;
    return true;
}

char hexDigit(int n) {
    return "0123456789abcdef"[n & 15];
}

} // namespace

bool isPlainPath(QByteArrayView path) {
    for (const char c : path)
        if (!isPlainByte(uchar(c))) return false;
    return true;
}

std::optional<QByteArray> shellWord(const QByteArray& path, ShellSyntax syntax) {
    switch (syntax) {
    case ShellSyntax::unknown:
        if (!isPlainPath(path)) return std::nullopt;
        return path;
    case ShellSyntax::fish: {
        if (quotable(path)) {
            // Inside fish's single quotes a backslash escapes a quote or a
            // backslash, and nothing else is special.
            QByteArray quoted = path;
            quoted.replace('\\', "\\\\");
            quoted.replace('\'', "\\'");
            return '\'' + quoted + '\'';
        }
        // Outside quotes, fish reads \xHH as that character and \XHH as that
        // byte; an escaped character never expands.
        QByteArray word;
        for (const char c : path) {
            const uchar b = uchar(c);
            if (isPlainByte(b)) {
                word += c;
            } else {
                word += b < 0x80 ? "\\x" : "\\X";
                word += hexDigit(b >> 4);
                word += hexDigit(b);
            }
        }
        return word;
    }
    case ShellSyntax::posix:
        break;
    }
    if (quotable(path)) {
        // Single quotes keep every byte, "!" included, in interactive shells too.
        QByteArray quoted = path;
        quoted.replace('\'', "'\\''");
        return '\'' + quoted + '\'';
    }
    if (path.endsWith('\n')) return std::nullopt;
    // Only letters and "/._-" are typed as themselves: no quote, "!"
    // (history expansion inside double quotes), "%" or backslash reaches the
    // shell or printf, and no digit follows an octal escape (zsh's printf
    // reads "\0" and three more digits as one).
    QByteArray format;
    for (const char c : path) {
        const uchar b = uchar(c);
        if (isPlainByte(b) && !(b >= '0' && b <= '9')) {
            format += c;
        } else {
            format += '\\';
            format += char('0' + (b >> 6));
            format += char('0' + ((b >> 3) & 7));
            format += char('0' + (b & 7));
        }
    }
    return "\"$(printf '" + format + "')\"";
}

std::optional<QByteArray> changeDirectory(const QByteArray& folder, ShellSyntax syntax) {
    // A folder spelt by printf ends in "/", so a line feed at its end stays.
    const bool spelt = syntax == ShellSyntax::posix && !quotable(folder) && !folder.endsWith('/');
    const std::optional<QByteArray> word = shellWord(spelt ? folder + '/' : folder, syntax);
    if (!word) return std::nullopt;
    return "\x15 cd " + *word + '\r';
}

} // namespace kestrove::TerminalInput
