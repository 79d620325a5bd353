// The saved Move by Rule commands: their order, what replaces what, an
// unreadable setting, the change notification and the Saved Moves menu.
#include "Tools/Organize/SavedMoves.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Every test starts and ends with no saved commands, because the settings store belongs to the
// whole process and a command left by one test would show up in the next. posts counts the change
// notifications since SetUp, or since a test last set it to zero.
class SavedMovesTest : public ::testing::Test {
protected:
    int posts = 0;
    QMetaObject::Connection connection;

    void SetUp() override {
        clearSetting();
        // The lambda holds a pointer to this fixture, so TearDown has to end the connection before
        // the fixture goes.
        connection = QObject::connect(&SavedMoves::notifier(), &SavedMoves::Notifier::changed,
                                      [this] { ++posts; });
    }
    void TearDown() override {
        QObject::disconnect(connection);
        clearSetting();
    }
    static void clearSetting() {
        UserDefaults& defaults = UserDefaults::standard();
        // Matching by prefix also removes the copies of unreadable data, which are kept under the
        // same key with ".corrupt-" and more after it.
        for (const QString& key : defaults.dictionaryRepresentation().keys())
            if (key.startsWith(SavedMoves::settingKey)) defaults.remove(key);
    }
    // No id is passed in. Each call gives a command with an id of its own, so two of them can
    // replace one another only through their names.
    static MoveCommand command(const char* name, const char* text = "pdfs \u2192 Invoices") {
        return MoveCommand(QString::fromUtf8(name), QStringLiteral("~/Downloads"), QString::fromUtf8(text),
                           false);
    }
    static QStringList names() {
        QStringList list;
        for (const MoveCommand& each : SavedMoves::all())
            list << each.name;
        return list;
    }
};

} // namespace

TEST_F(SavedMovesTest, KeptInFinderOrderOfTheirNames) {
    for (const char* name : {"Tidy 10", "beta", "Tidy 9", "Alpha"})
        SavedMoves::save(command(name));
    // Case is ignored and digits compare as numbers. Plain character order would give Alpha, Tidy
    // 10, Tidy 9, beta.
    EXPECT_EQ(names(), QStringList({"Alpha", "beta", "Tidy 9", "Tidy 10"}));
    EXPECT_EQ(posts, 4);
    // The setting holds the JSON array of the records.
    const std::optional<QByteArray> data = UserDefaults::standard().dataValue(SavedMoves::settingKey);
    ASSERT_TRUE(data);
    EXPECT_EQ(MoveCommand::decodeList(*data)->size(), 4);
}

TEST_F(SavedMovesTest, SameIdOrSameNameInOtherCaseReplaces) {
    MoveCommand first = command("Tidy Downloads");
    SavedMoves::save(first);
    SavedMoves::save(command("Other"));
    MoveCommand again = command("TIDY downloads", "images \u2192 Pictures");
    SavedMoves::save(again);
    QList<MoveCommand> all = SavedMoves::all();
    // Three saves leave two entries. "Other" sorts before "TIDY downloads", so the replacement is
    // at index 1.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].id, again.id); // the newer stays
    EXPECT_EQ(all[1].text, "images \u2192 Pictures");

    // The same command changed and renamed: still one entry, placed by its new name.
    again.name = "A first";
    // No stored entry has the new name, so only the unchanged id can find the one to replace.
    SavedMoves::save(again);
    EXPECT_EQ(names(), QStringList({"A first", "Other"}));
}

TEST_F(SavedMovesTest, RemovingStoresAndPostsEvenWhenNothingWent) {
    const MoveCommand kept = command("Kept");
    SavedMoves::save(kept);
    // Leaves out the notification that the save above sent.
    posts = 0;
    SavedMoves::remove(QUuid::createUuid());
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(names(), QStringList({"Kept"}));
    SavedMoves::remove(kept.id);
    EXPECT_TRUE(SavedMoves::all().isEmpty());
    EXPECT_EQ(posts, 2);
}

TEST_F(SavedMovesTest, AnUnreadableSettingReadsEmptyAndIsSetAside) {
    UserDefaults& defaults = UserDefaults::standard();
    // Well-formed JSON, so it's the record inside that can't be read as a command.
    const QByteArray garbage = "[{\"id\":\"not a command\"}]";
    defaults.setData(SavedMoves::settingKey, garbage);
    EXPECT_TRUE(SavedMoves::all().isEmpty());
    SavedMoves::save(command("New"));
    EXPECT_EQ(names(), QStringList({"New"}));
    QStringList asideKeys;
    for (const QString& key : defaults.dictionaryRepresentation().keys())
        if (key.startsWith(SavedMoves::settingKey + ".corrupt-")) asideKeys << key;
    // One copy only, although the setting was read and saved over since, and it holds the very
    // bytes that couldn't be read.
    ASSERT_EQ(asideKeys.size(), 1);
    EXPECT_EQ(defaults.dataValue(asideKeys.first()), garbage);
}

TEST_F(SavedMovesTest, MenusListTheCommandsAndFollowChanges) {
    QMenu menu;
    // The menu is filled once. The later checks rely on it following each save without a second
    // call.
    SavedMoves::fill(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().first()->text(), "None saved yet");
    EXPECT_FALSE(menu.actions().first()->isEnabled());

    SavedMoves::save(command("Tidy", "pdfs \u2192 Invoices\n# note\nimages \u2192 Pictures"));
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().first()->text(), "Tidy");
    EXPECT_TRUE(menu.actions().first()->isEnabled());
    // The tooltip is the command's text without its comment line: three lines go in, two come out.
    EXPECT_EQ(menu.actions().first()->toolTip(), "pdfs \u2192 Invoices\nimages \u2192 Pictures");

    {
        QMenu gone;
        SavedMoves::fill(&gone);
    }
    SavedMoves::save(command("More")); // a menu that went is passed over
    EXPECT_EQ(menu.actions().size(), 2);
}
