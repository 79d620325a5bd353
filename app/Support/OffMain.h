#pragma once

#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <functional>

namespace kestrove {

// Runs `work` on `pool` and hands its result to `done` on the main thread.
template <typename Result>
void offMain(QThreadPool* pool, std::function<Result()> work, std::function<void(const Result&)> done) {
    WorkPools::run(pool, qApp, std::move(work), [done = std::move(done)](Result result) { done(result); });
}

} // namespace kestrove
