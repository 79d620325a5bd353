/*
 * Checks a SearchQuery from three sides: which files it matches, the index query text it turns
 * into and the labels that sum it up. Queries come from typed text read at a fixed moment or are
 * filled in field by field; files are made-up items or real ones whose times and attributes a test
 * sets. The match table works on made-up items, while the not-opened and download tests need files
 * on disk. Download sources are looked up through a shared hook, which FakeSources and one test's
 * own function stand in for.
 */
#include "FileCore/Search/SearchQuery.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileUrl.h"
#include "tests/FileCore/SearchQueryTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace kestrove;
using test::at;
using Kind = SearchQuery::Kind;

namespace {

const QTimeZone utc = QTimeZone::utc();
const Date may15 = at(utc, 2024, 5, 15, 14);

// Parses as of 15 May 2024, 14:00 UTC, so relative words give the same dates on every run: "last
// month" runs from 1 April to 1 May, and "not opened" looks back to 15 November 2023.
SearchQuery parsed(const char* text) {
    return SearchQuery::parse(QString::fromUtf8(text), may15, test::calendarIn({}));
}

// The parent folder need not exist, since the table compares these fields and not a file. The
// default size of 1000 and date of 1 May 2024 are what the exact-bound rows lean on.
FileItem item(const char* name, FileItem::Kind kind = FileItem::Kind::file, int64_t size = 1000,
              Date modified = at(utc, 2024, 5, 1)) {
    FileItem i;
    i.parent = FileUrl::fromPath("/nowhere/kestrove-search", true);
    i.name = QString::fromUtf8(name);
    i.kind = kind;
    i.size = kind == FileItem::Kind::folder ? 0 : size;
    i.modified = modified;
    i.created = modified;
    return i;
}

// Starts from an empty query and sets fields directly, for values that typed text wouldn't give
// exactly, such as a bound one millisecond off or a minimum size of -1.
SearchQuery build(const std::function<void(SearchQuery&)>& set) {
    SearchQuery q;
    set(q);
    return q;
}

} // namespace

// Several words must all be in the name, so "resume draft" refuses "Résumé FINAL.pdf". Several
// kinds are alternatives, so "photos pdfs" takes paper.pdf though it is no photo.
TEST(SearchQueryMatch, Table) {
    using K = FileItem::Kind;
    // The kind rows mark the borders between kinds that are easy to mix up. A csv file is text and
    // not a sheet, json is text and not code, and a png passes as a document while a zip does not.
    // The item's own kind counts as well as its name: Tool.app is an app as a package but not as a
    // folder, and a link called pic.png is not a photo.
    const struct {
        SearchQuery query;
        // Only the part after the last dot is the extension: archive.tar.gz has gz, and
        // archive.jpg.zip is no match for ".jpg".
        FileItem file;
        // The bound rows sit right on the edge. With a date of 1 May, `from` at that instant
        // matches and one millisecond later does not; `until` is the other way round. A size of
        // 1000 fails both a minimum and a maximum of 1000. A folder fails even a minimum of -1,
        // which its size of 0 would pass, so folders are refused apart from the numbers.
        bool matches;
    } cases[] = {
        {SearchQuery(), item("anything.bin"), true},
        {SearchQuery(), item("Folder", K::folder), true},
        {parsed("containing"), item("x"), true},
        // Name words: folded, anywhere in the name, the extension included.
        {parsed("resume"), item("Résumé FINAL.pdf"), true},
        {parsed("resume"), item("my-resume-2.docx"), true},
        {parsed("RÉSUMÉ"), item("resume.txt"), true},
        {parsed("ｒｅｓｕｍｅ"), item("resume.txt"), true},
        {parsed("resume final"), item("Résumé FINAL.pdf"), true},
        {parsed("resume draft"), item("Résumé FINAL.pdf"), false},
        {build([](SearchQuery& q) { q.words = {QStringLiteral("pdf")}; }), item("report.pdf"), true},
        {parsed("\""), item("anything"), true},
        {parsed("отчёт"), item("Годовой ОТЧЁТ.odt"), true},
        {parsed("отчет"), item("Годовой ОТЧЁТ.odt"), true}, // diacritics folded in every script
        // Extensions: the item's is lower-cased; a name whose only dot is first has none.
        {parsed("jpg"), item("A.JPG"), true},
        {parsed(".jpg"), item(".jpg"), false},
        {parsed(".jpg"), item("photo.jpeg"), false},
        {parsed(".jpg"), item("archive.jpg.zip"), false},
        {parsed(".gz"), item("archive.tar.gz"), true},
        // Kinds.
        {parsed("screenshots"), item("Screenshot 2024-05-01 at 10.00.00.png"), true},
        {parsed("screenshots"), item("Screen Shot 2019.png"), true},
        {parsed("screenshots"), item("screenshot.png"), false},
        {parsed("photos"), item("IMG_0001.HEIC"), true},
        {parsed("photos"), item("drawing.svg"), true},
        {parsed("photos"), item("notes.txt"), false},
        {parsed("photos"), item("no-extension"), false},
        {parsed("videos"), item("clip.mkv"), true},
        {parsed("music"), item("song.flac"), true},
        {parsed("pdfs"), item("paper.pdf"), true},
        {parsed("pdfs"), item("paper.txt"), false},
        {parsed("slides"), item("talk.pptx"), true},
        {parsed("slides"), item("talk.odp"), true},
        {parsed("sheets"), item("budget.xlsx"), true},
        {parsed("sheets"), item("budget.ods"), true},
        {parsed("sheets"), item("budget.csv"), false},
        {parsed("text"), item("budget.csv"), true},
        {parsed("text"), item("data.json"), true},
        {parsed("code"), item("data.json"), false},
        {parsed("code"), item("main.cpp"), true},
        {parsed("code"), item("build.sh"), true},
        {parsed("code"), item("App.swift"), true},
        {parsed("code"), item("index.ts"), true},
        {parsed("code"), item("readme.md"), false},
        {parsed("documents"), item("letter.docx"), true},
        {parsed("documents"), item("paper.pdf"), true},
        {parsed("documents"), item("readme.md"), true},
        {parsed("documents"), item("photo.png"), true},
        {parsed("documents"), item("bundle.zip"), false},
        {parsed("documents"), item("Folder", K::folder), false},
        {parsed("zips"), item("bundle.zip"), true},
        {parsed("archives"), item("backup.tar.gz"), true},
        {parsed("archives"), item("book.epub"), false},
        {parsed("archives"), item("letter.docx"), false},
        {parsed("apps"), item("Tool.app", K::package), true},
        {parsed("apps"), item("Tool.app", K::folder), false},
        {parsed("apps"), item("tool.AppImage"), false},
        {parsed("folders"), item("Projects", K::folder), true},
        {parsed("folders"), item("Tool.app", K::package), false},
        {parsed("folders"), item("link", K::symlink), false},
        {parsed("photos"), item("pic.png", K::symlink), false},
        {parsed("photos pdfs"), item("paper.pdf"), true},
        {parsed("photos pdfs"), item("paper.doc"), false},
        // Dates: `from` inclusive, `until` exclusive.
        {build([](SearchQuery& q) { q.from = at(utc, 2024, 5, 1); }), item("a"), true},
        {build([](SearchQuery& q) { q.from = at(utc, 2024, 5, 1).addingSeconds(0.001); }), item("a"), false},
        {build([](SearchQuery& q) { q.until = at(utc, 2024, 5, 1); }), item("a"), false},
        {build([](SearchQuery& q) { q.until = at(utc, 2024, 5, 1).addingSeconds(0.001); }), item("a"), true},
        {parsed("last month"), item("a", K::file, 1, at(utc, 2024, 4, 30, 23)), true},
        {parsed("last month"), item("a", K::file, 1, at(utc, 2024, 5, 1)), false},
        // Sizes: strict bounds, never a folder.
        {build([](SearchQuery& q) { q.minSize = 1000; }), item("a", K::file, 1000), false},
        {build([](SearchQuery& q) { q.minSize = 999; }), item("a", K::file, 1000), true},
        {build([](SearchQuery& q) { q.maxSize = 1000; }), item("a", K::file, 1000), false},
        {build([](SearchQuery& q) { q.maxSize = 1001; }), item("a", K::file, 1000), true},
        {build([](SearchQuery& q) { q.maxSize = 1001; }), item("F", K::folder), false},
        {build([](SearchQuery& q) { q.minSize = -1; }), item("F", K::folder), false},
        {build([](SearchQuery& q) { q.maxSize = 1001; }), item("P.app", K::package, 0), true},
        // Download notes exist only for files on this computer; without the
        // catalogue no source is known.
        {parsed("downloads"), item("a.pdf"), false},
        {build([](SearchQuery& q) {
             // Nothing here tells where a.pdf came from, so a query that asks for a source has to
             // refuse it.
             q.source = DownloadSource{"slack", "Slack", true};
         }),
         item("a.pdf"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.query.matches(c.file), c.matches)
            << c.file.name.toStdString() << " / " << testing::PrintToString(c.query);
}

TEST(SearchQueryMatch, NotOpenedUsesTheLatestOfAccessAddedAndModified) {
    test::TempDir dir;
    const QByteArray path = dir.writeFile("old.txt", "x");
    // Access and modification both a year before the query's date.
    const time_t longAgo = time_t(at(utc, 2023, 1, 1).unixSeconds());
    const timespec times[2] = {{longAgo, 0}, {longAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    std::optional<FileItem> file = FileItem::make(FileUrl::fromPath(path));
    ASSERT_TRUE(file);
    const SearchQuery q = parsed("not opened"); // before 15 November 2023
    // Up to the next utimensat call the changes are to the item in memory; the file on disk keeps
    // its 2023 times, so each check turns on one date.
    file->added = at(utc, 2023, 1, 1);
    EXPECT_TRUE(q.matches(*file));
    file->added = std::nullopt; // no added date counts as the distant past
    EXPECT_TRUE(q.matches(*file));
    file->added = at(utc, 2024, 1, 1); // added after the date
    EXPECT_FALSE(q.matches(*file));
    file->added = std::nullopt;
    file->modified = at(utc, 2024, 1, 1); // modified after the date
    EXPECT_FALSE(q.matches(*file));
    // Back to 2023, so that the next refusal can come from the access time alone.
    file->modified = at(utc, 2023, 1, 1);
    // Read since the date: the access time moved on.
    const timespec readLately[2] = {{time_t(at(utc, 2024, 3, 1).unixSeconds()), 0}, {UTIME_OMIT, UTIME_OMIT}};
    // UTIME_OMIT leaves the modification time as it is. The item was made before this call and
    // still changes its answer, so the access time is read from disk when matching.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), readLately, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_FALSE(q.matches(*file));
    // An item that isn't on this computer has no access time to read.
    FileItem remote = *file;
    // The other fields stay as they were, so this match rests on the added and modified dates.
    remote.parent = QUrl(QStringLiteral("kestrove-remote://host/folder/"));
    EXPECT_TRUE(q.matches(remote));
}

TEST(SearchQueryMatch, DownloadsAndSources) {
    test::TempDir dir;
    const QByteArray fromWeb = dir.writeFile("fromweb.pdf", "x");
    const QByteArray plain = dir.writeFile("plain.pdf", "x");
    const QByteArray fromSlack = dir.writeFile("slack.pdf", "x");
    const QByteArray fromSite = dir.writeFile("site.pdf", "x");
    // The attribute is the only sign of a download that fromWeb gets, so where the file system
    // can't store it the test has nothing to check and is skipped.
    if (!ExtendedAttributes::set(fromWeb, "user.xdg.origin.url", "https://example.org/a.pdf"))
        GTEST_SKIP() << "no user attributes on this file system";
    const auto itemAt = [](const QByteArray& path) { return *FileItem::make(FileUrl::fromPath(path)); };

    // The origin attribute browsers write counts as downloaded.
    EXPECT_TRUE(parsed("downloads").matches(itemAt(fromWeb)));
    EXPECT_FALSE(parsed("downloads").matches(itemAt(plain)));

    test::FakeSources sources;
    // Holds the paths by reference, so it can be called only while this test's locals exist.
    // fromWeb falls through to nullopt: it has an origin address but no source.
    DownloadSourceServices::sourceOf = [&](const QByteArray& path) -> std::optional<DownloadSource> {
        if (path == fromSlack) return DownloadSource{"slack", "Slack", true};
        if (path == fromSite) return DownloadSource{"files.example.org", "files.example.org", false};
        if (path == plain) return DownloadSource{"app:mail", "Mail", true}; // only an agent
        return std::nullopt;
    };
    const SearchQuery slack = parsed("from slack");
    EXPECT_TRUE(slack.matches(itemAt(fromSlack)));
    EXPECT_FALSE(slack.matches(itemAt(fromSite)));
    EXPECT_FALSE(slack.matches(itemAt(fromWeb)));
    // A typed site matches a source whose name holds it.
    const SearchQuery site = parsed("from www.example.org");
    ASSERT_TRUE(site.source);
    EXPECT_FALSE(site.source->isKnown);
    EXPECT_TRUE(site.matches(itemAt(fromSite)));
    EXPECT_FALSE(site.matches(itemAt(fromSlack)));
    // With a known source (an application's agent), a file counts as downloaded.
    EXPECT_TRUE(parsed("downloads").matches(itemAt(plain)));
    // Where-froms without a known source satisfy "downloads" only when no source is asked for.
    EXPECT_TRUE(parsed("downloads").matches(itemAt(fromWeb)));
    // The two conditions add up: fromWeb is a download, but without a source it fails the second
    // one.
    EXPECT_FALSE(parsed("downloads from slack").matches(itemAt(fromWeb)));
    EXPECT_TRUE(parsed("downloads from slack").matches(itemAt(fromSlack)));
}

// The texts are compared whole, so the order of the parts matters too: name words, kinds,
// extensions, then sizes in the last row, whatever order they were typed in. Alternatives within
// one part are joined with || inside brackets, so that the && between parts doesn't split them.
TEST(SearchQueryForms, IndexQuery) {
    test::FakeSources sources;
    const struct {
        // A query with nothing to narrow by still yields a valid text, a name of "*", which takes
        // every file.
        SearchQuery query;
        // Quotes and backslashes in a word are escaped so that they can't end the string early.
        // The c and d after a string make the comparison ignore case and diacritics. Sizes are
        // decimal: 5mb is 5000000.
        const char* expected;
    } cases[] = {
        {SearchQuery(), "kMDItemFSName == \"*\""},
        {parsed("containing"), "kMDItemFSName == \"*\""},
        {parsed("budget"), "kMDItemFSName == \"*budget*\"cd"},
        {parsed("x y z"),
         "kMDItemFSName == \"*x*\"cd && kMDItemFSName == \"*y*\"cd && kMDItemFSName == \"*z*\"cd"},
        {parsed("containing tax"), "(kMDItemFSName == \"*tax*\"cd || kMDItemTextContent == \"tax*\"cd)"},
        {build([](SearchQuery& q) { q.words = {QStringLiteral("say \"hi\" c:\\dir *")}; }),
         "kMDItemFSName == \"*say \\\"hi\\\" c:\\\\dir **\"cd"},
        {parsed("pdf"), "(kMDItemContentTypeTree == \"com.adobe.pdf\")"},
        {parsed("photos screenshots"),
         "(kMDItemContentTypeTree == \"public.image\" || kMDItemIsScreenCapture == 1)"},
        {parsed("jpg"), "(kMDItemFSName == \"*.jpg\"c || kMDItemFSName == \"*.jpeg\"c)"},
        {parsed("since 2020 before 2021"), "kMDItemFSContentChangeDate >= $time.iso(2020-01-01T00:00:00Z) && "
                                           "kMDItemFSContentChangeDate < $time.iso(2021-01-01T00:00:00Z)"},
        {parsed("over 5mb under 1gb"), "kMDItemFSSize > 5000000 && kMDItemFSSize < 1000000000"},
        {parsed("downloads"), "kMDItemWhereFroms == \"*\""},
        {parsed("from slack"),
         "(kMDItemWhereFroms == \"*slack.com*\"c || kMDItemWhereFroms == \"*slack-edge.com*\"c)"},
        {parsed("from www.example.org"), "(kMDItemWhereFroms == \"*example.org*\"c)"},
        {parsed("from safari"), "kMDItemFSName == \"*\""}, // applications don't narrow the index
        {parsed("not opened"),
         "kMDItemFSContentChangeDate < $time.iso(2023-11-15T14:00:00Z) && "
         "(kMDItemLastUsedDate < $time.iso(2023-11-15T14:00:00Z) || kMDItemLastUsedDate != \"*\")"},
        {parsed("photos budget .png over 1 kb"),
         "kMDItemFSName == \"*budget*\"cd && (kMDItemContentTypeTree == \"public.image\") && "
         "(kMDItemFSName == \"*.png\"c) && kMDItemFSSize > 1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.query.spotlightQuery().toStdString(), std::string(c.expected));
}

TEST(SearchQueryForms, SummaryChips) {
    test::FakeSources sources;
    // Dates and sizes are formatted by the test itself, in UTC and whole megabytes, so the labels
    // don't depend on the machine's locale or time zone.
    SearchSummaryFormat format;
    format.date = [](Date d) { return d.toDateTime().toUTC().date().toString(Qt::ISODate); };
    format.byteCount = [](int64_t n) { return QStringLiteral("%1 MB").arg(n / 1000000); };
    // The labels have an order of their own: the source is typed before the date and the size but
    // comes after them. The range shows the exclusive end, 2024-05-01, as it is stored.
    const SearchQuery q = parsed("photos pdf from slack last month over 5 mb budget");
    EXPECT_EQ(q.summary(format),
              (QStringList{QStringLiteral("Image"), QStringLiteral("PDF"),
                           QStringLiteral("2024-04-01 \u2013 2024-05-01"), QStringLiteral("Over 5 MB"),
                           QStringLiteral("From Slack"), QStringLiteral("\u201Cbudget\u201D")}));
    EXPECT_EQ(
        parsed("since 2020 under 2 mb downloads unused .md report final").summary(format),
        (QStringList{QStringLiteral(".md"), QStringLiteral("Since 2020-01-01"), QStringLiteral("Under 2 MB"),
                     QStringLiteral("Downloads"), QStringLiteral("Not opened since 2023-11-15"),
                     QStringLiteral("\u201Creport final\u201D")}));
    EXPECT_EQ(parsed("before 2020").summary(format), QStringList{QStringLiteral("Before 2020-01-01")});
    EXPECT_TRUE(SearchQuery().summary(format).isEmpty());
    EXPECT_TRUE(parsed("containing").summary(format).isEmpty());
    // Goes through allKinds itself, so a kind that is added, moved or renamed changes the joined
    // text below.
    QStringList all;
    for (Kind k : SearchQuery::allKinds)
        all += build([k](SearchQuery& s) { s.kinds = {k}; }).summary(format);
    EXPECT_EQ(all.join(u','),
              QStringLiteral("Image,Video,Audio,PDF,Document,Presentation,Spreadsheet,Text,Code,"
                             "Archive,App,Folder,Screenshot"));
    // The fixed words go through the application's string table.
    SearchSummaryFormat translated = format;
    // The brackets show what passed through this function. They enclose the number in "Over 5 MB"
    // as well, so the phrase is translated as a whole and not word by word.
    translated.text = [](const char* english) {
        return QStringLiteral("<%1>").arg(QString::fromUtf8(english));
    };
    EXPECT_EQ(parsed("over 5 mb pdf").summary(translated),
              (QStringList{QStringLiteral("<PDF>"), QStringLiteral("<Over 5 MB>")}));
    // Without an installed format: plain English and decimal units.
    EXPECT_EQ(parsed("over 1.5gb").summary(SearchSummaryFormat()),
              QStringList{QStringLiteral("Over 1.5 GB")});
}

TEST(SearchQueryForms, Emptiness) {
    EXPECT_TRUE(SearchQuery().isEmpty());
    EXPECT_TRUE(parsed("containing").isEmpty());
    EXPECT_TRUE(parsed("the of and").isEmpty());
    // One condition of any sort is enough to make a query non-empty. That holds for a lone quote
    // too, although in the match table it turns no file away.
    for (const char* text :
         {"x", "pdf", ".md", "today", "over 1mb", "under 1mb", "downloads", "unused", "\""})
        EXPECT_FALSE(parsed(text).isEmpty()) << text;
    // A bound counts because it is set, even when its value is a default Date.
    EXPECT_FALSE(build([](SearchQuery& q) { q.until = Date(); }).isEmpty());
}
