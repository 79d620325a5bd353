#include "Support/KeyboardProfile.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace kestrove;
using A = KeyboardProfiles::Action;

namespace {

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers shiftControlCommand =
    Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier;

TEST(KeyboardProfile, KeyPressesTranslateByProfile) {
    struct Case {
        KeyboardProfile profile;
        int key;
        Qt::KeyboardModifiers mods;
        std::optional<A> action;
    };
    const Case cases[] = {
        {KeyboardProfile::finder, Qt::Key_Return, none, A::rename},
        {KeyboardProfile::finder, Qt::Key_Enter, none, A::rename},
        {KeyboardProfile::finder, Qt::Key_Delete, none, std::nullopt},
        {KeyboardProfile::finder, Qt::Key_C, shiftControlCommand, A::copyToOtherPane},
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

TEST(KeyboardProfile, UnknownStoredProfileIsTheFileManagersOwn) {
    UserDefaults::standard().setValue(QStringLiteral("KeyboardProfile"), QStringLiteral("Commander"));
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::finder);
    KeyboardProfiles::setCurrent(KeyboardProfile::commander);
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::commander);
    UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
}

TEST(KeyboardProfile, ApplyingAProfileClaimsItsKeysAndLeavesSubmenusAlone) {
    QMenu menu;
    QAction* copy = menu.addAction(QStringLiteral("Copy to Other Pane"));
    copy->setObjectName(QStringLiteral("copyToOtherPane:"));
    QAction* reload = menu.addAction(QStringLiteral("Reload"));
    reload->setObjectName(QStringLiteral("refresh:"));
    reload->setShortcut(QKeySequence(Qt::Key_F5));
    QAction* shifted = menu.addAction(QStringLiteral("Something"));
    shifted->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    QMenu* sub = menu.addMenu(QStringLiteral("More"));
    sub->menuAction()->setObjectName(QStringLiteral("newFolder:"));
    QAction* inner = sub->addAction(QStringLiteral("New Folder"));
    inner->setObjectName(QStringLiteral("newFolder:"));

    KeyboardProfiles::apply(KeyboardProfile::commander, menu.actions());
    EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(reload->shortcut().isEmpty());
    EXPECT_EQ(shifted->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F5));
    EXPECT_TRUE(sub->menuAction()->shortcut().isEmpty());
    EXPECT_EQ(inner->shortcut(), QKeySequence(Qt::Key_F7));

    // The file manager's own profile changes nothing.
    reload->setShortcut(QKeySequence(Qt::Key_F5));
    KeyboardProfiles::apply(KeyboardProfile::finder, menu.actions());
    EXPECT_EQ(reload->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(KeyboardProfiles::menuKeys(KeyboardProfile::explorer).size(), 9);
    EXPECT_EQ(KeyboardProfiles::menuKeys(KeyboardProfile::commander).size(), 11);
}

} // namespace
