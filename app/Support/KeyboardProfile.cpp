/*
 * Turns the chosen keyboard profile into menu shortcuts and into what a key press does in a pane.
 * The choice is kept as a word in the user defaults, and current reads it again at each call. For
 * menus, menuKey weighs a command's built-in key against the profile's table from menuKeys. For
 * panes, action has its own switch and doesn't read those tables, so a key that appears in both
 * places has to be changed in both.
 */
#include "Support/KeyboardProfile.h"

#include "platform/UserDefaults.h"

namespace kestrove {

namespace {

const QString profileKey = QStringLiteral("KeyboardProfile");
// Modifiers outside this mask are dropped before any comparison. Keys on the number pad carry
// Qt::KeypadModifier, and without the mask the pad's Enter would not count as a plain key in
// action.
constexpr Qt::KeyboardModifiers counted = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
// The Mac profile's Shift-Control-Command: Command is Ctrl here, Control is Meta.
constexpr Qt::KeyboardModifiers shiftControlCommand = Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier;

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key) {
    return QKeySequence(QKeyCombination(modifiers, key));
}

} // namespace

// These words are what setCurrent stores and what keyboardProfileFromString compares with.
// Changing one turns a choice already stored under the old word into the default.
QString toString(KeyboardProfile profile) {
    switch (profile) {
    case KeyboardProfile::finder: return QStringLiteral("finder");
    case KeyboardProfile::explorer: return QStringLiteral("explorer");
    case KeyboardProfile::commander: return QStringLiteral("commander");
    case KeyboardProfile::desktop: return QStringLiteral("desktop");
    }
    // Reached only by a value outside the four enumerators. The switch has no default label, so a
    // compiler can warn when a new profile has no case.
    return QStringLiteral("desktop");
}

// The match is exact, so "Desktop" with a capital gives none. A new profile must also be in
// allKeyboardProfiles, or its stored word is never recognised.
std::optional<KeyboardProfile> keyboardProfileFromString(QStringView text) {
    for (KeyboardProfile p : allKeyboardProfiles)
        if (text == toString(p)) return p;
    return std::nullopt;
}

namespace KeyboardProfiles {

KeyboardProfile current() {
    return keyboardProfileFromString(UserDefaults::standard().stringValue(profileKey))
        .value_or(KeyboardProfile::desktop);
}

void setCurrent(KeyboardProfile profile) {
    UserDefaults::standard().setValue(profileKey, toString(profile));
}

// An entry with a key rebinds the command, an entry with an empty sequence takes its key away, and
// a command that isn't listed is decided by menuKey.
QHash<QString, QKeySequence> menuKeys(KeyboardProfile profile) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    switch (profile) {
    // With no entries, menuKey finds neither an own key nor a claimed one, so each command keeps
    // the key it is written with.
    case KeyboardProfile::finder: return {};
    case KeyboardProfile::desktop:
        return {
            {QStringLiteral("renameSelection:"), keys(none, Qt::Key_F2)},
            {QStringLiteral("moveToTrash:"), keys(none, Qt::Key_Delete)},
            {QStringLiteral("deleteImmediately:"), keys(Qt::ShiftModifier, Qt::Key_Delete)},
            // Linux file managers give Put Back no key of its own.
            {QStringLiteral("putBack:"), QKeySequence()},
            {QStringLiteral("goBack:"), keys(Qt::AltModifier, Qt::Key_Left)},
            {QStringLiteral("goForward:"), keys(Qt::AltModifier, Qt::Key_Right)},
            {QStringLiteral("goUp:"), keys(Qt::AltModifier, Qt::Key_Up)},
            {QStringLiteral("editLocation:"), keys(Qt::ControlModifier, Qt::Key_L)},
            {QStringLiteral("toggleHiddenFiles:"), keys(Qt::ControlModifier, Qt::Key_H)},
            {QStringLiteral("toggleDualPane:"), keys(none, Qt::Key_F3)},
            {QStringLiteral("toggleDrawer:"), keys(none, Qt::Key_F4)},
            {QStringLiteral("reloadFolder:"), keys(none, Qt::Key_F5)},
            {QStringLiteral("openInTerminal:"), keys(Qt::AltModifier | Qt::ShiftModifier, Qt::Key_F4)},
            {QStringLiteral("toggleSidebarPane:"), keys(none, Qt::Key_F9)},
            {QStringLiteral("toggleFullScreen:"), keys(none, Qt::Key_F11)},
            {QStringLiteral("closePane:"), keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_W)},
            {QStringLiteral("selectNextTab:"), keys(Qt::ControlModifier, Qt::Key_PageDown)},
            {QStringLiteral("selectPreviousTab:"), keys(Qt::ControlModifier, Qt::Key_PageUp)},
        };
    case KeyboardProfile::explorer:
        // The two other-pane entries are the same combinations that action tests through
        // shiftControlCommand; keep them in step.
        return {
            {QStringLiteral("copyToOtherPane:"), keys(shiftControlCommand, Qt::Key_C)},
            {QStringLiteral("moveToOtherPane:"), keys(shiftControlCommand, Qt::Key_M)},
            {QStringLiteral("renameSelection:"), keys(none, Qt::Key_F2)},
            {QStringLiteral("reloadFolder:"), keys(none, Qt::Key_F5)},
            {QStringLiteral("focusSearch:"), keys(none, Qt::Key_F3)},
            {QStringLiteral("getInfo:"), keys(Qt::AltModifier, Qt::Key_Return)},
            {QStringLiteral("goBack:"), keys(Qt::AltModifier, Qt::Key_Left)},
            {QStringLiteral("goForward:"), keys(Qt::AltModifier, Qt::Key_Right)},
            {QStringLiteral("goUp:"), keys(Qt::AltModifier, Qt::Key_Up)},
        };
    case KeyboardProfile::commander:
        // F5 copies in this profile, so reloading moves to Meta+R. F8 is the trash key the menu
        // shows, while a plain Delete in a pane still trashes through action.
        return {
            {QStringLiteral("quickLook:"), keys(none, Qt::Key_F3)},
            {QStringLiteral("openSelection:"), keys(none, Qt::Key_F4)},
            {QStringLiteral("copyToOtherPane:"), keys(none, Qt::Key_F5)},
            {QStringLiteral("moveToOtherPane:"), keys(none, Qt::Key_F6)},
            {QStringLiteral("renameSelection:"), keys(Qt::ShiftModifier, Qt::Key_F6)},
            {QStringLiteral("newFolder:"), keys(none, Qt::Key_F7)},
            {QStringLiteral("focusSearch:"), keys(Qt::AltModifier, Qt::Key_F7)},
            {QStringLiteral("moveToTrash:"), keys(none, Qt::Key_F8)},
            {QStringLiteral("deleteImmediately:"), keys(Qt::ShiftModifier, Qt::Key_F8)},
            {QStringLiteral("reloadFolder:"), keys(Qt::MetaModifier, Qt::Key_R)},
            {QStringLiteral("getInfo:"), keys(Qt::AltModifier, Qt::Key_Return)},
        };
    }
    return {};
}

bool isDesktopKey(const QKeySequence& key) {
    if (key.isEmpty()) return false;
    // Only the first combination of a sequence is judged; later ones in a multi-step shortcut are
    // ignored.
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers() & counted;
    const Qt::Key k = combination.key();
    // Meta decides alone, whatever is held with it: Ctrl+Shift+Meta+C counts as a desktop key.
    if (mods & Qt::MetaModifier) return true;
    // The modifiers must be exactly these two, so Ctrl+Alt+Shift+T is not matched.
    if (mods == (Qt::ControlModifier | Qt::AltModifier))
        return k == Qt::Key_T || k == Qt::Key_Backspace || k == Qt::Key_Delete || k == Qt::Key_L ||
               k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down;
    // Shift is allowed for the Tab keys only, because Qt reports Shift+Tab as Key_Backtab. Alt+F4
    // is a desktop key but Alt+Shift+F4, which the desktop table gives to openInTerminal:, is not.
    if (mods == Qt::AltModifier || mods == (Qt::AltModifier | Qt::ShiftModifier))
        return k == Qt::Key_Tab || k == Qt::Key_Backtab ||
               (mods == Qt::AltModifier && k >= Qt::Key_F1 && k <= Qt::Key_F4);
    return false;
}

// The order of the tests matters. In the desktop profile, editLocation: gets Ctrl+L from its own
// entry, while another command written with Ctrl+L ends without a key, since two menu items with
// one shortcut would make it ambiguous.
QKeySequence menuKey(KeyboardProfile profile, const QString& command, const QKeySequence& key) {
    const QHash<QString, QKeySequence> table = menuKeys(profile);
    // An own entry wins even when it is empty, which is how putBack: loses its key. It also skips
    // the desktop-key test below.
    if (const auto it = table.constFind(command); it != table.constEnd()) return *it;
    if (key.isEmpty()) return key;
    // The key is not empty here, so the empty entry of putBack: can't match it.
    for (const QKeySequence& claimed : table)
        if (claimed == key) return {};
    if (profile == KeyboardProfile::desktop && isDesktopKey(key)) return {};
    return key;
}

// These are the commands whose desktop keys (Delete, Shift+Delete and F2) action translates as
// well.
bool isFileViewKey(KeyboardProfile profile, const QString& command) {
    return profile == KeyboardProfile::desktop &&
           (command == u"moveToTrash:" || command == u"deleteImmediately:" || command == u"renameSelection:");
}

std::optional<Action> action(KeyboardProfile profile, int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & counted;
    const bool plain = mods == Qt::NoModifier;
    // The Super combinations belong to the desktop there.
    if (mods == shiftControlCommand && profile != KeyboardProfile::desktop) {
        // Other keys with these modifiers go on to the switch, where they find no plain match and
        // end as none.
        if (key == Qt::Key_C) return Action::copyToOtherPane;
        if (key == Qt::Key_M) return Action::moveToOtherPane;
    }
    // A case that returns settles the key for its profile; one that breaks leaves it to the Enter
    // and Delete rules shared below.
    switch (profile) {
    case KeyboardProfile::finder:
        // Both Return and the pad's Enter rename here, so a plain Enter never reaches the shared
        // rule that opens.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) return Action::rename;
        break;
    case KeyboardProfile::desktop:
        if (key == Qt::Key_Return) return plain ? std::optional(Action::open) : std::nullopt;
        if (key == Qt::Key_Backspace) return plain ? std::optional(Action::up) : std::nullopt;
        if (key == Qt::Key_F2) return plain ? std::optional(Action::rename) : std::nullopt;
        break;
    case KeyboardProfile::explorer:
        if (key == Qt::Key_Return) return plain ? std::optional(Action::open) : std::nullopt;
        if (key == Qt::Key_Backspace) return plain ? std::optional(Action::back) : std::nullopt;
        break;
    case KeyboardProfile::commander:
        if (key == Qt::Key_Return) return plain ? std::optional(Action::open) : std::nullopt;
        if (key == Qt::Key_Tab) return plain ? std::optional(Action::nextPane) : std::nullopt;
        if (key == Qt::Key_Backspace) return plain ? std::optional(Action::up) : std::nullopt;
        break;
    }
    // The pad's Enter opens in the three profiles other than finder.
    if (key == Qt::Key_Enter) return plain ? std::optional(Action::open) : std::nullopt;
    // Shared by all four profiles. With modifiers other than Shift alone, such as Ctrl+Delete, the
    // result is none.
    if (key == Qt::Key_Delete) {
        if (plain) return Action::trash;
        if (mods == Qt::ShiftModifier) return Action::deleteImmediately;
    }
    return std::nullopt;
}

} // namespace KeyboardProfiles
} // namespace kestrove
