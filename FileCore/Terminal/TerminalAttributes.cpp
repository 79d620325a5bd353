// Character attributes (SGR) and the operating-system commands: title,
// working directory, hyperlinks and the colour queries.

#include "FileCore/Terminal/TerminalScreen.h"
#include "platform/FileName.h"

#include <algorithm>

namespace kestrove {

namespace {

// Addresses already in the table still resolve once this many entries are held; only new ones stop
// being added.
constexpr qsizetype maxLinks = 10'000;
// Compared with the decoded QString, so it counts UTF-16 units, not bytes; an address of exactly
// 2048 is still accepted.
constexpr qsizetype maxLinkLength = 2048;

// Clamping comes before the narrowing cast: 300 becomes 255 instead of wrapping to 44, and a
// negative parameter becomes 0.
uint8_t component(int value) {
    return uint8_t(std::clamp(value, 0, 255));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding that refuses a "%" not followed by two hex digits.
std::optional<QByteArray> percentDecoded(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.append(text[i]);
            continue;
        }
        // Both digits must exist: in "%4" the size is 2 and i + 2 is 2, so the text is refused
        // before anything is read past its end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
        out.append(char(high * 16 + low));
        // The loop's own step moves past the second digit. A decoded "%" is not looked at again,
        // so "%2541" yields "%41".
        i += 2;
    }
    return out;
}

// The shell's folder from an OSC 7 argument, as bytes: a file URL (host
// skipped, path percent-decoded) or an absolute path as it stands.
std::optional<QByteArray> workingDirectoryPath(const QByteArray& argument) {
    static const QByteArray fileScheme("file://");
    QByteArray path;
    if (argument.startsWith(fileScheme)) {
        const qsizetype slash = argument.indexOf('/', fileScheme.size());
        if (slash < 0) return std::nullopt;
        const auto decoded = percentDecoded(argument.mid(slash));
        if (!decoded) return std::nullopt;
        path = *decoded;
    } else if (argument.startsWith('/')) {
        // No percent-decoding here: in a bare path "%" is an ordinary character of a folder name.
        path = argument;
    } else {
        return std::nullopt;
    }
    // No folder has a NUL in its path; such a "path" would name another one
    // once it reaches a system call.
    if (path.contains('\0')) return std::nullopt;
    return path;
}

QByteArray hex16(uint8_t value) {
    // Each 8-bit value is widened to 16 bits by doubling its two digits: 10 gives "0a0a", and 255
    // gives "ffff", so full intensity stays full.
    const QByteArray two = QByteArray::number(value, 16).rightJustified(2, '0');
    return two + two;
}

} // namespace

// Applies the parameters from left to right to m_style. m_params and m_subParam run in parallel: a
// set m_subParam entry marks a value joined to the one before it by a colon. Cases that take
// further values move `i` onto the last one they used.
void TerminalScreen::sgr() {
    if (m_params.isEmpty()) {
        m_style = TerminalStyle();
        return;
    }
    using Flags = TerminalStyle::Flags;
    const int count = int(m_params.size());
    for (int i = 0; i < count; ++i) {
        // Negative entries count as 0, which resets the style.
        const int p = std::max(m_params[i], 0);
        switch (p) {
        case 0:
            m_style = TerminalStyle();
            break;
        case 1:
            m_style.flags.insert(Flags::bold);
            break;
        case 2:
            m_style.flags.insert(Flags::faint);
            break;
        case 3:
            m_style.flags.insert(Flags::italic);
            break;
        case 4:
            m_style.flags.insert(Flags::underline);
            if (i + 1 < count && m_subParam[i + 1]) {
                // 4:0 is "no underline"; 4:3 (curly) and the like stay underlined.
                if (std::max(m_params[i + 1], 0) == 0) m_style.flags.remove(Flags::underline);
                // The whole colon group is consumed, otherwise the 3 of 4:3 would be read next as
                // italic.
                while (i + 1 < count && m_subParam[i + 1])
                    ++i;
            }
            break;
        case 5:
        case 6:
            m_style.flags.insert(Flags::blink);
            break;
        case 7:
            m_style.flags.insert(Flags::inverse);
            break;
        case 8:
            m_style.flags.insert(Flags::invisible);
            break;
        case 9:
            m_style.flags.insert(Flags::strikethrough);
            break;
        case 21:
            m_style.flags.insert(Flags::underline);
            break;
        case 22:
            // One code ends both weights; neither can be switched off alone.
            m_style.flags.remove(Flags{Flags::bold, Flags::faint});
            break;
        case 23:
            m_style.flags.remove(Flags::italic);
            break;
        case 24:
            m_style.flags.remove(Flags::underline);
            break;
        case 25:
            m_style.flags.remove(Flags::blink);
            break;
        case 27:
            m_style.flags.remove(Flags::inverse);
            break;
        case 28:
            m_style.flags.remove(Flags::invisible);
            break;
        case 29:
            m_style.flags.remove(Flags::strikethrough);
            break;
        case 38:
            // `i` is passed by reference and moves past the colour's values. A colour that can't
            // be read leaves the current one in place.
            if (auto color = extended(i)) m_style.foreground = *color;
            break;
        case 39:
            m_style.foreground = TerminalColor::standard();
            break;
        case 48:
            if (auto color = extended(i)) m_style.background = *color;
            break;
        case 49:
            m_style.background = TerminalColor::standard();
            break;
        case 58:
            // Called only to advance `i`: without it, 58;5;1 would go on to switch on blink and
            // bold.
            extended(i); // the underline colour is not kept
            break;
        default:
            // The normal codes map to palette entries 0-7 and the bright ones to 8-15: 31 gives 1,
            // 91 - 82 gives 9, and 101 - 92 gives 9.
            if (p >= 30 && p <= 37)
                m_style.foreground = TerminalColor::indexed(uint8_t(p - 30));
            else if (p >= 40 && p <= 47)
                m_style.background = TerminalColor::indexed(uint8_t(p - 40));
            else if (p >= 90 && p <= 97)
                m_style.foreground = TerminalColor::indexed(uint8_t(p - 82));
            else if (p >= 100 && p <= 107)
                m_style.background = TerminalColor::indexed(uint8_t(p - 92));
            break;
        }
    }
}

// `index` is the position of the 38, 48 or 58; on return it is the position of
// the last parameter consumed, so the caller's loop goes on after it.
std::optional<TerminalColor> TerminalScreen::extended(int& index) {
    const int count = int(m_params.size());
    const int i = index;
    if (i + 1 >= count) return std::nullopt;

    if (m_subParam[i + 1]) { // colon form: 38:5:n, 38:2:r:g:b, 38:2:space:r:g:b
        QList<int> values;
        int j = i + 1;
        while (j < count && m_subParam[j])
            values.append(m_params[j++]);
        // Set before the values are judged, so a malformed colon group is dropped alone and later
        // parameters still apply. For 38:5:196 at position 0, j stops at 3 and index becomes 2.
        index = j - 1;
        const int kind = values[0];
        if (kind == 5 && values.size() >= 2) return TerminalColor::indexed(component(values[1]));
        if (kind == 2 && values.size() == 4)
            return TerminalColor::rgb(component(values[1]), component(values[2]), component(values[3]));
        // Counting from the end skips the colour space, which may be empty: with five values the
        // colour is at positions 2, 3 and 4.
        if (kind == 2 && values.size() >= 5) {
            const qsizetype n = values.size();
            return TerminalColor::rgb(component(values[n - 3]), component(values[n - 2]),
                                      component(values[n - 1]));
        }
        return std::nullopt;
    }

    // In the semicolon form nothing marks where the colour ends, so the kind alone decides how
    // many parameters belong to it: two for 5, four for 2.
    const int kind = m_params[i + 1];
    if (kind == 5 && i + 2 < count) {
        index = i + 2;
        return TerminalColor::indexed(component(m_params[i + 2]));
    }
    if (kind == 2 && i + 4 < count) {
        index = i + 4;
        return TerminalColor::rgb(component(m_params[i + 2]), component(m_params[i + 3]),
                                  component(m_params[i + 4]));
    }
    // Unknown kind or too few values: the rest of the sequence is not applied.
    index = count - 1;
    return std::nullopt;
}

void TerminalScreen::oscDispatch() {
    // Only the first semicolon separates the code; later ones stay in the argument. Without one,
    // the whole buffer is the code and the argument is empty.
    const qsizetype semicolon = m_oscBuffer.indexOf(';');
    const QByteArray codeBytes = semicolon < 0 ? m_oscBuffer : m_oscBuffer.left(semicolon);
    const QByteArray argumentBytes = semicolon < 0 ? QByteArray() : m_oscBuffer.mid(semicolon + 1);

    if (codeBytes == "7") {
        // Paths are bytes: decoded without loss, so FileName::encode gives them back.
        if (auto path = workingDirectoryPath(argumentBytes)) {
            m_workingDirectory = FileName::decode(*path);
            if (onWorkingDirectory) onWorkingDirectory(*m_workingDirectory);
        }
        return;
    }

    // Lossy for bytes that are not UTF-8, which is why the folder is handled above from the raw
    // bytes.
    const QString argument = QString::fromUtf8(argumentBytes);
    if (codeBytes == "0" || codeBytes == "2") {
        m_title = argument;
        if (onTitle) onTitle(m_title);
    } else if (codeBytes == "8") {
        // The argument is "parameters;address". The parameters are ignored, and further semicolons
        // belong to the address.
        const qsizetype split = argument.indexOf(QLatin1Char(';'));
        const QString address = split < 0 ? QString() : argument.mid(split + 1);
        if (address.isEmpty() || address.size() > maxLinkLength) {
            // 0 stands for no link. An empty address ends the current link, and an overlong one is
            // treated the same way.
            m_style.link = 0;
        } else if (auto found = m_linkIndex.constFind(address); found != m_linkIndex.cend()) {
            m_style.link = *found;
        } else if (m_links.size() < maxLinks) {
            // The index is the list's size before the append. List and hash must change together,
            // so that a repeated address finds the same index again.
            const auto linkIndex = uint32_t(m_links.size());
            m_links.append(address);
            m_linkIndex.insert(address, linkIndex);
            m_style.link = linkIndex;
        }
    } else if (codeBytes == "10" || codeBytes == "11") {
        // Only the query is answered; a request to set the colour has no effect.
        if (argument == QLatin1String("?")) {
            const RGB rgb = codeBytes == "10" ? m_defaultForeground : m_defaultBackground;
            // A foreground of 255, 128, 0 is reported as rgb:ffff/8080/0000, under the same code
            // that was asked for.
            reply("\x1b]" + codeBytes + ";rgb:" + hex16(rgb[0]) + '/' + hex16(rgb[1]) + '/' + hex16(rgb[2]) +
                  "\x1b\\");
        }
    } else if (codeBytes == "1337") {
        if (argument.startsWith(QLatin1String("File="))) placeImage(argument.mid(5));
    }
}

} // namespace kestrove
