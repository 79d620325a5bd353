#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace kestrove {

// Runs `work` on a worker and hands its result to `done` on the main thread.
template <typename Result>
void offMain(std::function<Result()> work, std::function<void(const Result&)> done) {
    QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            qApp, [done, result] { done(*result); }, Qt::QueuedConnection);
    });
}

} // namespace kestrove
