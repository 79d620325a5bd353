#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace kestrove {

class BrowserWindowController;
class FileView;
class FolderViewController;
class ModulePaneController;
class ProjectInfo;
class SearchDriver;
class TerminalHost;
enum class ModuleKind : uint8_t;
enum class ViewMode : uint8_t;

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

// The services of the panes of the application. The shell fills the
// application's at launch; a pane, its folder session and its window hold the
// object they were made with.
class PaneServices {
public:
    PaneViewMaker* views = nullptr;
    DesktopOpener* desktop = nullptr;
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

    // The application's: what panes are made with unless given another.
    static PaneServices& application();

    // The clocks, falling back to the system's.
    double monotonicSeconds() const;
    Date now() const;
};

} // namespace kestrove
