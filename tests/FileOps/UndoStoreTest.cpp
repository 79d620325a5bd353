/*
 * Tests the store that keeps the undo history in memory and in a JSON file. push() and remove()
 * change the list at once, while the file is written later, so a test calls flush() before looking
 * at the disk. Reading takes two steps: readInBackground() delivers what was stored, and adopt()
 * merges it with the list, trims it and allows writing again. A second store on the same file
 * stands for the next launch of the program.
 */
#include "FileOps/Journal/UndoStore.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using Step = OperationRecord::Step;

namespace {

OperationRecordPtr recordAged(double seconds, const QByteArray& name = "f") {
    // The age is subtracted from the current time, so a negative one gives a record dated in the
    // future. The step's path is only data; no such file is made.
    auto record = OperationRecord::make(OperationRecord::Kind::copy, Date::now().addingSeconds(-seconds));
    record->add(Step::created(FileUrl::fromPath("/tmp/" + name)));
    return record;
}

// Records read from disk are new objects, so lists are compared by id and not by pointer.
QList<QUuid> idsOf(const QList<OperationRecordPtr>& records) {
    QList<QUuid> ids;
    for (const auto& r : records)
        ids.append(r->id());
    return ids;
}

// Builds the exact bytes expected on disk, with no spaces or line breaks between records, so that
// the tests can compare whole files.
QByteArray arrayOf(const QList<OperationRecordPtr>& records) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < records.size(); ++i)
        out += (i ? "," : "") + records.at(i)->toJson();
    return out + "]";
}

// What the window does at launch: the history read on the store's own
// thread, handed back to this one and adopted.
QList<OperationRecordPtr> restore(UndoStore& store) {
    QObject context;
    // An optional tells a history that hasn't arrived yet from one that arrived empty.
    std::optional<UndoStore::Stored> found;
    store.readInBackground(&context, [&](const UndoStore::Stored& stored) { found = stored; });
    if (!test::waitFor([&] { return found.has_value(); })) {
        ADD_FAILURE() << "the history was never read";
        return {};
    }
    // Returns only the records that came from the file, not those pushed in the meantime.
    return store.adopt(*found);
}

class UndoStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The Support folder isn't made here; the store has to make it on its first write.
    QUrl file = dir.url("Support/History.json");
    QByteArray path = FileUrl::path(file);

    QList<QByteArray> setAsideNames() const {
        QList<QByteArray> names;
        for (const QByteArray& name : test::namesIn(dir.path("Support")))
            if (name.startsWith("History.json.corrupt-")) names.append(name);
        return names;
    }
    // What the set-aside copies hold.
    QList<QByteArray> setAsideContents() const {
        QList<QByteArray> contents;
        for (const QByteArray& name : setAsideNames())
            contents.append(test::readFile(dir.path("Support/" + name)));
        return contents;
    }
    void removeSetAside() const {
        for (const QByteArray& name : setAsideNames())
            test::removeTree(dir.path("Support/" + name));
    }
};

} // namespace

TEST_F(UndoStoreTest, KeepsTheLastTwentyPushesInOrderOnDiskToo) {
    UndoStore store(true, file);
    QList<OperationRecordPtr> pushed;
    for (int i = 0; i < 25; ++i) {
        pushed.append(recordAged(0));
        store.push(pushed.last());
    }
    // Of the 25 pushes, numbers 0 to 4 fall out and 5 to 24 remain.
    const QList<OperationRecordPtr> last20 = pushed.mid(5);
    EXPECT_EQ(idsOf(store.stack()), idsOf(last20));
    store.flush();
    UndoStore reader(true, file);
    EXPECT_EQ(idsOf(restore(reader)), idsOf(last20));
    EXPECT_EQ(test::readFile(path), arrayOf(last20)); // compact, oldest first
}

TEST_F(UndoStoreTest, TrimmingByAgeKeepsOrderAndFutureRecords) {
    // One fixed time for both the records and the trimming keeps the ages exact, which the one
    // second margin below depends on.
    const Date now = Date::now();
    auto mk = [&](double age) {
        return OperationRecord::make(OperationRecord::Kind::move, now.addingSeconds(-age));
    };
    const auto exactlyADay = mk(86400), almost = mk(86399), future = mk(-500), old = mk(90000);
    // A record of exactly 86400 seconds is already too old, and one of 86399 is kept. The result
    // follows the order given, not the dates.
    EXPECT_EQ(idsOf(UndoStore::trimmed({exactlyADay, almost, old, future}, now)), idsOf({almost, future}));

    // The 20 kept are the 20 pushed last, whatever their dates.
    QList<OperationRecordPtr> many;
    for (int i = 0; i < 22; ++i)
        many.append(mk(i % 2 ? 10 : 1000));
    // Records with even numbers are 1000 seconds old and the others 10. Dropping by date would
    // take numbers 0 and 2; dropping by position takes 0 and 1, as expected here.
    EXPECT_EQ(idsOf(UndoStore::trimmed(many, now)), idsOf(many.mid(2)));
}

TEST_F(UndoStoreTest, RestoringTrimsAHandWrittenHistoryAndWritesItBack) {
    QList<OperationRecordPtr> records;
    for (int i = 0; i < 21; ++i)
        records.append(recordAged(10));
    // This makes 22 records. The age limit removes this one, the limit of 20 removes the next, and
    // so mid(2) is left.
    records.prepend(recordAged(86400)); // too old
    ASSERT_TRUE(AtomicFile::write(path, arrayOf(records)));

    UndoStore store(true, file);
    const auto loaded = restore(store);
    EXPECT_EQ(idsOf(loaded), idsOf(records.mid(2)));
    store.flush();
    EXPECT_EQ(test::readFile(path), arrayOf(records.mid(2)));
}

TEST_F(UndoStoreTest, UnreadableHistoryRestoresEmptyAndIsSetAsideBeforeTheNextPush) {
    // One text isn't JSON at all; the other is valid JSON but not an array. Both count as
    // unreadable.
    for (const QByteArray& content : {QByteArray("not json"), QByteArray("{}")}) {
        SCOPED_TRACE(content.constData());
        ASSERT_TRUE(AtomicFile::write(path, content));
        UndoStore store(true, file);
        EXPECT_TRUE(restore(store).isEmpty());
        store.flush();
        // Restoring alone leaves the unreadable file where it is. It is moved aside only when a
        // push needs its place.
        EXPECT_EQ(test::readFile(path), content);
        const auto fresh = recordAged(0);
        store.push(fresh);
        store.flush();
        EXPECT_EQ(test::readFile(path), "[" + fresh->toJson() + "]");
        EXPECT_EQ(setAsideContents(), QList<QByteArray>{content});
        // Cleared so that the next round finds only its own copy.
        removeSetAside();
    }
    // A missing history is not an unreadable one: restoring makes no file, and the next push sets
    // nothing aside.
    test::removeTree(path);
    UndoStore missing(true, file);
    EXPECT_TRUE(restore(missing).isEmpty());
    EXPECT_FALSE(test::exists(path));
    missing.push(recordAged(0));
    missing.flush();
    EXPECT_TRUE(setAsideContents().isEmpty());
}

TEST_F(UndoStoreTest, AnUnreadableRecordSkipsOnlyItself) {
    const auto first = recordAged(1), third = recordAged(1);
    QByteArray second = recordAged(1)->toJson();
    // Kinds are matched by exact case, so this one letter makes the record unreadable while the
    // array around it stays valid JSON.
    second.replace("\"kind\":\"copy\"", "\"kind\":\"Copy\"");
    const QByteArray broken = "[" + first->toJson() + "," + second + "," + third->toJson() + "]";
    ASSERT_TRUE(AtomicFile::write(path, broken));
    UndoStore store(true, file);
    EXPECT_EQ(idsOf(restore(store)), (QList<QUuid>{first->id(), third->id()}));
    store.flush();
    // Unlike a history that can't be read at all, this one is rewritten without waiting for a
    // push. The original bytes are set aside, so the skipped record isn't lost.
    EXPECT_EQ(test::readFile(path), arrayOf({first, third}));
    EXPECT_EQ(setAsideContents(), QList<QByteArray>{broken});
}

TEST_F(UndoStoreTest, APipeInTheHistorysPlaceIsNeitherWaitedOnNorWrittenOver) {
    SupportPaths::makeFolders(FileUrl::parentPath(path));
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    UndoStore store(true, file);
    EXPECT_TRUE(restore(store).isEmpty()); // read at once: nothing writes to the pipe
    store.push(recordAged(0));
    store.flush();
    EXPECT_EQ(test::readFile(path), arrayOf(store.stack()));
    ASSERT_EQ(setAsideNames().size(), 1);
    struct stat st {};
    // lstat() looks at the pipe without opening it. It must have been moved aside as it was, not
    // replaced by a regular file.
    ASSERT_EQ(::lstat(dir.path("Support/" + setAsideNames().first()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(UndoStoreTest, RemoveRewritesOnlyWhenSomethingWentAndRemovesEveryMatch) {
    UndoStore store(true, file);
    const auto a = recordAged(1), b = recordAged(1);
    store.push(a);
    store.push(b);
    store.push(a); // the same record twice
    store.flush();
    // The inode number stands for the file's identity, so it shows whether a write took place even
    // if the content would be the same.
    struct stat before {};
    ::stat(path.constData(), &before);

    // A new random id matches no record, so there is nothing to remove and no reason to write.
    store.remove(QUuid::createUuid());
    store.flush();
    struct stat after {};
    ::stat(path.constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino); // an atomic rewrite would make a new file

    // The record is in the list twice, first and last, and one call must take both.
    store.remove(a->id());
    store.flush();
    EXPECT_EQ(idsOf(store.stack()), idsOf({b}));
    EXPECT_EQ(test::readFile(path), arrayOf({b}));
}

TEST_F(UndoStoreTest, DisabledStoreNeverTouchesTheDisk) {
    UndoStore store(false, file);
    store.push(recordAged(0));
    store.push(recordAged(0));
    EXPECT_EQ(store.stack().size(), 2);
    store.remove(store.stack().first()->id());
    EXPECT_EQ(store.stack().size(), 1);
    // The callback has to be called even when the store is disabled; otherwise restore() would
    // report a failure.
    EXPECT_TRUE(restore(store).isEmpty());
    // Adopting an empty history keeps the record that was already in memory.
    EXPECT_EQ(store.stack().size(), 1);
    EXPECT_FALSE(test::exists(FileUrl::parentPath(path)));

    // Even with a readable history there.
    ASSERT_TRUE(AtomicFile::write(path, arrayOf({recordAged(0)})));
    UndoStore disabled(false, file);
    EXPECT_TRUE(restore(disabled).isEmpty());
}

TEST_F(UndoStoreTest, DefaultFileIsInTheSupportFolder) {
    UndoStore store;
    EXPECT_EQ(FileUrl::path(store.file()), SupportPaths::supportFolder() + "/UndoHistory.json");
    const auto record = recordAged(0);
    store.push(record);
    store.flush();
    EXPECT_EQ(test::readFile(SupportPaths::supportFolder() + "/UndoHistory.json"),
              "[" + record->toJson() + "]");
    // The support folder lies outside this test's own folder, so its cleanup doesn't cover the
    // file.
    test::removeTree(SupportPaths::supportFolder() + "/UndoHistory.json");
}

TEST_F(UndoStoreTest, NamesThatAreNotUtf8SurviveTheHistory) {
    // The byte E9 opens a three-byte UTF-8 sequence that is never completed, so the name can't
    // pass through a text string unchanged.
    const QByteArray odd = dir.path("caf\xe9\x80.txt");
    auto record = OperationRecord::make(OperationRecord::Kind::rename);
    record->add(Step::renamed(FileUrl::fromPath(odd), FileUrl::fromPath(dir.path("b\xff"))));
    // The store is a temporary that is destroyed at the end of this statement, without a flush().
    // The record reaches the reader only because the destructor finishes the pending write.
    UndoStore(true, file).push(record);
    UndoStore reader(true, file);
    const auto loaded = restore(reader);
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(FileUrl::path(loaded.first()->steps().first().from()), odd);
    EXPECT_EQ(FileUrl::path(loaded.first()->steps().first().to()), dir.path("b\xff"));
}

// The history is read on a worker while the user may already have changed
// something: the stored records come first, then those pushed meanwhile, on
// disk and in the list; the trimming takes the oldest first.
TEST_F(UndoStoreTest, RecordsPushedWhileTheHistoryWasReadFollowTheStoredOnes) {
    QList<OperationRecordPtr> stored;
    for (int i = 0; i < 19; ++i)
        stored.append(recordAged(10));
    ASSERT_TRUE(AtomicFile::write(path, arrayOf(stored)));

    UndoStore store(true, file);
    QObject context;
    std::optional<UndoStore::Stored> read;
    // The read must start before the pushes: once it is under way, the store holds back its writes
    // until adopt().
    store.readInBackground(&context, [&](const UndoStore::Stored& found) { read = found; });
    const auto early = recordAged(0), later = recordAged(0);
    // Atomic because the callback may run on the store's own thread.
    std::atomic<bool> written = false;
    store.push(early);
    store.push(later, [&] { written = true; });
    ASSERT_TRUE(test::waitFor([&] { return read.has_value(); }));
    EXPECT_FALSE(read->unreadable);
    // Nothing is written until the stored records are taken.
    EXPECT_EQ(test::readFile(path), arrayOf(stored));
    EXPECT_FALSE(written);
    // 19 stored and 2 new: the oldest stored record gives way.
    EXPECT_EQ(idsOf(store.adopt(*read)), idsOf(stored.mid(1)));
    EXPECT_EQ(idsOf(store.stack()), idsOf(stored.mid(1) + QList<OperationRecordPtr>{early, later}));
    store.flush();
    // By the time flush() returns, the callback given to push() has run as well, not just the
    // write.
    EXPECT_TRUE(written);
    EXPECT_EQ(test::readFile(path), arrayOf(store.stack()));
}
