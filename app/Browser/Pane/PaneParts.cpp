// The parts of a pane around its file view: the header bar with its
// breadcrumbs, filter field, view switch and kinds, the notes strip and
// the extra header buttons, and the window the pane stands in.
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneCommandSet.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Pane/PaneOverlays.h"
#include "Browser/Pane/PaneWindow.h"
#include "Browser/ViewSupport/DragRules.h"

#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/Stage.h"
#include "Inspector/InspectorView.h"
#include "Preview/TextPreview.h"
#include "Support/BrowsedArchives.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

void FolderViewController::buildHeader() {
    m_header = new HeaderView(this);
    m_header->paneID = paneIdentifier();
    if (auto* box = bodyLayout()) box->insertWidget(0, m_header);
    // The header carries the title from now on.
    m_title->hide();
    QPointer<FolderViewController> weak(this);
    m_header->onNavigate = [weak](const QUrl& url) {
        if (weak) weak->goTo(url);
    };
    m_header->onBack = [weak] {
        if (weak) weak->goBack();
    };
    m_header->onForward = [weak] {
        if (weak) weak->goForward();
    };
    m_header->onFilter = [weak](const QString& text) {
        if (weak) weak->filterChanged(text);
    };
    m_header->onSearch = [weak](const QString& text, SearchScope scope) {
        if (weak) weak->search(text, SearchDriver::Scope(int(scope)));
    };
    m_header->onFilterDone = [weak] {
        if (weak) weak->focusFileView();
    };
    // Return in a filter that finds nothing here looks in the subfolders.
    m_header->onFilterReturn = [weak](const QString& text) {
        if (!weak || text.trimmed().isEmpty() || weak->session().isRemote() ||
            !weak->session().contents().visible().isEmpty())
            return false;
        weak->searchSubfolders();
        return true;
    };
    m_header->onScopeChosen = [weak](SearchScope scope) {
        if (weak && weak->window()) weak->window()->setProperty(chosenScopeProperty, int(scope));
    };
    m_header->onKind = [weak](std::optional<Theme::Category> kind) {
        if (weak) weak->session().setOnly(kind);
    };
    m_header->onViewMode = [weak](ViewMode mode) {
        if (weak) weak->setViewMode(mode, true);
    };
    m_header->onToggleInspector = [] { Commands::shared().perform(QStringLiteral("toggleInspector:")); };
    // A button acts on its own pane, wherever the keyboard focus is.
    m_header->performAction = [weak](const QString& command) {
        if (weak) Commands::shared().performFrom(command, weak);
    };
    m_header->canPerform = [weak](const QString& command) {
        return weak && Commands::shared().canPerform(command, weak);
    };
    // The customisation page needs the page host the application wires at start.
    if (HeaderLayout::canShowCustomiser())
        m_header->onCustomise = [weak] {
            if (weak) HeaderLayout::showCustomiser(weak);
        };
    m_header->onDrop = [weak](const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) {
        return weak && weak->drop(urls, into, operation);
    };
    // A crumb takes what a folder of the pane would take, by the same rules.
    m_header->dropOperation = [](const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                                 const QUrl& folder) { return DragRules::operation(data, allowed, modifiers, folder); };
    // A pane that is gone offers an empty menu.
    m_header->newItemMenu = [weak]() -> QMenu* {
        return weak ? weak->commands().newItemMenu() : new QMenu;
    };
    m_header->setViewMode(m_viewMode);
    m_header->setInspectorShown(Preferences::shared().showInspector());
}

void FolderViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_overlays->layoutInspector();
}

void FolderViewController::showLocationInHeader() {
    if (!m_header) return;
    // A search of the whole computer that names itself (a tag's) stands in
    // no folder: it shows no crumbs of the folder it was started from.
    const auto& search = m_session->search();
    const bool placeless = search && search->titled && search->scope == SearchDriver::Scope::mac;
    m_header->showLocation(DisplayName::visible(title()), headerSubtitle(), placeless ? QUrl() : m_session->url(),
                           !m_session->back().isEmpty(), !m_session->forward().isEmpty());
    m_header->setViewMode(m_viewMode);
}

QString FolderViewController::headerSubtitle() const {
    if (!m_session->search())
        if (const auto copy = BrowsedArchives::containing(m_session->url()))
            return BrowsedArchives::notice(DisplayName::visible(copy->archiveName));
    return m_status->text();
}

PaneExtras* FolderViewController::extras() {
    if (m_extras) return m_extras;
    m_extras = new PaneExtras(this);
    m_extras->install(m_header);
    // The strip stands between the header and the files, 14 points in from the sides.
    if (auto* box = bodyLayout()) {
        const int at = m_header ? box->indexOf(m_header) + 1 : 0;
        auto* margin = new QWidget(this);
        margin->setObjectName(QStringLiteral("NotesStripMargin"));
        auto* inner = new QVBoxLayout(margin);
        inner->setContentsMargins(14, 6, 14, 6);
        inner->addWidget(m_extras->notes());
        box->insertWidget(at, margin);
        // The margin shows only with the strip.
        auto follow = [margin, notes = m_extras->notes()] { margin->setVisible(!notes->isHidden()); };
        margin->setVisible(false);
        const auto previous = m_extras->notes()->onChange;
        m_extras->notes()->onChange = [previous, follow] {
            if (previous) previous();
            follow();
        };
    }
    return m_extras;
}

QList<std::pair<Theme::Category, qint64>> FolderViewController::spectrum(const FolderContents& contents,
                                                                         bool searching) {
    if (searching) return {};
    // The contents count their items by the session's tag, the category,
    // where they are made (on the session's worker).
    const QList<qint64>& counts = contents.tagCounts();
    QList<std::pair<Theme::Category, qint64>> parts;
    for (qsizetype c = 0; c < counts.size() && c < qsizetype(Theme::allCategories.size()); ++c)
        if (counts[c] > 0) parts.append({Theme::Category(c), counts[c]});
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return Theme::toString(a.first) < Theme::toString(b.first);
    });
    return parts;
}

void FolderViewController::updateSpectrum() {
    if (!m_header) return;
    m_header->setSpectrum(spectrum(m_session->contents(), m_session->search().has_value()),
                          m_session->onlyCategory());
}

namespace {
// The open window that shows the pane.
PaneWindow* windowShowing(const FolderViewController* pane) {
    for (PaneWindow* window : PaneWindow::allOpen())
        if (window->panes().contains(const_cast<FolderViewController*>(pane))) return window;
    return nullptr;
}
} // namespace

BrowserWindowController* FolderViewController::windowController() const {
    PaneWindow* window = windowShowing(this);
    return window ? window->controller() : nullptr;
}

FolderViewController* FolderViewController::otherPane() const {
    PaneWindow* window = windowShowing(this);
    if (!window) return nullptr;
    FolderViewController* other = window->otherPane();
    // The window answers for its active pane; from the other side, that is the active one.
    if (other == this) other = window->folder();
    return other == this ? nullptr : other;
}

} // namespace kestrove
