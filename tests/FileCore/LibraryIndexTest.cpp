/*
 * Exercises LibraryIndex, which holds a fixed list of files and answers searches with a
 * LibraryListing of matches, per-tab totals and sources. Entry rows become LibraryFile records
 * through make and an index through indexOf; searched then runs a query that cannot be cancelled,
 * and names turns the listing into file names to compare. The tests cover matching, totals, the
 * tie rules of each order, cancellation, empty input, lifetime and use from several threads at
 * once.
 */
#include "FileCore/Library/LibraryIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace kestrove;
using Kind = SearchQuery::Kind;
using Tab = LibraryTab;
using Sort = LibrarySort;

namespace {

// Dates are written as day numbers from this fixed start, so a larger number is newer; fractions
// and negative numbers work too.
const Date day0 = Date::fromUnix(1'700'000'000.0);
Date dayN(double n) {
    return day0.addingSeconds(n * 86400);
}

const DownloadSource slack{QStringLiteral("slack"), QStringLiteral("Slack"), true};
const DownloadSource gmail{QStringLiteral("gmail"), QStringLiteral("Gmail"), true};
const DownloadSource exampleSite{QStringLiteral("example.co.uk"), QStringLiteral("example.co.uk"), false};

// A table row for one file. The constructor's defaults let a row give only the fields its test
// depends on, and files without a day all share day 0, so they tie on date.
struct Entry {
    const char* path;
    int64_t bytes;
    double day;
    bool screenshot;
    bool inDownloads;
    std::optional<DownloadSource> source;
    std::optional<double> openedDay;
    Entry(const char* path, int64_t bytes = 100, double day = 0, bool screenshot = false,
          bool inDownloads = false, std::optional<DownloadSource> source = {},
          std::optional<double> openedDay = {})
        : path(path), bytes(bytes), day(day), screenshot(screenshot), inDownloads(inDownloads),
          source(std::move(source)), openedDay(openedDay) {}
};

// No added date is passed, so the file's date is simply its modified day; openedDay affects only
// when it was last touched.
LibraryFile make(const Entry& s) {
    return LibraryFile(QString::fromUtf8(s.path), s.bytes, dayN(s.day), std::nullopt, s.screenshot,
                       s.inDownloads, s.source, false,
                       s.openedDay ? std::optional<Date>(dayN(*s.openedDay)) : std::nullopt);
}

std::shared_ptr<const LibraryIndex> indexOf(std::initializer_list<Entry> entries) {
    QList<LibraryFile> files;
    for (const Entry& s : entries)
        files.append(make(s));
    return std::make_shared<const LibraryIndex>(files);
}

// A small home with something of every kind.
std::shared_ptr<const LibraryIndex> home() {
    // Built on the first call and shared by later ones, which works because the index is const.
    // Days fall from 10 to -2 down the list, so newest first is the order written here. Adding or
    // changing a row can alter the expected results of many queries below.
    static const auto index = indexOf({
        {"/h/Documents/Résumé Final.pdf", 2'000'000, 10},
        {"/h/Documents/resume-final.pdf", 1'000'000, 9},
        {"/h/Documents/Resume/notes.txt", 500, 8, false, false, {}, 30},
        {"/h/Documents/budget.xlsx", 40'000, 7},
        {"/h/Documents/talk.key", 5'000'000, 6},
        {"/h/Documents/main.cpp", 1'200, 5},
        {"/h/Downloads/report.docx", 999'999, 4, false, true, slack},
        {"/h/Downloads/setup.zip", 1'000'001, 3, false, true},
        {"/h/Desktop/Screenshot 1.png", 300'000, 2, true},
        {"/h/Desktop/Recording.mov", 9'000'000, 1, true},
        {"/h/Pictures/beach.jpg", 3'000'000, 0, false, false, gmail},
        {"/h/Music/song.flac", 20'000'000, -1, false, false, exampleSite},
        {"/h/Documents/notes-final.md", 300, -2, false, false,
         DownloadSource{"example.com", "example.com", false}},
    });
    return index;
}

// Lets a query be written inside a table row, changing only the fields that matter from a default
// SearchQuery.
SearchQuery query(const std::function<void(SearchQuery&)>& set) {
    SearchQuery q;
    set(q);
    return q;
}

// Passing the full count as the limit returns every match, in the listing's order.
QStringList names(const LibraryListing& listing) {
    QStringList out;
    for (const LibraryFile& f : listing.files(listing.count()))
        out.append(f.name);
    return out;
}

// No cancel callback is given, so a missing result is a failure. It is recorded and an empty
// listing returned, so that the caller can go on and report its own row.
LibraryListing searched(const std::shared_ptr<const LibraryIndex>& index, const SearchQuery& q,
                        Tab tab = Tab::everything, Sort sort = Sort::newest, const QSet<QString>& hits = {}) {
    std::optional<LibraryListing> listing = index->search(q, tab, sort, hits);
    EXPECT_TRUE(listing);
    return listing.value_or(LibraryListing{});
}

TEST(LibraryIndex, QueriesFindTheFilesTheyDescribe) {
    struct Case {
        const char* what;
        SearchQuery q;
        QStringList found; // newest first
        QSet<QString> hits = {};
        Tab tab = Tab::everything;
    };
    // Each row is one query against home(). Kinds and extensions widen each other, while words,
    // sizes, dates, source and tab each narrow the result. Words are looked for in the name and
    // not the folder, so "Résumé" does not find Resume/notes.txt.
    const Case cases[] = {
        {"pdf kind or docx extension",
         query([](SearchQuery& q) {
             q.kinds = {Kind::pdf};
             q.extensions = {QStringLiteral("docx")};
         }),
         {"Résumé Final.pdf", "resume-final.pdf", "report.docx"}},
        {"folded word in the name only",
         query([](SearchQuery& q) { q.words = {QStringLiteral("Résumé")}; }),
         {"Résumé Final.pdf", "resume-final.pdf"}},
        {"every word",
         query([](SearchQuery& q) {
             // Both words must be in the name, in any order and case; notes.txt has only one of
             // them and is left out.
             q.words = {QStringLiteral("final"), QStringLiteral("NOTES")};
         }),
         {"notes-final.md"}},
        {"full-width letters fold",
         query([](SearchQuery& q) { q.words = {QStringLiteral("ＢＥＡＣＨ")}; }),
         {"beach.jpg"}},
        {"content hits match whatever the name",
         query([](SearchQuery& q) {
             // Neither name contains "invoice"; the hits stand in for the word match. The other
             // conditions still apply, so talk.key is a hit but is dropped for its extension.
             q.words = {QStringLiteral("invoice")};
             q.extensions = {QStringLiteral("txt"), QStringLiteral("xlsx")};
         }),
         {"budget.xlsx"},
         {QStringLiteral("/h/Documents/budget.xlsx"), QStringLiteral("/h/Documents/talk.key")}},
        {"presentations, spreadsheets and code",
         query([](SearchQuery& q) {
             q.kinds = {Kind::presentation, Kind::spreadsheet, Kind::code};
         }),
         {"budget.xlsx", "talk.key", "main.cpp"}},
        {"images, video and audio",
         query([](SearchQuery& q) {
             q.kinds = {Kind::image, Kind::video, Kind::audio};
         }),
         {"Screenshot 1.png", "Recording.mov", "beach.jpg", "song.flac"}},
        {"screenshots whatever their kind",
         query([](SearchQuery& q) { q.kinds = {Kind::screenshot}; }),
         {"Screenshot 1.png", "Recording.mov"}},
        {"folders never, apps only by extension",
         query([](SearchQuery& q) {
             // Neither kind matches any file in home(), so the result is empty instead of the
             // whole list.
             q.kinds = {Kind::folder, Kind::app};
         }),
         {}},
        {"text and archives",
         query([](SearchQuery& q) {
             q.kinds = {Kind::text, Kind::archive};
         }),
         {"notes.txt", "setup.zip", "notes-final.md"}},
        {"downloads: in the folder or with a source",
         query([](SearchQuery& q) { q.downloads = true; }),
         {"report.docx", "setup.zip", "beach.jpg", "song.flac", "notes-final.md"}},
        {"sizes are exclusive bounds",
         query([](SearchQuery& q) {
             // The bounds are the exact sizes of report.docx and setup.zip, so both fall out and
             // only the file of 1,000,000 bytes between them stays.
             q.minSize = 999'999;
             q.maxSize = 1'000'001;
         }),
         {"resume-final.pdf"}},
        {"from is inclusive, until exclusive",
         query([](SearchQuery& q) {
             // setup.zip on day 3 sits on the lower bound and is kept, while main.cpp on day 5
             // sits on the upper bound and is not. In the next row the limit is day 8.5: notes.txt
             // was modified on day 8 but opened on day 30, so it is left out.
             q.from = dayN(3);
             q.until = dayN(5);
         }),
         {"report.docx", "setup.zip"}},
        {"not opened since goes by the latest date",
         query([](SearchQuery& q) { q.openedBefore = dayN(8.5); }),
         {"budget.xlsx", "talk.key", "main.cpp", "report.docx", "setup.zip", "Screenshot 1.png",
          "Recording.mov", "beach.jpg", "song.flac", "notes-final.md"}},
        {"a known source by id", query([](SearchQuery& q) { q.source = slack; }), {"report.docx"}},
        {"a known source by id only",
         query([](SearchQuery& q) {
             // The name equals that of an existing source but the id does not, and for a known
             // source only the id counts.
             q.source = DownloadSource{"slack2", "Slack", true};
         }),
         {}},
        {"a typed site by part of the name",
         query([](SearchQuery& q) {
             // With the flag false the text is matched as part of a source's name, so "example"
             // finds both example.co.uk and example.com.
             q.source = DownloadSource{"example", "example", false};
         }),
         {"song.flac", "notes-final.md"}},
        {"a typed site is case-sensitive",
         query([](SearchQuery& q) {
             q.source = DownloadSource{"Example", "Example", false};
         }),
         {}},
        {"tab and words",
         query([](SearchQuery& q) { q.words = {QStringLiteral("final")}; }),
         {"Résumé Final.pdf", "resume-final.pdf", "notes-final.md"},
         {},
         Tab::documents},
        {"the screenshots tab", SearchQuery(), {"Screenshot 1.png", "Recording.mov"}, {}, Tab::screenshots},
    };
    const std::shared_ptr<const LibraryIndex> index = home();
    for (const Case& c : cases) {
        const LibraryListing listing = searched(index, c.q, c.tab, Sort::newest, c.hits);
        EXPECT_EQ(names(listing), c.found) << c.what;
        // The total is added up again from the returned files, so that the listing's own sum is
        // checked against an independent one.
        int64_t bytes = 0;
        for (const LibraryFile& f : listing.files(listing.count()))
            bytes += f.bytes;
        EXPECT_EQ(listing.bytes, bytes) << c.what;
        // The chosen tab's slice must agree with the listing, since both describe the same
        // matches.
        EXPECT_EQ(listing.counts.value(c.tab).count, listing.count()) << c.what;
    }
}

// Names are searched all at once: a word must lie inside one name, whole
// characters of it, and every word must be in the same name.
TEST(LibraryIndex, WordsLieInsideOneName) {
    // The order of entries matters: "ab" is directly followed by "cd", so a search running across
    // the boundary would wrongly find "bc".
    const auto index =
        indexOf({{"/h/ab"}, {"/h/cd"}, {"/h/abab cd"}, {"/h/x/\U0001F600 smile"}, {"/h/last"}});
    struct Case {
        QStringList words;
        QStringList found;
    };
    // In little-endian UTF-16 "ab" is the bytes 61 00 62 00, and the middle pair 00 62 reads as
    // U+6200. A match must therefore start on a whole unit, not on any byte.
    const Case cases[] = {
        {{"bc"}, {}},                      // the end of one name and the start of the next
        {{QStringLiteral("\u6200")}, {}},  // a character made of the units' bytes across "ab"
        {{"ab", "cd"}, {"abab cd"}},       // both words in one name
        {{"cd", "ab", "ba"}, {"abab cd"}}, // in any order
        {{"ab", "zz"}, {}},
        {{"", "d"}, {"abab cd", "cd"}}, // an empty word holds everywhere
        {{QStringLiteral("\U0001F600")}, {QStringLiteral("\U0001F600 smile")}},
        {{"last"}, {"last"}},              // the last name
        {{QStringLiteral("a\u0000")}, {}}, // no name holds a zero
    };
    for (const Case& c : cases) {
        SearchQuery q;
        q.words = c.words;
        // All files share one date, so sorting by name gives an expected order that can be read
        // from the names.
        QStringList found = names(searched(index, q, Tab::everything, Sort::name));
        EXPECT_EQ(found, c.found) << c.words.join(u'|').toStdString();
    }
    // More words than a name's mark can count.
    SearchQuery many;
    // The 300 words are "cd" and "ab" in turn, 150 of each. Repeats do not change the answer: only
    // "abab cd" holds both.
    for (int i = 0; i < 300; ++i)
        many.words.append(i % 2 ? QStringLiteral("ab") : QStringLiteral("cd"));
    EXPECT_EQ(names(searched(index, many)), QStringList{"abab cd"});
}

TEST(LibraryIndex, CountsEveryTabOnceAndSourcesIgnoreThePickedSource) {
    // Each size is double the one before, so a sum tells which files went into it: 30 can only be
    // a.png and b.png, and 600 is the three PDFs and the text file.
    const auto index = indexOf({
        {"/h/Downloads/a.png", 10, 5, true, true, slack},
        {"/h/Downloads/b.png", 20, 4, false, false, slack},
        {"/h/Downloads/c.pdf", 40, 3, false, false, gmail},
        {"/h/Downloads/d.pdf", 80, 2, false, false, gmail},
        {"/h/Downloads/e.pdf", 160, 1, false, false, exampleSite},
        {"/h/Desktop/f.txt", 320, 0},
    });
    const LibraryListing all = searched(index, SearchQuery());
    EXPECT_EQ(all.everything, 6);
    // All nine tabs get an entry, even those with no files. The size has to be checked because
    // value() would return the same zero slice for a missing tab.
    EXPECT_EQ(all.counts.size(), 9);
    EXPECT_EQ(all.counts.value(Tab::everything), (LibraryTotals::Slice{6, 630}));
    EXPECT_EQ(all.counts.value(Tab::pictures), (LibraryTotals::Slice{2, 30}));
    EXPECT_EQ(all.counts.value(Tab::screenshots), (LibraryTotals::Slice{1, 10}));
    // Only a.png has the downloads flag; the other four count through their source, and f.txt has
    // neither.
    EXPECT_EQ(all.counts.value(Tab::downloads), (LibraryTotals::Slice{5, 310}));
    EXPECT_EQ(all.counts.value(Tab::documents), (LibraryTotals::Slice{4, 600}));
    EXPECT_EQ(all.counts.value(Tab::videos), (LibraryTotals::Slice{}));
    // Most files first, equal counts by name.
    const QList<LibrarySourceGroup> groups = {{gmail, 2, 120}, {slack, 2, 30}, {exampleSite, 1, 160}};
    EXPECT_EQ(all.sources, groups);

    // Picking a source leaves the others out of the files and totals, not
    // out of the sources.
    const LibraryListing picked = searched(index, query([](SearchQuery& q) { q.source = gmail; }));
    EXPECT_EQ(names(picked), (QStringList{"c.pdf", "d.pdf"}));
    // The everything count is taken after the source filter, so it falls from 6 to 2.
    EXPECT_EQ(picked.everything, 2);
    EXPECT_EQ(picked.counts.value(Tab::pictures), (LibraryTotals::Slice{}));
    EXPECT_EQ(picked.counts.value(Tab::downloads), (LibraryTotals::Slice{2, 120}));
    EXPECT_EQ(picked.sources, groups);

    // Sources are those of the chosen tab.
    const LibraryListing pictures = searched(index, SearchQuery(), Tab::pictures);
    EXPECT_EQ(pictures.sources, (QList<LibrarySourceGroup>{{slack, 2, 30}}));
    // The tab does not reduce the everything count, which stays at 6 although only two files are
    // pictures.
    EXPECT_EQ(pictures.everything, 6);
}

TEST(LibraryIndex, GroupShowsTheSourceLastMetForItsId) {
    // Same id but another name, so the two files form one group of 2 files and 3 bytes.
    const DownloadSource renamed{slack.id, QStringLiteral("Slack (old)"), true};
    const auto index =
        indexOf({{"/h/a.pdf", 1, 2, false, false, slack}, {"/h/b.pdf", 2, 1, false, false, renamed}});
    // Newest first meets a.pdf and then b.pdf, so the renamed source is shown; oldest first meets
    // them the other way round and shows the original.
    EXPECT_EQ(searched(index, SearchQuery(), Tab::everything, Sort::newest).sources,
              (QList<LibrarySourceGroup>{{renamed, 2, 3}}));
    EXPECT_EQ(searched(index, SearchQuery(), Tab::everything, Sort::oldest).sources,
              (QList<LibrarySourceGroup>{{slack, 2, 3}}));
}

TEST(LibraryIndex, OrdersEndTheirTiesOnThePath) {
    // "é" decomposed sorts as U+00E9 after "f"; a scalar above U+FFFF sorts
    // after a full-width letter though its UTF-16 units are smaller.
    const auto index = indexOf({
        {"/h/f", 10, 1},
        {"/h/e\u0301", 10, 1},
        {"/h/\U0001F600", 10, 1},
        {"/h/\uFF21", 10, 1},
        {"/h/a/z", 10, 1},
        {"/h/big", 99, 0},
        {"/h/new", 1, 2},
    });
    const auto paths = [&](Sort sort) {
        // An order holds positions into files(), not records, so each one is looked up to get its
        // path.
        QStringList out;
        for (int32_t p : *index->order(sort))
            out.append(index->files()[p].path);
        return out;
    };
    // These five share size and date, so only the path can place them. It is compared by code
    // point in composed form: a, f, U+00E9, U+FF21, U+1F600.
    const QStringList tied = {"/h/a/z", "/h/f", QStringLiteral("/h/e\u0301"), QStringLiteral("/h/\uFF21"),
                              QStringLiteral("/h/\U0001F600")};
    EXPECT_EQ(paths(Sort::newest), QStringList{"/h/new"} + tied + QStringList{"/h/big"});
    // Reversing the date order moves "big" and "new" but not the tied block, whose paths still
    // rise. The tie rule is therefore not reversed along with the sort.
    EXPECT_EQ(paths(Sort::oldest), QStringList{"/h/big"} + tied + QStringList{"/h/new"});
    EXPECT_EQ(paths(Sort::largest), QStringList{"/h/big"} + tied + QStringList{"/h/new"});
}

TEST(LibraryIndex, NameOrderIsNaturalThenByPath) {
    // Digits compare as numbers, so file2 comes before file10, and "écrit" sorts among the plain
    // letters. "file2.txt" in a and c has the same name, so the path decides; "File2.txt" in b
    // follows both, as its case is weighed before the path.
    const auto index = indexOf({
        {"/h/b/file10.txt"},
        {"/h/b/File2.txt"},
        {"/h/a/file2.txt"},
        {"/h/c/file2.txt"},
        {"/h/Zeta.txt"},
        {"/h/alpha.txt"},
        {"/h/b/file1.txt"},
        {"/h/écrit.txt"},
    });
    QStringList paths;
    for (int32_t p : *index->order(Sort::name))
        paths.append(index->files()[p].path);
    EXPECT_EQ(paths, (QStringList{"/h/alpha.txt", "/h/écrit.txt", "/h/b/file1.txt", "/h/a/file2.txt",
                                  "/h/c/file2.txt", "/h/b/File2.txt", "/h/b/file10.txt", "/h/Zeta.txt"}));
    // A filtered search must keep the same relative order as the full name order.
    const LibraryListing listing =
        searched(index, query([](SearchQuery& q) { q.words = {"file"}; }), Tab::everything, Sort::name);
    EXPECT_EQ(names(listing),
              (QStringList{"file1.txt", "file2.txt", "file2.txt", "File2.txt", "file10.txt"}));
}

TEST(LibraryIndex, CancellationIsAskedEvery4096Files) {
    QList<LibraryFile> files;
    // 10,000 files make two full blocks of 4096 and a last one of 1,808, so the callback is due
    // three times.
    for (int i = 0; i < 10'000; ++i)
        files.append(LibraryFile(QStringLiteral("/h/f%1.txt").arg(i), i, dayN(i)));
    const auto index = std::make_shared<const LibraryIndex>(files);
    int asked = 0;
    EXPECT_TRUE(index->search(SearchQuery(), Tab::everything, Sort::newest, {}, [&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(asked, 3); // before files 0, 4096 and 8192
    asked = 0;
    // Answering yes at the third call discards the two blocks already searched: a cancelled search
    // gives no listing, not a partial one.
    EXPECT_FALSE(
        index->search(SearchQuery(), Tab::everything, Sort::newest, {}, [&] { return ++asked == 3; }));
    // The question comes before the first file, so even an index of 13 files can be cancelled.
    EXPECT_FALSE(home()->search(SearchQuery(), Tab::everything, Sort::newest, {}, [] { return true; }));
}

TEST(LibraryIndex, EmptyIndexAndListings) {
    // The callback says to cancel, yet a listing comes back, because with no files there is no
    // block to ask before.
    const std::optional<LibraryListing> none =
        LibraryIndex::empty()->search(SearchQuery(), Tab::downloads, Sort::name, {}, [] { return true; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(none->everything, 0);
    ASSERT_EQ(none->counts.size(), 9);
    for (LibraryTab tab : LibraryTabs::allCases)
        EXPECT_EQ(none->counts.value(tab), LibraryTotals::Slice{});
    // Comparing the two results checks that both calls hand out the same shared index and do not
    // build a new one.
    EXPECT_EQ(LibraryIndex::empty(), LibraryIndex::empty());

    // A default listing has no index behind it and no tab entries, unlike the empty index's nine
    // zero slices. Asking it for files must still give an empty list.
    const LibraryListing blank;
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_TRUE(blank.counts.isEmpty());
    EXPECT_TRUE(blank.files(10).isEmpty());
}

TEST(LibraryIndex, ListingFilesAndKeepsItsIndexAlive) {
    // Declared outside the block so that it outlives the local index and file list; afterwards
    // only the listing's own pointer can keep the files reachable.
    std::optional<LibraryListing> listing;
    {
        QList<LibraryFile> files;
        // Sizes rise with the number, so largest first begins at f099.txt, and zero padding keeps
        // the names equally long.
        for (int i = 0; i < 100; ++i)
            files.append(LibraryFile(QStringLiteral("/h/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), i, day0));
        auto index = std::make_shared<const LibraryIndex>(files);
        listing = index->search(SearchQuery(), Tab::everything, Sort::largest, {});
    }
    ASSERT_TRUE(listing && listing->index);
    EXPECT_TRUE(listing->files(0).isEmpty());
    // A limit above the number of matches is cut down to it: asking for 240 gives the 100 there
    // are.
    EXPECT_EQ(listing->files(240).size(), 100);
    const QList<LibraryFile> top = listing->files(2);
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0].name, u"f099.txt");
    EXPECT_EQ(top[1].name, u"f098.txt");
}

TEST(LibraryIndex, SearchesAndPreparationMayRunTogether) {
    QList<LibraryFile> files;
    // Sizes repeat every 13 files and days every 17, so there are many ties and the result depends
    // on the path rule. With 5,000 files a search also covers more than one block of 4096.
    for (int i = 0; i < 5'000; ++i)
        files.append(
            LibraryFile(QStringLiteral("/h/d%1/IMG_%2.jpg").arg(i % 7).arg(i), i % 13, dayN(i % 17)));
    const auto index = std::make_shared<const LibraryIndex>(files);
    const SearchQuery q = query([](SearchQuery& q) { q.words = {QStringLiteral("img_1")}; });
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves its storage under them.
    std::vector<std::optional<LibraryListing>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // One thread prepares all four orders while the others search, each with a different
            // sort, so an order may be needed by a search while it is being prepared.
            if (t == 0) index->prepare({Sort::newest, Sort::oldest, Sort::largest, Sort::name});
            results[t] = index->search(q, Tab::pictures, LibrarySorts::allCases[t], {});
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    // The same searches on a fresh index, one after the other.
    const auto fresh = std::make_shared<const LibraryIndex>(files);
    // A separate index searched from one thread gives the reference; both the order of positions
    // and the tab totals have to match it for each sort.
    for (size_t t = 0; t < results.size(); ++t) {
        ASSERT_TRUE(results[t]);
        const std::optional<LibraryListing> alone =
            fresh->search(q, Tab::pictures, LibrarySorts::allCases[t], {});
        EXPECT_EQ(results[t]->order, alone->order);
        EXPECT_EQ(results[t]->counts, alone->counts);
    }
}

} // namespace
