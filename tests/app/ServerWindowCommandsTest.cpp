/*
 * Checks the commands of a server window in two layers. The rule tests call plain functions for
 * menus, keys, names and texts with tables of cases and need no window. The others drive a
 * window's controller against a loopback S3 server: they put objects in the bucket, open the
 * window, select rows, run a command and read back the keys, the rows and the alerts. What the
 * user would type, pick or answer is set before the command runs. Transfers and deletions finish
 * later, so a test waits with idle() or waitFor() before it looks at their result.
 */
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/SigV4.h"
#include "Remote/RemoteEditing.h"
#include "Remote/ServerWindowCommands.h"
#include "ServerWindowTestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

using namespace kestrove;
using namespace kestrove::test;
namespace Commands = kestrove::ServerWindowCommands;

namespace {

// An item at the top of the server, with a size of 1 byte. The name must come without a slash, as
// one is put in front.
RemoteItem file(const QString& name) {
    return RemoteItem(u'/' + name, false, 1);
}
RemoteItem folder(const QString& name) {
    return RemoteItem(u'/' + name, true, 0);
}

// A separator becomes "-". It goes through the same filter as the other entries, so it has to be
// enabled to appear in the enabledOnly list.
QStringList titles(const QList<Commands::MenuEntry>& entries, bool enabledOnly = false) {
    QStringList result;
    for (const auto& e : entries)
        if (!enabledOnly || e.enabled)
            result.append(e.action == Commands::MenuEntry::Action::separator ? "-" : e.title);
    return result;
}

// A file that can't be opened gives "<missing>", so a failed comparison tells an absent file from
// an empty one.
QByteArray readAll(const QUrl& url) {
    QFile f(QString::fromLocal8Bit(FileUrl::path(url)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(ServerWindowCommandRules, ContextMenuFollowsSelectionAndCapabilities) {
    // What the server can't do is left out of the menu: with the second set, the share link and
    // Duplicate are gone. What merely doesn't suit the selection stays visible but disabled, such
    // as the share link for a folder, or Rename for two items.
    const RemoteCapabilities s3{true, true, true}, sftp{false, false, true};
    const struct {
        QList<RemoteItem> selection;
        RemoteCapabilities caps;
        QStringList shown;
        QStringList enabled;
    } cases[] = {
        {{}, s3, {"New Folder…", "Upload…", "Refresh"}, {"New Folder…", "Upload…", "Refresh"}},
        {{file("a")},
         s3,
         {"Open", "Download To…", "Copy Share Link…", "-", "Rename…", "Duplicate", "Delete…", "-",
          "New Folder…", "Upload…", "Refresh"},
         {"Open", "Download To…", "Copy Share Link…", "-", "Rename…", "Duplicate", "Delete…", "-",
          "New Folder…", "Upload…", "Refresh"}},
        {{folder("f")},
         s3,
         {"Open", "Download To…", "Copy Share Link…", "-", "Rename…", "Duplicate", "Delete…", "-",
          "New Folder…", "Upload…", "Refresh"},
         {"Open", "Download To…", "-", "Rename…", "Duplicate", "Delete…", "-", "New Folder…", "Upload…",
          "Refresh"}},
        {{file("a"), file("b")},
         s3,
         {"Open", "Download To…", "Copy Share Link…", "-", "Rename…", "Duplicate", "Delete 2 Items…", "-",
          "New Folder…", "Upload…", "Refresh"},
         {"Open", "Download To…", "-", "Duplicate", "Delete 2 Items…", "-", "New Folder…", "Upload…",
          "Refresh"}},
        {{file("a")},
         sftp,
         {"Open", "Download To…", "-", "Rename…", "Delete…", "-", "New Folder…", "Upload…", "Refresh"},
         {"Open", "Download To…", "-", "Rename…", "Delete…", "-", "New Folder…", "Upload…", "Refresh"}},
    };
    // Each case is compared twice, once for what is shown and once for what can be chosen, since
    // an entry wrongly disabled would pass the first check alone.
    for (const auto& c : cases) {
        const auto entries = Commands::menu(c.selection, c.caps);
        EXPECT_EQ(titles(entries), c.shown);
        EXPECT_EQ(titles(entries, true), c.enabled);
    }
}

TEST(ServerWindowCommandRules, KeysNamesAndTexts) {
    using K = Commands::KeyAction;
    // Modifiers count. Backspace removes only with Control, while Delete also works with Shift but
    // not with Control and Alt. Return opens with Shift and Alt held, but not with Control.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        K action;
    } keys[] = {
        {Qt::Key_Backspace, Qt::ControlModifier, K::remove},
        {Qt::Key_Backspace, Qt::NoModifier, K::none},
        {Qt::Key_Up, Qt::ControlModifier, K::enclosingFolder},
        {Qt::Key_Up, Qt::NoModifier, K::none},
        {Qt::Key_Up, Qt::AltModifier, K::enclosingFolder},
        {Qt::Key_Delete, Qt::NoModifier, K::remove},
        {Qt::Key_Delete, Qt::ShiftModifier, K::remove},
        {Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier, K::none},
        {Qt::Key_Down, Qt::ControlModifier, K::open},
        {Qt::Key_Return, Qt::NoModifier, K::open},
        {Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, K::open},
        {Qt::Key_Return, Qt::ControlModifier, K::none},
        {Qt::Key_A, Qt::ControlModifier, K::none},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Commands::keyAction(k.key, k.mods), k.action) << k.key;

    // Spaces and line ends are trimmed before the name is judged, so " .. " is refused as "..".
    // Three dots make an ordinary name, and a leading dot is allowed.
    const struct {
        QString typed;
        std::optional<QString> name;
    } names[] = {
        {"  fresh \n", QStringLiteral("fresh")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a/b", std::nullopt},
        {".", std::nullopt},
        {" .. ", std::nullopt},
        {"...", QStringLiteral("...")},
        {".hidden", QStringLiteral(".hidden")},
    };
    for (const auto& n : names)
        EXPECT_EQ(Commands::usableName(n.typed), n.name) << n.typed.toStdString();

    EXPECT_EQ(Commands::proposedFolderName({}), QStringLiteral("untitled folder"));
    // The plain name and number 2 are both taken, so the next free number is 3.
    EXPECT_EQ(Commands::proposedFolderName({"untitled folder", "untitled folder 2"}),
              QStringLiteral("untitled folder 3"));
    EXPECT_EQ(Commands::baseNameLength("report.pdf"), 6);
    // Only the last extension is left out: "archive.tar" has 11 characters. A dot at the start
    // doesn't begin an extension, so all 7 characters of ".bashrc" count.
    EXPECT_EQ(Commands::baseNameLength("archive.tar.gz"), 11);
    EXPECT_EQ(Commands::baseNameLength("README"), 6);
    EXPECT_EQ(Commands::baseNameLength(".bashrc"), 7);

    EXPECT_EQ(Commands::label(Commands::Verb::remove, "a.txt"), QStringLiteral("Deleting “a.txt”…"));
    EXPECT_EQ(Commands::deleteMessage({folder("f")}, "Photos"), QStringLiteral("Delete “f” from Photos?"));
    EXPECT_EQ(Commands::deleteMessage({file("a"), file("b")}, "Photos"),
              QStringLiteral("Delete 2 items from Photos?"));
    const QString tail = QStringLiteral(" on the server. It can't be undone and doesn't go to the Trash.");
    // The wording turns on the folders in the selection, not on the number of items: two files
    // still read "it", one folder beside a file gives "the folder", and two folders give "the
    // folders".
    EXPECT_EQ(Commands::deleteInformative({file("a"), file("b")}), "This deletes it" + tail);
    EXPECT_EQ(Commands::deleteInformative({folder("f"), file("b")}),
              "This deletes everything inside the folder too" + tail);
    EXPECT_EQ(Commands::deleteInformative({folder("f"), folder("g")}),
              "This deletes everything inside the folders too" + tail);

    // The name holds a date and a time but has to work as a single folder name. A slash would
    // split it into two path components, and colons are kept out as well.
    const QString stamp = Commands::downloadedFolderName(QDateTime(QDate(2026, 12, 16), QTime(21, 5, 9)));
    EXPECT_TRUE(stamp.startsWith(QStringLiteral("Downloaded ")));
    EXPECT_FALSE(stamp.contains(u'/'));
    EXPECT_FALSE(stamp.contains(u':'));
    EXPECT_EQ(Commands::expiries().size(), 4);
    // 86400 seconds are 24 hours. The share link test below expects the same number in its link.
    EXPECT_EQ(Commands::expiries()[Commands::defaultExpiry].seconds, 86400);
}

// ---------------------------------------------------------------- against a bucket

using ServerWindowCommandsTest = ServerWindowTest;

TEST_F(ServerWindowCommandsTest, NewFolderTrimsRefusesAndReportsTakenNames) {
    // No object stands for the folder itself. The key's prefix alone makes it a row, and so takes
    // the name "untitled folder".
    put("untitled folder/x");
    open();
    typed = QStringLiteral("  fresh  ");
    controller->newFolder();
    ASSERT_TRUE(idle());
    // The field held the proposal before the typed text replaced it. The plain name was taken, so
    // number 2 was offered.
    EXPECT_EQ(fieldText, QStringLiteral("untitled folder 2"));
    // A folder made here is stored as a key that ends in a slash, which lets it exist while empty.
    EXPECT_TRUE(keys().contains(QStringLiteral("fresh/")));
    EXPECT_EQ(names(), (QStringList{"fresh", "untitled folder"}));

    // Refused names start no work, so there is nothing to wait for: each one only beeps.
    for (const QString& bad : {QStringLiteral("a/b"), QStringLiteral("."), QStringLiteral("..")}) {
        typed = bad;
        controller->newFolder();
    }
    EXPECT_EQ(beeps, 3);
    typed = QStringLiteral("fresh");
    controller->newFolder();
    EXPECT_EQ(appAlerts, QStringList{"“fresh” already exists. | Choose another name."});
    answer = PaneAlert::firstButton + 1; // Cancel
    typed = QStringLiteral("other");
    controller->newFolder();
    ASSERT_TRUE(idle());
    // Still "untitled folder/x" and "fresh/": neither the taken name nor the cancelled one added a
    // key.
    EXPECT_EQ(keys().size(), 2);
}

TEST_F(ServerWindowCommandsTest, RenameOffersTheBaseNameAndMovesTheItem) {
    put("report.pdf", "pdf");
    put("other.txt");
    open();
    select({"report.pdf"});
    typed = QStringLiteral("report.pdf"); // unchanged: nothing
    controller->renameSelected();
    EXPECT_EQ(fieldText, QStringLiteral("report.pdf"));
    // Only the part before the extension is selected, so typing a new name at once keeps ".pdf".
    EXPECT_EQ(fieldSelection, QStringLiteral("report"));
    // An unchanged name must not start a move of the item onto itself.
    EXPECT_EQ(controller->running(), 0);
    typed = QStringLiteral("other.txt");
    controller->renameSelected();
    EXPECT_EQ(appAlerts, QStringList{"“other.txt” already exists. | Choose another name."});
    typed = QStringLiteral("final.pdf");
    controller->renameSelected();
    ASSERT_TRUE(idle());
    // The old key is gone and the other file untouched. The check after it shows that the content
    // moved along.
    EXPECT_EQ(keys(), (QStringList{"final.pdf", "other.txt"}));
    EXPECT_EQ(s3.objectData("bucket", "final.pdf"), QByteArray("pdf"));
}

TEST_F(ServerWindowCommandsTest, DuplicatesGetNamesThatNeverCollide) {
    put("a.txt", "A");
    put("a copy.txt", "C");
    open();
    select({"a.txt", "a copy.txt"});
    controller->duplicateSelected();
    ASSERT_TRUE(idle());
    // "a.txt" would become "a copy.txt", which exists, so it takes "a copy 2.txt". "a copy.txt" is
    // treated like any other name and becomes "a copy copy.txt".
    EXPECT_EQ(keys(), (QStringList{"a copy 2.txt", "a copy copy.txt", "a copy.txt", "a.txt"}));
    // The content tells the two copies apart: "A" came from "a.txt", not from the file whose name
    // was in the way.
    EXPECT_EQ(s3.objectData("bucket", "a copy 2.txt"), QByteArray("A"));
}

TEST_F(ServerWindowCommandsTest, DeleteAsksWithTheRightTextsAndDeletes) {
    put("keep.txt");
    put("f/inner.txt");
    put("g.txt");
    open();
    select({"f", "g.txt"});
    answer = PaneAlert::firstButton + 1;
    controller->deleteSelected();
    // The question doesn't come up within the call, so the test waits for it before reading its
    // text.
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    EXPECT_EQ(
        alerts.first(),
        QStringLiteral("Delete 2 items from Photos? | This deletes everything inside the folder too on the "
                       "server. It can't be undone and doesn't go to the Trash."));
    // A cancelled deletion gives no event to wait for. The short run gives a wrong one time to
    // show, and all three keys must still be there.
    kestrove::test::runFor(50);
    EXPECT_EQ(keys().size(), 3);
    answer = PaneAlert::firstButton;
    controller->deleteSelected();
    // Deleting the folder takes "f/inner.txt" with it, so only the unselected file is left.
    ASSERT_TRUE(waitFor([&] { return keys() == QStringList{"keep.txt"}; }));
    // The keys can be gone before the window has listed the folder again, so the rows are read
    // only after idle().
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(), QStringList{"keep.txt"});
}

// The keys of Linux file managers, pressed in the window's table: Delete
// asks before deleting, Alt+Up goes to the enclosing folder.
TEST_F(ServerWindowCommandsTest, DeleteAndAltUpWorkInTheTable) {
    // Two files, so that "docs" still has a key after one is deleted. Without any key under it the
    // folder would vanish from the bucket.
    put("docs/a.txt");
    put("docs/b.txt");
    open();
    controller->load(QStringLiteral("/docs"), true);
    ASSERT_TRUE(idle());
    select({"a.txt"});
    QWidget* table = controller->table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Delete “a.txt” from Photos?")));
    ASSERT_TRUE(waitFor([&] { return keys() == QStringList{"docs/b.txt"}; }));
    ASSERT_TRUE(idle());
    QTest::keyClick(table, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/"));
}

TEST_F(ServerWindowCommandsTest, UploadsAndDropsGoIntoTheRightFolder) {
    put("docs/readme.txt");
    put("top.txt");
    open();
    TempDir local;
    const QByteArray one = local.writeFile("one.txt", "1"), two = local.writeFile("two.txt", "2");
    const QList<QUrl> urls = {FileUrl::fromPath(one), FileUrl::fromPath(two)};

    // Drops onto a folder row go into it; elsewhere into the shown folder.
    const int docsRow = int(names().indexOf("docs"));
    const int fileRow = int(names().indexOf("top.txt"));
    EXPECT_EQ(controller->dropFolder(docsRow), QStringLiteral("/docs"));
    EXPECT_EQ(controller->dropFolder(fileRow), QStringLiteral("/"));
    // A row of -1 stands for no row at all and falls back to the shown folder.
    EXPECT_EQ(controller->dropFolder(-1), QStringLiteral("/"));
    // The same files are refused with the flag set and taken without it, so the flag alone decides
    // here. An empty list is refused even without it.
    EXPECT_FALSE(controller->acceptsDrop(urls, true));
    EXPECT_FALSE(controller->acceptsDrop({}, false));
    EXPECT_TRUE(controller->acceptsDrop(urls, false));

    controller->upload(urls, controller->dropFolder(docsRow));
    // Read before any events are processed: both uploads count as running as soon as the call
    // returns, one for each file.
    EXPECT_EQ(controller->running(), 2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(s3.objectData("bucket", "docs/one.txt"), QByteArray("1"));
    EXPECT_EQ(s3.objectData("bucket", "docs/two.txt"), QByteArray("2"));

    // The answer of the file dialog has to be queued before the command asks for it.
    desk.answers.push_back({urls.first()});
    controller->uploadPicked();
    EXPECT_EQ(desk.askedTitles(), QStringList{QStringLiteral("Upload to “Photos”")});
    ASSERT_TRUE(idle());
    // No folder row is involved this time, so the file lands in the shown top folder, beside the
    // copy already in "docs".
    EXPECT_EQ(s3.objectData("bucket", "one.txt"), QByteArray("1"));
    EXPECT_TRUE(names().contains("one.txt"));
}

TEST_F(ServerWindowCommandsTest, DownloadsBesideExistingItemsGoIntoADatedFolder) {
    put("a.txt", "server");
    put("b.txt", "bee");
    open();
    TempDir local;
    // Has the name of a file on the bucket but other content, so the checks below can tell whether
    // it was overwritten.
    local.writeFile("a.txt", "local");
    desk.answers.push_back({FileUrl::fromPath(local.path(), true)});

    // With nothing selected the command beeps and must not ask for a folder, or it would use up
    // the one queued answer that the next call needs.
    controller->downloadPicked(); // nothing selected
    EXPECT_EQ(beeps, 1);
    select({"a.txt", "b.txt"});
    controller->downloadPicked();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
    // The local file keeps its content. "b.txt" has no counterpart here and goes straight into the
    // picked folder.
    EXPECT_EQ(readAll(FileUrl::fromPath(local.path() + "/a.txt")), QByteArray("local"));
    EXPECT_EQ(readAll(FileUrl::fromPath(local.path() + "/b.txt")), QByteArray("bee"));
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(FileUrl::lastComponent(revealed.first()), QStringLiteral("b.txt"));
    const QStringList dated =
        QDir(QString::fromLocal8Bit(local.path()))
            .entryList({QStringLiteral("Downloaded *")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Only the clashing file needs the dated folder, and there is exactly one such folder. The
    // server's version of "a.txt" is inside it under its own name.
    ASSERT_EQ(dated.size(), 1);
    EXPECT_FALSE(dated.first().contains(u':'));
    EXPECT_EQ(readAll(FileUrl::fromPath(local.path() + "/" + dated.first().toUtf8() + "/a.txt")),
              QByteArray("server"));
    // "new.txt" doesn't exist in the picked folder, so that folder itself comes back and no dated
    // one is needed.
    EXPECT_EQ(RemoteBrowserWindowController::freeLocalFolder(FileUrl::fromPath(local.path(), true),
                                                             file("new.txt")),
              FileUrl::fromPath(local.path(), true));
}

TEST_F(ServerWindowCommandsTest, OpenEntersFoldersAndHandsFilesToTheirApplication) {
    put("docs/readme.txt", "hello");
    open();
    // A reference, so it also shows what is opened after this line.
    const QList<QUrl>& opened = desk.opened;
    select({"docs"});
    EXPECT_TRUE(controller->handleKey(Qt::Key_Return, Qt::NoModifier));
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/docs"));
    select({"readme.txt"});
    controller->openSelected();
    ASSERT_TRUE(idle());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(readAll(opened.first()), QByteArray("hello"));
    EXPECT_TRUE(FileUrl::path(opened.first()).contains("/Kestrove Remote/"));
    // A save to the copy, here a new file renamed over it, goes back to the
    // bucket through the window's client.
    const QUrl remote = RemoteLocation(record.id, QStringLiteral("/docs/readme.txt")).url(false);
    // Opening the file also began an editing session, which is found by the URL of the remote file
    // and not by the path of the local copy.
    ASSERT_TRUE(RemoteEditing::shared().isEditing(remote));
    {
        const QByteArray copy = FileUrl::path(opened.first());
        // The new content is written under another name and closed first, so the rename puts a
        // complete file in place in one step. The copy's path then leads to a different file,
        // which a watch on the old one alone would miss.
        QFile saved(QString::fromUtf8(copy + ".new"));
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("edited here");
        saved.close();
        ASSERT_EQ(::rename((copy + ".new").constData(), copy.constData()), 0);
    }
    EXPECT_TRUE(waitFor(
        [&] {
            // Asks for a poll on each pass of the wait instead of relying on a timer, but not
            // while one is still running.
            if (!RemoteEditing::shared().isPolling()) RemoteEditing::shared().poll();
            return s3.objectData(QStringLiteral("bucket"), QStringLiteral("docs/readme.txt")) ==
                   QByteArray("edited here");
        },
        20000));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    // The session ends with its copy, so later tests find the folder of such
    // copies as they left it.
    const QString copyFolder = QFile::decodeName(FileUrl::path(FileUrl::parent(opened.first())));
    RemoteEditing::shared().stop(remote);
    EXPECT_TRUE(waitFor([&] { return !QDir(copyFolder).exists(); }));
    EXPECT_TRUE(controller->handleKey(Qt::Key_Up, Qt::ControlModifier));
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/"));
    // A key without a command is reported as not handled, so the caller can pass it on.
    EXPECT_FALSE(controller->handleKey(Qt::Key_A, Qt::NoModifier));
}

TEST_F(ServerWindowCommandsTest, ShareLinkIsCopiedForOneFileOnly) {
    put("a.txt");
    put("f/b.txt");
    open();
    select({"f"});
    controller->copyShareLink();
    EXPECT_EQ(appAlerts, QStringList{"Choose a file to share. | Share links are for single files."});
    select({"a.txt"});
    // Emptied first, so the wait below can only end with text that this command put there.
    QApplication::clipboard()->clear();
    controller->copyShareLink();
    ASSERT_TRUE(waitFor([&] { return !QApplication::clipboard()->text().isEmpty(); }));
    const QUrl link(QApplication::clipboard()->text());
    const QUrlQuery query(link);
    // The link is signed for the default period of 24 hours, and its path must name the selected
    // file.
    EXPECT_EQ(query.queryItemValue("X-Amz-Expires"), QStringLiteral("86400"));
    EXPECT_TRUE(query.hasQueryItem("X-Amz-Signature"));
    EXPECT_TRUE(link.path().endsWith(QStringLiteral("/a.txt")));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Link to “a.txt” copied. It works until ")));
    EXPECT_EQ(controller->running(), 0);
}

TEST_F(ServerWindowCommandsTest, APromisedFileThatFailsIsReported) {
    open();
    std::optional<QString> failure;
    bool done = false;
    TempDir local;
    // The item is made up and has no object in the bucket, so the download is bound to fail. The
    // callback writes to locals of this test, which is why the test waits for it before going on.
    controller->writePromise(RemoteItem("/missing.txt", false, 3), FileUrl::fromPath(local.path() + "/m.txt"),
                             [&](const std::optional<QString>& f) {
                                 failure = f;
                                 done = true;
                             });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(failure.has_value());
    // The failure goes two ways: to the callback, for whoever was promised the file, and to an
    // alert for the user.
    ASSERT_EQ(appAlerts.size(), 1);
    EXPECT_TRUE(appAlerts.first().startsWith(QStringLiteral("“missing.txt” couldn't be downloaded. | ")));
    done = false;
    // Without an item there is nothing to download, so the callback runs before the call returns
    // and no wait is needed. The text then has "?" in place of a name.
    controller->writePromise(std::nullopt, FileUrl::fromPath(local.path() + "/m.txt"),
                             [&](const std::optional<QString>& f) {
                                 failure = f;
                                 done = true;
                             });
    EXPECT_TRUE(done);
    EXPECT_EQ(failure, QStringLiteral("“?” isn't on the server."));
}

TEST_F(ServerWindowCommandsTest, ContextMenuActsOnTheClickedRow) {
    put("a.txt");
    put("b.txt");
    open();
    select({"a.txt", "b.txt"});
    QMenu menu;
    controller->fillMenu(&menu);
    QStringList shown;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) shown.append(a->text());
    EXPECT_TRUE(shown.contains("Delete 2 Items…"));
    // Row 0 is one of the two selected files. Only a click outside the selection would give a
    // reason to act on a single row.
    controller->setClickedRow(0);
    QMenu one;
    // The clicked row is part of the selection: still both.
    controller->fillMenu(&one);
    bool hasTwo = false;
    for (QAction* a : one.actions())
        hasTwo |= a->text() == "Delete 2 Items…";
    EXPECT_TRUE(hasTwo);
    // Puts the controller back to having no clicked row.
    controller->setClickedRow(-1);
}

namespace {

// An upload in parts begun on the bucket and left with one part of `size` bytes.
void leaveUnfinished(const LoopbackS3Server& s3, const QByteArray& key, qsizetype size) {
    // Signs with the server's own keys and region, so the requests are accepted like those of a
    // real client.
    const SigV4 signer(s3.options().accessKey, s3.options().secretKey, s3.options().region,
                       QStringLiteral("s3"));
    HTTPTransport http;
    TransferContext context;
    // The first request begins the upload and has no body, so it is signed with the hash of an
    // empty payload. Its answer holds the id that the part must name.
    HTTPRequest create;
    create.method = "POST";
    create.url = s3.endpoint().toEncoded() + "/bucket/" + key + "?uploads";
    signer.sign(create, QString::fromLatin1(SigV4::emptyPayloadHash), Date::now());
    const std::optional<QString> id = S3XML::uploadID(http.data(create, context).body);
    ASSERT_TRUE(id);
    const QByteArray data(size, 'p');
    HTTPRequest part;
    part.method = "PUT";
    // The URL is complete before signing, because the signature covers the query with the part
    // number and the upload id.
    part.url = s3.endpoint().toEncoded() + "/bucket/" + key + "?partNumber=1&uploadId=" + id->toUtf8();
    signer.sign(part, SigV4::sha256Hex(data), Date::now());
    // No request to complete the upload follows, so the server goes on counting it as pending.
    ASSERT_EQ(http.upload(part, data, {}, context).response.status, 200);
}

TEST_F(ServerWindowCommandsTest, UnfinishedUploadsAreShownWithTheirSizeAndRemoved) {
    leaveUnfinished(s3, "big.bin", 3000);
    ASSERT_EQ(s3.pendingUploads(), 1);
    open();
    ASSERT_NE(controller->unfinishedUploadsButton(), nullptr);
    answer = PaneAlert::firstButton + 1; // Cancel: they stay
    QTest::mouseClick(controller->unfinishedUploadsButton(), Qt::LeftButton);
    // The waits count all alerts so far: 1 after the cancelled question, 3 after the refused
    // removal, 5 after the successful one and 6 after the failed listing.
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    ASSERT_TRUE(idle());
    // The 3000 bytes of the single part appear as 3 KB, both as the total and for the file. The
    // time after "begun" varies, so only the start and the end of the text are compared.
    EXPECT_TRUE(alerts[0].startsWith(
        QStringLiteral("1 unfinished upload takes 3 KB | \u201Cbig.bin\u201D, 3 KB, begun ")))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith(QStringLiteral(
        "Their parts stay on the server until they are removed. Removing them can't be undone.")));
    EXPECT_EQ(s3.pendingUploads(), 1);

    // A server that refuses to remove them says so.
    s3.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        // Only DELETE fails. The listing still works, so the question comes up as before and the
        // error follows the answer.
        if (r.method == "DELETE") {
            f.status = 405;
            f.body = "<Error><Code>MethodNotAllowed</Code><Message>Not here.</Message></Error>";
        }
        return f;
    });
    answer = PaneAlert::firstButton; // Remove It
    QTest::mouseClick(controller->unfinishedUploadsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 3; }));
    ASSERT_TRUE(idle());
    // The reason is the message from the server's error body, with the HTTP status behind it.
    EXPECT_EQ(alerts[2], QStringLiteral("Removing unfinished uploads didn't finish. | Not here. (405)"));
    EXPECT_EQ(s3.pendingUploads(), 1);

    // Removed, then looked for again.
    s3.setFaultHookForTesting({});
    QTest::mouseClick(controller->unfinishedUploadsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 5; }));
    ASSERT_TRUE(idle());
    // The same question, word for word, came up in all three rounds: neither Cancel nor the
    // refused removal changed the upload.
    EXPECT_EQ(alerts[1], alerts[0]);
    EXPECT_EQ(alerts[3], alerts[0]);
    // After a removal the window lists the uploads again, and this text comes from that second
    // listing, which is empty.
    EXPECT_EQ(
        alerts[4],
        QStringLiteral("No unfinished uploads | Every upload to this bucket was completed or removed."));
    EXPECT_EQ(s3.pendingUploads(), 0);

    // A server that can't list them says so in plain words.
    s3.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        // Only the listing of uploads has "uploads" in its query, so the window's other GET
        // requests go on working.
        if (r.method == "GET" && r.query().contains("uploads")) {
            f.status = 501;
            f.body = "<Error><Code>NotImplemented</Code><Message>A header you provided implies functionality "
                     "that is not implemented.</Message></Error>";
        }
        return f;
    });
    QTest::mouseClick(controller->unfinishedUploadsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 6; }));
    ASSERT_TRUE(idle());
    // For this error the window uses its own wording. The server's sentence about a header would
    // tell the user nothing.
    EXPECT_EQ(alerts[5], QStringLiteral("Looking for unfinished uploads didn't finish. | This server can't list "
                                        "unfinished uploads, so parts of an interrupted upload may remain on it."));
    s3.setFaultHookForTesting({});
    // Everything in this test was reported through the window's own alerts, none through the
    // application's.
    EXPECT_TRUE(appAlerts.isEmpty());
}

} // namespace
