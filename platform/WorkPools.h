#pragma once

#include "platform/FileStatus.h"
#include "platform/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrove {

// Where a result goes: a context object, on the thread it lives in. Made on
// the context's thread; copies may be used from any thread. Once the context
// is destroyed nothing more is delivered, and what was posted but not yet run
// is dropped with it (no QPointer to check on the far side).
class ContextPost {
public:
    explicit ContextPost(QObject* context);
    // False once the context is gone.
    bool alive() const;
    // Queues `step` to the context's thread; false (and `step` dropped) when
    // the context is gone.
    bool operator()(std::function<void()> step) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Thread pools for work off the main thread; nothing here uses
// QThreadPool::globalInstance().
//
// File-system work runs on the pool of the volume it touches: every mount
// point gets a small pool of its own, made when first asked for, so a mount
// that stops answering (a hung NFS or FUSE server) parks only its own
// threads; more work for it waits behind them while every other volume goes
// on. The volume of a path is found from the mount table by the path's text
// alone (no call that could itself hang on the mount). Threads end after a
// while without work, so idle volumes cost nothing.
//
// CPU work that opens no file (hashing bytes in memory, decoding, layout)
// runs on the CPU pool.
namespace WorkPools {

constexpr int threadsPerVolume = 4;
// Volumes beyond threadsOverall / threadsPerVolume get one thread each, so
// every volume still makes progress.
constexpr int threadsOverall = 64;

// The pool of the volume that holds `path` (absolute, standardised; no link
// is resolved). A relative or empty path gets the pool of "/".
QThreadPool* forPath(const QByteArray& path);
// A local URL: its volume's pool; a server location: one pool per server
// (its scheme, user, host and port, or a saved server's id).
QThreadPool* forUrl(const QUrl& url);
// Work over several items (a selection, a folder's files): the pool of the
// first one's volume (the system pool for an empty list).
QThreadPool* forUrls(const QList<QUrl>& urls);
// Starting programs, D-Bus calls and reading the system's own files (/proc,
// /sys, /usr): a pool apart from every volume's.
QThreadPool* system();
// Reading and changing the user's keyring: one job at a time, in the order
// asked, so that a password forgotten and then kept again ends up kept.
QThreadPool* keyring();
// Talking to cameras and phones on USB: one call at a time (their library
// takes calls from one thread only), queued by the priority given to start().
QThreadPool* devices();
// The volume whose pool runs work on `path`: the mount point (or a test
// volume) that holds it.
QByteArray volumeOf(const QByteArray& path);
// The mount that holds `path` (absolute), found by the path's text in the
// mount table the pools use (no call on the path itself, so it is safe on
// the main thread); none for a relative path.
std::optional<MountEntry> mountOf(const QByteArray& path);
// CPU work.
QThreadPool* cpu();
// The CPU pool's size: what a crew of threads of its own inside one job
// (walking a volume, reading files) takes as its size, so that the
// program's threads follow one count of the processors.
int cpuThreads();
// Runs `work(part)` for each part of [0, parts) and returns once every part
// is done: the calling thread takes parts, and up to `helpers` threads of
// the CPU pool take the others (-1: one fewer than the pool's size). The
// caller can do every part alone, so a busy pool, a caller on the pool
// itself or work that shares out again inside a part never waits for a
// thread that can't come. Parts must not wait for each other.
void shareOut(int parts, const std::function<void(int part)>& work, int helpers = -1);

// Waits until every pool has no work, for up to `msecs` (tests, and quit);
// false when some work is still running.
bool waitForDone(int msecs);

// At the end of the program: drops the work still queued on every pool and
// waits up to `msecs` for the work running; false when some still runs (a
// very large folder's listing on a busy machine, a call stuck on a hung
// mount). Such work would go on using data the program's end tears down, so
// the caller then ends the process without tearing anything down.
constexpr int finishWaitMs = 2000;
bool finish(int msecs);

// Test seam: these folders count as mount points of their own (a stand-in
// for a mount that hangs). Production code never sets them.
void setTestVolumes(const QList<QByteArray>& folders);

// Runs `work` on `pool`; its result is handed to `done` on the thread of
// `context`, or dropped when `context` is destroyed first (then `work` isn't
// even started when it is still queued). `done` takes the result by value
// (nothing when `work` returns void). Call from the context's thread.
template <typename Work, typename Done>
void run(QThreadPool* pool, QObject* context, Work&& work, Done&& done) {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    ContextPost post(context);
    auto shared = std::make_shared<std::pair<std::decay_t<Work>, std::decay_t<Done>>>(
        std::forward<Work>(work), std::forward<Done>(done));
    pool->start([post, shared] {
        if (!post.alive()) return;
        if constexpr (std::is_void_v<Result>) {
            shared->first();
            post([shared] { shared->second(); });
        } else {
            auto result = std::make_shared<Result>(shared->first());
            post([shared, result] { shared->second(std::move(*result)); });
        }
    });
}

// Reads the status of each path (following a final link) on its volume's
// pool, so that a hung mount holds back only its own answers; `answer` gets
// each on the context's thread as it comes (none: missing or unreadable).
void statusOfEach(
    QObject* context, const QList<QByteArray>& paths,
    std::function<void(const QByteArray& path, const std::optional<FileStatus>& status)> answer);

// The same without a context: `work` runs on `pool`, and nothing comes back.
template <typename Work> void run(QThreadPool* pool, Work&& work) {
    auto shared = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
    pool->start([shared] { (*shared)(); });
}

} // namespace WorkPools
} // namespace kestrove
