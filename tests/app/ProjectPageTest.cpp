// The project page: a git project's facts, its scripts run in the drawer,
// its cards, and cleaning its build folders.
#include "PlacesWindowTestSupport.h"

#include <QPointer>

#include <sys/stat.h>

namespace kestrove::test {
namespace {

// The fixture for the tests that need a window. The folder to build in, the pane, the answers to
// alerts and the lookup of the open page are used here without being set up, so they come from the
// base class. What this class adds is one way of reaching the page, with the waits that it needs.
class ProjectPageTest : public PlacesWindowTest {
protected:
    // The folder shown and its Project page opened by the command, once the
    // page has read the project; none when a step fails.
    ProjectModel* openProjectPage(const char* folder) {
        // Going to a folder takes effect later, so what follows waits until the pane shows it.
        pane()->goTo(dir.url(folder, true));
        QAction probe;
        // The order of the two conditions matters: the command is performed once the folder shows
        // and validate() accepts it. If the wait runs out, the || skips perform(), and the caller
        // gets null instead of a page for some other folder.
        if (!waitFor([&] {
                return showing(folder) && pane()->validate(QStringLiteral("showProjectPage:"), &probe);
            }) ||
            !CommandRouter::shared().perform(QStringLiteral("showProjectPage:")))
            return nullptr;
        // Read once, so that the wait below watches this one model even if another page should
        // become current meanwhile.
        ProjectModel* model = ProjectPage::current();
        // A null model is caught by the && before loading() is called on it. Running out of time
        // also gives null, so callers need a single ASSERT_TRUE.
        return model && waitFor([&] { return !model->loading(); }) ? model : nullptr;
    }
};

TEST_F(ProjectPageTest, TheProjectPageShowsAGitProjectsFacts) {
    // Two commits, a fixed 100 seconds apart, give the log a certain order. Afterwards main.js is
    // on disk as "three" while "two" was committed, and new.js was never added: one modified and
    // one untracked file, hence the two changes expected below.
    GitFixture git(dir.path("proj"));
    git.write("package.json", R"({"scripts":{"build":"tsc","test":"jest"}})");
    git.write("README.md", "# Proj\n\nHello.");
    git.write("src/main.js", "one");
    git.add({"package.json", "README.md", "src/main.js"});
    git.commit("First commit", "Ada", 1'700'000'000);
    git.write("src/main.js", "two");
    git.commit("Second commit", "Grace", 1'700'000'100);
    git.write("src/main.js", "three");
    git.write("src/new.js", "new");

    // Not in a project: the command is off.
    QAction probe;
    // This has to come before openProjectPage(), while the pane is still on a folder outside the
    // project.
    EXPECT_FALSE(pane()->validate(QStringLiteral("showProjectPage:"), &probe));

    // Opened from the subfolder src on purpose: the name, readme and scripts checked below are
    // those of the folder above it, so the page must find the project's root by itself.
    ProjectModel* model = openProjectPage("proj/src");
    ASSERT_TRUE(model);
    // The page closes with its model further on, and a new one may be made at
    // the same address: the first is told by a guarded pointer.
    const QPointer<ProjectModel> first(model);
    EXPECT_EQ(model->branch(), "main");
    EXPECT_EQ(model->upstreamText(), "No upstream branch");
    ASSERT_EQ(model->commits().size(), 2);
    // Newest first: index 0 is the commit made last.
    EXPECT_EQ(model->commits()[0].subject, "Second commit");
    EXPECT_EQ(model->commits()[1].author, "Ada");
    ASSERT_EQ(model->changes().size(), 2);
    // Paths are relative to the project's root, not to the folder shown, and main.js comes ahead
    // of new.js.
    EXPECT_EQ(model->changes()[0], (ProjectModel::Change{"src/main.js", GitStatus::State::modified}));
    EXPECT_EQ(model->changes()[1].path, "src/new.js");
    EXPECT_EQ(model->readme(), "# Proj\n\nHello.");

    auto* view = page<ProjectView>();
    ASSERT_TRUE(view);
    // A missing label gives an empty string, so the comparison fails with a readable message
    // instead of the test crashing on null.
    auto labelText = [&](const char* name) {
        auto* l = view->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    };
    EXPECT_EQ(labelText("ProjectName"), "proj");
    EXPECT_EQ(labelText("ProjectBranch"), "main");
    EXPECT_EQ(labelText("ProjectChangeCount"), "2 changed files");
    QStringList chips;
    for (QLabel* chip : view->findChildren<QLabel*>(QStringLiteral("ProjectKindChip")))
        chips.append(chip->text());
    // A project can be of several kinds at once: package.json makes it Node and the repository
    // makes it Git, in that order.
    EXPECT_EQ(chips, (QStringList{"Node", "Git"}));
    EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("ProjectCommitSubject")).size(), 2);
    EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("ProjectScriptName")).size(), 2);

    // A changed file shows in the pane.
    QPushButton* change = nullptr;
    // The buttons are told apart by their accessible name, which holds the path from the project's
    // root.
    for (QPushButton* b : view->findChildren<QPushButton*>(QStringLiteral("ProjectChange")))
        if (b->accessibleName() == u"src/new.js") change = b;
    ASSERT_TRUE(change);
    QTest::mouseClick(change, Qt::LeftButton);
    // The click leaves the page: the pane must show the file's folder and the page's view must be
    // gone.
    ASSERT_TRUE(waitFor([&] { return showing("proj/src") && !page<ProjectView>(); }));
    // Waited for separately, because the selection may come after the folder is already showing.
    ASSERT_TRUE(waitFor([&] { return pane()->selectedURLs() == QList<QUrl>{dir.url("proj/src/new.js")}; }));

    // The background menu carries the project's submenu, which opens the page too.
    QMenu* menu = ContextMenu::build({}, pane());
    QMenu* project = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == u"Node Project") project = a->menu();
    ASSERT_TRUE(project);
    QStringList titles;
    for (QAction* a : project->actions())
        titles.append(a->text());
    EXPECT_EQ(titles.first(), "Project Page…");
    EXPECT_EQ(titles.last(), "Clean Build Folders…");
    // The last five entries are compared as one block. The empty strings are separators, so the
    // scripts must stand in a group of their own between the items before them and the clean
    // command.
    EXPECT_EQ(titles.mid(titles.size() - 5),
              (QStringList{QString(), "Run “npm run build”", "Run “npm run test”", QString(),
                           "Clean Build Folders…"}));
    project->actions().first()->trigger();
    // A page being open is not enough, as the model could still be the earlier one. If the guarded
    // pointer is null, the earlier model is gone and whatever is current must be new; if it is
    // still set, the two addresses must differ.
    ASSERT_TRUE(waitFor([&] {
        return page<ProjectView>() && ProjectPage::current() &&
               (!first || ProjectPage::current() != first.data());
    }));
    delete menu;
}

// A project's own scripts run only when the user clicks Run (on the page or
// in the background menu), typed into the pane's terminal drawer where they
// are seen and can be stopped.
TEST_F(ProjectPageTest, AProjectScriptRunsInThePanesDrawerOnlyWhenRunIsClicked) {
    // The drawer types into an interactive shell. This one reads no startup files and has no line
    // editing, so the result doesn't depend on the settings of whoever runs the test.
    test::standInLoginShell([] {
        return PseudoTerminal::Shell{"/bin/bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}};
    });
    // The folder's name holds an apostrophe and spaces, so a path put unquoted into a shell line
    // would fall apart. The recipe touches a relative path: the file appears at the place checked
    // below just when make ran inside this folder.
    dir.writeFile("it's a project/Makefile", "made:\n\ttouch made-by-make\n");
    const QByteArray made = dir.path("it's a project/made-by-make");
    ASSERT_TRUE(openProjectPage("it's a project"));
    // That something doesn't happen can't be waited for, so the test lets some time pass in which
    // a script started by mistake would leave its file.
    test::runFor(300);
    EXPECT_FALSE(test::exists(made)); // opening the page runs nothing
    auto* view = page<ProjectView>();
    ASSERT_TRUE(view);
    // The makefile's target belongs to the Run card, and no second card for scripts may show
    // beside it.
    ASSERT_TRUE(view->findChild<QWidget*>(QStringLiteral("ProjectCardRun")));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("ProjectCardScripts")));
    auto* note = view->findChild<QLabel*>(QStringLiteral("ProjectRunNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Runs in the terminal drawer under the folder (Meta+Ctrl+`).");
    const QList<QPushButton*> runs = view->findChildren<QPushButton*>(QStringLiteral("ProjectRunScript"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0]->toolTip(), "Run “made” in the terminal under the folder");

    // From here on the file is the proof: it exists once the typed line has really been run by the
    // shell.
    QTest::mouseClick(runs[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return test::exists(made); }));
    // Running a script closes the page, so that the folder with its drawer is in view.
    EXPECT_FALSE(page<ProjectView>());
    PaneTerminalCommands& terminal = PaneCommands::of(*pane()).terminal();
    // drawerSession() is the shell of a drawer that shows.
    ASSERT_TRUE(terminal.drawerSession());

    // The background menu's item does the same.
    ASSERT_TRUE(test::removeTree(made));
    QMenu* menu = ContextMenu::build({}, pane());
    QMenu* project = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == u"Make Project") project = a->menu();
    ASSERT_TRUE(project);
    QAction* run = nullptr;
    for (QAction* a : project->actions())
        if (a->text() == u"Run “make made”") run = a;
    ASSERT_TRUE(run);
    run->trigger();
    EXPECT_TRUE(waitFor([&] { return test::exists(made); }));
    delete menu;
    test::standInLoginShell(nullptr);
}

// A script's name comes from the project's own files: run in a shell that
// reads quotes its own way (fish), it reaches the runner as one argument and
// no part of it runs as a command.
TEST_F(ProjectPageTest, AScriptNamedToBreakTheQuotingRunsAsItsNameOnly) {
    const QByteArray fish = "/usr/bin/fish";
    if (!test::exists(fish)) {
        ADD_FAILURE() << "fish is missing: scripts/install-deps.sh --tests installs it";
        return;
    }
    // The name is \';touch PWNED;# once C++ has read the literal. Quoted for a POSIX shell it
    // becomes '\'\'';touch PWNED;#' and is one word there. In fish a backslash escapes a quote
    // even inside single quotes: the first two \' are literal quotes, the next quote closes the
    // string, and ;touch PWNED; would stand outside it as a command. A name with just an
    // apostrophe would not show this difference.
    const QByteArray name = "\\';touch PWNED;#";
    // JSON needs the backslash doubled; the apostrophe stands as it is. Without the doubling, \'
    // would be no valid escape and the file could not be parsed.
    dir.writeFile("proj/package.json",
                  R"({"scripts":{")" + QByteArray(name).replace("\\", "\\\\") + R"(":"tsc"}})");
    // A stand-in runner that writes down the arguments it was given.
    const QByteArray args = dir.path("npm-args");
    // Each argument goes on a line of its own, so a name that was split, or that lost a character,
    // shows in the file as different lines.
    const QByteArray npm = dir.writeFile("bin/npm", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\n");
    // Without the execute bit the shell would pass over this file when it looks for npm.
    ASSERT_EQ(::chmod(npm.constData(), 0755), 0);
    // Undoes both changes to the process in its destructor, so they are undone also when an ASSERT
    // leaves the test early. PATH is read by the member's initialiser, which is why the object has
    // to be made before the qputenv() below.
    struct Restore {
        QByteArray path = qgetenv("PATH");
        ~Restore() {
            qputenv("PATH", path);
            test::standInLoginShell(nullptr);
        }
    } restore;
    qputenv("PATH", dir.path("bin") + ':' + restore.path);
    // Without --no-config, a user's fish settings could change PATH and bring another npm to the
    // front.
    test::standInLoginShell([fish] { return PseudoTerminal::Shell{fish, {"fish", "--no-config", "-i"}}; });
    ASSERT_TRUE(openProjectPage("proj"));
    auto* view = page<ProjectView>();
    ASSERT_TRUE(view);
    const QList<QPushButton*> runs = view->findChildren<QPushButton*>(QStringLiteral("ProjectRunScript"));
    ASSERT_EQ(runs.size(), 1);
    QTest::mouseClick(runs[0], Qt::LeftButton);
    // Compares the whole content: "run" as the first argument and the entire name as the second,
    // with nothing before, between or after them.
    EXPECT_TRUE(waitFor([&] { return test::readFile(args) == "run\n" + name + '\n'; }))
        << test::readFile(args).constData();
    // Looked for in the project's folder, where a touch that had become a command would have put
    // it.
    EXPECT_FALSE(test::exists(dir.path("proj/PWNED")));
}

// The background menu's Run items show a script's name as written: an "&"
// is drawn, not taken for the item's key.
TEST_F(ProjectPageTest, TheRunItemsShowAScriptsNameAsWritten) {
    dir.writeFile("proj/package.json", R"({"scripts":{"lint&fix":"eslint"}})");
    pane()->goTo(dir.url("proj", true));
    QMenu* project = nullptr;
    std::unique_ptr<QMenu> menu;
    // The project is read after the folder shows, so the menu is built anew on each try until its
    // submenu holds more than three entries. Each reset() deletes the menu before it and its
    // submenu, which is why the raw pointer is cleared before the search.
    ASSERT_TRUE(waitFor([&] {
        menu.reset(ContextMenu::build({}, pane()));
        project = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == u"Node Project") project = a->menu();
        return project && project->actions().size() > 3;
    }));
    QStringList runs;
    for (QAction* a : project->actions())
        if (a->text().startsWith(u"Run ")) runs.append(a->text());
    // Two separate rules meet here. The shell would take & as an operator, so the name is put in
    // single quotes; Qt takes a single & in an item's text as marking its key, so it is doubled
    // and drawn once.
    EXPECT_EQ(runs, QStringList{"Run “npm run 'lint&&fix'”"});
}

// The cards sit in as many columns of at least 300 as the width holds, and
// each changed file carries its state's badge.
TEST_F(ProjectPageTest, TheProjectPagesCardsFollowTheWidthAndChangesShowTheirBadge) {
    GitFixture git(dir.path("wide"));
    git.write("Cargo.toml", "[package]\nname = \"wide\"\n");
    git.add({"Cargo.toml"});
    git.commit("Start", "Ada", 1'700'000'000);
    // Leaves one modified and one untracked file, so that two different badges are shown.
    git.write("Cargo.toml", "changed");
    git.write("new.rs", "fn main() {}");
    ASSERT_TRUE(openProjectPage("wide"));
    auto* view = page<ProjectView>();
    ASSERT_TRUE(view);

    const QStringList cardNames = {"ProjectCardGit", "ProjectCardRun", "ProjectCardChangedfiles",
                                   "ProjectCardRecentcommits"};
    // Counts the columns by the distinct left edges of the cards, mapped to the view because the
    // cards may sit in different parents. Cards in one column share an edge and count once; a card
    // that isn't there is left out.
    auto columns = [&] {
        QSet<int> xs;
        for (const QString& name : cardNames)
            if (auto* c = view->findChild<QWidget*>(name)) xs.insert(c->mapTo(view, QPoint()).x());
        return xs.size();
    };
    // Four cards but three columns, so at least two cards share one. The layout follows the resize
    // later, hence the wait.
    window->window()->resize(1800, 900);
    EXPECT_TRUE(waitFor([&] { return columns() == 3; }));
    // 640 would hold two columns of 300, yet one is expected: the page gets just a part of the
    // window's width.
    window->window()->resize(640, 900);
    EXPECT_TRUE(waitFor([&] { return columns() == 1; }));

    QStringList badges;
    for (QLabel* badge : view->findChildren<QLabel*>(QStringLiteral("ProjectChangeBadge")))
        badges.append(badge->text() + u' ' + badge->toolTip());
    // Sorted so that the order of the rows doesn't matter. The expected list isn't sorted, so it
    // relies on the letter for modified coming before the one for untracked.
    badges.sort();
    EXPECT_EQ(badges, (QStringList{GitCache::badge(GitStatus::State::modified).letter + u' ' +
                                       GitCache::badge(GitStatus::State::modified).label,
                                   GitCache::badge(GitStatus::State::untracked).letter + u' ' +
                                       GitCache::badge(GitStatus::State::untracked).label}));
    auto* byline = view->findChild<QLabel*>(QStringLiteral("ProjectCommitByline"));
    ASSERT_TRUE(byline);
    // The commit's date is fixed while the clock goes on, so the text in the middle changes over
    // time. Only the author and the ending can be compared.
    EXPECT_TRUE(byline->text().startsWith("Ada · ") && byline->text().endsWith(" ago"))
        << byline->text().toStdString();
}

// Passing in a fixed "now" keeps the table independent of the clock. Positive numbers lie in the
// past and negative ones in the future.
TEST(ProjectModel, CommitDatesAreRelative) {
    const Date now = Date::fromUnix(1'750'000'000);
    const struct {
        double secondsAgo;
        const char* text;
    } cases[] = {
        {0, "now"},
        {0.4, "now"},
        {1, "1 second ago"},
        {59, "59 seconds ago"},
        {60, "1 minute ago"},
        {7200, "2 hours ago"},
        {86399, "23 hours ago"},
        {86400, "yesterday"},
        {3 * 86400, "3 days ago"},
        {7 * 86400, "last week"},
        {15 * 86400, "2 weeks ago"},
        {30 * 86400, "last month"},
        {90 * 86400, "3 months ago"},
        {365 * 86400, "last year"},
        {3 * 365 * 86400, "3 years ago"},
        {-3600, "in 1 hour"},
        {-86400, "tomorrow"},
        {-3 * 86400, "in 3 days"},
    };
    // The cases sit at the edges of the units. A unit counts once it is full: 86399 seconds are
    // still 23 hours, and one second more is "yesterday"; 15 days are two full weeks. Less than a
    // second is "now".
    for (const auto& c : cases)
        EXPECT_EQ(ProjectModel::relativeDate(Date::fromUnix(now.unixSeconds() - c.secondsAgo), now), c.text)
            << c.secondsAgo;
}

// The first argument outranks the second: without git the distance of {1, 0} is ignored. No
// distance at all means no upstream, which differs from {0, 0}, an upstream with nothing to push
// or pull. The first number is what to push, the second what to pull.
TEST(ProjectModel, UpstreamTexts) {
    using AB = GitInfo::AheadBehind;
    const struct {
        bool git;
        std::optional<AB> distance;
        const char* text;
    } cases[] = {
        {false, AB{1, 0}, "Not a git repository"}, {true, std::nullopt, "No upstream branch"},
        {true, AB{1, 0}, "1 commit to push"},      {true, AB{0, 2}, "2 commits to pull"},
        {true, AB{2, 3}, "2 to push, 3 to pull"},  {true, AB{0, 0}, "Up to date with its upstream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectModel::upstreamText(c.git, c.distance), c.text) << c.text;
    // Three states go in and two changes come out, as ignored files are no changes. Numbers in
    // names are compared as numbers: file9 comes before file10, where plain text order would put
    // file10 first because "1" sorts before "9".
    GitStatus status;
    status.states = {{"a/file10", GitStatus::State::modified},
                     {"a/file9", GitStatus::State::added},
                     {"build/out", GitStatus::State::ignored}};
    const QList<ProjectModel::Change> changes = ProjectModel::changesOf(status);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].path, "a/file9");
}

TEST_F(ProjectPageTest, CleaningBuildFoldersTrashesOnlyRealBuildFoldersAsOneUndo) {
    dir.writeFile("p/package.json", "{}");
    // A build folder inside another one: it goes with node_modules and must not be listed or
    // counted by itself.
    dir.writeFile("p/node_modules/x/build/a.js", "abc");
    dir.writeFile("p/src/build/out.o", "12345");
    // Differs from a build folder's name just by its capital letter, so it must stay.
    dir.writeFile("p/src/Build/keep", "k");
    // This and the next file lie in build folders below folders whose names start with a dot; the
    // search must not enter those.
    dir.writeFile("p/.git/build/x", "x");
    dir.writeFile("p/.hidden/dist/x", "x");
    dir.writeFile("outside/dist/precious", "p");
    // Two ways out of the project: a link that itself bears a build folder's name, and one whose
    // target holds such a folder. Neither may be listed, or files outside the project would go to
    // the trash.
    dir.makeSymlink("p/dist", dir.path("outside/dist"));
    dir.makeSymlink("p/lib", dir.path("outside"));

    QByteArray real;
    QList<ProjectActions::Found> found = ProjectActions::find(dir.url("p", true), &real);
    // Sorted here so that the checks by index don't depend on the order in which the folders were
    // found.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return FileUrl::path(a.url) < FileUrl::path(b.url); });
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(FileUrl::path(found[0].url), dir.path("p/node_modules"));
    // The sizes are those of the files' contents: "abc" is 3 bytes and "12345" is 5.
    EXPECT_EQ(found[0].bytes, 3);
    EXPECT_EQ(FileUrl::path(found[1].url), dir.path("p/src/build"));
    EXPECT_EQ(found[1].bytes, 5);
    // The folders are passed in path order, yet the text is expected to start with src/build:
    // confirmation() puts them in an order of its own, here the 5 bytes ahead of the 3. It shows
    // paths from the project's root.
    const auto [message, informative] = ProjectActions::confirmation(dir.url("p", true), found);
    EXPECT_TRUE(message.startsWith("Move 2 build folders ("));
    EXPECT_TRUE(informative.startsWith("• src/build — 5 bytes\n• node_modules — 3 bytes\n\nThey're rebuilt"));

    pane()->goTo(dir.url("p", true));
    ASSERT_TRUE(waitFor([&] { return showing("p"); }));
    // The history is shared by the whole process and may hold records of earlier tests, so the
    // last one is kept to compare with. last() may not be called on an empty list, hence null in
    // that case.
    const OperationRecordPtr before =
        OperationCenter::shared().history().isEmpty() ? nullptr : OperationCenter::shared().history().last();
    bool done = false;
    // Works on after it returns and tells its end through the callback, so nothing may be checked
    // before done is set.
    ProjectActions::cleanBuildFolders(dir.url("p", true), pane(), [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_FALSE(exists(dir.path("p/node_modules")));
    EXPECT_FALSE(exists(dir.path("p/src/build")));
    EXPECT_TRUE(exists(dir.path("p/src/Build/keep")));
    EXPECT_TRUE(exists(dir.path("p/.git/build/x")));
    EXPECT_TRUE(exists(dir.path("outside/dist/precious")));
    ASSERT_TRUE(OperationCenter::shared().history().last() != before);
    // Both folders are steps of a single record; that is what lets the one undo below bring back
    // both.
    EXPECT_EQ(OperationCenter::shared().history().last()->steps().size(), 2);

    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("undo:")));
    ASSERT_TRUE(waitFor([&] {
        return exists(dir.path("p/node_modules/x/build/a.js")) && exists(dir.path("p/src/build/out.o"));
    }));
    // Redo sends them again, and leaves no undone step behind for later tests.
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().canRedo(); }));
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("redo:")));
    ASSERT_TRUE(
        waitFor([&] { return !exists(dir.path("p/node_modules")) && !exists(dir.path("p/src/build")); }));
    // The redo took the folder away. Without a new one there would be nothing to find, and the
    // question to be cancelled would not come up.
    dir.writeFile("p/node_modules/again.js", "x");

    // Cancel changes nothing; nothing found says so.
    answer = PaneAlert::firstButton + 1;
    done = false;
    ProjectActions::cleanBuildFolders(dir.url("p", true), pane(), [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(exists(dir.path("p/node_modules")));
}

// What Git keeps is no build output, whatever its folder is called; and a
// folder on the way swapped for a link while the question is open is not
// followed to a folder of the same name elsewhere.
TEST_F(ProjectPageTest, CleaningBuildFoldersLeavesWhatGitKeepsAndFollowsNoSwappedFolder) {
    GitFixture git(dir.path("p"));
    git.write("package.json", "{}");
    // Tracked and untracked files share this folder. One tracked file keeps the whole folder off
    // the list, so out.o stays too.
    dir.writeFile("p/build/toolchain.cmake", "set(X 1)");
    dir.writeFile("p/build/out.o", "o");
    dir.writeFile("p/docs/dist/notes.md", "notes");
    // This folder and lib/target hold nothing that is committed, so these two are the ones to be
    // found.
    dir.writeFile("p/src/dist/bundle.js", "bundle");
    dir.writeFile("p/lib/target/lib.o", "lib");
    git.add({"package.json", "build/toolchain.cmake", "docs/dist/notes.md"});
    git.commit("First commit");
    dir.writeFile("elsewhere/target/precious", "precious");

    QByteArray real;
    QList<ProjectActions::Found> found = ProjectActions::find(dir.url("p", true), &real);
    QList<QByteArray> paths;
    for (const ProjectActions::Found& f : found)
        paths.append(FileUrl::path(f.url));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (QList<QByteArray>{dir.path("p/lib/target"), dir.path("p/src/dist")}));

    // While the question is open, "lib" becomes a link to a folder that
    // holds a "target" of its own.
    bool swapped = false;
    // Takes the place of the fixture's answers, and does its work while the question is open: the
    // folders have been found by then but not yet moved. It keeps the text in the same list that
    // the fixture uses.
    test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText + u'|' + alert.informativeText);
        // exchange() gives the old value and sets the new one, so the swap is done at the first
        // alert and not again at a later one.
        if (!std::exchange(swapped, true)) {
            // The real folder stays on disk under another name. The path p/lib/target still leads
            // to a folder of the right name, but now to the one in elsewhere.
            EXPECT_EQ(::rename(dir.path("p/lib").constData(), dir.path("p/lib-moved").constData()), 0);
            dir.makeSymlink("p/lib", dir.path("elsewhere"));
        }
        return PaneAlert::firstButton;
    });
    // A modal dialog would hold up the test, so the timer looks for one with a visible OK button
    // and clicks it. It hides the fixture's member of the same name within this test.
    QTimer answer; // the report of what was left, where it comes as a dialog
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* shown = QApplication::activeModalWidget())
            for (QPushButton* button : shown->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("OK") && button->isVisible())
                    return QTest::mouseClick(button, Qt::LeftButton);
    });
    answer.start();
    const OperationRecordPtr before =
        OperationCenter::shared().history().isEmpty() ? nullptr : OperationCenter::shared().history().last();
    bool done = false;
    ProjectActions::cleanBuildFolders(dir.url("p", true), pane(), [&] { done = true; });
    // The result is kept and checked after the timer is stopped, so that the timer doesn't go on
    // clicking once the wait is over.
    const bool ended = waitFor([&] { return done; });
    answer.stop();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(alerts.isEmpty());
    // The question was asked before the swap and therefore still counts both folders.
    EXPECT_TRUE(alerts.first().startsWith("Move 2 build folders (")) << alerts.first().toStdString();

    EXPECT_FALSE(exists(dir.path("p/src/dist")));
    // Neither the folder the link leads to nor the one that was moved aside may be touched.
    EXPECT_EQ(test::readFile(dir.path("elsewhere/target/precious")), "precious");
    EXPECT_TRUE(exists(dir.path("p/lib-moved/target/lib.o")));
    EXPECT_EQ(test::readFile(dir.path("p/build/toolchain.cmake")), "set(X 1)");
    EXPECT_TRUE(exists(dir.path("p/build/out.o")));
    EXPECT_EQ(test::readFile(dir.path("p/docs/dist/notes.md")), "notes");
    const OperationRecordPtr record = OperationCenter::shared().history().last();
    ASSERT_NE(record, before);
    // The folder that could be moved is a step to undo; the swapped one is a failure in the same
    // record, under the path at which it was found. One failing folder doesn't hold back the
    // other.
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(FileUrl::path(record->steps()[0].original()), dir.path("p/src/dist"));
    ASSERT_EQ(record->failures().size(), 1);
    EXPECT_EQ(FileUrl::path(record->failures()[0].url), dir.path("p/lib/target"));
    EXPECT_TRUE(record->failures()[0].reason.contains("changed since it was found"));
}

} // namespace
} // namespace kestrove::test
