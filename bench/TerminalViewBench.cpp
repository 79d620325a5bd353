// The terminal view's drawing: a full 200 × 60 screen of coloured text (every
// cell a letter with its own 256-colour foreground, backgrounds changing every
// few cells, some bold and underlined cells) painted offscreen into a picture
// the size of the view; and the same screen after one line of new output.
// Runs offscreen with a private HOME.
#include "BenchApp.h"
#include "Terminal/TerminalView.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace kestrove;

namespace {

QByteArray colouredScreen(int columns, int rows) {
    QByteArray out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int colour = 16 + (r * 7 + c) % 216;
            out += "\x1b[38;5;" + QByteArray::number(colour) + "m";
            if (c % 8 == 0) out += "\x1b[48;5;" + QByteArray::number(232 + (c / 8) % 24) + "m";
            if (c % 13 == 0)
                out += "\x1b[1;4m";
            else if (c % 13 == 1)
                out += "\x1b[22;24m";
            out += char('A' + (r + c) % 26);
        }
        out += "\x1b[0m";
        if (r + 1 < rows) out += "\r\n";
    }
    return out;
}

struct Bench {
    TerminalView view;
    QImage image;
    Bench() {
        view.screen().resize(200, 60);
        view.resize(QSizeF(20 + 200 * view.cell().width(), 16 + 60 * view.cell().height()).toSize());
        view.screen().feed(colouredScreen(200, 60));
        image = QImage(view.size(), QImage::Format_RGB32);
    }
    void paint() {
        QPainter painter(&image);
        view.draw(painter, QRectF(image.rect()));
    }
};

void BM_TerminalFullScreenPaint(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        bench.paint();
        benchmark::DoNotOptimize(bench.image.constBits());
    }
    state.counters["cells"] = 200 * 60;
}
BENCHMARK(BM_TerminalFullScreenPaint)->Unit(benchmark::kMillisecond);

void BM_TerminalOutputThenPaint(benchmark::State& state) {
    Bench bench;
    const QByteArray line = colouredScreen(200, 1) + "\r\n";
    for (auto _ : state) {
        bench.view.screen().feed(line);
        bench.paint();
        benchmark::DoNotOptimize(bench.image.constBits());
    }
}
BENCHMARK(BM_TerminalOutputThenPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return kestrove::bench::runAppBenchmarks(
        argc, argv, QDir::tempPath().toUtf8() + "/kestrove-terminal-view-bench-home");
}
