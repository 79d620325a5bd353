// The input side of the screen: UTF-8 decoding, the parser states, escape and
// control sequences, the DEC private modes and the replies to the program.

#include "FileCore/Terminal/TerminalScreen.h"

#include <algorithm>
#include <cstring>

namespace kestrove {

namespace {

// A sequence keeps at most this many parameters. pushParam drops the later ones, so a long list
// can't grow m_params without limit.
constexpr int maxParams = 32;
// Digits are clamped to this after each step, so the next step reaches at most 65535 * 10 + 9 =
// 655359, which fits an int.
constexpr int maxParamValue = 65535;
// Bytes past the limit are dropped, but the string still runs to its terminator, so the tail never
// shows up as text.
constexpr qsizetype oscLimit = 4096;
constexpr qsizetype imageOscLimit = 16'000'000;

// A row or column of a sequence (1-based, missing and 0 as 1) as a 0-based index.
int position(int p) {
    return p >= 2 ? p - 1 : 0;
}

QByteArray num(qint64 n) {
    return QByteArray::number(n);
}

} // namespace

// Every overload ends in feedBytes. The decoder and parser state live in members, so a character
// or a sequence may be split between two calls.
void TerminalScreen::feed(const QString& text) {
    feed(text.toUtf8());
}

void TerminalScreen::feed(std::span<const uint8_t> bytes) {
    feedBytes(bytes.data(), qsizetype(bytes.size()));
}

void TerminalScreen::feed(const QByteArray& data) {
    feedBytes(reinterpret_cast<const uint8_t*>(data.constData()), data.size());
}

void TerminalScreen::feed(const char* bytes, qsizetype count) {
    if (!bytes) return;
    // A negative count means a NUL-terminated string. With an explicit count, NUL bytes inside the
    // data are passed on like any other byte.
    if (count < 0) count = qsizetype(std::strlen(bytes));
    feedBytes(reinterpret_cast<const uint8_t*>(bytes), count);
}

// Outside the ground state each byte goes raw to parse(). In the ground state bytes are decoded as
// UTF-8: finished characters go to put() and control bytes to control(). The state is looked up
// again for each byte, because the previous one may have opened or closed a sequence.
void TerminalScreen::feedBytes(const uint8_t* bytes, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (m_state != State::ground) {
            parse(b);
            continue;
        }
        if (m_utf8Remaining > 0) {
            // Each continuation byte adds six bits. For E2 82 AC the value goes 0x02, 0x82, 0x20AC
            // while m_utf8Remaining goes 2, 1, 0, and only then is the character put.
            if ((b & 0xC0) == 0x80) {
                m_utf8Value = (m_utf8Value << 6) | (b & 0x3F);
                if (--m_utf8Remaining == 0) {
                    const uint32_t v = m_utf8Value;
                    // Surrogates and values above U+10FFFF are not characters. The lead-byte test
                    // lets some through, such as F4 90 80 80 = 0x110000, so the finished value is
                    // checked here.
                    put((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF ? char32_t(0xFFFD) : char32_t(v));
                }
                continue;
            }
            // The character ended early: show that, then take b on its own.
            m_utf8Remaining = 0;
            put(0xFFFD);
        }
        if (b >= 0x20 && b <= 0x7E) {
            put(b);
        } else if (b < 0x20 || b == 0x7F) {
            control(b);
        } else if (b >= 0xC0 && b <= 0xDF) {
            m_utf8Value = b & 0x1F;
            m_utf8Remaining = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            m_utf8Value = b & 0x0F;
            m_utf8Remaining = 2;
        } else if (b >= 0xF0 && b <= 0xF7) {
            m_utf8Value = b & 0x07;
            m_utf8Remaining = 3;
        } else {
            put(0xFFFD); // a stray continuation byte, 0xF8-0xFF
        }
    }
}

void TerminalScreen::parse(uint8_t b) {
    // This comes before the switch so that it works in every state, strings included. Collected
    // parameters and OSC bytes may stay behind, since '[' and ']' clear them when the next
    // sequence opens.
    if (b == 0x18 || b == 0x1A) { // CAN, SUB: drop whatever sequence is open
        m_state = State::ground;
        m_stringEscape = false;
        return;
    }
    switch (m_state) {
    case State::ground:
        return;
    case State::escape:
        // A repeated ESC just starts the escape again.
        if (b == 0x1B) return;
        if (b < 0x20) {
            // A control byte inside a sequence acts at once, and this branch leaves the sequence
            // open. The control sequence and intermediate states do the same.
            control(b);
        } else if (b <= 0x2F) {
            m_intermediates = QByteArray(1, char(b));
            m_state = State::escapeIntermediate;
        } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
            // These open strings whose content is ignored. They still need a state of their own,
            // or their bodies would be printed as text.
            m_state = State::string;
            m_stringEscape = false;
        } else if (b == '[') {
            m_state = State::csi;
            m_params.clear();
            m_subParam.clear();
            m_intermediates.clear();
            // -1 means no digit seen yet, which keeps a missing parameter apart from an explicit
            // 0.
            m_current = -1;
            m_nextIsSub = false;
            m_privateMarker = 0;
            m_csiInvalid = false;
        } else if (b == ']') {
            m_state = State::osc;
            m_oscBuffer.clear();
            m_stringEscape = false;
        } else {
            m_state = State::ground;
            escapeDispatch(b);
        }
        return;
    case State::escapeIntermediate:
        if (b == 0x1B) {
            m_state = State::escape;
        } else if (b >= 0x20 && b <= 0x2F) {
            m_intermediates.append(char(b));
        } else if (b >= 0x30) {
            m_state = State::ground;
            escapeIntermediateDispatch(b);
        } else {
            control(b);
        }
        return;
    case State::csi:
        if (b == 0x1B) {
            // An ESC abandons the unfinished sequence without dispatching it and begins a new one.
            m_state = State::escape;
        } else if (b >= 0x20 && b <= 0x2F) {
            m_intermediates.append(char(b));
        } else if (b >= '0' && b <= '9') {
            // The first digit turns -1 into 0 before it is added, so "12" goes -1, 1, 12.
            m_current = std::min(std::max(m_current, 0) * 10 + (b - '0'), maxParamValue);
        } else if (b == ':' || b == ';') {
            // pushParam uses the flag set by the separator before this value, so the flag for the
            // next value is set only afterwards. "4:3" gives 4 as a plain parameter and 3 as a
            // sub-parameter.
            pushParam();
            m_nextIsSub = b == ':';
        } else if (b >= '<' && b <= '?') {
            // A marker counts only once and ahead of all digits and separators. Anywhere else it
            // spoils the sequence, which is still read to its final byte but not dispatched.
            if (m_params.isEmpty() && m_current == -1 && m_privateMarker == 0)
                m_privateMarker = b;
            else
                m_csiInvalid = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            // A bare final byte leaves the list empty, while a trailing separator adds a missing
            // value: "5;m" gives 5 and -1. The cases that test for an empty list rely on this.
            if (m_current != -1 || !m_params.isEmpty()) pushParam();
            m_state = State::ground;
            if (!m_csiInvalid) csiDispatch(b);
        } else if (b < 0x20) {
            control(b);
        }
        // 0x7F-0xFF: ignored
        return;
    case State::osc:
        // ESC was seen and the string is on hold. A backslash completes the terminator; with any
        // other byte the string is dropped undispatched, and that byte is parsed as the one
        // following an ESC.
        if (m_stringEscape) {
            m_stringEscape = false;
            if (b == '\\') {
                m_state = State::ground;
                oscDispatch();
                m_oscBuffer = QByteArray(); // a picture's body can be large
            } else {
                m_state = State::escape;
                parse(b);
            }
        } else if (b == 0x07) {
            m_state = State::ground;
            oscDispatch();
            m_oscBuffer = QByteArray();
        } else if (b == 0x1B) {
            m_stringEscape = true;
        } else {
            // Once the buffer starts with the image prefix, the larger limit applies. The size
            // test must come first, so that memcmp never reads past a short buffer.
            const bool picture =
                m_oscBuffer.size() >= qsizetype(imagePrefix.size()) &&
                std::memcmp(m_oscBuffer.constData(), imagePrefix.data(), imagePrefix.size()) == 0;
            if (m_oscBuffer.size() < (picture ? imageOscLimit : oscLimit)) m_oscBuffer.append(char(b));
        }
        return;
    // Only ESC and backslash end this kind of string normally. Unlike in an OSC, BEL is ignored
    // here.
    case State::string:
        if (m_stringEscape) {
            m_stringEscape = false;
            if (b == '\\') {
                m_state = State::ground;
            } else {
                m_state = State::escape;
                parse(b);
            }
        } else if (b == 0x1B) {
            m_stringEscape = true;
        }
        return;
    }
}

// Stores the current value, or -1 if it had no digits, and starts the next. m_params and
// m_subParam grow together, so the same index in both describes one parameter. When the list is
// full the value is still cleared, so that it can't run into the digits that follow.
void TerminalScreen::pushParam() {
    if (m_params.size() >= maxParams) {
        m_current = -1;
        return;
    }
    m_params.append(m_current);
    m_subParam.append(m_nextIsSub);
    m_current = -1;
    m_nextIsSub = false;
}

// A parameter that is missing, 0 or past the end of the list gives the default.
int TerminalScreen::arg(int index, int defaultValue) const {
    if (index >= 0 && index < m_params.size() && m_params[index] >= 1) return m_params[index];
    return defaultValue;
}

void TerminalScreen::escapeDispatch(uint8_t final) {
    switch (final) {
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        break;
    case '=':
        m_applicationKeypad = true;
        break;
    case '>':
        m_applicationKeypad = false;
        break;
    case 'D':
        index();
        break;
    case 'E':
        m_cursorX = 0;
        m_pendingWrap = false;
        index();
        break;
    case 'H':
        if (m_cursorX >= 0 && m_cursorX < m_tabStops.size()) m_tabStops[m_cursorX] = true;
        break;
    case 'M':
        reverseIndex();
        break;
    case 'c':
        reset();
        break;
    default:
        break;
    }
}

void TerminalScreen::escapeIntermediateDispatch(uint8_t final) {
    const char first = m_intermediates.isEmpty() ? 0 : m_intermediates.at(0);
    // '(' sets the first character set and ')' the second. Only '0' selects line drawing; any
    // other final byte turns it off for that set.
    if (first == '(' || first == ')')
        m_lineDrawing[first == '(' ? 0 : 1] = final == '0';
    else if (first == '#' && final == '8')
        alignmentTest();
}

void TerminalScreen::csiDispatch(uint8_t final) {
    // p0 keeps missing (-1) and 0 apart from real values, for commands where 0 has a meaning. n is
    // the repeat count, at least 1, so "A", "0A" and "1A" all move up one row.
    const int p0 = m_params.isEmpty() ? -1 : m_params[0];
    const int n = p0 >= 1 ? p0 : 1;
    const char intermediate = m_intermediates.isEmpty() ? 0 : m_intermediates.at(0);

    if (m_privateMarker == '?') {
        // A mode query: asking for 25 while the cursor is visible is answered with "?25;1$y".
        if (intermediate == '$' && final == 'p') {
            const int mode = std::max(p0, 0);
            reply("\x1b[?" + num(mode) + ';' + num(privateModeState(mode)) + "$y");
            return;
        }
        if (intermediate != 0) return;
        switch (final) {
        case 'J':
            eraseDisplay(std::max(p0, 0));
            break;
        case 'K':
            eraseLine(std::max(p0, 0));
            break;
        case 'h':
        case 'l':
            // One sequence may carry several modes, which are applied from left to right.
            for (int mode : std::as_const(m_params))
                setPrivateMode(mode, final == 'h');
            break;
        case 'n':
            if (p0 == 6)
                reply("\x1b[?" + num(m_cursorY + 1 - (m_originMode ? m_scrollTop : 0)) + ';' +
                      num(m_cursorX + 1) + 'R');
            break;
        default:
            break;
        }
        return;
    }
    if (m_privateMarker == '>') {
        if (intermediate == 0 && final == 'c') reply("\x1b[>0;277;0c");
        return;
    }
    if (m_privateMarker != 0) return;

    if (intermediate != 0) {
        if (intermediate == ' ' && final == 'q') {
            // Two numbers share each shape. A missing parameter and all other values give the
            // block.
            m_cursorShape = p0 == 3 || p0 == 4   ? TerminalCursorShape::underline
                            : p0 == 5 || p0 == 6 ? TerminalCursorShape::bar
                                                 : TerminalCursorShape::block;
        } else if (intermediate == '!' && final == 'p') {
            softReset();
        }
        return;
    }

    auto cursorUp = [&] {
        // The top margin stops only a cursor that starts at or below it. With m_scrollTop 5,
        // moving up 10 from row 7 ends at 5, but from row 3 it ends at 0.
        const int stop = m_cursorY >= m_scrollTop ? m_scrollTop : 0;
        m_cursorY = std::max(m_cursorY - n, stop);
        m_pendingWrap = false;
    };
    auto cursorDown = [&] {
        // The mirror case: a cursor already below the region may move on to the last row of the
        // screen.
        const int stop = m_cursorY <= m_scrollBottom ? m_scrollBottom : m_rows - 1;
        m_cursorY = std::min(m_cursorY + n, stop);
        m_pendingWrap = false;
    };

    switch (final) {
    case '@':
        insertCells(n);
        m_pendingWrap = false;
        break;
    case 'A':
        cursorUp();
        break;
    case 'B':
    case 'e':
        cursorDown();
        break;
    case 'C':
    case 'a':
        m_cursorX = std::min(m_cursorX + n, m_columns - 1);
        m_pendingWrap = false;
        break;
    case 'D':
        m_cursorX = std::max(m_cursorX - n, 0);
        m_pendingWrap = false;
        break;
    case 'E':
        cursorDown();
        m_cursorX = 0;
        break;
    case 'F':
        cursorUp();
        m_cursorX = 0;
        break;
    case 'G':
    case '`':
        m_cursorX = std::min(position(p0), m_columns - 1);
        m_pendingWrap = false;
        break;
    case 'H':
    case 'f':
        moveTo(position(p0), position(m_params.size() > 1 ? m_params[1] : -1));
        break;
    case 'I':
        tab(n);
        break;
    case 'J':
        eraseDisplay(std::max(p0, 0));
        break;
    case 'K':
        eraseLine(std::max(p0, 0));
        break;
    case 'L':
        insertLines(n);
        break;
    case 'M':
        deleteLines(n);
        break;
    case 'P':
        deleteCells(n);
        m_pendingWrap = false;
        break;
    case 'S':
        scrollUp(m_scrollTop, m_scrollBottom, n);
        break;
    case 'T':
        // With several parameters this final byte is a mouse-tracking request in xterm, not a
        // scroll, so it is ignored.
        if (m_params.size() <= 1) scrollDown(m_scrollTop, m_scrollBottom, arg(0, 1));
        break;
    case 'X':
        erase(m_cursorY, m_cursorX, std::min(m_cursorX + n, m_columns));
        m_pendingWrap = false;
        break;
    case 'Z':
        backTab(n);
        break;
    case 'b':
        if (m_lastPrinted) {
            const char32_t scalar = *m_lastPrinted;
            // Capped at one screenful, 1920 on an 80 by 24 screen, so a count of 65535 can't keep
            // the loop busy for long.
            const int count = std::min(arg(0, 1), m_columns * m_rows);
            for (int i = 0; i < count; ++i)
                put(scalar);
        }
        break;
    case 'c':
        if (p0 < 1) reply("\x1b[?1;2c");
        break;
    case 'd':
        moveTo(position(p0), m_cursorX);
        break;
    case 'g':
        // Missing or 0 clears the stop at the cursor's column and 3 clears them all; other values
        // do nothing.
        if (p0 <= 0) {
            if (m_cursorX >= 0 && m_cursorX < m_tabStops.size()) m_tabStops[m_cursorX] = false;
        } else if (p0 == 3) {
            m_tabStops.fill(false);
        }
        break;
    case 'h':
    case 'l':
        for (int mode : std::as_const(m_params)) {
            if (mode == 4)
                m_insertMode = final == 'h';
            else if (mode == 20)
                m_newLineMode = final == 'h';
        }
        break;
    case 'm':
        sgr();
        break;
    case 'n':
        if (p0 == 5)
            reply("\x1b[0n");
        else if (p0 == 6)
            reply("\x1b[" + num(m_cursorY + 1 - (m_originMode ? m_scrollTop : 0)) + ';' + num(m_cursorX + 1) +
                  'R');
        break;
    case 'r': {
        const int top = arg(0, 1);
        // The bottom row defaults to the last one and is capped there. The region needs at least
        // two rows, otherwise the request is ignored and the cursor stays put. "5;10r" stores 4
        // and 9.
        const int bottom = std::min(arg(1, m_rows), m_rows);
        if (top < bottom) {
            m_scrollTop = top - 1;
            m_scrollBottom = bottom - 1;
            moveTo(0, 0);
        }
        break;
    }
    case 's':
        // Only the bare form saves the cursor; with parameters the same final byte has another
        // meaning in xterm.
        if (m_params.isEmpty()) saveCursor();
        break;
    case 't':
        // Only the size is reported; title reports would echo text a program chose.
        if (p0 == 18) reply("\x1b[8;" + num(m_rows) + ';' + num(m_columns) + 't');
        break;
    case 'u':
        if (m_params.isEmpty()) restoreCursor();
        break;
    default:
        break;
    }
}

void TerminalScreen::setPrivateMode(int mode, bool on) {
    switch (mode) {
    case 1:
        m_applicationCursorKeys = on;
        break;
    case 5:
        m_reverseVideo = on;
        break;
    case 6:
        m_originMode = on;
        moveTo(0, 0);
        break;
    case 7:
        m_autoWrap = on;
        // A wrap still waiting from the last column would otherwise outlive the mode that allowed
        // it.
        if (!on) m_pendingWrap = false;
        break;
    case 25:
        m_cursorVisible = on;
        break;
    case 47:
    case 1047:
        setAlternate(on, false);
        break;
    case 1000:
        // The three tracking modes share one field, so the latest one set wins, and switching off
        // any of them stops mouse reports altogether.
        m_mouseMode = on ? TerminalMouseMode::buttons : TerminalMouseMode::off;
        break;
    case 1002:
        m_mouseMode = on ? TerminalMouseMode::drag : TerminalMouseMode::off;
        break;
    case 1003:
        m_mouseMode = on ? TerminalMouseMode::all : TerminalMouseMode::off;
        break;
    case 1004:
        m_focusReporting = on;
        break;
    case 1006:
        m_mouseSGR = on;
        break;
    case 1048:
        if (on)
            saveCursor();
        else
            restoreCursor();
        break;
    case 1049:
        if (on) {
            // The cursor is saved before it goes to the top left corner, or the restore on leaving
            // would bring back 0, 0. Leaving runs in reverse: first the screen, then the cursor.
            saveCursor();
            setAlternate(true, true);
            m_cursorX = 0;
            m_cursorY = 0;
            m_pendingWrap = false;
        } else {
            setAlternate(false);
            restoreCursor();
        }
        break;
    case 2004:
        m_bracketedPaste = on;
        break;
    default:
        break;
    }
}

// Gives 1 for set, 2 for reset and 0 for a mode not recognised here. 1048 also gives 0: it is a
// save or restore action with no state to report.
int TerminalScreen::privateModeState(int mode) const {
    auto value = [](bool set) { return set ? 1 : 2; };
    switch (mode) {
    case 1:
        return value(m_applicationCursorKeys);
    case 5:
        return value(m_reverseVideo);
    case 6:
        return value(m_originMode);
    case 7:
        return value(m_autoWrap);
    case 25:
        return value(m_cursorVisible);
    case 47:
    case 1047:
    case 1049:
        // The three alternate-screen modes share one flag, so setting any of them makes all three
        // report as set.
        return value(m_isAlternateScreen);
    case 1000:
        // At most one of the three tracking modes reports as set, since they share m_mouseMode.
        return value(m_mouseMode == TerminalMouseMode::buttons);
    case 1002:
        return value(m_mouseMode == TerminalMouseMode::drag);
    case 1003:
        return value(m_mouseMode == TerminalMouseMode::all);
    case 1004:
        return value(m_focusReporting);
    case 1006:
        return value(m_mouseSGR);
    case 2004:
        return value(m_bracketedPaste);
    default:
        return 0;
    }
}

} // namespace kestrove
