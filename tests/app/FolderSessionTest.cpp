#include "Browser/Session/FolderSession.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSessionWork.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderPins.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FolderSessionTestSupport.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Reason = FolderSession::ChangeReason;

namespace {

// A search driver the test feeds by hand.
struct FakeSearch : SearchDriver {
    // Only notes the request and yields nothing by itself. A test delivers results by calling
    // onResults, so it decides when a batch arrives and whether it is the last.
    void start(const QString& text, Scope scope, const QUrl& folder) override {
        started.append(text);
        lastScope = scope;
        lastFolder = folder;
        running = true;
    }
    // Shares the started list with start(), so started.last() is the newest query of either form.
    // lastScope and lastFolder keep what the last plain search left there.
    void startRaw(const QString& raw, const QStringList& scopes) override {
        started.append(raw);
        rawScopes = scopes;
        running = true;
    }
    void stop() override { running = false; }
    QStringList started;
    Scope lastScope = Scope::filter;
    QUrl lastFolder;
    QStringList rawScopes;
    // Set by both ways of starting and cleared by stop(), so a false value after a search shows
    // that the session stopped its driver.
    bool running = false;
};

// Builds an item in memory; the folder /found need not exist on disk. The caller picks the id, so
// items of one batch can be told apart.
FileItem fileNamed(const QString& name, uint64_t id) {
    return FileItem(id, FileUrl::fromPath("/found", true), name, FileItem::Kind::file, 1, 1, Date(), Date(),
                    std::nullopt, 0, std::nullopt);
}

} // namespace

// Both history lists keep the nearest step at their end: back().last() is where goBack() would
// land.
TEST(FolderSession, NavigationKeepsAHistoryOfAtMostAHundredPlaces) {
    test::TempDir dir;
    dir.makeFolder("a");
    dir.makeFolder("b");
    Recorder r(dir.url("a", true));
    const QUrl a = r.session.url(), b = dir.url("b", true);

    // Going to the current place relists it as a navigation and adds no history.
    r.session.goTo(a);
    // The reason is recorded when the listing lands, so reasons.last() below would have nothing to
    // read without this wait.
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.session.back().isEmpty());
    EXPECT_EQ(r.reasons.last(), Reason::navigated);

    // From here on there is no waiting between steps: the address and the history change inside
    // the call, before any listing lands.
    r.session.goTo(b);
    EXPECT_EQ(r.session.back(), QList<QUrl>{a});
    r.session.goBack();
    EXPECT_EQ(r.session.url(), a);
    EXPECT_EQ(r.session.forward(), QList<QUrl>{b});
    r.session.goTo(dir.url("a/../b", true)); // standardised: the same as b
    EXPECT_EQ(r.session.url(), b);
    // A fresh navigation drops the forward list even when it leads to the very place that list
    // held.
    EXPECT_TRUE(r.session.forward().isEmpty());

    // 101 more distinct places: the oldest entries drop out.
    for (int i = 0; i < 101; ++i)
        r.session.goTo(FileUrl::fromPath("/nowhere/" + QByteArray::number(i), true));
    // Before the loop the back list is {a} and the session is at b. The 101 steps push b and then
    // /nowhere/0 to /nowhere/99, which makes 102 entries, so a and b fall out and exactly 100
    // remain. The current place, /nowhere/100, is not in the list.
    EXPECT_EQ(r.session.back().size(), FolderSession::historyLimit);
    EXPECT_EQ(r.session.back().last(), FileUrl::fromPath("/nowhere/99", true));
    EXPECT_EQ(r.session.back().first(), FileUrl::fromPath("/nowhere/0", true));

    // Stepping with an empty list does nothing.
    FolderSession fresh(a);
    // A session that only exists has listed nothing yet, so isLoading() would turn true below if
    // either step started a listing.
    fresh.goBack();
    fresh.goForward();
    EXPECT_EQ(fresh.url(), a);
    EXPECT_FALSE(fresh.isLoading());
}

// Two listings are started back to back and the first must be dropped, whichever finishes first.
TEST(FolderSession, OnlyTheNewestListingIsShown) {
    test::TempDir dir;
    dir.writeFile("one/first.txt");
    dir.writeFile("two/second.txt");
    Recorder r(dir.url("one", true));
    r.session.goTo(dir.url("one", true));
    r.session.goTo(dir.url("two", true));
    EXPECT_TRUE(r.session.isLoading());
    ASSERT_TRUE(r.settle());
    // Loading ends when the second listing lands. The extra wait gives the first one time to
    // arrive late, which would show up as a wrong name, a second reason or a higher version.
    runFor(50);
    EXPECT_EQ(names(r.session), QStringList{"second.txt"});
    EXPECT_EQ(r.reasons, QList<Reason>{Reason::navigated});
    // The version counts contents the session took over, so a dropped listing leaves no trace in
    // it.
    EXPECT_EQ(r.session.contentsVersion(), 1);
}

// A failed listing still ends like any other: loading stops and a navigation is reported, so
// whoever follows the session needs no separate path for errors.
TEST(FolderSession, AFolderThatCannotBeListedGivesAnEmptyAcceptedListingWithItsError) {
    test::TempDir dir;
    dir.writeFile("plain.txt", "x");
    // The folder gets a file before its mode is set to 0, as nothing could be created in it
    // afterwards by an ordinary user. The last line of the test gives the mode back so that the
    // contents can be removed again.
    dir.writeFile("locked/inside.txt");
    ::chmod(dir.path("locked").constData(), 0);
    struct Case {
        const char* what;
        QByteArray path;
        // Serves twice: it skips the case for root, and it is the expected answer of
        // isPermissionDenied(), since only the unreadable folder fails for want of permission.
        bool needsNonRoot;
    };
    const Case cases[] = {
        {"missing", "gone", false}, {"a file", "plain.txt", false}, {"unreadable", "locked", true}};
    for (const Case& c : cases) {
        // Root may read a folder whatever its mode, so this case would list without an error.
        if (c.needsNonRoot && test::runningAsRoot()) continue;
        SCOPED_TRACE(c.what);
        Recorder r(dir.url(c.path, true));
        r.session.reload(Reason::navigated);
        ASSERT_TRUE(r.settle());
        ASSERT_TRUE(r.session.error().has_value());
        EXPECT_TRUE(r.session.contents().all().isEmpty());
        EXPECT_EQ(r.reasons, QList<Reason>{Reason::navigated});
        EXPECT_EQ(r.session.error()->isPermissionDenied(), c.needsNonRoot);
    }
    ::chmod(dir.path("locked").constData(), 0755);
}

TEST(FolderSession, ReSortingAppliesOnlyTheNewestOrderAndFollowsALaterListing) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "1");
    dir.writeFile("f/b.txt", "22");
    Recorder r(dir.url("f", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    // Drops the navigation's report, so that the wait below ends on the sort's report and not at
    // once.
    r.reasons.clear();

    FileSortOrder descending{SortKey::name, false, true};
    // The sizes are 1 and 2 bytes, so this order would show a.txt first while the descending names
    // show b.txt first. The rows therefore tell which of the two sorts won.
    r.session.setOrder({SortKey::size, true, true});
    r.session.setOrder(descending);
    ASSERT_TRUE(waitFor([&] { return !r.reasons.isEmpty(); }));
    // Leaves time for the superseded sort to land; it must neither add a second report nor turn
    // the rows round.
    runFor(50);
    EXPECT_EQ(r.reasons, QList<Reason>{Reason::reordered});
    EXPECT_EQ(names(r.session), (QStringList{"b.txt", "a.txt"}));

    // A sort asked for while the watcher relists the folder is not undone
    // by that listing, whichever lands first.
    dir.writeFile("f/c.txt");
    // Called right after the file is written and without waiting, so the sort and the watcher's
    // report overlap. Both must hold in the end: three names, in ascending order.
    r.session.setOrder({SortKey::name, true, true});
    ASSERT_TRUE(waitFor([&] { return names(r.session).size() == 3; }));
    runFor(100);
    EXPECT_EQ(names(r.session), (QStringList{"a.txt", "b.txt", "c.txt"}));

    // A sort asked for right after a relist lands on the new listing.
    r.reasons.clear();
    r.session.reload(Reason::refreshed);
    r.session.setOrder(descending);
    ASSERT_TRUE(waitFor([&] { return r.reasons.size() == 2; }));
    // The order of the reports matters as well as their number: the listing lands first under the
    // old order, then the sort is applied to what it brought, c.txt included.
    EXPECT_EQ(r.reasons, (QList<Reason>{Reason::refreshed, Reason::reordered}));
    EXPECT_EQ(names(r.session), (QStringList{"c.txt", "b.txt", "a.txt"}));
}

TEST(FolderSession, ANavigationClearsTheFilterAndARefreshKeepsIt) {
    test::TempDir dir;
    dir.writeFile("f/apple.txt");
    dir.writeFile("f/pear.txt");
    Recorder r(dir.url("f", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    r.session.setFilter(QStringLiteral("app"));
    // There is no wait here: the filter works on the items already held, so the change is reported
    // before setFilter() returns.
    EXPECT_EQ(r.reasons.last(), Reason::reordered);
    EXPECT_EQ(names(r.session), QStringList{"apple.txt"});
    r.session.reload(Reason::refreshed);
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(names(r.session), QStringList{"apple.txt"});
    // The address stays the same, yet goTo() counts as a navigation, and that is what clears the
    // filter. The reload above, with the reason refreshed, kept it.
    r.session.goTo(r.session.url());
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(names(r.session), (QStringList{"apple.txt", "pear.txt"}));

    // Hidden items come and go without a relisting.
    dir.writeFile("f/.secret");
    // This listing reads .secret into the contents while it is still not shown. That is why the
    // switch below can reveal it without reading the disk again.
    r.session.reload(Reason::refreshed);
    ASSERT_TRUE(r.settle());
    const int version = r.session.contentsVersion();
    r.session.setShowHidden(true);
    EXPECT_TRUE(names(r.session).contains(".secret"));
    // Showing other rows counts as new contents even though nothing was listed, so the version
    // rises by exactly one.
    EXPECT_EQ(r.session.contentsVersion(), version + 1);
    EXPECT_FALSE(r.session.isLoading());
}

TEST(FolderSession, TheWatcherRelistsTheFolderAfterAChange) {
    test::TempDir dir;
    dir.writeFile("w/old.txt");
    Recorder r(dir.url("w", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    // Lets reports left over from creating the folder pass before the list of reasons is cleared.
    runFor(50);
    r.reasons.clear();
    dir.writeFile("w/new.txt");
    // Nothing in the test asks for a relisting after the file is written, so new.txt can only show
    // up through the watcher.
    ASSERT_TRUE(waitFor([&] { return names(r.session).contains("new.txt"); }));
    EXPECT_EQ(r.reasons.last(), Reason::refreshed);
}

TEST(FolderSession, ALargeFolderShowsItsFirstEntriesBeforeTheRest) {
    test::TempDir dir;
    // Long names, so that the folder's entries take more than one bulk read.
    const QByteArray stem(70, 'n');
    // Each name is 71 to 74 bytes long, which makes about 295,000 bytes of names in total.
    for (int i = 0; i < 4000; ++i)
        dir.writeFile("big/" + stem + QByteArray::number(i));
    // The batch size belongs to the class and not to one session, so the old value is kept and
    // restored below for the tests that follow.
    const qsizetype saved = FolderSession::firstBatchSize;
    FolderSession::firstBatchSize = 16;
    Recorder r(dir.url("big", true));
    QList<std::pair<qsizetype, bool>> seen; // items and loading, per change
    // This takes the place of the Recorder's own handler, so it must go on filling r.reasons
    // itself. The sizes are taken inside the callback because the first, partial state is gone by
    // the time settle() returns.
    r.session.onChange = [&](Reason reason) {
        r.reasons.append(reason);
        seen.append({r.session.contents().visible().size(), r.session.isLoading()});
    };
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    FolderSession::firstBatchSize = saved;
    ASSERT_EQ(r.reasons, (QList<Reason>{Reason::navigated, Reason::refreshed}));
    // How many entries the first report holds depends on how much one read returns, so only its
    // limits are checked: at least the 16 asked for, and fewer than all 4000.
    EXPECT_GE(seen[0].first, 16);
    EXPECT_LT(seen[0].first, 4000);
    // The session must still count as loading when it reports the first entries; otherwise
    // settle() would return before the rest had landed.
    EXPECT_TRUE(seen[0].second);
    EXPECT_EQ(seen[1], std::make_pair(qsizetype(4000), false));
}

// While the rest of a large folder is read, the pane says that more is coming.
TEST(FolderSession, APaneShowingTheFirstEntriesOfAFolderSaysTheRestIsLoading) {
    test::TempDir dir;
    const QByteArray stem(70, 'n');
    for (int i = 0; i < 4000; ++i)
        dir.writeFile("big/" + stem + QByteArray::number(i));
    const qsizetype saved = FolderSession::firstBatchSize;
    FolderSession::firstBatchSize = 16;
    // The second bulk read of the folder waits until the test lets it go.
    std::mutex lock;
    std::condition_variable letGo;
    bool held = true;
    // Atomic because the lister may call the hook away from the test's thread.
    std::atomic<int> examined{0};
    // Used as a gate and not to cause an error: it returns 0 for each entry, and the full 4000
    // items still arrive. The first 3500 calls pass at once, and a later one blocks until
    // release() is called, which holds the listing half done for as long as the checks need.
    DirectoryLister::setStatusFault([&](const char*) {
        if (++examined > 3500) {
            std::unique_lock guard(lock);
            letGo.wait(guard, [&] { return !held; });
        }
        return 0;
    });
    const auto release = [&] {
        {
            // The flag changes under the same mutex the waiting side holds while it tests it.
            // Without that, a waiter could read the old value, miss the notification and sleep on.
            const std::lock_guard guard(lock);
            held = false;
        }
        letGo.notify_all();
    };
    {
        FolderViewController pane(dir.url("big", true));
        // The checks in this block are EXPECT and not ASSERT on purpose to be safe to pass
        // through: an early return would leave the gate closed and the hook in place while the
        // locals it refers to go away.
        const bool partial = waitFor([&] { return !pane.session().contents().visible().isEmpty(); });
        EXPECT_TRUE(partial);
        EXPECT_TRUE(pane.session().isLoading());
        EXPECT_TRUE(pane.statusText().startsWith(QStringLiteral("Loading\u2026 "))) << pane.statusText().toStdString();
        // Must come before the wait below, which could not end while the gate is closed.
        release();
        EXPECT_TRUE(waitFor([&] { return !pane.session().isLoading(); }));
        EXPECT_EQ(pane.session().contents().visible().size(), 4000);
        EXPECT_FALSE(pane.statusText().contains(QStringLiteral("Loading"))) << pane.statusText().toStdString();
    }
    release();
    // The hook holds references to this test's locals, so it has to be taken out before they go
    // out of scope.
    DirectoryLister::setStatusFault({});
    FolderSession::firstBatchSize = saved;
}

TEST(FolderSession, ALargeFolderKeepsEveryItemAndItsOrderWhenItsItemsAreArrangedAsShown) {
    // Large listings come with their items placed in the order shown: hidden
    // entries, folders first and natural name order must come through whole.
    test::TempDir dir;
    int hidden = 0, folders = 0, files = 0;
    // Of the 10200 numbers, 106 are multiples of 97 and become folders. Of the 330 multiples of
    // 31, four are multiples of 97 too and already taken, so 326 become hidden files; the other
    // 9768 become plain files.
    for (int i = 0; i < 10200; ++i) {
        if (i % 97 == 0) {
            dir.makeFolder("big/Folder " + QByteArray::number(i));
            ++folders;
        } else if (i % 31 == 0) {
            dir.writeFile("big/.hidden-" + QByteArray::number(i));
            ++hidden;
        } else {
            // Case, separator and extension vary with the number, as in "item 1.txt", "Item_2.txt"
            // and "item 3.jpg", so a plain comparison of bytes would not give the expected order.
            dir.writeFile("big/" + QByteArray(i % 2 ? "item " : "Item_") + QByteArray::number(i) +
                          (i % 3 ? ".txt" : ".jpg"));
            ++files;
        }
    }
    Recorder r(dir.url("big", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    const FolderContents& contents = r.session.contents();
    ASSERT_EQ(contents.all().size(), hidden + folders + files);
    // The rows a value built from the same items in any order shows.
    QList<FileItem> reversed(contents.all().crbegin(), contents.all().crend());
    // Built from the same items turned round and under the session's own settings. If both show
    // the same rows, neither lost an item nor let the order of its input leak into the result.
    const FolderContents expected(reversed, contents.order(), contents.showHidden(), contents.filter());
    // Hidden entries are counted in all() but take no row, so 9874 of the 10200 items are shown.
    EXPECT_EQ(names(r.session).size(), folders + files);
    QStringList wanted;
    for (const FileItem& item : expected.visible())
        wanted.append(item.name);
    EXPECT_EQ(names(r.session), wanted);
    // Rows read their items front to back.
    const QList<int32_t>& order = contents.visible().order;
    // The row order holds positions in all(). Rising positions mean that the items are stored as
    // they are shown, with the hidden ones merely skipped.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Still followed by the watcher's names after the arrangement.
    dir.writeFile("big/Item_0.aaa");
    // The name is new, as number 0 became a folder, so the total grows by exactly one.
    ASSERT_TRUE(waitFor([&] { return r.session.contents().all().size() == hidden + folders + files + 1; }));
    const FolderContents& now = r.session.contents();
    // Rebuilt from scratch because the comparison must not depend on where the update put the new
    // item in all().
    const FolderContents rebuilt(QList<FileItem>(now.all().crbegin(), now.all().crend()), now.order(),
                                 now.showHidden(), now.filter());
    wanted.clear();
    for (const FileItem& item : rebuilt.visible())
        wanted.append(item.name);
    EXPECT_TRUE(wanted.contains(QStringLiteral("Item_0.aaa")));
    EXPECT_EQ(names(r.session), wanted);
}

TEST(FolderSession, ANewListingNamesTheKindsOfTheRowsAListMeasures) {
    // A list view measures its columns over its first rows on the main
    // thread: the worker that builds the contents names their kinds first,
    // and only theirs (a large folder's others wait until they are shown).
    FolderSessionWork::ContentsSettings settings;
    settings.pinned = QSet<QString>();
    QSet<QString> named;
    settings.kindText = [&](const FileItem& item) {
        named.insert(item.name);
        return QStringLiteral("Kind");
    };
    QList<FileItem> items;
    // Runs from 1499 down to 0, so the items are given in the reverse of the order shown. Naming
    // the first items given, instead of the first rows, would then collect the wrong names. The
    // padding to four digits makes "file 0007" sort by number in any name order.
    for (int i = 1500; i-- > 0;)
        items.append(fileNamed(QStringLiteral("file %1").arg(i, 4, 10, QLatin1Char('0')), uint64_t(i) + 1));
    const FolderContents contents = settings.make(items, FileUrl::fromPath("/found", true));
    QSet<QString> measured;
    // Relies on there being more items than namedKindRows; otherwise the loop would read past the
    // last row, and nothing would be left to show that the rest stay unnamed.
    for (qsizetype row = 0; row < FolderSessionWork::namedKindRows; ++row)
        measured.insert(contents.visible()[row].name);
    // Equal sets check both directions: no measured row was left out, and no other item was named.
    EXPECT_EQ(named, measured);
    EXPECT_TRUE(measured.contains(QStringLiteral("file 0000")));
}

TEST(FolderSession, AResultThatArrivesAfterTheSessionIsGoneIsDropped) {
    test::TempDir dir;
    for (int i = 0; i < 50; ++i)
        dir.writeFile("d/f" + QByteArray::number(i));
    // Declared outside the session's scope, so a callback that came too late would still write to
    // a living variable and be noticed.
    bool called = false;
    {
        FolderSession session(dir.url("d", true));
        session.onChange = [&](Reason) { called = true; };
        session.reload(Reason::navigated);
        // Asks for a sort on top of the listing, so that the session goes away with both requests
        // just made.
        session.setOrder({SortKey::size, false, true});
    }
    runFor(200);
    EXPECT_FALSE(called);
}

TEST(FolderSession, ASearchReplacesTheListingUntilItEnds) {
    test::TempDir dir;
    dir.writeFile("s/local.txt");
    Recorder r(dir.url("s", true));
    auto driver = std::make_unique<FakeSearch>();
    // Stays valid after the move because the session keeps the driver alive; it must not be used
    // once the session is gone.
    FakeSearch* search = driver.get();
    r.session.setSearchDriver(std::move(driver));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    r.reasons.clear();

    // Only spaces: nothing starts.
    r.session.startSearch(QStringLiteral("   "), SearchDriver::Scope::folder);
    EXPECT_FALSE(r.session.search());
    EXPECT_TRUE(search->started.isEmpty());

    r.session.setFilter(QStringLiteral("loc"));
    // Setting the filter reports a change of its own, which would otherwise stand before the
    // search's report.
    r.reasons.clear();
    r.session.startSearch(QStringLiteral("report"), SearchDriver::Scope::folder);
    // Starting a search reports at once and empties the rows, before the driver has delivered
    // anything.
    EXPECT_EQ(r.reasons, QList<Reason>{Reason::navigated});
    EXPECT_TRUE(r.session.contents().visible().isEmpty());
    EXPECT_FALSE(r.session.searchFinished());
    EXPECT_EQ(search->lastFolder, r.session.url());

    // Batches arrive as refreshes and clear the filter.
    search->onResults({fileNamed("report.pdf", 1)}, false);
    // A batch is not applied inside onResults but lands later, so it has to be waited for. The
    // second report is the batch, after the one for the start of the search.
    ASSERT_TRUE(waitFor([&] { return r.reasons.size() == 2; }));
    EXPECT_EQ(r.reasons.last(), Reason::refreshed);
    EXPECT_EQ(names(r.session), QStringList{"report.pdf"});
    EXPECT_TRUE(r.session.contents().filter().isEmpty());

    // Relisting and the folder's changes leave the results alone.
    r.session.reload(Reason::refreshed);
    dir.writeFile("s/more.txt");
    runFor(400);
    EXPECT_EQ(names(r.session), QStringList{"report.pdf"});
    // Still two reports: neither the reload nor the new file in the folder produced one while the
    // search was showing.
    EXPECT_EQ(r.reasons.size(), 2);

    // A batch carries the whole result so far and not just what was added: report.pdf is sent
    // again, and two rows are shown, not three.
    search->onResults({fileNamed("report.pdf", 1), fileNamed("report2.pdf", 2)}, true);
    ASSERT_TRUE(waitFor([&] { return r.session.searchFinished(); }));
    EXPECT_EQ(r.session.contents().visible().size(), 2);

    // A second search drops the results of the first.
    const auto firstHandler = search->onResults;
    r.session.startSearch(QStringLiteral("other"), SearchDriver::Scope::mac);
    firstHandler({fileNamed("stale", 9)}, true);
    runFor(100);
    EXPECT_TRUE(r.session.contents().visible().isEmpty());

    // Ending relists the folder as after a navigation.
    r.reasons.clear();
    r.session.endSearch();
    EXPECT_FALSE(search->running);
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.reasons, QList<Reason>{Reason::navigated});
    // more.txt was written during the search, so its presence proves a new listing. It would also
    // be missing if the filter "loc" had come back.
    EXPECT_EQ(names(r.session), (QStringList{"local.txt", "more.txt"}));

    // Going elsewhere during a search stops it without a separate report.
    r.session.startSearch(QStringLiteral("x"), SearchDriver::Scope::folder);
    r.reasons.clear();
    // The session is still in the same folder, so this shows that any goTo() ends a search, not
    // just one that changes the address. Just one report may follow, for the navigation.
    r.session.goTo(r.session.url());
    EXPECT_FALSE(search->running);
    EXPECT_FALSE(r.session.search());
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.reasons, QList<Reason>{Reason::navigated});
}

TEST(FolderSession, WithoutASearchDriverSearchingIsUnavailable) {
    // Another test may have installed the application's hooks.
    SearchDriverMaker* const installed = std::exchange(PaneServices::application().search, nullptr);
    test::TempDir dir;
    Recorder r(dir.url({}, true));
    PaneServices::application().search = installed;
    EXPECT_FALSE(r.session.canSearch());
    r.session.startSearch(QStringLiteral("report"), SearchDriver::Scope::folder);
    EXPECT_FALSE(r.session.search());
    EXPECT_TRUE(r.reasons.isEmpty());
}

TEST(FolderSession, ASavedSearchOfThisApplicationRunsInItsFolderWithoutHistory) {
    test::TempDir dir;
    dir.makeFolder("scope");
    Recorder r(dir.url({}, true));
    auto driver = std::make_unique<FakeSearch>();
    FakeSearch* search = driver.get();
    r.session.setSearchDriver(std::move(driver));

    // The saved search carries its own words, so it runs as a plain text search of the folder
    // named in its scopes and the title passed beside it is not shown. The session moves to that
    // folder, yet the back list stays empty.
    r.session.startSaved(
        {QStringLiteral("raw"), {QString::fromUtf8(dir.path("scope"))}, QStringLiteral("words")},
        QStringLiteral("ignored"));
    EXPECT_EQ(r.session.url(), dir.url("scope", true));
    EXPECT_TRUE(r.session.back().isEmpty());
    EXPECT_EQ(search->lastScope, SearchDriver::Scope::folder);
    EXPECT_EQ(r.session.search()->text, QStringLiteral("words"));

    // A raw query keeps the filter and runs under its title.
    r.session.startSaved({QStringLiteral("kind == tag"), {FolderSession::computerScope}, std::nullopt},
                         QStringLiteral("Tag: Red"));
    EXPECT_EQ(r.session.search()->text, QStringLiteral("Tag: Red"));
    // Without words the raw query itself goes to the driver, together with its scopes, and the
    // title serves as the text shown.
    EXPECT_EQ(search->started.last(), QStringLiteral("kind == tag"));
    EXPECT_EQ(search->rawScopes, QStringList{FolderSession::computerScope});
}

TEST(FolderSession, AnOfflineDiskShowsItsTopLevelOrWhatTheQueryMatches) {
    test::TempDir dir;
    Recorder r(dir.url({}, true));
    const CatalogDrive drive{QStringLiteral("d1"), QStringLiteral("Backup"), QStringLiteral("1234-ABCD"),
                             "/media/me/Backup"};
    // Paths are relative to the disk, and the slash decides the level: "Photos" is at the top,
    // "Photos/cat.jpg" one below.
    const QList<CatalogEntry> entries = {{QStringLiteral("Photos"), 0, 100, true},
                                         {QStringLiteral("Photos/cat.jpg"), 5, 100, false},
                                         {QStringLiteral("notes.txt"), 7, 200, false}};
    // The entries are captured by value, so the callback does not depend on the life of this
    // test's list.
    r.session.showCatalog(drive, [entries] { return entries; });
    EXPECT_EQ(r.session.search()->text, QStringLiteral("Disk: Backup"));
    ASSERT_TRUE(waitFor([&] { return !r.reasons.isEmpty(); }));
    EXPECT_EQ(r.reasons.last(), Reason::navigated);
    // Without a condition only the top level is shown, so cat.jpg is missing here although it is
    // in the catalogue.
    EXPECT_EQ(names(r.session), (QStringList{"Photos", "notes.txt"}));
    EXPECT_TRUE(r.session.searchFinished());
    EXPECT_EQ(r.session.catalog(), drive);

    r.reasons.clear();
    r.session.showCatalog(
        drive, [entries] { return entries; },
        [](const FileItem& item) { return item.name.endsWith(".jpg"); });
    ASSERT_TRUE(waitFor([&] { return !r.reasons.isEmpty(); }));
    // With a condition the entries of every level are tried, so the match is found inside Photos,
    // and Photos itself, which does not match, gets no row.
    ASSERT_EQ(names(r.session), QStringList{"cat.jpg"});
    const FileItem cat = r.session.contents().visible().at(0);
    // The address is put together from the disk's path and the entry's own, and the size and date
    // come from the entry; the file need not exist on this machine.
    EXPECT_EQ(FileUrl::path(cat.url()), QByteArray("/media/me/Backup/Photos/cat.jpg"));
    EXPECT_EQ(cat.size, 5);
    EXPECT_EQ(cat.modified, Date::fromUnix(100.0));

    // Ending returns to the folder and its live items.
    r.session.endSearch();
    ASSERT_TRUE(r.settle());
    EXPECT_FALSE(r.session.catalog());
}

TEST(FolderSession, AServerLocationIsListedByTheServerSubsystem) {
    test::TempDir dir;
    Recorder r(dir.url({}, true));
    const QUrl local = r.session.url();
    // Freshly made identifiers, so they cannot match a server that is set up already.
    const QUrl root = RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true);
    const QUrl photos = RemoteLocation(QUuid::createUuid(), QStringLiteral("/photos")).url(true);

    // Without the server subsystem the pane says so instead of an empty folder.
    r.session.goTo(root);
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.session.remoteError().has_value());
    // The root of a server has no parent to go to, while /photos further down has one.
    EXPECT_FALSE(r.session.canGoUp());
    // A server location has no local folder of its own, so the last local one is kept.
    EXPECT_EQ(r.session.localURL(), local);

    int ran = 0;
    // Answers within the call itself, so the session must also cope with a listing that is done
    // before the request returns.
    test::standInServerListing([](const QUrl&, auto done) {
        done({FileItem(1, QUrl(), QStringLiteral("a.jpg"), FileItem::Kind::file, 1, 1, Date(), Date(),
                       std::nullopt, 0, std::nullopt)},
             QString());
    });
    r.session.afterRemoteLoad = [&] { ++ran; };
    r.session.goTo(photos);
    ASSERT_TRUE(r.settle());
    test::standInServerListing(nullptr);
    EXPECT_FALSE(r.session.remoteError());
    EXPECT_EQ(names(r.session), QStringList{"a.jpg"});
    EXPECT_EQ(ran, 1);
    // The callback is good for one load: it ran once and the session then cleared it, so it has to
    // be set again for another.
    EXPECT_FALSE(r.session.afterRemoteLoad);
    EXPECT_TRUE(r.session.canGoUp());
}

TEST(FolderSession, AChangeDuringAListingIsListedOnceItLands) {
    test::TempDir dir;
    dir.writeFile("c/first");
    Recorder r(dir.url("c", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    runFor(50);
    r.reasons.clear();
    // A report while a listing is under way does not start it over.
    r.session.reload(Reason::refreshed);
    // The listing is already under way, so it may or may not catch this file. The report that
    // follows must therefore lead to another look at the folder and not be dropped.
    dir.writeFile("c/second");
    r.session.foldersChanged({});
    EXPECT_TRUE(r.session.isLoading());
    // The name may show up in the first listing already, so the wait also asks that loading has
    // ended.
    ASSERT_TRUE(waitFor([&] { return names(r.session).contains("second") && !r.session.isLoading(); }));
    runFor(300);
    // At least two, not exactly two: the watcher may report the same file on its own.
    EXPECT_GE(r.reasons.size(), 2);
    EXPECT_EQ(names(r.session), (QStringList{"first", "second"}));
}

TEST(FolderSession, TheHistoryMenuJumpsSeveralStepsAndListsOnce) {
    test::TempDir dir;
    for (const char* name : {"a", "b", "c", "d"})
        dir.makeFolder(name);
    Recorder r(dir.url("a", true));
    for (const char* name : {"b", "c", "d"})
        r.session.goTo(dir.url(name, true));
    ASSERT_TRUE(r.settle());
    r.reasons.clear();
    // Before this the back list is {a, b, c} and the session is at d. Two steps back lead to b,
    // leave {a} behind it and put d and then c on the forward list, the nearest last.
    r.session.jump(-2);
    EXPECT_EQ(r.session.url(), dir.url("b", true));
    EXPECT_EQ(r.session.back(), QList<QUrl>{dir.url("a", true)});
    EXPECT_EQ(r.session.forward(), (QList<QUrl>{dir.url("d", true), dir.url("c", true)}));
    r.session.jump(5); // only two steps exist
    EXPECT_EQ(r.session.url(), dir.url("d", true));
    EXPECT_TRUE(r.session.forward().isEmpty());
    ASSERT_TRUE(r.settle());
    // No wait stands between the two jumps, so the listing of b is overtaken by that of d and just
    // one is reported. The places jumped over are not listed at all.
    EXPECT_EQ(r.reasons, (QList<Reason>{Reason::navigated}));
}

TEST(FolderSession, AKindRestrictionIsLiftedByTheNextSearchBatch) {
    test::TempDir dir;
    dir.writeFile("k/photo.jpg");
    dir.writeFile("k/notes.txt");
    // Sorts items into kinds by their extension alone, so the result does not depend on the
    // application's own rules.
    test::standInCategories([](const FileItem& item) {
        return item.name.endsWith(".jpg") ? Theme::Category::image : Theme::Category::document;
    });
    Recorder r(dir.url("k", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    r.session.setOnly(Theme::Category::image);
    EXPECT_EQ(names(r.session), QStringList{"photo.jpg"});
    EXPECT_EQ(r.reasons.last(), Reason::reordered);

    auto driver = std::make_unique<FakeSearch>();
    FakeSearch* search = driver.get();
    r.session.setSearchDriver(std::move(driver));
    r.session.startSearch(QStringLiteral("x"), SearchDriver::Scope::folder);
    // Set before the batch arrives, so that the batch has a restriction to lift.
    r.session.setOnly(Theme::Category::image);
    search->onResults({fileNamed("a.txt", 1)}, false);
    // The item a.txt counts as a document, so it could not be shown if the restriction to images
    // still held.
    ASSERT_TRUE(waitFor([&] { return r.session.contents().visible().size() == 1; }));
    EXPECT_FALSE(r.session.onlyCategory());
    test::standInCategories(nullptr);
}

TEST(FolderSession, PinnedNamesComeFirstAndAreLeftAloneDuringASearch) {
    test::TempDir dir;
    dir.writeFile("p/a.txt");
    dir.writeFile("p/z.txt");
    Recorder r(dir.url("p", true));
    r.session.reload(Reason::navigated);
    ASSERT_TRUE(r.settle());
    FolderPins::shared().pinSoon({dir.url("p/z.txt")});
    // Pins are written in the background. Telling the session about them before the write is done
    // could make it read the old ones.
    ASSERT_TRUE(FolderPins::shared().waitForWrites(5000));
    r.session.pinsChanged();
    // By name a.txt would come first, so z.txt at the top can only come from its pin.
    EXPECT_EQ(names(r.session), (QStringList{"z.txt", "a.txt"}));
    EXPECT_EQ(r.reasons.last(), Reason::reordered);

    r.session.setSearchDriver(std::make_unique<FakeSearch>());
    r.session.startSearch(QStringLiteral("x"), SearchDriver::Scope::folder);
    r.reasons.clear();
    r.session.pinsChanged();
    // The rows now belong to the search, so a change of pins must not rearrange or report
    // anything.
    EXPECT_TRUE(r.reasons.isEmpty());
    FolderPins::shared().unpinSoon({dir.url("p/z.txt")});
    // The pins are shared by the whole process, so the test waits until its own is really gone
    // before the next one starts.
    EXPECT_TRUE(FolderPins::shared().waitForWrites(5000));
}
