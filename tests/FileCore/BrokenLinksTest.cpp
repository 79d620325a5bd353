/*
 * Checks the search for broken links against trees of links built in a temporary folder. The first
 * two tests write down the expected links in the same text form as the found ones and sort both
 * sides, so the order in which folders are walked doesn't matter. They also compare the number of
 * open descriptors before and after, to catch one left open. The last test looks only at how many
 * links come back.
 */
#include "FileCore/BrokenLinks.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Found links as "relative path -> target", sorted.
QList<QByteArray> described(const QList<BrokenLinks::Link>& links, const TempDir& dir) {
    // The path is cut one byte past the temporary folder's length, which takes the slash too: with
    // the folder /tmp/t, /tmp/t/f/x becomes f/x.
    QList<QByteArray> out;
    for (const BrokenLinks::Link& link : links)
        out.append(FileUrl::path(link.url).mid(dir.path().size() + 1) + " -> " +
                   FileName::encode(link.target));
    std::sort(out.begin(), out.end());
    return out;
}

int openDescriptors() {
    // Useful only for comparison: the descriptor that reads this folder is itself open during the
    // count, in each call alike.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

TEST(BrokenLinks, FindsLinksWhoseTargetIsMissing) {
    TempDir dir;
    dir.writeFile("f/file.txt", "x");
    dir.writeFile("outside/inner/real", "x");
    dir.makeSymlink("outside/inner/dangling", "gone"); // outside the folder: never reached
    dir.writeFile("f/.hidden", "listed\n");
    // `broken` means expected in the result, not just that the target is missing: both "inside"
    // links point nowhere but lie in hidden folders, which the search passes over. Loops count as
    // broken because following them never reaches a file. The \xff and \xfe names are not valid
    // UTF-8, so their bytes must survive the trip through the URL and the decoded target.
    const struct {
        const char* link;
        QByteArray target;
        bool broken;
    } cases[] = {
        {"f/absolute", dir.path("missing"), true},
        {"f/sub/relative", "../nope", true},
        {"f/loop-a", "loop-b", true},
        {"f/loop-b", "loop-a", true},
        {"f/self", "self", true},
        {"f/through-a-file", "file.txt/below", true},
        {"f/\xff name", "\xfe target", true},
        {"f/.hidden link", "missing", true},
        {"f/.hidden folder/inside", "missing", false},
        {"f/listed/inside", "missing", false}, // "listed" is named in f/.hidden
        {"f/to-file", "file.txt", false},
        {"f/to-folder", dir.path("outside/inner"), false},
        {"f/sub/up", "..", false},
    };
    QList<QByteArray> expected;
    for (const auto& c : cases) {
        dir.makeSymlink(c.link, c.target);
        if (c.broken) expected.append(c.link + QByteArray(" -> ") + c.target);
    }
    std::sort(expected.begin(), expected.end());
    // Counted once the tree is complete, so that only the search lies between the two counts.
    const int descriptors = openDescriptors();
    EXPECT_EQ(described(BrokenLinks::find(dir.url("f", true), 2000), dir), expected);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(BrokenLinks, WalksDeepTreesWithFewDescriptors) {
    TempDir dir;
    // Deeper than the walk keeps open, with a broken link at every level and
    // in a sibling folder of every level (walked before or after the deep
    // branch, as the folder lists them).
    QByteArray path = "f";
    QList<QByteArray> expected;
    // Two links a level make 160, and f/side/y makes 161, well below the limit of 2000, so nothing
    // may be missing from the result.
    for (int level = 0; level < 80; ++level) {
        path += "/d";
        dir.makeSymlink(path + "/x", "missing");
        dir.makeSymlink(path + "/sibling/y", "missing");
        expected.append(path + "/x -> missing");
        expected.append(path + "/sibling/y -> missing");
    }
    dir.makeSymlink("f/side/y", "missing");
    expected.append("f/side/y -> missing");
    std::sort(expected.begin(), expected.end());
    const int descriptors = openDescriptors();
    EXPECT_EQ(described(BrokenLinks::find(dir.url("f", true), 2000), dir), expected);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(BrokenLinks, StopsAtTheLimitOrWhenCancelled) {
    TempDir dir;
    // i % 3 spreads the links evenly, ten to each of sub0, sub1 and sub2, so the limit of 25 can't
    // be met from two folders alone.
    for (int i = 0; i < 30; ++i)
        dir.makeSymlink("f/sub" + QByteArray::number(i % 3) + "/link" + QByteArray::number(i), "missing");
    EXPECT_EQ(BrokenLinks::find(dir.url("f", true), 30).size(), 30);
    EXPECT_EQ(BrokenLinks::find(dir.url("f", true), 25).size(), 25);
    EXPECT_EQ(BrokenLinks::find(dir.url("f", true), 1).size(), 1);
    EXPECT_TRUE(BrokenLinks::find(dir.url("f", true), 0).isEmpty());
    // Cancelled before the first subfolder: only what the top folder held.
    EXPECT_TRUE(BrokenLinks::find(dir.url("f", true), 2000, [] { return true; }).isEmpty());
    // A folder that doesn't exist gives an empty list, the same as one without broken links.
    EXPECT_TRUE(BrokenLinks::find(dir.url("missing", true), 2000).isEmpty());
}
