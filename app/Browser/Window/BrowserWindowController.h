#pragma once

#include "Browser/Pane/PaneWindow.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Support/Commands.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QSplitter;

namespace kestrove {

class FolderViewController;
class TabStripe;

// One browser window (one tab of a top-level window): a sidebar and a tree of
// split panes, of which exactly one folder pane is the active pane. Every open
// one is in `all()`, in the order they were opened; `open` is the one way the
// program makes them.
class BrowserWindowController : public QObject, public CommandResponder, public PaneWindow {
    Q_OBJECT
public:
    // Folder panes and module panes together.
    static constexpr int maximumPanes = 16;
    // Settings key of the sidebar divider.
    static inline const QString sidebarSplitKey = QStringLiteral("KestroveSidebar");

    static const QList<BrowserWindowController*>& all();
    // Opens a window at the folder: as a tab right after `tabbedWith` when
    // given, else as a window of its own placed below and right of the
    // active window, or centred (always centred with `separate`).
    static BrowserWindowController* open(const QUrl& folder, BrowserWindowController* tabbedWith = nullptr,
                                         bool separate = false);
    // The shown tab of the active top-level window, or none.
    static BrowserWindowController* active();
    // The active pane of the active window, else of the browser window used last.
    static FolderViewController* activeFolder();

    // A tab opened for a place named at launch ("kestrove ~/Projects"): it
    // is left out of the windows restored next time for as long as it shows
    // that place, so launches with folders don't pile tabs up.
    void markOpenedForLaunch(const QUrl& folder) { m_openedForLaunch = folder; }
    bool isLeftOutOfRestore() const;

    // The top-level window this tab stands in.
    QMainWindow* window() const;
    TabHost* host() const { return m_host.data(); }
    // Puts the active pane's navigation bar in the window's toolbar (when this tab is current).
    void showNavigation();
    // This tab's content: the sidebar and the pane tree.
    QWidget* content() const { return m_content; }
    PanesViewController* panesHolder() const { return m_panesHolder; }
    QSplitter* split() const { return m_split; }

    // The active pane.
    FolderViewController* folder() const override { return m_folder; }
    // Folder panes in tree order, and module panes, as last read from the tree.
    const QList<FolderViewController*>& panes() const override { return m_panes; }
    const QList<ModulePaneController*>& modules() const { return m_modules; }
    bool panesLinked() const { return m_panesLinked; }
    // Whether a pane's card shows the active border: the active pane, when there are several.
    bool showsActiveCard(FolderViewController* pane) const;

    // The pane two-pane commands aim at: the pane active most recently
    // before the active one, else the first other pane in tree order.
    FolderViewController* otherPane() const override;
    BrowserWindowController* controller() override { return this; }
    // A new folder pane beside `pane` (the active one when none), showing
    // `url` (else that pane's folder); none and a beep at the pane limit.
    FolderViewController* split(FolderViewController* pane, PaneEdge edge,
                                std::optional<QUrl> url = std::nullopt);
    void splitPaneRight();
    void splitPaneDown();
    void closePane();
    void focusNextPane() { cycle(1); }
    void focusPreviousPane() { cycle(-1); }
    void toggleZoomPane();
    // Exchanges the folders two panes show; panes, view modes and histories stay.
    void swap(FolderViewController* a, FolderViewController* b);
    void swapPanes();
    void equalizePanes();
    void mirrorToOtherPane();
    void toggleDualPane();
    void toggleLinkedPanes();
    // A pane header with this identifier was dropped on `onto`'s card.
    void paneDropped(const QString& paneIdentifier, FolderViewController* onto);
    // The window's pane layout (ends a zoom).
    PaneLayout currentLayout();

    // What the window's panes reach the parts above them through (the
    // application's); every pane the window makes is given it.
    PaneServices& paneServices() const { return m_paneServices; }
    // The slots of those services the window itself uses, read each time (an
    // empty one turns its command off).
    struct Services {
        QuerySearches* const& querySearches; // the sidebar's tag rows
        PaneOverlayPage* const& startPage;   // Show Start
        PaneOverlayPage* const& library;     // Show Library
        SceneStore* const& scenes;           // the scenes commands
        PaneCoverings* const& coverings;     // a linked pane under a page doesn't follow
        ModuleMaker* const& modules;         // module panes
        static Services of(PaneServices& services);
    };
    // Module panes, made by the module subsystem through the window's pane
    // services; until it is there no module pane can be added.
    ModulePaneController* focusedModule() const;
    ModulePaneController* makeModule(ModuleKind kind);
    void addModule(ModuleKind kind, FolderViewController* beside, PaneEdge edge);
    void closeModule(ModulePaneController* module);
    bool cycleThroughModules(int step);
    void refreshModules();
    // The "Add Module Pane" menu items: their data names the kind; anything else does nothing.
    void addModulePane(const QVariant& kindName);

    // Tabs.
    QString tabTitle() const { return m_tabTitle; }
    void setTabTitle(const QString& title);
    void refreshTabTitles();
    void newWindowForTab();
    void toggleSidebarPane();
    // The band over the pane area that shows the tab's colour and name.
    TabStripe* stripe();
    void selectNextTab();
    void selectPreviousTab();
    // Takes this tab out of its window into a window of its own (nothing
    // for the only tab of a window).
    void moveTabToNewWindow();
    // Moves the tabs of every other browser window into this one, after its
    // own, window by window in the order they were opened.
    void mergeAllWindows();
    // Asks for the tab's name (empty shows the folder's name again).
    void nameThisTab();
    // Shows or hides the overview of this window's tabs.
    void toggleTabOverview();

    // Pages shown over the active pane, saved scenes and tag searches come
    // from the pane services' `startPage`, `library`, `coverings`, `scenes`
    // and `querySearches`; until they are there their commands are unavailable.
    // The sidebar's tag row: the active pane searches everything tagged `tag`.
    // Everything carrying the tag; its rows show the tag's colour when given.
    void searchTag(const QString& tag, const QColor& color = QColor());
    // The raw query for items tagged exactly `tag` (quotes and backslashes escaped).
    static QString tagQuery(const QString& tag);
    void showStart();
    void showLibrary();
    void showStartIfWanted();
    void showScenes();
    // Asks for a name, then saves the current layout as a scene.
    void saveScene();
    // Saves under `name` (trimmed of spaces and tabs; an empty name saves nothing).
    void saveScene(const QString& name);
    // The first three pane folders' names in tree order, joined by " + ".
    QString suggestedSceneName() const;
    void openSceneNumber(int number);
    // Replaces the panes with a scene's layout; a layout without folder panes changes nothing.
    void openScene(const PaneLayout& layout);

    // Ends this window (its tab): it leaves `all()` and the saved state.
    void close();

    // The responders the router asks after the focus chain: the active pane
    // unless a module pane has the focus, then this window.
    QList<CommandResponder*> supplementalTargets();
    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tab commands (WindowTabCommands.cpp).
    static bool isTabCommand(const QString& command);
    bool validateTabCommand(const QString& command, QAction* item);
    void performTabCommand(const QString& command);
    // Places this tab in another window's tab bar (`after` that tab), or in a new window.
    void moveTo(TabHost* host, BrowserWindowController* after);
    // What a name field asks, as a sheet over the window; `done` gets the
    // typed name when the first button is pressed (never after the window went).
    struct NameQuestion {
        QString message, information, text, placeholder, fieldName, button;
    };
    void askForName(const NameQuestion& question, std::function<void(BrowserWindowController*, QString)> done);
    // After an undo or redo: selects in the active pane what it put back there.
    void showUndone(const QList<QUrl>& placed);

Q_SIGNALS:
    void activePaneChanged(FolderViewController* pane);
    // The active pane reported a new title: its folder's, or a page's laid over it or taken away.
    void activePaneTitleChanged(FolderViewController* pane);

private:
    friend class TabHost;
    PaneServices& m_paneServices = PaneServices::application();
    const Services m_services = Services::of(m_paneServices);
    explicit BrowserWindowController(const QUrl& folder);
    ~BrowserWindowController() override;

    void wire(FolderViewController* pane);
    void activate(FolderViewController* pane);
    void syncPanes(FolderViewController* preferring);
    void cycle(int step);
    void follow(FolderViewController* pane, const QUrl& from, const QUrl& to);
    void paneTitleChanged(FolderViewController* pane, const QString& title, const QUrl& url);
    void focusChanged(QWidget* now);
    void windowWillClose();
    int paneTotal() const { return int(m_panes.size() + m_modules.size()); }

    std::optional<QUrl> m_openedForLaunch;
    QPointer<TabHost> m_host;
    QWidget* m_content = nullptr;
    QSplitter* m_split = nullptr;
    QWidget* m_sidebar = nullptr;
    PanesViewController* m_panesHolder = nullptr;
    FolderViewController* m_folder = nullptr;
    QList<FolderViewController*> m_panes;
    QList<ModulePaneController*> m_modules;
    QList<QPointer<FolderViewController>> m_recent; // oldest first
    bool m_panesLinked = false;
    bool m_closed = false;
    // Set while a command reshapes the tree: focus that moves because a
    // pane leaves or changes place activates nothing.
    bool m_reshaping = false;
    QString m_tabTitle;
};

} // namespace kestrove
