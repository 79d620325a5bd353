#include "platform/ChildProcess.h"

#include "common/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

// The state letter of /proc/<pid>/stat ('T' when stopped), '?' when gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '?';
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ')' is the one that ends it. In "42 (a) b) S 1" that is index 8, and the state is two
    // further on, at index 10.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Polls up to 500 times with 5 ms between, so about 2.5 seconds at the least before giving up, and
// checks once more after the last sleep.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

} // namespace

// Pause and cancel hooks hold a handle, not the ChildProcess: a hook that
// runs late must not reach an object that is gone, nor a reused process id.
TEST(ChildProcess, AHandleActsWhileTheChildRunsAndOutlivesTheObject) {
    // Declared outside the block so that it outlives the child object it was taken from.
    ChildProcess::Handle handle;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start("/bin/sleep", {"30"}, {}));
        handle = child.handle();
        const pid_t pid = child.pid();
        // communicate() returns only when the child has ended, so it runs on a second thread while
        // this one sends the signals.
        auto run = std::async(std::launch::async, [&] { return child.communicate({}); });
        handle.stop();
        EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
        handle.resume();
        // Waiting here matters: SIGTERM sent to a stopped process stays pending until the process
        // continues.
        EXPECT_TRUE(eventually([&] { return processState(pid) != 'T'; }));
        handle.terminate();
        EXPECT_EQ(run.get().termSignal, SIGTERM);
    }
    // The child has been reaped and its object destroyed: nothing happens.
    handle.stop();
    handle.resume();
    handle.terminate();
    // A handle that never belonged to a child must accept the call too.
    ChildProcess::Handle empty;
    empty.terminate();
}

// A child started to end with its parent is started as any other: its
// streams connected, its environment its own, in a group of its own, a
// program that can't run refused with its error.
TEST(ChildProcess, AChildThatEndsWithItsParentStartsAsAnyOther) {
    for (const bool endsWithParent : {false, true}) {
        ChildProcess child;
        child.setEndsWithParent(endsWithParent);
        ASSERT_TRUE(child.start("/bin/sh",
                                {"-c", "read line; echo \"$line $WORD\"; echo oops >&2; ps -o pgid= $$"},
                                {"WORD=there", "PATH=/usr/bin:/bin"}))
            << endsWithParent;
        const pid_t pid = child.pid();
        const ChildProcess::Result result = child.communicate("hello\n");
        EXPECT_EQ(result.exitStatus, 0) << endsWithParent;
        const QList<QByteArray> lines = result.output.split('\n');
        ASSERT_GE(lines.size(), 2) << endsWithParent;
        EXPECT_EQ(lines.at(0), QByteArray("hello there")) << endsWithParent;
        EXPECT_EQ(lines.at(1).trimmed().toInt(), pid) << "a group of its own: " << endsWithParent;
        EXPECT_EQ(result.errorOutput, QByteArray("oops\n")) << endsWithParent;

        // A path inside the test's own folder: "/nonexistent" is a real
        // home folder on some systems.
        const QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        ChildProcess missing;
        missing.setEndsWithParent(endsWithParent);
        EXPECT_FALSE(missing.start(QFile::encodeName(scratch.path()) + "/no-such-program", {}, {}))
            << endsWithParent;
        EXPECT_EQ(missing.error(), ENOENT) << endsWithParent;
    }
}

// The parent killed while its child runs: the child is killed with it.
TEST(ChildProcess, AChildThatEndsWithItsParentIsKilledWithIt) {
    // The forked copy plays the parent that gets killed. It starts the sleeper and sends its
    // process id through this pipe, since the test has no other way to learn the id of its
    // grandchild.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(report[0]);
        ChildProcess child;
        child.setEndsWithParent(true);
        // _exit ends the forked copy at once, without running the exit handlers it inherited from
        // the test program.
        if (!child.start("/bin/sleep", {"600"}, {})) ::_exit(1);
        const pid_t pid = child.pid();
        (void)!::write(report[1], &pid, sizeof pid);
        // Keeps the forked parent alive, waiting on its child, until the test kills it.
        child.communicate({});
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t sleeper = 0;
    // Blocks until the id arrives. This process has closed its own writing end, so if the forked
    // copy exits early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), ssize_t(sizeof sleeper));
    ::close(report[0]);
    ::kill(parent, SIGKILL);
    int status = 0;
    // Once reaped, the parent is certainly dead, so only then is the sleeper's end awaited.
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    // Gone, or a zombie waiting for whoever took it over.
    EXPECT_TRUE(eventually([&] {
        const char state = processState(sleeper);
        return state == '?' || state == 'Z';
    })) << "the child outlived its parent";
}

TEST(PrivateFolder, EveryLevelAboveIsCheckedSoThatNoOneElseCanSwapIt) {
    const test::TempDir dir;
    const QByteArray base = dir.path();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QByteArray folder;
        PrivateFolder::Problem problem;
        // Set where the case gives a folder to another user or group, which an ordinary user can't
        // do; such cases are skipped without root.
        bool needsRoot = false;
    };
    // All cases share one base folder, so each uses a folder name of its own and can't disturb the
    // others.
    const QList<Case> cases{
        {"made fresh, with the folders above it", [] {}, base + "/fresh/a/private",
         PrivateFolder::Problem::none},
        {"inside root's sticky folder, as in /tmp",
         [&] { ::chmod(dir.makeFolder("sticky").constData(), 01777); }, base + "/sticky/mine/private",
         PrivateFolder::Problem::none},
        {"someone else made the folder above first",
         [&] { ::chown(dir.makeFolder("theirs").constData(), test::nobodyUid, test::nogroupGid); },
         base + "/theirs/private", PrivateFolder::Problem::otherOwner, true},
        {"a folder above that anyone may change", [&] { ::chmod(dir.makeFolder("open").constData(), 0777); },
         base + "/open/private", PrivateFolder::Problem::openToOthers},
        {"a folder above that another group may change",
         [&] {
             const QByteArray group = dir.makeFolder("group");
             ::chown(group.constData(), ::geteuid(), test::nogroupGid);
             ::chmod(group.constData(), 0775);
         },
         base + "/group/private", PrivateFolder::Problem::openToOthers, true},
        {"a folder of the user's that their own group may change, as a umask of 002 makes it",
         [&] {
             // The mode is 0775 as in the case before; only the group differs, and that alone
             // turns a refusal into acceptance.
             const QByteArray group = dir.makeFolder("own-group");
             ::chown(group.constData(), ::geteuid(), ::getegid());
             ::chmod(group.constData(), 0775);
         },
         base + "/own-group/private", PrivateFolder::Problem::none},
        {"a link above", [&] { dir.makeSymlink("link", dir.makeFolder("real")); }, base + "/link/private",
         PrivateFolder::Problem::notAFolder},
        {"a file above", [&] { dir.writeFile("file", "x"); }, base + "/file/private",
         PrivateFolder::Problem::notAFolder},
        {"the folder itself is open to others", [&] { ::chmod(dir.makeFolder("shared").constData(), 0755); },
         base + "/shared", PrivateFolder::Problem::openToOthers},
        {"the folder itself is someone else's",
         [&] { ::chown(dir.makeFolder("given").constData(), test::nobodyUid, test::nogroupGid); },
         base + "/given", PrivateFolder::Problem::otherOwner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !test::runningAsRoot()) continue;
        c.arrange();
        EXPECT_EQ(PrivateFolder::ensure(c.folder), c.problem);
        const bool made = c.problem == PrivateFolder::Problem::none;
        // A refused folder must not have been created. The exception is one lying directly in the
        // base, with one slash more than it, which the case made itself: "/shared" exists although
        // refused, while "/open/private", two slashes deeper, must not.
        EXPECT_EQ(test::exists(c.folder), made || c.folder.count('/') == base.count('/') + 1);
        if (made) {
            EXPECT_EQ(test::statOf(c.folder).st_mode & 07777, 0700u);
        }
    }
    // Nothing was made through the link.
    EXPECT_TRUE(test::namesIn(dir.path("real")).isEmpty());
}

namespace {

QByteArray procFile(pid_t pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
QByteArray statusField(pid_t pid, const QByteArray& name) {
    for (const QByteArray& line : procFile(pid, "status").split('\n'))
        if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed();
    return {};
}

// The fields of /proc/<pid>/stat after the command: state, ppid, pgrp, session …
QList<QByteArray> statFields(pid_t pid) {
    const QByteArray stat = procFile(pid, "stat");
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

QList<int> openDescriptors(pid_t pid) {
    QList<int> fds;
    for (const QString& name :
         QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        fds.append(name.toInt());
    std::sort(fds.begin(), fds.end());
    return fds;
}

// What the parent holds that no child should get: signals ignored and
// blocked, and a descriptor open without close-on-exec.
class MessyParent {
public:
    MessyParent() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &m_hup);
        ::sigaction(SIGUSR1, &ignore, &m_usr1);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &block, &m_mask);
        m_leaked = ::open("/dev/null", O_RDONLY);
    }
    ~MessyParent() {
        ::close(m_leaked);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        ::sigaction(SIGHUP, &m_hup, nullptr);
        ::sigaction(SIGUSR1, &m_usr1, nullptr);
    }
    MessyParent(const MessyParent&) = delete;
    MessyParent& operator=(const MessyParent&) = delete;

private:
    struct sigaction m_hup {
    }, m_usr1{};
    sigset_t m_mask{};
    int m_leaked = -1;
};

} // namespace

// However it is started, a child is in a process group of its own, with no
// signal ignored or blocked and none of our descriptors but the standard
// three; a detached one is in a session of its own and no child of ours, so
// it never waits as a zombie for us.
TEST(ChildProcess, EveryChildStartsCleanInAGroupOfItsOwn) {
    test::TempDir dir;
    const MessyParent parent;
    enum class Way { spawned, endsWithParent, detached };
    for (const Way way : {Way::spawned, Way::endsWithParent, Way::detached}) {
        SCOPED_TRACE(int(way));
        const QByteArray pidFile = dir.path("pid" + QByteArray::number(int(way)));
        // The stand-in tells its id, then becomes a program that only waits.
        const QList<QByteArray> arguments = {
            "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30", "sh", pidFile};
        ChildProcess child;
        if (way == Way::detached) {
            ASSERT_EQ(ChildProcess::startDetached("/bin/sh", arguments, {}, ChildProcess::environment()), 0);
        } else {
            child.setEndsWithParent(way == Way::endsWithParent);
            ASSERT_TRUE(child.start("/bin/sh", arguments, {"PATH=/usr/bin:/bin"}));
        }
        ASSERT_TRUE(eventually([&] { return test::readFile(pidFile).endsWith('\n'); }));
        const pid_t pid = test::readFile(pidFile).trimmed().toInt();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(eventually([&] { return procFile(pid, "comm") == "sleep\n"; }));

        // Signals 32 and 33 aside: the C library keeps them for its threads,
        // posix_spawn leaves them ignored and each program of it takes them
        // back as it starts.
        const quint64 libraryOwn = (quint64(1) << 31) | (quint64(1) << 32);
        EXPECT_EQ(statusField(pid, "SigIgn").toULongLong(nullptr, 16) & ~libraryOwn, 0u);
        EXPECT_EQ(statusField(pid, "SigBlk"), QByteArray("0000000000000000"));
        // Right after exec the program still opens files of its own start-up
        // (the loader's cache, the locale's), one at a time; one of ours
        // would stay open.
        EXPECT_TRUE(eventually([&] { return openDescriptors(pid) == QList<int>{0, 1, 2}; }))
            << "descriptors open: " << openDescriptors(pid).size();
        const QList<QByteArray> stat = statFields(pid);
        ASSERT_GE(stat.size(), 4);
        EXPECT_EQ(stat.at(2).toInt(), pid) << "a process group of its own";
        if (way == Way::detached) {
            EXPECT_EQ(stat.at(3).toInt(), pid) << "a session of its own";
            EXPECT_NE(stat.at(1).toInt(), ::getpid()) << "left to whoever takes over orphans";
            ::kill(pid, SIGKILL);
        } else {
            EXPECT_EQ(stat.at(1).toInt(), ::getpid());
            child.terminate();
            EXPECT_EQ(child.communicate({}).termSignal, SIGTERM);
        }
    }
}

// A detached program runs in its folder (a name that is not UTF-8 kept),
// outlives the call that started it without being waited for, and a start
// that can't happen (the folder or the program missing) says so.
TEST(ChildProcess, ADetachedProgramRunsInItsFolderOnItsOwn) {
    test::TempDir dir;
    const QByteArray folder = dir.makeFolder("caf\xe9 folder");
    const QByteArray out = dir.path("out.txt");
    const QList<QByteArray> arguments = {"-c", "sleep 2; pwd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"", "sh", out};
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ChildProcess::startDetached("/bin/sh", arguments, folder, ChildProcess::environment()), 0);
    EXPECT_LT(timer.elapsed(), 1500) << "not waited for";
    ASSERT_TRUE(eventually([&] { return !test::readFile(out).isEmpty(); }));
    EXPECT_EQ(test::readFile(out), folder + '\n');

    EXPECT_EQ(
        ChildProcess::startDetached("/bin/sh", arguments, dir.path("gone"), ChildProcess::environment()),
        ENOENT);
    EXPECT_EQ(ChildProcess::startDetached(dir.path("no-such-program"), {}, {}, ChildProcess::environment()),
              ENOENT);
}

// The options of a child spoken to through pipes: its working folder (a
// missing one refuses the start), standard error merged into the output,
// only so much output kept while the child runs on to its end, and an
// environment made from ours with changes.
TEST(ChildProcess, WorkingFolderMergedOutputAndKeptOutput) {
    test::TempDir dir;
    const QByteArray folder = dir.makeFolder("caf\xe9");
    qputenv("KESTROVE_TEST_KEPT", "ours");
    qputenv("KESTROVE_TEST_GONE", "ours");
    const QList<QByteArray> environment =
        ChildProcess::environment({{"KESTROVE_TEST_SET", "set"}, {"KESTROVE_TEST_GONE", QByteArray()}});
    qunsetenv("KESTROVE_TEST_KEPT");
    qunsetenv("KESTROVE_TEST_GONE");
    for (const bool endsWithParent : {false, true}) {
        SCOPED_TRACE(endsWithParent);
        ChildProcess child;
        child.setEndsWithParent(endsWithParent);
        child.setWorkingFolder(folder);
        child.setStreams(ChildProcess::Streams::mergedOutput);
        ASSERT_TRUE(child.start(
            "/bin/sh",
            {"-c", "pwd; echo \"$KESTROVE_TEST_KEPT $KESTROVE_TEST_SET ${KESTROVE_TEST_GONE-unset}\"; "
                   "echo oops >&2"},
            environment));
        ChildProcess::Result result = child.communicate({});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, folder + "\nours set unset\noops\n");
        EXPECT_TRUE(result.errorOutput.isEmpty());

        ChildProcess chatty;
        chatty.setEndsWithParent(endsWithParent);
        chatty.setOutputKept(10);
        ASSERT_TRUE(chatty.start("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' y; exit 3"}, {}));
        result = chatty.communicate({});
        EXPECT_EQ(result.exitStatus, 3) << "ran on to its end";
        EXPECT_EQ(result.output, QByteArray(10, 'y'));
        EXPECT_FALSE(result.outputOverLimit);

        ChildProcess nowhere;
        nowhere.setEndsWithParent(endsWithParent);
        nowhere.setWorkingFolder(dir.path("gone"));
        EXPECT_FALSE(nowhere.start("/bin/true", {}, {}));
        EXPECT_EQ(nowhere.error(), ENOENT);
    }
}
