#pragma once

#include "Browser/Session/FolderSession.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "FileOps/Transfer/TransferEngine.h"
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
class PaneCommandSet;
class PaneEmptyNote;
class PaneFreeSpace;
class PaneExtras;
class PaneNavigation;
class PaneOverlays;
class PaneSelection;

// One pane showing one folder: its title, its file view and a status line;
// when there is nothing to show, a note saying why. The pane reacts to every
// change its folder session reports. It is made of parts that own their
// state: its navigation (the session, held for the pane's whole life, and
// the history), its selection, and what is laid over and beside its files
// (pages, inspector), and its commands in groups with their own state.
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
    // Its parts are each given the slots they use; the pane itself uses these,
    // read each time (an empty one: the pane does without).
    struct Services {
        PaneViewMaker* const& views;       // views of other modes (none: the pane's own)
        ServerPanes* const& servers;       // a server pane's status line and context menu
        PaneMenuMaker* const& menus;       // a local pane's context menu
        ServerCopies* const& serverCopies; // local copies of server items for the views
        static Services of(PaneServices& services);
    };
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
    ServerCopies* serverCopies() override { return m_own.serverCopies; }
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
    // Selects new items once the listing shows them, then (with
    // `thenRename`) opens the name for editing.
    void afterCreation(const QList<QUrl>& results);
    void selectMade(const QList<QUrl>& urls, bool thenRename, int tries);
    // Selects the items once the folder the pane goes to is listed whole.
    void selectWhenWholeListed(const QList<QUrl>& urls);
    void clearSelection();
    void focusFileView();
    void filterChanged(const QString& text);
    // The header's search field: an empty text ends a running search.
    void search(const QString& text, SearchDriver::Scope scope);
    // The filter's text searched in this folder and below, at once: the
    // header's scope becomes "This Folder".
    void searchSubfolders();
    // Leaving the folder or the search: the field is emptied, its scope
    // back to the one the window chose (filter before any).
    void leaveSearchField();
    // Escape over the files: a search the field ran ends, its field emptied.
    bool endFieldSearch();
    // The search scope the user last chose in this pane's window (raw
    // value), none before any; Ctrl+F opens the field in it.
    static constexpr const char* chosenScopeProperty = "kestroveChosenSearchScope";
    std::optional<int> chosenScope() const;
    void reloadFolder();
    // The view's selection changed: the pane's follows it (announceSelection).
    void selectionChanged() override;
    // The pane's selection changed: the dock, the status line, the inspector
    // and Quick Look show it, and paneSelectionDidChange is posted.
    void announceSelection();
    // The current item: the one the keyboard moves from; empty when none.
    QUrl currentURL() const;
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
    // A drop from another program without keys asks first where the desktop
    // does (Move Here, Copy Here, Link Here, Cancel).
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override;
    QMenu* contextMenu(const QList<FileItem>& items) override;

    // The window this pane stands in, and the pane two-pane commands aim at.
    BrowserWindowController* windowController() const;
    FolderViewController* otherPane() const;

    // --- Status ---
    QString title() const;
    QString statusText() const;
    void updateStatus(bool readingSpace);
    void preferencesChanged();
    void emptyStateAction();

    // The router's calls, answered by the pane's commands.
    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // --- The pane's parts ---
    PaneNavigation& navigation() const { return *m_navigation; }
    PaneOverlays& overlays() const { return *m_overlays; }
    // Every command of the pane, in groups that keep their own state (the
    // file commands, reorganising, the terminal drawer …), made by the room
    // above the pane that holds them (PaneCommands::of reaches the groups).
    PaneCommandSet& commands() const { return *m_commands; }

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
    void updateInspector();
    void showLocationInHeader();
    // The header's second line: the status, or inside a browsed archive's
    // copy the notice that it is one.
    QString headerSubtitle() const;
    void sessionChanged(FolderSession::ChangeReason reason);
    void announceFolder();
    // The Move / Copy / Link / Cancel menu of a drop from another program, at the pointer.
    void askHowToDrop(const QList<QUrl>& urls, const QUrl& into);

    PaneServices& m_services;
    const Services m_own;
    // Where the pane is; its session is the navigation's, for the pane's whole life.
    std::unique_ptr<PaneNavigation> m_navigation;
    FolderSession* m_session = nullptr;
    std::unique_ptr<PaneSelection> m_selection;
    std::unique_ptr<PaneOverlays> m_overlays;
    std::unique_ptr<PaneCommandSet> m_commands;
    PaneItemModel* m_model = nullptr;
    PaneRolesUpdater* m_rolesUpdater = nullptr;
    PaneExtras* m_extras = nullptr;
    std::unique_ptr<FileView> m_fileView;
    ViewMode m_viewMode = ViewMode::list;
    QString m_identifier;
    bool m_modeGivenBeforeListing = false;
    // The search the field ran last, while the session shows it: the field's
    // text is its query, so a filter typed there replaces it.
    std::optional<FolderSession::Search> m_fieldSearch;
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

protected:
    void showEvent(QShowEvent* event) override;
    // Tab moves the keyboard focus before the file view sees the key: in
    // the file view it is the keyboard profile's first (Commander moves to
    // the other pane).
    bool focusNextPrevChild(bool next) override;
};

} // namespace kestrove
