// What a pane lays over and beside its file area: the pages over the card
// and the inspector beside the files.

#include "Browser/Pane/PaneOverlays.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Inspector/InspectorView.h"
#include "Preview/TextPreview.h"
#include "Support/FolderSizes.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

// Both services are kept as references to the caller's pointer slots, not as copies, so a slot
// filled later is seen at the next read. The slots must outlive this object.
PaneOverlays::PaneOverlays(FolderViewController& pane, MediaStripMaker* const& mediaStrips,
                           DesktopOpener* const& desktop)
    : m_pane(pane), m_mediaStrips(mediaStrips), m_desktop(desktop) {}

void PaneOverlays::buildPages(QWidget* body) {
    // A page covers the whole card: it shows its own header, never the
    // folder's title, chips, notes or read-me around it.
    m_pages = new PagePresenter(body);
    // The callbacks hold a guarded pointer, since they may run after the pane is gone: they then
    // do nothing, or answer with a default state.
    QPointer<FolderViewController> weak(&m_pane);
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
    m_pages->setHeader = [weak](const PagePresenter::HeaderState& state) {
        if (!weak || !weak->header()) return;
        if (state.crumbsVisible)
            weak->header()->hidePage(state.backEnabled, state.forwardEnabled);
        else
            weak->header()->showPage();
    };
    m_pages->onTitleChange = [weak](const QString& title, const QUrl& url) {
        if (weak && weak->onTitleChange) weak->onTitleChange(title, url);
    };
    m_pages->restoreFocus = [weak] {
        if (weak) weak->focusFileView();
    };
}

namespace {

// What the inspector uses of the application: thumbnails and folder sizes.
InspectorView::Services inspectorServices(MediaStripMaker* const& mediaStrips, DesktopOpener* desktop) {
    InspectorView::Services services;
    services.thumbnail = [](const FileItem& item, int size, std::function<void(const QImage&)> done) {
        Thumbnails::shared().request(item, size, false, std::move(done));
    };
    // Having no measurement is passed on as none rather than as a size of zero;
    // `requestFolderSize` below is the separate way to ask for one.
    services.folderSize = [](const QUrl& folder) -> std::optional<InspectorView::Services::FolderSize> {
        const std::optional<FolderSizer::Result> measured = FolderSizes::shared().sizeOf(folder);
        if (!measured) return std::nullopt;
        return InspectorView::Services::FolderSize{measured->bytes, measured->files};
    };
    services.requestFolderSize = [](const QUrl& folder) { FolderSizes::shared().request(folder); };
    services.textPreview = [](const QUrl& url, int width) { return TextPreview::view(url, width); };
    services.previewIsEditing = [](QWidget* preview) { return TextPreview::isEditing(preview); };
    // The capture refers to the slot itself, so the maker is looked up at each call, and an empty
    // slot gives no strip.
    services.mediaStrip = [&mediaStrips](const QUrl& url, int width) -> QWidget* {
        return mediaStrips ? mediaStrips->mediaStrip(url, width) : nullptr;
    };
    // The opener, by contrast, is read once, while the inspector is built: with none at that
    // moment, `openMapLink` stays unset.
    if (desktop)
        services.openMapLink = [desktop](const QUrl& link) { desktop->open(link); };
    return services;
}

} // namespace

void PaneOverlays::buildInspector(QVBoxLayout* box, QWidget* content, const std::function<QWidget*()>& fileArea) {
    // The file area and the inspector side by side.
    auto* split = new QSplitter(Qt::Horizontal, &m_pane);
    split->setObjectName(QStringLiteral("InspectorSplit"));
    split->setChildrenCollapsible(false);
    // The index has to be taken before `content` leaves the box, because the splitter goes in at
    // that same place.
    const int at = box->indexOf(content);
    box->removeWidget(content);
    // The file area stands above the terminal drawer, the two beside the inspector.
    split->addWidget(fileArea());
    m_inspector = new InspectorView(split);
    m_inspector->setServices(inspectorServices(m_mediaStrips, m_desktop));
    split->addWidget(m_inspector);
    // Extra width goes to the files when the pane grows; the inspector keeps its own.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    // These sizes are provisional, as the splitter may not be laid out yet; `layoutInspector` sets
    // them again when the pane is shown. With a splitter 400 wide and a width of 300, the files
    // ask for 200 instead of 100, and Qt scales both to fit.
    const int width = int(UserDefaults::standard().integerValue(QStringLiteral("InspectorWidth"),
                                                                InspectorView::preferredWidth));
    split->setSizes({std::max(200, split->width() - width), width});
    box->insertWidget(at, split, 1);
    m_inspector->setVisible(Preferences::shared().showInspector());
}

void PaneOverlays::toggleInspector() {
    // The stored preference is flipped, not the widget's own state. The inspector must be made
    // visible before the two calls at the end, which both return early for a hidden one.
    const bool shown = !Preferences::shared().showInspector();
    Preferences::shared().setShowInspector(shown);
    if (m_inspector) m_inspector->setVisible(shown);
    if (HeaderView* header = m_pane.header()) header->setInspectorShown(shown);
    layoutInspector();
    updateInspector();
}

void PaneOverlays::layoutInspector() {
    if (!m_inspector) return;
    auto* split = qobject_cast<QSplitter*>(m_inspector->parentWidget());
    if (!split) return;
    // A pending layout is carried out first, otherwise the splitter's width read below could be
    // out of date.
    if (QLayout* box = m_pane.layout()) box->activate();
    // `isHidden` is true only for an explicit hide, so an inspector whose pane isn't on screen yet
    // still gets its width.
    if (m_inspector->isHidden()) return;
    // The inspector gets exactly the stored width (300 when none is stored).
    const QJsonValue stored = UserDefaults::standard().value(QStringLiteral("InspectorWidth"));
    // A missing or non-numeric value falls back to the preferred width. In a splitter 1000 wide
    // with a handle of 5 and 300 stored, the files get 695.
    const int width = stored.isDouble() ? int(stored.toDouble()) : InspectorView::preferredWidth;
    const int total = split->width() - split->handleWidth();
    split->setSizes({std::max(0, total - width), width});
}

void PaneOverlays::updateInspector() {
    // Nothing is gathered for an inspector that can't be seen, so whoever shows it has to call
    // this afterwards, as `toggleInspector` does.
    if (!m_inspector || !m_inspector->isVisible()) return;
    const QList<FileItem> selected = m_pane.selectedItems();
    m_inspector->show(selected, selected.isEmpty() ? std::optional<QUrl>(m_pane.session().url()) : std::nullopt);
}

void PaneOverlays::hideOverlay() {
    // The page laid over the pane goes; with none shown there is nothing to do.
    if (m_pages) m_pages->hideOverlay();
}

bool PaneOverlays::showsOverlay() const {
    return m_pages && m_pages->overlay() && m_pages->overlay()->isShowing();
}

// --- The pane's overlays, answered by their part ---

PagePresenter* FolderViewController::pages() const {
    // The pane's forwarding methods don't check `m_overlays`, so it must exist before any of them
    // is called.
    return m_overlays->pages();
}

void FolderViewController::hideOverlay() {
    m_overlays->hideOverlay();
}

void FolderViewController::updateInspector() {
    m_overlays->updateInspector();
}

} // namespace kestrove
