#pragma once

#include "Design/Appearance.h"
#include "FileCore/Terminal/TerminalTypes.h"

#include <array>
#include <cstdint>

namespace kestrove {

// The colours a terminal view paints with, each 0xRRGGBB.
struct TerminalPalette {
    bool dark = false;
    uint32_t foreground = 0x1F2328; // default text
    uint32_t background = 0xFFFFFF; // default page
    uint32_t cursor = 0;            // cursor and accent
    uint32_t selection = 0;         // selection background
    std::array<uint32_t, 16> ansi{};

    bool operator==(const TerminalPalette&) const = default;

    // The palette of a scheme with the current theme preset's accent.
    static TerminalPalette current(Appearance::Scheme scheme);
    // The same with a given accent (0xRRGGBB).
    static TerminalPalette make(bool dark, uint32_t accent);
    // The sixteen ANSI colours of the light or the dark table.
    static const std::array<uint32_t, 16>& ansiTable(bool dark);

    // The 24-bit colour of a cell colour used as foreground or background.
    uint32_t color(const TerminalColor& color, bool foreground) const;
    // a moved t of the way towards b, per channel, halves away from zero.
    static uint32_t blend(uint32_t a, uint32_t b, double t);
};

} // namespace kestrove
