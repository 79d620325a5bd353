/*
 * Checks how settings are read, written and announced: the global ones in Preferences, the view
 * kept per folder in ViewSettings, and the size-limited FolderMemory. They all end up in
 * UserDefaults, and several tests write raw values there to see how unfit ones are read.
 * ViewSettings is reset after such a write, so that it takes up the new value. The fixture wipes
 * the stored state before and after each test, so tests don't depend on their order.
 */
#include "Support/Preferences.h"
#include "Support/FolderMemory.h"
#include "Support/ViewSettings.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetAllForTesting();
        ::unlink(UserDefaults::standard().filePath().constData());
        // The second reset follows the unlink, so nothing read from the old file is carried into
        // the test. registerDefaults() comes last, where no reset can undo it.
        UserDefaults::resetAllForTesting();
        ViewSettings::resetForTesting();
        Preferences::registerDefaults();
    }
    // The next suite starts from no stored settings, as this one does.
    void TearDown() override { SetUp(); }
    // Asks for the store on each call, so no reference to it is kept across a reset.
    UserDefaults& d() { return UserDefaults::standard(); }
};

TEST_F(PreferencesTest, EmptySettingsGiveTheDefaults) {
    const Preferences& p = Preferences::shared();
    EXPECT_FALSE(p.showHidden());
    EXPECT_TRUE(p.foldersFirst());
    EXPECT_TRUE(p.showExtensions());
    EXPECT_EQ(p.viewMode(), ViewMode::list);
    // The fields are the sort key, ascending, and folders first; the last one follows the
    // FoldersFirst setting.
    EXPECT_EQ(p.defaultSortOrder(), (FileSortOrder{SortKey::name, true, true}));
    EXPECT_DOUBLE_EQ(p.springLoadingDelay(), 0.6);
    EXPECT_EQ(FileUrl::path(p.newWindowFolder()), qgetenv("HOME"));
}

// Stored words must match exactly, case included: “Size” is not a sort key and gives name, “Icons”
// is not a view mode and gives list. The two booleans are valid and still count, so one bad word
// doesn't discard the rest of the order.
TEST_F(PreferencesTest, UnknownWordsFallBack) {
    d().setValue(QStringLiteral("SortKey"), QStringLiteral("Size"));
    d().setValue(QStringLiteral("SortAscending"), false);
    d().setValue(QStringLiteral("FoldersFirst"), false);
    d().setValue(QStringLiteral("ViewMode"), QStringLiteral("Icons"));
    EXPECT_EQ(Preferences::shared().defaultSortOrder(), (FileSortOrder{SortKey::name, false, false}));
    EXPECT_EQ(Preferences::shared().viewMode(), ViewMode::list);
    Preferences::shared().setViewMode(ViewMode::sizeMap);
    EXPECT_EQ(d().stringValue(QStringLiteral("ViewMode")), QStringLiteral("sizeMap"));
    // The conversion reports an unknown word as nullopt; the fallback to list is added by the
    // reader of the setting.
    EXPECT_EQ(viewModeFromString(u"sizemap"), std::nullopt);
}

TEST_F(PreferencesTest, OnlyThePostingSettersPost) {
    int posts = 0;
    const auto token = NotificationCenter::shared().addObserver(Preferences::preferencesChanged,
                                                                [&](const Notification&) { ++posts; });
    Preferences::shared().setShowHidden(false); // same value still posts
    Preferences::shared().setShowPathBar(false);
    Preferences::shared().setShowStatusBar(true);
    // Checked without running an event loop, so the posts must arrive before the setters return.
    EXPECT_EQ(posts, 3);
    Preferences::shared().setShowInspector(true);
    Preferences::shared().setViewMode(ViewMode::icons);
    // The inspector and view mode setters store their value silently, so the count stays at 3.
    EXPECT_EQ(posts, 3);
    // The observer refers to the local counter while the centre is shared, so it must be removed
    // before the test returns.
    NotificationCenter::shared().removeObserver(token);
}

TEST_F(PreferencesTest, BoolForKeyUsesStoredBooleansOnly) {
    EXPECT_TRUE(Preferences::boolForKey(QStringLiteral("ShowReadme"), true));
    // A stored false wins over the true passed in as the fallback.
    d().setValue(QStringLiteral("ShowReadme"), false);
    EXPECT_FALSE(Preferences::boolForKey(QStringLiteral("ShowReadme"), true));
    d().setValue(QStringLiteral("ShowGitStatus"), QStringLiteral("yes"));
    EXPECT_TRUE(Preferences::boolForKey(QStringLiteral("ShowGitStatus"), true));
}

TEST_F(PreferencesTest, TextsAreTheirOwnKeysAndAreFilled) {
    EXPECT_EQ(L("Go"), QStringLiteral("Go"));
    EXPECT_EQ(L("%1 items", 3), QStringLiteral("3 items"));
}

QUrl folder(const QString& path) {
    return FileUrl::fromPath(path.toUtf8(), true);
}

TEST_F(PreferencesTest, ViewMemoryKeepsWhatAnotherCallDidNotChange) {
    ViewSettings::remember(folder(QStringLiteral("/a")), ViewMode::icons, std::nullopt);
    // nullopt means “leave as it is”: the icons mode from the first call survives this one, which
    // gives only an order.
    ViewSettings::remember(folder(QStringLiteral("/a")), std::nullopt,
                           FileSortOrder{SortKey::size, false, true});
    EXPECT_EQ(ViewSettings::mode(folder(QStringLiteral("/a"))), ViewMode::icons);
    d().setValue(QStringLiteral("FoldersFirst"), false);
    // Folders first is not taken from the folder's entry but from the global setting at the time
    // of reading: remembered as true, it comes back as false.
    EXPECT_EQ(ViewSettings::order(folder(QStringLiteral("/a"))),
              (FileSortOrder{SortKey::size, false, false}));
    // Trailing slashes and dot components address the same entry.
    EXPECT_EQ(ViewSettings::mode(FileUrl::fromPath("/x/../a/.")), ViewMode::icons);

    // An entry without a sort key, or with a word of the wrong case, gives no order.
    d().setValue(QStringLiteral("FolderViewSettings"),
                 QJsonObject{{QStringLiteral("/b"), QJsonObject{{QStringLiteral("ascending"), false}}},
                             {QStringLiteral("/c"),
                              QJsonObject{{QStringLiteral("sortKey"), QStringLiteral("Size")}}}});
    // The value was written past ViewSettings, so its loaded state has to be dropped before the
    // new entries are seen.
    ViewSettings::resetForTesting();
    EXPECT_EQ(ViewSettings::order(folder(QStringLiteral("/b"))), std::nullopt);
    EXPECT_EQ(ViewSettings::order(folder(QStringLiteral("/c"))), std::nullopt);

    // Neither given still stores an (empty) entry.
    ViewSettings::remember(folder(QStringLiteral("/d")), std::nullopt, std::nullopt);
    EXPECT_TRUE(d().value(QStringLiteral("FolderViewSettings")).toObject().contains(QStringLiteral("/d")));
}

TEST_F(PreferencesTest, FolderMemoryPastItsLimitDropsTheLeastRecentlyUsedNeverTheNewEntry) {
    const QString key = QStringLiteral("TestFolderMemory");
    {
        FolderMemory memory(key, 3);
        for (const char* path : {"/f0", "/f1", "/f2"})
            memory.set(QString::fromLatin1(path),
                       QJsonObject{{QStringLiteral("mode"), QStringLiteral("icons")}});
        // The oldest folder is used again, so the second oldest is the one to go.
        EXPECT_TRUE(memory.entry(QStringLiteral("/f0")).has_value());
        // Reading /f0 counted as a use, so the order from oldest to newest is /f1, /f2, /f0. A
        // fourth entry exceeds the limit of 3 and pushes out /f1.
        memory.set(QStringLiteral("/new"), QJsonObject{});
        EXPECT_EQ(memory.size(), 3);
        EXPECT_TRUE(memory.entry(QStringLiteral("/new")).has_value());
        EXPECT_TRUE(memory.entry(QStringLiteral("/f0")).has_value());
        EXPECT_FALSE(memory.entry(QStringLiteral("/f1")).has_value());
        // Rewriting an entry never drops it, also when it is the oldest.
        memory.set(QStringLiteral("/f2"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("list")}});
        // The lookups of /new and /f0 above made /f2 the least recently used, so this was a
        // rewrite of the oldest entry in a full memory.
        EXPECT_EQ(memory.size(), 3);
        // Setting nullopt removes the entry, which leaves /f2 and /new.
        memory.set(QStringLiteral("/f0"), std::nullopt);
        EXPECT_EQ(memory.size(), 2);
    }
    // What was written survives a fresh load.
    FolderMemory again(key, 3);
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(again.entry(QStringLiteral("/f2"))->value(QStringLiteral("mode")).toString(),
              QStringLiteral("list"));
    UserDefaults::standard().remove(key);
}

TEST_F(PreferencesTest, UnreadableViewMemoryStartsEmptyAndIsReplaced) {
    d().setValue(QStringLiteral("FolderViewSettings"), QStringLiteral("not an object"));
    // Makes ViewSettings load the unfit string; it counts as no entries, and the next remember()
    // overwrites it with a proper object.
    ViewSettings::resetForTesting();
    EXPECT_EQ(ViewSettings::count(), 0);
    ViewSettings::remember(folder(QStringLiteral("/a")), ViewMode::columns, std::nullopt);
    EXPECT_TRUE(d().value(QStringLiteral("FolderViewSettings")).isObject());
}

} // namespace
