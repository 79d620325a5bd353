/*
 * Compares terminal cells, turns lines into plain text and decides how many columns a scalar
 * takes. Widths come from two sorted range tables searched by bisection, with Qt's character
 * categories deciding what the tables don't list. Strings for ASCII come from one shared table,
 * which default cells use as well, so filling a screen with spaces doesn't allocate a string per
 * cell.
 */
#include "FileCore/Terminal/TerminalTypes.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <iterator>

namespace kestrove {

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first;
    char32_t last;
};

// Tested before the wide ranges: the skin-tone modifiers lie inside one.
constexpr Range zeroWidth[] = {
    {0x1160, 0x11FF}, {0x200B, 0x200F}, {0x2028, 0x202E},   {0x2060, 0x2064},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0100, 0xE01EF},
};

// Sorted, not overlapping.
constexpr Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF},
    {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Finds the first range that starts after u; only the one before it can hold u, which is why the
// tables must stay sorted and free of overlaps. For 0x2615 that is 0x2614 to 0x2615, a hit; 0x2616
// lands on the same range but lies past its end.
template <std::size_t N> bool inRanges(const Range (&ranges)[N], char32_t u) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), u,
                               [](char32_t value, const Range& r) { return value < r.first; });
    return it != std::begin(ranges) && u <= std::prev(it)->last;
}

// Built on first use and shared from then on; copies of a QString share its data.
const std::array<QString, 128>& asciiStrings() {
    static const std::array<QString, 128> table = [] {
        std::array<QString, 128> t;
        for (int i = 0; i < 128; ++i)
            t[i] = QString(QChar(i));
        return t;
    }();
    return table;
}

} // namespace

TerminalCell::TerminalCell() : character(characterFor(U' ')) {}

bool TerminalCell::operator==(const TerminalCell& other) const {
    if (width != other.width || style != other.style) return false;
    if (character == other.character) return true;
    // Below U+0300 unequal strings are never canonically equivalent; the
    // common case needs no normalising.
    auto plain = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x300; });
    };
    if (plain(character) && plain(other.character)) return false;
    // An é stored as U+00E9 equals an e followed by U+0301: both decompose to the same two
    // scalars.
    return character.normalized(QString::NormalizationForm_D) ==
           other.character.normalized(QString::NormalizationForm_D);
}

QString TerminalCell::characterFor(char32_t scalar) {
    if (scalar < 128) return asciiStrings()[scalar];
    // A scalar above U+FFFF becomes a surrogate pair, so the string's size is not a count of
    // characters.
    return QString::fromUcs4(&scalar, 1);
}

QString TerminalLine::text() const {
    QString out;
    // A continuation cell holds a space that would otherwise appear after each wide character.
    for (const TerminalCell& cell : cells)
        if (cell.width != 0) out += cell.character;
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1) == u' ')
        --end;
    out.truncate(end);
    return out;
}

int TerminalWidth::of(char32_t u) {
    // The common scalars are settled without a search. Control codes take no column; the soft
    // hyphen U+00AD gets 1 here, although its category further down would give 0.
    if (u < 0x300) {
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return 0;
        return 1;
    }
    if (inRanges(zeroWidth, u)) return 0;
    if (inRanges(wide, u)) return 2;
    // Combining marks outside the table, such as U+0301, join the cell before them and take no
    // column.
    switch (QChar::category(u)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        return 1;
    }
}

} // namespace kestrove
