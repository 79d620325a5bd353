// Cataloguing a synthetic home of 100,000 files with the Library scanner, and
// looking for a word inside its text files (read afresh, and again from the cache).
//   LibraryScanBench --make-fixture DIR   makes the tree
//   KESTROVE_LIBRARY_FIXTURE=DIR LibraryScanBench [benchmark flags]
// Without a fixture folder, the tree is made once under /var/tmp/kestrove-bench.
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Library/LibraryScanner.h"

#include "platform/FileName.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// An unset variable and an empty one both give the default folder. A folder that is named but has
// no tree yet is filled by ensureFixture just like the default one.
QByteArray fixture() {
    const QByteArray dir = qgetenv("KESTROVE_LIBRARY_FIXTURE");
    return dir.isEmpty() ? QByteArrayLiteral("/var/tmp/kestrove-bench/library-100k") : dir;
}

// Used as printf formats with the running file number as the one argument, so each entry needs
// exactly one %d. The number of entries must match the n % 8 in makeFixture.
const char* const kNames[] = {"report-%d.pdf", "photo-%d.jpg", "Screenshot %d.png", "notes-%d.txt",
                              "song-%d.mp3",   "clip-%d.mp4",  "data-%d.xyz",       "archive-%d.zip"};

// Makes one level only, so parents have to be made first. A folder that is already there counts as
// success, which lets makeFixture go over a half-made tree again.
int makeFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) return std::perror(path.constData()), 1;
    return 0;
}

// Desktop, Documents, Downloads, Pictures and Music, each 20 × 25 folders of
// 40 files: 100,000 files of mixed kinds, every hundredth with a download
// address, plus a hidden folder and a working copy that are not walked.
int makeFixture(const QByteArray& dir) {
    if (::mkdir("/var/tmp/kestrove-bench", 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    if (makeFolder(dir)) return 1;
    int n = 0;
    for (const char* place : {"Desktop", "Documents", "Downloads", "Pictures", "Music"}) {
        const QByteArray root = dir + '/' + place;
        if (makeFolder(root)) return 1;
        for (int a = 0; a < 20; ++a) {
            const QByteArray upper = root + "/a" + QByteArray::number(a);
            if (makeFolder(upper)) return 1;
            for (int b = 0; b < 25; ++b) {
                const QByteArray folder = upper + "/b" + QByteArray::number(b);
                if (makeFolder(folder)) return 1;
                // n runs on through all folders, so no two files in the five trees share a number.
                // With 40 files to a folder, each folder gets every one of the eight kinds five
                // times.
                for (int f = 0; f < 40; ++f, ++n) {
                    char name[64];
                    std::snprintf(name, sizeof name, kNames[n % 8], n);
                    const QByteArray path = folder + '/' + name;
                    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (fd < 0) return std::perror("open"), 1;
                    // Text goes into 10,000 files, the rest being empty. The kinds repeat every 8
                    // and the text every 10, so in each folder the file with n % 40 == 3 is a
                    // notes file with text, such as notes-3.txt and notes-43.txt: 2,500 in all.
                    // BM_ContentSearch looks for a word of this text.
                    if (n % 10 == 3) (void)!::write(fd, "some bytes\n", 11);
                    if (n % 100 == 0) {
                        // The length passed leaves out the closing null. The result is ignored: on
                        // a file system that refuses user attributes the tree is still made, only
                        // without addresses.
                        const char url[] = "https://files.example.com/download";
                        (void)::fsetxattr(fd, "user.xdg.origin.url", url, sizeof url - 1, 0);
                    }
                    ::close(fd);
                }
            }
        }
    }
    // The order matters, as project must exist before its .git. These 2,000 files come on top of
    // the 100,000, so a scan that walked into either folder would show in the "files" counter.
    for (const char* extra : {"/Documents/.cache", "/Documents/project", "/Documents/project/.git"})
        if (makeFolder(dir + extra)) return 1;
    for (int f = 0; f < 1000; ++f) {
        for (const char* extra : {"/Documents/.cache/", "/Documents/project/"}) {
            const QByteArray path = dir + extra + "file-" + QByteArray::number(f) + ".pdf";
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return 0;
}

// Music stands for the whole tree because makeFixture makes it last of the five places; moving it
// forward there would let a tree that stopped early pass as made.
bool ensureFixture(const QByteArray& dir) {
    struct stat st {};
    if (::stat((dir + "/Music").constData(), &st) == 0) return true;
    return makeFixture(dir) == 0;
}

void BM_LibraryScan(benchmark::State& state) {
    const QByteArray dir = fixture();
    if (!ensureFixture(dir)) return state.SkipWithError("cannot make the fixture");
    const QString home = FileName::decode(dir);
    // The scanner is built once outside the loop, so only scan and the freeing of its result are
    // timed.
    const LibraryScanner scanner(home + QStringLiteral("/Downloads"), {home + QStringLiteral("/Desktop")},
                                 200000);
    QStringList roots;
    for (const char* place : {"Desktop", "Documents", "Downloads", "Pictures", "Music"})
        roots.append(home + QLatin1Char('/') + QLatin1String(place));
    qsizetype files = 0;
    for (auto _ : state) {
        const LibraryScanner::Result result = scanner.scan(roots);
        files = result.files.size();
        benchmark::DoNotOptimize(result.files.data());
    }
    state.counters["files"] = double(files);
    // The library multiplies the count by the number of passes and divides by the time: 10 passes
    // over 100,000 files in 2 seconds show as 500,000 per second.
    state.counters["files/s"] =
        benchmark::Counter(double(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LibraryScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0 empties the cache before every pass, and that clearing is timed too. Argument 1
// empties it only once, before the loop, to drop what an earlier run left; its first pass
// therefore still reads the files and the later ones find the cache filled.
void BM_ContentSearch(benchmark::State& state) {
    const QByteArray dir = fixture();
    if (!ensureFixture(dir)) return state.SkipWithError("cannot make the fixture");
    const bool cached = state.range(0) != 0;
    const QString home = FileName::decode(dir);
    QStringList roots;
    for (const char* place : {"Desktop", "Documents", "Downloads", "Pictures", "Music"})
        roots.append(home + QLatin1Char('/') + QLatin1String(place));
    const QStringList words{QStringLiteral("bytes")};
    qsizetype found = 0;
    ContentSearch::clearCache();
    for (auto _ : state) {
        if (!cached) ContentSearch::clearCache();
        found = ContentSearch::paths(words, roots, 20000).size();
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_ContentSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, so making the tree runs no
    // benchmark and its result becomes the exit status.
    if (argc == 3 && std::strcmp(argv[1], "--make-fixture") == 0) return makeFixture(QByteArray(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
