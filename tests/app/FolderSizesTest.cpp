/*
 * Checks FolderSizes, which walks a folder on another thread, caches the result under the folder's
 * path key and announces that key with measured. The tests request small trees of known sizes,
 * wait for the answer, then cancel, invalidate or change files to see which cached sizes go and
 * which stay. Results reach the test through the event loop, so a test has to wait or settle
 * before it looks at them. The setting that turns measuring off is kept in the shared UserDefaults
 * and must not leak from one test into the next. The last test walks a fake server instead of the
 * disk.
 */
#include "Support/FolderSizes.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;
using test::TempDir;

namespace {

// The tree is built so that sums are easy to tell apart: a/b holds 200 bytes, a/c holds 30, and a
// holds 1000 of its own, 1230 in all with 3 files and 2 folders, a itself not counted.
class FolderSizesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a stored value measuring is on, which the tests that never set it rely on.
        UserDefaults::standard().remove(FolderSizes::settingKey);
        QObject::connect(&sizes, &FolderSizes::measured, [this](const QString& key) { posted.append(key); });
        dir.writeFile("a/one", QByteArray(1000, 'x'));
        dir.writeFile("a/b/two", QByteArray(200, 'x'));
        dir.writeFile("a/c/three", QByteArray(30, 'x'));
    }
    void TearDown() override {
        // The order matters: cancelling lets running walks stop early, waiting makes sure none
        // still reads the folder when it is deleted, and the events they posted are handled while
        // the members still exist.
        sizes.cancelPending();
        sizes.waitForDone();
        QCoreApplication::processEvents();
        UserDefaults::standard().remove(FolderSizes::settingKey);
    }
    // Lets every queued measurement finish and report.
    void settle() {
        // The walks end first, then their results arrive as events. The second round takes what
        // was posted while the first ran.
        sizes.waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the files on disk outlive the service that reads
    // them.
    TempDir dir;
    FolderSizes sizes;
    QStringList posted;
};

TEST_F(FolderSizesTest, MeasuresOnceAndAnnouncesTheKey) {
    const QUrl a = dir.url("a", true);
    sizes.request(a);
    sizes.request(a); // already under way: ignored
    EXPECT_TRUE(sizes.isInFlight(a));
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(a).has_value(); }));
    // If the repeated request had started a walk of its own, it would finish and report here, and
    // posted would hold the key twice.
    settle();
    const QString key = QString::fromUtf8(dir.path("a"));
    EXPECT_EQ(posted, QStringList{key});
    EXPECT_EQ(FolderSizes::key(a), key); // no trailing "/"
    EXPECT_EQ(sizes.sizeOf(a)->bytes, 1230);
    EXPECT_EQ(sizes.sizeOf(a)->files, 3);
    EXPECT_EQ(sizes.sizeOf(a)->folders, 2);
    EXPECT_FALSE(sizes.isInFlight(a));
    // Cached: nothing new is measured.
    sizes.request(dir.url("a"));
    // This request was made from a URL built without the folder flag; it has the same key, so the
    // cached size is found and no walk starts.
    EXPECT_FALSE(sizes.isInFlight(a));
    settle();
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(FolderSizesTest, RootAndTheFoldersOfDisksAreNeverMeasuredAndTheSettingStopsMeasuring) {
    // These paths are turned down inside request itself, so the check needs no waiting.
    for (const char* path : {"/", "/media", "/mnt", "/run/media"}) {
        sizes.request(FileUrl::fromPath(path, true));
        EXPECT_FALSE(sizes.isInFlight(FileUrl::fromPath(path, true))) << path;
    }
    sizes.request(QUrl("https://example.com/folder/"));
    EXPECT_FALSE(sizes.isInFlight(QUrl("https://example.com/folder/")));

    const QUrl b = dir.url("a/b", true), c = dir.url("a/c", true);
    sizes.request(b);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(b).has_value(); }));
    // The setting is looked up at each request and does not touch the cache: c is refused while
    // the size of b can still be read.
    UserDefaults::standard().setValue(FolderSizes::settingKey, false);
    sizes.request(c);
    EXPECT_FALSE(sizes.isInFlight(c));
    EXPECT_EQ(sizes.sizeOf(b)->bytes, 200); // the cache still answers
    // Anything but a Boolean counts as on.
    UserDefaults::standard().setValue(FolderSizes::settingKey, "no");
    sizes.request(c);
    // The refused request for c left no mark that would block this one. The walk may still be
    // running when the test ends; TearDown cancels it.
    EXPECT_TRUE(sizes.isInFlight(c));
}

TEST_F(FolderSizesTest, CancelPendingDropsResultsAndAllowsANewMeasurement) {
    const QUrl a = dir.url("a", true);
    sizes.request(a);
    // The mark goes at once, though the walk may still be running. settle then gives it the time
    // to end and deliver, and the late result must be neither cached nor announced.
    sizes.cancelPending();
    EXPECT_FALSE(sizes.isInFlight(a));
    settle();
    EXPECT_FALSE(sizes.sizeOf(a));
    EXPECT_TRUE(posted.isEmpty());

    sizes.request(a);
    EXPECT_TRUE(sizes.isInFlight(a));
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(a).has_value(); }));
    settle();
    EXPECT_EQ(posted.size(), 1);
}

TEST_F(FolderSizesTest, InvalidateForgetsTheFolderAndEveryFolderAbove) {
    const QUrl a = dir.url("a", true), b = dir.url("a/b", true), c = dir.url("a/c", true);
    for (const QUrl& u : {a, b, c})
        sizes.request(u);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(a) && sizes.sizeOf(b) && sizes.sizeOf(c); }));
    // The changed item is a file. Its folder a/b and the folder above both count its bytes, so
    // both sizes go; a/c does not contain it.
    sizes.invalidate(dir.url("a/b/two"));
    EXPECT_FALSE(sizes.sizeOf(b));
    EXPECT_FALSE(sizes.sizeOf(a));
    EXPECT_TRUE(sizes.sizeOf(c)); // a sibling stays
}

// The kernel's file systems and those of the running system hold no data on
// a disk: they are not measured, whatever their folder's name.
TEST_F(FolderSizesTest, KernelFileSystemsAreNotMeasured) {
    for (const char* path : {"/proc", "/proc/self", "/sys", "/dev"}) {
        const QUrl url = FileUrl::fromPath(path, true);
        sizes.request(url);
        // The first request may start work, so it has to settle before the result is judged. What
        // it found out is remembered, and the second request starts nothing.
        settle();
        EXPECT_FALSE(sizes.sizeOf(url)) << path;
        // Asked again, not even walked.
        sizes.request(url);
        EXPECT_FALSE(sizes.isInFlight(url)) << path;
    }
    EXPECT_TRUE(posted.isEmpty()) << posted.join(u' ').toStdString();
}

// A measured folder is watched: a change among its entries forgets its size
// and those above it, told once for the burst.
TEST_F(FolderSizesTest, AChangeInAMeasuredFolderForgetsItsSizeAndSaysSo) {
    QList<QSet<QString>> told;
    QObject::connect(&sizes, &FolderSizes::invalidated, [&](const QSet<QString>& keys) { told.append(keys); });
    const QUrl a = dir.url("a", true), b = dir.url("a/b", true), c = dir.url("a/c", true);
    for (const QUrl& u : {a, b, c})
        sizes.request(u);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(a) && sizes.sizeOf(b) && sizes.sizeOf(c); }));
    const QString kb = QString::fromUtf8(dir.path("a/b")), ka = QString::fromUtf8(dir.path("a"));
    // A size can be known before its folder is watched. Files written in between might go
    // unnoticed, so the test waits for the watch first.
    ASSERT_TRUE(waitFor([&] { return sizes.watchedKeys().contains(kb); }));
    for (int i = 0; i < 5; ++i)
        dir.writeFile("a/b/new" + QByteArray::number(i), QByteArray(10, 'x'));
    ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }, 10000));
    // One set names both the changed folder and the one above it; a/c is not in it and keeps its
    // size.
    EXPECT_EQ(told.first(), (QSet<QString>{kb, ka}));
    EXPECT_FALSE(sizes.sizeOf(b));
    EXPECT_TRUE(sizes.sizeOf(c));
    sizes.request(b);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(b).has_value(); }));
    // The 200 bytes from the setup and five new files of 10 bytes each.
    EXPECT_EQ(sizes.sizeOf(b)->bytes, 250);
}

// A folder that changes while it is measured is measured again once that
// walk ends; only the second answer is stored and announced.
TEST_F(FolderSizesTest, AFolderThatChangesWhileMeasuredIsMeasuredAgain) {
    // Stops a walk at its start until held is cleared, so the folder can change while a
    // measurement is surely under way. measure is const and runs on another thread, hence the
    // mutable members and the lock around walks and held.
    struct HeldWalk : FolderSizes::Walk {
        mutable std::mutex lock;
        mutable std::condition_variable wake;
        mutable int walks = 0;
        mutable bool held = true;
        std::optional<FolderSizer::Result> measure(const QByteArray& path,
                                                   const FolderSizer::CancelTest& isCancelled) const override {
            std::unique_lock guard(lock);
            ++walks;
            // The walk is counted before it waits, so the test can see that it has begun. With
            // held already false the wait returns at once, which lets the second walk straight
            // through.
            wake.wait(guard, [&] { return !held; });
            // The real walk runs without the lock, so the test can read the counter meanwhile.
            guard.unlock();
            return FolderSizes::Walk::measure(path, isCancelled);
        }
    };
    const auto walk = std::make_shared<HeldWalk>();
    sizes.setWalk(walk);
    const QUrl b = dir.url("a/b", true);
    sizes.request(b);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(walk->lock);
        return walk->walks == 1;
    }));
    dir.writeFile("a/b/late", QByteArray(5, 'x'));
    // Told directly instead of left to a watcher: the folder has no size yet, and the change must
    // be known before the walk is let go.
    sizes.invalidate(dir.url("a/b/late"));
    {
        std::lock_guard guard(walk->lock);
        // Changed under the lock, so a walk that has just tested held and is about to sleep cannot
        // miss the wake.
        walk->held = false;
    }
    walk->wake.notify_all();
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(b).has_value(); }));
    settle();
    // Both walks find 200 + 5 bytes, because the file was written before the first was let go. The
    // size alone therefore proves no second walk; the two counts below do.
    EXPECT_EQ(sizes.sizeOf(b)->bytes, 205);
    EXPECT_EQ(walk->walks, 2);
    EXPECT_EQ(posted.size(), 1);
    sizes.setWalk(nullptr);
}

// invalidateTrees forgets what lies below the items too (a folder replaced
// by another of its name), and what lies above them.
TEST_F(FolderSizesTest, InvalidateTreesForgetsBelowAndAbove) {
    dir.writeFile("a/b/deep/four", "4");
    const QUrl a = dir.url("a", true), b = dir.url("a/b", true), c = dir.url("a/c", true),
               deep = dir.url("a/b/deep", true);
    for (const QUrl& u : {a, b, c, deep})
        sizes.request(u);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(a) && sizes.sizeOf(b) && sizes.sizeOf(c) && sizes.sizeOf(deep); }));
    sizes.invalidateTrees({b});
    EXPECT_FALSE(sizes.sizeOf(deep));
    EXPECT_FALSE(sizes.sizeOf(b));
    EXPECT_FALSE(sizes.sizeOf(a));
    EXPECT_TRUE(sizes.sizeOf(c));
}

// A server of folders that each hold files.
class FakeServer : public RemoteFolderLister {
public:
    int folders = 0, filesPerFolder = 0;
    QString failing;
    std::optional<QList<Entry>> list(const QString& path) override {
        // No value means that the folder could not be listed, which differs from an empty list.
        if (path == failing) return std::nullopt;
        QList<Entry> out;
        if (path == "/root") {
            for (int i = 0; i < folders; ++i)
                out.append({"/root/f" + QString::number(i), true, 0});
            out.append({"/root/top.txt", false, 7});
        } else {
            for (int i = 0; i < filesPerFolder; ++i)
                out.append({path + "/x" + QString::number(i), false, 10});
        }
        return out;
    }
};

TEST_F(FolderSizesTest, ServerWalksStopTakingFoldersAfterTwentyThousandItems) {
    FakeServer server;
    server.folders = 50, server.filesPerFolder = 500; // 25,051 items
    const FolderSizer::Result partial = FolderSizes::walkRemote(server, "/root");
    // The root's 51 items, then whole folders until 20,000 are seen: 40 folders.
    EXPECT_EQ(partial.folders, 50);
    // After 39 folders 51 + 19,500 = 19,551 items are seen, still below the limit, so a 40th is
    // taken and counted whole, giving 20,051. All 50 folders count, since the root's own listing
    // named them.
    EXPECT_EQ(partial.files, 1 + 40 * 500);
    EXPECT_EQ(partial.bytes, 7 + 40 * 500 * 10);
    EXPECT_EQ(partial.allocated, partial.bytes);

    server.folders = 3, server.filesPerFolder = 2, server.failing = "/root/f1";
    const FolderSizer::Result whole = FolderSizes::walkRemote(server, "/root");
    // f1 cannot be listed: it still counts as a folder but adds no files, and the walk goes on. f0
    // and f2 give 4 files of 10 bytes, and top.txt adds 7.
    EXPECT_EQ(whole, FolderSizer::Result(7 + 4 * 10, 7 + 4 * 10, 5, 3));

    // Through the service: a known server is walked and announced, a removed one starts nothing.
    auto shared = std::make_shared<FakeServer>(server);
    const QUrl location("kestrove-remote:/.kestrove-remote/0D1E/root/");
    // A resolver that returns null stands for a server that is no longer known.
    sizes.setRemoteResolver([](const QUrl&, QString*) { return std::shared_ptr<RemoteFolderLister>(); });
    sizes.request(location);
    EXPECT_FALSE(sizes.isInFlight(location));
    sizes.setRemoteResolver([shared](const QUrl&, QString* path) {
        *path = "/root";
        return shared;
    });
    // The resolver works by now, so only the setting can keep this request from starting.
    UserDefaults::standard().setValue(FolderSizes::settingKey, false);
    sizes.request(location);
    EXPECT_FALSE(sizes.isInFlight(location));
    UserDefaults::standard().remove(FolderSizes::settingKey);
    sizes.request(location);
    ASSERT_TRUE(waitFor([&] { return sizes.sizeOf(location).has_value(); }));
    // shared was copied after f1 was made to fail, so the service must reach the same totals as
    // the direct walk.
    EXPECT_EQ(*sizes.sizeOf(location), whole);
    EXPECT_EQ(posted, QStringList{"/.kestrove-remote/0D1E/root"});
    // A server folder's key is no folder of this computer: not watched, as
    // the local folder measured after it is.
    const QUrl b = dir.url("a/b", true);
    sizes.request(b);
    // The local folder is measured second. Once it is watched, the server folder has had its turn,
    // so its absence below is not just a matter of looking too early.
    ASSERT_TRUE(waitFor([&] { return sizes.watchedKeys().contains(FolderSizes::key(b)); }));
    EXPECT_FALSE(sizes.watchedKeys().contains(QStringLiteral("/.kestrove-remote/0D1E/root")));
}

} // namespace
