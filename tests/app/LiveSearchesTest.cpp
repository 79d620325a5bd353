/*
 * Checks the saved-search list and the store that counts its matches, from adding, renaming and
 * JSON up to recounts after disk changes, index signals and wake-ups. The list tests work on plain
 * values, while the store tests share a fixture that swaps in its own engine and settings domain.
 * Saving a list leads the store to ask the engine for counts on another thread, so the tests wait
 * for results to arrive and then compare numbers. The fixture puts the previous engine back only
 * after the running counts have ended.
 */
#include "Support/LiveSearches.h"

#include "Support/DiskSpace.h"
#include "Support/SystemWake.h"
#include "common/TestSupport.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSemaphore>
#include <atomic>
#include <QThread>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// Leaving out the folder makes a search over the whole computer; giving one limits it to that
// folder, which also makes it a different query.
LiveSearch make(const char* id, const char* name, const char* text,
                std::optional<QString> folder = std::nullopt) {
    return {QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(text), std::move(folder)};
}

QStringList names(const LiveSearchList& list) {
    QStringList result;
    for (const LiveSearch& s : list.items)
        result.append(s.name);
    return result;
}

// Count notifications by search id.
struct CountNotices {
    // Has to be built before the save whose counts are to be observed, since it records just what
    // is announced after it connects.
    explicit CountNotices(LiveSearches& store) {
        QObject::connect(&store, &LiveSearches::countChanged, [this](const QString& id) { ids.append(id); });
    }
    QStringList ids;
};

// A fresh settings domain and a counting engine that the test controls.
class LiveSearchesStore : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = &UserDefaults::domain(QStringLiteral("live-searches-test"));
        // A list left by an earlier run would otherwise be loaded by the first store a test
        // builds.
        defaults->remove(LiveSearches::key);
        saved = LiveSearches::engine();
        LiveSearches::setEngine(&engine);
    }
    void TearDown() override {
        // No count may still run on this fixture, nor start after it: one
        // queued before the test's store went would call its engine.
        EXPECT_TRUE(waitFor([this] { return ended == counts; }));
        // Comes before the engine is swapped back: the store holds a bare pointer to this
        // fixture's engine, which goes away with the fixture.
        LiveSearches::waitForCounts();
        LiveSearches::setEngine(saved);
        defaults->remove(LiveSearches::key);
    }
    // "nothing" asks for nothing; a search counts its text's length ("many":
    // 6000); "slow" waits for the gate.
    struct Engine final : LiveSearches::Engine {
        LiveSearchesStore& test;
        explicit Engine(LiveSearchesStore& test) : test(test) {}
        // The store compares this form to decide whether a search needs counting again. For
        // "dated" it is "dated1" on day 1 and "dated2" on day 2; a null string means there is
        // nothing to look for.
        QString queryForm(const LiveSearch& s) override {
            if (s.text == u"nothing") return QString();
            // "dated" reads differently on every day (its relative dates).
            return s.text == u"dated" ? s.text + QString::number(test.day.load()) : s.text;
        }
        // Raises counts on entry and ended just before each return, so the two differ exactly
        // while a count is running. A new branch has to raise ended as well, or TearDown waits in
        // vain.
        LiveSearches::Count count(const LiveSearch& s, const std::function<bool()>& isCancelled) override {
            ++test.counts;
            if (s.text == u"slow") test.gate.acquire();
            if (s.text == u"long walk") {
                // Outlasts the time limit before it asks whether to stop.
                QThread::msleep(20);
                // The two numbers tell the outcomes apart: 3 if the store had asked for a stop by
                // now, 10 if not. The second field stays false here, so a true seen by a test was
                // set by the store.
                const LiveSearches::Count count{isCancelled() ? 3 : 10, false};
                ++test.ended;
                return count;
            }
            if (s.text.startsWith(u"documents")) {
                // The files anywhere in the Documents folder.
                qint64 files = 0;
                QDirIterator it(UserFolders::writableLocation(QStandardPaths::DocumentsLocation), QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    it.next();
                    ++files;
                }
                ++test.ended;
                return {files, false};
            }
            // The text's length makes results easy to predict: "four" gives 4 and "seven!!" gives
            // 7.
            const LiveSearches::Count count{s.text == u"many" ? 6000 : qint64(s.text.size()), false};
            ++test.ended;
            return count;
        }
    };

    UserDefaults* defaults = nullptr;
    LiveSearches::Engine* saved = nullptr;
    // Atomic because the engine counts off the test's thread, while the test reads these numbers
    // and changes the day.
    std::atomic<int> counts = 0;
    std::atomic<int> ended = 0;
    std::atomic<int> day = 1;
    // Starts without permits, so a "slow" count blocks until the test releases one.
    QSemaphore gate;
    Engine engine{*this};
};

} // namespace

TEST(LiveSearchList, AddingFindsTheSameQueryAndKeepsNamesAndIdsUnique) {
    LiveSearchList list;
    EXPECT_EQ(list.add(make("a", "Photos", "photos")), "a");
    EXPECT_EQ(list.add(make("b", "Other", "PHOTOS")), "a"); // same text, case ignored
    EXPECT_EQ(list.items.size(), 1);
    EXPECT_EQ(list.add(make("c", "Photos", "photos", QStringLiteral("/data"))), "c"); // limited to a folder
    EXPECT_EQ(names(list), (QStringList{"Photos", "Photos 2"}));
    // Appended directly, past the checks in add, so the list now holds both "Photos 2" and "photos
    // 2". The next "Photos" therefore gets the number 3.
    list.items.append(make("d", "photos 2", "x"));
    list.add(make("e", "Photos", "y"));
    EXPECT_EQ(list.items.last().name, "Photos 3");

    LiveSearchList capitals({make("a", "N", "t1")});
    capitals.add(make("z", "n", "t2"));
    // Names clash regardless of case, yet the new one keeps its own capitals: "n" beside "N"
    // becomes "n 2".
    EXPECT_EQ(capitals.items.last().name, "n 2");

    // A taken id gives the copy a fresh upper-case UUID.
    const QString fresh = capitals.add(make("a", "Q", "t3"));
    EXPECT_NE(fresh, "a");
    // 32 hex digits and four hyphens, so the UUID is written without braces.
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(fresh, fresh.toUpper());
}

TEST(LiveSearchList, EditingRules) {
    LiveSearchList list({make("a", "A", "one"), make("b", "B", "two"), make("c", "C", "three")});
    list.rename("b", QStringLiteral("  New name \n"));
    EXPECT_EQ(list.items[1].name, "New name");
    // A name that is blank after trimming is ignored and the old one stays.
    list.rename("b", QStringLiteral("   "));
    EXPECT_EQ(list.items[1].name, "New name");
    list.remove("b");
    EXPECT_EQ(list.items.size(), 2);
    // Id and name play no part in the comparison; the text without its case and the folder do.
    EXPECT_TRUE(list.contains(make("x", "y", "THREE")));
    EXPECT_FALSE(list.contains(make("x", "y", "three", QStringLiteral("/f"))));
}

TEST(LiveSearchList, DefaultNamesAndSuggestions) {
    // The ends are trimmed and the first letter is raised, but inner spaces are not fully
    // collapsed: three come out as two.
    EXPECT_EQ(LiveSearch::defaultName(QStringLiteral("  big   files \n")), "Big  files");
    EXPECT_EQ(LiveSearch::defaultName(QStringLiteral("    ")), "Search");
    // The capital of "ß" is two letters, so raising the first letter can make a name longer than
    // its text.
    EXPECT_EQ(LiveSearch::defaultName(QStringLiteral("ßig")), "SSig");
    ASSERT_EQ(LiveSearch::suggestions().size(), 6);
    EXPECT_EQ(LiveSearch::suggestions()[3].text, "this month over 500 mb");
    LiveSearchList list;
    list.add(make("mine", "Whatever", "SCREENSHOTS THIS WEEK"));
    EXPECT_TRUE(list.contains(LiveSearch::suggestions()[0]));
    list.remove("mine");
    EXPECT_FALSE(list.contains(LiveSearch::suggestions()[0]));
}

TEST(LiveSearchList, JsonFormIsAllOrNothing) {
    const LiveSearchList list({make("a", "A", "one"), make("b", "B", "two", QStringLiteral("/f"))});
    const QByteArray data = list.data();
    const QJsonArray array = QJsonDocument::fromJson(data).array();
    // A search without a folder leaves the key out instead of writing null, though reading accepts
    // null too, as checked below.
    EXPECT_FALSE(array[0].toObject().contains("folder"));
    EXPECT_EQ(array[1].toObject().value("folder").toString(), "/f");
    EXPECT_FALSE(data.contains(' '));
    EXPECT_EQ(LiveSearchList::decode(data), list);
    // Unknown keys such as "x" are skipped, so extra fields don't make a list unreadable.
    EXPECT_EQ(LiveSearchList::decode(QByteArray(R"([{"id":"a","name":"A","text":"t","folder":null,"x":1}])")),
              LiveSearchList({make("a", "A", "t")}));
    // In the first case one good entry stands before one without a name: the whole list is
    // refused, not just the bad entry.
    for (const char* bad :
         {R"([{"id":"a","name":"A","text":"t"},{"id":"b","text":"t"}])",
          R"([{"id":"a","name":"A","text":3}])", R"([{"id":"a","name":"A","text":"t","folder":1}])",
          R"({"items":[]})", "not json", ""})
        EXPECT_FALSE(LiveSearchList::decode(QByteArray(bad))) << bad;
}

TEST_F(LiveSearchesStore, SavedListReadsBack) {
    {
        LiveSearches store(*defaults);
        EXPECT_TRUE(store.list.items.isEmpty());
        store.save();
        // An empty list is stored as an empty array, which differs from having no value at all.
        EXPECT_EQ(defaults->storedValue(LiveSearches::key), QJsonValue(QJsonArray()));
        store.list.add(make("a", "A", "one", QStringLiteral("/f")));
        store.save();
    }
    LiveSearches again(*defaults);
    EXPECT_EQ(again.list, LiveSearchList({make("a", "A", "one", QStringLiteral("/f"))}));
}

TEST_F(LiveSearchesStore, UnreadableValueIsSetAsideBeforeItIsReplaced) {
    const QJsonValue garbage = QJsonObject{{"not", "a list"}};
    // An object where an array is expected, so it is valid JSON but no list.
    defaults->setValue(LiveSearches::key, garbage);
    LiveSearches store(*defaults);
    EXPECT_TRUE(store.list.items.isEmpty());
    EXPECT_EQ(defaults->storedValue(LiveSearches::key), garbage); // reading changes nothing
    store.list.add(make("a", "A", "one"));
    store.save();
    EXPECT_TRUE(defaults->storedValue(LiveSearches::key).isArray());
    QByteArray aside;
    // The file's full name isn't known in advance, so it is found by its prefix.
    for (const QByteArray& name : test::namesIn(SupportPaths::supportFolder()))
        if (name.startsWith("LiveSearches.corrupt-"))
            aside = test::readFile(SupportPaths::supportFolder() + '/' + name);
    EXPECT_TRUE(aside.contains("a list"));
}

TEST_F(LiveSearchesStore, CountsArriveAndShowInTheLocale) {
    const QLocale before;
    // The expected "6,000+" needs a locale that groups thousands with a comma.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LiveSearches store(*defaults);
    CountNotices notices(store);
    store.list.add(make("a", "A", "four"));
    store.list.add(make("m", "M", "many"));
    store.list.add(make("n", "N", "nothing"));
    EXPECT_EQ(store.countText("a"), "");
    store.save();
    ASSERT_TRUE(waitFor([&] { return !store.countText("a").isEmpty() && !store.countText("m").isEmpty(); }));
    EXPECT_EQ(store.countText("a"), "4");
    // The engine returned 6000 with a false second field, so the plus comes from how the store
    // words a large count.
    EXPECT_EQ(store.countText("m"), "6,000+");
    EXPECT_EQ(store.countText("n"), "0");
    EXPECT_EQ(store.count("n"), (LiveSearches::Count{0, false}));
    EXPECT_EQ(notices.ids.count("a"), 1);

    // A new name alone counts nothing again; a new text does.
    runFor(50);
    // Read after a pause, so that a count still starting from the first save isn't taken for one
    // caused by the rename.
    const int before1 = counts;
    store.list.rename("a", QStringLiteral("Renamed"));
    store.save();
    runFor(50);
    EXPECT_EQ(counts, before1);
    store.list.items.first().text = QStringLiteral("seven!!");
    store.save();
    ASSERT_TRUE(waitFor([&] { return store.countText("a") == "7"; }));
    // The same count again posts nothing.
    const qsizetype posted = notices.ids.count("a");
    store.recount("a");
    runFor(100);
    EXPECT_EQ(notices.ids.count("a"), posted);
    QLocale::setDefault(before);
}

TEST_F(LiveSearchesStore, OnlyAFolderWalkStopsAtItsTimeLimit) {
    // Shorter than the 20 ms the engine sleeps for "long walk", so the limit has passed by the
    // time it asks whether to stop.
    LiveSearches::setWalkTimeLimitForTesting(5);
    LiveSearches store(*defaults);
    store.list.add(make("f", "F", "long walk", QStringLiteral("/tmp")));
    store.list.add(make("c", "C", "long walk"));
    store.save();
    ASSERT_TRUE(waitFor([&] { return !store.countText("f").isEmpty() && !store.countText("c").isEmpty(); }));
    // Lifted only once both counts are in; the setting belongs to the class, not to this store,
    // and would reach later tests.
    LiveSearches::setWalkTimeLimitForTesting(std::nullopt);
    EXPECT_EQ(store.count("f"), (LiveSearches::Count{3, true}));
    // A count over the whole computer is not cut short.
    EXPECT_EQ(store.count("c"), (LiveSearches::Count{10, false}));
}

// A count over the whole computer follows the disk: a file that comes into
// one of the user's folders is counted at once, one deeper down at the next
// walk.
TEST_F(LiveSearchesStore, AWholeComputerCountFollowsTheDisk) {
    const QString documents = UserFolders::writableLocation(QStandardPaths::DocumentsLocation);
    // The engine counts files only, so these folders add nothing and the first count is 1, for
    // old.txt.
    ASSERT_TRUE(QDir().mkpath(documents + QStringLiteral("/deep/er")));
    const auto write = [&](const QString& relative) {
        QFile file(documents + u'/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    write(QStringLiteral("old.txt"));
    LiveSearches store(*defaults);
    store.list.add(make("d", "D", "documents"));
    store.save();
    ASSERT_TRUE(waitFor([&] { return store.count("d") == LiveSearches::Count{1, false}; }));
    write(QStringLiteral("new.txt"));
    EXPECT_TRUE(waitFor([&] { return store.count("d") == LiveSearches::Count{2, false}; }, 10000))
        << store.countText("d").toStdString();

    // Below the watched folders only a walk finds it: one comes every so often.
    LiveSearches::setComputerRewalkForTesting(100);
    // This store reads the saved list and so begins with "documents" in it. The new search needs
    // another text, as adding the same query would return "d" and leave no "w" to count.
    LiveSearches walking(*defaults);
    walking.list.add(make("w", "W", "documents again"));
    walking.save();
    LiveSearches::setComputerRewalkForTesting(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return walking.count("w") == LiveSearches::Count{2, false}; }));
    write(QStringLiteral("deep/er/hidden.txt"));
    EXPECT_TRUE(waitFor([&] { return walking.count("w") == LiveSearches::Count{3, false}; }, 10000))
        << walking.countText("w").toStdString();
    // These edits touch only the lists in memory, so startCounting is called to have the stores
    // act on them before the folder goes.
    store.list.remove("d");
    walking.list.remove("w");
    store.startCounting();
    walking.startCounting();
    // Removes the Documents folder with everything in it, so the folder has to be the tests' own.
    // The index test below also relies on finding no files there.
    QDir(documents).removeRecursively();
}

// Where the desktop's index runs, its word that what it keeps changed makes
// a whole-computer count walk again.
TEST_F(LiveSearchesStore, AWholeComputerCountWalksAgainWhenTheIndexChanged) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    const QString documents = UserFolders::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents + QStringLiteral("/deep")));
    LiveSearches store(*defaults);
    store.list.add(make("i", "I", "documents by the index"));
    store.save();
    ASSERT_TRUE(waitFor([&] { return store.count("i") == LiveSearches::Count{0, false}; }));
    {
        // The file lies one level down, where watching Documents itself doesn't reveal it. The
        // count goes by directory entries, so an empty file is enough.
        QFile file(documents + QStringLiteral("/deep/indexed.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // What the index's file miner sends once it has taken the new file in.
    QDBusMessage changed = QDBusMessage::createSignal(LiveSearches::trackerPath, LiveSearches::trackerInterface,
                                                      LiveSearches::trackerSignal);
    changed << QStringLiteral("http://tracker.api.gnome.org/ontology/v3/tracker#FileSystem");
    ASSERT_TRUE(bus.send(changed));
    EXPECT_TRUE(waitFor([&] { return store.count("i") == LiveSearches::Count{1, false}; }, 10000))
        << store.countText("i").toStdString();
    store.list.remove("i");
    store.startCounting();
    QDir(documents).removeRecursively();
}

TEST_F(LiveSearchesStore, WakingFromSleepBringsTheCountsUpToDate) {
    // The shared store outlives this test, which is why both searches are removed from it further
    // down.
    LiveSearches& store = LiveSearches::shared();
    store.list.add(make("d", "D", "dated"));
    store.list.add(make("s", "S", "steady"));
    store.save();
    ASSERT_TRUE(waitFor([&] { return counts == 2 && ended == 2; }));
    // Going to sleep changes nothing; after the wake the search whose query
    // reads differently now counts again, the other doesn't.
    day = 2;
    SystemWake::shared().prepareForSleep(true);
    runFor(50);
    // The day has already changed here, so a count started by the sleep signal itself would show
    // up as 3.
    EXPECT_EQ(counts, 2);
    SystemWake::shared().prepareForSleep(false);
    ASSERT_TRUE(waitFor([&] { return counts == 3 && ended == 3; }));
    runFor(50);
    EXPECT_EQ(counts, 3);
    store.remove("d");
    store.remove("s");

    // The free space read before the sleep is read again.
    DiskSpace& space = DiskSpace::shared();
    // A planted figure that the real free space will hardly equal, so its disappearance shows that
    // a new reading arrived.
    space.record(QUrl::fromLocalFile(QStringLiteral("/")), 1234);
    const int reads = space.readsStarted();
    SystemWake::shared().prepareForSleep(false);
    // Checked without waiting: the read has to start within the wake call itself, while its result
    // may come later.
    EXPECT_GT(space.readsStarted(), reads);
    ASSERT_TRUE(waitFor([&] { return space.last(QUrl::fromLocalFile(QStringLiteral("/"))) != 1234; }));
}

TEST_F(LiveSearchesStore, ADeletedSearchTakesNoLateCount) {
    LiveSearches store(*defaults);
    CountNotices notices(store);
    store.list.add(make("s", "S", "slow"));
    store.save();
    // One count entered means it is now held at the gate, so the removal happens while it is
    // running.
    ASSERT_TRUE(waitFor([&] { return counts == 1; }));
    store.remove("s");
    // Lets the held count finish with 4, the length of "slow", for a search that is gone. TearDown
    // also needs this release, as it waits for every count to end.
    gate.release();
    runFor(200);
    EXPECT_FALSE(notices.ids.contains("s"));
    EXPECT_EQ(store.countText("s"), "");
}
