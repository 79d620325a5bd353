// Printing into the terminal screen model without the byte parser:
//   PutAscii       a megabyte of ASCII text in lines of 100 letters on an
//                  80 x 24 screen (wrapping and scrolling into the scrollback)
//   ScrollHeavy    short lines, one line feed each, so nearly every step
//                  scrolls a line into the scrollback and trims it
//   ResizeReflow   narrowing and widening a screen with a full scrollback
#include "FileCore/Terminal/TerminalScreen.h"

#include <benchmark/benchmark.h>

using namespace kestrove;

namespace {

void printLine(TerminalScreen& s, const char* text) {
    for (const char* p = text; *p; ++p)
        s.put(char32_t(uint8_t(*p)));
    s.control('\r');
    s.control('\n');
}

void PutAscii(benchmark::State& state) {
    const std::string line(100, 'x');
    const int linesPerMegabyte = (1 << 20) / 100;
    for (auto _ : state) {
        TerminalScreen s(80, 24);
        for (int i = 0; i < linesPerMegabyte; ++i)
            printLine(s, line.c_str());
        benchmark::DoNotOptimize(s.scrollback().size());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(linesPerMegabyte) * 102);
}
BENCHMARK(PutAscii)->Unit(benchmark::kMillisecond);

void ScrollHeavy(benchmark::State& state) {
    const int count = 100000;
    for (auto _ : state) {
        TerminalScreen s(80, 24);
        for (int i = 0; i < count; ++i)
            printLine(s, "ab");
        benchmark::DoNotOptimize(s.scrolledOffTotal());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(ScrollHeavy)->Unit(benchmark::kMillisecond);

void ResizeReflow(benchmark::State& state) {
    TerminalScreen s(120, 40);
    const std::string line(150, 'y');
    for (int i = 0; i < 5000; ++i)
        printLine(s, line.c_str());
    bool narrow = true;
    for (auto _ : state) {
        s.resize(narrow ? 80 : 120, 40);
        narrow = !narrow;
    }
}
BENCHMARK(ResizeReflow)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
