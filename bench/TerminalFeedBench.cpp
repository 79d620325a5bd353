// Feeding shell output to a terminal screen: 8 MB of plain text with line
// feeds (a `cat` of a log), and 8 MB of coloured listing output (an `ls -l
// --color` of a large folder: SGR colours around names, CR LF line ends).
// Reports bytes per second for a 120 × 40 screen with the default scrollback.
#include "FileCore/Terminal/TerminalScreen.h"

#include <benchmark/benchmark.h>

using namespace kestrove;

namespace {

constexpr qsizetype eightMB = 8 * 1024 * 1024;

QByteArray plainText() {
    QByteArray out;
    out.reserve(eightMB + 200);
    for (int i = 0; out.size() < eightMB; ++i) {
        out += "2026-12-16 15:04:";
        out += QByteArray::number(i % 60).rightJustified(2, '0');
        out += " worker[";
        out += QByteArray::number(i % 977);
        out += "] processed request ";
        out += QByteArray::number(i);
        out += " in ";
        out += QByteArray::number(i % 1000);
        out += " ms; queue depth ";
        out += QByteArray::number(i % 17);
        out += '\n';
    }
    out.truncate(eightMB);
    return out;
}

QByteArray colouredListing() {
    static const char* const colours[] = {"\033[01;34m", "\033[01;32m",    "\033[01;36m",
                                          "\033[01;35m", "\033[38;5;208m", "\033[38;2;200;120;40m"};
    QByteArray out;
    out.reserve(eightMB + 200);
    for (int i = 0; out.size() < eightMB; ++i) {
        out += i % 3 ? "-rw-r--r--" : "drwxr-xr-x";
        out += "  1 user user ";
        out += QByteArray::number((i * 7919) % 1000000).rightJustified(8, ' ');
        out += " Dec 16 15:04 ";
        out += colours[i % 6];
        out += "file_";
        out += QByteArray::number(i);
        out += i % 4 ? ".txt" : "";
        out += "\033[0m\r\n";
    }
    out.truncate(eightMB);
    return out;
}

void feedBench(benchmark::State& state, const QByteArray& data) {
    for (auto _ : state) {
        TerminalScreen screen(120, 40);
        // Fed in the chunk size a pseudo-terminal read gives.
        for (qsizetype at = 0; at < data.size(); at += 4096)
            screen.feed(data.constData() + at, std::min<qsizetype>(4096, data.size() - at));
        benchmark::DoNotOptimize(screen.cursorY());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}

void BM_FeedPlainText(benchmark::State& state) {
    static const QByteArray data = plainText();
    feedBench(state, data);
}
BENCHMARK(BM_FeedPlainText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeedColouredListing(benchmark::State& state) {
    static const QByteArray data = colouredListing();
    feedBench(state, data);
}
BENCHMARK(BM_FeedColouredListing)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
