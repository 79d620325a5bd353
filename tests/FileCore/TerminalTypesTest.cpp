/*
 * Checks the value types that screen contents are built from: column widths of scalars, the text
 * of a line, style flags, and equality of styles and cells. The width table matters most, since a
 * cell's width decides how far text advances. The cases need no screen and share no state; the
 * cell helper only shortens building cells in the default style.
 */
#include "FileCore/Terminal/TerminalTypes.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

TerminalCell cell(const QString& character, uint8_t width = 1) {
    return {character, TerminalStyle(), width};
}

} // namespace

TEST(TerminalWidth, GivesTheColumnsOfAScalar) {
    struct Case {
        char32_t scalar;
        int width;
    };
    // Neighbouring values pin the edges of ranges: U+1F3FA is 2 wide, U+1F3FB is 0 and U+1F400 is
    // 2 again, so the skin tones have to be tested before the wide range around them.
    const Case cases[] = {
        {U'a', 1},     {0x00, 0},    {0x1F, 0},    {0x7F, 0},    {0x9F, 0},
        {0xA0, 1},     {0xAD, 1}, // a format character, but below U+0300
        {0x0301, 0},              // nonspacing mark
        {0x20DD, 0},              // enclosing mark
        {0x200D, 0},   {0xFE0F, 0},  {0xFEFF, 0},  {0x2061, 0},  {0xE0100, 0},
        {0x1160, 0}, // Hangul medial vowel
        {0x1100, 2},   {0x4E00, 2},  {0xAC00, 2},  {0xD7A3, 2},  {0xFF01, 2},
        {0x1F600, 2},  {0x1F1E6, 2}, {0x1F1FF, 2}, {0x20000, 2}, {0x3FFFD, 2},
        {0x1F3FB, 0},                             // skin tone, inside a wide range
        {0x1F3FA, 2},  {0x1F400, 2}, {0x2500, 1}, // box drawing is narrow
        {0x231A, 2},   {0x231C, 1},  {0x303F, 1},  {0x3040, 1},  {0xE000, 1}, // private use
        {0x10FFFF, 1}, {0x0600, 0}, // Arabic number sign is a format character
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalWidth::of(c.scalar), c.width) << std::hex << uint32_t(c.scalar);
}

TEST(TerminalLine, TextSkipsContinuationCellsAndTrailingSpaces) {
    // The cell of width 0 holds a space but belongs to the wide character before it. Copying it
    // would put a space into the text, so it is skipped by width, not by content.
    TerminalLine line({cell("a"), cell("b"), cell(QString::fromUcs4(U"\u4E00"), 2), cell(" ", 0), cell(" "),
                       cell(" "), cell(" ")},
                      false);
    EXPECT_EQ(line.text(), QString::fromUcs4(U"ab\u4E00"));

    EXPECT_EQ(TerminalLine({cell(" "), cell(" ")}).text(), QString());
    EXPECT_EQ(TerminalLine({cell("a"), cell(" "), cell("b"), cell(" ")}).text(), "a b");
    // Only U+0020 is trimmed.
    EXPECT_EQ(TerminalLine({cell("a"), cell("\t"), cell(" ")}).text(), "a\t");
}

TEST(TerminalStyle, FlagsFollowSetAlgebra) {
    using F = TerminalStyle::Flags;
    F f{F::bold, F::italic};
    // Two single bits, 1 + 4; strikethrough, at 128, is the eighth bit.
    EXPECT_EQ(f.rawValue, 5);
    EXPECT_TRUE(f.contains(F::bold));
    // Asking for a combination requires all of its flags, and faint is not set.
    EXPECT_FALSE(f.contains(F::bold | F::faint));
    EXPECT_TRUE(F(F::bold).isSubset(f));
    EXPECT_TRUE(f.isDisjoint(F::strikethrough));
    f.insert(F::strikethrough);
    f.remove(F::bold);
    // Parenthesised because the macro would otherwise split at the comma inside the braces.
    EXPECT_EQ(f, (F{F::italic, F::strikethrough}));
    EXPECT_EQ((f ^ F::italic), F::strikethrough);
    EXPECT_EQ((f & F::bold), F());
    EXPECT_TRUE(F().isEmpty());
    EXPECT_EQ(F::strikethrough.rawValue, 128);
}

TEST(TerminalStyle, EqualityIsMemberwise) {
    TerminalStyle built{TerminalColor::standard(), TerminalColor::standard(), {}, 0};
    EXPECT_EQ(built, TerminalStyle());
    TerminalStyle linked;
    linked.link = 3;
    EXPECT_NE(linked, TerminalStyle());
    // The kind of colour takes part in the comparison, so palette entry 1 differs from an RGB
    // value whose last component is 1.
    EXPECT_NE(TerminalColor::indexed(1), TerminalColor::rgb(0, 0, 1));
    EXPECT_NE(TerminalColor::indexed(0), TerminalColor::standard());
    EXPECT_EQ(TerminalColor::rgb(1, 2, 3), TerminalColor::rgb(1, 2, 3));
}

TEST(TerminalCell, CharactersCompareByCanonicalEquivalence) {
    // One precomposed scalar equals a letter plus its combining mark, so comparing the strings'
    // code units is not enough.
    EXPECT_EQ(cell(QString::fromUcs4(U"\u00E9")), cell(QString::fromUcs4(U"e\u0301")));
    EXPECT_NE(cell("e"), cell(QString::fromUcs4(U"\u00E9")));
    EXPECT_NE(cell("a"), cell("a", 2));
    EXPECT_EQ(TerminalCell(), cell(" "));
}
