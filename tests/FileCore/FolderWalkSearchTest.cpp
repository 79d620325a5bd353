#include "FileCore/Search/FolderWalkSearch.h"

#include "FileCore/Library/ContentSearch.h"

#include "platform/FileUrl.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

SearchQuery query(const char* text) {
    return SearchQuery::parse(QString::fromUtf8(text), Date::now(), SearchCalendar());
}

struct Walk {
    QList<QList<FileItem>> batches;
    QList<FileItem> all() const {
        QList<FileItem> items;
        for (const QList<FileItem>& b : batches)
            items += b;
        return items;
    }
    // Paths below the root, as bytes.
    QSet<QByteArray> paths(const QByteArray& root) const {
        QSet<QByteArray> out;
        for (const FileItem& i : all())
            out.insert(i.path().mid(root.size() + 1));
        return out;
    }
};

Walk walk(const SearchQuery& q, const QByteArray& root, bool includeHidden = false, qsizetype limit = 5000,
          const std::function<bool()>& isCancelled = {}) {
    Walk w;
    WalkSearch::run(q, FileUrl::fromPath(root, true), includeHidden, limit, isCancelled,
                    [&](QList<FileItem> batch) { w.batches.append(std::move(batch)); });
    return w;
}

// The fixture: plain, hidden (by name and by the ".hidden" file) and package
// folders, links that lead back up, and a name that is not valid UTF-8.
void makeTree(const TempDir& dir) {
    dir.writeFile("root/a-match.txt");
    dir.writeFile("root/other.txt");
    dir.writeFile("root/sub/b-match.txt");
    dir.writeFile("root/sub/deeper/c-match.txt");
    dir.writeFile("root/.secret/h-match.txt");
    dir.writeFile("root/flagged/f-match.txt");
    dir.writeFile("root/.hidden", "flagged\n");
    dir.writeFile("root/Tool-match.app/Contents/inside-match.txt");
    dir.writeFile("root/Tool-match.app/Contents/Info.plist", "<plist/>");
    dir.makeSymlink("root/loop-match", "..");
    dir.makeSymlink("root/sub/up", "../..");
    dir.writeFile(QByteArray("root/sub/bad\xff-match.txt"));
}

} // namespace

TEST(FolderWalkSearch, FindsBelowTheRootWithoutHiddenPackagesOrLinks) {
    TempDir dir;
    makeTree(dir);
    const QByteArray root = dir.path("root");
    const Walk w = walk(query("match"), root);
    EXPECT_EQ(w.paths(root),
              (QSet<QByteArray>{"a-match.txt", "sub/b-match.txt", "sub/deeper/c-match.txt", "Tool-match.app",
                                "loop-match", QByteArray("sub/bad\xff-match.txt")}));
    // The root's own matches come first, in one batch.
    ASSERT_FALSE(w.batches.isEmpty());
    QSet<QString> first;
    for (const FileItem& i : w.batches.first())
        first.insert(i.name);
    EXPECT_EQ(first, (QSet<QString>{"a-match.txt", "Tool-match.app", "loop-match"}));
    // The package is tested as one item, the link as a link.
    for (const FileItem& i : w.all()) {
        if (i.name == u"Tool-match.app") {
            EXPECT_EQ(i.kind, FileItem::Kind::package);
        }
        if (i.name == u"loop-match") {
            EXPECT_EQ(i.kind, FileItem::Kind::symlink);
        }
    }
    // A folder's own entries come before anything of its subfolders.
    const QList<FileItem> all = w.all();
    const auto pos = [&](const char* name) {
        return std::find_if(all.begin(), all.end(),
                            [&](const FileItem& i) { return i.name == QLatin1StringView(name); }) -
               all.begin();
    };
    EXPECT_LT(pos("a-match.txt"), pos("b-match.txt"));
    EXPECT_LT(pos("loop-match"), pos("b-match.txt"));
    EXPECT_LT(pos("b-match.txt"), pos("c-match.txt"));
}

TEST(FolderWalkSearch, EntriesRejectedByNameStillLeadInsideOnlyRealFolders) {
    // Folders, packages and links whose names don't match: only the folder
    // is entered, and what is found carries its full status.
    TempDir dir;
    dir.writeFile("root/plain/deep/x-match.txt", "12345");
    dir.writeFile("root/Tool.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("root/Tool.app/Contents/y-match.txt");
    dir.makeSymlink("root/link", "plain");
    dir.writeFile("root/words.txt", "a zanzibar here");
    const QByteArray root = dir.path("root");
    const Walk w = walk(query("match"), root);
    EXPECT_EQ(w.paths(root), QSet<QByteArray>{"plain/deep/x-match.txt"});
    ASSERT_EQ(w.all().size(), 1);
    EXPECT_EQ(w.all().first().kind, FileItem::Kind::file);
    EXPECT_EQ(w.all().first().size, 5);
    EXPECT_GT(w.all().first().modified, Date::distantPast());
    // Found by its text alone.
    const Walk byText = walk(query("zanzibar"), root);
    ASSERT_EQ(byText.paths(root), QSet<QByteArray>{"words.txt"});
    EXPECT_EQ(byText.all().first().kind, FileItem::Kind::file);
    EXPECT_EQ(byText.all().first().size, 15);
}

TEST(FolderWalkSearch, HiddenEntriesWhenAskedFor) {
    TempDir dir;
    makeTree(dir);
    const QByteArray root = dir.path("root");
    const QSet<QByteArray> found = walk(query("match"), root, true).paths(root);
    EXPECT_TRUE(found.contains(".secret/h-match.txt"));
    EXPECT_TRUE(found.contains("flagged/f-match.txt"));
    EXPECT_FALSE(found.contains("Tool-match.app/Contents/inside-match.txt"));
    EXPECT_EQ(found.size(), 8);
    // Folders are tested too; the root itself never is.
    const QSet<QByteArray> folders = walk(query("folders"), root, true).paths(root);
    EXPECT_EQ(folders, (QSet<QByteArray>{"sub", "sub/deeper", ".secret", "flagged"}));
}

TEST(FolderWalkSearch, RootsThatGiveNothing) {
    TempDir dir;
    const QByteArray file = dir.writeFile("plain-match.txt");
    int calls = 0;
    WalkSearch::run(query("match"), FileUrl::fromPath(dir.path("missing"), true), false, 10, {},
                    [&](QList<FileItem>) { ++calls; });
    WalkSearch::run(query("match"), FileUrl::fromPath(file), false, 10, {},
                    [&](QList<FileItem>) { ++calls; });
    // An empty folder and a folder without matches deliver nothing either.
    dir.makeFolder("empty");
    dir.writeFile("full/nothing.txt");
    WalkSearch::run(query("match"), FileUrl::fromPath(dir.path("empty"), true), false, 10, {},
                    [&](QList<FileItem>) { ++calls; });
    WalkSearch::run(query("match"), FileUrl::fromPath(dir.path("full"), true), false, 10, {},
                    [&](QList<FileItem>) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(FolderWalkSearch, BatchesGrowAcrossFoldersAndStopAtTheLimit) {
    TempDir dir;
    for (int i = 0; i < 150; ++i)
        dir.writeFile("root/one/m" + QByteArray::number(i));
    for (int i = 0; i < 100; ++i)
        dir.writeFile("root/two/m" + QByteArray::number(i));
    for (int i = 0; i < 60; ++i)
        dir.writeFile("root/two/three/m" + QByteArray::number(i));
    const QByteArray root = dir.path("root");
    const SearchQuery q = query("m");
    // The first folder with matches goes at once; each later batch holds at
    // least as many as went before it, or the batch size.
    const Walk w = walk(q, root);
    ASSERT_FALSE(w.batches.isEmpty());
    EXPECT_TRUE(QList<qsizetype>({150, 100, 60}).contains(w.batches.first().size()));
    EXPECT_EQ(w.all().size(), 310);
    qsizetype before = 0;
    for (qsizetype b = 0; b < w.batches.size(); ++b) {
        EXPECT_FALSE(w.batches[b].isEmpty());
        if (b > 0 && b + 1 < w.batches.size()) {
            EXPECT_GE(w.batches[b].size(), std::min<qsizetype>(before, WalkSearch::batchSize));
        }
        before += w.batches[b].size();
    }
    // The limit ends the walk with the match that reaches it.
    for (const qsizetype limit :
         {qsizetype(0), qsizetype(1), qsizetype(199), qsizetype(250), qsizetype(309)}) {
        const Walk limited = walk(q, root, false, limit);
        EXPECT_EQ(limited.all().size(), std::max<qsizetype>(limit, 1)) << limit;
    }
    EXPECT_EQ(walk(q, root, false, 10000).all().size(), 310);
}

TEST(FolderWalkSearch, CancelDropsWhatIsNotDelivered) {
    TempDir dir;
    for (int i = 0; i < 150; ++i)
        dir.writeFile("root/one/m" + QByteArray::number(i));
    dir.writeFile("root/two/m");
    const QByteArray root = dir.path("root");
    int asked = 0;
    EXPECT_TRUE(walk(query("m"), root, false, 5000, [&] { return ++asked >= 1; }).batches.isEmpty());
    EXPECT_EQ(asked, 1);
    // Cancelled after the first subfolder: what that folder delivered at
    // once stays delivered, the other folder is never read.
    asked = 0;
    const Walk w = walk(query("m"), root, false, 5000, [&] { return ++asked > 2; });
    EXPECT_LT(w.all().size(), 151);
    EXPECT_EQ(asked, 3);
}

TEST(FolderWalkSearch, UnreadableFolderIsSkipped) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().constData(), 0755), 0);
    dir.writeFile("root/a/x-match");
    dir.writeFile("root/closed/y-match");
    dir.writeFile("root/closed/inner/z-match");
    dir.writeFile("root/z/w-match");
    ASSERT_EQ(::chmod(dir.path("root/closed").constData(), 0), 0);
    const QByteArray root = dir.path("root");
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        const QSet<QByteArray> found = walk(query("match"), root).paths(root);
        return found == QSet<QByteArray>{"a/x-match", "z/w-match"} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(::chmod(dir.path("root/closed").constData(), 0755), 0);
}

TEST(FolderWalkSearch, StaysOnTheRootsFileSystem) {
    TempDir dir;
    dir.writeFile("root/own-match");
    const QByteArray target = dir.makeFolder("root/mounted-match");
    if (::mount("none", target.constData(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "mounting needs privilege";
    dir.writeFile("root/mounted-match/inside-match");
    const QByteArray root = dir.path("root");
    const QSet<QByteArray> found = walk(query("match"), root).paths(root);
    ::umount2(target.constData(), MNT_DETACH);
    EXPECT_EQ(found, (QSet<QByteArray>{"own-match", "mounted-match"}));
}

TEST(FolderWalkSearch, FirstMatchesArriveWhileTheWalkGoesOn) {
    // One match in the root, then many folders without any: the match is
    // handed over before the next folder is read, not at the end.
    TempDir dir;
    dir.writeFile("root/report-match.txt");
    for (int i = 0; i < 30; ++i)
        dir.writeFile("root/f" + QByteArray::number(i) + "/other.txt");
    Walk w;
    QList<qsizetype> batchesWhenAsked;
    WalkSearch::run(
        query("match"), FileUrl::fromPath(dir.path("root"), true), false, 5000,
        [&] {
            batchesWhenAsked.append(w.batches.size());
            return false;
        },
        [&](QList<FileItem> batch) { w.batches.append(std::move(batch)); });
    ASSERT_GE(batchesWhenAsked.size(), 2);
    EXPECT_EQ(batchesWhenAsked[0], 0);
    EXPECT_EQ(batchesWhenAsked[1], 1);
    EXPECT_EQ(w.all().size(), 1);
}

namespace {

// Every kind of text is looked into; pictures, binary files, links and the
// part past the read cap are not.
void makeTextTree(const TempDir& dir) {
    dir.writeFile("root/notes.md", "# Trip\nWe fly to Zanzibar in May.\n");
    dir.writeFile("root/todo.txt", "pack for ZANZIBAR");
    dir.writeFile("root/src/main.cpp", "int zanzibar = 1;\n");
    dir.writeFile("root/src/tool.py", "print('zanzibar')\n");
    dir.writeFile("root/src/run.sh", "#!/bin/sh\necho zanzibar\n");
    dir.writeFile("root/data/places.json", "{\"place\": \"Zanzibar\"}");
    dir.writeFile("root/data/places.csv", "name\nZanzibar\n");
    dir.writeFile("root/Makefile", "all:\n\techo zanzibar\n");
    dir.writeFile("root/plain.txt", "nothing to see");
    dir.writeFile("root/photo.png", "zanzibar");
    dir.writeFile("root/blob.txt", QByteArray("zanzibar\0\x01\x02", 11));
    dir.makeSymlink("root/link.txt", "todo.txt");
    QByteArray big(int(4 * 1024 * 1024 + 10), 'a');
    big.append(" zanzibar");
    dir.writeFile("root/big.log", big);
    dir.writeFile(QByteArray("root/odd\xff.txt"), "zanzibar");
}

} // namespace

TEST(FolderWalkSearch, LooksInsideEveryKindOfText) {
    TempDir dir;
    makeTextTree(dir);
    const QByteArray root = dir.path("root");
    const QSet<QByteArray> expected{"notes.md",        "todo.txt",   "src/main.cpp",
                                    "src/tool.py",     "src/run.sh", "data/places.json",
                                    "data/places.csv", "Makefile",   QByteArray("odd\xff.txt")};
    const struct {
        const char* text;
        QSet<QByteArray> found;
    } cases[] = {
        {"zanzibar", expected},
        {"containing zanzibar", expected},
        {"Zanzibar may", {"notes.md"}},   // every word, anywhere in the text
        {"zanzibar plain", {}},           // a word in neither name nor text
        {"zanzibar todo", {"todo.txt"}},  // one word in the name, the other in the text
        {"zanzibar code", {"src/main.cpp", "src/tool.py", "src/run.sh"}}, // the rest of the query still holds
        {"plain", {"plain.txt"}},                                         // the name alone, as before
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk(query(c.text), root).paths(root), c.found) << c.text;
}

// Text whose name tells no type is read when its first block is UTF-8 text;
// a NUL byte anywhere in what is read, or other bytes in a file of no type,
// mark a binary file. Words folded from accented letters are found in text
// read as bytes.
TEST(FolderWalkSearch, TextOfNoNamedTypeIsReadAndBinariesAreNot) {
    TempDir dir;
    dir.writeFile("root/NOTES", "Flights to Zanzibar\n");
    dir.writeFile("root/trip.itinerary", "day 1: zanzibar\n");
    dir.writeFile("root/accents.txt", "Caf\xC3\xA9 in Zanz\xC3\xAD" "bar\n");
    dir.writeFile("root/program", QByteArray("\x7F" "ELF\0\0 zanzibar", 15));
    dir.writeFile("root/latin.itinerary", "Zanzibar caf\xE9\n");
    QByteArray late(100 * 1024, 'a');
    late.append(" zanzibar ");
    late.append('\0');
    dir.writeFile("root/late-nul.txt", late);
    const QByteArray root = dir.path("root");
    EXPECT_EQ(walk(query("zanzibar"), root).paths(root),
              (QSet<QByteArray>{"NOTES", "trip.itinerary", "accents.txt"}));
}

TEST(FolderWalkSearch, DocumentsGoThroughTheInstalledReader) {
    TempDir dir;
    dir.writeFile("root/ticket.pdf", "%PDF-1.4 stand-in");
    dir.writeFile("root/other.pdf", "%PDF-1.4 stand-in");
    const QByteArray root = dir.path("root");
    EXPECT_TRUE(walk(query("zanzibar"), root).paths(root).isEmpty());
    ContentSearch::clearCache();
    ContentSearch::setDocumentReader([](const QByteArray& path, qsizetype) -> std::optional<QString> {
        if (path.endsWith("ticket.pdf")) return QStringLiteral("Flight to Zanzibar");
        return QStringLiteral("Nothing");
    });
    const QSet<QByteArray> found = walk(query("zanzibar"), root).paths(root);
    ContentSearch::setDocumentReader({});
    ContentSearch::clearCache();
    EXPECT_EQ(found, QSet<QByteArray>{"ticket.pdf"});
}

TEST(FolderWalkSearch, CancelIsHeardBetweenFilesLookedInto) {
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        dir.writeFile("root/n" + QByteArray::number(i) + ".txt", "nothing here");
    dir.writeFile("root/zz.txt", "zanzibar");
    int asked = 0;
    const Walk w = walk(query("zanzibar"), dir.path("root"), false, 5000, [&] { return ++asked >= 4; });
    EXPECT_EQ(asked, 4); // before the folder, then before each of three files
    EXPECT_TRUE(w.batches.isEmpty());
}
