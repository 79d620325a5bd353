/*
 * Connects one file pane to the outline that shows its items as rows and columns. The constructor
 * builds the outline, its model and its cell painter and links them through signals and weakly
 * held callbacks; hostChanged() then binds them to a pane's item model and roles updater. Plain
 * rows follow the pane's model by themselves, while contentsChanged() rebuilds groups, adjusts the
 * columns and opens folders again by path. Scrolling and row changes start short timers that
 * report the rows on screen to the updater, whose sizes and pictures come back as repaints. URLs
 * are the lasting identity of a row here: find() turns them into indexes, which do not outlive a
 * rebuild of the rows.
 */
#include "Browser/ListView/ListViewController.h"

#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"

#include "Browser/ListView/ListColumns.h"
#include "Browser/ViewSupport/ViewLayout.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "Design/Theme.h"
#include "FileCore/FolderPins.h"
#include "FileCore/FolderWatcher.h"
#include "FileCore/NameKey.h"
#include "Support/FolderSizes.h"
#include "Support/GitBadges.h"
#include "Support/SpringLoader.h"
#include "Support/TrashPlace.h"
#include "Support/ViewSettings.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include "Browser/ViewSupport/FileViewSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <cmath>
#include <QPainterPath>
#include <QPolygonF>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace kestrove {

// --- The controller ---

ListViewController::ListViewController() : m_outline(new FileOutlineView) {
    m_model = new ListOutlineModel(this);
    m_painter = new ListCellPainter(this);
    m_painter->setRowSize(ListRowSizes::current());
    m_outline->setObjectName(QStringLiteral("ListView"));
    m_outline->painter = m_painter;
    m_outline->setItemDelegate(m_painter);
    // The model goes in before the selection model is connected further down: QAbstractItemView
    // makes a new selection model whenever a model is set, so a later setModel() would leave that
    // connection on the old one.
    m_outline->setModel(m_model);
    m_outline->setRootIsDecorated(true);
    m_outline->setIndentation(16);
    m_outline->setUniformRowHeights(true);
    m_outline->setItemsExpandable(true);
    // A double-click is answered by doubleClicked() through the signal connected below; if the
    // outline opened rows on it as well, one gesture would do two things.
    m_outline->setExpandsOnDoubleClick(false);
    m_outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->setAlternatingRowColors(false);
    m_outline->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_outline->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_outline->setFrameShape(QFrame::NoFrame);
    m_outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_outline->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_outline->setDragEnabled(true);
    m_outline->setAcceptDrops(true);
    m_outline->viewport()->setAcceptDrops(true);
    m_outline->setDropIndicatorShown(false);
    m_outline->setDragDropMode(QAbstractItemView::DragDrop);
    m_outline->setAutoExpandDelay(-1);
    m_outline->setMouseTracking(false);
    {
        QPalette palette = m_outline->palette();
        palette.setColor(QPalette::Base, Theme::canvas());
        m_outline->setPalette(palette);
    }

    QHeaderView* header = m_outline->header();
    header->setObjectName(QStringLiteral("ListHeader"));
    header->setStretchLastSection(false);
    header->setSectionsMovable(true);
    header->setFirstSectionMovable(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(50);
    // The saved layout is put back, or the first-launch one if there is none, before the resize
    // and move signals are connected, so setting up the columns neither starts a save nor counts
    // as a change by the user.
    if (!ListColumns::restore(header)) ListColumns::applyFirstLaunch(header);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    m_columnsMenu = ListColumns::makeMenu(header, m_outline);
    QPointer<QHeaderView> weakHeader(header);
    QObject::connect(header, &QWidget::customContextMenuRequested, m_columnsMenu,
                     [this, weakHeader](const QPoint& at) {
                         if (weakHeader && m_columnsMenu) m_columnsMenu->popup(weakHeader->mapToGlobal(at));
                     });
    QObject::connect(header, &QHeaderView::sectionClicked, this,
                     [this](int section) { headerClicked(section); });
    QObject::connect(
        header, &QHeaderView::sectionResized, this,
        [this](int section, int oldSize, int newSize) { columnResized(section, oldSize, newSize); });
    QObject::connect(header, &QHeaderView::sectionMoved, this, [this] { saveColumnsSoon(); });
    m_saveColumns = new QTimer(this);
    m_saveColumns->setSingleShot(true);
    // Every start() begins the 400 ms again, so dragging a column edge, which sends a stream of
    // resizes, ends in one save after the last of them. The destructor writes a save that is still
    // waiting.
    m_saveColumns->setInterval(400);
    QObject::connect(m_saveColumns, &QTimer::timeout, this, [this] {
        if (m_outline) ListColumns::save(m_outline->header(), m_preferredWidths);
    });

    // The callbacks below are plain functions kept by the outline and the painter. Unlike
    // connections with a receiver, they are not dropped when the controller goes, so they hold it
    // weakly and test it before use.
    QPointer<ListViewController> weak(this);
    m_outline->keyHandler = [weak](QKeyEvent* event) {
        // The handler is tested before the call because calling an empty std::function throws.
        // With none set the answer is false, and the outline treats the key as not handled.
        return weak && weak->keyHandler && weak->keyHandler(event);
    };
    m_outline->menuProvider = [weak](const QModelIndex& index) -> QMenu* {
        return weak ? weak->contextMenuAt(index) : nullptr;
    };
    m_outline->validateDrop = [weak](QDropEvent* event) {
        return weak ? weak->validateDrop(event) : Qt::IgnoreAction;
    };
    m_outline->acceptDrop = [weak](QDropEvent* event) { return weak && weak->acceptDrop(event); };
    m_outline->dragLeft = [] { SpringLoader::shared().hover(std::nullopt, nullptr); };
    QObject::connect(m_outline, &QAbstractItemView::doubleClicked, this,
                     [this](const QModelIndex& index) { doubleClicked(index); });
    FileViewSupport::openFoldersOnMiddleClick(
        m_outline->viewport(),
        [weak](const QPoint& at) -> std::optional<FileItem> {
            if (!weak) return std::nullopt;
            // The item is copied out of the model, since the pointer belongs to the model's rows
            // and those can change after this returns. A click beside the rows gives no item.
            const FileItem* item = weak->m_model->itemAt(weak->m_outline->indexAt(at));
            return item ? std::optional(*item) : std::nullopt;
        },
        [weak] { return weak ? weak->host() : nullptr; });
    QObject::connect(m_outline, &FileOutlineView::expanded, this,
                     [this](const QModelIndex& index) { expandedRow(index); });
    QObject::connect(m_outline, &FileOutlineView::collapsed, this,
                     [this](const QModelIndex& index) { collapsedRow(index); });
    // Selections made in code, such as those of select(), arrive here just like clicks, so the
    // pane hears of them without being told separately.
    QObject::connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (FileViewHost* pane = host()) pane->selectionChanged();
    });
    // Asked while a size cell is drawn. A known size comes back at once; an unknown one is
    // requested and drawn as missing for now, and sizeArrived() repaints the cells when it is
    // there.
    m_painter->measuredSize = [weak](const FileItem& item) -> std::optional<int64_t> {
        if (const auto result = FolderSizes::shared().sizeOf(item.url())) return result->bytes;
        if (weak) weak->requestSize(item);
        return std::nullopt;
    };
    m_painter->biggestFolder = [weak] { return weak ? weak->biggestFolder() : int64_t(0); };
    m_painter->isPinned = [](const FileItem& item) {
        return FileViewSupport::isPinned(item);
    };
    m_painter->tagColor = [weak]() -> QColor {
        FileViewHost* pane = weak ? weak->host() : nullptr;
        // Outside a search there is no tag colour, and an invalid QColor says so. A search without
        // a tag passes on whatever colour it carries.
        if (!pane || !pane->session().search()) return QColor();
        return pane->session().search()->tagColor;
    };
    m_painter->commitRename = [weak](const QModelIndex& index, const QString& name) {
        if (weak) weak->commitRename(index, name);
    };
    // The name editor held the keyboard focus, so it is handed back to the outline; otherwise the
    // arrow keys would not move through the rows after a rename.
    m_painter->renameEnded = [weak] {
        if (!weak) return;
        weak->m_renaming.reset();
        if (weak->m_outline && weak->m_outline->window()) weak->m_outline->setFocus(Qt::OtherFocusReason);
    };

    // Late facts: measured folder sizes repaint the visible size cells (Git
    // states come from the pane's roles updater), a new row size every row.
    m_rowSizeObserver = NotificationCenter::shared().addObserver(
        ListRowSizes::didChange,
        [weak](const Notification&) {
            if (weak) weak->applyRowSize();
        },
        this);

    // The shown rows go to the pane's roles updater once scrolling or a
    // change of the rows settles.
    m_rangeSoon = new QTimer(this);
    // A zero interval fires on the next turn of the event loop, and starting a running timer
    // restarts it. A scroll, a range change and inserted rows in the same turn therefore lead to
    // one report, made when all of them are done.
    m_rangeSoon->setSingleShot(true);
    m_rangeSoon->setInterval(0);
    QObject::connect(m_rangeSoon, &QTimer::timeout, this, [this] { reportVisibleRange(); });
    QObject::connect(m_outline->verticalScrollBar(), &QScrollBar::valueChanged, m_rangeSoon,
                     qOverload<>(&QTimer::start));
    QObject::connect(m_outline->verticalScrollBar(), &QScrollBar::rangeChanged, m_rangeSoon,
                     qOverload<>(&QTimer::start));
    QObject::connect(m_model, &QAbstractItemModel::modelReset, m_rangeSoon, qOverload<>(&QTimer::start));
    QObject::connect(m_model, &QAbstractItemModel::layoutChanged, m_rangeSoon, qOverload<>(&QTimer::start));
    QObject::connect(m_model, &QAbstractItemModel::rowsInserted, m_rangeSoon, qOverload<>(&QTimer::start));
    QObject::connect(m_model, &QAbstractItemModel::rowsRemoved, m_rangeSoon, qOverload<>(&QTimer::start));
    // A changed file is shown as it is now (a new version wants a new picture).
    QObject::connect(m_model, &QAbstractItemModel::dataChanged, m_rangeSoon, qOverload<>(&QTimer::start));

    // The name column takes the width the other columns leave (fitted
    // after every change of the visible width, and once new rows are in).
    m_outline->viewport()->installEventFilter(this);
    // Waits a little longer than the range timer, so a burst of resets and new orders leads to a
    // single fitting. Changes of the viewport's width don't wait for it: eventFilter() queues
    // their fitting itself.
    m_fitSoon = new QTimer(this);
    m_fitSoon->setSingleShot(true);
    m_fitSoon->setInterval(50);
    QObject::connect(m_fitSoon, &QTimer::timeout, this, [this] { fitNameColumn(); });
    QObject::connect(m_model, &QAbstractItemModel::modelReset, m_fitSoon, qOverload<>(&QTimer::start));
    QObject::connect(m_model, &QAbstractItemModel::layoutChanged, m_fitSoon, qOverload<>(&QTimer::start));

    // Open folders follow their rows: a reset keeps them to open again by
    // path, removed rows take the open folders inside them along.
    QObject::connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // This has to run before the reset, while the nodes in m_expanded can still be read. Their
        // items are copied into m_reopen under the same path keys; a folder whose children are not
        // there yet is kept with an empty listing, so it is still opened again.
        for (auto it = m_expanded.cbegin(); it != m_expanded.cend(); ++it) {
            QList<FileItem> listing;
            if (it.value()->children)
                for (const auto& child : *it.value()->children)
                    listing.append(child->item);
            m_reopen.insert(it.key(), listing);
        }
        m_expanded.clear();
        ++m_generation;
        m_biggest.reset();
    });
    QObject::connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                     [this](const QModelIndex& parent, int first, int last) {
                         // Runs before the rows go, while the model can still tell which nodes lie
                         // inside them. erase() returns the next entry, so the iterator moves on
                         // by itself only when nothing was erased. The real path kept for a folder
                         // goes with its entry.
                         for (auto it = m_expanded.begin(); it != m_expanded.end();) {
                             if (m_model->isWithinRows(it.value(), parent, first, last)) {
                                 m_realPaths.remove(it.key());
                                 it = m_expanded.erase(it);
                             } else {
                                 ++it;
                             }
                         }
                     });
}

ListViewController::~ListViewController() {
    // Another view shows the pane now: the rows this one showed are not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // From 0 to -1 is the empty range, so no rows of the pane count as visible until the
            // next view reports its own. The following calls take back the other wishes that
            // hostChanged() and reportVisibleRange() set on the updater, which belongs to the pane
            // and lives on.
            updater->setVisibleRange(0, -1);
            updater->setWantsGitBadges(false);
            updater->setWantsSizes(true);
            updater->setShownItems(std::nullopt);
            updater->setThumbnailSize(0);
            updater->setThumbnailRule({});
        }
    NotificationCenter::shared().removeObserver(m_rowSizeObserver);
    m_expandedWatcher.reset();
    // A layout changed in the last 400 ms is still unsaved. It is written now, before the outline
    // and the header it is read from are deleted.
    if (m_saveColumns && m_saveColumns->isActive() && m_outline)
        ListColumns::save(m_outline->header(), m_preferredWidths);
    // The outline was made without a parent, so the controller deletes it. If something else
    // deleted it first, the weak pointer is null and this does nothing.
    delete m_outline.data();
}

QWidget* ListViewController::view() {
    return m_outline;
}

// Moves the view from one pane to another, or to none. The old updater and model are disconnected
// first, so that sizes, pictures and Git states of the former pane no longer cause repaints here;
// with no pane, the model has no source and the painter no pictures.
void ListViewController::hostChanged() {
    FileViewHost* pane = host();
    m_model->setSourceModel(pane ? &pane->itemModel() : nullptr);
    followBiggestFolder(pane ? &pane->itemModel() : nullptr);
    // The pane's roles updater fetches the shown rows' sizes and says when one arrived.
    QObject::disconnect(m_sizeConnection);
    QObject::disconnect(m_sizeForgottenConnection);
    QObject::disconnect(m_gitConnection);
    QObject::disconnect(m_pictureConnection);
    m_painter->thumbnail = nullptr;
    if (PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr) {
        // The rows' pictures: asked for the items on screen, drawn from the
        // updater; a row's arrives as a change of the row, that of an item
        // in an open folder or a group as the updater says.
        updater->setThumbnailRule(&ListCellRules::wantsThumbnail);
        updater->setThumbnailSize(ListCellRules::thumbnailSize);
        // An empty list says that this view names its items itself but has none to name yet,
        // unlike the nullopt given in the destructor. The range timer started at the end of this
        // method fills it in.
        updater->setShownItems(QList<PaneRolesUpdater::ShownItem>());
        QPointer<PaneRolesUpdater> weakUpdater(updater);
        m_painter->thumbnail = [weakUpdater](const FileItem& item) -> std::optional<QImage> {
            return weakUpdater ? weakUpdater->thumbnail(item) : std::nullopt;
        };
        // Items in open folders and groups are not rows of the pane's model, so no row change
        // announces their pictures. The whole viewport is repainted instead, and the painter takes
        // the new picture from the updater.
        m_pictureConnection = QObject::connect(updater, &PaneRolesUpdater::shownItemPictureArrived, this, [this] {
            if (m_outline) m_outline->viewport()->update();
        });
        m_sizeConnection = QObject::connect(updater, &PaneRolesUpdater::sizeMeasured, this,
                                            [this](const QString& key) { sizeArrived(key); });
        // A size that went is drawn as unknown and asked for again as its row is drawn.
        // Only the drawing follows: the pane's status (and the free space it
        // reads) waits for the new size to arrive.
        m_sizeForgottenConnection =
            QObject::connect(updater, &PaneRolesUpdater::sizesForgotten, this, [this](const QSet<QString>&) {
                // The scale of the bars may rest on a size that is now forgotten, so it is worked
                // out again at the next drawing. With the size column hidden there is nothing to
                // repaint.
                m_biggest.reset();
                if (m_outline && !m_outline->header()->isSectionHidden(ListOutlineModel::size))
                    m_outline->viewport()->update();
            });
        // A row whose Git state changed: the names on screen show the states
        // (those of open folders' items of the same repository with them).
        updater->setWantsGitBadges(true);
        m_gitConnection = QObject::connect(
            &pane->itemModel(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(PaneRolesUpdater::gitRole) && m_outline) m_outline->viewport()->update();
            });
    }
    m_rangeSoon->start();
}

// Tells the updater which rows deserve work now: whether sizes are wanted, which items are on or
// near the screen, and the range of the pane's rows in view. It is reached through m_rangeSoon,
// and does nothing without an updater.
void ListViewController::reportVisibleRange() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    if (!updater || !m_outline) return;
    // Sizes are fetched only while the size column shows them; Git states
    // are followed for the rows on screen (every row while grouped, where
    // the rows on screen are not the pane's in order).
    updater->setWantsSizes(!m_model->isGrouped() && !m_outline->header()->isSectionHidden(ListOutlineModel::size));
    // A hidden outline or an empty list reports the empty range and no items, so nothing is
    // fetched for rows that can't be seen. The Show event in eventFilter() starts a new report
    // once the view appears.
    if (m_model->rowCount() == 0 || !m_outline->isVisible()) {
        updater->setVisibleRange(0, -1);
        updater->setShownItems(QList<PaneRolesUpdater::ShownItem>());
        return;
    }
    updater->setShownItems(shownItems());
    if (m_model->isGrouped()) {
        updater->setVisibleRange(0, pane->itemModel().rowCount() - 1);
        return;
    }
    // The updater counts the pane's own rows, so a row inside an open folder stands for the
    // top-level row that holds it. With the third child of row 4 at the top of the view, the range
    // starts at 4.
    const auto topLevel = [](QModelIndex index) {
        while (index.parent().isValid())
            index = index.parent();
        return index;
    };
    const QModelIndex top = topLevel(m_outline->indexAt(QPoint(0, 0)));
    const QModelIndex bottom = topLevel(m_outline->indexAt(QPoint(0, m_outline->viewport()->height() - 1)));
    // No row at the lower edge means the rows end above it, so the range runs to the last one.
    // With 12 rows in a tall window it is 0 to 11.
    updater->setVisibleRange(top.isValid() ? top.row() : 0,
                             bottom.isValid() ? bottom.row() : m_model->rowCount() - 1);
}

QList<PaneRolesUpdater::ShownItem> ListViewController::shownItems() const {
    // The rows on screen in order, then a screenful below them and one above,
    // open folders' and groups' rows among them.
    QList<PaneRolesUpdater::ShownItem> shown;
    const QModelIndex top = m_outline->indexAt(QPoint(0, 0));
    if (!top.isValid()) return shown;
    // At least 1, so the division below can't be by zero. With a viewport of 600 and rows of 24, a
    // screenful is 600 / 24 + 1 = 26: up to 52 rows are taken from the top one on, then up to 26
    // above it.
    const int rowHeight = std::max(1, m_outline->visualRect(top).height());
    const int screenful = m_outline->viewport()->height() / rowHeight + 1;
    const bool grouped = m_model->isGrouped();
    const auto add = [&](const QModelIndex& index) {
        // The number is the item's row in the pane's model. It is -1 for items in open folders and
        // for all items while grouped, where the outline's row says nothing about the pane's. Rows
        // without a file item are skipped.
        if (const FileItem* item = m_model->itemAt(index))
            shown.append({*item, !grouped && !index.parent().isValid() ? index.row() : -1});
    };
    QModelIndex at = top;
    // indexBelow() follows the order on screen, going into open folders and out again, and turns
    // invalid after the last row, which ends the loop early in a short list.
    for (int n = 0; n < 2 * screenful && at.isValid(); ++n, at = m_outline->indexBelow(at))
        add(at);
    at = m_outline->indexAbove(top);
    for (int n = 0; n < screenful && at.isValid(); ++n, at = m_outline->indexAbove(at))
        add(at);
    return shown;
}

// Called from drawing, through the painter's measuredSize, for an item whose size is not known.
// Without an updater the size store is asked directly; otherwise only items the updater doesn't
// find among the pane's rows, those in open folders or groups, are handed to it.
void ListViewController::requestSize(const FileItem& item) {
    FileViewHost* pane = host();
    if (!pane) return;
    PaneRolesUpdater* updater = pane->rolesUpdater();
    if (!updater) {
        FolderSizes::shared().request(item.url());
        return;
    }
    // The pane's own rows are asked for by the updater as they come into view.
    if (!m_model->isGrouped() && FolderSizes::key(item.parent) == FolderSizes::key(pane->session().url()))
        return;
    updater->requestOutside(item.url());
}

bool ListViewController::eventFilter(QObject* watched, QEvent* event) {
    if (m_outline && watched == m_outline->viewport() && event->type() == QEvent::Resize) {
        // The fitting waits until the resize has been handled, because it resizes columns, which
        // can change the scroll bars and the viewport again. The event itself is only watched: it
        // goes on to the viewport.
        QTimer::singleShot(0, this, [this] { fitNameColumn(); });
        m_rangeSoon->start();
    }
    if (m_outline && watched == m_outline->viewport() && event->type() == QEvent::Show) m_rangeSoon->start();
    return QObject::eventFilter(watched, event);
}

void ListViewController::focus() {
    if (m_outline && m_outline->window()) m_outline->setFocus(Qt::OtherFocusReason);
}

bool ListViewController::typesSpace() const {
    return m_outline && m_outline->typesSpace();
}

// --- Selection ---

QList<QModelIndex> ListViewController::selectedRows() const {
    QList<QModelIndex> rows;
    if (!m_outline || !m_outline->selectionModel()) return rows;
    // The selection model gives its rows in no promised order, hence the sorting below. Rows that
    // stand for no file item are left out.
    for (const QModelIndex& index : m_outline->selectionModel()->selectedRows())
        if (m_model->itemAt(index)) rows.append(index);
    // Display order: compare the rows' paths from the top level down.
    auto path = [](QModelIndex index) {
        // The path lists the row numbers from the top level down, and lists compare element by
        // element. Child 2 of row 5 is [5, 2], which sorts after its folder [5] and before [6],
        // just as the rows are shown.
        QList<int> rows;
        for (; index.isValid(); index = index.parent())
            rows.prepend(index.row());
        return rows;
    };
    if (rows.size() > 1) {
        // Each path is worked out once and kept beside its index, rather than climbing the parents
        // again in every comparison of the sort.
        std::vector<std::pair<QList<int>, QModelIndex>> keyed;
        keyed.reserve(size_t(rows.size()));
        for (const QModelIndex& index : rows)
            keyed.emplace_back(path(index), index);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        rows.clear();
        for (const auto& entry : keyed)
            rows.append(entry.second);
    }
    return rows;
}

QList<FileItem> ListViewController::selectedItems() const {
    QList<FileItem> items;
    for (const QModelIndex& index : selectedRows())
        if (const FileItem* item = m_model->itemAt(index)) items.append(*item);
    return items;
}

QList<QUrl> ListViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& item : selectedItems())
        urls.append(item.url());
    return urls;
}

// Finds the row of a URL: among the groups or the pane's own rows first, then in the folders
// opened in place. An empty result means the item has no row here. A row that is found may still
// lie inside a closed group or folder, so callers that need it on screen check that themselves.
ListViewController::Found ListViewController::find(const QUrl& url) {
    FileViewHost* pane = host();
    if (!pane) return {};
    const QString key = ListColumns::pathKey(url);
    const QUrl standard = url.scheme() == QLatin1String("file") ? FileUrl::standardized(url) : url;
    const QString parentKey =
        ListColumns::pathKey(FileUrl::parent(standard.adjusted(QUrl::StripTrailingSlash)));
    // The trailing slash is taken off before the parent and the name are read, so a folder's URL
    // gives the same name and parent with or without it.
    const QString name = FileUrl::lastComponent(standard.adjusted(QUrl::StripTrailingSlash));
    if (m_model->isGrouped()) {
        if (ListNode* node = m_model->groupedNode(key)) return {m_model->indexOf(node), node};
    } else if (parentKey == ListColumns::pathKey(pane->session().url())) {
        if (const auto row = pane->session().contents().indexOfName(name)) {
            // The listing can be longer than the rows the model has so far, so the row is checked
            // against their number. The name is compared as well, since the same row may hold
            // another item until the model catches up.
            if (*row < m_model->topLevelCount()) {
                const QModelIndex index = m_model->index(int(*row), 0);
                if (const FileItem* item = m_model->itemAt(index); item && item->name == name)
                    return {index, static_cast<ListNode*>(m_model->existingNodeAt(index))};
            }
        }
        // The listing's order is ahead of the rows' (a new order the rows
        // haven't taken yet): the rows are searched.
        if (const auto row = pane->itemModel().rowOf(standard); row && *row < m_model->topLevelCount()) {
            const QModelIndex index = m_model->index(*row, 0);
            if (const FileItem* item = m_model->itemAt(index); item && item->name == name)
                return {index, static_cast<ListNode*>(m_model->existingNodeAt(index))};
        }
    }
    // Reached when the searches above found nothing. The item's parent is looked up among the open
    // folders by its path key, and that folder's children are compared by name; a folder whose
    // listing has not come yet has no children to search.
    if (ListNode* folder = m_expanded.value(parentKey); folder && folder->children) {
        for (const auto& child : *folder->children)
            if (child->item.name == name) return {m_model->indexOf(child.get()), child.get()};
    }
    return {};
}

// Replaces the selection with the rows of these URLs. URLs without a row are skipped, and if none
// is left the selection ends up empty. The current row becomes the topmost selected one, whatever
// the order of the URLs.
void ListViewController::select(const QList<QUrl>& urls, bool scroll) {
    if (!host() || !m_outline) return;
    QItemSelection selection;
    QModelIndex first;
    QList<int> firstPath;
    const int lastColumn = ListOutlineModel::numberOfColumns - 1;
    for (const QUrl& url : urls) {
        const QModelIndex index = find(url).index;
        if (!index.isValid()) continue;
        // Rows inside closed folders or groups are not shown.
        bool shown = true;
        // Climbs through the parents and stops at the first closed one. An open folder inside a
        // closed group is hidden too, so looking at the direct parent would not be enough.
        for (QModelIndex up = index.parent(); up.isValid() && shown; up = up.parent())
            shown = m_outline->isExpanded(up);
        if (!shown) continue;
        selection.select(index, index.siblingAtColumn(lastColumn));
        QList<int> path;
        for (QModelIndex at = index; at.isValid(); at = at.parent())
            path.prepend(at.row());
        // Paths are compared as in selectedRows(). For URLs at [3, 1] and [2], given in that
        // order, the first becomes [3, 1] and is then replaced by [2], which stands higher.
        if (!first.isValid() || path < firstPath) {
            first = index;
            firstPath = path;
        }
    }
    m_outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first.isValid()) {
        // NoUpdate moves the current row without touching the selection just made; a plain
        // setCurrentIndex() on the view could reduce it to that one row.
        m_outline->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        if (scroll) m_outline->scrollTo(first);
    }
}

QUrl ListViewController::currentURL() const {
    if (!m_outline || !m_outline->selectionModel()) return {};
    const FileItem* item = m_model->itemAt(m_outline->selectionModel()->currentIndex());
    return item ? item->url() : QUrl();
}

void ListViewController::setCurrentURL(const QUrl& url) {
    if (!m_outline) return;
    // Moves the keyboard's row and leaves the selection as it is. A URL without a row changes
    // nothing.
    if (const QModelIndex index = find(url).index; index.isValid())
        m_outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ListViewController::scrollToURL(const QUrl& url, bool atTop) {
    if (!m_outline) return;
    if (const QModelIndex index = find(url).index; index.isValid()) {
        // Rows may have come or changed without being laid out yet. Laying them out first gives
        // scrollTo() their final positions and the scroll bar its full range.
        m_outline->doItemsLayout();
        m_outline->scrollTo(index,
                            atTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::EnsureVisible);
    }
}

bool ListViewController::showsInView(const QUrl& url) const {
    if (!m_outline) return false;
    const QModelIndex index = const_cast<ListViewController*>(this)->find(url).index;
    if (!index.isValid()) return false;
    const QRect rect = m_outline->visualRect(index);
    // A row partly scrolled out of view still counts as shown; one that touches no part of the
    // viewport does not.
    return rect.isValid() && m_outline->viewport()->rect().intersects(rect);
}

QUrl ListViewController::firstShownURL() const {
    if (!m_outline) return {};
    const FileItem* item = m_model->itemAt(m_outline->indexAt(QPoint(1, 1)));
    return item ? item->url() : QUrl();
}

// --- Reloading ---

std::optional<QList<std::pair<QString, QList<FileItem>>>> ListViewController::makeGroups() const {
    // No value means plain rows. That is the answer without a pane, with grouping turned off, and
    // when there are more items than GroupBy accepts, in which case the chosen mode stays set but
    // is not applied.
    FileViewHost* pane = host();
    const GroupBy::Mode mode = GroupBy::current();
    if (!pane || mode == GroupBy::Mode::none) return std::nullopt;
    const VisibleItems& visible = pane->session().contents().visible();
    if (visible.size() > GroupBy::maxGroupedItems) return std::nullopt;
    QList<FileItem> items;
    items.reserve(visible.size());
    for (const FileItem& item : visible)
        items.append(item);
    return GroupBy::group(
        items, mode, QDateTime::currentDateTime(),
        [](const QUrl& folder) { return FolderPins::shared().namesIn(folder); },
        [](const FileItem& item) { return Theme::category(item); });
}

// Brings the outline in line with a new state of the pane's listing. The order matters: columns
// first, then groups, then the folders to open again, and the scroll position at the end, when the
// rows it refers to exist.
void ListViewController::contentsChanged(FolderSession::ChangeReason reason) {
    FileViewHost* pane = host();
    if (!pane || !m_outline) return;
    // Plain rows have followed the pane's model change by change already
    // (their selection, scroll position and editor with them); groups are
    // made afresh.
    const bool navigated = reason == FolderSession::ChangeReason::navigated;
    if (navigated) m_closedGroups.clear();
    // A change of files keeps the biggest folder (followBiggestFolder).
    if (reason != FolderSession::ChangeReason::refreshed) m_biggest.reset();
    auto groups = makeGroups();
    // The Trash shows where each item came from and when it was deleted; the
    // date-added column the user chose to hide comes back hidden afterwards.
    const bool searching = pane->session().search().has_value();
    const bool trash = !searching && TrashPlace::isPlace(pane->session().url());
    QHeaderView* header = m_outline->header();
    m_model->setShowsTrash(trash);
    header->setSectionHidden(ListOutlineModel::location, !searching && !trash);
    // This tests whether a value is remembered, not what it is. On entering the Trash the column's
    // state is stored once and the column shown; later refreshes there must not store it again, or
    // they would record the forced state. A stored true hides the column on leaving, a stored
    // false leaves it shown.
    if (trash && !m_addedHiddenOutsideTrash) {
        m_addedHiddenOutsideTrash = header->isSectionHidden(ListOutlineModel::added);
        header->setSectionHidden(ListOutlineModel::added, false);
    } else if (!trash && m_addedHiddenOutsideTrash) {
        header->setSectionHidden(ListOutlineModel::added,
                                 *std::exchange(m_addedHiddenOutsideTrash, std::nullopt));
    }
    // Also entered when grouping has just ended, since the model must then be told to go back to
    // plain rows.
    if (groups || m_model->isGrouped()) {
        // The selection is kept as URLs because setGroups() makes the rows afresh and their
        // indexes don't carry over. After navigating, the old selection has no meaning and is
        // dropped.
        const QList<QUrl> selected = navigated ? QList<QUrl>() : selectedURLs();
        const int scrollX = m_outline->horizontalScrollBar()->value();
        const int scrollY = m_outline->verticalScrollBar()->value();
        // The set of closed groups is copied and put back below, so that rebuilding and opening
        // groups leaves the user's choice as it was. m_restoringGroups is set for the same
        // stretch, marking these openings as not the user's.
        const QSet<QString> closed = m_closedGroups;
        m_restoringGroups = true;
        // Group titles have a height of their own, so rows can't all be measured by the first one
        // while grouped. It is set before the new rows arrive.
        m_outline->setUniformRowHeights(!groups.has_value());
        m_model->setGroups(std::move(groups));
        if (m_model->isGrouped()) {
            for (const auto& group : m_model->groups())
                if (!closed.contains(group->title)) m_outline->expand(m_model->indexOf(group.get()));
        }
        m_closedGroups = closed;
        m_restoringGroups = false;
        if (!navigated) {
            // A scroll bar cuts its value to its current range. The rows are laid out first so the
            // range fits them; otherwise a position far down would be lost. The selection is
            // restored without scrolling for the same reason.
            m_outline->doItemsLayout();
            select(selected, false);
            m_outline->horizontalScrollBar()->setValue(scrollX);
            m_outline->verticalScrollBar()->setValue(scrollY);
        }
    }
    // A setting that changes what cells show (a date format, pins) repaints them.
    if (reason == FolderSession::ChangeReason::reordered) m_outline->viewport()->update();
    // Open folders are opened again by path after a reset, shown at once
    // with their last listing and listed afresh behind it.
    if (navigated) m_reopen.clear();
    updateSortIndicator(pane->session().contents().order());
    // Opening again needs the new rows in place, so it follows the rebuild above. After
    // navigating, m_reopen has just been emptied, and folders that were open in the place left
    // behind stay closed.
    reopen();
    watchExpanded();
    if (navigated) {
        // Lay the rows out now so the view starts at the top.
        m_outline->doItemsLayout();
        // clear() drops the current row as well as the selection, so keyboard movement starts anew
        // in the new folder.
        m_outline->selectionModel()->clear();
        if (m_model->rowCount() > 0) m_outline->scrollToTop();
        m_outline->horizontalScrollBar()->setValue(0);
    }
}

// --- Sorting ---

void ListViewController::updateSortIndicator(const FileSortOrder& order) {
    if (!m_outline) return;
    const ListColumns::Column column = ListColumns::columnFor(order.key);
    // headerClicked() reads this to tell which column carried the arrow before the click, so it is
    // updated even when the header already shows the right state.
    m_indicated = column;
    QHeaderView* header = m_outline->header();
    const Qt::SortOrder direction = order.ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    // The header is touched only when the section or direction differs, which spares a needless
    // change signal on each reload.
    if (header->sortIndicatorSection() != int(column) || header->sortIndicatorOrder() != direction)
        header->setSortIndicator(int(column), direction);
}

void ListViewController::headerClicked(int section) {
    if (section < 0 || section >= ListOutlineModel::numberOfColumns) return;
    const auto clicked = ListColumns::Column(section);
    FileViewHost* pane = host();
    const FileSortOrder current = pane ? pane->session().contents().order() : FileSortOrder{};
    // The order follows from the clicked column, the column that carried the arrow and the order
    // in force. Without a pane a default order stands in; the arrow still moves, but nothing is
    // sorted or remembered.
    const FileSortOrder order = ListColumns::orderForClick(clicked, m_indicated, current);
    // The header shows the new order at once; the session's reload confirms it.
    updateSortIndicator(order);
    if (!pane) return;
    pane->session().setOrder(order);
    ViewSettings::remember(pane->session().url(), std::nullopt, order);
}

// --- Row sizes ---

bool ListViewController::canStepRowSize(int delta) {
    // The sizes are numbered 0 to 2. From 2 a step of +1 gives 3 and from 0 a step of -1 gives -1,
    // and both are refused.
    const int next = int(ListRowSizes::current()) + delta;
    return next >= 0 && next <= 2;
}

bool ListViewController::stepRowSize(int delta) {
    // Changes the setting alone. The rows take the new size in applyRowSize(), called by the
    // observer of ListRowSizes::didChange. At the end of the sizes it beeps and returns false.
    if (ListRowSizes::step(delta)) return true;
    QApplication::beep();
    return false;
}

void ListViewController::applyRowSize() {
    if (!m_outline) return;
    const QList<QUrl> selected = selectedURLs();
    // The painter must have the new size before the model refreshes and the rows are laid out,
    // because the outline asks it, as its delegate, how tall rows are.
    m_painter->setRowSize(ListRowSizes::current());
    // Every row's height changes: the model tells the view to lay out anew.
    m_model->refreshAll();
    m_outline->doItemsLayout();
    if (host()) select(selected, false);
    m_outline->viewport()->update();
}

// --- Groups ---

void ListViewController::collapseAllGroups() {
    if (!m_model->isGrouped() || !m_outline) return;
    for (const auto& group : m_model->groups())
        m_outline->collapse(m_model->indexOf(group.get()));
}

// --- Folder sizes ---

int64_t ListViewController::biggestFolder() const {
    FileViewHost* pane = host();
    if (!pane) return 0;
    // The result is kept because drawing asks for it again and again. A kept 0 is a result too,
    // meaning no folder has a known size yet; only an empty m_biggest leads to a new count.
    if (m_biggest) return *m_biggest;
    const VisibleItems& visible = pane->session().contents().visible();
    int64_t biggest = 0;
    // The count stops at a fixed number of rows, so a huge folder doesn't slow down drawing. A
    // bigger folder beyond them is not taken into account.
    const qsizetype count = std::min<qsizetype>(visible.size(), biggestFolderWindow);
    for (qsizetype i = 0; i < count; ++i) {
        const FileItem& item = visible.at(i);
        if (item.kind != FileItem::Kind::folder) continue;
        if (const auto size = FolderSizes::shared().sizeOf(item.url()))
            biggest = std::max(biggest, size->bytes);
    }
    m_biggest = biggest;
    return biggest;
}

void ListViewController::followBiggestFolder(PaneItemModel* rows) {
    // Drops the connections to the former model, so that its changes no longer clear a value that
    // belongs to the new one. With no model the value is just forgotten.
    for (const QMetaObject::Connection& connection : std::as_const(m_biggestConnections))
        QObject::disconnect(connection);
    m_biggestConnections.clear();
    m_biggest.reset();
    if (!rows) return;
    // Whether a folder is among the rows `first` to `last` within the window
    // biggestFolder() reads, or among the `pushed` rows from its edge on.
    const auto folderAmong = [rows](int first, int last, int edge, int pushed) {
        const auto folderIn = [rows](int from, int to) {
            // Both ends are limited: a start below 0 is raised to 0, and the loop stops at the
            // model's last row, so a range reaching past the end is harmless.
            for (int row = std::max(from, 0); row <= to && row < rows->rowCount(); ++row)
                if (rows->item(row).kind == FileItem::Kind::folder) return true;
            return false;
        };
        // Rows that start beyond the window can neither join nor leave the counted ones, so the
        // kept value still holds.
        if (first >= biggestFolderWindow) return false;
        return folderIn(first, std::min(last, biggestFolderWindow - 1)) || folderIn(edge, edge + pushed - 1);
    };
    const auto forget = [this] { m_biggest.reset(); };
    m_biggestConnections = {
        // Rows that came push as many out at the window's edge; rows that go
        // pull as many in.
        QObject::connect(rows, &QAbstractItemModel::rowsInserted, this,
                         [this, folderAmong](const QModelIndex&, int first, int last) {
                             // The signal comes after the rows are in. With a window of W, three
                             // rows inserted at 10 to 12 have moved the old rows W-3 to W-1 to W
                             // to W+2, so that is where folders pushed out are looked for.
                             if (folderAmong(first, last, biggestFolderWindow, last - first + 1)) m_biggest.reset();
                         }),
        QObject::connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                         [this, folderAmong](const QModelIndex&, int first, int last) {
                             // The signal comes before the rows go, so the ones about to be pulled
                             // in still stand beyond the edge: removing three rows brings in W to
                             // W+2. After the removal the kinds of the removed rows could no
                             // longer be read.
                             if (folderAmong(first, last, biggestFolderWindow, last - first + 1)) m_biggest.reset();
                         }),
        QObject::connect(rows, &QAbstractItemModel::dataChanged, this,
                         [this, folderAmong](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             // An empty list of roles means anything may have changed, so it
                             // counts. A change that names other roles only, such as a Git state,
                             // leaves the kept value alone.
                             if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)) return;
                             // Nothing moves across the edge here. With edge 0 and 0 pushed rows
                             // the second search runs from 0 to -1 and finds nothing, so the
                             // changed rows alone decide.
                             if (folderAmong(from.row(), to.row(), 0, 0)) m_biggest.reset();
                         }),
        QObject::connect(rows, &QAbstractItemModel::layoutChanged, this, forget),
        QObject::connect(rows, &QAbstractItemModel::modelReset, this, forget),
    };
}

// Takes the path key of a folder whose size has been measured. An empty key is ignored.
void ListViewController::sizeArrived(const QString& path) {
    if (path.isEmpty() || !m_outline) return;
    // A new biggest folder re-scales every visible bar.
    m_biggest.reset();
    if (!m_outline->header()->isSectionHidden(ListOutlineModel::size)) {
        m_outline->viewport()->update();
    }
    // The selection's summary counts a selected folder's size: told only when
    // one of them is the folder measured (telling the pane reads its status,
    // free space included, again).
    const QList<FileItem> selected = selectedItems();
    // The key is compared with the same FolderSizes::key() form of each selected folder, not with
    // the raw URL, so different spellings of a path don't hide a match.
    const bool counted = std::any_of(selected.begin(), selected.end(), [&](const FileItem& item) {
        return item.kind == FileItem::Kind::folder && FolderSizes::key(item.url()) == path;
    });
    if (FileViewHost* pane = host(); pane && counted) pane->selectionChanged();
}

// --- Columns ---

void ListViewController::columnResized(int section, int, int newSize) {
    saveColumnsSoon();
    // Hiding or showing a section also arrives as a resize, to or from width 0. The report decides
    // anew whether sizes are wanted.
    if (section == ListOutlineModel::size) m_rangeSoon->start(); // shown or hidden
    // While fitNameColumn() runs, widths come from the fitting and not from the user. The name
    // column has no wanted width, as it takes what is left.
    if (m_fitting || section == ListOutlineModel::name || !m_outline) return;
    // Only a width the user dragged becomes the column's wanted width.
    if (QApplication::mouseButtons() & Qt::LeftButton) m_preferredWidths.insert(section, newSize);
}

void ListViewController::saveColumnsSoon() {
    if (m_saveColumns) m_saveColumns->start();
}

bool ListViewController::isFittingSoon() const {
    // Tells only of the delayed fitting after a reset or a new order; the one that eventFilter()
    // queues for a resize of the viewport is not counted.
    return m_fitSoon->isActive();
}

// Gives each shown column other than the name its wanted width as far as NameColumnFitting allows,
// and the name column the width it returns. The wanted widths are kept apart from the actual ones,
// so columns narrowed in a small window can grow back in a larger one.
void ListViewController::fitNameColumn() {
    if (m_fitting || !m_outline) return;
    QHeaderView* header = m_outline->header();
    if (header->isSectionHidden(ListOutlineModel::name)) return;
    QList<NameColumnFitting::Column> others;
    QList<int> sections;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Hidden columns take no room and are left out. The others are collected in the order on
        // screen, while widths are stored by logical section, which stays the same when columns
        // are moved.
        if (header->isSectionHidden(logical) || logical == ListOutlineModel::name) continue;
        // A column's wanted width is the one it had when a fitting first saw
        // it shown (130, 120 and 150 at first launch), or the one the user
        // dragged it to since.
        if (!m_preferredWidths.contains(logical)) m_preferredWidths.insert(logical, header->sectionSize(logical));
        const double wanted = m_preferredWidths.value(logical);
        others.append({ListColumns::info(ListColumns::Column(logical)).identifier, wanted});
        sections.append(logical);
    }
    // The outline's columns start at the left edge; it adds no spacing. The
    // last column ends before the margin its texts keep from the edge.
    const double available = m_outline->viewport()->width() - ListCellPainter::viewEdgeMargin;
    const NameColumnFitting::Fit fit = NameColumnFitting::fit(available, others);
    // resizeSection() calls columnResized() before it returns. Without the flag, a fitting while
    // the left button is down, as during a drag, would store the fitted widths as the user's
    // wanted ones.
    m_fitting = true;
    // widths[i] belongs to sections[i], as both lists were filled together. Fitted widths can be
    // fractions while sections are whole, so they are rounded, and sections that shouldSet() turns
    // down are left alone.
    for (qsizetype i = 0; i < sections.size(); ++i)
        if (NameColumnFitting::shouldSet(header->sectionSize(sections[i]), fit.widths[i]))
            header->resizeSection(sections[i], int(std::lround(fit.widths[i])));
    if (NameColumnFitting::shouldSet(header->sectionSize(ListOutlineModel::name), fit.nameWidth))
        header->resizeSection(ListOutlineModel::name, int(std::lround(fit.nameWidth)));
    m_fitting = false;
}

} // namespace kestrove
