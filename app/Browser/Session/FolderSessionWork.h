#pragma once

// What a folder session's workers share with it: the anchor they reach it
// through, their copy of the listing, their queue, and how they build and
// deliver a new contents value. Only the session's own files include this.

#include "Browser/Session/FolderSession.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrove {

// What the workers hold of a session: the main thread checks `session`
// through a weak reference, the workers read `latest` to stop early.
struct FolderSession::Anchor {
    FolderSession* session = nullptr;
    std::atomic<quint64> latest{0};
};

// The worker's copy of the listed folder: the contents as last handed to the
// main thread, with what the listing knew of the folder. Only queue jobs
// touch it, one at a time.
struct FolderSession::Mirror {
    quint64 generation = 0; // of the listing it holds; 0: none
    QUrl folder;            // as asked for
    uint64_t device = 0;    // the folder that was listed
    uint64_t inode = 0;
    FolderContents contents;
};

// Jobs run one after another, in the order given, on the pool of the
// folder's volume (a hung mount holds up only the sessions on it); the queue
// outlives its session while a job still runs, so dropping a session never
// waits for the disk.
struct FolderSession::SerialQueue : std::enable_shared_from_this<SerialQueue> {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    QUrl folder;

    void setFolder(const QUrl& url) {
        std::lock_guard guard(lock);
        folder = url;
    }

    void async(std::function<void()> job) {
        std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
        if (running) return;
        running = true;
        WorkPools::forUrl(folder)->start([self = shared_from_this()] { self->drain(); });
    }
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(lock);
                if (jobs.empty()) {
                    running = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

namespace FolderSessionWork {

// Runs `step` on the main thread, once the event loop gets to it.
void onMain(std::function<void()> step);

// From this many items on, a listing counts as large: its items are kept in
// the order shown and the main thread's heap is readied before it lands.
constexpr qsizetype largeListing = 10000;

// The first rows shown whose kinds a new contents value names on the worker:
// as many as a list view measures its columns over.
constexpr qsizetype namedKindRows = 1000;

// The settings of a contents value, taken on the main thread so that a
// worker can build the new value without copying the old one's items.
struct ContentsSettings {
    FileSortOrder order;
    bool showHidden = false;
    QString filter;
    FolderContents::Predicate only;
    std::optional<QSet<QString>> pinned; // none: read the folder's pins on the worker
    FolderContents::KindText kindText;
    FolderContents::Tagger tagger;

    static ContentsSettings of(const FolderContents& contents);
    // Gives a value of the same items these settings (pins only when known).
    void applyTo(FolderContents& contents) const;
    FolderContents make(QList<FileItem> items, const QUrl& folder) const;
};

// Readies the main thread's heap for a large listing about to be shown, from
// a worker: the main thread takes a block the size of its share of the rows
// (the model's rows and a view's layout of them), this worker writes to each
// of its pages and frees it. The main thread's next large blocks then reuse
// pages already mapped instead of faulting fresh ones in one by one while the
// window waits (costly on virtual machines). Waits a moment at most for the
// main thread; gives up when it doesn't answer.
void readyMainHeap(qsizetype rows);

} // namespace FolderSessionWork

} // namespace kestrove
