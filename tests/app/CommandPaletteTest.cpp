/*
 * Pins down how the command palette scores, ranks, lists and runs its entries. The plain tests
 * call the static scoring, ranking and shortcut functions on made-up entries. The fixture tests
 * drive the one shared palette through its text field, with a recording responder standing in for
 * the application, so a command counts as run when its id turns up there. Entries that depend on
 * the disk arrive later and must be waited for, and a chosen entry acts only after queued calls
 * have passed. Recent folders, bookmarks, settings and the palette itself are shared by the whole
 * process, so the tests that change them also tidy them up.
 */
#include "App/CommandPalette.h"

#include "App/MainMenu.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Support/Format.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/SavedMoves.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Entry = CommandPalette::Entry;
using Kind = Entry::Kind;

TEST(CommandPalette, ScoresRewardStreaksWordStartsAndPrefixes) {
    // No value means the text doesn't match at all, while 0 is a match that earns nothing, as the
    // empty query does. The query's letters must occur in order: in "Downloads" the only "s" is
    // the last letter, so "sd" finds no "d" after it.
    const struct {
        const char* query;
        const char* text;
        std::optional<int> score;
    } cases[] = {
        {"down", "Downloads", 49},
        {"dl", "Downloads", 11},
        {"nf", "New Folder", 17},
        {"DÖWN", "downloads", 49}, // case and diacritics don't count
        {"x", "Downloads", std::nullopt},
        {"downloadsx", "Downloads", std::nullopt}, // longer than the text
        {"sd", "Downloads", std::nullopt},         // "d" does not follow the "s"
        {"", "Anything", 0},
        {"s", "a.s", 3 + 6}, // after a dot counts as a word start
    };
    // Both strings go through UTF-8 because one query holds a letter outside ASCII; the message
    // names the failing pair, since the loop has a single expectation.
    for (const auto& c : cases)
        EXPECT_EQ(CommandPalette::score(QString::fromUtf8(c.query), QString::fromUtf8(c.text)), c.score)
            << c.query << " / " << c.text;
}

// Sets only the title and kind and leaves the other fields at their defaults, as the ranking cases
// differ in nothing else.
Entry entry(const char* title, Kind kind) {
    Entry e;
    e.title = QString::fromUtf8(title);
    e.kind = kind;
    return e;
}

// Keeps order and duplicates, so comparing the result checks the ranking's order as well as its
// content.
QStringList titles(const QList<Entry>& entries) {
    QStringList list;
    for (const Entry& e : entries)
        list.append(e.title);
    return list;
}

TEST(CommandPalette, RankingPutsFixedEntriesFirstAndKeepsTheOrderOfEqualScores) {
    const QList<Entry> all = {
        entry("Downloads", Kind::folder),       // 49 + 3 = 52
        entry("Downloads", Kind::folder),       // the same again: stays second
        entry("Downloads", Kind::file),         // 49
        entry("Show Downloads", Kind::command), // lower: no prefix
        entry("Desktop", Kind::folder),         // no "w": left out
    };
    // Neither fixed entry matches "down" (the command's title has no "w", the path's no "d"), so
    // they can reach the top only by being passed in separately.
    Entry path = entry("Go to /", Kind::folder);
    Entry plain = entry("Move pdfs into Archive", Kind::command);
    EXPECT_EQ(titles(CommandPalette::rank(QStringLiteral("down"), all, std::nullopt, std::nullopt)),
              (QStringList{"Downloads", "Downloads", "Downloads", "Show Downloads"}));
    // Three titles read alike, so the kind tells them apart: the file with 49 points must follow
    // both folders with 52.
    EXPECT_EQ(CommandPalette::rank(QStringLiteral("down"), all, std::nullopt, std::nullopt)[2].kind,
              Kind::file);
    // With both given, the plain command comes before the path, and the scored entries follow.
    EXPECT_EQ(titles(CommandPalette::rank(QStringLiteral("down"), all, path, plain)).mid(0, 2),
              (QStringList{"Move pdfs into Archive", "Go to /"}));

    // An empty query lists the first 30 entries that are not commands, and nothing fixed.
    QList<Entry> many;
    // Odd numbers make folders and even ones commands, 50 of each, so leaving the commands out
    // still leaves more than the 30 that are listed.
    for (int i = 0; i < 100; ++i)
        many.append(entry(i % 2 ? "folder" : "command", i % 2 ? Kind::folder : Kind::command));
    const QList<Entry> empty = CommandPalette::rank(QString(), many, path, plain);
    EXPECT_EQ(empty.size(), 30);
    EXPECT_FALSE(titles(empty).contains(QStringLiteral("command")));
    // Both "folder" and "command" contain an "o", so all 100 entries match and the size shows the
    // cap of 60 on a typed query.
    EXPECT_EQ(CommandPalette::rank(QStringLiteral("o"), many, std::nullopt, std::nullopt).size(), 60);
}

TEST(CommandPalette, ShortcutTextNamesTheModifiersAsTheMenusDo) {
    // The modifiers come out in a fixed order, whatever order they were combined in: Shift given
    // before Ctrl still reads "Ctrl+Shift+.".
    EXPECT_EQ(CommandPalette::shortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Period)),
              QStringLiteral("Ctrl+Shift+."));
    EXPECT_EQ(CommandPalette::shortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_N)),
              QStringLiteral("Meta+Ctrl+Alt+N"));
    EXPECT_EQ(CommandPalette::shortcut(QKeySequence(Qt::Key_F5)), QStringLiteral("F5"));
    EXPECT_EQ(CommandPalette::shortcut(QKeySequence()), QString());
    // The overload for a menu item reads the item's own shortcut and must give the same kind of
    // text.
    QAction item;
    item.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    EXPECT_EQ(CommandPalette::shortcut(&item), QStringLiteral("Ctrl+Backspace"));
}

// Answers every command; those in `disabled` are not valid now.
class Responder : public CommandResponder {
public:
    bool respondsTo(const QString& command) const override { return command != u"nobody:"; }
    bool validate(const QString& command, QAction* item) override {
        // Changes the title during validation, as a toggling command does; the palette has to read
        // the title after validating to show the new one.
        if (command == u"toggleHiddenFiles:") item->setText(QStringLiteral("Hide Hidden Files"));
        return !disabled.contains(command);
    }
    void perform(const QString& command) override {
        performed.append(command);
        arguments.append(CommandRouter::shared().argument());
    }
    // Looked up on each validation, so a test can make a command invalid while the palette is
    // already open.
    QStringList disabled;
    QStringList performed;
    QVariantList arguments;
};

// Puts the recording responder behind the shared router for one test at a time. GoogleTest builds
// a new fixture for each test, so its lists start empty.
class CommandPaletteWindowTest : public ::testing::Test {
protected:
    void SetUp() override { CommandRouter::shared().setApplicationResponder(&app); }
    void TearDown() override {
        // The palette outlives the test, so it is hidden before the responder goes. The router
        // holds a plain pointer to a member of this fixture, which must be cleared before the
        // fixture is destroyed; deletions still pending are then carried out.
        CommandPalette::shared().hide();
        CommandRouter::shared().setApplicationResponder(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits for the palette's answers from the disk.
    static void waitForEntries() {
        // The spy counts only signals sent after it is made, so call this right after the action
        // that starts the reading, before any events are processed. A timeout fails the test, but
        // the assertion returns from this helper only and the caller carries on.
        QSignalSpy spy(&CommandPalette::shared(), &CommandPalette::entriesChanged);
        ASSERT_TRUE(spy.wait(5000));
    }
    static void type(const QString& text) { QTest::keyClicks(CommandPalette::shared().field(), text); }
    // Returns the first entry with exactly this title, or null. The pointer leads into the given
    // list, so it is good only as long as that list lives and stays unchanged.
    static const Entry* find(const QList<Entry>& entries, const QString& title) {
        for (const Entry& e : entries)
            if (e.title == title) return &e;
        return nullptr;
    }

    Responder app;
};

TEST_F(CommandPaletteWindowTest, CommandsAreTheShownItemsOfTheMenusWithTheirPlaceKeyAndWhetherTheyCanAct) {
    // Set before the list is built, because validation happens while the commands are collected.
    app.disabled = {QStringLiteral("newFolder:")};
    const QList<Entry> commands = CommandPalette::commands(CommandTable(MainMenu::catalogue(), {}), nullptr);
    const Entry* hidden = find(commands, QStringLiteral("Hide Hidden Files")); // retitled by validation
    ASSERT_TRUE(hidden);
    // The detail is the menu place, three spaces and the key. This command has no place to show,
    // so the text starts with the three spaces; the one below has both parts.
    EXPECT_EQ(hidden->detail, QStringLiteral("   Ctrl+Shift+."));
    EXPECT_EQ(hidden->kind, Kind::command);
    const Entry* split = find(commands, QStringLiteral("Split Right"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->detail, QStringLiteral("Panes   Meta+Ctrl+]"));
    ASSERT_TRUE(find(commands, QStringLiteral("Rename")));
    EXPECT_EQ(find(commands, QStringLiteral("Rename"))->detail, QString()); // no key: no spaces
    EXPECT_TRUE(find(commands, QStringLiteral("Close All")));
    // A command that can't act now is there, not enabled and with nothing to run.
    const Entry* newFolder = find(commands, QStringLiteral("New Folder"));
    ASSERT_TRUE(newFolder);
    EXPECT_FALSE(newFolder->enabled);
    EXPECT_FALSE(newFolder->run);
    EXPECT_TRUE(split->enabled);
    EXPECT_FALSE(find(commands, QStringLiteral("Open Scene 1"))); // hidden
    EXPECT_FALSE(find(commands, QStringLiteral("Bookmark 1")));   // hidden
}

TEST_F(CommandPaletteWindowTest, TypingFiltersReturnPerformsTheChosenCommandAndEscapeCloses) {
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    CommandPalette& palette = CommandPalette::shared();
    palette.show(&window);
    waitForEntries();
    ASSERT_TRUE(palette.isVisible());
    EXPECT_TRUE(palette.field()->text().isEmpty());
    // An empty query is under the same limits as in the ranking test: at most 30 entries and no
    // commands.
    EXPECT_LE(palette.shown().size(), 30);
    for (const Entry& e : palette.shown())
        EXPECT_NE(e.kind, Kind::command);
    ASSERT_FALSE(palette.shown().isEmpty());
    EXPECT_EQ(palette.table()->currentRow(), 0);

    // Nothing is waited for after typing: commands are filtered at once, and only answers from the
    // disk come later.
    type(QStringLiteral("split rig"));
    ASSERT_FALSE(palette.shown().isEmpty());
    EXPECT_EQ(palette.shown().first().title, QStringLiteral("Split Right"));
    EXPECT_EQ(palette.table()->rowCount(), palette.shown().size());
    QTest::keyClick(palette.field(), Qt::Key_Up); // stays on the first row
    EXPECT_EQ(palette.table()->currentRow(), 0);
    QTest::keyClick(palette.field(), Qt::Key_Return);
    EXPECT_FALSE(palette.isVisible());
    // Return closes the palette first and leaves the command to a queued call, so nothing is
    // recorded until the queue has been run.
    EXPECT_TRUE(app.performed.isEmpty()); // on the next turn
    ASSERT_TRUE(test::passQueuedCalls());
    EXPECT_EQ(app.performed, QStringList{QStringLiteral("splitPaneRight:")});

    // A command that stopped being valid since the palette opened is not performed.
    palette.show(&window);
    // Typed without clearing the field, so this also relies on the palette opening with an empty
    // query; left-over "split rig" would spoil the match.
    type(QStringLiteral("as size map"));
    ASSERT_FALSE(palette.shown().isEmpty());
    ASSERT_EQ(palette.shown().first().title, QStringLiteral("as Size Map"));
    // Disabled only after the row was listed as usable, so the command must be validated again at
    // the moment it runs. The record below still holds just the earlier command.
    app.disabled = {QStringLiteral("showAsSizeMap:")};
    QTest::keyClick(palette.field(), Qt::Key_Return);
    ASSERT_TRUE(test::passQueuedCalls());
    EXPECT_EQ(app.performed, QStringList{QStringLiteral("splitPaneRight:")});

    // A disabled command shows greyed, after the enabled ones that match as
    // well, and Return on it leaves the palette open and runs nothing.
    palette.show(&window);
    type(QStringLiteral("as size map"));
    ASSERT_FALSE(palette.shown().isEmpty());
    // Refers into the palette's current list, so it must not be used once the query changes. It is
    // the last entry because disabled ones sort behind enabled ones.
    const Entry& sizeMap = palette.shown().last();
    EXPECT_EQ(sizeMap.title, QStringLiteral("as Size Map"));
    EXPECT_FALSE(sizeMap.enabled);
    // Table rows and shown entries share their indexes, so the last entry's index is also its row.
    const int row = int(palette.shown().size()) - 1;
    EXPECT_FALSE(palette.table()->item(row, 0)->flags() & Qt::ItemIsEnabled);
    // The selection starts on row 0; this brings it to the disabled row, so that Return is tried
    // on that one.
    palette.move(row);
    QTest::keyClick(palette.field(), Qt::Key_Return);
    EXPECT_TRUE(palette.isVisible());
    ASSERT_TRUE(test::passQueuedCalls());
    EXPECT_EQ(app.performed, QStringList{QStringLiteral("splitPaneRight:")});
    // Key clicks add to what the field holds, so the old query has to go first. With no match
    // there is no row to run, and Return must leave the palette open.
    palette.field()->clear();
    type(QStringLiteral("qqqqzzzz"));
    EXPECT_TRUE(palette.shown().isEmpty());
    QTest::keyClick(palette.field(), Qt::Key_Return);
    EXPECT_TRUE(palette.isVisible());
    QTest::keyClick(palette.field(), Qt::Key_Escape);
    EXPECT_FALSE(palette.isVisible());
}

// The places come in their fixed order: the home folder first, the
// per-user library folder and the root folder last.
TEST_F(CommandPaletteWindowTest, ThePlacesEndWithTheLibraryFolderAndTheRoot) {
    RecentFolders& recent = RecentFolders::shared();
    const QList<QUrl> oldRecent = recent.urls;
    // A folder is listed once, under its first source. If the home folder or the root were among
    // the recent folders, it would read "Recent" and be missing from the places, so both other
    // sources are emptied.
    recent.urls = {};
    Bookmarks::setAll({});
    CommandPalette& palette = CommandPalette::shared();
    palette.show(nullptr);
    waitForEntries();
    QStringList places;
    for (const Entry& e : palette.all())
        if (e.detail == u"Place") places.append(e.title);
    // Home and the two closing places make three; the fourth shows that something stands between
    // them.
    ASSERT_GE(places.size(), 4);
    EXPECT_EQ(places.first(), QStringLiteral("Home"));
    EXPECT_EQ(places.mid(places.size() - 2),
              (QStringList{Format::folderTitle(FileUrl::fromPath(SupportPaths::dataHome(), true)),
                           QStringLiteral("/")}));
    recent.urls = oldRecent;
}

TEST_F(CommandPaletteWindowTest, FoldersComeOnceUnderTheirFirstSourceAndATypedPathThatExistsComesFirst) {
    test::TempDir temp;
    temp.makeFolder("Shared Folder");
    const QUrl shared = temp.url("Shared Folder", true);
    // The parent's path with the home folder shown as "~".
    const QByteArray home = SupportPaths::home();
    QString parent = QString::fromUtf8(temp.path());
    // The slash in the test keeps a sibling with a longer name out: with home "/home/u",
    // "/home/u2/t" is left alone, while "/home/u/t" loses its first seven characters and becomes
    // "~/t".
    if (temp.path().startsWith(home + '/')) parent = u'~' + QString::fromUtf8(temp.path().mid(home.size()));
    // Only the address is made, never the folder, so this entry has to drop out once the disk has
    // been asked.
    const QUrl gone = temp.url("Gone Folder", true);
    RecentFolders& recent = RecentFolders::shared();
    const QList<QUrl> oldRecent = recent.urls;
    // The shared folder is also a bookmark and the root is also a place, which gives two
    // duplicates to fold into their "Recent" entries.
    recent.urls = {shared, gone, FileUrl::fromPath("/", true)};
    Bookmarks::setAll({shared, gone});

    CommandPalette& palette = CommandPalette::shared();
    palette.show(nullptr);
    waitForEntries();
    QStringList folders;
    for (const Entry& e : palette.all())
        if (e.detail == u"Recent" || e.detail.startsWith(QStringLiteral("Recent ·")) ||
            e.detail == u"Place" || e.detail == u"Bookmark")
            folders.append(e.title + u'|' + e.detail);
    // Title and detail are joined, so one count checks the name, the source and the shortened
    // parent path together.
    EXPECT_EQ(folders.count(QStringLiteral("Shared Folder|Recent · ") + parent), 1)
        << folders.join(u'\n').toStdString();
    EXPECT_EQ(folders.filter(QStringLiteral("Shared Folder")).size(), 1);
    EXPECT_TRUE(folders.filter(QStringLiteral("Gone Folder")).isEmpty());
    // These two are the shared folder, whose detail goes on with its parent, and the root, which
    // has no parent to show; the missing folder adds none.
    EXPECT_EQ(folders.filter(QStringLiteral("|Recent")).size(), 2); // "/" reads "Recent"
    EXPECT_TRUE(folders.contains(QStringLiteral("Home|Place")));

    type(QStringLiteral("/"));
    // Whether a typed path exists is also an answer from the disk, so the entry is there only
    // after another wait.
    waitForEntries();
    ASSERT_FALSE(palette.shown().isEmpty());
    EXPECT_EQ(palette.shown().first().title, QStringLiteral("Go to /"));
    EXPECT_EQ(palette.shown().first().detail, QStringLiteral("Path"));
    palette.field()->clear();
    type(QStringLiteral("~/no such folder here"));
    waitForEntries();
    EXPECT_FALSE(find(palette.shown(), QStringLiteral("Go to ~/no such folder here")));

    recent.urls = oldRecent;
    Bookmarks::setAll({});
}

TEST_F(CommandPaletteWindowTest, ThePanesItemsAreOfferedAndReturnSelectsAFile) {
    test::TempDir temp;
    temp.writeFile("alpha report.txt", "a");
    temp.writeFile("beta.txt", "b");
    temp.makeFolder("gamma");
    BrowserWindowController* controller = BrowserWindowController::open(temp.url({}, true));
    controller->window()->show();
    // Lets the pane finish reading its folder, since the palette takes the items it offers from
    // there.
    test::settle();
    FolderViewController* pane = controller->folder();
    ASSERT_TRUE(pane);

    CommandPalette& palette = CommandPalette::shared();
    palette.show(controller->window());
    waitForEntries();
    const Entry* gamma = find(palette.all(), QStringLiteral("gamma"));
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->kind, Kind::folder);
    EXPECT_EQ(gamma->detail, QStringLiteral("In this folder"));
    EXPECT_EQ(find(palette.all(), QStringLiteral("beta.txt"))->kind, Kind::file);

    type(QStringLiteral("alpha rep"));
    ASSERT_FALSE(palette.shown().isEmpty());
    EXPECT_EQ(palette.shown().first().title, QStringLiteral("alpha report.txt"));
    QTest::keyClick(palette.field(), Qt::Key_Return);
    // The choice acts through a queued call, and the pane then needs its own turns to take over
    // the selection.
    ASSERT_TRUE(test::passQueuedCalls());
    test::settle();
    EXPECT_EQ(pane->selectedURLs(), QList<QUrl>{temp.url("alpha report.txt")});

    controller->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CommandPaletteWindowTest, SavedMovesAreOfferedAndReturnOpensMoveByRuleWithTheChosenOne) {
    test::TempDir temp;
    temp.makeFolder("Downloads");
    // Starts from an empty list, so that moves saved earlier can't appear among the results.
    UserDefaults::standard().remove(SavedMoves::settingKey);
    // Kept in a variable because its id is compared later, to prove that this saved move was
    // loaded and not the other one.
    const MoveCommand tidy(QStringLiteral("Tidy Downloads"), FileName::decode(temp.path("Downloads")),
                           QStringLiteral("pdfs \u2192 Invoices"), false);
    SavedMoves::save(tidy);
    SavedMoves::save(MoveCommand(QStringLiteral("Sort Pictures"), FileName::decode(temp.path({})),
                                 QStringLiteral("images \u2192 Pictures"), true));
    // Opened on the parent, not on "Downloads", so the model's folder checked further down can
    // only have come from the saved move.
    BrowserWindowController* controller = BrowserWindowController::open(temp.url({}, true));
    controller->window()->show();
    test::settle();

    CommandPalette& palette = CommandPalette::shared();
    palette.show(controller->window());
    waitForEntries();
    const Entry* saved = find(palette.all(), QStringLiteral("Tidy Downloads"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->detail, QStringLiteral("Saved Moves"));
    EXPECT_EQ(saved->kind, Kind::command);
    EXPECT_TRUE(find(palette.all(), QStringLiteral("Sort Pictures")));

    // The wait after Return ends as soon as there is a model, so one left from earlier would end
    // it at once and be checked in place of the new one.
    MoveByRule::current().reset();
    // "tidy …" also reads as a plain command, whose preview comes first: the arrow key goes down to it.
    type(QStringLiteral("tidy downl"));
    // Finds the first row with this title, and -1 means none. As the selection starts on row 0,
    // that many presses of Down reach it: row 1 takes one press.
    int row = -1;
    for (int i = 0; i < palette.shown().size(); ++i)
        if (palette.shown()[i].title == u"Tidy Downloads" && row < 0) row = i;
    ASSERT_GE(row, 0);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(palette.field(), Qt::Key_Down);
    ASSERT_EQ(palette.table()->currentRow(), row);
    QTest::keyClick(palette.field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([] { return MoveByRule::current() != nullptr; }));
    // The page opens loaded with that command, over the window's pane; nothing moves.
    const std::shared_ptr<MoveByRuleModel> model = MoveByRule::current();
    ASSERT_TRUE(model->loaded);
    EXPECT_EQ(model->loaded->id, tidy.id);
    EXPECT_EQ(model->folder(), temp.url("Downloads", true));
    // The page takes over the browser window that the palette was opened from and makes no window
    // of its own.
    EXPECT_EQ(ToolWindow::window(MoveByRule::identifier), controller->window());

    // The page is closed before the shared model is let go, and the window last; the deletions
    // that closing posts are run here, while the temporary folder still exists.
    ToolWindow::close(MoveByRule::identifier);
    MoveByRule::current().reset();
    UserDefaults::standard().remove(SavedMoves::settingKey);
    controller->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
