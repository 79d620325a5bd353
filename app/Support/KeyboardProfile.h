#pragma once

#include <QHash>
#include <QKeySequence>
#include <QString>
#include <array>
#include <optional>

namespace kestrove {

// Four sets of keys: the Linux desktop's file-manager keys (`desktop`, the
// default), the Mac-style keys the menus are written with (`finder`), a
// Windows-style two-pane browser's (`explorer`) and an orthodox commander's.
// A profile rebinds menu shortcuts and translates key presses in a pane.
enum class KeyboardProfile : uint8_t { finder, explorer, commander, desktop };
inline constexpr std::array<KeyboardProfile, 4> allKeyboardProfiles = {
    KeyboardProfile::desktop, KeyboardProfile::finder, KeyboardProfile::explorer, KeyboardProfile::commander};
QString toString(KeyboardProfile profile);
std::optional<KeyboardProfile> keyboardProfileFromString(QStringView text);

namespace KeyboardProfiles {

// What a pane does with a translated key.
enum class Action : uint8_t {
    open,
    rename,
    back,
    up,
    trash,
    deleteImmediately,
    nextPane,
    copyToOtherPane,
    moveToOtherPane
};

// The profile stored under `KeyboardProfile`; desktop when unset or unknown.
KeyboardProfile current();
// Stores the profile; the caller rebuilds the menus.
void setCurrent(KeyboardProfile profile);

// Menu commands (by command id, e.g. "copyToOtherPane:") and their keys.
QHash<QString, QKeySequence> menuKeys(KeyboardProfile profile);
// Keys the desktop itself takes before any window sees them (Super
// combinations, Ctrl+Alt+T, Ctrl+Alt+Backspace, Ctrl+Alt+Delete, Ctrl+Alt+L,
// Ctrl+Alt+arrows, Alt+Tab, Alt+F1…F4). The desktop profile gives no menu
// item such a key.
bool isDesktopKey(const QKeySequence& key);
// Menu commands whose keys the desktop profile shows in the menu but leaves
// to the file view (Delete must never reach a pane hidden under a page).
bool isFileViewKey(KeyboardProfile profile, const QString& command);
// The key a menu shows for a command written with `key` (the Mac-style key):
// the profile's own key for it, else `key` unless the profile hands that
// key to another command or, in the desktop profile, leaves it to the
// desktop; none then.
QKeySequence menuKey(KeyboardProfile profile, const QString& command, const QKeySequence& key);

// A key press in a pane (only Shift, Ctrl, Alt and Meta count).
std::optional<Action> action(KeyboardProfile profile, int key, Qt::KeyboardModifiers modifiers);

} // namespace KeyboardProfiles
} // namespace kestrove
