#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

// The state letter of /proc/<pid>/stat ('T' when stopped), '?' when gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '?';
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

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
    ChildProcess::Handle handle;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start("/bin/sleep", {"30"}, {}));
        handle = child.handle();
        const pid_t pid = child.pid();
        auto run = std::async(std::launch::async, [&] { return child.communicate({}); });
        handle.stop();
        EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
        handle.resume();
        EXPECT_TRUE(eventually([&] { return processState(pid) != 'T'; }));
        handle.terminate();
        EXPECT_EQ(run.get().termSignal, SIGTERM);
    }
    // The child has been reaped and its object destroyed: nothing happens.
    handle.stop();
    handle.resume();
    handle.terminate();
    ChildProcess::Handle empty;
    empty.terminate();
}
