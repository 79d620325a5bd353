/*
 * Takes work off the main thread and brings its end back: a pool thread runs it, whatever it
 * throws is caught, and the completion is queued to the application object's thread. onMain goes
 * the other way, letting a worker wait for main-thread work. text and isCancellation rethrow a
 * captured exception to find out its type.
 */
#include "Remote/RemoteWork.h"

#include "FileCore/Remote/TransferContext.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrove::RemoteWork {

void run(const QUrl& server, std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    run(WorkPools::forUrl(server), std::move(work), std::move(done));
}

void run(QThreadPool* pool, std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    pool->start([work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr error;
        // An exception must not escape a pool task, so it is kept for `done`; after a normal
        // return `error` stays null.
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), error] { done(error); },
            Qt::QueuedConnection);
    });
}

void onMain(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so on the main thread the work
    // runs directly.
    if (QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

QString text(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Not one of ours nor a standard one: nothing more to say about it.
        return QStringLiteral("An unknown error occurred.");
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        // Any other error is not a cancellation.
        return false;
    }
}

} // namespace kestrove::RemoteWork
