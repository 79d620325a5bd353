// The pages that panes, their windows and their menus open.
#include "Browser/PaneFileCommands/FileVersions.h"
#include "Browser/Pane/PanePages.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarController.h"
#include "Tools/Compare/CompareWindow.h"
#include "Tools/Compare/FolderDiffPage.h"
#include "Tools/Reviews/DuplicatesWindow.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/Small/BrokenLinksWindow.h"
#include "Tools/Small/SummaryPanel.h"
#include "Tools/Small/VersionsWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/Shelf.h"

#include <QPointer>

namespace kestrove {

namespace {

// Joins the PanePages interface to the concrete windows and pages by handing each call on. It
// holds no state of its own, so one object can serve all panes.
class ShellPanePages final : public PanePages {
public:
    QWidget* makeSidebar(QWidget* parent) override { return new SidebarController(parent); }
    void attachSidebar(QWidget* sidebar, BrowserWindowController& window) override {
        // A widget of another class gives a null cast and is left alone, so the sidebar passed
        // here should be one that makeSidebar made.
        if (auto* controller = qobject_cast<SidebarController*>(sidebar)) controller->attach(&window);
    }

    void compareFolders(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                        FolderViewController& pane) override {
        FolderDiffPage::show(left, right, &pane);
    }
    void compareFiles(const QUrl& left, const QUrl& right, FolderViewController& pane) override {
        CompareWindow::show(left, right, &pane);
    }
    void findDuplicates(const QUrl& folder, FolderViewController& pane) override {
        DuplicatesWindow::run(folder, &pane);
    }
    void showBrokenLinks(const QList<BrokenLinks::Link>& links, const QUrl& folder,
                         FolderViewController* pane) override {
        BrokenLinksWindow::show(links, folder, pane);
    }
    void showVersions(const QUrl& file, FolderViewController& pane) override { VersionsWindow::show(file, &pane); }
    std::function<void(const QString&)> showSummary(const QUrl& url) override {
        // The returned function may be called after the panel is gone, for instance when a slow
        // summary arrives late. The guarded pointer is null by then and the text is dropped.
        QPointer<SummaryPanel> panel(SummaryPanel::show(url));
        return [panel](const QString& text) {
            if (panel) panel->set(text);
        };
    }
    void askForSizeAlert(const QUrl& folder, QWidget* window) override { SizeAlerts::ask(folder, window); }

    void saveLiveSearch(FolderViewController& pane) override { LiveSidebar::save(&pane); }
    void editLiveSearches(FolderViewController& pane) override { LiveSidebar::showEditor(&pane); }

    void addToShelf(const QList<QUrl>& urls, bool show) override {
        ShelfController& shelf = ShelfController::shared();
        // The URLs are added whatever `show` says; with `show` false the panel's visibility is not
        // touched here.
        shelf.add(urls);
        if (show) shelf.showPanel();
    }
    QList<QAction*> stackPasteItems(FolderViewController* pane, QObject* parent) override {
        return FileStackMenu::shared().pasteItems(pane, parent);
    }
};

PanePages& shellPanePages() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid for panes that keep it.
    static ShellPanePages pages;
    return pages;
}

// Made at start as well, so panes made before the wiring runs (tests) open their pages.
const bool shellPanePagesAreThePages = (PanePages::setMaker(&shellPanePages), true);

} // namespace

namespace Wiring {

void installPanePages(); // called by `install`

void installPanePages() {
    // Names the same function as the static initializer above, so running both leaves the same
    // maker in place.
    PanePages::setMaker(&shellPanePages);
    FileVersions::keepLooking();
}

} // namespace Wiring

} // namespace kestrove
