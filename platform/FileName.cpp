/*
 * Converts file names between raw bytes and text so that decoded names can be turned back into
 * their bytes. Decoding and encoding both have a short way for pure ASCII; otherwise they copy the
 * ASCII prefix and go on one sequence at a time. Bytes that can't be decoded travel as reserved
 * code units, which encoding recognises and turns back. The remaining functions look for those
 * same units to tell whether a name was escaped and to hide them from people.
 */
#include "platform/FileName.h"

namespace kestrove::FileName {

namespace {

inline bool isReserved(char32_t c) { return c >= escapeFirst && c <= escapeLast; }

// Length of a valid UTF-8 sequence at p (at most n bytes), 0 when invalid.
inline int validSequence(const unsigned char* p, qsizetype n, char32_t& out) {
    // Read without a check, so n must be at least 1.
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
        out = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (b0 == 0xE0 && p[1] < 0xA0) return 0; // overlong
        if (b0 == 0xED && p[1] >= 0xA0) return 0; // surrogates
        out = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (b0 == 0xF0 && p[1] < 0x90) return 0; // overlong
        if (b0 == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
        out = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
              (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

} // namespace

QString decode(const char* bytes, qsizetype length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    // Fast path: plain ASCII, the common case in large folders.
    qsizetype i = 0;
    while (i < length && p[i] < 0x80) ++i;
    if (i == length) return QString::fromLatin1(bytes, length);

    QString out;
    out.reserve(length);
    for (qsizetype k = 0; k < i; ++k) out.append(QChar(char16_t(p[k])));
    while (i < length) {
        char32_t c = 0;
        const int len = validSequence(p + i, length - i, c);
        if (len == 0 || isReserved(c)) {
            // An invalid sequence escapes only its first byte and decoding resumes at the next, so
            // FF 41 gives U+F7FF and then "A". A valid sequence for a reserved code point is
            // escaped whole: EF 9E 80 (U+F780) becomes U+F7EF U+F79E U+F780.
            const int span = len == 0 ? 1 : len;
            for (int k = 0; k < span; ++k) out.append(QChar(char16_t(escapeBase + p[i + k])));
            i += span;
            continue;
        }
        if (c < 0x10000) {
            out.append(QChar(char16_t(c)));
        } else {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        }
        i += len;
    }
    return out;
}

QByteArray encode(const QString& name) {
    const qsizetype n = name.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(name.utf16());
    qsizetype i = 0;
    while (i < n && s[i] < 0x80) ++i;
    if (i == n) return name.toLatin1();

    QByteArray out;
    // Three bytes for each UTF-16 unit is the upper bound; a surrogate pair needs four for its two
    // units.
    out.reserve(n * 3);
    for (qsizetype k = 0; k < i; ++k) out.append(char(s[k]));
    for (; i < n; ++i) {
        char32_t c = s[i];
        if (isReserved(c)) {
            // One unit gives one raw byte: U+F7E9 becomes 0xE9.
            out.append(char(c - escapeBase));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), s[i + 1]);
            // Steps over the low half, on top of the loop's own step.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD; // a lone surrogate has no bytes; never produced by decode
        }
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool isLossless(const QString& name) {
    for (QChar c : name)
        if (isReserved(c.unicode())) return false;
    return true;
}

// When there are escapes, each gives its own U+FFFD, and the result no longer encodes back to the
// name's bytes.
QString displayText(const QString& name) {
    if (isLossless(name)) return name;
    QString out = name;
    for (QChar& c : out)
        if (isReserved(c.unicode())) c = QChar(0xFFFD);
    return out;
}

} // namespace kestrove::FileName
