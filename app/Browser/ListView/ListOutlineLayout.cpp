// The list's outline: where its rows are, how the model's changes move them,
// the header and the scroll bars, painting, selection, mouse and keys.
#include "Browser/ListView/ListOutlineView.h"

#include "Browser/ListView/ListOutlineAccessibility.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace kestrove {

FileOutlineView::FileOutlineView(QWidget* parent) : QAbstractItemView(parent) {
    ListOutlineAccessibility::install();
    // QAbstractItemView knows nothing of this header, so the view itself must give it a model,
    // place it above the viewport and scroll it sideways.
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A new width or order changes only the ranges and the painting; a change in the header's
    // sections or geometry can alter its height, so those signals go to updateGeometries()
    // instead.
    connect(m_header, &QHeaderView::sectionResized, this, [this] { headerSectionsChanged(); });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] { headerSectionsChanged(); });
    connect(m_header, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
    connect(m_header, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
}

FileOutlineView::~FileOutlineView() = default;

void FileOutlineView::setModel(QAbstractItemModel* model) {
    // The base class drops only its own connections to the old model; without this, that model
    // would go on driving this view.
    for (const QMetaObject::Connection& connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QAbstractItemView::setModel(model);
    m_header->setModel(model);
    m_rows.setModel(model);
    if (model) {
        m_modelConnections = {
            connect(model, &QAbstractItemModel::layoutChanged, this, [this] { layoutChanged(); }),
            connect(model, &QAbstractItemModel::rowsMoved, this, [this] { layoutChanged(); }),
            // The top-level count the heights use is the model's own once rows went.
            connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { updateScrollRanges(); }),
        };
    }
    // Measured only now, when m_rows knows the new model, because the nested height is sampled
    // through its open rows.
    measureRows();
    updateGeometries();
}

// --- Open rows ---

void FileOutlineView::expand(const QModelIndex& given) {
    if (!given.isValid() || given.model() != model()) return;
    const QModelIndex index = given.siblingAtColumn(0);
    if (index.flags() & Qt::ItemNeverHasChildren) return;
    // -1 when the row lies inside a closed folder. It is still marked open and the signal still
    // sent, but nothing on screen needs drawing.
    const int place = m_rows.visibleRow(index);
    // False means that the row's state did not change, so there is neither a repaint nor a signal.
    if (!m_rows.setExpanded(index, true)) return;
    // Without uniform heights, the nested height is sampled from an open folder's first child, so
    // opening one can change it. That moves rows throughout the list, hence the full repaint.
    const bool measured = !m_uniform && measureRows();
    updateScrollRanges();
    if (measured)
        viewport()->update();
    else if (place >= 0)
        repaintFrom(place);
    updateEditorGeometries();
    Q_EMIT expanded(index);
}

void FileOutlineView::collapse(const QModelIndex& given) {
    if (!given.isValid() || given.model() != model()) return;
    const QModelIndex index = given.siblingAtColumn(0);
    const int place = m_rows.visibleRow(index);
    if (!m_rows.setExpanded(index, false)) return;
    // Comes before the repaint because a shorter range can pull the offset back, and repaintFrom
    // reads the offset. With a view 500 high at offset 1500, shrinking the content to 1200 moves
    // it to 700.
    updateScrollRanges();
    if (place >= 0) repaintFrom(place);
    updateEditorGeometries();
    Q_EMIT collapsed(index);
}

void FileOutlineView::setExpanded(const QModelIndex& index, bool open) {
    if (open)
        expand(index);
    else
        collapse(index);
}

bool FileOutlineView::isExpanded(const QModelIndex& index) const {
    return m_rows.isExpanded(index);
}

void FileOutlineView::toggle(const QModelIndex& index) {
    setExpanded(index, !isExpanded(index));
}

QModelIndex FileOutlineView::indexAbove(const QModelIndex& index) const {
    // A row inside a closed folder has no place, and so no neighbours.
    if (m_rows.visibleRow(index) < 0) return {};
    return m_rows.above(index);
}

QModelIndex FileOutlineView::indexBelow(const QModelIndex& index) const {
    if (m_rows.visibleRow(index) < 0) return {};
    return m_rows.below(index);
}

// Indentation shifts the name within its column but changes no height or column width, so the
// scroll ranges stay as they are.
void FileOutlineView::setIndentation(int indentation) {
    if (indentation == m_indentation) return;
    m_indentation = indentation;
    viewport()->update();
    updateEditorGeometries();
}

void FileOutlineView::setRootIsDecorated(bool decorated) {
    if (decorated == m_rootDecorated) return;
    m_rootDecorated = decorated;
    viewport()->update();
    updateEditorGeometries();
}

void FileOutlineView::setUniformRowHeights(bool uniform) {
    if (uniform == m_uniform) return;
    m_uniform = uniform;
    measureRows();
    updateScrollRanges();
    viewport()->update();
}

// --- Where rows are ---

bool FileOutlineView::measureRows() {
    // Two heights describe the whole list: one for top-level rows and one for nested rows, each
    // sampled from a single row. The result says whether either changed, in which case callers
    // repaint everything instead of only the rows below a place.
    const int top = m_topHeight, row = m_rowHeight;
    QAbstractItemModel* rows = model();
    QAbstractItemDelegate* delegate = itemDelegate();
    if (!rows || !delegate || rows->rowCount() == 0) {
        // Zero means "not measured": rowsInserted measures again when it sees it, and paintEvent
        // draws nothing.
        m_topHeight = m_rowHeight = 0;
        return top != 0 || row != 0;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // At least 1, since 0 is kept for an unmeasured list.
    m_topHeight = std::max(1, delegate->sizeHint(option, rows->index(0, 0)).height());
    m_rowHeight = m_topHeight;
    if (!m_uniform) {
        // The first open folder with children supplies the sample. With none, nested rows take the
        // top-level height.
        for (const QModelIndex& open : m_rows.expandedIndexes()) {
            if (rows->rowCount(open) == 0) continue;
            m_rowHeight = std::max(1, delegate->sizeHint(option, rows->index(0, 0, open)).height());
            break;
        }
    }
    return top != m_topHeight || row != m_rowHeight;
}

// In content coordinates, counted from the top of the first row; subtract verticalOffset() to get
// a viewport position.
int FileOutlineView::rowTop(int place) const {
    return m_rows.rowTop(place, m_topHeight, m_rowHeight);
}

int FileOutlineView::rowHeightOf(const QModelIndex& index) const {
    return index.parent().isValid() ? m_rowHeight : m_topHeight;
}

int FileOutlineView::contentHeight() const {
    return m_rows.height(m_topHeight, m_rowHeight);
}

// A top-level row has depth 0, its children 1.
int FileOutlineView::depthOf(const QModelIndex& index) const {
    int depth = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++depth;
    return depth;
}

QRect FileOutlineView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) return {};
    const int place = m_rows.visibleRow(index.siblingAtColumn(0));
    // Rows inside closed folders have no place on screen and get an empty rectangle.
    if (place < 0) return {};
    const int column = index.column();
    int x = m_header->sectionViewportPosition(column);
    int width = m_header->sectionSize(column);
    if (column == 0) {
        // With the root decorated and an indentation of 16, a row at depth 2 is indented by 3 * 16
        // = 48, so a name column of 340 starting at 0 gives x 48 and width 292.
        const int indent = (depthOf(index) + (m_rootDecorated ? 1 : 0)) * m_indentation;
        if (!isRightToLeft()) x += indent; // mirrored, the indent is on the right
        width -= indent;
    }
    return QRect(x, rowTop(place) - verticalOffset(), width, rowHeightOf(index));
}

// The triangle takes the last indentation step before the name. With the root decorated and steps
// of 16, depth 2 gives x 32 to 48, where visualRect starts the name. In a mirrored column of width
// 340 it starts at 340 - 48 = 292, where the name ends.
QRect FileOutlineView::branchRect(const QModelIndex& index) const {
    const int place = m_rows.visibleRow(index.siblingAtColumn(0));
    if (place < 0) return {};
    const int depth = depthOf(index) - (m_rootDecorated ? 0 : 1);
    // With an undecorated root, top-level rows have no triangle.
    if (depth < 0) return {};
    const int start = m_header->sectionViewportPosition(0);
    const int x = isRightToLeft() ? start + m_header->sectionSize(0) - (depth + 1) * m_indentation
                                  : start + depth * m_indentation;
    return QRect(x, rowTop(place) - verticalOffset(), m_indentation, rowHeightOf(index));
}

// The inverse of visualRect for rows, except that the indent counts as part of column 0. A point
// below the last row or beyond the last column finds nothing.
QModelIndex FileOutlineView::indexAt(const QPoint& point) const {
    const QModelIndex row = m_rows.indexAt(m_rows.rowAtY(point.y() + verticalOffset(), m_topHeight, m_rowHeight));
    if (!row.isValid()) return {};
    const int column = m_header->logicalIndexAt(point.x());
    if (column < 0) return {};
    return row.siblingAtColumn(column);
}

int FileOutlineView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int FileOutlineView::verticalOffset() const {
    return verticalScrollBar()->value();
}

// Speaks of columns only; a row in a closed folder is recognised by visibleRow() being negative.
bool FileOutlineView::isIndexHidden(const QModelIndex& index) const {
    return m_header->isSectionHidden(index.column());
}

void FileOutlineView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    // Rows inside closed folders open to show it.
    if (state() == NoState && m_itemsExpandable) {
        // Prepending puts the outermost folder first, so each folder already has a place when
        // expand() looks it up and repaints from it.
        QList<QModelIndex> closed;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            if (!isExpanded(up)) closed.prepend(up);
        for (const QModelIndex& up : closed)
            expand(up);
    }
    // Looked up after the folders opened, since opening them moves rows. It is still negative if
    // they were not opened, as during an edit or a drag.
    const int place = m_rows.visibleRow(index.siblingAtColumn(0));
    if (place < 0) return;
    const int top = rowTop(place);
    const int bottom = top + rowHeightOf(index);
    const int height = viewport()->height();
    const int offset = verticalOffset();
    QScrollBar* vertical = verticalScrollBar();
    // Targets are not checked against the range, because the scroll bar clamps its value.
    // EnsureVisible moves as little as it can: with a view 500 high at offset 100, a row from 590
    // to 610 ends past 600, so the offset becomes 110.
    switch (hint) {
    case EnsureVisible:
        if (top < offset)
            vertical->setValue(top);
        else if (bottom > offset + height)
            vertical->setValue(bottom - height);
        break;
    case PositionAtTop:
        vertical->setValue(top);
        break;
    case PositionAtBottom:
        vertical->setValue(bottom - height);
        break;
    case PositionAtCenter:
        vertical->setValue(top - (height - (bottom - top)) / 2);
        break;
    }
    // Across the columns as well.
    const int width = viewport()->width();
    const int position = m_header->sectionPosition(index.column());
    const int cell = m_header->sectionSize(index.column());
    const int across = horizontalOffset();
    // Top and bottom hints act like EnsureVisible across the columns. A cell wider than the
    // viewport is aligned at its start, since it cannot fit whole.
    if (hint == PositionAtCenter)
        horizontalScrollBar()->setValue(position - (width - cell) / 2);
    else if (position - across < 0 || cell > width)
        horizontalScrollBar()->setValue(position);
    else if (position - across + cell > width)
        horizontalScrollBar()->setValue(position - width + cell);
}

// --- Geometry ---

void FileOutlineView::updateScrollRanges() {
    const QSize size = viewport()->size();
    QScrollBar* vertical = verticalScrollBar();
    const int content = contentHeight();
    const int shown = m_rowHeight > 0 ? size.height() / m_rowHeight : 0;
    vertical->setPageStep(size.height());
    // Close to one row a step: 500 pixels of 20-pixel rows show 25, and 500 / 26 gives 19. The + 1
    // also avoids dividing by zero while no row is measured.
    vertical->setSingleStep(std::max(size.height() / (shown + 1), 2));
    vertical->setRange(0, std::max(0, content - size.height()));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(size.width());
    horizontal->setSingleStep(std::max(size.width() / (m_header->count() + 1), 2));
    horizontal->setRange(0, std::max(0, m_header->length() - size.width()));
}

void FileOutlineView::updateGeometries() {
    // Setting the margins or the header's geometry can lead back here through the header's
    // geometriesChanged signal; the flag stops that loop.
    if (m_inGeometries) return;
    m_inGeometries = true;
    const int height = m_header->isHidden() ? 0 : std::max(m_header->minimumHeight(), m_header->sizeHint().height());
    setViewportMargins(0, height, 0, 0);
    // Read after the margins are set, because they have just moved the viewport down to make room
    // for the header.
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - height, area.width(), height);
    updateScrollRanges();
    // After the ranges, which may have clamped the horizontal value the header has to follow.
    m_header->setOffset(horizontalOffset());
    m_inGeometries = false;
    QAbstractItemView::updateGeometries();
}

QSize FileOutlineView::viewportSizeHint() const {
    return QSize(m_header->length(), contentHeight());
}

void FileOutlineView::scrollContentsBy(int dx, int dy) {
    // The header is a widget beside the viewport and would stay put while the cells moved under
    // it.
    if (dx) m_header->setOffset(horizontalOffset());
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void FileOutlineView::headerSectionsChanged() {
    updateScrollRanges();
    viewport()->update();
    updateEditorGeometries();
}

void FileOutlineView::doItemsLayout() {
    // The base class also lays out again after a change of style or font, which can change the
    // sampled heights.
    measureRows();
    QAbstractItemView::doItemsLayout();
}

// Opening, closing, inserting or removing rows leaves those above the place where they were, so
// only the part from that row down is drawn again.
void FileOutlineView::repaintFrom(int place) {
    const int y = rowTop(place) - verticalOffset();
    const int height = viewport()->height();
    if (y >= height) return;
    if (y <= 0)
        viewport()->update();
    else
        viewport()->update(QRect(0, y, viewport()->width(), height - y));
}

// --- The model's changes ---

void FileOutlineView::reset() {
    // The old indexes are dead after a model reset, so they go before the base class or the
    // measuring can ask for them.
    m_rows.clear();
    QAbstractItemView::reset();
    measureRows();
    updateScrollRanges();
    viewport()->update();
}

void FileOutlineView::rowsInserted(const QModelIndex& parent, int first, int last) {
    // A count of 0 means that no shown row was affected, as with rows added inside a closed
    // folder.
    const ListOutlineRows::Change change = m_rows.rowsInserted(parent, first, last);
    // Measures when the list had no height yet, or when the first rows of an open folder may
    // supply the nested sample; a measured list with uniform heights skips this.
    const bool measured = (m_topHeight == 0 || !m_uniform) && measureRows();
    updateScrollRanges();
    if (measured) {
        viewport()->update();
    } else if (change.count > 0) {
        repaintFrom(change.first);
        // The folder's triangle may change with its first rows.
        if (parent.isValid())
            viewport()->update(
                visualRect(parent.siblingAtColumn(0)).adjusted(-m_indentation * 2, 0, m_indentation * 2, 0));
    }
    QAbstractItemView::rowsInserted(parent, first, last);
}

void FileOutlineView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    // The base class goes first: it may choose a new current row and scroll to it, which needs the
    // old places still in m_rows.
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
    const ListOutlineRows::Change change = m_rows.rowsAboutToBeRemoved(parent, first, last);
    if (change.count > 0) {
        updateScrollRanges();
        repaintFrom(change.first);
    }
}

void FileOutlineView::layoutChanged() {
    // Places recorded before a sort or move no longer match the model, so they are brought up to
    // date before anything is measured or drawn.
    m_rows.resync();
    measureRows();
    updateScrollRanges();
    viewport()->update();
    updateEditorGeometries();
}

void FileOutlineView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    // The base class handles a single cell, including an editor open on it.
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        viewport()->update();
        return;
    }
    // Only the changed rows on screen are drawn again.
    const int first = m_rows.visibleRow(topLeft.siblingAtColumn(0));
    const int last = m_rows.visibleRow(bottomRight.siblingAtColumn(0));
    // Both ends share a parent, so a missing place means that the whole range lies inside a closed
    // folder.
    if (first < 0 || last < 0) return;
    const int top = rowTop(first) - verticalOffset();
    // The band runs from the first row to the end of the last, so the children of open folders in
    // between are drawn too.
    const int bottom = rowTop(last) + rowHeightOf(bottomRight) - verticalOffset();
    const QRect rows = QRect(0, top, viewport()->width(), bottom - top).intersected(viewport()->rect());
    if (!rows.isEmpty()) viewport()->update(rows);
}

// --- Selection ---

void FileOutlineView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    QItemSelectionModel* selection = selectionModel();
    QAbstractItemModel* rows = model();
    if (!selection || !rows) return;
    const QRect area = rect.normalized();
    const int offset = verticalOffset();
    // The rows the rectangle reaches; a rectangle going past the last row
    // reaches down to it.
    int first = area.top() + offset < 0 ? 0 : m_rows.rowAtY(area.top() + offset, m_topHeight, m_rowHeight);
    int last = m_rows.rowAtY(area.bottom() + offset, m_topHeight, m_rowHeight);
    // A last row is filled in only if the rectangle ends at or below the content's top; one lying
    // wholly above it selects nothing.
    if (last < 0 && area.bottom() + offset >= 0) last = m_rows.count() - 1;
    QItemSelection chosen;
    if (first >= 0 && last >= first) {
        QModelIndex runStart, runEnd;
        // A selection range must keep both corners under one parent, so neighbouring rows are
        // gathered in runs. For a folder A with children a1 and a2, followed by B, the ranges are
        // A, a1 to a2, and B. Rows that cannot be selected also end a run.
        const auto close = [&] {
            if (runStart.isValid())
                chosen.append(QItemSelectionRange(
                    runStart, runEnd.siblingAtColumn(rows->columnCount(runEnd.parent()) - 1)));
            runStart = runEnd = QModelIndex();
        };
        QModelIndex index = m_rows.indexAt(first);
        for (int place = first; place <= last && index.isValid(); ++place, index = m_rows.below(index)) {
            if (!(index.flags() & Qt::ItemIsSelectable)) {
                close();
                continue;
            }
            if (runStart.isValid() && (index.parent() != runEnd.parent() || index.row() != runEnd.row() + 1)) close();
            if (!runStart.isValid()) runStart = index;
            runEnd = index;
        }
        close();
    }
    // Also called with nothing chosen, so that a command that clears still clears when the
    // rectangle touches no row.
    selection->select(chosen, command);
}

void FileOutlineView::selectAll() {
    QItemSelectionModel* selection = selectionModel();
    QAbstractItemModel* rows = model();
    if (!selection || !rows || selectionMode() == SingleSelection || selectionMode() == NoSelection) return;
    QItemSelection all;
    // One range per folder covers all its children at once, instead of one per row.
    const auto addChildren = [&](const QModelIndex& parent) {
        const int count = rows->rowCount(parent);
        if (count > 0)
            all.append(QItemSelectionRange(rows->index(0, 0, parent),
                                           rows->index(count - 1, rows->columnCount(parent) - 1, parent)));
    };
    addChildren({});
    // An open folder inside a closed one is left out, so only rows that are shown become selected.
    for (const QModelIndex& open : m_rows.expandedIndexes())
        if (m_rows.visibleRow(open) >= 0) addChildren(open);
    selection->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QRegion FileOutlineView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int offset = verticalOffset();
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid()) continue;
        const int first = m_rows.visibleRow(QModelIndex(range.topLeft()).siblingAtColumn(0));
        const int last = m_rows.visibleRow(QModelIndex(range.bottomRight()).siblingAtColumn(0));
        if (first < 0 || last < 0) continue;
        const int top = rowTop(first) - offset;
        const int bottom = rowTop(last) + rowHeightOf(range.bottomRight()) - offset;
        // Rows are painted across the full width, so the region is as wide as the viewport
        // whichever columns the range names.
        const QRect rows = QRect(0, top, shown.width(), bottom - top).intersected(shown);
        if (!rows.isEmpty()) region += rows;
    }
    return region;
}

// --- The keys' moves ---

QModelIndex FileOutlineView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    // Set when an arrow key opens or closes a row while the current index stays; keyPressEvent
    // reads it afterwards.
    m_movedView = false;
    const QModelIndex current = currentIndex();
    // With no current row on screen, any of these keys starts at the first row.
    if (!current.isValid() || m_rows.visibleRow(current.siblingAtColumn(0)) < 0) return m_rows.indexAt(0);
    const QModelIndex row = current.siblingAtColumn(0);
    const int column = current.column();
    const auto enabled = [](const QModelIndex& index) { return index.flags() & Qt::ItemIsEnabled; };
    // Keeps the current column. An invalid target, such as the row above the first, leaves the
    // current index where it is.
    const auto at = [&](const QModelIndex& index) { return index.isValid() ? index.siblingAtColumn(column) : current; };
    QModelIndex next;
    switch (action) {
    case MoveUp:
        // Steps over disabled rows; if only those remain, next ends up invalid and the cursor
        // stays.
        for (next = m_rows.above(row); next.isValid() && !enabled(next); next = m_rows.above(next)) {}
        return at(next);
    case MoveDown:
        for (next = m_rows.below(row); next.isValid() && !enabled(next); next = m_rows.below(next)) {}
        return at(next);
    case MovePageUp: {
        // Goes to the row one viewport higher: from a top of 700 in a view 500 high, the row at
        // 200, or the first row if that falls at or above 0.
        const int y = rowTop(m_rows.visibleRow(row)) - viewport()->height();
        return at(m_rows.indexAt(y <= 0 ? 0 : m_rows.rowAtY(y, m_topHeight, m_rowHeight)));
    }
    case MovePageDown: {
        const int y = rowTop(m_rows.visibleRow(row)) + viewport()->height();
        const int place = m_rows.rowAtY(y, m_topHeight, m_rowHeight);
        // No row lies a full page further down, so the last one is taken.
        return at(m_rows.indexAt(place < 0 ? m_rows.count() - 1 : place));
    }
    case MoveHome:
        return at(m_rows.indexAt(0));
    case MoveEnd:
        return at(m_rows.indexAt(m_rows.count() - 1));
    case MoveLeft:
    case MovePrevious:
        // On an open row the key closes it; on a closed one, or one without children, it goes to
        // the parent.
        if (m_itemsExpandable && isExpanded(row)) {
            collapse(row);
            m_movedView = true;
            return current;
        }
        return row.parent().isValid() ? at(row.parent()) : current;
    case MoveRight:
    case MoveNext:
        // The first press opens the row and the next goes to its first child. An open folder can
        // still be empty, so the row count is tested before stepping in.
        if (m_itemsExpandable && !isExpanded(row) && model()->hasChildren(row)) {
            expand(row);
            m_movedView = true;
            return current;
        }
        if (isExpanded(row) && model()->rowCount(row) > 0) return at(model()->index(0, 0, row));
        return current;
    }
    return current;
}

// --- Painting ---

void FileOutlineView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    if (!model() || m_rows.count() == 0 || m_topHeight <= 0) return;
    const QRect area = event->rect();
    const int offset = verticalOffset();
    // Drawing starts at the first row the exposed area touches and stops once past its bottom, so
    // the cost follows the area and not the length of the list.
    int place = m_rows.rowAtY(std::max(0, area.top() + offset), m_topHeight, m_rowHeight);
    if (place < 0) return;
    QModelIndex index = m_rows.indexAt(place);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int width = viewport()->width();
    int y = rowTop(place) - offset;
    for (; index.isValid() && y <= area.bottom(); index = m_rows.below(index), ++place) {
        const int height = rowHeightOf(index);
        option.rect = QRect(0, y, width, height);
        // Stripes follow the place among the shown rows, so they keep alternating across folder
        // borders.
        if (alternatingRowColors() && place % 2 == 1) p.fillRect(option.rect, palette().alternateBase());
        // Receives the column-0 index and a rectangle as wide as the viewport, so one call stands
        // for the whole row.
        drawRow(&p, option, index);
        y += height;
    }
}

// --- Mouse and keys ---

void FileOutlineView::mousePressEvent(QMouseEvent* event) {
    m_pressedBranch = false;
    const QPoint at = event->position().toPoint();
    const QModelIndex row = indexAt(at).siblingAtColumn(0);
    if (m_itemsExpandable && row.isValid() && model()->hasChildren(row) && branchRect(row).contains(at)) {
        // A press on the disclosure triangle opens or closes its row and
        // leaves the selection alone.
        m_pressedBranch = true;
        // The style decides whether a triangle acts on press or on release; mouseReleaseEvent
        // makes the opposite test, so one click toggles just once.
        if (event->button() == Qt::LeftButton &&
            style()->styleHint(QStyle::SH_ListViewExpand_SelectMouseType, nullptr, this) == QEvent::MouseButtonPress)
            toggle(row);
        event->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void FileOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class never saw this press, so it must not get the release either.
    if (m_pressedBranch) {
        m_pressedBranch = false;
        // Mouse moves since the press may have begun a selection or a drag, which ends here.
        if (state() == DragSelectingState || state() == DraggingState) setState(NoState);
        const QPoint at = event->position().toPoint();
        const QModelIndex row = indexAt(at).siblingAtColumn(0);
        if (event->button() == Qt::LeftButton && row.isValid() && branchRect(row).contains(at) &&
            style()->styleHint(QStyle::SH_ListViewExpand_SelectMouseType, nullptr, this) ==
                QEvent::MouseButtonRelease)
            toggle(row);
        event->accept();
        return;
    }
    QAbstractItemView::mouseReleaseEvent(event);
}

void FileOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex row = indexAt(at).siblingAtColumn(0);
    if (row.isValid() && model()->hasChildren(row) && branchRect(row).contains(at)) {
        // The first click on the triangle opened or closed the row.
        m_pressedBranch = true;
        event->accept();
        return;
    }
    // Persistent, because the base class emits doubleClicked, and whatever handles it may change
    // the model before the row is used below.
    const QPersistentModelIndex clicked = row;
    QAbstractItemView::mouseDoubleClickEvent(event);
    // Any other state means that the double click started something else, such as an edit, and the
    // row is left as it is.
    if (m_expandsOnDoubleClick && m_itemsExpandable && clicked.isValid() && state() == NoState &&
        model()->hasChildren(clicked))
        toggle(clicked);
}

void FileOutlineView::keyPressEvent(QKeyEvent* event) {
    // A key the rename field passed on (its Return, once the name is taken)
    // is not the pane's: Return would open the item just renamed.
    if (state() == QAbstractItemView::EditingState && !hasFocus()) {
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    // The handler sees the key before the view does; returning true uses it up, and neither typing
    // nor cursor movement follows.
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    // Every printable key, "+" and "-" too, goes into the typed name; rows
    // open and close with the arrow keys.
    m_movedView = false;
    QAbstractItemView::keyPressEvent(event);
    // The base class takes an unchanged current index as a key without effect; accepting here
    // keeps an arrow that opened or closed a row from going on to the parent widget.
    if (m_movedView) event->accept();
}

void FileOutlineView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_openTimer.timerId()) {
        // A drag resting on a closed folder opens it.
        m_openTimer.stop();
        if (viewport()->rect().contains(m_dragAt)) {
            const QModelIndex row = indexAt(m_dragAt).siblingAtColumn(0);
            if (row.isValid() && !isExpanded(row) && model()->hasChildren(row)) expand(row);
        }
        // This timer belongs to the view alone, so the base class is not told of it.
        return;
    }
    QAbstractItemView::timerEvent(event);
}

} // namespace kestrove
