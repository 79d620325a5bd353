#pragma once

#include "Browser/FileView.h"
#include "Browser/FolderSession.h"
#include "Browser/PaneItemModel.h"
#include "Browser/PaneServices.h"
#include "FileOps/TransferEngine.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"

#include <QHash>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace kestrove {

class BrowserWindowController;
class HeaderView;
class InspectorView;
class PagePresenter;
class PaneCard;
class PaneEmptyNote;
class PaneFreeSpace;
class PaneExtras;
class PaneNavigation;
class PaneOverlays;
class PaneSelection;
class TerminalDrawer;
class TerminalSession;

// One pane showing one folder: its title, its file view and a status line;
// when there is nothing to show, a note saying why. The pane reacts to every
// change its folder session reports. It is made of parts that own their
// state: its navigation (the session, held for the pane's whole life, and
// the history), its selection, and what is laid over and beside its files
// (pages, inspector); the file commands are in their own files.
class FolderViewController : public QWidget, public CommandResponder, public FileViewHost {
    Q_OBJECT
public:
    // Notification names, posted with the pane as object.
    static inline const QString paneDidNavigate = QStringLiteral("KestrovePaneDidNavigate");
    static inline const QString paneSelectionDidChange = QStringLiteral("KestrovePaneSelectionDidChange");
    // The user asked for the folder to be read again (Refresh).
    static inline const QString paneDidRefresh = QStringLiteral("KestrovePaneDidRefresh");

    // The pane reaches the parts above it (menus, pages, the server panes,
    // the desktop) through `services`: the application's unless given others.
    explicit FolderViewController(const QUrl& folder, QWidget* parent = nullptr,
                                  PaneServices& services = PaneServices::application());
    ~FolderViewController() override;

    // --- The folder ---
    QUrl folder() const { return m_session->url(); }
    void goTo(const QUrl& folder);
    // Whether the current listing has arrived (complete or failed).
    bool isListed() const;
    // Why the folder shows nothing (a listing or server failure), else empty.
    QString errorText() const;
    const VisibleItems& visibleItems() const;
    FolderSession& session() override { return *m_session; }
    PaneServices& services() const { return m_services; }
    PaneItemModel& itemModel() override { return *m_model; }
    PaneRolesUpdater* rolesUpdater() override { return m_rolesUpdater; }
    // The folder new items go into: the view's current folder, else the pane's.
    QUrl targetFolder() const;
    bool isShowingTrash() const;
    // Whether the items shown are files that exist now (not a disk's catalogue).
    bool itemsAreLive() const { return !m_session->catalog().has_value(); }

    // --- View modes ---
    ViewMode viewMode() const { return m_viewMode; }
    // Sets the pane's view mode; `remember` stores it for the folder.
    void setViewMode(ViewMode mode, bool remember);
    std::unique_ptr<FileView> makeView(ViewMode mode) const;
    void install(std::unique_ptr<FileView> view, ViewMode mode);
    FileView* fileView() const { return m_fileView.get(); }

    // --- Selection ---
    QList<QUrl> selectedURLs() const;
    // The selected URLs; empty while the pane shows a server folder.
    QList<QUrl> selection() const;
    QList<FileItem> selectedItems() const;
    void select(const QList<QUrl>& urls, bool scroll);
    // Selects the item once the folder is listed, trying again up to `tries`
    // times 0.1 s apart; after the last try it is selected anyway.
    void selectWhenListed(const QUrl& url, int tries);
    // Selects the items 0.35 s later (after the watcher's relisting).
    void selectAfterReload(const QList<QUrl>& urls);
    void clearSelection();
    void focusFileView();
    void filterChanged(const QString& text);
    // The header's search field: an empty text ends a running search.
    void search(const QString& text, SearchDriver::Scope scope);
    void reloadFolder();
    void selectionChanged() override;
    // The pane's meaning of a key typed in its file view; true when taken.
    bool handleKey(QKeyEvent* event);

    // --- Opening and navigating ---
    void open(const QList<FileItem>& items, bool newTab) override;
    // Reads the item at `url` afresh off the main thread, then opens it as the
    // pane opens files (a beep when it is gone); nothing when the pane went first.
    static void openAfresh(const QPointer<FolderViewController>& pane, const QUrl& url);
    void openSelection();
    void openInNewTab();
    void goBack();
    void goForward();
    void goUp();
    // Closes a page laid over the pane.
    void hideOverlay();
    // A directory that is not a package (a link to a folder counts).
    static bool isFolder(const QUrl& url);

    // The end of in-place renaming in every view: true when the rename was
    // started (or handed to the administrator offer or the server), false
    // when it was refused; the view then shows the old name again.
    bool rename(const FileItem& item, const QString& name) override;
    // Files dropped on a folder of the view, the header or a sidebar place:
    // linked, moved or copied by the operation (DragRules' decision). Only
    // local file URLs and server locations are taken; false when none is left.
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override;
    QMenu* contextMenu(const QList<FileItem>& items) override;

    // --- File commands (PaneFileCommands*.cpp) ---
    // The pane's neighbours that other subsystems provide (the server
    // counterpart, the rename, checksum and info pages, the sounds) are in its
    // services; a command whose neighbour is missing is disabled.

    void newFolder();
    void newFolderWithSelection();
    void newTextFile();
    void newMarkdownFile();
    void newFromTemplate(const QUrl& templateFile);
    void openTemplatesFolder();
    // The new-item menu of the header: fixed items at once, the templates
    // as soon as the folder has been read. The caller owns it.
    QMenu* newItemMenu(QWidget* parent = nullptr);

    void renameSelection();
    void moveToTrash();
    // Sends items to the Trash through the operation centre (a drop on the
    // Trash place, Move to Trash).
    static void sendToTrash(const QList<QUrl>& items);
    void deleteImmediately();
    void duplicate();
    // A Continue/Cancel question; true for Continue.
    bool confirm(const QString& message, const QString& informative);

    void cut();
    void copy();
    void paste();
    void pasteAndMove();
    void copyToOtherPane();
    void moveToOtherPane();
    void sendToOtherPane(TransferEngine::Mode mode);
    void makeAlias();
    void makeSymlink();
    // The window this pane stands in, and the pane two-pane commands aim at.
    BrowserWindowController* windowController() const;
    FolderViewController* otherPane() const;

    // `style` is a CopyPathStyle raw value; anything else copies plain paths.
    void copyPath(int style);
    void copyChecksum();
    void lockItems();
    void revealOriginal();
    void showInEnclosingFolder();
    void putBack();
    void toggleHiddenFiles();
    void dockAddToShelf();

    // --- Folder reorganising commands (PaneReorganiseCommands.cpp) ---
    // The folder these commands act on: the one selected folder, else the pane's.
    QUrl reorganiseTarget() const;
    // The number of items per part typed for Split: an optional sign and
    // digits only, above 0; none for anything else.
    static std::optional<int64_t> partSize(const QString& text);
    void findDuplicates();
    void flattenFolder();
    void splitFolder();
    // `tag` picks the date pattern (0 year, 1 year › month, 2 year › month ›
    // day), clamped to that range.
    void sortIntoDateFolders(int tag);
    // Searches the pane's folder (never the selection) on a worker.
    void findBrokenLinks();

    // --- Status ---
    QString title() const;
    QString statusText() const;
    void updateStatus(bool readingSpace);
    void preferencesChanged();
    void emptyStateAction();

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Set by the window.
    std::function<void(const QString& title, const QUrl& url)> onTitleChange;
    std::function<void(const QUrl& previous, const QUrl& current)> onNavigated;
    QString paneIdentifier() const; // a UUID string fixed at construction

    HeaderView* header() const { return m_header; }
    PagePresenter* pages() const;
    // The card the pane stands on; everything the pane shows lies in its body.
    PaneCard* card() const { return m_card; }
    // The notes strip, pins and extra header buttons (made on first use).
    PaneExtras* extras();
    // The kinds of the folder for the header's spectrum and chips: every
    // category with its count over the listed items that pass the hidden-file
    // and filter rules (the contents' tag counts, FolderSession::kindTag),
    // largest first, ties by the category's name. Empty while a search shows.
    static QList<std::pair<Theme::Category, qint64>> spectrum(const FolderContents& contents, bool searching);
    void updateSpectrum();

Q_SIGNALS:
    void folderChanged(const QUrl& folder);
    void listed();

private:
    // The header (PaneParts.cpp).
    void buildHeader();
    // The column of the card's body that holds the header, strips and files.
    QVBoxLayout* bodyLayout() const;
    void toggleInspector();
    void updateInspector();
    void showLocationInHeader();
    void sessionChanged(FolderSession::ChangeReason reason);
    void announceFolder();
    // Pins, notes, archives and permission repair (PaneExtraCommands.cpp).
    static bool isExtraCommand(const QString& command);
    bool validateExtraCommand(const QString& command, QAction* item);
    void performExtraCommand(const QString& command);
    void browseArchive();
    void extractAllArchives();
    // Folder reorganising (PaneReorganiseCommands.cpp).
    static bool isReorganiseCommand(const QString& command);
    bool validateReorganiseCommand(const QString& command, QAction* item);
    void performReorganiseCommand(const QString& command);
    // The groups of pane commands kept in files of their own (extras,
    // reorganising, comparing, the terminal, summaries and size alerts): the
    // names each answers to, their menu state and their run.
    struct CommandGroup {
        bool (*handles)(const QString& command);
        bool (*validate)(FolderViewController& pane, const QString& command, QAction* item);
        void (*perform)(FolderViewController& pane, const QString& command);
    };
    static const CommandGroup* commandGroup(const QString& command);
    // File commands: the names they answer to, their menu state and their run.
    static bool isFileCommand(const QString& command);
    // The commands only a server pane has ("remoteEdit:" …), run by the server panes' service.
    static bool isServerOnlyCommand(const QString& command);
    // True in a server pane, after handing the command to the server
    // counterpart (or a beep without one).
    bool handedToServer(void (ServerFileCommands::*command)(FolderViewController*));
    bool validateFileCommand(const QString& command, QAction* item);
    void performFileCommand(const QString& command);
    void makeFile(const QString& name, const std::optional<QUrl>& templateFile);
    // Selects new items once the listing shows them, then (with
    // `thenRename`) opens the name for editing.
    void afterCreation(const QList<QUrl>& results);
    void selectMade(const QList<QUrl>& urls, bool thenRename, int tries);
    // Shows the item in its folder: navigates there and selects it once listed.
    void showItemInItsFolder(const QUrl& item);
    void beep() const;

    PaneServices& m_services;
    // Where the pane is; its session is the navigation's, for the pane's whole life.
    std::unique_ptr<PaneNavigation> m_navigation;
    FolderSession* m_session = nullptr;
    std::unique_ptr<PaneSelection> m_selection;
    std::unique_ptr<PaneOverlays> m_overlays;
    PaneItemModel* m_model = nullptr;
    PaneRolesUpdater* m_rolesUpdater = nullptr;
    PaneExtras* m_extras = nullptr;
    std::unique_ptr<FileView> m_fileView;
    ViewMode m_viewMode = ViewMode::list;
    QString m_identifier;
    bool m_modeGivenBeforeListing = false;
    HeaderView* m_header = nullptr;
    // The free space shown in the status line.
    PaneFreeSpace* m_freeSpace = nullptr;

    PaneCard* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    // The file area: the file view and, over it, the empty-state view.
    QWidget* m_content = nullptr;
    std::unique_ptr<PaneEmptyNote> m_emptyNote;
    quint64 m_preferencesObserver = 0;

public:
    // --- Terminal (PaneTerminalCommands.cpp) ---
    // Shows or hides the terminal drawer under the files; hiding keeps its shells.
    void toggleDrawer();
    // The session of the drawer's current tab while the drawer is shown.
    TerminalSession* drawerSession() const;
    // Types "cd <folder> && <command>" into the drawer's shell once it runs.
    void runInDrawer(const QString& command, const QUrl& folder);
    // Opens the first selected folder (else the pane's) in the terminal application.
    void openInTerminal();
    // None until the drawer is first shown.
    TerminalDrawer* drawer() const { return m_drawer; }
    QSplitter* drawerColumn() const { return m_drawerColumn; }

private:
    QWidget* buildDrawerColumn(QWidget* content);
    TerminalDrawer* ensureDrawer();
    static bool isTerminalCommand(const QString& command);
    bool validateTerminalCommand(const QString& command, QAction* item);
    void performTerminalCommand(const QString& command);
    QSplitter* m_drawerColumn = nullptr;
    TerminalDrawer* m_drawer = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

public:
    // The name offered for a suggestion: with the item's extension, lower-cased, when it has one.
    static QString proposedName(const QString& suggestion, const FileItem& item);

private:
    // Summaries, name suggestions and size alerts (PaneIntelligenceCommands.cpp).
    static bool isIntelligenceCommand(const QString& command);
    bool validateIntelligenceCommand(const QString& command);
    void performIntelligenceCommand(const QString& command);
    void summariseSelection();
    void suggestNameForSelection();
    void offerName(const FileItem& item, const std::optional<QString>& suggestion);
    void askForSizeAlert();
};

} // namespace kestrove
