/*
 * Checks PrivilegedOperation from two sides: the argument lists and error texts it produces, and
 * what the built helper does to real files when it receives those lists. The fixture points two
 * static settings, the helper path and the launcher, at test values before a test and clears them
 * afterwards, and a test may replace either one midway. Operations mostly run through outcome(),
 * which turns a thrown OperationError into its text, so an empty string stands for success. Tests
 * about arguments or about reading a launch result install a Fake launcher; tests about files keep
 * the direct one, so the helper has just the rights of the test process. Checks that need root, a
 * second file system or file attributes skip or return early where these are absent.
 */
#include "FileOps/Transfer/AdminOperations.h"
#include "platform/ChildProcess.h"
#include "platform/DirectoryReader.h"
#include "platform/FileFlags.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "PkexecRunner.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Launch = PrivilegedOperation::Launch;

namespace {

// Runs the helper directly, as the test's own user, in place of pkexec.
Launch runDirectly(const QByteArray& helper, const QList<QByteArray>& arguments,
                   const PrivilegedOperation::Cancelled& cancelled) {
    const ChildProcess::Outcome o = ChildProcess::run(helper, arguments, cancelled);
    // The values fill Launch in order: started, exit status, error output, canceled. Elsewhere in
    // the tests a Launch written with three values leaves the canceled flag at its default.
    return {o.started, o.exitStatus, o.errorOutput, o.canceled};
}

class AdminOperations : public ::testing::Test {
protected:
    void SetUp() override {
        PrivilegedOperation::setHelperPathForTesting(KESTROVE_ADMIN_HELPER_BUILT);
        PrivilegedOperation::setLauncherForTesting(&runDirectly);
    }
    // Empty values undo whatever the test set last. Several tests install a launcher that holds a
    // reference to one of their local variables, and that variable is gone by the time this runs,
    // so the launcher must not stay installed for the next test.
    void TearDown() override {
        PrivilegedOperation::setLauncherForTesting({});
        PrivilegedOperation::setHelperPathForTesting({});
    }

    // Runs the operation; the error's description, or empty on success.
    static QString outcome(const PrivilegedOperation& op) {
        // The caller builds the operation before this try begins, so only errors thrown by run()
        // become text. An error thrown while building the operation, or one of another type, would
        // escape and fail the test.
        try {
            op.run();
            return {};
        } catch (const OperationError& e) {
            return e.description();
        }
    }
};

// Stands in for a launch: it gives back a prepared answer, counts how often it was asked and keeps
// the arguments of the latest call, overwriting those before.
struct Fake {
    Launch answer;
    int calls = 0;
    QList<QByteArray> arguments;
};

// The launcher holds the Fake by reference. A test can therefore change the answer after
// installing it, but the Fake must outlive each operation run through it.
void useFake(Fake& fake) {
    PrivilegedOperation::setLauncherForTesting(
        [&fake](const QByteArray&, const QList<QByteArray>& args, const PrivilegedOperation::Cancelled&) {
            ++fake.calls;
            fake.arguments = args;
            return fake.answer;
        });
}

// Uses lstat, so a link would report its own mode and not that of the item it points to. If lstat
// fails, the zeroed struct yields 0, which matches none of the modes expected here.
mode_t modeOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
    // file's 0100640 becomes 0640.
    return st.st_mode & 07777;
}

} // namespace

// Compares lists from commands() without launching anything. A path is one list element, so the
// space in "/tmp/a b" needs no quoting on its way to the helper.
TEST_F(AdminOperations, CommandsAreArgumentListsForTheHelper) {
    const QByteArray helper = PrivilegedOperation::helperPath();
    const QUrl spaced = FileUrl::fromPath("/tmp/a b");
    // The mode is given in decimal to show that the helper receives octal digits: 493 is 7*64 +
    // 5*8 + 5, so the argument must read "755".
    EXPECT_EQ(PrivilegedOperation::setMode(spaced, 493, true).commands(),
              (QList<QList<QByteArray>>{{helper, "chmod", "-R", "755", "/tmp/a b"}}));
    EXPECT_EQ(PrivilegedOperation::setOwner(spaced, QStringLiteral("ann"), QStringLiteral("staff"), false)
                  .commands(),
              (QList<QList<QByteArray>>{{helper, "chown", "ann:staff", "/tmp/a b"}}));
    // Without a group the owner stands alone, with no colon after it; with one, as above, the two
    // are joined as "ann:staff".
    EXPECT_EQ(PrivilegedOperation::setOwner(spaced, QStringLiteral("ann"), std::nullopt, true).commands(),
              (QList<QList<QByteArray>>{{helper, "chown", "-R", "ann", "/tmp/a b"}}));
    EXPECT_EQ(PrivilegedOperation::setLocked(spaced, false).commands(),
              (QList<QList<QByteArray>>{{helper, "unlock", "/tmp/a b"}}));
    // The byte 0xff is not valid UTF-8. File names are plain bytes, so it has to reach the helper
    // unchanged rather than be replaced during a conversion to text.
    EXPECT_EQ(PrivilegedOperation::rename(FileUrl::fromPath("/x/old \xff"), QStringLiteral("new")).commands(),
              (QList<QList<QByteArray>>{{helper, "rename", "/x/old \xff", "new"}}));
    // Whose Trash it is the helper learns from pkexec, not from its arguments.
    EXPECT_EQ(PrivilegedOperation::trash(spaced).commands(),
              (QList<QList<QByteArray>>{{helper, "trash", "/tmp/a b"}}));

    // The target of a copy is the folder that receives the item, while the target of a mode change
    // is the item itself.
    EXPECT_EQ(PrivilegedOperation::copy(FileUrl::fromPath("/a"), FileUrl::fromPath("/d", true)).target(),
              FileUrl::fromPath("/d", true));
    EXPECT_EQ(PrivilegedOperation::setMode(FileUrl::fromPath("/a"), 0644, false).target(),
              FileUrl::fromPath("/a"));
}

TEST_F(AdminOperations, QuotingHandsTheShellEveryTextUnchanged) {
    const QList<QByteArray> texts{"it's",       "say \"hi\" \\ $HOME `id` ;|&", "'",
                                  QByteArray(), "\xc3\xa9t\xc3\xa9 '' end",     "not UTF-8: \xff\xfe"};
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' is added
    // and a new quote is opened: 'it' then \' then 's'.
    EXPECT_EQ(PrivilegedOperation::quote(QByteArray("it's")), QByteArray("'it'\\''s'"));
    for (const QByteArray& text : texts) {
        TempDir dir;
        const QByteArray out = dir.path("out");
        // printf %s adds no newline and leaves backslashes in its argument alone, so the file must
        // hold exactly the bytes of the text. The output path goes through quote() as well.
        const QByteArray line =
            "printf %s " + PrivilegedOperation::quote(text) + " > " + PrivilegedOperation::quote(out);
        const ChildProcess::Outcome o = ChildProcess::run("/bin/sh", {"-c", line});
        ASSERT_EQ(o.exitStatus, 0) << line.constData();
        EXPECT_EQ(test::readFile(out), text);
    }
}

TEST_F(AdminOperations, ChecksNamesAndProtectedPlacesBeforeRunningAnything) {
    Fake fake;
    // The answer is a success, so a check that wrongly let an operation through would show up both
    // as an empty outcome and as a counted call.
    fake.answer = {true, 0, {}};
    useFake(fake);
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    const QUrl somewhere = FileUrl::fromPath("/tmp/x", true);
    const QString homeRefusal = QStringLiteral("Your home folder can't be removed.");
    EXPECT_EQ(outcome(PrivilegedOperation::rename(FileUrl::fromPath("/tmp/a"), QStringLiteral("a/b"))),
              QStringLiteral("A name can't contain \u201C/\u201D."));
    EXPECT_EQ(outcome(PrivilegedOperation::move(home, somewhere)), homeRefusal);
    EXPECT_EQ(outcome(PrivilegedOperation::trash(home)), homeRefusal);
    EXPECT_EQ(outcome(PrivilegedOperation::rename(home, QStringLiteral("other"))), homeRefusal);
    // The four refusals above must all come from run() itself, before it reaches the launcher.
    EXPECT_EQ(fake.calls, 0);
    // Copying the home folder leaves it where it is, so the refusal for removing it doesn't apply
    // and the count goes from 0 to 1.
    EXPECT_EQ(outcome(PrivilegedOperation::copy(home, somewhere)), QString());
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.arguments.first(), "copy");
}

TEST_F(AdminOperations, FailuresToStartRefusalsAndHelperErrorsAreErrorsNotSuccess) {
    Fake fake;
    useFake(fake);
    // One operation serves all cases: run() can be repeated on it, and just the launcher's answer
    // changes between runs.
    const auto op = PrivilegedOperation::makeFolder(FileUrl::fromPath("/tmp/x"));
    struct Case {
        Launch launch;
        QString text;
    };
    // Statuses 126 and 127 are pkexec's own, for a dismissed prompt and for missing authorization,
    // so its raw text is replaced by a plain sentence. Status 1 is the helper's failure, and the
    // last line of its output is shown: "first\nPermission denied\n" gives "Permission denied",
    // and no output gives a general sentence. The first and last cases both carry -1; the started
    // flag tells a helper that never ran from one that stopped without an exit status.
    const QList<Case> cases{
        {{false, -1, {}}, QStringLiteral("The administrator helper couldn't be started.")},
        {{true, 126, "Error executing command as another user: Request dismissed\n"},
         QStringLiteral("The request for administrator rights was canceled.")},
        {{true, 127, "Error executing command as another user: Not authorized\n"},
         QStringLiteral(
             "Administrator rights weren't granted: the password was not accepted or no authentication "
             "agent answered.")},
        {{true, 1, "first\nPermission denied\n"}, QStringLiteral("Permission denied")},
        {{true, 1, {}}, QStringLiteral("The operation couldn't be completed.")},
        {{true, -1, {}}, QStringLiteral("The administrator helper stopped unexpectedly.")},
    };
    for (const Case& c : cases) {
        fake.answer = c.launch;
        EXPECT_EQ(outcome(op), c.text);
    }
}

TEST_F(AdminOperations, HelperCopiesAndMovesWithoutEverReplacing) {
    TempDir dir;
    const QByteArray source = dir.writeFile("src/report.txt", "report");
    ::chmod(source.constData(), 0640);
    dir.writeFile("src/tree/inner.txt", "inner");
    // The link's text is relative, so a copy of the link in dest/tree leads to the inner.txt
    // copied beside it and not back to the source.
    dir.makeSymlink("src/tree/link", "inner.txt");
    dir.makeFolder("dest");
    dir.writeFile("taken/report.txt", "keep me");

    EXPECT_EQ(outcome(PrivilegedOperation::copy(dir.url("src/report.txt"), dir.url("dest", true))),
              QString());
    EXPECT_EQ(test::readFile(dir.path("dest/report.txt")), "report");
    EXPECT_EQ(modeOf(dir.path("dest/report.txt")), 0640u);
    EXPECT_EQ(outcome(PrivilegedOperation::copy(dir.url("src/tree", true), dir.url("dest", true))),
              QString());
    EXPECT_EQ(test::readFile(dir.path("dest/tree/link")), "inner");

    const QString taken =
        QStringLiteral("The name \u201Creport.txt\u201D is already taken. Please choose a different name.");
    // The same name is tried with a copy and then a move. Afterwards the file in the way must keep
    // its content and the source must still exist, so a refused move may not have removed it.
    EXPECT_EQ(outcome(PrivilegedOperation::copy(dir.url("src/report.txt"), dir.url("taken", true))), taken);
    EXPECT_EQ(outcome(PrivilegedOperation::move(dir.url("src/report.txt"), dir.url("taken", true))), taken);
    EXPECT_EQ(test::readFile(dir.path("taken/report.txt")), "keep me");
    EXPECT_TRUE(test::exists(source));
    // The destination lies inside the folder being copied, so a plain recursive copy would keep
    // meeting its own output.
    EXPECT_EQ(outcome(PrivilegedOperation::copy(dir.url("src", true), dir.url("src/tree", true))),
              QStringLiteral("\u201Csrc\u201D can't be copied into itself."));
    EXPECT_EQ(outcome(PrivilegedOperation::move(dir.url("missing"), dir.url("dest", true))),
              OperationError::messageFor(ENOENT));

    // A missing destination folder has to be an error. Passed straight to a system rename,
    // "taken/inner" would become the file's new name instead of the folder to put it in. The same
    // move succeeds once the folder exists.
    EXPECT_EQ(outcome(PrivilegedOperation::move(dir.url("src/report.txt"), dir.url("taken/inner", true))),
              OperationError::messageFor(ENOENT)); // no such destination folder
    dir.makeFolder("taken/inner");
    EXPECT_EQ(outcome(PrivilegedOperation::move(dir.url("src/report.txt"), dir.url("taken/inner", true))),
              QString());
    EXPECT_FALSE(test::exists(source));
    EXPECT_EQ(test::readFile(dir.path("taken/inner/report.txt")), "report");

    // "tree" is taken by the folder copied into dest earlier in this test, so this step depends on
    // that copy. The refused rename leaves report.txt in place for the next one.
    EXPECT_EQ(outcome(PrivilegedOperation::rename(dir.url("dest/report.txt"), QStringLiteral("tree"))),
              QStringLiteral("The name \u201Ctree\u201D is already taken. Please choose a different name."));
    EXPECT_EQ(outcome(PrivilegedOperation::rename(dir.url("dest/report.txt"), QStringLiteral("final.txt"))),
              QString());
    EXPECT_EQ(test::readFile(dir.path("dest/final.txt")), "report");
    // The second call for the same folder must fail with EEXIST: an existing folder is not
    // reported as newly made.
    EXPECT_EQ(outcome(PrivilegedOperation::makeFolder(dir.url("dest/new", true))), QString());
    EXPECT_EQ(outcome(PrivilegedOperation::makeFolder(dir.url("dest/new", true))),
              OperationError::messageFor(EEXIST));
    // Nothing is left behind under a partial name.
    for (const QByteArray& folder : {dir.path("taken"), dir.path("src/tree"), dir.path("dest")}) {
        // One Entry is reused for the whole folder. The name is turned into a QByteArray from its
        // pointer and length, so the check doesn't rely on a terminating zero.
        DirectoryReader reader(folder);
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            EXPECT_FALSE(
                QByteArray(entry.name.data(), qsizetype(entry.name.size())).startsWith(".kestrove-partial-"));
    }
}

TEST_F(AdminOperations, HelperMovesAcrossFileSystemsByCopying) {
    // A system rename can't cross file systems (it fails with EXDEV), so this move has to copy the
    // tree and then remove the source. Both halves are checked below: the source is gone and the
    // content has arrived.
    const test::OtherVolumeDir otherVolume;
    if (!otherVolume.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    const QByteArray& other = otherVolume.path();
    TempDir dir;
    dir.writeFile("far/a.txt", "a");
    EXPECT_EQ(outcome(PrivilegedOperation::move(dir.url("far", true), FileUrl::fromPath(other, true))),
              QString());
    EXPECT_FALSE(test::exists(dir.path("far")));
    EXPECT_EQ(test::readFile(other + "/far/a.txt"), "a");
}

TEST_F(AdminOperations, HelperTrashesIntoTheAskingUsersTrashAndGivesTheItemToThem) {
    // The helper finds the user's Trash through pkexec's PKEXEC_UID and the
    // password database: that needs a user whose home is a test folder.
    TempDir dir;
    // Declared before the launcher that refers to it, and alive until the test body ends.
    const test::PkexecRunner pkexec(dir.path());
    PrivilegedOperation::setLauncherForTesting([&pkexec](const QByteArray& helper,
                                                         const QList<QByteArray>& args,
                                                         const PrivilegedOperation::Cancelled&) {
        const test::PkexecRunner::Run run = pkexec.run(helper, args);
        // A runner that isn't available is passed on as a launch that never started, with -1 in
        // place of a status.
        return Launch{run.available, run.available ? run.status : -1, run.errorOutput};
    });
    // A harmless mkdir finds out whether the runner works here at all. Calling it directly lets
    // the test skip, where an operation would just report an error.
    if (!pkexec.run(PrivilegedOperation::helperPath(), {"mkdir", dir.path("probe")}).available)
        GTEST_SKIP() << "needs root and mount namespaces";

    const QByteArray tree = dir.writeFile("theirs/folder/x.txt", "x");
    EXPECT_EQ(outcome(PrivilegedOperation::trash(dir.url("theirs/folder", true))), QString());
    EXPECT_FALSE(test::exists(dir.path("theirs/folder")));
    const QByteArray trash = pkexec.home() + "/.local/share/Trash";
    EXPECT_EQ(test::readFile(trash + "/files/folder/x.txt"), "x");
    // The record holds the original path percent-encoded. The slash is excluded from the encoding,
    // so the separators stay readable as a path.
    EXPECT_TRUE(test::readFile(trash + "/info/folder.trashinfo")
                    .contains("Path=" + dir.path("theirs/folder").toPercentEncoding("/")));
    // The list includes the folders made on the way to the Trash, not just the item. The helper
    // works as root here, so anything it made and didn't hand over would belong to root and be
    // closed to changes by the user.
    for (const QByteArray& made : {pkexec.home() + "/.local", pkexec.home() + "/.local/share", trash,
                                   trash + "/files", trash + "/info", trash + "/files/folder",
                                   trash + "/files/folder/x.txt", trash + "/info/folder.trashinfo"}) {
        struct stat st {};
        // A failed lstat would leave the owner at 0, so the test stops here instead of comparing a
        // value that was never read.
        ASSERT_EQ(::lstat(made.constData(), &st), 0) << made.constData();
        EXPECT_EQ(st.st_uid, test::PkexecRunner::uid) << made.constData();
    }
}

TEST_F(AdminOperations, HelperChangesModeOwnerAndLockWithoutFollowingLinksInside) {
    TempDir dir;
    const QByteArray outside = dir.writeFile("outside.txt", "o");
    ::chmod(outside.constData(), 0644);
    dir.writeFile("tree/a.txt", "a");
    dir.makeSymlink("tree/link", outside);

    // The recursive change gives files and folders the same mode. The link in the tree leads to
    // outside.txt, so its unchanged 0644 shows that the walk didn't pass through the link.
    EXPECT_EQ(outcome(PrivilegedOperation::setMode(dir.url("tree", true), 0700, true)), QString());
    EXPECT_EQ(modeOf(dir.path("tree")), 0700u);
    EXPECT_EQ(modeOf(dir.path("tree/a.txt")), 0700u);
    EXPECT_EQ(modeOf(outside), 0644u);

    // Giving items to another user needs root. This returns rather than skips, so the mode checks
    // above still count as a passed test.
    if (!test::runningAsRoot()) return;
    EXPECT_EQ(outcome(PrivilegedOperation::setOwner(dir.url("tree", true), QStringLiteral("nobody"),
                                                    QStringLiteral("nogroup"), true)),
              QString());
    struct stat st {};
    ::lstat(dir.path("tree/a.txt").constData(), &st);
    EXPECT_EQ(st.st_uid, test::nobodyUid);
    EXPECT_EQ(st.st_gid, test::nogroupGid);
    ::lstat(outside.constData(), &st);
    // The test made outside.txt as root. Had the recursive change followed the link, the owner
    // would now be nobody.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(outcome(PrivilegedOperation::setOwner(
                  dir.url("tree", true), QStringLiteral("no-such-user-here"), std::nullopt, false)),
              QStringLiteral("There is no user named \u201Cno-such-user-here\u201D."));

    // Clearing a flag that isn't set changes nothing, so this serves as a probe: a nonzero result
    // means attributes can't be used on this file system.
    if (FileFlags::setImmutable(dir.path("tree/a.txt"), false) != 0) return; // no attributes here
    EXPECT_EQ(outcome(PrivilegedOperation::setLocked(dir.url("tree/a.txt"), true)), QString());
    EXPECT_EQ(FileFlags::isImmutable(dir.path("tree/a.txt")), 1);
    // Unlocking is part of the check and also needed for cleanup, since an immutable file can't be
    // deleted, not even by root.
    EXPECT_EQ(outcome(PrivilegedOperation::setLocked(dir.url("tree/a.txt"), false)), QString());
    EXPECT_EQ(FileFlags::isImmutable(dir.path("tree/a.txt")), 0);

    // Without administrator rights the helper's own failure comes through.
    ::chmod(dir.path().constData(), 0755);
    // The folder was just opened to others so that nobody can reach outside.txt; a closed folder
    // would give EACCES instead. The file belongs to root, so changing its mode must fail with
    // EPERM. The callback returns 0 for that message, 2 if the helper couldn't be run at all,
    // which skips, and 1 for any other result.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const QString text = outcome(PrivilegedOperation::setMode(FileUrl::fromPath(outside), 0600, false));
        if (text == OperationError::messageFor(EPERM)) return 0;
        return text == QStringLiteral("The administrator helper couldn't be started.") ||
                       text == QStringLiteral("The administrator helper program is missing.")
                   ? 2
                   : 1;
    });
    if (status == 2) GTEST_SKIP() << "an unprivileged user can't run programs here";
    EXPECT_EQ(status, 0);
    // The failed attempt to set 0600 must have left the mode alone.
    EXPECT_EQ(modeOf(outside), 0644u);
}

TEST_F(AdminOperations, HelperRejectsBadArgumentListsWithItsOwnStatus) {
    const QByteArray helper = PrivilegedOperation::helperPath();
    // In turn: no verb, a relative path, digits that aren't octal, an unknown option, an unknown
    // verb, the root folder as the item to move, and surplus arguments. They go straight to the
    // helper, past the checks that PrivilegedOperation makes itself.
    const QList<QList<QByteArray>> bad{{},
                                       {"copy", "relative", "/tmp"},
                                       {"chmod", "999", "/tmp/x"},
                                       {"chmod", "-x", "755", "/tmp/x"},
                                       {"format", "/"},
                                       {"move", "/", "/tmp"},
                                       // Whose Trash it is never comes from the arguments.
                                       {"trash", "/tmp/kestrove-none", "/tmp/other-Trash", "0", "0"}};
    for (const QList<QByteArray>& args : bad) {
        const ChildProcess::Outcome o = ChildProcess::run(helper, args);
        // Status 2 is kept for bad arguments, so it can be told from 1 for a failed operation and
        // 3 for a canceled one.
        EXPECT_EQ(o.exitStatus, 2) << args.join(' ').constData();
    }
}

TEST_F(AdminOperations, TheHelperIsLookedForWhereItIsInstalledNeverInTheBuildFolder) {
    // Clears the path set by the fixture, so that helperPath() falls back to its ordinary lookup.
    // Setting it again at the end shows that the override wins over that lookup.
    PrivilegedOperation::setHelperPathForTesting({});
    const QByteArray path = PrivilegedOperation::helperPath();
    EXPECT_NE(path, QByteArray(KESTROVE_ADMIN_HELPER_BUILT));
    EXPECT_TRUE(path.endsWith("/kestrove/kestrove-admin-helper")) << path.constData();
    PrivilegedOperation::setHelperPathForTesting(KESTROVE_ADMIN_HELPER_BUILT);
    EXPECT_EQ(PrivilegedOperation::helperPath(), QByteArray(KESTROVE_ADMIN_HELPER_BUILT));
}

// An install under another prefix than the one built for finds its own
// helper from where the program is.
TEST_F(AdminOperations, TheHelperIsFoundFromTheProgramInAnyPrefix) {
    TempDir dir;
    const QByteArray inPrefix = dir.writeFile("usr/libexec/kestrove/kestrove-admin-helper", "#!/bin/sh\n");
    const QByteArray beside = dir.writeFile("build/bin/kestrove-admin-helper", "#!/bin/sh\n");
    // The helpers are scripts that need the execute permission to count as programs. The one
    // written under "plain" below doesn't get it.
    for (const QByteArray& helper : {inPrefix, beside})
        ASSERT_EQ(::chmod(helper.constData(), 0755), 0);
    dir.writeFile("plain/libexec/kestrove/kestrove-admin-helper", "not a program");
    // The program's path alone decides: for usr/bin/kestrove the helper is found in
    // usr/libexec/kestrove, and for build/bin/kestrove right beside it. No program file has to
    // exist at that path.
    EXPECT_EQ(PrivilegedOperation::helperFor(dir.path("usr/bin/kestrove")), inPrefix);
    EXPECT_EQ(PrivilegedOperation::helperFor(dir.path("build/bin/kestrove")), beside);
    // Not a program there: where this build installs it.
    const QByteArray installed = PrivilegedOperation::helperFor(dir.path("plain/bin/kestrove"));
    // The candidate under "plain" is passed over, so the result must lie outside the test folder
    // altogether.
    EXPECT_FALSE(installed.startsWith(dir.path())) << installed.constData();
    EXPECT_TRUE(installed.endsWith("/libexec/kestrove/kestrove-admin-helper")) << installed.constData();
}

TEST_F(AdminOperations, ACanceledOperationStopsTheHelperAndIsNeverReportedAsDone) {
    TempDir dir;
    // 200 files of 4096 bytes give the helper enough separate steps that a copy stopped early
    // differs visibly from a finished one.
    for (int i = 0; i < 200; ++i)
        dir.writeFile("big/file-" + QByteArray::number(i), QByteArray(4096, 'x'));
    dir.makeFolder("dest");
    try {
        // The callback reports a cancellation from the first time it is asked. The line after this
        // one is reached only if run() returns normally, which would mean the copy was taken as
        // done.
        PrivilegedOperation::copy(dir.url("big", true), dir.url("dest", true)).run([] { return true; });
        ADD_FAILURE() << "a canceled copy was reported as done";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.errorNumber(), ECANCELED);
        EXPECT_EQ(e.description(), QStringLiteral("The operation was canceled."));
    }
    // The folder must be completely empty, so neither finished files nor a partly copied one may
    // remain.
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});

    // The helper's own word for having stopped is a cancellation too.
    Fake fake;
    // Here no callback is passed and the canceled flag isn't set, so the cancellation can be
    // recognized only from what the helper returned: status 3 and its text.
    fake.answer = {true, 3, "The operation was canceled.\n"};
    useFake(fake);
    try {
        PrivilegedOperation::makeFolder(dir.url("x", true)).run();
        ADD_FAILURE() << "a stopped helper was reported as done";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.errorNumber(), ECANCELED);
    }
}

TEST_F(AdminOperations, TheHelperIsGivenTheRealPlacesTheLinksOfAPathLeadTo) {
    // The helper follows no link: what it gets, and the password prompt
    // shows, is where the items really are. A link at the end is the item.
    TempDir dir;
    dir.writeFile("real/report.txt", "r");
    dir.makeFolder("real/dest");
    // "via" is a link to the folder "real", while "real/shortcut" is a link to a file. The first
    // has to be resolved in a path; the second, as the last part of a path, has to stay.
    dir.makeSymlink("via", dir.path("real"));
    dir.makeSymlink("real/shortcut", "report.txt");
    Fake fake;
    fake.answer = {true, 0, {}};
    useFake(fake);
    // The expected paths start from the temporary folder's path as given, so they match only if
    // that path has no links in it.
    const QByteArray real = dir.path("real");
    struct Case {
        PrivilegedOperation op;
        QList<QByteArray> arguments;
    };
    // Links are resolved in the folders leading to an item, not in its last part: via/shortcut
    // becomes real/shortcut, not real/report.txt. The new folder doesn't exist yet, so for via/new
    // there is just the parent to resolve.
    const QList<Case> cases{
        {PrivilegedOperation::copy(dir.url("via/report.txt"), dir.url("via/dest", true)),
         {"copy", real + "/report.txt", real + "/dest"}},
        {PrivilegedOperation::move(dir.url("via/report.txt"), dir.url("via/dest", true)),
         {"move", real + "/report.txt", real + "/dest"}},
        {PrivilegedOperation::trash(dir.url("via/shortcut")), {"trash", real + "/shortcut"}},
        {PrivilegedOperation::rename(dir.url("via/report.txt"), QStringLiteral("new.txt")),
         {"rename", real + "/report.txt", "new.txt"}},
        {PrivilegedOperation::setMode(dir.url("via/report.txt"), 0600, false),
         {"chmod", "600", real + "/report.txt"}},
        {PrivilegedOperation::setOwner(dir.url("via/dest", true), QStringLiteral("nobody"), std::nullopt,
                                       true),
         {"chown", "-R", "nobody", real + "/dest"}},
        {PrivilegedOperation::setLocked(dir.url("via/report.txt"), true), {"lock", real + "/report.txt"}},
        {PrivilegedOperation::makeFolder(dir.url("via/new", true)), {"mkdir", real + "/new"}},
    };
    // The Fake answers with success and touches no file, so the same report.txt serves the copy,
    // move and rename cases, and is still there for the real copy below.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.op), QString()) << c.arguments.first().constData();
        EXPECT_EQ(fake.arguments, c.arguments);
    }

    // So an item reached through the user's own link is still copied.
    PrivilegedOperation::setLauncherForTesting(&runDirectly);
    EXPECT_EQ(outcome(PrivilegedOperation::copy(dir.url("via/report.txt"), dir.url("via/dest", true))),
              QString());
    EXPECT_EQ(test::readFile(real + "/dest/report.txt"), "r");
}

TEST_F(AdminOperations, EveryHelperVerbHasAnAdministratorActionOfItsOwn) {
    // pkexec picks an action by the installed helper's path and its first
    // argument; a verb without one would fall back to the generic "run a
    // program as root" prompt.
    PrivilegedOperation::setHelperPathForTesting({});
    // The policy file names the installed helper, so the comparison needs this path and not the
    // one the fixture sets.
    const QByteArray installed = PrivilegedOperation::helperPath();
    QFile file(QStringLiteral(KESTROVE_ADMIN_POLICY_BUILT));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << KESTROVE_ADMIN_POLICY_BUILT;
    struct Action {
        QString id, path, verb, message;
        QStringList defaults;
    };
    QList<Action> actions;
    QXmlStreamReader xml(&file);
    QString annotation;
    while (!xml.atEnd()) {
        // Just the start of an element matters here; its text is fetched on demand by
        // readElementText(), which also moves the reader to the element's end.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("action")) {
            // Opens a new entry, and the elements that follow fill in the last one. This relies on
            // an action's details being nested inside it.
            actions.append({xml.attributes().value(QLatin1String("id")).toString(), {}, {}, {}, {}});
        } else if (actions.isEmpty()) {
            // Elements ahead of the first action have no entry to go into, and last() may not be
            // called on an empty list.
            continue;
        } else if (name == QLatin1String("annotate")) {
            // The key has to be read before the text: readElementText() moves the reader on, and
            // the attributes belong to the start element it leaves behind.
            annotation = xml.attributes().value(QLatin1String("key")).toString();
            const QString value = xml.readElementText();
            if (annotation == QLatin1String("org.freedesktop.policykit.exec.path"))
                actions.last().path = value;
            if (annotation == QLatin1String("org.freedesktop.policykit.exec.argv1"))
                actions.last().verb = value;
        } else if (name == QLatin1String("message")) {
            actions.last().message = xml.readElementText();
        } else if (name.startsWith(QLatin1String("allow_"))) {
            actions.last().defaults.append(xml.readElementText());
        }
    }
    // The loop also ends when the reader meets malformed XML, so reaching the end doesn't prove
    // that the whole policy was read.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();

    const QUrl item = FileUrl::fromPath("/tmp/item");
    const QUrl folder = FileUrl::fromPath("/tmp/folder", true);
    // Locking and unlocking are both listed because they are the same call with a different flag
    // yet reach the helper as two verbs.
    const QList<PrivilegedOperation> operations{
        PrivilegedOperation::copy(item, folder),
        PrivilegedOperation::move(item, folder),
        PrivilegedOperation::trash(item),
        PrivilegedOperation::makeFolder(folder),
        PrivilegedOperation::rename(item, QStringLiteral("x")),
        PrivilegedOperation::setMode(item, 0644, false),
        PrivilegedOperation::setOwner(item, QStringLiteral("nobody"), std::nullopt, false),
        PrivilegedOperation::setLocked(item, true),
        PrivilegedOperation::setLocked(item, false),
    };
    for (const PrivilegedOperation& op : operations) {
        // Element 0 of a command is the helper's path and element 1 the verb, which is the
        // argument pkexec compares with argv1.
        const QString verb = QString::fromUtf8(op.commands().first().value(1));
        QList<Action> matching;
        for (const Action& a : actions)
            if (a.verb == verb && a.path == QString::fromUtf8(installed)) matching.append(a);
        // Exactly one action may match both the path and the verb: none would bring up the generic
        // prompt, and two would leave it open which one applies.
        ASSERT_EQ(matching.size(), 1) << verb.toStdString();
        const Action& a = matching.first();
        EXPECT_EQ(a.id, QStringLiteral("app.kestrove.Kestrove.admin.") + verb);
        // The three values cover any, inactive and active sessions. Plain auth_admin asks for an
        // administrator's password each time, while auth_admin_keep would remember the answer for
        // a while.
        EXPECT_EQ(a.defaults, (QStringList{QStringLiteral("auth_admin"), QStringLiteral("auth_admin"),
                                           QStringLiteral("auth_admin")}))
            << verb.toStdString();
        // The prompt shows the helper's arguments: the paths it will act on.
        EXPECT_TRUE(a.message.contains(QStringLiteral("$(command_line)"))) << a.message.toStdString();
    }
}
