#pragma once

#include "FileCore/SharedPlaces.h"
#include "Sidebar/SidebarActions.h"
#include "Sidebar/SidebarPlace.h"
#include "Sidebar/SidebarSections.h"
#include "Sidebar/SidebarServices.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QMimeData;

namespace kestrove {

class BrowserWindowController;
class FolderWatcher;
class FolderViewController;
class JumpButton;
class SidebarOutline;
class StorageCard;
class UserDefaults;

// The sidebar of one browser window: the jump button, the outline of places
// (the application's pages, favourite folders, workspaces, devices, servers,
// offline disks and tags) and the storage card. A click, a drop or a row
// command becomes an action on the window's active pane through the
// callbacks the window installs (`attach` installs them all). Rows are
// rebuilt whenever the world they show changes; disk facts are read on
// workers and applied only while still current. Main thread only.
class SidebarController : public QWidget {
    Q_OBJECT
public:
    // The pasteboard type of a favourite dragged within the sidebar: its path.
    static inline const QString placeType = QStringLiteral("application/x-kestrove-sidebar-place");

    explicit SidebarController(QWidget* parent = nullptr,
                               SidebarServices& services = SidebarServices::application());
    ~SidebarController() override;

    // Installs the callbacks of a browser window (held weakly) and follows
    // its active pane's folder with the highlight.
    void attach(BrowserWindowController* window);

    // Set by the window.
    std::function<void(const QUrl&)> onSelect;
    std::function<void()> onStart;
    std::function<void()> onLibrary;
    std::function<bool(const QList<QUrl>& urls, const QUrl& target, Qt::DropAction action)> onDrop;
    std::function<void(const FileTag&)> onTag;
    std::function<void(const FileTag&)> onSearchTag;
    std::function<void(const QUrl& file)> onSmartFolder;
    std::function<void(const SidebarSections::Drive&)> onCatalog;
    std::function<void(const QUrl&)> onOpenInNewTab;


    // --- Rows ---
    const QList<SidebarSection>& sections() const { return m_sections; }
    // Rebuilds every section (the favourites' existence is checked on a
    // worker); `reloaded` follows.
    void reload();
    // Selects the first row (tags aside) of the folder, or clears the selection.
    void highlight(const QUrl& url);
    // The pane's row: Start or Library while that page covers it, else its folder's.
    void highlightPane(FolderViewController* pane);
    QUrl highlighted() const { return m_highlight; }

    // --- Favourites ---
    // Kestrove's own list, then the places the desktop's GTK and KDE lists
    // share that are not in it (and that the user did not remove here).
    QList<QUrl> favourites() const;
    // Stores the list; a folder it gains is added to GTK's bookmarks, one it
    // loses is taken out of them (on a worker).
    void setFavourites(const QList<QUrl>& favourites);
    // Adds plain folders at `index` (the end when none), skipping the rest;
    // which are folders is asked off the main thread, `reloaded` follows.
    void addToPlaces(const QList<QUrl>& urls, std::optional<int> index = std::nullopt);

    // --- Clicks, menus and drops ---
    void click(const SidebarPlace& place);
    // A new menu for a row (none: the empty space); the caller shows and deletes it.
    QMenu* menuFor(const SidebarPlace* place, QWidget* parent = nullptr);
    // Whether a row command can run now (its subsystem is there).
    bool canPerform(SidebarActions::Command command) const;
    void perform(SidebarActions::Command command, const SidebarPlace* place, int colour = -1);
    SidebarActions::Decision validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                          Qt::KeyboardModifiers modifiers,
                                          const SidebarActions::Proposal& proposal);
    bool acceptDrop(const QMimeData* data, const SidebarActions::Decision& decision,
                    const SidebarActions::Proposal& proposal);
    // Asks for a name and makes a folder in `folder`.
    void newFolderIn(const QUrl& folder);

    SidebarOutline* outline() const { return m_outline; }
    StorageCard* storageCard() const { return m_card; }
    JumpButton* jumpButton() const { return m_jump; }

    // Test hooks.
    QHash<QString, QStringList> contentsForTesting() const;
    // The favourites' rows of Places (the Trash row is none).
    QList<QUrl> placesForTesting() const;
    void removeFromPlacesForTesting(const QUrl& url);
    QStringList emptySpaceMenuForTesting();

Q_SIGNALS:
    void reloaded();
    // A folder the sidebar made (after it was recorded).
    void folderMade(const QUrl& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const QList<QUrl>& favourites, const QSet<QByteArray>& existing);
    // Redraws the rows of that URL (a live search's count changed).
    void redrawRows(const QUrl& url);
    void probeVolumes();
    // One reload after the events now queued (volume facts come one by one).
    void reloadSoon();
    const SidebarSection* placesSection() const;
    bool isVolume(const SidebarPlace& place) const;
    void changeTag(const FileTag& old, const FileTag& tag);
    void renameTag(const FileTag& tag);
    // Whether a drag's items are all plain folders: asked off the main thread
    // once per drag, false until the answer is in (a later move of the drag
    // gets it).
    bool dragCarriesFolders(const QMimeData* data, const QList<QUrl>& urls);

    UserDefaults& m_settings;
    SidebarServices& m_services;
    JumpButton* m_jump = nullptr;
    SidebarOutline* m_outline = nullptr;
    StorageCard* m_card = nullptr;
    QList<SidebarSection> m_sections;
    QUrl m_highlight;
    quint64 m_generation = 0;
    quint64 m_probeGeneration = 0;
    bool m_reloadQueued = false;
    // What was learnt of the mounted volumes, by mount point.
    QHash<QByteArray, SidebarSections::Volume> m_volumeFacts;
    QList<CloudFolders::Folder> m_cloud; // as last found on a worker
    void findCloudFolders();
    // The places GTK's and KDE's lists share, as last read on a worker, and
    // the watch on their folders that reads them again when either changes.
    QList<SharedPlaces::Place> m_shared;
    std::shared_ptr<FolderWatcher> m_sharedWatch;
    void findSharedPlaces();
    void watchSharedPlaces();
    QList<quint64> m_observers;
    QPointer<BrowserWindowController> m_window;
    const QMimeData* m_dragAsked = nullptr;
    QList<QUrl> m_dragURLs;
    std::optional<bool> m_dragFolders;
    quint64 m_dragAsk = 0;
};

} // namespace kestrove
