/*
 * Limits how often the widget's feed file is rewritten. A refresh inside the interval is put off
 * to its end, and further ones join the one already waiting; otherwise the builder makes a job on
 * the calling thread, and a worker runs it and writes the file.
 */
#include "App/WidgetUpdates.h"

#include "Support/RunMode.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThreadPool>
#include <QTimer>
#include <limits>

namespace kestrove::WidgetUpdates {

namespace {

struct State {
    // Minus infinity makes the first refresh due at once.
    double last = -std::numeric_limits<double>::infinity();
    bool queued = false;
    FeedBuilder builder;
    Clock clock;
    Scheduler scheduler;
    Writer writer;
};

State& state() {
    static State s;
    return s;
}

double now() {
    if (state().clock) return state().clock();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void schedule(double seconds, std::function<void()> work) {
    if (state().scheduler) return state().scheduler(seconds, std::move(work));
    QTimer::singleShot(int(seconds * 1000), qApp, std::move(work));
}

void write(FeedJob job) {
    if (state().writer) {
        if (auto data = job()) state().writer(std::move(*data));
        return;
    }
    const QByteArray path = feedPath();
    WorkPools::forPath(path)->start([path, job = std::move(job)] {
        // A job that yields no data leaves the existing file as it is.
        if (auto data = job()) AtomicFile::write(path, *data, 0644);
    });
}

} // namespace

void setFeedBuilder(FeedBuilder builder) {
    state().builder = std::move(builder);
}

void setSeamsForTesting(Clock clock, Scheduler scheduler, Writer writer) {
    state().clock = std::move(clock);
    state().scheduler = std::move(scheduler);
    state().writer = std::move(writer);
}

void resetForTesting() {
    state() = State{};
}

QByteArray feedPath() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "Widget.json");
}

// Forcing skips both the run mode check and the interval, but still restarts the interval.
void refresh(bool force) {
    if (!force && !RunMode::current().writesWidgetFeed) return;
    State& s = state();
    const double elapsed = now() - s.last;
    if (!force && elapsed < interval) {
        if (s.queued) return;
        s.queued = true;
        // If the interval were 10 seconds, a call 4 seconds after the last refresh would wait 6.
        schedule(interval - elapsed, [] {
            // Cleared first, or a timer firing slightly early couldn't queue the remainder.
            state().queued = false;
            refresh(false);
        });
        return;
    }
    s.last = now();
    if (!s.builder) return;
    if (FeedJob job = s.builder()) write(std::move(job));
}

} // namespace kestrove::WidgetUpdates
