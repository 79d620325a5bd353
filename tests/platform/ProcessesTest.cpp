// Facts about this process and the programs it started.
#include "platform/Processes.h"

#include "platform/ChildProcess.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrove;

// Children of this process are found while they run and not once reaped.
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
}
