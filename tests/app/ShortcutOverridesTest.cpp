/*
 * Tests how menu key overrides are written, stored and applied. A value is a short text: the signs
 * ^ ~ $ @ for Meta, Alt, Shift and Ctrl, then one character for the key, while an empty text takes
 * the key away. The tests begin with decoding and encoding, go on to the store in the standard
 * user defaults, and end with built menus and those of an open window. As these defaults are
 * shared by the process, the fixture clears them before and after each test.
 */
#include "App/ShortcutOverrides.h"

#include "Browser/Window/BrowserWindowController.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Entry = CommandRouter::Entry;
using Menus = QList<CommandRouter::MenuEntry>;

// Finds a command in built menus by the name overrides use for it. The walk starts each menu with
// an empty path, so a top menu's own title is not part of the name, while submenu titles are.
QKeySequence keyOf(const Menus& menus, const QString& name) {
    // Tells a command without a key from a name that isn't in the menus at all. Both return an
    // empty sequence, but the second also fails the test.
    std::optional<QKeySequence> found;
    // A std::function and not a plain lambda, because the walk calls itself for submenus.
    std::function<void(const QList<Entry>&, QStringList)> walk = [&](const QList<Entry>& entries,
                                                                     QStringList path) {
        for (const Entry& e : entries) {
            if (e.isSubmenu()) {
                walk(e.submenu, path + QStringList{e.title});
            } else if (!e.isSeparator() && MainMenu::itemName(path, e.title) == name) {
                // The walk doesn't stop at a match, so if two items had the same name the later
                // one would count.
                found = e.shortcut;
            }
        }
    };
    for (const auto& menu : menus)
        walk(menu.entries, {});
    EXPECT_TRUE(found) << name.toStdString();
    return found.value_or(QKeySequence());
}

// Names the copies of unreadable values that were set aside. With exactly one copy the result is
// its key and can be looked up as it stands; with none it is empty.
QString corruptCopies() {
    QStringList keys;
    const QJsonObject all = UserDefaults::standard().dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it.key().startsWith(ShortcutOverrides::key + QStringLiteral(".corrupt-"))) keys.append(it.key());
    return keys.join(u',');
}

class ShortcutOverridesTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        MainMenu::setOverrideSource(nullptr);
    }
    // Matches by prefix, so the set-aside copies, whose keys begin with the same text, go too. The
    // loop runs over a snapshot, which the removals don't change.
    static void clear() {
        const QJsonObject all = UserDefaults::standard().dictionaryRepresentation();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.key().startsWith(ShortcutOverrides::key)) UserDefaults::standard().remove(it.key());
    }
};

TEST_F(ShortcutOverridesTest, ValuesDecodeWhileTwoCharactersRemain) {
    // A sign is read as a modifier only while at least two characters remain, so the last one is
    // always the key. In "@@" the first is Ctrl and the second the key; in "@" alone nothing is
    // left to modify. "^~$@x" gives up four signs and keeps x.
    const struct {
        const char* value;
        const char* key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"@", "@", Qt::NoModifier},
        {"~@", "@", Qt::AltModifier},
        {"@@", "@", Qt::ControlModifier},
        {"$@a", "a", Qt::ShiftModifier | Qt::ControlModifier},
        {"^~$@x", "x", Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier},
        {"@^x", "x", Qt::MetaModifier | Qt::ControlModifier}, // read in any order
        {"", "", Qt::NoModifier},
    };
    for (const auto& c : cases) {
        const auto [key, modifiers] = ShortcutOverrides::decode(QString::fromUtf8(c.value));
        EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.value;
        EXPECT_EQ(modifiers, c.modifiers) << c.value;
    }
    // Encoding puts the modifiers in their fixed order.
    EXPECT_EQ(ShortcutOverrides::encode(QStringLiteral("x"),
                                        Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier),
              QStringLiteral("^$@x"));
}

TEST_F(ShortcutOverridesTest, KeysRoundTripThroughTheirStoredText) {
    // Keys without a printable character are stored as one character as well, such as U+F700 for
    // Up or 0x0D for Return, so the rule of a single key character after the signs holds for them
    // too.
    const struct {
        QKeySequence key;
        QString value;
    } cases[] = {
        {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_A), QStringLiteral("$@a")},
        {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Period), QStringLiteral("$@.")},
        {QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_BracketRight), QStringLiteral("~@]")},
        {QKeySequence(Qt::Key_F5), QString(QChar(0xF708))},
        {QKeySequence(Qt::META | Qt::Key_Up), QStringLiteral("^") + QChar(0xF700)},
        {QKeySequence(Qt::CTRL | Qt::Key_Backspace), QStringLiteral("@") + QChar(0x08)},
        {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Return), QStringLiteral("$@") + QChar(0x0D)},
        {QKeySequence(Qt::CTRL | Qt::Key_Space), QStringLiteral("@ ")},
        {QKeySequence(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortcutOverrides::encode(c.key), c.value) << c.key.toString().toStdString();
        // The last case matters here: an empty text must give an empty sequence, meaning no
        // shortcut, and not the missing value that stands for a text that can't be read.
        EXPECT_EQ(ShortcutOverrides::keySequence(c.value), c.key) << c.key.toString().toStdString();
    }
    // The Delete key's own character reads as Backspace; a text of two keys is no key.
    EXPECT_EQ(ShortcutOverrides::keySequence(QStringLiteral("@") + QChar(0x7F)),
              QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    // After @ is taken as Ctrl, "ab" remains, and a is no modifier sign, so no single key is left.
    EXPECT_FALSE(ShortcutOverrides::keySequence(QStringLiteral("@ab")));
    // A modifier key on its own has no text and so can't be stored as a key.
    EXPECT_FALSE(ShortcutOverrides::keyText(Qt::Key_Shift));
}

TEST_F(ShortcutOverridesTest, TheStoreRoundTripsAndAnUnreadableValueIsSetAsideBeforeItIsReplaced) {
    ShortcutOverrides::Store overrides = {{QStringLiteral("New Folder"), QStringLiteral("@x")},
                                          {QStringLiteral("Rename"), QString()}};
    ASSERT_TRUE(ShortcutOverrides::store(overrides));
    // Rename's empty text must come back as an entry, or its profile key would return.
    EXPECT_EQ(ShortcutOverrides::stored(), overrides);
    EXPECT_TRUE(corruptCopies().isEmpty());

    // A string, an array, and an object with one value that isn't a string. That one value makes
    // the whole object unreadable, including the good entry for New Folder.
    const QJsonValue unreadable[] = {QJsonValue(QStringLiteral("@x")), QJsonValue(QJsonArray{1}),
                                     QJsonValue(QJsonObject{{"New Folder", "@x"}, {"Rename", 3}})};
    for (const QJsonValue& value : unreadable) {
        // Removes the copy left by the round before, so that corruptCopies() names a single key
        // below.
        clear();
        // Written past store(), which takes only a map of texts and couldn't produce these values.
        UserDefaults::standard().setValue(ShortcutOverrides::key, value);
        EXPECT_TRUE(ShortcutOverrides::stored().isEmpty());
        ASSERT_TRUE(ShortcutOverrides::store({{QStringLiteral("Rename"), QStringLiteral("@r")}}));
        const QString aside = corruptCopies();
        ASSERT_FALSE(aside.isEmpty());
        // The copy must equal the old value exactly, so that nothing is lost when the new
        // overrides take its place.
        EXPECT_EQ(UserDefaults::standard().storedValue(aside), value);
        EXPECT_EQ(ShortcutOverrides::stored(),
                  (ShortcutOverrides::Store{{QStringLiteral("Rename"), QStringLiteral("@r")}}));
    }
}

TEST_F(ShortcutOverridesTest, StoredOverridesWinOverTheProfileAndEmptyClears) {
    ShortcutOverrides::install();
    ShortcutOverrides::store({
        {QStringLiteral("Panes \u203A Split Right"), QStringLiteral("~@]")},
        {QStringLiteral("Rename"), QString(QChar(0xF705))}, // F2
        {QStringLiteral("New Folder"), QString()},
        {QStringLiteral("Close All"), QStringLiteral("$@w")},
        {QStringLiteral("No Such Command"), QStringLiteral("@q")},
        {QStringLiteral("Duplicate"), QStringLiteral("@ab")}, // no key: ignored
    });
    // The overrides are stored before the menus are built, because build() is where they are
    // applied to the commands.
    const Menus menus = MainMenu::build();
    EXPECT_EQ(keyOf(menus, QStringLiteral("Panes \u203A Split Right")),
              QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_BracketRight));
    EXPECT_EQ(keyOf(menus, QStringLiteral("Rename")), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(keyOf(menus, QStringLiteral("New Folder")), QKeySequence());
    EXPECT_EQ(keyOf(menus, QStringLiteral("Close All")), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_W));
    // "@ab" is not a key, so Duplicate keeps Ctrl+D. New Folder above differs: its empty text is
    // valid and removes the key.
    EXPECT_EQ(keyOf(menus, QStringLiteral("Duplicate")), QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(keyOf(menus, QStringLiteral("Get Info")), QKeySequence(Qt::CTRL | Qt::Key_I));
    // Unmatched entries stay in the store.
    EXPECT_TRUE(ShortcutOverrides::stored().contains(QStringLiteral("No Such Command")));
}

// Goes by the object name, which stays the same when a command's key changes.
QAction* menuAction(QMainWindow* window, const QString& id) {
    for (QAction* action : window->menuBar()->findChildren<QAction*>())
        if (action->objectName() == id) return action;
    return nullptr;
}

TEST_F(ShortcutOverridesTest, ResettingAllRebuildsEveryWindowsMenusWithTheDefaultKeys) {
    ShortcutOverrides::install();
    test::TempDir temp;
    BrowserWindowController* controller = BrowserWindowController::open(temp.url({}, true));
    QCoreApplication::processEvents();
    QMainWindow* window = controller->window();
    const QString newFolder = QStringLiteral("newFolder:");
    // Makes sure that the action exists before the lines below use it without a check.
    ASSERT_TRUE(menuAction(window, newFolder));
    EXPECT_EQ(menuAction(window, newFolder)->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N));

    ShortcutOverrides::store({{QStringLiteral("New Folder"), QStringLiteral("^@n")}});
    // Brings the stored change into the menus of a window that is already open.
    ShortcutOverrides::rebuildMenus();
    EXPECT_EQ(menuAction(window, newFolder)->shortcut(), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_N));

    ASSERT_TRUE(ShortcutOverrides::resetAll());
    EXPECT_TRUE(ShortcutOverrides::stored().isEmpty());
    // Resetting leaves an empty object under the key and doesn't remove the key itself.
    EXPECT_TRUE(UserDefaults::standard().storedValue(ShortcutOverrides::key).isObject());
    // No call to rebuildMenus() comes before this check, so resetAll() has to update the open
    // window by itself.
    EXPECT_EQ(menuAction(window, newFolder)->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
