// Organising a server folder against an in-memory server: what a scan lists
// and counts, which folders a run makes, and how failures and counts come out.
#include "Tools/Organize/OrganizeRemote.h"

#include "FileOps/Journal/UndoStore.h"
#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"

#include "common/TestSupport.h"

#include <QMap>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// A server held in memory: paths to "is a folder", with calls that can be
// made to fail and a log of the calls that change anything.
class FakeServer : public RemoteFileSystem {
public:
    QMap<QString, bool> entries; // path → folder
    // Listing one of these throws, though it still shows up as a folder in its parent.
    QSet<QString> unlistable;
    QSet<QString> refusedFolders; // makeFolder fails with forbidden
    QSet<QString> lateFolders;    // makeFolder finds them already there (exists)
    QSet<QString> refusedMoves;   // move of these sources fails
    // Attempts are logged before they can fail, so refused calls appear here too.
    QStringList calls;

    // Adds the folders above the path as well: /in/Sub/b.pdf also brings in /in/Sub and /in. The
    // walk ends at "/", which isn't entered itself.
    void add(const QString& path, bool folder = false) {
        entries.insert(path, folder);
        for (QString up = RemotePath::parent(path); up != QStringLiteral("/"); up = RemotePath::parent(up))
            entries.insert(up, true);
    }

    RemoteCapabilities capabilities() const override { return {}; }
    // Gives direct children only, in path order because the map is sorted. A path that isn't there
    // gives an empty list, not an error.
    QList<RemoteItem> list(const QString& path, const TransferContext&) override {
        if (unlistable.contains(path)) throw RemoteError::forbidden();
        QList<RemoteItem> items;
        // The second condition keeps a path that is its own parent from being listed inside
        // itself. Each item gets the same size of 5 and the same fixed time, which the scan test
        // reads back.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            if (RemotePath::parent(it.key()) == path && it.key() != path)
                items.append(RemoteItem(it.key(), it.value(), 5, Date::fromUnix(1'700'000'000.0)));
        return items;
    }
    RemoteItem stat(const QString& path, const TransferContext&) override {
        if (!entries.contains(path)) throw RemoteError::notFound(path);
        return RemoteItem(path, entries.value(path), 5);
    }
    // The calls that carry or delete contents do nothing and aren't logged; a run is expected to
    // work with makeFolder and move alone.
    void download(const QString&, const QUrl&, const Progress&, const TransferContext&) override {}
    void upload(const QUrl&, const QString&, const Progress&, const TransferContext&) override {}
    void makeFolder(const QString& path, const TransferContext&) override {
        calls.append(QStringLiteral("mkdir ") + path);
        if (refusedFolders.contains(path)) throw RemoteError::forbidden();
        // The folder turns up just before the check below, which then throws exists, as if someone
        // else had made it in the meantime.
        if (lateFolders.contains(path)) entries.insert(path, true);
        if (entries.contains(path)) throw RemoteError::exists(path);
        entries.insert(path, true);
    }
    void move(const QString& from, const QString& to, const TransferContext&) override {
        calls.append(QStringLiteral("move %1 %2").arg(from, to));
        if (refusedMoves.contains(from)) throw RemoteError::forbidden();
        // A move into a folder that was never made fails, so a run that left out a makeFolder
        // would show up as a failure.
        if (!entries.contains(RemotePath::parent(to))) throw RemoteError::notFound(RemotePath::parent(to));
        // take() removes the source as it reads it, so the entry is in one place only and keeps
        // its folder flag.
        entries.insert(to, entries.take(from));
    }
    void deleteItem(const RemoteItem&, const TransferContext&) override {}
    void copy(const QString&, const QString&, const TransferContext&) override {}
};

// Fills in only the item's path, which is all of the item these runs need.
OrganizeMove moveOf(const QString& from, const QString& to) {
    OrganizeItem item;
    item.path = from;
    return {item, to, true};
}

// Stands in for the step from server path to URL that carryOut is given, so a failure's URL can be
// traced back to its source path.
QUrl urlOf(const QString& path) {
    return QUrl(QStringLiteral("test:") + path);
}

// Writes each item as "folder|path", with nothing before the bar for a loose file, and sorts them
// so that the order of listing doesn't matter. "Sub|..." comes before "|..." because S sorts
// before the bar.
QStringList paths(const QList<OrganizeItem>& items) {
    QStringList out;
    for (const OrganizeItem& item : items)
        out.append(item.folder + QLatin1Char('|') + item.path);
    out.sort();
    return out;
}

} // namespace

TEST(OrganizeOnServers, AScanTakesLooseFilesAndOneLevelOfFoldersWhenAsked) {
    FakeServer server;
    server.add(QStringLiteral("/in/a.jpg"));
    server.add(QStringLiteral("/in/Sub/b.pdf"));
    server.add(QStringLiteral("/in/Sub/Deeper/c.txt"));
    server.add(QStringLiteral("/in/Closed/d.txt"));
    server.unlistable = {QStringLiteral("/in/Closed")};

    const OrganizeRemote::Listing loose = OrganizeRemote::list(server, QStringLiteral("/in"), false);
    ASSERT_TRUE(loose.listed);
    EXPECT_EQ(loose.scan.root, QStringLiteral("/in"));
    // Sub and Closed. Closed counts too: nothing inside it has to be read for that.
    EXPECT_EQ(loose.scan.folderCount, 2);
    EXPECT_FALSE(loose.scan.truncated);
    EXPECT_EQ(paths(loose.scan.items), QStringList{QStringLiteral("|/in/a.jpg")});
    // What was seen takes in folders as well as files, so it holds more than the items do.
    EXPECT_EQ(loose.seen, (QSet<QString>{QStringLiteral("/in/a.jpg"), QStringLiteral("/in/Sub"),
                                         QStringLiteral("/in/Closed")}));
    const OrganizeItem& item = loose.scan.items.first();
    EXPECT_EQ(item.bytes, 5);
    EXPECT_EQ(item.length, 5);
    EXPECT_EQ(item.created, Date::fromUnix(1'700'000'000.0));
    EXPECT_FALSE(item.isLink || item.isPlaceholder || item.isOpenElsewhere || item.isProtected ||
                 item.isProjectFolder);

    // One level down: Sub's file with its folder's name; nothing from Deeper,
    // which is neither counted nor seen; Closed counts as empty.
    const OrganizeRemote::Listing deep = OrganizeRemote::list(server, QStringLiteral("/in"), true);
    // The listing succeeds although Closed can't be read; a closed folder below the root costs
    // only its own files.
    ASSERT_TRUE(deep.listed);
    EXPECT_EQ(deep.scan.folderCount, 2);
    EXPECT_EQ(paths(deep.scan.items),
              (QStringList{QStringLiteral("Sub|/in/Sub/b.pdf"), QStringLiteral("|/in/a.jpg")}));
    EXPECT_TRUE(deep.seen.contains(QStringLiteral("/in/Sub/b.pdf")));
    EXPECT_FALSE(deep.seen.contains(QStringLiteral("/in/Sub/Deeper")));

    // With the root itself unlistable there is nothing to show, and the whole listing counts as
    // failed.
    server.unlistable.insert(QStringLiteral("/in"));
    EXPECT_FALSE(OrganizeRemote::list(server, QStringLiteral("/in"), true).listed);
}

TEST(OrganizeOnServers, TheFoldersToMakeStopAtWhatIsThere) {
    const QSet<QString> none;
    const struct {
        const char* destination;
        const char* root;
        // Folders this run has made already, kept apart from those known to be there before it
        // began.
        QSet<QString> made;
        QSet<QString> existing;
        QStringList expected;
    } cases[] = {
        {"/in/Pictures/2024/March/a.jpg",
         "/in",
         none,
         none,
         {"/in/Pictures", "/in/Pictures/2024", "/in/Pictures/2024/March"}},
        {"/in/Pictures/2024/a.jpg", "/in", {QStringLiteral("/in/Pictures")}, none, {"/in/Pictures/2024"}},
        {"/in/Pictures/2024/a.jpg", "/in", none, {QStringLiteral("/in/Pictures/2024")}, {}},
        {"/in/a.jpg", "/in", none, none, {}},
        {"/Pictures/a.jpg", "/", none, none, {"/Pictures"}},
    };
    // Expected folders run from the outermost inwards, as each needs its parent first. The nearest
    // known folder settles all that lies above it: with /in/Pictures/2024 there, nothing is made,
    // though /in/Pictures is in neither set. The root is never asked for, even when it is "/".
    for (const auto& c : cases) {
        // All the rows share one check, so the trace names the row that failed.
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(OrganizeRemote::foldersToMake(QString::fromLatin1(c.destination),
                                                QString::fromLatin1(c.root), c.made, c.existing),
                  c.expected);
    }
}

TEST(OrganizeOnServers, ARunMakesEachFolderOnceAndGoesOnPastFailures) {
    FakeServer server;
    for (const char* name : {"a.jpg", "b.jpg", "c.pdf", "d.pdf", "e.mp3", "f.txt"})
        server.add(QStringLiteral("/in/") + QLatin1String(name));
    server.add(QStringLiteral("/in/Music"), true);
    server.lateFolders = {QStringLiteral("/in/Other")};        // made by someone else since the scan
    server.refusedFolders = {QStringLiteral("/in/Documents")}; // can't be made
    // The run is told about Music only. It learns of Other when it tries to make it.
    const QSet<QString> existing = {QStringLiteral("/in/Music")};
    const QList<OrganizeMove> moves = {
        moveOf(QStringLiteral("/in/a.jpg"), QStringLiteral("/in/Pictures/a.jpg")),
        moveOf(QStringLiteral("/in/b.jpg"), QStringLiteral("/in/Pictures/b.jpg")),
        moveOf(QStringLiteral("/in/c.pdf"), QStringLiteral("/in/Documents/c.pdf")),
        moveOf(QStringLiteral("/in/d.pdf"), QStringLiteral("/in/Documents/d.pdf")),
        moveOf(QStringLiteral("/in/e.mp3"), QStringLiteral("/in/Music/e.mp3")),
        moveOf(QStringLiteral("/in/f.txt"), QStringLiteral("/in/Other/f.txt")),
    };
    const OrganizeRemote::Run run =
        OrganizeRemote::carryOut(server, moves, QStringLiteral("/in"), existing, urlOf);

    // Pictures is made once for two files. No move follows a refused Documents, so c.pdf and d.pdf
    // stay put. Music needs no mkdir, and Other, found to exist already, is used as if the run had
    // made it.
    EXPECT_EQ(server.calls, (QStringList{
                                QStringLiteral("mkdir /in/Pictures"),
                                QStringLiteral("move /in/a.jpg /in/Pictures/a.jpg"),
                                QStringLiteral("move /in/b.jpg /in/Pictures/b.jpg"),
                                // Not remembered as made: tried again for the next file.
                                QStringLiteral("mkdir /in/Documents"),
                                QStringLiteral("mkdir /in/Documents"),
                                QStringLiteral("move /in/e.mp3 /in/Music/e.mp3"),
                                QStringLiteral("mkdir /in/Other"),
                                QStringLiteral("move /in/f.txt /in/Other/f.txt"),
                            }));
    // a.jpg, b.jpg, e.mp3 and f.txt. The two refused files in the middle don't keep the later ones
    // from moving.
    EXPECT_EQ(run.moved, 4);
    // Folders that got a file, whoever made them: Music and Other are in, Documents is not.
    EXPECT_EQ(run.receiving, (QSet<QString>{QStringLiteral("/in/Pictures"), QStringLiteral("/in/Music"),
                                            QStringLiteral("/in/Other")}));
    // One failure for each file, not for each folder, and its URL is that of the source.
    ASSERT_EQ(run.failures.size(), 2);
    EXPECT_EQ(run.failures[0].url, urlOf(QStringLiteral("/in/c.pdf")));
    EXPECT_EQ(run.failures[1].url, urlOf(QStringLiteral("/in/d.pdf")));
    EXPECT_EQ(run.failures[0].reason, RemoteError::forbidden().description());
}

TEST(OrganizeOnServers, ARunWhereEveryMoveFailsListsEveryFailure) {
    FakeServer server;
    server.add(QStringLiteral("/in/a.jpg"));
    server.add(QStringLiteral("/in/b.jpg"));
    server.refusedMoves = {QStringLiteral("/in/a.jpg"), QStringLiteral("/in/b.jpg")};
    const OrganizeRemote::Run run =
        OrganizeRemote::carryOut(server,
                                 {moveOf(QStringLiteral("/in/a.jpg"), QStringLiteral("/in/Pictures/a.jpg")),
                                  moveOf(QStringLiteral("/in/b.jpg"), QStringLiteral("/in/Pictures/b.jpg"))},
                                 QStringLiteral("/in"), {}, urlOf);
    EXPECT_EQ(run.moved, 0);
    // Pictures could be made here, but no file reached it, so it doesn't count as receiving.
    EXPECT_TRUE(run.receiving.isEmpty());
    EXPECT_EQ(run.failures.size(), 2);
    EXPECT_EQ(OrganizeRemote::nothingMovedText(), QStringLiteral("Nothing was moved on the server."));
    // The format has no singular forms.
    EXPECT_EQ(
        OrganizeRemote::outcomeText(1, 1, QStringLiteral("Inbox")),
        QStringLiteral("Organized 1 files into 1 folders in \u201CInbox\u201D. A server has no undo, so this "
                       "can't be reversed here."));
}

TEST(OrganizeOnServers, AStoppedRunLeavesTheFilesNotReachedAndCountsNoFailure) {
    FakeServer server;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        server.add(QStringLiteral("/in/") + QLatin1String(name));
    QList<OrganizeMove> moves;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        moves.append(moveOf(QStringLiteral("/in/") + QLatin1String(name),
                            QStringLiteral("/in/Pictures/") + QLatin1String(name)));
    OrganizeRemote::RunWatch watch;
    // The context is shared by pointer, so cancelling it from the callback reaches the run even if
    // the run works on a copy of the watch.
    watch.context = std::make_shared<TransferContext>();
    QStringList told;
    // Stop is pressed as the second file is reached.
    watch.progress = [&](int done, int total, const QString& name) {
        told.append(QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(name));
        // One file is done when this is true, and the second has been announced but not moved.
        if (done == 1) watch.context->cancel();
    };
    const OrganizeRemote::Run run =
        OrganizeRemote::carryOut(server, moves, QStringLiteral("/in"), {}, urlOf, watch);
    EXPECT_TRUE(run.stopped);
    // The run looks for a stop between announcing a file and moving it: b.jpg is told as 1/3 yet
    // stays where it was, and c.jpg is never announced.
    EXPECT_EQ(run.moved, 1);
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_EQ(told, (QStringList{"0/3 a.jpg", "1/3 b.jpg"}));
    EXPECT_TRUE(server.entries.contains(QStringLiteral("/in/b.jpg")));
    EXPECT_TRUE(server.entries.contains(QStringLiteral("/in/c.jpg")));
}

namespace {

// The organise centre on a server folder of a FakeServer.
class OrganizeOnServersCentreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the connections that were in place, for TearDown to put back.
        saved = OrganizeRemote::setConnections(&fake);
        // Gives the centre its server branch; without one it refuses each server folder as out of
        // reach.
        OrganizeRemote::install();

        OperationCenter::Hooks hooks;
        hooks.ask = [](const OperationCenter::Question&) { return 0; };
        // Notes the URL and not the reason, so a test can tell which file the failure belongs to.
        hooks.addProblems = [this](const QList<OperationRecord::Failure>& list, const QString& verb,
                                   const OperationCenter::RetryMaker&) {
            for (const auto& failure : list)
                problems.append(verb + QLatin1Char(' ') + failure.url.toString());
        };
        const QUrl store = dir.url(".undo.json");
        hooks.makeUndoStore = [store] { return std::make_unique<UndoStore>(true, store); };
        operations = std::make_unique<OperationCenter>(hooks);
        OrganizeCenter::Hooks organize;
        organize.operations = operations.get();
        center = std::make_unique<OrganizeCenter>(organize);
    }
    void TearDown() override {
        // The centre goes first, while the branch and the connections it may use still stand.
        // `fake` is a member of this fixture, so it must be out of OrganizeRemote before the
        // fixture is destroyed.
        center.reset();
        OrganizeCenter::setServerBranch(nullptr);
        OrganizeRemote::setConnections(saved);
    }
    // Takes the folder form of the URL; the failure test builds its file URL with false instead.
    QUrl folder(const QString& path) const { return RemoteLocation(serverId, path).url(true); }
    void waitIdle() {
        // Both are checked because a run is followed by a scan of its own.
        ASSERT_TRUE(test::waitFor([&] { return !center->loading() && !center->organizing(); }));
    }

    TempDir dir;
    QUuid serverId = QUuid::createUuid();
    // The connections hand out this same object, so what a run does can be read from its entries
    // and calls. It has no lock: touch it only while the centre is idle.
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    // Read each time a file system is asked for, so a test can cut the server off between two
    // scans.
    bool reachable = true;
    QList<QUrl> reloaded;
    QStringList problems;
    // The test's server, unreachable when told; the panes it relists are noted.
    struct FakeConnections final : OrganizeRemote::Connections {
        OrganizeOnServersCentreTest& test;
        explicit FakeConnections(OrganizeOnServersCentreTest& test) : test(test) {}
        std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation>
        fileSystemFor(const QUrl& folder) override {
            const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(folder);
            // Both an unreachable server and a URL that is no server location end in a thrown
            // error, never in a null file system.
            if (!test.reachable || !location) throw RemoteError::configuration(QStringLiteral("gone"));
            return {test.server, *location};
        }
        void reload(const QUrl& folder) override { test.reloaded.append(folder); }
        std::optional<QString> crumbTitle(const QUrl&) override { return std::nullopt; }
    };
    // The fixture is still being built here, which is fine as the constructor only stores the
    // reference.
    FakeConnections fake{*this};
    OrganizeRemote::Connections* saved = nullptr;
    std::unique_ptr<OperationCenter> operations;
    std::unique_ptr<OrganizeCenter> center;
};

} // namespace

TEST_F(OrganizeOnServersCentreTest, AServerFolderIsScannedPlannedAndOrganizedWithoutUndo) {
    server->add(QStringLiteral("/in/a.jpg"));
    server->add(QStringLiteral("/in/b.jpg"));
    server->add(QStringLiteral("/in/c.pdf"));
    server->add(QStringLiteral("/in/Pictures"), true);
    center->setFolder(folder(QStringLiteral("/in")));
    ASSERT_TRUE(test::waitFor([&] { return center->plan().has_value(); }));
    waitIdle();
    EXPECT_FALSE(center->refusal());
    EXPECT_EQ(center->scan()->root, QStringLiteral("/in"));
    // The folder Pictures, which was there before the run; the 3 files in the plan are the loose
    // ones.
    EXPECT_EQ(center->scan()->folderCount, 1);
    EXPECT_EQ(center->displayPath(), QStringLiteral("/in"));
    EXPECT_EQ(center->plan()->fileCount(), 3);

    bool finished = false;
    // An operation of the centre, with its progress row and Stop.
    const auto rowShown = [&] {
        for (ProgressPanelController::Job* job : operations->progress().jobs())
            if (job->title() == QStringLiteral("Organizing \u201Cin\u201D")) return true;
        return false;
    };
    center->organize([&] { finished = true; });
    // Checked with no wait in between: the row must be up by the time organize() returns, and gone
    // once the callback has run.
    EXPECT_TRUE(rowShown());
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    EXPECT_FALSE(rowShown());
    EXPECT_TRUE(server->entries.contains(QStringLiteral("/in/Pictures/a.jpg")));
    EXPECT_TRUE(server->entries.contains(QStringLiteral("/in/Documents/c.pdf")));
    // The existing Pictures was listed, so only Documents was made.
    EXPECT_EQ(server->calls.filter(QStringLiteral("mkdir")),
              QStringList{QStringLiteral("mkdir /in/Documents")});
    ASSERT_TRUE(center->outcome());
    // All 3 files moved, into Pictures and Documents, which makes 2 folders.
    EXPECT_EQ(center->outcome()->text, OrganizeRemote::outcomeText(3, 2, QStringLiteral("in")));
    EXPECT_FALSE(center->outcome()->isError);
    // No record means nothing to undo, which is why canUndoLast() is false even after a run that
    // worked.
    EXPECT_FALSE(center->outcome()->recordID);
    EXPECT_FALSE(center->canUndoLast());
    // The folder is relisted exactly once, under the URL that was chosen.
    EXPECT_EQ(reloaded, QList<QUrl>{center->folder()});
    EXPECT_TRUE(problems.isEmpty());
    // The scan after the run shows what is left.
    EXPECT_TRUE(center->plan()->isEmpty());
}

TEST_F(OrganizeOnServersCentreTest, FailuresUnreachableAndUnreadableServers) {
    server->add(QStringLiteral("/in/a.jpg"));
    // Only the move is refused. The plan is still made and the run still starts, so the failure
    // comes out of the run itself.
    server->refusedMoves = {QStringLiteral("/in/a.jpg")};
    center->setFolder(folder(QStringLiteral("/in")));
    ASSERT_TRUE(test::waitFor([&] { return center->plan().has_value(); }));
    waitIdle();
    bool finished = false;
    center->organize([&] { finished = true; });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    ASSERT_TRUE(center->outcome());
    EXPECT_EQ(center->outcome()->text, QStringLiteral("Nothing was moved on the server."));
    EXPECT_TRUE(center->outcome()->isError);
    // The one failed file is reported once, under the verb "move" and with the URL of its source.
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0], QStringLiteral("move ") +
                               RemoteLocation(serverId, QStringLiteral("/in/a.jpg")).url(false).toString());

    // A folder that cannot be listed.
    server->unlistable.insert(QStringLiteral("/in"));
    bool scanned = false;
    // The callback comes for a failed scan too, so waiting on it can't hang.
    center->rescan([&] { scanned = true; });
    ASSERT_TRUE(test::waitFor([&] { return scanned; }));
    // An unreadable folder is told apart from a refused one, but it too loses the scan and plan it
    // had before.
    EXPECT_TRUE(center->unreadable());
    EXPECT_FALSE(center->scan());
    EXPECT_FALSE(center->plan());
    EXPECT_FALSE(center->loading());

    // A server that cannot be had: refused, and a run does nothing.
    reachable = false;
    scanned = false;
    center->rescan([&] { scanned = true; });
    ASSERT_TRUE(test::waitFor([&] { return scanned; }));
    // The folder is still unlistable as well, yet the refusal is what shows: without a file system
    // there is nothing to list.
    EXPECT_EQ(center->refusal(), QStringLiteral("The server can't be reached."));
    EXPECT_FALSE(center->plan());
}
