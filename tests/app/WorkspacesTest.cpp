// Saved workspaces: the stored list and its operations, damaged values,
// capturing the open windows and reopening them, and the Window submenu.
#include "App/WorkspaceTabs.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Start/StartModel.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Workspace = Workspaces::Workspace;

namespace {

// Used in the middle of tests as well as in teardown. The flag covers the settling too, so work
// queued by the closes runs before it is lowered, and the loop takes a copy because closing may
// change the list.
void closeAll() {
    WindowState::frozen = true;
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
    WindowState::frozen = false;
}

// Points the workspace code at a store and an asker owned by the test, and counts its change
// notifications. Tests set up windows or stored values, call the static operations, and then read
// the list back through the helpers below.
class WorkspacesTest : public ::testing::Test {
protected:
    TempDir dir;
    // A fresh UUID in the name gives each test its own store, so tests running side by side, or
    // leftovers from an earlier run, can't mix.
    UserDefaults defaults{QStringLiteral("test.workspaces.") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces)};
    // Goes up by one for each change notification, which lets a test show that a refused operation
    // announced nothing.
    int changes = 0;
    NotificationCenter::Token token = 0;
    QList<Workspaces::Question> asked;
    // Holds the reply to the next questions: no value stands for Cancel, while an empty string
    // stands for confirming with an empty name. It stays in force until a test sets another.
    std::optional<QString> answer;
    // Answers in place of a dialog: it records the question, then returns the prepared answer at
    // once, so a test never waits for input.
    struct Asker final : Workspaces::Asker {
        explicit Asker(WorkspacesTest& test) : test(test) {}
        std::optional<QString> ask(const Workspaces::Question& q) override {
            test.asked.append(q);
            return test.answer;
        }
        WorkspacesTest& test;
    } asker{*this};

    void SetUp() override {
        for (const char* name : {"A", "B", "C", "D"})
            dir.makeFolder(name);
        // The store is replaced before the observer is added and before a test body runs, so no
        // operation in a test touches the user's own list.
        Workspaces::setStoreForTesting(&defaults);
        token = NotificationCenter::shared().addObserver(Workspaces::workspacesChanged,
                                                         [this](const Notification&) { ++changes; });
        Workspaces::setAskerForTesting(&asker);
    }
    // Windows close first, while the test store and asker are still in place. Both pointers must
    // then be reset, since they point at members that are destroyed with this fixture, and the
    // observer must go because it captures this object.
    void TearDown() override {
        closeAll();
        Workspaces::setAskerForTesting(nullptr);
        Workspaces::setStoreForTesting(nullptr);
        NotificationCenter::shared().removeObserver(token);
    }
    QString text(const char* name) const { return FileName::decode(dir.path(name)); }
    QUrl folder(const char* name) const { return dir.url(name, true); }
    // Reads the list afresh through the workspace code each time, so it reflects what was stored
    // and could be decoded, not what a test meant to write.
    static QStringList names() {
        QStringList result;
        for (const Workspace& w : Workspaces::all())
            result.append(w.name);
        return result;
    }
    // Lists the keys under which damaged values were set aside; they share the list's own key as a
    // prefix.
    QStringList corruptKeys() const {
        QStringList keys;
        for (const QString& key : defaults.dictionaryRepresentation().keys())
            if (key.startsWith(Workspaces::key + QStringLiteral(".corrupt-"))) keys.append(key);
        return keys;
    }
    // Gives the folder of each tab in tab order, decoded the same way as the expected texts so the
    // two compare equal.
    static QStringList tabFolders(TabHost* host) {
        QStringList result;
        for (BrowserWindowController* tab : host->tabs())
            result.append(FileName::decode(FileUrl::path(tab->folder()->folder())));
        return result;
    }
};

TEST_F(WorkspacesTest, SavingUpdatingRenamingAndRemovingKeepTheListInOrder) {
    // Passing the first window makes B a tab beside A, while true with no neighbour gives C a
    // window of its own. That yields the nested list expected below: one window of two tabs and
    // one of a single tab.
    BrowserWindowController* first = BrowserWindowController::open(folder("A"), nullptr, true);
    BrowserWindowController::open(folder("B"), first);
    BrowserWindowController::open(folder("C"), nullptr, true);
    settle();
    const QList<QStringList> windows = {{text("A"), text("B")}, {text("C")}};
    EXPECT_EQ(Workspaces::current(), windows);

    Workspaces::save(QStringLiteral("Work"));
    Workspaces::save(QStringLiteral("work"));
    Workspaces::save(QStringLiteral("Play"));
    EXPECT_EQ(names(), (QStringList{"Work", "work", "Play"})) << "letter case makes another workspace";
    EXPECT_EQ(changes, 3);
    // An assertion that stops the test, because the optional is dereferenced in the checks after
    // it.
    ASSERT_TRUE(Workspaces::all().first().tabs);
    EXPECT_EQ(Workspaces::all().first().windows, windows);
    EXPECT_EQ(Workspaces::all().first().tabs->size(), 2);
    EXPECT_EQ(Workspaces::all().first().tabs->at(0).size(), 2);

    // Saving under a name that exists replaces it at the end of the list.
    closeAll();
    // The open windows now differ from the saved ones, so the next save can be told apart from the
    // first by its content.
    BrowserWindowController::open(folder("D"));
    settle();
    Workspaces::save(QStringLiteral("Work"));
    EXPECT_EQ(names(), (QStringList{"work", "Play", "Work"}));
    EXPECT_EQ(Workspaces::all().last().windows, (QList<QStringList>{{text("D")}}));

    // Update keeps name and place.
    Workspaces::update(0);
    // Entry 0 is "work", saved with the windows A, B and C; after the update it holds the single
    // folder D under the same name and in the same place.
    EXPECT_EQ(names(), (QStringList{"work", "Play", "Work"}));
    EXPECT_EQ(Workspaces::all().first().windows, (QList<QStringList>{{text("D")}}));

    // Rename trims spaces and tabs, not line breaks; blank names change nothing.
    Workspaces::rename(1, QStringLiteral(" \tGames\u00a0 "));
    // The no-break space at the end is trimmed along with the ordinary space and the tab.
    EXPECT_EQ(names().at(1), QStringLiteral("Games"));
    Workspaces::rename(1, QStringLiteral("Two\nLines "));
    EXPECT_EQ(names().at(1), QStringLiteral("Two\nLines"));
    // The list has three entries, so valid indexes are 0 to 2: 7 and -1 lie well outside, and 3 is
    // the first one past the end.
    const int before = changes;
    Workspaces::rename(1, QStringLiteral("  \t "));
    Workspaces::rename(7, QStringLiteral("Out of range"));
    Workspaces::update(-1);
    Workspaces::remove(3);
    EXPECT_EQ(changes, before) << "nothing is written for a blank name or an index out of range";
    Workspaces::rename(1, QStringLiteral("work"));
    EXPECT_EQ(names(), (QStringList{"work", "work", "Work"})) << "a rename may repeat a name";

    // Two entries are called "work" now, and removing by index takes away just the first of them.
    Workspaces::remove(0);
    EXPECT_EQ(names(), (QStringList{"work", "Work"}));
}

TEST_F(WorkspacesTest, TheQuestionsTakeTheNameAsTypedOrTrimmed) {
    BrowserWindowController::open(folder("A"));
    settle();
    // Three spaces are neither trimmed nor treated as empty when saving, unlike in a rename.
    answer = QStringLiteral("   ");
    Workspaces::saveCurrent();
    EXPECT_EQ(names(), QStringList{"   "}) << "a name of spaces is taken when saving";
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().placeholder, QStringLiteral("Workspace name"));
    EXPECT_EQ(asked.first().button, QStringLiteral("Save"));

    // Two different replies with the same outcome: an empty name that was confirmed, and no reply
    // at all.
    answer = QString();
    Workspaces::saveCurrent();
    answer = std::nullopt;
    Workspaces::saveCurrent();
    EXPECT_EQ(names(), QStringList{"   "}) << "an empty name and Cancel save nothing";

    answer = QStringLiteral("  Renamed  ");
    Workspaces::rename(0);
    // The question quotes the current name unchanged, spaces included, and offers it as the text
    // to edit.
    EXPECT_EQ(asked.last().message, QStringLiteral("Rename “   ”"));
    EXPECT_EQ(asked.last().text, QStringLiteral("   "));
    EXPECT_EQ(names(), QStringList{"Renamed"});
    answer = QStringLiteral(" ");
    Workspaces::rename(0);
    EXPECT_EQ(names(), QStringList{"Renamed"}) << "but refused when renaming";
}

TEST_F(WorkspacesTest, StoredValuesAndWhatIsSetAside) {
    const QJsonObject good{{"name", "Good"}, {"windows", QJsonArray{QJsonArray{text("A")}}}};
    // One stored value, the names that can still be read from it, and whether decoding reports
    // damage. Damage and readable names are independent: a list with one bad entry yields "Good"
    // and is damaged all the same.
    struct Case {
        const char* name;
        QJsonValue stored;
        QStringList read;
        bool damaged;
    };
    const Case cases[] = {
        {"nothing stored", QJsonValue(QJsonValue::Undefined), {}, false},
        {"a text", QStringLiteral("not a list"), {}, true},
        {"an object", QJsonObject{{"name", "x"}}, {}, true},
        {"one entry without windows", QJsonArray{QJsonObject{{"name", "Bad"}}, good}, {"Good"}, true},
        {"a number among paths",
         QJsonArray{good, QJsonObject{{"name", "Bad"}, {"windows", QJsonArray{QJsonArray{1}}}}},
         {"Good"},
         true},
        {"tabs of another shape",
         QJsonArray{QJsonObject{{"name", "Bad"}, {"windows", QJsonArray{}}, {"tabs", 3}}},
         {},
         true},
        {"null tabs",
         QJsonArray{QJsonObject{{"name", "Old"}, {"windows", QJsonArray{}}, {"tabs", QJsonValue()}}},
         {"Old"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An undefined value means the key is absent, so the key is removed instead of being
        // written.
        if (c.stored.isUndefined())
            defaults.remove(Workspaces::key);
        else
            defaults.setValue(Workspaces::key, c.stored);
        EXPECT_EQ(names(), c.read) << "one bad workspace drops only itself";
        EXPECT_EQ(Workspaces::decode(c.stored).damaged, c.damaged);
        EXPECT_TRUE(corruptKeys().isEmpty()) << "reading sets nothing aside";
        // The next write keeps a damaged value aside before it replaces it.
        Workspaces::save(QStringLiteral("New"));
        const QStringList aside = corruptKeys();
        // The count is asserted first because the key is then taken from the list. Removing that
        // key afterwards lets the next case start with nothing set aside.
        if (c.damaged) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(defaults.storedValue(aside.first()), c.stored);
            defaults.remove(aside.first());
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        // The write keeps the entries that could be read and adds the new one, so a list of "Bad"
        // and "Good" becomes "Good" and "New". No window is open here, and saving works even so.
        EXPECT_EQ(names(), c.read + QStringList{"New"});
    }
}

TEST_F(WorkspacesTest, TheStoredFormKeepsTabsOnlyWhenPresent) {
    // One workspace has no tab records and the other has one, so both stored forms go through the
    // same write.
    const Workspace old{QStringLiteral("Old"), {{text("A"), text("B")}}, std::nullopt};
    const Workspace full{QStringLiteral("Full"),
                         {{text("C")}},
                         QList<QList<Workspaces::Tab>>{{QJsonObject{{"path", text("C")}, {"style", "red"}}}}};
    Workspaces::setAll({old, full});
    const QJsonArray stored = defaults.storedValue(Workspaces::key).toArray();
    // Missing records leave the key out altogether; it isn't written as null, although null is
    // also accepted when reading.
    EXPECT_FALSE(stored.at(0).toObject().contains("tabs"));
    // Goes down by window and then by tab: the first tab of the first window still has its "style"
    // entry.
    EXPECT_EQ(stored.at(1).toObject().value("tabs").toArray().at(0).toArray().at(0).toObject().value("style"),
              QJsonValue("red"))
        << "tab records are kept as written";
    EXPECT_EQ(Workspaces::all(), (QList<Workspace>{old, full}));
    // A workspace written again after an update gains its tab records.
    BrowserWindowController::open(folder("D"));
    settle();
    // The entry had no tab records until now; an update captures the open windows with them.
    Workspaces::update(0);
    EXPECT_TRUE(Workspaces::all().first().tabs.has_value());
}

TEST_F(WorkspacesTest, Summaries) {
    struct Case {
        QList<QStringList> windows;
        const char* summary;
    };
    // Names are the last path parts, without repeats, at most three over all windows together.
    // Projects appears twice in the second case but is shown once, and Four is dropped in the
    // third as the fourth name. The root stays "/", and a trailing slash doesn't hide "me".
    const Case cases[] = {
        {{}, "0 windows · "},
        {{{"/p/Projects", "/d/Downloads", "/q/Projects"}}, "1 window · Projects, Downloads"},
        {{{"/a/One", "/a/Two"}, {"/a/Three", "/a/Four"}}, "2 windows · One, Two, Three"},
        {{{"/"}, {"/home/me/"}}, "2 windows · /, me"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Workspaces::summary({QStringLiteral("x"), c.windows, std::nullopt}),
                  QString::fromUtf8(c.summary));
}

TEST_F(WorkspacesTest, TheStartPageShowsEachWorkspaceWithItsSummary) {
    // The start page reads workspaces through its own sources, so they are connected before the
    // list is queried.
    Workspaces::install();
    ASSERT_TRUE(Workspaces::setAll({{QStringLiteral("Work"), {{"/a/One", "/a/Two"}}, std::nullopt},
                                    {QStringLiteral("Home"), {{"/a/Three"}, {"/a/Four"}}, std::nullopt}}));
    EXPECT_EQ(StartModel::systemSources().workspaces(),
              (QList<StartModel::Workspace>{{QStringLiteral("Work"), QStringLiteral("1 window · One, Two")},
                                            {QStringLiteral("Home"), QStringLiteral("2 windows · Three, Four")}}));
}

TEST_F(WorkspacesTest, OpeningReplacesTheWindowsWithTheWorkspaces) {
    // Saved with tab records: a window of two tabs, the first split in two panes.
    BrowserWindowController* first = BrowserWindowController::open(folder("A"), nullptr, true);
    // The split adds a pane inside the first tab, not another tab, so the tab counts and the
    // folder lists stay as they were without it.
    first->split(nullptr, PaneEdge::right, folder("C"));
    BrowserWindowController::open(folder("B"), first);
    BrowserWindowController::open(folder("D"), nullptr, true);
    settle();
    Workspaces::save(QStringLiteral("Both"));
    // A copy, so the later comparison doesn't depend on the stored list, which is replaced further
    // down.
    const Workspace saved = Workspaces::all().first();
    ASSERT_TRUE(saved.tabs);
    EXPECT_EQ(saved.windows.size(), 2);

    closeAll();
    // This window is in no saved workspace, so it has to disappear when the workspace opens.
    BrowserWindowController::open(folder("C"));
    settle();
    // Returns before the new windows exist, which is why the test waits for the count instead of
    // checking it straight away.
    Workspaces::open(0);
    // The folders are looked at off the main thread first.
    EXPECT_TRUE(test::waitFor([] { return BrowserWindowController::all().size() == 3; }));
    // The wait ends as soon as the count first matches; settling and counting again shows that it
    // stays there. Each tab is its own controller, so the tabs A, B and D make three.
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 3) << "the window that was open is gone";
    TabHost* host = BrowserWindowController::all().first()->host();
    EXPECT_EQ(host->tabs().size(), 2);
    EXPECT_EQ(BrowserWindowController::all().first()->panes().size(), 2) << "the split is restored";
    // D sits in a different host, so it came back as a separate window and not as a third tab.
    EXPECT_NE(BrowserWindowController::all().last()->host(), host);
    EXPECT_EQ(Workspaces::current(), saved.windows);

    // Without tab records: the folders that still exist; a window with none is left out.
    Workspaces::setAll(
        {{QStringLiteral("Paths"),
          {{text("B"), FileName::decode(dir.path("gone")), text("C")}, {FileName::decode(dir.path("gone"))}},
          std::nullopt}});
    // Three controllers are open from the step before, so the wait for two can't succeed until the
    // windows have been replaced. Of the stored paths, B and C remain as two tabs, and the second
    // window had nothing but the missing folder.
    Workspaces::open(0);
    EXPECT_TRUE(test::waitFor([] { return BrowserWindowController::all().size() == 2; }));
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 2);
    EXPECT_EQ(tabFolders(BrowserWindowController::all().first()->host()),
              (QStringList{text("B"), text("C")}));

    // Nothing left to open: one window at the new-window folder.
    Workspaces::setAll({{QStringLiteral("Gone"), {{FileName::decode(dir.path("gone"))}}, std::nullopt}});
    // The count falls from two to one: the old windows are replaced even though none of the stored
    // folders exists.
    Workspaces::open(0);
    EXPECT_TRUE(test::waitFor([] { return BrowserWindowController::all().size() == 1; }));
    settle();
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
}

TEST_F(WorkspacesTest, ATabRecordOpensAtItsFolderOrTheFirstOfItsLayoutThatExists) {
    // A split whose first pane is at the missing folder and whose second is at B, so choosing B
    // shows that the search goes past the first pane.
    const QJsonObject layout{
        {"split",
         QJsonObject{
             {"vertical", true},
             {"children",
              QJsonArray{QJsonObject{{"pane", QJsonObject{{"path", FileName::decode(dir.path("gone"))},
                                                          {"mode", "list"}}}},
                         QJsonObject{{"pane", QJsonObject{{"path", text("B")}, {"mode", "list"}}}}}},
             {"fractions", QJsonArray{0.5, 0.5}}}}};
    // What the checks found: "gone" is missing; a folder not answered counts as there.
    const WorkspaceTabs::Found found{{dir.path("gone"), false}, {dir.path("A"), true}};
    // The record's own folder exists, so it wins and the layout isn't needed to choose one.
    EXPECT_EQ(WorkspaceTabs::openingFolder({{"path", text("A")}, {"layout", layout}}, found), folder("A"));
    // With its own folder missing, the layout is searched: the first pane is missing too, and B
    // has no entry among the findings, so it counts as there and is chosen.
    EXPECT_EQ(WorkspaceTabs::openingFolder({{"path", FileName::decode(dir.path("gone"))}, {"layout", layout}},
                                           found),
              folder("B"));
    // The same missing folder without a layout leaves nothing to fall back on, so there is no
    // folder to open.
    EXPECT_EQ(WorkspaceTabs::openingFolder({{"path", FileName::decode(dir.path("gone"))}}, found),
              std::nullopt);
    // No finding covers this path, which would otherwise let it count as there; it is refused
    // because it isn't absolute.
    EXPECT_EQ(WorkspaceTabs::openingFolder({{"path", QStringLiteral("relative")}}, found), std::nullopt);
}

TEST_F(WorkspacesTest, TheSubmenuListsTheWorkspacesWithKeysForTheFirstNine) {
    QMenu menu;
    Workspaces::fillMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1) << "only the save item without workspaces";
    EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("Save Windows as Workspace…"));

    QList<Workspace> ten;
    // Each name holds an ampersand, which Qt menus read as a mnemonic mark unless it is doubled.
    for (int i = 0; i < 10; ++i)
        ten.append({QStringLiteral("W&%1").arg(i), {{text("A")}}, std::nullopt});
    Workspaces::setAll(ten);
    // The same menu is filled a second time, and the earlier save item must go first, or there
    // would be fourteen entries instead of thirteen.
    Workspaces::fillMenu(&menu);
    const QList<QAction*> items = menu.actions();
    ASSERT_EQ(items.size(), 13); // ten, a separator, save, delete
    // Qt shows the text after a tab as the shortcut, so the name is what stands before it. Its
    // ampersand is doubled so that it appears as a plain character.
    EXPECT_EQ(items.at(0)->text().section(u'\t', 0, 0), QStringLiteral("W&&0"));
    EXPECT_TRUE(items.at(8)->text().contains(u'\t'));
    EXPECT_FALSE(items.at(9)->text().contains(u'\t')) << "the tenth has no key";
    EXPECT_TRUE(items.at(10)->isSeparator());
    QMenu* deleting = items.at(12)->menu();
    ASSERT_NE(deleting, nullptr);
    EXPECT_EQ(deleting->actions().size(), 10);
    // Removes "W&3", so "W&4" moves up to index 3 and nine workspaces remain.
    deleting->actions().at(3)->trigger();
    EXPECT_EQ(Workspaces::all().size(), 9);
    EXPECT_EQ(Workspaces::all().at(3).name, QStringLiteral("W&4"));

    // The key command opens workspace n and is refused out of range.
    QAction probe;
    // The action's data is a zero-based index: with nine workspaces left, 8 is the last valid one
    // and 9 is just past the end.
    probe.setData(8);
    EXPECT_TRUE(WorkspaceCommands::shared().validate(QStringLiteral("openWorkspaceNumber:"), &probe));
    probe.setData(9);
    EXPECT_FALSE(WorkspaceCommands::shared().validate(QStringLiteral("openWorkspaceNumber:"), &probe));
}

} // namespace
