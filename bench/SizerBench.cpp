// Measuring a tree of 200,000 files with FolderSizer, with one thread and with
// the automatic number; compare.d/20-sizes.sh runs it beside du and gdu.
//   SizerBench --make-fixture DIR   makes the tree (files, a few hard links)
//   SizerBench --measure DIR [THREADS]   one measurement, whole process (beside du -s)
//   KESTROVE_SIZER_FIXTURE=DIR SizerBench [benchmark flags]
#include "FileCore/FolderSizer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray fixture() {
    const QByteArray dir = qgetenv("KESTROVE_SIZER_FIXTURE");
    return dir.isEmpty() ? QByteArrayLiteral("/var/tmp/kestrove-bench/sizes-200k") : dir;
}

// 20 × 20 × 25 folders of 20 files each: 10,000 leaf folders, 200,000 files.
// Every tenth file holds a little data; every thousandth is a second link of
// its neighbour.
int makeFixture(const QByteArray& dir) {
    ::mkdir(dir.constData(), 0755);
    int n = 0;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
            for (int c = 0; c < 25; ++c) {
                const QByteArray folder = dir + "/a" + QByteArray::number(a) + "/b" + QByteArray::number(b) +
                                          "/c" + QByteArray::number(c);
                for (const QByteArray& p :
                     {dir + "/a" + QByteArray::number(a),
                      dir + "/a" + QByteArray::number(a) + "/b" + QByteArray::number(b), folder})
                    if (::mkdir(p.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
                const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dfd < 0) return std::perror("open"), 1;
                for (int f = 0; f < 20; ++f, ++n) {
                    const QByteArray name = "file-" + QByteArray::number(f) + ".dat";
                    if (n % 1000 == 999) {
                        if (::linkat(dfd, "file-0.dat", dfd, name.constData(), 0) != 0 && errno != EEXIST)
                            return std::perror("linkat"), 1;
                        continue;
                    }
                    const int fd = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (fd < 0) return std::perror("openat"), 1;
                    if (n % 10 == 0) (void)!::write(fd, "some bytes of data\n", 19);
                    ::close(fd);
                }
                ::close(dfd);
            }
        }
    }
    return 0;
}

void BM_FolderSizer(benchmark::State& state) {
    const QByteArray dir = fixture();
    const int threads = int(state.range(0));
    int64_t files = 0;
    for (auto _ : state) {
        const auto result = FolderSizer::measure(dir, {}, threads);
        if (!result) return state.SkipWithError("no fixture folder");
        files = result->files;
        benchmark::DoNotOptimize(result->allocated);
    }
    state.counters["files"] = double(files);
    state.counters["files/s"] =
        benchmark::Counter(double(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FolderSizer)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole-process counterpart of du -s: measure, print the allocated bytes.
int measureOnce(const char* path, int threads) {
    const auto result = FolderSizer::measure(QByteArray(path), {}, threads);
    if (!result) return std::fprintf(stderr, "%s: can't be measured\n", path), 1;
    std::printf("%lld\t%s\n", static_cast<long long>(result->allocated / 1024), path);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--make-fixture") == 0) return makeFixture(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0)
        return measureOnce(argv[2], argc >= 4 ? std::atoi(argv[3]) : 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
