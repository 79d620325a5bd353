/*
 * Holds a fixed catalogue of tools, works out which of them can run now, and runs them. A tool
 * reaches its work in one of two ways: by the title of a menu command, looked up in the live menus
 * and sent through the command router, or by a pick action, which asks the installed file chooser
 * for files and hands them on. Both ways aim at the pane found by `targetPane()`, looked up afresh
 * when needed rather than kept. The catalogue and the chooser pointer are the only state held
 * here, so a chooser has to be installed before pick tools become available.
 */
#include "Start/StartTools.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/ProjectInfo.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "Windows/FileStackUI.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QMenu>
#include <QSet>

namespace kestrove::StartTools {

namespace {

// Makes a tool that runs a menu command. `menu` has to match the command's title to the letter, a
// trailing “…” included, because `findIn` compares whole strings. The pick action stays empty,
// which is what sends `run` down the menu path.
Tool menuTool(const char* title, const char* detail, const char* symbol, uint32_t tint, const char* menu,
              bool leaveStart = false) {
    // The fields are filled by position, so reordering the members of `Tool` means changing both
    // makers. The literals hold “ ” and …, which only survive when decoded as UTF-8.
    return Tool{QString::fromUtf8(title),
                QString::fromUtf8(detail),
                QString::fromUtf8(symbol),
                tint,
                QString::fromUtf8(menu),
                leaveStart,
                std::nullopt};
}

// Makes a tool that starts by asking for files. With no menu title it never appears in
// `menuTitles()`, and `isBuilt` counts it as built without looking at the menus.
Tool pickTool(const char* title, const char* detail, const char* symbol, uint32_t tint, PickAction action) {
    return Tool{QString::fromUtf8(title),
                QString::fromUtf8(detail),
                QString::fromUtf8(symbol),
                tint,
                std::nullopt,
                false,
                action};
}

// Titles serve as keys: `tool()` returns the first match and the start page keeps its cards by
// title, so they must stay unique. “Project” is also compared by name in `isAvailable`,
// `projectFolder` and `detail`; renaming it here alone would drop its special handling. Details
// that contain the words “the folder under Start” get the folder's name put in by `detail`, so
// that phrase must be kept exactly.
QList<Group> makeGroups() {
    return {
        {QStringLiteral("Rename, convert and move"),
         {
             pickTool("Rename Files", "Patterns, numbers, dates or AI names, with a live preview",
                      "character.cursor.ibeam", 0x6366F1, PickAction::rename),
             pickTool("Quick Actions", "Convert or resize pictures, make a GIF, save a film's sound",
                      "bolt.fill", 0xF59E0B, PickAction::quickActions),
             menuTool("Move by Rule", "“pdfs → Invoices”, previewed, then saved to run again",
                      "arrow.triangle.branch", 0x0EA5E9, "Move by Rule…"),
             menuTool("Do Something", "Say what to do with files in plain words", "text.bubble", 0x8B5CF6,
                      "Do Something…"),
             pickTool("File Stack", "Gather files from many folders, paste them in one go",
                      "square.stack.3d.up.fill", 0x14B8A6, PickAction::stack),
             menuTool("Organize This Folder", "Sort the folder under Start into tidy folders",
                      "wand.and.stars", 0xA855F7, "Organize This Folder…"),
             menuTool("Folder Rules", "Things that happen by themselves when files arrive", "gearshape.2",
                      0x64748B, "Folder Rules…"),
             menuTool("Fix Photo Dates", "Set pictures' dates from when they were taken",
                      "calendar.badge.clock", 0xEC4899, "Fix Photo Dates Here…"),
         }},
        {QStringLiteral("Find"),
         {
             menuTool("Live Searches", "“invoices this year” in the sidebar, kept up to date",
                      "sparkle.magnifyingglass", 0x0EA5E9, "Live Searches…"),
             menuTool("Search by Meaning", "Describe a file; Kestrove finds it", "brain", 0x8B5CF6,
                      "Search by Meaning…"),
             menuTool("Recent Places", "Where you've been and what you touched, by day",
                      "clock.arrow.circlepath", 0xF97316, "Recent Places…"),
             menuTool("Receipts & Invoices", "Every receipt and invoice in one list",
                      "doc.text.magnifyingglass", 0x10B981, "Receipts & Invoices…"),
             menuTool("Sensitive Files", "Passports, IDs and keys lying around", "lock.shield", 0xEF4444,
                      "Sensitive Files…"),
             menuTool("Find Duplicates", "Copies of the same file in the folder under Start", "doc.on.doc",
                      0x6366F1, "Find Duplicates Here…"),
             menuTool("Look-alike Photos", "Near-identical shots, best one picked", "photo.stack", 0xEC4899,
                      "Find Look-alike Photos Here…"),
             menuTool("What Grew", "Folders that got bigger lately", "chart.line.uptrend.xyaxis", 0xF59E0B,
                      "What Grew…"),
             menuTool("Downloads Inbox", "New downloads one at a time: keep, file, rename", "tray.full",
                      0x14B8A6, "Downloads Inbox…"),
             menuTool("Delete After Dates", "Files set to go to the Trash on a date", "calendar.badge.minus",
                      0x64748B, "Files with a Delete After Date…"),
         }},
        {QStringLiteral("Folders and projects"),
         {
             menuTool("Compare Folders", "What's only here, only there or newer, then sync",
                      "arrow.left.arrow.right.square", 0x0EA5E9, "Compare & Sync Folders…"),
             menuTool("Project", "Git, scripts to run, the README, open in your editor", "hammer.fill",
                      0x10B981, "Project…"),
             menuTool("Folder Notes", "Notes about the folder under Start, shown with it", "note.text",
                      0xEAB308, "Folder Notes", true),
             menuTool("Activity", "Everything Kestrove changed, with Undo", "list.bullet.rectangle", 0x64748B,
                      "Activity"),
         }},
        {QStringLiteral("Share"),
         {
             menuTool("Get Link", "Upload to your own S3 or R2, copy a link that expires", "link", 0x6366F1,
                      "Get Link…"),
             menuTool("Send to Phone", "Scan a code, download on your phone", "iphone.and.arrow.forward",
                      0x0EA5E9, "Send to Phone…"),
             menuTool("Receive from Phone", "Send photos and files from your phone here",
                      "iphone.and.arrow.right.inward", 0x14B8A6, "Receive from Phone…"),
         }},
        {QStringLiteral("Windows and help"),
         {
             menuTool("Name This Tab", "A name and a colour that stay put", "tag.fill", 0xF97316,
                      "Name This Tab…"),
             menuTool("Show Me Around", "A short tour of Kestrove, shown for real", "sparkles", 0x8B5CF6,
                      "Show Me Around"),
             menuTool("Settings", "Views, keys, appearance and more", "gearshape", 0x64748B, "Settings…"),
         }},
    };
}

// Searches depth first and returns the first match in menu order. A submenu is searched but never
// returned itself, so a submenu that shares a command's title can't shadow the command.
std::optional<CommandEntry> findIn(const QList<CommandEntry>& entries, const QString& title,
                                           const QString& translated) {
    for (const CommandEntry& entry : entries) {
        // Either form of the title counts, so the lookup works whether the menus hold the
        // untranslated title or the one in the user's language.
        if (!entry.isSeparator() && !entry.isSubmenu() && (entry.title == title || entry.title == translated))
            return entry;
        if (entry.isSubmenu())
            if (auto found = findIn(entry.submenu, title, translated)) return found;
    }
    return std::nullopt;
}

void beep() {
    PaneServices::application().beep();
}

// Not owned: replacing it deletes nothing, so whoever installs a chooser must keep it alive until
// another, or null, is set. While it is null the pick tools report themselves unavailable and
// `pick` only beeps.
FileChooser* installedChooser = nullptr;

PagePresenter* pagesOf(FolderViewController* pane) {
    return pane ? pane->pages() : nullptr;
}

// False for a null pane, a pane without a presenter and a presenter without an overlay, so `run`
// can call it without checking the pane first.
bool showsPage(FolderViewController* pane) {
    PagePresenter* pages = pagesOf(pane);
    return pages && pages->overlay() && pages->overlay()->isShowing();
}

// Turns URLs into listed items by reading each parent folder once, however many files were chosen
// in it. The result follows the order in which folders first appear, then listing order: choosing
// /a/2, /b/1, /a/1 gives /a's two items as the listing orders them, then /b/1. Duplicate URLs
// collapse in the name set, and a file no longer in its folder's listing drops out.
QList<FileItem> chosenItems(const QList<QUrl>& urls) {
    // Grouped by folder; each folder listed once, its chosen items kept in listing order.
    QHash<QUrl, QSet<QString>> chosen;
    QList<QUrl> folders;
    for (const QUrl& url : urls) {
        const QUrl folder = FileUrl::parent(url);
        // The hash has no dependable order, so the list remembers when each folder was first seen.
        // This test must come before the insert below, which creates the key.
        if (!chosen.contains(folder)) folders.append(folder);
        chosen[folder].insert(FileUrl::lastComponent(url));
    }
    QList<FileItem> items;
    for (const QUrl& folder : folders) {
        QList<FileItem> listed;
        try {
            listed = DirectoryLister::list(folder);
        } catch (...) {
            // A folder that can't be listed adds nothing, and the items of the other folders still
            // come through.
            listed.clear();
        }
        const QSet<QString>& names = chosen.value(folder);
        for (FileItem& item : listed)
            if (names.contains(item.name)) items.append(std::move(item));
    }
    return items;
}

} // namespace

FileChooser* fileChooser() {
    return installedChooser;
}

void setFileChooser(FileChooser* chooser) {
    installedChooser = chooser;
}

// Built on the first call and kept for the life of the program, so the reference stays valid for
// callers to hold.
const QList<Group>& groups() {
    static const QList<Group> catalogue = makeGroups();
    return catalogue;
}

QStringList menuTitles() {
    QStringList titles;
    for (const Group& group : groups())
        for (const Tool& tool : group.tools)
            if (tool.menuTitle) titles.append(*tool.menuTitle);
    return titles;
}

std::optional<Tool> tool(const QString& title) {
    for (const Group& group : groups())
        for (const Tool& tool : group.tools)
            if (tool.title == title) return tool;
    return std::nullopt;
}

// A menu tool counts as not built only when its command is found and marked unavailable. A title
// that is in no menu returns true here, though `isAvailable` says false for it.
bool isBuilt(const Tool& tool) {
    if (!tool.menuTitle) return true;
    const std::optional<CommandEntry> item = menuItem(Commands::shared().menus(), *tool.menuTitle);
    return !item || !Commands::shared().isUnavailable(*item);
}

std::optional<CommandEntry> menuItem(const QList<CommandMenu>& menus,
                                             const QString& title) {
    const QString translated = L(title.toUtf8().constData());
    for (const CommandMenu& menu : menus)
        if (auto found = findIn(menu.entries, title, translated)) return found;
    return std::nullopt;
}

// Falls back to the first window when no folder is active. Null when there are no windows either,
// so callers have to check.
FolderViewController* targetPane() {
    if (FolderViewController* pane = BrowserWindowController::activeFolder()) return pane;
    const QList<BrowserWindowController*>& windows = BrowserWindowController::all();
    return windows.isEmpty() ? nullptr : windows.first()->folder();
}

// True only when the presenter reports that it hid an overlay; a null pane or a missing presenter
// gives false.
bool hidePage(FolderViewController* pane) {
    PagePresenter* pages = pagesOf(pane);
    return pages && pages->hideOverlay();
}

// Asks the responder that would receive the command from the current focus, so the answer changes
// with focus and with a page shown over the pane. No responder means disabled.
bool commandEnabled(const CommandEntry& item) {
    Commands& router = Commands::shared();
    CommandResponder* responder = router.target(item.id, QApplication::focusWidget());
    if (!responder) return false;
    // `validate` expects an action, so a throwaway one carries the command's id and data. Anything
    // the responder sets on it is lost when the function returns.
    QAction probe;
    probe.setObjectName(item.id);
    probe.setData(item.data);
    return responder->validate(item.id, &probe);
}

// Gives the folder to examine for a project, or nothing when there is no pane, the session is
// remote or the Project command is disabled. Dereferencing the menu title relies on the
// catalogue's “Project” entry being a menu tool.
std::optional<QUrl> projectFolder(const QList<CommandMenu>& menus) {
    FolderViewController* pane = targetPane();
    if (!pane || pane->session().isRemote()) return std::nullopt;
    const std::optional<Tool> project = tool(QStringLiteral("Project"));
    const std::optional<CommandEntry> item =
        project ? menuItem(menus, *project->menuTitle) : std::nullopt;
    if (!item || !commandEnabled(*item)) return std::nullopt;
    return pane->session().localURL();
}

// Needs only the URL, no pane, menu or focus, which keeps the look at the disk apart from the
// questions `projectFolder` asks of the interface.
bool inProject(const QUrl& folder) {
    return ProjectInfo::detect(folder, ScriptedRun::home(), 8).has_value();
}

bool isAvailable(const Tool& tool) {
    // The menus are fetched only for a tool that has a menu title. A caller checking many tools
    // can fetch them once and use the overload below.
    return isAvailable(tool, tool.menuTitle ? Commands::shared().menus() : QList<CommandMenu>());
}

bool isAvailable(const Tool& tool, const QList<CommandMenu>& menus) {
    // Tested first because Project is a menu tool too: the general branch further down would
    // accept it as soon as its command is enabled, even in a folder that isn't part of a project.
    if (tool.title == u"Project") {
        const std::optional<QUrl> folder = projectFolder(menus);
        return folder && inProject(*folder);
    }
    if (tool.pick) {
        switch (*tool.pick) {
        case PickAction::rename:
            // Both halves are needed: the chooser to get files, and the service that `handOn` or
            // `showQuickActions` passes them to. The stack needs only the chooser.
            return PaneServices::application().batchRename && installedChooser;
        case PickAction::quickActions:
            return PaneServices::application().contextMenu.quickActions && installedChooser;
        case PickAction::stack:
            return installedChooser;
        }
    }
    if (tool.menuTitle) {
        const std::optional<CommandEntry> item = menuItem(menus, *tool.menuTitle);
        return item && commandEnabled(*item);
    }
    return true;
}

void run(const Tool& tool) {
    if (tool.pick) {
        pick(*tool.pick);
        return;
    }
    if (!tool.menuTitle) return;
    // Looked up before any page is hidden, so a title missing from the menus beeps and leaves the
    // start page in place.
    const std::optional<CommandEntry> item = menuItem(Commands::shared().menus(), *tool.menuTitle);
    if (!item) {
        beep();
        return;
    }
    FolderViewController* pane = targetPane();
    // For a tool such as Folder Notes the page goes even if its command is already enabled. Other
    // tools leave the page up unless it stands in the way.
    if (tool.leaveStart) hidePage(pane);
    bool enabled = commandEnabled(*item);
    // A page over the pane can be what disables a command, so it is hidden and the question asked
    // once more. If the command is still disabled the tool beeps, and the page stays hidden.
    if (!enabled && showsPage(pane)) {
        hidePage(pane);
        enabled = commandEnabled(*item);
    }
    if (!enabled) {
        beep();
        return;
    }
    Commands::shared().perform(item->id, item->data);
}

PickTexts pickTexts(PickAction action) {
    switch (action) {
    case PickAction::rename:
        return {L("Choose the files to rename. Nothing changes until you press Rename."), L("Rename…")};
    case PickAction::quickActions:
        return {L("Choose pictures, films or PDFs."), L("Choose")};
    case PickAction::stack:
        return {L("Choose files to add to the Stack, then paste them anywhere."), L("Add to Stack")};
    }
    // Reached only by a value outside the enum; both texts are then empty.
    return {};
}

void pick(PickAction action) {
    if (!installedChooser) {
        beep();
        return;
    }
    FolderViewController* pane = targetPane();
    // Without a pane the chooser gets an empty start URL and no parent window, and can still be
    // used.
    const QUrl start = pane ? pane->session().localURL() : QUrl();
    const PickTexts texts = pickTexts(action);
    const QList<QUrl> urls =
        installedChooser->chooseFiles(texts.message, texts.button, action != PickAction::quickActions, start,
                                      pane ? pane->window() : nullptr);
    // Nothing chosen ends quietly, with no beep.
    if (urls.isEmpty()) return;
    handOn(action, urls);
}

void handOn(PickAction action, const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    switch (action) {
    case PickAction::rename: {
        BatchRenamePage* rename = PaneServices::application().batchRename;
        // Found again here instead of being passed in by `pick`, since the active pane may have
        // changed while the chooser was open.
        FolderViewController* pane = targetPane();
        if (!rename || !pane) {
            beep();
            return;
        }
        rename->batchRename(pane, urls);
        return;
    }
    case PickAction::quickActions:
        showQuickActions(urls);
        return;
    case PickAction::stack:
        FileStackCenter::shared().add(urls);
        return;
    }
}

void showQuickActions(const QList<QUrl>& urls) {
    ContextMenuRow* provider = PaneServices::application().contextMenu.quickActions;
    if (!provider) {
        beep();
        return;
    }
    // The chosen files' folders are listed on their volumes' pool; the menu
    // shows once they are known.
    WorkPools::run(
        WorkPools::forUrls(urls), QCoreApplication::instance(), [urls] { return chosenItems(urls); },
        [](const QList<FileItem>& items) {
            // This runs after the listing is done, so provider, pane and window are looked up
            // anew; pointers taken before the wait might no longer be valid.
            ContextMenuRow* provider = PaneServices::application().contextMenu.quickActions;
            FolderViewController* pane = targetPane();
            QWidget* window = QApplication::activeWindow();
            auto* holder = new QMenu(window);
            holder->setAttribute(Qt::WA_DeleteOnClose);
            // The provider adds its row to `holder`, which is never shown itself; only the row's
            // submenu pops up.
            QAction* actions = items.isEmpty() || !provider ? nullptr : provider->addRow(items, pane, holder);
            if (actions && actions->menu() && window) {
                // `popup` returns at once, so `holder` has to outlive this function and goes when
                // the submenu hides. `deleteLater` waits for the event loop, so nothing is
                // destroyed while the menu is still emitting its signal.
                QObject::connect(actions->menu(), &QMenu::aboutToHide, holder, &QObject::deleteLater);
                actions->menu()->popup(QCursor::pos());
                return;
            }
            // Nothing was shown, so `holder` can go immediately. The alert covers an empty
            // listing, a provider that is gone, a row without a menu and having no active window.
            delete holder;
            OperationCenter::shared().alert(L("No quick actions for these files"),
                                            L("Quick Actions work on pictures, films and PDFs."));
        });
}

// The hint for an unavailable Project wins over the folder name. An empty name leaves the
// catalogue text as it is.
QString detail(const Tool& tool, bool available, const QString& folderName) {
    if (!available && tool.title == u"Project")
        return L("Open a code folder first (one with git, package.json…)");
    if (folderName.isEmpty()) return tool.detail;
    // `replace` edits in place, so it works on a copy and the shared catalogue keeps its phrase.
    // With the folder Invoices, “Sort the folder under Start into tidy folders” becomes “Sort
    // “Invoices” into tidy folders”.
    QString text = tool.detail;
    return text.replace(QStringLiteral("the folder under Start"), u'“' + folderName + u'”');
}

} // namespace kestrove::StartTools
