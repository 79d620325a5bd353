#pragma once

#include "platform/WorkPools.h"

#include <QByteArray>
#include <QHash>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kestrove {

// Jobs that run one at a time, in the order given, each on the pool named
// with it (a volume's pool from WorkPools, or its processor pool): the order
// of a pool of one thread, without threads of its own. A job for a volume
// that hangs holds back the jobs after it in this queue only.
//
// With a width above one, up to that many jobs run at once, started in the
// order given: a bound on how many threads of a pool this work may hold.
class SerialQueue {
public:
    explicit SerialQueue(int width = 1);
    // Waits for the jobs given so far, as a pool of one thread would.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void start(QThreadPool* pool, std::function<void()> job);
    // Waits up to `msecs` (-1: for as long as it takes) until every job
    // given has run; false when some have not.
    bool waitForDone(int msecs = -1);
    // Drops the jobs that have not started.
    void clear();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A serial queue for each volume, made when first asked for: work that may
// hold a volume's threads a long while (walks, conversions, thumbnails) takes
// at most `width` of them, and a mount that hangs holds back only its own
// queue. Use from one thread.
class VolumeQueues {
public:
    explicit VolumeQueues(int width = 1) : m_width(width) {}
    // The queue for the volume that holds `path`; its jobs go to that
    // volume's pool (see `start`).
    SerialQueue& forPath(const QByteArray& path);
    // Runs `job` in the queue of `path`'s volume, on that volume's pool.
    void start(const QByteArray& path, std::function<void()> job);
    // Drops the jobs that have not started, in every queue.
    void clear();
    // Waits until every queue is done (-1: as long as it takes).
    bool waitForDone(int msecs = -1);

private:
    int m_width;
    QHash<QByteArray, std::shared_ptr<SerialQueue>> m_queues;
};

// As WorkPools::run, after the jobs given to `queue` before it: `work` runs
// on `pool` and its result reaches `done` on the thread of `context`, or is
// dropped when `context` is destroyed first (then `work` doesn't run).
template <typename Work, typename Done>
void runInOrder(SerialQueue& queue, QThreadPool* pool, QObject* context, Work&& work, Done&& done) {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    ContextPost post(context);
    auto shared = std::make_shared<std::pair<std::decay_t<Work>, std::decay_t<Done>>>(
        std::forward<Work>(work), std::forward<Done>(done));
    queue.start(pool, [post, shared] {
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

} // namespace kestrove
