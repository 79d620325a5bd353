/*
 * Builds the main menu bar as nested lists of plain entries (command items, submenus, separators
 * and places filled on opening) and settles which key an item ends up with. Small helpers make the
 * entries, one function per top-level menu lists them, and catalogue() gathers the menus with
 * their default keys. build() takes a fresh catalogue, lays the current keyboard profile over it
 * and then the overrides of the installed source, an order that lets the user's choice win. Both
 * passes go through walk(), which changes entries in place. The only state kept between calls is
 * the pointer to the override source.
 */
#include "App/MainMenu.h"

#include "App/SupportCommands.h"

#include "Design/ThemePreset.h"
#include "FileCore/FileTag.h"
#include "Pdf/PdfMenu.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "Windows/FileStackUI.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"

#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace kestrove::MainMenu {

namespace {

using Entry = CommandRouter::Entry;
using MenuEntry = CommandRouter::MenuEntry;

// Modifier names of the menu tables: Command is Ctrl here, Option Alt,
// Control Meta.
constexpr auto Cmd = Qt::CTRL;
// Joining these with | and one Qt::Key gives a single chord, not a sequence of strokes.
constexpr auto Opt = Qt::ALT;
constexpr auto Ctl = Qt::META;
constexpr auto Sh = Qt::SHIFT;

// The id is read as Latin-1, so it must stay plain ASCII, while titles may hold characters such as
// "…". End a new id with its single colon: MenuWalk::isCommand() tells a command from an ordinary
// action by exactly that. Without a key argument the shortcut stays empty.
Entry item(const char* title, const char* id, QKeySequence key = {}) {
    Entry e;
    e.id = QString::fromLatin1(id);
    e.title = L(title);
    e.shortcut = key;
    return e;
}

// A default Entry is the separator: it has no id, no title, no submenu and no live name. An item
// that loses all of these would be taken for one by walk().
Entry separator() {
    return {};
}

// Takes the title ready to show, unlike item(), which passes its own through L(). Callers
// therefore wrap a literal in L() themselves, and PdfMenu::title() goes in as it is. The entry
// gets no id, so a profile, which matches by id, cannot give it a key.
Entry submenu(const QString& title, QList<Entry> entries) {
    Entry e;
    e.title = title;
    e.submenu = std::move(entries);
    return e;
}

// The name picks the filler that makes the contents when the submenu opens. Until then nothing
// inside it exists as an entry, so keys that must work earlier need entries of their own, as the
// numbered bookmarks and workspaces have. With lookUp false the title is used as written and does
// not pass through L().
Entry live(const char* title, const char* name, bool lookUp = true) {
    Entry e;
    e.title = lookUp ? L(title) : QString::fromUtf8(title);
    e.live = QString::fromLatin1(name);
    return e;
}

// Items filled in place, where the entry stands, each time its menu opens.
Entry liveSection(const char* name) {
    // Differs from live() only in leaving the title empty, since there is no submenu to name.
    Entry e;
    e.live = QString::fromLatin1(name);
    return e;
}

// Takes the entry by value and hands it back, so it can wrap item() inside a list. The data is
// what tells apart items that share one id, such as the goToPlace: items of the Go menu.
Entry withData(Entry e, const QVariant& data) {
    e.data = data;
    return e;
}

// The command showShortcuts: stands both here and in the Help menu, with an ellipsis in this title
// only. A profile key for that id goes to both items, whereas an override, which goes by title,
// reaches them separately.
QList<Entry> appMenu() {
    return {
        // No "Check for Updates…": updates come with the system's packages.
        item("About Kestrove", "orderFrontStandardAboutPanel:"),
        separator(),
        item("Settings…", "showSettings:", Cmd | Qt::Key_Comma),
        item("Keyboard Shortcuts…", "showShortcuts:"),
        separator(),
        live("Services", "services"),
        separator(),
        item("Hide Kestrove", "hide:", Cmd | Qt::Key_H),
        item("Hide Others", "hideOtherApplications:", Opt | Cmd | Qt::Key_H),
        item("Show All", "unhideAllApplications:"),
        separator(),
        item("Quit Kestrove", "quit:", Cmd | Qt::Key_Q),
    };
}

QList<Entry> tagsMenu() {
    QList<Entry> tags;
    const QList<FileTag>& standard = FileTag::standard();
    // The limit of nine keeps Key_1 + i within the digit keys: i = 0 gives Meta+1 and i = 8 gives
    // Meta+9. Further standard tags get no item here, and a shorter list simply gives fewer items.
    for (qsizetype i = 0; i < standard.size() && i < 9; ++i) {
        Entry e;
        e.id = QStringLiteral("toggleTagShortcut:");
        e.title = L(standard[i].name.toUtf8().constData());
        e.shortcut = QKeySequence(Ctl | Qt::Key(Qt::Key_1 + int(i)));
        // The argument is the tag's index in FileTag::standard(), counted from zero, so the item
        // with the key Meta+3 carries 2. This loop must keep the order of that list, or an item
        // would show one tag and pass the index of another.
        e.data = int(i);
        tags.append(e);
    }
    return tags;
}

QList<Entry> fileMenu() {
    // Shown only in a server pane's context menu; its key works there.
    Entry editOnThisComputer = item("Edit on This Computer", "remoteEdit:", Opt | Cmd | Qt::Key_O);
    // Hiding the entry does not take it out of the walk, so profiles and overrides can still
    // change its key.
    editOnThisComputer.hidden = true;
    return {
        item("New Kestrove Window", "newBrowserWindow:", Cmd | Qt::Key_N),
        item("New Folder", "newFolder:", Sh | Cmd | Qt::Key_N),
        item("New Folder with Selection", "newFolderWithSelection:", Ctl | Cmd | Qt::Key_N),
        item("New Text File", "newTextFile:", Opt | Cmd | Qt::Key_N),
        item("New Tab", "newWindowForTab:", Cmd | Qt::Key_T),
        item("Open", "openSelection:", Cmd | Qt::Key_O),
        item("Open in New Tab", "openInNewTab:", Ctl | Cmd | Qt::Key_O),
        editOnThisComputer,
        item("Close Window", "performClose:", Cmd | Qt::Key_W),
        item("Close All", "closeAll:", Opt | Cmd | Qt::Key_W),
        separator(),
        item("Get Info", "getInfo:", Cmd | Qt::Key_I),
        item("Edit Info…", "editInfo:", Sh | Opt | Cmd | Qt::Key_I),
        submenu(PdfMenu::title(), PdfMenu::entries()),
        item("Rename", "renameSelection:"),
        item("Compress", "compressSelection:"),
        item("Duplicate", "duplicate:", Cmd | Qt::Key_D),
        item("Make Symbolic Link", "makeSymlink:"),
        item("Show Original", "revealOriginal:", Cmd | Qt::Key_R),
        item("Quick Look", "quickLook:", Cmd | Qt::Key_Y),
        item("Checksums…", "copyChecksum:"),
        separator(),
        item("Move to Trash", "moveToTrash:", Cmd | Qt::Key_Backspace),
        item("Put Back", "putBack:"),
        item("Delete Immediately…", "deleteImmediately:", Opt | Cmd | Qt::Key_Backspace),
        item("Empty Trash…", "emptyTrash:", Sh | Cmd | Qt::Key_Backspace),
        item("Lock", "lockItems:"),
        item("Pin to Top", "pinToTop:"),
        separator(),
        submenu(L("Tags"), tagsMenu()),
        item("Show in Enclosing Folder", "showInEnclosingFolder:", Opt | Cmd | Qt::Key_R),
        separator(),
        item("Copy to Other Pane", "copyToOtherPane:", QKeySequence(Qt::Key_F5)),
        item("Move to Other Pane", "moveToOtherPane:", QKeySequence(Qt::Key_F6)),
    };
}

// The forms in which Copy Path copies the selection (or the folder); the
// argument is the form's raw value, as in the context menu's submenu.
QList<Entry> copyPathMenu() {
    QList<Entry> forms;
    // The position in this array is the value the command receives: 0 for Path, 1 for Path with ~,
    // 2 for File URL, 3 for Path for Shell and 4 for Name. Reordering the titles would make an
    // item copy a different form from the one it names. A new form also needs the loop's bound
    // raised.
    const char* const titles[] = {"Path", "Path with ~", "File URL", "Path for Shell", "Name"};
    for (int style = 0; style < 5; ++style) {
        Entry form = withData(item(titles[style], "copyPath:", style == 0 ? QKeySequence(Opt | Cmd | Qt::Key_C)
                                                                         : QKeySequence()),
                              style);
        // Replaces the title that item() passed through L() with the text as written.
        form.title = QString::fromUtf8(titles[style]);
        forms.append(form);
    }
    return forms;
}

QList<Entry> editMenu() {
    QList<Entry> edit = {
        item("Undo", "undo:", Cmd | Qt::Key_Z),
        item("Redo", "redo:", Sh | Cmd | Qt::Key_Z),
        separator(),
        item("Cut", "cut:", Cmd | Qt::Key_X),
        item("Copy", "copy:", Cmd | Qt::Key_C),
        item("Paste", "paste:", Cmd | Qt::Key_V),
        item("Move Item Here", "pasteAndMove:", Opt | Cmd | Qt::Key_V),
    };
    // The file stack's entries belong between Move Item Here and Select All, which is why the menu
    // is put together in three parts and not returned as one list.
    edit += FileStackMenu::editMenuEntries();
    edit += {
        item("Select All", "selectAll:", Cmd | Qt::Key_A),
        separator(),
        submenu(L("Copy Path"), copyPathMenu()),
        separator(),
        item("Filter", "focusFilter:", Cmd | Qt::Key_F),
        item("Search This Folder", "focusSearch:", Opt | Cmd | Qt::Key_F),
        item("Search This Computer", "focusSearchMac:", Sh | Cmd | Qt::Key_F),
        item("Search Options…", "showSearchOptions:", Sh | Opt | Cmd | Qt::Key_F),
        item("Save Search as Smart Folder…", "saveSearch:", Opt | Cmd | Qt::Key_S),
        item("Save Search as Live Search…", "saveLiveSearch:", Sh | Opt | Cmd | Qt::Key_S),
        separator(),
        item("Show Undo History", "showUndoHistory:", Opt | Cmd | Qt::Key_Z),
        item("Show Problems", "showProblems:"),
    };
    return edit;
}

QList<Entry> panesMenu() {
    QList<Entry> modules;
    // All four items run addModulePane: and differ only in the kind string they carry. The string
    // is an identifier and stays the same whatever L() makes of the title.
    for (const auto& [title, kind] : QList<std::pair<const char*, const char*>>{
             {"Terminal", "terminal"}, {"Preview", "preview"}, {"Shelf", "shelf"}, {"Notes", "notes"}})
        modules.append(withData(item(title, "addModulePane:"), QString::fromLatin1(kind)));
    QList<Entry> panes = {
        item("Split Right", "splitPaneRight:", Ctl | Cmd | Qt::Key_BracketRight),
        item("Split Down", "splitPaneDown:", Ctl | Sh | Cmd | Qt::Key_BracketRight),
        submenu(L("Add Module Pane"), modules),
        item("Close Pane", "closePane:", Ctl | Cmd | Qt::Key_W),
        item("Zoom Pane", "toggleZoomPane:", Sh | Cmd | Qt::Key_Return),
        separator(),
        item("Next Pane", "focusNextPane:", Opt | Cmd | Qt::Key_BracketRight),
        item("Previous Pane", "focusPreviousPane:", Opt | Cmd | Qt::Key_BracketLeft),
        item("Make Panes Equal", "equalizePanes:"),
        item("Show Same Folder in Other Pane", "mirrorToOtherPane:"),
        item("Swap Panes", "swapPanes:", Ctl | Cmd | Qt::Key_U),
        item("Link Panes", "toggleLinkedPanes:", Ctl | Cmd | Qt::Key_L),
        separator(),
        item("Scenes…", "showScenes:", Sh | Cmd | Qt::Key_L),
        item("Save Layout as Scene…", "saveScene:"),
    };
    // Scenes, bookmarks, workspaces and tags all use the digit keys and are told apart by
    // modifiers alone: Meta+Ctrl for scenes, Ctrl+Alt for bookmarks, Meta+Alt for workspaces and
    // Meta for tags. A change to one set has to keep clear of the others.
    for (int n = 1; n <= 9; ++n) {
        // The argument is the digit itself: for n = 3 the key is Meta+Ctrl+3 and the data is 3.
        // Bookmarks and workspaces pass n - 1 instead.
        Entry scene =
            withData(item("Open Scene %1", "openSceneNumber:", Ctl | Cmd | Qt::Key(Qt::Key_0 + n)), n);
        // item() could only look up the text with its %1 still in place; this second lookup puts
        // the number in. Overrides go by the finished title, so each of the nine can be named
        // separately.
        scene.title = L("Open Scene %1", n);
        scene.hidden = true;
        panes.append(scene);
    }
    return panes;
}

QList<Entry> viewMenu() {
    QList<Entry> themes;
    // The items share chooseTheme: and carry the preset's id, so the choice does not depend on the
    // shown name. The bytes from toUtf8() last until the end of the statement, long enough for
    // item() to read them.
    for (const ThemePreset& preset : ThemePreset::all())
        themes.append(withData(item(preset.name.toUtf8().constData(), "chooseTheme:"), preset.id));
    return {
        item("as Icons", "showAsIcons:", Cmd | Qt::Key_1),
        item("as List", "showAsList:", Cmd | Qt::Key_2),
        item("as Columns", "showAsColumns:", Cmd | Qt::Key_3),
        item("as Gallery", "showAsGallery:", Cmd | Qt::Key_4),
        item("as Size Map", "showAsSizeMap:", Cmd | Qt::Key_5),
        item("as Mosaic", "showAsMosaic:", Cmd | Qt::Key_6),
        live("Group By", "groupBy"),
        item("Bigger Icons", "biggerIcons:", Cmd | Qt::Key_Equal),
        item("Smaller Icons", "smallerIcons:", Cmd | Qt::Key_Minus),
        separator(),
        item("Show Hidden Files", "toggleHiddenFiles:", Sh | Cmd | Qt::Key_Period),
        item("Show Inspector", "toggleInspector:", Opt | Cmd | Qt::Key_I),
        item("Show Sidebar", "toggleSidebarPane:", Ctl | Cmd | Qt::Key_S),
        item("Dual Pane", "toggleDualPane:", Ctl | Cmd | Qt::Key_P),
        submenu(L("Panes"), panesMenu()),
        item("Refresh", "reloadFolder:"),
        submenu(L("Theme"), themes),
        item("Terminal Drawer", "toggleDrawer:", Ctl | Cmd | Qt::Key_QuoteLeft),
        item("Folder Notes", "toggleFolderNotes:", Ctl | Opt | Cmd | Qt::Key_N),
        item("Jump To…", "showCommandPalette:", Cmd | Qt::Key_K),
        item("Command Palette…", "showCommandPalette:", Sh | Cmd | Qt::Key_P),
        separator(),
        item("Show Tab Bar", "toggleTabBar:", Sh | Cmd | Qt::Key_T),
        item("Show All Tabs", "toggleTabOverview:", Sh | Cmd | Qt::Key_Backslash),
        separator(),
        item("Show Path Bar", "togglePathBar:"),
        item("Show Status Bar", "toggleStatusBar:", Cmd | Qt::Key_Slash),
        separator(),
        item("Enter Full Screen", "toggleFullScreen:", Ctl | Cmd | Qt::Key_F),
    };
}

// A place of the Go menu; none when the system names no such folder.
std::optional<Entry> place(const char* title, QStandardPaths::StandardLocation location, QKeySequence key) {
    // The folder is looked up whenever the menu is built, so a folder set up later shows after the
    // next build. For example, if Documents resolves to the home folder itself, the result is
    // empty and the Go menu has no Documents item, and its key is not assigned either.
    const QString folder = UserFolders::writableLocation(location);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // A desktop without that folder set up names the home folder itself.
    if (folder.isEmpty() || (location != QStandardPaths::HomeLocation && folder == home)) return std::nullopt;
    // encodeName() turns the path into bytes in the file system's encoding, the form in which the
    // URL is made from it.
    return withData(item(title, "goToPlace:", key), FileUrl::fromPath(QFile::encodeName(folder), true));
}

// Put together in steps because some places may be missing. The order of the appends is the order
// on screen, so a new place belongs between the two fixed lists, and a hidden numbered item goes
// at the end.
QList<Entry> goMenu() {
    QList<Entry> go = {
        item("Back", "goBack:", Cmd | Qt::Key_BracketLeft),
        item("Forward", "goForward:", Cmd | Qt::Key_BracketRight),
        item("Enclosing Folder", "goUp:", Cmd | Qt::Key_Up),
        live("Back To", "historyBack", false),
        live("Forward To", "historyForward", false),
        separator(),
        item("Start", "showStart:", Cmd | Qt::Key_0),
        item("Library", "showLibrary:", Sh | Cmd | Qt::Key_0),
    };
    for (const auto& p : {place("Documents", QStandardPaths::DocumentsLocation, Sh | Cmd | Qt::Key_O),
                          place("Desktop", QStandardPaths::DesktopLocation, Sh | Cmd | Qt::Key_D),
                          place("Downloads", QStandardPaths::DownloadLocation, Opt | Cmd | Qt::Key_L)})
        if (p) go.append(*p);
    // From here on the places are added without the check in place(). Home in particular comes
    // from SupportPaths::home() and is there whatever the desktop has set up.
    go.append(withData(item("Home", "goToPlace:", Sh | Cmd | Qt::Key_H),
                       FileUrl::fromPath(SupportPaths::home(), true)));
    go.append(withData(item("Computer", "goToPlace:", Sh | Cmd | Qt::Key_C), FileUrl::fromPath("/", true)));
    go.append(withData(item("Trash", "goToPlace:"), TrashPlace::url()));
    go.append(withData(item("Applications", "goToPlace:", Sh | Cmd | Qt::Key_A),
                       FileUrl::fromPath("/usr/share/applications", true)));
    // The desktop's accessories and system tools, listed on a page of their own.
    go.append(item("Utilities", "showUtilities:", Sh | Cmd | Qt::Key_U));
    // The per-user library: where programs keep their data and settings.
    go.append(withData(item("Library Folder", "goToPlace:", Sh | Opt | Cmd | Qt::Key_L),
                       FileUrl::fromPath(SupportPaths::dataHome(), true)));
    go += {
        separator(),
        live("Bookmarks", "bookmarks"),
        item("Add Bookmark", "addBookmark:", Opt | Cmd | Qt::Key_B),
        live("Recent Folders", "recentFolders"),
        item("Recent Places…", "showRecentPlaces:"),
        separator(),
        item("Go to Folder…", "goToFolder:", Sh | Cmd | Qt::Key_G),
        item("Edit Location", "editLocation:"),
        item("Open in Terminal", "openInTerminal:", Opt | Cmd | Qt::Key_T),
        separator(),
        item("Find Broken Links Here…", "findBrokenLinks:"),
        item("Find Duplicates Here…", "findDuplicates:"),
        item("Repair Permissions Here…", "repairPermissions:"),
        item("Compare & Sync Folders…", "compareFolders:"),
        item("Project…", "showProjectPage:"),
        item("Live Searches…", "showLiveSearches:"),
        item("Send to Phone…", "sendToPhone:"),
        item("Receive from Phone…", "receiveFromPhone:"),
        live("Continue on Device", "continueOnDevice"),
        item("Get Link…", "getLink:"),
        item("Organize This Folder…", "organizeFolder:"),
        item("Organize Downloads…", "organizeDownloads:"),
        item("Folder Rules…", "showRules:", Sh | Opt | Cmd | Qt::Key_R),
        item("Activity", "showTimeline:", Sh | Opt | Cmd | Qt::Key_A),
        separator(),
        item("Connect to Server…", "connectToServer:", Sh | Cmd | Qt::Key_K),
        item("Add Remote Server (WebDAV, S3, SFTP)…", "addRemoteServer:"),
        item("Backups…", "showTimeMachine:"),
    };
    // The bookmarks' keys work without their menu having been opened.
    for (int n = 1; n <= 9; ++n) {
        // The number shown counts from one and the argument from zero: Bookmark 1 has Ctrl+Alt+1
        // and carries 0, Bookmark 9 has Ctrl+Alt+9 and carries 8.
        Entry bookmark =
            withData(item("Bookmark %1", "goToBookmark:", Opt | Cmd | Qt::Key(Qt::Key_0 + n)), n - 1);
        bookmark.title = L("Bookmark %1", n);
        bookmark.hidden = true;
        go.append(bookmark);
    }
    return go;
}

// Saved Moves and Screenshots are filled on opening, so their contents have no entry here for a
// profile or an override to change.
QList<Entry> toolsMenu() {
    return {
        item("Do Something…", "runPlainCommand:", Opt | Cmd | Qt::Key_E),
        item("Move by Rule…", "showMoveByRule:"),
        live("Saved Moves", "savedMoves"),
        item("Search by Meaning…", "showMeaningSearch:", Ctl | Opt | Cmd | Qt::Key_M),
        separator(),
        item("Downloads Inbox…", "showDownloadsInbox:", Opt | Cmd | Qt::Key_J),
        item("Find Look-alike Photos Here…", "findLookAlikePhotos:"),
        item("What Grew…", "showDiskGrowth:"),
        item("Size Alerts…", "showSizeAlerts:"),
        separator(),
        item("Copy Text from Pictures", "copyTextFromImages:", Sh | Opt | Cmd | Qt::Key_T),
        item("Fix Photo Dates Here…", "fixPhotoDates:"),
        item("Receipts & Invoices…", "showReceipts:"),
        item("Sensitive Files…", "showSensitiveFiles:"),
        separator(),
        item("Files with a Delete After Date…", "showDeleteAfterList:"),
        live("Screenshots", "screenshots"),
    };
}

QList<Entry> windowMenu() {
    QList<Entry> window = {
        item("Minimise", "performMiniaturize:", Cmd | Qt::Key_M),
        item("Zoom", "performZoom:"),
        separator(),
        item("Show Previous Tab", "selectPreviousTab:", Ctl | Sh | Qt::Key_Tab),
        item("Show Next Tab", "selectNextTab:", Ctl | Qt::Key_Tab),
        item("Move Tab to New Window", "moveTabToNewWindow:"),
        item("Merge All Windows", "mergeAllWindows:"),
        item("Name This Tab…", "nameThisTab:"),
        live("Tab Colour", "tabColour"),
        separator(),
        item("Shelf", "toggleShelf:", Sh | Cmd | Qt::Key_Y),
        live("Workspaces", "workspaces"),
        item("Bring All to Front", "arrangeInFront:"),
        separator(),
        liveSection("openWindows"),
    };
    // The first nine workspaces' keys work without their menu having been opened.
    for (int n = 1; n <= 9; ++n) {
        // As with bookmarks, the argument is one less than the digit: Meta+Alt+1 carries 0. These
        // entries follow the live section of open windows but, being hidden, do not show beneath
        // it.
        Entry workspace =
            withData(item("Workspace %1", "openWorkspaceNumber:", Ctl | Opt | Qt::Key(Qt::Key_0 + n)), n - 1);
        workspace.title = L("Workspace %1", n);
        workspace.hidden = true;
        window.append(workspace);
    }
    return window;
}

QList<Entry> helpMenu() {
    return {
        item("Show Me Around", "showMeAround:"),
        item("Keyboard Shortcuts", "showShortcuts:"),
        item("Report a Problem…", "reportProblem:"),
        item("Collect Logs…", "collectLogs:"),
    };
}

// Calls visit for each command item, hidden ones included, with the titles of the submenus around
// it. Entries are passed by reference so that the visitor can change their keys; it must not add
// to or remove from the list being looped over. Path is the caller's list, extended before the
// recursion and cut back after it, so it returns as it came. The caller starts it empty, which
// leaves the top-level title out of the item names.
template <typename Visit> void walk(QList<Entry>& entries, QStringList& path, const Visit& visit) {
    for (Entry& e : entries) {
        // Neither kind has a key to settle: a separator runs nothing, and a live entry gets its
        // items only on opening.
        if (e.isSeparator() || !e.live.isEmpty()) continue;
        if (e.isSubmenu()) {
            path.append(e.title);
            walk(e.submenu, path, visit);
            path.removeLast();
            continue;
        }
        visit(e, path);
    }
}

} // namespace

// Goes by id alone, so each item with that id gets the same answer. Separators, submenus and live
// entries have none to test and count as available. Neither catalogue() nor build() leaves
// anything out on this ground; whoever shows the entries has to ask.
bool isUnavailable(const Entry& entry) {
    if (!entry.live.isEmpty() || entry.id.isEmpty()) return false;
    // A problem report needs the support address the build names.
    if (entry.id == u"reportProblem:") return Support::supportAddress().isEmpty();
    return false;
}

// Makes everything anew on each call, reading tags, themes and user folders again. The caller owns
// the result, so keys changed in it do not reach a later call. The list order is the order of the
// menu bar.
QList<MenuEntry> catalogue() {
    return {
        {QStringLiteral("Kestrove"), appMenu()},
        {L("&File"), fileMenu()},
        {L("&Edit"), editMenu()},
        {L("&View"), viewMenu()},
        {L("&Go"), goMenu()},
        {L("&Tools"), toolsMenu()},
        {L("&Window"), windowMenu()},
        {L("&Help"), helpMenu()},
    };
}

// Some ids here differ from a live name by the colon alone: groupBy in viewMenu() names the filler
// of the submenu, while groupBy: here names the command. The same holds for continueOnDevice.
QList<CommandRegistration> otherCommands() {
    const auto command = [](const char* id, const char* title) {
        return CommandRegistration{QString::fromLatin1(id), L(title), {}, {}};
    };
    return {
        // The New menu.
        command("newMarkdownFile:", "New Markdown File"),
        command("newFromTemplate:", "New from Template"),
        command("openTemplatesFolder:", "Open Templates Folder"),
        // The filled submenus.
        command("groupBy:", "Group By"),
        command("jumpInHistory:", "Back To"),
        command("continueOnDevice:", "Continue on Device"),
        command("setTabColour:", "Tab Colour"),
        // The context menus.
        command("browseArchive:", "Browse Contents"),
        command("extractAllArchives:", "Extract All Archives Here…"),
        command("compareFiles:", "Compare"),
        command("downloadNow:", "Download Now"),
        command("removeDownload:", "Remove Download"),
        command("setCustomIcon:", "Set Custom Icon…"),
        command("removeCustomIcon:", "Remove Custom Icon"),
        command("shareSafely:", "Share Without Hidden Details…"),
        command("showPhotoMap:", "Show Photos on Map"),
        command("sizeAlert:", "Size Alert…"),
        command("summarise:", "Summarise"),
        command("suggestName:", "Suggest a Name…"),
        command("encryptFolder:", "Encrypt Folder…"),
        command("unlockVault:", "Unlock Vault…"),
        command("lockVault:", "Lock Vault"),
        command("forgetImagePassword:", "Forget Saved Password for This Image"),
        command("flattenFolder:", "Flatten Folder…"),
        command("splitFolder:", "Split into Parts…"),
        command("sortIntoDateFolders:", "Sort into Year Folders"),
        command("makeAlias:", "Make Alias"),
        command("showVersions:", "Versions…"),
        command("remoteStopEditing:", "Stop Uploading Changes"),
        command("remoteDownloadTo:", "Download To…"),
        command("remoteCopyAddress:", "Copy Path on Server"),
        // The selection dock and the pane's own keys.
        command("dockAddToShelf:", "Add to Shelf"),
        command("clearSelection:", "Clear Selection"),
        command("goHome:", "Home"),
        // Run by scripts.
        command("clearTabName:", "Clear Tab Name"),
    };
}

// Joins the titles from the outside in: the path Panes, Add Module Pane with the title Notes gives
// "Panes › Add Module Pane › Notes", and an empty path gives the title alone. Overrides are found
// by this exact text, so a change to the separator or to a title leaves those saved under the old
// name without a match.
QString itemName(const QStringList& path, const QString& title) {
    QStringList parts = path;
    parts.append(title);
    return parts.join(QStringLiteral(" \u203A "));
}

// Matches by id, so items sharing one all take the same key, such as Jump To… and Command
// Palette…. A profile without a table leaves the defaults untouched.
void applyProfile(QList<MenuEntry>& menus, KeyboardProfile profile) {
    const QHash<QString, QKeySequence> table = KeyboardProfiles::menuKeys(profile);
    if (table.isEmpty()) return;
    // Gathered from the whole table before the walk, so an item gives up its key whether it stands
    // before or after the one that takes it. If a table gave Ctrl+D to moveToTrash:, Duplicate
    // would lose its default Ctrl+D, unless the table also named duplicate:.
    QSet<QKeySequence> claimed;
    for (const QKeySequence& key : table)
        claimed.insert(key);
    const bool desktop = profile == KeyboardProfile::desktop;
    for (MenuEntry& menu : menus) {
        QStringList path;
        walk(menu.entries, path, [&](Entry& e, const QStringList&) {
            if (table.contains(e.id)) {
                // The table's answer comes first, so a command it names keeps that key even if
                // isDesktopKey() would claim it in the desktop profile.
                e.shortcut = table.value(e.id);
            } else if (claimed.contains(e.shortcut) ||
                       (desktop && KeyboardProfiles::isDesktopKey(e.shortcut))) {
                e.shortcut = {};
            }
        });
    }
}

// Only the named item changes. Another item that already has the same key keeps it, and a name
// that matches no item is passed over. Since the top-level title is not part of the name, items
// with equal paths in two menus would both take the override.
void applyOverrides(QList<MenuEntry>& menus, const Overrides& overrides) {
    if (overrides.isEmpty()) return;
    for (MenuEntry& menu : menus) {
        QStringList path; // below the top-level menu
        walk(menu.entries, path, [&](Entry& e, const QStringList& at) {
            const auto found = overrides.constFind(itemName(at, e.title));
            if (found != overrides.constEnd()) e.shortcut = *found;
        });
    }
}

namespace {
// Not owned here: the source has to stay alive while it is installed, or be replaced by null
// first.
OverrideSource* overrideSource = nullptr;
} // namespace

void setOverrideSource(OverrideSource* source) {
    overrideSource = source;
}

// Asks the source for its overrides on each call, so a changed shortcut shows in the next build
// and not in lists already handed out. The overrides must come last, as applyProfile() would
// otherwise replace or clear a key the user chose.
QList<MenuEntry> build() {
    QList<MenuEntry> menus = catalogue();
    applyProfile(menus, KeyboardProfiles::current());
    if (overrideSource) applyOverrides(menus, overrideSource->overrides());
    return menus;
}

} // namespace kestrove::MainMenu
