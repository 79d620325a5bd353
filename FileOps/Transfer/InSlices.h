#pragma once

#include "platform/WorkPools.h"

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <pthread.h>
#include <type_traits>
#include <utility>

namespace kestrove::Rename {

// The helpers of bulk renames: a plan and its batch run many short phases
// side by side, shared out with the processor pool's threads (kept by the
// pool between phases, so no phase starts threads of its own). In a child
// process made by fork, which has none of the pool's threads, all the work
// is done by the caller.
class Workers {
public:
    static Workers& shared() {
        // Never destroyed: a child made by fork still asks it.
        static Workers* const workers = new Workers;
        return *workers;
    }

    // Threads that help the caller at most.
    size_t size() const {
        return m_forked.load(std::memory_order_relaxed)
                   ? 0
                   : size_t(std::clamp(WorkPools::cpuThreads(), 1, 8) - 1);
    }

    // Runs `work(slice)` for each slice in [0, slices), the caller taking
    // slices too, and returns once every slice is done.
    void run(qsizetype slices, const std::function<void(qsizetype slice)>& work) {
        if (slices <= 0) return;
        if (slices == 1 || size() == 0) {
            for (qsizetype slice = 0; slice < slices; ++slice)
                work(slice);
            return;
        }
        WorkPools::shareOut(
            int(slices), [&work](int slice) { work(slice); }, int(size()));
    }

    // Runs `task` on one of the threads, nothing waiting for it (or here and
    // now when there are none).
    void post(std::function<void()> task) {
        if (size() == 0) {
            task();
            return;
        }
        WorkPools::run(WorkPools::cpu(), std::move(task));
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    Workers() {
        ::pthread_atfork(nullptr, nullptr, [] { shared().m_forked = true; });
    }

    std::atomic<bool> m_forked{false};
};

// Runs `work` over the indexes [0, count) in slices [begin, end), a few of
// them side by side on the processor pool's threads when there are many. There are a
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

// Frees `value` on a thread of the processor pool, off the caller's way: what a
// large plan or batch leaves behind is many small blocks.
template <typename T> void freeLater(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    Workers::shared().post([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace kestrove::Rename
