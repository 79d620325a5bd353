/*
 * Draws a collection of cells in sections and turns mouse, keyboard and drag events into changes
 * of selection, hover and drop target. Sizes, painting, drag data and drop decisions come from the
 * data source, while places come from the layout functions such as candidates() and indexPathAt().
 * Pointer positions are converted with contentPoint(), since cells, press point and rubber band
 * are kept in content coordinates. Press, move and release work as one sequence through shared
 * members. Selection changes made by the user end in emitSelectionChanged();
 * setSelectionIndexPaths(), selectAll() and deselectAll() send no signal themselves.
 */
#include "Browser/ViewSupport/IconCollectionView.h"

#include "Browser/ViewSupport/ViewAccessibility.h"
#include "Support/DisplayName.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace kestrove {

IconCollectionView::IconCollectionView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves come in just while a button is held, and mouseMoveEvent() could not
    // follow the hovered cell.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ViewAccessibility::install();
}

IconCollectionView::~IconCollectionView() = default;

// The pointer is kept and used by later layouts, paints and drops, so the source has to live as
// long as it is set. Null is allowed and leaves an empty view.
void IconCollectionView::setDataSource(CollectionDataSource* source) {
    m_source = source;
    reloadData();
}

void IconCollectionView::setLayout(const CollectionLayout& layout) {
    m_layout = layout;
    invalidateLayout();
}

void IconCollectionView::setAcceptsDrops(bool accepts) {
    setAcceptDrops(accepts);
    viewport()->setAcceptDrops(accepts);
}

QList<IndexPath> IconCollectionView::selectionIndexPaths() const {
    QList<IndexPath> paths(m_selection.begin(), m_selection.end());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Paths outside the layout are left out of the selection. An empty list clears the selection but
// leaves the current cell and anchor, so the arrow keys go on from where they were.
void IconCollectionView::setSelectionIndexPaths(const QList<IndexPath>& paths) {
    layoutIfNeeded();
    m_selection.clear();
    for (const IndexPath& path : paths)
        if (path.item >= 0 && path.item < numberOfItems(path.section)) m_selection.insert(path);
    if (!paths.isEmpty()) {
        m_current = paths.first();
        m_anchor = paths.first();
    }
    viewport()->update();
}

// Does nothing when multiple selection is off. The current cell and anchor stay where they were.
void IconCollectionView::selectAll() {
    if (!m_multiple) return;
    layoutIfNeeded();
    m_selection.clear();
    for (int s = 0; s < int(m_sections.size()); ++s)
        for (int i = 0; i < int(m_sections[size_t(s)].items.size()); ++i)
            m_selection.insert({s, i});
    viewport()->update();
}

void IconCollectionView::deselectAll() {
    m_selection.clear();
    viewport()->update();
}

void IconCollectionView::scrollToItems(const QList<IndexPath>& paths, ScrollPosition position) {
    if (paths.isEmpty()) return;
    QRectF rect;
    for (const IndexPath& path : paths)
        rect = rect.united(itemRect(path));
    if (rect.isNull()) return;
    // Brings the range up to date first, as a scroll bar cuts a value that lies past its maximum.
    updateScrollBars();
    const QSize port = viewport()->size();
    if (m_layout.direction == CollectionLayout::Direction::horizontal) {
        QScrollBar* bar = horizontalScrollBar();
        double left = bar->value();
        if (position == ScrollPosition::nearest) {
            if (rect.left() < left)
                left = rect.left();
            else if (rect.right() > left + port.width())
                left = rect.right() - port.width();
        } else {
            left = rect.center().x() - port.width() / 2.0;
        }
        bar->setValue(int(std::round(left)));
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    double top = bar->value();
    switch (position) {
    case ScrollPosition::nearest:
        // Cells already in full view move nothing. Otherwise the view scrolls just far enough,
        // with half a line spacing to spare: at a top of 200 in a port of 400, a cell from 580 to
        // 680 with a spacing of 10 gives 680 - 400 + 5 = 285.
        if (rect.top() < top)
            top = rect.top() - m_layout.lineSpacing / 2;
        else if (rect.bottom() > top + port.height())
            top = rect.bottom() - port.height() + m_layout.lineSpacing / 2;
        break;
    case ScrollPosition::top:
        top = rect.top();
        break;
    case ScrollPosition::centeredVertically:
    case ScrollPosition::centeredHorizontally:
        top = rect.center().y() - port.height() / 2.0;
        break;
    }
    bar->setValue(int(std::round(top)));
}

void IconCollectionView::scrollToTop() {
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

// Finds the cell an arrow key leads to, or nothing at the edge or for another key. Left and right
// follow reading order across lines; up and down go by geometry. A horizontal layout is one row,
// so there up and down act as left and right.
std::optional<IndexPath> IconCollectionView::cellInDirection(const IndexPath& from, Qt::Key key) const {
    layoutIfNeeded();
    const QRectF origin = itemRect(from);
    if (origin.isNull()) return std::nullopt;
    const bool horizontal = m_layout.direction == CollectionLayout::Direction::horizontal;
    auto step = [this](const IndexPath& path, int delta) -> std::optional<IndexPath> {
        IndexPath next = path;
        next.item += delta;
        while (next.section >= 0 && next.section < int(m_sections.size())) {
            const int count = int(m_sections[size_t(next.section)].items.size());
            if (next.item >= 0 && next.item < count) return next;
            next.section += delta;
            if (next.section < 0 || next.section >= int(m_sections.size())) break;
            next.item = delta > 0 ? 0 : int(m_sections[size_t(next.section)].items.size()) - 1;
            if (next.item >= 0) return next;
        }
        return std::nullopt;
    };
    const bool along =
        horizontal ? (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)
                   : (key == Qt::Key_Left || key == Qt::Key_Right);
    if (along) return step(from, key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1);
    if (key != Qt::Key_Up && key != Qt::Key_Down) return std::nullopt;
    // The nearest row above or below, then the cell in it nearest in x.
    const bool up = key == Qt::Key_Up;
    // Going up, the greatest top among cells that end above the origin wins; going down, the
    // smallest top among those that start below it. The half pixel allows for rounding. Cells of
    // all sections take part, so a row is found across a header too.
    std::optional<double> rowEdge;
    for (const Section& section : m_sections)
        for (const QRectF& rect : section.items) {
            if (up && rect.bottom() <= origin.top() + 0.5)
                rowEdge = std::max(rowEdge.value_or(-1e18), rect.top());
            if (!up && rect.top() >= origin.bottom() - 0.5)
                rowEdge = std::min(rowEdge.value_or(1e18), rect.top());
        }
    if (!rowEdge) return std::nullopt;
    std::optional<IndexPath> best;
    double bestDistance = 0;
    for (int s = 0; s < int(m_sections.size()); ++s)
        for (int i = 0; i < int(m_sections[size_t(s)].items.size()); ++i) {
            const QRectF& rect = m_sections[size_t(s)].items[size_t(i)];
            if (std::abs(rect.top() - *rowEdge) > 0.5) continue;
            // With the origin's centre at 150 and cells centred at 50, 130 and 210, the distances
            // are 100, 20 and 60 and the second wins. On a tie the earlier cell stays.
            const double distance = std::abs(rect.center().x() - origin.center().x());
            if (!best || distance < bestDistance) {
                best = IndexPath{s, i};
                bestDistance = distance;
            }
        }
    return best;
}

// --- Drawing ---

void IconCollectionView::paintEvent(QPaintEvent* event) {
    if (!m_source) return;
    layoutIfNeeded();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on the painter works in content coordinates, and the exposed part is moved into
    // them too, so cell rectangles are used as they are.
    const QPointF offset = contentPoint({0, 0});
    const QRectF visible = QRectF(event->rect()).translated(offset);
    painter.translate(-offset);
    const bool focused = hasFocus();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const Section& section = m_sections[size_t(s)];
        if (section.header.height() > 0 && section.header.intersects(visible)) {
            painter.save();
            m_source->paintHeader(painter, section.header, s);
            painter.restore();
        }
        const auto [first, end] = candidates(s, visible.top(), visible.bottom());
        for (int i = first; i < end; ++i) {
            const QRectF& rect = section.items[size_t(i)];
            if (!rect.intersects(visible)) continue;
            const IndexPath path{s, i};
            CollectionDataSource::CellState state;
            state.selected = m_selection.contains(path);
            state.hovered = m_hovered == path;
            state.dropTarget = m_dropTarget == path;
            state.focused = focused;
            // Keeps a pen, brush or clip set by the source for one cell from reaching the next.
            painter.save();
            m_source->paintItem(painter, rect, path, state);
            painter.restore();
        }
    }
    // Drawn last so it lies over the cells. Dragging up or left gives a negative size, which
    // normalized() turns round.
    if (m_band) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.18);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(fill);
        painter.drawRect(m_band->normalized());
    }
}

void IconCollectionView::updateItems(const QList<IndexPath>& paths) {
    const QRect port = viewport()->rect();
    for (const IndexPath& path : paths) {
        const QRectF rect = itemRect(path);
        if (rect.isNull()) continue;
        // The corner is rounded to whole pixels, so two pixels are added on each side to cover
        // what that and smooth edges may shift.
        const QRect shown = QRectF(QPointF(viewportPoint(rect.topLeft())), rect.size())
                                .toAlignedRect()
                                .adjusted(-2, -2, 2, 2);
        if (shown.intersects(port)) viewport()->update(shown);
    }
}

void IconCollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Line breaks depend on the viewport's width and horizontal centring on its height, so the old
    // places can't be kept. A scroll bar that appears can change the viewport's size and lead here
    // as well.
    m_layoutValid = false;
    updateScrollBars();
    viewport()->update();
}

void IconCollectionView::scrollContentsBy(int, int) {
    viewport()->update();
}

// --- Mouse ---

void IconCollectionView::emitSelectionChanged() {
    viewport()->update();
    ViewAccessibility::selectionChanged(this);
    if (hasFocus() && m_current) {
        // Accessibility is given one index counted across sections: with 3 cells in section 0,
        // item 2 of section 1 has index 5.
        int index = m_current->item;
        for (int section = 0; section < m_current->section && section < int(m_sections.size()); ++section)
            index += int(m_sections[size_t(section)].items.size());
        ViewAccessibility::focusMoved(this, index);
    }
    Q_EMIT selectionChanged();
}

void IconCollectionView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (!m_source || !m_selectable) return;
    const QPointF point = contentPoint(event->position().toPoint());
    const auto path = indexPathAt(point);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    m_pressPoint = point;
    m_mayDrag = false;
    m_pressSelectedOnRelease = false;
    if (event->button() == Qt::RightButton) {
        m_pressPoint.reset();
        return; // the menu provider decides about the selection
    }
    if (event->button() != Qt::LeftButton) return;
    if (path) {
        // The modifiers are tested before the plain cases, so Ctrl on a selected cell takes it out
        // instead of keeping it. Shift without an anchor falls through to a plain click.
        if (m_multiple && (modifiers & Qt::ControlModifier)) {
            if (m_selection.contains(*path))
                m_selection.remove(*path);
            else
                m_selection.insert(*path);
            m_anchor = path;
            m_current = path;
            emitSelectionChanged();
        } else if (m_multiple && (modifiers & Qt::ShiftModifier) && m_anchor) {
            moveSelection(*path, Qt::ShiftModifier);
        } else if (m_selection.contains(*path)) {
            // Keep a multiple selection for dragging; a plain click selects it alone on release.
            m_pressSelectedOnRelease = m_selection.size() > 1;
            m_current = path;
            m_anchor = path;
        } else {
            m_selection = {*path};
            m_anchor = path;
            m_current = path;
            emitSelectionChanged();
        }
        m_mayDrag = !m_selection.isEmpty();
        return;
    }
    const bool extend = m_multiple && (modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
    m_selectionBeforeBand = extend ? m_selection : QSet<IndexPath>{};
    if (!extend && !m_selection.isEmpty()) {
        m_selection.clear();
        emitSelectionChanged();
    }
    if (m_multiple) m_band = QRectF(point, point);
}

void IconCollectionView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = contentPoint(event->position().toPoint());
    if (!(event->buttons() & Qt::LeftButton)) {
        setHovered(indexPathAt(point));
        return;
    }
    if (!m_pressPoint) return;
    if (m_mayDrag) {
        if ((point - *m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag starts, because the drag may run an event loop of its own
            // before startDrag() returns, and a release after it must not reduce the selection to
            // one cell.
            m_mayDrag = false;
            m_pressSelectedOnRelease = false;
            m_pressPoint.reset();
            startDrag();
        }
        return;
    }
    if (!m_band) return;
    m_band->setBottomRight(point);
    // Built anew from the set saved at the press, so cells the band leaves drop out again: from
    // {0} a band over 3 and 4 gives {0, 3, 4}, and shrunk to 3 it gives {0, 3}.
    QSet<IndexPath> selection = m_selectionBeforeBand;
    for (const IndexPath& path : pathsIn(m_band->normalized()))
        selection.insert(path);
    // Follow the pointer near the edges.
    const QPoint local = event->position().toPoint();
    // The farther the pointer is outside, the bigger the step: 30 pixels above the top scrolls up
    // by 30 for this move.
    if (local.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + local.y());
    else if (local.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + local.y() - viewport()->height());
    if (selection != m_selection) {
        m_selection = selection;
        emitSelectionChanged();
    } else {
        viewport()->update();
    }
}

void IconCollectionView::mouseReleaseEvent(QMouseEvent* event) {
    // The press landed on a cell of a multiple selection and no drag came of it, so the cell
    // pressed, kept in `m_current`, is now selected alone.
    if (m_pressSelectedOnRelease && event->button() == Qt::LeftButton && m_current) {
        m_selection = {*m_current};
        emitSelectionChanged();
    }
    m_pressSelectedOnRelease = false;
    m_mayDrag = false;
    m_pressPoint.reset();
    if (m_band) {
        m_band.reset();
        viewport()->update();
    }
}

void IconCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto path = indexPathAt(contentPoint(event->position().toPoint()));
    if (!path) return;
    // The handler gets no argument, so the selection has to include the cell before it is called.
    // A multiple selection that holds the cell is left whole.
    if (!m_selection.contains(*path)) {
        m_selection = {*path};
        m_current = path;
        m_anchor = path;
        emitSelectionChanged();
    }
    if (onDoubleClick) onDoubleClick();
}

void IconCollectionView::leaveEvent(QEvent* event) {
    QAbstractScrollArea::leaveEvent(event);
    setHovered(std::nullopt);
}

void IconCollectionView::setHovered(const std::optional<IndexPath>& path) {
    if (m_hovered == path) return;
    const auto old = m_hovered;
    m_hovered = path;
    QList<IndexPath> changed;
    if (old) changed.append(*old);
    if (path) changed.append(*path);
    updateItems(changed);
    Q_EMIT hoverChanged();
}

void IconCollectionView::contextMenuEvent(QContextMenuEvent* event) {
    if (!menuProvider) return;
    const QPoint local = viewport()->mapFrom(this, event->pos());
    QMenu* menu = menuProvider(contentPoint(local));
    if (!menu) return;
    // The provider may have changed the selection, which should show while the menu is open.
    // exec() blocks until it closes, and the menu is then deleted, so the provider must hand over
    // a new one each time.
    viewport()->update();
    menu->exec(event->globalPos());
    delete menu;
}

bool IconCollectionView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && m_source) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPointF point = contentPoint(help->pos());
        const auto path = indexPathAt(point);
        // Point and rectangle are both in content coordinates, so the source can tell which part
        // of the cell the pointer is over. An empty text hides a tip left from another cell.
        const QString tip = path ? m_source->toolTipAt(*path, itemRect(*path), point) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), DisplayName::tip(tip), viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- Keys ---

void IconCollectionView::moveSelection(const IndexPath& to, Qt::KeyboardModifiers modifiers) {
    // The anchor stays while Shift is held, so further steps grow or shrink the range from the
    // same end; a plain move sets it to the new cell.
    if (m_multiple && (modifiers & Qt::ShiftModifier) && m_anchor) {
        // Everything between the anchor and the new cell, in reading order.
        const IndexPath low = std::min(*m_anchor, to);
        const IndexPath high = std::max(*m_anchor, to);
        m_selection.clear();
        for (int s = low.section; s <= high.section; ++s) {
            const int count = numberOfItems(s);
            // From {0, 3} to {1, 1} with five cells in section 0, this takes 3 and 4 of section 0
            // and then 0 and 1 of section 1.
            const int first = s == low.section ? low.item : 0;
            const int last = s == high.section ? high.item : count - 1;
            for (int i = first; i <= last && i < count; ++i)
                m_selection.insert({s, i});
        }
    } else {
        m_selection = {to};
        m_anchor = to;
    }
    // Set before the signal, since emitSelectionChanged() reports the focused cell from it.
    m_current = to;
    scrollToItems({to});
    emitSelectionChanged();
}

void IconCollectionView::keyPressEvent(QKeyEvent* event) {
    // This handler comes first and can take any key, even when cells can't be selected.
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    if (!m_source || !m_selectable) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const auto key = Qt::Key(event->key());
    auto firstCell = [this]() -> std::optional<IndexPath> {
        for (int s = 0; s < numberOfSections(); ++s)
            if (numberOfItems(s) > 0) return IndexPath{s, 0};
        return std::nullopt;
    };
    auto lastCell = [this]() -> std::optional<IndexPath> {
        for (int s = numberOfSections() - 1; s >= 0; --s)
            if (numberOfItems(s) > 0) return IndexPath{s, numberOfItems(s) - 1};
        return std::nullopt;
    };
    std::optional<IndexPath> target;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Starts at the current cell, else at the first selected one in reading order; with
        // neither, the first cell of all is the target.
        std::optional<IndexPath> from = m_current;
        if (!from && !m_selection.isEmpty()) from = selectionIndexPaths().first();
        target = from ? cellInDirection(*from, key) : firstCell();
        if (!target && from) {
            // Accepted though nothing moves; the base class would otherwise scroll the view with
            // the arrow key.
            event->accept();
            return; // at the edge
        }
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The cell a screenful above or below, the first or last row at most.
        std::optional<IndexPath> from = m_current;
        if (!from && !m_selection.isEmpty()) from = selectionIndexPaths().first();
        if (!from) {
            target = firstCell();
            break;
        }
        const bool horizontal = m_layout.direction == CollectionLayout::Direction::horizontal;
        const auto along = [&](const IndexPath& path) {
            return horizontal ? itemRect(path).left() : itemRect(path).top();
        };
        const double page = horizontal ? viewport()->width() : viewport()->height();
        const Qt::Key arrow = key == Qt::Key_PageUp ? Qt::Key_Up : Qt::Key_Down;
        target = from;
        // Goes row by row until a full page lies between: with rows 120 apart and a page of 400,
        // it stops at the fourth step, 480 away. If the rows end sooner, the last one reached is
        // the target.
        while (const std::optional<IndexPath> next = cellInDirection(*target, arrow)) {
            target = next;
            if (std::abs(along(*next) - along(*from)) >= page) break;
        }
        break;
    }
    case Qt::Key_Home:
        target = firstCell();
        break;
    case Qt::Key_End:
        target = lastCell();
        break;
    case Qt::Key_A:
        if (event->modifiers() & Qt::ControlModifier) {
            selectAll();
            emitSelectionChanged();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (!target) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    moveSelection(*target, event->modifiers());
    event->accept();
}

void IconCollectionView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void IconCollectionView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// --- Dragging ---

void IconCollectionView::startDrag() {
    if (!m_source || m_selection.isEmpty()) return;
    QMimeData* data = m_source->mimeData(selectionIndexPaths());
    // Null means there is nothing to drag; otherwise QDrag takes ownership of the data.
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropActions actions = m_source->dragActions();
    drag->exec(actions, actions & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
}

void IconCollectionView::setDropTarget(const std::optional<IndexPath>& path) {
    // Each drag move comes through here, so an unchanged target returns without a repaint.
    if (m_dropTarget == path) return;
    QList<IndexPath> changed;
    if (m_dropTarget) changed.append(*m_dropTarget);
    if (path) changed.append(*path);
    m_dropTarget = path;
    updateItems(changed);
}

void IconCollectionView::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_source) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dragMoveEvent(event);
    // A drag of files is taken in wherever it enters (over a place that
    // refuses it too, say files of the folder shown): each move decides,
    // and it may still reach a folder that takes it.
    if (!event->isAccepted() && event->mimeData() && event->mimeData()->hasUrls()) {
        // Qt sends no moves to a widget that ignored the enter event. Accepting with the ignore
        // action keeps them coming while the place itself is shown as refusing.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void IconCollectionView::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_source) {
        event->ignore();
        return;
    }
    std::optional<IndexPath> on = indexPathAt(contentPoint(event->position().toPoint()));
    const Qt::DropAction operation =
        m_source->validateDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
    // A cell that refuses the drop isn't highlighted, even with the pointer on it.
    setDropTarget(operation == Qt::IgnoreAction ? std::nullopt : on);
    if (operation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(operation);
    event->accept();
}

void IconCollectionView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTarget(std::nullopt);
    if (m_source) m_source->dragEnded();
    event->accept();
}

void IconCollectionView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight is cleared here.
    setDropTarget(std::nullopt);
    if (!m_source) {
        event->ignore();
        return;
    }
    std::optional<IndexPath> on = indexPathAt(contentPoint(event->position().toPoint()));
    // Asked again, as position and modifiers may differ from the last move. acceptDrop() runs only
    // after a yes, and dragEnded() is called whether or not the drop was taken.
    const Qt::DropAction operation =
        m_source->validateDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
    const bool taken =
        operation != Qt::IgnoreAction &&
        m_source->acceptDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
    m_source->dragEnded();
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(operation);
    event->accept();
}

} // namespace kestrove
