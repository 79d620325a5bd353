// Comparing two folder trees of 50,000 files each (100 folders of 500 files;
// one file in a hundred differs), and putting the rows in tree order.
//   FolderSyncBench [benchmark flags]   makes the trees in a temporary folder and removes them after
//   FolderSyncBench --make-trees DIR    makes DIR/left and DIR/right, 100,000 files each (200 folders
//                                       of 500), where left has 500 files changed, 500 added and 500
//                                       removed against right
//   FolderSyncBench --sync LEFT RIGHT   one Make Right Match Left as the Compare Folders page runs it
//                                       (compare, tree order, plan, apply with its journal), replaced
//                                       and extra items going to a Trash in RIGHT/../sync-home
#include "FileOps/FolderDiff.h"
#include "FileOps/FolderSync.h"
#include "FileOps/TrashCan.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 500;

bool writeFile(int dirfd, const char* name, const QByteArray& content, time_t modified) {
    const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::futimens(fd, times);
    ::close(fd);
    return ok;
}

bool makeTree(const QByteArray& root, bool changed) {
    if (::mkdir(root.constData(), 0755) != 0) return false;
    int n = 0;
    for (int f = 0; f < folders; ++f) {
        const QByteArray folder = root + "/folder " + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0) return false;
        const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        for (int i = 0; i < filesPerFolder; ++i, ++n) {
            const QByteArray name = "file " + QByteArray::number(i) + ".txt";
            const bool differs = changed && n % 100 == 0;
            if (!writeFile(dfd, name.constData(), differs ? "changed" : "same",
                           1'700'000'000 + (differs ? 60 : 0)))
                return ::close(dfd), false;
        }
        ::close(dfd);
    }
    return true;
}

struct Fixture {
    QByteArray base;
    QUrl left, right;
    Fixture() {
        QByteArray tmp = qgetenv("TMPDIR");
        if (tmp.isEmpty()) tmp = "/tmp";
        QByteArray pattern = tmp + "/kestrove-syncbench-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
        if (!makeTree(base + "/left", true) || !makeTree(base + "/right", false)) std::abort();
        left = FileUrl::fromPath(base + "/left", true);
        right = FileUrl::fromPath(base + "/right", true);
    }
    ~Fixture() {
        ::nftw(
            base.constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
            64, FTW_DEPTH | FTW_PHYS);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Compare(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto rows = FolderSync::compare(f.left, f.right, false);
        benchmark::DoNotOptimize(rows);
        if (rows.size() != folders * (filesPerFolder + 1)) state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * 2 * folders * filesPerFolder);
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeOrder(benchmark::State& state) {
    const auto rows = FolderSync::compare(fixture().left, fixture().right, false);
    for (auto _ : state) {
        auto ordered = FolderDiff::treeOrder(rows);
        benchmark::DoNotOptimize(ordered);
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_TreeOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Visible(benchmark::State& state) {
    const auto rows = FolderDiff::treeOrder(FolderSync::compare(fixture().left, fixture().right, false));
    const QSet<FolderSync::Difference> differences = {FolderSync::Difference::leftNewer};
    for (auto _ : state) {
        auto shown = FolderDiff::visible(rows, differences);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_Visible)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two trees of a sync: every file has 1 KiB of its own text and a name
// of its own; the left tree's changes are spread over all its folders.
int makeSyncTrees(const QByteArray& base) {
    constexpr int syncFolders = 200;
    constexpr int syncFiles = 500;
    if (::mkdir(base.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    for (const char* side : {"/left", "/right"}) {
        const bool left = side[1] == 'l';
        const QByteArray root = base + side;
        if (::mkdir(root.constData(), 0755) != 0) return std::perror("mkdir"), 1;
        int n = 0;
        for (int f = 0; f < syncFolders; ++f) {
            const QByteArray folder = root + "/folder " + QByteArray::number(f);
            if (::mkdir(folder.constData(), 0755) != 0) return std::perror("mkdir"), 1;
            const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) return std::perror("open"), 1;
            for (int i = 0; i < syncFiles; ++i, ++n) {
                // One in 200 changed, one in 200 only on the left, one in 200 only on the right.
                const int which = n % 200;
                if ((which == 1 && !left) || (which == 2 && left)) continue;
                const bool changed = which == 0 && left;
                QByteArray content = "file " + QByteArray::number(n) + (changed ? " changed\n" : "\n");
                content = content.repeated(1024 / content.size() + 1).left(1024);
                const QByteArray name = "file " + QByteArray::number(n) + ".txt";
                if (!writeFile(dfd, name.constData(), content, 1'700'000'000 + (changed ? 60 : 0)))
                    return ::close(dfd), std::perror("write"), 1;
            }
            ::close(dfd);
        }
    }
    return 0;
}

int syncOnce(const QByteArray& left, const QByteArray& right) {
    // An absolute path: a relative HOME or XDG folder counts as unset, and
    // the Trash and journals would be the real home's.
    char* above = ::realpath((right + "/..").constData(), nullptr);
    if (!above) return std::perror("realpath"), 1;
    const QByteArray home = QByteArray(above) + "/sync-home";
    std::free(above);
    ::mkdir(home.constData(), 0700);
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    const QUrl l = FileUrl::fromPath(left, true), r = FileUrl::fromPath(right, true);
    const QList<FolderSync::Row> rows = FolderDiff::treeOrder(FolderSync::compare(l, r, false));
    const FolderDiff::Plan plan = FolderDiff::plan(FolderDiff::Action::makeRightMatchLeft, rows, {}, true);
    const OperationRecordPtr record = FolderDiff::apply(plan, l, r, TrashCan::system());
    for (const OperationRecord::Failure& failure : record->failures())
        std::fprintf(stderr, "%s\n", failure.reason.toUtf8().constData());
    return record->failures().isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make-trees") == 0) return makeSyncTrees(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--sync") == 0) return syncOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
