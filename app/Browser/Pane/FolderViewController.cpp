#include "Browser/Pane/FolderViewController.h"

#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/MenuRouting.h"
#include "Browser/Pane/PaneCommandSet.h"
#include "Browser/Pane/PaneEmptyNote.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Pane/PaneFreeSpace.h"
#include "Browser/Pane/PaneNavigation.h"
#include "Browser/Pane/PaneOverlays.h"
#include "Browser/Pane/PaneSelection.h"
#include "Browser/SizeMapView/SizeMapViewController.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Design/ColorViews.h"
#include "Design/EmptyStateView.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/Stage.h"
#include "FileCore/VolumeSpace.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/TrashPlace.h"
#include "Support/ViewSettings.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace kestrove {

namespace {

const QString separator = QStringLiteral("  \u00b7  ");

QString count(qsizetype n) {
    return QLocale().toString(qlonglong(n));
}

} // namespace

FolderViewController::Services FolderViewController::Services::of(PaneServices& services) {
    return {services.views, services.servers, services.menus, services.serverCopies};
}

FolderViewController::FolderViewController(const QUrl& folder, QWidget* parent, PaneServices& services)
    : QWidget(parent), m_services(services), m_own(Services::of(services)),
      m_navigation(std::make_unique<PaneNavigation>(*this, folder, PaneNavigation::Services::of(services),
                                                    FolderSession::Services::of(services))),
      m_session(&m_navigation->session()), m_selection(std::make_unique<PaneSelection>(*this)),
      m_overlays(std::make_unique<PaneOverlays>(*this, services.mediaStrips, services.desktop)), m_commands(PaneCommandSet::make(*this)),
      m_identifier(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
    setObjectName(QStringLiteral("FolderPane"));
    // The pane stands on a card that lifts it off the window's stage.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 2, 5, 10);
    root->setSpacing(0);
    m_card = new PaneCard(this);
    root->addWidget(m_card);
    auto* layout = new QVBoxLayout(m_card->body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("PaneTitle"));
    m_title->setTextFormat(Qt::PlainText); // a folder's name is never markup
    m_title->setContentsMargins(12, 8, 12, 8);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("PaneContent"));
    auto* grid = new QGridLayout(m_content);
    grid->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 1);

    m_emptyNote = std::make_unique<PaneEmptyNote>(
        m_content, grid, [this](PaneEmptyNote::Kind) { emptyStateAction(); }, [this] { searchSubfolders(); });
    m_freeSpace = new PaneFreeSpace([this] { updateStatus(false); }, this);
    QPointer<FolderViewController> weak(this);

    // Pages (tool pages, the start page) are laid over the file area.
    m_overlays->buildPages(m_card->body());

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusLine"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setContentsMargins(12, 4, 12, 4);
    layout->addWidget(m_status);
    m_status->setVisible(Preferences::shared().showStatusBar());

    m_model = new PaneItemModel(this);
    m_rolesUpdater = new PaneRolesUpdater(m_model, this);
    m_viewMode = Preferences::shared().viewMode();
    install(makeView(m_viewMode), m_viewMode);
    buildHeader();
    // The file area and the inspector side by side.
    if (QVBoxLayout* box = bodyLayout())
        m_overlays->buildInspector(box, m_content,
                                   [this] { return m_commands->buildDrawerColumn(m_content); });

    m_session->onChange = [weak](FolderSession::ChangeReason reason) {
        if (weak) weak->sessionChanged(reason);
    };
    m_preferencesObserver = NotificationCenter::shared().addObserver(
        Preferences::preferencesChanged,
        [weak](const Notification&) {
            if (weak) weak->preferencesChanged();
        },
        this);
    m_title->setText(DisplayName::visible(m_session->title()));
    announceFolder();
    updateStatus(false);
    m_session->reload(FolderSession::ChangeReason::navigated);
}

FolderViewController::~FolderViewController() {
    NotificationCenter::shared().removeObserver(m_preferencesObserver);
    m_session->onChange = nullptr;
    m_fileView.reset();
}

QVBoxLayout* FolderViewController::bodyLayout() const {
    return qobject_cast<QVBoxLayout*>(m_card->body()->layout());
}

QString FolderViewController::paneIdentifier() const {
    return m_identifier;
}

const VisibleItems& FolderViewController::visibleItems() const {
    return m_session->contents().visible();
}

QUrl FolderViewController::targetFolder() const {
    if (m_fileView)
        if (const auto folder = m_fileView->currentFolder()) return *folder;
    return m_session->url();
}

bool FolderViewController::isShowingTrash() const {
    if (m_session->isRemote()) return false;
    const QByteArray path = FileUrl::path(m_session->url());
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::dataHome() + "/Trash");
    // The home Trash (and its files folder); a volume's Trash is
    // ".Trash-<uid>" or ".Trash/<uid>" at the volume's top.
    if (path == home || path.startsWith(home + '/')) return true;
    const QByteArray last = FileUrl::lastPathComponent(path);
    if (last == ".Trash" || last.startsWith(".Trash-")) return true;
    return path.contains("/.Trash/") || path.contains("/.Trash-");
}

// --- View modes ---

std::unique_ptr<FileView> FolderViewController::makeView(ViewMode mode) const {
    if (PaneViewMaker* maker = m_own.views)
        if (auto view = maker->makeView(mode)) return view;
    switch (mode) {
    case ViewMode::icons: return std::make_unique<IconViewController>();
    case ViewMode::columns: return std::make_unique<ColumnViewController>();
    case ViewMode::gallery: return std::make_unique<GalleryViewController>();
    case ViewMode::sizeMap: return std::make_unique<SizeMapViewController>();
    case ViewMode::mosaic: return std::make_unique<MosaicViewController>();
    case ViewMode::list: break;
    }
    return std::make_unique<ListViewController>();
}

void FolderViewController::install(std::unique_ptr<FileView> view, ViewMode mode) {
    m_fileView = std::move(view);
    m_viewMode = mode;
    m_fileView->setHost(this, this);
    QWidget* widget = m_fileView->view();
    auto* grid = static_cast<QGridLayout*>(m_content->layout());
    grid->addWidget(widget, 0, 0);
    m_emptyNote->raise();
    QPointer<FolderViewController> weak(this);
    // Every view asks the pane first (the gallery after its own Space and Return).
    m_fileView->keyHandler = [weak](QKeyEvent* event) { return weak && weak->handleKey(event); };
}

void FolderViewController::setViewMode(ViewMode mode, bool remember) {
    if (!m_navigation->hasArrived()) m_modeGivenBeforeListing = true;
    if (remember) ViewSettings::remember(m_session->url(), mode, std::nullopt);
    if (m_header) m_header->setViewMode(mode);
    if (m_viewMode == mode) return;
    // The new view shows the pane's selection and current item, and keeps
    // in view what the old one showed.
    const PaneSelection::Anchor anchor = m_selection->anchor();
    m_fileView.reset();
    install(makeView(mode), mode);
    if (!m_session->isRemote()) Preferences::shared().setViewMode(mode);
    m_selection->present(anchor, [this] {
        m_fileView->contentsChanged(FolderSession::ChangeReason::navigated);
        // Laid out now, so it scrolls within its own size.
        if (isVisible()) {
            m_fileView->view()->show();
            m_content->layout()->activate();
        }
    });
    m_selection->keepClearOfDock(m_content);
    m_fileView->focus();
}

// --- The session's changes ---

void FolderViewController::sessionChanged(FolderSession::ChangeReason reason) {
    using Reason = FolderSession::ChangeReason;
    const QUrl url = m_session->url();
    if (reason == Reason::navigated) {
        const std::optional<QUrl> previous = m_navigation->arrive(url);
        if (previous && *previous != url && onNavigated) onNavigated(*previous, url);
        // In another folder the field holds nothing of the one left (a
        // spring-loaded drag, say), unless it filters this one already.
        if (previous && *previous != url && !m_session->search() && m_header &&
            m_header->filter()->text() != m_session->contents().filter())
            leaveSearchField();
        NotificationCenter::shared().post(paneDidNavigate, this);
        // overlay: a page laid over another folder closes here (hideOverlay).
        // A mode given before the first listing (a scene, a restored tab)
        // holds for that folder; later arrivals take the folder's own.
        const bool keepGivenMode = !previous && std::exchange(m_modeGivenBeforeListing, false);
        const ViewMode mode = ViewSettings::mode(url).value_or(Preferences::shared().viewMode());
        if (mode != m_viewMode && !keepGivenMode) setViewMode(mode, false);
        announceFolder();
    } else if (reason == Reason::refreshed) {
        NotificationCenter::shared().post(paneDidRefresh, this);
    }
    // The model applies a change as the rows that differ, which views follow
    // with their selection; only a refresh it applies as a reset (a change
    // too scattered) keeps the selection by URL.
    // A new order keeps in view what the view showed.
    const bool navigated = reason == Reason::navigated;
    const PaneSelection::Anchor anchor = navigated ? PaneSelection::Anchor() : m_selection->anchor();
    m_selection->follow(navigated, anchor, [&] {
        const bool wasReset = m_model->apply(m_session->contents(), navigated);
        if (m_fileView) m_fileView->contentsChanged(reason);
        return wasReset && !navigated;
    });
    if (reason == Reason::reordered && m_fileView && !anchor.url.isEmpty())
        m_fileView->scrollToURL(anchor.url, anchor.atTop);
    m_selection->update(m_content, false);
    // The folder-notes strip and the header's extra buttons follow the folder.
    if (reason == Reason::navigated)
        extras()->folderChanged();
    else if (m_extras)
        m_extras->projectChanged();
    updateSpectrum();
    m_selection->sessionChanged();
    m_title->setText(DisplayName::visible(title()));
    // A page over the pane keeps its own title while it stays.
    const std::optional<QString> pageTitle = pages() ? pages()->pageTitle() : std::nullopt;
    // A search that names itself names the tab too, not the folder it left.
    const bool titled = m_session->search() && m_session->search()->titled;
    if (onTitleChange) onTitleChange(pageTitle ? *pageTitle : titled ? title() : m_session->title(), url);
    updateStatus(true);
    showLocationInHeader();
    if (reason == Reason::navigated) updateInspector();
    if (reason == Reason::navigated && pages()) pages()->sessionChanged();
    m_emptyNote->update(*m_session);
    // InspectorView shows the selected items here.
    if (!m_session->isLoading()) {
        m_navigation->setListed();
        Q_EMIT listed();
    }
}

QUrl FolderViewController::currentURL() const {
    return m_selection->currentURL();
}

void FolderViewController::emptyStateAction() {
    if (m_emptyNote->kind() == PaneEmptyNote::Kind::noMatch) filterChanged(QString());
    if (m_emptyNote->kind() == PaneEmptyNote::Kind::server)
        m_session->reload(FolderSession::ChangeReason::refreshed);
}

QString FolderViewController::title() const {
    if (const auto& search = m_session->search()) return search->titled ? search->text : L("Search");
    if (m_session->isRemote()) return m_session->title();
    return Format::folderTitle(m_session->url());
}

QString FolderViewController::statusText() const {
    const qsizetype visible = m_session->contents().visible().size();
    QStringList parts;
    if (const auto& search = m_session->search()) {
        const QString place = search->scope == SearchDriver::Scope::mac
                                  ? L("This Computer")
                                  : DisplayName::visible(Format::folderTitle(m_session->url()));
        const QString found = LN("%n result", "%n results", visible);
        const QString first = m_session->searchFinished() ? L("%1 in %2", found, place)
                                                          : L("Searching… %1 in %2", found, place);
        parts.append(first);
        // A question was searched by the words taken from it.
        if (search->scope == SearchDriver::Scope::ask) parts.append(L("Searched for “%1”", search->text));
        if (const SearchDriver* searcher = m_session->searcher(); searcher && !searcher->foundBy.isEmpty())
            parts.append(searcher->foundBy);
        return parts.join(separator);
    }
    const PaneSelection::Summary& selected = m_selection->summary();
    const int64_t total = selected.bytes;
    if (selected.count > 0)
        parts.append(L("%1 of %2 selected", count(selected.count), count(visible)));
    else if (m_session->isLoading())
        // A large folder shows its first entries while the rest is read.
        parts.append(L("Loading… %1 so far", LN("%n item", "%n items", visible)));
    else
        parts.append(LN("%n item", "%n items", visible));
    if (total >= 1) parts.append(Format::byteCount(total));
    if (!m_session->isRemote() && m_freeSpace->bytes())
        parts.append(L("%1 free", Format::byteCount(*m_freeSpace->bytes())));
    if (m_session->isRemote() && m_own.servers) parts.append(m_own.servers->statusParts(*this));
    return parts.join(separator);
}

void FolderViewController::updateStatus(bool readingSpace) {
    m_status->setText(m_session->isLoading() && m_session->contents().visible().isEmpty() &&
                              !m_session->search()
                          ? L("Loading…")
                          : statusText());
    // The header tells the same line: both are written from one summary.
    if (m_header) m_header->setStatus(headerSubtitle());
    if (readingSpace && !m_session->isRemote()) m_freeSpace->read(m_session->url());
    // A server pane dims and disables the header's buttons of local-only
    // commands; a button for a command of the header's row stays as its
    // command can act (a local-only one can't in a server pane).
    if (m_header) {
        const QList<HoverButton*>& commandButtons = m_header->optionalButtons();
        for (QAbstractButton* button : m_header->actions()->findChildren<QAbstractButton*>()) {
            const QString command = button->objectName();
            if (!command.endsWith(u':') || command.count(u':') != 1) continue;
            const bool on = !m_session->isRemote() || m_commands->keptOnServers(command);
            const bool ofRow = std::any_of(commandButtons.begin(), commandButtons.end(),
                                           [button](const QAbstractButton* own) { return own == button; });
            if (!ofRow) button->setEnabled(on);
            if (on) {
                button->setGraphicsEffect(nullptr);
            } else if (!button->graphicsEffect()) {
                auto* dim = new QGraphicsOpacityEffect(button);
                dim->setOpacity(0.3);
                button->setGraphicsEffect(dim);
            }
        }
        m_header->updateCommandButtons();
    }
}

void FolderViewController::preferencesChanged() {
    m_status->setVisible(Preferences::shared().showStatusBar());
    const FolderContents& contents = m_session->contents();
    const bool showHidden = Preferences::shared().showHidden();
    if (contents.showHidden() != showHidden) m_session->setShowHidden(showHidden);
    const bool foldersFirst = Preferences::shared().foldersFirst();
    if (contents.order().foldersFirst != foldersFirst) {
        FileSortOrder order = contents.order();
        order.foldersFirst = foldersFirst;
        m_session->setOrder(order);
    } else if (m_fileView) {
        m_fileView->contentsChanged(FolderSession::ChangeReason::reordered);
    }
}

QMenu* FolderViewController::contextMenu(const QList<FileItem>& items) {
    QMenu* menu = nullptr;
    if (m_session->isRemote())
        menu = m_own.servers ? m_own.servers->contextMenu(this, items) : nullptr;
    else
        menu = m_own.menus ? m_own.menus->contextMenu(this, items) : nullptr;
    // A menu without a parent has no window to be placed against: under
    // Wayland, where a program can't know where its windows are, the
    // compositor then puts it somewhere of its own choosing. The pane's window
    // is the one the menu belongs to; whoever asked for the menu still deletes it.
    if (menu && !menu->parentWidget()) menu->setParent(this, menu->windowFlags());
    // Its commands are this pane's, wherever the keyboard focus is (an alert
    // that just closed may have left it nowhere, or in the other pane).
    QWidget* from = m_fileView && m_fileView->view() ? m_fileView->view() : this;
    MenuRouting::routeFrom(menu, from);
    return menu;
}

// --- Commands ---

bool FolderViewController::respondsTo(const QString& command) const {
    return m_commands->respondsTo(command);
}

bool FolderViewController::validate(const QString& command, QAction* item) {
    return m_commands->validate(command, item);
}

void FolderViewController::perform(const QString& command) {
    m_commands->perform(command);
}

bool FolderViewController::rename(const FileItem& item, const QString& name) {
    return m_commands->rename(item, name);
}

bool FolderViewController::drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) {
    // Files dropped from another program without keys: on a desktop that
    // asks, the user chooses what happens.
    const bool plain = !(QGuiApplication::queryKeyboardModifiers() &
                         (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (plain && operation != Qt::IgnoreAction && into.isLocalFile() && !TrashPlace::isPlace(into) &&
        DragRules::plainDropAsks() && DragRules::dropFromAnotherProgram()) {
        askHowToDrop(urls, into);
        return true;
    }
    return m_commands->drop(urls, into, operation);
}

void FolderViewController::askHowToDrop(const QList<QUrl>& urls, const QUrl& into) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("dropMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<FolderViewController> weak(this);
    // Each choice names the keys that make it without asking.
    const auto choice = [&](const QString& title, const QString& keys, Qt::DropAction operation) {
        QAction* action = menu->addAction(title + u'\t' + keys);
        connect(action, &QAction::triggered, this, [weak, urls, into, operation] {
            if (weak) weak->m_commands->drop(urls, into, operation);
        });
    };
    // Moving into the folder that holds every item would change nothing.
    const QByteArray folder = FileUrl::standardizedPath(FileUrl::path(into));
    const bool allHere = std::all_of(urls.begin(), urls.end(), [&](const QUrl& url) {
        return FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::path(url))) == folder;
    });
    if (!allHere) choice(L("Move Here"), QStringLiteral("Shift"), Qt::MoveAction);
    choice(L("Copy Here"), QStringLiteral("Ctrl"), Qt::CopyAction);
    choice(L("Link Here"), QStringLiteral("Ctrl+Shift"), Qt::LinkAction);
    menu->addSeparator();
    menu->addAction(L("Cancel") + QStringLiteral("\tEsc"));
    menu->popup(QCursor::pos());
}

} // namespace kestrove
