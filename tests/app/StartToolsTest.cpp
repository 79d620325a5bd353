#include "AlertAnswers.h"
#include "App/CommandRouter.h"
#include "App/MainMenu.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "PaneStandIns.h"
#include "Start/StartTools.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QTranslator>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;

namespace {

using StartTools::Tool;

// Answers every command; performs those that are enabled.
class Recorder : public CommandResponder {
public:
    // Asked again at every validation, so a test can swap it midway or let it depend on live
    // state, such as whether a page is showing.
    std::function<bool(const QString&)> enabled = [](const QString&) { return true; };
    QStringList performed;
    // Claims every command, so a refusal in these tests comes from validate() and not from a lack
    // of a responder.
    bool respondsTo(const QString&) const override { return true; }
    bool validate(const QString& command, QAction*) override { return enabled(command); }
    void perform(const QString& command) override { performed.append(command); }
};

// The recorder stands after the focus chain while a test runs.
struct RoutedToRecorder {
    // Both closures installed by the constructor hold this object's address, so it must outlive
    // their use; the destructor takes them out again.
    Recorder recorder;
    int beeps = 0;
    RoutedToRecorder() {
        CommandRouter::shared().setWindowChain([this] { return QList<CommandResponder*>{&recorder}; });
        test::standInSounds([this] { ++beeps; });
    }
    ~RoutedToRecorder() {
        CommandRouter::shared().setWindowChain({});
        test::standInSounds(nullptr);
    }
};

// Walks a copy of the window list, so a window leaving the list as it closes cannot upset the
// loop. Deferred deletions are sent explicitly because processEvents() alone does not carry them
// out, and a controller still waiting for deletion could be taken for an open window by the next
// test.
void closeAllWindows() {
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* controller : open)
        controller->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Commands go to the recorder, not to a focused pane.
void dropFocus() {
    // The focus chain comes before the recorder, so a focused pane could answer a command first
    // and the recorder would never see it.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
}

bool showsPage(FolderViewController* pane) {
    return pane->pages()->overlay()->isShowing();
}

// The content is a dummy: the tests only ask whether a page covers the pane, not what it shows.
void presentPage(FolderViewController* pane) {
    pane->pages()->present(PaneOverlay::Kind::start(), std::make_shared<QObject>(), new QLabel);
}

// Knows a single title and ignores the context. For other texts it returns a null string, on which
// Qt falls back to the source text.
class Translator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char*, int) const override {
        if (QByteArray(source) == "Folder Notes") return QStringLiteral("Notes du dossier");
        return {};
    }
    // A QTranslator with no catalogue loaded reports itself empty, and installTranslator() returns
    // false for an empty one.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(StartTools, TheCatalogueHoldsTwentyEightToolsInFiveGroups) {
    QStringList groups;
    int tools = 0, picks = 0;
    QSet<QString> titles;
    for (const StartTools::Group& group : StartTools::groups()) {
        groups.append(group.title);
        for (const Tool& tool : group.tools) {
            ++tools;
            titles.insert(tool.title);
            if (tool.pick) ++picks;
            // The two flags must differ, so a tool has either a menu title or a pick action, never
            // both and never neither. That is how 28 tools split into 25 menu titles and 3 picks.
            EXPECT_NE(tool.menuTitle.has_value(), tool.pick.has_value()) << tool.title.toStdString();
        }
    }
    EXPECT_EQ(groups, (QStringList{"Rename, convert and move", "Find", "Folders and projects", "Share",
                                   "Windows and help"}));
    EXPECT_EQ(tools, 28);
    // The set drops duplicates, so 28 here means that titles are unique. Tools and cards are
    // looked up by title, and a repeated one would hide a tool.
    EXPECT_EQ(titles.size(), 28);
    EXPECT_EQ(picks, 3);
    EXPECT_EQ(StartTools::menuTitles().size(), 25);
}

// Every tool that performs a menu item names one the main menu holds.
TEST(StartTools, EveryMenuToolNamesAnItemOfTheMainMenu) {
    const QList<CommandRouter::MenuEntry> menus = MainMenu::build();
    for (const QString& title : StartTools::menuTitles()) {
        const std::optional<CommandRouter::Entry> item = StartTools::menuItem(menus, title);
        // ASSERT rather than EXPECT, as the next line dereferences the item.
        ASSERT_TRUE(item.has_value()) << "the main menu lacks " << title.toStdString();
        // An entry without an id, like the submenu holder "More" in the next test, has no command
        // to perform.
        EXPECT_FALSE(item->id.isEmpty()) << title.toStdString();
    }
}

TEST(StartTools, MenuItemsAreFoundInSubmenusAndUnderTheirTranslation) {
    CommandRouter::Entry first;
    first.id = QStringLiteral("a:");
    first.title = QStringLiteral("First");
    CommandRouter::Entry notes;
    notes.id = QStringLiteral("notes:");
    notes.title = QStringLiteral("Notes du dossier");
    CommandRouter::Entry more;
    // "More" has no id and only carries the submenu, so finding the notes entry proves that the
    // search goes a level down.
    more.title = QStringLiteral("More");
    more.submenu = {notes};
    const QList<CommandRouter::MenuEntry> menus = {{QStringLiteral("Tools"), {first, more}}};
    // The entry carries only its French title, so the English one finds nothing until the
    // translator is installed.
    EXPECT_FALSE(StartTools::menuItem(menus, QStringLiteral("Folder Notes")).has_value());
    EXPECT_FALSE(StartTools::menuItem(menus, QStringLiteral("Missing")).has_value());
    EXPECT_EQ(StartTools::menuItem(menus, QStringLiteral("First"))->id, QStringLiteral("a:"));
    Translator translator;
    QCoreApplication::installTranslator(&translator);
    // The same menus and the same title now match, because the title is translated before it is
    // compared.
    const std::optional<CommandRouter::Entry> found =
        StartTools::menuItem(menus, QStringLiteral("Folder Notes"));
    QCoreApplication::removeTranslator(&translator);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, QStringLiteral("notes:"));
}

TEST(StartTools, DetailsNameTheFolderUnderStart) {
    const Tool organize = *StartTools::tool(QStringLiteral("Organize This Folder"));
    const Tool duplicates = *StartTools::tool(QStringLiteral("Find Duplicates"));
    const Tool project = *StartTools::tool(QStringLiteral("Project"));
    const Tool settings = *StartTools::tool(QStringLiteral("Settings"));
    struct Case {
        Tool tool;
        bool available;
        QString folder;
        QString expected;
    };
    // The cases cover a folder name set into the text, an empty name replaced by "the folder under
    // Start", and an unavailable Project that shows a hint instead of its detail. Settings reads
    // the same whatever the folder or the availability.
    const QList<Case> cases = {
        {organize, true, QStringLiteral("Downloads"), QStringLiteral("Sort “Downloads” into tidy folders")},
        {duplicates, true, QStringLiteral("Downloads"),
         QStringLiteral("Copies of the same file in “Downloads”")},
        {duplicates, true, {}, QStringLiteral("Copies of the same file in the folder under Start")},
        {settings, true, QStringLiteral("Downloads"), QStringLiteral("Views, keys, appearance and more")},
        {project, false, QStringLiteral("Home"),
         QStringLiteral("Open a code folder first (one with git, package.json…)")},
        {project, true, QStringLiteral("Home"),
         QStringLiteral("Git, scripts to run, the README, open in your editor")},
        {settings, false, {}, QStringLiteral("Views, keys, appearance and more")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartTools::detail(c.tool, c.available, c.folder), c.expected)
            << c.tool.title.toStdString();
}

TEST(StartTools, WithoutAWindowProjectIsUnavailable) {
    // A window left open by another test would supply a target pane.
    closeAllWindows();
    EXPECT_EQ(StartTools::targetPane(), nullptr);
    EXPECT_FALSE(StartTools::isAvailable(*StartTools::tool(QStringLiteral("Project"))));
}

TEST(StartTools, ProjectIsAvailableInsideACodeProjectOnly) {
    RoutedToRecorder routed;
    test::TempDir dir;
    // The .git folder is in repo while the window opens repo/src, so the project has to be
    // recognised from a folder below its root. "plain" lies beside repo and belongs to no project.
    dir.makeFolder("repo/.git");
    dir.writeFile("repo/.git/HEAD", "ref: refs/heads/main\n");
    dir.makeFolder("repo/src");
    dir.makeFolder("plain");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("repo/src", true));
    FolderViewController* pane = window->folder();
    dropFocus();
    const Tool project = *StartTools::tool(QStringLiteral("Project"));
    EXPECT_EQ(StartTools::targetPane(), pane);
    EXPECT_TRUE(StartTools::isAvailable(project));
    pane->goTo(dir.url("plain", true));
    EXPECT_FALSE(StartTools::isAvailable(project));
    // A command that cannot run now shows its tool unavailable too.
    routed.recorder.enabled = [](const QString& command) { return command != u"showProjectPage:"; };
    // Back in the folder where the tool was available above, so only the disabled command can make
    // it unavailable now.
    pane->goTo(dir.url("repo/src", true));
    EXPECT_FALSE(StartTools::isAvailable(project));
    closeAllWindows();
}

TEST(StartTools, AMenuToolPerformsItsCommandThroughTheRouter) {
    RoutedToRecorder routed;
    // With no window open, this also shows that these tools run without a pane.
    closeAllWindows();
    StartTools::run(*StartTools::tool(QStringLiteral("Settings")));
    StartTools::run(*StartTools::tool(QStringLiteral("What Grew")));
    EXPECT_EQ(routed.recorder.performed, (QStringList{"showSettings:", "showDiskGrowth:"}));
    EXPECT_EQ(routed.beeps, 0);
}

TEST(StartTools, ADisabledCommandIsNeverPerformedAndBeeps) {
    RoutedToRecorder routed;
    closeAllWindows();
    // The menu item exists but is refused, so the run ends in one beep and no command.
    routed.recorder.enabled = [](const QString&) { return false; };
    StartTools::run(*StartTools::tool(QStringLiteral("Get Link")));
    EXPECT_TRUE(routed.recorder.performed.isEmpty());
    EXPECT_EQ(routed.beeps, 1);
    // A changed copy; the catalogue keeps its own tool. Every command is enabled for this run, so
    // the second beep can only come from the title missing in the menu.
    Tool missing = *StartTools::tool(QStringLiteral("Settings"));
    missing.menuTitle = QStringLiteral("No Such Item…");
    routed.recorder.enabled = [](const QString&) { return true; };
    StartTools::run(missing);
    EXPECT_TRUE(routed.recorder.performed.isEmpty());
    EXPECT_EQ(routed.beeps, 2);
}

TEST(StartTools, ThePageGoesOnlyWhenTheToolNeedsThePane) {
    RoutedToRecorder routed;
    test::TempDir dir;
    dir.makeFolder("f");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    FolderViewController* pane = window->folder();
    dropFocus();

    // An enabled tool runs with the page kept.
    presentPage(pane);
    StartTools::run(*StartTools::tool(QStringLiteral("Activity")));
    EXPECT_TRUE(showsPage(pane));
    EXPECT_EQ(routed.recorder.performed, QStringList{"showTimeline:"});

    // "Folder Notes" leaves the start page first.
    StartTools::run(*StartTools::tool(QStringLiteral("Folder Notes")));
    // All commands are enabled here, so the page left because this tool asks for it, not because
    // its command was refused.
    EXPECT_FALSE(showsPage(pane));
    EXPECT_EQ(routed.recorder.performed.last(), QStringLiteral("toggleFolderNotes:"));

    // A command disabled only while a page covers the pane: the page goes, then it runs.
    presentPage(pane);
    // Refused while the page shows and allowed once it is gone. The tool must therefore validate
    // twice, removing the page in between; the beep count of 0 below shows that the first refusal
    // stays silent.
    routed.recorder.enabled = [pane](const QString&) { return !showsPage(pane); };
    StartTools::run(*StartTools::tool(QStringLiteral("Find Duplicates")));
    EXPECT_FALSE(showsPage(pane));
    EXPECT_EQ(routed.recorder.performed.last(), QStringLiteral("findDuplicates:"));
    EXPECT_EQ(routed.beeps, 0);

    // The pane's own call (typing a filter, opening the drawer) takes the page away too.
    presentPage(pane);
    pane->hideOverlay();
    EXPECT_FALSE(showsPage(pane));
    closeAllWindows();
}

TEST(StartTools, PickToolsHandTheChosenFilesOnAndACancelDoesNothing) {
    RoutedToRecorder routed;
    test::TempDir dir;
    dir.makeFolder("f");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    FolderViewController* pane = window->folder();
    dropFocus();
    // Answers with `answer`, noting each question ("message|button|folders or files").
    struct Chooser final : StartTools::FileChooser {
        QList<QUrl> answer;
        QStringList asked;
        QUrl expectedStart;
        QList<QUrl> chooseFiles(const QString& message, const QString& button, bool folders, const QUrl& start,
                                QWidget*) override {
            asked.append(message + u'|' + button + (folders ? QStringLiteral("|folders") : QStringLiteral("|files")));
            EXPECT_EQ(start, expectedStart);
            return answer;
        }
    } chooser;
    // The chooser has to open in the folder of the pane, and chooseFiles() checks this on every
    // question.
    chooser.expectedStart = pane->session().localURL();
    StartTools::FileChooser* const installed = StartTools::fileChooser();
    StartTools::setFileChooser(&chooser);
    QList<QUrl>& answer = chooser.answer;
    const QStringList& asked = chooser.asked;
    QList<QList<QUrl>> renamed;
    BatchRenamePage* const previous = PaneServices::application().batchRename;
    test::standInBatchRename([&](FolderViewController*, const QList<QUrl>& urls) { renamed.append(urls); });

    const Tool rename = *StartTools::tool(QStringLiteral("Rename Files"));
    EXPECT_TRUE(StartTools::isAvailable(rename));
    // An empty answer stands for cancelling; the rename page must not be called with an empty
    // list.
    StartTools::run(rename); // cancelled
    EXPECT_TRUE(renamed.isEmpty());
    // These files are never created, so the picked URLs are passed on in the given order without a
    // look at the disk.
    answer = {dir.url("f/a"), dir.url("f/b"), dir.url("f/c")};
    StartTools::run(rename);
    ASSERT_EQ(renamed.size(), 1);
    EXPECT_EQ(renamed.first(), answer);
    EXPECT_EQ(asked.first(),
              QStringLiteral(
                  "Choose the files to rename. Nothing changes until you press Rename.|Rename…|folders"));

    // With the answer empty again, the next two tools only ask their question and hand nothing on.
    // Quick Actions takes files alone, while the Stack accepts folders too.
    answer.clear();
    StartTools::run(*StartTools::tool(QStringLiteral("Quick Actions")));
    EXPECT_EQ(asked.last(), QStringLiteral("Choose pictures, films or PDFs.|Choose|files"));
    StartTools::run(*StartTools::tool(QStringLiteral("File Stack")));
    EXPECT_EQ(
        asked.last(),
        QStringLiteral("Choose files to add to the Stack, then paste them anywhere.|Add to Stack|folders"));

    test::standInBatchRename(nullptr);
    // The chooser is still in place, so the tool is unavailable for want of a rename page alone.
    EXPECT_FALSE(StartTools::isAvailable(rename));
    PaneServices::application().batchRename = previous;
    // The rename page is back by now, and this checks the other need of a pick tool: without a
    // chooser it cannot run. The installed chooser is then restored before the local one goes out
    // of scope.
    StartTools::setFileChooser(nullptr);
    EXPECT_FALSE(StartTools::isAvailable(*StartTools::tool(QStringLiteral("File Stack"))));
    StartTools::setFileChooser(installed);
    closeAllWindows();
}

TEST(StartTools, QuickActionsListTheChosenFilesOffTheWindowsThread) {
    test::TempDir dir;
    dir.writeFile("f/a.png");
    dir.writeFile("f/b.pdf");
    dir.writeFile("f/unchosen.png");
    dir.writeFile("g/c.mp4");
    // Stands in for the quick-actions submenu: notes what it is offered, has nothing.
    struct Offered final : ContextMenuRow {
        // Optional, to tell "never offered" (no value) from "offered an empty list".
        std::optional<QStringList> names;
        QAction* addRow(const QList<FileItem>& items, FolderViewController*, QMenu*) override {
            QStringList all;
            for (const FileItem& item : items)
                all.append(item.name);
            // Sorted because the files come from two folders and the order in which these are
            // listed should not matter.
            all.sort();
            names = all;
            // Null means that there is no row for these files, which leads to the alert the test
            // waits for.
            return nullptr;
        }
    } offered;
    ContextMenuRow* const previous = PaneServices::application().contextMenu.quickActions;
    PaneServices::application().contextMenu.quickActions = &offered;
    QStringList alerts;
    const test::AlertAnswer answered = test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText);
        return PaneAlert::firstButton;
    });
    // The chosen files' folders are listed off the window's thread: a mount
    // that hangs must not freeze the window.
    const test::WindowThreadLookups lookups(dir.path(""));
    // A guard and not closing lines, because a failed ASSERT returns early and would leave
    // pointers to these locals installed. Declared last, it runs before the locals are destroyed.
    const auto restore = qScopeGuard([&] {
        test::answerAlerts(answered);
        PaneServices::application().contextMenu.quickActions = previous;
    });

    // Four files from two folders, out of order. gone.png does not exist and drops out, and
    // unchosen.png is in f but was not picked, so three names are offered.
    StartTools::handOn(StartTools::PickAction::quickActions,
                       {dir.url("f/b.pdf"), dir.url("g/c.mp4"), dir.url("f/a.png"), dir.url("f/gone.png")});
    // The listing runs elsewhere and the alert is the last step, so the offered names are settled
    // once it has arrived.
    ASSERT_TRUE(test::waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(offered.names, (QStringList{"a.png", "b.pdf", "c.mp4"}));
    EXPECT_EQ(alerts, QStringList{"No quick actions for these files"});
    // An empty list means that the window's thread looked up nothing under the test folder.
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
}

#include "DeskTestSupport.h"
#include "ShellWiring.h"
#include "Start/StartCards.h"
#include "Start/StartPage.h"

#include <QTest>

// A tool whose command this build leaves out of the menus gets no card (it
// would do nothing but beep); every other tool has one.
TEST(StartTools, ToolsOfCommandsNotBuiltShowNoCard) {
    StartToolsSection section;
    const QList<CommandRouter::MenuEntry> menus = MainMenu::build();
    int shown = 0;
    for (const StartTools::Group& group : StartTools::groups())
        for (const Tool& tool : group.tools) {
            // A pick tool has no menu title and so no item; it counts as built.
            const std::optional<CommandRouter::Entry> item =
                tool.menuTitle ? StartTools::menuItem(menus, *tool.menuTitle) : std::nullopt;
            const bool built = !item || !MainMenu::isUnavailable(*item);
            EXPECT_EQ(StartTools::isBuilt(tool), built) << tool.title.toStdString();
            EXPECT_EQ(section.card(tool.title) != nullptr, built) << tool.title.toStdString();
            if (built) ++shown;
        }
    // Looking up cards by title would not notice a doubled or stray card, but the total does.
    EXPECT_EQ(section.findChildren<ToolCard*>().size(), shown);
    for (const char* title : {"Search by Meaning", "Receipts & Invoices", "Sensitive Files", "Recent Places"})
        EXPECT_NE(section.card(QString::fromUtf8(title)), nullptr) << title;
}

// The shell's chooser of the pick tools asks the desk from the tool's card:
// several files, with the tool's message and button, on the window of the
// pane, starting in the pane's folder by its own bytes; the files chosen
// reach the tool whole.
TEST(StartTools, TheShellsChooserAsksTheDeskFromThePanesFolder) {
    test::ShellWiring wiring;
    // With no answer queued, the desk replies as if the user had cancelled.
    test::AnsweringDesk desk;
    test::TempDir dir;
    // The bytes E9, FF and FE are not valid UTF-8 here, so a path taken through a QString and back
    // could come out changed. The byte comparisons below would show it.
    dir.writeFile("caf\xE9 \xFF/a\xFE.txt");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("caf\xE9 \xFF", true));
    // Declared after the wiring, the desk and the folder, so the windows close while all three
    // still exist, even when an ASSERT returns early.
    const auto closing = qScopeGuard([] { closeAllWindows(); });
    FolderViewController* pane = window->folder();
    dropFocus();
    QList<QList<QUrl>> renamed;
    test::standInBatchRename([&](FolderViewController*, const QList<QUrl>& urls) { renamed.append(urls); });
    StartToolsSection section;
    section.resize(1100, 1600);
    section.show();
    ToolCard* card = section.card(QStringLiteral("Rename Files"));
    ASSERT_TRUE(card);

    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center()); // cancelled
    ASSERT_EQ(desk.asked.size(), 1);
    // Refers into the desk's own list, which a further question may reallocate, so it is read only
    // before the second click.
    const Desk::FileQuestion& asked = desk.asked.first();
    EXPECT_EQ(asked.title,
              QStringLiteral("Choose the files to rename. Nothing changes until you press Rename."));
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Rename\u2026"));
    EXPECT_EQ(asked.pick, Desk::FileQuestion::Pick::files);
    EXPECT_EQ(asked.startFolder, dir.path("caf\xE9 \xFF"));
    EXPECT_EQ(asked.parent, pane->window());
    EXPECT_TRUE(renamed.isEmpty());

    // Queued for the next question, so the same click that was a cancel before now yields one
    // file.
    desk.answers.push_back({dir.url("caf\xE9 \xFF/a\xFE.txt")});
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    ASSERT_EQ(renamed.size(), 1);
    ASSERT_EQ(renamed.first().size(), 1);
    EXPECT_EQ(FileUrl::path(renamed.first().first()), dir.path("caf\xE9 \xFF/a\xFE.txt"));
}
