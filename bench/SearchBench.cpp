// The search language and the folder-walk search: parsing typed text,
// matching 100,000 records, and walking a tree of 100,000 files.
//   SearchBench [benchmark flags]          the tree is made in a temporary folder and removed
//   SearchBench --make-tree DIR             makes the tree only (for a comparison by hand)
//   SearchBench --make-text-tree DIR        100,000 files with contents: text of many kinds (source
//                                           code, notes, data, names without an extension), binary
//                                           files and pictures; 1 in 500 holds "zanzibar"
//   SearchBench --walk DIR TEXT             one walk, whole process; prints the number of matches
//                                           (compare with: find DIR -iname '*TEXT*' | wc -l)
//   SearchBench --contents DIR WORD         the Library's and the find-files action's look into
//                                           files (ContentSearch::paths), whole process; prints
//                                           the paths found, one a line (compare with: rg -l)
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileCore/Search/SearchQuery.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "BenchNames.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <atomic>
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

// Zone and week start are fixed rather than read from the system, so that date words in the
// queries are read alike on every machine. walkOnce uses the system's own calendar instead.
const SearchCalendar calendar = [] {
    SearchCalendar c;
    c.timeZone = QTimeZone("Europe/Berlin");
    c.firstDayOfWeek = Qt::Monday;
    return c;
}();
// Stands in for the clock in the benchmarks: queries are parsed against it and records() counts
// its dates back from it, so the share of records in a date range doesn't change from day to day.
const Date now = Date::fromUnix(1715781600.0); // 15 May 2024 14:00 UTC

// 25 × 20 folders of 200 files each: 500 leaf folders, 100,000 files.
int makeTree(const QByteArray& dir) {
    // An existing folder is accepted, so the same DIR can be filled again. Only one level is made
    // here: the parent of DIR has to exist.
    if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    int n = 0;
    for (int a = 0; a < 25; ++a) {
        const QByteArray top = dir + "/Projects " + QByteArray::number(a);
        if (::mkdir(top.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
        for (int b = 0; b < 20; ++b) {
            const QByteArray folder = top + "/batch-" + QByteArray::number(b);
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
            // The 200 files are created relative to this descriptor, which spares resolving the
            // whole path for each of them.
            const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) return std::perror("open"), 1;
            // n runs on across the folders: folder b of top a starts at (a * 20 + b) * 200, so a =
            // 1, b = 0 starts at 4000. records() asks for names by the same numbers, 0 to 99,999.
            for (int f = 0; f < 200; ++f, ++n) {
                const QByteArray name = bench::folderEntryName(n);
                // Nothing is written, so new files are empty; without O_TRUNC a file that is
                // already there keeps its contents.
                const int fd = ::openat(dfd, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) return std::perror("openat"), 1;
                ::close(fd);
            }
            ::close(dfd);
        }
    }
    return 0;
}

// 500 folders of 200 files of about 2 KB: the text kinds in turn, one file
// in ten binary (NUL bytes), one in ten a picture, one in twenty with
// accented letters; 1 in 500 holds "zanzibar" in some case.
int makeTextTree(const QByteArray& dir) {
    static const char* const kinds[] = {".txt", ".md", ".cpp", ".py", ".json", ".log", ".h", ".rs", "", ".csv"};
    static const char* const spellings[] = {"zanzibar", "Zanzibar", "ZANZIBAR"};
    // One line is 70 bytes, so the 28 lines of a body make 1960 bytes. The fixed offsets 100, 200
    // and 1000 used below all lie inside that.
    const QByteArray line = "The quick brown fox jumps over the lazy dog; 0123456789 {}[]()<>=+-*/\n";
    if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
    int n = 0;
    for (int a = 0; a < 25; ++a) {
        const QByteArray top = dir + "/project-" + QByteArray::number(a);
        if (::mkdir(top.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
        for (int b = 0; b < 20; ++b) {
            const QByteArray folder = top + "/part-" + QByteArray::number(b);
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) return std::perror("mkdir"), 1;
            for (int f = 0; f < 200; ++f, ++n) {
                QByteArray name = "file-" + QByteArray::number(n);
                QByteArray body;
                for (int l = 0; l < 28; ++l)
                    body += line;
                if (n % 10 == 7) {
                    name += ".bin";
                    // Overwrites one letter in the second line, so the length stays the same.
                    body[100] = '\0';
                } else if (n % 10 == 8) {
                    name += ".jpg";
                    // The bytes a JPEG file starts with; the rest of the body stays readable text.
                    body.prepend("\xFF\xD8\xFF\xE0");
                } else {
                    name += kinds[n % 10];
                    // Adds UTF-8 text in the third line. The remainder 3 falls on every second .py
                    // file: 3, 23, 43 and so on.
                    if (n % 20 == 3) body.insert(200, "Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve ");
                }
                // Hits are n = 250, 750, 1250 and so on, 200 files in all, with the spellings in
                // turn: 250 / 500 = 0 gives "zanzibar", 750 / 500 = 1 gives "Zanzibar". These n
                // end in 0, so each hit is a .txt file, never a binary or a picture. The spaces
                // keep it a word of its own.
                if (n % 500 == 250) body.insert(1000, QByteArray(" ") + spellings[(n / 500) % 3] + " ");
                // O_TRUNC, unlike in makeTree, because contents matter here: a second run must not
                // leave the tail of a longer old file.
                const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return std::perror("open"), 1;
                if (::write(fd, body.constData(), size_t(body.size())) != body.size()) return std::perror("write"), 1;
                ::close(fd);
            }
        }
    }
    return 0;
}

// Callback for nftw. remove() takes files and empty folders alike; a result other than 0 ends the
// walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// The generated tree, made once per run in a private temporary folder.
class Tree {
public:
    // The tree is made at the first call, so a run that filters out BM_Walk doesn't pay for it. An
    // empty path means that making it failed.
    static const QByteArray& path() {
        static Tree tree;
        return tree.m_path;
    }
    ~Tree() {
        // FTW_DEPTH reports a folder after its contents, so it is empty when removeEntry gets it.
        // FTW_PHYS keeps the walk from following symbolic links out of the tree.
        if (!m_base.isEmpty()) ::nftw(m_base.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    }

private:
    Tree() {
        const char* tmp = std::getenv("TMPDIR");
        QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/kestrove-searchbench-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) return;
        // Set before the tree is made, so that the destructor also removes a tree that was left
        // half done.
        m_base = pattern;
        if (makeTree(m_base + "/tree") == 0) m_path = m_base + "/tree";
    }
    QByteArray m_base;
    QByteArray m_path;
};

QList<FileItem> records() {
    QList<FileItem> items;
    items.reserve(100000);
    const QUrl parent = FileUrl::fromPath("/home/someone/Documents", true);
    for (int i = 0; i < 100000; ++i) {
        FileItem item;
        item.parent = parent;
        item.name = QString::fromUtf8(bench::folderEntryName(i));
        // Sizes repeat every 997 records and run from 0 to 996 * 13331 = 13,277,676 bytes.
        item.size = int64_t(i % 997) * 13331;
        // One record every ten minutes, going back about 694 days; three weeks cover some 3,024 of
        // the 100,000.
        item.modified = now.addingSeconds(-double(i) * 600.0);
        item.added = item.modified;
        items.append(std::move(item));
    }
    return items;
}

void BM_Parse(benchmark::State& state) {
    static const QString texts[] = {
        QStringLiteral("budget"),
        QStringLiteral("photos from last month over 5 mb"),
        QStringLiteral("\"annual report\" pdfs since 2020 not opened in 2 years"),
        QStringLiteral("excel in march smaller than 500 kb containing invoice final draft"),
    };
    const QString& text = texts[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchQuery::parse(text, now, calendar));
}
// Both ends are included, so 0 to 3 must stay in step with the four texts.
BENCHMARK(BM_Parse)->DenseRange(0, 3);

void BM_Match(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the records are built once.
    static const QList<FileItem> items = records();
    static const char* const texts[] = {"report", "résumé 12", ".pdf", "photos", "past 3 weeks over 1 mb"};
    const SearchQuery q = SearchQuery::parse(QString::fromUtf8(texts[state.range(0)]), now, calendar);
    int64_t found = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the matches of one pass, not their sum.
        found = 0;
        for (const FileItem& item : items)
            found += q.matches(item);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(texts[state.range(0)]);
    state.counters["matches"] = double(found);
    // The library multiplies this by the iterations and divides by the time: 50 passes in 2 s give
    // 100,000 * 50 / 2 = 2.5 million a second.
    state.counters["items/s"] =
        benchmark::Counter(double(items.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Match)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
    // Fetched before the timed loop, so making the tree isn't measured.
    const QByteArray& tree = Tree::path();
    if (tree.isEmpty()) return state.SkipWithError("could not make the tree");
    const SearchQuery q = SearchQuery::parse(QStringLiteral("report"), now, calendar);
    const QUrl root = FileUrl::fromPath(tree, true);
    qsizetype found = 0;
    for (auto _ : state) {
        found = 0;
        WalkSearch::run(
            q, root, false, 1000000, [] { return false; },
            [&](QList<FileItem> batch) { found += batch.size(); });
    }
    state.counters["matches"] = double(found);
    state.counters["files/s"] = benchmark::Counter(100000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

int walkOnce(const char* dir, const char* text) {
    const SearchQuery q = SearchQuery::parse(QString::fromUtf8(text), Date::now(), SearchCalendar::current());
    // Atomic, so the sum stays right even if batches are handed over on more than one thread.
    std::atomic<qsizetype> found = 0;
    WalkSearch::run(
        q, FileUrl::fromPath(QByteArray(dir), true), true, std::numeric_limits<qsizetype>::max(),
        [] { return false; }, [&](QList<FileItem> batch) { found += batch.size(); });
    std::printf("%lld\n", static_cast<long long>(found.load()));
    return 0;
}

int contentsOnce(const char* dir, const char* word) {
    const QSet<QString> found = ContentSearch::paths({QString::fromUtf8(word)}, {QString::fromUtf8(dir)},
                                                     std::numeric_limits<qsizetype>::max());
    // A QSet has no fixed order, so sort both outputs before comparing them.
    for (const QString& path : found)
        std::printf("%s\n", FileName::encode(path).constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // These modes are tried before the benchmark library sees the arguments. With a wrong number
    // of arguments, such as --walk DIR alone, none applies and the call ends in the unrecognized
    // arguments check with status 1.
    if (argc == 3 && std::strcmp(argv[1], "--make-tree") == 0) return makeTree(QByteArray(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--make-text-tree") == 0) return makeTextTree(QByteArray(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--walk") == 0) return walkOnce(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--contents") == 0) return contentsOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
