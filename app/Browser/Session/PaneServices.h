#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QImage;
class QMenu;
class QWidget;

namespace kestrove {

class BrowserWindowController;
class FileView;
class FolderViewController;
class ModulePaneController;
class PaneLayout;
class ProjectInfo;
class SearchDriver;
class TerminalHost;
enum class ModuleKind : uint8_t;
enum class ViewMode : uint8_t;
namespace OpenWithAction {
class Apps;
}

// What a pane asks of parts above it (the shell, pages, the server
// subsystem). Each concern is a small interface; the part that provides it
// installs one object into its place in `PaneServices`. An empty place means
// the pane does without: its default, or the command stays off.

// A file view of a mode other than the pane's own; none: the pane's own.
class PaneViewMaker {
public:
    virtual ~PaneViewMaker() = default;
    virtual std::unique_ptr<FileView> makeView(ViewMode mode) = 0;
};

// Hands a location to the desktop: a file to its default application, a
// "geo:" link to the map application, a link clicked in a terminal. Without
// it, the desktop's opener is started off the main thread.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// Hands a local file to its default application: through the application's
// opener when one is installed, else through xdg-open on a worker.
void openOnDesktop(const QUrl& location);

// Opens the disk images a pane opens through the system's disk service
// (attached read-only, the volume shown in the pane's window); without it
// they go to the desktop like any file.
class DiskImageOpener {
public:
    virtual ~DiskImageOpener() = default;
    virtual bool isImage(const QUrl& url) = 0;
    virtual void open(const QUrl& image, FolderViewController* pane) = 0;
};

// Opens a folder as a new tab after the pane's window; without it folders
// are not opened in tabs.
class TabOpener {
public:
    virtual ~TabOpener() = default;
    virtual void openInTab(const QUrl& folder, FolderViewController* from) = 0;
};

// Runs a saved-search file in the pane; without it such files beep.
class SavedSearchOpener {
public:
    virtual ~SavedSearchOpener() = default;
    virtual void openSavedSearch(FolderViewController* pane, const QUrl& file) = 0;
};

// The preview panel for the pane's selection; without it Space is not taken.
class QuickLookPresenter {
public:
    virtual ~QuickLookPresenter() = default;
    virtual void quickLook(FolderViewController* pane) = 0;
};

// The warning shown when an item's disk is not connected; without it the
// operation centre's alert.
class PaneAlerts {
public:
    virtual ~PaneAlerts() = default;
    virtual void alert(const QString& title, const QString& text) = 0;
};

// The context menu of a local pane's items (none: of its background).
class PaneMenuMaker {
public:
    virtual ~PaneMenuMaker() = default;
    virtual QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) = 0;
};

// What only a server pane has: opening its items, its context menu, the
// server part of its status line and its own commands. Without it a server
// pane enters a single folder and its own commands are off.
class ServerPanes {
public:
    virtual ~ServerPanes() = default;
    virtual void open(FolderViewController* pane, const QList<FileItem>& items, bool newTab) = 0;
    virtual QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) = 0;
    virtual QStringList statusParts(const FolderViewController& pane) = 0;
    virtual void perform(FolderViewController* pane, const QString& command) = 0;
};

// The display name of the server of a location; none when it isn't known.
class ServerNames {
public:
    virtual ~ServerNames() = default;
    virtual std::optional<QString> serverName(const QUrl& location) = 0;
};

// The pages a pane lays over itself or opens: the organise page of a folder
// and the project page. Without one, its command is off.
class OrganizerPage {
public:
    virtual ~OrganizerPage() = default;
    virtual void showOrganizer(FolderViewController* pane, const QUrl& folder) = 0;
};

class ProjectPages {
public:
    virtual ~ProjectPages() = default;
    virtual void showProjectPage(FolderViewController* pane, const ProjectInfo& project) = 0;
};

// The module panes of a window; without it no module pane can be added.
class ModuleMaker {
public:
    virtual ~ModuleMaker() = default;
    virtual ModulePaneController* makeModule(ModuleKind kind, BrowserWindowController* window) = 0;
};

// Starts the terminal application (its full path) in a folder; called on a
// worker. Without it a detached process.
class TerminalLauncher {
public:
    virtual ~TerminalLauncher() = default;
    virtual void startTerminal(const QString& program, const QByteArray& folder) = 0;
};

// What a pane's folder session asks for: its search driver (none: searching
// is unavailable), the category of an item for the kind restriction (none:
// the kinds the header's chips count by) and a note of every local folder
// navigated to (the recent folders).
class SearchDriverMaker {
public:
    virtual ~SearchDriverMaker() = default;
    virtual std::unique_ptr<SearchDriver> makeSearchDriver() = 0;
};

class ItemCategories {
public:
    virtual ~ItemCategories() = default;
    virtual Theme::Category categoryOf(const FileItem& item) = 0;
};

class RecentFolderNotes {
public:
    virtual ~RecentFolderNotes() = default;
    virtual void noteFolder(const QUrl& folder) = 0;
};

// The strip of a sound or film an inspector shows (none until the media
// tools provide it).
class MediaStripMaker {
public:
    virtual ~MediaStripMaker() = default;
    virtual QWidget* mediaStrip(const QUrl& url, int width) = 0;
};

// The clocks of the views: seconds on a monotonic clock (type-ahead) and the
// date now. Without it, the system's.
class PaneClock {
public:
    virtual ~PaneClock() = default;
    virtual double monotonicSeconds() = 0;
    virtual Date now() = 0;
};

// The short sounds of the panes: "nothing to do", and the one after items
// went to the Trash. Without it the desktop's beep, and no sound after trashing.
class PaneSounds {
public:
    virtual ~PaneSounds() = default;
    virtual void beep() = 0;
    virtual void trashSound() = 0;
};

// The changes a server pane leaves to the server subsystem, and the menu
// state of the commands a server pane keeps. Without it those commands are
// off in a server pane and beep when sent.
class ServerFileCommands {
public:
    virtual ~ServerFileCommands() = default;
    virtual void newFolder(FolderViewController* pane) = 0;
    virtual bool rename(FolderViewController* pane, const FileItem& item, const QString& name) = 0;
    virtual void deleteSelection(FolderViewController* pane) = 0;
    virtual void duplicate(FolderViewController* pane) = 0;
    virtual bool validate(FolderViewController* pane, const QString& command, QAction* item) = 0;
};

// Lists a server location: the items (or an error text) come back on the
// main thread through `done`. Without it server folders can't be listed.
class ServerListing {
public:
    virtual ~ServerListing() = default;
    virtual void list(const QUrl& location, std::function<void(QList<FileItem> items, QString error)> done) = 0;
};

// A server item's local copy: where it goes (a name only: whether it is on
// disk is for work off the main thread to find), and a fetch that answers
// (main thread) with the copy or none. Without it server items have no local
// copy for the views to measure.
class ServerCopies {
public:
    virtual ~ServerCopies() = default;
    virtual std::optional<QUrl> copyURL(const FileItem& item) = 0;
    virtual void fetch(const FileItem& item, std::function<void(std::optional<QUrl>)> done) = 0;
};

// The pages the file commands open: the rename page for several items, the
// checksum window of a file, and the info editor (whether it takes the
// items, and opening it). Without one, its command is off.
class BatchRenamePage {
public:
    virtual ~BatchRenamePage() = default;
    virtual void batchRename(FolderViewController* pane, const QList<QUrl>& items) = 0;
};

class ChecksumWindows {
public:
    virtual ~ChecksumWindows() = default;
    virtual void showChecksums(const QUrl& file, FolderViewController* pane) = 0;
};

class EditInfoPages {
public:
    virtual ~EditInfoPages() = default;
    virtual bool applies(const QList<FileItem>& items) = 0;
    virtual void editInfo(FolderViewController* pane, const QList<QUrl>& items) = 0;
};

// The pages that describe items: the info panels of items (opened or brought
// forward), and where the pictures of a folder were taken, over its pane.
// Without one, its command is off.
class InfoPanels {
public:
    virtual ~InfoPanels() = default;
    virtual void showInfo(const QList<QUrl>& items) = 0;
};

class PhotoMapPage {
public:
    virtual ~PhotoMapPage() = default;
    virtual void showPhotoMap(FolderViewController* pane, const QUrl& folder, const QList<FileItem>& items) = 0;
};

// The phone page: the files offered to a phone, the folder that receives
// from it. Without it the phone commands are off.
class PhoneTransfers {
public:
    virtual ~PhoneTransfers() = default;
    virtual void openPhone(FolderViewController* pane, const QList<QUrl>& sending, const QUrl& into) = 0;
};

// Clean copies of the chosen items, without their hidden details, handed on
// for sharing. Without it "Share Without Hidden Details" is off.
class SafeSharing {
public:
    virtual ~SafeSharing() = default;
    virtual void shareSafely(FolderViewController* pane, const QList<QUrl>& items) = 0;
};

// A page a window lays over one of its panes (the start page, the Library);
// without it the window's command for the page is off.
class PaneOverlayPage {
public:
    virtual ~PaneOverlayPage() = default;
    virtual void showOver(FolderViewController* pane) = 0;
};

// Whether a page (tool page, start page or Library) covers a pane; without it
// none does. A linked pane under a page doesn't follow the other.
class PaneCoverings {
public:
    virtual ~PaneCoverings() = default;
    virtual bool showsPage(FolderViewController* pane) = 0;
};

// Starts a saved search with a raw query over the whole computer in a pane,
// under a title (the sidebar's tag rows); without it they do nothing.
class QuerySearches {
public:
    virtual ~QuerySearches() = default;
    virtual void startSearch(FolderViewController* pane, const QString& rawQuery, const QString& title) = 0;
};

// The saved scenes of the windows: their layouts in stored order, saving one
// (replacing one of the same name), the picker, and opening a layout once its
// folders were looked for off the main thread. Without it scenes are off and
// a layout is applied as it is.
class SceneStore {
public:
    virtual ~SceneStore() = default;
    virtual QList<PaneLayout> layouts() = 0;
    virtual void save(const QString& name, const PaneLayout& layout, const QImage& thumbnail) = 0;
    virtual void showPicker(BrowserWindowController* window) = 0;
    virtual void apply(BrowserWindowController* window, const PaneLayout& layout) = 0;
};

// The rows of a local pane's context menu that other parts provide; a
// missing one leaves its row out.
class ContextMenuRow {
public:
    virtual ~ContextMenuRow() = default;
    // Adds the row for the items to `menu`; none when it has nothing to offer.
    virtual QAction* addRow(const QList<FileItem>& items, FolderViewController* pane, QMenu* menu) = 0;
};

// The facts about a location the context menu asks (an empty place: false).
class LocationFact {
public:
    virtual ~LocationFact() = default;
    virtual bool holds(const QUrl& location) = 0;
};

class ContextMenuParts {
public:
    ContextMenuRow* pinItem = nullptr;      // "Pin to Top" / "Unpin"
    ContextMenuRow* quickActions = nullptr; // the Quick Actions submenu
    ContextMenuRow* deleteAfter = nullptr;  // the Delete After submenu
    // The project submenu of a folder's background (the pane's detected
    // project; the rows are given no items).
    ContextMenuRow* projectActions = nullptr;
    // The folder colour and symbol items of the one folder given.
    ContextMenuRow* folderStyle = nullptr;
    // The Shortcuts submenu after Scripts: the user's own scripts and the
    // automation actions for the items.
    ContextMenuRow* shortcuts = nullptr;
    LocationFact* isArchive = nullptr;              // can be expanded or browsed
    LocationFact* hasSizeAlert = nullptr;           // a folder with a size alert
};

// The services of the panes of the application. The shell fills the
// application's at launch; a pane, its folder session and its window hold the
// object they were made with.
class PaneServices {
public:
    PaneViewMaker* views = nullptr;
    DesktopOpener* desktop = nullptr;
    DiskImageOpener* diskImages = nullptr;
    TabOpener* tabs = nullptr;
    SavedSearchOpener* savedSearches = nullptr;
    QuickLookPresenter* quickLook = nullptr;
    PaneAlerts* alerts = nullptr;
    PaneMenuMaker* menus = nullptr;
    ServerPanes* servers = nullptr;
    ServerNames* serverNames = nullptr;
    OrganizerPage* organizer = nullptr;
    ProjectPages* projects = nullptr;
    ModuleMaker* modules = nullptr;
    TerminalLauncher* terminalApp = nullptr;
    TerminalHost* terminal = nullptr;
    SearchDriverMaker* search = nullptr;
    ItemCategories* categories = nullptr;
    RecentFolderNotes* recentFolders = nullptr;
    MediaStripMaker* mediaStrips = nullptr;
    PaneClock* clock = nullptr;
    PaneSounds* sounds = nullptr;
    ServerFileCommands* serverFiles = nullptr;
    ServerListing* serverListing = nullptr;
    ServerCopies* serverCopies = nullptr;
    BatchRenamePage* batchRename = nullptr;
    ChecksumWindows* checksums = nullptr;
    EditInfoPages* editInfo = nullptr;
    InfoPanels* info = nullptr;
    PhotoMapPage* photoMap = nullptr;
    PhoneTransfers* phone = nullptr;
    SafeSharing* safeSharing = nullptr;
    // How a context menu's "Open With" opens items (none: the desktop's).
    OpenWithAction::Apps* openWith = nullptr;
    PaneOverlayPage* startPage = nullptr;
    PaneOverlayPage* library = nullptr;
    PaneCoverings* coverings = nullptr;
    QuerySearches* querySearches = nullptr;
    SceneStore* scenes = nullptr;
    ContextMenuParts contextMenu;

    // The application's: what panes are made with unless given another.
    static PaneServices& application();

    // The clocks, falling back to the system's.
    double monotonicSeconds() const;
    Date now() const;
    // The "nothing to do" sound, falling back to the desktop's beep.
    void beep() const;
};

} // namespace kestrove
