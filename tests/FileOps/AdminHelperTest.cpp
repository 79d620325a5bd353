// The administrator helper treats its caller as hostile: these run it the way
// pkexec does (as root, with PKEXEC_UID), or call its actions in-process.
#include "FileOps/admin-helper/HelperActions.h"
#include "platform/ChildProcess.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/SpawnProcess.h"

#include "PkexecRunner.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::PkexecRunner;
using kestrove::test::TempDir;

namespace {

const QByteArray helper(KESTROVE_ADMIN_HELPER_BUILT);

// The user running the tests, as the helper's caller.
AdminHelper::User self() {
    return {::getuid(), ::getgid(), test::runFolder() + "/no-home"};
}

struct stat statusOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

} // namespace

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
        dir.makeFolder("victim");
        const QByteArray item = dir.writeFile("protected/item.txt", "i");
        c.arrange(dir, pkexec.home());
        const PkexecRunner::Run run = pkexec.run(helper, {"trash", item});
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.errorOutput, "The Trash folder isn't a folder of yours, so nothing was moved to it.\n")
            << c.what;
        EXPECT_EQ(test::readFile(item), "i") << c.what;
        EXPECT_EQ(test::namesIn(dir.path("victim")), QList<QByteArray>{}) << c.what;
    }
}

TEST(AdminHelper, TheUserComesFromPkexecNeverFromArgumentsOrAForgedId) {
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    const QByteArray item = dir.writeFile("item.txt", "i");
    for (const QByteArray& forged : QList<QByteArray>{"", "abc", "4242x", "-1", "99999999999", "4243"}) {
        const PkexecRunner::Run run = pkexec.run(helper, {"trash", item}, forged);
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << forged.constData();
        EXPECT_EQ(run.errorOutput, "The user who asked is unknown.\n") << forged.constData();
    }
    // A Trash, user id or group named in the arguments is a bad argument list.
    EXPECT_EQ(pkexec.run(helper, {"trash", item, dir.path("elsewhere"), "0", "0"}).status, 2);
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
    const QList<Case> cases{
        {{"move", "/usr/kestrove-no-such-item", "/tmp"},
         "Items inside \u201C/usr\u201D belong to the system."},
        {{"trash", "/etc/kestrove-no-such-item"}, "Items inside \u201C/etc\u201D belong to the system."},
        {{"rename", "/usr/bin/kestrove-no-such-item", "x"},
         "Items inside \u201C/usr\u201D belong to the system."},
        {{"move", "/proc", "/tmp"}, "\u201C/proc\u201D is part of the system and can't be removed."},
    };
    for (const Case& c : cases) {
        const SpawnProcess::Outcome o = SpawnProcess::run(helper, c.arguments);
        EXPECT_EQ(o.exitStatus, 1) << c.arguments.join(' ').constData();
        EXPECT_EQ(o.errorOutput, c.refusal + '\n') << c.arguments.join(' ').constData();
    }

    // The asking user's home folder, its standard folders and a mount point.
    TempDir dir;
    const PkexecRunner pkexec(dir.path());
    dir.makeFolder("home/Documents");
    dir.makeFolder("dest");
    dir.makeFolder("disk");
    const QList<Case> theirs{
        {{"move", pkexec.home(), dir.path("dest")}, "Your home folder can't be removed."},
        {{"trash", pkexec.home() + "/Documents"},
         "\u201CDocuments\u201D is one of your home folder's standard folders."},
        {{"move", dir.path("disk"), dir.path("dest")}, "That's a disk. Eject it instead."},
    };
    for (const Case& c : theirs) {
        const PkexecRunner::Run run =
            pkexec.run(helper, c.arguments, QByteArray::number(PkexecRunner::uid), dir.path("disk"));
        if (!run.available) GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').constData();
        EXPECT_EQ(run.errorOutput, c.refusal + '\n') << c.arguments.join(' ').constData();
    }
    EXPECT_TRUE(test::exists(pkexec.home() + "/Documents"));
    EXPECT_EQ(test::namesIn(dir.path("dest")), QList<QByteArray>{});
}

TEST(AdminHelper, AMoveAcrossFileSystemsRemovesOnlyWhatItCopiedThroughTheFoldersItCopiedFrom) {
    const test::OtherVolumeDir other;
    if (!other.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    const AdminHelper::User user{::getuid(), ::getgid(), test::runFolder() + "/no-home"};

    // The item's folder is swapped for a link to another folder while the
    // item is copied: the original goes, the other folder's item stays.
    {
        TempDir dir;
        const QByteArray item = dir.writeFile("parent/item", "original");
        dir.writeFile("victim/item", "victim");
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
        EXPECT_EQ(test::readFile(dir.path("victim/item")), "victim");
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
        FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
            if (call != FileCalls::Call::openSource) return 0;
            if (first.isEmpty()) {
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
        EXPECT_EQ(o.status, AdminHelper::failed);
        EXPECT_EQ(o.message,
                  "The copy is in place, but the original couldn't be removed: it changed while it was being "
                  "copied.");
        const QByteArray second = first == "a.txt" ? "b.txt" : "a.txt";
        EXPECT_EQ(test::readFile(dir.path("tree/" + first)), "new");
        EXPECT_FALSE(test::exists(dir.path("tree/" + second)));
        EXPECT_EQ(test::namesIn(other.path("tree")), (QList<QByteArray>{"a.txt", "b.txt"}));
    }
}

TEST(AdminHelper, ACanceledCopyLeavesNothingBehind) {
    TempDir dir;
    dir.writeFile("tree/a.txt", "a");
    dir.makeFolder("dest");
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
    const ChildProcess::Result result = child.communicate({});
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
    const QList<Case> cases{
        {{"chmod", "777", link}, 1}, // a link at the top
        {{"chmod", "-R", "777", link}, 1},
        {{"chmod", "4755", plain}, 1}, // would add set-user-ID
        {{"chmod", "2755", plain}, 1}, // would add set-group-ID
        {{"chmod", "-R", "4755", dir.path("tree")}, 1},
        {{"chmod", "4750", setuid}, 0}, // keeps the bit it had
    };
    for (const Case& c : cases) {
        const SpawnProcess::Outcome o = SpawnProcess::run(helper, c.arguments);
        EXPECT_EQ(o.exitStatus, c.status) << c.arguments.join(' ').constData();
    }
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(plain).st_mode & 07777, 0755u);
    EXPECT_EQ(statusOf(dir.path("tree/inner")).st_mode & 06000, 0u);
    EXPECT_EQ(statusOf(setuid).st_mode & 07777, 04750u);

    if (!test::runningAsRoot()) return;
    // chown of a link changes the link itself.
    EXPECT_EQ(SpawnProcess::run(helper, {"chown", "-R", "nobody:nogroup", link}).exitStatus, 0);
    EXPECT_EQ(statusOf(link).st_uid, test::nobodyUid);
    EXPECT_EQ(statusOf(target).st_uid, 0u);
}

TEST(AdminHelper, ACopyKeepsTheAttributesOnlyAnAdministratorMaySet) {
    TempDir dir;
    const QByteArray file = dir.writeFile("tool", "t");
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
    for (const QByteArray& path : {tool, tree})
        ASSERT_EQ(::chown(path.constData(), test::nobodyUid, test::nogroupGid), 0);
    ::chmod(tool.constData(), 06755);
    ::chmod(tree.constData(), 02775);
    dir.makeFolder("dest");
    const PkexecRunner::Run copied = pkexec.run(helper, {"copy", tree, dir.path("dest")});
    if (!copied.available) GTEST_SKIP() << "needs mount namespaces";
    ASSERT_EQ(copied.status, 0) << copied.errorOutput.constData();

    struct Case {
        QByteArray path;
        mode_t mode;
        uid_t uid;
    };
    const QList<Case> copies{{dir.path("dest/tree"), 0775, PkexecRunner::uid},
                             {dir.path("dest/tree/tool"), 0755, PkexecRunner::uid}};
    for (const Case& c : copies) {
        const struct stat st = statusOf(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path.constData();
        EXPECT_EQ(st.st_uid, c.uid) << c.path.constData();
        EXPECT_EQ(st.st_gid, PkexecRunner::gid) << c.path.constData();
    }
    // The original keeps what it had.
    EXPECT_EQ(statusOf(tool).st_mode & 07777, 06755u);

    // Moved to another file system: the owner stays, the bits go.
    const test::OtherVolumeDir other;
    if (!other.available()) return;
    const PkexecRunner::Run moved = pkexec.run(helper, {"move", tree, other.path()});
    ASSERT_EQ(moved.status, 0) << moved.errorOutput.constData();
    const QList<Case> moves{{other.path("tree"), 0775, test::nobodyUid},
                            {other.path("tree/tool"), 0755, test::nobodyUid}};
    for (const Case& c : moves) {
        const struct stat st = statusOf(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path.constData();
        EXPECT_EQ(st.st_uid, c.uid) << c.path.constData();
    }
    EXPECT_FALSE(test::exists(tree));
}
