// Thumbnails of a folder of pictures through the thumbnail service, as the
// icon view asks for them (the size of a default card's picture well):
//   first visit: nothing cached, every picture decoded and stored in the
//   shared cache;
//   second visit in a new run: the memory cache is empty and the shared
//   cache holds every thumbnail; the pictures are first replaced by bytes
//   that can't be decoded (their size and modification time kept), so the
//   "fromCache" counter is the number of thumbnails drawn without decoding
//   and must equal the number of pictures;
//   second visit in the same run: answered from memory.
// Time is from the first request to the last answer on the main thread.
// Everything lives in a private temporary folder, never the real home.
//   ThumbnailFolderBench [--benchmark_filter=…]   (KESTROVE_BENCH_PICTURES: count, default 2000)
//   ThumbnailFolderBench --make-folder DIR COUNT   makes DIR with COUNT such JPEGs "photo-N.jpg"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

using namespace kestrove;

namespace {

// The picture well of a card at the default icon size, in points.
constexpr double wellSize = 150;

QByteArray g_folder;
QList<FileItem> g_items;

QList<FileItem> itemsIn(const QByteArray& folder, int count) {
    QList<FileItem> items;
    for (int i = 0; i < count; ++i)
        if (auto item =
                FileItem::make(FileUrl::fromPath(folder + "/photo-" + QByteArray::number(i) + ".jpg")))
            items.append(*item);
    return items;
}

// Requests every item's picture and waits for the answers; the number answered.
int visit(const QList<FileItem>& items, double* seconds) {
    int answered = 0;
    int pending = int(items.size());
    QElapsedTimer timer;
    timer.start();
    for (const FileItem& item : items)
        Thumbnails::shared().request(item, wellSize, true, [&](const QImage& image) {
            if (!image.isNull()) ++answered;
            --pending;
        });
    // Items that get no picture never answer: the service's queue empties instead.
    while (pending > 0 && Thumbnails::shared().pendingCount() > 0 && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    // The answers refer to this frame: none may come after it.
    if (pending > 0) Thumbnails::shared().cancelAll();
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    return answered;
}

void makePictures(const QByteArray& folder, int count) {
    QDir().mkpath(QString::fromUtf8(folder));
    for (int i = 0; i < count; ++i) {
        // A 1600 × 1200 photograph-like JPEG: a gradient and a few shapes.
        QImage picture(1600, 1200, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 1600, 1200);
        gradient.setColorAt(0, QColor::fromHsv((i * 7) % 360, 140, 160));
        gradient.setColorAt(1, QColor::fromHsv((i * 7 + 120) % 360, 120, 230));
        painter.fillRect(picture.rect(), gradient);
        for (int s = 0; s < 12; ++s)
            painter.fillRect(QRect((s * 137 + i) % 1500, (s * 71 + i) % 1100, 100, 100),
                             QColor::fromHsv((s * 31 + i) % 360, 180, 200));
        painter.end();
        QImageWriter writer(QString::fromUtf8(folder + "/photo-" + QByteArray::number(i) + ".jpg"), "jpeg");
        writer.setQuality(85);
        writer.write(picture);
    }
}

// Same bytes count and modification time, content that no decoder reads.
void spoilPictures(const QList<FileItem>& items) {
    for (const FileItem& item : items) {
        const QByteArray path = FileUrl::path(item.url());
        QFile file(QString::fromUtf8(path));
        if (!file.open(QIODevice::ReadWrite)) continue;
        file.write(QByteArray(int(item.size), 'x'));
        file.close();
        const int64_t seconds = int64_t(item.modified.unixSeconds());
        const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimes(path.constData(), times);
    }
}

void BM_FolderThumbnailsFirstVisit(benchmark::State& state) {
    double total = 0;
    int answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Thumbnails::shared().clearMemoryCache();
        QDir(QString::fromUtf8(Thumbnails::DiskCache::root())).removeRecursively();
        state.ResumeTiming();
        double seconds = 0;
        answered = visit(g_items, &seconds);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["pictures"] = double(g_items.size());
    state.counters["answered"] = answered;
    state.counters["perPicture_ms"] = total / double(state.iterations()) / double(g_items.size()) * 1000;
}
BENCHMARK(BM_FolderThumbnailsFirstVisit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FolderThumbnailsSecondVisitNewRun(benchmark::State& state) {
    // The first visit fills the shared cache; then no picture can be decoded.
    Thumbnails::shared().clearMemoryCache();
    double seconds = 0;
    visit(g_items, &seconds);
    spoilPictures(g_items);
    const QList<FileItem> spoiled = itemsIn(g_folder, int(g_items.size()));
    double total = 0;
    int fromCache = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Thumbnails::shared().clearMemoryCache();
        state.ResumeTiming();
        fromCache = visit(spoiled, &seconds);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["pictures"] = double(spoiled.size());
    state.counters["fromCache"] = fromCache;
    state.counters["perPicture_ms"] = total / double(state.iterations()) / double(spoiled.size()) * 1000;
}
BENCHMARK(BM_FolderThumbnailsSecondVisitNewRun)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_FolderThumbnailsSecondVisitSameRun(benchmark::State& state) {
    const QList<FileItem> items = itemsIn(g_folder, int(g_items.size()));
    double seconds = 0;
    visit(items, &seconds); // into memory
    int answered = 0;
    for (auto _ : state) {
        answered = visit(items, &seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["answered"] = answered;
}
BENCHMARK(BM_FolderThumbnailsSecondVisitSameRun)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-folder") == 0) {
        makePictures(argv[2], std::atoi(argv[3]));
        return 0;
    }
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()) + "/cache");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Thumbnails::shared().setScaleOverride(1);
    const int count = qEnvironmentVariableIsSet("KESTROVE_BENCH_PICTURES")
                          ? std::max(1, qEnvironmentVariableIntValue("KESTROVE_BENCH_PICTURES"))
                          : 2000;
    g_folder = QFile::encodeName(home.path()) + "/Pictures";
    makePictures(g_folder, count);
    g_items = itemsIn(g_folder, count);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
