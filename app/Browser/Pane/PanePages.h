#pragma once

#include "FileCore/BrokenLinks.h"

#include <QAction>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// The pages that a pane, its window and its menus open, which live in rooms
// above them: the sidebar, the tool windows, the shelf and the file stacks.
// The shell's wiring is the one implementation and is made on first use.
class PanePages {
public:
    virtual ~PanePages() = default;
    static PanePages& shared();
    // Called once by the wiring's own code: how `shared` makes it.
    static void setMaker(PanePages& (*maker)());

    // A window's sidebar; attached once the window has its panes.
    virtual QWidget* makeSidebar(QWidget* parent) = 0;
    virtual void attachSidebar(QWidget* sidebar, BrowserWindowController& window) = 0;

    // Compares two folders (the right one chosen on the page when none) or two files.
    virtual void compareFolders(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                                FolderViewController& pane) = 0;
    virtual void compareFiles(const QUrl& left, const QUrl& right, FolderViewController& pane) = 0;
    // Finds duplicates in the folder; shows broken links found in it.
    virtual void findDuplicates(const QUrl& folder, FolderViewController& pane) = 0;
    virtual void showBrokenLinks(const QList<BrokenLinks::Link>& links, const QUrl& folder,
                                 FolderViewController* pane) = 0;
    // Shows the earlier versions of the file that its volume's snapshots keep.
    virtual void showVersions(const QUrl& file, FolderViewController& pane) = 0;
    // Shows the summary panel of the file; the function fills it while it is open.
    virtual std::function<void(const QString& text)> showSummary(const QUrl& url) = 0;
    // Asks for the folder's size limit.
    virtual void askForSizeAlert(const QUrl& folder, QWidget* window) = 0;

    // Saves the pane's search as a live search; edits the live searches.
    virtual void saveLiveSearch(FolderViewController& pane) = 0;
    virtual void editLiveSearches(FolderViewController& pane) = 0;

    // Puts the items on the shelf; `show` also brings its panel up.
    virtual void addToShelf(const QList<QUrl>& urls, bool show) = 0;
    // The "Paste from Stack" items of the pane's background menu.
    virtual QList<QAction*> stackPasteItems(FolderViewController* pane, QObject* parent) = 0;
};

} // namespace kestrove
