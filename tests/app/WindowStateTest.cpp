// The saved list of open windows: what is written, what a launch reopens,
// and stored values that are damaged or out of date.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

using kestrove::test::settle;

void closeAll() {
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
}

// Counts the saves and restores of the tab styles.
struct TabStyles final : WindowState::TabStyleStore {
    int saved = 0;
    int restored = 0;
    bool restoredWhileRestoring = false;
    void save() override { ++saved; }
    void restore() override {
        ++restored;
        restoredWhileRestoring = WindowState::restoring;
    }
};

class WindowStateTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        for (const char* name : {"A", "B", "C", "D"})
            dir.makeFolder(name);
    }
    void TearDown() override {
        WindowState::frozen = true;
        closeAll();
        WindowState::frozen = false;
        WindowState::tabStyles = nullptr;
        UserDefaults& d = UserDefaults::standard();
        for (const QString& key : d.dictionaryRepresentation().keys())
            if (key.startsWith(WindowState::key)) d.remove(key);
    }
    QString text(const char* name) const { return FileName::decode(dir.path(name)); }
    QUrl folder(const char* name) const { return dir.url(name, true); }
    static QJsonValue stored() { return UserDefaults::standard().storedValue(WindowState::key); }
    static void store(const QJsonValue& value) { UserDefaults::standard().setValue(WindowState::key, value); }
    static QJsonArray groups(const QList<QStringList>& list) {
        QJsonArray result;
        for (const QStringList& g : list)
            result.append(QJsonArray::fromStringList(g));
        return result;
    }
    static QStringList setAside() {
        QStringList keys;
        for (const QString& key : UserDefaults::standard().dictionaryRepresentation().keys())
            if (key.startsWith(WindowState::key + QStringLiteral(".corrupt-"))) keys.append(key);
        return keys;
    }
    QStringList tabFolders(TabHost* host) const {
        QStringList result;
        for (BrowserWindowController* tab : host->tabs())
            result.append(FileName::decode(FileUrl::path(tab->folder()->folder())));
        return result;
    }
};

TEST_F(WindowStateTest, SavesOneGroupPerWindowInWindowOrder) {
    BrowserWindowController* first = BrowserWindowController::open(folder("A"));
    BrowserWindowController* second = BrowserWindowController::open(folder("B"), nullptr, true);
    BrowserWindowController::open(folder("D"), second);
    BrowserWindowController::open(folder("C"), second);
    BrowserWindowController::open(folder("D"));
    settle();
    EXPECT_EQ(stored(), groups({{text("A")}, {text("B"), text("C"), text("D")}, {text("D")}}));
    // Only the active pane of each window counts; its navigation saves at once.
    FolderViewController* other = first->split(nullptr, PaneEdge::right, folder("C"));
    other->goTo(folder("B"));
    settle();
    EXPECT_EQ(stored().toArray().first(), QJsonArray{text("B")});
    // The new pane is the active one once it shows its folder; a pane that
    // is not active changes nothing.
    first->split(other, PaneEdge::left, folder("D"));
    settle();
    EXPECT_EQ(stored().toArray().first(), QJsonArray{text("D")});
    FolderViewController* inactive = other;
    ASSERT_NE(first->folder(), inactive);
    inactive->goTo(folder("A"));
    settle();
    EXPECT_EQ(stored().toArray().first(), QJsonArray{text("D")}) << "a pane that is not active";
    first->folder()->goTo(folder("C"));
    settle();
    EXPECT_EQ(stored().toArray().first(), QJsonArray{text("C")});
    // Closing a window drops it at once; the tab styles are saved alongside.
    TabStyles styles;
    WindowState::tabStyles = &styles;
    first->close();
    EXPECT_EQ(stored(), groups({{text("B"), text("C"), text("D")}, {text("D")}}));
    EXPECT_EQ(styles.saved, 1);
}

TEST_F(WindowStateTest, NothingIsSavedOnceQuitHasBegun) {
    BrowserWindowController::open(folder("A"));
    BrowserWindowController::open(folder("B"));
    settle();
    const QJsonValue before = stored();
    WindowState::frozen = true;
    closeAll();
    WindowState::frozen = false;
    EXPECT_EQ(stored(), before);
}

// Saved on every change of a pane's listing: while the windows stay as they
// are, the settings file is not written (and synced to the disk) again.
TEST_F(WindowStateTest, UnchangedWindowsAreNotWrittenAgain) {
    BrowserWindowController* window = BrowserWindowController::open(folder("A"));
    settle();
    ASSERT_EQ(stored(), groups({{text("A")}}));
    const QByteArray file = UserDefaults::standard().filePath();
    ASSERT_TRUE(UserDefaults::flushAll());
    struct stat before {};
    ASSERT_EQ(::stat(file.constData(), &before), 0);
    // The file is replaced by a new one on each write: the same inode means
    // none (once: a second write could take the first one's freed inode).
    WindowState::save();
    ASSERT_TRUE(UserDefaults::flushAll());
    struct stat after {};
    ASSERT_EQ(::stat(file.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A change is written.
    window->folder()->goTo(folder("B"));
    settle();
    EXPECT_EQ(stored(), groups({{text("B")}}));
}

TEST_F(WindowStateTest, RestoreReopensExistingFoldersAsTabs) {
    store(groups({{text("A"), FileName::decode(dir.path("gone")), text("B")},
                  {FileName::decode(dir.path("gone"))},
                  {QStringLiteral("relative/C"), text("C")}}));
    TabStyles styles;
    WindowState::tabStyles = &styles;
    EXPECT_TRUE(WindowState::restore());
    // Every absolute path opens at once, before anything is looked at (a
    // stored path may lie on a hung mount); the vanished ones close when
    // their answers come.
    EXPECT_EQ(BrowserWindowController::all().size(), 5);
    EXPECT_FALSE(WindowState::restoring);
    EXPECT_EQ(styles.restored, 1);
    EXPECT_TRUE(styles.restoredWhileRestoring);
    EXPECT_TRUE(test::waitFor([] { return BrowserWindowController::all().size() == 3; }));
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 3);
    TabHost* host = BrowserWindowController::all().first()->host();
    EXPECT_EQ(tabFolders(host), (QStringList{text("A"), text("B")}));
    EXPECT_NE(BrowserWindowController::all().last()->host(), host);
    // The stored list now tells what stayed.
    EXPECT_EQ(stored(), groups({{text("A"), text("B")}, {text("C")}}));

    // Only vanished folders: the one window left goes to the new-window folder.
    closeAll();
    store(groups({{FileName::decode(dir.path("gone"))}, {}}));
    EXPECT_TRUE(WindowState::restore());
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    FolderViewController* pane = BrowserWindowController::all().first()->folder();
    const QByteArray home = FileUrl::path(Preferences::shared().newWindowFolder());
    EXPECT_TRUE(test::waitFor([&] { return FileUrl::path(pane->session().url()) == home; }));
}

TEST_F(WindowStateTest, AFolderNameThatIsNotUtf8SurvivesTheRoundTrip) {
    const QByteArray bytes = dir.makeFolder(QByteArray("caf\xe9"));
    BrowserWindowController::open(FileUrl::fromPath(bytes, true));
    settle();
    const QJsonValue saved = stored();
    WindowState::frozen = true;
    closeAll();
    WindowState::frozen = false;
    store(saved);
    ASSERT_TRUE(WindowState::restore());
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    EXPECT_EQ(FileUrl::path(BrowserWindowController::all().first()->folder()->folder()), bytes);
}

TEST_F(WindowStateTest, AGroupOpensAtMostThirtyOneTabs) {
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many.append(text(i % 2 ? "A" : "B"));
    store(groups({many}));
    EXPECT_TRUE(WindowState::restore());
    settle();
    EXPECT_EQ(BrowserWindowController::all().size(), 31);
    EXPECT_EQ(tabFolders(BrowserWindowController::all().first()->host()), many.mid(0, 31));
    EXPECT_EQ(stored().toArray().first().toArray().size(), 31);
}

TEST_F(WindowStateTest, ValuesThatRestoreNothing) {
    struct Case {
        const char* name;
        QJsonValue value; // undefined: no value
        bool damaged;
    };
    const Case cases[] = {
        {"no value", QJsonValue(QJsonValue::Undefined), false},
        {"an empty list", QJsonArray(), false},
        {"a number in the list", QJsonArray{1}, true},
        {"a text", QStringLiteral("A"), true},
        {"a number among paths", QJsonArray{QJsonArray{text("A"), 3}}, true},
        {"an object", QJsonObject{{"A", 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value.isUndefined())
            UserDefaults::standard().remove(WindowState::key);
        else
            store(c.value);
        EXPECT_FALSE(WindowState::restore());
        EXPECT_TRUE(BrowserWindowController::all().isEmpty());
        // A damaged value is kept as it was and a copy is set aside for a look later.
        if (c.damaged) {
            EXPECT_EQ(stored(), c.value);
            const QStringList aside = setAside();
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(UserDefaults::standard().storedValue(aside.first()), c.value);
            UserDefaults::standard().remove(aside.first());
        } else {
            EXPECT_TRUE(setAside().isEmpty());
        }
    }
}

TEST_F(WindowStateTest, AnUnreadableSettingsFileRestoresNothing) {
    UserDefaults::standard().setValue(QStringLiteral("Unrelated"), 1);
    ASSERT_TRUE(UserDefaults::flushAll());
    const QByteArray file = UserDefaults::standard().filePath();
    ASSERT_TRUE(::truncate(file.constData(), 3) == 0); // cut off mid-object
    UserDefaults::resetAllForTesting();
    EXPECT_FALSE(WindowState::restore());
    EXPECT_TRUE(BrowserWindowController::all().isEmpty());
    UserDefaults::resetAllForTesting();
    UserDefaults::standard().remove(QStringLiteral("Unrelated"));
}

TEST_F(WindowStateTest, WindowsComeBackAfterARestart) {
    BrowserWindowController* first = BrowserWindowController::open(folder("A"));
    first->split(nullptr, PaneEdge::right, folder("B")); // the active pane is B now
    BrowserWindowController::open(folder("C"), first);
    BrowserWindowController::open(folder("D"), nullptr, true);
    settle();
    const QList<BrowserWindowController*> before = BrowserWindowController::all();
    // Quit: the last save, then nothing more.
    WindowState::save();
    WindowState::frozen = true;
    closeAll();
    WindowState::frozen = false;
    ASSERT_TRUE(BrowserWindowController::all().isEmpty());

    ASSERT_TRUE(WindowState::restore());
    settle();
    const QList<BrowserWindowController*> after = BrowserWindowController::all();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after.first()->host(), after.at(1)->host());
    EXPECT_EQ(tabFolders(after.first()->host()), (QStringList{text("B"), text("C")}));
    EXPECT_EQ(tabFolders(after.last()->host()), QStringList{text("D")});
    EXPECT_EQ(stored(), groups({{text("B"), text("C")}, {text("D")}}));
}

} // namespace
