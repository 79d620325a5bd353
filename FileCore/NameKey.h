#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove {

class NameArena;

// The natural-order sort key of a file name: case, diacritics and character
// width are ignored, runs of ASCII digits compare as numbers, punctuation
// sorts before digits and digits before letters. Names that fold alike are
// still ordered (lower case before upper case, plain before accented), so the
// order is total up to canonical equivalence. No locale is involved.
class NameKey {
public:
    struct Element {
        uint32_t weight = 0;
        uint64_t number = 0; // value of a digit run, else 0
        bool operator==(const Element&) const = default;
    };

    // Weight of a digit run; white space other than the table's weighs 1;
    // any other scalar weighs its value + letterBase.
    static constexpr uint32_t whiteSpaceWeight = 1;
    static constexpr uint32_t digitRunWeight = 60;
    static constexpr uint32_t letterBase = 1000;
    // Digits beyond this many don't change a run's value.
    static constexpr int maxRunDigits = 18;

    std::vector<Element> elements;
    std::vector<uint8_t> digitCounts; // digits per run, at most 255
    QString original;
    QString folded;

    NameKey() = default;
    explicit NameKey(const QString& name);

    // Case-, diacritic- and width-insensitive folding without a locale.
    static QString fold(const QString& text);
    // The same, a folded copy of a plain-ASCII name made in `arena`.
    static QString fold(const QString& text, NameArena& arena);
    // The same without keeping it: `text` itself when folding leaves it as it
    // is, else `scratch` holding the folded text (its room is reused).
    static const QString& fold(const QString& text, QString& scratch);

    // Rank of an ASCII character in the punctuation table (1...34), 0 when
    // it isn't punctuation of the table.
    static const std::array<uint32_t, 128>& punctuationRank();

    // The scalars of the name's canonically composed form, upper-case ones
    // raised by 0x100000: the last tie breaker between names that fold alike.
    static std::vector<uint32_t> tieKey(const QString& name);

    // A compact form for sorting many names at once: the key's elements and
    // digit counts of a folded name as bytes whose plain byte order (memcmp,
    // a proper prefix first) is the key order before the tie key. Appended
    // to `out`.
    static void appendOrderBytes(const QString& folded, std::string& out);
    // The last step of the order, for names whose elements and digit counts
    // agree: true when `a` goes before `b` (false for equivalent names).
    static bool tieLess(const QString& a, const QString& b);

    // The natural order.
    bool operator<(const NameKey& other) const;
    bool operator>(const NameKey& other) const { return other < *this; }
    // The two original names are canonically equivalent.
    bool operator==(const NameKey& other) const;
};

} // namespace kestrove
