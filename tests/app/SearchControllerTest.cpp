#include "Browser/PaneSearch/SearchController.h"

#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;
using Scope = SearchController::Scope;

namespace {

// Splits the path into parent folder and name, which the item's path() puts together again for the
// comparisons. The name goes through QString, so use this only for paths in valid UTF-8.
FileItem fileAt(const QByteArray& path) {
    return FileItem(1, FileUrl::fromPath(FileUrl::parentPath(path), true),
                    QString::fromUtf8(FileUrl::lastPathComponent(path)), FileItem::Kind::file, 1, 1, Date(),
                    Date(), std::nullopt, 0, std::nullopt);
}

// Every delivery a controller makes, as sorted paths.
struct Deliveries {
    struct One {
        QStringList paths;
        bool finished = false;
    };
    QList<One> all;
    // The driver holds one callback, so attaching a second Deliveries takes over from the first.
    // The callback points at this object, which must stay where it is while deliveries can come.
    void attach(SearchDriver& driver) {
        driver.onResults = [this](const QList<FileItem>& items, bool finished) {
            One one;
            for (const FileItem& item : items)
                one.paths.append(QString::fromUtf8(item.path()));
            // Sorted so that the expected lists don't depend on the order in which files were
            // found.
            one.paths.sort();
            one.finished = finished;
            all.append(one);
        };
    }
    bool finished() const { return !all.isEmpty() && all.last().finished; }
};

// Sources whose walk hands over what a table says for each root.
struct FakeSources {
    // Guards the tables and notes below while the sources run on other threads. The tests fill the
    // tables before starting a search and read the notes after its finishing delivery, so they do
    // without it.
    std::mutex lock;
    QHash<QString, QList<QByteArray>> byRoot; // root path → found paths
    QList<QString> walkedRoots;
    QList<qsizetype> limits;
    int catalogCalls = 0;
    QList<std::pair<DriveCatalog::Drive, DriveCatalog::Entry>> catalog;
    QSet<QString> connected;
    QList<QUrl> computerRoots;
    QHash<QString, QStringList> tags; // path → tag names

    // The functions returned point back at this object, so it has to outlive the controller. The
    // tests declare it first for that reason.
    SearchController::Sources make() {
        SearchController::Sources s;
        // A fixed time keeps the outcome independent of the day the tests run.
        s.now = [] { return Date::fromUnix(1.7e9); };
        s.calendar = [] { return SearchCalendar(); };
        s.walk = [this](const SearchQuery&, const QUrl& root, bool includeHidden, qsizetype limit,
                        const std::function<bool()>& isCancelled, const SearchController::Found& found) {
            EXPECT_FALSE(includeHidden);
            QList<QByteArray> paths;
            {
                // The lock is let go before found is called. If found asked another source in
                // turn, such as tagNames, that source would wait forever for a lock its own thread
                // held.
                std::lock_guard guard(lock);
                walkedRoots.append(QString::fromUtf8(FileUrl::path(root)));
                limits.append(limit);
                paths = byRoot.value(QString::fromUtf8(FileUrl::path(root)));
            }
            // A root that isn't in the table is still noted as walked, but hands over nothing.
            if (isCancelled() || paths.isEmpty()) return;
            QList<FileItem> batch;
            for (const QByteArray& path : paths)
                batch.append(fileAt(path));
            found(batch);
        };
        s.catalog = [this](const SearchQuery&, qsizetype limit) {
            EXPECT_EQ(limit, SearchController::catalogLimit);
            std::lock_guard guard(lock);
            ++catalogCalls;
            return catalog;
        };
        s.isConnected = [this](const DriveCatalog::Drive& drive) {
            std::lock_guard guard(lock);
            return connected.contains(drive.id);
        };
        s.computerRoots = [this] {
            std::lock_guard guard(lock);
            return computerRoots;
        };
        s.tagNames = [this](const FileItem& item) {
            std::lock_guard guard(lock);
            return tags.value(QString::fromUtf8(item.path()));
        };
        return s;
    }
};

DriveCatalog::Drive drive(const char* id, const QByteArray& mountPath) {
    DriveCatalog::Drive d;
    d.id = QString::fromUtf8(id);
    d.name = d.id;
    d.mountPath = mountPath;
    return d;
}

} // namespace

TEST(SearchController, ComputerScopeMergesWalksAndAbsentDrivesByPath) {
    FakeSources fake;
    fake.computerRoots = {FileUrl::fromPath("/home/u", true), FileUrl::fromPath("/media/u/Stick", true)};
    fake.byRoot["/home/u"] = {"/home/u/a.txt", "/home/u/b.txt"};
    fake.byRoot["/media/u/Stick"] = {"/media/u/Stick/c.txt"};
    const DriveCatalog::Drive away = drive("AWAY", "/media/u/Away");
    const DriveCatalog::Drive here = drive("HERE", "/media/u/Stick");
    // A drive last seen where the home folder is now: its entry and the walked file are one item.
    const DriveCatalog::Drive old = drive("OLD", "/home/u");
    // The entries of HERE are dropped because that drive is connected and its walk decides: c.txt
    // comes from the walk, and e.txt, which only the catalog knows, must not appear. AWAY isn't
    // connected, so its entry is shown under its last mount path, as /media/u/Away/x/d.txt.
    fake.catalog = {{away, {"x/d.txt", 1, 0, false}},
                    {here, {"c.txt", 1, 0, false}},
                    {here, {"e.txt", 1, 0, false}},
                    {old, {"a.txt", 1, 0, false}}};
    fake.connected = {"HERE"};

    SearchController controller(fake.make());
    Deliveries got;
    got.attach(controller);
    controller.start(QStringLiteral("txt"), Scope::mac, FileUrl::fromPath("/somewhere", true));
    ASSERT_TRUE(waitFor([&] { return got.finished(); }));
    EXPECT_EQ(got.all.last().paths, (QStringList{"/home/u/a.txt", "/home/u/b.txt", "/media/u/Away/x/d.txt",
                                                 "/media/u/Stick/c.txt"}));
    // The roots are walked one after the other, in the order given. The first hands over two
    // files, which is why the second is allowed two fewer than walkLimit.
    EXPECT_EQ(fake.walkedRoots, (QStringList{"/home/u", "/media/u/Stick"}));
    // The limit is shared by the roots.
    EXPECT_EQ(fake.limits, (QList<qsizetype>{SearchController::walkLimit, SearchController::walkLimit - 2}));
    for (qsizetype i = 0; i + 1 < got.all.size(); ++i)
        EXPECT_FALSE(got.all[i].finished) << i;
    // Gives a late delivery time to come in before the last one is looked at again.
    runFor(50);
    EXPECT_EQ(got.all.last().paths.size(), 4); // nothing after the finishing delivery changes it
}

TEST(SearchController, FolderScopesWalkTheFolderOnly) {
    for (Scope scope : {Scope::filter, Scope::folder, Scope::ask}) {
        FakeSources fake;
        fake.byRoot["/data/f"] = {"/data/f/one"};
        // An entry that would match the query, so a folder search that did ask the catalog could
        // show it.
        fake.catalog = {{drive("AWAY", "/media/Away"), {"one", 1, 0, false}}};
        SearchController controller(fake.make());
        Deliveries got;
        got.attach(controller);
        controller.start(QStringLiteral("one"), scope, FileUrl::fromPath("/data/f", true));
        ASSERT_TRUE(waitFor([&] { return got.finished(); }));
        EXPECT_EQ(got.all.last().paths, QStringList{"/data/f/one"});
        EXPECT_EQ(fake.walkedRoots, QStringList{"/data/f"});
        EXPECT_EQ(fake.catalogCalls, 0);
    }
}

TEST(SearchController, ALaterStartOrAStopDropsWhatTheEarlierSearchStillSends) {
    for (bool stopInstead : {false, true}) {
        // entered tells the test that the first walk has begun, and release keeps that walk
        // waiting until the test has stopped or replaced its search.
        QSemaphore entered, release;
        std::atomic<bool> firstEnded = false;
        SearchController::Sources sources;
        sources.now = [] { return Date::fromUnix(1.7e9); };
        sources.calendar = [] { return SearchCalendar(); };
        // The first walk never looks at the cancel function and hands over its file regardless, so
        // dropping it is left to the controller.
        sources.walk = [&](const SearchQuery& query, const QUrl& root, bool, qsizetype,
                           const std::function<bool()>&, const SearchController::Found& found) {
            if (query.words.contains(u"first")) {
                entered.release();
                release.acquire();
                found({fileAt(FileUrl::path(root) + "/first")});
                firstEnded = true;
                return;
            }
            found({fileAt(FileUrl::path(root) + "/second")});
        };
        SearchController controller(sources);
        Deliveries got;
        got.attach(controller);
        controller.start(QStringLiteral("first"), Scope::folder, FileUrl::fromPath("/f", true));
        entered.acquire(); // the first walk is under way
        if (stopInstead)
            controller.stop();
        else
            controller.start(QStringLiteral("second"), Scope::folder, FileUrl::fromPath("/f", true));
        release.release();
        // Waits until the old walk has handed over its file. Checking sooner could pass simply
        // because there was nothing to drop yet.
        ASSERT_TRUE(waitFor([&] { return firstEnded.load(); }));
        runFor(100);
        // A stopped search sends nothing at all, not even an empty finishing delivery.
        if (stopInstead) {
            EXPECT_TRUE(got.all.isEmpty());
        } else {
            ASSERT_TRUE(got.finished());
            for (const auto& one : got.all)
                EXPECT_FALSE(one.paths.contains(u"/f/first"));
            EXPECT_EQ(got.all.last().paths, QStringList{"/f/second"});
        }
    }
}

TEST(SearchController, NoDeliveryAfterTheControllerIsGone) {
    QSemaphore entered, release;
    std::atomic<bool> ended = false;
    SearchController::Sources sources;
    sources.now = [] { return Date::fromUnix(1.7e9); };
    sources.calendar = [] { return SearchCalendar(); };
    sources.walk = [&](const SearchQuery&, const QUrl&, bool, qsizetype,
                       const std::function<bool()>& isCancelled, const SearchController::Found& found) {
        entered.release();
        release.acquire();
        // Destroying the controller has to cancel the walk that is still under way.
        EXPECT_TRUE(isCancelled());
        found({fileAt("/f/x")});
        ended = true;
    };
    int calls = 0;
    {
        SearchController controller(sources);
        controller.onResults = [&calls](const QList<FileItem>&, bool) { ++calls; };
        controller.start(QStringLiteral("x"), Scope::folder, FileUrl::fromPath("/f", true));
        entered.acquire(); // the walk is under way
    }
    // Comes after the block, so the walk goes on only once the controller is gone. A destructor
    // that waited for its walk would hang here, since nothing would release it.
    release.release();
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    runFor(50);
    EXPECT_EQ(calls, 0);
}

TEST(SearchController, RawQueriesRunOnlyAsTagSearches) {
    struct Case {
        const char* raw;
        std::optional<QString> tag;
    };
    // A backslash in the quoted tag protects the quote or backslash after it, so the second case
    // yields a "b" \c. A bare quote inside the tag, or a different attribute, makes the query no
    // tag search.
    for (const Case& c :
         {Case{R"(kMDItemUserTags == "Red")", QStringLiteral("Red")},
          Case{R"(kMDItemUserTags == "a \"b\" \\c")", QStringLiteral("a \"b\" \\c")},
          Case{R"(kMDItemUserTags == "")", std::nullopt}, Case{R"(kMDItemUserTags == "a"b")", std::nullopt},
          Case{R"(kMDItemFSName == "Red")", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(SearchController::tagOfRawQuery(QString::fromUtf8(c.raw)), c.tag) << c.raw;

    FakeSources fake;
    fake.computerRoots = {FileUrl::fromPath("/home/u", true)};
    fake.byRoot["/home/u"] = {"/home/u/a", "/home/u/b"};
    fake.byRoot["/data"] = {"/data/c"};
    fake.tags["/home/u/b"] = {"Red", "Blue"};
    fake.tags["/data/c"] = {"Red"};
    // Tag names are compared with their case, so "red" doesn't answer a search for "Red" and this
    // file stays out.
    fake.tags["/home/u/a"] = {"red"};
    SearchController controller(fake.make());
    Deliveries got;
    got.attach(controller);
    // The two scopes add up: computerScope stands for the computer's roots, here /home/u, and the
    // other is a folder path used as it is.
    controller.startRaw(QStringLiteral(R"(kMDItemUserTags == "Red")"),
                        {FolderSession::computerScope, "/data"});
    ASSERT_TRUE(waitFor([&] { return got.finished(); }));
    EXPECT_EQ(got.all.last().paths, (QStringList{"/data/c", "/home/u/b"}));

    Deliveries none;
    none.attach(controller);
    controller.startRaw(QStringLiteral("kMDItemContentType == 'public.image'"),
                        {FolderSession::computerScope});
    ASSERT_TRUE(waitFor([&] { return none.finished(); }));
    // A raw query that can't be run still gets one finished, empty delivery, so whoever waits for
    // the end isn't left waiting.
    EXPECT_EQ(none.all.size(), 1);
    EXPECT_TRUE(none.all.last().paths.isEmpty());
}

TEST(SearchController, WalksARealFolderLeavingHiddenItemsOut) {
    test::TempDir tree;
    tree.writeFile("report.pdf", "x");
    tree.writeFile("sub/old report.txt", "x");
    // The file's own name isn't hidden. It is left out because of the folder it lies in.
    tree.writeFile(".hidden/report.doc", "x");
    tree.writeFile("notes.txt", "x");
    SearchController::Sources sources = SearchController::standardSources();
    // Without a catalog source the result can't depend on drives this machine has seen.
    sources.catalog = {};
    SearchController controller(sources);
    EXPECT_TRUE(controller.asksForNothing(QStringLiteral("  ")));
    EXPECT_FALSE(controller.asksForNothing(QStringLiteral("report")));
    Deliveries got;
    got.attach(controller);
    controller.start(QStringLiteral("report"), Scope::folder, tree.url({}, true));
    ASSERT_TRUE(waitFor([&] { return got.finished(); }));
    EXPECT_EQ(got.all.last().paths, (QStringList{QString::fromUtf8(tree.path("report.pdf")),
                                                 QString::fromUtf8(tree.path("sub/old report.txt"))}));
}

// Names that differ only in bytes that aren't UTF-8 are two results.
TEST(SearchController, ARealWalkKeepsNamesThatArentUTF8Apart) {
    test::TempDir tree;
    // The space ends the hex escape. A letter from a to f or a digit right after it would be read
    // as part of the number.
    tree.writeFile("caf\xE9 report.txt", "x");
    tree.writeFile("caf\xE8 report.txt", "x");
    SearchController::Sources sources = SearchController::standardSources();
    sources.catalog = {};
    SearchController controller(sources);
    // Raw bytes rather than Deliveries: turned into QString, both odd bytes become the same
    // replacement character and the two names would look alike.
    QList<QByteArray> found;
    bool finished = false;
    controller.onResults = [&](const QList<FileItem>& items, bool last) {
        found.clear();
        for (const FileItem& item : items)
            found.append(item.path());
        finished = last;
    };
    controller.start(QStringLiteral("report"), Scope::folder, tree.url({}, true));
    ASSERT_TRUE(waitFor([&] { return finished; }));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<QByteArray>{tree.path("caf\xE8 report.txt"), tree.path("caf\xE9 report.txt")}));
}

TEST(SearchController, ARealWalkFindsWordsInsideTextFiles) {
    test::TempDir tree;
    tree.writeFile("Trips/plan.md", "Ferry to Zanzibar");
    tree.writeFile("src/trip.cpp", "// zanzibar\n");
    // Holds the word too, but isn't searched as text because it's named as a picture. No file name
    // here contains the word, so the two expected files can match only by their contents, whatever
    // the case.
    tree.writeFile("photo.jpg", "zanzibar");
    tree.writeFile("notes.txt", "nothing");
    SearchController::Sources sources = SearchController::standardSources();
    sources.catalog = {};
    SearchController controller(sources);
    Deliveries got;
    got.attach(controller);
    controller.start(QStringLiteral("zanzibar"), Scope::folder, tree.url({}, true));
    ASSERT_TRUE(waitFor([&] { return got.finished(); }));
    EXPECT_EQ(got.all.last().paths, (QStringList{QString::fromUtf8(tree.path("Trips/plan.md")),
                                                 QString::fromUtf8(tree.path("src/trip.cpp"))}));
}

