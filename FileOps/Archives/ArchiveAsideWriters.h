#pragma once

#include "FileOps/Archives/ArchiveParts.h"

#include <QByteArray>
#include <archive_entry.h>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove::Archives::Parts {

using EntryCopy = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// Plain files of an expansion, written on a few threads at once while the
// archive is read on its own: each thread has a disk writer of its own and
// the expansion's folder as its (own) working folder. The files of one
// folder go to one thread, in archive order, as do those of folders whose
// names differ only in letter case. A file that can't be written whole, or
// whose name the disk already holds, fails the whole: the caller then
// expands the archive again one entry after the other, which says why.
class AsideWriters {
public:
    // Files larger than this are written by the reading thread itself.
    static constexpr int64_t largestFile = 8 << 20;

    AsideWriters(unsigned threads, const QByteArray& root);
    ~AsideWriters();
    AsideWriters(const AsideWriters&) = delete;
    AsideWriters& operator=(const AsideWriters&) = delete;

    // Queues one file (its entry, path set, and all its data), waiting while
    // too much data is queued.
    void write(const QByteArray& folder, EntryCopy entry, QByteArray data);
    // Waits until every file queued is written.
    void drain();
    // Ends the threads once their files are written; false when any failed.
    bool finish();
    bool failed();

private:
    static constexpr qsizetype kMostQueued = 64 << 20;
    struct Job {
        EntryCopy entry;
        QByteArray data;
    };
    struct Worker {
        std::thread thread;
        std::condition_variable ready;
        std::deque<Job> jobs;
    };

    static bool writeOne(archive* writer, Job& job);
    void work(Worker& worker);

    const QByteArray m_root;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::mutex m_lock;
    std::condition_variable m_room; // less queued, or a failure
    qsizetype m_queued = 0;
    bool m_ending = false;
    bool m_failed = false;
};

} // namespace kestrove::Archives::Parts
