#pragma once

#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <exception>
#include <functional>

namespace kestrove {

// Server calls of the application's remote services: each piece of work runs
// on the pool of the server it reaches (WorkPools::forUrl), so a server that
// stops answering holds back only its own work, and its end comes back to
// the main thread.
namespace RemoteWork {

// Runs `work` on the pool of `server` (any location on it); `done` then runs
// on the main thread with the exception `work` threw (null when it returned).
void run(const QUrl& server, std::function<void()> work, std::function<void(std::exception_ptr)> done);
// The same on the pool given.
void run(QThreadPool* pool, std::function<void()> work, std::function<void(std::exception_ptr)> done);
// Runs `work` on the main thread and waits for it (from a worker only).
void onMain(const std::function<void()>& work);
// The user's sentence for a caught exception.
QString text(const std::exception_ptr& error);
// Whether the exception is the cancellation of the work's context.
bool isCancellation(const std::exception_ptr& error);

} // namespace RemoteWork
} // namespace kestrove
