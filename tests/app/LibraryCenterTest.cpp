/*
 * Tests a LibraryCenter with its clock, its walk of the disk and its picture reader replaced by
 * fakes. The test and the workers share a Scene, which holds the answer to give, records what was
 * asked and can hold a worker at a semaphore. A test fills the scene, starts a scan or a picture
 * reading, waits until loading() or seeing() turns false, then looks at what the centre publishes.
 * A reading needs a finished scan before it, because the pictures come from the catalogue. Later
 * tests use the real scanner and check how places and paths are named.
 */
#include "Library/LibraryCenter.h"

#include "FileOps/Finders/PictureIndex.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace kestrove;
using Places = LibraryCenter::Places;

namespace {

// What the fake walk answers and how the fake picture reader behaves; shared
// with the workers, so it outlives a test that ends while they still run.
struct Scene {
    // The fakes take this lock to record a call and copy out what they need, and drop it before
    // they wait at a gate. That way walks() and read() still answer while a worker is held.
    std::mutex lock;
    LibraryScanner::Result result;
    int walks = 0;
    bool holdWalk = false;
    // Starts without permits, so a held walk blocks until the test releases one.
    QSemaphore walkGate;
    // Set just before the fake walk returns. A test of a dropped scan waits for this, as loading()
    // is already false by then.
    std::atomic<bool> walkEnded = false;
    QStringList read; // paths the picture reader was asked for, in order
    bool holdReading = false;
    QSemaphore readGate;

    void answer(QList<LibraryFile> files) {
        std::lock_guard guard(lock);
        result = LibraryScanner::Result{std::move(files), {}, false};
    }
};

LibraryFile picture(const QString& path, Date modified, int64_t bytes = 1000) {
    return LibraryFile(path, bytes, modified);
}

class LibraryCenterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    Date clock = Date::fromUnix(1'800'000'000);
    std::unique_ptr<LibraryCenter> center;

    void SetUp() override {
        center = std::make_unique<LibraryCenter>(Places::under(dir.url()));
        // The centre asks for the time here, so assigning to clock moves time for it.
        center->now = [this] { return clock; };
        // Captures a copy of the shared pointer and not the fixture, so a walk that is still
        // waiting after TearDown has a scene to use. The fake ignores the limit and the cancel
        // callback: a stopped scan still hands back a full result, which the centre then has to
        // drop.
        center->walk = [scene = scene](const Places&, qsizetype, const std::function<bool()>&,
                                       const std::function<void(qsizetype)>& progress) {
            bool hold;
            LibraryScanner::Result result;
            {
                std::lock_guard guard(scene->lock);
                ++scene->walks;
                hold = scene->holdWalk;
                // Copied before the wait, so a held walk answers with what was set when it began,
                // not with something set while it waited.
                result = scene->result;
            }
            if (hold) scene->walkGate.acquire();
            // Reports all files in one step; the centre shows this number as listed().
            progress(result.files.size());
            scene->walkEnded = true;
            return result;
        };
        auto store = std::make_shared<PictureIndex>(dir.path("Support/PictureIndex.json"));
        store->reader = [scene = scene](const QUrl& url) {
            bool hold;
            {
                std::lock_guard guard(scene->lock);
                // Recorded before the gate, so a picture that is being held already counts in
                // read().
                scene->read.append(FileName::decode(FileUrl::path(url)));
                hold = scene->holdReading;
            }
            if (hold) scene->readGate.acquire();
            return PictureIndex::Entry{0, QStringLiteral("words"), {QStringLiteral("cat")}};
        };
        center->pictureIndex = store;
    }
    void TearDown() override {
        // Workers still waiting are let go; what they hand back finds the centre gone.
        scene->walkGate.release(100);
        // More permits than any test here has pictures (3500 at most), so a reading under way
        // doesn't block again at its next picture.
        scene->readGate.release(100000);
        center.reset();
    }

    int walks() {
        std::lock_guard guard(scene->lock);
        return scene->walks;
    }
    QStringList read() {
        std::lock_guard guard(scene->lock);
        return scene->read;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void scanNow() {
        center->rescan();
        ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    }
    // Call it after a scan. If there is nothing left to read, seeing() stays false and the wait
    // ends at once.
    void readPictures() {
        center->lookAtPictures();
        ASSERT_TRUE(test::waitFor([&] { return !center->seeing(); }));
    }
    QString path(const char* name) const { return FileName::decode(dir.path(name)); }
};

} // namespace

TEST_F(LibraryCenterTest, RescanIfNeededScansFirstThenOnlyWhenFiveMinutesHavePassed) {
    scene->answer({picture(path("a.png"), clock)});
    center->rescanIfNeeded();
    EXPECT_TRUE(center->loading());
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    EXPECT_EQ(center->loadedAt(), clock);
    EXPECT_EQ(center->index()->files().size(), 1);
    EXPECT_EQ(center->listed(), 1);

    const Date scanned = clock;
    // 299 seconds is one short of the five minutes; the 300 below is exactly five and does scan,
    // so the limit itself counts as passed.
    clock = scanned.addingSeconds(299);
    center->rescanIfNeeded();
    EXPECT_FALSE(center->loading());
    EXPECT_EQ(walks(), 1);

    clock = scanned.addingSeconds(300);
    // Holding the walk keeps the second scan running while the further requests are made.
    scene->holdWalk = true;
    center->rescanIfNeeded();
    EXPECT_TRUE(center->loading());
    // The count starts again from 0 with the new scan; the held walk has not reported anything
    // yet.
    EXPECT_EQ(center->listed(), 0);
    // Asking again during the scan, either way, neither starts nor queues one.
    center->rescanIfNeeded();
    center->rescan();
    scene->walkGate.release();
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    EXPECT_EQ(center->loadedAt(), scanned.addingSeconds(300));
    // Time for a queued scan to show itself: it would raise walks() to 3 and then wait at the
    // gate, leaving loading() true.
    test::runFor(100);
    EXPECT_EQ(walks(), 2);
    EXPECT_FALSE(center->loading());
}

TEST_F(LibraryCenterTest, AStoppedScanLeavesTheCatalogueAsItWas) {
    scene->answer({picture(path("a.png"), clock)});
    scanNow();
    const auto before = center->index();
    const auto loadedAt = center->loadedAt();

    scene->holdWalk = true;
    // Still true from the scan above; without this reset the wait further down would end before
    // the held walk does.
    scene->walkEnded = false;
    // Differs from the first result in files, unreadable folders and truncation, so if any part of
    // it were taken over, one of the checks would notice.
    LibraryScanner::Result other{
        {picture(path("b.png"), clock), picture(path("c.png"), clock)}, {"/x"}, true};
    {
        std::lock_guard guard(scene->lock);
        scene->result = other;
    }
    center->rescan();
    center->stop();
    EXPECT_FALSE(center->loading());
    scene->walkGate.release();
    ASSERT_TRUE(test::waitFor([&] { return scene->walkEnded.load(); }));
    // walkEnded is set before the result travels back, so the result gets some time to arrive.
    test::runFor(200);
    EXPECT_EQ(center->index(), before);
    EXPECT_EQ(center->loadedAt(), loadedAt);
    EXPECT_TRUE(center->unreadable().isEmpty());
    EXPECT_FALSE(center->truncated());
    EXPECT_FALSE(center->loading());

    // The next scan takes over as usual, with what the walk reported.
    scene->holdWalk = false;
    scanNow();
    EXPECT_EQ(center->index()->files().size(), 2);
    EXPECT_EQ(center->unreadable(), QStringList{"/x"});
    EXPECT_TRUE(center->truncated());
}

TEST_F(LibraryCenterTest, SwitchingPlacesDuringAScanDropsItsResultAndForgetsEverything) {
    scene->answer({picture(path("a.png"), clock)});
    scanNow();
    readPictures();
    ASSERT_EQ(center->seenCount(), 1);

    scene->holdWalk = true;
    scene->walkEnded = false;
    center->rescan();
    // Connected after the first scan has landed, so only the replacement made by use() is counted.
    int replaced = 0;
    QObject::connect(center.get(), &LibraryCenter::indexReplaced, [&] { ++replaced; });
    const Places elsewhere = Places::under(dir.url("other", true));
    center->use(elsewhere);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(center->places(), elsewhere);
    EXPECT_FALSE(center->loading());
    EXPECT_TRUE(center->index()->files().isEmpty());
    EXPECT_FALSE(center->loadedAt());
    EXPECT_TRUE(center->seen().isEmpty());
    EXPECT_EQ(center->seenCount(), 0);

    scene->walkGate.release();
    ASSERT_TRUE(test::waitFor([&] { return scene->walkEnded.load(); }));
    test::runFor(200);
    EXPECT_TRUE(center->index()->files().isEmpty());
    EXPECT_FALSE(center->loadedAt());
    // One walk from scanNow() and the held one: changing places does not start a scan by itself.
    EXPECT_EQ(walks(), 2);

    // Nothing was loaded, so the next ask scans at once.
    scene->holdWalk = false;
    // The clock has not moved since the first scan. Had loadedAt() survived the change of places,
    // the five-minute rule would refuse this scan.
    center->rescanIfNeeded();
    EXPECT_TRUE(center->loading());
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    EXPECT_EQ(center->index()->files().size(), 1);
}

TEST_F(LibraryCenterTest, PictureReadingPicksUnreadLocalPicturesNewestFirst) {
    // One day after the Unix epoch, so added.png would come last if only its modification date
    // counted.
    const Date day = Date::fromUnix(86400);
    // Five of the nine are read. A size of 0 or of 60,000,000 bytes is left out while 59,999,999
    // is still taken, and cloud.png and clip.mp4 are skipped. The empty and the huge picture carry
    // the newest date, so they would head the list if they were let in. The rest are 1, 5, 5, 10
    // and 20 days old, and the two of equal age come out in the order given here.
    scene->answer({
        picture(path("empty.png"), clock, 0),
        picture(path("huge.png"), clock, 60'000'000),
        picture(path("large.png"), clock.addingSeconds(-10 * 86400), 59'999'999),
        LibraryFile(path("cloud.png"), 1000, clock, std::nullopt, false, false, std::nullopt, true),
        LibraryFile(path("clip.mp4"), 1000, clock),
        picture(path("old.png"), clock.addingSeconds(-20 * 86400)),
        // Modified long ago but added yesterday: ordered by the later date.
        LibraryFile(path("added.png"), 1000, day, clock.addingSeconds(-86400)),
        picture(path("tie-a.png"), clock.addingSeconds(-5 * 86400)),
        picture(path("tie-b.png"), clock.addingSeconds(-5 * 86400)),
    });
    scanNow();
    readPictures();
    EXPECT_EQ(read(), (QStringList{path("added.png"), path("tie-a.png"), path("tie-b.png"), path("large.png"),
                                   path("old.png")}));
    EXPECT_EQ(center->seenCount(), 5);
    EXPECT_EQ(center->seen().value(path("old.png")), PictureWords::Seen("words", {"cat"}));

    // Everything is read now: another call starts nothing.
    center->lookAtPictures();
    // Checked without waiting, since seeing() is true as soon as lookAtPictures() has started a
    // reading.
    EXPECT_FALSE(center->seeing());
    EXPECT_EQ(read().size(), 5);
}

TEST_F(LibraryCenterTest, OneReadingTakesTheNewest3000AndTheNextOneTheRest) {
    QList<LibraryFile> files;
    // Each picture is one second older than the one before, so the number in the name is also its
    // place in the reading order.
    for (int i = 0; i < 3500; ++i)
        files.append(picture(path("p") + QString::number(i) + ".png", clock.addingSeconds(-i)));
    scene->answer(files);
    scanNow();
    readPictures();
    const QStringList first = read();
    ASSERT_EQ(first.size(), 3000);
    EXPECT_EQ(first.first(), path("p0.png"));
    EXPECT_EQ(first.last(), path("p2999.png"));
    EXPECT_EQ(center->seenCount(), 3000);
    readPictures();
    // read() keeps growing over both readings: entries 0 to 2999 belong to the first, and the
    // second adds 500 from index 3000 on. The ASSERT also guards the at(3000) below.
    ASSERT_EQ(read().size(), 3500);
    EXPECT_EQ(read().at(3000), path("p3000.png"));
    EXPECT_EQ(center->seenCount(), 3500);
    // The store was saved at the end of each reading.
    EXPECT_TRUE(test::exists(dir.path("Support/PictureIndex.json")));
}

TEST_F(LibraryCenterTest, ReadingsArePublishedSixteenAtATime) {
    QList<LibraryFile> files;
    for (int i = 0; i < 20; ++i)
        files.append(picture(path("p") + QString::number(i) + ".png", clock));
    scene->answer(files);
    scanNow();
    // Pairs the count with seeing() at the moment of each signal. Twenty pictures give one full
    // batch of 16 and a last one of 4, and that short batch is published while the reading still
    // counts as running.
    QList<std::pair<qsizetype, bool>> counts;
    QObject::connect(center.get(), &LibraryCenter::seenCountChanged, [&] {
        counts.append({center->seenCount(), center->seeing()});
    });
    readPictures();
    EXPECT_EQ(counts, (QList<std::pair<qsizetype, bool>>{{16, true}, {20, true}}));
    EXPECT_FALSE(center->seeing());
}

TEST_F(LibraryCenterTest, ReadingRunsOnceAtATimeAndStopsWhenThePlacesChange) {
    QList<LibraryFile> files;
    for (int i = 0; i < 40; ++i)
        files.append(picture(path("p") + QString::number(i) + ".png", clock));
    scene->answer(files);
    scanNow();
    scene->holdReading = true;
    center->lookAtPictures();
    EXPECT_TRUE(center->seeing());
    // The reader notes the path and then blocks, so one entry means the worker now waits inside
    // the first picture.
    ASSERT_TRUE(test::waitFor([&] { return read().size() == 1; }));
    center->lookAtPictures(); // already reading
    // Three permits finish three pictures; the fourth is noted and then held, which makes four
    // entries.
    scene->readGate.release(3);
    ASSERT_TRUE(test::waitFor([&] { return read().size() == 4; }));
    center->use(Places::under(dir.url("other", true)));
    EXPECT_FALSE(center->seeing());
    // Enough for all 40 pictures, so only the cancelling can keep the count at 4. The fourth
    // picture finishes, but its result is not published.
    scene->readGate.release(100);
    test::runFor(200);
    // Cancelled before the next picture: nothing more is read or published.
    EXPECT_EQ(read().size(), 4);
    EXPECT_TRUE(center->seen().isEmpty());
    EXPECT_EQ(center->seenCount(), 0);
    EXPECT_FALSE(center->seeing());
}

TEST_F(LibraryCenterTest, ARescanForgetsTheReadingsOfPicturesThatWent) {
    scene->answer({picture(path("a.png"), clock), picture(path("b.png"), clock)});
    scanNow();
    readPictures();
    ASSERT_EQ(center->seen().size(), 2);
    // The next scan finds only b.png. Its reading is kept without being made again, while that of
    // a.png is dropped.
    scene->answer({picture(path("b.png"), clock)});
    scanNow();
    EXPECT_EQ(center->seen().keys(), QStringList{path("b.png")});
}

TEST_F(LibraryCenterTest, ARealScanOfAFixtureHomeStopsAtItsLimit) {
    for (const char* name :
         {"Documents/a.pdf", "Documents/b.pdf", "Pictures/c.png", "Music/d.mp3", "Desktop/e.txt"})
        dir.writeFile(QByteArray("home/") + name, "x");
    // Without a walk set, the centre scans the disk itself.
    center->walk = nullptr;
    center->use(Places::under(dir.url("home", true)));
    scanNow();
    EXPECT_EQ(center->index()->files().size(), 5);
    EXPECT_FALSE(center->truncated());
    // Taken up by the next scan: of the five files three are listed, and truncated() tells that
    // some were left out.
    center->scanLimit = 3;
    scanNow();
    EXPECT_EQ(center->index()->files().size(), 3);
    EXPECT_TRUE(center->truncated());
}

TEST_F(LibraryCenterTest, PlacesUnderAFolderAndTheCoveragePhrase) {
    const Places under = Places::under(FileUrl::fromPath("/home/ann", true));
    // The order matters to readers of roots: Desktop is at 0, Downloads at 2 and Pictures at 3,
    // and the test of the home places relies on it.
    EXPECT_EQ(under.roots, (QStringList{"/home/ann/Desktop", "/home/ann/Documents", "/home/ann/Downloads",
                                        "/home/ann/Pictures", "/home/ann/Movies", "/home/ann/Music"}));
    EXPECT_EQ(under.downloads, "/home/ann/Downloads");
    EXPECT_EQ(under.loose, QStringList{"/home/ann/Desktop"});

    center->use(under);
    EXPECT_EQ(center->coverage(), "Desktop, Documents, Downloads, Pictures, Movies and Music");
    // The phrase names the last part of each root. Downloads is set here but is not among the
    // roots, so it goes unnamed.
    center->use(Places{{"/h/Desktop", "/h/Documents"}, "/h/Downloads", {}});
    EXPECT_EQ(center->coverage(), "Desktop and Documents");
    center->use(Places{{"/h/Music"}, "/h/Downloads", {}});
    EXPECT_EQ(center->coverage(), "Music");
    center->use(Places{});
    EXPECT_EQ(center->coverage(), "");
}

TEST_F(LibraryCenterTest, HomePlacesAreTheUsersStandardFolders) {
    // The platform's list of the user's folders names another Pictures folder.
    const QByteArray dirs = SupportPaths::configHome() + "/user-dirs.dirs";
    ASSERT_TRUE(SupportPaths::makeFolders(SupportPaths::configHome()));
    const QString home = FileName::decode(SupportPaths::home());
    ASSERT_TRUE(AtomicFile::write(dirs, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
    // The file has to exist during this call only. It is removed before the next ASSERT, which
    // could otherwise end the test and leave it for others to find.
    const Places places = Places::home();
    ::unlink(dirs.constData());
    ASSERT_EQ(places.roots.size(), 6);
    EXPECT_EQ(places.roots.at(3), home + "/Bilder");
    EXPECT_EQ(places.downloads, places.roots.at(2));
    EXPECT_EQ(places.loose, QStringList{places.roots.at(0)});
    for (const QString& root : places.roots)
        EXPECT_TRUE(root.startsWith(home + u'/')) << root.toStdString();
}

TEST(LibraryCenterShownTest, TheHomeFolderIsWrittenAsATilde) {
    const QString home = FileName::decode(FileUrl::path(FileUrl::fromPath(SupportPaths::home(), true)));
    // A "/private" in front of the home folder is dropped with it, and the home folder alone stays
    // written out. The "abel" case is a sibling whose name merely begins like the home folder, as
    // /home/annabel does for /home/ann, so a match has to end at a slash.
    const std::pair<QString, QString> cases[] = {
        {home + "/Documents/a.pdf", "~/Documents/a.pdf"},
        {"/private" + home + "/x", "~/x"},
        {home, home},
        {home + "abel/x", home + "abel/x"},
        {"/elsewhere/x", "/elsewhere/x"},
    };
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(LibraryCenter::shown(path), shown) << path.toStdString();
}

TEST_F(LibraryCenterTest, QuittingStopsAScanAndAPictureReadingThatRun) {
    QList<LibraryFile> files;
    for (int i = 0; i < 40; ++i)
        files.append(picture(path("p") + QString::number(i) + ".png", clock));
    scene->answer(files);
    scanNow();
    scene->holdReading = true;
    center->lookAtPictures();
    ASSERT_TRUE(test::waitFor([&] { return read().size() == 1; }));
    // What the application says as it ends; the workers' pool then waits for them.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    // Permits for all 40 pictures: that read() stays at 1 shows the reading stopped after the
    // picture it was holding.
    scene->readGate.release(100);
    test::runFor(200);
    EXPECT_EQ(read().size(), 1);
}
