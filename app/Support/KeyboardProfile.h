#pragma once

#include <QHash>
#include <QKeySequence>
#include <QString>
#include <array>
#include <optional>

class QMenu;
class QMenuBar;
class QAction;

namespace kestrove {

// Three sets of keys: the file manager's own (`finder`), a Windows-style
// two-pane browser's (`explorer`) and an orthodox commander's. A profile
// rebinds menu shortcuts and translates key presses in a pane.
enum class KeyboardProfile : uint8_t { finder, explorer, commander };
inline constexpr std::array<KeyboardProfile, 3> allKeyboardProfiles = {
    KeyboardProfile::finder, KeyboardProfile::explorer, KeyboardProfile::commander};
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

// The profile stored under `KeyboardProfile`; finder when unset or unknown.
KeyboardProfile current();
// Stores the profile; the caller rebuilds the menus.
void setCurrent(KeyboardProfile profile);

// Menu commands (by command id, e.g. "copyToOtherPane:") and their keys.
QHash<QString, QKeySequence> menuKeys(KeyboardProfile profile);
// Rebinds the actions of a menu tree: an action whose command id
// (objectName) is in the table gets its key; any other action whose
// shortcut the table claims loses it. Submenu entries are not changed.
void apply(KeyboardProfile profile, const QList<QAction*>& actions);

// A key press in a pane (only Shift, Ctrl, Alt and Meta count).
std::optional<Action> action(KeyboardProfile profile, int key, Qt::KeyboardModifiers modifiers);

} // namespace KeyboardProfiles
} // namespace kestrove
