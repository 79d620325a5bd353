// Copies and moves through TransferEngine; compare.d/30-copy.sh runs it beside
// cp and cp -a on the same fixtures.
//   CopyBench --make-fixtures DIR   makes big.bin (1 GiB), tree-20k (20,000 small
//                                   files in 100 folders), move-1000 and
//                                   move-100000 (folders of that many entries)
//   KESTROVE_COPY_FIXTURES=DIR CopyBench [benchmark flags]
//   CopyBench --copy SOURCE FOLDER  one engine copy of SOURCE into FOLDER (for
//                                   timing beside cp and rsync, one run each)
//   CopyBench --delete ITEM         one Delete Immediately of ITEM (beside rm -rf)
// Results go to DIR/work, on the fixtures' file system; the journal goes to a
// private folder there, never to the user's own.
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

// An unset and an empty variable are treated alike: both give the default folder.
QByteArray fixtures() {
    const QByteArray dir = qgetenv("KESTROVE_COPY_FIXTURES");
    return dir.isEmpty() ? QByteArrayLiteral("/var/tmp/kestrove-bench/copy") : dir;
}
// Lies inside the fixtures folder so that a move from there to here can be a plain rename, which
// can't cross file systems. Callers create it with a single mkdir, so the fixtures folder has to
// exist first.
QByteArray work() {
    return fixtures() + "/work";
}

// Creates or overwrites `name` relative to the open folder `dir`. Returns 0 when all the data is
// written, or 1 after printing the reason, so a caller can test the result directly.
int writeFile(int dir, const QByteArray& name, const QByteArray& data) {
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::perror("openat"), 1;
    qsizetype done = 0;
    // write() may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped. Empty data skips it and leaves an empty file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // The comma expression prints the error before close() can change errno, then yields 1.
        if (n <= 0) return std::perror("write"), ::close(fd), 1;
        done += n;
    }
    ::close(fd);
    return 0;
}

int makeFixtures(const QByteArray& dir) {
    ::mkdir(dir.constData(), 0755);
    // The mkdir above may fail because the folder is there already; this open is the step that
    // decides whether the folder can be used.
    const int top = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return std::perror("open"), 1;
    // 1 GiB of varied data, written 8 MiB at a time.
    {
        QByteArray block(8 << 20, Qt::Uninitialized);
        // The byte pattern repeats every 2,048 bytes: offsets 0, 1 and 2 give 0, 16 and 32, as 131
        // >> 3 is 16 and 262 >> 3 is 32.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) >> 3);
        const int fd = ::openat(top, "big.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return std::perror("big.bin"), 1;
        // 128 blocks of 8 MiB make 1 GiB. The block's first byte takes the round's number, 0 to
        // 127, so no two blocks are identical.
        for (int i = 0; i < 128; ++i) {
            block[0] = char(i);
            if (::write(fd, block.constData(), size_t(block.size())) != block.size())
                return std::perror("write"), 1;
        }
        ::close(fd);
    }
    // 100 folders of 200 files from 1 to 8 KiB.
    ::mkdirat(top, "tree-20k", 0755);
    for (int f = 0; f < 100; ++f) {
        const QByteArray folder = "tree-20k/folder-" + QByteArray::number(f);
        ::mkdirat(top, folder.constData(), 0755);
        const int fd = ::openat(top, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Size and letter both follow from the index: file-27.txt gets 4 KiB, as 27 % 8 is 3,
        // filled with 'b', as 27 % 26 is 1.
        for (int i = 0; i < 200; ++i)
            if (writeFile(fd, "file-" + QByteArray::number(i) + ".txt",
                          QByteArray(1024 * (1 + i % 8), char('a' + i % 26))))
                return 1;
        ::close(fd);
    }
    // Folders to move, of 1,000 and 100,000 empty files.
    for (int count : {1000, 100000}) {
        // BM_EngineMoveFolder builds the same names from its arguments, so these counts and those
        // registered with the benchmark have to change together.
        const QByteArray folder = "move-" + QByteArray::number(count);
        ::mkdirat(top, folder.constData(), 0755);
        const int fd = ::openat(top, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            const int file = ::openat(fd, ("entry-" + QByteArray::number(i)).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0) return std::perror("openat"), 1;
            ::close(file);
        }
        ::close(fd);
    }
    ::close(top);
    return 0;
}

// Built on the first call and shared by every engine after that, so the work folder is looked up
// just once for it.
const TrashCan& benchTrash() {
    static const TrashCan trash = TrashCan::folder(FileUrl::fromPath(work() + "/trash"));
    return trash;
}

// Answers a conflict at once with a fixed choice, so no run waits for a person.
ConflictAnswer stop(const Conflict&) {
    return {ConflictChoice::stop, false};
}

// Each round starts with an empty output folder. Clearing it, and the sync that writes out earlier
// changes, happen with the clock stopped, so the copy isn't charged for them.
void copyInto(benchmark::State& state, const QByteArray& source) {
    const QByteArray out = work() + "/out";
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FileCalls::removeTree(AT_FDCWD, out.constData());
        ::mkdir(out.constData(), 0755);
        ::sync();
        state.ResumeTiming();
        TransferEngine engine(benchTrash(), false);
        int64_t reports = 0;
        auto record = engine.run(TransferEngine::Mode::copy, {FileUrl::fromPath(source)},
                                 FileUrl::fromPath(out), stop, [&](const TransferProgress& p) {
                                     ++reports;
                                     // Each report overwrites the last, so after the run this
                                     // holds the final count reported for one copy; the rate below
                                     // multiplies it by the iterations.
                                     bytes = p.doneBytes;
                                 });
        if (!record->failures().isEmpty())
            state.SkipWithError(record->failures()[0].reason.toStdString().c_str());
        benchmark::DoNotOptimize(reports);
    }
    FileCalls::removeTree(AT_FDCWD, out.constData());
    state.SetBytesProcessed(bytes * state.iterations());
}

void BM_EngineCopyBigFile(benchmark::State& state) {
    copyInto(state, fixtures() + "/big.bin");
}
void BM_EngineCopyTree(benchmark::State& state) {
    copyInto(state, fixtures() + "/tree-20k");
}

// A move within one volume: one rename, whatever the folder holds.
void BM_EngineMoveFolder(benchmark::State& state) {
    const QByteArray name = "move-" + QByteArray::number(state.range(0));
    const QByteArray home = fixtures();
    const QByteArray away = work() + "/moved";
    ::mkdir(away.constData(), 0755);
    // Only the move away is timed. The folder is moved back with the clock stopped, because the
    // next iteration looks for it under its original path.
    for (auto _ : state) {
        TransferEngine engine(benchTrash(), false);
        auto record = engine.run(TransferEngine::Mode::move, {FileUrl::fromPath(home + "/" + name)},
                                 FileUrl::fromPath(away), stop);
        state.PauseTiming();
        // A single rename leaves one step in the record; any other number means the benchmark
        // didn't measure what it is meant to.
        if (record->steps().size() != 1) state.SkipWithError("not moved");
        TransferEngine back(benchTrash(), false);
        back.run(TransferEngine::Mode::move, {FileUrl::fromPath(away + "/" + name)}, FileUrl::fromPath(home),
                 stop);
        state.ResumeTiming();
    }
}

// The copies run once each and are judged by wall-clock time, since processor time would leave out
// the waits for the disk.
BENCHMARK(BM_EngineCopyBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EngineCopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EngineMoveFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// One copy, as the application makes it (journal and progress included).
int copyOnce(const QByteArray& source, const QByteArray& folder) {
    ::mkdir(work().constData(), 0755);
    ::setenv("XDG_DATA_HOME", (work() + "/xdg").constData(), 1);
    TransferEngine engine(benchTrash(), false);
    int64_t reports = 0;
    // The target folder is handed to the engine as given; only the work folder is created here.
    // The callback counts reports so that progress delivery is part of the cost.
    auto record = engine.run(TransferEngine::Mode::copy, {FileUrl::fromPath(source)},
                             FileUrl::fromPath(folder), stop, [&](const TransferProgress&) { ++reports; });
    // Only the first failure is printed, but any failure makes the exit status 1, which tells a
    // timing script that the run doesn't count.
    if (!record->failures().isEmpty()) {
        std::fprintf(stderr, "%s\n", record->failures()[0].reason.toUtf8().constData());
        return 1;
    }
    return 0;
}

// Goes through BasicOperations and needs neither an engine nor the work folder. Returns 1 when
// anything couldn't be deleted.
int deleteOnce(const QByteArray& item) {
    const auto failures = BasicOperations::deleteImmediately({FileUrl::fromPath(item)});
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "%s\n", failures[0].reason.toUtf8().constData());
        return 1;
    }
    return 0;
}

// A switch counts only with its exact number of arguments; anything else goes on to the
// benchmarks. --make-fixtures writes to the folder it is given and ignores KESTROVE_COPY_FIXTURES,
// so a later benchmark run needs that variable set to the same folder unless it is the default
// one.
int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--make-fixtures") return makeFixtures(argv[2]);
    if (argc == 3 && QByteArray(argv[1]) == "--delete") return deleteOnce(argv[2]);
    if (argc == 4 && QByteArray(argv[1]) == "--copy") return copyOnce(argv[2], argv[3]);
    ::mkdir(work().constData(), 0755);
    ::setenv("XDG_DATA_HOME", (work() + "/xdg").constData(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
