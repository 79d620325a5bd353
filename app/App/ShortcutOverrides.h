#pragma once

#include "App/MainMenu.h"

#include <QHash>
#include <QKeySequence>
#include <QString>
#include <optional>
#include <utility>

namespace kestrove {

// The user's own keys for commands of the main menu, kept in the user
// defaults under "ShortcutOverrides" as a dictionary from an item's name
// (`MainMenu::itemName`: the titles below its top-level menu joined with
// " › ") to its key text. The text is either empty (the command has no key)
// or the modifier characters "^" (Meta), "~" (Alt), "$" (Shift), "@" (Ctrl)
// in that order followed by the key: what the key types without modifiers,
// in lower case, or the control or function-key character of a special key
// (F5 is U+F708, Up U+F700, Backspace U+0008 …). Every build of the main
// menu lays them over the profile's keys. Main thread only.
namespace ShortcutOverrides {

inline const QString key = QStringLiteral("ShortcutOverrides");

using Store = QHash<QString, QString>;

// The stored dictionary; empty when the key is missing or its value is not a
// dictionary of strings.
Store stored();
// Stores the whole dictionary. A stored value that could not be read is set
// aside first under "ShortcutOverrides.corrupt-<date>"; false when that or
// the write failed (nothing is written over an unreadable value then).
bool store(const Store& overrides);

// The modifier characters of the flags in the order "^", "~", "$", "@",
// then the key text.
QString encode(const QString& keyText, Qt::KeyboardModifiers modifiers);
// A stored text split into its key text and modifiers: leading modifier
// characters count while at least two characters remain ("@" alone is the
// key "@"; "@@" is Ctrl with the key "@").
std::pair<QString, Qt::KeyboardModifiers> decode(const QString& value);

// The text a key types without modifiers (lower case), or its control or
// function-key character; none for a key that has neither (a bare modifier).
std::optional<QString> keyText(int key);
// The modifiers a shortcut can hold, and whether a key is only a modifier
// (or a lock key) that never makes a shortcut by itself.
constexpr Qt::KeyboardModifiers shortcutModifiers =
    Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier;
bool isModifierKey(int key);
// The key of such a text; none when the text is no single key.
std::optional<Qt::Key> keyFromText(const QString& text);
// A key sequence's stored text ("" for none); none for a sequence of
// several chords or a key without text.
std::optional<QString> encode(const QKeySequence& sequence);
// A stored text as a key sequence (empty for ""); none when its key is unknown.
std::optional<QKeySequence> keySequence(const QString& value);

// The stored overrides as the main menu applies them; entries whose key is
// unknown are left out.
MainMenu::Overrides menuOverrides();
// Makes every build of the main menu apply the stored overrides.
void install();
// Builds the menu bar of every browser window anew (the road a change of
// keyboard profile takes).
void rebuildMenus();
// Stores an empty dictionary and rebuilds every window's menus with the
// profile's keys; false when the store failed.
bool resetAll();

} // namespace ShortcutOverrides
} // namespace kestrove
