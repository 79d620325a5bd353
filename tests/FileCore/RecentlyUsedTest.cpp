// The desktop's shared list of recently used files: what the reader takes
// from it, how a note of an open changes it, and where the dates show.
#include "FileCore/Library/RecentlyUsed.h"
#include "FileCore/Library/FileNotes.h"
#include "FileCore/Library/LibraryScanner.h"
#include "FileCore/Search/SearchQuery.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

Date at(const char* iso) {
    return Date::fromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs));
}

QByteArray xbel(const QByteArray& bookmarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xbel version=\"1.0\"\n"
           "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
           "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n>\n" +
           bookmarks + "</xbel>\n";
}

// A bookmark as GTK writes it, opened by one program.
QByteArray bookmark(const QByteArray& href, const char* visited, const char* app = "gedit",
                    const char* appModified = "2024-03-01T10:00:00.000000Z", int count = 2) {
    return "  <bookmark href=\"" + href + "\" added=\"2024-01-01T09:00:00.123456Z\" modified=\"" + visited +
           "\" visited=\"" + visited +
           "\">\n    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
           "        <mime:mime-type type=\"text/plain\"/>\n        <bookmark:applications>\n"
           "          <bookmark:application name=\"" +
           app + "\" exec=\"&apos;" + app + " %u&apos;\" modified=\"" + appModified + "\" count=\"" +
           QByteArray::number(count) +
           "\"/>\n        </bookmark:applications>\n      </metadata>\n    </info>\n"
           "  </bookmark>\n";
}

class RecentlyUsedTest : public ::testing::Test {
protected:
    void TearDown() override { QFile::remove(QFile::decodeName(RecentlyUsed::filePath())); }
};

} // namespace

TEST_F(RecentlyUsedTest, VisitsAreTheLatestTimeOfEachLocalFile) {
    const QByteArray text =
        xbel(bookmark("file:///home/u/notes.txt", "2024-02-01T08:00:00Z") +
             // The program's own time is later than the visit.
             bookmark("file:///home/u/later.txt", "2024-02-01T08:00:00Z", "kate", "2024-04-02T12:30:00Z") +
             // GTK's "never" for the visit: the program's time counts.
             bookmark("file:///home/u/epoch.txt", "1970-01-01T00:00:00Z") +
             // Escaped bytes, one of them not UTF-8.
             bookmark("file:///home/u/caf%E9%20menu.pdf", "2024-05-05T05:05:05Z", "evince",
                      "2024-05-01T00:00:00Z") +
             bookmark("file://localhost/home/u/local.txt", "2024-06-01T00:00:00Z", "gedit",
                      "2024-01-01T00:00:00Z") +
             // Not files on this computer.
             bookmark("https://example.com/page", "2024-06-01T00:00:00Z") +
             bookmark("sftp://host/home/u/remote.txt", "2024-06-01T00:00:00Z") +
             // An older program's seconds since 1970.
             "  <bookmark href=\"file:///home/u/old.txt\" added=\"x\" modified=\"x\" "
             "visited=\"x\"><info><metadata "
             "owner=\"http://freedesktop.org\"><bookmark:applications><bookmark:application name=\"old\" "
             "exec=\"old\" timestamp=\"1700000000\" count=\"1\"/></bookmark:applications></metadata></info>"
             "</bookmark>\n");
    const QHash<QByteArray, Date> visits = RecentlyUsed::visits(text);
    const QHash<QByteArray, Date> expected = {
        {"/home/u/notes.txt", at("2024-03-01T10:00:00Z")},
        {"/home/u/later.txt", at("2024-04-02T12:30:00Z")},
        {"/home/u/epoch.txt", at("2024-03-01T10:00:00Z")},
        {QByteArray("/home/u/caf\xe9 menu.pdf"), at("2024-05-05T05:05:05Z")},
        {"/home/u/local.txt", at("2024-06-01T00:00:00Z")},
        {"/home/u/old.txt", Date::fromUnix(1700000000.0)},
    };
    EXPECT_EQ(visits, expected);

    // What came before a fault in the text still counts; no XBEL gives nothing.
    QByteArray cut = xbel(bookmark("file:///a.txt", "2024-02-01T08:00:00Z"));
    cut.chop(8);
    cut += "<bookmark href=\"file:///b.txt\"";
    EXPECT_EQ(RecentlyUsed::visits(cut).keys(), QList<QByteArray>{"/a.txt"});
    EXPECT_TRUE(RecentlyUsed::visits("not xml at all").isEmpty());
}

TEST_F(RecentlyUsedTest, NotingAnOpenChangesOnlyThatFile) {
    const Date when = at("2025-01-02T03:04:05.678Z");
    const QByteArray others = bookmark("file:///home/u/other.txt", "2024-02-01T08:00:00Z");
    // A file already in the list, opened by another program and by Kestrove before.
    const QByteArray mine =
        "  <bookmark href=\"file:///home/u/mine.txt\" added=\"2024-01-01T00:00:00Z\" "
        "modified=\"2024-01-01T00:00:00Z\" visited=\"2024-01-01T00:00:00Z\"><info><metadata "
        "owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>"
        "<bookmark:groups><bookmark:group>Work</bookmark:group></bookmark:groups>"
        "<bookmark:applications>"
        "<bookmark:application name=\"gedit\" exec=\"&apos;gedit %u&apos;\" "
        "modified=\"2024-01-01T00:00:00Z\" count=\"4\"/>"
        "<bookmark:application name=\"Kestrove\" exec=\"&apos;kestrove %u&apos;\" "
        "modified=\"2024-01-01T00:00:00Z\" count=\"2\"/>"
        "</bookmark:applications></metadata></info></bookmark>\n";
    const QByteArray before = xbel(others + mine);
    const std::optional<QByteArray> after =
        RecentlyUsed::withOpen(before, "/home/u/mine.txt", "text/plain", when);
    ASSERT_TRUE(after);
    QHash<QByteArray, Date> expected = RecentlyUsed::visits(before);
    expected.insert("/home/u/mine.txt", when);
    EXPECT_EQ(RecentlyUsed::visits(*after), expected);
    // The other program's note, the groups and the added time stay; Kestrove's count goes up.
    EXPECT_TRUE(
        after->contains("name=\"gedit\" exec=\"'gedit %u'\" modified=\"2024-01-01T00:00:00Z\" count=\"4\""))
        << after->constData();
    EXPECT_TRUE(after->contains("<bookmark:group>Work</bookmark:group>"));
    EXPECT_TRUE(after->contains("added=\"2024-01-01T00:00:00Z\""));
    EXPECT_EQ(after->count("name=\"Kestrove\""), 1);
    EXPECT_TRUE(after->contains("count=\"3\""));
    EXPECT_TRUE(after->contains(others.mid(others.indexOf("<info>"), 40)));

    // A file another program opened: Kestrove joins its programs.
    const std::optional<QByteArray> joined =
        RecentlyUsed::withOpen(before, "/home/u/other.txt", "text/plain", when);
    ASSERT_TRUE(joined);
    EXPECT_EQ(RecentlyUsed::visits(*joined).value("/home/u/other.txt"), when);
    EXPECT_EQ(joined->count("name=\"Kestrove\""), 2);

    // A new file, with a name that is not UTF-8, is added with its type.
    const QByteArray odd("/home/u/caf\xe9 & <menu>.pdf");
    const std::optional<QByteArray> added = RecentlyUsed::withOpen(before, odd, "application/pdf", when);
    ASSERT_TRUE(added);
    EXPECT_EQ(RecentlyUsed::visits(*added).value(odd), when);
    EXPECT_EQ(RecentlyUsed::visits(*added).size(), 3);
    EXPECT_TRUE(added->contains("type=\"application/pdf\""));

    // No list yet starts one; a file that isn't XBEL is left alone.
    const std::optional<QByteArray> fresh = RecentlyUsed::withOpen({}, "/a b.txt", "text/plain", when);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(RecentlyUsed::visits(*fresh), (QHash<QByteArray, Date>{{"/a b.txt", when}}));
    EXPECT_EQ(RecentlyUsed::withOpen("<html><body/></html>", "/a", "text/plain", when), std::nullopt);
    EXPECT_EQ(RecentlyUsed::withOpen(xbel("<bookmark href=\"file:///x\">"), "/a", "text/plain", when),
              std::nullopt);
}

TEST_F(RecentlyUsedTest, TheLibraryAndSearchSeeTheDesktopsDates) {
    TempDir dir;
    const QByteArray opened = dir.writeFile("home/Documents/opened.pdf", "x");
    const QByteArray untouched = dir.writeFile("home/Documents/untouched.pdf", "y");
    // Written long ago and never read since.
    const Date longAgo = at("2020-01-01T00:00:00Z");
    const timespec times[2] = {{time_t(longAgo.unixSeconds()), 0}, {time_t(longAgo.unixSeconds()), 0}};
    for (const QByteArray& path : {opened, untouched})
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    // A desktop program opened one of them in March 2024.
    const Date march = at("2024-03-01T10:00:00Z");
    ASSERT_TRUE(AtomicFile::write(RecentlyUsed::filePath(),
                                  xbel(bookmark(QByteArray("file://") + opened, "2024-03-01T10:00:00Z"))));
    EXPECT_EQ(FileNotes::lastOpened(opened), march);
    EXPECT_EQ(FileNotes::lastOpened(untouched), std::nullopt);

    // The Library's record of the file carries the date.
    LibraryScanner scanner(FileName::decode(dir.path("home/Downloads")), {}, 1000);
    const LibraryScanner::Result result = scanner.scan({FileName::decode(dir.path("home/Documents"))});
    ASSERT_EQ(result.files.size(), 2);
    for (const LibraryFile& file : result.files)
        EXPECT_EQ(file.lastOpened, file.name == u"opened.pdf" ? std::optional<Date>(march) : std::nullopt);

    // "Not opened since" a date in between leaves the opened file out.
    SearchQuery query;
    query.openedBefore = at("2023-06-01T00:00:00Z");
    const auto matches = [&](const QByteArray& path) {
        std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(path));
        if (!item) return false;
        item->added = std::nullopt; // setting the times above moved the status change time
        return query.matches(*item);
    };
    EXPECT_FALSE(matches(opened));
    EXPECT_TRUE(matches(untouched));

    // Kestrove's own open of the other one is noted, and seen at once.
    const Date now = Date::now();
    ASSERT_TRUE(RecentlyUsed::noteOpen(untouched, QStringLiteral("application/pdf"), now));
    const std::optional<Date> noted = FileNotes::lastOpened(untouched);
    ASSERT_TRUE(noted);
    EXPECT_NEAR(noted->unixSeconds(), now.unixSeconds(), 0.002); // kept to the millisecond
    EXPECT_EQ(FileNotes::lastOpened(opened), march);
    EXPECT_FALSE(matches(untouched));
}
