/*
 * Checks the lookups of KeyboardProfiles against tables of expected answers: what a key press does
 * in a pane, which key a menu item carries, and which keys belong to the desktop. These lookups
 * are given the profile or key as arguments, so their rows do not depend on one another. The test
 * of the stored profile is the one that writes shared state: it changes the KeyboardProfile entry
 * of UserDefaults and clears it at both ends.
 */
#include "Support/KeyboardProfile.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace kestrove;
using A = KeyboardProfiles::Action;

namespace {

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
// On Linux, Qt::MetaModifier is the Super key. The same combination therefore gives a pane action
// in the finder and commander rows and nothing in the desktop row.
constexpr Qt::KeyboardModifiers shiftControlCommand =
    Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier;

// Return and Enter are different key codes in Qt, Enter being the one on the keypad, so a profile
// has to map both. Modifiers count as part of the press: in the commander profile Backspace means
// up, but Shift+Backspace means nothing.
TEST(KeyboardProfile, KeyPressesTranslateByProfile) {
    struct Case {
        KeyboardProfile profile;
        int key;
        Qt::KeyboardModifiers mods;
        // Empty when the profile has no pane action for the press.
        std::optional<A> action;
    };
    const Case cases[] = {
        {KeyboardProfile::finder, Qt::Key_Return, none, A::rename},
        {KeyboardProfile::finder, Qt::Key_Enter, none, A::rename},
        {KeyboardProfile::finder, Qt::Key_Delete, none, A::trash},
        {KeyboardProfile::finder, Qt::Key_Delete, Qt::ShiftModifier, A::deleteImmediately},
        {KeyboardProfile::finder, Qt::Key_C, shiftControlCommand, A::copyToOtherPane},
        {KeyboardProfile::desktop, Qt::Key_Return, none, A::open},
        {KeyboardProfile::desktop, Qt::Key_Enter, none, A::open},
        {KeyboardProfile::desktop, Qt::Key_Return, Qt::AltModifier, std::nullopt},
        {KeyboardProfile::desktop, Qt::Key_F2, none, A::rename},
        {KeyboardProfile::desktop, Qt::Key_Backspace, none, A::up},
        {KeyboardProfile::desktop, Qt::Key_Delete, none, A::trash},
        {KeyboardProfile::desktop, Qt::Key_Delete, Qt::ShiftModifier, A::deleteImmediately},
        // Super combinations belong to the desktop.
        {KeyboardProfile::desktop, Qt::Key_C, shiftControlCommand, std::nullopt},
        {KeyboardProfile::explorer, Qt::Key_Return, none, A::open},
        {KeyboardProfile::explorer, Qt::Key_Return, Qt::ControlModifier, std::nullopt},
        {KeyboardProfile::explorer, Qt::Key_Enter, none, A::open},
        {KeyboardProfile::explorer, Qt::Key_Backspace, none, A::back},
        {KeyboardProfile::explorer, Qt::Key_Delete, none, A::trash},
        {KeyboardProfile::explorer, Qt::Key_Delete, Qt::ShiftModifier, A::deleteImmediately},
        {KeyboardProfile::commander, Qt::Key_Tab, none, A::nextPane},
        {KeyboardProfile::commander, Qt::Key_Backspace, none, A::up},
        {KeyboardProfile::commander, Qt::Key_Backspace, Qt::ShiftModifier, std::nullopt},
        {KeyboardProfile::commander, Qt::Key_Delete, Qt::ShiftModifier, A::deleteImmediately},
        {KeyboardProfile::commander, Qt::Key_Delete, Qt::AltModifier, std::nullopt},
        {KeyboardProfile::commander, Qt::Key_M, shiftControlCommand, A::moveToOtherPane},
        {KeyboardProfile::commander, Qt::Key_F5, none, std::nullopt}, // a menu key, not a pane key
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyboardProfiles::action(c.profile, c.key, c.mods), c.action)
            << toString(c.profile).toStdString() << " key " << c.key << " mods " << int(c.mods);
}

// A stored value that is absent or not recognised must read as desktop, and a profile set through
// setCurrent must read back unchanged.
TEST(KeyboardProfile, UnknownOrMissingStoredProfileIsTheDesktops) {
    UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::desktop);
    // The capital C matters: this spelling is not accepted as the commander profile, so the answer
    // falls back to desktop.
    UserDefaults::standard().setValue(QStringLiteral("KeyboardProfile"), QStringLiteral("Commander"));
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::desktop);
    // Finder and commander both differ from the fallback, so neither check can pass merely because
    // nothing was stored.
    KeyboardProfiles::setCurrent(KeyboardProfile::finder);
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::finder);
    KeyboardProfiles::setCurrent(KeyboardProfile::commander);
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::commander);
    // EXPECT failures do not end a test, so this line still runs after one and later tests start
    // without a stored profile.
    UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
}

// The profile's own key for a command comes first, then the written key, unless the profile uses
// that key elsewhere. In commander, F5 belongs to copyToOtherPane:, so refresh: written as F5 ends
// up with no key, while Shift+F5 is a different sequence and stays.
TEST(KeyboardProfile, AMenuItemsKeyIsTheProfilesOwnOrTheWrittenOneUnlessClaimed) {
    using P = KeyboardProfile;
    // Hides the modifier constant of the same name; here it is an empty sequence, meaning no key.
    const QKeySequence none;
    const struct {
        P profile;
        const char* command;
        QKeySequence written;
        QKeySequence shown;
    } cases[] = {
        {P::commander, "copyToOtherPane:", none, QKeySequence(Qt::Key_F5)},
        {P::commander, "newFolder:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
         QKeySequence(Qt::Key_F7)},
        // A key the profile gives another command is taken from this one.
        {P::commander, "refresh:", QKeySequence(Qt::Key_F5), none},
        {P::commander, "refresh:", QKeySequence(Qt::SHIFT | Qt::Key_F5),
         QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {P::commander, "refresh:", none, none},
        // The file manager's own profile changes nothing.
        {P::finder, "refresh:", QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_F5)},
        {P::finder, "copyToOtherPane:", none, none},
        // The desktop profile leaves the desktop its keys.
        {P::desktop, "openTerminal:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T), none},
        {P::desktop, "renameSelection:", QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_F2)},
        {P::explorer, "openTerminal:", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T),
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyboardProfiles::menuKey(c.profile, QString::fromLatin1(c.command), c.written), c.shown)
            << int(c.profile) << " " << c.command << " " << c.written.toString().toStdString();
    // The rows above cover just some commands, so the sizes catch a key added to or dropped from
    // these two profiles. Such a change has to update the number here.
    EXPECT_EQ(KeyboardProfiles::menuKeys(KeyboardProfile::explorer).size(), 9);
    EXPECT_EQ(KeyboardProfiles::menuKeys(KeyboardProfile::commander).size(), 11);
}

// The whole combination decides, not the modifiers alone: Ctrl+Alt+T is the desktop's but
// Ctrl+Alt+N is not, and adding Shift to Alt+F4 frees it. Ctrl+Alt+T is also the key that the
// desktop profile withholds from openTerminal: in the menu test.
TEST(KeyboardProfile, DesktopKeysAreTheOnesTheDesktopTakes) {
    const struct {
        QKeySequence key;
        bool desktop;
    } cases[] = {
        {QKeySequence(Qt::META | Qt::Key_1), true},
        {QKeySequence(Qt::META | Qt::CTRL | Qt::Key_N), true},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T), true},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Backspace), true},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L), true},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left), true},
        {QKeySequence(Qt::ALT | Qt::Key_Tab), true},
        {QKeySequence(Qt::ALT | Qt::Key_F4), true},
        {QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_F4), false},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N), false},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), false},
        {QKeySequence(Qt::ALT | Qt::Key_Left), false},
        {QKeySequence(Qt::Key_F3), false},
        {QKeySequence(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyboardProfiles::isDesktopKey(c.key), c.desktop) << c.key.toString().toStdString();
}

} // namespace
