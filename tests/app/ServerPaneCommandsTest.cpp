// The commands of a pane that shows a server folder, run against an
// in-memory server.

#include "ServerPaneTestSupport.h"

#include "Browser/PaneCommands/PaneCommands.h"
#include "DeskTestSupport.h"
#include "PaneStandIns.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserFolders.h"

#include <QScopeGuard>

#include <sys/stat.h>

namespace kestrove::test {
namespace {

using ServerPaneCommandsTest = ServerPaneTest;

TEST_F(ServerPaneCommandsTest, RenameTrimsTheNameMovesOnTheServerAndSelectsTheResult) {
    fake->addFile(QStringLiteral("/docs/a.txt"), "a");
    fake->addFolder(QStringLiteral("/docs"));
    paneAt(QStringLiteral("/docs"));
    EXPECT_TRUE(pane->rename(itemNamed(QStringLiteral("a.txt")), QStringLiteral("  b.txt \n")));
    ASSERT_TRUE(waitFor([&] { return listed() == QStringList{"b.txt"}; }));
    EXPECT_TRUE(fake->calls.contains(QStringLiteral("move /docs/a.txt > /docs/b.txt")));
    EXPECT_EQ(reloads, QList<QUrl>{folderURL(QStringLiteral("/docs"))});
    // The selection is waited for on its own, because the new name can be listed before the pane
    // has selected it.
    ASSERT_TRUE(waitFor([&] { return pane->selectedItems().size() == 1; }));
    EXPECT_EQ(pane->selectedItems().first().name, QStringLiteral("b.txt"));
    EXPECT_TRUE(alerts.isEmpty());
}

// A refused rename returns false and shows one alert without reaching the server. A name of blanks
// counts as empty once trimmed, and "." and ".." get the same alert as a slash. The item's own
// name counts as taken too, so renaming a.txt to "a.txt" is refused like any other clash.
TEST_F(ServerPaneCommandsTest, RenameRefusesNamesThatCannotBeUsedOrAreTaken) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFile(QStringLiteral("/b.txt"), "b");
    paneAt(QStringLiteral("/"));
    const FileItem a = itemNamed(QStringLiteral("a.txt"));
    // Recorded alerts are the message and the informative text joined by " | ", so both parts are
    // compared in one string.
    const QString badName =
        QStringLiteral("That name can't be used. | A name on a server can't be empty or contain a slash.");
    const struct {
        const char* typed;
        QString alert;
    } cases[] = {
        {"", badName},
        {"  \t", badName},
        {"x/y", badName},
        {".", badName},
        {"..", badName},
        {"b.txt", QStringLiteral("“b.txt” already exists. | Choose another name.")},
        {"a.txt", QStringLiteral("“a.txt” already exists. | Choose another name.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared for each case, so that the comparison below sees the alert of this name alone.
        alerts.clear();
        EXPECT_FALSE(pane->rename(a, QString::fromUtf8(c.typed)));
        EXPECT_EQ(alerts, QStringList{c.alert});
    }
    // Server work comes back later, so a move sent by mistake needs time to be noted before its
    // absence means anything.
    runFor(50);
    EXPECT_FALSE(fake->calls.join(u' ').contains(QStringLiteral("move")));
}

// The fake server notes the move and then throws 403 before it touches its files. The rename has
// returned true by then, so the failure can reach the user only as an alert.
TEST_F(ServerPaneCommandsTest, AFailedServerCallIsReportedAndTheFolderStillRelists) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->failingPaths.insert(QStringLiteral("/a.txt"));
    paneAt(QStringLiteral("/"));
    EXPECT_TRUE(pane->rename(itemNamed(QStringLiteral("a.txt")), QStringLiteral("b.txt")));
    // The wait is for the relisting, and the alert is then expected at once: it must have been
    // shown by the time the folder is reloaded.
    ASSERT_TRUE(waitFor([&] { return !reloads.isEmpty(); }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("One item couldn't be changed.")));
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("Forbidden")));
}

TEST_F(ServerPaneCommandsTest, CommandsOnAServerThatIsGoneSayItCannotBeReached) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    paneAt(QStringLiteral("/"));
    const FileItem a = itemNamed(QStringLiteral("a.txt"));
    // From here the services find no record for the pane's server, and asking them for its file
    // system throws a configuration error.
    recordExists = false;
    EXPECT_TRUE(pane->rename(a, QStringLiteral("b.txt")));
    pane->perform(QStringLiteral("newFolder:"));
    // One alert comes from the rename and one from the new folder. They say “Server” and not
    // “Office” because the name is kept in the record that can no longer be found.
    EXPECT_EQ(
        alerts,
        QStringList(
            2, QStringLiteral("“Server” can't be reached. | Check the server's settings in the sidebar.")));
    runFor(50);
    EXPECT_TRUE(reloads.isEmpty());
}

// Numbering starts at 2 after the plain name. With "untitled folder" and "untitled folder 2"
// taken, the first free name is "untitled folder 3", and the folder made under it ends up as the
// single selected item.
TEST_F(ServerPaneCommandsTest, NewFolderTakesTheFirstFreeUntitledNameAndOpensItForRenaming) {
    fake->addFolder(QStringLiteral("/untitled folder"));
    fake->addFolder(QStringLiteral("/untitled folder 2"));
    paneAt(QStringLiteral("/"));
    pane->perform(QStringLiteral("newFolder:"));
    ASSERT_TRUE(waitFor([&] { return listed().contains(QStringLiteral("untitled folder 3")); }));
    EXPECT_TRUE(fake->calls.contains(QStringLiteral("mkdir /untitled folder 3")));
    ASSERT_TRUE(waitFor([&] { return pane->selectedItems().size() == 1; }));
    EXPECT_EQ(pane->selectedItems().first().name, QStringLiteral("untitled folder 3"));
}

// The usual name for a copy of a.txt is "a copy.txt", which is already there, so a number is
// added. The copy of "a copy.txt" gets a name of its own, so the two files become four and nothing
// is overwritten.
TEST_F(ServerPaneCommandsTest, DuplicateGivesEachCopyItsOwnFreeName) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFile(QStringLiteral("/a copy.txt"), "b");
    paneAt(QStringLiteral("/"));
    choose({QStringLiteral("a.txt"), QStringLiteral("a copy.txt")});
    pane->perform(QStringLiteral("duplicate:"));
    ASSERT_TRUE(waitFor([&] { return listed().size() == 4; }));
    // The names are in the sorted order of listed(), where a space comes before a dot: "a copy
    // 2.txt" therefore precedes "a copy.txt", and "a.txt" comes last.
    EXPECT_EQ(listed(), (QStringList{"a copy 2.txt", "a copy copy.txt", "a copy.txt", "a.txt"}));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ServerPaneCommandsTest, DuplicateOnAServerWithoutServerCopyIsRefusedWithoutSendingAnything) {
    // This turns off the copy flag in the fake's capabilities, from which the pane can tell that
    // duplicating is not possible here.
    fake->serverSideCopy = false;
    fake->addFile(QStringLiteral("/a.txt"), "a");
    paneAt(QStringLiteral("/"));
    choose({QStringLiteral("a.txt")});
    EXPECT_FALSE(validate(QStringLiteral("duplicate:")));
    // Called directly, past the menu check that has just said no, to show that the command refuses
    // by itself as well.
    PaneCommands::of(*pane).files().duplicate();
    EXPECT_EQ(alerts,
              QStringList{QStringLiteral(
                  "This kind of server can't duplicate items. | Copy them to a folder on this computer "
                  "and back instead.")});
    runFor(50);
    // The fake notes a copy before it throws for lack of support, so even a failed attempt would
    // leave "copy " among the calls.
    EXPECT_FALSE(fake->calls.join(u' ').contains(QStringLiteral("copy ")));
}

TEST_F(ServerPaneCommandsTest, DeleteAsksFirstAndCancelDeletesNothing) {
    fake->addFolder(QStringLiteral("/photos"));
    fake->addFile(QStringLiteral("/photos/a.jpg"), "a");
    paneAt(QStringLiteral("/"));
    choose({QStringLiteral("photos")});
    // Alerts are answered with this value, and the button after the first one is the cancel.
    answer = PaneAlert::firstButton + 1;
    // The trash command and the immediate delete below both lead to a deletion from the server
    // after the question, since there is no Trash to move to.
    PaneCommands::of(*pane).files().moveToTrash();
    runFor(50);
    EXPECT_EQ(alerts, QStringList{QStringLiteral(
                          "Delete “photos” from “Office”? | A server has no Trash. The folder and everything "
                          "inside it are deleted from the server straight away, and that can't be undone.")});
    EXPECT_EQ(listed(), QStringList{"photos"});
    EXPECT_TRUE(reloads.isEmpty());

    answer = PaneAlert::firstButton;
    PaneCommands::of(*pane).files().deleteImmediately();
    ASSERT_TRUE(waitFor([&] { return listed().isEmpty(); }));
    // A single delete is sent for the folder. The fake drops /photos and every path that starts
    // with "/photos/", so a.jpg goes with it.
    EXPECT_TRUE(fake->calls.contains(QStringLiteral("delete /photos")));
}

// The static answer stands in for the question: false acts as a cancel and true as a confirmation.
// TearDown resets it, because it would otherwise outlive this test and silence the question in
// later ones.
TEST_F(ServerPaneCommandsTest, DeleteWithTheTestAnswerSkipsTheQuestionAndReportsEachFailure) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFile(QStringLiteral("/b.txt"), "b");
    fake->addFile(QStringLiteral("/c.txt"), "c");
    fake->failingPaths.insert(QStringLiteral("/b.txt"));
    paneAt(QStringLiteral("/"));
    choose({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    ServerPane::confirmsRemoteDeleteForTesting = false;
    PaneCommands::of(*pane).files().moveToTrash();
    runFor(50);
    EXPECT_EQ(listed().size(), 3);
    ServerPane::confirmsRemoteDeleteForTesting = true;
    PaneCommands::of(*pane).files().moveToTrash();
    // The failure on b.txt does not stop the rest: a.txt before it and c.txt after it are both
    // deleted.
    ASSERT_TRUE(waitFor([&] { return listed() == QStringList{"b.txt"}; }));
    // Exactly one alert also proves that neither run showed the question, as every alert is
    // recorded here.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("One item couldn't be deleted.")));
}

TEST_F(ServerPaneCommandsTest, OpeningFilesDownloadsThemReadOnlyIntoOneNewFolderAndReportsFailuresAfter) {
    fake->addFile(QStringLiteral("/a.txt"), "alpha");
    fake->addFile(QStringLiteral("/b.txt"), "beta");
    fake->addFile(QStringLiteral("/c.txt"), "gamma");
    fake->failingPaths.insert(QStringLiteral("/a.txt"));
    paneAt(QStringLiteral("/"));
    pane->open({itemNamed(QStringLiteral("a.txt")), itemNamed(QStringLiteral("b.txt")),
                itemNamed(QStringLiteral("c.txt"))},
               false);
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2 && !alerts.isEmpty(); }));
    EXPECT_EQ(FileUrl::lastComponent(opened.at(0)), "b.txt");
    EXPECT_EQ(FileUrl::lastComponent(opened.at(1)), "c.txt");
    EXPECT_EQ(FileUrl::parentPath(FileUrl::path(opened.at(0))),
              FileUrl::parentPath(FileUrl::path(opened.at(1))));
    EXPECT_TRUE(FileUrl::path(opened.at(0)).startsWith(dir.path("temp/")));
    // The word struct is needed because stat names both a type and a function.
    struct ::stat st {};
    ASSERT_EQ(::stat(FileUrl::path(opened.at(0)).constData(), &st), 0);
    // The mask keeps the permission bits together with the set-id and sticky bits, so the mode has
    // to be exactly read-only for owner, group and others.
    EXPECT_EQ(st.st_mode & 07777, 0444);
    // Without edit sessions nothing takes the copies' saves back: the user
    // is told so as they open, then of the failure.
    ASSERT_EQ(alerts.size(), 2) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("2 files opened as read-only copies. | Changes saved")))
        << alerts.first().toStdString();
    EXPECT_TRUE(alerts.last().startsWith(QStringLiteral("One item couldn't be opened.")));
    // Opening files leaves the pane in the folder it was showing.
    EXPECT_EQ(pane->session().url(), folderURL(QStringLiteral("/")));
}

// With edit sessions, each opened file becomes one: a writable copy whose
// saves go back to the server; a file already being edited opens its
// session's copy instead of a second download.
TEST_F(ServerPaneCommandsTest, OpenedFilesAreHandedToEditSessionsWritable) {
    standIns.editing = &sessions;
    sessions.editingSuffix = QStringLiteral("/b.txt");
    fake->addFile(QStringLiteral("/a.txt"), "alpha");
    fake->addFile(QStringLiteral("/b.txt"), "beta");
    paneAt(QStringLiteral("/"));
    pane->open({itemNamed(QStringLiteral("a.txt")), itemNamed(QStringLiteral("b.txt"))}, false);
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(sessions.edited, QList<QString>{QStringLiteral("b.txt")});
    ASSERT_EQ(sessions.adopted.size(), 1);
    EXPECT_EQ(sessions.adopted.first().remote, itemNamed(QStringLiteral("a.txt")).url());
    EXPECT_EQ(sessions.adopted.first().copy, opened.first());
    ASSERT_TRUE(sessions.adopted.first().baseline.has_value());
    // The baseline describes the server's file that the copy matches; "alpha" has 5 bytes.
    EXPECT_EQ(sessions.adopted.first().baseline->size, 5);
    struct ::stat st {};
    ASSERT_EQ(::stat(FileUrl::path(opened.first()).constData(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// Several folders become one tab each, in order. For a single folder the second argument decides:
// true adds a tab and leaves the pane where it is, false makes the pane enter the folder.
TEST_F(ServerPaneCommandsTest, OpeningOneFolderEntersItAndOpeningSeveralMakesTabs) {
    fake->addFolder(QStringLiteral("/a"));
    fake->addFolder(QStringLiteral("/b"));
    paneAt(QStringLiteral("/"));
    QList<QUrl> tabs;
    test::standInTabs([&](const QUrl& folder, FolderViewController*) { tabs.append(folder); });
    pane->open({itemNamed(QStringLiteral("a")), itemNamed(QStringLiteral("b"))}, false);
    EXPECT_EQ(tabs, (QList<QUrl>{folderURL(QStringLiteral("/a")), folderURL(QStringLiteral("/b"))}));
    pane->open({itemNamed(QStringLiteral("a"))}, true);
    // Two tabs came from the first call and one from this one.
    EXPECT_EQ(tabs.size(), 3);
    EXPECT_EQ(pane->session().url(), folderURL(QStringLiteral("/")));
    pane->open({itemNamed(QStringLiteral("a"))}, false);
    EXPECT_EQ(pane->session().url(), folderURL(QStringLiteral("/a")));
    test::standInTabs(nullptr);
}

// With nothing selected the pane's own folder is copied, without a trailing slash except for the
// root itself. Several selected items give one path per line.
TEST_F(ServerPaneCommandsTest, CopyPathOnServerCopiesTheSelectedPathsElseTheFolders) {
    fake->addFolder(QStringLiteral("/docs"));
    fake->addFile(QStringLiteral("/docs/a.txt"), "a");
    fake->addFolder(QStringLiteral("/docs/sub"));
    paneAt(QStringLiteral("/docs"));
    pane->perform(QStringLiteral("remoteCopyAddress:"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/docs"));
    choose({QStringLiteral("a.txt"), QStringLiteral("sub")});
    pane->perform(QStringLiteral("remoteCopyAddress:"));
    QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    // Sorted so that the check does not depend on the order of the selection.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"/docs/a.txt", "/docs/sub"}));
    paneAt(QStringLiteral("/"));
    pane->perform(QStringLiteral("remoteCopyAddress:"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/"));
}

TEST_F(ServerPaneCommandsTest, EditAndDownloadBeepWithNothingToWorkOn) {
    fake->addFolder(QStringLiteral("/sub"));
    fake->addFile(QStringLiteral("/a.txt"), "a");
    paneAt(QStringLiteral("/"));
    // A reference, so that it shows the names added by the commands below.
    const QList<QString>& edited = sessions.edited;
    standIns.editing = &sessions;
    choose({QStringLiteral("sub")});
    pane->perform(QStringLiteral("remoteEdit:"));
    EXPECT_EQ(beeps, 1);
    // The folder in a mixed selection is passed over and the file is edited, so there is no beep
    // this time; the count stays at 1 until the download below.
    choose({QStringLiteral("sub"), QStringLiteral("a.txt")});
    pane->perform(QStringLiteral("remoteEdit:"));
    EXPECT_EQ(edited, QList<QString>{"a.txt"});
    // Not in a window: there is no sheet for the folder question.
    pane->perform(QStringLiteral("remoteDownloadTo:"));
    EXPECT_EQ(beeps, 2);
}

// Download To… asks the desk for a folder on the pane's window, starting in
// Downloads; a cancel copies nothing, and the folder chosen gets the
// selection whatever bytes its path has.
TEST_F(ServerPaneCommandsTest, DownloadToAsksTheDeskForAFolderAndCopiesIntoTheOneChosen) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFile(QStringLiteral("/b.txt"), "b");
    paneAt(QStringLiteral("/"));
    QWidget window;
    pane->setParent(&window);
    // The fixture owns the pane, but a Qt parent deletes its children. The guard is declared after
    // the window and so runs before the window is destroyed, which keeps the pane from being
    // deleted twice.
    const auto unparent = qScopeGuard([&] {
        if (pane) pane->setParent(nullptr);
    });
    // Transfers are noted from here on in place of being run.
    notesTransfers = true;
    choose({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    const QList<QUrl> selected = pane->selectedURLs();
    AnsweringDesk desk;

    pane->perform(QStringLiteral("remoteDownloadTo:")); // cancelled
    ASSERT_EQ(desk.asked.size(), 1);
    const Desk::FileQuestion& asked = desk.asked.first();
    EXPECT_EQ(asked.parent, &window);
    EXPECT_EQ(asked.pick, Desk::FileQuestion::Pick::folder);
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Download Here"));
    EXPECT_EQ(asked.startFolder,
              FileName::encode(UserFolders::writableLocation(QStandardPaths::DownloadLocation)));
    EXPECT_TRUE(transfers.isEmpty());

    // The bytes E9 and FF do not form valid UTF-8 here, so the folder's name survives only if its
    // path is carried as bytes and never decoded to text on the way.
    desk.answers.push_back({dir.url("Caf\xE9 \xFF", true)});
    pane->perform(QStringLiteral("remoteDownloadTo:"));
    ASSERT_EQ(transfers.size(), 1);
    EXPECT_EQ(transfers[0].mode, TransferEngine::Mode::copy);
    EXPECT_EQ(transfers[0].sources, selected);
    EXPECT_EQ(FileUrl::path(transfers[0].into), dir.path("Caf\xE9 \xFF"));
    EXPECT_EQ(beeps, 0);
}

// The status joins the kind and the name of the server. Without a record both parts fall back to
// "Server".
TEST_F(ServerPaneCommandsTest, StatusNamesTheKindAndTheServer) {
    const struct {
        RemoteServer::Kind kind;
        bool exists;
        const char* status;
    } cases[] = {
        {RemoteServer::Kind::webdav, true, "WebDAV · Office"},
        {RemoteServer::Kind::sftp, true, "SFTP · Office"},
        {RemoteServer::Kind::s3, true, "Amazon S3 / S3-compatible · Office"},
        {RemoteServer::Kind::webdav, false, "Server · Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        record.kind = c.kind;
        recordExists = c.exists;
        RemoteServer copy = record;
        EXPECT_EQ(ServerPane::statusPart(c.exists ? std::optional<RemoteServer>(copy) : std::nullopt),
                  QString::fromUtf8(c.status));
    }
    // The last case left the record missing, and the pane below needs it to find its kind and
    // name.
    recordExists = true;
    record.kind = RemoteServer::Kind::sftp;
    paneAt(QStringLiteral("/"));
    EXPECT_TRUE(pane->statusText().endsWith(QStringLiteral("SFTP · Office")));
    EXPECT_EQ(ServerPane::serverName(*pane), QStringLiteral("Office"));
}

} // namespace
} // namespace kestrove::test
