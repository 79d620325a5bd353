/*
 * Feeds jobs to thread pools while holding back those beyond the queue's width. start() appends a
 * job and startNext() hands out what fits; each finished Turn frees its place and calls
 * startNext() again, so the queue needs no thread of its own. The counters and the job list are
 * shared under one lock, and waiters sleep on `idle`. VolumeQueues keeps one such queue for each
 * volume key.
 */
#include "platform/SerialQueue.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace kestrove {

struct SerialQueue::State : std::enable_shared_from_this<State> {
    std::mutex lock;
    std::condition_variable idle;
    std::deque<std::pair<QThreadPool*, std::function<void()>>> jobs;
    int width = 1;
    int running = 0; // jobs on a pool, queued or running

    // Under the lock: hands the next jobs to their pools.
    void startNext() {
        while (running < width && !jobs.empty()) {
            // Counted before the pool runs it, so a job still waiting in its pool takes a place.
            // With width 2 and three jobs, two go out; the first to end lowers the count to 1 and
            // sends the third.
            ++running;
            auto [pool, job] = std::move(jobs.front());
            jobs.pop_front();
            auto turn = std::make_shared<Turn>(shared_from_this(), std::move(job));
            // The lambda's copies share one Turn, so its destructor runs once, after the last copy
            // goes, and can tell whether the job ran.
            pool->start([turn] { turn->run(); });
        }
        if (!running) idle.notify_all();
    }

    // One job on its pool. A pool that drops it unrun (the program ends)
    // drops the jobs after it too.
    struct Turn {
        std::shared_ptr<State> state;
        std::function<void()> job;
        bool ran = false;
        Turn(std::shared_ptr<State> s, std::function<void()> j) : state(std::move(s)), job(std::move(j)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void run() {
            ran = true;
            job();
            // Frees what the job captured before the lock is taken, since a captured object's
            // destructor may use this queue, and before waiters can see the job as done.
            job = nullptr;
            std::lock_guard guard(state->lock);
            --state->running;
            state->startNext();
        }
        ~Turn() {
            if (ran) return;
            std::lock_guard guard(state->lock);
            state->jobs.clear();
            if (--state->running == 0) state->idle.notify_all();
        }
    };
};

SerialQueue::SerialQueue(int width) : m_state(std::make_shared<State>()) {
    // A width below 1 would never let a job start, and waiting would not end.
    m_state->width = std::max(1, width);
}

SerialQueue::~SerialQueue() {
    waitForDone();
}

void SerialQueue::start(QThreadPool* pool, std::function<void()> job) {
    std::lock_guard guard(m_state->lock);
    m_state->jobs.emplace_back(pool, std::move(job));
    m_state->startNext();
}

// Must not wait forever inside a job of this same queue: that job counts as running until it
// returns.
bool SerialQueue::waitForDone(int msecs) {
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(msecs));
    std::unique_lock guard(m_state->lock);
    const auto done = [&] { return !m_state->running && m_state->jobs.empty(); };
    if (deadline.isForever()) {
        m_state->idle.wait(guard, done);
        return true;
    }
    return m_state->idle.wait_for(guard, std::chrono::milliseconds(deadline.remainingTime()), done);
}

void SerialQueue::clear() {
    std::lock_guard guard(m_state->lock);
    m_state->jobs.clear();
    if (!m_state->running) m_state->idle.notify_all();
}

SerialQueue& VolumeQueues::forPath(const QByteArray& path) {
    std::shared_ptr<SerialQueue>& queue = m_queues[WorkPools::volumeOf(path)];
    if (!queue) queue = std::make_shared<SerialQueue>(m_width);
    return *queue;
}

void VolumeQueues::start(const QByteArray& path, std::function<void()> job) {
    forPath(path).start(WorkPools::forPath(path), std::move(job));
}

void VolumeQueues::clear() {
    for (const auto& queue : std::as_const(m_queues))
        queue->clear();
}

bool VolumeQueues::waitForDone(int msecs) {
    // One deadline covers all queues: of 1000 ms, a first queue that takes 700 leaves 300 for the
    // next. Once it has passed, the remaining queues are still checked, with a wait of 0.
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs));
    bool done = true;
    for (const auto& queue : std::as_const(m_queues))
        done = queue->waitForDone(deadline.isForever() ? -1 : int(qMax<qint64>(0, deadline.remainingTime()))) &&
               done;
    return done;
}

} // namespace kestrove
