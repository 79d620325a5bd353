// A real pane on small fixture folders: the clipboard, drops, the other
// pane, links, item commands and the menu validation of the file commands.
#include "Browser/Session/PaneServices.h"
#include "PaneCommandsTestSupport.h"

#include "common/TestSupport.h"
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// The same fixture, for the commands that move files without naming them.
class PaneTransferCommandsTest : public kestrove::test::PaneFileCommandsTest {};

// The parts run in a fixed order and each starts from what the last one left on disk and on the
// clipboard: no files, two copied files, one cut file, nothing after the move, then plain text.
// They can't be reordered or run alone.
TEST_F(PaneTransferCommandsTest, CopyCutAndPasteGoThroughTheDesktopClipboard) {
    dir.writeFile("from/a.txt", "a");
    dir.writeFile("from/b.txt", "b");
    dir.makeFolder("to");
    auto source = paneAt("from");
    auto target = paneAt("to");
    QString title;

    // Nothing selected leaves the clipboard as it was.
    PaneCommands::of(*source).files().copy();
    // This reads the clipboard after a copy that must write nothing, so the test also relies on
    // the clipboard holding no files when it starts.
    EXPECT_TRUE(FileClipboard::read().isEmpty());
    // Validation answers twice: the return value says whether the command is enabled, and the
    // pointer receives the title to show. With no files to count, the title is the bare "Paste",
    // not "Paste 0 Items".
    EXPECT_FALSE(validate(*target, QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Paste"));

    choose(*source, "from", {"a.txt", "b.txt"});
    PaneCommands::of(*source).files().copy();
    // The clipboard owns this object and may invalidate it when its contents change, so the
    // pointer is used just for the checks below, before the next cut or text is put there.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    // What other file managers read: the URI list, GNOME's form and the paths.
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(FileClipboard::uriListType)));
    // The first line of this format is the verb, ahead of the file URIs. It tells the receiving
    // program to copy rather than move, which the plain URI list can't express.
    EXPECT_TRUE(data->data(QString::fromLatin1(FileClipboard::gnomeCopiedFilesType)).startsWith("copy\n"));
    EXPECT_TRUE(validate(*target, QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Paste 2 Items"));
    EXPECT_TRUE(validate(*target, QStringLiteral("pasteAndMove:")));

    // The call starts the operation and the test makes no assumption that it has finished on
    // return, so the result is polled for.
    PaneCommands::of(*target).files().paste();
    ASSERT_TRUE(waitFor([&] { return names("to").size() == 2; }));
    EXPECT_EQ(names("from").size(), 2);
    EXPECT_EQ(FileClipboard::read().size(), 2); // a copy can be pasted again
    // Both names can be in the folder while the operation is still closing down. Waiting for it to
    // end keeps the copy from overlapping with the cut that follows.
    waitFor([] { return OperationCenter::shared().running() == 0; });

    // A cut moves once and empties the clipboard.
    choose(*source, "from", {"a.txt"});
    PaneCommands::of(*source).files().cut();
    EXPECT_TRUE(FileClipboard::wasCut());
    EXPECT_TRUE(validate(*target, QStringLiteral("paste:"), &title));
    // One file drops the number: "Paste Item" here, against "Paste 2 Items" for the earlier
    // selection of two.
    EXPECT_EQ(title, QStringLiteral("Paste Item"));
    // The earlier copy left an a.txt in "to", so the cut file goes to a fresh, empty folder where
    // no name can clash.
    dir.makeFolder("to/sub");
    auto sub = paneAt("to/sub");
    PaneCommands::of(*sub).files().paste();
    ASSERT_TRUE(waitFor([&] { return test::exists(dir.path("to/sub/a.txt")); }));
    // The file may show up at its new place before the old one has gone, so the two effects get a
    // wait each.
    EXPECT_TRUE(waitFor([&] { return !test::exists(dir.path("from/a.txt")); }));
    EXPECT_TRUE(FileClipboard::read().isEmpty());
    waitFor([] { return OperationCenter::shared().running() == 0; });

    // Nothing left to paste: a beep.
    EXPECT_FALSE(validate(*sub, QStringLiteral("pasteAndMove:")));
    // A direct call passes by the disabled menu item. The command itself therefore has to cope
    // with an empty clipboard, and the folder listing below shows that it changed nothing.
    PaneCommands::of(*sub).files().paste();
    EXPECT_TRUE(waitFor([&] { return beeps == 1; }));
    EXPECT_EQ(names("to/sub"), QList<QByteArray>{"a.txt"});

    // Text on the clipboard becomes a file.
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    // Text can be pasted, yet there are no files to count, so the title falls back to "Paste".
    // Moving is refused because text has no source to remove.
    EXPECT_TRUE(validate(*sub, QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Paste"));
    EXPECT_FALSE(validate(*sub, QStringLiteral("pasteAndMove:")));
    // Earlier pastes left records too. Remembering the latest one before the call lets nextRecord
    // tell the new record from the old.
    const OperationRecordPtr before = lastRecord();
    PaneCommands::of(*sub).files().paste();
    // The file is complete once its record arrives.
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::other);
    EXPECT_EQ(test::readFile(dir.path("to/sub/Pasted Text.txt")), "hello");
}

// Refused drops come first, while "dest" is empty, so that a single stray entry would give a wrong
// acceptance away. The accepted drops then fill the folder one by one, with one source file for
// each action.
TEST_F(PaneTransferCommandsTest, DropsTakeLocalFilesOnlyAndFollowTheOperation) {
    dir.writeFile("src/copy.txt", "c");
    dir.writeFile("src/move.txt", "m");
    dir.writeFile("src/plain.txt", "p");
    dir.writeFile("src/link.txt", "l");
    dir.makeFolder("dest");
    auto pane = paneAt("dest");

    // Nothing a program offers besides local files is taken.
    const struct {
        const char* what;
        QList<QUrl> urls;
    } refused[] = {
        {"nothing", {}},
        {"a web address", {QUrl(QStringLiteral("https://example.org/a.txt"))}},
        {"another computer's file", {QUrl(QStringLiteral("file://elsewhere/etc/passwd"))}},
        {"text that is no URL", {QUrl(QStringLiteral("just words"))}},
        // A server's path is no local path: never linked or copied as one.
        {"a server item without the server subsystem",
         {RemoteLocation(QUuid::createUuid(), QString::fromUtf8(dir.path("src/copy.txt"))).url(false)}},
    };
    // Each offer is tried as a link as well as a copy, because a symbolic link can be made to a
    // path that doesn't exist here: a wrong path could fail as a copy and still succeed as a link.
    // The server item carries the path of a real file in "src", so treating it as local would
    // leave an entry in "dest".
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        for (const Qt::DropAction operation : {Qt::CopyAction, Qt::LinkAction})
            EXPECT_FALSE(pane->drop(c.urls, pane->folder(), operation));
    }
    // That nothing happens can't be waited for. Events run for a set while instead, giving a
    // wrongly started operation time to leave something behind.
    runFor(100);
    EXPECT_TRUE(names("dest").isEmpty());

    const struct {
        QByteArray name;
        Qt::DropAction operation;
        // Together with isLink this tells the outcomes apart: a copy leaves the source and makes a
        // regular file, a move takes the source away, and a link leaves the source and makes a
        // symbolic link.
        bool sourceStays;
        bool isLink;
    } cases[] = {
        {"copy.txt", Qt::CopyAction, true, false},
        {"move.txt", Qt::MoveAction, false, false},
        // No operation of its own: the same volume moves.
        {"plain.txt", Qt::IgnoreAction, false, false},
        {"link.txt", Qt::LinkAction, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A localhost URI names this computer's file.
        const QUrl url = QUrl::fromEncoded(
            "file://localhost" + QUrl::toPercentEncoding(QString::fromUtf8(dir.path("src/" + c.name)), "/"));
        // True means that the drop was accepted, not that it is done, hence the waits that follow.
        ASSERT_TRUE(pane->drop({url}, pane->folder(), c.operation));
        const QByteArray made = dir.path("dest/" + c.name);
        ASSERT_TRUE(waitFor([&] { return test::exists(made); }));
        // For a move this waits until the source is gone. For a copy and a link the condition
        // holds from the start, since their source stays.
        EXPECT_TRUE(waitFor([&] { return test::exists(dir.path("src/" + c.name)) == c.sourceStays; }));
        // The mode has to be that of the entry itself. Following the link would report the regular
        // file behind it, and link.txt could not be told from a copy.
        EXPECT_EQ(S_ISLNK(test::statOf(made).st_mode), c.isLink);
        // Each operation ends before the next drop begins, so a row's result can't come from the
        // row before it.
        waitFor([] { return OperationCenter::shared().running() == 0; });
    }
    // Items dropped on the pane's own folder are selected there.
    EXPECT_TRUE(waitFor([&] { return !pane->selectedURLs().isEmpty(); }));

    // Not every machine has a second writable volume at hand. Without one, this last part is left
    // out and the test still passes on the rest.
    test::OtherVolumeDir other;
    if (other.available()) {
        // The fixture's own writeFile puts files below its folder, which is the wrong volume for
        // this case, so an empty file is made directly.
        const QByteArray outside = other.path("far.txt");
        FILE* f = ::fopen(outside.constData(), "w");
        ASSERT_TRUE(f);
        ::fclose(f);
        // The action is the same IgnoreAction that moved plain.txt above. Just the source's volume
        // differs, so that is what turns the default from a move into a copy.
        ASSERT_TRUE(pane->drop({FileUrl::fromPath(outside)}, pane->folder(), Qt::IgnoreAction));
        ASSERT_TRUE(waitFor([&] { return test::exists(dir.path("dest/far.txt")); }));
        EXPECT_TRUE(test::exists(outside)); // another volume copies
    }
}

// The command is tried first in a window with one pane, where it must refuse, and then after a
// split, where it must copy and show the result on the other side.
TEST_F(PaneTransferCommandsTest, SendingToTheOtherPaneNeedsOneAndSelectsTheItemsThere) {
    dir.writeFile("A/a.txt", "a");
    dir.makeFolder("B");
    // A pane finds its neighbour through the window, so this test opens a real one instead of
    // using a pane on its own.
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    test::settle();
    FolderViewController* left = window->folder();
    choose(*left, "A", {"a.txt"});
    EXPECT_FALSE(validate(*left, QStringLiteral("copyToOtherPane:")));
    // The menu item is disabled, but the command can still be called. The beep count is read right
    // after the call, without a wait, so the refusal has to come at once.
    PaneCommands::of(*left).files().copyToOtherPane();
    EXPECT_EQ(beeps, 1);

    FolderViewController* right = window->split(left, PaneEdge::right, dir.url("B", true));
    ASSERT_TRUE(right);
    test::settle();
    // The item is chosen again so that the copy doesn't depend on what the split did to the
    // earlier selection.
    choose(*left, "A", {"a.txt"});
    EXPECT_EQ(left->otherPane(), right);
    EXPECT_EQ(right->otherPane(), left);
    EXPECT_TRUE(validate(*left, QStringLiteral("copyToOtherPane:")));
    PaneCommands::of(*left).files().copyToOtherPane();
    ASSERT_TRUE(waitFor([&] { return test::exists(dir.path("B/a.txt")); }));
    EXPECT_TRUE(test::exists(dir.path("A/a.txt")));
    // The file exists before the right pane has listed and selected it, so the selection gets its
    // own wait. The size is tested first because first() must not be called on an empty list.
    EXPECT_TRUE(waitFor([&] {
        return right->selectedURLs().size() == 1 &&
               FileUrl::lastComponent(right->selectedURLs().first()) == u"a.txt";
    }));

    // The window closes with its state frozen, and the stored key is removed afterwards, so that
    // this window's layout isn't left in the defaults for a later test. The flag is shared by the
    // whole process and has to be reset here.
    WindowState::frozen = true;
    window->close();
    test::settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}

// The last step takes the pane to another folder, while the steps before it choose items in "f".
// It therefore has to stay last.
TEST_F(PaneTransferCommandsTest, LinksAndTheirOriginals) {
    dir.writeFile("f/report.pdf", "r");
    dir.writeFile("elsewhere/target.txt", "t");
    dir.makeSymlink("f/to-target", dir.path("elsewhere/target.txt"));
    // The target gone.txt is not created, so this link dangles from the start. Making a symbolic
    // link doesn't require its target to exist.
    dir.makeSymlink("f/broken", dir.path("elsewhere/gone.txt"));
    auto pane = paneAt("f");

    choose(*pane, "f", {"report.pdf"});
    EXPECT_FALSE(validate(*pane, QStringLiteral("revealOriginal:")));
    const OperationRecordPtr before = lastRecord();
    PaneCommands::of(*pane).files().makeSymlink();
    // Waiting for the record guarantees that the link is finished before it is examined. The
    // recorded kind is makeAlias although the entry made is a symbolic link.
    EXPECT_EQ(nextRecord(before)->kind(), OperationRecord::Kind::makeAlias);
    EXPECT_TRUE(S_ISLNK(test::statOf(dir.path("f/report.pdf link")).st_mode));
    // Reading goes through the link, so getting "r" proves that it leads to report.pdf and doesn't
    // merely exist.
    EXPECT_EQ(test::readFile(dir.path("f/report.pdf link")), "r");

    choose(*pane, "f", {"broken"});
    // Validation asks whether the selection is a link, not whether its target can be found. A
    // broken link stays enabled, and the command reports the missing original when it runs.
    EXPECT_TRUE(validate(*pane, QStringLiteral("revealOriginal:")));
    PaneCommands::of(*pane).files().revealOriginal();
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.first().message, QStringLiteral("The original item can't be found."));
    EXPECT_EQ(alerts.first().informative,
              QStringLiteral("\u201Cbroken\u201D points to something that has been moved or deleted."));

    // The item's own folder: nothing to do.
    choose(*pane, "f", {"report.pdf"});
    PaneCommands::of(*pane).files().showInEnclosingFolder();
    // Time for an unwanted change of folder to show itself before the folder is compared.
    runFor(100);
    EXPECT_TRUE(PaneFileCommands::sameFolder(pane->folder(), dir.url("f", true)));

    choose(*pane, "f", {"to-target"});
    PaneCommands::of(*pane).files().revealOriginal();
    // Two stages: the pane changes folder first, and the target can be selected once the new
    // folder is listed.
    ASSERT_TRUE(waitFor([&] { return FileUrl::lastComponent(pane->folder()) == u"elsewhere"; }));
    EXPECT_TRUE(waitFor([&] {
        return pane->selectedURLs().size() == 1 &&
               FileUrl::lastComponent(pane->selectedURLs().first()) == u"target.txt";
    }));
}

TEST_F(PaneTransferCommandsTest, PutBackReturnsTrashedItemsWhereTheyWere) {
    dir.writeFile("f/kept.txt", "k");
    // The file is trashed directly, not through a pane, because the returned record tells where it
    // ended up. The test needn't guess its name in the Trash.
    const OperationRecordPtr trashed = BasicOperations::trash({dir.url("f/kept.txt")}, TrashCan::system());
    ASSERT_EQ(trashed->steps().size(), 1);
    const QUrl inTrash = trashed->steps().first().inTrash();
    auto pane = std::make_unique<FolderViewController>(FileUrl::parent(inTrash));
    // The item can be selected once the listing is in. The size check below then makes sure that
    // putBack works on exactly this file, since the system Trash may hold others.
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    EXPECT_TRUE(pane->isShowingTrash());
    pane->select({inTrash}, false);
    ASSERT_EQ(pane->selectedURLs().size(), 1);
    EXPECT_TRUE(validate(*pane, QStringLiteral("putBack:")));
    PaneCommands::of(*pane).files().putBack();
    ASSERT_TRUE(waitFor([&] { return test::exists(dir.path("f/kept.txt")); }));
    // Back in "f" and gone from the Trash: the file was moved, not copied.
    EXPECT_FALSE(test::exists(FileUrl::path(inTrash)));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(PaneTransferCommandsTest, LockLocksAllUnlessAllAreLocked) {
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    // Changing the flag needs the privilege and a file system that keeps it.
    if (!BasicOperations::setLocked(true, {dir.url("f/a.txt")}).isEmpty())
        GTEST_SKIP() << "the immutable flag can't be set here";
    // Whatever happens, the fixture can be removed afterwards.
    struct Unlock {
        // The guard is a local and the folder belongs to the fixture, so the reference stays valid
        // until the destructor has run. A destructor also covers the early return of a failed
        // ASSERT. A file with the immutable flag can't be deleted, not even by its owner, so
        // leaving one locked would block the clean-up.
        const TempDir& dir;
        ~Unlock() { BasicOperations::setLocked(false, {dir.url("f/a.txt"), dir.url("f/b.txt")}); }
    } unlock{dir};
    auto pane = paneAt("f");
    // This reads the pane's own item, not the disk, so it changes when the pane has noticed the
    // new flag.
    const auto lockedNow = [&](const QString& name) { return itemNamed(*pane, name).isLocked(); };
    const struct {
        // The rows build on each other. The check before the guard has already locked a.txt, which
        // gives the first row its mixed start. That row locks both files, which is the start of
        // the second, and the second unlocks both.
        bool aLocked, bLocked;
        QString title;
        bool afterwards;
    } steps[] = {
        {true, false, QStringLiteral("Lock"), true},
        {true, true, QStringLiteral("Unlock"), false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title.toStdString());
        // The title depends on the lock state the pane knows, so the row begins once the pane
        // shows the expected flags.
        ASSERT_TRUE(waitFor([&] {
            return lockedNow(QStringLiteral("a.txt")) == step.aLocked &&
                   lockedNow(QStringLiteral("b.txt")) == step.bLocked;
        }));
        choose(*pane, "f", {"a.txt", "b.txt"});
        QString title;
        EXPECT_TRUE(validate(*pane, QStringLiteral("lockItems:"), &title));
        EXPECT_EQ(title, step.title);
        PaneCommands::of(*pane).files().lockItems();
        EXPECT_TRUE(waitFor([&] {
            return lockedNow(QStringLiteral("a.txt")) == step.afterwards &&
                   lockedNow(QStringLiteral("b.txt")) == step.afterwards;
        }));
    }
    EXPECT_TRUE(alerts.isEmpty());
}

// The table calls the text function directly with a given home folder, so none of its paths need
// exist. The part after it goes through a pane and the clipboard.
TEST_F(PaneTransferCommandsTest, CopyPathWritesEachStyle) {
    // The tilde style shortens whole path components. "/home/annex/a" begins with the same nine
    // characters, but the next one is "e" and not a slash, so that path stays as it is.
    const QByteArray home = "/home/ann";
    // The apostrophe and the space test the quoting. For the shell, the quoted string is closed, a
    // backslashed quote is added and the string is opened again, so it's becomes it'\''s. In a URL
    // the two characters become %27 and %20.
    const QUrl quoteName = FileUrl::fromPath("/home/ann/it's here.txt");
    const QUrl outside = FileUrl::fromPath("/srv/data/x.csv");
    // The folder's URL is made as a directory, yet the expected texts end in "Docs" without a
    // slash.
    const QUrl folder = FileUrl::fromPath("/home/ann/Docs", true);
    // The byte 0xe9 followed by a space is not valid UTF-8. The length is given by hand: 10 bytes
    // for "/home/ann/", 3 for "caf", 1 for the odd byte and 5 for " menu" make 19, and the bare
    // name has 9. A detour through QString would replace the odd byte.
    const QUrl odd = FileUrl::fromPath(QByteArray("/home/ann/caf\xe9 menu", 19));
    const struct {
        QList<QUrl> urls;
        CopyPathStyle style;
        QByteArray text;
    } cases[] = {
        {{quoteName}, CopyPathStyle::posix, "/home/ann/it's here.txt"},
        {{quoteName}, CopyPathStyle::shellEscaped, "'/home/ann/it'\\''s here.txt'"},
        {{quoteName}, CopyPathStyle::tilde, "~/it's here.txt"},
        {{outside}, CopyPathStyle::tilde, "/srv/data/x.csv"},
        {{FileUrl::fromPath("/home/annex/a")}, CopyPathStyle::tilde, "/home/annex/a"},
        {{folder}, CopyPathStyle::tilde, "~/Docs"},
        {{quoteName}, CopyPathStyle::fileURL, "file:///home/ann/it%27s%20here.txt"},
        {{folder}, CopyPathStyle::nameOnly, "Docs"},
        {{quoteName, outside, folder},
         CopyPathStyle::posix,
         "/home/ann/it's here.txt\n/srv/data/x.csv\n/home/ann/Docs"},
        // A name that is not UTF-8 keeps its bytes.
        {{odd}, CopyPathStyle::nameOnly, QByteArray("caf\xe9 menu", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PaneFileCommands::pathText(c.urls, c.style, home), c.text);
    }
    // Styles arrive as plain numbers, so the conversion has to turn away values on both sides of
    // the range instead of casting them.
    EXPECT_FALSE(copyPathStyleFromRaw(7).has_value());
    EXPECT_FALSE(copyPathStyleFromRaw(-1).has_value());
    EXPECT_TRUE(copyPathStyleFromRaw(4) == CopyPathStyle::nameOnly);

    // In the pane: the selection, else the folder; a stray tag copies plain paths.
    dir.writeFile("f/a b.txt");
    auto pane = paneAt("f");
    // Two fallbacks at once: nothing is selected, so the folder is copied, and 7 is no style, so
    // its path is written plain.
    PaneCommands::of(*pane).files().copyPath(7);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")), dir.path("f"));
    choose(*pane, "f", {"a b.txt"});
    PaneCommands::of(*pane).files().copyPath(int(CopyPathStyle::shellEscaped));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("'" + dir.path("f/a b.txt") + "'"));
}

TEST_F(PaneTransferCommandsTest, MenuValidationFollowsTheSelectionAndTheNeighbours) {
    dir.writeFile("f/one.txt", "1");
    dir.writeFile("f/two.txt", "2");
    dir.makeFolder("f/Folder");
    dir.makeSymlink("f/link", dir.path("f/one.txt"));
    auto pane = paneAt("f");
    const QUrl notes = dir.url("f/one.txt");
    // With the rename page and the checksum window ("all"), or with neither.
    const bool none = false, all = true;
    // The bodies are empty because validation looks at whether a page is there, not at what it
    // does.
    const std::function<void(FolderViewController*, const QList<QUrl>&)> renamePage =
        [](FolderViewController*, const QList<QUrl>&) {};
    const std::function<void(const QUrl&, FolderViewController*)> checksumWindow = [](const QUrl&,
                                                                                       FolderViewController*) {};
    const struct {
        QList<QByteArray> chosen;
        // Renaming one item works without the page, while two items need it. A checksum needs the
        // window and at least one file: "Folder" alone is refused, "Folder" with one.txt is
        // accepted.
        bool pages;
        const char* command;
        bool enabled;
        QString title; // empty: not checked
    } cases[] = {
        {{}, none, "renameSelection:", false, QStringLiteral("Rename")},
        {{}, none, "lockItems:", false, QStringLiteral("Lock")},
        {{}, none, "moveToTrash:", false, {}},
        {{}, none, "duplicate:", false, {}},
        {{}, none, "copy:", false, {}},
        {{}, none, "makeSymlink:", false, {}},
        {{}, none, "revealOriginal:", false, {}},
        {{}, all, "copyChecksum:", false, {}},
        {{}, none, "newFolder:", true, {}},
        {{}, none, "newTextFile:", true, {}},
        {{}, none, "copyPath:", true, {}},
        {{}, none, "toggleHiddenFiles:", true, QStringLiteral("Show Hidden Files")},
        {{}, none, "putBack:", false, {}},
        {{"one.txt"}, none, "renameSelection:", true, QStringLiteral("Rename")},
        {{"one.txt"}, none, "lockItems:", true, QStringLiteral("Lock")},
        {{"one.txt"}, none, "moveToTrash:", true, {}},
        {{"one.txt"}, none, "deleteImmediately:", true, {}},
        {{"one.txt"}, none, "newFolderWithSelection:", true, {}},
        {{"one.txt"}, none, "copyChecksum:", false, {}},
        {{"one.txt"}, all, "copyChecksum:", true, {}},
        {{"one.txt"}, none, "revealOriginal:", false, {}},
        // Outside a Trash folder there is nothing to put back.
        {{"one.txt"}, none, "putBack:", false, {}},
        {{"one.txt"}, none, "copyToOtherPane:", false, {}},
        {{}, none, "setCustomIcon:", false, {}},
        {{"one.txt"}, none, "setCustomIcon:", true, {}},
        // Only an item that has an icon of its own can lose it.
        {{"one.txt"}, none, "removeCustomIcon:", false, {}},
        {{"one.txt"}, none, "downloadNow:", false, {}},
        {{"link"}, none, "revealOriginal:", true, {}},
        {{"Folder"}, all, "copyChecksum:", false, {}},
        {{"one.txt", "two.txt"}, none, "renameSelection:", false, QStringLiteral("Rename 2 Items\u2026")},
        {{"one.txt", "two.txt"}, all, "renameSelection:", true, QStringLiteral("Rename 2 Items\u2026")},
        {{"one.txt", "link"}, none, "revealOriginal:", false, {}},
        {{"Folder", "one.txt"}, all, "copyChecksum:", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + std::to_string(c.chosen.size()) + " chosen");
        test::standInBatchRename(c.pages ? renamePage : nullptr);
        test::standInChecksums(c.pages ? checksumWindow : nullptr);
        if (c.chosen.isEmpty())
            pane->clearSelection();
        else
            choose(*pane, "f", c.chosen);
        QString title;
        // Answering to a command and having it enabled are separate matters. A disabled command is
        // still the pane's own and isn't passed on to someone else.
        EXPECT_TRUE(pane->respondsTo(QString::fromLatin1(c.command)));
        EXPECT_EQ(validate(*pane, QString::fromLatin1(c.command), &title), c.enabled);
        if (!c.title.isEmpty()) {
            EXPECT_EQ(title, c.title);
        }
    }
    // Clean copies for sharing: only where they are wired in, and for a selection.
    SafeSharing* const wired = std::exchange(PaneServices::application().safeSharing, nullptr);
    choose(*pane, "f", {"one.txt"});
    EXPECT_FALSE(validate(*pane, QStringLiteral("shareSafely:")));
    struct Sharing final : SafeSharing {
        void shareSafely(FolderViewController*, const QList<QUrl>&) override {}
    } sharing;
    // The service is a raw pointer shared by the whole application, and here it points to a local
    // object. Ownership stays with this test.
    PaneServices::application().safeSharing = &sharing;
    EXPECT_TRUE(validate(*pane, QStringLiteral("shareSafely:")));
    pane->clearSelection();
    EXPECT_FALSE(validate(*pane, QStringLiteral("shareSafely:")));
    // The earlier value goes back before "sharing" ends with the test, or the application would
    // keep a pointer to a destroyed object.
    PaneServices::application().safeSharing = wired;
    // The selection was cleared above, so the answer rests on the value passed along: a URL
    // enables the command, and a string doesn't, even one that looks like a file name.
    EXPECT_TRUE(validate(*pane, QStringLiteral("newFromTemplate:"), nullptr, notes));
    EXPECT_FALSE(validate(*pane, QStringLiteral("newFromTemplate:"), nullptr, QStringLiteral("Notes.md")));
}

// The pane stands on a made-up server address, and no row needs a listing. Where it doesn't
// respond, the command is left for another part of the program to take.
TEST_F(PaneTransferCommandsTest, AServerPaneLeavesLocalOnlyCommandsToOthers) {
    FolderViewController pane(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
    const struct {
        const char* command;
        bool responds;
    } cases[] = {
        {"renameSelection:", true},
        {"newFolder:", true},
        {"moveToTrash:", true},
        {"paste:", true},
        {"copyToOtherPane:", true},
        {"toggleHiddenFiles:", true},
        {"lockItems:", false},
        {"makeAlias:", false},
        {"copyChecksum:", false},
        {"newTextFile:", false},
        {"cut:", false},
        {"copyPath:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(pane.respondsTo(QString::fromLatin1(c.command)), c.responds);
    }
    // Without the server counterpart its commands are unavailable.
    EXPECT_FALSE(validate(pane, QStringLiteral("newFolder:")));
    // Showing hidden files concerns the pane's own view, so it stays enabled without the
    // counterpart that newFolder needs.
    EXPECT_TRUE(validate(pane, QStringLiteral("toggleHiddenFiles:")));
    int asked = 0;
    test::standInServerFiles([&](FolderViewController*, const QString&, QAction*) {
        ++asked;
        return true;
    });
    EXPECT_TRUE(validate(pane, QStringLiteral("newFolder:")));
    EXPECT_EQ(asked, 1);
    // The pane doesn't respond to this command on a server, but a direct call can still reach it
    // and must end in a beep.
    PaneCommands::of(pane).files().newTextFile();
    EXPECT_EQ(beeps, 1);
}

} // namespace
