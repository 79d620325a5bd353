// Programs started for the user and facts about this process.
#include "platform/Processes.h"

#include "platform/ChildProcess.h"

#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <cerrno>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

template <typename F> bool processesEventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

} // namespace

// A terminal program started for a folder: it runs in that folder (a name
// that is not UTF-8 kept), outlives the call that started it without being
// waited for, and gets none of our descriptors but the standard three.
TEST(Processes, ADetachedProgramRunsInItsFolderOnItsOwn) {
    test::TempDir dir;
    const QByteArray folder = dir.makeFolder("caf\xe9 folder");
    const QByteArray script = dir.writeFile("report.sh", "#!/bin/sh\n"
                                                         "sleep 0.3\n"
                                                         "pwd > \"$1\".tmp\n"
                                                         "ls /proc/self/fd | wc -l >> \"$1\".tmp\n"
                                                         "mv \"$1\".tmp \"$1\"\n");
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    const QByteArray out = dir.path("out.txt");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Processes::startDetached(script, {out}, folder), 0);
    EXPECT_LT(timer.elapsed(), 250); // not waited for
    ASSERT_TRUE(processesEventually([&] { return !test::readFile(out).isEmpty(); }));
    const QList<QByteArray> lines = test::readFile(out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), folder);
    // 0, 1, 2 and the one ls opens to list them.
    EXPECT_EQ(lines.at(1).trimmed().toInt(), 4);

    // A folder that is gone: the program is not run there (nor anywhere).
    // Started from a child that collects what it orphans, so that the end of
    // the process that would have run it is seen, with its status.
    const QByteArray nowhere = dir.path("nowhere.txt");
    const pid_t collector = ::fork();
    ASSERT_GE(collector, 0);
    if (collector == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (Processes::startDetached(script, {nowhere}, dir.path("gone")) != 0) ::_exit(1);
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
        }
        ::_exit(ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(collector, &status, 0), collector);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status; // ended without running
    EXPECT_TRUE(test::readFile(nowhere).isEmpty());
}

// Children of this process are found while they run and not once reaped;
// a stopped run never starts.
TEST(Processes, ChildrenAndFactsOfThisProcess) {
    {
        ChildProcess child;
        ASSERT_TRUE(child.start("/bin/sleep", {"30"}, {}));
        EXPECT_TRUE(Processes::runningChildren().contains(child.pid()));
        EXPECT_TRUE(Processes::exists(child.pid()));
        child.terminate();
        child.communicate({});
        EXPECT_FALSE(Processes::runningChildren().contains(child.pid()));
    }
    EXPECT_EQ(Processes::currentId(), ::getpid());
    EXPECT_GT(Processes::physicalMemory(), 0u);
    EXPECT_FALSE(Processes::workingFolder().isEmpty());

    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(Processes::peerUser(pair[0]), std::optional<uid_t>(::getuid()));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(Processes::peerUser(-1));

    Processes::CombinedRun run;
    run.kill();
    const Processes::CombinedRun::Result result = run.run("/bin/true", {}, "/", 100);
    EXPECT_EQ(result.error, ECANCELED);
    EXPECT_TRUE(run.killed());
}
