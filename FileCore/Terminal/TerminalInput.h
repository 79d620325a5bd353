#pragma once

#include "FileCore/Terminal/TerminalTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace kestrove {

// What the user does at a terminal (a special key, a paste, a mouse action)
// turned into the bytes written to the shell's pseudo-terminal, and text
// quoted as one shell word. Pure functions: no state, no settings, any thread.
// Every sequence produced here is ASCII, except pasted text (UTF-8).
namespace TerminalInput {

// A special key. `function` carries the function-key number (1 for F1).
struct Key {
    enum class Kind : uint8_t {
        function,
        up,
        down,
        left,
        right,
        home,
        end,
        pageUp,
        pageDown,
        insert,
        delete_, // forward delete ("delete" is a C++ keyword)
        backspace,
        tab,
        enter,
        escape,
    };

    Kind kind = Kind::escape;
    int64_t number = 0; // function only

    static constexpr Key function(int64_t number) { return {Kind::function, number}; }
    static constexpr Key up() { return {Kind::up, 0}; }
    static constexpr Key down() { return {Kind::down, 0}; }
    static constexpr Key left() { return {Kind::left, 0}; }
    static constexpr Key right() { return {Kind::right, 0}; }
    static constexpr Key home() { return {Kind::home, 0}; }
    static constexpr Key end() { return {Kind::end, 0}; }
    static constexpr Key pageUp() { return {Kind::pageUp, 0}; }
    static constexpr Key pageDown() { return {Kind::pageDown, 0}; }
    static constexpr Key insert() { return {Kind::insert, 0}; }
    static constexpr Key delete_() { return {Kind::delete_, 0}; }
    static constexpr Key backspace() { return {Kind::backspace, 0}; }
    static constexpr Key tab() { return {Kind::tab, 0}; }
    static constexpr Key enter() { return {Kind::enter, 0}; }
    static constexpr Key escape() { return {Kind::escape, 0}; }

    // Equal by case and, for `function`, by number.
    constexpr bool operator==(const Key& other) const {
        return kind == other.kind && (kind != Kind::function || number == other.number);
    }
};

// The modifier keys that reach the shell (Command/Ctrl+Shift shortcuts never do).
struct Modifiers {
    enum Flag : int64_t { shift = 1, option = 2, control = 4 };

    int64_t rawValue = 0;

    constexpr Modifiers() = default;
    constexpr explicit Modifiers(int64_t raw) : rawValue(raw) {}
    constexpr Modifiers(Flag flag) : rawValue(flag) {}
    constexpr Modifiers(std::initializer_list<Flag> flags) {
        for (Flag f : flags)
            rawValue |= f;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(Modifiers m) const { return (rawValue & m.rawValue) == m.rawValue; }
    constexpr bool isSubset(Modifiers of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(Modifiers with) const { return (rawValue & with.rawValue) == 0; }
    constexpr void insert(Modifiers m) { rawValue |= m.rawValue; }
    constexpr void remove(Modifiers m) { rawValue &= ~m.rawValue; }
    constexpr Modifiers unionWith(Modifiers m) const { return Modifiers(rawValue | m.rawValue); }
    constexpr Modifiers intersection(Modifiers m) const { return Modifiers(rawValue & m.rawValue); }
    constexpr Modifiers operator|(Modifiers m) const { return unionWith(m); }
    constexpr Modifiers operator&(Modifiers m) const { return intersection(m); }
    constexpr bool operator==(const Modifiers&) const = default;
};

enum class MouseEvent : uint8_t { press, release, drag, move, wheelUp, wheelDown };

// The bytes of a special key; empty for a function key outside F1 to F12.
// `applicationCursor` is the screen's application-cursor-keys mode.
QByteArray encode(Key key, Modifiers modifiers, bool applicationCursor);

// The control byte that Control plus this character gives, or none.
std::optional<uint8_t> control(char32_t scalar);

// Pasted text: line ends become CR and every other control character goes
// (tab stays), so no ESC, Control-C or Control-U reaches the line editor; with
// `bracketed` the text is wrapped in the paste markers.
QByteArray paste(const QString& text, bool bracketed);

// One mouse report, or none when `mode` does not report this event or the
// position cannot be encoded. `column` and `row` are zero-based cells of the
// visible screen; `sgr` is the screen's SGR mouse-encoding mode; `button` is
// 0 left, 1 middle, 2 right.
std::optional<QByteArray> mouse(MouseEvent event, int64_t button, int64_t column, int64_t row,
                                Modifiers modifiers, TerminalMouseMode mode, bool sgr);

// Whether the bytes hold one that a terminal's line editor may act on: any
// byte below 0x20, and DEL.
bool hasControlBytes(QByteArrayView bytes);

// How a shell reads the words typed at its prompt, from its program's name (a
// path, or an argument zero such as "-bash").
enum class ShellSyntax : uint8_t {
    posix,   // sh, dash, bash, zsh, the Korn shells and the other POSIX shells
    fish,    // fish: a backslash is an escape inside single quotes too
    unknown, // any other program: only plain paths are typed
};
ShellSyntax shellSyntax(QByteArrayView shell);

// Whether every byte of the path is a letter, a digit or one of "/._-": a
// word that every shell reads as itself.
bool isPlainPath(QByteArrayView path);

// A path as one word typed at the prompt of a shell of that syntax, every
// byte of it printable and none that an interactive line editor acts on.
// A path of printable UTF-8 is single-quoted in the shell's own way; any
// other path is spelt byte by byte (a POSIX shell: a command substitution in
// which printf spells every byte but letters and "/._-" in octal; fish: its
// \x escapes). None for a path that ends in a line feed at a POSIX shell
// (a command substitution drops it), and for a path that is not plain at a
// shell whose quoting is unknown.
std::optional<QByteArray> shellWord(const QByteArray& path, ShellSyntax syntax);

// The line that takes a shell at its prompt to the folder: Control-U clears
// what is typed, a leading space keeps it out of the history. None when the
// folder has no word for this shell.
std::optional<QByteArray> changeDirectory(const QByteArray& folder, ShellSyntax syntax);

} // namespace TerminalInput
} // namespace kestrove
