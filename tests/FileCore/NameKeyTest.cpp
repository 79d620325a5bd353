/*
 * Checks the key that puts file names in natural order, together with the pieces it is built from.
 * A name is folded to ignore case, accents and width, and the folded text becomes a row of
 * weighted elements, with the length of each digit run kept beside them. Elements decide first,
 * then the digit counts, and last the tie key made from the original name. The later tests hold a
 * compact byte form to the same order and check that the order is strict and consistent.
 */
#include "FileCore/NameKey.h"
#include "platform/FileName.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct Ordered {
    const char* before;
    const char* after;
};

class NameKeyOrder : public ::testing::TestWithParam<Ordered> {};

} // namespace

TEST_P(NameKeyOrder, SortsNaturally) {
    const NameKey a(u(GetParam().before));
    const NameKey b(u(GetParam().after));
    // The first check alone would pass for a comparison that says yes both ways, so the reverse
    // and equality are checked too.
    EXPECT_TRUE(a < b) << GetParam().before << " < " << GetParam().after;
    EXPECT_FALSE(b < a) << GetParam().after << " < " << GetParam().before;
    EXPECT_FALSE(a == b);
}

// Some pairs traced: "file2" precedes "file10" because 2 is less than 10, although the character 1
// comes before 2. "report 7", "report 007" and "report 0007" share the value 7 and are ordered by
// their digit counts 1, 3 and 4. The control character \x01 weighs 1001, above a digit run at 60
// and below the letter a at 1097.
INSTANTIATE_TEST_SUITE_P(
    Examples, NameKeyOrder,
    ::testing::Values(
        // Digit runs compare as numbers; equal values with more digits go later.
        Ordered{"file2", "file10"}, Ordered{"file10", "file100"}, Ordered{"report 7", "report 007"},
        Ordered{"report 007", "report 0007"},
        // Punctuation before digits, digits before letters; punctuation by rank.
        Ordered{"a1", "aa"}, Ordered{"a b", "a_b"}, Ordered{"a_b", "a-b"}, Ordered{"a-b", "a.b"},
        Ordered{"a(1)", "a[1]"}, Ordered{"a[1]", "a{1}"}, Ordered{"a~", "a$"}, Ordered{"a$", "a0"},
        Ordered{"a\t", "a_"},
        // A prefix comes first; the empty name before everything.
        Ordered{"x", "x1"}, Ordered{"x1", "x1a"}, Ordered{"", " "}, Ordered{"", "\x01"},
        // Names that fold alike: lower case first, then plain before accented.
        Ordered{"file", "File"}, Ordered{"resume", "r\xc3\xa9sum\xc3\xa9"},
        Ordered{"r\xc3\xa9sum\xc3\xa9", "R\xc3\x89SUM\xc3\x89"},
        // Case and accents don't outweigh letters that differ.
        Ordered{"\xc3\x84pfel", "b"}, Ordered{"\xc3\xa9t\xc3\xa9", "Zebra"}, Ordered{"B", "c"},
        // Full-width digits fold to a digit run; Arabic-Indic digits weigh as characters.
        Ordered{"file\xef\xbc\x92", "file10"}, Ordered{"fileZ", "file\xd9\xa2"},
        // A line feed weighs like a space; other control characters by code.
        Ordered{"a\nb", "a_b"}, Ordered{"a0", "a\x01"}, Ordered{"a\x01", "aa"}));

TEST(NameKey, CanonicallyEquivalentNamesAreEqual) {
    const NameKey composed(u("r\xc3\xa9sum\xc3\xa9"));     // U+00E9
    const NameKey decomposed(u("re\xcc\x81sume\xcc\x81")); // e + U+0301
    // tieKey() composes the name before weighing it, so e + U+0301 and U+00E9 give the same values
    // and nothing is left to tell the keys apart.
    EXPECT_TRUE(composed == decomposed);
    EXPECT_FALSE(composed < decomposed);
    EXPECT_FALSE(decomposed < composed);
    EXPECT_EQ(composed.folded, decomposed.folded);
    // Folding alike isn't enough to be equal: the tie key still separates these two.
    EXPECT_FALSE(NameKey(u("file")) == NameKey(u("File")));
}

TEST(NameKey, FoldIgnoresCaseDiacriticsAndWidth) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"Report.PDF", "report.pdf"},
        {"\xc3\x84pfel", "apfel"},          // upper-case A with diaeresis
        {"\xef\xbc\xa6ile", "file"},        // full-width F
        {"\xef\xbc\x91\xef\xbc\x92", "12"}, // full-width digits
        {"R\xc3\x89SUM\xc3\x89", "resume"},
        {"re\xcc\x81sume\xcc\x81", "resume"},
        {"Stra\xc3\x9f"
         "e",
         "strasse"},                      // sharp s folds to ss
        {"\xef\xbd\xb6", "\xe3\x82\xab"}, // half-width katakana KA
        {"\xd9\xa2", "\xd9\xa2"},         // Arabic-Indic two stays
        {"a\xe3\x80\x80"
         "b",
         "a b"}, // ideographic space
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameKey::fold(u(c.text)), u(c.folded)) << c.text;
    // Bytes that are not UTF-8 decode to reserved code points, which fold to themselves.
    const QString raw = FileName::decode(QByteArray("CAF\xe9"));
    EXPECT_EQ(NameKey::fold(raw), FileName::decode(QByteArray("caf\xe9")));
}

TEST(NameKey, ElementsAndDigitCounts) {
    using E = NameKey::Element;
    const NameKey key(u("Ab 07-\xc3\xa9\n"));
    // Letters weigh their code + 1000, and punctuation its small rank: 1 for the space, 4 for the
    // hyphen. The run "07" becomes one element of weight 60 with the value 7, and its two digits
    // go to digitCounts. That 60 lies above the punctuation ranks checked below and under the
    // letters, which puts digits between them. The accented letter weighs as a plain e.
    const std::vector<E> expected = {{'a' + 1000, 0}, {'b' + 1000, 0}, {1, 0}, {60, 7},
                                     {4, 0},          {'e' + 1000, 0}, {1, 0}};
    EXPECT_EQ(key.elements, expected);
    EXPECT_EQ(key.digitCounts, std::vector<uint8_t>{2});
    EXPECT_EQ(key.original, u("Ab 07-\xc3\xa9\n"));
    // The line feed stays in the folded text; it is turned into a space's weight in the elements
    // alone.
    EXPECT_EQ(key.folded, u("ab 07-e\n"));

    const NameKey empty{QString()};
    EXPECT_TRUE(empty.elements.empty());
    EXPECT_TRUE(empty.digitCounts.empty());

    // A control character other than white space weighs its code + 1000.
    EXPECT_EQ(NameKey(u("\x01")).elements, (std::vector<E>{{1 + 1000, 0}}));
    // A lone combining mark adds no element.
    EXPECT_EQ(NameKey(u("\xe2\x83\x90")).elements.size(), 0u); // U+20D0, a combining mark
}

TEST(NameKey, LongDigitRuns) {
    // 25 digits: the value of the first 18, the count 25.
    const NameKey long25(u("1234567890123456789012345"));
    ASSERT_EQ(long25.elements.size(), 1u);
    // Eighteen digits always fit in 64 bits, so the value can't overflow however long the run is.
    EXPECT_EQ(long25.elements[0].number, 123456789012345678ULL);
    EXPECT_EQ(long25.digitCounts, std::vector<uint8_t>{25});
    // 300 digits record 255.
    const NameKey long300(QString(300, QLatin1Char('9')));
    // The count is held in one byte and stops at 255; without that, 300 would wrap round to 44.
    EXPECT_EQ(long300.digitCounts, std::vector<uint8_t>{255});
    EXPECT_EQ(long300.elements[0].number, 999999999999999999ULL);
    // Runs that agree in their first 18 digits order by length, then by the names.
    EXPECT_TRUE(NameKey(u("1234567890123456789")) < NameKey(u("12345678901234567890")));
    // Both runs have 19 digits and share the first 18, so value and count are equal and the tie
    // key decides by the last digit, 1 before 9.
    EXPECT_TRUE(NameKey(u("1234567890123456781")) < NameKey(u("1234567890123456789")));
}

TEST(NameKey, PunctuationTableCoversPrintableAscii) {
    const auto& rank = NameKey::punctuationRank();
    EXPECT_EQ(rank[' '], 1u);
    EXPECT_EQ(rank['\t'], 2u);
    EXPECT_EQ(rank['.'], 10u);
    EXPECT_EQ(rank['$'], 34u);
    // The loop ends at 0x7E, the last printable character. Rank 0 means that a character isn't
    // punctuation, so each printable one other than a letter or digit needs a rank above 0.
    for (int c = 0x20; c < 0x7F; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        EXPECT_EQ(rank[c] != 0, !alnum) << char(c);
    }
}

TEST(NameKey, TieKeyRaisesUpperCase) {
    // Plain codes would put B (0x42) before b (0x62). Adding 0x100000 moves capitals behind lower
    // case, accented letters included, which gives "resume", "résumé", "RÉSUMÉ" in that order.
    EXPECT_EQ(NameKey::tieKey(u("aB")), (std::vector<uint32_t>{'a', 'B' + 0x100000}));
    EXPECT_EQ(NameKey::tieKey(u("E\xcc\x81")), std::vector<uint32_t>{0xC9 + 0x100000}); // composed first
}

namespace {
// The names sit close together on purpose. The values 255, 256 and 65536 need one, two and three
// bytes, where a byte form with the wrong width or byte order would sort wrongly, and the composed
// and decomposed ä have to come out equal.
QStringList trickyNames() {
    return {u(""),
            u(" "),
            u("\t"),
            u("a"),
            u("A"),
            u("a1"),
            u("a01"),
            u("a001"),
            u("a1b"),
            u("a10"),
            u("a2"),
            u("a 1"),
            u("a_1"),
            u("a-1"),
            u("a.1"),
            u("a$"),
            u("a\x01"),
            u("a\n"),
            u("\xc3\xa4"),
            u("a\xcc\x88"),
            u("\xc3\x84"),
            u("\xce\xb1"),
            u("\xe5\x86\x99"),
            u("\xf0\x9f\x98\x80"),
            u("x255"),
            u("x256"),
            u("x65536"),
            u("x0"),
            u("x00"),
            u("x"),
            u("1234567890123456789012"),
            u("12345678901234567890"),
            u("99999999999999999999"),
            u("\xef\xbc\x91\xef\xbc\x90"),
            u("10"),
            u("file\xd9\xa2"),
            u("fileZ"),
            u("File"),
            u("file")};
}
} // namespace

TEST(NameKey, CompactBytesOrderLikeTheKeys) {
    const QStringList names = trickyNames();
    std::vector<NameKey> keys;
    std::vector<std::string> bytes;
    for (const QString& n : names) {
        keys.emplace_back(n);
        bytes.emplace_back();
        NameKey::appendOrderBytes(keys.back().folded, bytes.back());
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            // The bytes come from the folded text alone, so "File" and "file" give the same ones
            // and need tieLess() on the originals. std::string compares its characters as
            // unsigned, which bytes of 0x80 and above depend on.
            const bool byBytes = bytes[i] != bytes[j] ? bytes[i] < bytes[j]
                                                      : NameKey::tieLess(keys[i].original, keys[j].original);
            EXPECT_EQ(byBytes, keys[i] < keys[j])
                << names[int(i)].toStdString() << " / " << names[int(j)].toStdString();
        }
    }
}

TEST(NameKey, SortingIsTotalAndRepeatable) {
    const QStringList names = {u("b"),
                               u("B"),
                               u("a10"),
                               u("a2"),
                               u("A2"),
                               u("\xc3\xa4"
                                 "2"),
                               u("a02"),
                               u("a 2"),
                               u("a-2"),
                               u("a.2"),
                               u(""),
                               u("\xef\xbd\x81"
                                 "2"),
                               u("zz"),
                               u("\xce\xb1"),
                               u("_"),
                               u("a2a")};
    std::vector<NameKey> keys;
    for (const QString& n : names)
        keys.emplace_back(n);
    for (const NameKey& a : keys) {
        EXPECT_FALSE(a < a);
        for (const NameKey& b : keys) {
            if (&a == &b) continue;
            // Exactly one direction must hold, so the list can't contain two names that are
            // canonically equivalent. The full-width a with 2 folds to "a2" but is still a
            // different name.
            EXPECT_NE(a < b, b < a) << a.original.toStdString() << " / " << b.original.toStdString();
            // If a comes before b and b before c, a must come before c; std::sort may misbehave
            // with a comparison that breaks this.
            for (const NameKey& c : keys)
                EXPECT_TRUE(!(a < b && b < c) || a < c);
        }
    }
}
