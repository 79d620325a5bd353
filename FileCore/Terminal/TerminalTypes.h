#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace kestrove {

// A colour of the terminal: an entry of the view's 256-colour palette, a
// direct colour, or the terminal's default foreground/background (which one
// depends on the role the colour plays).
struct TerminalColor {
    enum class Kind : uint8_t { indexed, rgb, standard };

    Kind kind = Kind::standard;
    uint8_t index = 0; // indexed: 0-7 normal, 8-15 bright, 16-255 extended
    uint8_t red = 0;   // rgb
    uint8_t green = 0;
    uint8_t blue = 0;

    static constexpr TerminalColor indexed(uint8_t index) { return {Kind::indexed, index, 0, 0, 0}; }
    static constexpr TerminalColor rgb(uint8_t red, uint8_t green, uint8_t blue) {
        return {Kind::rgb, 0, red, green, blue};
    }
    static constexpr TerminalColor standard() { return {}; }

    bool operator==(const TerminalColor&) const = default;
};

struct TerminalStyle {
    // Attribute bits; a small set with the usual set algebra.
    struct Flags {
        uint16_t rawValue = 0;

        constexpr Flags() = default;
        constexpr explicit Flags(uint16_t raw) : rawValue(raw) {}
        constexpr Flags(std::initializer_list<Flags> members) {
            for (Flags f : members)
                rawValue |= f.rawValue;
        }

        static const Flags bold;
        static const Flags faint;
        static const Flags italic;
        static const Flags underline;
        static const Flags blink;
        static const Flags inverse;
        static const Flags invisible;
        static const Flags strikethrough;

        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr bool contains(Flags f) const { return (rawValue & f.rawValue) == f.rawValue; }
        constexpr bool isSubset(Flags of) const { return (rawValue & ~of.rawValue) == 0; }
        constexpr bool isDisjoint(Flags with) const { return (rawValue & with.rawValue) == 0; }
        constexpr void insert(Flags f) { rawValue |= f.rawValue; }
        constexpr void remove(Flags f) { rawValue &= uint16_t(~f.rawValue); }
        constexpr Flags operator|(Flags o) const { return Flags(uint16_t(rawValue | o.rawValue)); }
        constexpr Flags operator&(Flags o) const { return Flags(uint16_t(rawValue & o.rawValue)); }
        constexpr Flags operator^(Flags o) const { return Flags(uint16_t(rawValue ^ o.rawValue)); }
        constexpr bool operator==(const Flags&) const = default;
    };

    TerminalColor foreground;
    TerminalColor background;
    Flags flags;
    uint32_t link = 0; // index into the screen's hyperlink table; 0 = no link

    bool operator==(const TerminalStyle&) const = default;
};

inline constexpr TerminalStyle::Flags TerminalStyle::Flags::bold{1};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::faint{2};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::italic{4};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::underline{8};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::blink{16};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::inverse{32};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::invisible{64};
inline constexpr TerminalStyle::Flags TerminalStyle::Flags::strikethrough{128};

// One cell of the grid. `character` is one grapheme cluster (one or more
// scalars). A wide character takes a cell of width 2 followed by a
// continuation cell of width 0 holding a space, which is never drawn or copied.
struct TerminalCell {
    QString character;
    TerminalStyle style;
    uint8_t width = 1;

    TerminalCell();
    TerminalCell(QString character, TerminalStyle style, uint8_t width)
        : character(std::move(character)), style(style), width(width) {}

    // Characters compare by canonical equivalence.
    bool operator==(const TerminalCell& other) const;

    // A shared one-character string for a scalar: no allocation for ASCII.
    static QString characterFor(char32_t scalar);
};

struct TerminalLine {
    QList<TerminalCell> cells;
    bool wrapped = false; // the text continues on the next line (automatic wrap)

    TerminalLine() = default;
    explicit TerminalLine(QList<TerminalCell> cells, bool wrapped = false)
        : cells(std::move(cells)), wrapped(wrapped) {}

    // The characters of the cells that are not continuation cells, without
    // trailing U+0020.
    QString text() const;

    bool operator==(const TerminalLine&) const = default;
};

enum class TerminalMouseMode : uint8_t { off, buttons, drag, all };

enum class TerminalCursorShape : uint8_t { block, underline, bar };

// An inline picture placed on the screen. `line` is an absolute line number
// (it stays fixed while lines scroll into the scrollback).
struct TerminalImage {
    qint64 id = 0;
    QByteArray data; // the picture's bytes as received
    qint64 line = 0;
    int column = 0;
    int columns = 1;
    int rows = 1;

    bool operator==(const TerminalImage&) const = default;

    struct Cells {
        int columns = 1;
        int rows = 1;
        bool operator==(const Cells&) const = default;
    };

    // The block of cells a picture takes, from its width/height parameters
    // (absent, "auto", "Npx", "N%", or N cells), its pixel size, the cell
    // size in pixels, the free columns and the screen's rows.
    static Cells cells(const std::optional<QString>& width, const std::optional<QString>& height,
                       QSizeF pictureSize, QSizeF cellSize, int availableColumns, int rows, bool keepAspect);
    // A length parameter in pixels; absent for absent, empty, "auto" or
    // anything unreadable.
    static std::optional<double> px(const std::optional<QString>& value, double total, double cell);
};

// How many columns a scalar occupies: 0, 1 or 2.
namespace TerminalWidth {
int of(char32_t scalar);
} // namespace TerminalWidth

} // namespace kestrove
