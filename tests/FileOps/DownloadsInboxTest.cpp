/*
 * Checks the downloads queue, the seen mark, suggested names and the list of move targets. The
 * queue is tested two ways: against a real temporary folder, where dates have to be set back
 * before a file counts as finished, and against lists built in memory, which fix the dates and, in
 * one test, the clock. The rename and destination tests compare whole results, so order and empty
 * fields matter as much as the values.
 */
#include "FileOps/Housekeeping/DownloadsInbox.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace kestrove;
using test::TempDir;

namespace {

QStringList names(const QList<FileItem>& items) {
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

// Leaves the added date unset unless one is given, so the same helper builds items that sort by
// either date.
FileItem dated(const char* name, double modified, std::optional<double> added = std::nullopt) {
    FileItem item;
    item.name = QString::fromUtf8(name);
    item.modified = Date::fromUnix(modified);
    if (added) item.added = Date::fromUnix(*added);
    return item;
}

} // namespace

TEST(DownloadsInboxTest, TheQueueHoldsOnlyUnseenFinishedFilesAndPackages) {
    TempDir dir;
    for (const char* name : {"a.crdownload", "b.part", "C.DOWNLOAD", ".hidden.txt", "listed-hidden.txt",
                             "kept.pdf", "empty-mark.pdf", "plain.txt"})
        dir.writeFile(name);
    // Hides a file whose own name has no dot; the list file itself starts with one, so neither may
    // show up in the queue.
    dir.writeFile(".hidden", "listed-hidden.txt\n");
    dir.makeFolder("sub");
    dir.makeFolder("Tool.app");
    dir.writeFile("Tool.app/Contents/Info.plist", "<plist/>");
    // The link must stay out although its target, plain.txt, is queued.
    dir.makeSymlink("link", dir.path("plain.txt"));
    // Finished downloads: nothing changed them for a while.
    for (const char* name : {"kept.pdf", "empty-mark.pdf", "plain.txt", "listed-hidden.txt", "Tool.app"}) {
        // The first entry is the access time, the second the modification time. Without this step
        // the files would count as still arriving. It has to come after the writes, because adding
        // Contents to Tool.app changes that folder's own date.
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(name).constData(), times, 0), 0);
    }
    DownloadsInbox::markSeen(dir.url("kept.pdf"), true);
    // A seen mark that is present but empty doesn't count.
    ASSERT_EQ(::lsetxattr(dir.path("empty-mark.pdf").constData(), "user.app.kestrove.inbox-seen", "", 0, 0), 0);

    QStringList queued = names(DownloadsInbox::queue(dir.url({}, true)));
    // The queued items share one modification date, so their order depends on the folder listing.
    // Sorting makes the comparison stable, with the capital T ahead of the small letters.
    queued.sort();
    EXPECT_EQ(queued, (QStringList{"Tool.app", "empty-mark.pdf", "plain.txt"}));

    // Unmarking brings a file back.
    DownloadsInbox::markSeen(dir.url("kept.pdf"), false);
    EXPECT_FALSE(DownloadsInbox::isSeen(dir.path("kept.pdf")));
    // The three from before plus kept.pdf.
    EXPECT_EQ(DownloadsInbox::queue(dir.url({}, true)).size(), 4);
    EXPECT_TRUE(DownloadsInbox::queue(dir.url("missing", true)).isEmpty());
}

TEST(DownloadsInboxTest, NewestFirstByAddedElseModifiedDateKeepingListingOrderOnTies) {
    // The sort keys are 100, 400, 300, 300 and 500: an added date of 400 outweighs the modified
    // date of 50, which would have put that item last. The two ties need a stable sort.
    const QList<FileItem> listed{dated("old", 100), dated("added-late", 50, 400), dated("tie-1", 300),
                                 dated("tie-2", 300), dated("newest", 500)};
    EXPECT_EQ(names(DownloadsInbox::queue(listed, {})),
              (QStringList{"newest", "added-late", "tie-1", "tie-2", "old"}));
}

// A download written under its final name is still arriving while it has
// changed within its quiet time, whatever its name says; the on-disk queue
// leaves out a file just written.
TEST(DownloadsInboxTest, AFileChangedMomentsAgoIsStillArrivingWhateverItsName) {
    const double now = 1700000000;
    const struct {
        const char* name;
        // Seconds before now; a negative age is a date in the future.
        double age;
        bool waits;
    } cases[] = {
        {"movie.mp4", 1, false},   {"movie.mp4", 10, false},          {"movie.mp4", 16, true},
        {"movie.mp4", 600, true},  {"movie.mp4.part", 600, false},    {"movie.mp4.crdownload", 600, false},
        {"movie.mp4", -30, false}, {"dated-ahead.jpg", -86400, true},
    };
    for (const auto& c : cases) {
        // An age of -30 gives a date half a minute ahead, which still counts as just changed. A
        // date a whole day ahead doesn't, so a file with a wrong date isn't held back until that
        // day comes.
        const QList<FileItem> queued =
            DownloadsInbox::queue({dated(c.name, now - c.age)}, {}, Date::fromUnix(now));
        EXPECT_EQ(queued.size() == 1, c.waits) << c.name << " changed " << c.age << " s ago";
    }

    TempDir dir;
    dir.writeFile("arriving.iso", "first part");
    EXPECT_TRUE(DownloadsInbox::queue(dir.url({}, true)).isEmpty());
}

TEST(DownloadsInboxTest, RenameTrimsReplacesAndAlwaysAddsTheExtension) {
    using Outcome = DownloadsInbox::Rename::Outcome;
    struct Case {
        const char* suggestion;
        const char* name;
        Outcome outcome;
        const char* result;
    };
    // In the first case the outer spaces and the tab go, the slash and colon become dashes, and
    // the extension keeps its capitals. A suggestion that already ends in .pdf still gets the
    // extension, and README has none to add. "Scan 12" plus .PDF is the current name, hence
    // unchanged.
    const Case cases[] = {
        {"  Tax/2024:final\t", "Scan 12.PDF", Outcome::rename, "Tax-2024-final.PDF"},
        {"report.pdf", "a.pdf", Outcome::rename, "report.pdf.pdf"},
        {"notes", "README", Outcome::rename, "notes"},
        {" \t ", "a.pdf", Outcome::refused, ""},
        {"", "a.pdf", Outcome::refused, ""},
        {"Scan 12", "Scan 12.PDF", Outcome::unchanged, ""},
        // Line breaks are not trimmed.
        {"x\n", "a.txt", Outcome::rename, "x\n.txt"},
    };
    for (const Case& c : cases) {
        const DownloadsInbox::Rename r =
            DownloadsInbox::renamed(QString::fromUtf8(c.suggestion), QString::fromUtf8(c.name));
        EXPECT_EQ(r.outcome, c.outcome) << c.suggestion;
        // Checked for every outcome: a refused or unchanged rename must leave the name empty.
        EXPECT_EQ(r.name, QString::fromUtf8(c.result)) << c.suggestion;
    }
    // Only the last extension is dropped.
    EXPECT_EQ(DownloadsInbox::baseName(QStringLiteral("report.final.pdf")), QStringLiteral("report.final"));
    EXPECT_EQ(DownloadsInbox::baseName(QStringLiteral("README")), QStringLiteral("README"));
}

TEST(DownloadsInboxTest, DestinationsLeaveOutPlacesThatCantTakeAFileAndStopAtNine) {
    TempDir dir;
    const QByteArray home = dir.makeFolder("home");
    const QByteArray downloads = dir.makeFolder("home/Downloads");
    dir.writeFile("home/file.txt");
    const auto folderAt = [&](const QByteArray& path) { return FileUrl::fromPath(path, true); };
    // None of these may come back: home itself, system places, the inbox folder under two
    // spellings, a plain file and a folder that doesn't exist.
    QList<QUrl> candidates{folderAt(home),
                           folderAt("/"),
                           folderAt("/Applications"),
                           folderAt(downloads),
                           folderAt(downloads + "/../Downloads"),
                           FileUrl::fromPath(dir.path("home/file.txt")),
                           folderAt(dir.path("home/missing")),
                           folderAt("/var/folders/xy")};
    // Expects f1 to f9. The second spelling of f1 must not use up a place, or f9 would be missing;
    // f10 and f11 fall past the limit.
    QList<QUrl> wanted;
    for (int i = 1; i <= 11; ++i) {
        const QUrl folder = folderAt(dir.makeFolder("home/f" + QByteArray::number(i)));
        candidates.append(folder);
        if (i == 1) candidates.append(folderAt(dir.path("home/./f1"))); // the same folder again
        if (wanted.size() < 9) wanted.append(folder);
    }
    // Looks at the item itself, since the missing folder's URL is also marked as a folder.
    const auto isFolder = [](const QUrl& url) {
        const std::optional<FileItem> item = FileItem::make(url);
        return item && item->kind == FileItem::Kind::folder;
    };
    EXPECT_EQ(DownloadsInbox::destinations(candidates, folderAt(downloads), home, isFolder), wanted);
}
