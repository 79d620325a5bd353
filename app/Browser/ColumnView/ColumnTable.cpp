/*
 * Holds the rows of one column, draws them and turns keys, drags and menus into calls on callbacks
 * set from outside. The model keeps its own copy of the items, either given directly or kept in
 * step with a pane's model by a set of row callbacks, and the delegate reads that copy while
 * painting. Thumbnails are requested as rows are drawn, and their arrival triggers a repaint. A
 * table that is to go away is retired rather than deleted, since a menu or drag may still be
 * running inside it. The divider merely reports movement; widths are decided by its receiver.
 */
#include "Browser/ColumnView/ColumnTable.h"

#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/ViewSupport/PaneRows.h"
#include "Design/Appearance.h"
#include "Design/Theme.h"
#include "FileCore/NameKey.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/GitBadges.h"
#include "Support/Thumbnails.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <algorithm>
#include <memory>

namespace kestrove {

// --- ColumnModel ---

ColumnModel::ColumnModel(QObject* parent) : QAbstractListModel(parent) {
    // Whatever changes the rows changes the names they show.
    const auto forget = [this] { m_folded.clear(); };
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::dataChanged, this, forget);
}

// Tests every row once, starting at `from` and wrapping round: with five rows and a start of 3 the
// order is 3, 4, 0, 1, 2. In an empty model the loop does not run, so the remainder is never taken
// by zero.
std::optional<int> ColumnModel::firstRowStartingWith(const QString& folded, int from) const {
    const int count = int(m_items.size());
    // The cache of folded names is filled as rows are visited. It is emptied on every change of
    // the rows, and a size that differs from the row count makes it start afresh here.
    if (m_folded.size() != size_t(count)) m_folded.assign(size_t(count), QString());
    from = std::clamp(from, 0, count);
    for (int k = 0; k < count; ++k) {
        const int row = (from + k) % count;
        QString& name = m_folded[size_t(row)];
        if (name.isNull()) {
            name = NameKey::fold(m_items.at(row).name);
            // Null means "not folded yet". A name that folds to nothing is stored as an empty,
            // non-null string so that it is not folded again on the next search.
            if (name.isNull()) name = QLatin1String("");
        }
        if (name.startsWith(folded)) return row;
    }
    return std::nullopt;
}

void ColumnModel::setItems(QList<FileItem> items) {
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

// Replaces the copy without emitting anything, so callers must wrap it in a model reset or a
// layout change. Without a followed model the copy is left empty.
void ColumnModel::takeAllRows() {
    m_items.clear();
    if (!m_rows) return;
    m_items.reserve(m_rows->rowCount());
    for (int row = 0; row < m_rows->rowCount(); ++row)
        m_items.append(m_rows->item(row));
}

// Copies the rows once within a reset and then mirrors each later change. The copy must have the
// same row numbers as the followed model, because the callbacks pass those numbers on unchanged.
void ColumnModel::follow(PaneItemModel* rows, PaneRolesUpdater* updater) {
    m_rows = rows;
    m_updater = updater;
    beginResetModel();
    takeAllRows();
    endResetModel();
    RowFollower follower;
    follower.inserted = [this](int first, int last) {
        beginInsertRows({}, first, last);
        QList<FileItem> added;
        added.reserve(last - first + 1);
        for (int row = first; row <= last; ++row)
            added.append(m_rows->item(row));
        // Opens the whole block with placeholders and then moves the items in, so the rows behind
        // it shift once instead of once for each new item.
        m_items.insert(first, added.size(), FileItem());
        std::move(added.begin(), added.end(), m_items.begin() + first);
        endInsertRows();
    };
    follower.removed = [this](int first, int last) {
        beginRemoveRows({}, first, last);
        m_items.remove(first, last - first + 1);
        endRemoveRows();
    };
    follower.changed = [this](int first, int last, const QList<int>& roles) {
        // A range that does not fit the copy is ignored rather than read out of bounds.
        if (first < 0 || last >= m_items.size() || last < first) return;
        // A new thumbnail does not alter the item, so the copy stays and the rows are just
        // repainted.
        if (roles == QList<int>{PaneRolesUpdater::thumbnailRole}) {
            Q_EMIT dataChanged(index(first), index(last), {Qt::DecorationRole});
            return;
        }
        if (!roles.isEmpty()) return; // late data the column does not show
        for (int row = first; row <= last; ++row)
            m_items[row] = m_rows->item(row);
        Q_EMIT dataChanged(index(first), index(last));
    };
    follower.aboutToReorder = [this] {
        // Selection and current row hang on persistent indexes, which a reorder must carry along.
        // Each is paired with a persistent index in the followed model, and that model updates its
        // own while it sorts.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_reorderFrom = persistentIndexList();
        m_reorderRows.clear();
        for (const QModelIndex& at : std::as_const(m_reorderFrom))
            m_reorderRows.append(QPersistentModelIndex(m_rows->index(at.row(), 0)));
    };
    follower.reordered = [this] {
        // The new rows are taken before any index is made, since index() checks against the row
        // count. If a selected row 2 moved to the top, its partner now reads 0 and the selection
        // follows to row 0; a partner that became invalid drops its index.
        takeAllRows();
        QModelIndexList to;
        for (const QPersistentModelIndex& row : std::as_const(m_reorderRows))
            to.append(row.isValid() ? index(row.row()) : QModelIndex());
        changePersistentIndexList(m_reorderFrom, to);
        m_reorderFrom.clear();
        m_reorderRows.clear();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    };
    follower.reset = [this] {
        beginResetModel();
        takeAllRows();
        endResetModel();
    };
    followRows(m_rowConnections, rows, this, std::move(follower));
}

// Compares normalised keys, so a URL with a trailing "/" finds the same row as one without. The
// scan builds a key for each row until one matches.
std::optional<int> ColumnModel::rowOf(const QString& key) const {
    for (int row = 0; row < m_items.size(); ++row)
        if (ColumnLayout::key(m_items.at(row).url()) == key) return row;
    return std::nullopt;
}

// Called while painting, so it does not wait: it returns the picture at hand or a null image, in
// which case the cell draws the icon. When a picture arrives later, dataChanged brings the row
// back here.
QImage ColumnModel::thumbnail(int row) {
    if (row < 0 || row >= m_items.size()) return {};
    const FileItem& item = m_items.at(row);
    // Rows as small as the list's: a PDF's page would be a blank white box.
    if (!ListCellRules::wantsThumbnail(item)) return {};
    if (m_updater) {
        // The pane's rows: its roles updater has the picture, or asks for it.
        if (std::optional<QImage> picture = m_updater->thumbnail(item)) return *picture;
        m_updater->drawn(row);
        return {};
    }
    // The key holds the path and the modification time: a picture made for
    // another file, or for an older version of this one, never matches.
    const QString key = Thumbnails::key(item, thumbnailSize, false);
    if (const auto found = m_thumbnails.constFind(key); found != m_thumbnails.constEnd()) return *found;
    // Each repaint comes through here, so a key under way is not requested twice. A null answer is
    // stored as well, which keeps a file without a picture from being asked for again.
    if (m_asked.contains(key)) return {};
    m_asked.insert(key);
    // Tells an answer given inside request() from a later one. The flag is shared because the
    // callback can outlive this call. An immediate answer is stored and returned below, so it
    // needs no repaint signal in the middle of painting.
    auto returned = std::make_shared<bool>(false);
    QPointer<ColumnModel> self(this);
    Thumbnails::shared().request(item, thumbnailSize, false, this,
                                 [self, key, returned](const QImage& image) {
                                     if (!self) return;
                                     if (!*returned) {
                                         // Answered from memory before request() returned: drawn right now.
                                         self->m_thumbnails.insert(key, image);
                                         return;
                                     }
                                     self->thumbnailArrived(key, image);
                                 });
    *returned = true;
    return m_thumbnails.value(key);
}

void ColumnModel::thumbnailArrived(const QString& key, const QImage& image) {
    m_thumbnails.insert(key, image);
    // The row is looked up by key because rows may have moved, gone or been replaced since the
    // request. A file modified meanwhile has another key and is left alone.
    for (int row = 0; row < m_items.size(); ++row) {
        const FileItem& item = m_items.at(row);
        if (ListCellRules::wantsThumbnail(item) && Thumbnails::key(item, thumbnailSize, false) == key)
            Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

int ColumnModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, which Qt expects to be reported as zero for a valid
    // parent.
    return parent.isValid() ? 0 : int(m_items.size());
}

// Pictures are not offered through the decoration role: ColumnCell fetches them from thumbnail(),
// and the decoration changes signalled elsewhere serve to repaint the row.
QVariant ColumnModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const FileItem& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return Format::displayName(item);
    case Qt::AccessibleTextRole: // read out as the row draws it
        return DisplayName::visible(Format::displayName(item));
    case Qt::ToolTipRole:
        return DisplayName::tip(DisplayName::shown(item.name));
    default:
        return {};
    }
}

Qt::ItemFlags ColumnModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows carry no drop flag; ColumnTable overrides the drag and drop events and asks its
    // callbacks instead.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ColumnModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* ColumnModel::mimeData(const QModelIndexList& indexes) const {
    QList<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < m_items.size()) rows.append(index.row());
    // A selection comes in the order it was made and may repeat rows. Sorting and removing
    // duplicates turns rows 4, 1, 4 into 1, 4, so the files travel in the order shown.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QUrl> urls;
    for (int row : rows)
        urls.append(m_items.at(row).url());
    // Null tells startDrag() that there is nothing to drag. Otherwise the caller owns the result
    // until it hands it to the drag.
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions ColumnModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

// --- ColumnTable ---

ColumnTable::ColumnTable(QWidget* parent) : QListView(parent), m_model(new ColumnModel(this)) {
    setObjectName(QStringLiteral("ColumnTable"));
    setModel(m_model);
    setItemDelegate(new ColumnCell(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row for all of them, which holds because ColumnCell gives every
    // row the same height.
    setUniformItemSizes(true);
    setSpacing(1); // two points between rows
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(0, 8, 0, 8);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A clear base through the palette (not a style sheet, whose palette
    // would keep the text colours of the scheme it was first drawn in).
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Qt's own indicator is off; the target is drawn from m_dropRow, by the cell for a single row
    // and by paintEvent() for the whole table.
    setDropIndicatorShown(false);
    setMouseTracking(true);
    // A repository's status arrives after the rows: their marks follow it.
    connect(&GitCache::shared(), &GitCache::updated, viewport(), qOverload<>(&QWidget::update));
}

// Gives -1 for a spot on no row, and that value is passed on to the drop callbacks.
int ColumnTable::rowAt(const QPoint& viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() : -1;
}

// The selection is settled before the menu is built, since the menu acts on it. Empty space clears
// it, an unselected row becomes the only one selected, and a row already selected leaves a
// selection of several intact. Whoever receives the menu must delete it.
QMenu* ColumnTable::menuAt(const QPoint& viewportPoint) {
    const int row = rowAt(viewportPoint);
    QItemSelectionModel* selection = selectionModel();
    if (row < 0) {
        selection->clearSelection();
    } else if (!selection->isRowSelected(row, {})) {
        const QModelIndex index = m_model->index(row);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    setFocus(Qt::MouseFocusReason);
    return menuProvider ? menuProvider(row >= 0) : nullptr;
}

void ColumnTable::setDropRow(int row) {
    // Drag moves come in a steady stream, so an unchanged target causes no repaint.
    if (m_dropRow == row) return;
    m_dropRow = row;
    viewport()->update();
}

void ColumnTable::keyPressEvent(QKeyEvent* event) {
    // Just these four modifiers count. Arrow keys can also carry the keypad flag, and comparing
    // all modifiers with none would then miss them.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Plain left and right are consumed even without a callback, so the list view never scrolls or
    // moves on them. The key handler comes next and the view's own handling, type-select included,
    // last.
    if (held == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        if (onArrow) onArrow(event->key() == Qt::Key_Right);
        event->accept();
        return;
    }
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

bool ColumnTable::isTypingName() const {
    return !m_typed.isEmpty() && PaneServices::application().monotonicSeconds() - m_typedAt <=
                                     QApplication::keyboardInputInterval() / 1000.0;
}

bool ColumnTable::typesSpace() const {
    // The search starts at row 0 because it only matters whether some name continues with a space,
    // not which one.
    return isTypingName() && m_model->firstRowStartingWith(NameKey::fold(m_typed + u' '), 0).has_value();
}

void ColumnTable::keyboardSearch(const QString& search) {
    // Type-select compares folded names; a space only goes on with a name
    // being typed that a name goes on with.
    if (search.isEmpty()) return;
    // A space is tested against the text typed so far, so this must come before that text is
    // extended.
    if (search.at(0) == u' ' && !typesSpace()) return;
    if (!isTypingName()) m_typed.clear();
    m_typed += search;
    m_typedAt = PaneServices::application().monotonicSeconds();
    // A new name is looked for from the current row on; a longer one may stay on it.
    const int from = currentIndex().isValid() ? currentIndex().row() : 0;
    // With "a" typed and the current row at "abc", adding "b" searches for "ab" from that row and
    // stays there. Without a match the current row is kept, but the typed text still grows.
    if (const std::optional<int> row = m_model->firstRowStartingWith(NameKey::fold(m_typed), from)) {
        const QModelIndex index = m_model->index(*row);
        setCurrentIndex(index);
        scrollTo(index);
    }
}

void ColumnTable::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = menuAt(viewport()->mapFrom(this, event->pos()));
    event->accept();
    if (!menu) return;
    // exec() runs its own event loop, during which the column may be retired. The count keeps the
    // table alive until the menu is deleted and endBusy() has run.
    ++m_busy;
    menu->exec(event->globalPos());
    delete menu;
    endBusy();
}

void ColumnTable::startDrag(Qt::DropActions supportedActions) {
    QMimeData* data = m_model->mimeData(selectionModel()->selectedIndexes());
    // Nothing is selected, so no drag begins.
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The files are moved or copied by whoever takes the drop; the rows stay
    // until the folder is listed again.
    ++m_busy;
    // This too is a nested event loop, guarded by the same count. Copy is the default action when
    // several are possible.
    drag->exec(supportedActions, Qt::CopyAction);
    endBusy();
}

// Hides the table at once but puts off its deletion while a menu or drag is running on its stack;
// the last endBusy() then takes care of it.
void ColumnTable::retire() {
    hide();
    m_retired = true;
    if (m_busy == 0) deleteLater();
}

void ColumnTable::endBusy() {
    // A count rather than a flag, because such loops can nest: going from 2 to 1 keeps the table,
    // and reaching 0 lets a retired one go. deleteLater() lets the calling handler finish first.
    if (--m_busy == 0 && m_retired) deleteLater();
}

void ColumnTable::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // The same check as for a move sets the first drop action straight away, before the pointer
    // has moved again.
    dragMoveEvent(event);
    event->accept(); // keep receiving moves even where this spot refuses
}

void ColumnTable::dragMoveEvent(QDragMoveEvent* event) {
    const int row = rowAt(event->position().toPoint());
    // The callback both judges the spot and picks the action; without a callback nothing can be
    // dropped. The highlighted target is not set here but through setDropRow().
    const Qt::DropAction action = validateDrop ? validateDrop(event, row) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void ColumnTable::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropRow(-1);
    if (dragLeft) dragLeft();
    event->accept();
}

void ColumnTable::dropEvent(QDropEvent* event) {
    const int row = rowAt(event->position().toPoint());
    // The highlight is removed before the callback runs, so it is gone whether the drop is taken,
    // refused or has no callback.
    setDropRow(-1);
    const bool taken = acceptDrop && acceptDrop(event, row);
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ColumnTable::paintEvent(QPaintEvent* event) {
    // The rows are painted first so that the translucent frame lies over them.
    QListView::paintEvent(event);
    if (m_dropRow != wholeTable) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(viewport()->rect()).adjusted(9, 1, -9, -1);
    QPainterPath path;
    path.addRoundedRect(area, 7, 7);
    QColor fill = Theme::accentSoft();
    fill.setAlphaF(fill.alphaF() * 0.5);
    painter.fillPath(path, fill);
    painter.setPen(QPen(Theme::accent(), 2));
    painter.drawPath(path);
}

// --- ColumnCell ---

ColumnCell::ColumnCell(ColumnTable* table) : QStyledItemDelegate(table), m_table(table) {}

QRectF ColumnCell::iconRect(const QRect& row) {
    // QRect's centre is a whole pixel. For a row with top 0 and height 25 it is 12; the added half
    // gives the true middle of 12.5, and the icon runs from 2.5 to 22.5.
    return QRectF(row.left() + 16, row.center().y() + 0.5 - 10, 20, 20);
}

QRectF ColumnCell::labelRect(const QRect& row) {
    const double left = row.left() + 16 + 20 + 9;
    // QRect::right() is the last pixel inside, hence the 1. In a row from 0 to 236 the label
    // starts at 45 and ends at 202, leaving 34 for the mark; a very narrow row gives width 0
    // rather than a negative one.
    return QRectF(left, row.top(), std::max(0.0, row.right() + 1 - 34 - left), row.height());
}

QRectF ColumnCell::markRect(const QRect& row) {
    return QRectF(row.right() + 1 - 16 - 7, row.center().y() + 0.5 - 5, 7, 10);
}

QRectF ColumnCell::dotRect(const QRect& row) {
    const QPointF centre = markRect(row).center();
    return QRectF(centre.x() - 3, centre.y() - 3, 6, 6);
}

namespace {

// The status of the repository holding a local item's folder, as the list asks it.
std::optional<GitStatus> gitStatusOf(const FileItem& item) {
    if (item.parent.scheme() != QLatin1String("file")) return std::nullopt;
    return GitCache::shared().status(item.parent);
}

} // namespace

// Without a repository status, files get a dot in their category's colour and folders nothing.
// With one, the dot gives way to the status letter, and an item without a letter has no mark at
// all.
ColumnCell::Mark ColumnCell::markOf(const FileItem& item, const std::optional<GitStatus>& git, bool dark) {
    const bool folder = item.kind == FileItem::Kind::folder;
    if (!git) return folder ? Mark{} : Mark{Mark::Shape::kindDot, {}, Theme::color(Theme::category(item)), {}};
    const ListCellRules::NameLook look = ListCellRules::nameLook(item, std::nullopt, git, dark);
    if (look.gitLetter.isEmpty()) return {};
    return {Mark::Shape::git, look.gitLetter, look.gitColor, look.gitTip};
}

QFont ColumnCell::labelFont(bool selected, bool active) {
    if (!selected) return Theme::rowFont();
    return Theme::systemFont(13, active ? QFont::Medium : QFont::DemiBold);
}

QSize ColumnCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height is fixed, as the uniform item sizes require; the width is at least 1 so that the
    // hint is never empty before the first layout.
    return QSize(std::max(option.rect.width(), 1), ColumnTable::rowHeight);
}

void ColumnCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const {
    ColumnModel* model = m_table->columnModel();
    // An index may point past the copy, and item() must not be asked for such a row.
    if (!index.isValid() || index.row() >= model->rowCount()) return;
    const FileItem item = model->item(index.row());
    const QRect row = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool active = m_table->active();
    const bool faded = item.isHidden();
    const bool folder = item.kind == FileItem::Kind::folder;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (selected) {
        // Along the open path (a column left of the active one) the chip colour.
        QPainterPath path;
        path.addRoundedRect(QRectF(row).adjusted(8, 0, -8, 0), 8, 8);
        painter->fillPath(path, active ? Theme::accentSoft() : Theme::chip());
    }
    if (m_table->dropRow() == index.row()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(row).adjusted(9, 1, -9, -1), 7, 7);
        painter->fillPath(path, Theme::accentSoft());
        painter->setPen(QPen(Theme::accent(), 2));
        painter->drawPath(path);
    }

    const QRectF iconArea = iconRect(row);
    // Hidden files are faded from here through icon, pin badge and name. The opacity returns to 1
    // before the marks, which are drawn at full strength.
    painter->setOpacity(faded ? 0.5 : 1);
    const QImage thumbnail = model->thumbnail(index.row());
    if (!thumbnail.isNull()) {
        // Keeps the proportions and centres the result: a picture of 100 by 50 becomes 20 by 10
        // and starts 5 below the top of the icon area.
        const QSizeF fitted = QSizeF(thumbnail.size()).scaled(iconArea.size(), Qt::KeepAspectRatio);
        const QRectF target(iconArea.center().x() - fitted.width() / 2,
                            iconArea.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
        painter->drawImage(target, thumbnail);
    } else {
        Format::icon(item).paint(painter, iconArea.toRect());
    }
    if (FileViewSupport::isPinned(item)) FileViewSupport::paintPinBadge(*painter, iconArea, 12);

    QColor text = option.palette.color(QPalette::Text);
    if (selected && active) text = Theme::accent();
    painter->setPen(text);
    const QFont font = labelFont(selected, active);
    painter->setFont(font);
    const QRectF label = labelRect(row);
    // Eliding in the middle keeps both the beginning of a long name and its extension readable.
    const QString name = QFontMetrics(font).elidedText(DisplayName::shown(Format::displayName(item)),
                                                       Qt::ElideMiddle, int(label.width()));
    painter->drawText(label, Qt::AlignVCenter | Qt::AlignLeft, name);
    painter->setOpacity(1);

    const Mark end = markOf(item, gitStatusOf(item), Appearance::shared().isDark());
    if (end.shape == Mark::Shape::git) {
        // Left of a folder's chevron, in the dot's place on a file.
        QRectF place = QRectF(markRect(row).center().x() - 7, row.top(), 14, row.height());
        // In a row 236 wide the letter's box would span 209.5 to 223.5, across the chevron at 213
        // to 220. The shift puts it at 196.5 to 210.5.
        if (folder) place.translate(-13, 0);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Converts 10 pixels at 96 per inch into points, which gives 7.5.
        font.setPointSizeF(10 * 72.0 / 96.0);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(end.color);
        painter->drawText(place, Qt::AlignCenter, end.letter);
    }
    // The chevron is drawn whatever the repository status, so a folder can show a letter and a
    // chevron, while a file shows a letter or a dot.
    if (folder) {
        const QRectF mark = markRect(row);
        QPainterPath chevron;
        chevron.moveTo(mark.left() + 1.5, mark.top() + 1);
        chevron.lineTo(mark.right() - 1.5, mark.center().y());
        chevron.lineTo(mark.left() + 1.5, mark.bottom() - 1);
        QPen pen(selected ? Theme::accent() : Theme::tertiaryText(), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(chevron);
    } else if (end.shape == Mark::Shape::kindDot) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(end.color);
        painter->drawEllipse(dotRect(row));
    }
    painter->restore();
}

bool ColumnCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                           const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
    ColumnModel* model = m_table->columnModel();
    if (index.row() >= model->rowCount()) return false;
    const FileItem& item = model->item(index.row());
    // The pin badge is tested first because it lies on the icon and has a tip of its own.
    if (FileViewSupport::isPinned(item) &&
        FileViewSupport::pinBadgeRect(iconRect(option.rect), 12).contains(QPointF(event->pos()))) {
        QToolTip::showText(event->globalPos(), FileViewSupport::pinBadgeToolTip(), view);
        return true;
    }
    // The dot tells the kind, the rest of the row the name as stored, its
    // control and direction characters as marks.
    const Mark end = markOf(item, gitStatusOf(item), Appearance::shared().isDark());
    // The dot is 6 wide and grows to a 14 by 14 target that is easier to hit. On a folder it moves
    // by the same 13 as the painted letter, so the two must change together.
    QRectF markArea = dotRect(option.rect).adjusted(-4, -4, 4, 4);
    if (item.kind == FileItem::Kind::folder) markArea.translate(-13, 0);
    const bool onMark = end.shape != Mark::Shape::none && markArea.contains(QPointF(event->pos()));
    QToolTip::showText(event->globalPos(),
                       !onMark                              ? DisplayName::tip(DisplayName::shown(item.name))
                       : end.shape == Mark::Shape::kindDot ? Format::kindText(item)
                                                            : end.tip,
                       view);
    return true;
}

// --- ColumnDivider ---

ColumnDivider::ColumnDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ColumnDivider"));
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ColumnDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The line stands at x 4 because frames() places the widget 4 left of the column's edge, so it
    // falls in the one-point gap. Ten points stay free above and below, and a height under 20
    // gives no line instead of a negative one.
    painter.fillRect(QRectF(4, 10, 1, std::max(0, height() - 20)), Theme::hairline());
}

void ColumnDivider::mousePressEvent(QMouseEvent* event) {
    // Global coordinates are needed because the divider moves along with the edge it drags; a
    // position relative to the widget would shift under the pointer.
    m_last = event->globalPosition().x();
    event->accept();
}

void ColumnDivider::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->globalPosition().x();
    // Reports the step since the last event, not the distance from the press: going from 500 to
    // 510 and back to 505 gives 10 and then -5. The receiver has to add the steps up.
    if (onDrag) onDrag(x - m_last, false);
    m_last = x;
    event->accept();
}

void ColumnDivider::mouseReleaseEvent(QMouseEvent* event) {
    // A step of 0 with true marks the end of the drag without changing the width again.
    if (onDrag) onDrag(0, true);
    event->accept();
}

} // namespace kestrove
