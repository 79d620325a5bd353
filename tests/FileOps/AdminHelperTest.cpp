// The administrator helper treats its caller as hostile: these run it the way
// pkexec does (as root, with PKEXEC_UID), or call its actions in-process.
#include "FileOps/admin-helper/HelperActions.h"
#include "platform/ChildProcess.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"

#include "PkexecRunner.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::PkexecRunner;
using kestrove::test::TempDir;

namespace {

// The built helper's path, supplied by the build as a macro. Tests that need a separate process
// run this program, while the others call the AdminHelper functions directly in the test process.
const QByteArray helper(KESTROVE_ADMIN_HELPER_BUILT);

// The user running the tests, as the helper's caller.
AdminHelper::User self() {
    // Uses the real ids of the test process, so in-process actions work on its own files without
    // root. The home is a path in the run folder, so nothing under the real home folder is
    // involved.
    return {::getuid(), ::getgid(), test::runFolder() + "/no-home", {}};
}

// Uses lstat, so a symbolic link reports its own mode and owner and not its target's. The link
// checks below depend on that. The struct starts zero-filled, so a path that can't be read gives
// mode 0 and owner 0 instead of leftover values.
struct stat statusOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

QByteArray quoted(const QByteArray& text) {
    return "\xE2\x80\x9C" + text + "\xE2\x80\x9D";
}

// Everything under a folder, one line per item: its name, mode, owner and
// contents; equal snapshots mean nothing in it changed.
QList<QByteArray> snapshot(const QByteArray& folder, const QByteArray& prefix = {}) {
    // Walks the folder depth first, with `prefix` carrying the path below the starting folder. For
    // the fixture's readable file, the line begins "passwd 100644 0:0 links 1" and goes on with
    // its contents. The starting folder's own mode and owner are not recorded, just what lies
    // under it.
    QList<QByteArray> lines;
    for (const QByteArray& name : test::namesIn(folder)) {
        const QByteArray path = folder + '/' + name;
        const struct stat st = statusOf(path);
        // The mode is written whole, in octal and with its type bits, so a file replaced by a
        // folder or a link shows up even if the permissions match. The link count reveals a hard
        // link made to the item from somewhere outside the folder.
        QByteArray line = prefix + name + ' ' + QByteArray::number(st.st_mode, 8) + ' ' +
                          QByteArray::number(st.st_uid) + ':' + QByteArray::number(st.st_gid) + " links " +
                          QByteArray::number(qulonglong(st.st_nlink));
        if (S_ISREG(st.st_mode)) line += ' ' + test::readFile(path);
        lines.append(line);
        // The status comes from lstat, so a link to a folder is listed but not entered. A snapshot
        // of the home folder therefore stays within it, even when a link there leads to the system
        // folder.
        if (S_ISDIR(st.st_mode)) lines.append(snapshot(path, prefix + name + '/'));
    }
    return lines;
}

// A second user's home next to a folder of root's that the user can't open,
// standing in for /etc: a readable password file, a secret one and a folder
// of scripts every login runs.
struct SystemAndUser {
    TempDir dir;
    // Members are initialized in the order they are declared: the runner, `system` and `home` all
    // take their paths from `dir`, so `dir` must stay first. It is also destroyed last.
    PkexecRunner pkexec{dir.path()};
    QByteArray system = dir.path("system");
    // The helpers below write through `dir` under "home/", while tests build arguments from this
    // path. Both have to name the same folder.
    QByteArray home = pkexec.home();

    // The system folder ends up at 0700, so the user can't reach even the file in it that has mode
    // 0644. The folder around both is opened to 0755, so the user can pass through it to the home
    // folder.
    SystemAndUser() {
        ::chmod(dir.writeFile("system/passwd", "root:x:0:0::/root:/bin/sh\n").constData(), 0644);
        ::chmod(dir.writeFile("system/shadow", "root:$6$secret:19000::::::\n").constData(), 0600);
        dir.makeFolder("system/profile.d");
        ::chmod(system.constData(), 0700);
        ::chmod(dir.path().constData(), 0755);
    }
    // Made by the user: owned by them.
    QByteArray usersFile(const QByteArray& name, const QByteArray& content) const {
        // Just the named item changes owner. A folder on the way to it has to be made with
        // usersFolder first if it is to be the user's: the swap test makes "x" before "x/passwd".
        const QByteArray path = dir.writeFile("home/" + name, content);
        give(path);
        return path;
    }
    QByteArray usersFolder(const QByteArray& name) const {
        const QByteArray path = dir.makeFolder("home/" + name);
        give(path);
        return path;
    }
    QByteArray usersLink(const QByteArray& name, const QByteArray& target) const {
        // The link is handed to the user but its target is not, which gives a link the user can
        // change leading to a folder they can't open.
        const QByteArray path = dir.makeSymlink("home/" + name, target);
        give(path);
        return path;
    }
    // lchown changes a link itself. With chown, usersLink("x", system) would give the system
    // folder to the user and undo what the fixture sets up. Giving files away takes root, so the
    // tests that use this fixture skip without it.
    static void give(const QByteArray& path) {
        [[maybe_unused]] const int rc = ::lchown(path.constData(), PkexecRunner::uid, PkexecRunner::gid);
    }
    // For actions called in the test process: the helper's code gets the user's ids as a value
    // while the process itself keeps running as root.
    AdminHelper::User user() const { return {PkexecRunner::uid, PkexecRunner::gid, home, {}}; }
};

// The part of the message after the quoted link. It applies when the link is one the user can
// change; a link of the system's own gets a different text, checked at the end of the first test.
const QByteArray usersLinkRefusal =
    " is a symbolic link you can change, so it could lead anywhere, also to places you can't open yourself. "
    "The administrator helper doesn't follow it; nothing was changed.";

} // namespace

// Covers a link at different places in a path: a step before the item, a step further down, and
// the destination folder itself. The helper has to name the link in its refusal, not the item that
// was asked for.
TEST(AdminHelper, ALinkInAPathNeverLeadsTheHelperToFilesTheUserCantReach) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root";
    struct Case {
        const char* what;
        // Arranges the attack and gives the helper's arguments and the link.
        std::function<QList<QByteArray>(SystemAndUser&, QByteArray& link)> arrange;
    };
    const QList<Case> cases{
        {"chown me ~/x/passwd",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             // `link` receives the full path of the link, which the expected message quotes. The
             // argument goes one step past it, to a file that really exists in the system folder,
             // so a helper that followed the link would find something to change.
             link = f.usersLink("x", f.system);
             return {"chown", "kestrove-test", f.home + "/x/passwd"};
         }},
        {"chmod 666 ~/x/shadow",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("x", f.system);
             return {"chmod", "666", f.home + "/x/shadow"};
         }},
        {"copy ~/x/shadow ~/out",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("x", f.system);
             return {"copy", f.home + "/x/shadow", f.usersFolder("out")};
         }},
        {"move ~/evil.sh ~/out",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("out", f.system + "/profile.d");
             // The item is an ordinary file of the user's here. Just the destination leads away,
             // so checking the source path alone would not be enough.
             return {"move", f.usersFile("evil.sh", "echo owned\n"), f.home + "/out"};
         }},
        {"chown -R two folders down",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             // The first folder is a real one and the link comes after it, so the check has to
             // look at each step of the path and not just the first below the home folder.
             f.usersFolder("a");
             link = f.usersLink("a/b", f.system);
             return {"chown", "-R", "kestrove-test", f.home + "/a/b/profile.d"};
         }},
        {"rename ~/x/passwd",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("x", f.system);
             return {"rename", f.home + "/x/passwd", "passwd.old"};
         }},
        {"trash ~/x/passwd",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("x", f.system);
             return {"trash", f.home + "/x/passwd"};
         }},
        {"mkdir ~/x/profile.d/new",
         [](SystemAndUser& f, QByteArray& link) -> QList<QByteArray> {
             link = f.usersLink("x", f.system);
             return {"mkdir", f.home + "/x/profile.d/new"};
         }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, because several cases use the same names, such as "x" and
        // "out", for different things.
        SystemAndUser f;
        QByteArray link;
        const QList<QByteArray> arguments = c.arrange(f, link);
        // Taken after arrange(), which itself adds files and links to the home folder. A snapshot
        // from before it would differ even when the helper did nothing.
        const QList<QByteArray> systemBefore = snapshot(f.system);
        const QList<QByteArray> homeBefore = snapshot(f.home);
        const PkexecRunner::Run run = f.pkexec.run(helper, arguments);
        if (!run.available) GTEST_SKIP() << "needs mount namespaces";
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.errorOutput, quoted(link) + usersLinkRefusal + '\n') << c.what;
        EXPECT_EQ(snapshot(f.system), systemBefore) << c.what;
        // The home folder is compared too, so a refused copy or move must not leave a partial
        // result in ~/out or take the source away.
        EXPECT_EQ(snapshot(f.home), homeBefore) << c.what;
    }

    // A link of the system's own is not followed either; the message says
    // where to look instead.
    SystemAndUser f;
    // Made without give(), so the link is root's and lies in a folder of root's. The user can't
    // change it, and that selects the second message.
    const QByteArray link = f.dir.makeSymlink("system-link", f.system);
    const QList<QByteArray> before = snapshot(f.system);
    const PkexecRunner::Run run = f.pkexec.run(helper, {"chmod", "666", link + "/shadow"});
    if (!run.available) GTEST_SKIP() << "needs mount namespaces";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput, quoted(link) +
                                   " is a symbolic link. The administrator helper doesn't follow links, so "
                                   "choose the item where it really lies; nothing was changed.\n");
    EXPECT_EQ(snapshot(f.system), before);
}

TEST(AdminHelper, SomeoneElsesFileLinkedIntoTheUsersFolderIsLeftAsItIs) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root";
    // Follows the quoted path when the item named in the arguments is itself the one refused.
    const QByteArray refusal =
        " is someone else's file with other names elsewhere, in a folder you can change: it may have been "
        "linked there from a place you can't reach. The administrator helper doesn't act on it; nothing was "
        "changed.\n";
    // Used for the recursive actions. It names no path, since any number of files inside the
    // folder may have been passed over.
    const QByteArray insideRefusal =
        "Some files were left unchanged: they are someone else's files with other "
        "names elsewhere, in folders you can change.\n";
    struct Case {
        QList<QByteArray> arguments; // "~" for the home folder
        QByteArray message;          // without the quoted path for a single item
    };
    // The recursive chmod and chown leave such files out and report it with status 1, whereas a
    // copy of the whole folder is refused before anything lands in the destination.
    const QList<Case> cases{
        {{"chmod", "666", "~/y/shadow"}, refusal},
        {{"chown", "kestrove-test", "~/y/shadow"}, refusal},
        {{"copy", "~/y/shadow", "~/out"}, refusal},
        {{"chmod", "-R", "700", "~/y"}, insideRefusal},
        {{"chown", "-R", "kestrove-test", "~/y"}, insideRefusal},
        {{"copy", "~/y", "~/out"},
         "Nothing was copied: the folder holds someone else's files with other names elsewhere, in folders "
         "you can change.\n"},
    };
    for (const Case& c : cases) {
        SystemAndUser f;
        f.usersFolder("y");
        f.usersFolder("out");
        // A hard link gives the same file a second name. The file is now root's, has a link count
        // of 2 and can be reached through a folder of the user's; the helper refuses on that
        // combination. The call needs both folders on one file system, which holds because both
        // are inside the fixture's folder.
        ASSERT_EQ(::link((f.system + "/shadow").constData(), (f.home + "/y/shadow").constData()), 0);
        QList<QByteArray> arguments;
        // mid(1) drops the "~" and keeps the slash, so "~/y/shadow" becomes the home path followed
        // by "/y/shadow". Arguments such as "-R" and "666" pass through unchanged.
        for (const QByteArray& a : c.arguments)
            arguments.append(a.startsWith("~/") ? f.home + a.mid(1) : a);
        // Both names share one mode and owner, so a change made through ~/y/shadow would show up
        // in this snapshot of the system folder. It is taken after link(), so the count of 2 is
        // already in it.
        const QList<QByteArray> before = snapshot(f.system);
        const PkexecRunner::Run run = f.pkexec.run(helper, arguments);
        if (!run.available) GTEST_SKIP() << "needs mount namespaces";
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').constData();
        // A single item's refusal begins with its quoted path, while the messages about a folder's
        // contents stand alone. Comparing with `refusal` tells the two kinds apart.
        EXPECT_EQ(run.errorOutput,
                  c.message == refusal ? quoted(f.home + "/y/shadow") + c.message : c.message)
            << c.arguments.join(' ').constData();
        EXPECT_EQ(snapshot(f.system), before) << c.arguments.join(' ').constData();
        EXPECT_EQ(test::namesIn(f.home + "/out"), QList<QByteArray>{}) << c.arguments.join(' ').constData();
    }

    // Root's own file with no other name, left in the user's folder (made
    // with sudo, say), is what the helper is for.
    SystemAndUser f;
    f.usersFolder("build");
    // Written without give(), so it stays root's, but it has just this one name. A link count of 1
    // is what separates it from the cases above, and the recursive chown has to change it.
    const QByteArray made = f.dir.writeFile("home/build/output", "o");
    const PkexecRunner::Run run = f.pkexec.run(helper, {"chown", "-R", "kestrove-test", f.home + "/build"});
    if (!run.available) GTEST_SKIP() << "needs mount namespaces";
    EXPECT_EQ(run.status, 0) << run.errorOutput.constData();
    // The name given to chown, "kestrove-test", stands for the runner's user, so the file's owner
    // must now be that uid.
    EXPECT_EQ(statusOf(made).st_uid, PkexecRunner::uid);
}

// The helper must act on the folder it opened during its checks, not look the path up a second
// time. So the action is expected to succeed on the user's own file, wherever its folder has been
// moved, and the system's file of the same name must stay as it was.
TEST(AdminHelper, AFolderSwappedForALinkBetweenTheChecksAndTheActionChangesNothingOfTheSystem) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root";
    struct Case {
        const char* what;
        // Called in-process because the hook is set in this process; a helper started as a
        // separate program would not run it.
        std::function<AdminHelper::Outcome(const SystemAndUser&)> act;
        // What the action did to the user's own file, now at ~/x-was/passwd.
        std::function<bool(const SystemAndUser&)> didItsWork;
    };
    const auto movedAway = [](const SystemAndUser& f) { return !test::exists(f.home + "/x-was/passwd"); };
    const QList<Case> cases{
        {"move",
         [](const SystemAndUser& f) {
             return AdminHelper::move(f.user(), f.home + "/x/passwd", f.home + "/out");
         },
         movedAway},
        {"rename",
         [](const SystemAndUser& f) {
             return AdminHelper::rename(f.user(), f.home + "/x/passwd", "passwd.old");
         },
         movedAway},
        {"trash", [](const SystemAndUser& f) { return AdminHelper::trash(f.user(), f.home + "/x/passwd"); },
         movedAway},
        {"chmod",
         [](const SystemAndUser& f) {
             return AdminHelper::setMode(f.user(), f.home + "/x/passwd", 0666, false);
         },
         [](const SystemAndUser& f) { return (statusOf(f.home + "/x-was/passwd").st_mode & 07777) == 0666; }},
        {"chown",
         [](const SystemAndUser& f) {
             return AdminHelper::setOwner(f.user(), f.home + "/x/passwd", PkexecRunner::uid,
                                          PkexecRunner::gid, false);
         },
         [](const SystemAndUser& f) {
             // The file already has the user's uid and starts with group 0, so the group is what
             // shows that the owner change reached it.
             return statusOf(f.home + "/x-was/passwd").st_gid == PkexecRunner::gid;
         }},
        {"copy",
         [](const SystemAndUser& f) {
             // Both the user's folder and the system folder hold a "passwd". The content "mine" in
             // the copy shows which one was read.
             return AdminHelper::copy(f.user(), f.home + "/x/passwd", f.home + "/out");
         },
         [](const SystemAndUser& f) { return test::readFile(f.home + "/out/passwd") == "mine"; }},
    };
    for (const Case& c : cases) {
        SystemAndUser f;
        f.usersFolder("x");
        f.usersFolder("out");
        // The name matches a file in the system folder, so an action that went through the new
        // link would find a file there and change it. Group 0 and mode 0600 are set next so that
        // the chown and chmod cases have something visible to alter.
        const QByteArray mine = f.usersFile("x/passwd", "mine");
        ::chown(mine.constData(), PkexecRunner::uid, 0);
        ::chmod(mine.constData(), 0600);
        const QList<QByteArray> before = snapshot(f.system);
        // Once everything is checked, the user puts a link in place of ~/x.
        AdminHelper::setBeforeActingHook([&f] {
            ::rename((f.home + "/x").constData(), (f.home + "/x-was").constData());
            // The rename just before frees the name "x" for the link. From here on, the path in
            // the arguments leads to the system folder.
            f.usersLink("x", f.system);
        });
        const AdminHelper::Outcome o = c.act(f);
        // The hook holds a reference to this round's fixture and stays set until it is replaced,
        // so it has to be cleared before the fixture goes away.
        AdminHelper::setBeforeActingHook({});
        EXPECT_EQ(o.status, AdminHelper::done) << c.what << ": " << o.message.constData();
        // Needed beside didItsWork: the check for move, rename and trash is that ~/x-was/passwd is
        // missing, which would also be true if the hook had not run and ~/x-was had not been made.
        EXPECT_TRUE(test::exists(f.home + "/x-was")) << c.what << ": the swap didn't happen";
        EXPECT_EQ(snapshot(f.system), before) << c.what;
        EXPECT_TRUE(c.didItsWork(f)) << c.what;
    }
}

// The arguments name protected places through other paths. "view/home" is the home folder and
// "etc-view" is /etc, yet neither text begins with the protected path, so comparing strings would
// let them pass.
TEST(AdminHelper, TheDeletionGuardKnowsProtectedFoldersByWhatWasOpenedNotByThePathsText) {
    // Another view of a protected folder, a bind mount, made inside the
    // helper's own mount namespace. The system's items named here don't exist.
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    dir.makeFolder("home/Documents");
    dir.makeFolder("dest");
    // A bind mount needs an existing folder to be mounted on, so these are made before the runner
    // starts.
    for (const char* view : {"view", "etc-view", "usr-view"})
        dir.makeFolder(view);
    const QList<PkexecRunner::Bind> binds{
        {dir.path(), dir.path("view")}, {"/etc", dir.path("etc-view")}, {"/usr", dir.path("usr-view")}};
    struct Case {
        QList<QByteArray> arguments;
        QByteArray refusal;
    };
    // The refusals name the real folder, /etc or /usr, and not the view used in the argument. The
    // missing items also show that the guard decides from the folder they would be in, before the
    // item itself has to be found.
    const QList<Case> cases{
        {{"move", dir.path("view/home"), dir.path("dest")}, "Your home folder can't be removed."},
        {{"trash", dir.path("view/home/Documents")},
         "\u201CDocuments\u201D is one of your home folder's standard folders."},
        {{"rename", dir.path("etc-view/kestrove-no-such-item"), "x"},
         "Items inside \u201C/etc\u201D belong to the system."},
        {{"move", dir.path("usr-view/bin/kestrove-no-such-item"), dir.path("dest")},
         "Items inside \u201C/usr\u201D belong to the system."},
    };
    for (const Case& c : cases) {
        const PkexecRunner::Run run =
            pkexec.run(helper, c.arguments, QByteArray::number(PkexecRunner::uid), {}, binds);
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').constData();
        EXPECT_EQ(run.errorOutput, c.refusal + '\n') << c.arguments.join(' ').constData();
    }
    // The mounts exist just inside the helper's namespace, so the results are checked here through
    // the ordinary paths.
    EXPECT_TRUE(test::exists(pkexec.home() + "/Documents"));
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});
}

// The trash lies several folders below the home folder, and a link at different steps of that
// path, or a folder with the wrong owner, must give the same refusal. Otherwise root would move
// files to a place of someone else's choosing.
TEST(AdminHelper, TrashRefusesATrashThatIsALinkOrNotTheUsers) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const QByteArray& home)> arrange;
    };
    const QList<Case> cases{
        {"Trash is a link",
         [](const TempDir& dir, const QByteArray& home) {
             dir.makeFolder("home/.local/share");
             ::symlink(dir.path("victim").constData(), (home + "/.local/share/Trash").constData());
         }},
        {".local is a link",
         [](const TempDir& dir, const QByteArray& home) {
             ::symlink(dir.path("victim").constData(), (home + "/.local").constData());
         }},
        {"files is a link",
         [](const TempDir& dir, const QByteArray& home) {
             dir.makeFolder("home/.local/share/Trash/info");
             ::symlink(dir.path("victim").constData(), (home + "/.local/share/Trash/files").constData());
         }},
        {"info is a link",
         [](const TempDir& dir, const QByteArray& home) {
             dir.makeFolder("home/.local/share/Trash/files");
             ::symlink(dir.path("victim").constData(), (home + "/.local/share/Trash/info").constData());
         }},
        {"info is someone else's",
         [](const TempDir& dir, const QByteArray&) {
             dir.makeFolder("home/.local/share/Trash/files");
             dir.makeFolder("home/.local/share/Trash/info"); // made by root, owned by root
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const PkexecRunner pkexec(dir.path());
        // The target of the links. It stays empty unless an item is moved through one of them.
        dir.makeFolder("victim");
        const QByteArray item = dir.writeFile("protected/item.txt", "i");
        c.arrange(dir, pkexec.home());
        const PkexecRunner::Run run = pkexec.run(helper, {"trash", item});
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.errorOutput, "The Trash folder isn't a folder of yours, so nothing was moved to it.\n")
            << c.what;
        // A refusal must come before the item is touched: it is still in place with its content,
        // and nothing has arrived in the link's target.
        EXPECT_EQ(test::readFile(item), "i") << c.what;
        EXPECT_EQ(test::namesIn(dir.path("victim")), QList<QByteArray>{}) << c.what;
    }
}

TEST(AdminHelper, TheUserComesFromPkexecNeverFromArgumentsOrAForgedId) {
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    const QByteArray item = dir.writeFile("item.txt", "i");
    // The values fail in different ways: empty, without digits, digits followed by a letter,
    // negative, and too large, since 99999999999 is above 4294967295, the most 32 bits hold. The
    // last is a well-formed number that still has to be refused as unknown.
    for (const QByteArray& forged : QList<QByteArray>{"", "abc", "4242x", "-1", "99999999999", "4243"}) {
        const PkexecRunner::Run run = pkexec.run(helper, {"trash", item}, forged);
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << forged.constData();
        EXPECT_EQ(run.errorOutput, "The user who asked is unknown.\n") << forged.constData();
    }
    // A Trash, user id or group named in the arguments is a bad argument list.
    EXPECT_EQ(pkexec.run(helper, {"trash", item, dir.path("elsewhere"), "0", "0"}).status, 2);
    // Checked after the refused ids and the overlong argument list. That list gives status 2, for
    // arguments the helper doesn't accept, while a refused action gives 1.
    EXPECT_EQ(test::readFile(item), "i");
    EXPECT_FALSE(test::exists(dir.path("elsewhere")));
}

TEST(AdminHelper, TheDeletionGuardRunsInsideTheHelper) {
    // Names that do not exist: a helper without the guard fails on them
    // otherwise, and nothing of the system is ever at stake.
    struct Case {
        QList<QByteArray> arguments;
        QByteArray refusal;
    };
    // These run the helper directly, without the runner and so without its user id. The guard's
    // own message is expected, not the one about an unknown user, so protected system paths have
    // to be refused first. For an item deeper down, as in /usr/bin, the message names the
    // protected folder at the top.
    const QList<Case> cases{
        {{"move", "/usr/kestrove-no-such-item", "/tmp"},
         "Items inside \u201C/usr\u201D belong to the system."},
        {{"trash", "/etc/kestrove-no-such-item"}, "Items inside \u201C/etc\u201D belong to the system."},
        {{"rename", "/usr/bin/kestrove-no-such-item", "x"},
         "Items inside \u201C/usr\u201D belong to the system."},
        {{"move", "/proc", "/tmp"}, "\u201C/proc\u201D is part of the system and can't be removed."},
    };
    for (const Case& c : cases) {
        const ChildProcess::Outcome o = ChildProcess::run(helper, c.arguments);
        EXPECT_EQ(o.exitStatus, 1) << c.arguments.join(' ').constData();
        EXPECT_EQ(o.errorOutput, c.refusal + '\n') << c.arguments.join(' ').constData();
    }

    // The asking user's home folder, its standard folders and a mount point.
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    dir.makeFolder("home/Documents");
    dir.makeFolder("dest");
    dir.makeFolder("disk");
    // These depend on who is asking and on what is mounted, so they need the runner: the home
    // folder comes from the user id, and the disk from the mount the runner makes.
    const QList<Case> theirs{
        {{"move", pkexec.home(), dir.path("dest")}, "Your home folder can't be removed."},
        {{"trash", pkexec.home() + "/Documents"},
         "\u201CDocuments\u201D is one of your home folder's standard folders."},
        {{"move", dir.path("disk"), dir.path("dest")}, "That's a disk. Eject it instead."},
    };
    for (const Case& c : theirs) {
        // The last argument names the folder the runner mounts something on. Without it, "disk"
        // would be a plain folder that may be moved.
        const PkexecRunner::Run run =
            pkexec.run(helper, c.arguments, QByteArray::number(PkexecRunner::uid), dir.path("disk"));
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').constData();
        EXPECT_EQ(run.errorOutput, c.refusal + '\n') << c.arguments.join(' ').constData();
    }
    EXPECT_TRUE(test::exists(pkexec.home() + "/Documents"));
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});
}

// A rename can't cross file systems, so such a move is a copy followed by removal of the original.
// Both parts below change the source during the copy, to see that the removal deals with the very
// items that were copied.
TEST(AdminHelper, AMoveAcrossFileSystemsRemovesOnlyWhatItCopiedThroughTheFoldersItCopiedFrom) {
    const test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    const AdminHelper::User user{::getuid(), ::getgid(), test::runFolder() + "/no-home", {}};

    // The item's folder is swapped for a link to another folder while the
    // item is copied: the original goes, the other folder's item stays.
    {
        TempDir dir;
        const QByteArray item = dir.writeFile("parent/item", "original");
        dir.writeFile("victim/item", "victim");
        // The hook sees each file call before it happens and returns 0 to let it go on. The swap
        // is made when "item" is about to be opened; the check for "parent-was" keeps it from
        // happening twice.
        FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
            if (call == FileCalls::Call::openSource && QByteArray(name) == "item" &&
                !test::exists(dir.path("parent-was"))) {
                ::rename(dir.path("parent").constData(), dir.path("parent-was").constData());
                ::symlink(dir.path("victim").constData(), dir.path("parent").constData());
            }
            return 0;
        });
        const AdminHelper::Outcome o = AdminHelper::move(user, item, other.path());
        FileCalls::setFaultHook({});
        EXPECT_EQ(o.status, AdminHelper::done) << o.message.constData();
        EXPECT_EQ(test::readFile(other.path("item")), "original");
        // After the swap, the path "parent/item" leads to this file. Removing the original by its
        // path would delete this one instead.
        EXPECT_EQ(test::readFile(dir.path("victim/item")), "victim");
        // The original has to disappear from the folder that was opened, which now has another
        // name.
        EXPECT_FALSE(test::exists(dir.path("parent-was/item")));
        ::unlink(other.path("item").constData());
    }
    // An item replaced after it was copied is not the copied one: it stays,
    // and the move says that the original couldn't be removed.
    {
        TempDir dir;
        dir.writeFile("tree/a.txt", "a");
        dir.writeFile("tree/b.txt", "b");
        // The first file copied is replaced when the second is opened.
        QByteArray first;
        // Folder entries come in no fixed order, so the hook remembers whichever file is opened
        // first. When the other one is opened, the first has been copied and can be replaced.
        FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
            if (call != FileCalls::Call::openSource) return 0;
            if (first.isEmpty()) {
                // The assignment copies the text, so it stays valid in later calls, after the
                // `name` pointer is no longer ours to use.
                first = name;
            } else if (first != name) {
                // Made before the old one goes, so it is surely another inode.
                dir.writeFile("replacement", "new");
                ::rename(dir.path("replacement").constData(), dir.path("tree/" + first).constData());
            }
            return 0;
        });
        const AdminHelper::Outcome o = AdminHelper::move(user, dir.path("tree"), other.path());
        FileCalls::setFaultHook({});
        // The move counts as failed even though the copy is complete, because the source is not
        // fully gone. The message has to say both.
        EXPECT_EQ(o.status, AdminHelper::failed);
        EXPECT_EQ(o.message,
                  "The copy is in place, but the original couldn't be removed: it changed while it was being "
                  "copied.");
        const QByteArray second = first == "a.txt" ? "b.txt" : "a.txt";
        // The replacement was not copied anywhere, so deleting it would lose its content. The
        // other file is unchanged since its copy and is removed as usual.
        EXPECT_EQ(test::readFile(dir.path("tree/" + first)), "new");
        EXPECT_FALSE(test::exists(dir.path("tree/" + second)));
        EXPECT_EQ(test::namesIn(other.path("tree")), (QList<QByteArray>{"a.txt", "b.txt"}));
    }
}

TEST(AdminHelper, ACanceledCopyLeavesNothingBehind) {
    TempDir dir;
    dir.writeFile("tree/a.txt", "a");
    dir.makeFolder("dest");
    // Answers yes from the first time it is asked, so the copy stops at its earliest check. The
    // check stays set for later calls in this process, so it is cleared right after the copy.
    AdminHelper::setCancelCheck([] { return true; });
    const AdminHelper::Outcome o = AdminHelper::copy(self(), dir.path("tree"), dir.path("dest"));
    AdminHelper::setCancelCheck({});
    EXPECT_EQ(o.status, AdminHelper::canceled);
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});

    // Closing the helper's input stops it too: pkexec's helper runs as root,
    // where a signal of ours doesn't reach it.
    for (int i = 0; i < 200; ++i)
        dir.writeFile("big/file-" + QByteArray::number(i), QByteArray(4096, 'x'));
    ChildProcess child;
    ASSERT_TRUE(child.start(helper, {"copy", dir.path("big"), dir.path("dest")}, {}));
    // Sends no input and closes the helper's end of it, which is the signal to stop. The 200 files
    // of 4096 bytes, 819200 bytes in all, give the copy enough to do that it is still running
    // then.
    const ChildProcess::Result result = child.communicate({});
    // The program's exit status uses the same value as the in-process outcome, so a caller can
    // tell a canceled action from a failed one.
    EXPECT_EQ(result.exitStatus, AdminHelper::canceled);
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});
}

TEST(AdminHelper, ModeAndOwnerNeverFollowALinkAndNeverAddSetIdBits) {
    TempDir dir;
    const QByteArray target = dir.writeFile("target.txt", "t");
    ::chmod(target.constData(), 0644);
    const QByteArray link = dir.makeSymlink("link", target);
    const QByteArray plain = dir.writeFile("plain", "p");
    ::chmod(plain.constData(), 0755);
    const QByteArray setuid = dir.writeFile("setuid", "s");
    ::chmod(setuid.constData(), 04755);
    dir.writeFile("tree/inner", "i");

    struct Case {
        QList<QByteArray> arguments;
        int status;
    };
    // The cases share the same files. Just the last is accepted, and it changes only "setuid",
    // which already has the set-user-ID bit: going from 4755 to 4750 adds no such bit, while 4755
    // on "plain", at 0755, would.
    const QList<Case> cases{
        {{"chmod", "777", link}, 1}, // a link at the top
        {{"chmod", "-R", "777", link}, 1},
        {{"chmod", "4755", plain}, 1}, // would add set-user-ID
        {{"chmod", "2755", plain}, 1}, // would add set-group-ID
        {{"chmod", "-R", "4755", dir.path("tree")}, 1},
        {{"chmod", "4750", setuid}, 0}, // keeps the bit it had
    };
    for (const Case& c : cases) {
        const ChildProcess::Outcome o = ChildProcess::run(helper, c.arguments);
        EXPECT_EQ(o.exitStatus, c.status) << c.arguments.join(' ').constData();
    }
    // A chmod call follows links, so an unchanged target shows that the link was refused and not
    // passed through.
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(plain).st_mode & 07777, 0755u);
    // The mask 06000 picks out the set-user-ID and set-group-ID bits, whatever the remaining mode
    // of the file is.
    EXPECT_EQ(statusOf(dir.path("tree/inner")).st_mode & 06000, 0u);
    EXPECT_EQ(statusOf(setuid).st_mode & 07777, 04750u);

    // Giving a file to another user takes root; the mode checks above have already run without it.
    if (!test::runningAsRoot()) return;
    // chown of a link changes the link itself.
    EXPECT_EQ(ChildProcess::run(helper, {"chown", "-R", "nobody:nogroup", link}).exitStatus, 0);
    EXPECT_EQ(statusOf(link).st_uid, test::nobodyUid);
    EXPECT_EQ(statusOf(target).st_uid, 0u);
}

TEST(AdminHelper, ACopyKeepsTheAttributesOnlyAnAdministratorMaySet) {
    TempDir dir;
    const QByteArray file = dir.writeFile("tool", "t");
    // Attributes named "trusted." can be set just by a privileged process, so setting one also
    // tests whether this can run here.
    if (!ExtendedAttributes::set(file, "trusted.kestrove-test", "kept"))
        GTEST_SKIP() << "no trusted attributes here (needs root)";
    dir.makeFolder("dest");
    EXPECT_EQ(AdminHelper::copy(self(), file, dir.path("dest")).status, AdminHelper::done);
    EXPECT_EQ(ExtendedAttributes::get(dir.path("dest/tool"), "trusted.kestrove-test"), QByteArray("kept"));
}

TEST(AdminHelper, NothingItMakesIsSetIdAndCopiesBelongToTheAskingUser) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root";
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    // Someone else's set-user-ID program in a set-group-ID folder.
    const QByteArray tool = dir.writeFile("tree/tool", "#!/bin/sh\n");
    const QByteArray tree = dir.path("tree");
    // The owner is set before the mode because Linux clears the set-id bits of a program when its
    // owner changes. In the other order, the tool would start without the bits this test is about.
    for (const QByteArray& path : {tool, tree})
        ASSERT_EQ(::chown(path.constData(), test::nobodyUid, test::nogroupGid), 0);
    ::chmod(tool.constData(), 06755);
    ::chmod(tree.constData(), 02775);
    // A folder of the user's: a copy there is theirs.
    ASSERT_EQ(::chown(dir.makeFolder("dest").constData(), PkexecRunner::uid, PkexecRunner::gid), 0);
    const PkexecRunner::Run copied = pkexec.run(helper, {"copy", tree, dir.path("dest")});
    if (!copied.available) GTEST_SKIP() << "needs mount namespaces";
    ASSERT_EQ(copied.status, 0) << copied.errorOutput.constData();

    struct Case {
        QByteArray path;
        mode_t mode;
        uid_t uid;
    };
    // The expected modes are the originals without the set-id bits: 02775 becomes 0775 and 06755
    // becomes 0755. The rest of the mode is kept.
    const QList<Case> copies{{dir.path("dest/tree"), 0775, PkexecRunner::uid},
                             {dir.path("dest/tree/tool"), 0755, PkexecRunner::uid}};
    for (const Case& c : copies) {
        const struct stat st = statusOf(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path.constData();
        EXPECT_EQ(st.st_uid, c.uid) << c.path.constData();
        // The source's group is nogroup, and its folder has the set-group-ID bit, which passes a
        // folder's group on to new items. The copies must have the user's own group all the same.
        EXPECT_EQ(st.st_gid, PkexecRunner::gid) << c.path.constData();
    }
    // The original keeps what it had.
    EXPECT_EQ(statusOf(tool).st_mode & 07777, 06755u);

    // Moved to another file system: the owner stays, the bits go.
    const test::OtherVolumeDir other;
    // The copy has been checked in full by now, so without a second file system the test ends here
    // as passed and not as skipped.
    if (!other.available()) return;
    const PkexecRunner::Run moved = pkexec.run(helper, {"move", tree, other.path()});
    ASSERT_EQ(moved.status, 0) << moved.errorOutput.constData();
    // A move keeps the owner, unlike the copy above, so the files still belong to nobody and not
    // to the user who asked.
    const QList<Case> moves{{other.path("tree"), 0775, test::nobodyUid},
                            {other.path("tree/tool"), 0755, test::nobodyUid}};
    for (const Case& c : moves) {
        const struct stat st = statusOf(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path.constData();
        EXPECT_EQ(st.st_uid, c.uid) << c.path.constData();
    }
    EXPECT_FALSE(test::exists(tree));
}

TEST(AdminHelper, WhatLandsInAFolderTheUserCantWriteIsTheFoldersOwnersAndStaysClosedToTheUser) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root";
    // The user writes, or makes a file in, `path` as themselves.
    const auto userCanWrite = [](const QByteArray& path) {
        // Tries a real open under the user's ids instead of working it out from the mode, so
        // owner, group and mode all count. The function's result 0 means that the open succeeded.
        return test::runAsUser(PkexecRunner::uid, PkexecRunner::gid, [&] {
                   const bool folder = S_ISDIR(statusOf(path).st_mode);
                   // A folder is tested by making a new file in it, a file by opening it to
                   // append, which leaves its content as it is.
                   const int fd = folder ? ::open((path + "/planted").constData(), O_WRONLY | O_CREAT, 0644)
                                         : ::open(path.constData(), O_WRONLY | O_APPEND);
                   return fd >= 0 ? 0 : 1;
               }) == 0;
    };
    const test::OtherVolumeDir other;
    struct Case {
        const char* verb;
        QByteArray item;                  // in the user's home
        // A function, so that the folder is made or looked up when its case runs. An empty path
        // means there is no second file system, and the case is passed over.
        std::function<QByteArray()> into; // the folder it lands in
        QList<QByteArray> landed;         // its paths there, below the folder
        bool usersOwn;                    // the user may write there: the copy stays theirs
    };
    SystemAndUser f;
    // Standing in for /usr/local/bin: root's, open to everyone to read.
    const QByteArray bin = f.dir.makeFolder("bin");
    ::chmod(bin.constData(), 0755);
    // Modes 0775 here, 0666 and 0777 below let more than the owner write. A new owner alone would
    // not close "open.conf" to the user, so the helper also has to take away write permission.
    const QByteArray script = f.usersFile("script.sh", "echo hi\n");
    ::chmod(script.constData(), 0775);
    const QByteArray open = f.usersFile("open.conf", "x=1\n");
    ::chmod(open.constData(), 0666);
    f.usersFolder("tool");
    ::chmod(f.usersFile("tool/run", "#!/bin/sh\n").constData(), 0777);
    f.usersFolder("kit");
    f.usersFile("kit/setup", "#!/bin/sh\n");
    // Moved to the other file system, where the file is copied and not renamed. It must get the
    // same owner and the same protection as one moved within a file system.
    const QByteArray far = f.usersFile("far.sh", "echo far\n");
    // The cases share one fixture, so order and names matter: "script.sh" is used twice, which
    // works because its first use is a copy, and each moved item is used once.
    const QList<Case> cases{
        {"copy", script, [&] { return bin; }, {"script.sh"}, false},
        {"copy", f.home + "/tool", [&] { return bin; }, {"tool", "tool/run"}, false},
        {"move", open, [&] { return bin; }, {"open.conf"}, false},
        {"move", f.home + "/kit", [&] { return bin; }, {"kit", "kit/setup"}, false},
        {"move", far, [&] { return other.available() ? other.path() : QByteArray(); }, {"far.sh"}, false},
        {"copy", script, [&] { return f.usersFolder("mine"); }, {"script.sh"}, true},
    };
    for (const Case& c : cases) {
        const QByteArray into = c.into();
        if (into.isEmpty()) continue; // no second file system here
        SCOPED_TRACE(QByteArray(c.verb + QByteArray(" ") + c.item + " into " + into).constData());
        const PkexecRunner::Run run = f.pkexec.run(helper, {c.verb, c.item, into});
        if (!run.available) GTEST_SKIP() << "needs mount namespaces";
        ASSERT_EQ(run.status, 0) << run.errorOutput.constData();
        // Read from the folder the item landed in, so the same expectation fits both root's "bin"
        // and the folder on the other file system.
        const struct stat folder = statusOf(into);
        for (const QByteArray& name : c.landed) {
            const QByteArray path = into + '/' + name;
            const struct stat st = statusOf(path);
            EXPECT_EQ(st.st_uid, c.usersOwn ? PkexecRunner::uid : folder.st_uid) << name.constData();
            EXPECT_EQ(st.st_gid, c.usersOwn ? PkexecRunner::gid : folder.st_gid) << name.constData();
            EXPECT_EQ(userCanWrite(path), c.usersOwn) << name.constData();
        }
    }
}
