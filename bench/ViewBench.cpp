// The views' layout arithmetic and thumbnails:
//   size map: 400 tiles laid out from a folder of 100,000 sized items;
//   mosaic: justified rows of 10,000 picture ratios;
//   thumbnail of a 24-megapixel JPEG: made cold (decoded at a reduced scale,
//   then written to the shared cache), read back from the shared cache, and
//   answered from memory.
// The thumbnail cache goes to a private temporary folder, never the real home.
#include "Browser/ViewSupport/ViewLayout.h"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <random>

using namespace kestrove;

namespace {

// Path of the one JPEG the three thumbnail benchmarks share. main sets it before any benchmark
// runs, and none of them changes it.
QByteArray g_jpeg;

void BM_SizeMapLayout(benchmark::State& state) {
    // The fixed seed gives the same sequence of numbers in every run, so results can be compared.
    std::mt19937_64 random(7);
    // Half of the drawn sizes lie below e^10, about 22,000, while a long tail reaches far higher,
    // so a few items dwarf the rest.
    std::lognormal_distribution<double> bytes(10, 3);
    std::vector<std::pair<FileItem, double>> input;
    input.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        FileItem item;
        item.id = uint64_t(i + 1);
        item.name = QStringLiteral("item %1").arg(i);
        // A draw below 1 floors to 0 and is raised to 1, so every item has a positive size.
        input.push_back({item, std::max(1.0, std::floor(bytes(random)))});
    }
    // Largest first, done before the loop so that only the layout is timed.
    std::stable_sort(input.begin(), input.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    size_t cells = 0;
    for (auto _ : state) {
        auto laid = Squarify::mapCells(input, QRectF(0, 0, 1400, 900));
        cells = laid.size();
        benchmark::DoNotOptimize(laid);
    }
    state.counters["tiles"] = double(cells);
}
BENCHMARK(BM_SizeMapLayout)->Unit(benchmark::kMicrosecond);

void BM_MosaicJustify(benchmark::State& state) {
    std::mt19937_64 random(11);
    const double shapes[] = {1.5, 0.6667, 1.7778, 1.0, 1.3333, 0.75, 0.5625, 2.4};
    QList<double> ratios;
    // The index is taken modulo 8, so it must stay in step with the length of shapes.
    for (int i = 0; i < 10000; ++i)
        ratios.append(shapes[random() % 8]);
    for (auto _ : state) {
        auto sizes = MosaicLayout::justify(ratios, 1400 - 33, 172.8, MosaicLayout::gap);
        benchmark::DoNotOptimize(sizes);
    }
}
BENCHMARK(BM_MosaicJustify)->Unit(benchmark::kMicrosecond);

// Calls makePicture directly, so each pass decodes the JPEG again and then writes the result over
// the same cache file.
void BM_ThumbnailJpegCold(benchmark::State& state) {
    const QByteArray uri = Thumbnails::DiskCache::uri(g_jpeg);
    const QByteArray file = Thumbnails::DiskCache::root() + "/large/" + Thumbnails::DiskCache::fileName(uri);
    for (auto _ : state) {
        auto image = Thumbnails::makePicture(g_jpeg, 256);
        if (!image || !Thumbnails::DiskCache::write(file, *image, uri, 1, 1))
            state.SkipWithError("no thumbnail");
    }
}
BENCHMARK(BM_ThumbnailJpegCold)->Unit(benchmark::kMillisecond);

void BM_ThumbnailJpegFromSharedCache(benchmark::State& state) {
    const QByteArray uri = Thumbnails::DiskCache::uri(g_jpeg);
    const QByteArray file = Thumbnails::DiskCache::root() + "/large/" + Thumbnails::DiskCache::fileName(uri);
    // Stores the thumbnail here, untimed, so this benchmark also works when a filter leaves the
    // cold one out.
    Thumbnails::DiskCache::write(file, *Thumbnails::makePicture(g_jpeg, 256), uri, 1, 1);
    for (auto _ : state) {
        auto image = Thumbnails::DiskCache::read(file, uri, 1, 1);
        if (!image) state.SkipWithError("not read back");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ThumbnailJpegFromSharedCache)->Unit(benchmark::kMicrosecond);

void BM_ThumbnailJpegFromMemory(benchmark::State& state) {
    const FileItem item = *FileItem::make(FileUrl::fromPath(g_jpeg));
    bool answered = false;
    Thumbnails::shared().request(item, 128, true, [&](const QImage&) { answered = true; });
    QElapsedTimer timer;
    timer.start();
    // Waits up to 30 seconds for the first answer, running the event loop so that it can be
    // delivered.
    while (!answered && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // An error set before the loop makes the loop run no passes.
    if (!answered) state.SkipWithError("no thumbnail");
    int calls = 0;
    // No events are processed here, so the time is that of the request call alone.
    for (auto _ : state)
        Thumbnails::shared().request(item, 128, true, [&](const QImage&) { ++calls; });
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_ThumbnailJpegFromMemory)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Must come before the first use of the thumbnail cache, and home must live until main ends,
    // because its destructor deletes the folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    // Qt reads this when the application object is built, so it is set first; a platform the
    // caller chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Thumbnails::shared().setScaleOverride(1);

    // A 6000 × 4000 photograph-like JPEG: gradients and shapes, quality 90.
    QImage picture(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(230, 180, 90));
    painter.fillRect(picture.rect(), gradient);
    // The squares stay inside the picture: x is at most 5799 and y at most 3799, each plus 200.
    // For i = 50, x is 6850 % 5800 = 1050 and y is 3550.
    for (int i = 0; i < 400; ++i)
        painter.fillRect(QRect((i * 137) % 5800, (i * 71) % 3800, 200, 200),
                         QColor::fromHsv((i * 13) % 360, 160, 200));
    // Painting has to finish before the image is written out.
    painter.end();
    g_jpeg = QFile::encodeName(home.path()) + "/large.jpg";
    QImageWriter writer(QString::fromUtf8(g_jpeg), "jpeg");
    writer.setQuality(90);
    // Without the file the thumbnail benchmarks have nothing to read, so the run ends with a
    // failure code.
    if (!writer.write(picture)) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
