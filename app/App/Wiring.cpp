#include "App/Wiring.h"
#include "App/DiskImages.h"
#include "App/HandoffDevices.h"
#include "Design/OpenWith.h"

#include "FileOps/Organize/OrganizePlan.h"
#include "FileOps/Rules/PlainCommands.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Operations/SettingsFailures.h"
#include "Organize/OrganizeCenter.h"
#include "Tools/Organize/OrganizePage.h"
#include "Tools/Organize/OrganizeRemote.h"

#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "App/LiveMenus.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/FolderStylePicker.h"
#include "Design/HeaderCrumbs.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/ThemePreset.h"
#include "Design/ThemeSettingsPage.h"
#include "Menus/ContextMenu.h"
#include "Menus/MenuActions.h"
#include "Operations/UserScripts.h"
#include "Support/Desk.h"
#include "Support/Preferences.h"
#include "Support/RecentFilesList.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/ProblemsWindow.h"
#include <QMenu>
#include "FileCore/Library/DownloadSources.h"
#include "FileCore/VolumeEject.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Rules/MoveAcross.h"
#include "FileOps/Vault/Vault.h"
#include "Pdf/PdfPasswords.h"
#include "Places/DriveReport.h"
#include "Places/Eject.h"
#include "Sidebar/SidebarServices.h"
#include "Support/PdfInfo.h"
#include "Windows/Shelf.h"
#include "Windows/UndoHistoryWindow.h"
#include "platform/FileUrl.h"
#include <QApplication>
#include "platform/NotificationCenter.h"
#include <QThreadPool>
#include "Browser/PaneMarks/Bookmarks.h"
#include "FileCore/Library/ContentSearch.h"
#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Rename/RenamePlan.h"
#include "Support/PdfPages.h"
#include "Support/PdfText.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QWidget>
#include "App/CommandPalette.h"
#include "App/ShortcutEditor.h"
#include "App/ShortcutOverrides.h"
#include "Design/PagePresenter.h"
#include "FileCore/Search/SearchQuery.h"
#include "Library/LibraryView.h"
#include "Start/StartPage.h"
#include "Support/Format.h"

#include "App/BackupsCommand.h"
#include "App/OpenSavePanel.h"
#include "App/Router.h"
#include "App/ShortcutsMenu.h"
#include "App/SupportCommands.h"
#include "App/TrayExtra.h"
#include "App/Workspaces.h"
#include "Browser/Window/TabHost.h"

#include "Browser/ViewSupport/DragRules.h"
#include "Design/ColorViews.h"
#include "Design/Stage.h"
#include "Modules/ModulePane.h"
#include "Preview/ReadmeCard.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteDragData.h"
#include "Remote/RemoteEditing.h"
#include "Remote/RemoteServices.h"
#include "Remote/RemoteSidebar.h"
#include "Remote/ServerConnect.h"
#include "Remote/ServerForm.h"
#include "Remote/ServerPane.h"
#include "Tools/EditInfo/EditInfoPage.h"
#include "Tools/Organize/MovePages.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "Tools/Small/ToolActions.h"
#include "platform/NetworkServices.h"
#include <QPointer>

#include "Browser/Window/NavigationGestures.h"
#include "Design/HeaderLayout.h"

namespace kestrove::Wiring {

void installPdfTools(); // App/PdfWiring.cpp
void installPlaces();        // App/PlacesWiring.cpp
void installFinders();       // App/FindersWiring.cpp
void installTabsAndScenes(); // App/TabsAndScenesWiring.cpp
void installPanePages();     // App/PanePagesWiring.cpp
void installSearch();        // App/SearchWiring.cpp

namespace {

// What the panes ask of the shell (installed into the application's pane services).
class ShellQuickLook final : public QuickLookPresenter {
public:
    void quickLook(FolderViewController* pane) override {
        QuickLookController::shared().quickLook(pane->session().url(), pane->selectedURLs(),
                                                pane->selectedItems(), pane->window());
    }
};

class ShellContextMenus final : public PaneMenuMaker {
public:
    QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) override {
        return ContextMenu::build(items, pane);
    }
};

class ShellRecentFolders final : public RecentFolderNotes {
public:
    void noteFolder(const QUrl& folder) override { RecentFolders::shared().note(folder); }
};

class ShellOrganizer final : public OrganizerPage {
public:
    void showOrganizer(FolderViewController*, const QUrl& folder) override { OrganizeWindow::show(folder); }
};

// Brings the window of a pane that shows the page forward; false when none does.
bool raiseShown(const QString& identifier) {
    QWidget* window = ToolWindow::window(identifier);
    if (!window) return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

// Workspaces (the Window menu's submenu, their keys and the sidebar's
// section), the tray icon and the support commands.
void installWorkspacesTrayAndSupport() {
    Workspaces::install();
    AppCommands::Handlers& commands = AppCommands::shared().services();
    commands.others.append(&WorkspaceCommands::shared());

    TrayExtra::MenuServices& tray = TrayExtra::services();
    struct Palette final : TrayExtra::Command {
        void run() override {
            // The window the palette sits over comes to the front first.
            BrowserWindowController* window = BrowserWindowController::active();
            if (!window && !BrowserWindowController::all().isEmpty()) window = BrowserWindowController::all().first();
            if (window && window->window()) {
                window->window()->raise();
                window->window()->activateWindow();
            }
            if (const auto& show = AppCommands::shared().services().showCommandPalette) show();
        }
        bool available() override { return bool(AppCommands::shared().services().showCommandPalette); }
    };
    static Palette palette;
    tray.commandPalette = &palette;
    struct Shelf final : TrayExtra::Command {
        void run() override { ShelfController::shared().toggle(); }
    };
    static Shelf shelf;
    tray.shelf = &shelf;
    struct Reveal final : TrayExtra::LocationCommand {
        void run(const QUrl& folder) override { Router::reveal(folder); }
    };
    static Reveal reveal;
    tray.reveal = &reveal;
    struct OpenFile final : TrayExtra::LocationCommand {
        void run(const QUrl& file) override { openOnDesktop(file); }
    };
    static OpenFile openFile;
    tray.openFile = &openFile;
    struct Quit final : TrayExtra::Command {
        void run() override { CommandRouter::shared().perform(QStringLiteral("quit:")); }
    };
    static Quit quit;
    tray.quit = &quit;
    TrayExtra::apply();
    struct ApplyTrayItem final : SettingsPage::Command {
        void run() override { TrayExtra::apply(); }
    };
    static ApplyTrayItem applyTrayItem;
    SettingsPage::services().applyTrayItem = &applyTrayItem;

    struct Collection final : Support::LogCollection {
        void reveal(const QUrl& archive) override { Router::reveal(archive); }
    };
    static Collection collection;
    commands.collectLogs = [] { Support::collectLogs(collection); };
    if (!Support::supportAddress().isEmpty()) commands.reportProblem = [] { Support::reportProblem(); };
    commands.showBackups = [] {
        // A server pane's backups are those of its most recent local folder.
        FolderViewController* pane = BrowserWindowController::activeFolder();
        Backups::showStatus(Backups::context(),
                            pane ? std::optional<QUrl>(pane->session().localURL()) : std::nullopt);
    };
}

// The read-me card of a pane follows its folder: local folders only, never
// while a search shows, and only while "ShowReadme" is on.
void followReadme(FolderViewController* pane) {
    if (!pane || !pane->card()) return;
    const FolderSession& session = pane->session();
    const QUrl folder = session.url();
    const bool wanted = folder.isLocalFile() && !session.isRemote() && !session.search() &&
                        Preferences::boolForKey(ReadmeCard::showKey, true);
    if (ReadmeCard* card = ReadmeCard::in(pane->card()->body(), false)) {
        card->follow(wanted ? std::optional<QUrl>(folder) : std::nullopt);
        return;
    }
    if (!wanted) return;
    // The card is made once a folder with a read-me shows.
    WorkPools::run(
        WorkPools::forUrl(folder), pane, [folder] { return ReadmeCard::readme(folder).has_value(); },
        [pane, folder](bool hasReadme) {
            if (!hasReadme || pane->session().url() != folder) return;
            if (ReadmeCard::in(pane->card()->body(), false)) return;
            if (ReadmeCard* card = ReadmeCard::in(pane->card()->body(), true)) card->follow(folder);
        });
}

void installPreviews() {
    // A new folder, or the same one read again (a read-me added or removed).
    for (const QString& name : {FolderViewController::paneDidNavigate, FolderViewController::paneDidRefresh})
        NotificationCenter::shared().addObserver(name, [](const Notification& n) {
            // The sender by address: only a pane that is still there is touched.
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* pane = qobject_cast<FolderViewController*>(widget); pane && pane == n.object) {
                    followReadme(pane);
                    return;
                }
        });
    NotificationCenter::shared().addObserver(Preferences::preferencesChanged, [](const Notification&) {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* pane = qobject_cast<FolderViewController*>(widget)) followReadme(pane);
    });
}

} // namespace

// Search chips show byte counts in the file style and their words from the string table.
static void installSearchSummary() {
    SearchQuery::summaryFormat.byteCount = [](int64_t bytes) { return Format::byteCount(bytes); };
    SearchQuery::summaryFormat.text = [](const char* english) { return L(english); };
}

static void installPalette();

static void installStartPage();

static void installRenameDates();

static void installModules();
static void installServerPanes();
static void installServerForm();
static void installOrganize();
static void installOrganisePage();
static void installMovePages();
static void installToolPages();
static void installRemoteServices();
void installRulesWindow();
void installHousekeeping();
void installMediaTools();
void installInfoTools(); // App/InfoWiring.cpp
void installShare();      // Share/ShareCommands.cpp
void installTour();       // Tour/Tour.cpp (with its screenshot scene)

void installDocumentReaders() {
    // The Library's look inside documents, and a search's, read them as the on-device jobs do.
    ContentSearch::setDocumentReader([](const QByteArray& path, qsizetype limit) -> std::optional<QString> {
        PdfText::install();
        return DocumentText::read(FileUrl::fromPath(path), limit);
    });
}

void install() {
    // Once per run, whoever asks first.
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Edit Info opens protected PDFs with the passwords typed in this run.
    struct TypedPasswords final : PdfInfo::PasswordLookup {
        std::optional<QByteArray> password(const QUrl& url) override {
            if (const std::optional<QString> typed = PdfPasswords::shared().password(url))
                return typed->toUtf8();
            return std::nullopt;
        }
    };
    static TypedPasswords typedPasswords;
    PdfInfo::setPasswordLookup(&typedPasswords);
    // Settings are written on their own thread; one that can't be saved is told.
    SettingsFailures::install();
    // Files and links the desk opens get the compositor's activation token.
    Desk::setOpener(&OpenWith::deskOpener());
    installDocumentReaders();
    LiveMenus::install();
    // Every pane answers its commands through the groups above it.
    PaneCommands::install();
    installPanePages();
    installTabsAndScenes();
    // The mouse's back and forward buttons move the pane under the pointer.
    NavigationGestures::install();
    // "Customise Header…" lays its page over the pane it was asked in.
    struct ToolPages final : HeaderLayout::PageHost {
        void show(const QString& toolId, const QString& title, QWidget* pane, QWidget* page) override {
            QPointer<QWidget> content(page);
            ToolWindow::show(toolId, title, {}, qobject_cast<FolderViewController*>(pane),
                             [content] { return content.data(); });
            if (content && !content->parent()) delete content.data();
        }
    };
    static ToolPages toolPages;
    HeaderLayout::setPageHost(&toolPages);
    // One handler of newly mounted drives for the whole application.
    Catalogue::install();
    ShelfController::shared().setArchiver([](const QList<QUrl>& items, const std::function<bool()>& stopped) {
        return Archives::compress(items, stopped);
    });
    // Volumes can be ejected where UDisks2 answers; asked once, off the main
    // thread, and the sidebars show their eject buttons from then on.
    WorkPools::system()->start([] {
        if (!VolumeEject::available()) return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                struct Ejector final : VolumeCommand {
                    void run(const QUrl& volume, const QString& title) override {
                        Eject::eject(FileUrl::path(volume), title, QApplication::activeWindow());
                    }
                };
                static Ejector ejector;
                SidebarServices::application().eject = &ejector;
                NotificationCenter::shared().post(QStringLiteral("KestroveVolumesChanged"));
            },
            Qt::QueuedConnection);
    });
    struct HealthReport final : VolumeCommand {
        void run(const QUrl& volume, const QString&) override {
            DriveHealth::show(volume, FileUrl::lastComponent(volume), QApplication::activeWindow());
        }
    };
    static HealthReport healthReport;
    SidebarServices::application().driveHealth = &healthReport;
    struct SettingsHost final : SettingsPage::Host {
        bool showToolPage(FolderViewController* pane, const std::function<QWidget*()>& makePage) override {
            const QString id = QString::fromLatin1(SettingsPage::toolIdentifier);
            if (raiseShown(id)) return true;
            ToolWindow::show(id, L("Settings"), {}, pane, makePage);
            return false;
        }
        QWidget* makeThemeSettings() override { return new ThemeSettings; }
        QByteArray scriptsFolder() override { return FileUrl::path(UserScripts::folder()); }
    };
    static SettingsHost settingsHost;
    SettingsPage::services().host = &settingsHost;

    AppCommands::Handlers& commands = AppCommands::shared().services();
    commands.showSettings = [] { SettingsPage::show(); };
    commands.showProblems = [] { ProblemsWindow::shared().showWindow(); };
    commands.showUndoHistory = [] { UndoHistoryWindow::shared().showWindow(); };
    commands.toggleShelf = [] { ShelfController::shared().toggle(); };
    commands.addToShelf = [](const QList<QUrl>& urls) { ShelfController::shared().add(urls); };
    commands.focusSearch = [](BrowserWindowController* window) {
        FolderViewController* pane = window ? window->folder() : nullptr;
        if (!pane || !pane->header()) return;
        pane->header()->setScope(SearchScope::mac);
        pane->header()->filter()->setFocus();
    };
    commands.others = {&FileStackMenu::shared()};
    FileStackCenter::shared().start();

    static ShellQuickLook quickLook;
    PaneServices::application().quickLook = &quickLook;
    static ShellRecentFolders recentFolders;
    PaneServices::application().recentFolders = &recentFolders;

    commands.chooseTheme = [](const QString& id) {
        const std::optional<ThemePreset> preset = ThemePreset::withID(id);
        if (preset) ThemePreset::apply(*preset);
        return preset.has_value();
    };

    static ShellContextMenus contextMenus;
    PaneServices::application().menus = &contextMenus;
    struct ZipArchives final : ArchiveAction::Engine {
        OperationRecordPtr compress(const QList<QUrl>& items) override { return Archives::compress(items); }
        OperationRecordPtr expand(const QUrl& archive) override { return Archives::expand(archive); }
    };
    static ZipArchives archives;
    ArchiveAction::setEngine(&archives);
    // At launch, the scratch names of writers a crash cut short go (a half-made
    // vault still open is locked first), off the main thread, and the moves of
    // folder rules cut short leave each file under one of its names.
    // The hidden names downloads from servers make beside the user's files
    // are noted in the scratch journal too.
    ScratchJournal::noteLowerLevelNames();
    WorkPools::forPath(SupportPaths::dataHome())->start([] {
        Vault::lockUnfinished();
        ScratchJournal::recover();
        MoveAcross::recover();
    });
    ContextMenuParts& menu = PaneServices::application().contextMenu;
    struct Archive final : LocationFact {
        bool holds(const QUrl& url) override { return Archives::isArchive(url); }
    };
    static Archive archive;
    menu.isArchive = &archive;
    struct PinRow final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>& items, FolderViewController* pane, QMenu* into) override {
            if (items.isEmpty() || !pane || pane->session().isRemote() || pane->session().search()) return nullptr;
            bool allPinned = true;
            for (const FileItem& item : items)
                if (!FileViewSupport::isPinned(item)) allPinned = false;
            QAction* action = into->addAction(allPinned ? L("Unpin") : L("Pin to Top"));
            QObject::connect(action, &QAction::triggered, into, [] { CommandRouter::shared().perform(QStringLiteral("pinToTop:")); });
            return action;
        }
    };
    static PinRow pinRow;
    menu.pinItem = &pinRow;
    struct SizeAlert final : LocationFact {
        bool holds(const QUrl& folder) override { return SizeAlerts::alert(folder).has_value(); }
    };
    static SizeAlert sizeAlert;
    menu.hasSizeAlert = &sizeAlert;
    struct FolderStyleRows final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>& items, FolderViewController* pane, QMenu* into) override {
            if (!items.isEmpty()) FolderStyleAction::addItems(into, items.first().url(), pane);
            return nullptr;
        }
    };
    static FolderStyleRows folderStyle;
    menu.folderStyle = &folderStyle;
    installSearchSummary();
    installSearch();
    installPalette();
    installWorkspacesTrayAndSupport();
    installPreviews();
    installStartPage();
    installRenameDates();
    installModules();
    installServerPanes();
    installServerForm();
    installOrganize();
    installOrganisePage();
    installMovePages();
    installToolPages();
    installRemoteServices();
    installRulesWindow();
    installHousekeeping();
    installPdfTools();
    installMediaTools();
    installInfoTools();
    installShare();
    installTour();
    DownloadSources::install();
    installPlaces();
    HandoffDevices::install();
    RecentFilesList::install();
    ShortcutsMenu::install();
    installFinders();
    DiskImages::noteOpenings();
    DiskImages::removeLeftovers();
    struct PaneDiskImages final : DiskImageOpener {
        bool isImage(const QUrl& url) override { return DiskImages::isImage(url); }
        void open(const QUrl& image, FolderViewController* pane) override {
            DiskImages::openInPane(image, pane);
        }
    };
    static PaneDiskImages paneDiskImages;
    PaneServices::application().diskImages = &paneDiskImages;
}

// The command palette, the shortcut editor and the user's shortcut overrides.
static void installPalette() {
    ShortcutOverrides::install();
    AppCommands::Handlers& commands = AppCommands::shared().services();
    commands.showCommandPalette = [] {
        CommandPalette& palette = CommandPalette::shared();
        QWidget* from = QApplication::activeWindow();
        if (from && from == palette.panel()) from = palette.targetWindow();
        palette.show(from);
    };
    commands.showShortcuts = [] { ShortcutsWindow::shared().showWindow(); };
}

// The start page and the Library over a pane, the commands that show
// them, and the file dialog of the start page's tools.
static void installStartPage() {
    struct Start final : PaneOverlayPage {
        void showOver(FolderViewController* pane) override { StartPage::show(pane); }
    };
    struct Covered final : PaneCoverings {
        bool showsPage(FolderViewController* pane) override {
            return pane && pane->pages() && pane->pages()->overlay()->isShowing();
        }
    };
    struct Library final : PaneOverlayPage {
        void showOver(FolderViewController* pane) override { LibraryPage::show(pane); }
    };
    static Start start;
    static Covered covered;
    static Library library;
    PaneServices& windows = PaneServices::application();
    windows.startPage = &start;
    windows.coverings = &covered;
    AppCommands::shared().services().showStart = [](BrowserWindowController* window) {
        if (window) window->showStart();
    };
    windows.library = &library;
    AppCommands::shared().services().showLibrary = [](BrowserWindowController* window) {
        if (window) window->showLibrary();
    };
    struct Chooser final : StartTools::FileChooser {
        QList<QUrl> chooseFiles(const QString& message, const QString& button, bool, const QUrl& start,
                                QWidget* window) override {
            Desk::FileQuestion question;
            question.parent = window;
            question.title = message;
            // The toolkit's dialog picks files or folders, not both: files.
            question.pick = Desk::FileQuestion::Pick::files;
            question.acceptLabel = button;
            if (start.isLocalFile()) question.startFolder = FileUrl::path(start);
            return Desk::shared().choose(question);
        }
    };
    static Chooser chooser;
    StartTools::setFileChooser(&chooser);
}

// Batch rename can write a PDF's own creation date: the document is read (a
// regular file, up to the PDF read limit) and opened with the PDF library.
static void installRenameDates() {
    RenamePlan::setPdfCreationReader([](const QUrl& url) -> std::optional<Date> {
        const auto data = DocumentText::readPrefix(FileUrl::path(url), DocumentText::pdfReadLimit);
        if (!data) return std::nullopt;
        PdfPages::Reader* reader = PdfPages::reader();
        if (!reader) return std::nullopt;
        PdfPages::Status status;
        const std::unique_ptr<PdfPages::Document> pdf = reader->openData(*data, {}, &status);
        if (!pdf) return std::nullopt;
        const QDateTime created = pdf->creationDate();
        if (!created.isValid()) return std::nullopt;
        return Date::fromDateTime(created);
    });
}


// Module panes (terminal, preview, shelf, notes) beside the folder panes,
// and the Edit Info page of the panes' pictures and PDFs.
static void installModules() {
    ModulePane::install();
    EditInfoPage::install();
}

// Panes that show server folders (their commands, menus, status and drags)
// and the saved servers in the sidebar.
static void installServerPanes() {
    struct Editing final : ServerPane::EditSessions {
        bool isEditing(const QUrl& url) override { return RemoteEditing::shared().isEditing(url); }
        void edit(const FileItem& item) override { RemoteEditing::shared().edit(item); }
        void stop(const QUrl& url) override { RemoteEditing::shared().stop(url); }
        QUrl adopt(const QUrl& remoteURL, const QUrl& copy, const std::optional<RemoteItem>& baseline,
                   const std::optional<Date>& seen) override {
            return RemoteEditing::shared().adopt(remoteURL, copy, baseline, seen);
        }
    };
    struct Connections final : ServerPane::Services {
        std::optional<RemoteServer> server(const QUuid& id) override { return RemoteConnections::shared().server(id); }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id) override {
            return RemoteConnections::shared().fileSystem(id);
        }
        void reload(const QUrl& folder) override { RemotePanes::reload(folder); }
        ServerPane::EditSessions* editSessions() override { return &editing; }
        Editing editing;
    };
    static Connections connections;
    ServerPane::setServices(&connections);
    ServerPane::install();
    DragRules::setRemoteRules(&serverDragRules());
    // The crumbs of a server folder: the folders above it up to the server's
    // root, which shows the server's name.
    struct ServerCrumbs final : HeaderCrumbs::Remote {
        std::optional<QString> path(const QUrl& url) override {
            const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
            if (!location) return std::nullopt;
            return location->path();
        }
        QUrl parent(const QUrl& url) override {
            const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
            return location ? location->parent().url(true) : QUrl();
        }
        QString title(const QUrl& url) override {
            return RemoteConnections::shared().crumbTitle(url).value_or(url.fileName(QUrl::FullyDecoded));
        }
    };
    static ServerCrumbs serverCrumbs;
    HeaderCrumbs::setRemote(&serverCrumbs);
    RemoteSidebar::install();
}

// The server form: the sidebar's "Add Server…" row and the application's
// "addRemoteServer:" command. The sidebar's own server code may have set its
// row already; that one stays.
static void installServerForm() {
    AppCommands::shared().services().others.append(&AddServerCommand::shared());
}

// The pane's "Organize This Folder…" opens the organise page.
static void installOrganize() {
    static ShellOrganizer organizer;
    PaneServices::application().organizer = &organizer;
    // "organize … by kind" in plain commands files by the organise kinds.
    PlainCommand::kindFolder = [](const QString& name) {
        return OrganizeNames::english().kind(OrganizeKinds::of(name));
    };
    AppCommands::shared().services().organizeDownloads = [] {
        if (const QUrl downloads = TrayExtra::downloadsFolder(); downloads.isValid()) OrganizeWindow::show(downloads);
    };
}

// The organise page over the organise centre, and its server branch.
static void installOrganisePage() {
    OrganizePage::install();
    OrganizeRemote::install();
    struct ShellConnections final : OrganizeRemote::Connections {
        std::pair<std::shared_ptr<RemoteFileSystem>, RemoteLocation>
        fileSystemFor(const QUrl& folder) override {
            return RemoteConnections::shared().fileSystemFor(folder);
        }
        void reload(const QUrl& folder) override { RemotePanes::reload(folder); }
        std::optional<QString> crumbTitle(const QUrl& folder) override {
            return RemoteConnections::shared().crumbTitle(folder);
        }
    };
    static ShellConnections connections;
    OrganizeRemote::setConnections(&connections);
}

// The Rename page for several items, and the Move by Rule page with its
// saved commands.
static void installMovePages() {
    MovePagesCommands::install();
}

// The tool commands of the Tools menu and the panes.
static void installToolPages() {
    AppCommands::shared().services().others.append(&ToolActions::shared());
}

// Server connections, transfers with servers, preview copies and edits of
// server files: the listing of server panes, the operation centre's road for
// transfers with a server, launch pruning and the end of edits at quit.
static void installRemoteServices() {
    RemoteServices::install();
    // Go › "Connect to Server…" and the sidebar's network hosts mount
    // through the desktop's network file systems.
    AppCommands::shared().services().connectToServer = [] { ServerConnect::ask(QApplication::activeWindow()); };
    // The sidebar's network section: browsing starts with the first sidebar.
    struct Hosts final : NetworkHostRows {
        QHash<QString, QString> hosts() override {
            NetworkServices::shared().start();
            return NetworkServices::shared().hosts();
        }
        void connect(const QString& address) override { ServerConnect::connect(address); }
    };
    static Hosts hosts;
    SidebarServices::application().network = &hosts;
}

} // namespace kestrove::Wiring
