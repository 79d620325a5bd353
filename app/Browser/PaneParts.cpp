// The parts of a pane around its file view: the header bar with its
// breadcrumbs, filter field and view switch, and the pages laid over the
// file area.
#include "Browser/DragRules.h"
#include "Browser/FolderViewController.h"

#include "Browser/QuickLookController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderLayout.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Preview/TextPreview.h"
#include "Design/Stage.h"
#include "Inspector/InspectorView.h"
#include "Support/FolderSizes.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

// Puts the header on top of the pane and wires it by callbacks: the header reports what the user
// did, and the pane acts on it.
void FolderViewController::buildHeader() {
    m_header = new HeaderView(this);
    m_header->paneID = paneIdentifier();
    if (auto* box = bodyLayout()) box->insertWidget(0, m_header);
    // The header carries the title from now on.
    m_title->hide();
    // The callbacks hold a weak pointer that turns null when the pane is destroyed, so a late call
    // does nothing instead of reaching a dead object.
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
        // The scope is converted by its number, so the header's scopes and the search driver's
        // must keep the same values in the same order.
        if (weak) weak->search(text, SearchDriver::Scope(int(scope)));
    };
    m_header->onFilterDone = [weak] {
        if (weak) weak->focusFileView();
    };
    m_header->onKind = [weak](std::optional<Theme::Category> kind) {
        if (weak) weak->session().setOnly(kind);
    };
    m_header->onViewMode = [weak](ViewMode mode) {
        if (weak) weak->setViewMode(mode, true);
    };
    // Goes through the shared commands, not straight to this pane, so it needs no weak pointer.
    m_header->onToggleInspector = [] { Commands::shared().perform(QStringLiteral("toggleInspector:")); };
    m_header->performAction = [](const QString& command) { Commands::shared().perform(command); };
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
    m_header->newItemMenu = [weak]() -> QMenu* { return weak ? weak->newItemMenu() : new QMenu; };
    // Gives the header its starting state. Later changes must be pushed to it too, as
    // toggleInspector() and showLocationInHeader() do.
    m_header->setViewMode(m_viewMode);
    m_header->setInspectorShown(Preferences::shared().showInspector());
}

// The page presenter knows nothing of the pane's class: it asks for the session's state through
// one callback and sets the header through another.
void FolderViewController::buildPages() {
    // A page covers the whole card: it shows its own header, never the
    // folder's title, chips, notes or read-me around it.
    m_pages = new PagePresenter(m_card->body());
    QPointer<FolderViewController> weak(this);
    m_pages->session = [weak] {
        PagePresenter::SessionState state;
        if (!weak) return state;
        const FolderSession& session = weak->session();
        state.url = session.url();
        state.title = FileName::displayText(session.title());
        state.canGoBack = !session.back().isEmpty();
        state.canGoForward = !session.forward().isEmpty();
        state.searching = session.search().has_value();
        return state;
    };
    // Visible crumbs mean the folder is back in view, so the header leaves its page state and
    // takes the given back and forward states.
    m_pages->setHeader = [weak](const PagePresenter::HeaderState& state) {
        if (!weak || !weak->m_header) return;
        if (state.crumbsVisible)
            weak->m_header->hidePage(state.backEnabled, state.forwardEnabled);
        else
            weak->m_header->showPage();
    };
    m_pages->onTitleChange = [weak](const QString& title, const QUrl& url) {
        if (weak && weak->onTitleChange) weak->onTitleChange(title, url);
    };
}

namespace {

// What the inspector uses of the application: thumbnails and folder sizes.
InspectorView::Services inspectorServices(PaneServices& pane) {
    InspectorView::Services services;
    services.thumbnail = [](const FileItem& item, int size, std::function<void(const QImage&)> done) {
        Thumbnails::shared().request(item, size, false, std::move(done));
    };
    services.folderSize = [](const QUrl& folder) -> std::optional<InspectorView::Services::FolderSize> {
        const std::optional<FolderSizer::Result> measured = FolderSizes::shared().sizeOf(folder);
        if (!measured) return std::nullopt;
        return InspectorView::Services::FolderSize{measured->bytes, measured->files};
    };
    services.requestFolderSize = [](const QUrl& folder) { FolderSizes::shared().request(folder); };
    services.textPreview = [](const QUrl& url, int width) { return TextPreview::view(url, width); };
    services.previewIsEditing = [](QWidget* preview) { return TextPreview::isEditing(preview); };
    // The pane's services are held by reference and looked up at each call, so they must outlive
    // the inspector; without media strips there is no widget.
    services.mediaStrip = [&pane](const QUrl& url, int width) -> QWidget* {
        return pane.mediaStrips ? pane.mediaStrips->mediaStrip(url, width) : nullptr;
    };
    // Unlike the media strips, the opener is read once, here. Without one openMapLink stays unset.
    if (DesktopOpener* const desktop = pane.desktop)
        services.openMapLink = [desktop](const QUrl& link) { desktop->open(link); };
    return services;
}

} // namespace

// Takes the file area out of the body layout and puts a splitter in its place, with the inspector
// as the second part.
void FolderViewController::buildInspector() {
    // The file area and the inspector side by side.
    auto* box = bodyLayout();
    if (!box) return;
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("InspectorSplit"));
    split->setChildrenCollapsible(false);
    // The position is read before the file area is removed, since afterwards it could no longer be
    // found; the splitter goes in at the same place.
    const int at = box->indexOf(m_content);
    box->removeWidget(m_content);
    // The file area stands above the terminal drawer, the two beside the inspector.
    split->addWidget(buildDrawerColumn(m_content));
    m_inspector = new InspectorView(split);
    m_inspector->setServices(inspectorServices(m_services));
    split->addWidget(m_inspector);
    // Extra width goes to the file area, and the inspector keeps its own when the window grows.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    const int width = int(UserDefaults::standard().integerValue(QStringLiteral("InspectorWidth"),
                                                                InspectorView::preferredWidth));
    // A first guess, as the splitter may not have its real width yet: 100 wide with an inspector
    // of 300 would give -200, so the file area is put at 200 at least. layoutInspector() sets the
    // exact sizes later.
    split->setSizes({std::max(200, split->width() - width), width});
    box->insertWidget(at, split, 1);
    m_inspector->setVisible(Preferences::shared().showInspector());
}

// The order matters: the inspector must be shown before the last two calls, because
// layoutInspector() returns early for a hidden one and updateInspector() for one that is not
// visible.
void FolderViewController::toggleInspector() {
    const bool shown = !Preferences::shared().showInspector();
    Preferences::shared().setShowInspector(shown);
    if (m_inspector) m_inspector->setVisible(shown);
    if (m_header) m_header->setInspectorShown(shown);
    layoutInspector();
    updateInspector();
}

void FolderViewController::layoutInspector() {
    if (!m_inspector) return;
    auto* split = qobject_cast<QSplitter*>(m_inspector->parentWidget());
    if (!split) return;
    // Brings pending layout up to date first, or the splitter's width read below could be an old
    // one.
    if (QLayout* box = layout()) box->activate();
    if (m_inspector->isHidden()) return;
    // The inspector gets exactly the stored width (300 when none is stored).
    const QJsonValue stored = UserDefaults::standard().value(QStringLiteral("InspectorWidth"));
    // A stored value that is not a number counts as none.
    const int width = stored.isDouble() ? int(stored.toDouble()) : InspectorView::preferredWidth;
    // The handle takes its share first: a splitter of 1000 with a handle of 5 and an inspector of
    // 300 leaves 695 for the files. In a narrower one the file area goes down to 0, not below.
    const int total = split->width() - split->handleWidth();
    split->setSizes({std::max(0, total - width), width});
}

void FolderViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sizes set before the pane was shown may rest on a provisional width, so they are set again
    // here.
    layoutInspector();
}

void FolderViewController::updateInspector() {
    // An inspector out of view is not filled, so whatever shows it again has to call this
    // afterwards.
    if (!m_inspector || !m_inspector->isVisible()) return;
    const QList<FileItem> selected = selectedItems();
    // With nothing selected the inspector gets the folder itself; otherwise just the selected
    // items.
    m_inspector->show(selected, selected.isEmpty() ? std::optional<QUrl>(m_session->url()) : std::nullopt);
}

// Hands the header the title, status text, URL and whether there is history either way. It reads
// the session and the status label as they are now, so call it after those have changed.
void FolderViewController::showLocationInHeader() {
    if (!m_header) return;
    m_header->showLocation(FileName::displayText(title()), m_status->text(), m_session->url(),
                           !m_session->back().isEmpty(), !m_session->forward().isEmpty());
    m_header->setViewMode(m_viewMode);
}

} // namespace kestrove
