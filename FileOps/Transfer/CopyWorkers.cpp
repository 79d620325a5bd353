/*
 * Runs jobs on a fixed set of threads fed from a bounded queue, first in, first out. One mutex
 * guards the queue and the running count, and one condition variable serves submitters, workers
 * and waiters alike, so each change wakes them all.
 */
#include "FileOps/Transfer/CopyWorkers.h"

namespace kestrove {

namespace {
constexpr size_t kQueueLimit = 64;
} // namespace

CopyWorkers::CopyWorkers(int threads, Work work) : m_work(std::move(work)) {
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { loop(); });
}

CopyWorkers::~CopyWorkers() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CopyWorkers::submit(Job job) {
    // Counted before queueing, so waitFor can't see zero while a job of this folder is still on
    // its way in.
    job.folder->pending.fetch_add(1);
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_queue.size() < kQueueLimit; });
        m_queue.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void CopyWorkers::waitFor(const Folder& folder) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return folder.pending.load() == 0; });
}

void CopyWorkers::waitAll() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void CopyWorkers::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Checked after the wait, so jobs still queued at destruction are run before the
            // threads end.
            if (m_queue.empty()) return; // stopping
            job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
        }
        m_changed.notify_all(); // room in the queue
        m_work(job);
        {
            std::lock_guard lock(m_lock);
            --m_running;
            job.folder->pending.fetch_sub(1);
            // Dropped under the lock, so a waiter can't go on while this worker still holds the
            // folder's descriptors open.
            job.folder.reset();
        }
        m_changed.notify_all();
    }
}

} // namespace kestrove
