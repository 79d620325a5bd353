// A folder of 100,000 entries followed through a pane's session as the pane
// follows it: the pane's item model takes every change, the header reads the
// kind counts and the project facts. Beside it, one file added to the listed
// folder, by the watcher's names and by a new listing of the whole folder.
//   FolderSessionBench [benchmark flags]
// The fixture goes to KESTROVE_BENCH_DIR (default /var/tmp/kestrove-bench/session),
// made once; the settings stay in a private folder there.
//
// Counters:
//   longest_slice_ms   the longest stretch the main thread did not answer its
//                      event loop (a 1 ms timer notes every gap), the worst
//                      iteration;
//   longest_change_ms  the longest time the pane's handling of one change took;
//   changes            changes handed to the pane per iteration.
// BM_SessionOpen100k times the whole listing; BM_OneFileAdded the time from
// the file's creation until the session's contents hold it (watcher, worker
// and main thread); BM_OneFileRelisted the same when the change is taken by
// listing the folder again.
#include "BenchNames.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "platform/FileUrl.h"

#include "BenchApp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

constexpr int entryCount = 100000;

QByteArray base() {
    return bench::fixtureBase("session");
}

QByteArray fixturePath() {
    return base() + "/folder-100k";
}

// 100,000 entries of the usual kinds of names, one folder in fifty, made once.
QUrl fixture() {
    return bench::largeFolderFixture(fixturePath(), entryCount);
}

// The longest gap between the ticks of a 1 ms timer on the main thread.
class SliceProbe {
public:
    SliceProbe() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest gap so far, the stretch up to now included.
    double longestMs() {
        tick();
        return double(m_longest) / 1e6;
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A session with what the pane does on each of its changes.
struct PaneSide {
    explicit PaneSide(const QUrl& folder) : session(folder) {
        session.onChange = [this](FolderSession::ChangeReason reason) {
            QElapsedTimer clock;
            clock.start();
            model.apply(session.contents().visible(), reason == FolderSession::ChangeReason::navigated);
            benchmark::DoNotOptimize(FolderViewController::spectrum(session.contents(), false));
            benchmark::DoNotOptimize(session.project().has_value());
            longestChange = std::max(longestChange, double(clock.nsecsElapsed()) / 1e6);
            ++changes;
        };
    }
    void listAndSettle() {
        session.reload(FolderSession::ChangeReason::navigated);
        while (session.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    FolderSession session;
    PaneItemModel model;
    double longestChange = 0;
    int changes = 0;
};

void BM_SessionOpen100k(benchmark::State& state) {
    const QUrl folder = fixture();
    double longestSlice = 0, longestChange = 0, changes = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        SliceProbe probe;
        PaneSide pane(folder);
        pane.listAndSettle();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        longestSlice = std::max(longestSlice, probe.longestMs());
        longestChange = std::max(longestChange, pane.longestChange);
        changes += pane.changes;
        if (pane.model.rowCount() < entryCount * 9 / 10) state.SkipWithError("the rows are missing");
    }
    state.counters["longest_slice_ms"] = longestSlice;
    state.counters["longest_change_ms"] = longestChange;
    state.counters["changes"] = changes / double(state.iterations());
}
BENCHMARK(BM_SessionOpen100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Adds a file to the listed folder and waits until the contents hold it,
// then removes it again (untimed); `relist` takes each change by a new listing.
void addOneFile(benchmark::State& state, bool relist) {
    const QUrl folder = fixture();
    PaneSide pane(folder);
    pane.listAndSettle();
    QCoreApplication::processEvents();
    double longestSlice = 0;
    int round = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("added %1.txt").arg(round++);
        const QByteArray path = fixturePath() + '/' + name.toUtf8();
        pane.longestChange = 0;
        QElapsedTimer clock;
        clock.start();
        SliceProbe probe;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        if (relist) pane.session.reload(FolderSession::ChangeReason::refreshed);
        while (!pane.session.contents().positionOfName(name) || pane.session.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        longestSlice = std::max(longestSlice, probe.longestMs());
        state.counters["longest_change_ms"] =
            std::max(state.counters["longest_change_ms"].value, pane.longestChange);

        state.PauseTiming();
        ::unlink(path.constData());
        if (relist) pane.session.reload(FolderSession::ChangeReason::refreshed);
        while (pane.session.contents().positionOfName(name) || pane.session.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
        // The watcher's late reports of the same names land before the next round.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        state.ResumeTiming();
    }
    state.counters["longest_slice_ms"] = longestSlice;
}

void BM_OneFileAdded(benchmark::State& state) {
    addOneFile(state, false);
}
BENCHMARK(BM_OneFileAdded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_OneFileRelisted(benchmark::State& state) {
    addOneFile(state, true);
}
BENCHMARK(BM_OneFileRelisted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return kestrove::bench::runAppBenchmarks(argc, argv, base() + "/private");
}
