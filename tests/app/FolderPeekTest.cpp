/*
 * Checks how FolderPeek sums up a folder's contents and when it lists a folder again. The first
 * tests give summarize() listings made in memory, so no disk or waiting is involved. The others
 * follow a request: it starts a peek, the peek ends with the peeked signal, and only then does
 * info() answer for a record with the same path and modification date. Each of those tests makes
 * its own FolderPeek, so the counts of started peeks and cached results begin at zero, and an
 * Announcements object collects the signals that waitFor() looks for.
 */
#include "Browser/ViewSupport/FolderPeek.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QStringList>
#include <QUuid>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

using Category = Theme::Category;

// An in-memory record of a file in /peek.
FileItem file(const QString& name, double modified = 1000, int64_t size = 100, uint32_t flags = 0) {
    FileItem item;
    item.parent = FileUrl::fromPath("/peek", true);
    item.name = name;
    item.kind = FileItem::Kind::file;
    item.size = size;
    // The date decides the order among pictures, so a test gives its own where that order matters;
    // all others share the default.
    item.modified = Date::fromUnix(modified);
    item.flags = flags;
    return item;
}

// Starts as a file record so the date and parent agree with file(), then the kind and size are
// changed.
FileItem folderItem(const QString& name) {
    FileItem item = file(name);
    item.kind = FileItem::Kind::folder;
    item.size = 0;
    return item;
}

QStringList names(const QList<FileItem>& items) {
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

using Mix = QList<std::pair<Category, int>>;

// The lists are compared with their order. The mix has the most frequent kind first, and pictures
// holds just those samples that can be shown as a picture, which may be fewer than the images in
// the mix.
struct SummaryCase {
    const char* what;
    QList<FileItem> listed;
    bool showHidden;
    qint64 count;
    QStringList samples;
    Mix mix;
    QStringList pictures;
};

TEST(FolderPeek, SummarizesAListing) {
    // In the first case eight items are listed and .secret.txt drops out, so the count is 7. There
    // is room for four samples: P.png (2000) comes before Q.png (1000), then alpha and bravo by
    // name. The mix still covers all seven, five documents and two images. Further down, empty.png
    // is newer than photo.png yet comes after it: without bytes it sorts by name among the others,
    // though the mix counts it as an image.
    const QList<SummaryCase> cases = {
        {"pictures newest first, then others by name; hidden left out",
         {file("delta.txt"), file("P.png", 2000), file("alpha.txt"), file(".secret.txt"), file("Q.png", 1000),
          file("echo.txt"), file("bravo.txt"), file("charlie.txt")},
         false,
         7,
         {"P.png", "Q.png", "alpha.txt", "bravo.txt"},
         {{Category::document, 5}, {Category::image, 2}},
         {"P.png", "Q.png"}},
        {"fewer than five: all of them, in order",
         {file("charlie.txt"), file("alpha.txt"), file("bravo.txt")},
         false,
         3,
         {"alpha.txt", "bravo.txt", "charlie.txt"},
         {{Category::document, 3}},
         {}},
        {"exactly four",
         {file("d.txt"), file("c.txt"), file("b.txt"), file("a.txt")},
         false,
         4,
         {"a.txt", "b.txt", "c.txt", "d.txt"},
         {{Category::document, 4}},
         {}},
        {"natural order of numbers in names",
         {file("file10.txt"), file("file2.txt"), file("file1.txt")},
         false,
         3,
         {"file1.txt", "file2.txt", "file10.txt"},
         {{Category::document, 3}},
         {}},
        {"pictures of the same date keep their listing order",
         {file("b.png", 500), file("a.png", 500), file("c.png", 900)},
         false,
         3,
         {"c.png", "b.png", "a.png"},
         {{Category::image, 3}},
         {"c.png", "b.png", "a.png"}},
        {"the hidden flag hides too",
         {file("shown.txt"), file("flagged.txt", 1000, 100, FileItem::hiddenFlag)},
         false,
         1,
         {"shown.txt"},
         {{Category::document, 1}},
         {}},
        {"hidden items count when shown",
         {file("shown.txt"), file("flagged.txt", 1000, 100, FileItem::hiddenFlag), file(".dot.txt")},
         true,
         3,
         {".dot.txt", "flagged.txt", "shown.txt"},
         {{Category::document, 3}},
         {}},
        {"empty pictures and folders are others",
         {folderItem("zeta"), file("empty.png", 3000, 0), file("photo.png", 10)},
         false,
         3,
         {"photo.png", "empty.png", "zeta"},
         {{Category::image, 2}, {Category::folder, 1}},
         {"photo.png"}},
        {"cloud placeholders are never pictures",
         {file("far.png", 3000, 100, FileItem::datalessFlag), file("near.png", 10)},
         false,
         2,
         {"near.png", "far.png"},
         {{Category::image, 2}},
         {"near.png"}},
        {"nothing listed", {}, false, 0, {}, {}, {}},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderPeek::Info info = FolderPeek::summarize(c.listed, c.showHidden);
        EXPECT_EQ(info.count, c.count);
        EXPECT_EQ(names(info.samples), c.samples);
        EXPECT_EQ(info.mix, c.mix);
        // pictures() works from the summary alone, so the samples have to keep enough of each
        // record to tell a usable picture from an empty file or a cloud placeholder.
        EXPECT_EQ(names(info.pictures()), c.pictures);
    }
}

TEST(FolderPeek, CountsEveryItemButKindsOfTheFirstFiveThousandOnly) {
    QList<FileItem> listed;
    for (int i = 0; i < 6000; ++i)
        listed.append(file(QStringLiteral("n%1.txt").arg(i)));
    // Replaces a text file, so the total stays 6000, and sits past the first five thousand. The
    // mix therefore knows nothing of an image, while the samples put it first.
    listed[5500] = file("late.png");
    const FolderPeek::Info info = FolderPeek::summarize(listed, false);
    EXPECT_EQ(info.count, 6000);
    // The extra parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ(info.mix, (Mix{{Category::document, 5000}}));
    // The samples still look at every item.
    EXPECT_EQ(info.samples.first().name, u"late.png");
}

// Records the paths announced by peeks.
struct Announcements {
    // The lambda holds this, so the object must stay in place for as long as the peek may announce
    // something.
    explicit Announcements(FolderPeek& peek) {
        QObject::connect(&peek, &FolderPeek::peeked, [this](const QString& key) { paths.append(key); });
    }
    QStringList paths;
};

// Reads the record from disk at this moment; later changes to the folder don't reach it, which is
// how the tests hold an old and a new record of one folder.
FileItem itemOf(const QByteArray& path) {
    std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(path, true));
    EXPECT_TRUE(item.has_value()) << path.constData();
    return item.value_or(FileItem());
}

// Must come after the writes, since adding a file to a folder sets the folder's date again. Fixed
// dates make two states differ for sure, even when the steps follow each other faster than the
// file system's clock ticks.
void setModified(const QByteArray& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FolderPeek, PeeksAFolderOnceUntilItChanges) {
    test::TempDir dir;
    dir.writeFile("f/b.txt", "b");
    dir.writeFile("f/a.txt", "a");
    dir.makeFolder("f/sub");
    setModified(dir.path("f"), 1'700'000'000);
    const FileItem folder = itemOf(dir.path("f"));
    FolderPeek peek;
    Announcements heard(peek);

    EXPECT_FALSE(peek.info(folder));
    peek.request(folder, false);
    peek.request(folder, true); // pending: no second peek, whatever the flag
    EXPECT_TRUE(peek.isPending(folder));
    ASSERT_TRUE(waitFor([&] { return !heard.paths.isEmpty(); }));
    // Two requests, one announcement: the second was dropped, not queued.
    EXPECT_EQ(heard.paths, QStringList{FolderPeek::key(folder)});
    EXPECT_EQ(FolderPeek::key(folder), QString::fromUtf8(dir.path("f")));
    EXPECT_EQ(peek.peeksStarted(), 1);
    EXPECT_FALSE(peek.isPending(folder));
    std::optional<FolderPeek::Info> info = peek.info(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->count, 3);
    EXPECT_EQ(names(info->samples), (QStringList{"a.txt", "b.txt", "sub"}));

    // Current: nothing is listed again, even with the other flag.
    peek.request(folder, true);
    // That nothing happens can't be waited for, so a peek started by mistake gets this time to
    // show itself.
    runFor(100);
    EXPECT_EQ(peek.peeksStarted(), 1);
    EXPECT_EQ(heard.paths.size(), 1);

    // The folder changes: the old result is stale for the new record only.
    dir.writeFile("f/c.txt", "c");
    setModified(dir.path("f"), 1'700'000'100);
    const FileItem changed = itemOf(dir.path("f"));
    EXPECT_FALSE(peek.info(changed));
    // The stored result still carries the first date. It matches the old record and not the new
    // one until the second peek replaces it.
    EXPECT_TRUE(peek.info(folder));
    peek.request(changed, false);
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == 2; }));
    EXPECT_EQ(peek.peeksStarted(), 2);
    ASSERT_TRUE(peek.info(changed));
    EXPECT_EQ(peek.info(changed)->count, 4);
    // One result is kept for each path, so the new one pushes out the old and the first record no
    // longer finds an answer.
    EXPECT_FALSE(peek.info(folder));
}

TEST(FolderPeek, AFolderChangedDuringItsPeekIsPeekedAgain) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    setModified(dir.path("f"), 1'700'000'000);
    const FileItem before = itemOf(dir.path("f"));
    FolderPeek peek;
    Announcements heard(peek);
    peek.request(before, false);
    // Changed while the peek is under way: its result is stored under the
    // date of the request.
    dir.writeFile("f/b.txt");
    setModified(dir.path("f"), 1'700'000'050);
    const FileItem after = itemOf(dir.path("f"));
    peek.request(after, false); // still pending: ignored
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == 1; }));
    EXPECT_EQ(peek.peeksStarted(), 1);
    // The count isn't checked here, because b.txt may or may not have been written when the folder
    // was listed. Storing the result under the date of the request makes up for that: the newer
    // record doesn't match, so the next request lists the folder again.
    EXPECT_TRUE(peek.info(before));
    EXPECT_FALSE(peek.info(after));
    peek.request(after, false);
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == 2; }));
    ASSERT_TRUE(peek.info(after));
    EXPECT_EQ(peek.info(after)->count, 2);
}

TEST(FolderPeek, AFolderThatCannotBeListedIsAnnouncedEmpty) {
    test::TempDir dir;
    dir.writeFile("plain", "x");
    dir.makeFolder("gone");
    // The records are made while both items exist, because itemOf() reports a path it can't read.
    // Only afterwards is gone removed.
    QList<FileItem> folders = {itemOf(dir.path("gone")), itemOf(dir.path("plain"))};
    folders[1].kind = FileItem::Kind::folder; // a file taken for a folder
    test::removeTree(dir.path("gone"));
    // Root can list a folder whatever its mode, so the locked case would not fail there.
    if (!test::runningAsRoot()) {
        dir.writeFile("locked/inside.txt");
        ASSERT_EQ(::chmod(dir.path("locked").constData(), 0), 0);
        folders.append(itemOf(dir.path("locked")));
    }
    FolderPeek peek;
    Announcements heard(peek);
    for (const FileItem& folder : folders)
        peek.request(folder, false);
    // Only the number of announcements is awaited, so the peeks may finish in any order.
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == folders.size(); }));
    for (const FileItem& folder : folders) {
        SCOPED_TRACE(folder.name.toStdString());
        ASSERT_TRUE(peek.info(folder));
        // A folder that can't be listed has an answer, equal to that of an empty folder, so the
        // reason for the failure can't be read from it.
        EXPECT_EQ(*peek.info(folder), FolderPeek::Info{});
    }
    // Without its permissions back, the locked folder could not be emptied when the temporary
    // directory is cleared away.
    if (!test::runningAsRoot()) ::chmod(dir.path("locked").constData(), 0700);
}

TEST(FolderPeek, ServerFoldersAreNeverPeeked) {
    // The record is built by hand from a random server id: its parent is a server address, and
    // that is what keeps request() from starting anything.
    const RemoteLocation location(QUuid::createUuid(), QStringLiteral("/photos/"));
    FileItem folder;
    folder.parent = location.parent().url(true);
    folder.name = QStringLiteral("photos");
    folder.kind = FileItem::Kind::folder;
    FolderPeek peek;
    Announcements heard(peek);
    peek.request(folder, false);
    // Gives a wrongly started peek time to be announced before the checks below.
    runFor(100);
    EXPECT_EQ(peek.peeksStarted(), 0);
    EXPECT_TRUE(heard.paths.isEmpty());
    EXPECT_FALSE(peek.info(folder));
}

TEST(FolderPeek, TheCacheStartsAgainWhenItOverflows) {
    test::TempDir dir;
    FolderPeek peek;
    Announcements heard(peek);
    // Folders that do not exist list as empty, quickly.
    QList<FileItem> folders;
    // Makes one folder more than the cache holds, because of the <=; the loop after it leaves out
    // the last.
    for (int i = 0; i <= FolderPeek::cacheLimit; ++i) {
        FileItem folder = folderItem(QStringLiteral("missing%1").arg(i));
        // The parent is a real folder, empty and new, so none of these names can exist in it.
        folder.parent = dir.url("", true);
        folders.append(folder);
    }
    for (qsizetype i = 0; i < folders.size() - 1; ++i)
        peek.request(folders[i], false);
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == FolderPeek::cacheLimit; }));
    // Exactly full is still allowed: nothing has been dropped, and the first folder's result is
    // there.
    EXPECT_EQ(peek.cachedCount(), FolderPeek::cacheLimit);
    EXPECT_TRUE(peek.info(folders.first()));
    peek.request(folders.last(), false);
    ASSERT_TRUE(waitFor([&] { return heard.paths.size() == FolderPeek::cacheLimit + 1; }));
    // The result that finds the cache full empties it and isn't stored itself, yet it is
    // announced. A listener must therefore be ready for info() to have no answer right after the
    // signal.
    EXPECT_EQ(peek.cachedCount(), 0);
    EXPECT_FALSE(peek.info(folders.last()));
    EXPECT_FALSE(peek.info(folders.first()));
}

} // namespace
