#include "Menus/ContextMenu.h"

#include "Browser/FolderViewController.h"
#include "Browser/PanePages.h"
#include "Browser/PaneVaultCommands.h"
#include "Browser/TagMenu.h"
#include "Menus/CopyPath.h"
#include "Menus/MenuActions.h"
#include "Menus/OpenWithMenu.h"
#include "Operations/UserScripts.h"
#include "Support/Commands.h"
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

// The menu tables' modifiers: Command is Ctrl here, Option Alt, Control Meta.
constexpr auto Cmd = Qt::CTRL;
constexpr auto Opt = Qt::ALT;
constexpr auto Ctl = Qt::META;
constexpr auto Sh = Qt::SHIFT;

// A composed title is looked up whole.
QString lookUp(const QString& text) {
    return QCoreApplication::translate("Kestrove", text.toUtf8().constData());
}

// A title as a menu item's text: "&" marks a mnemonic there, so a literal
// one (in a name, in "Compare & Sync") is doubled.
QString menuText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString shownName(const FileItem& item) {
    return FileName::displayText(item.name);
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

bool isFile(const FileItem& item) {
    return item.kind == FileItem::Kind::file;
}
bool isFolder(const FileItem& item) {
    return item.kind == FileItem::Kind::folder;
}
bool isDataless(const FileItem& item) {
    return item.flags & FileItem::datalessFlag;
}

// The first type the name gives: a picture or a PDF (the name only, no disk).
bool namesPictureOrPdf(const QString& name, bool pdfToo) {
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(name);
    if (types.isEmpty()) return false;
    const QMimeType& type = types.first();
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    return pdfToo && (type.name() == u"application/pdf" || type.inherits(QStringLiteral("application/pdf")));
}

// Items made here that go through the router; validated when their menu opens.
const char* const routedProperty = "kestroveRouted";

void validateWhenShown(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* action : menu->actions())
            if (action->property(routedProperty).toBool()) Commands::shared().validate(action);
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

bool touchesCloud(const QList<FileItem>& items, const ContextMenuParts& s) {
    return any(items, [&](const FileItem& item) { return isDataless(item) || holds(s.isCloudPath, item.url()); });
}

void addSelectionRows(QMenu* menu, const QList<FileItem>& items, FolderViewController* pane) {
    const ContextMenuParts& s = pane->services().contextMenu;
    EditInfoPages* editInfo = pane->services().editInfo;
    const bool one = items.size() == 1;
    const FileItem& first = items.first();
    QPointer<FolderViewController> target(pane);
    const QList<QUrl> urls = urlsOf(items);

    if (pane->isShowingTrash()) {
        commandItem(menu, L("Put Back"), QStringLiteral("putBack:"), Cmd | Qt::Key_Backspace);
        menu->addSeparator();
    }
    commandItem(menu, L("Open"), QStringLiteral("openSelection:"), Cmd | Qt::Key_O);
    if (QAction* openWith = openWithMenu(items, menu, pane->services().openWith)) menu->addAction(openWith);
    if (any(items, isFolder)) commandItem(menu, L("Open in New Tab"), QStringLiteral("openInNewTab:"));
    if (one && first.kind == FileItem::Kind::package) {
        const QUrl package = first.url();
        QObject::connect(menu->addAction(L("Show Package Contents")), &QAction::triggered, menu,
                         [target, package] { PackageAction::show(target, package); });
    }
    menu->addSeparator();
    // What is in the Trash already can only be deleted for good.
    if (pane->isShowingTrash())
        commandItem(menu, L("Delete Immediately…"), QStringLiteral("deleteImmediately:"),
                    Opt | Cmd | Qt::Key_Backspace);
    else
        commandItem(menu, L("Move to Trash"), QStringLiteral("moveToTrash:"), Cmd | Qt::Key_Backspace);
    menu->addSeparator();
    commandItem(menu, L("Get Info"), QStringLiteral("getInfo:"), Cmd | Qt::Key_I);
    if (QAction* pin = rowOf(s.pinItem, items, pane, menu)) addRow(menu, pin);
    if (touchesCloud(items, s)) {
        if (any(items, [](const FileItem& i) { return isDataless(i) || isFolder(i); }))
            commandItem(menu, L("Download Now"), QStringLiteral("downloadNow:"));
        if (any(items, [](const FileItem& i) { return !isDataless(i); }))
            commandItem(menu, L("Remove Download"), QStringLiteral("removeDownload:"));
    }
    commandItem(menu, renameTitle(items), QStringLiteral("renameSelection:"));

    QAction* compress = menu->addAction(menuText(compressTitle(items)));
    compress->setObjectName(QStringLiteral("compress"));
    compress->setEnabled(ArchiveAction::isAvailable(true));
    QObject::connect(compress, &QAction::triggered, menu, [target] { ArchiveAction::run(true, target); });
    if (one && holds(s.isArchive, first.url())) {
        QAction* expand = menu->addAction(menuText(expandTitle(first)));
        expand->setObjectName(QStringLiteral("expand"));
        expand->setEnabled(ArchiveAction::isAvailable(false));
        QObject::connect(expand, &QAction::triggered, menu, [target] { ArchiveAction::run(false, target); });
        commandItem(menu, L("Browse Contents"), QStringLiteral("browseArchive:"));
    }
    if (QAction* actions = rowOf(s.quickActions, items, pane, menu)) addRow(menu, actions);
    if (std::count_if(items.begin(), items.end(), isFile) == 2)
        commandItem(menu, L("Compare"), QStringLiteral("compareFiles:"));
    if (items.size() == 2 && isFolder(items[0]) && isFolder(items[1]))
        commandItem(menu, L("Compare & Sync Folders…"), QStringLiteral("compareFolders:"));
    if (any(items, [](const FileItem& i) { return isFile(i) && namesPictureOrPdf(i.name, true); }))
        commandItem(menu, L("Copy Text"), QStringLiteral("copyTextFromImages:"));
    if (one && isFile(first)) {
        commandItem(menu, L("Summarise"), QStringLiteral("summarise:"));
        commandItem(menu, L("Suggest a Name…"), QStringLiteral("suggestName:"));
    }
    commandItem(menu, L("Duplicate"), QStringLiteral("duplicate:"), Cmd | Qt::Key_D);
    commandItem(menu, L("Make Symbolic Link"), QStringLiteral("makeSymlink:"));
    commandItem(menu, quickLookTitle(items), QStringLiteral("quickLook:"), Cmd | Qt::Key_Y);
    // Linux has no alias files: only a symbolic link has an original.
    if (one && first.kind == FileItem::Kind::symlink)
        commandItem(menu, L("Show Original"), QStringLiteral("revealOriginal:"), Cmd | Qt::Key_R);
    menu->addSeparator();

    menu->addAction(shareMenu(items, menu));
    commandItem(menu, L("Share Without Hidden Details…"), QStringLiteral("shareSafely:"));
    const bool anyFile = any(items, isFile);
    if (anyFile) {
        commandItem(menu, L("Send to Phone…"), QStringLiteral("sendToPhone:"));
        QList<QUrl> files;
        for (const FileItem& item : items)
            if (isFile(item)) files.append(item.url());
        commandItem(menu, L("Get Link…"), QStringLiteral("getLink:"), {}, QVariant::fromValue(files));
    }
    commandItem(menu, copyTitle(items), QStringLiteral("copy:"), Cmd | Qt::Key_C);
    menu->addAction(copyPathMenu(menu));
    if (anyFile) commandItem(menu, L("Checksums…"), QStringLiteral("copyChecksum:"));
    if (editInfo && editInfo->applies(items))
        commandItem(menu, L("Edit Info…"), QStringLiteral("editInfo:"));
    if (!any(items, isFolder))
        if (QAction* deleteAfter = rowOf(s.deleteAfter, items, pane, menu)) addRow(menu, deleteAfter);
    menu->addSeparator();
    addSubmenu(menu, TagMenu::menu(urls, menu));
    menu->addSeparator();

    if (one && isFolder(first)) {
        menu->addAction(reorganiseMenu(menu));
        if (PaneVaultCommands::looksLikeVault(first.name))
            commandItem(menu, L("Unlock Vault…"), QStringLiteral("unlockVault:"));
        else
            commandItem(menu, L("Encrypt Folder…"), QStringLiteral("encryptFolder:"));
        const bool alert = holds(s.hasSizeAlert, first.url());
        commandItem(menu, alert ? L("Change Size Alert…") : L("Size Alert…"), QStringLiteral("sizeAlert:"));
    }
    if (PaneVaultCommands::isInsideOpenVault(first.url()))
        commandItem(menu, L("Lock Vault"), QStringLiteral("lockVault:"));
    if (one && isFolder(first)) rowOf(s.folderStyle, {first}, pane, menu);
    if (one) {
        commandItem(menu, L("Set Custom Icon…"), QStringLiteral("setCustomIcon:"));
        commandItem(menu, L("Remove Custom Icon"), QStringLiteral("removeCustomIcon:"));
    }
    const bool allLocked =
        std::all_of(items.begin(), items.end(), [](const FileItem& i) { return i.isLocked(); });
    commandItem(menu, allLocked ? L("Unlock") : L("Lock"), QStringLiteral("lockItems:"));
    commandItem(menu, L("Open in Terminal"), QStringLiteral("openInTerminal:"));
    commandItem(menu, L("Show in Enclosing Folder"), QStringLiteral("showInEnclosingFolder:"));
    QObject::connect(menu->addAction(L("Add to Shelf")), &QAction::triggered, menu,
                     [urls] { ShelfAction::add(urls); });
    commandItem(menu, QStringLiteral("Add to Stack"), QStringLiteral("addToStack:"));
    addSubmenu(menu, UserScripts::menu(urls, pane->folder(), menu));
}

void addBackgroundRows(QMenu* menu, FolderViewController* pane) {
    const ContextMenuParts& s = pane->services().contextMenu;
    const VisibleItems& visible = pane->session().contents().visible();
    // The Trash place: nothing is made or pasted there; it can be emptied.
    if (TrashPlace::isPlace(pane->folder())) {
        commandItem(menu, L("Empty Trash…"), QStringLiteral("emptyTrash:"), Sh | Cmd | Qt::Key_Backspace);
        menu->addSeparator();
        menu->addAction(sortMenu(pane, menu));
        commandItem(menu,
                    Preferences::shared().showHidden() ? L("Hide Hidden Files") : L("Show Hidden Files"),
                    QStringLiteral("toggleHiddenFiles:"), Sh | Cmd | Qt::Key_Period);
        menu->addAction(copyPathMenu(menu));
        return;
    }
    commandItem(menu, L("New Folder"), QStringLiteral("newFolder:"), Sh | Cmd | Qt::Key_N);
    commandItem(menu, L("New Text File"), QStringLiteral("newTextFile:"));
    menu->addSeparator();
    commandItem(menu, L("Paste"), QStringLiteral("paste:"), Cmd | Qt::Key_V);
    for (QAction* stackItem : PanePages::shared().stackPasteItems(pane, menu))
        menu->addAction(stackItem);
    if (s.isArchive && std::any_of(visible.begin(), visible.end(),
                                   [&](const FileItem& item) { return s.isArchive->holds(item.url()); }))
        commandItem(menu, L("Extract All Archives Here…"), QStringLiteral("extractAllArchives:"));
    menu->addSeparator();
    menu->addAction(sortMenu(pane, menu));
    commandItem(menu, Preferences::shared().showHidden() ? L("Hide Hidden Files") : L("Show Hidden Files"),
                QStringLiteral("toggleHiddenFiles:"), Sh | Cmd | Qt::Key_Period);
    menu->addSeparator();
    commandItem(menu, L("Open in Terminal"), QStringLiteral("openInTerminal:"));
    if (QAction* project = rowOf(s.projectActions, {}, pane, menu)) addRow(menu, project);
    commandItem(menu, L("Receive from Phone…"), QStringLiteral("receiveFromPhone:"));
    menu->addAction(copyPathMenu(menu));
    menu->addAction(reorganiseMenu(menu));
    if (std::any_of(visible.begin(), visible.end(), [](const FileItem& item) {
            return isFile(item) && namesPictureOrPdf(item.name, false);
        })) {
        commandItem(menu, L("Fix Photo Dates…"), QStringLiteral("fixPhotoDates:"));
        commandItem(menu, L("Find Look-alike Photos…"), QStringLiteral("findLookAlikePhotos:"));
        commandItem(menu, L("Show Photos on Map"), QStringLiteral("showPhotoMap:"));
    }
}

} // namespace

QAction* commandItem(QMenu* menu, const QString& title, const QString& id, const QKeySequence& key,
                     const QVariant& argument) {
    QAction* action = menu->addAction(menuText(title));
    action->setObjectName(id);
    // The key the main menu gives the command in the user's keyboard profile.
    action->setShortcut(KeyboardProfiles::menuKey(KeyboardProfiles::current(), id, key));
    action->setData(argument);
    action->setProperty(routedProperty, true);
    QObject::connect(action, &QAction::triggered, menu,
                     [id, argument] { Commands::shared().perform(id, argument); });
    return action;
}

QString renameTitle(const QList<FileItem>& items) {
    return items.size() == 1 ? L("Rename")
                             : lookUp(QStringLiteral("Rename ") + QString::number(items.size()) +
                                      QStringLiteral(" Items…"));
}

QString quickLookTitle(const QList<FileItem>& items) {
    return items.size() == 1 ? lookUp(QStringLiteral("Quick Look \u201C") + shownName(items.first()) +
                                      QStringLiteral("\u201D"))
                             : lookUp(QStringLiteral("Quick Look ") + QString::number(items.size()) +
                                      QStringLiteral(" Items"));
}

QString copyTitle(const QList<FileItem>& items) {
    return items.size() == 1
               ? lookUp(QStringLiteral("Copy \u201C") + shownName(items.first()) + QStringLiteral("\u201D"))
               : lookUp(QStringLiteral("Copy ") + QString::number(items.size()) + QStringLiteral(" Items"));
}

QString compressTitle(const QList<FileItem>& items) {
    if (items.size() == 1)
        return L("Compress") + QStringLiteral(" \u201C") + shownName(items.first()) +
               QStringLiteral("\u201D");
    return L("Compress") + QLatin1Char(' ') + QString::number(items.size()) + QLatin1Char(' ') + L("Items");
}

QString expandTitle(const FileItem& item) {
    return L("Expand") + QStringLiteral(" \u201C") + shownName(item) + QStringLiteral("\u201D");
}

QMenu* build(const QList<FileItem>& items, FolderViewController* pane) {
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("contextMenu"));
    if (!pane) return menu;
    if (items.isEmpty())
        addBackgroundRows(menu, pane);
    else
        addSelectionRows(menu, items, pane);
    filtered(menu);
    validateWhenShown(menu);
    // Enabled and titled now too, for whoever reads the menu before it opens.
    for (QAction* action : menu->actions())
        if (action->property(routedProperty).toBool()) Commands::shared().validate(action);
    return menu;
}

QMenu* filtered(QMenu* menu) {
    return filtered(menu, UserDefaults::standard().stringList(QStringLiteral("HiddenContextItems")));
}

QMenu* filtered(QMenu* menu, const QStringList& hidden) {
    if (hidden.isEmpty()) return menu;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        QString title = action->text();
        title.replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (std::any_of(hidden.begin(), hidden.end(), [&](const QString& prefix) {
                return !prefix.isEmpty() && title.startsWith(prefix);
            })) {
            menu->removeAction(action);
            if (action->parent() == menu) delete action;
        }
    }
    bool afterSeparator = true;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && afterSeparator) {
            menu->removeAction(action);
            delete action;
            continue;
        }
        afterSeparator = action->isSeparator();
    }
    const QList<QAction*> rest = menu->actions();
    if (!rest.isEmpty() && rest.last()->isSeparator()) {
        menu->removeAction(rest.last());
        delete rest.last();
    }
    return menu;
}

QAction* copyPathMenu(QMenu* parent) {
    auto* submenu = new QMenu(L("Copy Path"), parent);
    submenu->setObjectName(QStringLiteral("copyPathMenu"));
    const struct {
        const char* title;
        CopyPath::Style style;
    } forms[] = {{"Path", CopyPath::Style::posix},
                 {"Path with ~", CopyPath::Style::tilde},
                 {"File URL", CopyPath::Style::fileURL},
                 {"Path for Shell", CopyPath::Style::shellEscaped},
                 {"Name", CopyPath::Style::nameOnly}};
    for (const auto& form : forms)
        commandItem(submenu, QString::fromUtf8(form.title), QStringLiteral("copyPath:"),
                    form.style == CopyPath::Style::posix ? QKeySequence(Opt | Cmd | Qt::Key_C)
                                                         : QKeySequence(),
                    int(form.style));
    validateWhenShown(submenu);
    return submenu->menuAction();
}

QAction* sortMenu(FolderViewController* pane, QMenu* parent) {
    auto* submenu = new QMenu(L("Sort By"), parent);
    submenu->setObjectName(QStringLiteral("sortMenu"));
    const SortKey current = pane ? pane->session().contents().order().key : SortKey::name;
    QPointer<FolderViewController> target(pane);
    for (const SortKey key : allSortKeys) {
        QAction* entry = submenu->addAction(SortAction::title(key));
        entry->setCheckable(true);
        entry->setChecked(key == current);
        entry->setData(int(key));
        QObject::connect(entry, &QAction::triggered, submenu,
                         [target, key] { SortAction::sort(target, key); });
    }
    return submenu->menuAction();
}

QAction* reorganiseMenu(QMenu* parent) {
    auto* submenu = new QMenu(L("Reorganise"), parent);
    submenu->setObjectName(QStringLiteral("reorganiseMenu"));
    commandItem(submenu, L("Organise This Folder…"), QStringLiteral("organizeFolder:"));
    commandItem(submenu, L("Find Duplicates…"), QStringLiteral("findDuplicates:"));
    submenu->addSeparator();
    commandItem(submenu, L("Flatten Folder…"), QStringLiteral("flattenFolder:"));
    commandItem(submenu, L("Split into Parts…"), QStringLiteral("splitFolder:"));
    submenu->addSeparator();
    const char* const dates[] = {"Sort into Year Folders", "Sort into Year \u203A Month Folders",
                                 "Sort into Year \u203A Month \u203A Day Folders"};
    for (int pattern = 0; pattern < 3; ++pattern)
        commandItem(submenu, QString::fromUtf8(dates[pattern]), QStringLiteral("sortIntoDateFolders:"), {},
                    pattern);
    validateWhenShown(submenu);
    return submenu->menuAction();
}

QAction* openWithMenu(const QList<FileItem>& items, QMenu* parent, OpenWithAction::Apps* apps) {
    QList<QUrl> files;
    QList<QUrl> folders;
    bool allDirectories = true; // packages count as folders for "Always Open With"
    for (const FileItem& item : items) {
        if (item.kind == FileItem::Kind::folder) {
            folders.append(item.url());
        } else {
            files.append(item.url());
            allDirectories = allDirectories && item.kind == FileItem::Kind::package;
        }
    }
    if (!files.isEmpty()) return OpenWithMenu::make(files, true, !allDirectories, parent, {}, apps)->menuAction();
    if (!folders.isEmpty()) return OpenWithMenu::make(folders, false, false, parent, {}, apps)->menuAction();
    return nullptr;
}

} // namespace kestrove::ContextMenu
