// Drags of server items: what they carry and how drops involving a server
// are judged.

#include "ServerPaneTestSupport.h"
#include "XdndReceiver.h"

#include "Browser/ViewSupport/DragRules.h"
#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "Operations/ProgressPanel.h"
#include "Remote/RemoteDragData.h"
#include "Remote/RemoteDragItem.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"
#include "platform/FileStatus.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kestrove::test {
namespace {

// Two different fixed ids, so the cases below can tell a drop within one server from a drop
// between two. remoteOperation is handed URLs and flags only, so neither id needs a server behind
// it.
const QUuid serverA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid serverB = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));

// The folder flag goes straight to url() and isn't worked out from the path, so a row with a
// dragged folder or a destination has to pass true itself.
QUrl at(const QUuid& server, const char* path, bool folder = false) {
    return RemoteLocation(server, QString::fromUtf8(path)).url(folder);
}

// The keyboard profile is set by a static call and isn't an argument of remoteOperation, so each
// setCurrent has to come before the checks that rely on it. The table runs under the first
// profile, the single checks after it under the second.
TEST(ServerDragTest, DropOperationsFollowTheKeysTheMaskAndWhereItemsLie) {
    // The mask is what the drag's source allows. A default gives way to it: a drop within one
    // server is a move under the full mask and a copy under the copy-only one. A key's explicit
    // request doesn't: Ctrl asks for a move, and with a copy-only mask the drop is refused, not
    // turned into a copy.
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const Qt::DropActions copyOnly = Qt::CopyAction;
    const QUrl local = QUrl(QStringLiteral("file:///home/u/a.txt"));
    const QUrl localFolder = QUrl(QStringLiteral("file:///home/u/Documents/"));
    // IgnoreAction as the expected value means the drop is refused. Sources are judged together:
    // one local file among server items makes the whole drop a copy, and one item from /c is
    // enough for a drop into /a to be a move, though the other item already lies there. Folders
    // are compared by whole path components, so /ab isn't taken to be inside /a.
    const struct {
        const char* name;
        QList<QUrl> sources;
        QUrl destination;
        Qt::DropActions mask;
        Qt::KeyboardModifiers keys;
        Qt::DropAction expected;
    } cases[] = {
        {"same server, no keys", {at(serverA, "/a/x.txt")}, at(serverA, "/b", true), all, {}, Qt::MoveAction},
        {"same server, Alt",
         {at(serverA, "/a/x.txt")},
         at(serverA, "/b", true),
         all,
         Qt::AltModifier,
         Qt::CopyAction},
        {"same server, Ctrl+Alt",
         {at(serverA, "/a/x.txt")},
         at(serverA, "/b", true),
         all,
         Qt::AltModifier | Qt::ControlModifier,
         Qt::IgnoreAction},
        {"same server, copy-only mask",
         {at(serverA, "/a/x.txt")},
         at(serverA, "/b", true),
         copyOnly,
         {},
         Qt::CopyAction},
        {"same server, Ctrl, copy-only mask",
         {at(serverA, "/a/x.txt")},
         at(serverA, "/b", true),
         copyOnly,
         Qt::ControlModifier,
         Qt::IgnoreAction},
        {"local files onto a server", {local}, at(serverA, "/b", true), all, {}, Qt::CopyAction},
        {"local files onto a server, Ctrl",
         {local},
         at(serverA, "/b", true),
         all,
         Qt::ControlModifier,
         Qt::MoveAction},
        {"another server", {at(serverB, "/a/x.txt")}, at(serverA, "/b", true), all, {}, Qt::CopyAction},
        {"mixed sources", {at(serverA, "/a/x.txt"), local}, at(serverA, "/b", true), all, {}, Qt::CopyAction},
        {"server items onto this computer", {at(serverA, "/a/x.txt")}, localFolder, all, {}, Qt::CopyAction},
        {"folder into itself",
         {at(serverA, "/a", true)},
         at(serverA, "/a", true),
         all,
         Qt::AltModifier,
         Qt::IgnoreAction},
        {"folder into its subfolder",
         {at(serverA, "/a", true)},
         at(serverA, "/a/b", true),
         all,
         {},
         Qt::IgnoreAction},
        {"into the folder that holds them all",
         {at(serverA, "/a/x.txt"), at(serverA, "/a/y.txt")},
         at(serverA, "/a", true),
         all,
         {},
         Qt::IgnoreAction},
        {"one item from elsewhere",
         {at(serverA, "/a/x.txt"), at(serverA, "/c/y.txt")},
         at(serverA, "/a", true),
         all,
         {},
         Qt::MoveAction},
        {"a name that only starts like the folder",
         {at(serverA, "/ab", true)},
         at(serverA, "/a", true),
         all,
         {},
         Qt::MoveAction},
        {"nothing dragged", {}, at(serverA, "/a", true), all, {}, Qt::IgnoreAction},
    };
    // The keys above are the macOS-style profile's.
    KeyboardProfiles::setCurrent(KeyboardProfile::finder);
    // The trace puts the row's name into a failure message, as all rows fail at the same line
    // otherwise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DragRules::remoteOperation(c.sources, c.destination, c.mask, c.keys), c.expected);
    }
    // The Linux desktop's: Ctrl copies, Shift moves, Ctrl+Shift (a link) is refused.
    KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
    // A server item and another folder of the same server, so the default is a move and a copy has
    // to come from the keys.
    const QList<QUrl> item = {at(serverA, "/a/x.txt")};
    const QUrl into = at(serverA, "/b", true);
    EXPECT_EQ(DragRules::remoteOperation(item, into, all, Qt::ControlModifier), Qt::CopyAction);
    EXPECT_EQ(DragRules::remoteOperation({local}, into, all, Qt::ShiftModifier), Qt::MoveAction);
    // Shift asks for a move, which the copy-only mask doesn't allow: refused, as in the table,
    // with no fall back to copying.
    EXPECT_EQ(DragRules::remoteOperation({local}, into, copyOnly, Qt::ShiftModifier), Qt::IgnoreAction);
    EXPECT_EQ(DragRules::remoteOperation(item, into, all, Qt::ControlModifier | Qt::ShiftModifier),
              Qt::IgnoreAction);
    // Alt means nothing in this profile, so the default for one server stands. The same drop with
    // Alt is a copy in the table above.
    EXPECT_EQ(DragRules::remoteOperation(item, into, all, Qt::AltModifier), Qt::MoveAction);
}

TEST(ServerDragTest, DragDataCarriesServerLocationsApartFromFileURLs) {
    // The folder both server items are listed in. make() takes it next to the item, whose own path
    // is already complete.
    const RemoteLocation folder(serverA, QStringLiteral("/docs"));
    const FileItem remoteFile =
        RemoteFileItem::make(RemoteItem(QStringLiteral("/docs/a.txt"), false, 3), folder);
    const FileItem remoteFolder =
        RemoteFileItem::make(RemoteItem(QStringLiteral("/docs/sub"), true, 0), folder);
    TempDir dir;
    dir.writeFile("b.txt", "b");
    const std::optional<FileItem> localFile = FileItem::make(dir.url("b.txt"));
    ASSERT_TRUE(localFile);

    // The local file stands between the two server items on purpose: each list read back must hold
    // its own kind only, in the order of the drag.
    std::unique_ptr<QMimeData> data(DragRules::dragData({remoteFile, *localFile, remoteFolder}));
    ASSERT_TRUE(data);
    EXPECT_EQ(DragRules::remoteURLs(data.get()), (QList<QUrl>{remoteFile.url(), remoteFolder.url()}));
    // The comparison above uses the item's own URL and would still hold if the slash were lost, so
    // the slash that marks a folder is checked by itself.
    EXPECT_TRUE(remoteFolder.url().toString().endsWith(u'/'));
    EXPECT_EQ(DragRules::urls(data.get()), QList<QUrl>{localFile->url()});

    // Server items only: offered to other programs as files, but this
    // program's own drops read no file URLs off them.
    DragRules::RemoteRules* saved = DragRules::setRemoteRules(&serverDragRules());
    // Built after the rules are set, as dragData is what uses them. With them hasUrls() is true
    // for a drag of server items alone, while DragRules::urls() still finds no file in it.
    data.reset(DragRules::dragData({remoteFile}));
    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(DragRules::urls(data.get()).isEmpty());
    EXPECT_EQ(DragRules::remoteURLs(data.get()), QList<QUrl>{remoteFile.url()});
    // An empty drag gives a null pointer, not empty data, so a caller has to check before using
    // the result.
    EXPECT_EQ(DragRules::dragData({}), nullptr);
    // setRemoteRules returned the rules that were in place before. They are shared by the whole
    // process, so they are put back for the tests that follow.
    DragRules::setRemoteRules(saved);
}

TEST(ServerDragTest, ReadingServerLocationsPassesOverAnythingElse) {
    // Null data is read as a drag without server items.
    EXPECT_TRUE(DragRules::remoteURLs(nullptr).isEmpty());
    // File URLs in the standard URL list are not taken for server locations. Those are read from
    // their own type.
    QMimeData files;
    files.setUrls({QUrl(QStringLiteral("file:///tmp/a"))});
    EXPECT_TRUE(DragRules::remoteURLs(&files).isEmpty());

    QMimeData mixed;
    const QUrl good = at(serverA, "/a.txt");
    // Four lines: a file URL, plain junk, a real location, and a line with the right scheme but no
    // usable server or path. Only the third comes back, and the bad lines before it don't stop the
    // reading.
    mixed.setData(DragRules::remoteType(), "file:///tmp/a\r\nnot a url at all %%\r\n" + good.toEncoded() +
                                               "\r\nkestrove-remote:nothing\r\n");
    EXPECT_EQ(DragRules::remoteURLs(&mixed), QList<QUrl>{good});
}

using ServerDragPromiseTest = ServerPaneTest;

// Nothing is put on the fake server here, so the name and type have to come from the item alone.
// The type follows the folder flag, then the name's extension. An unknown extension and a missing
// one both end as application/octet-stream.
TEST_F(ServerDragPromiseTest, PromisedItemsAreNamedAndTypedAfterTheServerItem) {
    const RemoteLocation folder(record.id, QStringLiteral("/"));
    const struct {
        const char* path;
        bool isFolder;
        const char* type;
    } cases[] = {
        {"/a.txt", false, "text/plain"},
        {"/Photos", true, "inode/directory"},
        {"/data.zzzunknown", false, "application/octet-stream"},
        {"/README", false, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const RemoteDragItem item(
            RemoteFileItem::make(RemoteItem(QString::fromUtf8(c.path), c.isFolder, 1), folder));
        EXPECT_EQ(item.name(), RemotePath::name(QString::fromUtf8(c.path)));
        EXPECT_EQ(item.fileType(), QString::fromUtf8(c.type));
        EXPECT_TRUE(item.remoteURL());
    }
    // An item made from nothing still has a name to show, which also turns up in the error text of
    // a promise it can't keep. The missing remoteURL() is what tells it from a server item.
    const RemoteDragItem empty;
    EXPECT_EQ(empty.name(), QStringLiteral("Download"));
    EXPECT_FALSE(empty.remoteURL());
}

TEST_F(ServerDragPromiseTest, WritingAPromiseDownloadsTheItemToTheGivenPlace) {
    fake->addFolder(QStringLiteral("/Photos"));
    fake->addFolder(QStringLiteral("/Photos/2024"));
    fake->addFile(QStringLiteral("/Photos/2024/a.jpg"), "jpeg");
    fake->addFile(QStringLiteral("/b.txt"), "bee");
    const RemoteLocation root(record.id, QStringLiteral("/"));
    // The outer optional says whether the callback has run, the inner one holds its error text.
    // Success is an outer value with nothing inside: assigning an empty error still fills the
    // outer one, so has_value() can be waited on in both cases.
    std::optional<std::optional<QString>> result;
    const auto done = [&](const std::optional<QString>& error) { result = error; };

    // The drag item is a temporary and is gone at the end of this statement, while the download
    // may still be running, so writePromise can't rely on the item living on. This test makes no
    // "out" folder first: the parent of the target comes into being with the download.
    RemoteDragItem(RemoteFileItem::make(RemoteItem(QStringLiteral("/Photos"), true, 0), root))
        .writePromise(dir.url("out/Photos", true), done);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    // Looks at the inner optional: the callback ran and brought no error.
    EXPECT_FALSE(*result);
    EXPECT_EQ(test::namesIn(dir.path("out/Photos/2024")), QList<QByteArray>{"a.jpg"});

    // Emptied before the next promise, or the wait below would end at once on the first one's
    // answer.
    result.reset();
    dir.makeFolder("out2");
    RemoteDragItem(RemoteFileItem::make(RemoteItem(QStringLiteral("/b.txt"), false, 3), root))
        .writePromise(dir.url("out2/b.txt"), done);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ServerDragPromiseTest, APromiseThatCannotBeKeptSaysWhy) {
    fake->addFile(QStringLiteral("/b.txt"), "bee");
    // The file exists on the server and only its download fails, so the error comes from the
    // transfer and not from a missing item.
    fake->failingPaths.insert(QStringLiteral("/b.txt"));
    const RemoteLocation root(record.id, QStringLiteral("/"));
    std::optional<std::optional<QString>> result;
    const auto done = [&](const std::optional<QString>& error) { result = error; };

    // Not a server item: answered at once, nothing reported.
    RemoteDragItem().writePromise(dir.url("x"), done);
    // No wait here: the callback has to run before writePromise returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("“Download” isn't on the server."));
    EXPECT_TRUE(alerts.isEmpty());

    result.reset();
    dir.makeFolder("out");
    RemoteDragItem(RemoteFileItem::make(RemoteItem(QStringLiteral("/b.txt"), false, 3), root))
        .writePromise(dir.url("out/b.txt"), done);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    // The failure goes two ways, to the caller through the callback and to the user as one alert.
    EXPECT_TRUE(*result);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("One item couldn't be copied.")));

    // The server is gone: its error, reported too.
    result.reset();
    alerts.clear();
    // From here on the fixture acts as if the server's record had been removed. The item still
    // names that server, so the lookup fails before a download starts and the answer is there
    // without waiting.
    recordExists = false;
    RemoteDragItem(RemoteFileItem::make(RemoteItem(QStringLiteral("/b.txt"), false, 3), root))
        .writePromise(dir.url("out/c.txt"), done);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("This server is no longer in the sidebar."));
    // The alerts were cleared above, so this one belongs to the missing server and not to the
    // failed download before it.
    EXPECT_EQ(alerts.size(), 1);
}

// A pane's drag with the shell's rules, with the test's server behind it.
class ServerDragOutTest : public ServerPaneTest {
protected:
    // The rules go in before the base sets up and come out after it has torn down, so all of the
    // fixture's life runs under them. Keep the two orders mirrored.
    void SetUp() override {
        saved = DragRules::setRemoteRules(&serverDragRules());
        ServerPaneTest::SetUp();
    }
    void TearDown() override {
        ServerPaneTest::TearDown();
        DragRules::setRemoteRules(saved);
    }
    // dragData returns a plain pointer that the caller owns. The result is null for an empty list.
    std::unique_ptr<QMimeData> drag(const QList<FileItem>& items) {
        return std::unique_ptr<QMimeData>(DragRules::dragData(items));
    }
    // The size is what the item claims, as a server listing would, and need not match the fake
    // file: the default of 1 is used for files of five bytes. It matters in the tests about the
    // byte limit.
    FileItem serverItem(const char* path, bool isFolder = false, int64_t size = 1) {
        return RemoteFileItem::make(RemoteItem(QString::fromUtf8(path), isFolder, size),
                                    RemoteLocation(record.id, QStringLiteral("/")));
    }
    // The rules found at the start, held until TearDown puts them back.
    DragRules::RemoteRules* saved = nullptr;
};

// Other programs ask for the bytes of the URL list when the drop comes.
QList<QUrl> droppedFiles(const QMimeData& data) {
    QList<QUrl> urls;
    // Asks for the raw type and not for urls(), since this request is what starts the download.
    // Lines end in CRLF, so splitting at the newline leaves a carriage return that trimmed()
    // removes, and the empty piece after the last line is skipped.
    for (const QByteArray& line : data.data(QStringLiteral("text/uri-list")).split('\n'))
        if (!line.trimmed().isEmpty()) urls.append(QUrl::fromEncoded(line.trimmed()));
    return urls;
}

TEST_F(ServerDragOutTest, OtherProgramsGetServerItemsDownloadedOnDrop) {
    fake->addFile(QStringLiteral("/a.txt"), "hello");
    fake->addFolder(QStringLiteral("/Photos"));
    fake->addFile(QStringLiteral("/Photos/b.jpg"), "jpeg");
    dir.writeFile("local.txt", "here");
    const std::optional<FileItem> local = FileItem::make(dir.url("local.txt"));
    ASSERT_TRUE(local);

    // The local file sits between two server items, so the checks on files[0] to files[2] also
    // show that the answer keeps the drag's order.
    std::unique_ptr<QMimeData> data = drag({serverItem("/a.txt"), *local, serverItem("/Photos", true)});
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->formats().contains(QStringLiteral("text/uri-list")));
    EXPECT_TRUE(data->formats().contains(DragRules::remoteType()));
    // Several items: no one name to save under.
    EXPECT_FALSE(data->hasFormat(QStringLiteral("XdndDirectSave0")));
    // Hovering and this program's own drops download nothing.
    EXPECT_EQ(DragRules::urls(data.get()), QList<QUrl>{local->url()});
    // Qt's own accessor is checked as well, as a drop target may call it while the pointer only
    // hovers. It lists the local file and must not fetch the rest.
    EXPECT_EQ(data->urls(), QList<QUrl>{local->url()});
    EXPECT_TRUE(test::namesIn(dir.path("temp")).isEmpty());

    // Returns only when the downloads are done, so the files can be read straight away without a
    // wait.
    const QList<QUrl> files = droppedFiles(*data);
    ASSERT_EQ(files.size(), 3);
    // A file that is already on this computer is passed on under its own URL and isn't copied to
    // the temporary folder.
    EXPECT_EQ(files[1], local->url());
    const QByteArray file = FileUrl::path(files[0]);
    const QByteArray folder = FileUrl::path(files[2]);
    EXPECT_TRUE(file.startsWith(dir.path("temp") + '/'));
    EXPECT_EQ(FileUrl::lastPathComponent(file), "a.txt");
    EXPECT_EQ(test::readFile(file), "hello");
    EXPECT_EQ(FileUrl::lastPathComponent(folder), "Photos");
    EXPECT_EQ(test::readFile(folder + "/b.jpg"), "jpeg");
    // Asked again (targets often ask twice): the same files, fetched once.
    fake->addFile(QStringLiteral("/a.txt"), "changed");
    EXPECT_EQ(droppedFiles(*data), files);
    // The server's file now reads "changed", so the old contents show that the second request was
    // answered from the copy already made.
    EXPECT_EQ(test::readFile(file), "hello");
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ServerDragOutTest, AnItemThatCannotBeDownloadedIsLeftOutAndReported) {
    fake->addFile(QStringLiteral("/a.txt"), "hello");
    fake->addFile(QStringLiteral("/bad.txt"), "x");
    fake->failingPaths.insert(QStringLiteral("/bad.txt"));
    // The failing item comes first, so the good one arrives only if a failure doesn't end the
    // whole request.
    std::unique_ptr<QMimeData> data = drag({serverItem("/bad.txt"), serverItem("/a.txt")});
    const QList<QUrl> files = droppedFiles(*data);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(FileUrl::lastComponent(files[0]), QStringLiteral("a.txt"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("One item couldn't be copied.")));
}

TEST_F(ServerDragOutTest, ADownloadOnDropShowsARowWhoseStopEndsIt) {
    fake->addFile(QStringLiteral("/big.bin"), QByteArray(1000, 'x'));
    // Atomic because two threads use it: the hook below waits on it while the timer on the test's
    // thread sets it.
    std::atomic<bool> release = false;
    fake->beforeDownload = [&](const QString&) {
        // Holds the download until released, for 2000 times 5 ms at most. After those ten seconds
        // it goes on by itself, so a broken test fails and doesn't hang.
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ProgressPanelController& panel = OperationCenter::shared().progress();
    // Searches the current jobs on each call and keeps no pointer, since a job's row can be gone
    // once its download has ended.
    const auto rowTitled = [&](const QString& title) -> ProgressPanelController::Job* {
        for (ProgressPanelController::Job* job : panel.jobs())
            if (job->title() == title) return job;
        return nullptr;
    };
    // While the receiving program waits for the file, the row is there; the
    // row's Stop ends the download, which is no failure.
    QString seen;
    // droppedFiles blocks this thread until the download is over, so a timer that fires during
    // that wait is the way to act in the middle of it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ProgressPanelController::Job* job =
                rowTitled(QStringLiteral("Downloading \u201Cbig.bin\u201D"))) {
            seen = job->title();
            // Stopped before the hook is released. The other way round, the download could finish
            // first and there would be nothing left to stop.
            job->stop();
            release = true;
        }
    });
    watch.start(5);
    std::unique_ptr<QMimeData> data = drag({serverItem("/big.bin")});
    // The stopped item is left out of the list like one that failed, but without an alert.
    EXPECT_TRUE(droppedFiles(*data).isEmpty());
    watch.stop();
    // If the timer never found the row, the hook would still be waiting. This lets it go.
    release = true;
    EXPECT_EQ(seen, QStringLiteral("Downloading \u201Cbig.bin\u201D"));
    EXPECT_FALSE(rowTitled(seen));
    // Gives an alert that is raised late the time to show up before the check for none.
    runFor(50);
    EXPECT_TRUE(alerts.isEmpty());

    // A download that ends leaves no row behind.
    fake->beforeDownload = nullptr;
    data = drag({serverItem("/big.bin")});
    EXPECT_EQ(droppedFiles(*data).size(), 1);
    EXPECT_FALSE(rowTitled(seen));
}

// X11 and Wayland receivers may ask again, for the same or another type,
// while the first ask still waits for the download: the later ask gets the
// whole answer too, once the download is done.
TEST_F(ServerDragOutTest, AnAskMadeWhileTheFirstWaitsGetsTheWholeAnswer) {
    const QString list = QStringLiteral("text/uri-list");
    // The raw bytes are offered for a drag of a single file only, which is why each row that uses
    // this type has one item.
    const QString plain = QStringLiteral("application/octet-stream");
    fake->addFile(QStringLiteral("/a.bin"), "first");
    fake->addFile(QStringLiteral("/b.bin"), "second");
    std::atomic<bool> release = false;
    fake->beforeDownload = [&](const QString&) {
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // A row with this title start means the first request has begun its download and is waiting,
    // the moment at which the second one has to be made.
    const auto downloading = [] {
        for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
            if (job->title().startsWith(QStringLiteral("Downloading"))) return true;
        return false;
    };
    const struct {
        const char* name;
        QList<const char*> items;
        QString first;
        QString second;
    } cases[] = {
        {"the files twice", {"/a.bin", "/b.bin"}, list, list},
        {"the bytes twice", {"/a.bin"}, plain, plain},
        {"the files, then the bytes", {"/a.bin"}, list, plain},
        {"the bytes, then the files", {"/a.bin"}, plain, list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<FileItem> items;
        // The claimed size of 5 fits "first", the file whose bytes are asked for. "second" is
        // longer, but is only ever fetched through the URL list.
        for (const char* path : c.items)
            items.append(serverItem(path, false, 5));
        std::unique_ptr<QMimeData> data = drag(items);
        release = false;
        // Optional, so that a second request that was never made can be told from one that got an
        // empty answer.
        std::optional<QByteArray> second;
        QTimer watch;
        // Runs inside the first data() call below. The timer is stopped first because the nested
        // data() call may process events too and would let it fire again. The hook is released
        // before the nested call, which waits for that same download.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!downloading()) return;
            watch.stop();
            release = true;
            second = data->data(c.second);
        });
        watch.start(5);
        const QByteArray first = data->data(c.first);
        watch.stop();
        release = true;
        ASSERT_TRUE(second);
        // Picks the answer that holds the URL list and, next, the one that holds the bytes,
        // whichever was asked for first. When a type wasn't asked for at all, its variable holds
        // the other kind and the checks below skip it.
        const QByteArray files = c.first == list ? first : *second;
        const QByteArray bytes = c.first == plain ? first : *second;
        if (c.first == c.second) {
            EXPECT_EQ(first, *second);
        }
        if (c.first == list || c.second == list) {
            // Each item's line is closed by a CRLF, so their number is the number of items: two
            // for the first row, one for a single file.
            EXPECT_EQ(files.count("\r\n"), c.items.size()) << files.constData();
        }
        if (c.first == plain || c.second == plain) {
            EXPECT_EQ(bytes, "first");
        }
        // Downloaded once.
        EXPECT_EQ(droppedFiles(*data).size(), c.items.size());
    }
    // One entry for each item of each drag: 2 + 1 + 1 + 1. A second download for the later request
    // would add to it.
    EXPECT_EQ(test::namesIn(dir.path("temp")).size(), 5);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ServerDragOutTest, DirectSaveWritesTheItemWhereTheReceiverAsks) {
    fake->addFile(QStringLiteral("/a.txt"), "hello");
    fake->addFolder(QStringLiteral("/Photos"));
    fake->addFile(QStringLiteral("/Photos/b.jpg"), "jpeg");
    dir.makeFolder("out");
    // A single server item, which is what makes the direct save type appear.
    std::unique_ptr<QMimeData> data = drag({serverItem("/a.txt")});
    ASSERT_TRUE(data->hasFormat(QStringLiteral("XdndDirectSave0")));
    // saveDirectly belongs to the server drag's own data class, so the cast also shows that
    // dragData made one.
    auto* direct = qobject_cast<RemoteDragData*>(data.get());
    ASSERT_TRUE(direct);

    // The receiver's name differs from the server's a.txt, and the receiver's is the one to be
    // used.
    const QByteArray wanted = dir.path("out") + "/chosen.txt";
    EXPECT_EQ(direct->saveDirectly(FileUrl::fromPath(wanted).toEncoded()), "S");
    EXPECT_EQ(test::readFile(wanted), "hello");
    // The host part naming this computer is fine.
    EXPECT_EQ(direct->saveDirectly("file://localhost" + dir.path("out") + "/again.txt"), "S");
    EXPECT_EQ(test::readFile(dir.path("out") + "/again.txt"), "hello");

    // A folder can be saved directly as well, with its contents, though it has no bytes to offer.
    std::unique_ptr<QMimeData> folder = drag({serverItem("/Photos", true)});
    EXPECT_EQ(qobject_cast<RemoteDragData*>(folder.get())
                  ->saveDirectly(FileUrl::fromPath(dir.path("out") + "/Photos").toEncoded()),
              "S");
    EXPECT_EQ(test::readFile(dir.path("out") + "/Photos/b.jpg"), "jpeg");

    // A name that isn't UTF-8 is written as it is.
    const QByteArray latin1 = dir.path("out") + "/caf\xe9.txt";
    EXPECT_EQ(direct->saveDirectly(FileUrl::fromPath(latin1).toEncoded()), "S");
    EXPECT_EQ(test::readFile(latin1), "hello");

    // Places this program doesn't write answer "F": the receiver may ask
    // for the file's bytes instead. Nothing written, or a failure, is "E".
    const struct {
        const char* name;
        // No value means that the receiver wrote no target at all, which is answered differently
        // from a target that can't be used.
        std::optional<QByteArray> url;
        const char* answer;
    } others[] = {
        {"nothing written", std::nullopt, "E"},
        {"not a URL", QByteArray("chosen.txt"), "F"},
        {"another computer", "file://elsewhere.example" + dir.path("out") + "/x.txt", "F"},
        {"not a file URL", QByteArray("https://example.com/x.txt"), "F"},
        {"a folder that isn't there", FileUrl::fromPath(dir.path("missing") + "/x.txt").toEncoded(), "E"},
    };
    // The last row differs from the other refusals: a local path is a place this program does
    // write, so the missing folder counts as a failure, "E", and not as "F".
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(direct->saveDirectly(c.url), c.answer);
    }
    // A folder has no bytes to send: its downloaded copy is offered in the URL list.
    EXPECT_EQ(qobject_cast<RemoteDragData*>(folder.get())->saveDirectly("https://example.com/Photos"), "F");
    // The copy saved directly to "out" belongs to the receiver. The URL list gets one of its own
    // in the temporary folder.
    const QList<QUrl> staged = droppedFiles(*folder);
    ASSERT_EQ(staged.size(), 1);
    EXPECT_TRUE(FileUrl::path(staged[0]).startsWith(dir.path("temp") + '/'));
    EXPECT_EQ(test::readFile(FileUrl::path(staged[0]) + "/b.jpg"), "jpeg");
    // Exactly the four saves that answered "S", so the refused and failed ones left nothing
    // behind.
    EXPECT_EQ(test::namesIn(dir.path("out")),
              (QList<QByteArray>{"Photos", "again.txt", "caf\xe9.txt", "chosen.txt"}));
}

TEST_F(ServerDragOutTest, OneFileIsOfferedAsItsBytesDownloadedWhenAskedFor) {
    // Holds a zero byte and bytes that aren't UTF-8, to catch any handling as text. The array has
    // 20 bytes and the length below drops only the closing zero, leaving 19. Built without a
    // length, the QByteArray would stop at the inner zero after 8.
    const char raw[] = "\x89PNG\r\n\x1a\n\0\xff\xfe picture";
    const QByteArray contents(raw, sizeof raw - 1);
    fake->addFile(QStringLiteral("/picture.png"), contents);
    fake->addFile(QStringLiteral("/notes.txt"), "text");
    fake->addFolder(QStringLiteral("/Photos"));
    const QString plain = QStringLiteral("application/octet-stream");
    const QString png = QStringLiteral("image/png");
    // One byte past the limit. Only the item claims this size and no such file is made, so the
    // decision has to rest on the claim, before any download.
    const int64_t over = RemoteDragData::byteLimit + 1;
    const struct {
        const char* name;
        QList<FileItem> items;
        QStringList offered; // besides the URL list and the server locations
    } cases[] = {
        {"a picture", {serverItem("/picture.png", false, contents.size())}, {plain, png}},
        // Text types would make a terminal paste the contents.
        {"a text file", {serverItem("/notes.txt", false, 4)}, {plain}},
        {"a folder", {serverItem("/Photos", true)}, {}},
        {"two files", {serverItem("/picture.png"), serverItem("/notes.txt")}, {}},
        {"a file over the limit", {serverItem("/picture.png", false, over)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> data = drag(c.items);
        QStringList offered = data->formats();
        offered.removeAll(QStringLiteral("text/uri-list"));
        offered.removeAll(DragRules::remoteType());
        // The three types taken out here are checked in other tests. What is left is compared as a
        // list, so the general type has to come before the picture's own.
        offered.removeAll(QStringLiteral("XdndDirectSave0"));
        EXPECT_EQ(offered, c.offered);
    }
    // Hovering downloads nothing; asked for, the bytes are the file's exactly,
    // fetched once into the private folder with its row.
    std::unique_ptr<QMimeData> data = drag({serverItem("/picture.png", false, contents.size())});
    EXPECT_TRUE(data->hasFormat(plain));
    EXPECT_TRUE(test::namesIn(dir.path("temp")).isEmpty());
    EXPECT_EQ(data->data(plain), contents);
    fake->addFile(QStringLiteral("/picture.png"), "changed");
    // Another type, asked for after the server's file has changed: still the old contents, so all
    // types are served from one download.
    EXPECT_EQ(data->data(png), contents);
    EXPECT_EQ(droppedFiles(*data).size(), 1);
    // The bytes twice and then the URL list, and still a single entry.
    EXPECT_EQ(test::namesIn(dir.path("temp")).size(), 1);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ServerDragOutTest, BytesThatCannotBeHadAreNoLongerOffered) {
    const QString plain = QStringLiteral("application/octet-stream");
    fake->addFile(QStringLiteral("/bad.bin"), "x");
    fake->failingPaths.insert(QStringLiteral("/bad.bin"));
    std::unique_ptr<QMimeData> data = drag({serverItem("/bad.bin")});
    ASSERT_TRUE(data->hasFormat(plain));
    // The place isn't one this program writes, so the answer hangs on whether the bytes can be
    // sent instead. They are fetched before answering, and as that fails the answer is "E" and not
    // "F".
    EXPECT_EQ(qobject_cast<RemoteDragData*>(data.get())->saveDirectly("https://example.com/bad.bin"), "E");
    EXPECT_FALSE(data->hasFormat(plain));
    // Asking for the withdrawn type gives nothing and, as the count below shows, neither tries
    // again aloud nor adds a second alert.
    EXPECT_TRUE(data->data(plain).isEmpty());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("One item couldn't be copied.")));

    // Larger than the server said and than the limit: not sent cut short as
    // bytes, but offered whole as the downloaded copy in the URL list.
    alerts.clear();
    const QByteArray grown(RemoteDragData::byteLimit + 1, 'x');
    fake->addFile(QStringLiteral("/grown.bin"), grown);
    // The item claims 10 bytes, so the type is offered at first. The real size is known only after
    // the download.
    data = drag({serverItem("/grown.bin", false, 10)});
    EXPECT_EQ(qobject_cast<RemoteDragData*>(data.get())->saveDirectly("https://example.com/grown.bin"), "F");
    EXPECT_FALSE(data->hasFormat(plain));
    const QList<QUrl> staged = droppedFiles(*data);
    ASSERT_EQ(staged.size(), 1);
    // Compared inside EXPECT_TRUE, so that a failure doesn't print the whole contents.
    EXPECT_TRUE(test::readFile(FileUrl::path(staged[0])) == grown);
    EXPECT_TRUE(alerts.isEmpty());
}

// A window of this program whose press drags the items it is given.
class DragSource final : public QWidget {
public:
    // To be filled before the press, which builds the drag from it.
    QList<FileItem> items;
    // Set once exec() has returned, that is, when the drag is over on this side.
    bool ended = false;

protected:
    // exec() doesn't return until the drag ends, so the press handler stays on the stack all that
    // time and whatever the test needs has to run from events or be started before.
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this); // the platform's drag deletes it
        drag->setMimeData(DragRules::dragData(items));
        drag->exec(Qt::CopyAction);
        ended = true;
    }
};

// Under X11 (run on Xvfb; offscreen it skips): another program takes the
// drag of one server file and plays the direct save.
using ServerDragX11Test = ServerDragOutTest;

TEST_F(ServerDragX11Test, AReceiverThatAsksForTheBytesInsteadGetsTheFile) {
    // The receiver speaks the X11 drag protocol, so other platforms have nothing for it to talk
    // to.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "not under X11";
    const char raw[] = "\x89PNG\r\n\x1a\n\0\xff\xfe picture";
    const QByteArray contents(raw, sizeof raw - 1);
    fake->addFile(QStringLiteral("/picture.png"), contents);
    dir.makeFolder("out");
    const QByteArray latin1 = dir.path("out") + "/caf\xe9.png";
    // One row for each outcome of the direct save: a refused target, after which the receiver asks
    // for the bytes, and a local one that is written in place.
    const struct {
        const char* name;
        QByteArray target;
        QByteArray answer;
    } cases[] = {
        {"a place this program doesn't write", "ftp://example.com/picture.png", "F"},
        {"a file of a name that isn't UTF-8", FileUrl::fromPath(latin1).toEncoded(), "S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DragSource source;
        source.items = {serverItem("/picture.png", false, contents.size())};
        source.setGeometry(0, 0, 200, 200);
        source.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
        // Placed at x = 400, clear of the source window, which covers 0 to 200, so the press lands
        // on the source and the drop on the receiver.
        XdndReceiver receiver(QPoint(400, 0), c.target);
        ASSERT_TRUE(receiver.ready());
        // Started before the press, since the drag then runs until the receiver has answered.
        receiver.start();
        pressAt(source.mapToGlobal(QPoint(100, 100)));
        // Waits for both ends: the receiver may be finished while exec() hasn't returned yet, and
        // the source window is destroyed at the end of this round.
        ASSERT_TRUE(waitFor([&] { return receiver.finished() && source.ended; }, 40000));
        const XdndReceiver::Result& got = receiver.result();
        EXPECT_EQ(got.failure, QByteArray());
        EXPECT_TRUE(got.offeredTypes.contains("XdndDirectSave0"));
        EXPECT_TRUE(got.offeredTypes.contains("application/octet-stream"));
        EXPECT_TRUE(got.offeredTypes.contains("image/png"));
        // The name the source suggests is the server item's, whatever target the receiver then
        // writes.
        EXPECT_EQ(got.name, QByteArray("picture.png"));
        EXPECT_EQ(got.answer, c.answer);
        if (c.answer == "F") {
            EXPECT_EQ(got.bytes, contents);
        } else {
            // After an "S" the file is already in place, so the receiver has no bytes and the
            // contents are read from the target instead.
            EXPECT_FALSE(got.bytes);
            EXPECT_EQ(test::readFile(latin1), contents);
        }
        // The drag ends with the receiver's word.
        runFor(100);
    }
    EXPECT_TRUE(alerts.isEmpty());
}

} // namespace
} // namespace kestrove::test
