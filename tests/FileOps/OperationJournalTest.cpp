#include "FileOps/OperationJournal.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace kestrove;
using test::exists;

namespace {

QSet<QByteArray> namesIn(const QByteArray& folder) {
    const QList<QByteArray> names = test::namesIn(folder);
    return QSet<QByteArray>(names.begin(), names.end());
}

OperationJournal::Entry entryFor(const QList<QUrl>& sources, const QUrl& destination, bool move = false) {
    OperationJournal::Entry entry;
    entry.id = QUuid::createUuid();
    entry.move = move;
    entry.sources = sources;
    entry.destination = destination;
    entry.started = Date::now();
    return entry;
}

class OperationJournalTest : public ::testing::Test {
protected:
    void SetUp() override { OperationJournal::setDirectory(dir.url("Journal", true)); }
    void TearDown() override { OperationJournal::setDirectory(std::nullopt); }
    QByteArray journal() const { return dir.path("Journal"); }

    test::TempDir dir;
};

} // namespace

TEST_F(OperationJournalTest, BeginWritesTheEntryAndEndRemovesIt) {
    const QList<QUrl> sources{FileUrl::fromPath(dir.path("a b")), FileUrl::fromPath(QByteArray("/x/\xff"))};
    const auto entry = OperationJournal::begin(true, sources, dir.url("dest", true));
    const QByteArray file =
        journal() + "/" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json";
    ASSERT_TRUE(exists(file));
    const QByteArray json = test::readFile(file);
    EXPECT_TRUE(json.startsWith("{\"id\":\"" + entry.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                "\",\"move\":true,\"sources\":[\"file://" +
                                dir.path().toPercentEncoding("/") +
                                "/a%20b\",\"file:///x/%FF\"],\"destination\":\""))
        << json.constData();
    EXPECT_TRUE(json.contains(",\"started\":"));
    EXPECT_EQ(OperationJournal::Entry::fromJson(json), entry);
    EXPECT_EQ(OperationJournal::unfinished(), QList{entry});

    OperationJournal::end(entry);
    EXPECT_FALSE(exists(file));
    OperationJournal::end(entry); // already gone: nothing happens
    OperationJournal::discard(entry);
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST_F(OperationJournalTest, DefaultFolderIsJournalInTheSupportFolder) {
    OperationJournal::setDirectory(std::nullopt);
    EXPECT_EQ(OperationJournal::folderPath(), SupportPaths::supportFolder() + "/Journal");
    const auto entry = OperationJournal::begin(false, {}, dir.url());
    EXPECT_EQ(OperationJournal::unfinished(), QList{entry});
    OperationJournal::end(entry);
    EXPECT_TRUE(namesIn(SupportPaths::supportFolder() + "/Journal").isEmpty());
}

TEST_F(OperationJournalTest, UnfinishedSortsByStartAndSkipsWhatIsNotAnEntry) {
    auto later = entryFor({dir.url("s")}, dir.url("d"));
    auto earlier = entryFor({dir.url("s")}, dir.url("d"));
    later.started = Date::fromReference(2000);
    earlier.started = Date::fromReference(1000);
    ASSERT_TRUE(AtomicFile::write(journal() + "/1.json", later.toJson()));
    ASSERT_TRUE(AtomicFile::write(journal() + "/2.json", earlier.toJson()));
    ASSERT_TRUE(AtomicFile::write(journal() + "/junk.json", "{\"id\":1}"));
    QByteArray missingMember = earlier.toJson();
    missingMember.replace(",\"move\":false", "");
    ASSERT_TRUE(AtomicFile::write(journal() + "/3.json", missingMember));
    dir.writeFile("Journal/Organize/x.json", earlier.toJson());

    EXPECT_EQ(OperationJournal::unfinished(), (QList{earlier, later}));
    EXPECT_EQ(namesIn(journal()), (QSet<QByteArray>{"1.json", "2.json", "junk.json", "3.json", "Organize"}));

    test::removeTree(journal());
    EXPECT_TRUE(OperationJournal::unfinished().isEmpty());
}

TEST_F(OperationJournalTest, CleanUpRemovesLeftoversOfTheTransferredItemsOnly) {
    dir.writeFile("D/.kestrove-partial-1234/inner", "half");
    dir.writeFile("D/S/a/.kestrove-rename-x", "temp");
    dir.writeFile("D/S/a/keep.txt", "keep");
    dir.writeFile("D/T/.kestrove-partial-5", "not ours");
    dir.writeFile("D/S/a/b/c/.kestrove-partial-L4", "4th level");
    dir.writeFile("D/S/a/b/c/d/.kestrove-partial-L5", "5th level");
    dir.writeFile("src/S/file", "source");
    const auto entry = entryFor({dir.url("src/S", true)}, dir.url("D", true));

    EXPECT_EQ(OperationJournal::cleanUp(entry), 3);
    EXPECT_FALSE(exists(dir.path("D/.kestrove-partial-1234")));
    EXPECT_FALSE(exists(dir.path("D/S/a/.kestrove-rename-x")));
    EXPECT_FALSE(exists(dir.path("D/S/a/b/c/.kestrove-partial-L4")));
    EXPECT_TRUE(exists(dir.path("D/S/a/b/c/d/.kestrove-partial-L5")));
    EXPECT_TRUE(exists(dir.path("D/S/a/keep.txt")));
    EXPECT_TRUE(exists(dir.path("D/T/.kestrove-partial-5")));
    EXPECT_EQ(test::readFile(dir.path("src/S/file")), "source");

    EXPECT_EQ(OperationJournal::cleanUp(entryFor({dir.url("S")}, dir.url("gone", true))), 0);
}

TEST_F(OperationJournalTest, CleanUpMatchesComposedAndDecomposedNames) {
    dir.writeFile("D/Caf\xc3\xa9/.kestrove-partial-1", "x"); // composed é on disk
    const auto entry = entryFor({FileUrl::fromPath(dir.path("src/Cafe\xcc\x81"))}, dir.url("D", true));
    EXPECT_EQ(OperationJournal::cleanUp(entry), 1);
}

TEST_F(OperationJournalTest, CleanUpNeverFollowsLinks) {
    // A link to a folder inside a transferred item is not searched, and a
    // partial copy that is itself a link is removed as a link: what it
    // points to stays.
    dir.writeFile("elsewhere/.kestrove-partial-7", "outside");
    dir.writeFile("elsewhere/precious", "data");
    dir.makeFolder("D/S");
    dir.makeSymlink("D/S/link", dir.path("elsewhere"));
    dir.makeSymlink("D/.kestrove-partial-9", dir.path("elsewhere"));
    const auto entry = entryFor({dir.url("src/S")}, dir.url("D", true));

    EXPECT_EQ(OperationJournal::cleanUp(entry), 1);
    EXPECT_FALSE(exists(dir.path("D/.kestrove-partial-9")));
    EXPECT_EQ(test::readFile(dir.path("elsewhere/precious")), "data");
    EXPECT_TRUE(exists(dir.path("elsewhere/.kestrove-partial-7")));
}

TEST_F(OperationJournalTest, CleanUpLeavesTheSourcesIntact) {
    // A duplicate in the source's own folder: the source is a top-level name
    // of the destination, and whatever lies inside it belongs to the user.
    dir.writeFile("D/S/.kestrove-rename-AAAA", "the user's file under a temporary name");
    dir.writeFile("D/S/sub/.kestrove-partial-B", "inside the source");
    dir.writeFile("D/.kestrove-partial-C/x", "the duplicate's partial copy");
    const auto duplicate = entryFor({dir.url("D/S")}, dir.url("D", true));
    EXPECT_EQ(OperationJournal::cleanUp(duplicate), 1);
    EXPECT_TRUE(exists(dir.path("D/S/.kestrove-rename-AAAA")));
    EXPECT_TRUE(exists(dir.path("D/S/sub/.kestrove-partial-B")));
    EXPECT_FALSE(exists(dir.path("D/.kestrove-partial-C")));

    // Nor is a source reached under another spelling, through a linked folder.
    dir.makeSymlink("viaLink", dir.path("D"));
    const auto linked = entryFor({dir.url("D/S")}, dir.url("viaLink", true));
    EXPECT_EQ(OperationJournal::cleanUp(linked), 0);
    EXPECT_TRUE(exists(dir.path("D/S/.kestrove-rename-AAAA")));
    EXPECT_TRUE(exists(dir.path("D/S/sub/.kestrove-partial-B")));

    // A source that is itself a leftover-named item is never removed.
    dir.writeFile("E/.kestrove-partial-D", "a source");
    EXPECT_EQ(OperationJournal::cleanUp(entryFor({dir.url("E/.kestrove-partial-D")}, dir.url("E", true))), 0);
    EXPECT_TRUE(exists(dir.path("E/.kestrove-partial-D")));

    // A destination inside a source: nothing there is safe to remove.
    dir.writeFile("F/inner/.kestrove-partial-E", "x");
    EXPECT_EQ(OperationJournal::cleanUp(entryFor({dir.url("F")}, dir.url("F/inner", true))), 0);
    EXPECT_TRUE(exists(dir.path("F/inner/.kestrove-partial-E")));
}

TEST_F(OperationJournalTest, RecoverCleansUpAndEndsEveryEntryOfAFolder) {
    dir.writeFile("D/.kestrove-partial-1/x", "half");
    dir.writeFile("D/S/.kestrove-partial-2", "half");
    dir.writeFile("D/S/done.txt", "done");
    dir.writeFile("src/S/done.txt", "done");
    const QByteArray other = dir.path("OtherJournal");
    auto first = entryFor({dir.url("src/S")}, dir.url("D"), true);
    first.started = Date::fromReference(10);
    auto second = entryFor({dir.url("src/S")}, dir.url("nowhere"));
    second.started = Date::fromReference(20);
    ASSERT_TRUE(AtomicFile::write(other + "/" + first.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                      ".json",
                                  first.toJson()));
    ASSERT_TRUE(AtomicFile::write(other + "/" +
                                      second.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + ".json",
                                  second.toJson()));
    dir.writeFile("OtherJournal/notes.txt", "not an entry");

    const auto recovery = OperationJournal::recover(other);
    EXPECT_EQ(recovery.entries, (QList{first, second}));
    EXPECT_EQ(recovery.removed, 2);
    EXPECT_EQ(namesIn(other), QSet<QByteArray>{"notes.txt"});
    EXPECT_EQ(namesIn(dir.path("D/S")), QSet<QByteArray>{"done.txt"});
    EXPECT_EQ(test::readFile(dir.path("src/S/done.txt")), "done");
    EXPECT_TRUE(OperationJournal::recover(other).entries.isEmpty());
}
