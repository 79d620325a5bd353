/*
 * Shows a pane's listing as a filmstrip under a large stage, with an info row between them. The
 * strip asks this class for its cells, and the cells come from the pane's row model, so row
 * numbers serve as strip positions throughout. Changes of the rows arrive through the callbacks
 * set in connectRows; changes of the selection end in selectionDidChange, which refreshes stage,
 * facts and buttons together. Thumbnails, large pictures, pixel sizes and sample pictures may come
 * late, so their callbacks first check that the item they were asked for is still the one shown.
 */
#include "Browser/GalleryView/GalleryViewController.h"

#include "Browser/GalleryView/GalleryActions.h"
#include "Browser/GalleryView/GalleryStage.h"
#include "Browser/GalleryView/GalleryTiles.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/ViewSupport/PaneRows.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Theme.h"
#include "Operations/OperationCenter.h"
#include "Preview/ItemFacts.h"
#include "Preview/VideoScrubber.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

// Only the widgets are made here. The rows and the roles updater are hooked up in hostChanged, so
// the methods below have to cope with a missing host.
GalleryViewController::GalleryViewController(GalleryActions::MarkUpOpener* markUp) : m_markUp(markUp) {
    build();
}

GalleryViewController::~GalleryViewController() {
    // Another view shows the pane now: what this one asked for is not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // A last row below the first stands for an empty range. The updater belongs to the
            // pane and outlives this view, so the settings made in hostChanged are taken back
            // here.
            updater->setVisibleRange(0, -1);
            updater->setThumbnailSize(0);
            updater->setWantsSizes(true);
        }
    // The strip's data source is this object, so the link is cut before the widgets are torn down;
    // otherwise the strip could ask a half-destroyed controller for cells.
    if (m_strip) m_strip->setDataSource(nullptr);
    delete m_root.data();
}

void GalleryViewController::build() {
    m_root = new QWidget;
    m_root->setObjectName(QStringLiteral("GalleryView"));
    auto* column = new QVBoxLayout(m_root);
    column->setContentsMargins(0, 10, 0, 62);
    column->setSpacing(0);

    // The stage: a rounded panel holding one face at a time.
    m_well = new ColorView;
    m_well->setObjectName(QStringLiteral("GalleryWell"));
    m_well->setColor(Theme::Role::panel);
    m_well->setCornerRadius(14);
    m_well->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stage gives way when the pane is small (16 panes share a window).
    m_well->setMinimumSize(1, 1);
    m_stage = new QStackedLayout(m_well);
    m_stage->setContentsMargins(0, 0, 0, 0);
    m_empty = new QWidget;
    m_still = new GalleryStill;
    auto* clip = new QWidget;
    auto* clipLayout = new QVBoxLayout(clip);
    clipLayout->setContentsMargins(12, 12, 12, 12);
    m_preview = new GalleryPreview;
    clipLayout->addWidget(m_preview);
    m_folderHolder = new QWidget;
    auto* folderLayout = new QVBoxLayout(m_folderHolder);
    m_folderCard = new GalleryFolderCard;
    folderLayout->addWidget(m_folderCard, 0, Qt::AlignCenter);
    // The order of these pages matters: updateStage reaches the preview by index 2, since the clip
    // widget around it is kept in no member. A page added before it would shift that index.
    m_stage->addWidget(m_empty);
    m_stage->addWidget(m_still);
    m_stage->addWidget(clip);
    m_stage->addWidget(m_folderHolder);
    // A film or sound plays in place, inside the well's margin.
    m_filmHolder = new QWidget;
    m_filmHolder->setObjectName(QStringLiteral("GalleryFilm"));
    auto* filmLayout = new QVBoxLayout(m_filmHolder);
    filmLayout->setContentsMargins(12, 12, 12, 12);
    m_stage->addWidget(m_filmHolder);
    auto* wellRow = new QHBoxLayout;
    wellRow->setContentsMargins(14, 0, 14, 0);
    wellRow->addWidget(m_well);
    column->addLayout(wellRow, 1);
    column->addSpacing(8);

    // The info row: caption over kind badge and facts; the actions at the end.
    auto* info = new QWidget;
    info->setFixedHeight(44);
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(20, 0, 14, 0);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("GalleryCaption"));
    m_caption->setTextFormat(Qt::PlainText); // a name is never markup
    m_caption->setFont(Theme::systemFont(15, QFont::DemiBold));
    // With the Ignored policy a long file name does not count towards the width the layout asks
    // for, so it cannot push the pane wider. The facts label below does the same.
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(7);
    m_badge = new GalleryBadge;
    m_badge->setObjectName(QStringLiteral("GalleryBadge"));
    m_badge->hide();
    m_facts = new QLabel;
    m_facts->setObjectName(QStringLiteral("GalleryFacts"));
    QFont factsFont = Theme::systemFont(11.5);
    factsFont.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    m_facts->setFont(factsFont);
    QPalette factsPalette = m_facts->palette();
    factsPalette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_facts->setPalette(factsPalette);
    m_facts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    kindRow->addWidget(m_badge);
    kindRow->addWidget(m_facts, 1);
    text->addWidget(m_caption);
    text->addLayout(kindRow);
    infoRow->addLayout(text, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    infoRow->addLayout(m_actions);
    column->addWidget(info);
    column->addSpacing(4);

    // The filmstrip.
    m_strip = new IconCollectionView;
    m_strip->setObjectName(QStringLiteral("Filmstrip"));
    m_strip->setAccessibleName(L("Filmstrip"));
    CollectionLayout layout;
    layout.direction = CollectionLayout::Direction::horizontal;
    layout.interItemSpacing = 4;
    layout.lineSpacing = 4;
    layout.sectionInset = QMarginsF(14, 4, 14, 8);
    m_strip->setLayout(layout);
    m_strip->setSelectable(true);
    m_strip->setAllowsMultipleSelection(true);
    m_strip->setAcceptsDrops(false);
    m_strip->setFixedHeight(92);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setDataSource(this);
    column->addWidget(m_strip);

    // The strip keeps these callbacks, so they hold a guarded pointer and do nothing once the
    // controller is gone.
    const QPointer<GalleryViewController> self = this;
    m_strip->onDoubleClick = [self] {
        if (!self) return;
        if (FileViewHost* pane = self->host()) pane->open(self->selectedItems(), false);
    };
    m_strip->menuProvider = [self](const QPointF& point) -> QMenu* {
        return self ? self->menu(point) : nullptr;
    };
    m_strip->keyHandler = [self](QKeyEvent* event) { return self && self->key(event); };
    connect(m_strip, &IconCollectionView::selectionChanged, this, [this] { selectionDidChange(); });

    // The tiles on screen go to the pane's roles updater once scrolling or a
    // change of the rows settles.
    m_rangeSoon = new QTimer(this);
    // With a zero interval and a single shot, many scroll steps or row changes in one turn of the
    // event loop restart the same timer and end in one report.
    m_rangeSoon->setSingleShot(true);
    m_rangeSoon->setInterval(0);
    connect(m_rangeSoon, &QTimer::timeout, this, [this] { reportVisibleRange(); });
    // The overload without arguments is picked on purpose: valueChanged carries an int, and
    // start(int) would take the scroll position as the timer's interval.
    connect(m_strip->horizontalScrollBar(), &QScrollBar::valueChanged, m_rangeSoon,
            qOverload<>(&QTimer::start));
    connect(m_strip->horizontalScrollBar(), &QScrollBar::rangeChanged, m_rangeSoon,
            qOverload<>(&QTimer::start));
}

// Runs whenever the pane behind the view changes. The followers are connected to the new rows
// before the strip reloads, so that no row change can fall between the two.
void GalleryViewController::hostChanged() {
    connectRows();
    // The tiles show thumbnails from the pane's roles updater; the gallery
    // shows only the folder sizes already measured.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            updater->setWantsSizes(false);
            updater->setThumbnailSize(tileSize);
        }
    if (m_strip) m_strip->reloadData();
    m_rangeSoon->start();
}

// Null while there is no host; callers test for it.
PaneItemModel* GalleryViewController::rows() const {
    FileViewHost* pane = host();
    return pane ? &pane->itemModel() : nullptr;
}

void GalleryViewController::reportVisibleRange() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    if (!updater || !m_strip) return;
    // A hidden strip counts as showing nothing, which gives the updater the empty range (0, -1).
    // Otherwise the first and last paths are taken as the ends of the range, which relies on the
    // paths coming in row order.
    const QList<IndexPath> shown = m_strip->isVisible() ? m_strip->visibleIndexPaths() : QList<IndexPath>();
    if (shown.isEmpty())
        updater->setVisibleRange(0, -1);
    else
        updater->setVisibleRange(shown.first().item, shown.last().item);
}

// --- Following the rows ---

void GalleryViewController::connectRows() {
    // Each callback mirrors one kind of model change in the strip, so that the strip's item count
    // and the model's row count stay equal. Most of them also start the range timer, since other
    // rows may now be on screen.
    RowFollower follower;
    follower.inserted = [this](int first, int last) {
        if (!m_strip) return;
        // Both ends are included: rows 3 to 5 are 5 - 3 + 1 = 3 items.
        m_strip->insertItems(0, first, last - first + 1);
        m_rangeSoon->start();
        updateInfo(selectedItems()); // the position and the count
    };
    follower.removed = [this](int first, int last) { rowsRemoved(first, last); };
    follower.changed = [this](int first, int last, const QList<int>& roles) {
        rowsChanged(first, last, roles);
    };
    follower.aboutToReorder = [this] {
        PaneItemModel* model = rows();
        // Row numbers are worthless after a reorder, so the selection is noted as persistent
        // indexes, which the model moves along with its rows. If the item in row 2 goes to row 7,
        // its index reads 7 when rowsReordered looks at it.
        m_selectedBeforeReorder.clear();
        m_currentBeforeReorder = QPersistentModelIndex();
        if (!model || !m_strip) return;
        for (const IndexPath& path : m_strip->selectionIndexPaths())
            m_selectedBeforeReorder.append(QPersistentModelIndex(model->index(path.item, 0)));
        if (const std::optional<IndexPath> current = m_strip->currentIndexPath())
            m_currentBeforeReorder = QPersistentModelIndex(model->index(current->item, 0));
    };
    follower.reordered = [this] { rowsReordered(); };
    // A new folder, or a change too scattered to follow: the pane says what
    // to select (contentsChanged, or select() with the URLs it kept).
    follower.reset = [this] {
        if (!m_strip) return;
        // The old positions would point at unrelated items in the new rows, so selection and
        // current item are cleared before the reload.
        m_strip->deselectAll();
        m_strip->setCurrentIndexPath(std::nullopt);
        m_strip->reloadData();
        m_rangeSoon->start();
    };
    followRows(m_rowConnections, rows(), this, std::move(follower));
}

void GalleryViewController::rowsRemoved(int first, int last) {
    if (!m_strip) return;
    // removeItems reports whether a selected item was among those removed. Only then do stage and
    // buttons need to change; otherwise the position and the total are all that can differ.
    const bool lost = m_strip->removeItems(0, first, last - first + 1);
    m_rangeSoon->start();
    if (lost)
        selectionDidChange();
    else
        updateInfo(selectedItems());
}

void GalleryViewController::rowsChanged(int first, int last, const QList<int>& roles) {
    // An unusable range is dropped here, so the loop below can count from first to last without
    // further tests.
    if (!m_strip || first < 0 || last < first) return;
    QList<IndexPath> paths;
    for (int row = first; row <= last; ++row)
        paths.append({0, row});
    // The first selected path is the item on the stage. A change that misses it cannot alter what
    // the stage or a single item's facts show, which is what showsFirst is for.
    const QList<IndexPath> selection = m_strip->selectionIndexPaths();
    const bool showsFirst =
        !selection.isEmpty() && selection.first().item >= first && selection.first().item <= last;
    // The role list is compared as a whole. A new thumbnail only needs its tiles drawn again, so
    // the selection and the stage are left alone.
    if (roles == QList<int>{PaneRolesUpdater::thumbnailRole}) {
        m_strip->updateItems(paths);
        return;
    }
    if (roles == QList<int>{PaneRolesUpdater::peekRole} ||
        roles == QList<int>{PaneItemModel::measuredSizeRole}) {
        // A peek fills the folder on the stage in and brings its item count.
        if (!showsFirst) return;
        // Written with this-> because the parameter named first hides the method. A peek refills
        // the card and the facts; a measured size changes the facts only.
        if (const auto item = this->first(); item && item->kind == FileItem::Kind::folder) {
            if (roles.first() == PaneRolesUpdater::peekRole) showFolder(*item);
            updateInfo(selectedItems());
        }
        return;
    }
    if (!roles.isEmpty()) return; // late data the gallery does not show
    // An empty role list means, by Qt's convention, that anything about the rows may have changed,
    // so the strip is told about the items themselves and not just about their looks.
    m_strip->itemsChanged(0, first, last);
    // A new version of a selected item: the stage and the facts show it.
    bool selected = false;
    for (const IndexPath& path : selection)
        selected = selected || (path.item >= first && path.item <= last);
    if (selected) selectionDidChange();
}

void GalleryViewController::rowsReordered() {
    if (!m_strip) return;
    // An index that became invalid belongs to a row that is gone and drops out of the selection.
    // The rest are sorted, since the order in which they were noted need not match the new rows.
    QList<IndexPath> paths;
    for (const QPersistentModelIndex& index : std::as_const(m_selectedBeforeReorder))
        if (index.isValid()) paths.append({0, index.row()});
    std::sort(paths.begin(), paths.end());
    const std::optional<IndexPath> current =
        m_currentBeforeReorder.isValid()
            ? std::optional<IndexPath>(IndexPath{0, m_currentBeforeReorder.row()})
            : std::nullopt;
    // The model has to keep every persistent index up to date, so they are let go as soon as their
    // rows are read.
    m_selectedBeforeReorder.clear();
    m_currentBeforeReorder = QPersistentModelIndex();
    // The reload comes first and the selection is set on the reloaded items; the other way round
    // the strip would get new positions while still holding the old order.
    m_strip->reloadData();
    m_strip->setSelectionIndexPaths(paths);
    m_strip->setCurrentIndexPath(current);
    m_rangeSoon->start();
    updateInfo(selectedItems());
}

// Picks the first item that is not a folder, one turn of the event loop later, so that a select()
// made in the meantime can take its place. Each call raises the generation, which cancels any pick
// still waiting. With the rows folder, folder, photo it picks row 2.
void GalleryViewController::pickSoon() {
    const quint64 generation = ++m_selectionGeneration;
    const QPointer<GalleryViewController> self = this;
    QTimer::singleShot(0, this, [self, generation] {
        if (!self || self->m_selectionGeneration != generation || !self->m_strip) return;
        // A selection may also have been made in the strip itself, which does not raise the
        // generation, so it is tested for separately.
        if (!self->m_strip->selectionIndexPaths().isEmpty()) return;
        const PaneItemModel* model = self->rows();
        for (int row = 0; model && row < model->rowCount(); ++row) {
            if (model->item(row).kind == FileItem::Kind::folder) continue;
            self->m_strip->setSelectionIndexPaths({{0, row}});
            self->m_strip->setCurrentIndexPath(IndexPath{0, row});
            break;
        }
        // Called even when nothing was picked: in a listing of folders alone this is what empties
        // the stage, the facts and the buttons.
        self->selectionDidChange();
    });
}

QWidget* GalleryViewController::view() {
    return m_root;
}

// --- Listing and selection ---

std::optional<FileItem> GalleryViewController::itemAt(int position) const {
    // None without a host or for a position outside the rows, so a path that no longer fits the
    // model is harmless to callers.
    const PaneItemModel* model = rows();
    if (!model || position < 0 || position >= model->rowCount()) return std::nullopt;
    return model->item(position);
}

// The item the stage stands for. Late callbacks compare against it to learn whether their answer
// is still wanted.
std::optional<FileItem> GalleryViewController::first() const {
    if (!m_strip) return std::nullopt;
    const QList<IndexPath> selection = m_strip->selectionIndexPaths();
    if (selection.isEmpty()) return std::nullopt;
    return itemAt(selection.first().item);
}

// Can be shorter than the strip's selection, as paths without a row are left out.
QList<FileItem> GalleryViewController::selectedItems() const {
    QList<FileItem> items;
    if (!m_strip) return items;
    for (const IndexPath& path : m_strip->selectionIndexPaths())
        if (const auto item = itemAt(path.item)) items.append(*item);
    return items;
}

QList<QUrl> GalleryViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& item : selectedItems())
        urls.append(item.url());
    return urls;
}

void GalleryViewController::select(const QList<QUrl>& urls, bool scroll) {
    FileViewHost* pane = host();
    if (!pane || !m_strip) return;
    // A selection asked for now (the pane's, carried into the gallery) wins
    // over the pick a new folder was about to make.
    if (!urls.isEmpty()) ++m_selectionGeneration;
    const FolderContents& contents = pane->session().contents();
    const PaneItemModel& model = pane->itemModel();
    QList<IndexPath> paths;
    for (const QUrl& url : urls) {
        // The listing's place is the row's while the rows show the listing.
        const QString name = FileUrl::lastComponent(url);
        // The name lookup in the listing is tried first, but its index counts only if that row
        // really carries the name. Rows may be in another state than the listing: if the listing
        // says 12 and row 12 holds another name, the model is searched by URL instead. URLs found
        // in neither way are skipped.
        std::optional<int> row;
        if (const auto index = contents.indexOfName(name);
            index && *index < model.rowCount() && model.item(int(*index)).name == name)
            row = int(*index);
        else
            row = model.rowOf(url);
        if (row) paths.append({0, *row});
    }
    // Sorted so that the first path is the leftmost item in the strip, whatever order the URLs
    // came in. That item becomes the current one.
    std::sort(paths.begin(), paths.end());
    m_strip->setSelectionIndexPaths(paths);
    m_strip->setCurrentIndexPath(paths.isEmpty() ? std::nullopt : std::optional<IndexPath>(paths.first()));
    if (scroll && !paths.isEmpty())
        m_strip->scrollToItems(paths, IconCollectionView::ScrollPosition::centeredHorizontally);
    // Called directly, so stage, facts and buttons follow even if the same items were selected
    // before.
    selectionDidChange();
}

QUrl GalleryViewController::currentURL() const {
    return FileViewSupport::currentURL(m_strip, rows());
}

void GalleryViewController::setCurrentURL(const QUrl& url) {
    FileViewSupport::setCurrentURL(m_strip, rows(), url);
}

void GalleryViewController::scrollToURL(const QUrl& url, bool atTop) {
    // The strip runs sideways: the item comes in at the nearer edge either way.
    (void)atTop;
    FileViewSupport::scrollToURL(m_strip, rows(), url, false);
}

bool GalleryViewController::showsInView(const QUrl& url) const {
    return FileViewSupport::showsInView(m_strip, rows(), url);
}

QUrl GalleryViewController::firstShownURL() const {
    return FileViewSupport::firstShownURL(m_strip, rows());
}

void GalleryViewController::contentsChanged(FolderSession::ChangeReason reason) {
    if (!m_strip) return;
    // The strip follows the pane's rows as they change; a new folder starts
    // at the start with its first file picked, and so does a listing that
    // left nothing selected.
    if (reason == FolderSession::ChangeReason::navigated) {
        m_strip->deselectAll();
        m_strip->setCurrentIndexPath(std::nullopt);
        m_strip->scrollToTop();
        // Nothing else refreshes the stage here; the waiting pick does it through
        // selectionDidChange, or a select() that overtakes it.
        pickSoon();
        return;
    }
    if (m_strip->selectionIndexPaths().isEmpty()) pickSoon();
}

void GalleryViewController::beginRenaming() {
    // With several items selected, the dialog is for the first one only.
    const auto item = first();
    if (!item) return;
    FileViewSupport::renameWithDialog(*this, m_root, *item, false);
}

void GalleryViewController::focus() {
    if (m_strip && m_strip->window()) m_strip->setFocus(Qt::OtherFocusReason);
}

// --- The stage and the info row ---

void GalleryViewController::showFolder(const FileItem& folder) {
    // The card keeps this test for sample pictures that arrive later. It compares the id with
    // whatever is first selected at that moment; after a move to another folder, or once the
    // controller is gone, it answers false.
    const QPointer<GalleryViewController> self = this;
    const uint64_t id = folder.id;
    m_folderCard->fill(folder, [self, id] {
        const auto now = self ? self->first() : std::nullopt;
        return now && now->id == id;
    });
}

// The one place that brings the view in line with the selection. Code that sets the strip's
// selection itself calls it afterwards. The items are read once so that all three parts show the
// same list, and the pane hears of it last, when the view is up to date.
void GalleryViewController::selectionDidChange() {
    const QList<FileItem> items = selectedItems();
    updateStage(items);
    updateInfo(items);
    buildActions(items);
    if (FileViewHost* pane = host()) pane->selectionChanged();
}

void GalleryViewController::updateStage(const QList<FileItem>& items) {
    const std::optional<FileItem> item =
        items.isEmpty() ? std::nullopt : std::optional<FileItem>(items.first());
    // The cases other than empty read *item without a test, so they depend on face() answering
    // empty when there is no item.
    const GalleryFacts::Face face = GalleryFacts::face(item);
    // A film leaves the stage (and stops) as soon as another item is shown.
    if (m_film && (face != GalleryFacts::Face::film || m_filmUrl != item->url())) delete m_film.data();
    switch (face) {
    case GalleryFacts::Face::empty:
        m_preview->clear();
        m_stage->setCurrentWidget(m_empty);
        return;
    case GalleryFacts::Face::folder:
        m_preview->clear();
        showFolder(*item);
        // Its peek, once in, fills the card in.
        if (FileViewHost* pane = host())
            if (PaneRolesUpdater* updater = pane->rolesUpdater())
                if (const QList<IndexPath> selection = m_strip->selectionIndexPaths(); !selection.isEmpty())
                    updater->watchPeek(selection.first().item);
        m_stage->setCurrentWidget(m_folderHolder);
        return;
    case GalleryFacts::Face::picture: {
        m_preview->clear();
        // The old picture has to go at once: the still widget prefers its image to its icon and
        // would show the previous file until the new one is loaded. The icon fills the gap.
        m_still->image.reset();
        m_still->icon = Format::icon(*item);
        m_stage->setCurrentWidget(m_still);
        // The large picture when cached, else when it comes, for as long as
        // the same file is the first selected.
        const QPointer<GalleryViewController> self = this;
        // Both id and path are kept for the answer. If A is selected, then B, before A's picture
        // is in, the callback finds B first and drops the picture.
        const uint64_t id = item->id;
        const QString path = item->url().path();
        Thumbnails::shared().request(*item, stillSize, false, this, [self, id, path](const QImage& image) {
            if (!self) return;
            const auto now = self->first();
            if (!now || now->id != id || now->url().path() != path) return;
            self->m_still->image = image;
            self->m_still->update();
        });
        m_still->update();
        return;
    }
    case GalleryFacts::Face::preview:
        m_stage->setCurrentIndex(2);
        if (m_preview->url() != item->url()) m_preview->showFile(item->url());
        return;
    case GalleryFacts::Face::film:
        m_preview->clear();
        // A player that is still here belongs to this very URL, as any other was deleted above.
        // Selecting the same film again therefore goes on playing instead of starting over.
        if (!m_film) {
            m_film = new VideoScrubber(item->url(), {}, {}, m_filmHolder);
            m_filmUrl = item->url();
            m_filmHolder->layout()->addWidget(m_film);
        }
        m_stage->setCurrentWidget(m_filmHolder);
        return;
    case GalleryFacts::Face::icon:
        m_preview->clear();
        m_still->image.reset();
        m_still->icon = Format::icon(*item);
        m_stage->setCurrentWidget(m_still);
        m_still->update();
        return;
    }
}

// Also runs without a change of selection, when rows come, go or move, or when a late value
// arrives. It does not touch the stage or the buttons, so it is the lighter call for such cases.
void GalleryViewController::updateInfo(const QList<FileItem>& items) {
    // One item's caption is its name.
    const QString caption = GalleryFacts::caption(items);
    m_caption->setText(items.size() == 1 ? DisplayName::shown(caption) : caption);
    if (items.size() == 1) {
        const FileItem& item = items.first();
        // The colour follows the item's category, unless it is a folder with a tint of its own.
        QColor color = Theme::color(Theme::category(item));
        if (item.kind == FileItem::Kind::folder)
            if (const auto tint = FolderStyles::tint(item.url())) color = *tint;
        m_badge->show(ItemFacts::badge(item), color);
    } else {
        m_badge->hide();
    }
    // What is not known yet stays none. A peek or a size that comes in later passes through
    // rowsChanged, which calls this method again if the folder is the first selected.
    GalleryFacts::Known known;
    known.folderCount = [](const FileItem& folder) -> std::optional<int64_t> {
        const auto info = FolderPeek::shared().info(folder);
        return info ? std::optional<int64_t>(info->count) : std::nullopt;
    };
    known.folderSize = [](const FileItem& folder) -> std::optional<int64_t> {
        const auto result = FolderSizes::shared().sizeOf(folder.url());
        return result ? std::optional<int64_t>(result->bytes) : std::nullopt;
    };
    const QList<IndexPath> selection = m_strip->selectionIndexPaths();
    if (FileViewHost* pane = host(); pane && !selection.isEmpty()) {
        // Counted from 0, as rows are; the total comes from the listing's visible items and not
        // from the strip.
        known.position = selection.first().item;
        known.total = pane->session().contents().visible().size();
    }
    if (items.size() == 1) known.dimensions = dimensionsOf(items.first());
    m_facts->setText(GalleryFacts::facts(items, known));
}

// Answers from a single remembered entry, keyed by path and modification date, and starts a read
// when the entry is for something else. The first call for a picture therefore gives none, and the
// text appears when the read calls updateInfo again.
std::optional<QString> GalleryViewController::dimensionsOf(const FileItem& item) {
    if (item.kind != FileItem::Kind::file || Theme::category(item) != Theme::Category::image ||
        !item.parent.isLocalFile())
        return std::nullopt;
    const QString path = item.url().path();
    if (m_dimensions && m_dimensions->path == path && m_dimensions->modified == item.modified)
        return m_dimensions->text;
    // The entry is stored before the read starts, with no text. Calls made meanwhile match it and
    // return none instead of starting a second read. A read that fails leaves it that way, so it
    // is not repeated while the entry stands.
    m_dimensions = Dimensions{path, item.modified, std::nullopt};
    // Reading the picture's header touches the file: off the window's thread.
    const Date modified = item.modified;
    WorkPools::run(
        WorkPools::forUrl(item.url()), this, [item] { return ItemFacts::dimensions(item); },
        [this, path, modified](std::optional<QString> text) {
            // By now another picture, or a newer version of this one, may own the entry; the
            // answer for the old one must not overwrite it.
            if (!m_dimensions || m_dimensions->path != path || m_dimensions->modified != modified) return;
            m_dimensions->text = text;
            if (!text) return;
            const QList<FileItem> items = selectedItems();
            // updateInfo comes back into dimensionsOf, which now finds the text in the entry, so
            // this does not start another round.
            if (items.size() == 1 && items.first().url().path() == path && items.first().modified == modified)
                updateInfo(items);
        });
    return std::nullopt;
}

VideoScrubber* GalleryViewController::film() const {
    return m_film.data();
}

QList<QWidget*> GalleryViewController::actionButtons() const {
    QList<QWidget*> buttons;
    for (int i = 0; i < m_actions->count(); ++i)
        if (QWidget* widget = m_actions->itemAt(i)->widget()) buttons.append(widget);
    return buttons;
}

void GalleryViewController::buildActions(const QList<FileItem>& items) {
    // takeAt only hands over the layout item. The button is a child of the info row and would stay
    // on screen, so button and item are both deleted.
    while (QLayoutItem* old = m_actions->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    const QPointer<GalleryViewController> self = this;
    for (const GalleryActions::Button& button : GalleryActions::buttons(items)) {
        HoverButton* widget = HeaderView::iconButton(button.symbol, button.title);
        widget->setObjectName(QStringLiteral("GalleryAction"));
        widget->setAccessibleName(button.title);
        // A button works on the items it was built for, not on the selection at the time of the
        // click. The two agree because each pass through selectionDidChange builds the buttons
        // anew.
        const QList<FileItem> captured = button.items;
        QList<QUrl> urls;
        for (const FileItem& item : captured)
            urls.append(item.url());
        connect(widget, &QAbstractButton::clicked, this,
                [self, action = button.action, captured, urls, markUp = m_markUp] {
                    switch (action) {
                    case GalleryActions::Action::rotateLeft:
                        if (self) self->rotate(captured, false);
                        return;
                    case GalleryActions::Action::rotateRight:
                        if (self) self->rotate(captured, true);
                        return;
                    case GalleryActions::Action::makePdf:
                        GalleryActions::makePDFRecorded(urls);
                        return;
                    case GalleryActions::Action::markUp:
                        GalleryActions::openForMarkUp(urls, markUp);
                        return;
                    }
                });
        m_actions->addWidget(widget);
    }
}

void GalleryViewController::rotate(const QList<FileItem>& pictures, bool clockwise) {
    QList<QUrl> urls;
    for (const FileItem& item : pictures)
        urls.append(item.url());
    const QPointer<GalleryViewController> self = this;
    GalleryActions::rotate(GalleryActions::center(), urls, clockwise, [self] {
        // The thumbnail store is shared and does not depend on this view, so it is dealt with even
        // if the view closed during the rotation. Only the steps after the test need the
        // controller.
        Thumbnails::shared().cancelAll();
        if (!self) return;
        // New pictures come with the listing's refresh (their new dates).
        if (FileViewHost* pane = self->host())
            if (PaneRolesUpdater* updater = pane->rolesUpdater()) updater->thumbnailsCancelled();
        // These are the items selected now, which need not be the pictures that were rotated.
        self->m_strip->updateItems(self->m_strip->selectionIndexPaths());
    });
}

// --- The filmstrip ---

int GalleryViewController::numberOfItems(int section) const {
    const PaneItemModel* model = rows();
    // The strip has one section, 0; without a host it is empty.
    return model && section == 0 ? model->rowCount() : 0;
}

QSizeF GalleryViewController::sizeForItem(const IndexPath&) const {
    // With the section's insets of 4 above and 8 below this makes 88, which fits the strip's fixed
    // height of 92.
    return {76, 76};
}

void GalleryViewController::paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                                      const CellState& state) {
    const auto item = itemAt(path.item);
    if (!item) return;
    GalleryTiles::Tile tile;
    tile.name = item->name;
    tile.on = state.selected;
    tile.dimmed = item->isHidden();
    // A folder gets its tint and a symbol to draw, with defaults for those without a style; other
    // items get their icon. paintTile uses either only while the tile has no picture.
    if (item->kind == FileItem::Kind::folder) {
        const auto style = FolderStyles::style(item->url());
        tile.tint = FolderStyles::tint(item->url()).value_or(Theme::color(Theme::Category::folder));
        tile.folderSymbol = style && style->symbol ? *style->symbol : QStringLiteral("folder");
    } else {
        tile.tint = Theme::color(Theme::category(*item));
        tile.icon = Format::icon(*item);
    }
    if (Thumbnails::wants(*item))
        if (FileViewHost* pane = host())
            if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
                tile.image = updater->thumbnail(*item);
                // Drawn before the band reached it: asked for now.
                if (!tile.image) updater->drawn(path.item);
            }
    GalleryTiles::paintTile(painter, rect, tile);
}

QString GalleryViewController::toolTip(const IndexPath& path) const {
    const auto item = itemAt(path.item);
    return item ? DisplayName::visible(item->name) : QString();
}

QMimeData* GalleryViewController::mimeData(const QList<IndexPath>& paths) {
    QList<QUrl> urls;
    for (const IndexPath& path : paths)
        if (const auto item = itemAt(path.item)) urls.append(item->url());
    // A null result means there is nothing to drag. Otherwise the new object has no parent and
    // passes to the caller.
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// --- Keys and menus ---

bool GalleryViewController::key(QKeyEvent* event) {
    // Qt marks keys of the number pad with a modifier of their own. Taking it out lets Enter on
    // the pad count as pressed without modifiers.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Space) {
        // A space that goes on with a name being typed is the pane's.
        if (keyHandler && keyHandler(event)) return true;
        QuickLookController::shared().toggle(selectedURLs(), m_root ? m_root->window() : nullptr);
        return true;
    }
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Return and Enter are used up even without a host, so they never reach the strip.
        if (FileViewHost* pane = host()) pane->open(selectedItems(), false);
        return true;
    }
    // Other keys: the pane's, then the strip's own (arrows move the selection).
    return keyHandler && keyHandler(event);
}

QMenu* GalleryViewController::menu(const QPointF& point) {
    // An unselected item under the pointer becomes the whole selection before the menu is made.
    // With three items selected, a click on one of them gives a menu for all three, while a click
    // on a fourth gives a menu for that one alone. A click beside the items keeps the selection.
    if (const auto path = m_strip->indexPathAt(point); path && !m_strip->isSelected(*path)) {
        m_strip->setSelectionIndexPaths({*path});
        m_strip->setCurrentIndexPath(*path);
        selectionDidChange();
    }
    FileViewHost* pane = host();
    if (!pane) return nullptr;
    return pane->contextMenu(selectedItems());
}

} // namespace kestrove
