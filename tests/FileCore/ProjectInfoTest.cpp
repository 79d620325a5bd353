/*
 * Tests how a folder is recognised as a project and what is read from its Git repository.
 * ProjectInfo::read looks for marker files in one folder and yields the kinds found, the commands
 * to offer and a readme; detect applies this to a folder and its ancestors up to a limit. Each
 * case builds its tree in a fresh temporary folder, so no marker from one case shows up in
 * another. The GitInfo tests commit through a libgit2 fixture with fixed times and compare the
 * results with the commits just made.
 */
#include "FileCore/GitInfo.h"
#include "FileCore/ProjectInfo.h"
#include "GitFixture.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::GitFixture;
using kestrove::test::TempDir;
using Kind = ProjectInfo::Kind;

namespace {

// Keeps the order of the scripts, which the tests compare as well as the texts.
QStringList commands(const ProjectInfo& info) {
    QStringList out;
    for (const auto& s : info.scripts)
        out.append(s.command);
    return out;
}

} // namespace

TEST(ProjectInfo, KindsHaveTheirTexts) {
    using K = ProjectInfo::Kind;
    // The loop checks only the rows listed, so a new kind needs a row of its own to be covered.
    const std::pair<K, const char*> cases[] = {
        {K::node, "Node"},     {K::swift, "Swift"}, {K::rust, "Rust"}, {K::go, "Go"},    {K::python, "Python"},
        {K::make, "Make"},     {K::xcode, "Xcode"}, {K::ruby, "Ruby"}, {K::git, "Git"},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(ProjectInfo::toString(kind), QLatin1String(text));
}

TEST(ProjectInfo, FolderWithOnlyDotGit) {
    TempDir dir;
    // An empty .git folder is enough: read goes by its presence and needs no working repository
    // inside.
    dir.makeFolder("p/.git");
    const auto info = ProjectInfo::read(dir.url("p", true));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kinds, QList<Kind>{Kind::git});
    EXPECT_TRUE(info->isGit());
    EXPECT_EQ(info->kind(), Kind::git);
    EXPECT_TRUE(info->scripts.isEmpty());
    EXPECT_EQ(info->name(), QStringLiteral("p"));
    EXPECT_EQ(info->root, dir.url("p", true));
}

TEST(ProjectInfo, NoProjectInEmptyOrPlainFolders) {
    TempDir dir;
    dir.makeFolder("empty");
    dir.writeFile("plain/notes.txt");
    EXPECT_FALSE(ProjectInfo::read(dir.url("empty", true)));
    EXPECT_FALSE(ProjectInfo::read(dir.url("plain", true)));
    // A folder that does not exist gives no result, just like one without markers.
    EXPECT_FALSE(ProjectInfo::read(dir.url("missing", true)));
}

TEST(ProjectInfo, NodeRunnerFollowsTheLockFile) {
    // The rows fix the precedence when several lock files are present: pnpm before yarn, yarn
    // before bun, and npm when there is none. Yarn takes the script name without the word run.
    struct Case {
        QList<QByteArray> locks;
        QString command;
    } cases[] = {
        {{}, "npm run build"},
        {{"yarn.lock"}, "yarn build"},
        {{"yarn.lock", "pnpm-lock.yaml"}, "pnpm run build"},
        {{"bun.lockb"}, "bun run build"},
        {{"bun.lock", "yarn.lock"}, "yarn build"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.writeFile("p/package.json", R"({"scripts":{"build":"tsc"}})");
        for (const QByteArray& lock : c.locks)
            dir.writeFile("p/" + lock);
        const auto info = ProjectInfo::read(dir.url("p", true));
        ASSERT_TRUE(info);
        EXPECT_EQ(commands(*info), QStringList{c.command}) << c.command.toStdString();
        EXPECT_EQ(info->scripts[0].source, QStringLiteral("package.json"));
        // Splitting at spaces gives the same words only because build needs no quoting.
        EXPECT_EQ(info->scripts[0].arguments, c.command.split(u' '));
    }
}

TEST(ProjectInfo, NpmScriptsFollowTheOrderOfTheText) {
    // The names are not in alphabetical order, and QJsonObject sorts its keys, so this order can
    // only come from the text itself.
    const QByteArray json = R"({"name":"x","scripts":{"test":"jest","build":"tsc","lint":"eslint"}})";
    const auto scripts = ProjectInfo::npmScripts(json, QStringLiteral("npm run"));
    QStringList names;
    for (const auto& s : scripts)
        names.append(s.name);
    EXPECT_EQ(names, (QStringList{"test", "build", "lint"}));
    // An earlier quoted occurrence counts.
    const QByteArray early = R"({"description":"lint","scripts":{"build":"a","lint":"b"}})";
    // The quoted word lint first occurs as the description's value, ahead of build, so lint comes
    // first although it is the second script.
    EXPECT_EQ(ProjectInfo::npmScripts(early, QStringLiteral("yarn"))[0].name, QStringLiteral("lint"));
    // Broken JSON, a top level that is no object, and scripts that are missing, empty or of the
    // wrong type all give an empty list, not an error.
    for (const QByteArray& none :
         {QByteArray("not json"), QByteArray("[1]"), QByteArray(R"({"scripts":[]})"),
          QByteArray(R"({"scripts":{}})"), QByteArray(R"({"name":"x"})"), QByteArray()})
        EXPECT_TRUE(ProjectInfo::npmScripts(none, QStringLiteral("npm run")).isEmpty()) << none.constData();
}

TEST(ProjectInfo, InvalidPackageJsonIsStillANodeProject) {
    TempDir dir;
    dir.writeFile("p/package.json", "{ nope");
    const auto info = ProjectInfo::read(dir.url("p", true));
    ASSERT_TRUE(info);
    // The file's presence sets the kind; its content matters only for the scripts.
    EXPECT_EQ(info->kinds, QList<Kind>{Kind::node});
    EXPECT_TRUE(info->scripts.isEmpty());
}

// Script names come from the project's files: the command must stay one word
// for the shell, and names a terminal would act on are not offered at all.
TEST(ProjectInfo, ScriptNamesAreQuotedForTheShell) {
    const QByteArray json =
        R"J({"scripts":{"ok:dev":"","x; rm -rf ~":"","it's":"","$(id)":"","a\u0015b":""}})J";
    const auto scripts = ProjectInfo::npmScripts(json, QStringLiteral("npm run"));
    QStringList cmds;
    for (const auto& s : scripts)
        cmds.append(s.command);
    // Five names give four commands: the one with the control character is left out. A single
    // quote inside a name closes the quoting, is added escaped, and opens it again.
    EXPECT_EQ(cmds, (QStringList{"npm run ok:dev", "npm run 'x; rm -rf ~'", "npm run 'it'\\''s'",
                                 "npm run '$(id)'"}));
    // The arguments hold the bare name as one element, with no shell quoting: quotes here would
    // become part of the name.
    EXPECT_EQ(scripts[1].arguments, (QStringList{"npm", "run", "x; rm -rf ~"}));
    // An empty name must still be a word, or the argument would vanish from the command line.
    EXPECT_EQ(ProjectInfo::shellQuoted(QString()), QStringLiteral("''"));
    EXPECT_EQ(ProjectInfo::shellQuoted(QStringLiteral("build")), QStringLiteral("build"));
    EXPECT_EQ(ProjectInfo::shellQuoted(QStringLiteral("a`b")), QStringLiteral("'a`b'"));

    TempDir dir;
    dir.writeFile("p/Makefile", "a|b: x\nc&&d: y\nok: z\n");
    const auto info = ProjectInfo::read(dir.url("p", true));
    ASSERT_TRUE(info);
    // Make targets go through the same quoting, and a plain name such as ok stays unquoted.
    EXPECT_EQ(commands(*info), (QStringList{"make 'a|b'", "make 'c&&d'", "make ok"}));
}

TEST(ProjectInfo, FixedScriptsAndKindOrder) {
    TempDir dir;
    dir.writeFile("p/Cargo.toml");
    dir.writeFile("p/Makefile", "all: build\n");
    dir.writeFile("p/Package.swift");
    dir.writeFile("p/go.mod");
    dir.makeFolder("p/App.xcodeproj");
    dir.writeFile("p/Gemfile");
    dir.makeFolder("p/.git");
    const auto info = ProjectInfo::read(dir.url("p", true));
    ASSERT_TRUE(info);
    // The order is fixed and does not follow the creation of the files above, which starts with
    // Cargo.toml.
    EXPECT_EQ(info->kinds, (QList<Kind>{Kind::swift, Kind::xcode, Kind::rust, Kind::go, Kind::ruby,
                                        Kind::make, Kind::git}));
    // Scripts follow the order of the kinds. Xcode, Ruby and Git add none here, so index 5 below
    // is the first Go command, after two for Swift and three for Rust.
    EXPECT_EQ(commands(*info), (QStringList{"swift build", "swift test", "cargo build", "cargo test",
                                            "cargo run", "go build ./...", "go test ./...", "make all"}));
    EXPECT_EQ(info->scripts[5].arguments, (QStringList{"go", "build", "./..."}));
    EXPECT_EQ(info->scripts.last().source, QStringLiteral("Makefile"));
    EXPECT_EQ(info->kind(), Kind::swift);

    TempDir rust;
    rust.writeFile("p/Cargo.toml");
    rust.writeFile("p/Makefile", "x: y\n");
    const auto r = ProjectInfo::read(rust.url("p", true));
    ASSERT_TRUE(r);
    // The main kind is the first in the list, and Rust comes before Make.
    EXPECT_EQ(r->kind(), Kind::rust);
    EXPECT_EQ(commands(*r), (QStringList{"cargo build", "cargo test", "cargo run", "make x"}));
}

TEST(ProjectInfo, PythonTestScript) {
    // A test or tests folder, or a pyproject.toml that mentions pytest, brings the script. The
    // source names pyproject.toml whenever that file exists, even if the folder was the reason as
    // in the fourth row; otherwise it is tests, even for a folder called test.
    struct Case {
        QList<QByteArray> files;
        QByteArray pyproject;
        // No value means that no script is expected, though the folder is still a Python project.
        std::optional<QString> source;
    } cases[] = {
        {{"setup.py", "tests/"}, {}, "tests"},
        {{"requirements.txt", "test/"}, {}, "tests"},
        {{"pyproject.toml"}, "[tool.pytest.ini_options]", "pyproject.toml"},
        {{"pyproject.toml", "tests/"}, "nothing", "pyproject.toml"},
        {{"pyproject.toml"}, "[tool.black]", std::nullopt},
        {{"requirements.txt"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const QByteArray& f : c.files) {
            // A trailing slash in the table marks a folder.
            if (f.endsWith('/'))
                dir.makeFolder("p/" + f);
            else
                dir.writeFile("p/" + f, f == "pyproject.toml" ? c.pyproject : QByteArray());
        }
        const auto info = ProjectInfo::read(dir.url("p", true));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->kinds, QList<Kind>{Kind::python});
        if (c.source) {
            ASSERT_EQ(info->scripts.size(), 1);
            EXPECT_EQ(info->scripts[0].command, QStringLiteral("python3 -m pytest"));
            EXPECT_EQ(info->scripts[0].source, *c.source);
        } else {
            EXPECT_TRUE(info->scripts.isEmpty());
        }
    }
}

TEST(ProjectInfo, MakefileChoice) {
    TempDir dir;
    dir.writeFile("lower/makefile", "low: x\n");
    // The bytes ff and fe are not valid UTF-8, so this file is passed over for the lower-case one.
    // Both names must exist side by side, which takes a file system that tells case apart.
    dir.writeFile("bad/Makefile", "a: \xff\xfe\n");
    dir.writeFile("bad/makefile", "fallback: x\n");
    dir.writeFile("unreadable/Makefile", "\xff\n");
    dir.writeFile("unreadable/go.mod");
    auto info = ProjectInfo::read(dir.url("lower", true));
    ASSERT_TRUE(info);
    EXPECT_EQ(commands(*info), QStringList{"make low"});
    // The source reads Makefile even when the file found is makefile.
    EXPECT_EQ(info->scripts[0].source, QStringLiteral("Makefile"));
    info = ProjectInfo::read(dir.url("bad", true));
    ASSERT_TRUE(info);
    EXPECT_EQ(commands(*info), QStringList{"make fallback"});
    info = ProjectInfo::read(dir.url("unreadable", true));
    ASSERT_TRUE(info);
    // A Makefile that cannot be decoded does not count as a marker; go.mod is what keeps this
    // folder a project.
    EXPECT_EQ(info->kinds, QList<Kind>{Kind::go});
}

TEST(ProjectInfo, MakeTargets) {
    // Left out are names starting with a dot, patterns, variables, assignments, comments and
    // indented lines. One rule may name several targets, and the second all is not listed again.
    EXPECT_EQ(
        ProjectInfo::makeTargets(
            QStringLiteral("all: build\n.PHONY: all\n%.o: %.c\nCC := cc\n$(OUT): x\ninstall uninstall: all\n"
                           "\tcc -o x\n# note: x\n  indented: y\nX = a:b\nall: again\n"),
            20),
        (QStringList{"all", "install", "uninstall"}));
    QString many;
    for (int i = 0; i < 30; ++i)
        many += QStringLiteral("t%1: x\n").arg(i);
    const QStringList twenty = ProjectInfo::makeTargets(many, 20);
    EXPECT_EQ(twenty.size(), 20);
    EXPECT_EQ(twenty.last(), QStringLiteral("t19"));
    // The limit counts names, not lines: it cuts the first rule after b, and d is not reached.
    EXPECT_EQ(ProjectInfo::makeTargets(QStringLiteral("a b c: x\nd: y\n"), 2), (QStringList{"a", "b"}));
    // Carriage return and line feed end a line too.
    EXPECT_EQ(ProjectInfo::makeTargets(QStringLiteral("a: x\r\n\r\nb:\r\n"), 20), (QStringList{"a", "b"}));
}

TEST(ProjectInfo, ReadmeIsTheFirstMatchingNameInOrder) {
    TempDir dir;
    dir.writeFile("p/readme.txt");
    dir.writeFile("p/README.md");
    dir.writeFile("p/README.rst");
    // This makes the folder a project, so that there is a result to hold the readme.
    dir.makeFolder("p/.git");
    const auto info = ProjectInfo::read(dir.url("p", true));
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->readme);
    EXPECT_EQ(FileUrl::lastComponent(*info->readme), QStringLiteral("README.md"));
    EXPECT_EQ(FileUrl::path(*info->readme), dir.path("p/README.md"));
}

TEST(ProjectInfo, DetectWalksUpToTheLimit) {
    TempDir dir;
    dir.writeFile("home/proj/go.mod");
    dir.makeFolder("home/proj/a/b/c");
    dir.writeFile("home/Cargo.toml"); // the limit folder itself is never examined
    const QUrl start = dir.url("home/proj/a/b/c", true);
    const QUrl limit = dir.url("home", true);
    // The walk counts the starting folder: c, b and a use up three steps, and proj is the fourth.
    EXPECT_FALSE(ProjectInfo::detect(start, limit, 3));
    const auto found = ProjectInfo::detect(start, limit, 4);
    ASSERT_TRUE(found);
    EXPECT_EQ(FileUrl::path(found->root), dir.path("home/proj"));
    // This path reduces to the limit folder, which is not examined even as the starting point.
    EXPECT_FALSE(ProjectInfo::detect(dir.url("home/x/..", true), limit, 8));
    EXPECT_FALSE(ProjectInfo::detect(start, limit, 0));
    // Dots and a trailing slash are resolved before the walk; this is the same folder as start.
    EXPECT_TRUE(ProjectInfo::detect(dir.url("home/proj/a/./b/../b/c/", true), limit, 8));
}

TEST(GitInfo, RecentCommitsNewestFirst) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    const QUrl tree = FileUrl::fromPath(git.path(), true);
    EXPECT_TRUE(GitInfo::recentCommits(tree, 12).isEmpty()); // no commits yet
    for (int i = 0; i < 3; ++i) {
        git.write("f", QByteArray::number(i));
        git.add({"f"});
        // The blank line ends the subject, so the body must not appear in the result.
        const QByteArray message = QByteArray("Change ") + QByteArray::number(i) + "\n\nBody text";
        git.commit(message.constData(), i == 2 ? "Bob" : "Ada", 1700000000 + i * 60);
    }
    const auto commits = GitInfo::recentCommits(tree, 2);
    ASSERT_EQ(commits.size(), 2);
    EXPECT_EQ(commits[0].subject, QStringLiteral("Change 2"));
    EXPECT_EQ(commits[0].author, QStringLiteral("Bob"));
    // The third commit, with i = 2: 1700000000 + 2 * 60.
    EXPECT_EQ(commits[0].date, Date::fromUnix(1700000120.0));
    EXPECT_EQ(commits[1].subject, QStringLiteral("Change 1"));
    EXPECT_EQ(commits[0].hash.size(), 7);
    git_oid head{};
    GitFixture::check(git_reference_name_to_id(&head, git.repo(), "HEAD"));
    // The short hash has to be the start of the full id that HEAD points to, not just any seven
    // characters.
    EXPECT_TRUE(QString::fromLatin1(git_oid_tostr_s(&head)).startsWith(commits[0].hash));
    EXPECT_EQ(GitInfo::recentCommits(tree, 12).size(), 3);
    EXPECT_TRUE(GitInfo::recentCommits(tree, 0).isEmpty());
    EXPECT_TRUE(GitInfo::recentCommits(dir.url("nowhere", true), 5).isEmpty());
}

TEST(GitInfo, AheadBehindAgainstTheUpstream) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    const QUrl tree = FileUrl::fromPath(git.path(), true);
    git.write("f", "0");
    git.add({"f"});
    const git_oid base = git.commit("base");
    // Without an upstream there is no value, which differs from being level with it, 0 and 0.
    EXPECT_FALSE(GitInfo::aheadBehind(tree)); // no upstream

    // Setting the reference by hand stands for a fetch, so nothing contacts the remote. The
    // settings below tie main to it: the branch names its remote and refs/heads/main, and the
    // fetch rule maps that to refs/remotes/origin/main.
    git.setReference("refs/remotes/origin/main", base);
    git.setConfig("remote.origin.url", "/nowhere");
    git.setConfig("remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*");
    git.setConfig("branch.main.remote", "origin");
    git.setConfig("branch.main.merge", "refs/heads/main");
    EXPECT_EQ(GitInfo::aheadBehind(tree), (GitInfo::AheadBehind{0, 0}));

    git.write("f", "1");
    git.add({"f"});
    git.commit("local 1");
    git.write("f", "2");
    git.add({"f"});
    git.commit("local 2");
    // One commit on the upstream that HEAD lacks.
    git.setReference("refs/heads/side", base);
    git.write("g", "x");
    git.add({"g"});
    // Committed to side, so main and HEAD keep their two local commits.
    const git_oid remote = git.commit("remote", "Ada", 1700000500, "refs/heads/side");
    git.setReference("refs/remotes/origin/main", remote);
    // Both lines start at base: two commits only on main, one only on the upstream.
    EXPECT_EQ(GitInfo::aheadBehind(tree), (GitInfo::AheadBehind{2, 1}));

    GitFixture::check(git_repository_set_head_detached(git.repo(), &remote));
    // A detached HEAD is on no branch, so there is no upstream to compare with.
    EXPECT_FALSE(GitInfo::aheadBehind(tree));
}

// A FIFO or a link to a device in a marker file's place is never opened for
// reading: it would hang the reader or never end.
TEST(ProjectInfo, MarkerFilesThatAreNoRegularFilesAreNotRead) {
    TempDir dir;
    const QByteArray folder = dir.makeFolder("hostile");
    for (const char* name : {"package.json", "pyproject.toml"})
        ASSERT_EQ(::mkfifo((folder + '/' + name).constData(), 0600), 0);
    dir.makeSymlink("hostile/Makefile", "/dev/zero");
    dir.makeSymlink("hostile/makefile", "/dev/zero");

    // Runs on another thread so that a read that hangs becomes a failure after five seconds
    // instead of stopping the whole run.
    auto future = std::async(std::launch::async, [&] { return ProjectInfo::read(dir.url("hostile", true)); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        for (const char* name : {"package.json", "pyproject.toml"}) { // release the stuck reader
            // O_NONBLOCK keeps this open from waiting in turn: with no reader it fails at once. If
            // a reader is waiting, opening and closing the write end gives it an end of file.
            const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        // The future from std::async waits for its thread when destroyed, so the reader has to be
        // released before the test can leave.
        future.wait();
        FAIL() << "reading the markers hung";
    }
    const auto info = future.get();
    ASSERT_TRUE(info);
    // The FIFOs still count as markers by name, while the links to /dev/zero add no Make kind.
    EXPECT_EQ(info->kinds, (QList<Kind>{Kind::node, Kind::python}));
    EXPECT_TRUE(info->scripts.isEmpty());
}
