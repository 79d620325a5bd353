#pragma once

#include "platform/FileCalls.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kestrove {

// A few threads that copy the small files of a tree while the transfer
// engine's thread walks on, so that reading some files overlaps writing
// others and the disk always has work queued. The engine decides what a job
// does; this class only queues jobs, runs them and tells when a folder's jobs
// are done.
class CopyWorkers {
public:
    // A source folder and its copy, open for the jobs of their files.
    struct Folder {
        FileCalls::Descriptor source;
        FileCalls::Descriptor target;
        std::atomic<int> pending{0};
    };
    using FolderPtr = std::shared_ptr<Folder>;

    struct Job {
        FolderPtr folder;
        QByteArray name;
        struct ::stat status {};
    };
    using Work = std::function<void(const Job&)>;

    CopyWorkers(int threads, Work work);
    ~CopyWorkers();
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;

    // Queues a job; waits while the queue is full.
    void submit(Job job);
    // Waits until every job of the folder has run.
    void waitFor(const Folder& folder);
    // Waits until no job is queued or running.
    void waitAll();

private:
    void loop();

    Work m_work;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    int m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kestrove
