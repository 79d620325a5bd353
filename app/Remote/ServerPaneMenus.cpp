// The context menu of a server pane and the checks of its menu items: a
// server pane keeps the commands that make sense on a server, some under
// other titles.

#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Menus/ContextMenu.h"
#include "Operations/Clipboard.h"
#include "Remote/ServerPane.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace kestrove::ServerPane {

namespace {

bool isFile(const FileItem& item) {
    return item.kind == FileItem::Kind::file;
}
bool isFolder(const FileItem& item) {
    return item.kind == FileItem::Kind::folder;
}
// An empty list gives false, so a command that rests on this check is off while nothing is
// selected.
template <typename Test> bool any(const QList<FileItem>& items, Test test) {
    return std::any_of(items.begin(), items.end(), test);
}

// Without edit sessions no file counts as being edited, so "Stop Uploading Changes" is neither
// added to the menu nor enabled.
bool editing(const FileItem& item) {
    EditSessions* const sessions = services().editSessions();
    return sessions && sessions->isEditing(item.url());
}

// An item that sends `command` to the pane itself.
// Its key is the one the main menu gives the command (shown once the menu is made).
QAction* item(QMenu* menu, FolderViewController* pane, const QString& title, const QString& command) {
    QAction* action = menu->addAction(title);
    // The object name carries the command. remoteMenu() reads it back to check the action, and a
    // name that is no known command would leave the item greyed out.
    action->setObjectName(command);
    // The menu can outlive the pane. The guarded pointer turns a late click into nothing instead
    // of a call on a deleted pane.
    QPointer<FolderViewController> target(pane);
    QObject::connect(action, &QAction::triggered, menu, [target, command] {
        if (target) target->perform(command);
    });
    return action;
}

const QHash<QString, ViewMode>& viewModes() {
    // Built on first use and then shared. validateRemote() compares the result of find() with
    // end(), which is valid because both come from this one hash.
    static const QHash<QString, ViewMode> modes = {
        {QStringLiteral("showAsList:"), ViewMode::list},
        {QStringLiteral("showAsIcons:"), ViewMode::icons},
        {QStringLiteral("showAsColumns:"), ViewMode::columns},
        {QStringLiteral("showAsGallery:"), ViewMode::gallery},
        {QStringLiteral("showAsSizeMap:"), ViewMode::sizeMap},
        {QStringLiteral("showAsMosaic:"), ViewMode::mosaic},
    };
    return modes;
}

// validateRemote() may be asked about a command without an action to retitle, so null is let
// through here.
void setTitle(QAction* item, const QString& title) {
    if (item) item->setText(title);
}

} // namespace

// The items passed in decide which entries exist, while validateRemote() looks at the pane's own
// selection to decide which are enabled. The menu is made without a parent, so whoever receives it
// has to delete it.
QMenu* remoteMenu(FolderViewController* pane, const QList<FileItem>& items) {
    auto* menu = new QMenu;
    if (!items.isEmpty()) {
        item(menu, pane, L("Open"), QStringLiteral("openSelection:"));
        // One match is enough: a selection of one file and one folder gets this entry and the file
        // entries below.
        if (any(items, isFolder)) item(menu, pane, L("Open in New Tab"), QStringLiteral("openInNewTab:"));
        if (any(items, isFile)) {
            item(menu, pane, L("Edit on This Computer"), QStringLiteral("remoteEdit:"));
            item(menu, pane, L("Quick Look"), QStringLiteral("quickLook:"));
            if (any(items, editing))
                item(menu, pane, L("Stop Uploading Changes"), QStringLiteral("remoteStopEditing:"));
        }
        item(menu, pane, L("Download To…"), QStringLiteral("remoteDownloadTo:"));
        menu->addSeparator();
        item(menu, pane, L("Copy"), QStringLiteral("copy:"));
        item(menu, pane, L("Copy to Other Pane"), QStringLiteral("copyToOtherPane:"));
        item(menu, pane, L("Move to Other Pane"), QStringLiteral("moveToOtherPane:"));
        menu->addSeparator();
        item(menu, pane, L("Rename"), QStringLiteral("renameSelection:"));
        item(menu, pane, L("Duplicate"), QStringLiteral("duplicate:"));
        item(menu, pane, L("Delete from Server…"), QStringLiteral("moveToTrash:"));
        menu->addSeparator();
        item(menu, pane, L("Copy Path on Server"), QStringLiteral("remoteCopyAddress:"));
    } else {
        item(menu, pane, L("New Folder"), QStringLiteral("newFolder:"));
        item(menu, pane, L("Paste"), QStringLiteral("paste:"));
        menu->addSeparator();
        menu->addAction(ContextMenu::sortMenu(pane, menu));
        item(menu, pane, Preferences::shared().showHidden() ? L("Hide Hidden Files") : L("Show Hidden Files"),
             QStringLiteral("toggleHiddenFiles:"));
        item(menu, pane, L("Refresh"), QStringLiteral("reloadFolder:"));
        item(menu, pane, L("Organize This Folder…"), QStringLiteral("organizeFolder:"));
        item(menu, pane, L("Copy Path on Server"), QStringLiteral("remoteCopyAddress:"));
    }
    // Checked now and each time the menu opens; the check may retitle an item.
    const auto check = [pane = QPointer<FolderViewController>(pane), menu] {
        // Separators and entries with a submenu are left alone. They don't come from item(), and
        // without a command as object name validateRemote() would return false and grey them out.
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->menu() && pane)
                action->setEnabled(validateRemote(pane, action->objectName(), action));
    };
    check();
    // The clipboard, the selection and the preferences can change between making the menu and
    // opening it, so titles and states are worked out again. With the menu as receiver, the
    // connection ends when the menu is deleted.
    QObject::connect(menu, &QMenu::aboutToShow, menu, check);
    ContextMenu::showWorkingKeys(menu);
    return menu;
}

// Tells whether a command can run now and, when an action is given, may also set its title or
// check mark. A command missing from remoteCommands() is refused before any rule is tried, so a
// new one has to be listed there as well as handled here.
bool validateRemote(FolderViewController* pane, const QString& command, QAction* item) {
    if (command.isEmpty() || !PaneFileCommands::remoteCommands().contains(command)) return false;
    const QList<FileItem> selection = pane->selectedItems();
    FolderSession& session = pane->session();

    if (command == u"goBack:") return !session.back().isEmpty();
    if (command == u"goForward:") return !session.forward().isEmpty();
    if (command == u"goUp:") return session.canGoUp();
    if (command == u"openSelection:" || command == u"remoteDownloadTo:" || command == u"copy:")
        return !selection.isEmpty();
    if (command == u"quickLook:") return any(selection, isFile);
    // Editing goes through the edit sessions; without them nothing could edit.
    if (command == u"remoteEdit:") return services().editSessions() && any(selection, isFile);
    // Only a bookmark that is there and a place an item stands for can be gone to.
    if (command == u"goToBookmark:") return item && Bookmarks::at(item->data().toInt()).has_value();
    if (command == u"goToPlace:") return item && item->data().userType() == QMetaType::QUrl;
    if (command == u"remoteStopEditing:") return any(selection, editing);
    if (command == u"openInNewTab:") return any(selection, isFolder);
    if (command == u"renameSelection:") {
        // The title is set before the answer is worked out, so it is right on a greyed item too.
        // Renaming needs exactly one selected item; two or none disable it.
        setTitle(item, L("Rename"));
        return selection.size() == 1;
    }
    if (command == u"duplicate:") {
        if (selection.isEmpty()) return false;
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(session.url());
        if (!location) return false;
        try {
            // fileSystem() throws when the server's record is gone. This check runs while a menu
            // is being made or opened, so the exception is caught here and counts as "can't
            // duplicate".
            const std::shared_ptr<RemoteFileSystem> client = services().fileSystem(location->server());
            // Duplicate depends on the server being able to copy by itself; a missing client also
            // gives false.
            return client && client->capabilities().serverSideCopy;
        } catch (const std::exception&) {
            return false;
        }
    }
    if (command == u"moveToTrash:") {
        setTitle(item, L("Delete from Server…"));
        return !selection.isEmpty();
    }
    if (command == u"deleteImmediately:") return !selection.isEmpty();
    if (command == u"copyToOtherPane:" || command == u"moveToOtherPane:")
        return !selection.isEmpty() && pane->otherPane() != nullptr;
    if (command == u"paste:") {
        const QList<QUrl> urls = FileClipboard::read();
        const qsizetype count = urls.size();
        // Local files are uploaded; server items are copied on the servers.
        const bool uploads =
            std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
        // The clipboard picks the title: nothing gives "Paste" on a disabled item, one local file
        // gives "Upload Item", and three URLs of which one is local give "Upload 3 Items". Three
        // server items take their title from pasteTitle(3).
        setTitle(item, count == 0   ? QStringLiteral("Paste")
                       : !uploads   ? FileClipboard::pasteTitle(count)
                       : count == 1 ? L("Upload Item")
                                    : LN("Upload %n Item", "Upload %n Items", count));
        return count > 0;
    }
    if (const auto mode = viewModes().find(command); mode != viewModes().end()) {
        // The command is available in every view mode; the check mark shows which one the pane
        // uses now. Without an action there is nothing to mark, but the answer stays true.
        if (item) {
            item->setCheckable(true);
            item->setChecked(pane->viewMode() == *mode);
        }
        return true;
    }
    if (command == u"toggleInspector:") {
        // The title names what a click will do, not the present state: while the inspector is
        // shown it reads "Hide Inspector".
        setTitle(item, Preferences::shared().showInspector() ? QStringLiteral("Hide Inspector")
                                                             : QStringLiteral("Show Inspector"));
        return true;
    }
    if (command == u"toggleHiddenFiles:") {
        setTitle(item, Preferences::shared().showHidden() ? QStringLiteral("Hide Hidden Files")
                                                          : QStringLiteral("Show Hidden Files"));
        return true;
    }
    // Commands that are listed in remoteCommands() but have no rule above can run at any time.
    return true;
}

namespace {

// What only a server pane has, for the panes.
class ServerPaneService final : public ServerPanes {
public:
    void open(FolderViewController* pane, const QList<FileItem>& items, bool newTab) override {
        remoteOpen(pane, items, newTab);
    }
    QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) override {
        return remoteMenu(pane, items);
    }
    QStringList statusParts(const FolderViewController& pane) override { return remoteStatusParts(pane); }
    // The namespace has to be written out: a plain perform() would find this method first and call
    // itself without end.
    void perform(FolderViewController* pane, const QString& command) override {
        ServerPane::perform(pane, command);
    }
};

// Passes the file commands on to this namespace's functions, so that callers reach them through
// the ServerFileCommands interface alone.
class ServerPaneFiles final : public ServerFileCommands {
public:
    void newFolder(FolderViewController* pane) override { remoteNewFolder(pane); }
    bool rename(FolderViewController* pane, const FileItem& item, const QString& name) override {
        return remoteRename(pane, item, name);
    }
    void deleteSelection(FolderViewController* pane) override { remoteDelete(pane); }
    void duplicate(FolderViewController* pane) override { remoteDuplicate(pane); }
    bool validate(FolderViewController* pane, const QString& command, QAction* item) override {
        return validateRemote(pane, command, item);
    }
};

} // namespace

// The application's services keep plain pointers, so both objects are static and last until the
// program ends. A second call sets the same two objects again.
void install() {
    static ServerPaneService service;
    PaneServices::application().servers = &service;
    static ServerPaneFiles files;
    PaneServices::application().serverFiles = &files;
}

} // namespace kestrove::ServerPane
