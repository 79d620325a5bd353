/*
 * Spreads file writes over worker threads, each with its own job queue, under one mutex that
 * guards the queues, the byte count and the two flags. write() picks a worker by folder and waits
 * for room; work() takes jobs, writes them through writeOne() and reports back through m_room. A
 * failure is never reset: it empties the queues as the workers see it and releases the callers
 * that wait. finish() must have joined the threads before the result is final.
 */
#include "FileOps/Archives/ArchiveAsideWriters.h"

#include "platform/FileName.h"

#include <QHash>
#include <QString>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kestrove::Archives::Parts {

AsideWriters::AsideWriters(unsigned threads, const QByteArray& root) : m_root(root) {
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_workers.push_back(std::make_unique<Worker>());
        for (auto& worker : m_workers)
            worker->thread = std::thread([this, w = worker.get()] { work(*w); });
    } catch (const std::system_error&) {
        m_failed = true;
    }
}

AsideWriters::~AsideWriters() {
    finish();
}

void AsideWriters::write(const QByteArray& folder, EntryCopy entry, QByteArray data) {
    // Folders differing only in case may be one folder on the disk; a single thread then lets
    // writeOne() see the earlier file.
    const QString key = FileName::decode(folder).toCaseFolded();
    Worker& worker = *m_workers[size_t(qHash(key)) % m_workers.size()];
    std::unique_lock lock(m_lock);
    // Checked before the new data is added, so the total can pass the limit by one file: 63 MiB
    // queued plus 8 MiB gives 71.
    m_room.wait(lock, [&] { return m_queued < kMostQueued || m_failed; });
    m_queued += data.size();
    worker.jobs.push_back({std::move(entry), std::move(data)});
    worker.ready.notify_one();
}

void AsideWriters::drain() {
    std::unique_lock lock(m_lock);
    m_room.wait(lock, [&] { return m_queued == 0 || m_failed; });
}

bool AsideWriters::finish() {
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, so a worker about to wait can't miss it. The lock is released before
        // the joins because the workers need it to end.
        m_ending = true;
        for (auto& worker : m_workers)
            worker->ready.notify_one();
    }
    // Joined threads are skipped, which lets the destructor call this again after an explicit
    // finish().
    for (auto& worker : m_workers)
        if (worker->thread.joinable()) worker->thread.join();
    std::lock_guard lock(m_lock);
    return !m_failed;
}

bool AsideWriters::failed() {
    std::lock_guard lock(m_lock);
    return m_failed;
}

bool AsideWriters::writeOne(archive* writer, Job& job) {
    struct stat st {};
    // lstat also finds a dangling link, so that name counts as taken too.
    if (::lstat(archive_entry_pathname(job.entry.get()), &st) == 0) return false;
    if (archive_write_header(writer, job.entry.get()) < ARCHIVE_WARN) return false;
    if (!job.data.isEmpty() &&
        archive_write_data_block(writer, job.data.constData(), size_t(job.data.size()), 0) != ARCHIVE_OK)
        return false;
    const int finished = archive_write_finish_entry(writer);
    // A warning passes unless its error is one isDiskFailure() recognises.
    return finished >= ARCHIVE_WARN && (finished == ARCHIVE_OK || !isDiskFailure(archive_errno(writer)));
}

void AsideWriters::work(Worker& worker) {
    // The thread must leave the shared working folder first: if unshare fails, chdir is skipped
    // and the rest of the process keeps its folder.
    bool ok = ::unshare(CLONE_FS) == 0 && ::chdir(m_root.constData()) == 0;
    Writer writer = diskWriter();
    for (;;) {
        Job job{EntryCopy(nullptr, archive_entry_free), {}};
        {
            std::unique_lock lock(m_lock);
            if (!ok) m_failed = true;
            // Jobs still queued when the end is announced are written first; the loop ends on an
            // empty queue.
            worker.ready.wait(lock, [&] { return m_ending || m_failed || !worker.jobs.empty(); });
            if (m_failed) {
                m_queued = 0;
                worker.jobs.clear();
                m_room.notify_all();
            }
            if (worker.jobs.empty()) break;
            job = std::move(worker.jobs.front());
            worker.jobs.pop_front();
        }
        ok = writeOne(writer.get(), job);
        std::lock_guard lock(m_lock);
        m_queued -= job.data.size();
        if (!ok) m_failed = true;
        m_room.notify_all();
    }
    // Closing can still fail, so it counts towards the result finish() reads after the join.
    const bool closed = archive_write_close(writer.get()) >= ARCHIVE_WARN;
    std::lock_guard lock(m_lock);
    if (!closed) m_failed = true;
    m_room.notify_all();
}

} // namespace kestrove::Archives::Parts
