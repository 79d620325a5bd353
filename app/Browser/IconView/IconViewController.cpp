/*
 * Shows a folder's rows as a grid of cards, folders ahead of files where the order allows it, and
 * handles their selection, keys, menus and drops. The pane's item model holds the rows; m_sections
 * translates between a model row and a grid place (section and item), so it must be recounted
 * before the grid asks for data. The grid pulls counts, sizes and painting from the controller.
 * What is on screen flows back to the pane's roles updater, whose pictures and peeks are picked up
 * at the next painting. Cells are made while painting and deleted once they have scrolled away.
 */
#include "Browser/IconView/IconViewController.h"
#include "Browser/Session/PaneServices.h"

#include "Browser/ViewSupport/DirectSaveDrop.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "FileCore/NameKey.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/SpringLoader.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

const QString biggerCommand = QStringLiteral("biggerIcons:");
const QString smallerCommand = QStringLiteral("smallerIcons:");

// The one clock for type-ahead: both the time stored with a key and the time it is compared with
// come from here.
double monotonicSeconds() {
    return PaneServices::application().monotonicSeconds();
}

// A URL's key for matching it with an item: its path without a final "/".
QUrl matchKey(const QUrl& url) {
    // Only file URLs go through FileUrl::standardized; a remote one just loses its final slash.
    // Two keys compare equal only if both were made here, so convert both sides of a comparison.
    if (RemoteLocation::isRemote(url)) return url.adjusted(QUrl::StripTrailingSlash);
    return FileUrl::standardized(url).adjusted(QUrl::StripTrailingSlash);
}

} // namespace

// --- IconView ---

IconView::IconView(IconViewController* controller) : m_controller(controller) {
    setObjectName(QStringLiteral("IconView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_collection = new IconCollectionView(this);
    m_collection->setObjectName(QStringLiteral("IconCollection"));
    layout->addWidget(m_collection);
    // Focus given to the outer widget lands on the grid, which is where keys are handled.
    setFocusProxy(m_collection);
}

// The same two commands must be known here, in validate and in perform; one added to only one of
// them would be offered without effect, or never offered.
bool IconView::respondsTo(const QString& command) const {
    return command == biggerCommand || command == smallerCommand;
}

// Sets the menu text as a side effect and answers true whatever the command, so it relies on
// respondsTo having been asked first.
bool IconView::validate(const QString& command, QAction* item) {
    // Both stay enabled at the size limits, where choosing them beeps.
    if (item && command == biggerCommand) item->setText(L("Bigger Icons"));
    if (item && command == smallerCommand) item->setText(L("Smaller Icons"));
    return true;
}

// An unknown command, or a view without a controller, does nothing.
void IconView::perform(const QString& command) {
    if (!m_controller) return;
    if (command == biggerCommand) m_controller->biggerIcons();
    if (command == smallerCommand) m_controller->smallerIcons();
}

// --- Creation ---

IconViewController::IconViewController() {
    const QJsonValue stored = UserDefaults::standard().value(iconSizeKey);
    // A stored number is taken as the size in points, even one between the named sizes. Anything
    // else, a missing value included, is turned into a named size first. The result is written
    // back as a number at the end of the constructor.
    m_iconSize = stored.isDouble() ? stored.toDouble() : points(cardSizeForStoredValue(stored));

    m_view = new IconView(this);
    IconCollectionView* grid = m_view->collection();
    grid->setLayout(CollectionLayout{});
    grid->setSelectable(true);
    grid->setAllowsMultipleSelection(true);
    grid->setAcceptsDrops(true);
    grid->setDataSource(this);

    // The grid keeps these callbacks, so they hold a guarded pointer and check it instead of
    // trusting that the controller is still there.
    QPointer<IconViewController> self(this);
    grid->onDoubleClick = [self] {
        if (!self) return;
        if (FileViewHost* pane = self->host())
            pane->open(self->selectedItems(),
                       QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    };
    grid->menuProvider = [self](const QPointF& point) -> QMenu* {
        return self ? self->menu(point) : nullptr;
    };
    FileViewSupport::openFoldersOnMiddleClick(
        grid->viewport(),
        [self, grid = QPointer(grid)](const QPoint& at) -> std::optional<FileItem> {
            if (!self || !grid) return std::nullopt;
            const auto path = grid->indexPathAt(grid->contentPoint(at));
            return path ? self->item(*path) : std::nullopt;
        },
        [self] { return self ? self->host() : nullptr; });
    grid->keyHandler = [self](QKeyEvent* event) { return self && self->key(event); };
    connect(grid, &IconCollectionView::selectionChanged, this, [self] {
        if (!self) return;
        if (FileViewHost* pane = self->host()) pane->selectionChanged();
    });
    // Scrolled or resized: cells gone off screen go, and the rows shown go
    // to the pane's roles updater, which fetches their late data.
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [self] {
        // One drag of the scroll bar sends many changes. The flag lets the first of them queue a
        // pruning and the others pass; pruneCells clears it again. Without that reset cells would
        // never be pruned after the first scroll.
        if (!self || self->m_prunePending) return;
        self->m_prunePending = true;
        QTimer::singleShot(0, self, [self] {
            if (self) self->pruneCells();
        });
    });
    // A zero-interval single shot: it fires when control returns to the event loop, and starting
    // it again before that only restarts it. However many scroll, range and resize signals arrive
    // together, the range is reported once, after the layout has settled.
    m_rangeSoon = new QTimer(this);
    m_rangeSoon->setSingleShot(true);
    m_rangeSoon->setInterval(0);
    connect(m_rangeSoon, &QTimer::timeout, this, [this] { reportVisibleRange(); });
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, m_rangeSoon, qOverload<>(&QTimer::start));
    connect(grid->verticalScrollBar(), &QScrollBar::rangeChanged, m_rangeSoon, qOverload<>(&QTimer::start));

    // The grid's resize and show events are needed for the visible range and for a scroll that
    // waits for a real size; see eventFilter.
    grid->installEventFilter(this);

    UserDefaults::standard().setValue(iconSizeKey, m_iconSize);
    // Last, because reloadData makes the grid ask its data source, which needs the icon size and
    // the callbacks in place.
    grid->invalidateLayout();
    grid->reloadData();
}

IconViewController::~IconViewController() {
    // Another view shows the pane now: the rows this one showed are not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // An empty range, its last row before its first. These four calls take back what
            // hostChanged, askThumbnails and reportVisibleRange had set, so a new setting made
            // there needs its counterpart here.
            updater->setVisibleRange(0, -1);
            updater->setWantsPeeks(false);
            updater->setThumbnailSize(0);
            updater->setThumbnailRule({});
        }
    // The view may already have gone with its parent widget, hence the check. The data source is
    // cleared before the delete so that the grid cannot call into a controller that is being
    // destroyed.
    if (m_view) {
        m_view->collection()->setDataSource(nullptr);
        delete m_view.data();
    }
}

// Only watches: it ends in the base class, so the grid still receives its events. A filter runs
// before the grid handles the event, which is why the range report goes through the timer instead
// of being made here.
bool IconViewController::eventFilter(QObject* watched, QEvent* event) {
    IconCollectionView* grid = collection();
    if (watched == grid && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_rangeSoon)
        m_rangeSoon->start();
    if (m_pendingScroll && watched == grid &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // The waiting scroll is repeated on each resize, as every new size moves the rows.
        grid->scrollToItems({*m_pendingScroll}, IconCollectionView::ScrollPosition::centeredVertically);
        // Sized and shown: this was the last time.
        if (grid->isVisible()) {
            QPointer<IconViewController> self(this);
            // Cleared on a later turn of the event loop, not at once, so that further resizes
            // arriving in the same turn as the show event still scroll to the item.
            QTimer::singleShot(0, this, [self] {
                if (self) self->m_pendingScroll.reset();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

QWidget* IconViewController::view() {
    return m_view;
}

// Null once the view is gone; the callers below check for that.
IconCollectionView* IconViewController::collection() const {
    return m_view ? m_view->collection() : nullptr;
}

// Order matters: the rows are connected first, then counted, then the old cells dropped, and only
// then does the grid reload. Reloading earlier would have it lay out the new rows with the old
// section counts.
void IconViewController::hostChanged() {
    connectRows();
    // The folder cards show peeks and the other cards pictures: the pane's
    // updater fetches them.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            updater->setWantsPeeks(true);
            updater->setThumbnailRule(&IconItem::wantsPreview);
        }
    askThumbnails();
    if (m_rangeSoon) m_rangeSoon->start();
    recount();
    dropCells();
    if (IconCollectionView* grid = collection()) grid->reloadData();
}

// --- Card sizes ---

double IconViewController::points(CardSize size) {
    switch (size) {
    case CardSize::small:
        return 56;
    case CardSize::medium:
        return 72;
    case CardSize::large:
        return 104;
    }
    // Reached only by a value outside the three cases; it falls back to the medium size.
    return 72;
}

// The limits lie halfway between the named sizes: 64 between 56 and 72, 88 between 72 and 104. A
// stored size of 80 therefore counts as medium, and exactly 64 does too.
CardSize IconViewController::cardSizeFor(double iconSize) {
    if (iconSize < 64) return CardSize::small;
    if (iconSize < 88) return CardSize::medium;
    return CardSize::large;
}

// The number of a CardSize serves as its index in allCardSizes, so both must keep the same order.
// A size between the named ones is first rounded to its card size, then stepped. Past either end
// there is no value, which step answers with a beep.
std::optional<CardSize> IconViewController::stepped(double iconSize, int by) {
    const int index = int(cardSizeFor(iconSize)) + by;
    if (index < 0 || index >= int(allCardSizes.size())) return std::nullopt;
    return allCardSizes[size_t(index)];
}

// The floor of 132 matters for small cards only: 56 gives 128.8 and becomes 132, while 72 gives
// 165.6 and stays.
double IconViewController::cellWidth(double iconSize) {
    return std::max(iconSize * 2.3, 132.0);
}

// Height follows width, plus a fixed part that does not grow with the card. At 72 points the width
// is 165.6, so a folder is about 154.7 high and a file about 177.2.
QSizeF IconViewController::cellSize(double iconSize, bool folder) {
    const double w = cellWidth(iconSize);
    return {w, folder ? 0.62 * w + 52 : 0.72 * w + 58};
}

// The size asked for depends on m_iconSize and on the pane, so this must run after either changes.
// Without a pane or updater the request is dropped, and hostChanged makes it again.
void IconViewController::askThumbnails() {
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater())
            updater->setThumbnailSize(IconItem::thumbnailSize(cellWidth(m_iconSize)));
}

// Empty while the updater has no picture yet as well as when there is no updater; the cell is then
// configured without one.
std::optional<QImage> IconViewController::picture(const FileItem& item) const {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    return updater ? updater->thumbnail(item) : std::nullopt;
}

void IconViewController::setCardSize(CardSize size) {
    // Set before everything else, because the thumbnail request and the grid's size questions read
    // it. The existing cells need no reset: paintItem sees that their width no longer fits and
    // configures them anew.
    m_iconSize = points(size);
    UserDefaults::standard().setValue(iconSizeKey, m_iconSize);
    askThumbnails();
    if (IconCollectionView* grid = collection()) {
        grid->invalidateLayout();
        grid->reloadData();
    }
    NotificationCenter::shared().post(cardSizeDidChange);
}

void IconViewController::step(int by) {
    if (const std::optional<CardSize> next = stepped(m_iconSize, by)) {
        setCardSize(*next);
        return;
    }
    QApplication::beep();
    if (onBeep) onBeep();
}

// --- Sections ---

IconViewController::Sections IconViewController::sections(const VisibleItems& items) {
    Sections s;
    s.itemCount = int(items.size());
    while (s.folderCount < s.itemCount && items.at(s.folderCount).kind == FileItem::Kind::folder)
        ++s.folderCount;
    // With no leading folder, or nothing but folders, one section is enough and the second scan is
    // spared.
    if (s.folderCount == 0 || s.folderCount == s.itemCount) return s;
    s.twoSections = true;
    for (int i = s.folderCount; i < s.itemCount; ++i) {
        if (items.at(i).kind == FileItem::Kind::folder) {
            s.twoSections = false;
            break;
        }
    }
    return s;
}

// The same rule as the overload above, reading model rows; a change to one belongs in the other as
// well.
IconViewController::Sections IconViewController::sections(const PaneItemModel& model) {
    Sections s;
    s.itemCount = model.rowCount();
    const auto isFolder = [&](int row) { return model.item(row).kind == FileItem::Kind::folder; };
    while (s.folderCount < s.itemCount && isFolder(s.folderCount))
        ++s.folderCount;
    if (s.folderCount == 0 || s.folderCount == s.itemCount) return s;
    s.twoSections = true;
    for (int i = s.folderCount; i < s.itemCount; ++i) {
        if (isFolder(i)) {
            s.twoSections = false;
            break;
        }
    }
    return s;
}

// Updates the counts after rows first to last came or went, without scanning the whole model where
// that can be avoided. Adding two files at rows 4 and 5 to 3 folders and 5 files only turns
// itemCount from 8 into 10. Whatever does not clearly fit is counted afresh.
IconViewController::Sections IconViewController::sectionsAfter(const Sections& before, const PaneItemModel& model,
                                                              int first, int last, bool removed) {
    const int count = last - first + 1;
    const auto fileAt = [&](int row) { return model.item(row).kind != FileItem::Kind::folder; };
    // Rows past the leading folders, where only files were: the folders stay as they were.
    bool filesPastFolders = count > 0 && first >= before.folderCount &&
                            (before.twoSections || before.folderCount == before.itemCount ||
                             (before.folderCount == 0 && first > 0));
    // Added rows can be looked at and must all be files. Removed ones are no longer in the model,
    // so their old position has to do: in a split list all rows from folderCount on were files.
    if (filesPastFolders && !removed)
        for (int row = first; row <= last && filesPastFolders; ++row)
            filesPastFolders = fileAt(row);
    if (!filesPastFolders) return sections(model);
    Sections after = before;
    after.itemCount = before.itemCount + (removed ? -count : count);
    // Worked out again, as the last file may have gone or the first one come: removing all 5 files
    // behind 3 folders leaves a single section.
    after.twoSections = after.folderCount > 0 && after.folderCount < after.itemCount;
    // If the sum disagrees with the model, the earlier counts did not describe the rows just
    // before this change, so they are not built upon.
    if (after.itemCount != model.rowCount()) return sections(model);
    return after;
}

int IconViewController::Sections::numberOfItems(int section) const {
    if (!twoSections) return itemCount;
    return section == 0 ? folderCount : itemCount - folderCount;
}

// With 3 folders in a split list, row 2 is item 2 of section 0 and row 4 is item 1 of section 1.
// In an undivided list the item number is the row.
IndexPath IconViewController::Sections::indexPath(int position) const {
    if (twoSections && position >= folderCount) return {1, position - folderCount};
    return {0, position};
}

// The reverse of indexPath: item 1 of section 1 behind 3 folders is row 4. Grid places can outlive
// the rows they stood for, so one outside the list gives no value.
std::optional<int> IconViewController::Sections::position(const IndexPath& path) const {
    const int p = twoSections && path.section != 0 ? folderCount + path.item : path.item;
    if (p < 0 || p >= itemCount) return std::nullopt;
    return p;
}

QString IconViewController::Sections::title(int section) const {
    if (twoSections) return section == 0 ? L("Folders") : L("Files");
    const int n = numberOfItems(section);
    // An undivided list is titled by what it holds: nothing but folders, folders in front of a
    // mixture, or otherwise files. An empty list fails the n > 0 test and takes the last title.
    if (n == folderCount && n > 0) return L("Folders");
    if (folderCount > 0) return L("Items");
    return L("Files");
}

// Without a host there are no rows, even if a model is still held, so callers need to test only
// this result.
const PaneItemModel* IconViewController::rows() const {
    return host() ? m_rows.data() : nullptr;
}

void IconViewController::recount() {
    const PaneItemModel* model = rows();
    m_sections = model ? sections(*model) : Sections{};
}

// Points into the model and is good only until the rows change; use item() for a copy to keep. The
// second bound is checked because m_sections and the model are updated separately and may differ
// for a moment.
const FileItem* IconViewController::itemAt(const IndexPath& path) const {
    const PaneItemModel* model = rows();
    if (!model) return nullptr;
    const std::optional<int> p = m_sections.position(path);
    if (!p || *p >= model->rowCount()) return nullptr;
    return &model->item(*p);
}

std::optional<FileItem> IconViewController::item(const IndexPath& path) const {
    if (const FileItem* shown = itemAt(path)) return *shown;
    return std::nullopt;
}

// --- Data source ---

int IconViewController::numberOfSections() const {
    return m_sections.numberOfSections();
}

int IconViewController::numberOfItems(int section) const {
    return m_sections.numberOfItems(section);
}

QSizeF IconViewController::sizeForItem(const IndexPath& path) const {
    const FileItem* shown = itemAt(path);
    // A place without an item gets the size of a file card.
    return cellSize(m_iconSize, shown && shown->kind == FileItem::Kind::folder);
}

double IconViewController::headerHeight(int section) const {
    (void)section;
    return m_sections.itemCount > 0 ? headerHeightWithItems : 0;
}

void IconViewController::paintHeader(QPainter& painter, const QRectF& rect, int section) {
    if (rect.height() <= 0) return;
    const QFont titleFont = Theme::systemFont(13, QFont::DemiBold);
    const QFont countFont = Theme::systemFont(12, QFont::Medium);
    const QString title = m_sections.title(section);
    const QString count = QString::number(m_sections.numberOfItems(section));
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF countMetrics(countFont);
    const double baseline = rect.bottom() - 8 - titleMetrics.descent();
    painter.save();
    painter.setFont(titleFont);
    painter.setPen(QPalette().color(QPalette::Text));
    const double x = rect.left() + 22;
    painter.drawText(QPointF(x, baseline), title);
    painter.setFont(countFont);
    painter.setPen(Theme::tertiaryText());
    painter.drawText(QPointF(x + titleMetrics.horizontalAdvance(title) + 6, baseline), count);
    painter.restore();
}

void IconViewController::paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                                   const CellState& state) {
    const FileItem* shown = itemAt(path);
    const bool marked = state.selected || state.dropTarget;
    if (shown && shown->kind == FileItem::Kind::folder) {
        // A reference into the map: a missing entry is created as null and filled in through it.
        // The card is owned by the controller and stays until it is pruned or dropped.
        FolderCard*& card = m_cards[path];
        if (!card) {
            card = new FolderCard(this);
            QPointer<IconViewController> self(this);
            // The card may move to another place as rows come and go.
            QPointer<FolderCard> weakCard(card);
            card->onChange = [self, weakCard] {
                if (!self || !weakCard || !self->collection()) return;
                if (const std::optional<IndexPath> place = self->placeOf(weakCard))
                    self->collection()->updateItem(*place);
            };
        }
        const double w = cellWidth(m_iconSize);
        // Configured only when the folder or the tile size differs, so a plain repaint costs no
        // new set-up. It is also the moment to tell the updater that the row was drawn; doing so
        // on each painting would report the row again and again.
        if (card->folder() != *shown || card->tileSize() != FolderArt::tileSize(w)) {
            card->configure(*shown, w);
            // The card's peek and size come back as changes of its row.
            if (FileViewHost* pane = host())
                if (PaneRolesUpdater* updater = pane->rolesUpdater())
                    if (const std::optional<int> row = m_sections.position(path)) updater->drawn(*row);
        }
        card->paint(painter, rect, marked);
        return;
    }
    IconItem*& cell = m_cells[path];
    if (!cell) cell = new IconItem(this);
    if (!shown) {
        // A stale place: a bare card.
        IconItem bare;
        bare.paint(painter, rect, marked, state.focused);
        return;
    }
    // The picture is the one the pane's updater holds; its arrival is a
    // change of the row (rowsChanged).
    const double w = cellWidth(m_iconSize);
    // A width of -1, set by contentsChanged, never equals w and so forces this.
    if (cell->item != *shown || cell->width != w) cell->configure(*shown, w, picture(*shown));
    cell->paint(painter, rect, marked, state.focused);
}

IconItem* IconViewController::cell(const IndexPath& path) const {
    return m_cells.value(path);
}

// Cells are keyed by place, so all whose place is off screen can go; painting makes them again
// when they return. The iterator moves on through erase, as the erased entry can no longer be
// stepped from.
void IconViewController::pruneCells() {
    m_prunePending = false;
    IconCollectionView* grid = collection();
    if (!grid) return;
    const QList<IndexPath> onScreen = grid->visibleIndexPaths();
    const QSet<IndexPath> keep(onScreen.begin(), onScreen.end());
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_cells.erase(it);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_cards.erase(it);
    }
}

QString IconViewController::toolTip(const IndexPath& path) const {
    const FileItem* shown = itemAt(path);
    return shown ? DisplayName::visible(shown->name) : QString();
}

QString IconViewController::toolTipAt(const IndexPath& path, const QRectF& rect, const QPointF& point) const {
    const FileItem* shown = itemAt(path);
    if (!shown) return {};
    // The pin badge has its own tip, so its rectangle is tested before the name is given. The
    // rectangle is worked out from the cell's, and must match where the cards paint the badge.
    if (FileViewSupport::isPinned(*shown)) {
        // The badge sits on the folder's art or the file's picture.
        const QRectF art = shown->kind == FileItem::Kind::folder ? FolderCard::layout(rect).mosaic
                                                                 : IconItem::wellRect(rect);
        if (FileViewSupport::pinBadgeRect(art, 18).contains(point)) return FileViewSupport::pinBadgeToolTip();
    }
    return toolTip(path);
}

void IconViewController::reportVisibleRange() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    IconCollectionView* grid = collection();
    if (!updater || !grid) return;
    // A grid that is hidden counts as showing nothing, so the updater is given the empty range and
    // not the rows last seen.
    const QList<IndexPath> shown = grid->isVisible() ? grid->visibleIndexPaths() : QList<IndexPath>();
    const std::optional<int> first = shown.isEmpty() ? std::nullopt : m_sections.position(shown.first());
    const std::optional<int> last = shown.isEmpty() ? std::nullopt : m_sections.position(shown.last());
    if (first && last)
        updater->setVisibleRange(*first, *last);
    else
        updater->setVisibleRange(0, -1);
}

// --- Selection ---

QList<FileItem> IconViewController::selectedItems() const {
    QList<FileItem> items;
    const PaneItemModel* shown = rows();
    IconCollectionView* grid = collection();
    if (!shown || !grid) return items;
    QList<int> positions;
    for (const IndexPath& path : grid->selectionIndexPaths())
        if (const std::optional<int> p = m_sections.position(path); p && *p < shown->rowCount())
            positions.append(*p);
    std::sort(positions.begin(), positions.end());
    for (int p : positions)
        items.append(shown->item(p));
    return items;
}

QList<QUrl> IconViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& selected : selectedItems())
        urls.append(selected.url());
    return urls;
}

// The current place, from which the keyboard moves on, follows the first path and is cleared with
// an empty list. The pane is not told here: callers call selectionChanged themselves when it
// should hear.
void IconViewController::setSelection(const QList<IndexPath>& paths) {
    IconCollectionView* grid = collection();
    if (!grid) return;
    grid->setSelectionIndexPaths(paths);
    grid->setCurrentIndexPath(paths.isEmpty() ? std::nullopt : std::optional<IndexPath>(paths.first()));
}

// Replaces the selection by the rows of the given URLs; those not shown are ignored, and if none
// is found the selection ends up empty.
void IconViewController::select(const QList<QUrl>& urls, bool scroll) {
    FileViewHost* pane = host();
    IconCollectionView* grid = collection();
    const PaneItemModel* model = rows();
    if (!pane || !grid || !model) return;
    const FolderContents& contents = pane->session().contents();
    const int shownCount = model->rowCount();
    // Found by name first; items of other folders (search results) by their URL.
    QList<int> positions;
    QSet<QUrl> unmatched;
    for (const QUrl& url : urls) {
        const QUrl wanted = matchKey(url);
        const QString name = RemoteLocation::isRemote(url) ? url.adjusted(QUrl::StripTrailingSlash).fileName()
                                                           : FileUrl::lastComponent(url);
        const std::optional<qsizetype> p = contents.indexOfName(name);
        // A name alone is not proof: two search results may share one, and an index in the
        // contents need not be the same row in the model. The row's URL must match too, otherwise
        // the URL goes to the slower pass.
        if (p && *p < shownCount && matchKey(model->item(int(*p)).url()) == wanted)
            positions.append(int(*p));
        else
            unmatched.insert(wanted);
    }
    // One pass over the rows for all URLs left, ending as soon as the last is found. remove()
    // answers true once per key, so a URL claims only its first row.
    for (int p = 0; !unmatched.isEmpty() && p < shownCount; ++p)
        if (unmatched.remove(matchKey(model->item(p).url()))) positions.append(p);
    std::sort(positions.begin(), positions.end());
    // unique drops neighbours only, hence the sort before it. A URL passed twice would otherwise
    // select its row twice.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<IndexPath> paths;
    for (int p : positions)
        paths.append(m_sections.indexPath(p));
    setSelection(paths);
    // Into view: the first of them, centred. A grid not yet on screen has no
    // size of its own yet: it scrolls again once it has one.
    m_pendingScroll.reset();
    if (scroll && !paths.isEmpty()) {
        grid->scrollToItems({paths.first()}, IconCollectionView::ScrollPosition::centeredVertically);
        if (!grid->isVisible()) m_pendingScroll = paths.first();
    }
    pane->selectionChanged();
}

std::optional<IndexPath> IconViewController::pathOf(const QUrl& url) const {
    const PaneItemModel* model = rows();
    if (!model) return std::nullopt;
    const std::optional<int> row = model->rowOf(url);
    if (!row) return std::nullopt;
    return m_sections.indexPath(*row);
}

QUrl IconViewController::currentURL() const {
    IconCollectionView* grid = collection();
    const PaneItemModel* model = rows();
    if (!grid || !model || !grid->currentIndexPath()) return {};
    const std::optional<int> p = m_sections.position(*grid->currentIndexPath());
    return p && *p < model->rowCount() ? model->item(*p).url() : QUrl();
}

void IconViewController::setCurrentURL(const QUrl& url) {
    if (IconCollectionView* grid = collection())
        if (const auto path = pathOf(url)) grid->setCurrentIndexPath(path);
}

void IconViewController::scrollToURL(const QUrl& url, bool atTop) {
    IconCollectionView* grid = collection();
    const auto path = pathOf(url);
    if (!grid || !path) return;
    grid->scrollToItems({*path}, atTop ? IconCollectionView::ScrollPosition::top
                                       : IconCollectionView::ScrollPosition::nearest);
    // This also clears an older waiting scroll when the grid is visible, so it cannot pull the
    // view away later.
    m_pendingScroll = grid->isVisible() ? std::nullopt : path;
}

bool IconViewController::showsInView(const QUrl& url) const {
    IconCollectionView* grid = collection();
    const auto path = pathOf(url);
    return grid && path && grid->visibleIndexPaths().contains(*path);
}

QUrl IconViewController::firstShownURL() const {
    IconCollectionView* grid = collection();
    const PaneItemModel* model = rows();
    if (!grid || !model) return {};
    // The first visible place that still has a row; stale places are passed over.
    for (const IndexPath& path : grid->visibleIndexPaths())
        if (const std::optional<int> p = m_sections.position(path); p && *p < model->rowCount())
            return model->item(*p).url();
    return {};
}

void IconViewController::contentsChanged(FolderSession::ChangeReason reason) {
    // The grid follows the pane's rows as they change; here only what a
    // change of folder or a refresh does besides.
    IconCollectionView* grid = collection();
    if (!grid || !host()) return;
    const QSet<QString>& pins = host()->session().contents().pinned();
    if (reason == FolderSession::ChangeReason::navigated) {
        m_pinsShown = pins;
        // A scroll still waiting belongs to the folder just left, and its place would point at
        // some other item here.
        m_pendingScroll.reset();
        setSelection({});
        grid->scrollToTop();
        return;
    }
    // Cells on screen show their items afresh when a setting or the folder's
    // pins changed; a file that came, went or changed redraws only its cells.
    if (reason == FolderSession::ChangeReason::refreshed && pins == m_pinsShown) return;
    m_pinsShown = pins;
    for (IconItem* cell : std::as_const(m_cells))
        cell->width = -1;
    grid->viewport()->update();
}

void IconViewController::beginRenaming() {
    const QList<FileItem> items = selectedItems();
    if (items.size() != 1) return;
    FileViewSupport::renameWithDialog(*this, m_view, items.first(), true);
}

void IconViewController::focus() {
    if (IconCollectionView* grid = collection(); grid && grid->window()) grid->setFocus(Qt::OtherFocusReason);
}

// --- Keys ---

IconViewController::KeyAction IconViewController::keyAction(int key, Qt::KeyboardModifiers modifiers,
                                                            const QString& text, bool typing) {
    // Shift and the keypad flag are left out, so capitals can be typed and Ctrl with Shift and "="
    // still makes the icons bigger. Ctrl together with Alt matches neither test below and gives
    // none.
    const Qt::KeyboardModifiers m = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m == Qt::ControlModifier) {
        if (key == Qt::Key_Equal || key == Qt::Key_Plus) return KeyAction::bigger;
        if (key == Qt::Key_Minus) return KeyAction::smaller;
        return KeyAction::none;
    }
    if (m != Qt::NoModifier || text.isEmpty()) return KeyAction::none;
    // Every printable character is part of a name ("-", "_", "+" too); a
    // space only goes on with a name being typed.
    for (const QChar c : text)
        if (!c.isPrint()) return KeyAction::none;
    if (text.at(0) == QLatin1Char(' ')) return typing ? KeyAction::type : KeyAction::none;
    return KeyAction::type;
}

// Adds to the name being typed, or starts a new one after a pause: "r" and "e" in quick succession
// look for "re", while an "e" typed too late looks for "e" alone. The buffer stays as typed and
// only the result is folded.
QString IconViewController::TypeAhead::type(const QString& text, double now) {
    if (!isTyping(now)) buffer.clear();
    time = now;
    buffer.append(text);
    return NameKey::fold(buffer);
}

bool IconViewController::TypeAhead::isTyping(double now) const {
    // Measured from the last key, not the first, so a long name can be typed as long as no single
    // pause exceeds the limit.
    return !buffer.isEmpty() && time && now - *time <= typeAheadTimeout;
}

// A space counts as typing only if some shown name goes on with it. After "My" it does when there
// is a "My Files"; with only "Mydata" the key is left for its other use.
bool IconViewController::typesSpace() const {
    const PaneItemModel* model = rows();
    return m_typeAhead.isTyping(monotonicSeconds()) && model &&
           model->firstRowStartingWith(NameKey::fold(m_typeAhead.buffer + u' ')).has_value();
}

bool IconViewController::key(QKeyEvent* event) {
    // The handler set from outside comes first and can take any key, the size keys included.
    if (keyHandler && keyHandler(event)) return true;
    switch (keyAction(event->key(), event->modifiers(), event->text(), typesSpace())) {
    case KeyAction::none:
        return false;
    case KeyAction::bigger:
        step(+1);
        return true;
    case KeyAction::smaller:
        step(-1);
        return true;
    case KeyAction::type:
        break;
    }
    const QString folded = m_typeAhead.type(event->text(), monotonicSeconds());
    const PaneItemModel* model = rows();
    IconCollectionView* grid = collection();
    if (!model || !grid) return true;
    // The model folds each name once for the rows it shows, not on every key.
    const std::optional<int> found = model->firstRowStartingWith(folded);
    // A key without a match is still used up and stays in the buffer; the selection does not move.
    if (!found) return true;
    const IndexPath path = m_sections.indexPath(*found);
    setSelection({path});
    grid->scrollToItems({path}, IconCollectionView::ScrollPosition::nearest);
    if (FileViewHost* pane = host()) pane->selectionChanged();
    return true;
}

// --- Context menu ---

QMenu* IconViewController::menu(const QPointF& point) {
    IconCollectionView* grid = collection();
    if (!grid) return nullptr;
    const std::optional<IndexPath> path = grid->indexPathAt(point);
    if (path && item(*path)) {
        // A click on an item already selected keeps the whole selection, so the menu acts on all
        // of it. A click on another item selects that one alone first.
        if (!grid->isSelected(*path)) {
            setSelection({*path});
            grid->viewport()->update();
            if (FileViewHost* pane = host()) pane->selectionChanged();
        }
    } else {
        // Empty space clears the selection, so the menu is asked for with no items.
        setSelection({});
        grid->viewport()->update();
        if (FileViewHost* pane = host()) pane->selectionChanged();
    }
    // The host is fetched only after the selection is settled, since selectedItems below must
    // return what the click chose.
    FileViewHost* pane = host();
    if (!pane) return nullptr;
    return pane->contextMenu(selectedItems());
}

// --- Drag and drop ---

QMimeData* IconViewController::mimeData(const QList<IndexPath>& paths) {
    QList<FileItem> dragged;
    for (const IndexPath& path : paths)
        if (const std::optional<FileItem> one = item(path)) dragged.append(*one);
    return DragRules::dragData(dragged);
}

// "on" goes both ways: it comes in as the place under the pointer and is kept only for a folder.
// Cleared, it means the drop goes into the folder shown, and the operation is judged against that
// folder's URL.
Qt::DropAction IconViewController::validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                                Qt::KeyboardModifiers modifiers,
                                                std::optional<IndexPath>& on) {
    if (on) {
        if (const std::optional<FileItem> target = item(*on);
            target && target->kind == FileItem::Kind::folder) {
            QPointer<IconViewController> self(this);
            // Each move passes the folder under the pointer on, with what to do when it springs
            // open. The callback may run much later, so it looks up the controller and its host
            // again.
            SpringLoader::shared().hover(target->url(), [self](const QUrl& folder) {
                if (!self) return;
                if (FileViewHost* pane = self->host()) pane->session().goTo(folder);
            });
            return DragRules::operation(data, allowed, modifiers, target->url());
        }
    }
    // Off any folder, the loader is told that there is none, so that the folder hovered before
    // does not open.
    SpringLoader::shared().hover(std::nullopt, {});
    // Not onto a file: into the folder shown.
    on.reset();
    FileViewHost* pane = host();
    return DragRules::operation(data, allowed, modifiers,
                                pane ? std::optional<QUrl>(pane->session().url()) : std::nullopt);
}

bool IconViewController::acceptDrop(const QMimeData* data, Qt::DropActions allowed,
                                    Qt::KeyboardModifiers modifiers, const std::optional<IndexPath>& on) {
    // The drop ends the hovering first, so no folder springs open while the files are being taken
    // in.
    SpringLoader::shared().cancel();
    FileViewHost* pane = host();
    if (!pane) return false;
    QUrl target = pane->session().url();
    // The place is looked up again and must still be a folder; otherwise the target remains the
    // folder shown.
    if (on)
        if (const std::optional<FileItem> folder = item(*on);
            folder && folder->kind == FileItem::Kind::folder)
            target = folder->url();
    // Remote URLs take precedence and others are read only if there are none. A direct save has no
    // URLs to offer yet, so it is tried last and handles the drop on its own, without an operation
    // being chosen.
    QList<QUrl> urls = DragRules::remoteURLs(data);
    if (urls.isEmpty()) urls = DragRules::urls(data);
    if (urls.isEmpty() && DirectSaveDrop::offered(data)) return DirectSaveDrop::receive(data, target);
    const Qt::DropAction operation = DragRules::operation(data, allowed, modifiers, target);
    if (operation == Qt::IgnoreAction || urls.isEmpty()) return false;
    return pane->drop(urls, target, operation);
}

void IconViewController::dragEnded() {
    // A drag can end without a drop here, in which case acceptDrop never ran and the hover has to
    // be dropped here.
    SpringLoader::shared().hover(std::nullopt, {});
}

} // namespace kestrove
