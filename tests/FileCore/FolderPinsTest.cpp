/*
 * Checks the pin store from two sides: the answers it gives from memory and the JSON file it
 * leaves on disk. The fixture's helpers queue a change and then block until its write has ended,
 * so a test can look at the file straight afterwards without racing the writer. Several tests open
 * a second instance on the same path to prove that what was written loads back alike. Damaged
 * files, a path that can't be written and changes from several threads are covered as well.
 */
#include "FileCore/FolderPins.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

class FolderPinsTest : public ::testing::Test {
protected:
    // Must stay declared above the two paths: members are initialised in declaration order, and
    // both derive from it.
    TempDir dir;
    QByteArray file = dir.path("support/Pins.json");
    QUrl fileUrl = FileUrl::fromPath(file);

    QUrl item(const char* path) { return FileUrl::fromPath(path); }
    // Parses the file itself, bypassing the store; text that is no JSON object comes out as an
    // empty object.
    QJsonObject stored() { return QJsonDocument::fromJson(test::readFile(file)).object(); }

    // Each change as the window makes it, then its write waited for.
    static void pin(FolderPins& pins, const QList<QUrl>& items) {
        pins.pinSoon(items);
        // A failed ASSERT returns from this helper only, so the calling test records the failure
        // and still runs on.
        ASSERT_TRUE(pins.waitForWrites(5000));
    }
    static void unpin(FolderPins& pins, const QList<QUrl>& items) {
        pins.unpinSoon(items);
        ASSERT_TRUE(pins.waitForWrites(5000));
    }
    static void renamed(FolderPins& pins, const QUrl& from, const QUrl& to) {
        pins.renamedSoon(from, to);
        ASSERT_TRUE(pins.waitForWrites(5000));
    }
};

} // namespace

TEST_F(FolderPinsTest, PinsKeepTheirOrderPerFolder) {
    FolderPins pins(fileUrl);
    pin(pins, {item("/p/b")});
    pin(pins, {item("/p/a")});
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(pins.namesIn(FileUrl::fromPath("/p", true)), (QStringList{"b", "a"}));
    EXPECT_TRUE(pins.namesIn(FileUrl::fromPath("/q", true)).isEmpty());
    EXPECT_TRUE(pins.isPinned(item("/p/a")));
    EXPECT_FALSE(pins.isPinned(item("/p/c")));
    // Compact JSON: folder key to names in pin order.
    EXPECT_EQ(test::readFile(file), R"({"/p":["b","a"]})");
}

TEST_F(FolderPinsTest, FolderKeysAreStandardisedAndNamesExact) {
    FolderPins pins(fileUrl);
    // The "." goes and "x/.." cancels out, which leaves the name "notes" under the key "/p".
    pin(pins, {item("/p/./x/../notes")});
    for (const char* folder : {"/p", "/p/", "/p/./", "/p/x/.."})
        EXPECT_EQ(pins.namesIn(FileUrl::fromPath(folder)), QStringList{"notes"}) << folder;
    EXPECT_FALSE(pins.isPinned(item("/p/Notes")));
    EXPECT_TRUE(pins.isPinned(item("/p//notes")));
}

// The file is unlinked before each further change, so finding it again proves that this very
// change wrote it.
TEST_F(FolderPinsTest, EveryChangeRewritesTheFile) {
    FolderPins pins(fileUrl);
    pin(pins, {item("/p/a"), item("/p/b")});
    ::unlink(file.constData());
    pin(pins, {item("/p/a")}); // already pinned: same pins, file written again
    EXPECT_EQ(pins.namesIn(FileUrl::fromPath("/p")), (QStringList{"a", "b"}));
    EXPECT_TRUE(test::exists(file));
    ::unlink(file.constData());
    unpin(pins, {item("/p/zzz")}); // not pinned: nothing changes, file written again
    EXPECT_EQ(stored().value("/p").toArray().size(), 2);
    ::unlink(file.constData());
    pin(pins, {});
    EXPECT_TRUE(test::exists(file));
}

TEST_F(FolderPinsTest, UnpinningTheLastPinDeletesTheFile) {
    FolderPins pins(fileUrl);
    pin(pins, {item("/p/a"), item("/q/b")});
    unpin(pins, {item("/p/a")});
    // A folder that loses its last name loses its key too, rather than keeping an empty array.
    EXPECT_EQ(stored().keys(), QStringList{"/q"});
    unpin(pins, {item("/q/b")});
    EXPECT_FALSE(test::exists(file));
    EXPECT_TRUE(pins.namesIn(FileUrl::fromPath("/q")).isEmpty());
}

TEST_F(FolderPinsTest, RenameMovesThePinToTheEnd) {
    FolderPins pins(fileUrl);
    pin(pins, {item("/p/a"), item("/p/b")});
    // From [a, b] the old name is taken out and the new one appended, giving [b, c]; the pin does
    // not keep its place.
    renamed(pins, item("/p/a"), item("/p/c"));
    EXPECT_EQ(pins.namesIn(FileUrl::fromPath("/p")), (QStringList{"b", "c"}));
    // Moved into another folder: the pin goes along.
    renamed(pins, item("/p/b"), item("/other/b"));
    EXPECT_EQ(pins.namesIn(FileUrl::fromPath("/p")), QStringList{"c"});
    EXPECT_EQ(pins.namesIn(FileUrl::fromPath("/other")), QStringList{"b"});
    // An unpinned item: nothing changes and nothing is written.
    ::unlink(file.constData());
    // Unlike unpinning an item that isn't pinned, which does write the file again.
    renamed(pins, item("/p/zzz"), item("/p/yyy"));
    EXPECT_FALSE(test::exists(file));
}

TEST_F(FolderPinsTest, ABadEntryDropsOnlyItselfAndTheFileIsSetAsideBeforeAWrite) {
    const QUrl p = FileUrl::fromPath("/p"), q = FileUrl::fromPath("/q");
    const struct {
        QByteArray content;
        QStringList inP, inQ;
        bool damaged;
    } cases[] = {
        {"[1,2]", {}, {}, true},
        {"not json", {}, {}, true},
        {R"({"/p":"a","/q":["b"]})", {}, {"b"}, true},
        {R"({"/p":["a",3,"c"],"/q":["b"]})", {"a", "c"}, {"b"}, true},
        {R"({"/p":["a"],"/q":["b"]})", {"a"}, {"b"}, false},
    };
    for (const auto& c : cases) {
        // A folder for each case, so the count of names below sees only that case's files.
        TempDir own;
        const QByteArray path = own.writeFile("Pins.json", c.content);
        FolderPins pins(FileUrl::fromPath(path));
        EXPECT_EQ(pins.namesIn(p), c.inP) << c.content.constData();
        EXPECT_EQ(pins.namesIn(q), c.inQ) << c.content.constData();
        EXPECT_EQ(test::readFile(path), c.content); // loading writes nothing

        // A change keeps an unreadable original beside the new file.
        pin(pins, {item("/r/x")});
        const QList<QByteArray> names = test::namesIn(own.path());
        EXPECT_EQ(names.size(), c.damaged ? 2 : 1) << c.content.constData();
        // The size check guards the last() calls, which count on the longer set-aside name being
        // listed after "Pins.json".
        if (c.damaged && names.size() == 2) {
            EXPECT_TRUE(names.last().startsWith("Pins.json.corrupt-"));
            EXPECT_EQ(test::readFile(own.path(names.last())), c.content);
        }
        // A fresh instance finds the entries that survived loading, so the write for "/r/x"
        // carried them over.
        EXPECT_EQ(FolderPins(FileUrl::fromPath(path)).namesIn(q), c.inQ);
    }
    // A FIFO in the file's place neither hangs the load nor is written over.
    TempDir own;
    // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo(own.path("Pins.json").constData(), 0600), 0);
    FolderPins pins(FileUrl::fromPath(own.path("Pins.json")));
    pin(pins, {item("/p/a")});
    // The new regular file, and the FIFO under another name.
    EXPECT_EQ(test::namesIn(own.path()).size(), 2);
    EXPECT_EQ(test::readFile(own.path("Pins.json")), R"({"/p":["a"]})");
}

TEST_F(FolderPinsTest, AFailedWriteKeepsThePinsInMemory) {
    // A file where the support folder belongs: nothing can be written below it.
    const QByteArray blocker = dir.writeFile("blocked", "x");
    // A regular file as parent stops even root, which closed permission bits would not.
    FolderPins pins(FileUrl::fromPath(blocker + "/Pins.json"));
    // The helper still expects waitForWrites to return true: it tells that the writes have ended,
    // not that they succeeded.
    pin(pins, {item("/p/a")});
    EXPECT_TRUE(pins.isPinned(item("/p/a"))); // kept in memory all the same
    renamed(pins, item("/p/a"), item("/p/b"));
    EXPECT_TRUE(pins.isPinned(item("/p/b")));
}

TEST_F(FolderPinsTest, AnotherInstanceReadsTheSamePins) {
    {
        FolderPins pins(fileUrl);
        pin(pins, {item("/p/b"), item("/p/a"), FileUrl::fromPath("/p/caf\xe9")});
    }
    FolderPins again(fileUrl);
    EXPECT_EQ(again.namesIn(FileUrl::fromPath("/p")).size(), 3);
    // The lone byte e9 is not valid UTF-8, yet must survive the trip through JSON text; the
    // two-byte UTF-8 spelling below is a different name.
    EXPECT_TRUE(again.isPinned(FileUrl::fromPath("/p/caf\xe9")));
    EXPECT_FALSE(again.isPinned(FileUrl::fromPath("/p/caf\xc3\xa9")));
    EXPECT_EQ(again.namesIn(FileUrl::fromPath("/p")).mid(0, 2), (QStringList{"b", "a"}));
}

TEST_F(FolderPinsTest, DefaultFileIsInTheSupportFolder) {
    FolderPins pins;
    EXPECT_EQ(FileUrl::path(pins.file()), SupportPaths::supportFolder() + "/Pins.json");
}

TEST_F(FolderPinsTest, ConcurrentChangesLeaveTheFileMatchingTheMap) {
    FolderPins pins(fileUrl);
    std::vector<std::thread> threads;
    // Each thread keeps to its own folder, so the order within a folder is settled however the
    // threads interleave.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pins, t] {
            for (int i = 0; i < 15; ++i) {
                const QUrl url =
                    FileUrl::fromPath("/p" + QByteArray::number(t) + "/n" + QByteArray::number(i));
                pins.pinSoon({url});
                (void)pins.namesIn(FileUrl::parent(url));
                // Takes out i = 0, 3, 6, 9 and 12, so 10 of the 15 names stay in each folder.
                if (i % 3 == 0) pins.unpinSoon({url});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Waited for only after the joins, when no thread can queue another change.
    ASSERT_TRUE(pins.waitForWrites(5000));
    FolderPins reloaded(fileUrl);
    for (int t = 0; t < 4; ++t) {
        const QUrl folder = FileUrl::fromPath("/p" + QByteArray::number(t));
        EXPECT_EQ(reloaded.namesIn(folder), pins.namesIn(folder));
        // Without this count, two equally empty lists would pass the comparison above.
        EXPECT_EQ(pins.namesIn(folder).size(), 10);
    }
}
