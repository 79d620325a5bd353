// Listing a large folder into FileItems, beside a bare getdents64 + statx loop
// over the same folder, and the memory that the records take.
//   ListingBench --make-fixture DIR [COUNT]   makes a folder of COUNT entries
//   ListingBench --list DIR                    lists it once, whole process (beside ls -U -l)
//   KESTROVE_LISTING_FIXTURE=DIR ListingBench [benchmark flags]
#include "BenchNames.h"
#include "FileCore/DirectoryLister.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray fixture() {
    const QByteArray dir = qgetenv("KESTROVE_LISTING_FIXTURE");
    return dir.isEmpty() ? QByteArrayLiteral("/var/tmp/kestrove-bench/listing-100k") : dir;
}

int makeFixture(const QByteArray& dir, int count) {
    ::mkdir(dir.constData(), 0755);
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::perror(dir.constData()), 1;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = kestrove::bench::folderEntryName(i);
        if (i % 50 == 0) {
            if (::mkdirat(dfd, name.constData(), 0755) != 0 && errno != EEXIST)
                return std::perror("mkdirat"), 1;
            continue;
        }
        const int fd = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::perror("openat"), 1;
        if (i % 3 == 0) (void)!::write(fd, "data", 4);
        ::close(fd);
    }
    ::close(dfd);
    return 0;
}

struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The least a listing must do: read the entries in bulk and statx each one.
void BM_BareGetdentsStatx(benchmark::State& state) {
    const QByteArray dir = fixture();
    std::vector<char> buffer(256 * 1024);
    int64_t entries = 0;
    for (auto _ : state) {
        const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("no fixture folder");
        int64_t total = 0;
        entries = 0;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                const auto* d = reinterpret_cast<const Dirent64*>(buffer.data() + pos);
                pos += d->d_reclen;
                if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
                    continue;
                struct statx sx;
                if (::statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                            STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
                    total += int64_t(sx.stx_size);
                    ++entries;
                }
            }
        }
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_BareGetdentsStatx)->Unit(benchmark::kMillisecond);

void BM_DirectoryListerList(benchmark::State& state) {
    const QUrl url = FileUrl::fromPath(fixture(), true);
    qsizetype entries = 0;
    for (auto _ : state) {
        try {
            const QList<FileItem> items = DirectoryLister::list(url);
            entries = items.size();
            benchmark::DoNotOptimize(items.constData());
        } catch (const ListingError& e) {
            return state.SkipWithError(e.what());
        }
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_DirectoryListerList)->Unit(benchmark::kMillisecond);

// Heap bytes held by one listing's records (the result list and the names).
void BM_ListingMemory(benchmark::State& state) {
    const QUrl url = FileUrl::fromPath(fixture(), true);
    double bytes = 0;
    qsizetype entries = 0;
    // The listing's helper threads would otherwise allocate in arenas of
    // their own, which mallinfo2 does not count.
    ::mallopt(M_ARENA_MAX, 1);
    for (auto _ : state) {
        ::malloc_trim(0);
        const size_t before = ::mallinfo2().uordblks;
        QList<FileItem> items = DirectoryLister::list(url);
        items.squeeze();
        const size_t after = ::mallinfo2().uordblks;
        bytes = double(after - before);
        entries = items.size();
    }
    state.counters["heap_MB"] = bytes / 1e6;
    state.counters["bytes_per_item"] = entries ? bytes / double(entries) : 0;
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_ListingMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole-process counterpart of ls -U -l: list the folder, print the names and sizes.
int listOnce(const char* path) {
    try {
        const QList<FileItem> items = DirectoryLister::list(FileUrl::fromPath(QByteArray(path), true));
        QByteArray text;
        for (const FileItem& item : items)
            text += QByteArray::number(item.size) + ' ' + item.name.toUtf8() + '\n';
        return std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) ? 0 : 1;
    } catch (const ListingError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--list") == 0) return listOnce(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--make-fixture") == 0)
        return makeFixture(QByteArray(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 100000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
