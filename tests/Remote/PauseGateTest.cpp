/*
 * Tests how a PauseGate holds back transfers: the gate tells its hooks of a change of state and
 * blocks threads that reach it through a TransferContext, which also carries cancellation and
 * hooks of its own. Cancelling a context that waits resumes the shared gate for all, so those
 * tests watch a second waiter and the hook log too. Blocking is shown by polling the gate's count
 * of waiters, or by a future still not ready after 50 ms. The last tests remove hooks during a
 * call, with flags that force the order of events.
 */
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/TransferContext.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace kestrove;
using namespace std::chrono_literals;

namespace {

// Hook calls recorded in order, from any thread.
struct HookLog {
    std::mutex lock;
    std::vector<bool> calls;
    // The function keeps a pointer to this log, so the log must stay alive for as long as the gate
    // may still call it.
    PauseGate::Hook hook() {
        return [this](bool paused) {
            std::lock_guard guard(lock);
            calls.push_back(paused);
        };
    }
    std::vector<bool> taken() {
        std::lock_guard guard(lock);
        return calls;
    }
};

// Waits until `done` holds (the thread under test needs time to block).
template <typename F> bool eventually(F done) {
    // 500 rounds of 2 ms give a condition at least a second to come true; a false result is left
    // to the caller to report.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

TEST(PauseGate, StateChangesTellHooksOnce) {
    PauseGate gate;
    HookLog log;
    gate.registerHook(log.hook());
    gate.resume(); // running already: nothing happens
    gate.pause();
    gate.pause();
    EXPECT_TRUE(gate.isPaused());
    gate.resume();
    gate.resume();
    EXPECT_FALSE(gate.isPaused());
    // Five calls but only two changes: running to paused, then back. The extra parentheses keep
    // the macro from splitting the list at its comma.
    EXPECT_EQ(log.taken(), (std::vector<bool>{true, false}));
}

TEST(PauseGate, RegisterOnPausedGateCallsHookAtOnceAndUnregisterIgnoresUnknownIds) {
    PauseGate gate;
    HookLog running;
    gate.registerHook(running.hook());
    EXPECT_TRUE(running.taken().empty());
    gate.pause();
    HookLog joined;
    const QUuid id = gate.registerHook(joined.hook());
    EXPECT_EQ(joined.taken(), std::vector<bool>{true});
    // The late hook has already been told true; once removed, it must miss the false that resume()
    // sends. Removing its id a second time has no more effect than removing an id that was never
    // given out.
    gate.unregisterHook(QUuid::createUuid());
    gate.unregisterHook(id);
    gate.unregisterHook(id);
    gate.resume();
    EXPECT_EQ(joined.taken(), std::vector<bool>{true});
    EXPECT_EQ(running.taken(), (std::vector<bool>{true, false}));
}

TEST(PauseGate, HookMayCallBackIntoTheGate) {
    PauseGate gate;
    std::vector<bool> seen;
    // Reads the state from inside the call: true on pausing and false on resuming shows that the
    // gate changes its state before it calls hooks, and that a hook can ask for it without a
    // deadlock.
    gate.registerHook([&](bool) { seen.push_back(gate.isPaused()); });
    gate.pause();
    gate.resume();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(PauseGate, WaitersBlockUntilResumedInOrder) {
    auto gate = std::make_shared<PauseGate>();
    TransferContext running(gate);
    running.waitIfPaused(); // returns at once

    gate->pause();
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<TransferContext>> contexts;
    for (int i = 0; i < 3; ++i) {
        // Held by pointer so that a context's address stays the same when the vector grows; the
        // threads use that address.
        contexts.push_back(std::make_unique<TransferContext>(gate));
        TransferContext* context = contexts.back().get();
        threads.emplace_back([&, i, context] {
            context->waitIfPaused();
            std::lock_guard guard(lock);
            order.push_back(i);
        });
        EXPECT_TRUE(eventually([&] { return gate->waiting() == size_t(i + 1); })); // in the order started
    }
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(order.empty());
    }
    gate->resume();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(order.size(), 3u);
}

TEST(PauseGate, CancelledContextPassesAndResumesTheGate) {
    auto gate = std::make_shared<PauseGate>();
    HookLog log;
    gate->registerHook(log.hook());
    gate->pause();
    TransferContext other(gate);
    auto otherDone = std::async(std::launch::async, [&] { other.waitIfPaused(); });
    ASSERT_EQ(otherDone.wait_for(50ms), std::future_status::timeout);

    TransferContext cancelled(gate);
    cancelled.cancel();
    cancelled.waitIfPaused(); // returns at once, resuming the gate on the way
    EXPECT_FALSE(gate->isPaused());
    EXPECT_EQ(otherDone.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(log.taken(), (std::vector<bool>{true, false}));
    // waitIfPaused() came back without throwing; checkpoint() is the call that turns the
    // cancellation into an exception.
    EXPECT_THROW(cancelled.checkpoint(), CancelledError);
}

TEST(PauseGate, CancellingAWaiterResumesTheGateForEverybody) {
    auto gate = std::make_shared<PauseGate>();
    HookLog log;
    gate->registerHook(log.hook());
    gate->pause();
    TransferContext first(gate);
    TransferContext second(gate);
    auto firstDone = std::async(std::launch::async, [&] {
        try {
            first.checkpoint();
            return false;
        } catch (const CancelledError&) {
            return true;
        }
    });
    auto secondDone = std::async(std::launch::async, [&] { second.checkpoint(); });
    ASSERT_EQ(firstDone.wait_for(50ms), std::future_status::timeout);
    first.cancel();
    ASSERT_EQ(firstDone.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(firstDone.get());
    EXPECT_EQ(secondDone.wait_for(2s), std::future_status::ready);
    // get() would rethrow whatever the task threw: the second context was released by the resumed
    // gate, not cancelled with the first.
    EXPECT_NO_THROW(secondDone.get());
    EXPECT_FALSE(gate->isPaused());
    EXPECT_EQ(log.taken(), (std::vector<bool>{true, false}));
}

TEST(PauseGate, CancellingAContextThatIsNotWaitingLeavesThePauseAlone) {
    auto gate = std::make_shared<PauseGate>();
    gate->pause();
    TransferContext idle(gate);
    // This context never called waitIfPaused() or checkpoint(), so its cancellation has no wait to
    // end and the gate stays paused for others.
    idle.cancel();
    EXPECT_TRUE(gate->isPaused());
}

TEST(TransferContext, CheckpointWithoutGate) {
    TransferContext context;
    EXPECT_NO_THROW(context.checkpoint());
    context.cancel();
    EXPECT_THROW(context.checkpoint(), CancelledError);
    EXPECT_EQ(CancelledError().description(), QStringLiteral("The operation was cancelled."));
}

TEST(TransferContext, CancelHooksRunOnceAndAtOnceWhenAlreadyCancelled) {
    TransferContext context;
    int calls = 0;
    // The two hooks add different amounts so that the sum tells which ran: 1 is the kept hook
    // once, 101 would include the removed one, and 2 would mean that the second cancel() ran hooks
    // again.
    const uint64_t removed = context.addCancelHook([&] { calls += 100; });
    context.addCancelHook([&] { ++calls; });
    context.removeCancelHook(removed);
    context.cancel();
    context.cancel();
    EXPECT_EQ(calls, 1);
    context.addCancelHook([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(TransferContext, CheckpointOnPausedGateReturnsAfterResume) {
    auto gate = std::make_shared<PauseGate>();
    gate->pause();
    TransferContext context(gate);
    std::atomic<bool> passed{false};
    std::thread worker([&] {
        context.checkpoint();
        passed = true;
    });
    // Once the worker counts as waiting it is inside checkpoint(), so the false read next can't
    // just mean that the thread hasn't started.
    EXPECT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    EXPECT_FALSE(passed.load());
    gate->resume();
    EXPECT_TRUE(eventually([&] { return passed.load(); }));
    worker.join();
}

} // namespace

// Removing a hook is final: one removed by an earlier hook of the same round
// is not called, a call running on another thread is waited for, and a hook
// may remove itself without waiting for itself.
TEST(TransferContext, RemovedCancelHooksAreNeverCalledAfterwards) {
    {
        TransferContext context;
        std::atomic<int> secondCalls{0};
        uint64_t second = 0;
        // second is captured by reference because its id exists only after the next line. The hook
        // added first has to run first for this check to work: it removes the other during the
        // same round.
        context.addCancelHook([&] { context.removeCancelHook(second); });
        second = context.addCancelHook([&] { ++secondCalls; });
        context.cancel();
        EXPECT_EQ(secondCalls, 0);
    }
    {
        // The call goes on until the removal is blocked waiting for it.
        TransferContext context;
        const pid_t self = test::threadId();
        std::atomic<bool> entered{false}, removing{false}, finished{false};
        const uint64_t id = context.addCancelHook([&] {
            entered = true;
            // Keeps the call open until the removal is about to start. The order forced is
            // entered, removing, the test thread blocked, finished.
            while (!removing)
                std::this_thread::yield();
            test::waitUntilBlocked(self);
            finished = true;
        });
        std::thread canceller([&] { context.cancel(); });
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
        removing = true;
        context.removeCancelHook(id);
        EXPECT_TRUE(finished); // removal returned only once the call was over
        canceller.join();
    }
    {
        TransferContext context;
        uint64_t self = 0;
        std::atomic<int> calls{0};
        self = context.addCancelHook([&] {
            ++calls;
            context.removeCancelHook(self); // must not deadlock
        });
        context.cancel();
        EXPECT_EQ(calls, 1);
    }
}

TEST(PauseGate, UnregisteredHooksAreNeverCalledAfterwards) {
    {
        // Whichever runs first removes the other: exactly one is called.
        PauseGate gate;
        std::atomic<int> calls{0};
        QUuid a, b;
        std::atomic<bool> ready{false};
        a = gate.registerHook([&](bool) {
            if (!ready) return;
            ++calls;
            gate.unregisterHook(b);
        });
        b = gate.registerHook([&](bool) {
            if (!ready) return;
            ++calls;
            gate.unregisterHook(a);
        });
        ready = true;
        gate.pause();
        // If a runs first, b is gone before its turn, and the other way round, so the count is 1
        // in either order.
        EXPECT_EQ(calls, 1);
    }
    {
        PauseGate gate;
        const pid_t self = test::threadId();
        std::atomic<bool> entered{false}, removing{false}, finished{false};
        const QUuid id = gate.registerHook([&](bool) {
            entered = true;
            while (!removing)
                std::this_thread::yield();
            test::waitUntilBlocked(self);
            finished = true;
        });
        std::thread pauser([&] { gate.pause(); });
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
        removing = true;
        gate.unregisterHook(id);
        EXPECT_TRUE(finished);
        pauser.join();
        entered = false;
        gate.resume();
        EXPECT_FALSE(entered);
    }
    {
        PauseGate gate;
        QUuid self;
        std::atomic<int> calls{0};
        std::atomic<bool> ready{false};
        self = gate.registerHook([&](bool) {
            if (!ready) return;
            ++calls;
            gate.unregisterHook(self); // must not deadlock
        });
        ready = true;
        gate.pause();
        // The hook removed itself during pause(), so this second change must not raise the count
        // to 2.
        gate.resume();
        EXPECT_EQ(calls, 1);
    }
}
