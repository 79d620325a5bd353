#include "FileOps/Transfer/InSlices.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrove;

namespace {

// How many times `inSlices` handed each index of [0, count) to its work,
// every slice checked to lie within the range.
std::vector<int> timesWorked(qsizetype count) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    std::atomic<bool> outside{false};
    Rename::inSlices(count, [&](qsizetype begin, qsizetype end) {
        if (begin < 0 || end > count || begin > end || (count > 0 && begin == end)) outside = true;
        for (qsizetype i = begin; i < end; ++i)
            ++seen[size_t(i)];
    });
    EXPECT_FALSE(outside);
    std::vector<int> out;
    for (const auto& n : seen)
        out.push_back(n.load());
    return out;
}

bool eachOnce(const std::vector<int>& times) {
    for (const int n : times)
        if (n != 1) return false;
    return true;
}

} // namespace

// Every index is worked on exactly once, whatever the count (none, one
// slice, many slices, a count that doesn't divide evenly).
TEST(RenameWorkers, EveryIndexIsWorkedOnOnce) {
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(1023), qsizetype(1024),
                                  qsizetype(2049), qsizetype(9001), qsizetype(100003)}) {
        SCOPED_TRACE(count);
        const std::vector<int> times = timesWorked(count);
        EXPECT_EQ(qsizetype(times.size()), count);
        EXPECT_TRUE(eachOnce(times));
    }
}

// Several callers at once (a plan on one thread, a batch's journal on
// another), and work that slices again inside a slice, each get all of
// their own work done and nothing of the others'.
TEST(RenameWorkers, CallersSideBySideAndWithinASliceEachGetTheirWorkDone) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                if (!eachOnce(timesWorked(5000 + c * 777 + round))) ++wrong;
        });
    std::atomic<qsizetype> inner{0};
    Rename::inSlices(8 * 1024, [&](qsizetype begin, qsizetype end) {
        Rename::inSlices(4096, [&](qsizetype b, qsizetype e) { inner += e - b; });
        (void)begin;
        (void)end;
    });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
    const qsizetype outerSlices = std::min<qsizetype>(8, qsizetype(Rename::Workers::shared().size() + 1) * 4);
    EXPECT_EQ(inner, outerSlices * 4096);
}

// What is handed over to be freed later is freed, on another thread.
TEST(RenameWorkers, WhatIsFreedLaterIsFreed) {
    auto freedOn = std::make_shared<std::atomic<std::thread::id>>();
    struct Marker {
        std::shared_ptr<std::atomic<std::thread::id>> freedOn;
        ~Marker() {
            if (freedOn) *freedOn = std::this_thread::get_id();
        }
    };
    std::vector<Marker> held(1);
    held.front().freedOn = freedOn;
    Rename::freeLater(std::move(held));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (freedOn->load() == std::thread::id() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(freedOn->load(), std::thread::id());
    if (Rename::Workers::shared().size() > 0) {
        EXPECT_NE(freedOn->load(), std::this_thread::get_id());
    }
}

// A child process made by fork has none of the kept threads: it does all
// of its work itself, while the parent's threads go on.
TEST(RenameWorkers, AForkedChildDoesItsWorkItself) {
    EXPECT_TRUE(eachOnce(timesWorked(50000))); // the threads are started
    for (int round = 0; round < 20; ++round) {
        Rename::freeLater(std::vector<int>(1000)); // the threads busy meanwhile
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20); // a child that hangs ends as a failure
            std::atomic<qsizetype> worked{0};
            Rename::inSlices(50000, [&](qsizetype begin, qsizetype end) { worked += end - begin; });
            Rename::freeLater(std::vector<int>(10));
            ::_exit(worked == 50000 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_TRUE(eachOnce(timesWorked(50000)));
}
