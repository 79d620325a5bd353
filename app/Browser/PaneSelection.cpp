// The pane's selection and the keys typed in its file view.

#include "Browser/FolderViewController.h"
#include "Design/SelectionDock.h"
#include "Support/Commands.h"
#include "Support/Format.h"
#include <QApplication>

#include "Browser/IconViewController.h"
#include "Browser/QuickLookController.h"
#include "Support/KeyboardProfile.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace kestrove {

QList<QUrl> FolderViewController::selectedURLs() const {
    return m_fileView ? m_fileView->selectedURLs() : QList<QUrl>();
}

QList<QUrl> FolderViewController::selection() const {
    if (m_session->isRemote()) return {};
    return selectedURLs();
}

QList<FileItem> FolderViewController::selectedItems() const {
    return m_fileView ? m_fileView->selectedItems() : QList<FileItem>();
}

void FolderViewController::select(const QList<QUrl>& urls, bool scroll) {
    if (m_fileView) m_fileView->select(urls, scroll);
}

void FolderViewController::selectWhenListed(const QUrl& url, int tries) {
    const QUrl target = FileUrl::standardized(url).adjusted(QUrl::StripTrailingSlash);
    const QUrl folder = m_session->url().adjusted(QUrl::StripTrailingSlash);
    if (FileUrl::parent(target).adjusted(QUrl::StripTrailingSlash) == folder && !m_session->isLoading()) {
        for (const FileItem& item : m_session->contents().visible()) {
            if (item.url().adjusted(QUrl::StripTrailingSlash) != target) continue;
            select({url}, true);
            return;
        }
    }
    if (tries < 1) {
        select({url}, true);
        return;
    }
    QPointer<FolderViewController> weak(this);
    QTimer::singleShot(100, this, [weak, url, tries] {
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
// what was selected then. It is dropped once the pane shows another folder
// or the user selected something else meanwhile.
struct LateSelection {
    QByteArray folder;
    QList<QUrl> selected;

    explicit LateSelection(FolderViewController& pane)
        : folder(pathKey(pane.session().url())), selected(pane.selectedURLs()) {}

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

void FolderViewController::selectAfterReload(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    QPointer<FolderViewController> weak(this);
    QTimer::singleShot(350, this, [weak, urls, asked = LateSelection(*this)] {
        selectLate(weak, urls, false, 30, asked);
    });
}

void FolderViewController::afterCreation(const QList<QUrl>& results) {
    if (results.isEmpty()) return;
    QPointer<FolderViewController> weak(this);
    QTimer::singleShot(350, this, [weak, results, asked = LateSelection(*this)] {
        selectLate(weak, results, true, 30, asked);
    });
}

void FolderViewController::selectMade(const QList<QUrl>& urls, bool thenRename, int tries) {
    selectLate(this, urls, thenRename, tries, LateSelection(*this));
}

void FolderViewController::clearSelection() {
    select({}, false);
}

void FolderViewController::focusFileView() {
    if (m_fileView) m_fileView->focus();
}

void FolderViewController::filterChanged(const QString& text) {
    // Typing closes a page laid over the pane; clearing the field leaves it.
    if (!text.isEmpty()) hideOverlay();
    m_session->setFilter(text);
    updateSpectrum();
}

void FolderViewController::search(const QString& text, SearchDriver::Scope scope) {
    // Only spaces and tabs around the text count as nothing.
    qsizetype first = 0, last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    if (first == last) {
        m_session->endSearch();
        return;
    }
    // A question in plain words needs the on-device model, which this system lacks.
    if (scope == SearchDriver::Scope::ask) return;
    m_session->startSearch(text, scope);
}

void FolderViewController::reloadFolder() {
    m_session->reload(FolderSession::ChangeReason::refreshed);
}

void FolderViewController::updateDock() {
    if (!m_dock) {
        m_dock = new SelectionDock(SelectionDock::folderPaneActions());
        QPointer<FolderViewController> weak(this);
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
        m_dock->install(m_content);
    }
    const QList<FileItem> items = m_session->isRemote() ? QList<FileItem>() : selectedItems();
    int64_t bytes = 0;
    bool anyFile = false;
    for (const FileItem& item : items)
        if (item.kind != FileItem::Kind::folder) {
            bytes += item.size;
            anyFile = true;
        }
    m_dock->update(items.size(), anyFile ? Format::byteCount(bytes) : QString());
}

void FolderViewController::selectionChanged() {
    updateDock();
    updateStatus(true);
    updateInspector();
    if (m_services.quickLook) QuickLookController::shared().selectionChanged(selectedURLs());
    NotificationCenter::shared().post(paneSelectionDidChange, this);
}

namespace {

// Seconds on the type-ahead's clock.
double seconds() {
    return PaneServices::application().monotonicSeconds();
}

// The name typed so far in the gallery and the size map, which select by
// typed names through their pane. Only the focused view is typed into: one
// name for the whole application, started afresh in another pane or after
// a pause.
struct TypedName {
    QPointer<FolderViewController> pane;
    IconViewController::TypeAhead typed;
};

TypedName& typedName(FolderViewController* pane) {
    static TypedName name;
    const bool stale = name.typed.time && seconds() - *name.typed.time > IconViewController::typeAheadTimeout;
    if (name.pane != pane || stale) name = {pane, {}};
    return name;
}

bool selectsByTypedName(ViewMode mode) {
    return mode == ViewMode::gallery || mode == ViewMode::sizeMap;
}

} // namespace

bool FolderViewController::handleKey(QKeyEvent* event) {
    using Action = KeyboardProfiles::Action;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (const auto action = KeyboardProfiles::action(KeyboardProfiles::current(), event->key(), modifiers)) {
        switch (*action) {
        case Action::open:
            open(selectedItems(), false);
            break;
        case Action::rename:
            renameSelection();
            break;
        case Action::back:
            goBack();
            break;
        case Action::up:
            goUp();
            break;
        // The file commands and the window's pane cycling answer through the router.
        case Action::trash:
            Commands::shared().perform(QStringLiteral("moveToTrash:"));
            break;
        case Action::deleteImmediately:
            Commands::shared().perform(QStringLiteral("deleteImmediately:"));
            break;
        case Action::nextPane:
            Commands::shared().perform(QStringLiteral("focusNextPane:"));
            break;
        case Action::copyToOtherPane:
            Commands::shared().perform(QStringLiteral("copyToOtherPane:"));
            break;
        case Action::moveToOtherPane:
            Commands::shared().perform(QStringLiteral("moveToOtherPane:"));
            break;
        }
        return true;
    }
    if (event->key() == Qt::Key_Up && modifiers == Qt::ControlModifier) {
        goUp();
        return true;
    }
    if (event->key() == Qt::Key_Down && modifiers == Qt::ControlModifier) {
        open(selectedItems(), false);
        return true;
    }
    // The list, column, icon and mosaic views select by typed names
    // themselves; in the others the pane does. A space inside a typed name is part of it.
    TypedName* name = selectsByTypedName(m_viewMode) ? &typedName(this) : nullptr;
    const bool typing = name && !name->typed.buffer.isEmpty();
    if (event->key() == Qt::Key_Space && modifiers == Qt::NoModifier && m_services.quickLook && !typing) {
        m_services.quickLook->quickLook(this);
        return true;
    }
    if (!name ||
        IconViewController::keyAction(event->key(), modifiers, event->text(), typing) !=
            IconViewController::KeyAction::type)
        return false;
    const QString folded = name->typed.type(event->text().at(0), seconds());
    const VisibleItems& items = m_session->contents().visible();
    if (const std::optional<int> found = IconViewController::firstMatch(items, folded))
        select({items.at(*found).url()}, true);
    return true;
}

} // namespace kestrove
