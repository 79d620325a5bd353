/*
 * Pins the value type LibraryFile and the small types around it: what the record derives from its
 * path, how its dates combine, which tabs hold it and what makes two records equal. Most tests
 * build records directly from literal paths, so no file has to exist. The fixed dates t1 to t3 and
 * the slack source are shared constants, and tests that need a variation change a copy.
 */
#include "FileCore/Library/LibraryFile.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The three dates lie an hour apart in rising order, so the later of any two can be read off their
// names.
const Date t1 = Date::fromUnix(1'700'000'000.0);
const Date t2 = t1.addingSeconds(3600);
const Date t3 = t1.addingSeconds(7200);
const DownloadSource slack{QStringLiteral("slack"), QStringLiteral("Slack"), true};

// The record derives name, extension and kind from its path alone.
TEST(LibraryFile, DerivesNameExtensionAndKindFromThePath) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        LibraryKind kind;
        const char* folder;
    };
    // The extension is what follows the last dot, in lower case, so "backup.tar.gz" gives "gz" and
    // "ÄÖÜ" gives "äöü". The name keeps its own case. A trailing slash is dropped before the name
    // is taken, and a file at the top has "/" as its folder.
    const Case cases[] = {
        {"/home/a/report.pdf", "report.pdf", "pdf", LibraryKind::documents, "/home/a"},
        {"/home/a/README", "README", "", LibraryKind::other, "/home/a"},
        {"/home/a/model.blend", "model.blend", "blend", LibraryKind::other, "/home/a"},
        {"/home/a/IMG_1.HEIC", "IMG_1.HEIC", "heic", LibraryKind::pictures, "/home/a"},
        {"/home/a/Paper.Pdf", "Paper.Pdf", "pdf", LibraryKind::documents, "/home/a"},
        {"/home/a/backup.tar.gz", "backup.tar.gz", "gz", LibraryKind::archives, "/home/a"},
        {"/home/a/clip.MOV", "clip.MOV", "mov", LibraryKind::videos, "/home/a"},
        {"/home/a/song.flac", "song.flac", "flac", LibraryKind::music, "/home/a"},
        {"/home/a/Ärger.ÄÖÜ", "Ärger.ÄÖÜ", "äöü", LibraryKind::other, "/home/a"},
        {"/home/a/dir/", "dir", "", LibraryKind::other, "/home/a"},
        {"/top.txt", "top.txt", "txt", LibraryKind::documents, "/"},
    };
    for (const Case& c : cases) {
        const LibraryFile file(QString::fromUtf8(c.path), 10, t1);
        EXPECT_EQ(file.name, QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(file.ext, QString::fromUtf8(c.ext)) << c.path;
        EXPECT_EQ(file.kind, c.kind) << c.path;
        EXPECT_EQ(file.folder(), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(file.id(), file.path);
    }
    EXPECT_EQ(LibraryKinds::of(QString()), LibraryKind::other);
    EXPECT_EQ(LibraryKinds::of(QStringLiteral("JPG")), LibraryKind::other); // callers pass lower case
}

TEST(LibraryFile, DatesTakeTheLaterOfModifiedAddedAndOpened) {
    struct Case {
        const char* what;
        Date modified;
        std::optional<Date> added;
        std::optional<Date> opened;
        Date date;
        Date lastTouched;
    };
    // date() is the later of modified and added, and lastTouched() also takes in opened. With
    // modified t1, added t2 and opened t3, date() is t2 and lastTouched() is t3; an opening older
    // than both changes neither.
    const Case cases[] = {
        {"no added date", t2, std::nullopt, std::nullopt, t2, t2},
        {"downloaded old file", t1, t2, std::nullopt, t2, t2},
        {"changed after arriving", t2, t1, std::nullopt, t2, t2},
        {"opened later", t1, t2, t3, t2, t3},
        {"opened before both", t2, t3, t1, t3, t3},
    };
    for (const Case& c : cases) {
        const LibraryFile file(QStringLiteral("/a/b.txt"), 1, c.modified, c.added, false, false, std::nullopt,
                               false, c.opened);
        // A missing added date falls back to the modified date, so added always holds a value.
        EXPECT_EQ(file.added, c.added.value_or(c.modified)) << c.what;
        EXPECT_EQ(file.date(), c.date) << c.what;
        EXPECT_EQ(file.lastTouched(), c.lastTouched) << c.what;
    }
}

TEST(LibraryFile, TabsHoldFilesByKindAndFlags) {
    // The fifth argument marks a screenshot. It puts the file in the screenshots tab besides the
    // tab of its kind, which is why a movie can be in both.
    const LibraryFile shot(QStringLiteral("/h/Desktop/Screenshot.png"), 1, t1, {}, true);
    const LibraryFile shotMovie(QStringLiteral("/h/Desktop/Recording.mov"), 1, t1, {}, true);
    // This file lies outside Downloads and its folder flag is false; the source alone brings it
    // into the downloads tab.
    const LibraryFile fromSlack(QStringLiteral("/h/Documents/a.pdf"), 1, t1, {}, false, false, slack);
    const LibraryFile inDownloads(QStringLiteral("/h/Downloads/b.zip"), 1, t1, {}, false, true);
    const LibraryFile plain(QStringLiteral("/h/Documents/c.txt"), 1, t1);
    using T = LibraryTab;
    struct Case {
        const LibraryFile* file;
        std::vector<LibraryTab> tabs;
    };
    const Case cases[] = {
        {&shot, {T::everything, T::pictures, T::screenshots}},
        {&shotMovie, {T::everything, T::videos, T::screenshots}},
        {&fromSlack, {T::everything, T::documents, T::downloads}},
        {&inDownloads, {T::everything, T::archives, T::downloads}},
        {&plain, {T::everything, T::documents}},
    };
    // Every tab is asked about every file, so a file turning up in a tab it does not belong to
    // fails as surely as one missing from its own.
    for (const Case& c : cases)
        for (LibraryTab tab : LibraryTabs::allCases) {
            const bool expected = std::find(c.tabs.begin(), c.tabs.end(), tab) != c.tabs.end();
            EXPECT_EQ(LibraryTabs::holds(tab, *c.file), expected)
                << c.file->path.toStdString() << " " << LibraryTabs::toString(tab).toStdString();
        }
}

TEST(LibraryFile, EqualityCoversEveryField) {
    const LibraryFile a(QStringLiteral("/a/x.pdf"), 5, t1, t2, false, true, slack, false, t3);
    // Each check below changes one field of a fresh copy, so an inequality can come only from that
    // field.
    LibraryFile b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.lastOpened = t3.addingSeconds(1);
    EXPECT_NE(a, b);
    // The id is the path, so a record whose other fields change is unequal but keeps its identity.
    EXPECT_EQ(a.id(), b.id());
    b = a;
    // Id and name stay the same and only the last flag differs, which shows that the source is
    // compared in full and not by id.
    b.source = DownloadSource{slack.id, slack.name, false};
    EXPECT_NE(a, b);
    b = a;
    b.source.reset();
    EXPECT_NE(a, b);
    b = a;
    b.isCloudOnly = true;
    EXPECT_NE(a, b);
}

TEST(LibraryFile, RawValuesReadBackExactly) {
    for (LibraryTab tab : LibraryTabs::allCases)
        EXPECT_EQ(LibraryTabs::fromString(LibraryTabs::toString(tab)), tab);
    // Reading back is strict: a string that is not exactly a raw value gives no tab.
    EXPECT_FALSE(LibraryTabs::fromString(u"Pictures"));
}

TEST(LibraryFile, SlicesAndGroupsCompareByValue) {
    EXPECT_EQ(LibraryTotals::Slice{}, (LibraryTotals::Slice{0, 0}));
    EXPECT_NE(LibraryTotals::Slice{}, (LibraryTotals::Slice{0, 1}));
    const LibrarySourceGroup one{slack, 1, 10};
    const LibrarySourceGroup two{slack, 2, 10};
    EXPECT_NE(one, two);
    // A group's id does not depend on its totals, so it stays the same when the count goes from 1
    // to 2.
    EXPECT_EQ(one.id(), two.id());
}

} // namespace
