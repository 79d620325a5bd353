#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class QWidget;

namespace kestrove {

class FolderViewController;
class SelectionDock;

// The selection of a pane, one for all its views: the selected items, the
// current item (the one the keyboard moves from) and what the views show of
// it; the selections that wait for a listing (the item a pane went to, new
// items once the watcher shows them) and the floating bar of actions for the
// selection over the file area. Every view presents it and tells it of the
// user's changes; it reads the file view and the session through its pane.
class PaneSelection {
public:
    explicit PaneSelection(FolderViewController& pane);

    // What the selection sums to, worked out once per change for the status
    // line and the bar of actions.
    struct Summary {
        qsizetype count = 0;
        // The files' sizes (folders count none); whether any file is among them.
        int64_t bytes = 0;
        bool anyFile = false;
    };
    const Summary& summary() const { return m_summary; }

    // In the order of the view that made the selection.
    QList<QUrl> selectedURLs() const;
    QUrl currentURL() const { return m_current; }
    // The item to keep in view: the current item while the view shows it,
    // else the first item the view shows (`atTop`).
    struct Anchor {
        QUrl url;
        bool atTop = false;
    };
    Anchor anchor() const;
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
    // The file view told of a change of its selection: the pane's follows
    // unless the pane is presenting its own in the view. True when the
    // change is the view's own (not a presentation).
    bool viewChanged();
    // Shows the pane's selection and current item in a view just installed
    // (or reordered) and scrolls `anchor`, else the current item, into view.
    // `before` runs first, the view's reports of its own changes ignored.
    void present(const Anchor& anchor, const std::function<void()>& before = {});
    // Runs `change` (the pane's model and view following the session) with
    // the view's reports ignored; the selection then keeps what is still
    // there. `change` answers true when the view lost its selection (the
    // model was reset): it is shown the pane's again, `anchor` kept in view.
    void follow(bool navigated, const Anchor& anchor, const std::function<bool()>& change);
    // The session changed: selects what waited for the whole listing.
    void sessionChanged();
    // Works the summary out again and shows it in the bar of actions over
    // `area` (made on first use, with `makeDock`).
    void update(QWidget* area, bool makeDock);
    // Ends the view in `area` above the dock while the dock shows.
    void keepClearOfDock(QWidget* area);

private:
    // Takes the view's selection and current item.
    void takeFromView();
    // The items of `urls` the pane's rows hold, in that order.
    QList<QUrl> listed(const QList<QUrl>& urls) const;
    // Tells the pane when the selection or the current item changed since `before`.
    void announceIfChanged(const std::pair<QList<QUrl>, QUrl>& before);

    FolderViewController& m_pane;
    QList<QUrl> m_selected;
    QUrl m_current;
    Summary m_summary;
    bool m_presenting = false;
    // The view told of a change while the pane presented.
    bool m_heard = false;
    QList<QUrl> m_afterLoad;
    // How many late selections were asked for; only the latest acts.
    std::shared_ptr<quint64> m_lateSelections = std::make_shared<quint64>(0);
    SelectionDock* m_dock = nullptr;
};

} // namespace kestrove
