// How long the window's thread goes without answering while Edit Pages opens
// a large PDF (about 200 MB: 56 pages of full-page noise pictures that don't
// compress) and draws its page thumbnails. A timer ticks every 5 ms on the
// window's thread; the counters are the longest gap between two ticks while
// the page opens (until it shows) and while every thumbnail comes in. Both
// should stay under 50 ms. The PDF is made once and kept with the fixtures.
#include "BenchApp.h"
#include "BenchNames.h"
#include "Pdf/EditPagesModel.h"
#include "Pdf/EditPagesView.h"
#include "Pdf/PdfTools.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>
#include <algorithm>
#include <random>

using namespace kestrove;

namespace {

constexpr int pageCount = 56;

QByteArray base() {
    return bench::fixtureBase("edit-pages");
}

// The large PDF, made when it isn't there yet.
QUrl largePdf() {
    const QByteArray path = base() + "/large.pdf";
    if (QFile::exists(QString::fromUtf8(path))) return FileUrl::fromPath(path);
    QDir().mkpath(QString::fromUtf8(base()));
    QPdfWriter writer(QString::fromUtf8(path + ".part"));
    writer.setResolution(300);
    QPainter painter(&writer);
    std::mt19937 random(5);
    QImage noise(1800, 1800, QImage::Format_RGB32);
    for (int page = 0; page < pageCount; ++page) {
        if (page > 0) writer.newPage();
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = random() | 0xFF000000u;
        }
        painter.drawImage(QRect(0, 0, writer.width(), writer.width()), noise);
    }
    painter.end();
    QFile::rename(QString::fromUtf8(path + ".part"), QString::fromUtf8(path));
    return FileUrl::fromPath(path);
}

// Ticks every 5 ms on this thread and keeps the longest gap between ticks.
class GapProbe {
public:
    GapProbe() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` holds (checked each tick), at most a minute.
template <typename Done> void spinUntil(Done&& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_EditPagesOpensALargePdf(benchmark::State& state) {
    const QUrl pdf = largePdf();
    qint64 opening = 0;
    for (auto _ : state) {
        GapProbe probe;
        bool shown = false;
        PdfPagesPage::show(pdf, nullptr, [&](PdfPagesModel*) { shown = true; });
        spinUntil([&] { return shown; });
        opening = std::max(opening, probe.longestMs());
    }
    state.counters["longest_gap_ms"] = double(opening);
}
BENCHMARK(BM_EditPagesOpensALargePdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditPagesDrawsTheThumbnailsOfALargePdf(benchmark::State& state) {
    const QUrl pdf = largePdf();
    qint64 drawing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<PdfTools::RenderedDocument> doc = PdfTools::openForDrawing(pdf);
        auto* model = new PdfPagesModel(pdf, std::move(doc));
        PdfPagesView view(model);
        view.resize(900, 700);
        view.show();
        state.ResumeTiming();
        GapProbe probe;
        int ready = 0;
        QObject::connect(model, &PdfPagesModel::thumbnailReady, [&](int) { ++ready; });
        for (int page = 0; page < model->pageCount(); ++page)
            model->thumbnail(page);
        spinUntil([&] { return ready >= model->pageCount(); });
        drawing = std::max(drawing, probe.longestMs());
    }
    state.counters["longest_gap_ms"] = double(drawing);
}
BENCHMARK(BM_EditPagesDrawsTheThumbnailsOfALargePdf)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return kestrove::bench::runAppBenchmarks(argc, argv, base() + "/private");
}
