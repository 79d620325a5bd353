// Which commands a server pane keeps, how its menu items read, and its
// context menus.

#include "ServerPaneTestSupport.h"

#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Operations/Clipboard.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>

namespace kestrove::test {
namespace {

using ServerPaneMenusTest = ServerPaneTest;

// Separators are given as "-", so a test can compare the items and their grouping in one list.
QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* action : menu->actions())
        list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

void putFilesOnClipboard(const QList<QUrl>& urls) {
    // The clipboard takes ownership of the data, so it is not deleted here.
    auto* data = new QMimeData;
    data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

// A file is selected throughout, so a command that is off here is not off for want of a selection.
// Some commands are not answered at all, which respondsTo shows, while the check of a menu item
// fails for these and for others.
TEST_F(ServerPaneMenusTest, LocalOnlyCommandsAreOffWhileServerCommandsStayOn) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    paneAt(QStringLiteral("/"));
    choose({QStringLiteral("a.txt")});
    for (const char* command : {"getInfo:", "compressSelection:", "makeAlias:", "pinToTop:", "cut:",
                                "copyPath:", "openInTerminal:", "flattenFolder:", "summariseSelection:"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(validate(QString::fromLatin1(command)));
    }
    for (const char* command : {"makeAlias:", "cut:", "copyPath:"})
        EXPECT_FALSE(pane->respondsTo(QString::fromLatin1(command))) << command;
    for (const char* command :
         {"reloadFolder:", "newFolder:", "showAsList:", "showAsIcons:", "showAsColumns:", "showAsGallery:",
          "showAsSizeMap:", "showAsMosaic:", "remoteCopyAddress:", "remoteDownloadTo:", "openSelection:",
          "moveToTrash:", "copy:"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(pane->respondsTo(QString::fromLatin1(command)));
        EXPECT_TRUE(validate(QString::fromLatin1(command)));
    }
    // Everything the pane answers to in a server pane is a server command.
    for (const QString& command : PaneFileCommands::commands())
        if (pane->respondsTo(command)) {
            // This is the converse check: a command that the pane starts to answer on a server
            // must also be listed among the server commands.
            EXPECT_TRUE(PaneFileCommands::remoteCommands().contains(command)) << command.toStdString();
        }
}

// The steps build on each other: the selection, the clipboard, the edit sessions and the server's
// record change one after another, and each check relies on what was set before it.
TEST_F(ServerPaneMenusTest, ChecksFollowTheSelectionTheClipboardAndTheOtherPane) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFolder(QStringLiteral("/sub"));
    paneAt(QStringLiteral("/"));
    QString title;

    // SetUp empties the clipboard, so there is nothing to paste. The item still gets its title, in
    // place of the "-" that the helper starts it with.
    EXPECT_FALSE(validate(QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Paste"));
    dir.writeFile("x", "x");
    dir.writeFile("y", "y");
    putFilesOnClipboard({dir.url("x"), dir.url("y")});
    EXPECT_TRUE(validate(QStringLiteral("paste:"), &title));
    // Local files on the clipboard would be sent to the server, so the title says upload. It gives
    // a number for two files and none for a single one.
    EXPECT_EQ(title, QStringLiteral("Upload 2 Items"));
    putFilesOnClipboard({dir.url("x")});
    EXPECT_TRUE(validate(QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Upload Item"));
    // Server items copied from a server pane are pasted, not uploaded.
    FileClipboard::write({folderURL(QStringLiteral("/sub"))}, false);
    EXPECT_TRUE(validate(QStringLiteral("paste:"), &title));
    EXPECT_EQ(title, QStringLiteral("Paste Item"));

    // Nothing is selected yet, and both commands need a selection.
    EXPECT_FALSE(validate(QStringLiteral("openSelection:")));
    EXPECT_FALSE(validate(QStringLiteral("duplicate:")));
    choose({QStringLiteral("a.txt"), QStringLiteral("sub")});
    // Rename works on one item, so two selected items turn it off, though its title is still set.
    EXPECT_FALSE(validate(QStringLiteral("renameSelection:"), &title));
    EXPECT_EQ(title, QStringLiteral("Rename"));
    EXPECT_TRUE(validate(QStringLiteral("moveToTrash:"), &title));
    EXPECT_EQ(title, QStringLiteral("Delete from Server…"));
    EXPECT_TRUE(validate(QStringLiteral("duplicate:")));
    // A pane on its own has no other pane to copy to.
    EXPECT_FALSE(validate(QStringLiteral("copyToOtherPane:")));
    EXPECT_FALSE(validate(QStringLiteral("remoteStopEditing:")));
    // Without edit sessions nothing could edit the file here.
    EXPECT_FALSE(validate(QStringLiteral("remoteEdit:")));
    standIns.editing = &sessions;
    sessions.editingSuffix = QStringLiteral("a.txt");
    // One edited item in the selection is enough: a.txt matches the suffix and the folder beside
    // it does not.
    EXPECT_TRUE(validate(QStringLiteral("remoteStopEditing:")));

    choose({QStringLiteral("a.txt")});
    EXPECT_TRUE(validate(QStringLiteral("renameSelection:")));
    // A new tab needs a folder, and the one selected item is a file.
    EXPECT_FALSE(validate(QStringLiteral("openInNewTab:")));
    EXPECT_TRUE(validate(QStringLiteral("remoteEdit:")));
    recordExists = false;
    // The selection has not changed, but without a record the server cannot be asked whether it
    // can copy.
    EXPECT_FALSE(validate(QStringLiteral("duplicate:")));
    // A bookmark's key goes somewhere only when there is a bookmark under it.
    const QList<QUrl> bookmarks = Bookmarks::all();
    Bookmarks::setAll({});
    QAction bookmark;
    // The item's data is the position of its bookmark in the list, so 0 finds nothing in an empty
    // list and the first entry once there is one.
    bookmark.setData(0);
    EXPECT_FALSE(pane->validate(QStringLiteral("goToBookmark:"), &bookmark));
    Bookmarks::setAll({dir.url({}, true)});
    EXPECT_TRUE(pane->validate(QStringLiteral("goToBookmark:"), &bookmark));
    // The list is shared by the whole program and TearDown does not restore it, so the bookmarks
    // found at the start are put back here.
    Bookmarks::setAll(bookmarks);

    QAction list(QStringLiteral("List"));
    EXPECT_TRUE(pane->validate(QStringLiteral("showAsList:"), &list));
    EXPECT_EQ(list.isChecked(), pane->viewMode() == ViewMode::list);
    QAction hidden(QStringLiteral("-"));
    pane->validate(QStringLiteral("toggleHiddenFiles:"), &hidden);
    // The expected title is worked out from the current preference, so the test passes whichever
    // way that is set.
    EXPECT_EQ(hidden.text(), Preferences::shared().showHidden() ? QStringLiteral("Hide Hidden Files")
                                                                : QStringLiteral("Show Hidden Files"));
}

// The keys beside the items are the ones that run them on this desktop:
// Delete for the trash command, F5 for Refresh (not Ctrl+R, which is Show
// Original's), Ctrl+Alt+O for Edit on This Computer.
TEST_F(ServerPaneMenusTest, ContextMenusShowTheKeysThatWork) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    paneAt(QStringLiteral("/"));
    // Looks an item up by its title. A missing item is reported by name and gives an empty key, so
    // the test goes on to check the other items.
    const auto keyOf = [](QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions())
            if (action->text() == title) return action->shortcut();
        ADD_FAILURE() << "no " << title.toStdString();
        return QKeySequence();
    };
    // The caller owns the menu that contextMenu returns.
    std::unique_ptr<QMenu> file(pane->contextMenu({itemNamed(QStringLiteral("a.txt"))}));
    EXPECT_EQ(keyOf(file.get(), "Delete from Server…"), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(keyOf(file.get(), "Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(keyOf(file.get(), "Edit on This Computer"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
    // An empty list of items asks for the menu of the pane's background.
    std::unique_ptr<QMenu> background(pane->contextMenu({}));
    EXPECT_EQ(keyOf(background.get(), "Refresh"), QKeySequence(Qt::Key_F5));
}

// The folder's menu is compared whole, which also shows that it has neither Edit on This Computer
// nor Quick Look. For a file the opening entries are enough to show the difference.
TEST_F(ServerPaneMenusTest, ContextMenusFitWhatIsClicked) {
    fake->addFile(QStringLiteral("/a.txt"), "a");
    fake->addFolder(QStringLiteral("/sub"));
    paneAt(QStringLiteral("/"));

    std::unique_ptr<QMenu> folder(pane->contextMenu({itemNamed(QStringLiteral("sub"))}));
    ASSERT_TRUE(folder);
    EXPECT_EQ(titles(folder.get()),
              (QStringList{"Open", "Open in New Tab", "Download To…", "-", "Copy", "Copy to Other Pane",
                           "Move to Other Pane", "-", "Rename", "Duplicate", "Delete from Server…", "-",
                           "Copy Path on Server"}));

    std::unique_ptr<QMenu> file(pane->contextMenu({itemNamed(QStringLiteral("a.txt"))}));
    EXPECT_EQ(titles(file.get()).mid(0, 4),
              (QStringList{"Open", "Edit on This Computer", "Quick Look", "Download To…"}));
    standIns.editing = &sessions;
    sessions.editingSuffix = QStringLiteral("a.txt");
    // The menu is built anew because its items are chosen when it is made: the earlier one dates
    // from before a.txt counted as being edited.
    file.reset(pane->contextMenu({itemNamed(QStringLiteral("a.txt"))}));
    EXPECT_EQ(titles(file.get()).mid(0, 5), (QStringList{"Open", "Edit on This Computer", "Quick Look",
                                                         "Stop Uploading Changes", "Download To…"}));

    std::unique_ptr<QMenu> background(pane->contextMenu({}));
    const QStringList items = titles(background.get());
    // The count guards the slices below, which cover entries 0 to 2 and 4 to 7. The title of entry
    // 3 is left unchecked.
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items.mid(0, 3), (QStringList{"New Folder", "Paste", "-"}));
    EXPECT_EQ(items.mid(4),
              (QStringList{Preferences::shared().showHidden() ? "Hide Hidden Files" : "Show Hidden Files",
                           "Refresh", "Organize This Folder…", "Copy Path on Server"}));
    // Every item acts on the pane through a server command.
    for (QAction* action : background->actions())
        if (!action->isSeparator() && !action->menu()) {
            // The items carry their command as the object name, which is what ties a title to the
            // server command it runs. Separators and submenus are skipped, as they run nothing
            // themselves.
            EXPECT_TRUE(PaneFileCommands::remoteCommands().contains(action->objectName()));
        }
}

} // namespace
} // namespace kestrove::test
