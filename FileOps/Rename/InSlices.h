#pragma once

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

namespace kestrove::Rename {

// A few threads kept for the work of bulk renames, started when first
// needed: a plan and its batch run many short phases side by side, which
// would otherwise each start and end threads of their own (and each new
// thread would take fresh memory for what it allocates). The threads wait
// for work until the process ends; in a child process made by fork, which
// has none of them, all the work is done by the caller.
class Workers {
public:
    static Workers& shared() {
        // Never destroyed: the threads may still be waiting when the program ends.
        static Workers* const workers = new Workers;
        return *workers;
    }

    // Threads kept besides the caller's.
    size_t size() const { return m_forked.load(std::memory_order_relaxed) ? 0 : m_threads.size(); }

    // Runs `work(slice)` for each slice in [0, slices), the caller taking
    // slices too, and returns once every slice is done.
    void run(qsizetype slices, const std::function<void(qsizetype slice)>& work) {
        if (slices <= 0) return;
        if (slices == 1 || size() == 0) {
            for (qsizetype slice = 0; slice < slices; ++slice)
                work(slice);
            return;
        }
        auto job = std::make_shared<Job>();
        job->work = &work;
        job->slices = slices;
        job->left = slices;
        {
            std::lock_guard guard(m_lock);
            m_queue.push_back(job);
        }
        m_wake.notify_all();
        for (qsizetype slice; (slice = claim(*job)) >= 0;)
            runSlice(*job, slice);
        std::unique_lock guard(job->lock);
        job->finished.wait(guard, [&] { return job->left == 0; });
    }

    // Runs `task` on one of the threads, nothing waiting for it (or here and
    // now when there are none).
    void post(std::function<void()> task) {
        if (size() == 0) {
            task();
            return;
        }
        auto job = std::make_shared<Job>();
        job->task = std::move(task);
        job->slices = 1;
        job->left = 1;
        {
            std::lock_guard guard(m_lock);
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    struct Job {
        const std::function<void(qsizetype)>* work = nullptr; // the caller's, who waits
        std::function<void()> task;                           // a posted one, owned
        qsizetype slices = 0;
        qsizetype next = 0; // the next slice to claim (under the workers' lock)
        std::mutex lock;
        std::condition_variable finished;
        qsizetype left = 0; // slices not yet done (under `lock`)
    };

    Workers() {
        // A fork made while a worker holds the lock would leave the child's
        // copy locked for good: the lock is taken around the fork.
        ::pthread_atfork([] { shared().m_lock.lock(); }, [] { shared().m_lock.unlock(); },
                         [] {
                             Workers& workers = shared();
                             workers.m_forked = true;
                             workers.m_lock.unlock();
                         });
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
        m_threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { serve(); });
    }

    // The next slice of `job` for the caller; -1 when all are taken.
    qsizetype claim(Job& job) {
        std::lock_guard guard(m_lock);
        if (job.next >= job.slices) return -1;
        const qsizetype slice = job.next++;
        if (job.next == job.slices) {
            const auto it =
                std::find_if(m_queue.begin(), m_queue.end(),
                             [&](const std::shared_ptr<Job>& queued) { return queued.get() == &job; });
            if (it != m_queue.end()) m_queue.erase(it);
        }
        return slice;
    }
    static void runSlice(Job& job, qsizetype slice) {
        if (job.work)
            (*job.work)(slice);
        else
            job.task();
        std::lock_guard guard(job.lock);
        if (--job.left == 0) job.finished.notify_all();
    }
    void serve() {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return !m_queue.empty(); });
            std::shared_ptr<Job> job = m_queue.front();
            const qsizetype slice = job->next++;
            if (job->next == job->slices) m_queue.pop_front();
            guard.unlock();
            runSlice(*job, slice);
            job.reset(); // a posted job's task goes here, outside the lock
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_queue; // jobs with slices left to claim
    std::atomic<bool> m_forked{false};
    std::vector<std::thread> m_threads; // last: they start once the rest is set up
};

// Runs `work` over the indexes [0, count) in slices [begin, end), a few of
// them side by side on the kept threads when there are many. There are a
// few slices per thread, each taken by whichever thread is free: a thread
// the system holds back for a while leaves its share to the others.
inline void inSlices(qsizetype count, const std::function<void(qsizetype begin, qsizetype end)>& work) {
    constexpr qsizetype perSlice = 1024;
    constexpr qsizetype slicesPerThread = 4;
    Workers& workers = Workers::shared();
    const qsizetype slices =
        std::clamp<qsizetype>(count / perSlice, 1, (qsizetype(workers.size()) + 1) * slicesPerThread);
    if (slices == 1) {
        work(0, count);
        return;
    }
    const qsizetype step = (count + slices - 1) / slices;
    workers.run(slices, [&](qsizetype slice) {
        const qsizetype begin = slice * step;
        if (begin < count) work(begin, std::min(count, begin + step));
    });
}

// Frees `value` on one of the kept threads, off the caller's way: what a
// large plan or batch leaves behind is many small blocks.
template <typename T> void freeLater(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    Workers::shared().post([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace kestrove::Rename
