#pragma once

#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace kestrove::Rename {

// Runs `work` over the indexes [0, count) in slices [begin, end), a few of
// them side by side on threads of their own when there are many.
inline void inSlices(qsizetype count, const std::function<void(qsizetype begin, qsizetype end)>& work) {
    constexpr qsizetype perSlice = 1024;
    const qsizetype slices = std::clamp<qsizetype>(
        count / perSlice, 1, std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 8));
    if (slices == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(slices - 1));
    const qsizetype step = (count + slices - 1) / slices;
    for (qsizetype begin = step; begin < count; begin += step)
        threads.emplace_back(work, begin, std::min(count, begin + step));
    work(0, std::min(count, step));
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace kestrove::Rename
