/*
 * Checks how StartModel collects recent files, folders, workspaces, disks and thumbnails for the
 * start page. Some tests call the static gather() directly with listings made in memory; the
 * others build a model from a Sources struct of callbacks, call load() and wait for its loaded
 * signal while a worker does the listing. Callbacks usually capture locals of the test by
 * reference, so a test that holds a worker back has to let it finish before returning. The later
 * tests drive updates between loads through NotificationCenter and DiskSpace, which are shared by
 * the whole process.
 */
#include "Start/StartModel.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "FileCore/ListingError.h"
#include "Support/DiskSpace.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

// The true argument makes a directory URL, whose path ends in a slash: "/r/1" becomes "/r/1/". The
// test of recent folders matches on that ending.
QUrl folder(const char* path) {
    return FileUrl::fromPath(QByteArray(path), true);
}

// Builds an item in memory, so its parent folder need not exist. The date is in seconds since the
// Unix epoch, which lets tests order files with small numbers such as 100 and 200.
FileItem file(const QUrl& parent, const QString& name, double modified,
              FileItem::Kind kind = FileItem::Kind::file, uint32_t flags = 0) {
    FileItem item;
    item.parent = parent;
    item.name = name;
    item.kind = kind;
    item.size = 10;
    item.modified = Date::fromUnix(modified);
    item.flags = flags;
    return item;
}

QStringList names(const QList<FileItem>& items) {
    QStringList list;
    for (const FileItem& item : items)
        list.append(item.name);
    return list;
}

QStringList names(const QList<StartModel::Recent>& items) {
    QStringList list;
    for (const StartModel::Recent& recent : items)
        list.append(recent.item.name);
    return list;
}

// Sources that read nothing of the machine.
StartModel::Sources quietSources() {
    // A test starts from these and replaces just the callbacks it is about. The thumbnail and
    // opened callbacks stay unset here, so the model also has to load without them.
    StartModel::Sources sources;
    sources.workspaces = [] { return QList<StartModel::Workspace>(); };
    sources.recentFolders = [] { return QList<QUrl>(); };
    sources.roots = [] { return QList<QUrl>(); };
    sources.demoDisks = [] { return false; };
    sources.lastFree = [](const QUrl&) { return std::optional<int64_t>(); };
    sources.disks = [] { return QList<StartModel::Disk>(); };
    sources.exists = [](const QUrl&) { return true; };
    sources.list = [](const QUrl&) { return QList<FileItem>(); };
    return sources;
}

// Called after load(), so the connection is made late. That works because the worker's result is
// applied from the event loop, which first runs again inside waitFor().
void waitForLoad(StartModel& model) {
    bool loaded = false;
    const auto connection = QObject::connect(&model, &StartModel::loaded, [&] { loaded = true; });
    ASSERT_TRUE(test::waitFor([&] { return loaded; }));
    // The lambda refers to a local of this call, so a later load must not reach it any more.
    QObject::disconnect(connection);
}

const QUrl downloads = folder("/home/u/Downloads");
const QUrl desktop = folder("/home/u/Desktop");
const QUrl documents = folder("/home/u/Documents");

} // namespace

TEST(StartModel, OnlyLooseFilesAreKeptAndOnlyTheFirstRootsAreCounted) {
    // The entries that must be left out carry the date 900, newer than any loose file here. If one
    // slipped through, it would stand at the front of the result and not be lost among the others.
    const QHash<QUrl, QList<FileItem>> listings = {
        {downloads,
         {file(downloads, QStringLiteral("a.pdf"), 100),
          file(downloads, QStringLiteral("Sub"), 900, FileItem::Kind::folder),
          file(downloads, QStringLiteral("App.app"), 900, FileItem::Kind::package),
          file(downloads, QStringLiteral("link"), 900, FileItem::Kind::symlink),
          file(downloads, QStringLiteral("fifo"), 900, FileItem::Kind::other),
          file(downloads, QStringLiteral(".secret"), 900),
          file(downloads, QStringLiteral("hidden.txt"), 900, FileItem::Kind::file, FileItem::hiddenFlag),
          file(downloads, QStringLiteral("b.zip"), 200)}},
        {desktop, {file(desktop, QStringLiteral("c.png"), 300)}},
        {documents, {file(documents, QStringLiteral("d.txt"), 50)}},
    };
    const StartModel::Gathered gathered = StartModel::gather(
        {downloads, desktop, documents}, [&](const QUrl& root) { return listings.value(root); });
    // Newest first across the three roots: 300, 200, 100, 50.
    EXPECT_EQ(names(gathered.files), (QStringList{"c.png", "b.zip", "a.pdf", "d.txt"}));
    // Just a.pdf and b.zip count. The loose files of the desktop and documents folders are
    // gathered but add nothing to this number.
    EXPECT_EQ(gathered.looseDownloads, 2);
}

TEST(StartModel, KeepsTheTwelveNewestButCountsEveryLooseDownload) {
    QList<FileItem> many;
    // The dates run from 1000 to 1019 in listing order, oldest first, so taking the first twelve
    // without sorting would give f0 to f11.
    for (int i = 0; i < 20; ++i)
        many.append(file(downloads, QStringLiteral("f%1").arg(i), 1000 + i));
    const StartModel::Gathered gathered = StartModel::gather({downloads}, [&](const QUrl&) { return many; });
    ASSERT_EQ(gathered.files.size(), 12);
    EXPECT_EQ(gathered.files.first().name, QStringLiteral("f19"));
    // Twelve files from f19 downwards end at f8, since 19 - 12 + 1 = 8.
    EXPECT_EQ(gathered.files.last().name, QStringLiteral("f8"));
    // The count is taken before the list is cut to twelve.
    EXPECT_EQ(gathered.looseDownloads, 20);
}

TEST(StartModel, EqualDatesKeepTheGatheringOrderAndANewerFileComesFirst) {
    // Four of the five files share the date 500. Listing d2 before d1 shows that ties are not
    // settled by name: the sort has to be stable, in the order of the roots and then of the
    // listing.
    const QHash<QUrl, QList<FileItem>> listings = {
        {downloads, {file(downloads, QStringLiteral("d2"), 500), file(downloads, QStringLiteral("d1"), 500)}},
        {desktop, {file(desktop, QStringLiteral("k1"), 500), file(desktop, QStringLiteral("new"), 501)}},
        {documents, {file(documents, QStringLiteral("o1"), 500)}},
    };
    const StartModel::Gathered gathered = StartModel::gather(
        {downloads, desktop, documents}, [&](const QUrl& root) { return listings.value(root); });
    EXPECT_EQ(names(gathered.files), (QStringList{"new", "d2", "d1", "k1", "o1"}));
}

TEST(StartModel, AFolderThatCannotBeListedCountsAsEmpty) {
    const StartModel::Gathered gathered = StartModel::gather({downloads, desktop}, [&](const QUrl& root) {
        // gather() has to catch this itself. The error costs the one root and its count, while the
        // desktop after it is still listed.
        if (root == downloads) throw ListingError::cannotOpen(root.path(), EACCES);
        return QList<FileItem>{file(desktop, QStringLiteral("x"), 1)};
    });
    EXPECT_EQ(names(gathered.files), QStringList{"x"});
    EXPECT_EQ(gathered.looseDownloads, 0);
}

TEST(StartModel, ReadsRealFoldersOffTheMainThread) {
    test::TempDir dir;
    dir.writeFile("Downloads/old.txt", "x");
    dir.writeFile("Downloads/new.pdf", "x");
    dir.writeFile("Downloads/.dot", "x");
    dir.writeFile("Downloads/listed-hidden.txt", "x");
    // A folder's .hidden file names entries to hide, one on a line. listed-hidden.txt keeps its
    // fresh date, so it would come first in the list if this file were not honoured.
    dir.writeFile("Downloads/.hidden", "listed-hidden.txt\n");
    dir.makeFolder("Downloads/Sub");
    dir.makeSymlink("Downloads/link", "old.txt");
    dir.writeFile("Desktop/desk.png", "x");
    const auto setTime = [&](const QByteArray& relative, time_t seconds) {
        // The two entries are the access time and the modification time, both set to the same
        // second. Files written moments apart would otherwise have dates too close to give a
        // dependable order.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // The desktop file's date lies between the two downloads, so the expected order mixes the
    // roots and cannot come from simply joining the listings.
    setTime("Downloads/old.txt", 1'000'000);
    setTime("Downloads/new.pdf", 3'000'000);
    setTime("Desktop/desk.png", 2'000'000);
    dir.makeFolder("Recent/a");
    dir.makeFolder("Recent/b");

    // Starts from the real sources so that listing and existence checks run against the disk. The
    // callbacks replaced below would otherwise bring in this machine's own folders, disks and
    // workspaces.
    StartModel::Sources sources = StartModel::systemSources();
    sources.workspaces = [] {
        return QList<StartModel::Workspace>{{QStringLiteral("Work"), QStringLiteral("2 windows")}};
    };
    sources.roots = [&] {
        // "Missing" is never created, so listing it fails on the worker. The load must still
        // finish with the files of the other two roots.
        return QList<QUrl>{dir.url("Downloads", true), dir.url("Desktop", true), dir.url("Missing", true)};
    };
    sources.recentFolders = [&] {
        // "Recent/gone" does not exist and has to drop out, with the folders on both sides of it
        // keeping their order.
        return QList<QUrl>{dir.url("Recent/a", true), dir.url("Recent/gone", true),
                           dir.url("Recent/b", true)};
    };
    sources.demoDisks = [] { return false; };
    sources.disks = [] { return QList<StartModel::Disk>(); };
    sources.thumbnail = {};
    sources.opened = {}; // other programs' opened files: the test below
    StartModel model(sources);
    model.load();
    // The workspaces are there at once; the rest arrives from the worker.
    EXPECT_EQ(model.workspaces().size(), 1);
    // No event loop has run since load(), so the list is still empty even if the worker has
    // already finished.
    EXPECT_TRUE(model.files().isEmpty());
    waitForLoad(model);
    EXPECT_EQ(names(model.files()), (QStringList{"new.pdf", "desk.png", "old.txt"}));
    // old.txt and new.pdf. The two dot files, the name listed in .hidden, the folder and the
    // symlink are not loose files.
    EXPECT_EQ(model.looseDownloads(), 2);
    // An item's id is its full path, which is also the key for thumbnails.
    EXPECT_EQ(model.files().first().id, QString::fromUtf8(dir.path("Downloads/new.pdf")));
    EXPECT_EQ(model.folders(), (QList<QUrl>{dir.url("Recent/a", true), dir.url("Recent/b", true)}));
}

// Files another program opened, from the desktop's shared list of recently
// used files, join the recent files at the time they were used; a file that
// is gone, hidden or a folder does not, and a loose file opened too shows once.
TEST(StartModel, FilesOpenedByOtherProgramsJoinTheRecentFiles) {
    test::TempDir dir;
    dir.writeFile("Downloads/old.txt", "x");
    dir.writeFile("Elsewhere/report.pdf", "x");
    dir.writeFile("Elsewhere/.secret", "x");
    dir.makeFolder("Elsewhere/Sub");
    const auto setTime = [&](const QByteArray& relative, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    setTime("Downloads/old.txt", 1'600'000'000);    // September 2020
    setTime("Elsewhere/report.pdf", 1'500'000'000); // July 2017, opened in 2024
    // The same time goes into the three date attributes, so the result does not depend on which of
    // them is read.
    const auto bookmark = [&](const QByteArray& relative, const char* visited) {
        return "<bookmark href=\"" + dir.url(relative).toEncoded() + "\" added=\"" + visited +
               "\" modified=\"" + visited + "\" visited=\"" + visited + "\"/>\n";
    };
    // The entries that must be dropped have later dates than report.pdf and would come before it.
    // old.txt is listed with a use in 2019, earlier than its change in 2020, and is a loose
    // download as well, so it could show up twice.
    const QByteArray xbel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n" +
                            bookmark("Elsewhere/report.pdf", "2024-03-01T10:00:00Z") +
                            bookmark("Elsewhere/.secret", "2024-03-02T10:00:00Z") +
                            bookmark("Elsewhere/gone.txt", "2024-03-03T10:00:00Z") +
                            bookmark("Elsewhere/Sub", "2024-03-04T10:00:00Z") +
                            bookmark("Downloads/old.txt", "2019-01-01T10:00:00Z") + "</xbel>\n";
    // Written where recentlyOpened() looks for the shared list, so the real reader and parser are
    // under test.
    ASSERT_TRUE(AtomicFile::write(RecentlyUsed::filePath(), xbel));

    StartModel::Sources sources = quietSources();
    sources.roots = [&] { return QList<QUrl>{dir.url("Downloads", true)}; };
    sources.list = [](const QUrl& folder) { return DirectoryLister::list(folder); };
    sources.opened = StartModel::recentlyOpened;
    StartModel model(sources);
    model.load();
    waitForLoad(model);
    // Removed as soon as the load is done and before the checks, so that a failing check leaves no
    // list behind for later tests.
    QFile::remove(QFile::decodeName(RecentlyUsed::filePath()));
    // By its modification time of 2017 report.pdf would come after old.txt of 2020. It comes first
    // because its use in 2024 is what counts.
    EXPECT_EQ(names(model.files()), (QStringList{"report.pdf", "old.txt"}));
    // old.txt counts once although it is both listed and opened, and report.pdf lies outside the
    // downloads folder.
    EXPECT_EQ(model.looseDownloads(), 1);
}

TEST(StartModel, OnlyTheFirstEightExistingRecentFoldersShowInTheirOrder) {
    StartModel::Sources sources = quietSources();
    QList<QUrl> recent;
    for (int i = 0; i < 12; ++i)
        recent.append(folder(QByteArray("/r/" + QByteArray::number(i)).constData()));
    sources.recentFolders = [&] { return recent; };
    // Just "/r/1/" is missing. "/r/11/" does not match, because the slash before the 1 is part of
    // the ending.
    sources.exists = [](const QUrl& url) { return !url.path().endsWith(QStringLiteral("/1/")); };
    StartModel model(sources);
    model.load();
    waitForLoad(model);
    QList<QUrl> expected = recent;
    // Missing folders go first and the cut to eight comes after, which leaves 0 and 2 to 8.
    // Cutting first would leave seven.
    expected.removeAt(1);
    expected.resize(8);
    EXPECT_EQ(model.folders(), expected);
}

TEST(StartModel, AnOutdatedLoadIsNeverApplied) {
    QSemaphore release;
    std::atomic<int> firstDone{0};
    int loads = 0;
    StartModel::Sources sources = quietSources();
    // The first load gets downloads and the second desktop, so the listing callback can tell which
    // load it is working for.
    sources.roots = [&] { return QList<QUrl>{++loads == 1 ? downloads : desktop}; };
    sources.list = [&](const QUrl& root) {
        if (root == downloads) {
            release.acquire(); // the first load's listing is slow
            firstDone = 1;
            return QList<FileItem>{file(root, QStringLiteral("stale"), 1)};
        }
        return QList<FileItem>{file(root, QStringLiteral("current"), 1)};
    };
    StartModel model(sources);
    int applied = 0;
    QObject::connect(&model, &StartModel::loaded, [&] { ++applied; });
    // Both loads start before the event loop runs. The first hangs on the semaphore while the
    // second overtakes it.
    model.load();
    model.load();
    ASSERT_TRUE(test::waitFor([&] { return applied == 1; }));
    EXPECT_EQ(names(model.files()), QStringList{"current"});
    // Released only after the newer result is in place, so the stale one is certain to arrive
    // last.
    release.release();
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    ASSERT_EQ(firstDone, 1);
    // A result handed over by the worker would still be waiting in the event queue. Without these
    // two calls the checks below would pass before it had a chance to be applied.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(names(model.files()), QStringList{"current"});
    // The generation goes up by one with each load, which is how a late result can be told from
    // the current one.
    EXPECT_EQ(model.generation(), 2u);
}

TEST(StartModel, AResultForAModelThatIsGoneIsDropped) {
    QSemaphore release;
    StartModel::Sources sources = quietSources();
    sources.roots = [] { return QList<QUrl>{downloads}; };
    sources.list = [&](const QUrl&) {
        release.acquire();
        return QList<FileItem>{file(downloads, QStringLiteral("late"), 1)};
    };
    auto* model = new StartModel(sources);
    model->load();
    // The listing cannot return before the semaphore is released, so the result is sure to come
    // after the model is gone, whether or not the worker had started.
    delete model;
    release.release();
    // The listing callback uses the local semaphore, so the worker has to be done before this test
    // returns.
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    QCoreApplication::processEvents(); // must not touch the deleted model
    SUCCEED();
}

TEST(StartModel, ObserversFollowWorkspacesAndFreeSpaceAndRegisterOnce) {
    QList<StartModel::Workspace> saved{{QStringLiteral("One"), {}}};
    // Read through a reference, so a change here is seen by the model the next time it asks,
    // without a new load.
    std::optional<int64_t> freshFree;
    StartModel::Sources sources = quietSources();
    sources.workspaces = [&] { return saved; };
    sources.disks = [] {
        return QList<StartModel::Disk>{
            {QStringLiteral("/"), folder("/"), QStringLiteral("Computer"), 1000, 100},
            {QStringLiteral("/mnt/x"), folder("/mnt/x"), QStringLiteral("x"), 50, 5}};
    };
    sources.lastFree = [&](const QUrl& url) {
        // Only the root disk can get a newer reading. The other gets no value, which means the
        // model keeps the number it has.
        return url == folder("/") ? freshFree : std::optional<int64_t>();
    };
    StartModel model(sources);
    model.load();
    waitForLoad(model);
    // The second load is the point here: if observers were registered on every load, one
    // notification would now be handled twice.
    model.load();
    waitForLoad(model);
    EXPECT_TRUE(model.observing());
    int changes = 0;
    QObject::connect(&model, &StartModel::changed, [&] { ++changes; });

    saved.append({QStringLiteral("Two"), {}});
    NotificationCenter::shared().post(QStringLiteral("KestroveWorkspacesChanged"));
    ASSERT_TRUE(test::waitFor([&] { return model.workspaces().size() == 2; }));
    // Gives a second observer, if there were one, the time to report before the changes are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1); // one observer, not two

    freshFree = 40;
    Q_EMIT DiskSpace::shared().changed();
    ASSERT_TRUE(test::waitFor([&] { return model.disks().first().free == 40; }));
    EXPECT_EQ(model.disks().at(1).free, 5); // no newer reading: kept
    EXPECT_EQ(model.disks().first().total, 1000);
}

TEST(StartModel, FixtureDisksOfAScreenshotRunIgnoreFreeSpaceChanges) {
    StartModel::Sources sources = quietSources();
    sources.demoDisks = [] { return true; };
    sources.disks = [] {
        return QList<StartModel::Disk>{{QStringLiteral("/real"), folder("/real"), {}, 9, 1}};
    };
    // Answers for any URL with 1 byte free, so a reading applied to the fixture disks by mistake
    // would show in the comparisons.
    sources.lastFree = [](const QUrl&) { return std::optional<int64_t>(1); };
    StartModel model(sources);
    model.load();
    // The fixture disks are there straight after load(), before the worker has answered, and
    // "/real" must not replace them when it does.
    EXPECT_EQ(model.disks(), StartModel::fixtureDisks());
    waitForLoad(model);
    EXPECT_EQ(model.disks(), StartModel::fixtureDisks());
    Q_EMIT DiskSpace::shared().changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.disks(), StartModel::fixtureDisks());
    ASSERT_EQ(model.disks().size(), 3);
    EXPECT_EQ(model.disks().at(1).total, 2'000'000'000'000);
}

TEST(StartModel, ThumbnailsArriveByPathAndOutliveALaterLoad) {
    StartModel::Sources sources = quietSources();
    bool listSecond = false;
    sources.roots = [] { return QList<QUrl>{downloads}; };
    sources.list = [&](const QUrl&) {
        return listSecond ? QList<FileItem>{file(downloads, QStringLiteral("b.png"), 2)}
                          : QList<FileItem>{file(downloads, QStringLiteral("a.png"), 1)};
    };
    sources.thumbnail = [](const FileItem& item, QObject*, std::function<void(const QImage&)> done) {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // Answers at once, from inside the request, so the model has to cope with a callback that
        // does not come later. For b.png it never answers, as happens with a file that has no
        // picture.
        if (item.name == u"a.png") done(image);
    };
    StartModel model(sources);
    model.load();
    waitForLoad(model);
    const QString a = QStringLiteral("/home/u/Downloads/a.png");
    EXPECT_TRUE(model.thumbnails().contains(a));
    // Changed only after the first load is done, because the listing callback reads it while a
    // load is running.
    listSecond = true;
    model.load();
    waitForLoad(model);
    EXPECT_EQ(names(model.files()), QStringList{"b.png"});
    EXPECT_TRUE(model.thumbnails().contains(a)); // kept, simply not looked up
    EXPECT_FALSE(model.thumbnails().contains(QStringLiteral("/home/u/Downloads/b.png")));
}
