/*
 * Tests a store that keeps the text and labels read from pictures, together with each picture's
 * modification time, in a JSON file. `entryFor` answers from the store when the time matches and
 * otherwise calls `reader` and keeps the result, so the tests count reads to tell the two apart.
 * The store reaches the disk through `save`, with the 25th new entry since the last save, or at
 * once when pictures are forgotten. A second index on the same file stands for a later run.
 * Entries whose picture no longer exists are dropped on loading and saving, which is why the
 * fixture puts files on disk.
 */
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Vault/Vault.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrove;
using Entry = PictureIndex::Entry;

namespace {

// The readers capture the fixture, so an index made here mustn't outlive it.
class PictureIndexTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Built from `dir`, and members are initialised in order of declaration, so it has to stay
    // below it.
    QByteArray file = dir.path("Support/PictureIndex.json");
    int reads = 0;

    // An index whose reader answers the file's name as its text and one label.
    std::unique_ptr<PictureIndex> make() {
        auto index = std::make_unique<PictureIndex>(file);
        // The reader leaves the time at 0; the index fills in the time it was asked with, as the
        // first test shows.
        index->reader = [this](const QUrl& url) {
            ++reads;
            return Entry{0, FileUrl::lastComponent(url), {"a label"}};
        };
        return index;
    }
    // A picture that is there: the index drops what it kept of pictures that are gone.
    QUrl at(const QByteArray& relative) const {
        // Existing files are left alone. Their real modification time plays no part, because the
        // tests pass the time to `entryFor` themselves.
        if (!test::exists(dir.path(relative))) dir.writeFile(relative, "png");
        return FileUrl::fromPath(dir.path(relative));
    }
    QUrl picture(int i) const { return at("p" + QByteArray::number(i) + ".png"); }
    // The index file's text with "/x/" standing for a folder of the test's.
    QByteArray inX(QByteArray json) const { return json.replace("/x/", dir.path("x/")); }

    // Finds the copies by prefix, whatever follows "corrupt-".
    QList<QByteArray> setAsideNames() const {
        QList<QByteArray> names;
        for (const QByteArray& name : test::namesIn(dir.path("Support")))
            if (name.startsWith("PictureIndex.json.corrupt-")) names.append(name);
        return names;
    }
};

} // namespace

TEST_F(PictureIndexTest, AnUnchangedPictureIsReadOnceAndAnyOtherTimeReadsAgain) {
    auto index = make();
    // The fraction .125 is exact in binary, so the comparison below is free of rounding.
    const Date when = Date::fromUnix(1700000000.125);
    const Entry first = index->entryFor(picture(1), when);
    EXPECT_EQ(first, (Entry{when.unixSeconds(), "p1.png", {"a label"}}));
    EXPECT_EQ(index->entryFor(picture(1), when), first);
    EXPECT_EQ(reads, 1);
    // One millisecond away is another version of the picture.
    const Entry later = index->entryFor(picture(1), when.addingSeconds(0.001));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(later.modified, when.addingSeconds(0.001).unixSeconds());
    // The newer entry has replaced the first, so asking with the later time needs no third read.
    EXPECT_EQ(index->entryFor(picture(1), when.addingSeconds(0.001)), later);
    EXPECT_EQ(reads, 2);
}

TEST_F(PictureIndexTest, TheTwentyFifthNewEntrySavesAndTheSavedFileReadsBack) {
    auto index = make();
    // Entries 0 to 23 are 24 new ones, one short of a save.
    for (int i = 0; i < 24; ++i)
        index->entryFor(picture(i), Date::fromUnix(1000 + i));
    EXPECT_FALSE(test::exists(file));
    index->entryFor(picture(24), Date::fromUnix(1024.5));
    ASSERT_TRUE(test::exists(file));
    // Only the owner may read or write the file, as it holds text taken from the user's pictures.
    EXPECT_EQ(test::statOf(file).st_mode & 0777, 0600u);

    const QJsonObject stored = QJsonDocument::fromJson(test::readFile(file)).object();
    EXPECT_EQ(stored.size(), 25);
    // The keys are decoded paths, not URLs.
    const QString path = FileName::decode(FileUrl::path(picture(24)));
    // The half second survives being written as JSON.
    EXPECT_EQ(stored.value(path).toObject().value("modified").toDouble(), 1024.5);

    // Another store on the same file answers from it without reading.
    reads = 0;
    auto again = make();
    EXPECT_EQ(again->entryFor(picture(24), Date::fromUnix(1024.5)), (Entry{1024.5, "p24.png", {"a label"}}));
    EXPECT_EQ(reads, 0);
}

TEST_F(PictureIndexTest, SaveWritesEverythingGatheredAndStartsTheCountAgain) {
    auto index = make();
    index->entryFor(picture(1), Date::fromUnix(1));
    index->save();
    ASSERT_TRUE(test::exists(file));
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(file)).object().size(), 1);
    // The JSON is written compactly, on one line.
    EXPECT_FALSE(test::readFile(file).contains('\n'));
    // After a save, 24 further entries don't write; the 25th does.
    for (int i = 2; i < 26; ++i)
        index->entryFor(picture(i), Date::fromUnix(1));
    // Pictures 2 to 25 are 24 entries held in memory, so the file still has just picture 1.
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(file)).object().size(), 1);
    // The save writes the whole store, 1 + 25 = 26 entries, and not merely the new ones.
    index->entryFor(picture(26), Date::fromUnix(1));
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(file)).object().size(), 26);
}

TEST_F(PictureIndexTest, NamesThatAreNotUtf8KeepTheirBytes) {
    auto index = make();
    // A lone byte E9 is no valid UTF-8, though a file name may contain it.
    const QUrl odd = at("caf\xe9.png");
    index->entryFor(odd, Date::fromUnix(5));
    index->save();
    reads = 0;
    auto again = make();
    again->entryFor(odd, Date::fromUnix(5));
    EXPECT_EQ(reads, 0);
    // JSON holds Unicode text, so the key is a decoded name; encoding it again must give back the
    // exact bytes, or a later run wouldn't find the picture.
    EXPECT_EQ(FileName::encode(QJsonDocument::fromJson(test::readFile(file)).object().keys().value(0)),
              dir.path("caf\xe9.png"));
}

TEST_F(PictureIndexTest, ExtraMembersAreIgnoredWhenReading) {
    dir.writeFile("Support/PictureIndex.json",
                  inX(R"({"/x/a.png":{"modified":7,"text":"hello","labels":["cat"],"note":true}})"));
    auto index = make();
    // The time 7 matches the stored one, so the answer comes from the file, and the unknown "note"
    // does no harm.
    EXPECT_EQ(index->entryFor(at("x/a.png"), Date::fromUnix(7)), (Entry{7, "hello", {"cat"}}));
    EXPECT_EQ(reads, 0);
}

TEST_F(PictureIndexTest, APdfKeptWithoutTextIsReadOnceMoreInALaterRun) {
    // An earlier run kept a scan without text, and a picture and a PDF with text.
    dir.writeFile("Support/PictureIndex.json",
                  inX(R"({"/x/scan.pdf":{"modified":7,"text":"","labels":[]},)"
                      R"("/x/blank.png":{"modified":7,"text":"","labels":[]},)"
                      R"("/x/report.pdf":{"modified":7,"text":"Quarterly report","labels":[]}})"));
    // The pictures must exist before the index is loaded, or their entries would be dropped as
    // gone.
    for (const char* name : {"x/scan.pdf", "x/blank.png", "x/report.pdf"})
        at(name);
    auto index = make();
    // The stored time matches, yet the PDF is read, because an earlier run had found no text in
    // it.
    EXPECT_EQ(index->entryFor(at("x/scan.pdf"), Date::fromUnix(7)), (Entry{7, "scan.pdf", {"a label"}}));
    EXPECT_EQ(reads, 1);
    // From here the reader finds nothing, so any text that still comes back was kept.
    index->reader = [this](const QUrl&) {
        ++reads;
        return Entry{};
    };
    // Read in this run, it stays as read, even without text.
    EXPECT_EQ(index->entryFor(at("x/scan.pdf"), Date::fromUnix(7)).text, "scan.pdf");
    // The first call reads and gets no text; the second doesn't read again, because the PDF was
    // already read in this run. That takes `reads` from 1 to 2.
    index->entryFor(at("x/other.pdf"), Date::fromUnix(7));
    index->entryFor(at("x/other.pdf"), Date::fromUnix(7));
    EXPECT_EQ(reads, 2);
    // A picture without text is accepted as stored; only PDFs get the second try.
    EXPECT_EQ(index->entryFor(at("x/blank.png"), Date::fromUnix(7)), (Entry{7, "", {}}));
    EXPECT_EQ(index->entryFor(at("x/report.pdf"), Date::fromUnix(7)).text, "Quarterly report");
    EXPECT_EQ(reads, 2);
}

TEST_F(PictureIndexTest, AnUnreadableFileStartsEmptyAndIsSetAsideBeforeASave) {
    // Each content breaks the expected shape in one way. A single bad entry discards the whole
    // file, including valid entries beside it.
    const QByteArray bad[] = {
        R"({"/x/a.png":{"modified":7,"text":"hello"}})",                     // no labels
        R"({"/x/a.png":{"modified":"7","text":"hello","labels":[]}})",       // wrong type
        R"({"/x/a.png":{"modified":7,"text":"hello","labels":[1]}})",        // a label not a string
        R"({"/x/b.png":{"modified":7,"text":"","labels":[]},"/x/a.png":3})", // one entry spoils all
        R"(["not an object"])",
        "{not json",
    };
    for (const QByteArray& content : bad) {
        // Clears what the previous round set aside, so that the count of one below belongs to this
        // content.
        for (const QByteArray& name : setAsideNames())
            test::removeTree(dir.path("Support/" + name));
        dir.writeFile("Support/PictureIndex.json", inX(content));
        reads = 0;
        auto index = make();
        index->entryFor(at("x/a.png"), Date::fromUnix(7));
        // Asked with the stored time 7, an accepted entry would have needed no read; one read
        // shows the content was refused.
        EXPECT_EQ(reads, 1) << content.constData();
        EXPECT_EQ(test::readFile(file), inX(content)); // nothing written yet
        index->save();
        const QList<QByteArray> aside = setAsideNames();
        ASSERT_EQ(aside.size(), 1) << content.constData();
        // The refused file is kept byte for byte under its new name, while the new file starts
        // with the one entry just read.
        EXPECT_EQ(test::readFile(dir.path("Support/" + aside[0])), inX(content));
        EXPECT_EQ(QJsonDocument::fromJson(test::readFile(file)).object().size(), 1);
    }
}

TEST_F(PictureIndexTest, AFifoInPlaceOfTheFileNeitherHangsNorIsWrittenThrough) {
    dir.makeFolder("Support");
    // Opening a FIFO normally blocks until the other end is opened, so an index that opened it
    // like a plain file would hang the test.
    ASSERT_EQ(::mkfifo(file.constData(), 0600), 0);
    auto index = make();
    index->entryFor(picture(1), Date::fromUnix(1));
    EXPECT_EQ(reads, 1);
    index->save();
    EXPECT_EQ(setAsideNames().size(), 1);
    // The FIFO itself was moved aside and a regular file took its place.
    EXPECT_TRUE(S_ISREG(test::statOf(file).st_mode));
}

TEST_F(PictureIndexTest, TheSharedStoreLivesInTheSupportFolder) {
    EXPECT_EQ(PictureIndex::defaultPath(), SupportPaths::supportFolder() + "/PictureIndex.json");
    EXPECT_EQ(PictureIndex::shared().file(), PictureIndex::defaultPath());
}

TEST_F(PictureIndexTest, ForgettingDropsFilesAndFoldersAndSavesAtOnce) {
    auto index = make();
    const Date when = Date::fromUnix(1700000000);
    const QUrl album = FileUrl::fromPath(dir.path("Album"), true);
    // The first three are to be forgotten: one by its own URL, two through the folder, at any
    // depth. "Album 2" and "Albums" merely begin with the same letters and must stay, so comparing
    // bare prefixes wouldn't do.
    const QList<QUrl> pictures = {picture(1), at("Album/a.png"), at("Album/Trip/b.png"), at("Album 2/c.png"),
                                  at("Albums/d.png")};
    for (const QUrl& url : pictures)
        index->entryFor(url, when);
    index->save();
    index->forget({picture(1), album});
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(index->kept(pictures[i])) << i;
    EXPECT_TRUE(index->kept(pictures[3]));
    EXPECT_TRUE(index->kept(pictures[4]));
    // Saved without them, with no further save asked for.
    const QByteArray saved = test::readFile(file);
    for (const char* gone : {"p1.png", "a.png", "b.png"})
        EXPECT_FALSE(saved.contains(gone)) << gone;
    EXPECT_TRUE(saved.contains("c.png"));
    EXPECT_TRUE(saved.contains("d.png"));
    // Read again, the picture is read anew.
    const int before = reads;
    index->entryFor(picture(1), when);
    EXPECT_EQ(reads, before + 1);
}

TEST_F(PictureIndexTest, PicturesInsideAnOpenVaultAreNeverRead) {
    auto index = make();
    const Date when = Date::fromUnix(1700000000);
    const QByteArray root = Vault::mountRoot();
    // Paths are judged after "..": "/x/../y/card.png" is still below the root, while "-not" only
    // continues the root's name and is outside.
    const struct {
        QByteArray path;
        bool inside;
    } cases[] = {
        {root + "/0123456789ab/card.png", true}, {root + "/0123456789ab/Scans/id.png", true},
        {root + "/x/../y/card.png", true},       {root + "-not/card.png", false},
        {dir.path("card.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        EXPECT_EQ(PictureIndex::insideVault(c.path), c.inside);
        const int before = reads;
        const Entry entry = index->entryFor(FileUrl::fromPath(c.path), when);
        EXPECT_EQ(reads, before + (c.inside ? 0 : 1));
        EXPECT_EQ(entry.text.isEmpty(), c.inside);
        // The outside pictures aren't created here and are still kept right after the read:
        // `entryFor` doesn't drop entries for missing files, loading and saving do.
        EXPECT_EQ(index->kept(FileUrl::fromPath(c.path)).has_value(), !c.inside);
    }
}

TEST_F(PictureIndexTest, WhatPicturesDeletedOutsideKestroveSaidLeavesAsTheIndexIsKeptUpOrRead) {
    auto index = make();
    const Date when = Date::fromUnix(1700000000);
    for (int i = 1; i <= 3; ++i)
        index->entryFor(picture(i), when);
    index->save();
    // Deleted by another program: gone from the file at the next save.
    ::unlink(dir.path("p2.png").constData());
    // Nothing new was gathered since the last save, but saving still removes the entry of the
    // deleted picture.
    index->save();
    QByteArray saved = test::readFile(file);
    EXPECT_FALSE(saved.contains("p2.png"));
    EXPECT_TRUE(saved.contains("p1.png"));
    // The URL is built by hand because `picture(2)` would create the file again.
    EXPECT_FALSE(index->kept(FileUrl::fromPath(dir.path("p2.png"))));

    // Deleted while no one held the index: gone once it is read, from the file too.
    ::unlink(dir.path("p3.png").constData());
    // Stands for the next run: loading drops p3.png and rewrites the file without a call to
    // `save`.
    auto again = make();
    EXPECT_FALSE(again->kept(FileUrl::fromPath(dir.path("p3.png"))));
    EXPECT_TRUE(again->kept(picture(1)));
    saved = test::readFile(file);
    EXPECT_FALSE(saved.contains("p3.png"));
    EXPECT_TRUE(saved.contains("p1.png"));
}
