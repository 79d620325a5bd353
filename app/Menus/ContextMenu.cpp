/*
 * Builds a pane's context menu, either for the selected items or for the background of the folder
 * shown. Command rows come from `commandItem`: they carry a command id and an argument, are marked
 * as routed, and run through the shared command routing instead of code here. `build` first fills
 * the menu, then removes what the user has hidden, hooks the check that runs when the menu opens,
 * replaces the keys with the working ones and validates once. A submenu with routed rows needs a
 * check of its own, because the one on the top menu visits only that menu's direct rows. Rows and
 * facts from other parts arrive through the services, and a part that is absent simply adds
 * nothing.
 */
#include "Menus/ContextMenu.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/MenuRouting.h"
#include "Browser/Pane/PanePages.h"
#include "Browser/PaneCommands/PaneReorganiseCommands.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "Browser/PaneFileCommands/FileVersions.h"
#include "Browser/PaneMarks/TagMenu.h"
#include "Menus/CopyPath.h"
#include "Menus/MenuActions.h"
#include "Menus/OpenWithMenu.h"
#include "Operations/CloudKeep.h"
#include "Operations/UserScripts.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "platform/FileName.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <algorithm>

namespace kestrove::ContextMenu {

namespace {

// A title as a menu item's text: "&" marks a mnemonic there, so a literal
// one (in a name, in "Compare & Sync") is doubled.
QString menuText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A name in an item's title: a tab would start the item's shortcut column
// and a line break a second line, so they and the direction characters
// show as marks.
QString shownName(const FileItem& item) {
    return DisplayName::visible(item.name);
}

QList<QUrl> urlsOf(const QList<FileItem>& items) {
    QList<QUrl> urls;
    urls.reserve(items.size());
    for (const FileItem& item : items)
        urls.append(item.url());
    return urls;
}

template <typename Test> bool any(const QList<FileItem>& items, Test test) {
    return std::any_of(items.begin(), items.end(), test);
}

// By this test and the next, a package or a symbolic link is neither a file nor a folder, so rows
// that ask for one of the two leave both out.
bool isFile(const FileItem& item) {
    return item.kind == FileItem::Kind::file;
}
bool isFolder(const FileItem& item) {
    return item.kind == FileItem::Kind::folder;
}
// The first type the name gives: a picture or a PDF (the name only, no disk).
bool namesPictureOrPdf(const QString& name, bool pdfToo) {
    // Kept between calls, since the background menu may run this test over a whole listing.
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(name);
    if (types.isEmpty()) return false;
    const QMimeType& type = types.first();
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    // `inherits` also lets through types derived from PDF. With `pdfToo` false, “scan.pdf” fails
    // here while “scan.png” has already passed above.
    return pdfToo && (type.name() == u"application/pdf" || type.inherits(QStringLiteral("application/pdf")));
}

using MenuRouting::eachRouted;
using MenuRouting::performRouted;
using MenuRouting::routedProperty;
using MenuRouting::validateRouted;

void validateWhenShown(QMenu* menu) {
    // The rows are read each time the menu opens, so those added after this call are checked as
    // well. The rows of submenus are not visited.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* action : menu->actions())
            if (action->property(routedProperty).toBool()) validateRouted(action);
    });
}

// A row a provider made. One it already added stays where it is: adding it
// again would take it out first, and a menu losing an action drops every
// connection from it to the menu (the provider's own handler among them).
void addRow(QMenu* menu, QAction* row) {
    if (!menu->actions().contains(row)) menu->addAction(row);
}

void addSubmenu(QMenu* menu, QMenu* submenu) {
    menu->addMenu(submenu);
}

// Whether the fact is known and holds for the location.
bool holds(LocationFact* fact, const QUrl& location) {
    return fact && fact->holds(location);
}

// The row a part adds for the items, if the part is there.
QAction* rowOf(ContextMenuRow* part, const QList<FileItem>& items, FolderViewController* pane, QMenu* menu) {
    return part ? part->addRow(items, pane, menu) : nullptr;
}

// A submenu of the rows of a group used now and then; left out when no row
// of the group applies.
QMenu* groupMenu(const QString& title, const char* name, QMenu* parent) {
    // The group is a child of `parent` but not yet one of its rows. It shows only once `addGroup`
    // has been called with it, after its rows are in.
    auto* submenu = new QMenu(title, parent);
    submenu->setObjectName(QString::fromLatin1(name));
    return submenu;
}

void addGroup(QMenu* menu, QMenu* group) {
    // An empty group was never put into the menu, so deleting it leaves nothing behind. `group`
    // must not be used after this call, as it may be gone.
    if (group->actions().isEmpty()) {
        delete group;
        return;
    }
    validateWhenShown(group);
    menu->addMenu(group);
}

// What is in the Trash can be put back, deleted for good, looked at and
// copied; nothing else acts on it there.
void addTrashedRows(QMenu* menu, const QList<FileItem>& items) {
    commandItem(menu, L("Put Back"), QStringLiteral("putBack:"));
    menu->addSeparator();
    commandItem(menu, L("Open"), QStringLiteral("openSelection:"));
    commandItem(menu, quickLookTitle(items), QStringLiteral("quickLook:"));
    menu->addSeparator();
    commandItem(menu, L("Delete Immediately…"), QStringLiteral("deleteImmediately:"));
    menu->addSeparator();
    commandItem(menu, L("Get Info"), QStringLiteral("getInfo:"));
    commandItem(menu, copyTitle(items), QStringLiteral("copy:"));
    // The action belongs to its submenu and the submenu to `menu`, so both go when the menu goes.
    menu->addAction(copyPathMenu(menu));
}

void addSelectionRows(QMenu* menu, const QList<FileItem>& items, FolderViewController* pane,
                      const ContextMenu::Services& services) {
    if (pane->isShowingTrash()) {
        addTrashedRows(menu, items);
        return;
    }
    const ContextMenuParts& s = services.rows;
    EditInfoPages* editInfo = services.editInfo;
    const bool one = items.size() == 1;
    // Needs at least one item; `build` comes here only with a list that is not empty.
    const FileItem& first = items.first();
    // Handlers run after this function has returned, when the pane may have closed. The QPointer
    // then reads as null, where a raw pointer would dangle.
    QPointer<FolderViewController> target(pane);
    const QList<QUrl> urls = urlsOf(items);

    commandItem(menu, L("Open"), QStringLiteral("openSelection:"));
    if (QAction* openWith = openWithMenu(items, menu, services.openWith)) menu->addAction(openWith);
    if (any(items, isFolder)) commandItem(menu, L("Open in New Tab"), QStringLiteral("openInNewTab:"));
    if (one && first.kind == FileItem::Kind::package) {
        // Copied out because `first` refers into the caller's list, which the handler may outlive.
        const QUrl package = first.url();
        QObject::connect(menu->addAction(L("Show Package Contents")), &QAction::triggered, menu,
                         [target, package] { PackageAction::show(target, package); });
    }
    menu->addSeparator();
    commandItem(menu, L("Move to Trash"), QStringLiteral("moveToTrash:"));
    menu->addSeparator();
    commandItem(menu, L("Get Info"), QStringLiteral("getInfo:"));
    if (QAction* pin = rowOf(s.pinItem, items, pane, menu)) addRow(menu, pin);
    // One offer is worked out for the whole selection. Both rows, one or neither may follow from
    // it, and none when `touchesCloud` is false.
    if (const CloudKeep::Offer cloud = CloudKeep::of(items); cloud.touchesCloud) {
        if (cloud.canDownload) commandItem(menu, L("Download Now"), QStringLiteral("downloadNow:"));
        if (cloud.canRemoveLocal) commandItem(menu, L("Remove Download"), QStringLiteral("removeDownload:"));
    }
    commandItem(menu, renameTitle(items), QStringLiteral("renameSelection:"));

    // This row is not routed: it has no routed mark and its name does not end in a colon, so
    // neither validation nor `showKeys` touches it. Its enabled state is therefore settled here,
    // and its text needs `menuText` since `commandItem` is not there to apply it.
    QAction* compress = menu->addAction(menuText(compressTitle(items)));
    compress->setObjectName(QStringLiteral("compress"));
    compress->setEnabled(ArchiveAction::isAvailable(true));
    QObject::connect(compress, &QAction::triggered, menu, [target] { ArchiveAction::run(true, target); });
    // The archive fact is asked for a single item only, and counts as false when the service is
    // missing. The flag given to `ArchiveAction` picks the direction: true compresses, false
    // expands.
    if (one && holds(s.isArchive, first.url())) {
        QAction* expand = menu->addAction(menuText(expandTitle(first)));
        expand->setObjectName(QStringLiteral("expand"));
        expand->setEnabled(ArchiveAction::isAvailable(false));
        QObject::connect(expand, &QAction::triggered, menu, [target] { ArchiveAction::run(false, target); });
        commandItem(menu, L("Browse Contents"), QStringLiteral("browseArchive:"));
    }
    if (QAction* actions = rowOf(s.quickActions, items, pane, menu)) addRow(menu, actions);
    // Two files or two folders are selected to be compared.
    if (std::count_if(items.begin(), items.end(), isFile) == 2)
        commandItem(menu, L("Compare"), QStringLiteral("compareFiles:"));
    if (items.size() == 2 && isFolder(items[0]) && isFolder(items[1]))
        commandItem(menu, L("Compare & Sync Folders…"), QStringLiteral("compareFolders:"));
    // Earlier versions are kept only where the file's volume keeps snapshots.
    if (one && isFile(first) && !pane->session().isRemote() && FileVersions::offered(first.url()))
        commandItem(menu, L("Versions…"), QStringLiteral("showVersions:"));
    commandItem(menu, L("Duplicate"), QStringLiteral("duplicate:"));
    commandItem(menu, L("Make Symbolic Link"), QStringLiteral("makeSymlink:"));
    commandItem(menu, quickLookTitle(items), QStringLiteral("quickLook:"));
    // Linux has no alias files: only a symbolic link has an original.
    if (one && first.kind == FileItem::Kind::symlink)
        commandItem(menu, L("Show Original"), QStringLiteral("revealOriginal:"));
    menu->addSeparator();

    // Share: the ways of handing the items to someone else.
    QAction* share = shareMenu(items, menu);
    menu->addAction(share);
    QMenu* sharing = share->menu();
    // `shareMenu` may have put rows in already. Without this test an empty submenu would begin
    // with a line.
    if (!sharing->actions().isEmpty()) sharing->addSeparator();
    commandItem(sharing, L("Share Without Hidden Details…"), QStringLiteral("shareSafely:"));
    const bool anyFile = any(items, isFile);
    if (anyFile) {
        commandItem(sharing, L("Send to Phone…"), QStringLiteral("sendToPhone:"));
        // The link command gets the plain files as its argument and need not read the selection:
        // for two files and a folder it receives two URLs.
        QList<QUrl> files;
        for (const FileItem& item : items)
            if (isFile(item)) files.append(item.url());
        commandItem(sharing, L("Get Link…"), QStringLiteral("getLink:"), {}, QVariant::fromValue(files));
    }
    validateWhenShown(sharing);
    commandItem(menu, copyTitle(items), QStringLiteral("copy:"));
    menu->addAction(copyPathMenu(menu));
    menu->addSeparator();
    addSubmenu(menu, TagMenu::menu(urls, menu));
    menu->addSeparator();

    // Tools: what works on the items' contents and dates, used now and then.
    QMenu* tools = groupMenu(L("Tools"), "toolsMenu", menu);
    if (any(items, [](const FileItem& i) { return isFile(i) && namesPictureOrPdf(i.name, true); }))
        commandItem(tools, L("Copy Text"), QStringLiteral("copyTextFromImages:"));
    if (one && isFile(first)) {
        commandItem(tools, L("Summarise"), QStringLiteral("summarise:"));
        commandItem(tools, L("Suggest a Name…"), QStringLiteral("suggestName:"));
    }
    if (anyFile) commandItem(tools, L("Checksums…"), QStringLiteral("copyChecksum:"));
    if (editInfo && editInfo->applies(items))
        commandItem(tools, L("Edit Info…"), QStringLiteral("editInfo:"));
    // One folder in the selection hides this row for all of it; packages and links do not.
    if (!any(items, isFolder))
        if (QAction* deleteAfter = rowOf(s.deleteAfter, items, pane, tools)) addRow(tools, deleteAfter);
    if (one && isFolder(first)) {
        // The name alone chooses between unlocking and encrypting. A saved password is looked up
        // only for a folder that passes, so other folders cost no lookup.
        if (PaneVaultCommands::looksLikeVault(first.name)) {
            commandItem(tools, L("Unlock Vault…"), QStringLiteral("unlockVault:"));
            if (PaneVaultCommands::hasSavedPassword(first.url()))
                commandItem(tools, L("Forget Saved Password for This Vault"),
                            QStringLiteral("forgetImagePassword:"));
        } else
            commandItem(tools, L("Encrypt Folder…"), QStringLiteral("encryptFolder:"));
        // Only the title depends on whether an alert is set; both titles run the same command with
        // no argument.
        const bool alert = holds(s.hasSizeAlert, first.url());
        commandItem(tools, alert ? L("Change Size Alert…") : L("Size Alert…"), QStringLiteral("sizeAlert:"));
    }
    // Runs the same command as the vault row above. The two cannot meet in one menu, since this
    // one needs an item that is not a folder.
    if (one && !isFolder(first) && PaneVaultCommands::looksLikeImage(first.name) &&
        PaneVaultCommands::hasSavedPassword(first.url()))
        commandItem(tools, L("Forget Saved Password for This Image"), QStringLiteral("forgetImagePassword:"));
    // Judged by the first item alone, however many are selected.
    if (PaneVaultCommands::isInsideOpenVault(first.url()))
        commandItem(tools, L("Lock Vault"), QStringLiteral("lockVault:"));

    if (one && isFolder(first)) menu->addAction(reorganiseMenu(menu));
    addGroup(menu, tools);
    // Customize: how one item looks.
    if (one) {
        QMenu* looks = groupMenu(L("Customize"), "customizeMenu", menu);
        // The returned row is not passed to `addRow` here, so it appears only if the part itself
        // puts it into `looks`.
        if (isFolder(first)) rowOf(s.folderStyle, {first}, pane, looks);
        commandItem(looks, L("Set Custom Icon…"), QStringLiteral("setCustomIcon:"));
        commandItem(looks, L("Remove Custom Icon"), QStringLiteral("removeCustomIcon:"));
        addGroup(menu, looks);
    }
    // A single unlocked item turns the title to Lock. Both titles share one id and pass no
    // argument, so the command is not told which of them was shown.
    const bool allLocked =
        std::all_of(items.begin(), items.end(), [](const FileItem& i) { return i.isLocked(); });
    commandItem(menu, allLocked ? L("Unlock") : L("Lock"), QStringLiteral("lockItems:"));
    commandItem(menu, L("Open in Terminal"), QStringLiteral("openInTerminal:"));
    commandItem(menu, L("Show in Enclosing Folder"), QStringLiteral("showInEnclosingFolder:"));
    // The handler keeps its own copy of the URLs, so the shelf receives the items the menu was
    // built for even if the selection changes meanwhile.
    QObject::connect(menu->addAction(L("Add to Shelf")), &QAction::triggered, menu,
                     [urls] { ShelfAction::add(urls); });
    commandItem(menu, QStringLiteral("Add to Stack"), QStringLiteral("addToStack:"));
    addSubmenu(menu, UserScripts::menu(urls, pane->folder(), menu));
    if (QAction* shortcuts = rowOf(s.shortcuts, items, pane, menu)) addRow(menu, shortcuts);
}

void addBackgroundRows(QMenu* menu, FolderViewController* pane, const ContextMenuParts& s) {
    const VisibleItems& visible = pane->session().contents().visible();
    // The title says what choosing the row will do, so it is the reverse of the present setting.
    const QString hiddenFiles =
        Preferences::shared().showHidden() ? L("Hide Hidden Files") : L("Show Hidden Files");
    // The Trash: nothing is made or pasted there; it can be emptied.
    if (TrashPlace::isPlace(pane->folder()) || pane->isShowingTrash()) {
        commandItem(menu, L("Empty Trash…"), QStringLiteral("emptyTrash:"));
        menu->addSeparator();
        menu->addAction(sortMenu(pane, menu));
        commandItem(menu, hiddenFiles, QStringLiteral("toggleHiddenFiles:"));
        menu->addAction(copyPathMenu(menu));
        return;
    }
    // Search results are no folder to make or paste things in.
    if (pane->session().search()) {
        menu->addAction(sortMenu(pane, menu));
        commandItem(menu, hiddenFiles, QStringLiteral("toggleHiddenFiles:"));
        return;
    }
    commandItem(menu, L("New Folder"), QStringLiteral("newFolder:"));
    commandItem(menu, L("New Text File"), QStringLiteral("newTextFile:"));
    menu->addSeparator();
    commandItem(menu, L("Paste"), QStringLiteral("paste:"));
    for (QAction* stackItem : PanePages::shared().stackPasteItems(pane, menu))
        menu->addAction(stackItem);
    // The fact may be null and is tested first. The scan stops at the first archive found; a
    // listing without one is walked to its end.
    if (s.isArchive && std::any_of(visible.begin(), visible.end(),
                                   [&](const FileItem& item) { return s.isArchive->holds(item.url()); }))
        commandItem(menu, L("Extract All Archives Here…"), QStringLiteral("extractAllArchives:"));
    menu->addSeparator();
    menu->addAction(sortMenu(pane, menu));
    commandItem(menu, hiddenFiles, QStringLiteral("toggleHiddenFiles:"));
    menu->addSeparator();
    commandItem(menu, L("Open in Terminal"), QStringLiteral("openInTerminal:"));
    // The part gets an empty item list, as nothing is selected here, and has only the pane to go
    // by.
    if (QAction* project = rowOf(s.projectActions, {}, pane, menu)) addRow(menu, project);
    commandItem(menu, L("Receive from Phone…"), QStringLiteral("receiveFromPhone:"));
    menu->addAction(copyPathMenu(menu));
    // The flag makes the rows' arguments stand for the folder shown, since there is no selected
    // folder to work on.
    menu->addAction(reorganiseMenu(menu, true));
    // Pictures only: a folder that holds PDFs but no pictures gets no photo rows.
    if (std::any_of(visible.begin(), visible.end(), [](const FileItem& item) {
            return isFile(item) && namesPictureOrPdf(item.name, false);
        })) {
        QMenu* photos = groupMenu(L("Photos"), "photosMenu", menu);
        commandItem(photos, L("Fix Photo Dates…"), QStringLiteral("fixPhotoDates:"));
        commandItem(photos, L("Find Look-alike Photos…"), QStringLiteral("findLookAlikePhotos:"));
        commandItem(photos, L("Show Photos on Map"), QStringLiteral("showPhotoMap:"));
        addGroup(menu, photos);
    }
}

// Whether the item's title, as shown, begins with one of the hidden names.
bool isHidden(const QAction* action, const QStringList& hidden) {
    // Undoes the doubling of `menuText` on a copy of the title, so that “Compare && Sync Folders…”
    // is matched by a stored “Compare & Sync”.
    QString title = action->text();
    title.replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Matching the beginning lets one entry cover titles that go on with a name or a number:
    // “Compress” hides both the title for one item and “Compress 3 Items”. It also reaches further
    // than one row, as “Copy” hides “Copy Path” too. An empty entry would match every title and is
    // skipped.
    return std::any_of(hidden.begin(), hidden.end(),
                       [&](const QString& prefix) { return !prefix.isEmpty() && title.startsWith(prefix); });
}

void removeItem(QMenu* menu, QAction* action) {
    // `removeAction` takes the row out without deleting it. A submenu's action belongs to the
    // submenu, not to this menu, so it is not deleted here and stays with its submenu.
    menu->removeAction(action);
    if (action->parent() == menu) delete action;
}

// Takes out separators at the start and the end and all but one of a run; a
// heading (a separator with a title) stays at the start of its group and
// goes with the group's last item.
void tidySeparators(QMenu* menu) {
    // Works on a copy of the list, so removals do not shift the index. Only the current action may
    // be deleted, which keeps the one ahead valid to read. For line, line, Open, line: the first
    // goes because a line follows, the second because no item came before, the last because
    // nothing follows.
    const QList<QAction*> actions = menu->actions();
    bool itemBefore = false;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        QAction* action = actions[i];
        if (!action->isSeparator()) {
            itemBefore = true;
            continue;
        }
        const bool itemAfter = i + 1 < actions.size() && !actions[i + 1]->isSeparator();
        // The first test applies to headings too; the second spares them, as they carry text.
        if (!itemAfter || (!itemBefore && action->text().isEmpty())) removeItem(menu, action);
    }
}

// Removes the hidden items of the menu and of its submenus; a submenu left
// with nothing to choose goes as well. Whether anything was removed.
bool removeHidden(QMenu* menu, const QStringList& hidden) {
    bool removed = false;
    for (QAction* action : menu->actions()) {
        // Headings are separators as well, so a hidden name cannot take one out. `tidySeparators`
        // drops it once its group is empty.
        if (action->isSeparator()) continue;
        // A match on a submenu's title removes the whole submenu without looking inside.
        if (isHidden(action, hidden)) {
            removeItem(menu, action);
            removed = true;
            continue;
        }
        QMenu* submenu = action->menu();
        // A submenu that lost nothing is left alone even if it is empty at this point, as it may
        // be filled on opening.
        if (!submenu || !removeHidden(submenu, hidden)) continue;
        tidySeparators(submenu);
        const QList<QAction*> left = submenu->actions();
        if (std::all_of(left.begin(), left.end(), [](const QAction* a) { return a->isSeparator(); })) {
            // Reporting this as a removal lets an enclosing submenu be tidied, and dropped in turn
            // if nothing else is left in it.
            menu->removeAction(action);
            removed = true;
        }
    }
    return removed;
}

} // namespace

QAction* commandItem(QMenu* menu, const QString& title, const QString& id, const QKeySequence& key,
                     const QVariant& argument) {
    QAction* action = menu->addAction(menuText(title));
    // The name doubles as the command id: `showKeys` looks the command up by it and by the data
    // set below.
    action->setObjectName(id);
    // The key the main menu gives the command in the user's keyboard profile.
    action->setShortcut(KeyboardProfiles::menuKey(KeyboardProfiles::current(), id, key));
    action->setData(argument);
    action->setProperty(routedProperty, true);
    // The handler has its own copies of id and argument. The action is held through a QPointer,
    // which reads as null should the action be gone.
    QObject::connect(action, &QAction::triggered, menu, [action = QPointer<QAction>(action), id, argument] {
        performRouted(action, id, argument);
    });
    return action;
}

QString renameTitle(const QList<FileItem>& items) {
    // A single item gets the short title without a number; three read “Rename 3 Items…”.
    return items.size() == 1 ? L("Rename") : LN("Rename %n Item…", "Rename %n Items…", items.size());
}

QString quickLookTitle(const QList<FileItem>& items) {
    return items.size() == 1 ? L("Quick Look \u201C%1\u201D", shownName(items.first()))
                             : LN("Quick Look %n Item", "Quick Look %n Items", items.size());
}

QString copyTitle(const QList<FileItem>& items) {
    return items.size() == 1 ? L("Copy \u201C%1\u201D", shownName(items.first()))
                             : LN("Copy %n Item", "Copy %n Items", items.size());
}

// Returns plain text with single ampersands. A caller that gives it to `addAction` directly has to
// pass it through `menuText`, as `addSelectionRows` does; `commandItem` does that itself.
QString compressTitle(const QList<FileItem>& items) {
    if (items.size() == 1) return L("Compress \u201C%1\u201D", shownName(items.first()));
    return LN("Compress %n Item", "Compress %n Items", items.size());
}

QString expandTitle(const FileItem& item) {
    return L("Expand \u201C%1\u201D", shownName(item));
}

Services Services::of(const PaneServices& services) {
    // Filled by position, so the order here has to follow the members of `Services`.
    return {services.contextMenu, services.editInfo, services.openWith};
}

QMenu* build(const QList<FileItem>& items, FolderViewController* pane) {
    // Tested first because the other branch reads the services from the pane. The overload called
    // here returns an empty menu for a null pane.
    if (!pane) return build(items, pane, Services::of(PaneServices::application()));
    return build(items, pane, Services::of(pane->services()));
}

QMenu* build(const QList<FileItem>& items, FolderViewController* pane, const Services& services) {
    // Made without a parent, so the caller owns the menu and has to delete it.
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("contextMenu"));
    // The row builders read the pane's session without a test of their own, so a null pane must
    // stop here.
    if (!pane) return menu;
    if (items.isEmpty())
        addBackgroundRows(menu, pane, services.rows);
    else
        addSelectionRows(menu, items, pane, services);
    // Done before the steps below, so that keys and validation are not spent on rows about to go.
    filtered(menu);
    validateWhenShown(menu);
    // Has to follow the filling, because it replaces the keys that `commandItem` set.
    showWorkingKeys(menu);
    // Enabled and titled now too, for whoever reads the menu before it opens.
    eachRouted(menu, validateRouted);
    return menu;
}

namespace {
// The keys of the commands as they are now (the keyboard profile's and the
// user's own laid over the defaults): a key shown beside an item here is
// one that runs its command outside this menu too.
void showKeys(QMenu* menu, const CommandTable& commands) {
    for (QAction* action : menu->actions()) {
        // A row that opens a submenu gets no key itself; its rows are handled by the recursive
        // call.
        if (QMenu* submenu = action->menu())
            showKeys(submenu, commands);
        else if (action->objectName().endsWith(u':')) {
            // The argument takes part in the lookup, since rows such as those of the Copy Path
            // submenu share one id. Names without a final colon, like “compress”, are not looked
            // up and keep the key they have.
            const std::optional<CommandRegistration> command =
                commands.command(action->objectName(), action->data());
            // A command that is not in the table loses the key shown, so the row does not promise
            // one that would do nothing.
            action->setShortcut(command ? command->key : QKeySequence());
        }
    }
}
} // namespace

void showWorkingKeys(QMenu* menu) {
    showKeys(menu, Commands::shared().commands());
}

QMenu* filtered(QMenu* menu) {
    // Read for each menu built, so a changed list applies from the next menu on.
    return filtered(menu, UserDefaults::standard().stringList(QStringLiteral("HiddenContextItems")));
}

QMenu* filtered(QMenu* menu, const QStringList& hidden) {
    // With nothing hidden, the separators too stay just as the builders placed them.
    if (hidden.isEmpty()) return menu;
    removeHidden(menu, hidden);
    // `removeHidden` tidies only the submenus it changed, so the top menu is left to this call.
    tidySeparators(menu);
    return menu;
}

QAction* copyPathMenu(QMenu* parent) {
    auto* submenu = new QMenu(L("Copy Path"), parent);
    submenu->setObjectName(QStringLiteral("copyPathMenu"));
    // The rows share one command id, and the style sent as an int argument tells them apart.
    const struct {
        const char* title;
        CopyPath::Style style;
    } forms[] = {{"Path", CopyPath::Style::posix},
                 {"Path with ~", CopyPath::Style::tilde},
                 {"File URL", CopyPath::Style::fileURL},
                 {"Path for Shell", CopyPath::Style::shellEscaped},
                 {"Name", CopyPath::Style::nameOnly}};
    for (const auto& form : forms)
        commandItem(submenu, QString::fromUtf8(form.title), QStringLiteral("copyPath:"), {}, int(form.style));
    validateWhenShown(submenu);
    return submenu->menuAction();
}

QAction* sortMenu(FolderViewController* pane, QMenu* parent) {
    auto* submenu = new QMenu(L("Sort By"), parent);
    submenu->setObjectName(QStringLiteral("sortMenu"));
    // Without a pane the tick falls on the name order, and choosing an entry passes a null pane on
    // to `SortAction`.
    const SortKey current = pane ? pane->session().contents().order().key : SortKey::name;
    QPointer<FolderViewController> target(pane);
    for (const SortKey key : allSortKeys) {
        QAction* entry = submenu->addAction(SortAction::title(key));
        entry->setCheckable(true);
        // The tick is set once, from the order in force while the menu is built, and is not
        // updated afterwards.
        entry->setChecked(key == current);
        entry->setData(int(key));
        QObject::connect(entry, &QAction::triggered, submenu,
                         [target, key] { SortAction::sort(target, key); });
    }
    return submenu->menuAction();
}

QAction* reorganiseMenu(QMenu* parent, bool shownFolder) {
    auto* submenu = new QMenu(L("Reorganise"), parent);
    submenu->setObjectName(QStringLiteral("reorganiseMenu"));
    // For the shown folder the argument is whatever `forShownFolder` makes of the pattern.
    // Otherwise pattern 1 gives a QVariant holding 1, and no pattern gives an invalid one.
    const auto argument = [shownFolder](std::optional<int> pattern = std::nullopt) {
        if (shownFolder) return PaneReorganiseCommands::forShownFolder(pattern);
        return pattern ? QVariant(*pattern) : QVariant();
    };
    commandItem(submenu, L("Organize This Folder…"), QStringLiteral("organizeFolder:"), {}, argument());
    commandItem(submenu, L("Find Duplicates…"), QStringLiteral("findDuplicates:"), {}, argument());
    submenu->addSeparator();
    commandItem(submenu, L("Flatten Folder…"), QStringLiteral("flattenFolder:"), {}, argument());
    commandItem(submenu, L("Split into Parts…"), QStringLiteral("splitFolder:"), {}, argument());
    submenu->addSeparator();
    // The macro only marks these texts for translation; the lookup is made by `L` in the loop. A
    // title's index is also the pattern number sent with the command, 0 for years, 1 for months
    // and 2 for days, so changing the order here would change what each row does. The loop's bound
    // has to match the length of the list.
    const char* const dates[] = {
        QT_TRANSLATE_NOOP("Kestrove", "Sort into Year Folders"),
        QT_TRANSLATE_NOOP("Kestrove", "Sort into Year \u203A Month Folders"),
        QT_TRANSLATE_NOOP("Kestrove", "Sort into Year \u203A Month \u203A Day Folders")};
    for (int pattern = 0; pattern < 3; ++pattern)
        commandItem(submenu, L(dates[pattern]), QStringLiteral("sortIntoDateFolders:"), {},
                    argument(pattern));
    validateWhenShown(submenu);
    return submenu->menuAction();
}

QAction* openWithMenu(const QList<FileItem>& items, QMenu* parent, OpenWithAction::Apps* apps) {
    QList<QUrl> files;
    QList<QUrl> folders;
    bool allDirectories = true; // packages count as folders for "Always Open With"
    for (const FileItem& item : items) {
        // Everything that is not a folder goes with the files, symbolic links and packages
        // included.
        if (item.kind == FileItem::Kind::folder) {
            folders.append(item.url());
        } else {
            files.append(item.url());
            // One entry that is not a package makes this false for good, whatever follows it.
            allDirectories = allDirectories && item.kind == FileItem::Kind::package;
        }
    }
    // Files come first: with a file and a folder selected, the submenu is made for the file alone.
    // Folders are used only when nothing else is selected.
    if (!files.isEmpty())
        return OpenWithMenu::make(files, true, !allDirectories, parent, {}, apps)->menuAction();
    if (!folders.isEmpty()) return OpenWithMenu::make(folders, false, false, parent, {}, apps)->menuAction();
    // Reached only for an empty list, since each item lands in one of the two lists.
    return nullptr;
}

} // namespace kestrove::ContextMenu
