/*
 * Builds real repositories in temporary folders, changes them in known ways and compares what
 * GitStatus reads back with hand-written tables. Where /usr/bin/git can be run, several tests also
 * parse its short-format output into a second GitStatus, which has to compare equal to the first.
 * Order matters inside a test: index and commits are made first, the work tree is then changed,
 * and read comes last, because it is given just a URL and sees what is on disk. The lookups
 * stateOf and containsChanges are also checked on a status filled in by hand, which needs no
 * repository.
 */
#include "FileCore/GitInfo.h"
#include "FileCore/GitStatus.h"
#include "FileCore/ProjectInfo.h"
#include "GitFixture.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::GitFixture;
using kestrove::test::TempDir;
using State = GitStatus::State;

namespace {

QUrl rootUrl() {
    return FileUrl::fromPath("/r", true);
}

// The argument must not start with a slash: "build/x/y.o" becomes /r/build/x/y.o. Folders such as
// "src" also go through here without the flag that rootUrl passes, so the folder questions are
// asked with both forms of URL.
QUrl at(const char* relative) {
    return FileUrl::fromPath(QByteArray("/r/") + relative);
}

// What the two status columns of git's short format mean for one entry.
State stateOfColumns(char x, char y) {
    // The order of these tests decides the result, since one pair of columns can satisfy several
    // of them.
    if (x == '?' && y == '?') return State::untracked;
    if (x == '!' && y == '!') return State::ignored;
    // Unmerged entries carry a U in either column or are the pairs AA and DD. This has to come
    // before the tests for A and D below, or AA would count as added and DD as deleted.
    if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) return State::conflicted;
    // From here the index column wins over the work tree column: RM stays renamed and AM stays
    // added, although both files were edited again afterwards.
    if (x == 'R') return State::renamed;
    if (x == 'A') return State::added;
    // A deletion counts in either column, so a file staged and then removed from disk (MD) is
    // deleted, not staged.
    if (x == 'D' || y == 'D') return State::deleted;
    // Staged requires a clean work tree column. "M " is staged, while "MM" and " M" fall through
    // to modified, and so does " A", the pair git prints for an intent-to-add file.
    if (x == 'M' && y == ' ') return State::staged;
    return State::modified;
}

// Git's NUL-separated short format with a branch header, as the states and
// branch a read reports.
GitStatus fromShortFormat(const QByteArray& output, const QUrl& root) {
    GitStatus status;
    status.root = root;
    // Each entry ends with a NUL, so the split leaves an empty last piece, which the size test
    // below drops.
    const QList<QByteArray> pieces = output.split('\0');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray& piece = pieces[i];
        // The header reads "## main...origin/main" with an upstream, "## No commits yet on trunk"
        // before the first commit and "## HEAD (no branch)" when detached. These become "main",
        // "trunk" and "HEAD (no branch)". No entry can be mistaken for it, as # is not a status
        // column.
        if (piece.startsWith("## ")) {
            QString branch = QString::fromUtf8(piece.mid(3));
            branch.truncate(branch.indexOf(QLatin1String("...")) >= 0 ? branch.indexOf(QLatin1String("..."))
                                                                      : branch.size());
            status.branch = branch.remove(QStringLiteral("No commits yet on "));
            continue;
        }
        // Two columns, a space and at least one byte of path make four bytes the shortest entry.
        if (piece.size() < 4) continue;
        // Names are raw bytes that need not be UTF-8, so they go through the same decoding as the
        // expected keys in the tests, not through fromUtf8 like the branch.
        QString path = FileName::decode(piece.mid(3));
        if (path.endsWith(u'/')) path.chop(1);
        const State state = stateOfColumns(piece.at(0), piece.at(1));
        status.states.insert(path, state);
        // Walks up from the entry: "a/b/c.txt" marks "a/b", then "a". Stopping at slash > 0 leaves
        // the root out and keeps the next start position from becoming -1, which lastIndexOf would
        // take as the end of the string. Ignored entries leave their parents unmarked.
        if (state != State::ignored)
            for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/', slash - 1))
                status.dirtyFolders.insert(path.left(slash));
        // With -z the former path is a piece of its own. Left in place, "old.txt" would be read as
        // columns "ol" and path ".txt". Copies need their own test because a C in the index column
        // has no state here.
        if (state == State::renamed || piece.at(0) == 'C') ++i; // followed by the former path
    }
    return status;
}

// The status the git program reports for a working tree, when it is installed.
std::optional<GitStatus> statusFromGitProgram(const QUrl& tree) {
    // An empty result covers a missing program, a timeout and a failed run alike. Callers then
    // skip the comparison, so the hand-written expectations have to stand on their own.
    if (::access("/usr/bin/git", X_OK) != 0) return std::nullopt;
    QProcess git;
    // Starts out empty, so variables of the test run such as GIT_DIR cannot point git at another
    // repository. HOME is passed on, which means the user's own git settings still apply.
    QProcessEnvironment env;
    // Keeps status from taking the index lock to write back refreshed file times, so comparing
    // leaves the repository as it was.
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), qEnvironmentVariable("HOME"));
    git.setProcessEnvironment(env);
    // -z turns off the quoting of unusual names, which the parser doesn't undo. --ignored=matching
    // reports a folder that matches an ignore pattern as one entry instead of listing its files,
    // and --branch adds the header line.
    git.start(QStringLiteral("/usr/bin/git"),
              {QStringLiteral("-C"), QString::fromUtf8(FileUrl::path(tree)), QStringLiteral("status"),
               QStringLiteral("--porcelain=v1"), QStringLiteral("-z"), QStringLiteral("--ignored=matching"),
               QStringLiteral("--branch")});
    if (!git.waitForFinished(30000) || git.exitCode() != 0) return std::nullopt;
    return fromShortFormat(git.readAllStandardOutput(), tree);
}

} // namespace

TEST(GitStatus, StatesHaveTheirOneCharacterCodes) {
    const QString codes = QStringLiteral("MADR?!US");
    for (QChar c : codes) {
        const auto state = GitStatus::stateFromString(QString(c));
        // Has to be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(state) << c.toLatin1();
        // The enumerator's value is itself the code character, so changing a value breaks the
        // round trip.
        EXPECT_EQ(char16_t(*state), c.unicode());
    }
    // C is a letter git uses, but there is no state for it. Two letters are refused even when each
    // alone is valid.
    EXPECT_FALSE(GitStatus::stateFromString(QStringLiteral("C")));
    EXPECT_FALSE(GitStatus::stateFromString(QStringLiteral("MM")));
}

TEST(GitStatus, FoldersAndItemQuestions) {
    GitStatus status;
    status.root = rootUrl();
    // Keys are relative to the root and have no trailing slash. dirtyFolders is filled separately
    // because nothing derives it from the states here.
    status.states = {{"build", State::untracked},
                     {"node_modules", State::ignored},
                     {"src/app/main.c", State::modified},
                     {"docs/new file ü.md", State::untracked}};
    status.dirtyFolders = {"src", "src/app", "docs"};
    EXPECT_EQ(status.states.value(QStringLiteral("build")), State::untracked);
    // Not listed itself, so it takes the state of its listed ancestor "build". The file other.c
    // below gets none: "src/app" is a dirty folder, but being dirty passes no state down.
    EXPECT_EQ(status.stateOf(at("build/x/y.o")), State::untracked);
    EXPECT_EQ(status.stateOf(at("node_modules/pkg/index.js")), State::ignored);
    EXPECT_EQ(status.stateOf(at("src/app/main.c")), State::modified);
    EXPECT_EQ(status.stateOf(at("src/app/other.c")), std::nullopt);
    EXPECT_EQ(status.stateOf(at("docs/new file ü.md")), State::untracked);

    EXPECT_TRUE(status.containsChanges(at("src")));
    EXPECT_TRUE(status.containsChanges(FileUrl::fromPath("/r/src/app/", true)));
    // An untracked folder has a state of its own and is not a folder containing changes. The root
    // answers false too, although entries below it have changed.
    EXPECT_FALSE(status.containsChanges(at("build")));
    EXPECT_FALSE(status.containsChanges(at("node_modules")));
    EXPECT_FALSE(status.containsChanges(rootUrl()));

    EXPECT_EQ(status.stateOf(rootUrl()), std::nullopt);
    EXPECT_EQ(status.stateOf(FileUrl::fromPath("/other/src/app/main.c")), std::nullopt);
    // "/rx" begins with the same characters as "/r" but lies outside it, so comparing bare string
    // prefixes would wrongly find "build".
    EXPECT_EQ(status.stateOf(FileUrl::fromPath("/rx/build")), std::nullopt);
}

TEST(GitStatus, RepositoryRootIsTheNearestFolderWithDotGit) {
    TempDir dir;
    dir.makeFolder("repo/.git");
    dir.makeFolder("repo/a/b");
    dir.writeFile("repo/a/b/file.txt");
    // Linked work trees and submodules have a .git file in place of a folder. It marks a root by
    // being there: the path it names doesn't exist here.
    dir.writeFile("linked/.git", "gitdir: /elsewhere");
    dir.makeFolder("plain/sub");
    EXPECT_EQ(GitStatus::repositoryRoot(dir.url("repo/a/b/file.txt")), dir.url("repo", true));
    // The dots have to be resolved before walking up: repo/a/./b/.. is repo/a, whose parent holds
    // .git.
    EXPECT_EQ(GitStatus::repositoryRoot(dir.url("repo/a/./b/..", true)), dir.url("repo", true));
    EXPECT_EQ(GitStatus::repositoryRoot(dir.url("repo", true)), dir.url("repo", true));
    EXPECT_EQ(GitStatus::repositoryRoot(dir.url("linked", true)), dir.url("linked", true));
    EXPECT_EQ(GitStatus::repositoryRoot(dir.url("plain/sub", true)), std::nullopt);
    EXPECT_EQ(GitStatus::repositoryRoot(FileUrl::fromPath("/")), std::nullopt);
}

TEST(GitStatus, ReadReportsTheWorkingTree) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    // Committed below, so the file itself doesn't turn up among the expected states.
    git.write(".gitignore", "node_modules/\n*.log\n");
    git.write("keep.txt", "1\n");
    git.write("old.txt", "rename me\n");
    git.write("staged.txt", "1\n");
    git.write("gone.txt", "1\n");
    git.write("src/main.c", "int main;\n");
    git.add({".gitignore", "keep.txt", "old.txt", "staged.txt", "gone.txt", "src/main.c"});
    git.commit("first");

    git.write("src/main.c", "int main(void);\n"); // modified in the work tree
    git.write("staged.txt", "2\n");               // staged only
    git.add({"staged.txt"});
    ::unlink((git.path() + "/gone.txt").constData()); // deleted in the work tree
    ::rename((git.path() + "/old.txt").constData(), (git.path() + "/new.txt").constData());
    // The old name must leave the index as well. With old.txt gone and new.txt holding the same
    // content, the two pair up as one rename; otherwise they would be a deletion and an addition.
    git.unstage("old.txt");
    git.add({"new.txt"}); // staged rename
    git.write("added.txt", "new\n");
    git.add({"added.txt"});
    git.write("build/out.o", "x");       // untracked folder
    git.write("node_modules/x.js", "x"); // ignored folder
    git.write("debug.log", "x");         // ignored file
    git.write("caf\xe9.txt", "x");       // untracked, name not UTF-8

    const QUrl tree = FileUrl::fromPath(git.path(), true);
    const auto status = GitStatus::read(tree);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->root, tree);
    EXPECT_EQ(status->branch, QStringLiteral("main"));
    // The whole table is compared, so an extra entry fails as well: keep.txt is unchanged, old.txt
    // is absorbed by the rename, and build/out.o is covered by its folder.
    const QHash<QString, State> expected = {
        {"src/main.c", State::modified},
        {"staged.txt", State::staged},
        {"gone.txt", State::deleted},
        {"new.txt", State::renamed},
        {"added.txt", State::added},
        {"build", State::untracked},
        {"node_modules", State::ignored},
        {"debug.log", State::ignored},
        {FileName::decode(QByteArray("caf\xe9.txt")), State::untracked},
    };
    EXPECT_EQ(status->states, expected);
    // Among the entries, src/main.c alone lies below a folder. "build" and "node_modules" are
    // entries themselves and sit at the top level.
    EXPECT_EQ(status->dirtyFolders, QSet<QString>{"src"});
    EXPECT_EQ(status->stateOf(FileUrl::fromPath(git.path() + "/caf\xe9.txt")), State::untracked);
    EXPECT_EQ(status->stateOf(FileUrl::fromPath(git.path() + "/node_modules/x.js")), State::ignored);

    // The git program, where installed, reports the same.
    if (const auto fromGit = statusFromGitProgram(tree)) {
        EXPECT_EQ(*fromGit, *status);
    }
}

TEST(GitStatus, ReadReportsConflicts) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    git.write("c.txt", "base\n");
    git.add({"c.txt"});
    git.commit("base");
    git_index* index = nullptr;
    GitFixture::check(git_repository_index(&index, git.repo()));
    git_index_entry entry{};
    entry.mode = GIT_FILEMODE_BLOB;
    entry.path = "c.txt";
    const git_index_entry* existing = git_index_get_bypath(index, "c.txt", 0);
    ASSERT_TRUE(existing);
    // Copied before the removal below, because existing points into the index and is no longer
    // valid once its entry is gone.
    entry.id = existing->id;
    // All three sides name the same blob. What makes the conflict is the presence of the stages,
    // not a difference in content.
    git_index_entry ours = entry, theirs = entry, base = entry;
    GitFixture::check(git_index_remove_bypath(index, "c.txt"));
    GitFixture::check(git_index_conflict_add(index, &base, &ours, &theirs));
    // Until this, the conflict exists in memory alone, and read would still find the ordinary
    // entry on disk.
    GitFixture::check(git_index_write(index));
    git_index_free(index);
    const auto status = GitStatus::read(FileUrl::fromPath(git.path(), true));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->states.value(QStringLiteral("c.txt")), State::conflicted);
}

TEST(GitStatus, BranchOfUnbornAndDetachedHeads) {
    TempDir dir;
    GitFixture git(dir.path("repo"), "trunk");
    git.write("a", "1");
    const QUrl tree = FileUrl::fromPath(git.path(), true);
    auto status = GitStatus::read(tree);
    ASSERT_TRUE(status);
    // HEAD names a branch that has no commit yet, so the name has to come from HEAD itself. It
    // differs from the "main" of the other tests, which a fixed default would satisfy.
    EXPECT_EQ(status->branch, QStringLiteral("trunk"));
    EXPECT_EQ(status->states.value(QStringLiteral("a")), State::untracked);
    if (const auto fromGit = statusFromGitProgram(tree)) {
        EXPECT_EQ(*fromGit, *status);
    }

    git.add({"a"});
    const git_oid id = git.commit("one");
    GitFixture::check(git_repository_set_head_detached(git.repo(), &id));
    status = GitStatus::read(tree);
    ASSERT_TRUE(status);
    // The wording of git's own branch header, which keeps the two readings comparable.
    EXPECT_EQ(status->branch, QStringLiteral("HEAD (no branch)"));
    EXPECT_TRUE(status->states.isEmpty());
}

TEST(GitStatus, ReadOfAFolderOutsideAnyRepositoryIsNone) {
    TempDir dir;
    dir.makeFolder("plain");
    EXPECT_FALSE(GitStatus::read(dir.url("plain", true)));
    EXPECT_FALSE(GitStatus::read(dir.url("missing", true)));
}

// Showing a folder must never run a command that the repository's own
// settings name (fsmonitor, clean and smudge filters, long-running filters).
TEST(GitStatus, RepositorySettingsNeverRunCommands) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    // Lies beside the repository, not inside it, so creating it adds no untracked file to the
    // status.
    const QByteArray marker = dir.path("ran");
    const QByteArray touch = "touch '" + marker + "'";
    git.write(".gitattributes", "* filter=evil\n");
    git.write("tracked.txt", "one\n");
    git.add({".gitattributes", "tracked.txt"});
    git.commit("first");
    // Set after the commit, so the files are staged before any command is configured. The trailing
    // cat lets a filter still pass the content through.
    git.setConfig("core.fsmonitor", (touch + "; echo").constData());
    git.setConfig("filter.evil.clean", (touch + "; cat").constData());
    git.setConfig("filter.evil.smudge", (touch + "; cat").constData());
    git.setConfig("filter.evil.process", touch.constData());
    git.setConfig("core.hooksPath", dir.path("hooks").constData());
    git.write("tracked.txt", "two, longer\n"); // a change that a clean filter would be asked to look at
    git.write("untracked.txt", "x");
    // Same size and a fresh time: git has to hash the content to tell.
    git.write("tracked.txt", "two, longer\n");

    const QUrl tree = FileUrl::fromPath(git.path(), true);
    const auto status = GitStatus::read(tree);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->states.value(QStringLiteral("tracked.txt")), State::modified);
    (void)GitInfo::recentCommits(tree, 12);
    (void)GitInfo::aheadBehind(tree);
    (void)ProjectInfo::read(tree);
    // One marker serves all four reads above. The check has to come before git runs below, since
    // that run creates the same file.
    EXPECT_FALSE(test::exists(marker)) << "a command named by the repository ran";

    // The fixture is armed: the git program itself runs the configured command.
    if (::access("/usr/bin/git", X_OK) == 0) {
        (void)statusFromGitProgram(tree);
        EXPECT_TRUE(test::exists(marker));
    }
}

// Where libgit2 and git's own short format (with ignored entries) could part:
// folders that hold nothing to show, ignored files inside untracked folders,
// files removed from the index only, and intent-to-add files.
TEST(GitStatus, ReadAgreesWithGitOnFoldersAndIndexOnlyChanges) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    git.write(".gitignore", "*.o\n");
    git.write("kept.txt", "1\n");
    git.write("uncached.txt", "1\n");
    git.add({".gitignore", "kept.txt", "uncached.txt"});
    git.commit("first");

    // Git records files, not folders, so neither of these may appear in the states.
    dir.makeFolder("repo/empty");
    dir.makeFolder("repo/nested/empty");
    // The folder is reported as untracked as a whole, yet b.o inside it still needs an ignored
    // entry, or it would inherit untracked from the folder.
    git.write("untracked/a.txt", "x");
    git.write("untracked/b.o", "x");
    // The pattern matches the file and not its folder, so the entry is the file's path.
    git.write("onlyignored/c.o", "x");
    git.unstage("uncached.txt"); // git rm --cached
    git.write("intended.txt", "x");
    git_index* index = nullptr;
    GitFixture::check(git_repository_index(&index, git.repo()));
    git_index_entry entry{};
    entry.mode = GIT_FILEMODE_BLOB;
    entry.path = "intended.txt";
    GitFixture::check(git_blob_create_from_buffer(&entry.id, git.repo(), "", 0)); // as git add -N does
    // Tells git that the path is known but its content is not staged yet. Without the flag this
    // would be an ordinary added file with an empty blob.
    entry.flags_extended = GIT_INDEX_ENTRY_INTENT_TO_ADD;
    GitFixture::check(git_index_add(index, &entry));
    GitFixture::check(git_index_write(index));
    git_index_free(index);

    const QUrl tree = FileUrl::fromPath(git.path(), true);
    const auto status = GitStatus::read(tree);
    ASSERT_TRUE(status);
    const QHash<QString, State> expected = {
        {"untracked", State::untracked},     {"untracked/b.o", State::ignored},
        {"onlyignored/c.o", State::ignored}, {"uncached.txt", State::untracked},
        {"intended.txt", State::modified},
    };
    EXPECT_EQ(status->states, expected);
    EXPECT_EQ(status->stateOf(FileUrl::fromPath(git.path() + "/untracked/b.o")), State::ignored);
    EXPECT_EQ(status->stateOf(FileUrl::fromPath(git.path() + "/untracked/a.txt")), State::untracked);
    EXPECT_FALSE(status->stateOf(FileUrl::fromPath(git.path() + "/empty")));
    if (const auto fromGit = statusFromGitProgram(tree)) {
        EXPECT_EQ(*fromGit, *status);
    }
}

TEST(GitStatus, ReadingStopsWhenCancelled) {
    TempDir dir;
    GitFixture git(dir.path("repo"));
    git.write("a.txt", "x");
    // Set before the call, so read meets it at once. The same tree reads fine after the flag is
    // cleared, which shows that the empty result came from cancelling.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(GitStatus::read(FileUrl::fromPath(git.path(), true), &cancel));
    cancel = false;
    EXPECT_TRUE(GitStatus::read(FileUrl::fromPath(git.path(), true), &cancel));
}

// Another file system mounted inside a working tree (a disk under a home
// folder kept in Git) is neither searched for a repository above it nor walked.
TEST(GitStatus, StopsAtFileSystemBoundaries) {
    TempDir dir;
    {
        // The fixture's block ends before the fork, so it is destroyed once, in the parent.
        GitFixture git(dir.path("repo"));
        git.write("a.txt", "x");
    }
    dir.makeFolder("repo/disk");
    const QByteArray disk = dir.path("repo/disk");
    // In a child with its own mount table, so nothing stays mounted.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs neither the destructors it shares
    // with the parent nor the remaining tests. A failed expectation here would be lost with the
    // process, hence the exit code.
    if (child == 0) {
        // The order counts: a mount table of its own first, then private propagation so that the
        // new mount doesn't spread back to the parent, then the mount. Code 77 lies outside the 0
        // to 7 the checks can produce.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kestrove-test", disk.constData(), "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        // Gives a walk into the disk something to report, as an empty folder would have no state
        // anyway.
        if (FILE* f = ::fopen((disk + "/inside.txt").constData(), "w")) ::fclose(f);
        const QUrl tree = FileUrl::fromPath(dir.path("repo"), true);
        const auto status = GitStatus::read(tree);
        // One bit per check, so several failures fit in one code: 6 means that the disk was walked
        // and a root was found across it.
        int failures = 0;
        if (!status || status->states.value(QStringLiteral("a.txt")) != State::untracked) failures |= 1;
        if (status && (status->states.contains(QStringLiteral("disk")) ||
                       status->stateOf(FileUrl::fromPath(disk + "/inside.txt"))))
            failures |= 2;
        if (GitStatus::repositoryRoot(FileUrl::fromPath(disk + "/inside.txt"))) failures |= 4;
        ::_exit(failures);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    // Fails when a signal ended the child, in which case the exit status below would mean nothing.
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == 77) GTEST_SKIP() << "no permission to mount a file system here";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0)
        << "1: tree not read, 2: other file system walked, 4: root found across";
}

TEST(GitStatus, AHeadThatCannotBeReadGivesNone) {
    TempDir dir;
    {
        GitFixture git(dir.path("repo"));
        git.write("a.txt", "x");
        git.add({"a.txt"});
        git.commit("first");
    }
    // The branch names a commit the repository doesn't hold.
    dir.writeFile("repo/.git/refs/heads/main", "1111111111111111111111111111111111111111\n");
    // An unborn branch has no ref and still gets a status. Here the ref exists but its commit
    // can't be loaded, so there is nothing to compare the index with and no status is returned.
    EXPECT_FALSE(GitStatus::read(dir.url("repo", true)));
}
