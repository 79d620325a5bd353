// The pane's selection.

#include "Browser/PaneSelection.h"

#include "Browser/FolderViewController.h"
#include "Browser/QuickLookController.h"
#include "Design/SelectionDock.h"
#include "Support/Commands.h"
#include "Support/Format.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kestrove {

PaneSelection::PaneSelection(FolderViewController& pane) : m_pane(pane) {}

// Empty while the pane has no file view.
QList<QUrl> PaneSelection::selectedURLs() const {
    return m_pane.fileView() ? m_pane.fileView()->selectedURLs() : QList<QUrl>();
}

// Unlike selectedURLs(), gives nothing in a remote session, even when rows are selected there.
QList<QUrl> PaneSelection::selection() const {
    if (m_pane.session().isRemote()) return {};
    return selectedURLs();
}

QList<FileItem> PaneSelection::selectedItems() const {
    return m_pane.fileView() ? m_pane.fileView()->selectedItems() : QList<FileItem>();
}

void PaneSelection::select(const QList<QUrl>& urls, bool scroll) {
    if (m_pane.fileView()) m_pane.fileView()->select(urls, scroll);
}

// Looks for the item now and then every 100 ms, selecting it as soon as the finished listing shows
// it. With tries 2 it looks at 0, 100 and 200 ms; the last look selects the URL even if it wasn't
// found, leaving the outcome to the view.
void PaneSelection::selectWhenListed(const QUrl& url, int tries) {
    const FolderSession& session = m_pane.session();
    const QUrl target = FileUrl::standardized(url).adjusted(QUrl::StripTrailingSlash);
    const QUrl folder = session.url().adjusted(QUrl::StripTrailingSlash);
    // Trailing slashes are stripped on both sides, because a folder's URL may be written with or
    // without one and the comparison would then fail.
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
    // The pane is the timer's context object, so a pending try is dropped when the pane is
    // destroyed.
    QTimer::singleShot(100, &m_pane, [weak, url, tries] {
        if (weak) weak->selectWhenListed(url, tries - 1);
    });
}

namespace {

// Makes URLs comparable by path bytes alone: /a/b/ and /a/b give the same key. The length check
// keeps the root as "/" instead of an empty path.
QByteArray pathKey(const QUrl& url) {
    QByteArray path = FileUrl::path(url);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// What a late selection was asked for over: the folder the pane showed and
// what was selected then. It is dropped once the pane shows another folder
// or the user selected something else meanwhile.
struct LateSelection {
    QByteArray folder;
    QList<QUrl> selected;

    // Must be built when the selection is asked for, not when the timer fires; otherwise a change
    // made during the wait would look like the starting state.
    explicit LateSelection(FolderViewController& pane)
        : folder(pathKey(pane.session().url())), selected(pane.selectedURLs()) {}

    // Say a was selected at the start and b is wanted. Nothing selected, a still selected or b
    // already selected all keep the request alive; selecting c drops it, as does selecting b and c
    // together.
    bool stillWanted(FolderViewController& pane, const QList<QUrl>& urls) const {
        if (pathKey(pane.session().url()) != folder) return false;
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
        // Search results can come from many folders, so during a search the parent folder says
        // nothing about whether an item will be listed.
        if (pathKey(FileUrl::parent(url)) == folder || session.search()) inListedFolder = true;
    }
    QList<QUrl> shown;
    for (const FileItem& item : session.contents().visible())
        if (wanted.contains(pathKey(item.url()))) shown.append(item.url());
    // Counting against the set makes a URL given twice count once; against the list, the wait
    // would run until its tries were used up.
    const bool waiting = inListedFolder && shown.size() < wanted.size() && tries > 0;
    if (waiting) {
        // Only the pass with exactly 30 tries left relists, so a wait asks for it at most once.
        // Callers passing 30 get it on their first pass; a wait started with fewer never relists.
        // A search or a listing under way is left alone.
        if (tries == 30 && !session.search() && !session.isLoading())
            session.reload(FolderSession::ChangeReason::refreshed);
        QTimer::singleShot(100, pane, [pane, urls, thenRename, tries, asked] {
            selectLate(pane, urls, thenRename, tries - 1, asked);
        });
        return;
    }
    // When the tries run out, the items listed so far are selected and the others are left out.
    pane->select(inListedFolder ? shown : urls, true);
    // Renaming needs a selected row to act on, so it is skipped when the selection came out empty.
    if (thenRename && pane->fileView() && !pane->selectedURLs().isEmpty()) pane->fileView()->beginRenaming();
}

} // namespace

void PaneSelection::selectAfterReload(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    QPointer<FolderViewController> weak(&m_pane);
    // The snapshot is taken here, as the lambda is created, while the first look comes 350 ms
    // later. With 30 tries of 100 ms after that, the wait lasts about 3.35 s at most.
    QTimer::singleShot(350, &m_pane, [weak, urls, asked = LateSelection(m_pane)] {
        selectLate(weak, urls, false, 30, asked);
    });
}

// Same wait as selectAfterReload(), but it ends by starting a rename of what was selected.
void PaneSelection::afterCreation(const QList<QUrl>& results) {
    if (results.isEmpty()) return;
    QPointer<FolderViewController> weak(&m_pane);
    QTimer::singleShot(350, &m_pane, [weak, results, asked = LateSelection(m_pane)] {
        selectLate(weak, results, true, 30, asked);
    });
}

// Skips the 350 ms delay: the first look happens at once, and with tries 0 it is also the last.
void PaneSelection::selectMade(const QList<QUrl>& urls, bool thenRename, int tries) {
    selectLate(&m_pane, urls, thenRename, tries, LateSelection(m_pane));
}

void PaneSelection::clearSelection() {
    select({}, false);
}

void PaneSelection::sessionChanged() {
    // A large folder's first entries may not hold the item yet: wait for the whole listing.
    if (!m_afterLoad.isEmpty() && !m_pane.session().isLoading()) {
        // The list is emptied before selecting, so a later session change, or one set off by the
        // selection itself, doesn't apply it again.
        const QList<QUrl> urls = std::exchange(m_afterLoad, {});
        select(urls, true);
    }
}

// The dock is created and installed on the first call; later calls only refresh its figures and
// don't use the area.
void PaneSelection::updateDock(QWidget* area) {
    if (!m_dock) {
        m_dock = new SelectionDock(SelectionDock::folderPaneActions());
        QPointer<FolderViewController> weak(&m_pane);
        // The buttons act on this pane, wherever the keyboard focus is.
        m_dock->onCommand = [weak](const QString& command) {
            if (!weak) return;
            if (weak->respondsTo(command)) {
                // A command the pane handles but can't run at the moment ends in a beep and isn't
                // passed on to the shared commands.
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
    // A remote session counts as nothing selected, in line with selection().
    const QList<FileItem> items = m_pane.session().isRemote() ? QList<FileItem>() : selectedItems();
    int64_t bytes = 0;
    bool anyFile = false;
    // Folders count as items but add no size. Two folders and a 3 MB file show three items and 3
    // MB; two folders alone show no size at all rather than zero.
    for (const FileItem& item : items)
        if (item.kind != FileItem::Kind::folder) {
            bytes += item.size;
            anyFile = true;
        }
    m_dock->update(items.size(), anyFile ? Format::byteCount(bytes) : QString());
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

// Brings everything that depends on the selection up to date before the notification goes out, so
// observers find the pane's own parts already current. Quick Look gets selectedURLs(), which isn't
// emptied for a remote session.
void FolderViewController::selectionChanged() {
    m_selection->updateDock(m_content);
    updateStatus(true);
    updateInspector();
    header()->updateCommandButtons();
    if (m_services.quickLook) QuickLookController::shared().selectionChanged(selectedURLs());
    NotificationCenter::shared().post(paneSelectionDidChange, this);
}

} // namespace kestrove
