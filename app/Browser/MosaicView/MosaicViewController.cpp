/*
 * Lays the pane's rows out as justified lines of picture tiles and keeps them in step with the
 * pane's item model. Each row has an aspect ratio in m_aspects; justify turns these into m_sizes,
 * which the collection view reads through sizeForItem. Ratios start as defaults and are replaced
 * when header reads on a worker come back to the main thread. m_generation ties those results to
 * the listing they were made for, and takeMeasured finds the row that shows each file by then. Row
 * changes must update m_aspects before the collection view is told, so that sizes and rows agree.
 */
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Session/PaneServices.h"

#include "Browser/ViewSupport/PaneRolesUpdater.h"

#include "Browser/ViewSupport/PaneRows.h"

#include "Browser/GalleryView/GalleryTiles.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/MosaicView/MosaicTile.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/ViewLayout.h"
#include "FileCore/NameKey.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/SpringLoader.h"
#include "Support/Thumbnails.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/RegularFile.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Header reads of the mosaic's pictures, never on the main thread: one batch
// at a time, on the pool of the pictures' volume.
SerialQueue& measuring() {
    static SerialQueue* queue = new SerialQueue; // lives as long as the program
    return *queue;
}

QUrl withoutSlash(const QUrl& url) {
    // Folder URLs may come with or without a final slash and in unnormalized form; both sides of a
    // comparison go through here so that the same folder compares equal.
    return FileUrl::standardized(url).adjusted(QUrl::StripTrailingSlash);
}

} // namespace

MosaicViewController::MosaicViewController() : m_collection(new IconCollectionView) {
    m_collection->setObjectName(QStringLiteral("MosaicView"));
    CollectionLayout layout;
    layout.direction = CollectionLayout::Direction::vertical;
    layout.interItemSpacing = gap;
    layout.lineSpacing = gap;
    layout.sectionInset = QMarginsF(16, 12, 16, 16);
    m_collection->setLayout(layout);
    m_collection->setSelectable(true);
    m_collection->setAllowsMultipleSelection(true);
    m_collection->setAcceptsDrops(true);
    m_collection->setDataSource(this);
    m_collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_collection->viewport()->installEventFilter(this);
    // The tiles on screen go to the pane's roles updater once scrolling or a
    // change of the rows settles.
    m_rangeSoon = new QTimer(this);
    // With a single shot of interval 0, each start while the timer is waiting restarts it. A burst
    // of scroll and range changes within one turn of the event loop therefore ends in one report.
    m_rangeSoon->setSingleShot(true);
    m_rangeSoon->setInterval(0);
    connect(m_rangeSoon, &QTimer::timeout, this, [this] { reportVisibleRange(); });
    connect(m_collection->verticalScrollBar(), &QScrollBar::valueChanged, m_rangeSoon,
            qOverload<>(&QTimer::start));
    connect(m_collection->verticalScrollBar(), &QScrollBar::rangeChanged, m_rangeSoon,
            qOverload<>(&QTimer::start));

    // The callbacks below are kept by other objects, so they hold a QPointer and do nothing once
    // the controller is gone.
    const QPointer<MosaicViewController> self = this;
    m_collection->onDoubleClick = [self] {
        if (!self) return;
        if (FileViewHost* pane = self->host())
            pane->open(self->selectedItems(),
                       QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    };
    m_collection->menuProvider = [self](const QPointF& point) -> QMenu* {
        return self ? self->menu(point) : nullptr;
    };
    FileViewSupport::openFoldersOnMiddleClick(
        m_collection->viewport(),
        [self](const QPoint& at) -> std::optional<FileItem> {
            if (!self || !self->m_collection) return std::nullopt;
            const auto path = self->m_collection->indexPathAt(self->m_collection->contentPoint(at));
            return path ? self->item(*path) : std::nullopt;
        },
        [self] { return self ? self->host() : nullptr; });
    m_collection->keyHandler = [self](QKeyEvent* event) { return self && self->key(event); };
    connect(m_collection, &IconCollectionView::selectionChanged, this, [this] { reportSelection(); });

    // The target row height follows the card size.
    m_cardObserver = NotificationCenter::shared().addObserver(
        cardSizeDidChange,
        [self](const Notification&) {
            if (self) self->relayout();
        },
        this);
}

MosaicViewController::~MosaicViewController() {
    NotificationCenter::shared().removeObserver(m_cardObserver);
    // Another view shows the pane now: what this one asked for is not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // A last row before the first means an empty range, as in reportVisibleRange when no
            // tile is shown.
            updater->setVisibleRange(0, -1);
            updater->setThumbnailSize(0);
        }
    if (m_collection) {
        // The collection view must not ask this half-destroyed object for items while it is being
        // deleted, so it loses its data source first.
        m_collection->setDataSource(nullptr);
        delete m_collection.data();
    }
}

QWidget* MosaicViewController::view() {
    return m_collection;
}

void MosaicViewController::hostChanged() {
    // The order matters: connectRows sets m_rows, which reloadAll reads through rows() to build
    // the tiles.
    connectRows();
    askThumbnails();
    reloadAll({});
}

void MosaicViewController::askThumbnails() {
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater())
            updater->setThumbnailSize(thumbnailSize(rowHeight(currentCardSize())));
}

void MosaicViewController::reportVisibleRange() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    if (!updater || !m_collection) return;
    const QList<IndexPath> shown =
        m_collection->isVisible() ? m_collection->visibleIndexPaths() : QList<IndexPath>();
    // The first and last entries are taken as the bounds of the range, so this relies on the paths
    // being in row order. A hidden view reports no tiles.
    if (shown.isEmpty())
        updater->setVisibleRange(0, -1);
    else
        updater->setVisibleRange(shown.first().item, shown.last().item);
}

// --- Sizes ---

double MosaicViewController::rowHeight(CardSize size) {
    switch (size) {
    case CardSize::small:
        return 2.4 * 56;
    case CardSize::large:
        return 2.4 * 104;
    case CardSize::medium:
        break;
    }
    return 2.4 * 72;
}

double MosaicViewController::thumbnailSize(double rowHeight) {
    // Small cards have rows of 134.4 and ask for 215.04; the floor of 160 would only count for
    // rows lower than 100.
    return std::max(160.0, 1.6 * rowHeight);
}

std::optional<double> MosaicViewController::readRatio(const QUrl& file) {
    if (!file.isLocalFile()) return std::nullopt;
    // Never through a link, never waiting on a FIFO: a regular file only.
    const RegularFile opened = RegularFile::open(FileUrl::path(file));
    if (!opened.isOpen()) return std::nullopt;
    QFile device;
    // The descriptor stays the property of `opened`, hence DontCloseHandle. The declaration order
    // matters too: the reader goes first, then the device, then the file they both read from.
    if (!device.open(opened.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&device);
    // The size comes from the picture's header without decoding the pixels. A file that isn't a
    // readable picture has no valid size and keeps its default aspect.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
    // Orientations 5 to 8 turn the picture a quarter turn.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    return turned ? double(size.height()) / size.width() : double(size.width()) / size.height();
}

// --- Measuring and layout ---

void MosaicViewController::measure(const QList<FileItem>& items) {
    // A full pass begins with a new generation, which makes the results, fetches and queued passes
    // of earlier listings stale. The tiles are laid out at once with default aspects; the measured
    // ratios follow later.
    const int generation = ++m_generation;
    m_aspects.clear();
    m_aspects.reserve(items.size());
    for (const FileItem& item : items)
        m_aspects.append(MosaicLayout::defaultAspect(item));
    relayout();

    QList<std::pair<int, QUrl>> pairs;
    // Positions whose picture is a server item's local copy: when it isn't
    // on disk yet it is fetched, and the pass measured again once it is.
    QSet<int> copies;
    const QPointer<MosaicViewController> self = this;
    // The items' own URLs, by position. They identify the row when a result comes back, even where
    // the file that is read is a server item's local copy.
    const QList<QUrl> files = [&] {
        QList<QUrl> urls;
        urls.reserve(items.size());
        for (const FileItem& item : items)
            urls.append(item.url());
        return urls;
    }();
    ServerCopies* const server = serverCopies();
    for (int i = 0; i < int(items.size()); ++i) {
        const FileItem& item = items.at(i);
        if (!Thumbnails::wants(item)) continue;
        if (!FolderSession::isRemoteLocation(item.parent)) {
            pairs.append({i, files.at(i)});
            continue;
        }
        // Without a server service, a remote item keeps its default aspect.
        if (!server) continue;
        if (const auto copy = server->copyURL(item)) {
            pairs.append({i, *copy});
            copies.insert(i);
        }
    }
    if (pairs.isEmpty()) return;
    // The whole batch runs on the pool chosen for its first file.
    QThreadPool* const pool = WorkPools::forUrl(pairs.first().second);
    // The worker gets copies of everything it needs and calls nothing on the controller. `self`
    // only travels along, to be tested back on the main thread, where the controller lives.
    measuring().start(pool, [pairs, copies, files, items, generation, self] {
        QList<Measured> ratios;
        QList<int> missing;
        for (const auto& [position, file] : pairs) {
            // A position counts as missing only if its copy isn't on disk. A copy that is there
            // but can't be read as a picture is left out, otherwise it would be fetched and
            // measured again without end.
            if (const auto ratio = readRatio(file))
                ratios.append({position, files.at(position), *ratio});
            else if (copies.contains(position) && !FileStatus::read(FileUrl::path(file), true))
                missing.append(position);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, ratios, missing, items] {
                if (!self) return;
                self->takeMeasured(generation, ratios);
                // takeMeasured drops stale ratios but only returns to this point, so the
                // generation is tested again before anything is fetched for a listing that has
                // been replaced.
                if (self->m_generation != generation) return;
                ServerCopies* const server = self->serverCopies();
                if (!server) return;
                for (const int position : missing)
                    server->fetch(items.at(position), [self, generation, items](std::optional<QUrl> copy) {
                        // An empty result means there is no copy to measure. The callback can run
                        // much later, so the controller and the generation are both checked once
                        // more.
                        if (!copy || !self || self->m_generation != generation) return;
                        self->remeasureSoon(items);
                    });
            },
            Qt::QueuedConnection);
    });
}

ServerCopies* MosaicViewController::serverCopies() const {
    FileViewHost* pane = host();
    return pane ? pane->serverCopies() : PaneServices::application().serverCopies;
}

void MosaicViewController::measureRows(int first, int last) {
    const PaneItemModel* model = rows();
    if (!model) return;
    QList<std::pair<int, QUrl>> pairs;
    // The range is clamped to the rows the model has now, so a range that reaches past either end
    // is cut short instead of reading items that don't exist.
    for (int row = std::max(first, 0); row <= last && row < model->rowCount(); ++row) {
        const FileItem& item = model->item(row);
        if (!Thumbnails::wants(item)) continue;
        if (!FolderSession::isRemoteLocation(item.parent))
            pairs.append({row, item.url()});
        else if (ServerCopies* copies = serverCopies())
            if (const auto copy = copies->copyURL(item)) pairs.append({row, *copy});
    }
    if (pairs.isEmpty()) return;
    // Runs parallel to `pairs`: entry i belongs to pair i, not to row i. In measure the list of
    // the same name goes by position instead.
    QList<QUrl> files;
    for (const auto& [row, file] : std::as_const(pairs))
        files.append(model->item(row).url());
    const QPointer<MosaicViewController> self = this;
    // The current generation is taken without raising it. A full pass that is still running stays
    // valid, and both sets of results are accepted.
    const int generation = m_generation;
    measuring().start(WorkPools::forUrl(pairs.first().second), [pairs, files, generation, self] {
        QList<Measured> ratios;
        for (qsizetype i = 0; i < pairs.size(); ++i)
            if (const auto ratio = readRatio(pairs.at(i).second))
                ratios.append({pairs.at(i).first, files.at(i), *ratio});
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, ratios] {
                if (self) self->takeMeasured(generation, ratios);
            },
            Qt::QueuedConnection);
    });
}

void MosaicViewController::takeMeasured(int generation, const QList<Measured>& results) {
    // Results of a listing that has since been replaced are dropped whole.
    if (generation != m_generation) return;
    // Rows came and went since the pass began: each ratio goes to the row
    // that shows its file now.
    const PaneItemModel* model = rows();
    // Not null whenever `model` is set, because rows() gives a model only while there is a host;
    // the lookup by name below relies on this.
    FileViewHost* pane = host();
    QList<std::pair<int, double>> ratios;
    for (const Measured& result : results) {
        // Without a model there is nothing to match against, so the position from the pass is used
        // as it is.
        if (!model) {
            ratios.append({result.position, result.ratio});
            continue;
        }
        std::optional<int> row;
        // The old position is tried first, which is enough when nothing moved. If a file was
        // inserted above row 5, the URL there no longer matches, the lookup by name gives 6, and
        // the ratio goes to row 6. The URL is compared again after the lookup, since the folder's
        // contents and the model's rows need not agree. A file found in neither way loses its
        // ratio.
        if (result.position < model->rowCount() && model->item(result.position).url() == result.file)
            row = result.position;
        else if (const auto found =
                     pane->session().contents().indexOfName(FileUrl::lastComponent(result.file));
                 found && *found < model->rowCount() && model->item(int(*found)).url() == result.file)
            row = int(*found);
        if (row) ratios.append({*row, result.ratio});
    }
    applyRatios(generation, ratios);
}

void MosaicViewController::applyRatios(int generation, const QList<std::pair<int, double>>& ratios) {
    if (generation != m_generation) return;
    for (const auto& [position, ratio] : ratios)
        if (position >= 0 && position < m_aspects.size()) m_aspects[position] = ratio;
    // Laid out once for the whole batch, not once for each ratio.
    relayout();
}

void MosaicViewController::remeasureSoon(const QList<FileItem>& items) {
    // Copies tend to arrive one after another. The first one starts the delay, and those that come
    // while it runs are covered by the same pass.
    if (m_remeasureQueued) return;
    m_remeasureQueued = true;
    const int generation = m_generation;
    const QPointer<MosaicViewController> self = this;
    QTimer::singleShot(remeasureDelayMs, this, [self, generation, items] {
        if (!self) return;
        // Cleared before measuring, so a copy that arrives afterwards can queue another pass.
        self->m_remeasureQueued = false;
        // A new listing was measured meanwhile: these items are gone.
        if (self->m_generation != generation) return;
        // Rows may have come and gone since: the pass is over those shown now.
        if (const PaneItemModel* model = self->rows()) {
            QList<FileItem> shown;
            shown.reserve(model->rowCount());
            for (int row = 0; row < model->rowCount(); ++row)
                shown.append(model->item(row));
            // This raises the generation, so callbacks of fetches begun by the earlier pass are
            // ignored from here on. The new pass finds out for itself which copies are still
            // missing and asks for those again.
            self->measure(shown);
            return;
        }
        self->measure(items);
    });
}

void MosaicViewController::relayout() {
    if (!m_collection) return;
    askThumbnails(); // the card size may have changed
    // Before invalidateLayout, since the collection view takes its sizes from m_sizes when it lays
    // out again.
    justify();
    m_collection->invalidateLayout();
    // Tiles may have moved into or out of view without any scrolling, so the visible range is
    // reported again.
    m_rangeSoon->start();
}

void MosaicViewController::justify() {
    if (!m_collection) return;
    const double width = MosaicLayout::layoutWidth(m_collection->viewport()->width());
    // Remembered for eventFilter, which compares later widths with the one these sizes were made
    // for.
    m_laidOutWidth = width;
    m_sizes = MosaicLayout::justify(m_aspects, width, rowHeight(currentCardSize()), gap);
}

bool MosaicViewController::eventFilter(QObject* watched, QEvent* event) {
    if (m_collection && watched == m_collection->viewport() && event->type() == QEvent::Resize) {
        const double width = MosaicLayout::layoutWidth(m_collection->viewport()->width());
        // A resize that changes only the height, or the width by half a unit or less, leaves the
        // justified lines as they are. The event is then passed on, so the viewport still handles
        // it.
        if (std::abs(width - m_laidOutWidth) > 0.5) relayout();
    }
    return QObject::eventFilter(watched, event);
}

void MosaicViewController::waitForMeasuring() {
    // Waiting comes first: a worker posts its ratios to the application object before it ends, so
    // they are in the event queue by the time the next line delivers them. Call it on the main
    // thread.
    measuring().waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// --- Items ---

const PaneItemModel* MosaicViewController::rows() const {
    // Gives no model without a host, even if m_rows still points to one. Callers treat null as an
    // empty list.
    return host() ? m_rows.data() : nullptr;
}

std::optional<FileItem> MosaicViewController::item(const IndexPath& path) const {
    // A path can outlive its row, for example in a selection or a drag. Such a path gives no item,
    // and the callers skip it.
    const PaneItemModel* model = rows();
    if (!model || path.section != 0 || path.item < 0 || path.item >= model->rowCount()) return std::nullopt;
    return model->item(path.item);
}

int MosaicViewController::numberOfItems(int section) const {
    const PaneItemModel* model = rows();
    return model && section == 0 ? model->rowCount() : 0;
}

// --- Following the rows ---

void MosaicViewController::connectRows() {
    FileViewHost* pane = host();
    m_rows = pane ? &pane->itemModel() : nullptr;
    RowFollower follower;
    follower.inserted = [this](int first, int last) { rowsInserted(first, last); };
    follower.removed = [this](int first, int last) { rowsRemoved(first, last); };
    follower.changed = [this](int first, int last, const QList<int>& roles) {
        rowsChanged(first, last, roles);
    };
    follower.aboutToReorder = [this] {
        // Persistent indexes follow their rows through the reorder, which plain row numbers can't.
        // They have to be taken before the model moves anything.
        m_selectedBeforeReorder.clear();
        if (!m_collection) return;
        for (const IndexPath& path : m_collection->selectionIndexPaths())
            m_selectedBeforeReorder.append(QPersistentModelIndex(m_rows->index(path.item, 0)));
    };
    follower.reordered = [this] {
        QList<int> selected;
        // If the selected row 2 has moved to row 7, its index now answers 7. An index whose row is
        // gone is invalid and is left out.
        for (const QPersistentModelIndex& index : std::as_const(m_selectedBeforeReorder))
            if (index.isValid()) selected.append(index.row());
        m_selectedBeforeReorder.clear();
        reloadAll(selected);
    };
    // A new folder: the pane says what to select and where to scroll.
    follower.reset = [this] { reloadAll({}); };
    followRows(m_rowConnections, m_rows, this, std::move(follower));
}

void MosaicViewController::reloadAll(const QList<int>& selected) {
    QList<FileItem> items;
    if (const PaneItemModel* model = rows()) {
        items.reserve(model->rowCount());
        for (int row = 0; row < model->rowCount(); ++row)
            items.append(model->item(row));
    }
    // Measuring sets up m_aspects and m_sizes for the new rows, so the sizes are right when
    // reloadData makes the collection view ask for them.
    measure(items);
    if (!m_collection) return;
    m_collection->reloadData();
    QList<IndexPath> paths;
    for (int row : selected)
        paths.append({0, row});
    // Sorted so that the current tile becomes the topmost selected one, whatever order the rows
    // came in.
    std::sort(paths.begin(), paths.end());
    m_collection->setSelectionIndexPaths(paths);
    m_collection->setCurrentIndexPath(paths.isEmpty() ? std::nullopt
                                                      : std::optional<IndexPath>(paths.first()));
}

void MosaicViewController::rowsInserted(int first, int last) {
    const PaneItemModel* model = rows();
    if (!model || !m_collection) return;
    const int count = last - first + 1;
    // The model holds the new rows already. With 10 aspects and 3 rows inserted it must count 13,
    // and 13 - 3 = 10 matches. Any other count means the aspects have lost step with the rows, and
    // everything is built again.
    if (m_aspects.size() != model->rowCount() - count || first > m_aspects.size()) {
        reloadAll({});
        return;
    }
    QList<double> added;
    added.reserve(count);
    for (int row = first; row <= last; ++row)
        added.append(MosaicLayout::defaultAspect(model->item(row)));
    m_aspects.insert(first, count, 0);
    std::copy(added.begin(), added.end(), m_aspects.begin() + first);
    // The sizes must include the new rows before the collection view hears of them, because it may
    // ask for a size during the insertion.
    justify();
    m_collection->insertItems(0, first, count);
    // Justified rows give the tiles after the new ones new sizes.
    m_collection->invalidateLayout();
    measureRows(first, last);
}

void MosaicViewController::rowsRemoved(int first, int last) {
    const PaneItemModel* model = rows();
    if (!model || !m_collection) return;
    const int count = last - first + 1;
    // The reverse of the test in rowsInserted: the model has dropped the rows already, so the
    // aspects must still number the remaining rows plus the removed ones.
    if (m_aspects.size() != model->rowCount() + count || last >= m_aspects.size()) {
        reloadAll({});
        return;
    }
    m_aspects.remove(first, count);
    justify();
    // The answer tells whether the removal touched the selection; if so, the pane has to be told.
    const bool lost = m_collection->removeItems(0, first, count);
    m_collection->invalidateLayout();
    if (lost) reportSelection();
}

void MosaicViewController::rowsChanged(int first, int last, const QList<int>& roles) {
    if (!rows() || !m_collection || first < 0 || last < first) return;
    // A new thumbnail alone only needs its tiles painted again. The picture's shape comes from the
    // header reads, so nothing is measured or laid out.
    if (roles == QList<int>{PaneRolesUpdater::thumbnailRole}) {
        QList<IndexPath> paths;
        for (int row = first; row <= last; ++row)
            paths.append({0, row});
        m_collection->updateItems(paths);
        return;
    }
    // Late data of a row (a folder's size) changes nothing a tile shows.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)) return;
    m_collection->itemsChanged(0, first, last);
    // A changed picture may have changed its shape.
    measureRows(first, last);
}

QSizeF MosaicViewController::sizeForItem(const IndexPath& path) const {
    if (path.item >= 0 && path.item < m_sizes.size()) return m_sizes.at(path.item);
    // A path beyond the justified sizes gets a square as high as a row, 172.8 a side for medium
    // cards.
    const double side = rowHeight(currentCardSize());
    return {side, side};
}

void MosaicViewController::paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                                     const CellState& state) {
    const auto file = item(path);
    if (!file) return;
    MosaicTile::Look look;
    look.name = DisplayName::shown(Format::displayName(*file));
    look.tint = Theme::color(Theme::category(*file));
    // A folder that would receive a drop gets the same ring as a selected tile.
    look.selected = state.selected || state.dropTarget;
    look.hovering = state.hovered;
    if (Thumbnails::wants(*file))
        if (FileViewHost* pane = host())
            if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
                // While there is no thumbnail the tile shows the icon with its name, and it is
                // painted again once rowsChanged reports the thumbnail role.
                look.image = updater->thumbnail(*file);
                // Drawn before the band reached it: asked for now.
                if (!look.image) updater->drawn(path.item);
            }
    look.icon = Format::icon(*file);
    look.dimmed = file->isHidden();
    look.pinned = FileViewSupport::isPinned(*file);
    MosaicTile::paint(painter, rect, look);
}

QString MosaicViewController::toolTip(const IndexPath& path) const {
    const auto file = item(path);
    return file ? DisplayName::visible(file->name) : QString();
}

QString MosaicViewController::toolTipAt(const IndexPath& path, const QRectF& rect,
                                        const QPointF& point) const {
    const auto file = item(path);
    // The 18 must equal the badge size that MosaicTile::paint uses, or the tool tip would answer
    // beside the badge.
    if (file && FileViewSupport::isPinned(*file) && FileViewSupport::pinBadgeRect(rect, 18).contains(point))
        return FileViewSupport::pinBadgeToolTip();
    return toolTip(path);
}

// --- Selection ---

QList<FileItem> MosaicViewController::selectedItems() const {
    QList<FileItem> result;
    if (!m_collection) return result;
    for (const IndexPath& path : m_collection->selectionIndexPaths())
        if (const auto file = item(path)) result.append(*file);
    return result;
}

QList<QUrl> MosaicViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& file : selectedItems())
        urls.append(file.url());
    return urls;
}

void MosaicViewController::select(const QList<QUrl>& urls, bool scroll) {
    FileViewHost* pane = host();
    if (!pane || !m_collection) return;
    const QUrl folder = withoutSlash(pane->session().url());
    const FolderContents& contents = pane->session().contents();
    const int shownCount = numberOfItems(0);
    QList<IndexPath> paths;
    for (const QUrl& url : urls) {
        // URLs outside the shown folder are skipped, since the lookup below goes by name alone and
        // could hit a file of the same name here.
        if (withoutSlash(FileUrl::parent(url)) != folder) continue;
        // The contents may know more items than the model has rows; an index past the last row has
        // no tile to select.
        if (const auto index = contents.indexOfName(FileUrl::lastComponent(url));
            index && *index < shownCount)
            paths.append({0, int(*index)});
    }
    // Also reached with no paths, which clears the selection. The current tile then stays where it
    // was.
    m_collection->setSelectionIndexPaths(paths);
    if (!paths.isEmpty()) {
        std::sort(paths.begin(), paths.end());
        m_collection->setCurrentIndexPath(paths.first());
        if (scroll)
            m_collection->scrollToItems(paths, IconCollectionView::ScrollPosition::centeredVertically);
    }
    reportSelection();
}

void MosaicViewController::reportSelection() {
    if (FileViewHost* pane = host()) pane->selectionChanged();
}

QUrl MosaicViewController::currentURL() const {
    return FileViewSupport::currentURL(m_collection, rows());
}

void MosaicViewController::setCurrentURL(const QUrl& url) {
    FileViewSupport::setCurrentURL(m_collection, rows(), url);
}

void MosaicViewController::scrollToURL(const QUrl& url, bool atTop) {
    FileViewSupport::scrollToURL(m_collection, rows(), url, atTop);
}

bool MosaicViewController::showsInView(const QUrl& url) const {
    return FileViewSupport::showsInView(m_collection, rows(), url);
}

QUrl MosaicViewController::firstShownURL() const {
    return FileViewSupport::firstShownURL(m_collection, rows());
}

void MosaicViewController::contentsChanged(FolderSession::ChangeReason reason) {
    // The tiles follow the pane's rows as they change; a new folder starts
    // at the top with nothing selected.
    if (!m_collection || reason != FolderSession::ChangeReason::navigated) return;
    m_collection->deselectAll();
    m_collection->setCurrentIndexPath(std::nullopt);
    m_collection->scrollToTop();
}

void MosaicViewController::beginRenaming() {
    const QList<FileItem> items = selectedItems();
    // The dialog takes one name, so nothing happens with no tile or several selected.
    if (items.size() != 1 || !m_collection) return;
    FileViewSupport::renameWithDialog(*this, m_collection, items.first(), true);
}

void MosaicViewController::focus() {
    if (m_collection && m_collection->window()) m_collection->setFocus(Qt::OtherFocusReason);
}

// --- Menus, keys, drags ---

QMenu* MosaicViewController::menu(const QPointF& point) {
    if (!m_collection) return nullptr;
    // A click on a tile outside the selection selects that tile alone, one on a selected tile
    // keeps the whole selection, and one on empty space clears it. This has to be settled first,
    // because the menu is built from selectedItems below.
    if (const auto path = m_collection->indexPathAt(point)) {
        if (!m_collection->isSelected(*path)) {
            m_collection->setSelectionIndexPaths({*path});
            m_collection->setCurrentIndexPath(*path);
            reportSelection();
        }
    } else {
        m_collection->deselectAll();
        reportSelection();
    }
    FileViewHost* pane = host();
    if (!pane) return nullptr;
    return pane->contextMenu(selectedItems());
}

bool MosaicViewController::key(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) return true;
    // Names are typed as in the icon view; keys with Ctrl are the collection's.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    const Date now = PaneServices::application().now();
    if (IconViewController::keyAction(event->key(), event->modifiers(), text, typesSpace()) !=
        IconViewController::KeyAction::type)
        return false;
    // Looks at the time of the previous key, so it must come before m_typeTime is set. Typing "r"
    // and soon after "e" searches for "re"; after a pause longer than the timeout the search
    // starts over with "e".
    if (!isTypingName()) m_typeBuffer.clear();
    m_typeBuffer += text;
    m_typeTime = now;
    const PaneItemModel* model = rows();
    // From here on the key counts as used, even if no name matches, and the typed text is kept for
    // the next key.
    if (!model || !m_collection) return true;
    // The model folds each name once for the rows it shows, not on every key.
    if (const std::optional<int> found = model->firstRowStartingWith(NameKey::fold(m_typeBuffer))) {
        const IndexPath path{0, *found};
        m_collection->setSelectionIndexPaths({path});
        m_collection->setCurrentIndexPath(path);
        m_collection->scrollToItems({path}, IconCollectionView::ScrollPosition::nearest);
        reportSelection();
    }
    return true;
}

bool MosaicViewController::isTypingName() const {
    return !m_typeBuffer.isEmpty() &&
           PaneServices::application().now().secondsSince(m_typeTime) <= IconViewController::typeAheadTimeout;
}

bool MosaicViewController::typesSpace() const {
    // A space belongs to the name only while one is being typed and a shown name goes on with it.
    // After "my", with "my notes" in the folder, "my " still matches and the space is typed;
    // otherwise keyAction is told that it isn't part of a name.
    const PaneItemModel* model = rows();
    return isTypingName() && model &&
           model->firstRowStartingWith(NameKey::fold(m_typeBuffer + u' ')).has_value();
}

QMimeData* MosaicViewController::mimeData(const QList<IndexPath>& paths) {
    QList<QUrl> urls;
    for (const IndexPath& path : paths)
        if (const auto file = item(path)) urls.append(file->url());
    // With no item left there is nothing to drag, and null says so. Otherwise the new object
    // passes to the caller.
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropAction MosaicViewController::validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                                  Qt::KeyboardModifiers modifiers,
                                                  std::optional<IndexPath>& on) {
    // `on` works both ways: it comes in as the tile under the pointer and stays set only if that
    // tile is a folder. Over a file or empty space it is reset, and the drop is judged against the
    // folder the pane shows.
    if (on) {
        if (const auto target = item(*on); target && target->kind == FileItem::Kind::folder) {
            // The loader may call back after the pointer has rested a while, so the controller and
            // its host are looked up again at that time.
            const QPointer<MosaicViewController> self = this;
            SpringLoader::shared().hover(target->url(), [self](const QUrl& folder) {
                if (!self) return;
                if (FileViewHost* pane = self->host()) pane->session().goTo(folder);
            });
            return DragRules::operation(data, allowed, modifiers, target->url());
        }
    }
    SpringLoader::shared().hover(std::nullopt, [](const QUrl&) {});
    on.reset();
    FileViewHost* pane = host();
    if (!pane) return Qt::IgnoreAction;
    return DragRules::operation(data, allowed, modifiers, pane->session().url());
}

bool MosaicViewController::acceptDrop(const QMimeData* data, Qt::DropActions allowed,
                                      Qt::KeyboardModifiers modifiers, const std::optional<IndexPath>& on) {
    // The drag is over, so a folder still waiting to spring open must not take the pane elsewhere
    // after the drop.
    SpringLoader::shared().cancel();
    FileViewHost* pane = host();
    if (!pane) return false;
    // Starts as the pane's folder and is replaced only if the path still leads to a folder. The
    // operation is then worked out again for this destination, and a drop the rules turn down is
    // refused before the pane sees it.
    QUrl destination = pane->session().url();
    if (on)
        if (const auto target = item(*on); target && target->kind == FileItem::Kind::folder)
            destination = target->url();
    const Qt::DropAction operation = DragRules::operation(data, allowed, modifiers, destination);
    if (operation == Qt::IgnoreAction) return false;
    return pane->drop(DragRules::urls(data), destination, operation);
}

void MosaicViewController::dragEnded() {
    SpringLoader::shared().hover(std::nullopt, {});
}

} // namespace kestrove
