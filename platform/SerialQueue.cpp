#include "platform/SerialQueue.h"

#include <QDeadlineTimer>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace kestrove {

struct SerialQueue::State : std::enable_shared_from_this<State> {
    std::mutex lock;
    std::condition_variable idle;
    std::deque<std::pair<QThreadPool*, std::function<void()>>> jobs;
    bool running = false; // a job is on a pool, queued or running

    // Under the lock: hands the next job to its pool.
    void startNext() {
        if (running || jobs.empty()) {
            if (!running) idle.notify_all();
            return;
        }
        running = true;
        auto [pool, job] = std::move(jobs.front());
        jobs.pop_front();
        auto turn = std::make_shared<Turn>(shared_from_this(), std::move(job));
        pool->start([turn] { turn->run(); });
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
            job = nullptr;
            std::lock_guard guard(state->lock);
            state->running = false;
            state->startNext();
        }
        ~Turn() {
            if (ran) return;
            std::lock_guard guard(state->lock);
            state->jobs.clear();
            state->running = false;
            state->idle.notify_all();
        }
    };
};

SerialQueue::SerialQueue() : m_state(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
    waitForDone();
}

void SerialQueue::start(QThreadPool* pool, std::function<void()> job) {
    std::lock_guard guard(m_state->lock);
    m_state->jobs.emplace_back(pool, std::move(job));
    m_state->startNext();
}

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

} // namespace kestrove
