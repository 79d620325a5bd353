/*
 * Decodes percent escapes and reads decimal counts strictly, giving up at the first malformed
 * character; both parseCount overloads share one digit loop, so 8-bit and UTF-16 text obey the
 * same rules.
 */
#include "FileCore/Remote/RemoteText.h"

#include <limits>

namespace kestrove::RemoteText {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Char> std::optional<int64_t> parseDigits(const Char* p, qsizetype n) {
    if (n <= 0) return std::nullopt;
    int64_t value = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = p[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = int(c - '0');
        // Tested before multiplying, so the value can't overflow: after 922337203685477580 a 7
        // still fits, since (max - 7) / 10 is that same number, but an 8 makes the limit one lower
        // and the result is none.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<QByteArray> percentDecode(QByteArrayView text, bool plusIsSpace) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out.append(' ');
            continue;
        }
        if (c != '%') {
            out.append(c);
            continue;
        }
        // Two more characters must follow: "%2" ends here, while "%2F" gives 2 * 16 + 15 = 47, a
        // slash.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<int64_t> parseCount(QByteArrayView text) {
    return parseDigits(text.data(), text.size());
}

std::optional<int64_t> parseCount(QStringView text) {
    return parseDigits(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

} // namespace kestrove::RemoteText
