#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QUrl>

class QWidget;

namespace kestrove {

class FolderViewController;
class SelectionDock;

// The selection of a pane: what its file view has selected, the selections
// that wait for a listing (the item a pane went to, new items once the
// watcher shows them) and the floating bar of actions for the selection over
// the file area. It reads the file view and the session through its pane.
class PaneSelection {
public:
    explicit PaneSelection(FolderViewController& pane);

    QList<QUrl> selectedURLs() const;
    // The selected URLs; empty while the pane shows a server folder.
    QList<QUrl> selection() const;
    QList<FileItem> selectedItems() const;
    void select(const QList<QUrl>& urls, bool scroll);
    void clearSelection();
    // Selects the item once the folder is listed, trying again up to `tries`
    // times 0.1 s apart; after the last try it is selected anyway.
    void selectWhenListed(const QUrl& url, int tries);
    // Selects the items 0.35 s later (after the watcher's relisting).
    void selectAfterReload(const QList<QUrl>& urls);
    // Selects new items once the listing shows them, then opens the name
    // for editing.
    void afterCreation(const QList<QUrl>& results);
    void selectMade(const QList<QUrl>& urls, bool thenRename, int tries);
    // Selects `urls` once the folder the pane goes to is listed whole.
    void selectWhenWholeListed(const QList<QUrl>& urls) { m_afterLoad = urls; }
    // The session changed: selects what waited for the whole listing.
    void sessionChanged();
    // Shows the bar of actions for the selection over `area` (made on first use).
    void updateDock(QWidget* area);

private:
    FolderViewController& m_pane;
    QList<QUrl> m_afterLoad;
    SelectionDock* m_dock = nullptr;
};

} // namespace kestrove
