/*
 * Checks the local copies made of server files for previews: how a copy's folder is named, which
 * items qualify, how downloads are shared and queued, how a group is fetched with a progress job,
 * and how old copies are pruned. The in-memory server can hold downloads, which freezes the queue
 * in a known state until the test releases them. Its `before` hook makes chosen downloads fail.
 * The cache folder and the download queue are shared by the whole process, so each test starts
 * with an empty folder and ends with no download running.
 */
#include "RemoteTestSupport.h"

#include "FileCore/Remote/RemoteFileItem.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemotePreviews.h"
#include "platform/SupportPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// Gives each test an empty preview cache and builds the file records that the previews work from.
class RemotePreviewsTest : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        // Copies left by an earlier run would be answered from the cache, and the download counts
        // would be wrong.
        removeTree(RemotePreviews::cacheRoot());
    }
    // The order matters: held downloads are released first, then awaited, and only then is the
    // cache removed. A download still running could otherwise write its copy after the folder was
    // cleared.
    void TearDown() override {
        server->release();
        waitFor([] { return RemotePreviews::runningForTesting() == 0; });
        removeTree(RemotePreviews::cacheRoot());
        RemoteServiceTest::TearDown();
    }
    // The file record of a server file (put on the server when `data` is given).
    FileItem item(const QString& path, std::optional<QByteArray> data = QByteArray("data"),
                  double modified = 1700000000) {
        // Without data nothing is put on the server, and the record claims 4 bytes, the same size
        // as the default "data". Such a record is enough where only its path, size and date are
        // looked at.
        if (data) server->putFile(path, *data);
        const RemoteItem remote(path, false, data ? data->size() : 4, Date::fromUnix(modified));
        return RemoteFileItem::make(remote, RemoteLocation(record.id, RemotePath::parent(path)));
    }
    FileItem folder(const QString& path) {
        server->putFolder(path);
        return RemoteFileItem::make(RemoteItem(path, true, 0),
                                    RemoteLocation(record.id, RemotePath::parent(path)));
    }
};

TEST_F(RemotePreviewsTest, TheCacheFolderIsNamedByTheHashOfTheFilesVersion) {
    const QUuid id(QStringLiteral("12345678-9abc-def0-1234-56789abcdef0"));
    // The keys are written out in full because the folder names must stay the same from run to
    // run. A change to the hash or its input would leave existing copies unfound.
    EXPECT_EQ(RemotePreviews::cacheKey(id, QStringLiteral("/a.jpg"), 10, 1700000000), "978cc902b6aca2cf");
    EXPECT_EQ(RemotePreviews::cacheKey(id, QStringLiteral("/a.jpg"), 10, -5), "bc9909ffb5389f31");
    // No leading zeros below 2^60.
    EXPECT_EQ(RemotePreviews::cacheKey(id, QStringLiteral("/a.jpg"), 11, 0), "af8c73878530272");

    const FileItem file = item(QStringLiteral("/pics/a.jpg"), std::nullopt, 1700000000.9);
    const QUrl url = *RemotePreviews::cacheURL(file);
    EXPECT_EQ(FileUrl::lastComponent(url), "a.jpg");
    // A change of size or date gives another folder; a local item none.
    EXPECT_NE(RemotePreviews::cacheURL(item(QStringLiteral("/pics/a.jpg"), std::nullopt, 1700000002)), url);
    // "longer data" is 11 bytes against the 4 of the first record, so the two versions can't share
    // a folder.
    EXPECT_NE(RemotePreviews::cacheURL(item(QStringLiteral("/pics/a.jpg"), QByteArray("longer data"))), url);
    FileItem localFile = file;
    // Only the parent decides here: the same name, size and date under a local folder have no
    // cache URL.
    localFile.parent = temp.url({}, true);
    EXPECT_FALSE(RemotePreviews::cacheURL(localFile));
}

// Size has limits at both ends: 0 bytes is refused, 1 and 12000000 are accepted, 12000001 is
// refused. The kind counts as well, since an SVG and a text file of 100 bytes get none, and
// neither does a local PNG.
TEST_F(RemotePreviewsTest, WhichServerItemsGetAThumbnail) {
    struct Case {
        QString path;
        int64_t size;
        bool remote;
        bool wanted;
    } cases[] = {
        {QStringLiteral("/p.jpg"), 0, true, false},       {QStringLiteral("/p.jpg"), 1, true, true},
        {QStringLiteral("/p.jpg"), 12000000, true, true}, {QStringLiteral("/p.jpg"), 12000001, true, false},
        {QStringLiteral("/v.svg"), 100, true, false},     {QStringLiteral("/d.pdf"), 100, true, true},
        {QStringLiteral("/t.txt"), 100, true, false},     {QStringLiteral("/p.png"), 100, false, false},
    };
    for (const Case& c : cases) {
        // The size goes straight into the record and no file is put on the server, so the decision
        // has to come from the record alone.
        FileItem file =
            RemoteFileItem::make(RemoteItem(c.path, false, c.size), RemoteLocation(record.id, "/"));
        if (!c.remote) file.parent = temp.url({}, true);
        EXPECT_EQ(RemotePreviews::wantsThumbnail(file), c.wanted) << c.path.toStdString() << " " << c.size;
    }
    // A folder is refused even though its name ends like a picture's.
    EXPECT_FALSE(RemotePreviews::wantsThumbnail(folder(QStringLiteral("/folder.jpg"))));
}

TEST_F(RemotePreviewsTest, RequestsForOneFileShareOneDownloadAndTheRestWaitTheirTurn) {
    // With downloads held, the first ones stay unfinished and the later requests have to queue
    // behind them.
    server->hold();
    QStringList answered;
    const auto ask = [&](const FileItem& file, const QString& who) {
        RemotePreviews::local(file, [&answered, who](const std::optional<QUrl>& url) {
            answered.append(who + (url ? QStringLiteral(":ok") : QStringLiteral(":none")));
        });
    };
    const FileItem a = item(QStringLiteral("/a.jpg"));
    ask(a, QStringLiteral("a1"));
    ask(a, QStringLiteral("a2"));
    ask(item(QStringLiteral("/b.jpg")), QStringLiteral("b"));
    ask(item(QStringLiteral("/c.jpg")), QStringLiteral("c"));
    ask(item(QStringLiteral("/d.jpg")), QStringLiteral("d"));
    // Five requests name four files. Three downloads start, the second request for a.jpg joins the
    // first, and d.jpg is left as the one queued entry.
    ASSERT_TRUE(waitFor([&] { return server->waiting() == 3; }));
    EXPECT_EQ(RemotePreviews::runningForTesting(), 3);
    EXPECT_EQ(RemotePreviews::queuedForTesting(), 1);
    server->release();
    ASSERT_TRUE(waitFor([&] { return answered.size() == 5; }));
    // Both waiters of one file, in the order they asked, one after the other.
    const qsizetype first = answered.indexOf(QStringLiteral("a1:ok"));
    ASSERT_GE(first, 0);
    EXPECT_EQ(answered.indexOf(QStringLiteral("a2:ok")), first + 1);
    EXPECT_TRUE(answered.contains(QStringLiteral("d:ok")));
    // Four downloads answered five requests, so the two for a.jpg shared one.
    EXPECT_EQ(server->count(QStringLiteral("download")), 4);
    EXPECT_EQ(RemotePreviews::runningForTesting(), 0);

    // Cached now: answered with the copy, nothing downloaded.
    std::optional<QUrl> copy;
    RemotePreviews::local(a, [&](const std::optional<QUrl>& url) { copy = url; });
    ASSERT_TRUE(waitFor([&] { return copy.has_value(); }));
    EXPECT_EQ(readFile(FileUrl::path(*copy)), "data");
    EXPECT_EQ(server->count(QStringLiteral("download")), 4);
    // No temporary file stays beside the copy.
    EXPECT_EQ(namesIn(FileUrl::parentPath(FileUrl::path(*copy))), QList<QByteArray>{"a.jpg"});
}

TEST_F(RemotePreviewsTest, TheFourthDownloadStartsWhenOneEnds) {
    QStringList answered;
    // The hook throws before the download starts to wait, so a.jpg ends even while the server is
    // holding the others.
    server->before = [&](const QString& operation, const QString& path) {
        if (operation == u"download" && path == u"/a.jpg")
            throw RemoteError::http(404, QStringLiteral("Gone"));
    };
    server->hold();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        RemotePreviews::local(item(QStringLiteral("/") + QLatin1String(name)),
                              [&answered, name](const std::optional<QUrl>& url) {
                                  answered.append(QLatin1String(name) +
                                                  (url ? QStringLiteral(":ok") : QStringLiteral(":none")));
                              });
    // a fails at once; d takes its place.
    ASSERT_TRUE(waitFor([&] { return server->waiting() == 3; }));
    // By now b, c and d are the three waiting. The failure was answered with no URL, and nobody
    // else has been answered yet.
    EXPECT_EQ(answered, QStringList{QStringLiteral("a.jpg:none")});
    EXPECT_EQ(RemotePreviews::queuedForTesting(), 0);
    server->release();
    ASSERT_TRUE(waitFor([&] { return answered.size() == 4; }));
}

TEST_F(RemotePreviewsTest, FetchGathersCopiesWithAJobAndReportsFailures) {
    // Nothing to fetch: answered at once, no job.
    std::optional<QList<QUrl>> got;
    RemotePreviews::fetch({folder(QStringLiteral("/f"))}, [&](const QList<QUrl>& urls) { got = urls; });
    // The check comes without any waiting, so the answer must arrive before fetch() returns.
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->isEmpty());

    const FileItem one = item(QStringLiteral("/one.jpg"), QByteArray("1"));
    const FileItem two = item(QStringLiteral("/two.jpg"), QByteArray("2"));
    const FileItem broken = item(QStringLiteral("/broken.jpg"), QByteArray("3"));
    server->before = [](const QString& operation, const QString& path) {
        if (operation == u"download" && path == u"/broken.jpg") throw RemoteError::http(500, {});
    };
    // Holding the downloads keeps the job on display long enough to read its title.
    server->hold();
    got.reset();
    RemotePreviews::fetch({one, broken, two}, [&](const QList<QUrl>& urls) { got = urls; });
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().progress().jobs().size() == 1; }));
    EXPECT_EQ(OperationCenter::shared().progress().jobs().first()->title(), "Fetching 3 files to preview");
    server->release();
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    // The title counts all three files, but the result holds only the two that arrived, in the
    // order they were asked for.
    EXPECT_EQ(*got, (QList<QUrl>{*RemotePreviews::cacheURL(one), *RemotePreviews::cacheURL(two)}));
    EXPECT_EQ(problems(QStringLiteral("preview")),
              QStringList{QStringLiteral("It couldn't be fetched from the server.")});
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());

    // All cached: answered without a job or a report.
    Problems::shared().clear();
    got.reset();
    RemotePreviews::fetch({one, two}, [&](const QList<QUrl>& urls) { got = urls; });
    // Checked right after the call and again after the answer, so a job that appears only briefly
    // at the start is noticed too.
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());
    EXPECT_EQ(got->size(), 2);
    EXPECT_TRUE(Problems::shared().items().isEmpty());

    // One file: the job names it.
    server->hold();
    got.reset();
    RemotePreviews::fetch({item(QStringLiteral("/new.jpg"))}, [&](const QList<QUrl>& urls) { got = urls; });
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().progress().jobs().size() == 1; }));
    EXPECT_EQ(OperationCenter::shared().progress().jobs().first()->title(),
              "Fetching \u201Cnew.jpg\u201D to preview");
    server->release();
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
}

TEST_F(RemotePreviewsTest, PruneRemovesOldEntryFoldersOnly) {
    RemotePreviews::prune(7); // no cache root yet: nothing happens
    const QByteArray root = RemotePreviews::cacheRoot();
    ASSERT_TRUE(SupportPaths::makeFolders(root + "/old"));
    ASSERT_TRUE(SupportPaths::makeFolders(root + "/recent"));
    temp.writeFile("x");
    // Sets the access and modification times of an entry folder to `days` before now, in whole
    // seconds.
    const auto age = [&](const QByteArray& name, double days) {
        const double when = Date::now().unixSeconds() - days * 86400;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(when);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + '/' + name).constData(), times, 0), 0);
    };
    // The file is made before its folder is aged, because adding an entry renews the folder's
    // modification time. The file itself stays new, so it is the folder's own date that gets "old"
    // removed.
    QFile file(QString::fromUtf8(root + "/old/a.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    age("old", 8);
    age("recent", 1);
    // With a limit of 7 days, the folder aged 8 days goes and the one aged 1 day stays.
    RemotePreviews::prune(7);
    EXPECT_EQ(namesIn(root), QList<QByteArray>{"recent"});
}

} // namespace
} // namespace kestrove::test
