/*
 * Builds the colours of a terminal from a light or dark choice and an accent, and resolves cell
 * colours against them. current() picks the accent that the cached theme preset holds for the
 * scheme and passes it to make(), which derives the cursor and selection from it. color() then
 * turns a default, indexed or direct colour into 0xRRGGBB.
 */
#include "Terminal/TerminalPalette.h"

#include "Design/ThemePreset.h"

#include <cmath>

namespace kestrove {

namespace {

// The position in the table is the colour index that color() looks up, so the order matters.
constexpr std::array<uint32_t, 16> lightAnsi = {0x24292F, 0xCF222E, 0x116329, 0x7D4E00, 0x0969DA, 0x8250DF,
                                                0x1B7C83, 0x6E7781, 0x57606A, 0xA40E26, 0x1A7F37, 0x633C01,
                                                0x218BFF, 0xA475F9, 0x3192AA, 0x8C959F};
constexpr std::array<uint32_t, 16> darkAnsi = {0x484F58, 0xFF7B72, 0x3FB950, 0xD29922, 0x58A6FF, 0xBC8CFF,
                                               0x39C5CF, 0xB1BAC4, 0x6E7681, 0xFFA198, 0x56D364, 0xE3B341,
                                               0x79C0FF, 0xD2A8FF, 0x56D4DD, 0xF0F6FC};

// Levels 0 to 5 give 0, 95, 135, 175, 215 and 255; the first step is larger than the rest.
uint32_t cubeLevel(int level) {
    return level == 0 ? 0 : uint32_t(55 + 40 * level);
}

} // namespace

const std::array<uint32_t, 16>& TerminalPalette::ansiTable(bool dark) {
    return dark ? darkAnsi : lightAnsi;
}

TerminalPalette TerminalPalette::make(bool dark, uint32_t accent) {
    TerminalPalette palette;
    palette.dark = dark;
    palette.foreground = dark ? 0xE4E4EA : 0x1F2328;
    palette.background = dark ? 0x1A1A1F : 0xFFFFFF;
    // The mask drops any alpha byte above the 24 colour bits.
    palette.cursor = accent & 0xFFFFFF;
    // Needs the cursor and background set above. In the dark scheme an accent channel of 255 moves
    // 62 % of the way to 26 and becomes 113.
    palette.selection = blend(palette.cursor, palette.background, dark ? 0.62 : 0.78);
    palette.ansi = ansiTable(dark);
    return palette;
}

TerminalPalette TerminalPalette::current(Appearance::Scheme scheme) {
    const bool dark = scheme == Appearance::Scheme::dark;
    const ThemePreset& preset = ThemePreset::cached();
    return make(dark, dark ? preset.accentDark : preset.accentLight);
}

uint32_t TerminalPalette::color(const TerminalColor& color, bool asForeground) const {
    switch (color.kind) {
    case TerminalColor::Kind::standard:
        return asForeground ? foreground : background;
    case TerminalColor::Kind::rgb:
        return (uint32_t(color.red) << 16) | (uint32_t(color.green) << 8) | uint32_t(color.blue);
    case TerminalColor::Kind::indexed:
        break;
    }
    const int n = color.index;
    if (n < 16) return ansi[size_t(n)];
    if (n < 232) {
        const int i = n - 16;
        // Index 208 gives i = 192, hence levels 5, 2 and 0, and so 0xFF8700.
        return (cubeLevel(i / 36) << 16) | (cubeLevel((i / 6) % 6) << 8) | cubeLevel(i % 6);
    }
    // The grey ramp runs from 8 at index 232 to 238 at index 255.
    const uint32_t grey = uint32_t(8 + 10 * (n - 232));
    return (grey << 16) | (grey << 8) | grey;
}

uint32_t TerminalPalette::blend(uint32_t a, uint32_t b, double t) {
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        const double from = double((a >> shift) & 0xFF);
        const double to = double((b >> shift) & 0xFF);
        // std::round rounds halves away from zero.
        const long channel = std::lround(from + (to - from) * t);
        // The clamp keeps a t outside 0 to 1 from spilling into the neighbouring channel.
        result |= uint32_t(std::clamp(channel, 0L, 255L)) << shift;
    }
    return result;
}

} // namespace kestrove
