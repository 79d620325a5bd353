#include "FileCore/Search/FolderWalkSearch.h"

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
    ASSERT_EQ(w.batches.size(), 1);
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
    // 150 and 100 in two folders: one batch of 250 (or of all 310 when the
    // deepest folder is read in between).
    const Walk w = walk(q, root);
    ASSERT_FALSE(w.batches.isEmpty());
    EXPECT_GE(w.batches.first().size(), 200);
    EXPECT_EQ(w.all().size(), 310);
    for (const QList<FileItem>& b : w.batches)
        EXPECT_FALSE(b.isEmpty());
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
    // Cancelled after the first subfolder: its matches are never delivered.
    asked = 0;
    const Walk w = walk(query("m"), root, false, 5000, [&] { return ++asked > 2; });
    EXPECT_TRUE(w.batches.isEmpty());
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
