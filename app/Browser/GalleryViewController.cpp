/*
 * Drives the gallery view of a pane: it lays out a stage, an info row and a filmstrip, and keeps
 * the first two in step with the filmstrip's selection. No items are stored here. Tiles and
 * selections are positions that itemAt looks up in the host pane's visible contents. Changes of
 * selection end in selectionDidChange, which refreshes the stage, the info row and the buttons and
 * then tells the pane. A new listing makes those positions stale, so contentsChanged carries the
 * selection over as URLs and restores it on the next event loop turn, unless a newer request has
 * raised m_selectionGeneration. Pictures, folder peeks and rotations finish later and check that
 * the controller still exists before they touch it.
 */
#include "Browser/GalleryViewController.h"

#include "Browser/FileViewSupport.h"
#include "Browser/FolderPeek.h"
#include "Browser/GalleryActions.h"
#include "Browser/GalleryStage.h"
#include "Browser/GalleryTiles.h"
#include "Browser/QuickLookController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Theme.h"
#include "Operations/OperationCenter.h"
#include "Support/FolderSizes.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

// The widgets exist from here on, but a host may not yet, so methods that need the pane test
// host() for null.
GalleryViewController::GalleryViewController() {
    build();
}

// The order matters: the observer goes first so that no peek arrives during teardown, then the
// strip lets go of its data source so that it can't ask a half-destroyed controller for tiles. The
// root may already have been deleted along with its window. The QPointer is null then, and
// deleting null does nothing.
GalleryViewController::~GalleryViewController() {
    NotificationCenter::shared().removeObserver(m_peekObserver);
    if (m_strip) m_strip->setDataSource(nullptr);
    delete m_root.data();
}

// Builds the widgets from top to bottom, then connects the strip's callbacks and the peek
// observer. Widgets made without a parent get one when their layout is attached to the root, so
// deleting m_root deletes them too.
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
    // The preview sits in a holder that gives it a 12 point margin inside the rounded well. The
    // holder isn't kept in a member, so updateStage reaches it by its index in the stack.
    auto* clip = new QWidget;
    auto* clipLayout = new QVBoxLayout(clip);
    clipLayout->setContentsMargins(12, 12, 12, 12);
    m_preview = new GalleryPreview;
    clipLayout->addWidget(m_preview);
    m_folderHolder = new QWidget;
    auto* folderLayout = new QVBoxLayout(m_folderHolder);
    m_folderCard = new GalleryFolderCard;
    folderLayout->addWidget(m_folderCard, 0, Qt::AlignCenter);
    // The order of these four calls counts: updateStage shows the preview with setCurrentIndex(2),
    // which is the third widget added. A page inserted before it would make that call show the
    // wrong face.
    m_stage->addWidget(m_empty);
    m_stage->addWidget(m_still);
    m_stage->addWidget(clip);
    m_stage->addWidget(m_folderHolder);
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
    m_caption->setFont(Theme::systemFont(15, QFont::DemiBold));
    // With the Ignored policy the label's text has no say in the width, so a long file name can't
    // force the pane wider. The facts label below does the same.
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(7);
    m_badge = new QLabel;
    m_badge->setObjectName(QStringLiteral("GalleryBadge"));
    m_badge->setFont(Theme::systemFont(10, QFont::DemiBold));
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
    // The strip is 92 high. Less the 4 above and 8 below, 80 is left, which holds one tile of 76
    // but not two (76 + 4 + 76 = 156), so the film stays a single row. Change the inset, the
    // strip's height and sizeForItem together.
    layout.sectionInset = QMarginsF(14, 4, 14, 8);
    m_strip->setLayout(layout);
    m_strip->setSelectable(true);
    m_strip->setAllowsMultipleSelection(true);
    m_strip->setAcceptsDrops(false);
    m_strip->setFixedHeight(92);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setDataSource(this);
    column->addWidget(m_strip);

    m_thumbnails = new LateThumbnails([this](const QString& path) { thumbnailArrived(path); }, this);
    // The callbacks below are held by other objects and could be called after this controller has
    // gone, so they capture a guarded pointer that turns null, not a bare this.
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

    // A peek of the folder on the stage fills its card in.
    m_peekObserver = NotificationCenter::shared().addObserver(
        FolderPeek::didPeek,
        [self](const Notification& note) {
            if (!self) return;
            const auto item = self->first();
            if (!item || item->kind != FileItem::Kind::folder) return;
            // Peeks are announced for whatever folder was read, so the path in the note is
            // compared with the key of the folder now on the stage, and the others are ignored.
            if (note.userInfo.value(QStringLiteral("path")).toString() == FolderPeek::key(*item)) {
                self->showFolder(*item);
                self->updateInfo(self->selectedItems()); // the peek brings the item count
            }
        },
        this);
}

// The controller deletes this widget in its destructor. The result is null if a parent has deleted
// the widget earlier.
QWidget* GalleryViewController::view() {
    return m_root;
}

// --- Listing and selection ---

std::optional<FileItem> GalleryViewController::itemAt(int position) const {
    // Looks a filmstrip position up in the pane's current listing. The strip can lag behind a
    // listing that has just become shorter, so a position out of range gives none: with 3 visible
    // items, 0 to 2 are found and 3 is not.
    FileViewHost* pane = host();
    if (!pane) return std::nullopt;
    const VisibleItems& items = pane->session().contents().visible();
    if (position < 0 || position >= items.size()) return std::nullopt;
    return items.at(position);
}

// The item the stage stands for. Late results call this again on arrival to learn whether their
// file is still the one shown.
std::optional<FileItem> GalleryViewController::first() const {
    if (!m_strip) return std::nullopt;
    const QList<IndexPath> selection = m_strip->selectionIndexPaths();
    if (selection.isEmpty()) return std::nullopt;
    return itemAt(selection.first().item);
}

// Positions that no longer have an item are skipped, so the list can be shorter than the strip's
// selection.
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

// Selects by name: only the last part of each URL is looked up in the pane's listing, and names
// not found there are dropped. An empty list clears the selection but leaves the generation alone,
// so a restore or first pick that is already scheduled still happens.
void GalleryViewController::select(const QList<QUrl>& urls, bool scroll) {
    FileViewHost* pane = host();
    if (!pane || !m_strip) return;
    if (!urls.isEmpty()) {
        // A selection asked for now (the pane's, carried into the gallery)
        // wins over the one a listing was about to restore or pick.
        ++m_selectionGeneration;
        m_pendingSelection.reset();
    }
    const FolderContents& contents = pane->session().contents();
    QList<IndexPath> paths;
    for (const QUrl& url : urls)
        if (const auto index = contents.indexOfName(FileUrl::lastComponent(url)))
            paths.append({0, int(*index)});
    // Sorting makes the leftmost tile the current one whatever order the caller used: URLs found
    // at positions 4 and 1 become 1 and 4, and 1 is current.
    std::sort(paths.begin(), paths.end());
    m_strip->setSelectionIndexPaths(paths);
    m_strip->setCurrentIndexPath(paths.isEmpty() ? std::nullopt : std::optional<IndexPath>(paths.first()));
    if (scroll && !paths.isEmpty())
        m_strip->scrollToItems(paths, IconCollectionView::ScrollPosition::centeredHorizontally);
    selectionDidChange();
}

// Takes up a new listing in two steps. The old selection is turned into URLs while m_shownURLs
// still describes the old listing, and it is selected again by name on the next turn. With a, b, c
// shown and position 2 selected, c is kept, and if b has gone it is found again at position 1.
void GalleryViewController::contentsChanged(FolderSession::ChangeReason reason) {
    if (!m_strip) return;
    // Positions of the old listing mean nothing in the new one: keep names.
    // A listing that arrives before the last one's selection was restored
    // keeps that selection's names, not the strip's stale positions.
    QList<QUrl> kept;
    if (reason != FolderSession::ChangeReason::navigated) {
        if (m_pendingSelection)
            kept = *m_pendingSelection;
        else
            for (const IndexPath& path : m_strip->selectionIndexPaths())
                if (path.item < m_shownURLs.size()) kept.append(m_shownURLs.at(path.item));
    }
    // Set even when the list is empty. An empty list means that a first pick is due, while no
    // value means that nothing is waiting and the strip's own selection counts.
    m_pendingSelection = kept;
    const quint64 generation = ++m_selectionGeneration;
    // Rebuilt only after the kept URLs were read from it, and in the order of the new listing, so
    // that the next change can translate positions in the same way.
    m_shownURLs.clear();
    if (FileViewHost* pane = host())
        for (const FileItem& item : pane->session().contents().visible())
            m_shownURLs.append(item.url());
    if (reason == FolderSession::ChangeReason::navigated) {
        m_strip->deselectAll();
        m_strip->scrollToTop();
    }
    m_strip->reloadData();
    // Once the strip has taken up the new listing.
    const QPointer<GalleryViewController> self = this;
    // If several listings arrive before this runs, each raises the generation and only the last
    // one's timer acts. A call of select with URLs in the meantime cancels it as well.
    QTimer::singleShot(0, this, [self, kept, generation] {
        if (!self || self->m_selectionGeneration != generation) return;
        self->m_pendingSelection.reset();
        FileViewHost* pane = self->host();
        // After navigating, or when nothing was selected, the first item that isn't a folder is
        // picked. If there are only folders, the loop finds nothing and the call below clears the
        // selection and empties the stage.
        if (kept.isEmpty() && pane) {
            const VisibleItems& items = pane->session().contents().visible();
            for (int i = 0; i < int(items.size()); ++i) {
                if (items.at(i).kind == FileItem::Kind::folder) continue;
                self->m_strip->setSelectionIndexPaths({{0, i}});
                self->m_strip->setCurrentIndexPath(IndexPath{0, i});
                self->selectionDidChange();
                return;
            }
        }
        // Kept files that have left the listing are dropped here. If all of them have gone,
        // nothing is selected and no other item is picked in their place.
        self->select(kept, false);
    });
}

// Only the first selected item is renamed, even when several are selected.
void GalleryViewController::beginRenaming() {
    const auto item = first();
    if (!item) return;
    FileViewSupport::renameWithDialog(*this, m_root, *item, false);
}

void GalleryViewController::focus() {
    if (m_strip && m_strip->window()) m_strip->setFocus(Qt::OtherFocusReason);
}

// --- The stage and the info row ---

void GalleryViewController::showFolder(const FileItem& folder) {
    const QPointer<GalleryViewController> self = this;
    const uint64_t id = folder.id;
    // The function passed along tells the card whether this folder is still the first selected, so
    // that late results for an earlier folder can be recognised.
    m_folderCard->fill(folder, [self, id] {
        const auto now = self ? self->first() : std::nullopt;
        return now && now->id == id;
    });
}

// The items are read once so that the stage, the facts and the buttons describe the same
// selection. The pane is told last, when the gallery already shows the new state.
void GalleryViewController::selectionDidChange() {
    const QList<FileItem> items = selectedItems();
    updateStage(items);
    updateInfo(items);
    buildActions(items);
    if (FileViewHost* pane = host()) pane->selectionChanged();
}

// Shows the face that suits the first item; the rest of a multiple selection has no effect here.
// Every face but the preview itself clears m_preview, so a document isn't kept loaded behind
// another page.
void GalleryViewController::updateStage(const QList<FileItem>& items) {
    const std::optional<FileItem> item =
        items.isEmpty() ? std::nullopt : std::optional<FileItem>(items.first());
    switch (GalleryFacts::face(item)) {
    case GalleryFacts::Face::empty:
        m_preview->clear();
        m_stage->setCurrentWidget(m_empty);
        return;
    case GalleryFacts::Face::folder:
        m_preview->clear();
        showFolder(*item);
        m_stage->setCurrentWidget(m_folderHolder);
        return;
    case GalleryFacts::Face::picture: {
        m_preview->clear();
        // The previous file's picture is dropped at once and the icon stands in until the new one
        // comes. Otherwise the old picture would show under the new file's name.
        m_still->image.reset();
        m_still->icon = Format::icon(*item);
        m_stage->setCurrentWidget(m_still);
        // The large picture when cached, else when it comes, for as long as
        // the same file is the first selected.
        const QPointer<GalleryViewController> self = this;
        const uint64_t id = item->id;
        const QString path = item->url().path();
        Thumbnails::shared().request(*item, stillSize, false, this, [self, id, path](const QImage& image) {
            if (!self) return;
            const auto now = self->first();
            // The selection may have moved on while the picture was loading. Both the id and the
            // path must still match, or a slow picture would replace the one chosen after it.
            if (!now || now->id != id || now->url().path() != path) return;
            self->m_still->image = image;
            self->m_still->update();
        });
        m_still->update();
        return;
    }
    case GalleryFacts::Face::preview:
        m_stage->setCurrentIndex(2);
        // The selection can be reported again with the same first item, for example when a second
        // file is added to it. The check keeps the document from being loaded anew.
        if (m_preview->url() != item->url()) m_preview->showFile(item->url());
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

// The badge appears for exactly one item; with none or several there is no single kind to name, so
// it is hidden.
void GalleryViewController::updateInfo(const QList<FileItem>& items) {
    m_caption->setText(GalleryFacts::caption(items));
    if (items.size() == 1) {
        const FileItem& item = items.first();
        QColor color = Theme::color(Theme::category(item));
        if (item.kind == FileItem::Kind::folder)
            if (const auto tint = FolderStyles::tint(item.url())) color = *tint;
        // A file shows its extension in capitals, so photo.jpg gives JPG. A file without one falls
        // back to the kind text, since an empty badge would be a bare coloured spot.
        QString kind = item.kind == FileItem::Kind::folder ? L("Folder") : item.pathExtension().toUpper();
        if (kind.isEmpty()) kind = Format::kindText(item);
        m_badge->setText(kind);
        m_badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 6px; "
                                              "padding: 1px 6px; }")
                                   .arg(color.name()));
        m_badge->show();
    } else {
        m_badge->hide();
    }
    // The facts get lookups, not values: each answers from what the shared peek and size services
    // hold and gives none when they have no result. The peek observer calls updateInfo again once
    // a count has come.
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
        // This position counts from 0, so the first of 12 files is passed as position 0 with a
        // total of 12.
        known.position = selection.first().item;
        known.total = pane->session().contents().visible().size();
    }
    m_facts->setText(GalleryFacts::facts(items, known));
}

QList<QWidget*> GalleryViewController::actionButtons() const {
    QList<QWidget*> buttons;
    for (int i = 0; i < m_actions->count(); ++i)
        if (QWidget* widget = m_actions->itemAt(i)->widget()) buttons.append(widget);
    return buttons;
}

void GalleryViewController::buildActions(const QList<FileItem>& items) {
    // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
    // here. Without that, the old buttons would stay visible on the info row.
    while (QLayoutItem* old = m_actions->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    const QPointer<GalleryViewController> self = this;
    for (const GalleryActions::Button& button : GalleryActions::buttons(items)) {
        HoverButton* widget = HeaderView::iconButton(button.symbol, button.title);
        widget->setObjectName(QStringLiteral("GalleryAction"));
        widget->setAccessibleName(button.title);
        // Each button keeps the items it was built for, so a click acts on those and doesn't read
        // the selection again.
        const QList<FileItem> captured = button.items;
        QList<QUrl> urls;
        for (const FileItem& item : captured)
            urls.append(item.url());
        connect(widget, &QAbstractButton::clicked, this, [self, action = button.action, captured, urls] {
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
                GalleryActions::openForMarkUp(urls);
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
    // The closing function runs when the rotation reports back, by which time the gallery may be
    // closed. The shared thumbnail requests are cancelled in either case; the strip's own pictures
    // are only reset if the controller is still there.
    GalleryActions::rotate(GalleryActions::center(), urls, clockwise, [self] {
        Thumbnails::shared().cancelAll();
        if (!self) return;
        // New pictures come with the listing's refresh (their new dates).
        self->m_thumbnails->reset();
        self->m_strip->updateItems(self->m_strip->selectionIndexPaths());
    });
}

// --- The filmstrip ---

int GalleryViewController::numberOfItems(int section) const {
    // The strip has one section, numbered 0; any other section, or a missing host, counts as
    // empty.
    FileViewHost* pane = host();
    return pane && section == 0 ? int(pane->session().contents().visible().size()) : 0;
}

QSizeF GalleryViewController::sizeForItem(const IndexPath&) const {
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
    // Folders are drawn from their style, with the category colour and the plain folder symbol
    // standing in where no tint or symbol is set. Other items get their category's colour and an
    // icon.
    if (item->kind == FileItem::Kind::folder) {
        const auto style = FolderStyles::style(item->url());
        tile.tint = FolderStyles::tint(item->url()).value_or(Theme::color(Theme::Category::folder));
        tile.folderSymbol = style && style->symbol ? *style->symbol : QStringLiteral("folder");
    } else {
        tile.tint = Theme::color(Theme::category(*item));
        tile.icon = Format::icon(*item);
    }
    // A picture that isn't ready yet is reported later through thumbnailArrived, which has the
    // tile painted again.
    tile.image = m_thumbnails->image(*item, tileSize, Thumbnails::wants(*item));
    GalleryTiles::paintTile(painter, rect, tile);
}

QString GalleryViewController::toolTip(const IndexPath& path) const {
    const auto item = itemAt(path.item);
    return item ? item->name : QString();
}

// Positions without an item are left out, and if none remain the result is null, not an empty set
// of data. The object has no parent, so it belongs to whoever receives it.
QMimeData* GalleryViewController::mimeData(const QList<IndexPath>& paths) {
    QList<QUrl> urls;
    for (const IndexPath& path : paths)
        if (const auto item = itemAt(path.item)) urls.append(item->url());
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Only tiles in sight are repainted. One that is scrolled away asks for its picture when it is
// next painted.
void GalleryViewController::thumbnailArrived(const QString& path) {
    QList<IndexPath> changed;
    for (const IndexPath& p : m_strip->visibleIndexPaths())
        if (const auto item = itemAt(p.item); item && item->url().path() == path) changed.append(p);
    m_strip->updateItems(changed);
}

// --- Keys and menus ---

bool GalleryViewController::key(QKeyEvent* event) {
    // The Enter key of the number pad carries the keypad modifier. Masking it out lets that key
    // open files as Return does, while Shift, Control and the like still keep these shortcuts from
    // matching.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Space) {
        QuickLookController::shared().toggle(selectedURLs(), m_root ? m_root->window() : nullptr);
        return true;
    }
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (FileViewHost* pane = host()) pane->open(selectedItems(), false);
        return true;
    }
    // Other keys: the pane's, then the strip's own (arrows move the selection).
    return keyHandler && keyHandler(event);
}

// A click on an unselected tile first selects that tile alone, so the menu acts on what was
// clicked. On a selected tile or between tiles the selection stays, which keeps a multiple
// selection usable. The stage and info row are brought up to date before the pane builds its menu.
QMenu* GalleryViewController::menu(const QPointF& point) {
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
