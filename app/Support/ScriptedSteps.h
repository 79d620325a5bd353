#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Coroutines for scripted steps on the GUI thread (the tour, the demo, the
// self-check). A step waits only by suspending its coroutine and returning
// to the event loop; a timer or a queued call on the GUI thread resumes it,
// so listings, layout and timers run in the gaps exactly as they do for a
// user.
//
// g++ 12 destroys a lambda temporary twice when it is created inside a
// `co_await` expression and captures something with a destructor: build such
// an awaitable in its own statement first, then await it:
//     auto listing = offThread([root] { ... });
//     const auto n = co_await listing;
// (Conditions that capture only by reference, `[&] { ... }`, are safe inline.)
namespace kestrove::ScriptedSteps {

template <typename T = void> class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    // A top-level task (started, not awaited) frees its own frame at its end.
    bool detached = false;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            PromiseBase& promise = handle.promise();
            const std::coroutine_handle<> next =
                promise.continuation ? promise.continuation : std::noop_coroutine();
            if (promise.detached) handle.destroy();
            return next;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    // A script step has no error to throw; an escaped exception is a bug.
    void unhandled_exception() noexcept { std::terminate(); }
};

template <typename T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    void return_value(T v) { value = std::move(v); }
};

template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
};

} // namespace detail

// A lazily started coroutine: it runs when awaited (or when start() is
// called on a top-level one) and resumes its awaiter when it ends.
template <typename T> class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) noexcept : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (m_handle) m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (m_handle) m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*m_handle.promise().value);
    }

    // Runs a top-level task up to its first suspension; it frees itself at
    // its end.
    void start() && {
        const Handle handle = std::exchange(m_handle, {});
        handle.promise().detached = true;
        handle.resume();
    }

private:
    Handle m_handle;
};

namespace detail {
template <typename T> Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace detail

// Suspends for a time and resumes from a one-shot timer on the GUI thread.
struct Pause {
    int milliseconds = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(),
                           [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

inline Pause wait(double seconds) {
    const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
    return Pause{int(std::lround(ms))};
}

// Runs `job` off the GUI thread after every step started before it, on the
// pool of the home folder's volume where the scripts' fixtures are.
inline void startStep(std::function<void()> job) {
    static SerialQueue* steps = new SerialQueue; // lives as long as the program
    steps->start(WorkPools::forPath(SupportPaths::home()), std::move(job));
}

// Runs `work` off the GUI thread (file-system fixtures and diagnostics never
// wait on it), one step at a time in the order asked, on the pool of the
// home folder's volume where the scripts' fixtures are, and resumes with its
// result on the GUI thread.
template <typename Result> struct OffThread {
    std::function<Result()> work;
    std::optional<Result> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        startStep([this, handle] {
            Result r = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, handle, r = std::move(r)]() mutable {
                    result = std::move(r);
                    handle.resume();
                },
                Qt::QueuedConnection);
        });
    }
    Result await_resume() { return std::move(*result); }
};

template <typename Work> auto offThread(Work work) {
    using Result = std::invoke_result_t<Work>;
    return OffThread<Result>{std::function<Result()>(std::move(work)), {}};
}

} // namespace kestrove::ScriptedSteps
