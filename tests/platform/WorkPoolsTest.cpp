#include "platform/MountTable.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;

namespace {

// A gate that work waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    void wait() {
        std::unique_lock guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
        --waiting;
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    bool waitForWaiting(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
};

// Runs the event loop until `done` holds or ten seconds pass.
template <typename Condition> bool spinUntil(Condition done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class WorkPoolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toUtf8();
        hung = root + "/hung";
        WorkPools::setTestVolumes({hung});
    }
    void TearDown() override { WorkPools::setTestVolumes({}); }
    QTemporaryDir dir;
    QByteArray root;
    QByteArray hung;
};

} // namespace

TEST_F(WorkPoolsTest, EachVolumeHasItsOwnPool) {
    // The volume is found from the path's text: the test volume, else the mount table.
    EXPECT_EQ(WorkPools::volumeOf(hung), hung);
    EXPECT_EQ(WorkPools::volumeOf(hung + "/deep/er"), hung);
    EXPECT_EQ(WorkPools::volumeOf(root + "/hung/../other"),
              MountTable::entryFor(MountTable::read(), root)->mountPoint);
    EXPECT_EQ(WorkPools::volumeOf(root + "/hungry"), WorkPools::volumeOf(root));
    EXPECT_EQ(WorkPools::volumeOf("relative"), "/");

    EXPECT_EQ(WorkPools::forPath(hung + "/a"), WorkPools::forPath(hung + "/b/c"));
    EXPECT_NE(WorkPools::forPath(hung + "/a"), WorkPools::forPath(root + "/a"));
    EXPECT_EQ(WorkPools::forPath(hung + "/a")->maxThreadCount(), WorkPools::threadsPerVolume);
    EXPECT_NE(WorkPools::cpu(), QThreadPool::globalInstance());
    EXPECT_NE(WorkPools::forPath(root), QThreadPool::globalInstance());

    // Server locations get one pool per server.
    const QUrl server("kestrove-remote:/.kestrove-remote/11111111-2222-3333-4444-555555555555/a/b");
    EXPECT_EQ(
        WorkPools::forUrl(server),
        WorkPools::forUrl(QUrl("kestrove-remote:/.kestrove-remote/11111111-2222-3333-4444-555555555555/")));
    EXPECT_NE(WorkPools::forUrl(server),
              WorkPools::forUrl(
                  QUrl("kestrove-remote:/.kestrove-remote/99999999-2222-3333-4444-555555555555/a/b")));
    EXPECT_EQ(WorkPools::forUrl(QUrl("sftp://me@host:2222/a")),
              WorkPools::forUrl(QUrl("sftp://me@host:2222/b/c")));
    EXPECT_NE(WorkPools::forUrl(QUrl("sftp://me@host:2222/a")),
              WorkPools::forUrl(QUrl("sftp://me@other:2222/a")));
    EXPECT_EQ(WorkPools::forUrl(QUrl("file://" + hung + "/x")), WorkPools::forPath(hung));
}

TEST_F(WorkPoolsTest, HungVolumeStallsOnlyItsOwnWork) {
    Gate gate;
    // Every thread of the hung volume is stuck, and more work queues behind them.
    QObject context;
    std::atomic<int> hungDone{0};
    for (int i = 0; i < WorkPools::threadsPerVolume + 3; ++i)
        WorkPools::run(
            WorkPools::forPath(hung + "/x"), &context, [&gate] { gate.wait(); }, [&hungDone] { ++hungDone; });
    ASSERT_TRUE(gate.waitForWaiting(WorkPools::threadsPerVolume));

    // Work on other volumes (and CPU work) still runs and comes back.
    int others = 0;
    for (int i = 0; i < 10; ++i)
        WorkPools::run(
            WorkPools::forPath(root + "/" + QByteArray::number(i)), &context, [i] { return i; },
            [&others](int) { ++others; });
    WorkPools::run(
        WorkPools::cpu(), &context, [] { return 1; }, [&others](int v) { others += v; });
    EXPECT_TRUE(spinUntil([&] { return others == 11; }));
    EXPECT_EQ(hungDone.load(), 0);

    gate.release();
    EXPECT_TRUE(spinUntil([&] { return hungDone == WorkPools::threadsPerVolume + 3; }));
}

TEST_F(WorkPoolsTest, ResultsReachTheContextOnItsThreadOrNotAtAll) {
    // Delivered on the context's thread.
    QObject context;
    QThread* seen = nullptr;
    QByteArray result;
    WorkPools::run(
        WorkPools::forPath(root), &context,
        [] {
            EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
            return QByteArray("answer");
        },
        [&](QByteArray r) {
            seen = QThread::currentThread();
            result = r;
        });
    ASSERT_TRUE(spinUntil([&] { return !result.isEmpty(); }));
    EXPECT_EQ(seen, QCoreApplication::instance()->thread());
    EXPECT_EQ(result, "answer");

    // A context destroyed while the work runs gets nothing; one destroyed
    // while the work is still queued doesn't even start it.
    Gate gate;
    Gate blocker;
    std::atomic<bool> started{false};
    std::atomic<bool> secondStarted{false};
    bool delivered = false;
    auto* going = new QObject;
    WorkPools::run(
        WorkPools::forPath(hung), going,
        [&] {
            started = true;
            gate.wait();
            return 1;
        },
        [&](int) { delivered = true; });
    for (int i = 1; i < WorkPools::threadsPerVolume; ++i)
        WorkPools::run(WorkPools::forPath(hung), [&blocker] { blocker.wait(); });
    WorkPools::run(
        WorkPools::forPath(hung), going, [&] { secondStarted = true; }, [&] { delivered = true; });
    ASSERT_TRUE(gate.waitForWaiting(1));
    ASSERT_TRUE(blocker.waitForWaiting(WorkPools::threadsPerVolume - 1));
    delete going;
    gate.release();
    blocker.release();
    WorkPools::forPath(hung)->waitForDone(10000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(started);
    EXPECT_FALSE(secondStarted);
    EXPECT_FALSE(delivered);
}

TEST_F(WorkPoolsTest, ContextDestroyedWhileResultsArePostedIsSafe) {
    // Contexts go while their workers post: nothing is delivered after a
    // context's destruction and nothing touches a destroyed one.
    std::atomic<int> afterDeath{0};
    for (int round = 0; round < 200; ++round) {
        auto* context = new QObject;
        auto dead = std::make_shared<std::atomic<bool>>(false);
        for (int i = 0; i < 4; ++i)
            WorkPools::run(
                WorkPools::cpu(), context, [] { return 0; },
                [dead, &afterDeath](int) {
                    if (*dead) ++afterDeath;
                });
        if (round % 2) QCoreApplication::processEvents();
        *dead = true;
        delete context;
    }
    WorkPools::cpu()->waitForDone(10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(afterDeath.load(), 0);
}

TEST_F(WorkPoolsTest, FinishingDropsQueuedWorkAndSaysWhetherRunningWorkEnded) {
    // Every thread of the hung volume is stuck and more work waits behind them.
    Gate gate;
    std::atomic<int> ran{0};
    for (int i = 0; i < WorkPools::threadsPerVolume + 3; ++i)
        WorkPools::forPath(hung + "/x")->start([&gate, &ran] {
            gate.wait();
            ++ran;
        });
    ASSERT_TRUE(gate.waitForWaiting(WorkPools::threadsPerVolume));

    // Work stuck past the wait: the end of the program must not tear down.
    EXPECT_FALSE(WorkPools::finish(50));

    // Once the stuck work ends, the queued work behind it never starts.
    gate.release();
    EXPECT_TRUE(WorkPools::finish(10000));
    EXPECT_EQ(ran.load(), WorkPools::threadsPerVolume);
}

// Keyring changes queued one after another run in that order, one at a time:
// forgetting a password that stopped working and then keeping the new one
// must end with the new one kept.
TEST_F(WorkPoolsTest, KeyringWorkRunsOneJobAtATimeInTheOrderAsked) {
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    constexpr int jobs = 24;
    for (int i = 0; i < jobs; ++i)
        WorkPools::run(WorkPools::keyring(), [&, i] {
            most = std::max(most.load(), ++running);
            // The earlier jobs take longer, as a slow keyring would.
            QThread::usleep((jobs - i) * 300);
            {
                std::lock_guard guard(lock);
                order.push_back(i);
            }
            --running;
        });
    const QDeadlineTimer deadline(20000);
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (order.size() == size_t(jobs) || deadline.hasExpired()) break;
        }
        QThread::msleep(5);
    }
    std::vector<int> expected(jobs);
    for (int i = 0; i < jobs; ++i)
        expected[size_t(i)] = i;
    std::lock_guard guard(lock);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);
}

// A serial queue on the shared pools keeps the order of a one-thread pool:
// one job at a time, in the order given, even on pools of many threads and
// across pools. One waiting on a hung volume holds back only its own jobs.
TEST_F(WorkPoolsTest, ASerialQueueRunsInOrderAndAHungVolumeHoldsOnlyItsOwnQueue) {
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    constexpr int jobs = 24;
    {
        SerialQueue queue;
        for (int i = 0; i < jobs; ++i)
            queue.start(i % 3 == 0 ? WorkPools::cpu() : WorkPools::forPath(root + "/a"), [&, i] {
                most = std::max(most.load(), ++running);
                QThread::usleep((jobs - i) * 200);
                std::lock_guard guard(lock);
                order.push_back(i);
                --running;
            });
        EXPECT_TRUE(queue.waitForDone(20000));
    }
    std::vector<int> expected(jobs);
    for (int i = 0; i < jobs; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);

    Gate gate;
    std::atomic<bool> behindHung{false}, elsewhere{false};
    auto* stuck = new SerialQueue; // left behind if the gate never opens
    stuck->start(WorkPools::forPath(hung + "/x"), [&gate] { gate.wait(); });
    stuck->start(WorkPools::forPath(root + "/b"), [&behindHung] { behindHung = true; });
    ASSERT_TRUE(gate.waitForWaiting(1));
    SerialQueue other;
    other.start(WorkPools::forPath(root + "/b"), [&elsewhere] { elsewhere = true; });
    EXPECT_TRUE(other.waitForDone(10000));
    EXPECT_TRUE(elsewhere.load());
    EXPECT_FALSE(stuck->waitForDone(50));
    EXPECT_FALSE(behindHung.load()) << "order kept behind the hung job";
    gate.release();
    EXPECT_TRUE(stuck->waitForDone(10000));
    EXPECT_TRUE(behindHung.load());
    delete stuck;
}

// A queue of width three on a pool of four threads holds three of them at
// most; the next job starts when one of the three ends.
TEST_F(WorkPoolsTest, AWiderSerialQueueRunsUpToItsWidthAtOnce) {
    Gate gate;
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> fourth{false};
    SerialQueue queue(3);
    for (int i = 0; i < 3; ++i)
        queue.start(WorkPools::forPath(root + "/w"), [&] {
            most = std::max(most.load(), ++running);
            gate.wait();
            --running;
        });
    queue.start(WorkPools::forPath(root + "/w"), [&] { fourth = true; });
    ASSERT_TRUE(gate.waitForWaiting(3));
    EXPECT_FALSE(queue.waitForDone(50));
    EXPECT_FALSE(fourth.load());
    gate.release();
    EXPECT_TRUE(queue.waitForDone(10000));
    EXPECT_TRUE(fourth.load());
    EXPECT_EQ(most.load(), 3);
}

// Jobs dropped before they start (clear(), or the pool's queued work dropped
// as the program ends) never run, and nothing waits for them.
TEST_F(WorkPoolsTest, ASerialQueueDropsJobsThatHaveNotStarted) {
    Gate gate;
    std::atomic<int> ran{0};
    SerialQueue queue;
    queue.start(WorkPools::forPath(hung + "/x"), [&] {
        gate.wait();
        ++ran;
    });
    queue.start(WorkPools::forPath(hung + "/x"), [&] { ++ran; });
    ASSERT_TRUE(gate.waitForWaiting(1));
    queue.clear();
    gate.release();
    EXPECT_TRUE(queue.waitForDone(10000));
    EXPECT_EQ(ran.load(), 1);

    // Every thread of the volume taken, so the queue's job waits in the pool.
    Gate full;
    for (int i = 0; i < WorkPools::threadsPerVolume; ++i)
        WorkPools::forPath(hung + "/y")->start([&full] { full.wait(); });
    ASSERT_TRUE(full.waitForWaiting(WorkPools::threadsPerVolume));
    queue.start(WorkPools::forPath(hung + "/y"), [&] { ++ran; });
    queue.start(WorkPools::forPath(root + "/c"), [&] { ++ran; });
    WorkPools::forPath(hung + "/y")->clear();
    EXPECT_TRUE(queue.waitForDone(10000));
    full.release();
    WorkPools::forPath(hung + "/y")->waitForDone(10000);
    EXPECT_EQ(ran.load(), 1);
}
