/*
 * Turns names into keys that sort in natural order. A name is folded, then walkFolded breaks it
 * into weighted elements and hands them to a sink, which stores them in a NameKey or writes them
 * as sortable bytes. Both forms come from that one walk, so a change to it reaches both orders
 * alike. Names whose elements and digit counts agree are settled by a tie key made from the
 * original text, since folding has removed the differences.
 */
#include "FileCore/NameKey.h"

#include "FileCore/NameArena.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace kestrove {

namespace {

// ORs the code units together, so a single unit of 0x80 or more leaves a high bit set. Empty text
// counts as ASCII.
bool isAscii(const QString& s) {
    const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
    const char16_t* end = p + s.size();
    char16_t bits = 0;
    for (; p != end; ++p)
        bits |= *p;
    return bits < 0x80;
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return *n;
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return *n;
}

const icu::Normalizer2& nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    return *n;
}

// The result points into `s`, which must stay alive and unchanged while it is in use.
icu::UnicodeString alias(const QString& s) {
    // Read-only alias of the QString's UTF-16 storage: no copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(s.constData()), int32_t(s.size()));
}

QString toQString(const icu::UnicodeString& u) {
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

icu::UnicodeString normalized(const icu::Normalizer2& n, const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    // Text already in the form is returned as it came, and so is text that ICU fails to normalize.
    // The status is reset in between because ICU calls do nothing when handed a failed one.
    if (n.isNormalized(s, status) && U_SUCCESS(status)) return s;
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(s, status);
    return U_SUCCESS(status) ? out : s;
}

// Full- and half-width forms (and the ideographic space) become their
// ordinary counterparts; nothing else is touched.
bool isWidthVariant(UChar32 c) {
    return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF);
}

icu::UnicodeString widthFolded(const icu::UnicodeString& s) {
    bool any = false;
    for (int32_t i = 0; i < s.length(); ++i) {
        // Single code units are enough here: the tested ranges lie in the basic plane and hold no
        // surrogates. The copying loop below reads whole scalars so that pairs stay together.
        if (isWidthVariant(s.charAt(i))) {
            any = true;
            break;
        }
    }
    if (!any) return s;
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        icu::UnicodeString mapped;
        // A code point in the range without a decomposition is copied as it is.
        if (isWidthVariant(c) && nfkc().getDecomposition(c, mapped))
            out.append(mapped);
        else
            out.append(c);
    }
    return out;
}

bool isNonSpacingMark(UChar32 c) {
    return u_charType(c) == U_NON_SPACING_MARK;
}

// Gives the text's size when there is no upper-case ASCII letter, which the callers take as
// "already folded".
qsizetype firstUpperAscii(const QString& text) {
    const char16_t* src = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype first = 0;
    while (first < text.size() && !(src[first] >= 'A' && src[first] <= 'Z'))
        ++first;
    return first;
}

void lowerAscii(const char16_t* from, qsizetype n, char16_t* to) {
    for (qsizetype i = 0; i < n; ++i)
        to[i] = from[i] >= 'A' && from[i] <= 'Z' ? char16_t(from[i] + 32) : from[i];
}

QString foldAscii(const QString& text) {
    const qsizetype first = firstUpperAscii(text);
    if (first == text.size()) return text; // shares the storage
    QString out(text.size(), Qt::Uninitialized);
    lowerAscii(reinterpret_cast<const char16_t*>(text.constData()), text.size(),
               reinterpret_cast<char16_t*>(out.data()));
    return out;
}

inline bool asciiWhiteSpace(char16_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

} // namespace

// A character's rank is its place in the string, counted from 1: space 1, tab 2, "_" 3, up to "$"
// 34. Reordering the string changes the sort order, and ranks must stay below digitRunWeight (60)
// for punctuation to come before digits.
const std::array<uint32_t, 128>& NameKey::punctuationRank() {
    static const std::array<uint32_t, 128> table = [] {
        std::array<uint32_t, 128> t{};
        const char order[] = " \t_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
        for (uint32_t i = 0; order[i]; ++i)
            t[uint8_t(order[i])] = i + 1;
        return t;
    }();
    return table;
}

QString NameKey::fold(const QString& text) {
    if (isAscii(text)) return foldAscii(text);
    // Decompose, take width variants to their ordinary forms, fold case,
    // drop the non-spacing marks (the diacritics) and compose again.
    icu::UnicodeString s = normalized(nfd(), alias(text));
    s = widthFolded(s);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    // Width mapping and case folding need not leave the text decomposed. Decomposing again
    // separates any remaining marks from their letters, so the loop below can drop them: "É"
    // becomes "e" plus an accent, then "e".
    s = normalized(nfd(), s);
    icu::UnicodeString bare;
    // Reserves the capacity while keeping the length at zero, so the appends below need not grow
    // the buffer step by step.
    bare.getBuffer(s.length());
    bare.releaseBuffer(0);
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (!isNonSpacingMark(c)) bare.append(c);
    }
    return toQString(normalized(nfc(), bare));
}

QString NameKey::fold(const QString& text, NameArena& arena) {
    if (!isAscii(text)) return fold(text);
    if (firstUpperAscii(text) == text.size()) return text; // shares the storage
    QString out;
    lowerAscii(reinterpret_cast<const char16_t*>(text.constData()), text.size(),
               arena.allocate(text.size(), out));
    return out;
}

// The result refers to `text` or to `scratch`, so both must outlive its use, and the next call
// with the same `scratch` may overwrite it.
const QString& NameKey::fold(const QString& text, QString& scratch) {
    if (!isAscii(text)) return scratch = fold(text);
    if (firstUpperAscii(text) == text.size()) return text;
    scratch.resize(text.size());
    lowerAscii(reinterpret_cast<const char16_t*>(text.constData()), text.size(),
               reinterpret_cast<char16_t*>(scratch.data()));
    return scratch;
}

namespace {

// Walks a folded name once and hands each element to the sink: mark(weight)
// for a single scalar, run(value, digits) for a run of ASCII digits.
template <typename Sink> void walkFolded(const QString& folded, Sink& sink) {
    const auto& rank = NameKey::punctuationRank();
    const char16_t* p = reinterpret_cast<const char16_t*>(folded.constData());
    const qsizetype n = folded.size();
    uint64_t runValue = 0;
    int runDigits = 0;
    // Ends a pending digit run. It is called before any other element and once after the loop, so
    // that a run at the end of the name is handed over too.
    auto flush = [&] {
        if (runDigits == 0) return;
        sink.run(runValue, runDigits);
        runValue = 0;
        runDigits = 0;
    };
    for (qsizetype i = 0; i < n;) {
        UChar32 c = p[i++];
        if (c >= '0' && c <= '9') {
            // Eighteen digits reach at most 10^18 - 1, which fits in 64 bits. Later digits are
            // still counted, so longer runs with the same first 18 digits are told apart by their
            // counts.
            if (runDigits < NameKey::maxRunDigits) runValue = runValue * 10 + uint64_t(c - '0');
            ++runDigits;
            continue;
        }
        flush();
        if (c < 0x80) {
            // Space and tab have ranks of their own. The white-space test is left with line feed
            // to carriage return, which weigh 1 like a space.
            if (const uint32_t r = rank[c])
                sink.mark(r);
            else if (asciiWhiteSpace(char16_t(c)))
                sink.mark(NameKey::whiteSpaceWeight);
            else
                sink.mark(uint32_t(c) + NameKey::letterBase);
            continue;
        }
        // An unpaired surrogate is kept as a scalar of its own value.
        if (U16_IS_LEAD(c) && i < n && U16_IS_TRAIL(p[i])) c = U16_GET_SUPPLEMENTARY(c, p[i++]);
        if (u_isUWhiteSpace(c))
            sink.mark(NameKey::whiteSpaceWeight);
        else if (!isNonSpacingMark(c))
            sink.mark(uint32_t(c) + NameKey::letterBase);
    }
    flush();
}

struct ElementSink {
    NameKey& key;
    void mark(uint32_t weight) { key.elements.push_back({weight, 0}); }
    void run(uint64_t value, int digits) {
        key.elements.push_back({NameKey::digitRunWeight, value});
        key.digitCounts.push_back(uint8_t(std::min(digits, 255)));
    }
};

// Byte form of the elements, order-preserving and prefix-free:
//   weights 1...34 (punctuation, white space)  one byte, the weight
//   digit run                                  0x3C, byte count L, L bytes of the value (big-endian)
//   scalar s < 0x80 (weight s + 1000)          one byte, 0x40 + s
//   other scalar s                             0xC0, three bytes of s (big-endian)
// then 0x00 (below every element's first byte) and the digit counts.
struct ByteSink {
    std::string& out;
    std::string counts;
    // A weight below 60 is written as it is. "a" (weight 1097) gives s = 97 and the byte 0xA1.
    // ASCII scalars end at 0xBF, so the marker 0xC0 puts the others after them.
    void mark(uint32_t weight) {
        if (weight < NameKey::digitRunWeight) {
            out.push_back(char(weight));
            return;
        }
        const uint32_t s = weight - NameKey::letterBase;
        if (s < 0x80) {
            out.push_back(char(0x40 + s));
            return;
        }
        const char bytes[4] = {char(0xC0), char(s >> 16), char(s >> 8), char(s)};
        out.append(bytes, 4);
    }
    // The byte count comes before the value, so a shorter, smaller number sorts first: 9 is 3C 01
    // 09 and 300 is 3C 02 01 2C. Zero has no value bytes and is 3C 00.
    void run(uint64_t value, int digits) {
        int length = 0;
        for (uint64_t v = value; v; v >>= 8)
            ++length;
        out.push_back(char(0x3C));
        out.push_back(char(length));
        for (int i = length - 1; i >= 0; --i)
            out.push_back(char(value >> (8 * i)));
        counts.push_back(char(std::min(digits, 255)));
    }
};

} // namespace

NameKey::NameKey(const QString& name) : original(name), folded(fold(name)) {
    // Each UTF-16 unit yields at most one element, so this is room enough.
    elements.reserve(size_t(folded.size()));
    ElementSink sink{*this};
    walkFolded(folded, sink);
}

// Expects text that has been through fold. For "a10" it appends A1 3C 01 0A, then 00, then the
// digit count 02. The counts are held back until the end so that they matter only when all
// elements agree.
void NameKey::appendOrderBytes(const QString& folded, std::string& out) {
    ByteSink sink{out, {}};
    walkFolded(folded, sink);
    out.push_back('\0');
    out.append(sink.counts);
}

std::vector<uint32_t> NameKey::tieKey(const QString& name) {
    std::vector<uint32_t> key;
    if (isAscii(name)) {
        key.reserve(size_t(name.size()));
        for (QChar ch : name) {
            const uint32_t c = ch.unicode();
            // Raising upper case puts "a" (0x61) before "A" (0x100041). An accented lower-case
            // letter also goes before a plain capital: "é" is 0xE9, "E" is 0x100045.
            key.push_back(c >= 'A' && c <= 'Z' ? c + 0x100000 : c);
        }
        return key;
    }
    const icu::UnicodeString s = normalized(nfc(), alias(name));
    key.reserve(size_t(s.length()));
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        key.push_back(u_isUUppercase(c) ? uint32_t(c) + 0x100000 : uint32_t(c));
    }
    return key;
}

// Compares elements first, then length, so a name that is the beginning of another goes before it.
// Digit counts come next: "7" and "007" both have the value 7, and the counts 1 and 3 put "7"
// first. appendOrderBytes must keep to the same steps.
bool NameKey::operator<(const NameKey& other) const {
    const size_t common = std::min(elements.size(), other.elements.size());
    const Element* a = elements.data();
    const Element* b = other.elements.data();
    for (size_t i = 0; i < common; ++i) {
        if (a[i].weight != b[i].weight) return a[i].weight < b[i].weight;
        if (a[i].number != b[i].number) return a[i].number < b[i].number;
    }
    if (elements.size() != other.elements.size()) return elements.size() < other.elements.size();
    if (digitCounts != other.digitCounts)
        return std::lexicographical_compare(digitCounts.begin(), digitCounts.end(), other.digitCounts.begin(),
                                            other.digitCounts.end());
    return tieLess(original, other.original);
}

bool NameKey::tieLess(const QString& a, const QString& b) {
    if (a == b) return false;
    // Canonically equivalent names have equal tie keys, so neither comes first.
    const std::vector<uint32_t> mine = tieKey(a);
    const std::vector<uint32_t> theirs = tieKey(b);
    return std::lexicographical_compare(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

bool NameKey::operator==(const NameKey& other) const {
    if (original == other.original) return true;
    // Composition leaves ASCII unchanged, so two different ASCII names can't be equivalent and
    // need no normalizing.
    if (isAscii(original) && isAscii(other.original)) return false;
    return normalized(nfc(), alias(original)) == normalized(nfc(), alias(other.original));
}

} // namespace kestrove
