// The pane's selection.

#include "Browser/Pane/PaneSelection.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/HeaderView.h"
#include "Design/SelectionDock.h"
#include "Support/Commands.h"
#include "Support/Format.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kestrove {

PaneSelection::PaneSelection(FolderViewController& pane) : m_pane(pane) {}

QList<QUrl> PaneSelection::selectedURLs() const {
    return m_selected;
}

QList<QUrl> PaneSelection::selection() const {
    if (m_pane.session().isRemote()) return {};
    return selectedURLs();
}

QList<FileItem> PaneSelection::selectedItems() const {
    // The view's items (those of folders it opened too), else the pane's rows'.
    QHash<QUrl, FileItem> shown;
    if (FileView* view = m_pane.fileView())
        for (const FileItem& item : view->selectedItems())
            shown.insert(item.url(), item);
    QSet<QUrl> missing;
    for (const QUrl& url : m_selected)
        if (!shown.contains(url)) missing.insert(url);
    const PaneItemModel& rows = m_pane.itemModel();
    for (int row = 0; !missing.isEmpty() && row < rows.rowCount(); ++row)
        if (const QUrl url = rows.item(row).url(); missing.remove(url)) shown.insert(url, rows.item(row));
    QList<FileItem> items;
    for (const QUrl& url : m_selected)
        if (const auto found = shown.constFind(url); found != shown.constEnd()) items.append(*found);
    return items;
}

QList<QUrl> PaneSelection::listed(const QList<QUrl>& urls) const {
    QSet<QUrl> held;
    const PaneItemModel& rows = m_pane.itemModel();
    const QSet<QUrl> wanted(urls.begin(), urls.end());
    for (int row = 0; held.size() < wanted.size() && row < rows.rowCount(); ++row)
        if (const QUrl url = rows.item(row).url(); wanted.contains(url)) held.insert(url);
    QList<QUrl> result;
    for (const QUrl& url : urls)
        if (held.remove(url)) result.append(url);
    return result;
}

PaneSelection::Anchor PaneSelection::anchor() const {
    FileView* view = m_pane.fileView();
    if (!view) return {};
    if (!m_current.isEmpty() && view->showsInView(m_current)) return {m_current, false};
    return {view->firstShownURL(), true};
}

void PaneSelection::takeFromView() {
    FileView* view = m_pane.fileView();
    m_selected = view ? view->selectedURLs() : QList<QUrl>();
    m_current = view ? view->currentURL() : QUrl();
    if (m_current.isEmpty()) m_current = m_selected.value(0);
}

bool PaneSelection::viewChanged() {
    if (m_presenting) {
        m_heard = true;
        return false;
    }
    takeFromView();
    return true;
}

void PaneSelection::announceIfChanged(const std::pair<QList<QUrl>, QUrl>& before) {
    // The view's report of its own while the pane presented (a selected item changed) counts too.
    if (std::exchange(m_heard, false) || before.first != m_selected || before.second != m_current)
        m_pane.announceSelection();
}

void PaneSelection::select(const QList<QUrl>& urls, bool scroll) {
    FileView* view = m_pane.fileView();
    if (!view) return;
    const std::pair before(m_selected, m_current);
    m_heard = false;
    m_presenting = true;
    view->select(urls, scroll);
    m_presenting = false;
    if (view->showsWholeSelection()) {
        takeFromView();
    } else {
        m_selected = listed(urls);
        m_current = m_selected.value(0);
    }
    announceIfChanged(before);
}

void PaneSelection::present(const Anchor& anchor, const std::function<void()>& before) {
    FileView* view = m_pane.fileView();
    if (!view) return;
    const std::pair was(m_selected, m_current);
    m_presenting = true;
    if (before) before();
    view->select(m_selected, false);
    if (!m_current.isEmpty()) view->setCurrentURL(m_current);
    if (!anchor.url.isEmpty())
        view->scrollToURL(anchor.url, anchor.atTop);
    else if (!m_current.isEmpty())
        view->scrollToURL(m_current, false);
    m_presenting = false;
    // What the view can't show (items of folders it hasn't open) drops out.
    if (view->showsWholeSelection()) {
        const QUrl current = m_current;
        takeFromView();
        if (view->currentURL().isEmpty() && m_selected.contains(current)) m_current = current;
    }
    announceIfChanged(was);
}

void PaneSelection::follow(bool navigated, const Anchor& anchor, const std::function<bool()>& change) {
    const std::pair was(m_selected, m_current);
    m_heard = false;
    m_presenting = true;
    const bool lost = change();
    m_presenting = false;
    FileView* view = m_pane.fileView();
    if (navigated || !view) {
        m_selected.clear();
        m_current.clear();
    } else if (lost) {
        present(anchor);
        return;
    } else if (view->showsWholeSelection()) {
        takeFromView();
    } else {
        // Items still listed stay; the one the view marks followed its file (a rename).
        m_selected = listed(m_selected);
        for (const QUrl& url : view->selectedURLs())
            if (!m_selected.contains(url)) m_selected.append(url);
        if (!m_selected.contains(m_current)) m_current = m_selected.value(0);
    }
    announceIfChanged(was);
}

void PaneSelection::selectWhenListed(const QUrl& url, int tries) {
    const FolderSession& session = m_pane.session();
    const QUrl target = FileUrl::standardized(url).adjusted(QUrl::StripTrailingSlash);
    const QUrl folder = session.url().adjusted(QUrl::StripTrailingSlash);
    if (FileUrl::parent(target).adjusted(QUrl::StripTrailingSlash) == folder && !session.isLoading()) {
        for (const FileItem& item : session.contents().visible()) {
            if (item.url().adjusted(QUrl::StripTrailingSlash) != target) continue;
            select({url}, true);
            return;
        }
    }
    if (tries < 1) {
        select({url}, true);
        return;
    }
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(100, &m_pane, [weak, url, tries] {
        if (weak) weak->selectWhenListed(url, tries - 1);
    });
}

namespace {

QByteArray pathKey(const QUrl& url) {
    QByteArray path = FileUrl::path(url);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// What a late selection was asked for over: the folder the pane showed and
// what was selected then. It is dropped once the pane shows another folder,
// a newer late selection was asked for (what the latest operation made is
// selected) or the user selected something else meanwhile.
struct LateSelection {
    QByteArray folder;
    QList<QUrl> selected;
    std::shared_ptr<const quint64> latest;
    quint64 number;

    LateSelection(FolderViewController& pane, const std::shared_ptr<quint64>& asked)
        : folder(pathKey(pane.session().url())), selected(pane.selectedURLs()), latest(asked), number(++*asked) {}

    bool stillWanted(FolderViewController& pane, const QList<QUrl>& urls) const {
        if (*latest != number || pathKey(pane.session().url()) != folder) return false;
        const QList<QUrl> now = pane.selectedURLs();
        if (now.isEmpty() || now == selected) return true;
        // The view already follows the changed items (a renamed row stays selected).
        QSet<QByteArray> wanted;
        for (const QUrl& url : urls)
            wanted.insert(pathKey(url));
        return std::all_of(now.begin(), now.end(), [&](const QUrl& url) { return wanted.contains(pathKey(url)); });
    }
};

// The watcher's relisting usually shows new items within the 0.35 s; when it
// hasn't yet, the folder is relisted and the selection waits for it. Items
// of a folder the pane doesn't list (a column's) are handed to the view.
void selectLate(const QPointer<FolderViewController>& pane, const QList<QUrl>& urls, bool thenRename, int tries,
                const LateSelection& asked) {
    if (!pane || !asked.stillWanted(*pane, urls)) return;
    FolderSession& session = pane->session();
    QSet<QByteArray> wanted;
    bool inListedFolder = false;
    const QByteArray folder = pathKey(session.url());
    for (const QUrl& url : urls) {
        wanted.insert(pathKey(url));
        if (pathKey(FileUrl::parent(url)) == folder || session.search()) inListedFolder = true;
    }
    QList<QUrl> shown;
    for (const FileItem& item : session.contents().visible())
        if (wanted.contains(pathKey(item.url()))) shown.append(item.url());
    const bool waiting = inListedFolder && shown.size() < wanted.size() && tries > 0;
    if (waiting) {
        if (tries == 30 && !session.search() && !session.isLoading())
            session.reload(FolderSession::ChangeReason::refreshed);
        QTimer::singleShot(100, pane, [pane, urls, thenRename, tries, asked] {
            selectLate(pane, urls, thenRename, tries - 1, asked);
        });
        return;
    }
    pane->select(inListedFolder ? shown : urls, true);
    if (thenRename && pane->fileView() && !pane->selectedURLs().isEmpty()) pane->fileView()->beginRenaming();
}

} // namespace

void PaneSelection::selectAfterReload(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(350, &m_pane, [weak, urls, asked = LateSelection(m_pane, m_lateSelections)] {
        selectLate(weak, urls, false, 30, asked);
    });
}

void PaneSelection::afterCreation(const QList<QUrl>& results) {
    if (results.isEmpty()) return;
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(350, &m_pane, [weak, results, asked = LateSelection(m_pane, m_lateSelections)] {
        selectLate(weak, results, true, 30, asked);
    });
}

void PaneSelection::selectMade(const QList<QUrl>& urls, bool thenRename, int tries) {
    selectLate(&m_pane, urls, thenRename, tries, LateSelection(m_pane, m_lateSelections));
}

void PaneSelection::clearSelection() {
    select({}, false);
}

void PaneSelection::sessionChanged() {
    // A large folder's first entries may not hold the item yet: wait for the whole listing.
    if (!m_afterLoad.isEmpty() && !m_pane.session().isLoading()) {
        const QList<QUrl> urls = std::exchange(m_afterLoad, {});
        select(urls, true);
    }
}

void PaneSelection::update(QWidget* area, bool makeDock) {
    const QList<FileItem> items = selectedItems();
    m_summary = Summary{items.size(), 0, false};
    for (const FileItem& item : items)
        if (item.kind != FileItem::Kind::folder) {
            m_summary.bytes += item.size;
            m_summary.anyFile = true;
        }
    if (!m_dock && !makeDock) return;
    if (!m_dock) {
        m_dock = new SelectionDock(SelectionDock::folderPaneActions());
        QPointer<FolderViewController> weak(&m_pane);
        // The buttons act on this pane, wherever the keyboard focus is.
        m_dock->onCommand = [weak](const QString& command) {
            if (!weak) return;
            if (weak->respondsTo(command)) {
                if (weak->validate(command, nullptr))
                    weak->perform(command);
                else
                    QApplication::beep();
            } else {
                Commands::shared().perform(command);
            }
        };
        m_dock->canPerform = [weak](const QString& command) {
            return weak && Commands::shared().canPerform(command, weak);
        };
        m_dock->install(area);
    }
    // A server folder's items take none of the bar's actions.
    if (m_pane.session().isRemote())
        m_dock->update(0, QString());
    else
        m_dock->update(m_summary.count, m_summary.anyFile ? Format::byteCount(m_summary.bytes) : QString());
    keepClearOfDock(area);
}

void PaneSelection::keepClearOfDock(QWidget* area) {
    // While the dock shows, the view ends above it, so the rows the keys move
    // to scroll into sight clear of it; the size map keeps its whole area
    // (its tiles would be laid out anew at every change of the selection).
    auto* grid = area ? area->layout() : nullptr;
    if (!grid) return;
    const bool clear = m_dock && m_dock->shown() && m_pane.viewMode() != ViewMode::sizeMap;
    const int bottom = clear ? SelectionDock::clearance() : 0;
    if (grid->contentsMargins().bottom() == bottom) return;
    FileView* view = m_pane.fileView();
    // The current item in sight before stays in sight in the shorter view;
    // one scrolled away stays where it is.
    const bool wasShown = bottom && view && !m_current.isEmpty() && view->showsInView(m_current);
    grid->setContentsMargins(0, 0, 0, bottom);
    if (!wasShown) return;
    grid->activate();
    view->scrollToURL(m_current, false);
}

// --- The pane's selection, answered by its part ---

QList<QUrl> FolderViewController::selectedURLs() const {
    return m_selection->selectedURLs();
}

QList<QUrl> FolderViewController::selection() const {
    return m_selection->selection();
}

QList<FileItem> FolderViewController::selectedItems() const {
    return m_selection->selectedItems();
}

void FolderViewController::select(const QList<QUrl>& urls, bool scroll) {
    m_selection->select(urls, scroll);
}

void FolderViewController::selectWhenListed(const QUrl& url, int tries) {
    m_selection->selectWhenListed(url, tries);
}

void FolderViewController::selectAfterReload(const QList<QUrl>& urls) {
    m_selection->selectAfterReload(urls);
}

void FolderViewController::afterCreation(const QList<QUrl>& results) {
    m_selection->afterCreation(results);
}

void FolderViewController::selectMade(const QList<QUrl>& urls, bool thenRename, int tries) {
    m_selection->selectMade(urls, thenRename, tries);
}

void FolderViewController::selectWhenWholeListed(const QList<QUrl>& urls) {
    m_selection->selectWhenWholeListed(urls);
}

void FolderViewController::clearSelection() {
    m_selection->clearSelection();
}

void FolderViewController::focusFileView() {
    if (m_fileView) m_fileView->focus();
}

void FolderViewController::selectionChanged() {
    if (m_selection->viewChanged()) announceSelection();
}

void FolderViewController::announceSelection() {
    m_selection->update(m_content, true);
    updateStatus(true);
    updateInspector();
    header()->updateCommandButtons();
    if (m_services.quickLook) QuickLookController::shared().selectionChanged(selectedURLs());
    NotificationCenter::shared().post(paneSelectionDidChange, this);
}

} // namespace kestrove
