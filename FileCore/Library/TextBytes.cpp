#include "FileCore/Library/TextBytes.h"

#include "FileCore/NameKey.h"

#include <cstring>
#include <string>

namespace kestrove::TextBytes {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether `word` stands in folded `text` with no letter, digit or mark on either side.
bool holdsWholeFolded(const QString& text, const QString& word) {
    const auto wordCharacter = [](QChar c) { return c.isLetterOrNumber() || c.isMark(); };
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end])))
            return true;
    }
    return false;
}

// Letters and digits, and any byte of another character (it may be a
// letter or a mark: only folding can tell).
bool isAsciiWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (static_cast<unsigned char>(c) & 0x80);
}

// Whether `word` stands in lowered `text` with no letter or digit on either side.
bool holdsWhole(const std::string& text, const QByteArray& word) {
    const char* start = text.data();
    const char* end = start + text.size();
    for (const char* at = start; at < end;) {
        const void* found = ::memmem(at, size_t(end - at), word.constData(), size_t(word.size()));
        if (!found) return false;
        const char* hit = static_cast<const char*>(found);
        const char* after = hit + word.size();
        if ((hit == start || !isAsciiWordCharacter(hit[-1])) && (after == end || !isAsciiWordCharacter(*after)))
            return true;
        at = hit + 1;
    }
    return false;
}

// `text` with ASCII capitals made small into `to` (as long as `text`);
// whether `text` is all ASCII. Sixteen bytes at a time, as vectors.
bool lowerAscii(QByteArrayView text, char* to) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    auto* out = reinterpret_cast<unsigned char*>(to);
    const size_t n = size_t(text.size());
    size_t i = 0;
    Bytes high = {};
    for (; i + sizeof(Bytes) <= n; i += sizeof(Bytes)) {
        Bytes c;
        std::memcpy(&c, from + i, sizeof c);
        high |= c;
        // Each lane of the comparison is all ones where the byte is a capital.
        const Bytes capital = (Bytes)((Bytes)(c - (unsigned char)'A') < (unsigned char)26);
        const Bytes small = c + (capital & (unsigned char)32);
        std::memcpy(out + i, &small, sizeof small);
    }
    unsigned char any = 0;
    for (size_t k = 0; k < sizeof(Bytes); ++k)
        any |= high[k];
    for (; i < n; ++i) {
        const unsigned char c = from[i];
        any |= c;
        out[i] = c + (unsigned char)((unsigned char)(c - 'A') < 26 ? 32 : 0);
    }
    return (any & 0x80) == 0;
}

} // namespace

bool looksBinary(QByteArrayView block, bool mustBeUtf8) {
    if (std::memchr(block.data(), 0, size_t(block.size()))) return true;
    if (!mustBeUtf8) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const qsizetype n = block.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0) return true;
        for (int k = 1; k < length; ++k) {
            if (i + k >= n) return false; // cut off by the block's end
            if ((p[i + k] & 0xC0) != 0x80) return true;
        }
        i += length;
    }
    return false;
}

std::optional<bool> holdsAllAscii(QByteArrayView text, const QStringList& foldedWords) {
    for (const QString& word : foldedWords)
        for (const QChar c : word)
            if (c.unicode() >= 0x80) return std::nullopt;
    // The text with ASCII letters made small; whether anything else is there.
    thread_local std::string lowered;
    lowered.resize(size_t(text.size()));
    const bool allAscii = lowerAscii(text, lowered.data());
    for (const QString& word : foldedWords) {
        const QByteArray bytes = word.toLatin1();
        const bool found = bytes.size() < 3 ? holdsWhole(lowered, bytes)
                                            : ::memmem(lowered.data(), lowered.size(), bytes.constData(),
                                                       size_t(bytes.size())) != nullptr;
        if (found) continue;
        if (allAscii) return false;
        // A word has no white space, so where other characters fold into
        // it, it lies within one stretch between white space that holds
        // some of them: only those stretches need folding.
        bool inStretch = false;
        const char* start = text.data();
        const char* end = start + text.size();
        for (const char* at = start; at < end && !inStretch;) {
            while (at < end && isAsciiSpace(*at))
                ++at;
            const char* stretch = at;
            bool other = false;
            while (at < end && !isAsciiSpace(*at))
                other |= (static_cast<unsigned char>(*at++) & 0x80) != 0;
            if (!other) continue;
            const QString folded = NameKey::fold(QString::fromUtf8(stretch, at - stretch));
            inStretch = bytes.size() < 3 ? holdsWholeFolded(folded, word) : folded.contains(word);
        }
        if (!inStretch) return false;
    }
    return true;
}

} // namespace kestrove::TextBytes
