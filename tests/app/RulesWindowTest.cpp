// The folder rules page: the list, the commands under it, the editor or the
// welcome on the right, and that every change is saved through the runner.
#include "DrawnInk.h"
#include "Rules/RulesWindow.h"

#include "FileOps/Rules/RuleText.h"
#include "Media/MediaConverter.h"
#include "Operations/RulesRunner.h"
#include "Rules/RuleEditor.h"
#include "Rules/RuleRows.h"
#include "ShellWiring.h"
#include "Support/NotificationRouter.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Condition = Rule::Condition;
using Action = Rule::Action;

namespace {

// Every test gets a new fixture: an empty temporary folder with an Inbox in it and a runner that
// keeps its rules in support/Rules.json there. The pages under test are built on that runner and
// are locals of the test body, so they are gone before the runner is.
class RulesWindowTest : public ::testing::Test {
protected:
    // Must be declared first: the initializers of inbox and runner below both use it, and members
    // are initialized in declaration order and destroyed in reverse.
    TempDir dir;
    QByteArray inbox = dir.makeFolder("Inbox");
    // Held by pointer so that a test can put a second runner on the same file in its place, as a
    // new launch would.
    std::unique_ptr<RulesRunner> runner = std::make_unique<RulesRunner>(dir.path("support/Rules.json"));

    // The rule takes names containing "report" and moves them to Sorted. That folder isn't made
    // here, so a test that lets the rule run makes it first.
    Rule inboxRule(const QString& name, bool enabled = true) const {
        Rule rule(name, QString::fromUtf8(inbox), true, {Condition::nameContains(QStringLiteral("report"))},
                  {Action::moveTo(QString::fromUtf8(dir.path("Sorted")))});
        rule.enabled = enabled;
        return rule;
    }
    // The items of "Add Rule" that add a rule, in menu order.
    static QList<QAction*> addItems(RulesView& view) {
        QList<QAction*> items;
        // The menu has a separator after its first item. Leaving it out lets index i here stand
        // for the i-th kind of rule to add.
        for (QAction* action : view.addMenu()->actions())
            if (!action->isSeparator()) items.append(action);
        return items;
    }
    static QStringList names(const QList<Rule>& rules) {
        QStringList list;
        for (const Rule& rule : rules)
            list.append(rule.name);
        return list;
    }
    // Rules are handed to the runner at once, but the file and the watching follow later. A test
    // calls this before it looks at the disk. A failed wait returns from this helper only: the
    // test is marked as failed and still goes on.
    void settle() {
        bool done = false;
        runner->whenIdle([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    // Waits until the page has the rules file's rules.
    static void ready(const RulesView& view) {
        ASSERT_TRUE(waitFor([&] { return view.isReady(); }));
    }
};

} // namespace

TEST_F(RulesWindowTest, WithoutRulesTheWelcomeShowsAndRemoveIsOff) {
    RulesView view(*runner);
    ready(view);
    EXPECT_EQ(view.list()->count(), 0);
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_FALSE(view.welcome()->isHidden());
    EXPECT_FALSE(view.removeButton()->isEnabled());

    const QList<QAction*> all = view.addMenu()->actions();
    // Blank rule, the separator and four templates.
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all[0]->text(), QStringLiteral("Blank rule"));
    EXPECT_TRUE(all[1]->isSeparator());
}

// The welcome's sentence wraps within the page at any width: narrow (an
// 800-wide window's pane) and wide, every line of it shows.
TEST_F(RulesWindowTest, TheWelcomeFitsThePage) {
    for (const int width : {520, 900}) {
        SCOPED_TRACE(width);
        // In a pane of that width, which doesn't grow for the page.
        QWidget pane;
        // The page has no layout around it here, so its geometry is set by hand to fill the pane.
        // The pane is declared before the page, so the page is destroyed first and takes itself
        // off the pane's children. The other way round, the pane would delete an object on the
        // stack.
        pane.setFixedSize(width, 480);
        RulesView view(*runner, &pane);
        view.setGeometry(pane.rect());
        pane.show();
        ready(view);
        // Lets pending layout and resize events run, so the sizes measured below are the final
        // ones.
        QCoreApplication::processEvents();
        QLabel* sentence = nullptr;
        for (QLabel* label : view.welcome()->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Add a rule"))) sentence = label;
        ASSERT_TRUE(sentence);
        // A label's position is relative to its parent, so it is mapped to the pane before the two
        // rectangles are compared.
        const QRect shown(sentence->mapTo(&pane, QPoint(0, 0)), sentence->size());
        EXPECT_TRUE(pane.rect().contains(shown)) << shown.x() << "+" << shown.width();
        // heightForWidth gives the height the wrapped text needs at the label's present width. A
        // smaller label would cut off its last lines.
        EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
    }
}

// On a home folder that stops answering the page says it is reading the
// rules, and nothing can be added, removed or saved over them meanwhile.
TEST_F(RulesWindowTest, UntilTheRulesAreReadThePageSaysSoAndChangesNothing) {
    // Written by the first runner and settled before the stall begins, so the file holds "Kept"
    // for the second runner to read.
    runner->setRules({inboxRule(QStringLiteral("Kept"))});
    settle();
    const QByteArray file = dir.path("support/Rules.json");
    test::StalledFile stall(file);
    // As at the next launch.
    runner = std::make_unique<RulesRunner>(file);
    RulesView view(*runner);
    // A result that had already come back would be delivered here, so the checks below show that
    // the read is really still waiting.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.isReady());
    EXPECT_FALSE(view.reading()->isHidden());
    EXPECT_TRUE(view.welcome()->isHidden());
    EXPECT_FALSE(view.addButton()->isEnabled());
    EXPECT_FALSE(view.list()->isEnabled());
    // A rule added before the read is dropped, not queued: the list stays empty now, and after the
    // read it holds only "Kept". Were it saved, it would replace rules nobody had seen yet.
    view.add(inboxRule(QStringLiteral("Too early")));
    EXPECT_TRUE(view.rules().isEmpty());

    stall.setStalled(false);
    ready(view);
    EXPECT_EQ(names(view.rules()), QStringList{QStringLiteral("Kept")});
    EXPECT_TRUE(view.reading()->isHidden());
    EXPECT_FALSE(view.welcome()->isHidden());
    EXPECT_TRUE(view.addButton()->isEnabled());
    EXPECT_TRUE(view.list()->isEnabled());
    view.add(inboxRule(QStringLiteral("New")));
    settle();
    // Checked after the last settle, so it covers the reading of the file as well as the saving of
    // "New".
    EXPECT_EQ(stall.looksOnWindowThread(), 0);
    // The hook is static and not tied to this fixture, so it is cleared before another runner
    // reads the file.
    MountStall::setHook({});

    RulesRunner next(file);
    // This runner shares nothing with the first but the file, so finding both names shows that
    // they reached the disk and not just memory. Without a page it has to be told to load.
    next.load();
    ASSERT_TRUE(waitFor([&] { return next.isLoaded(); }));
    EXPECT_EQ(names(next.rules()), (QStringList{QStringLiteral("Kept"), QStringLiteral("New")}));
}

TEST_F(RulesWindowTest, EachAddItemAppendsItsRuleSelectsItAndSaves) {
    const QString home = RuleKinds::home();
    struct Case {
        QString item;
        QString name;
        QString folder;
        QList<Condition> conditions;
        QList<Action> actions;
    };
    // In menu order, since the loop below pairs case i with item i. Each one is the complete rule
    // that the item should add.
    const QList<Case> cases = {
        {QStringLiteral("Blank rule"),
         QStringLiteral("New Rule"),
         home + QStringLiteral("/Downloads"),
         {Condition::nameContains({})},
         {Action::addTag(QStringLiteral("Blue"))}},
        {QStringLiteral("Invoices → Documents/Invoices"),
         QStringLiteral("Invoices"),
         home + QStringLiteral("/Downloads"),
         {Condition::nameContains(QStringLiteral("invoice")), Condition::kindIs(SearchQuery::Kind::pdf)},
         {Action::rename(QStringLiteral("{created:yyyy-MM} {name}")),
          Action::moveTo(home + QStringLiteral("/Documents/Invoices"))}},
        {QStringLiteral("Screenshots → Pictures/Screenshots by month"),
         QStringLiteral("Screenshots"),
         home + QStringLiteral("/Desktop"),
         {Condition::kindIs(SearchQuery::Kind::screenshot)},
         {Action::moveTo(home + QStringLiteral("/Pictures/Screenshots"))}},
        {QStringLiteral("Old installers → Trash"),
         QStringLiteral("Old installers"),
         home + QStringLiteral("/Downloads"),
         {Condition::extensionIs({QStringLiteral("dmg"), QStringLiteral("pkg")}),
          Condition::olderThanDays(14)},
         {Action::trash()}},
        {QStringLiteral("HEIC photos → JPEG copy"),
         QStringLiteral("HEIC to JPEG"),
         home + QStringLiteral("/Downloads"),
         {Condition::extensionIs({QStringLiteral("heic")})},
         {Action::convertImage(QStringLiteral("jpeg"))}},
    };
    // With one rule already there, appending can be told from replacing: item i has to land at row
    // i + 1 and leave i + 2 rules. The first item, i = 0, gives two rules with the new one in row
    // 1.
    runner->setRules({inboxRule(QStringLiteral("First"))});
    RulesView view(*runner);
    const QList<QAction*> items = addItems(view);
    ASSERT_EQ(items.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.item.toStdString());
        EXPECT_EQ(items[i]->text(), c.item);
        items[i]->trigger();
        ASSERT_EQ(view.rules().size(), i + 2);
        const Rule& added = view.rules().last();
        EXPECT_EQ(added.name, c.name);
        EXPECT_EQ(added.folder, c.folder);
        EXPECT_TRUE(added.enabled);
        EXPECT_TRUE(added.matchAll);
        EXPECT_EQ(added.conditions, c.conditions);
        EXPECT_EQ(added.actions, c.actions);
        EXPECT_EQ(view.selection(), added.id);
        // No settle before this: the runner has the page's list as soon as the item has been
        // triggered.
        EXPECT_EQ(runner->rules(), view.rules());
        EXPECT_EQ(view.list()->currentRow(), i + 1);
        ASSERT_NE(view.editor(), nullptr);
        EXPECT_EQ(view.editor()->nameField()->text(), c.name);
        EXPECT_TRUE(view.rowView(i + 1)->dotIsGreen());
    }
    // Two blank rules are two rules.
    items[0]->trigger();
    // By now the list is "First", the blank rule, four templates and this second blank rule, so
    // index 1 is the earlier blank one. Names may repeat; the id is what tells rules apart, and
    // the selection goes by it.
    EXPECT_EQ(view.rules().last().name, view.rules()[1].name);
    EXPECT_NE(view.rules().last().id, view.rules()[1].id);
}

TEST_F(RulesWindowTest, RemovingTheSelectedRuleLeavesTheWelcomeAndTheOthersInOrder) {
    runner->setRules(
        {inboxRule(QStringLiteral("A")), inboxRule(QStringLiteral("B")), inboxRule(QStringLiteral("C"))});
    RulesView view(*runner);
    // Making a row current selects its rule, which is what opens the editor and turns the remove
    // button on.
    view.list()->setCurrentRow(1);
    ASSERT_EQ(view.selection(), view.rules()[1].id);
    ASSERT_NE(view.editor(), nullptr);
    EXPECT_TRUE(view.removeButton()->isEnabled());

    view.removeButton()->click();
    EXPECT_EQ(names(view.rules()), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(names(runner->rules()), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    // The selection doesn't pass to a neighbour. A second click on Remove therefore can't take out
    // a rule that wasn't chosen.
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_FALSE(view.welcome()->isHidden());
    ASSERT_EQ(view.list()->count(), 2);
    // "C" was in row 2 and has moved up to row 1, so the rows have to follow the rules after a
    // removal.
    EXPECT_EQ(view.rowView(1)->nameLabel()->text(), QStringLiteral("C"));
    EXPECT_TRUE(view.list()->selectedItems().isEmpty());
}

TEST_F(RulesWindowTest, EditsAreSavedAtOnceAndShowInTheRow) {
    runner->setRules({inboxRule(QStringLiteral("Reports"))});
    // Watching starts some time after the rules are set. Without this wait, the check for no
    // watched folders at the end could pass because none had been watched yet.
    ASSERT_TRUE(waitFor([&] { return runner->watchedFolders().size() == 1; }));
    RulesView view(*runner);
    view.list()->setCurrentRow(0);
    RuleEditor* editor = view.editor();
    ASSERT_NE(editor, nullptr);

    // The keys go in one by one, each an edit of its own. The row and the runner must have the
    // full name right after the last one, with no wait and no Return key.
    QTest::keyClicks(editor->nameField(), QStringLiteral(" 2"));
    EXPECT_EQ(view.rowView(0)->nameLabel()->text(), QStringLiteral("Reports 2"));
    EXPECT_EQ(runner->rules().first().name, QStringLiteral("Reports 2"));
    EXPECT_EQ(view.editor(), editor); // typing keeps the same editor

    // Turning the only enabled rule of the folder off stops its watching.
    editor->onToggle()->click();
    EXPECT_FALSE(view.rowView(0)->dotIsGreen());
    EXPECT_FALSE(runner->rules().first().enabled);
    // One enabled rule would be enough to keep its folder watched; here none is left.
    EXPECT_TRUE(runner->watchedFolders().isEmpty());
}

TEST_F(RulesWindowTest, RowsShowTheFolderWithTheHomeFolderShortened) {
    Rule inHome = inboxRule(QStringLiteral("Home"));
    // The home folder is taken from RuleKinds, so the row is expected to shorten that same path:
    // home + "/Downloads" becomes "~/Downloads". The test's Inbox is shown in full.
    inHome.folder = RuleKinds::home() + QStringLiteral("/Downloads");
    runner->setRules({inHome, inboxRule(QStringLiteral("Elsewhere"))});
    RulesView view(*runner);
    EXPECT_EQ(view.rowView(0)->folderLabel()->text(), QStringLiteral("~/Downloads"));
    EXPECT_EQ(view.rowView(1)->folderLabel()->text(), QString::fromUtf8(inbox));
}

TEST_F(RulesWindowTest, APreviewStaysUntilTheNextAndRunNowTakesFilesAlreadyThere) {
    dir.writeFile("Inbox/report.txt", "r");
    dir.writeFile("Inbox/other.txt", "o");
    // The first entry is the access time and the second the modification time. Both are set a
    // minute back, so the file doesn't look as if it had just been written.
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("Inbox/report.txt").constData(), old, 0), 0);
    dir.makeFolder("Sorted");
    RulesView view(*runner);
    ready(view);
    view.add(inboxRule(QStringLiteral("Reports")));
    Rule other = inboxRule(QStringLiteral("Other"));
    // Matches no file, so a preview of this rule's own would be empty. When its editor shows
    // report.txt, the names can only come from the earlier preview.
    other.conditions = {Condition::nameContains(QStringLiteral("nothing-matches"))};
    view.add(other);
    settle();

    view.select(view.rules()[0].id);
    bool previewed = false;
    // Connected before the click so that the signal can't be missed. The preview's result arrives
    // through it and not from the click.
    QObject::connect(&view, &RulesView::previewed, [&] { previewed = true; });
    view.editor()->previewButton()->click();
    ASSERT_TRUE(waitFor([&] { return previewed; }));
    EXPECT_EQ(view.preview(), QStringList{QStringLiteral("report.txt")});
    EXPECT_EQ(view.editor()->previewLabel()->text(), QStringLiteral("Would apply to: report.txt"));
    // Another rule's editor shows the same names until a new preview.
    view.select(view.rules()[1].id);
    EXPECT_EQ(view.editor()->previewLabel()->text(), QStringLiteral("Would apply to: report.txt"));

    // The file was there when the rules were saved: only a forced run takes it.
    view.select(view.rules()[0].id);
    view.editor()->runNowButton()->click();
    ASSERT_TRUE(waitFor([&] { return exists(dir.path("Sorted/report.txt")); }));
    EXPECT_TRUE(exists(dir.path("Inbox/other.txt")));
    // The moved file and the log entry needn't appear at the same moment, so each is waited for.
    ASSERT_TRUE(waitFor([&] { return !runner->log().isEmpty(); }));
    EXPECT_EQ(runner->log().first().rule, QStringLiteral("Reports"));
}

// A user whose home folder is "/", so that "~name" and a path under it name
// a folder of the test's own; none when the password database has none.
static std::optional<QByteArray> userWithRootHome() {
    // The name is copied out because getpwent may reuse its storage at the next call. Entries
    // without a home or a name are passed over.
    std::optional<QByteArray> found;
    ::setpwent();
    while (const passwd* entry = ::getpwent())
        if (entry->pw_dir && QByteArray(entry->pw_dir) == "/" && entry->pw_name) {
            found = QByteArray(entry->pw_name);
            // Leaves the loop and not the function, so endpwent still closes the database.
            break;
        }
    ::endpwent();
    return found;
}

// A rule's folder written "~name/…" is in that user's home, found in the
// password database (a directory service may be slow to answer): never on
// the window's thread, neither when the page saves the rules and their
// folders are watched nor for a preview or Run Now. A name that is no
// user's gives no folder: nothing is watched or taken there.
TEST_F(RulesWindowTest, AnotherUsersHomeIsLookedUpOffTheWindowsThread) {
    const std::optional<QByteArray> user = userWithRootHome();
    if (!user) GTEST_SKIP() << "no user whose home is /";
    dir.writeFile("Inbox/report.txt", "r");
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("Inbox/report.txt").constData(), old, 0), 0);
    dir.makeFolder("Sorted");
    RulesView view(*runner);
    ready(view);
    // Starts after the helper above has walked the password database itself, on this thread, and
    // stays in place through saving, previewing and running.
    const test::WindowThreadLookups lookups("~");
    Rule nobody = inboxRule(QStringLiteral("Nobody's"));
    // The inbox path begins with a slash, so it follows the name directly:
    // "~kestrove-no-such-user/…/Inbox". Taken for a plain path it might still seem to work, hence
    // the checks below that nothing is watched or moved for it.
    nobody.folder = QStringLiteral("~kestrove-no-such-user") + QString::fromUtf8(inbox);
    view.add(nobody);
    Rule theirs = inboxRule(QStringLiteral("Theirs"));
    // With "/" as that user's home, "~name" + "/…/Inbox" comes out as the test's own Inbox.
    theirs.folder = u'~' + QString::fromUtf8(*user) + QString::fromUtf8(inbox);
    view.add(theirs);
    settle();
    // Folders are listed by the path they resolve to, not as they were typed, and the unknown
    // user's rule adds no entry.
    EXPECT_EQ(runner->watchedFolders(), QSet<QString>{QString::fromUtf8(inbox)});

    bool previewed = false;
    QObject::connect(&view, &RulesView::previewed, [&] { previewed = true; });
    // The rule added last is the selected one, so this previews "Theirs".
    view.editor()->previewButton()->click();
    ASSERT_TRUE(waitFor([&] { return previewed; }));
    EXPECT_EQ(view.preview(), QStringList{QStringLiteral("report.txt")});

    // Run before "Theirs", while report.txt is still in the Inbox. Afterwards there would be
    // nothing to take, and the check would prove nothing.
    view.select(view.rules()[0].id);
    view.editor()->runNowButton()->click();
    // A run that takes nothing gives no log entry to wait for. Letting the runner go idle and the
    // events through gives a wrong move the chance to show.
    settle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(runner->log().isEmpty());
    EXPECT_TRUE(exists(dir.path("Inbox/report.txt")));

    view.select(view.rules()[1].id);
    view.editor()->runNowButton()->click();
    ASSERT_TRUE(waitFor([&] { return exists(dir.path("Sorted/report.txt")); }));
    ASSERT_TRUE(waitFor([&] { return !runner->log().isEmpty(); }));
    EXPECT_EQ(runner->log().first().rule, QStringLiteral("Theirs"));
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
}

// A preview reads the rule's folder on the pool of the folder's volume, a
// folder in another user's home too (that home is found first).
TEST_F(RulesWindowTest, APreviewReadsTheFolderOnThePoolOfItsVolume) {
    const std::optional<QByteArray> user = userWithRootHome();
    if (!user) GTEST_SKIP() << "no user whose home is /";
    dir.writeFile("Inbox/report.txt", "r");
    // Makes the Inbox count as a volume of its own, with its own pool.
    WorkPools::setTestVolumes({inbox});
    // The test volumes are static, so they are reset however the test ends, also when an ASSERT or
    // a skip returns early.
    const auto restore = qScopeGuard([] { WorkPools::setTestVolumes({}); });
    RulesView view(*runner);
    ready(view);
    // The same folder written in two ways, as a plain path and through the other user's home. Both
    // have to end up on the same pool.
    for (const QString& folder : {QString::fromUtf8(inbox), u'~' + QString::fromUtf8(*user + inbox)}) {
        SCOPED_TRACE(folder.toStdString());
        Rule rule = inboxRule(QStringLiteral("Reports"));
        rule.folder = folder;
        view.add(rule);
        settle();
        // Made anew in each round and after settle, so that the lookups for saving and watching
        // the rule are done and the preview's are left to be counted.
        const LookupPools lookups(inbox);
        bool previewed = false;
        const QMetaObject::Connection noted =
            QObject::connect(&view, &RulesView::previewed, [&] { previewed = true; });
        view.editor()->previewButton()->click();
        ASSERT_TRUE(waitFor([&] { return previewed; }));
        // The slot holds a reference to this round's flag, which ends with the loop body, while
        // the page lives on and sends the signal again in the next round.
        QObject::disconnect(noted);
        EXPECT_EQ(view.preview(), QStringList{QStringLiteral("report.txt")});
        // Comparing the whole set also rules out any further pool having looked at the folder
        // besides the volume's.
        EXPECT_EQ(lookups.of(inbox), QSet<QString>{LookupPools::volumePool(inbox)});
    }
}

TEST_F(RulesWindowTest, AFileThatIsNotRulesIsKeptAsideWhenThePageSaves) {
    // Well-formed JSON whose only entry isn't a rule. The page still becomes ready, with an empty
    // list.
    dir.writeFile("support/Rules.json", "[{\"not\": \"a rule\"}]");
    RulesView view(*runner);
    ready(view);
    EXPECT_TRUE(view.rules().isEmpty());
    view.add(inboxRule(QStringLiteral("Fresh")));
    EXPECT_EQ(names(runner->rules()), QStringList{QStringLiteral("Fresh")});
    // The runner already has the new rule, but the files in the support folder may only be looked
    // at once the save is done.
    settle();
    bool keptAside = false;
    // Found by its prefix, because the rest of the name isn't fixed.
    for (const QByteArray& name : namesIn(dir.path("support")))
        if (name.startsWith("Rules.json.corrupt-")) {
            keptAside = true;
            // The content must be unchanged to the byte, so that whatever was in the file can
            // still be recovered by hand.
            EXPECT_EQ(readFile(dir.path("support/" + name)), QByteArray("[{\"not\": \"a rule\"}]"));
        }
    EXPECT_TRUE(keptAside);
    // A good file is simply replaced.
    view.removeSelected();
    settle();
    // Rules.json and the one file kept aside. Had the good file been kept aside too, there would
    // be three.
    EXPECT_EQ(namesIn(dir.path("support")).size(), 2);
}

#include "App/AppCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Rules/SizeAlertsPage.h"
#include "ShellWiring.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QApplication>
#include <QMainWindow>

// Needs no fixture: the commands work on the shared rules window and the shared command table, so
// the test opens a real browser window for them.
TEST(RulesWindowCommands, FolderRulesAndSizeAlertsShowTheirPagesOverAPane) {
    const test::ShellWiring wiring;
    TempDir temp;
    BrowserWindowController* window = BrowserWindowController::open(temp.url({}, true));
    // The commands are performed without naming a window, so the browser window is made the active
    // one for them to find.
    QApplication::setActiveWindow(window->window());
    QCoreApplication::processEvents();
    AppCommands& commands = AppCommands::shared();
    ASSERT_TRUE(commands.respondsTo(QStringLiteral("showRules:")));
    ASSERT_TRUE(commands.respondsTo(QStringLiteral("showSizeAlerts:")));

    commands.perform(QStringLiteral("showRules:"));
    QCoreApplication::processEvents();
    // The page is hosted in the browser's own window; a separate window for it would give a
    // different pointer here.
    EXPECT_EQ(ToolWindow::window(RulesWindow::identifier), window->window());
    EXPECT_EQ(window->window()->findChildren<RulesView*>().size(), 1);
    RulesWindow::shared().close();
    // Closing takes only the page away. The browser window stays, and the next command uses it
    // again.
    EXPECT_EQ(ToolWindow::window(RulesWindow::identifier), nullptr);

    commands.perform(QStringLiteral("showSizeAlerts:"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ToolWindow::window(SizeAlerts::listIdentifier), window->window());
    window->window()->close();
    // processEvents on its own leaves deferred deletes pending when no event loop is running. They
    // are carried out here, while the wiring and the folder still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// Takes the place of the system's notifications for as long as it lives. The shared router has a
// single sink and the destructor clears it whoever set it, so two of these mustn't overlap.
struct NotificationLog final : NotificationSink {
    QStringList told; // "title|body"
    NotificationLog() { NotificationRouter::shared().setSink(this); }
    ~NotificationLog() override { NotificationRouter::shared().setSink(nullptr); }
    void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
        told.append(title + u'|' + body);
    }
};

} // namespace

TEST_F(RulesWindowTest, ThePictureTemplateConvertsAndAFailedRunShowsOnTheRowAndInANotification) {
    ShellWiring shell;
    // Made after the wiring, so that this log is the sink in place when the runs report.
    NotificationLog notifications;
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    // A real HEIF picture, made by the media tools' own encoder.
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("seed.png")), "PNG"));
    const QUrl encoded =
        MediaConverter::convertImage(dir.url("seed.png"), MediaConverter::ImageFormat::heic, 0.9);
    // A HEIF file opens with a four-byte box size followed by "ftyp". Looking at bytes 4 to 7
    // makes sure the picture isn't simply still a PNG.
    ASSERT_EQ(test::readFile(FileUrl::path(encoded)).mid(4, 4), QByteArray("ftyp"));
    ASSERT_EQ(::rename(FileUrl::path(encoded).constData(), dir.path("Inbox/photo.heic").constData()), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("Inbox/photo.heic").constData(), old, 0), 0);

    RulesView view(*runner);
    ready(view);
    // Chosen by position, so the next line stops the test if the order of the templates has
    // changed.
    Rule rule = RulesView::templates()[4].make();
    ASSERT_EQ(rule.actions, QList<Action>{Action::convertImage(QStringLiteral("jpeg"))});
    // The template points at Downloads in the home folder. It is redirected so that the run works
    // on the test's files only.
    rule.folder = QString::fromUtf8(inbox);
    view.add(rule);
    settle();
    // Kept over both runs: the problem has to turn up on this same row widget, not on a new one.
    RuleRowView* row = view.rowView(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->problemLabel()->isHidden());

    view.editor()->runNowButton()->click();
    ASSERT_TRUE(waitFor([&] { return !runner->log().isEmpty(); }));
    EXPECT_TRUE(runner->log().first().record->failures().isEmpty());
    const QImage converted(QString::fromUtf8(dir.path("Inbox/photo.jpg")), "JPEG");
    EXPECT_EQ(converted.size(), QSize(16, 12));
    // Converting makes a copy beside the original, unlike the move of the other rules.
    EXPECT_TRUE(exists(dir.path("Inbox/photo.heic")));
    EXPECT_TRUE(row->problemLabel()->isHidden());
    EXPECT_TRUE(notifications.told.isEmpty());

    // A file that isn't a picture: the row and a notification say why.
    dir.writeFile("Inbox/broken.heic", "not a picture");
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("Inbox/broken.heic").constData(), old, 0), 0);
    // Leaves broken.heic as the only .heic file, so the second run can't succeed in part by
    // converting the photo again.
    ASSERT_EQ(::unlink(dir.path("Inbox/photo.heic").constData()), 0);
    view.editor()->runNowButton()->click();
    // A failed run is logged as well, after the entry of the first one.
    ASSERT_TRUE(waitFor([&] { return runner->log().size() == 2; }));
    const QString why = QStringLiteral("\u201Cbroken.heic\u201D: Couldn't convert to jpeg.");
    EXPECT_EQ(runner->problem(rule.id), why);
    EXPECT_FALSE(row->problemLabel()->isHidden());
    EXPECT_EQ(row->problemLabel()->text(), why);
    // As the row is drawn in the list: the problem in red, the folder in grey.
    view.resize(900, 600);
    view.show();
    // Until the layout has given the label some height there is no text to measure the colour of.
    ASSERT_TRUE(waitFor([&] { return row->problemLabel()->height() > 10; }));
    const QColor problemInk = test::drawnInk(row->problemLabel());
    // Red has to stand clear of both other channels: with red at 220, green and blue must each be
    // below 160. The exact shade is left open.
    EXPECT_TRUE(problemInk.red() > 200 && problemInk.green() < problemInk.red() - 60 &&
                problemInk.blue() < problemInk.red() - 60)
        << problemInk.name().toStdString();
    const QColor folderInk = test::drawnInk(row->folderLabel());
    // Equal red and blue means no tint, and the range between 60 and 200 keeps out black and
    // white.
    EXPECT_TRUE(folderInk.red() == folderInk.blue() && folderInk.red() > 60 && folderInk.red() < 200)
        << folderInk.name().toStdString();
    // Exactly one entry: the successful run told nothing, and the failure was told once, with the
    // same words as on the row.
    EXPECT_EQ(notifications.told,
              QStringList{QStringLiteral("Rule \u201CHEIC to JPEG\u201D couldn't finish|") + why});
}

TEST_F(RulesWindowTest, ARuleWithAnActionThisProgramCantCarryOutSaysSoOnItsRow) {
    // The converter is a static shared by the whole program, so it is put back for the tests that
    // follow.
    const Rule::ImageConverter before = Rule::imageConverter;
    Rule::imageConverter = nullptr;
    RulesView view(*runner);
    ready(view);
    Rule rule = inboxRule(QStringLiteral("Convert"));
    rule.actions = {Action::convertImage(QStringLiteral("png"))};
    // The converter is missing only while the rule is added, so the row's text must be settled
    // during this call. It is put back before the first ASSERT, which could otherwise return early
    // and leave it unset.
    view.add(rule);
    Rule::imageConverter = before;
    ASSERT_TRUE(view.rowView(0));
    // The action holds "png" in lower case; the row writes it in capitals. No run is needed for
    // this problem to show.
    EXPECT_EQ(view.rowView(0)->problemLabel()->text(),
              QStringLiteral("Can't convert to PNG on this computer."));
    EXPECT_FALSE(view.rowView(0)->problemLabel()->isHidden());
}
