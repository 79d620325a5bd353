/*
 * Checks transfers between this computer and servers, within one server and between two: titles,
 * conflicts, moves, failures, pausing, retries and recovery after a killed download. Most tests
 * run a transfer through the fixture, which waits for the outcome, and then compare the outcome
 * with what the in-memory server, the temporary folder and its Trash hold. Conflict questions are
 * answered by answers queued beforehand or by one fixed testing answer. Tests of progress rows,
 * problems and retries start the transfer through the operation centre instead. Where a real
 * client is needed, an S3 server on the loopback interface takes the place of the in-memory one.
 */
#include "RemoteTestSupport.h"

#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/S3Client.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "LoopbackServers.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteTransfers.h"
#include "common/RandomKills.h"
#include "platform/SupportPaths.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrove::test {
namespace {

using Mode = RemoteTransfers::Mode;
using RemoteTransfers::Answer;

// Points the transfers at a Trash inside the temporary folder, so replaced and moved items can be
// examined and the user's own Trash isn't touched.
class RemoteTransfersTest : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        trashCan = std::make_unique<TrashCan>(TrashCan::folder(temp.url("Trash", true)));
        RemoteTransfers::trashForTesting = trashCan.get();
    }
    // The static pointer is cleared before the TrashCan it points to is destroyed with the
    // fixture. The fixed answer is cleared too, or the next test's conflicts would be settled
    // without a question.
    void TearDown() override {
        RemoteTransfers::trashForTesting = nullptr;
        RemoteTransfers::answerForTesting.reset();
        RemoteServiceTest::TearDown();
    }

    // Runs a transfer and waits for its completion. If that doesn't come in time, the test is
    // marked as failed and gets an empty outcome, so the caller can go on without a null check.
    RemoteTransfers::Outcome perform(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                                     std::shared_ptr<TransferContext> context = {}) {
        std::optional<RemoteTransfers::Outcome> outcome;
        RemoteTransfers::perform(mode, sources, into, nullptr, std::move(context),
                                 [&](const RemoteTransfers::Outcome& o) { outcome = o; });
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        return outcome.value_or(RemoteTransfers::Outcome{});
    }
    // The reasons keep the order of the failures, so tests can compare whole lists.
    static QStringList reasons(const RemoteTransfers::Outcome& outcome) {
        QStringList result;
        for (const auto& failure : outcome.failures)
            result.append(failure.reason);
        return result;
    }

    std::unique_ptr<TrashCan> trashCan;
};

TEST_F(RemoteTransfersTest, TitlesNameTheDirectionTheItemsAndTheDestination) {
    server->putFolder(QStringLiteral("/Photos"));
    const QUrl photos = at(QStringLiteral("/Photos"), true);
    const QUrl local = temp.url("a.txt");
    const QUrl remoteFile = at(QStringLiteral("/Photos/b.txt"));
    // Local sources sent to a server are "Uploading" for a copy and a move alike, and server
    // sources sent here are "Downloading". As soon as a source and the destination are both on a
    // server, the mode gives the verb, also for a mixed list. One source is named, several are
    // counted.
    struct Case {
        Mode mode;
        QList<QUrl> sources;
        QUrl into;
        QString title;
    } cases[] = {
        {Mode::copy, {local}, photos, QStringLiteral("Uploading \u201Ca.txt\u201D to \u201CPhotos\u201D")},
        {Mode::move, {local}, photos, QStringLiteral("Uploading \u201Ca.txt\u201D to \u201CPhotos\u201D")},
        {Mode::copy,
         {local, local, local},
         photos,
         QStringLiteral("Uploading 3 items to \u201CPhotos\u201D")},
        {Mode::move, {remoteFile}, root, QStringLiteral("Moving \u201Cb.txt\u201D to \u201CPhotos\u201D")},
        {Mode::copy, {local, remoteFile}, root, QStringLiteral("Copying 2 items to \u201CPhotos\u201D")},
        {Mode::copy,
         {remoteFile},
         temp.url("Box", true),
         QStringLiteral("Downloading \u201Cb.txt\u201D to \u201CBox\u201D")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteTransfers::title(c.mode, c.sources, c.into), c.title);
    // A server on either side is enough; a transfer from local sources to a local folder is not
    // one of these.
    EXPECT_TRUE(RemoteTransfers::involves({local}, photos));
    EXPECT_TRUE(RemoteTransfers::involves({local, remoteFile}, temp.url("Box", true)));
    EXPECT_FALSE(RemoteTransfers::involves({local}, temp.url("Box", true)));
}

TEST_F(RemoteTransfersTest, UploadsFilesAndFoldersAndMovesLocalSourcesToTheTrash) {
    temp.writeFile("a.txt", "alpha");
    temp.writeFile("dir/inner.txt", "inner");
    server->putFolder(QStringLiteral("/in"));
    const auto outcome =
        perform(Mode::move, {temp.url("a.txt"), temp.url("dir", true)}, at(QStringLiteral("/in"), true));
    EXPECT_TRUE(outcome.failures.isEmpty()) << reasons(outcome).join(u'\n').toStdString();
    // Results come in the order of the sources, and a folder's URL stays a folder URL.
    EXPECT_EQ(outcome.results,
              (QList<QUrl>{at(QStringLiteral("/in/a.txt")), at(QStringLiteral("/in/dir"), true)}));
    EXPECT_EQ(server->data(QStringLiteral("/in/a.txt")), "alpha");
    EXPECT_EQ(server->data(QStringLiteral("/in/dir/inner.txt")), "inner");
    // A local source of a move isn't deleted: it goes to the Trash with everything in it.
    EXPECT_FALSE(exists(temp.path("a.txt")));
    EXPECT_TRUE(exists(temp.path("Trash/a.txt")));
    EXPECT_TRUE(exists(temp.path("Trash/dir/inner.txt")));
}

TEST_F(RemoteTransfersTest, DownloadsAndFailsLocalSourcesOfADownload) {
    server->putFile(QStringLiteral("/a.txt"), "alpha");
    server->putFile(QStringLiteral("/tree/b.txt"), "beta");
    temp.makeFolder("Box");
    temp.writeFile("local.txt", "here");
    const auto outcome = perform(
        Mode::copy, {at(QStringLiteral("/a.txt")), temp.url("local.txt"), at(QStringLiteral("/tree"), true)},
        temp.url("Box", true));
    // The local source between the two server items fails alone; the item after it is still
    // downloaded.
    EXPECT_EQ(outcome.results, (QList<QUrl>{temp.url("Box/a.txt"), temp.url("Box/tree", true)}));
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_EQ(outcome.failures[0].url, temp.url("local.txt"));
    EXPECT_EQ(outcome.failures[0].reason,
              "Copying between two folders on this computer here isn't supported by this kind of server.");
    EXPECT_EQ(readFile(temp.path("Box/a.txt")), "alpha");
    EXPECT_EQ(readFile(temp.path("Box/tree/b.txt")), "beta");
    EXPECT_TRUE(server->has(QStringLiteral("/a.txt")));
}

TEST_F(RemoteTransfersTest, MoveToThisComputerDeletesTheServerItemOnlyAfterItArrived) {
    server->putFile(QStringLiteral("/good.txt"), "good");
    server->putFile(QStringLiteral("/bad.txt"), "bad");
    // The failing download belongs to the second source, so one move shows both endings: good.txt
    // leaves the server, while bad.txt stays there because no copy arrived.
    server->before = [](const QString& operation, const QString& path) {
        if (operation == u"download" && path == u"/bad.txt")
            throw RemoteError::http(500, QStringLiteral("Broken"));
    };
    temp.makeFolder("Box");
    const auto outcome = perform(
        Mode::move, {at(QStringLiteral("/good.txt")), at(QStringLiteral("/bad.txt"))}, temp.url("Box", true));
    EXPECT_EQ(outcome.results, QList<QUrl>{temp.url("Box/good.txt")});
    EXPECT_EQ(reasons(outcome), QStringList{QStringLiteral("Broken (500)")});
    EXPECT_FALSE(server->has(QStringLiteral("/good.txt")));
    EXPECT_TRUE(server->has(QStringLiteral("/bad.txt")));
    // The failed download must leave no partial file beside the good one.
    EXPECT_EQ(namesIn(temp.path("Box")), QList<QByteArray>{"good.txt"});
}

TEST_F(RemoteTransfersTest, WithinOneServerUsesItsMoveAndCopy) {
    server->putFile(QStringLiteral("/a/one.txt"), "1");
    server->putFile(QStringLiteral("/a/two.txt"), "2");
    server->putFolder(QStringLiteral("/b"));
    const QUrl b = at(QStringLiteral("/b"), true);
    auto outcome = perform(Mode::move, {at(QStringLiteral("/a/one.txt"))}, b);
    EXPECT_EQ(outcome.results, QList<QUrl>{at(QStringLiteral("/b/one.txt"))});
    outcome = perform(Mode::copy, {at(QStringLiteral("/a/two.txt"))}, b);
    EXPECT_EQ(outcome.results, QList<QUrl>{at(QStringLiteral("/b/two.txt"))});
    // One move, one copy and no download show that the contents never passed through this
    // computer.
    EXPECT_EQ(server->count(QStringLiteral("move")), 1);
    EXPECT_EQ(server->count(QStringLiteral("copy")), 1);
    EXPECT_EQ(server->count(QStringLiteral("download")), 0);
    EXPECT_FALSE(server->has(QStringLiteral("/a/one.txt")));
    EXPECT_TRUE(server->has(QStringLiteral("/a/two.txt")));
    EXPECT_EQ(server->data(QStringLiteral("/b/two.txt")), "2");
}

TEST_F(RemoteTransfersTest, CopyWithoutServerSideCopyGoesThroughATemporaryFolderThatIsRemoved) {
    // Without a copy of its own, the server can only be served by downloading each item and
    // uploading it again.
    server->serverSideCopy = false;
    server->putFile(QStringLiteral("/a/one.txt"), "1");
    server->putFile(QStringLiteral("/a/tree/x.txt"), "x");
    server->putFolder(QStringLiteral("/b"));
    server->putFile(QStringLiteral("/a/broken.txt"), "?");
    // Only the upload fails, so broken.txt has already been downloaded to the temporary folder
    // when the error comes. That is the case where a staged copy could be left behind.
    server->before = [](const QString& operation, const QString& path) {
        if (operation == u"upload" && path == u"/b/broken.txt") throw RemoteError::http(507, {});
    };
    // (Copies opened from a server pane in an earlier test may stay there.)
    const QByteArray staging = SupportPaths::privateTempFolder() + "/Kestrove Remote";
    // The folder is compared with what it held before, not with an empty one.
    const auto stagedBefore = namesIn(staging);
    const auto outcome = perform(Mode::copy,
                                 {at(QStringLiteral("/a/one.txt")), at(QStringLiteral("/a/tree"), true),
                                  at(QStringLiteral("/a/broken.txt"))},
                                 at(QStringLiteral("/b"), true));
    EXPECT_EQ(outcome.results.size(), 2);
    // An error without a message is worded by its status code; the move test above shows one with
    // a message, as "Broken (500)".
    EXPECT_EQ(reasons(outcome), QStringList{QStringLiteral("The server answered 507.")});
    EXPECT_EQ(server->data(QStringLiteral("/b/one.txt")), "1");
    EXPECT_EQ(server->data(QStringLiteral("/b/tree/x.txt")), "x");
    // Nothing staged stays behind, also after the failure.
    EXPECT_EQ(namesIn(staging), stagedBefore);
}

TEST_F(RemoteTransfersTest, AMoveToAnotherServerReplacesThereAndDeletesTheSource) {
    // A second server with no server-side copy of its own.
    auto other = std::make_shared<MemoryServer>();
    // The copied record gets its own id, which makes this a second server for the transfer and
    // rules out a move within one server.
    RemoteServer second = record;
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("Other");
    RemoteConnections::shared().registerServer(second, other);
    server->putFile(QStringLiteral("/big.bin"), QByteArray(1000, 'b'));
    other->putFile(QStringLiteral("/big.bin"), "old");
    RemoteTransfers::answerForTesting = Answer::replace;
    const auto outcome =
        perform(Mode::move, {at(QStringLiteral("/big.bin"))}, RemoteLocation(second.id, "/").url(true));
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(other->data(QStringLiteral("/big.bin")), QByteArray(1000, 'b'));
    // The source goes once its contents are on the other server.
    EXPECT_FALSE(server->has(QStringLiteral("/big.bin")));
    // The old one went first, then the new one was written.
    EXPECT_EQ(other->count(QStringLiteral("delete")), 1);
}

TEST_F(RemoteTransfersTest, ConflictsAskWithApplyToAllOnlyWhileMoreSourcesFollow) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        temp.writeFile(QByteArray("src/") + name, "new");
        server->putFile(QStringLiteral("/in/") + QLatin1String(name), "old");
    }
    answer(2, true); // Replace, for all
    const auto outcome =
        perform(Mode::copy, {temp.url("src/a.txt"), temp.url("src/b.txt"), temp.url("src/c.txt")},
                at(QStringLiteral("/in"), true));
    // All three names conflict, but the first answer applies to the rest, so there is a single
    // question.
    EXPECT_EQ(alerts, QStringList{QStringLiteral(
                          "An item named \u201Ca.txt\u201D already exists in \u201Cin\u201D.")});
    EXPECT_EQ(outcome.results.size(), 3);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(server->data(QStringLiteral("/in/") + QLatin1String(name)), "new");
    // A file written over a file is not deleted first.
    EXPECT_EQ(server->count(QStringLiteral("delete")), 0);

    // The last source is not offered "Apply to all".
    alerts.clear();
    offeredApplyToAll.clear();
    // Button 0 skips. Two answers are queued because the first is given without "Apply to all", so
    // the second conflict asks again.
    answer(0);
    answer(0);
    perform(Mode::copy, {temp.url("src/b.txt"), temp.url("src/c.txt")}, at(QStringLiteral("/in"), true));
    // Two sources, two questions: at b.txt one more source follows and the box is offered; at
    // c.txt nothing follows and it isn't.
    EXPECT_EQ(offeredApplyToAll, (QList<bool>{true, false}));
}

TEST_F(RemoteTransfersTest, SkipLeavesASourceOutAndStopEndsTheTransfer) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        temp.writeFile(QByteArray("src/") + name, "new");
    server->putFile(QStringLiteral("/in/a.txt"), "old");
    server->putFile(QStringLiteral("/in/c.txt"), "old");
    server->putFile(QStringLiteral("/in/d.txt"), "old");
    answer(0); // Skip a.txt
    answer(1); // Stop at c.txt
    const auto outcome =
        perform(Mode::copy,
                {temp.url("src/a.txt"), temp.url("src/b.txt"), temp.url("src/c.txt"), temp.url("src/d.txt")},
                at(QStringLiteral("/in"), true));
    // a.txt is skipped, b.txt meets no conflict and arrives, and Stop at c.txt ends the run before
    // d.txt is looked at. What arrived before the stop stays in the results.
    EXPECT_EQ(outcome.results, QList<QUrl>{at(QStringLiteral("/in/b.txt"))});
    // Neither a skipped source nor a stopped one counts as a failure, so nothing is reported for
    // them.
    EXPECT_TRUE(outcome.failures.isEmpty());
    // d.txt would conflict as well; a third question would mean that the transfer went on after
    // Stop.
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(server->data(QStringLiteral("/in/a.txt")), "old");
    EXPECT_EQ(server->data(QStringLiteral("/in/d.txt")), "old");

    // The testing answer asks nothing.
    alerts.clear();
    RemoteTransfers::answerForTesting = Answer::skip;
    const auto skipped = perform(Mode::copy, {temp.url("src/a.txt")}, at(QStringLiteral("/in"), true));
    EXPECT_TRUE(skipped.results.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(RemoteTransfersTest, ReplacingAFolderOnAServerOrALocalItemRemovesTheOldOneFirst) {
    temp.writeFile("src/dir/new.txt", "new");
    server->putFile(QStringLiteral("/in/dir/old.txt"), "old");
    RemoteTransfers::answerForTesting = Answer::replace;
    perform(Mode::copy, {temp.url("src/dir", true)}, at(QStringLiteral("/in"), true));
    // Replacing a folder doesn't merge: what only the old folder held is gone.
    EXPECT_FALSE(server->has(QStringLiteral("/in/dir/old.txt")));
    EXPECT_EQ(server->data(QStringLiteral("/in/dir/new.txt")), "new");

    server->putFile(QStringLiteral("/x.txt"), "server");
    temp.writeFile("Box/x.txt", "local");
    const auto outcome = perform(Mode::copy, {at(QStringLiteral("/x.txt"))}, temp.url("Box", true));
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(readFile(temp.path("Box/x.txt")), "server");
    // A replaced local item ends up in the Trash, where the user can get it back.
    EXPECT_EQ(readFile(temp.path("Trash/x.txt")), "local");
}

TEST_F(RemoteTransfersTest, AFailedDownloadLeavesTheItemItWouldReplaceWhereItWas) {
    server->putFile(QStringLiteral("/x.txt"), "server");
    server->putFile(QStringLiteral("/dir/a.txt"), "a");
    server->putFile(QStringLiteral("/dir/b.txt"), "b");
    // One file and one folder fail. In the folder only b.txt is refused, so the error strikes a
    // folder of which another part can already be here.
    server->before = [](const QString& operation, const QString& path) {
        if (operation == u"download" && (path == u"/x.txt" || path == u"/dir/b.txt"))
            throw RemoteError::http(500, QStringLiteral("Broken"));
    };
    temp.writeFile("Box/x.txt", "local");
    temp.writeFile("Box/dir/keep.txt", "kept");
    RemoteTransfers::answerForTesting = Answer::replace;
    const auto outcome = perform(Mode::copy, {at(QStringLiteral("/x.txt")), at(QStringLiteral("/dir"), true)},
                                 temp.url("Box", true));
    EXPECT_EQ(outcome.failures.size(), 2);
    // The old items are touched only after a complete download, so both are still in place with
    // their old contents.
    EXPECT_EQ(readFile(temp.path("Box/x.txt")), "local");
    EXPECT_EQ(readFile(temp.path("Box/dir/keep.txt")), "kept");
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(temp.path("Trash/x.txt"))));
    // Nothing half-downloaded is left beside them.
    QStringList names = QDir(QString::fromUtf8(temp.path("Box")))
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The listing includes hidden entries, so a temporary name would show up here. Sorting makes
    // the comparison independent of the listing's order.
    names.sort();
    EXPECT_EQ(names, (QStringList{"dir", "x.txt"}));
}

// Downloads killed (SIGKILL) in the middle of a file, or while a replaced
// item is in the Trash and the download not yet under its name, then put
// right by the launch recovery: no hidden name is left in the folder, and
// each name holds the old item or the whole download (the old one then in
// the Trash).
TEST_F(RemoteTransfersTest, AKilledDownloadLeavesNoHiddenNamesAndEveryNameWhole) {
    // 4 MiB is four times the 1 MiB at which the child is killed, so the file is certain to be
    // incomplete at that moment.
    const QByteArray big(4 << 20, 's');
    server->putFile(QStringLiteral("/x.txt"), big);
    server->putFile(QStringLiteral("/dir/a.txt"), "a");
    server->putFile(QStringLiteral("/dir/b.txt"), big);
    // The same file in a bucket: its client writes a hidden file of its own.
    LoopbackS3Server s3;
    ASSERT_TRUE(s3.start());
    S3Client bucket(S3Client::Config(s3.endpoint(), s3.options().region, QStringLiteral("bucket"), true,
                                     s3.options().accessKey, s3.options().secretKey, QString()));
    temp.writeFile("big.txt", big);
    {
        // Puts the same contents into the bucket before any child is forked, so the bucket case
        // downloads the same file as the others.
        TransferContext context;
        bucket.upload(temp.url("big.txt"), QStringLiteral("/x.txt"), {}, context);
    }
    // The two moments of the kill: while a file is being written, or just after the replaced item
    // went to the Trash and before the download has its name.
    enum class Kill { midFile, oldInTrash };
    const struct {
        const char* what;
        QString item;
        bool isFolder;
        bool replacing;
        Kill kill;
        // Paths map to contents, with "/" standing for a folder. An interrupted new folder keeps
        // its whole files, so "dir" holds a.txt but no part of b.txt. An interrupted replacement
        // leaves the old item.
        QMap<QByteArray, QByteArray> after; // below Box after the recovery
        bool fromBucket = false;
    } cases[] = {
        {"a file", QStringLiteral("/x.txt"), false, false, Kill::midFile, {}},
        {"a file from a bucket", QStringLiteral("/x.txt"), false, false, Kill::midFile, {}, true},
        {"a folder", QStringLiteral("/dir"), true, false, Kill::midFile, {{"dir", "/"}, {"dir/a.txt", "a"}}},
        {"a file replacing one", QStringLiteral("/x.txt"), false, true, Kill::midFile, {{"x.txt", "local"}}},
        {"a folder replacing one",
         QStringLiteral("/dir"),
         true,
         true,
         Kill::midFile,
         {{"dir", "/"}, {"dir/old.txt", "local"}}},
        {"a file replacing one, the old one in the Trash",
         QStringLiteral("/x.txt"),
         false,
         true,
         Kill::oldInTrash,
         {{"x.txt", big}}},
        {"a folder replacing one, the old one in the Trash",
         QStringLiteral("/dir"),
         true,
         true,
         Kill::oldInTrash,
         {{"dir", "/"}, {"dir/a.txt", "a"}, {"dir/b.txt", big}}},
    };
    // The journal gets a folder of its own for this test, so the recovery below deals only with
    // what the killed children noted. The former directory is put back at the end.
    TempDir journal;
    const std::optional<QByteArray> previous = ScratchJournal::directory();
    ScratchJournal::setDirectory(journal.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        const QByteArray box = place.makeFolder("Box");
        const QByteArray name = FileUrl::lastPathComponent(c.item.toUtf8());
        if (c.replacing && c.isFolder) place.writeFile("Box/dir/old.txt", "local");
        if (c.replacing && !c.isFolder) place.writeFile("Box/x.txt", "local");
        const TrashCan folderTrash = TrashCan::folder(place.url("Trash", true));
        // The download runs in a child because SIGKILL ends the whole process. The parent then
        // plays the next launch and does the recovery.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScratchJournal::noteLowerLevelNames();
            // Killed at the moment a file grows past a megabyte, or once the
            // replaced item is in the Trash.
            if (c.kill == Kill::midFile) test::killWhenAFileGrowsPast(1 << 20);
            // Really moves the item to the Trash and then kills its own process, which fixes the
            // moment exactly: the old item is gone from its place and the new one isn't there yet.
            // In a midFile case the process dies before it gets here.
            const TrashCan killing(
                [&](const QUrl& item) {
                    const QUrl inTrash = folderTrash(item);
                    ::kill(::getpid(), SIGKILL);
                    // Not reached, as SIGKILL can't be caught; it gives the lambda its return
                    // type.
                    return inTrash;
                },
                [](const QUrl&) -> QUrl { throw OperationError::fromErrno(EXDEV); });
            RemoteTransfers::trashForTesting = &killing;
            const RemoteItem item(c.item, c.isFolder, 0);
            const QUrl target = FileUrl::appendingBytes(place.url("Box", true), name, c.isFolder);
            TransferContext context;
            // The cast gives both branches a common type, so the reference binds to the client
            // itself and not to a copy.
            RemoteFileSystem& client = c.fromBucket ? static_cast<RemoteFileSystem&>(bucket) : *server;
            // A child that finishes or fails without being killed ends with status 0, and the
            // parent's check for SIGKILL reports it. _exit leaves at once, so the copied test
            // process neither runs exit handlers nor goes on with the tests.
            try {
                if (c.replacing)
                    RemoteTransfers::replaceLocal(client, item, place.url("Box", true), target, c.isFolder,
                                                  {}, context);
                else
                    RemoteTree::downloadAs(client, item, target, {}, context);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Anything but a death by SIGKILL means that the intended moment was never reached, and
        // the checks below would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Recovery has to finish what the child left open, and the journal must then list nothing
        // unfinished.
        ScratchJournal::recover();
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
        const QMap<QByteArray, QByteArray> after = treeBelow(box);
        // Comparing the names first shows which entry is missing or left over. The contents are
        // compared as a yes or no, so a mismatch doesn't print megabytes of data.
        EXPECT_EQ(after.keys(), c.after.keys());
        EXPECT_TRUE(after == c.after);
        // The finished download now has the name, and the item it replaced must still be whole in
        // the Trash.
        if (c.kill == Kill::oldInTrash) {
            EXPECT_EQ(readFile(place.path(c.isFolder ? "Trash/dir/old.txt" : "Trash/x.txt")), "local");
        }
    }
    ScratchJournal::setDirectory(previous);
    s3.stop();
}

// The names on a server are read once, before the first upload, so the second same.txt raises no
// question and overwrites the first: "2" remains. In a local folder each source is checked when
// its turn comes, so there the second one asks.
TEST_F(RemoteTransfersTest, DestinationIsListedOnceSoSameNamesConflictOnlyLocally) {
    temp.writeFile("one/same.txt", "1");
    temp.writeFile("two/same.txt", "2");
    server->putFolder(QStringLiteral("/in"));
    perform(Mode::copy, {temp.url("one/same.txt"), temp.url("two/same.txt")},
            at(QStringLiteral("/in"), true));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(server->data(QStringLiteral("/in/same.txt")), "2");

    server->putFile(QStringLiteral("/a/same.txt"), "a");
    server->putFile(QStringLiteral("/b/same.txt"), "b");
    temp.makeFolder("Box");
    answer(0); // Skip the second
    const auto outcome =
        perform(Mode::copy, {at(QStringLiteral("/a/same.txt")), at(QStringLiteral("/b/same.txt"))},
                temp.url("Box", true));
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(outcome.results.size(), 1);
    // The second source was skipped, so the first one's contents remain.
    EXPECT_EQ(readFile(temp.path("Box/same.txt")), "a");
}

TEST_F(RemoteTransfersTest, SourcesThatCannotGoWhereTheyAreSent) {
    server->putFile(QStringLiteral("/in/here.txt"), "h");
    server->putFolder(QStringLiteral("/in/sub"));
    const QUrl in = at(QStringLiteral("/in"), true);
    const auto outcome = perform(Mode::move, {at(QStringLiteral("/in"), true), temp.url("missing.txt")},
                                 at(QStringLiteral("/in/sub"), true));
    EXPECT_TRUE(outcome.results.isEmpty());
    EXPECT_EQ(reasons(outcome), (QStringList{QStringLiteral("A folder can't be put inside itself."),
                                             QStringLiteral("No such file or directory")}));
    // The item already in the folder is left out silently.
    const auto there = perform(Mode::copy, {at(QStringLiteral("/in/here.txt"))}, in);
    EXPECT_TRUE(there.results.isEmpty());
    EXPECT_TRUE(there.failures.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    // A destination that is gone fails every source with the listing's error.
    temp.writeFile("a.txt");
    temp.writeFile("b.txt");
    const auto gone =
        perform(Mode::copy, {temp.url("a.txt"), temp.url("b.txt")}, at(QStringLiteral("/nowhere"), true));
    // Each of the two sources gets the same reason, and no upload is attempted.
    EXPECT_EQ(reasons(gone), QStringList(2, QStringLiteral("\u201Cnowhere\u201D isn't on the server.")));
    EXPECT_EQ(server->count(QStringLiteral("upload")), 0);
}

TEST_F(RemoteTransfersTest, APausedTransferWaitsAndStopWhilePausedEndsIt) {
    temp.writeFile("a.txt", "a");
    temp.writeFile("b.txt", "b");
    server->putFolder(QStringLiteral("/in"));
    auto gate = std::make_shared<PauseGate>();
    // The transfer watches the gate through its context. Pausing before the start means that it
    // has to wait ahead of its first upload.
    auto context = std::make_shared<TransferContext>(gate);
    gate->pause();
    std::optional<RemoteTransfers::Outcome> outcome;
    RemoteTransfers::perform(Mode::copy, {temp.url("a.txt"), temp.url("b.txt")},
                             at(QStringLiteral("/in"), true), nullptr, context,
                             [&](const RemoteTransfers::Outcome& o) { outcome = o; });
    // Gives the transfer time to do something wrong; a check made at once would pass even if the
    // pause were ignored.
    runFor(200);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(server->count(QStringLiteral("upload")), 0);
    gate->resume();
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->results.size(), 2);

    outcome.reset();
    // A context that was cancelled can't serve another transfer, so this one gets its own on the
    // same gate.
    auto stopped = std::make_shared<TransferContext>(gate);
    gate->pause();
    RemoteTransfers::perform(Mode::copy, {temp.url("a.txt")}, root, nullptr, stopped,
                             [&](const RemoteTransfers::Outcome& o) { outcome = o; });
    runFor(100);
    EXPECT_FALSE(outcome);
    // The waiting transfer has to wake up for this, although nobody resumes the gate.
    stopped->cancel(); // Stop while paused
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // A stop is the user's wish and not an error, so both lists stay empty.
    EXPECT_TRUE(outcome->results.isEmpty());
    EXPECT_TRUE(outcome->failures.isEmpty());
    // Cancelling also lifts the pause, so the gate is open again without a call to resume().
    EXPECT_FALSE(gate->isPaused());
}

TEST_F(RemoteTransfersTest, RunReportsFailuresWithRetryAndCallsTheCompletion) {
    bool called = false;
    // With no sources there is nothing to run: no job appears and the completion isn't called at
    // all.
    RemoteTransfers::run(Mode::copy, {}, root, [&](const QList<QUrl>&) { called = true; });
    runFor(50);
    EXPECT_FALSE(called);
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());

    temp.writeFile("a.txt", "a");
    std::optional<QList<QUrl>> results;
    RemoteTransfers::run(Mode::copy, {temp.url("a.txt"), temp.url("missing.txt")}, root,
                         [&](const QList<QUrl>& r) { results = r; });
    // The job is there as soon as run() returns, with no waiting.
    ASSERT_EQ(OperationCenter::shared().progress().jobs().size(), 1);
    EXPECT_EQ(OperationCenter::shared().progress().jobs().first()->title(),
              QStringLiteral("Uploading 2 items to \u201CPhotos\u201D"));
    ASSERT_TRUE(waitFor([&] { return results.has_value(); }));
    // The completion gets only what arrived; the failed source goes to the problem list.
    EXPECT_EQ(*results, QList<QUrl>{at(QStringLiteral("/a.txt"))});
    EXPECT_TRUE(OperationCenter::shared().progress().jobs().isEmpty());
    EXPECT_EQ(problems(QStringLiteral("copy")), QStringList{QStringLiteral("No such file or directory")});
    EXPECT_EQ(alerts.last(), QStringLiteral("One item couldn't be copied."));
    // The retry runs the failed source again, alone.
    temp.writeFile("missing.txt", "now here");
    // The list is copied before the retry runs, because a retry can change the shared one.
    const auto items = Problems::shared().items();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items.first().retry);
    items.first().retry();
    EXPECT_TRUE(waitFor([&] { return server->has(QStringLiteral("/missing.txt")); }));
    // The retry runs on its own after retry() returns, so the test waits for its job to end before
    // the fixture is taken down.
    EXPECT_TRUE(waitFor([&] { return OperationCenter::shared().progress().jobs().isEmpty(); }));
}

// A failed upload leaves its own partial folder; its retry puts that right
// without a question (whose first button would keep the partial folder). A
// source that failed before it reached the server replaces nothing: a name
// taken there meanwhile is still asked about.
TEST_F(RemoteTransfersTest, ARetryReplacesWhatItsFailedUploadLeftWithoutAsking) {
    temp.writeFile("src/dir/a.txt", "a");
    temp.writeFile("src/dir/b.txt", "b");
    // Atomic because the hook reads it during a transfer, which may not be on the test's thread.
    std::atomic<bool> broken{true};
    server->before = [&](const QString& operation, const QString& path) {
        if (broken && operation == u"upload" && path.endsWith(u"/b.txt"))
            throw RemoteError::http(500, QStringLiteral("Broken"));
    };
    std::optional<QList<QUrl>> results;
    // late.txt doesn't exist yet, so it fails before anything reaches the server, while dir fails
    // halfway through its upload. These are the two kinds of failure the retry has to tell apart.
    RemoteTransfers::run(Mode::copy, {temp.url("src/dir", true), temp.url("src/late.txt")}, root,
                         [&](const QList<QUrl>& r) { results = r; });
    ASSERT_TRUE(waitFor([&] { return results.has_value(); }));
    EXPECT_TRUE(server->has(QStringLiteral("/dir/a.txt")));
    EXPECT_FALSE(server->has(QStringLiteral("/dir/b.txt")));
    const auto failed = Problems::shared().items();
    ASSERT_EQ(failed.size(), 2);

    broken = false;
    temp.writeFile("src/late.txt", "mine");
    // Somebody else takes the name between the failure and the retry. The retry mustn't treat that
    // file as its own leftover.
    server->putFile(QStringLiteral("/late.txt"), "theirs");
    alerts.clear();
    for (const auto& problem : failed) {
        ASSERT_TRUE(problem.retry);
        problem.retry();
    }
    // Without the automatic replacement, dir would raise a question, whose first button skips, and
    // b.txt would never arrive.
    EXPECT_TRUE(waitFor([&] { return server->has(QStringLiteral("/dir/b.txt")); }));
    EXPECT_TRUE(waitFor([&] { return OperationCenter::shared().progress().jobs().isEmpty(); }));
    EXPECT_EQ(server->data(QStringLiteral("/dir/a.txt")), "a");
    // One question in all, and it is about late.txt.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("An item named \u201Clate.txt\u201D already exists in "
                                                 "\u201CPhotos\u201D.")});
    EXPECT_EQ(server->data(QStringLiteral("/late.txt")), "theirs"); // the question's first button skips
}

// A transfer that fails once its row is shown keeps the row, saying what
// failed. Where a retry can help, its Retry runs the same transfer again
// through the operation centre and takes the problem off the list; where
// none can (the bucket refuses the keys' writes), the row offers only
// Dismiss.
TEST_F(RemoteTransfersTest, AFailedRowOffersRetryWhereARetryCanHelp) {
    LoopbackS3Server s3;
    ASSERT_TRUE(s3.start());
    // The next PUT waits until the test saw its row, then gets `refusal`.
    std::mutex lock;
    std::condition_variable wake;
    bool held = false, go = false;
    std::optional<LoopbackS3Server::Fault> refusal;
    // Holds back one PUT while `refusal` is set; other requests get an empty fault and are handled
    // as usual.
    s3.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        std::unique_lock guard(lock);
        if (r.method != "PUT" || !refusal) return LoopbackS3Server::Fault{};
        held = true;
        // Waiting gives up the lock, so the test can read `held` and set `go` in the meantime.
        wake.wait(guard, [&] { return go; });
        const LoopbackS3Server::Fault fault = *refusal;
        // The refusal is used up by one request, so the PUT sent by the retry goes through.
        refusal.reset();
        return fault;
    });
    const auto release = [&] {
        std::lock_guard guard(lock);
        go = true;
        wake.notify_all();
    };
    // An ASSERT that fails returns from the test early. This destructor still frees a waiting
    // request, and it runs before `s3` is destroyed because it was declared later.
    struct Released {
        std::function<void()> release;
        ~Released() { release(); }
    } releasedAtTheEnd{release};
    auto client = std::make_shared<S3Client>(
        S3Client::Config(s3.endpoint(), s3.options().region, QStringLiteral("bucket"), true,
                         s3.options().accessKey, s3.options().secretKey, QString()));
    RemoteServer bucket = record;
    bucket.id = QUuid::createUuid();
    bucket.kind = RemoteServer::Kind::s3;
    const QUrl top = RemoteConnections::shared().registerServer(bucket, client);
    temp.writeFile("report.txt", "quarterly");
    ProgressPanelController& panel = OperationCenter::shared().progress();

    // A timeout reported by the server counts as a network problem that can pass, so it offers a
    // retry. Refused access would only be refused again, so it offers none.
    const struct {
        const char* what;
        int status;
        QByteArray body;
        QString shown;
        bool retry;
    } cases[] = {
        {"a request that timed out", 400,
         "<Error><Code>RequestTimeout</Code><Message>Your socket connection to the server was not read from or "
         "written to within the timeout period.</Message></Error>",
         QStringLiteral("The network connection dropped or the server stopped answering. Check the connection, "
                        "then retry."),
         true},
        {"a write the bucket refuses", 403, "<Error><Code>AccessDenied</Code><Message>No.</Message></Error>",
         QStringLiteral("The system didn't allow this. The item may be owned by another user or protected; check "
                        "its permissions in Get Info."),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // `go` is still true from the case before and has to be reset, or the next PUT
            // wouldn't wait. The block ends before the transfer starts, so the hook can take the
            // lock.
            std::lock_guard guard(lock);
            held = go = false;
            LoopbackS3Server::Fault fault;
            fault.status = c.status;
            fault.body = c.body;
            refusal = fault;
        }
        s3.clearRequestsForTesting();
        RemoteTransfers::run(Mode::copy, {temp.url("report.txt")}, top);
        // Both conditions are needed: the PUT is held, so the transfer can't fail yet, and its row
        // is on show, so the failure finds a row to keep.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard guard(lock);
            return held && panel.shownJobs().size() == 1;
        }));
        release();
        ASSERT_TRUE(waitFor([&] { return panel.failedRows().size() == 1; }));
        // The job is over, though its row stays.
        EXPECT_TRUE(panel.jobs().isEmpty());
        QWidget* row = panel.failedRows().first();
        QStringList texts;
        for (const QLabel* label : row->findChildren<QLabel*>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(c.shown)) << texts.join(u'|').toStdString();
        auto* retry = row->findChild<QPushButton*>(QStringLiteral("progressRetry"));
        auto* dismiss = row->findChild<QToolButton*>(QStringLiteral("progressDismiss"));
        ASSERT_NE(dismiss, nullptr);
        EXPECT_EQ(problems(QStringLiteral("copy")).size(), 1);
        // Without a retry, Dismiss is the only way out: it takes the row away, the empty panel
        // hides, and the bucket has no report.txt.
        if (!c.retry) {
            EXPECT_EQ(retry, nullptr);
            QTest::mouseClick(dismiss, Qt::LeftButton);
            EXPECT_TRUE(waitFor([&] { return panel.failedRows().isEmpty(); }));
            EXPECT_FALSE(panel.panel()->isVisible());
            EXPECT_EQ(s3.objectData(QStringLiteral("bucket"), QStringLiteral("report.txt")), std::nullopt);
            continue;
        }
        ASSERT_NE(retry, nullptr);
        // The panel comes forward with its failed row a moment later on a busy machine.
        ASSERT_TRUE(waitFor([&] { return retry->isVisible(); }));
        QTest::mouseClick(retry, Qt::LeftButton);
        // The failed row goes at the click, before the new transfer has ended.
        EXPECT_TRUE(panel.failedRows().isEmpty());
        // The same upload again, which the server now takes.
        EXPECT_TRUE(waitFor([&] {
            return s3.objectData(QStringLiteral("bucket"), QStringLiteral("report.txt")) == QByteArray("quarterly");
        }));
        EXPECT_TRUE(waitFor([&] { return panel.jobs().isEmpty(); }));
        // The successful retry also clears the entry that the failure had put on the problem list.
        EXPECT_TRUE(problems(QStringLiteral("copy")).isEmpty());
        // Leaves the bucket without report.txt. The next case would otherwise meet a name
        // conflict, and its check that nothing was written would find this object.
        client->deleteItem(RemoteItem(QStringLiteral("/report.txt"), false, 0), TransferContext());
    }
    // The hook refers to locals of this test, so it is taken off before the server stops.
    s3.setFaultHookForTesting({});
    s3.stop();
}

TEST_F(RemoteTransfersTest, RoundTripThroughALoopbackS3Bucket) {
    LoopbackS3Server s3;
    ASSERT_TRUE(s3.start());
    auto client = std::make_shared<S3Client>(
        S3Client::Config(s3.endpoint(), s3.options().region, QStringLiteral("bucket"), true,
                         s3.options().accessKey, s3.options().secretKey, QString()));
    RemoteServer bucket = record;
    bucket.id = QUuid::createUuid();
    bucket.kind = RemoteServer::Kind::s3;
    // Registers the client under a new id, so URLs below `top` lead to the bucket and not to the
    // fixture's in-memory server.
    const QUrl top = RemoteConnections::shared().registerServer(bucket, client);
    temp.writeFile("up/report.txt", "quarterly");
    temp.writeFile("up/tree/deep.txt", "deep");
    auto outcome = perform(Mode::copy, {temp.url("up/report.txt"), temp.url("up/tree", true)}, top);
    EXPECT_TRUE(outcome.failures.isEmpty()) << reasons(outcome).join(u'\n').toStdString();
    temp.makeFolder("down");
    const RemoteLocation base(bucket.id, QStringLiteral("/"));
    // Moving back tests the deletion as well as the download, for a single object and for a
    // folder, which in a bucket is only a shared prefix of keys.
    outcome = perform(
        Mode::move,
        {base.child(QStringLiteral("report.txt")).url(false), base.child(QStringLiteral("tree")).url(true)},
        temp.url("down", true));
    EXPECT_TRUE(outcome.failures.isEmpty()) << reasons(outcome).join(u'\n').toStdString();
    EXPECT_EQ(readFile(temp.path("down/report.txt")), "quarterly");
    EXPECT_EQ(readFile(temp.path("down/tree/deep.txt")), "deep");
    // No key may remain, whether from the file or from the folder.
    EXPECT_TRUE(s3.keys(QStringLiteral("bucket")).isEmpty());
    s3.stop();
}

} // namespace
} // namespace kestrove::test
