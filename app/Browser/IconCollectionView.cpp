/*
 * Lays out the cells and optional headers a data source describes, paints the visible ones, and
 * turns mouse, keyboard and drag events into selection changes, drags and drops. Cell rectangles
 * are cached in content coordinates, while events and painting arrive in viewport coordinates, so
 * input goes through contentPoint before it is hit-tested. The cache is rebuilt lazily by
 * layoutIfNeeded when it is marked invalid; vertical layouts can also be patched in place after
 * inserts, removals and size changes. Current cell, anchor, selection, hover and drop target are
 * stored as index paths, so they must be shifted whenever items move. User actions announce
 * selection changes through emitSelectionChanged, whereas the programmatic setters only repaint.
 */
#include "Browser/IconCollectionView.h"

#include "Browser/ViewAccessibility.h"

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
    // Without tracking, Qt sends move events only while a button is down, and the hover handling
    // in mouseMoveEvent would see nothing.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ViewAccessibility::install();
}

IconCollectionView::~IconCollectionView() = default;

// A null source is allowed: layoutIfNeeded then leaves no sections, and reloadData drops every
// selected path because none of them exists any more.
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

// Selection, current cell and anchor survive a reload by position, not by content: {0, 3} stays
// selected if section 0 still has at least four items, whatever item 3 is now. No selectionChanged
// is emitted, even when paths are dropped.
void IconCollectionView::reloadData() {
    m_layoutValid = false;
    // The layout must be fresh before the exists checks, since they compare against the new
    // section and item counts.
    layoutIfNeeded();
    auto exists = [this](const IndexPath& path) {
        return path.section >= 0 && path.section < int(m_sections.size()) && path.item >= 0 &&
               path.item < int(m_sections[size_t(path.section)].items.size());
    };
    for (auto it = m_selection.begin(); it != m_selection.end();)
        it = exists(*it) ? std::next(it) : m_selection.erase(it);
    if (m_current && !exists(*m_current)) m_current.reset();
    if (m_anchor && !exists(*m_anchor)) m_anchor.reset();
    // Hover and drop target are not carried over; the next mouse or drag move finds them again.
    m_hovered.reset();
    m_dropTarget.reset();
    updateScrollBars();
    viewport()->update();
}

// Marks the cache stale and rebuilds it at once, because updateScrollBars needs the content size.
void IconCollectionView::invalidateLayout() {
    m_layoutValid = false;
    updateScrollBars();
    viewport()->update();
}

// Callable from const queries, so each reader of the cached sections can call it first; it costs
// nothing while the layout is valid.
void IconCollectionView::layoutIfNeeded() const {
    if (m_layoutValid) return;
    // Set before the source is asked for anything, so a source that queries this view from one of
    // its callbacks does not start a second layout inside this one.
    m_layoutValid = true;
    m_sections.clear();
    m_contentSize = {};
    if (!m_source) return;
    const QMarginsF& inset = m_layout.sectionInset;
    const int count = std::max(0, m_source->numberOfSections());
    // Sized once up front, so the Section references taken in the loops below stay valid.
    m_sections.resize(size_t(count));
    // Horizontal layout is a single row that runs through the sections, with no headers and no
    // wrapping. Each cell is centred in the height left between the insets; a cell taller than
    // that starts at the top inset.
    if (m_layout.direction == CollectionLayout::Direction::horizontal) {
        const double height = viewport()->height();
        double x = 0;
        for (int s = 0; s < count; ++s) {
            Section& section = m_sections[size_t(s)];
            const int items = std::max(0, m_source->numberOfItems(s));
            section.items.reserve(size_t(items));
            x += inset.left();
            for (int i = 0; i < items; ++i) {
                const QSizeF size = m_source->sizeForItem({s, i});
                const double top =
                    inset.top() + std::max(0.0, (height - inset.top() - inset.bottom() - size.height()) / 2);
                section.items.emplace_back(x, top, size.width(), size.height());
                // Spacing goes between cells only, so the last one is followed directly by the
                // right inset.
                x += size.width() + (i + 1 < items ? m_layout.interItemSpacing : 0);
            }
            x += inset.right();
        }
        m_contentSize = QSizeF(x, height);
        return;
    }
    const double width = viewport()->width();
    double y = 0;
    for (int s = 0; s < count; ++s) {
        Section& section = m_sections[size_t(s)];
        const double headerHeight = std::max(0.0, m_source->headerHeight(s));
        section.header = QRectF(0, y, width, headerHeight);
        // The rectangles start out null, which tells layoutSection to ask the source for each
        // size.
        section.items.resize(size_t(std::max(0, m_source->numberOfItems(s))));
        // The bottom of one section is where the header of the next begins.
        y = layoutSection(s, 0);
    }
    m_contentSize = QSizeF(width, y);
}

// Flows the cells of one section into lines, starting at the line that `from` may affect, and
// returns the new bottom of the section. The header must already be in place, since the first line
// hangs below it. Cells with a null rectangle get their size from the source; others keep the size
// they have.
double IconCollectionView::layoutSection(int s, int from) const {
    const QMarginsF& inset = m_layout.sectionInset;
    // At least 1, so a viewport narrower than its insets still gives a usable line width.
    const double available = std::max(1.0, viewport()->width() - inset.left() - inset.right());
    Section& section = m_sections[size_t(s)];
    const int items = int(section.items.size());
    // From the start of the line that holds the cell before `from`, whose
    // place is known: the cells before it keep theirs.
    int start = std::clamp(from, 0, items);
    double y = section.header.bottom() + inset.top();
    // The preceding line has to be redone as well, because a changed cell may now fit at its end.
    // With three cells per line and `from` 5, cell 4 gives the top, the loop walks back to cell 3,
    // and the flow restarts there.
    if (start > 0) {
        const double top = section.items[size_t(start - 1)].top();
        --start;
        // Exact comparison of doubles works because the cells of a line are given the same y and
        // later moved by the same offset.
        while (start > 0 && section.items[size_t(start - 1)].top() == top)
            --start;
        y = top;
    }
    double x = inset.left();
    double lineHeight = 0;
    for (int i = start; i < items; ++i) {
        // A cell laid out before keeps its size (it moved along); new cells,
        // and every cell of a fresh layout, are asked for theirs.
        const QRectF& before = section.items[size_t(i)];
        const QSizeF size = before.isNull() ? m_source->sizeForItem({s, i}) : before.size();
        // Wraps when the cell would pass the right edge, with half a pixel of tolerance for
        // rounding. The first cell of a line never wraps, so an oversized cell gets a line of its
        // own instead of looping. With inset 10, 300 available, cells of 100 and spacing 20, x
        // runs 10, 130, 250; the third would end at 350, beyond 310.5, and starts a new line.
        if (x > inset.left() && x + size.width() > inset.left() + available + 0.5) {
            y += lineHeight + m_layout.lineSpacing;
            x = inset.left();
            lineHeight = 0;
        }
        section.items[size_t(i)] = QRectF(x, y, size.width(), size.height());
        x += size.width() + m_layout.interItemSpacing;
        lineHeight = std::max(lineHeight, size.height());
        // Only grows until the next full layout. Removing the tallest cell leaves it too large,
        // which merely makes candidates look at a few more cells.
        section.tallest = std::max(section.tallest, size.height());
    }
    section.bottom = y + lineHeight + inset.bottom();
    return section.bottom;
}

// Patches a vertical layout after the rectangles of section `s` were edited. Where patching is not
// possible it marks the layout invalid, so callers must follow with updateScrollBars, which
// rebuilds it.
void IconCollectionView::relayoutFrom(int s, int from) {
    if (!m_layoutValid || !m_source || m_layout.direction == CollectionLayout::Direction::horizontal ||
        s < 0 || s >= int(m_sections.size())) {
        m_layoutValid = false;
        return;
    }
    // Read before layoutSection overwrites it; the difference is how far everything below has to
    // move.
    const double before = m_sections[size_t(s)].bottom;
    const double dy = layoutSection(s, from) - before;
    // The sections below move as a whole.
    if (dy != 0) {
        for (size_t t = size_t(s) + 1; t < m_sections.size(); ++t) {
            Section& section = m_sections[t];
            section.header.translate(0, dy);
            for (QRectF& rect : section.items)
                rect.translate(0, dy);
            section.bottom += dy;
        }
        // The content height must follow the shift, or the scroll range would no longer match the
        // cells.
        m_contentSize.setHeight(m_contentSize.height() + dy);
    }
}

// Renumbers all stored paths for `count` items inserted at `first`, or removed there when `count`
// is negative. The result tells whether a selected cell was among the removed ones.
bool IconCollectionView::shiftPlaces(int section, int first, int count) {
    // A place after the change: moved along, or none when it was one of the removed cells.
    const auto shifted = [&](const IndexPath& path) -> std::optional<IndexPath> {
        if (path.section != section || path.item < first) return path;
        // With first 3 and count -2, items 3 and 4 are gone because they lie below 3 + 2 = 5, and
        // item 6 becomes item 4.
        if (count < 0 && path.item < first - count) return std::nullopt;
        return IndexPath{path.section, path.item + count};
    };
    auto shift = [&](std::optional<IndexPath>& place) {
        if (place) place = shifted(*place);
    };
    auto shiftSet = [&](QSet<IndexPath>& places) {
        bool lost = false;
        // Built as a new set, since changing paths in place could collide with entries not yet
        // moved.
        QSet<IndexPath> moved;
        moved.reserve(places.size());
        for (const IndexPath& path : std::as_const(places)) {
            if (const std::optional<IndexPath> now = shifted(path))
                moved.insert(*now);
            else
                lost = true;
        }
        places = std::move(moved);
        return lost;
    };
    shift(m_current);
    shift(m_anchor);
    shift(m_hovered);
    shift(m_dropTarget);
    // A rubber band may be in progress, and its starting selection is merged in again on each
    // mouse move, so it needs the same renumbering.
    shiftSet(m_selectionBeforeBand);
    return shiftSet(m_selection);
}

// Call this after the source holds the new items: sizes are requested under the new indexes. Paths
// are shifted first, then the cached rectangles.
void IconCollectionView::insertItems(int section, int first, int count) {
    if (count <= 0) return;
    shiftPlaces(section, first, count);
    if (m_layoutValid && section >= 0 && section < int(m_sections.size())) {
        auto& items = m_sections[size_t(section)].items;
        const int at = std::clamp(first, 0, int(items.size()));
        // Null rectangles mark the new cells as unmeasured; their neighbours keep their sizes and
        // are only repositioned.
        items.insert(items.begin() + at, size_t(count), QRectF());
        relayoutFrom(section, at);
    } else {
        m_layoutValid = false;
    }
    updateScrollBars();
    viewport()->update();
}

// Counterpart of insertItems, also to be called once the source has changed. It emits nothing
// itself; true means selected cells disappeared, so the caller can react.
bool IconCollectionView::removeItems(int section, int first, int count) {
    if (count <= 0) return false;
    const bool lost = shiftPlaces(section, first, -count);
    if (m_layoutValid && section >= 0 && section < int(m_sections.size())) {
        auto& items = m_sections[size_t(section)].items;
        const int from = std::clamp(first, 0, int(items.size()));
        // Clamped against `from`, so a range reaching past the end erases what exists and one
        // lying wholly beyond erases nothing.
        const int to = std::clamp(first + count, from, int(items.size()));
        items.erase(items.begin() + from, items.begin() + to);
        relayoutFrom(section, from);
    } else {
        m_layoutValid = false;
    }
    updateScrollBars();
    viewport()->update();
    return lost;
}

// Handles changed content in items `first` to `last`, both inclusive. While the sizes match the
// cache, only the cells are repainted; the first different size triggers a relayout from there.
void IconCollectionView::itemsChanged(int section, int first, int last) {
    if (m_layoutValid && m_source && section >= 0 && section < int(m_sections.size())) {
        const auto& items = m_sections[size_t(section)].items;
        QList<IndexPath> paths;
        for (int i = std::max(first, 0); i <= last && i < int(items.size()); ++i) {
            const QSizeF size = m_source->sizeForItem({section, i});
            if (size != items[size_t(i)].size()) {
                // The rest of the range is cleared as well, so layoutSection measures those cells
                // again rather than trusting sizes that may also have changed.
                for (int j = i; j <= last && j < int(items.size()); ++j)
                    m_sections[size_t(section)].items[size_t(j)] = QRectF();
                relayoutFrom(section, i);
                updateScrollBars();
                viewport()->update();
                return;
            }
            paths.append({section, i});
        }
        updateItems(paths);
        return;
    }
    invalidateLayout();
}

// Refreshes the layout and derives the scroll ranges from it. Changing a range can show or hide a
// scroll bar, which resizes the viewport and reaches resizeEvent, where the layout is redone for
// the new width.
void IconCollectionView::updateScrollBars() {
    layoutIfNeeded();
    const QSize port = viewport()->size();
    if (m_layout.direction == CollectionLayout::Direction::horizontal) {
        horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentSize.width())) - port.width()));
        horizontalScrollBar()->setPageStep(port.width());
        horizontalScrollBar()->setSingleStep(40);
        verticalScrollBar()->setRange(0, 0);
    } else {
        // Rounded up so a fractional last pixel stays reachable: content of 1000.2 in a viewport
        // of 400 gives a range up to 601.
        verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentSize.height())) - port.height()));
        verticalScrollBar()->setPageStep(port.height());
        verticalScrollBar()->setSingleStep(40);
        horizontalScrollBar()->setRange(0, 0);
    }
}

int IconCollectionView::numberOfSections() const {
    layoutIfNeeded();
    return int(m_sections.size());
}

int IconCollectionView::numberOfItems(int section) const {
    layoutIfNeeded();
    if (section < 0 || section >= int(m_sections.size())) return 0;
    return int(m_sections[size_t(section)].items.size());
}

// An unknown path gives a null rectangle, which updateItems, scrollToItems and cellInDirection
// rely on to skip stale paths.
QRectF IconCollectionView::itemRect(const IndexPath& path) const {
    layoutIfNeeded();
    if (path.section < 0 || path.section >= int(m_sections.size())) return {};
    const auto& items = m_sections[size_t(path.section)].items;
    if (path.item < 0 || path.item >= int(items.size())) return {};
    return items[size_t(path.item)];
}

QRectF IconCollectionView::headerRect(int section) const {
    layoutIfNeeded();
    if (section < 0 || section >= int(m_sections.size())) return {};
    return m_sections[size_t(section)].header;
}

QPointF IconCollectionView::contentPoint(const QPoint& viewportPoint) const {
    return QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint IconCollectionView::viewportPoint(const QPointF& contentPoint) const {
    return (contentPoint - QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value())).toPoint();
}

// Returns a half-open index range of the cells of section `s` that could touch the vertical span;
// callers still test each rectangle. With tallest 120 and a span of 500 to 700, it keeps tops from
// 380 to 700. The binary search depends on tops never decreasing within a section, which
// layoutSection ensures.
std::pair<int, int> IconCollectionView::candidates(int s, double from, double to) const {
    const Section& section = m_sections[size_t(s)];
    const int count = int(section.items.size());
    // In a single row the tops follow each cell's own height and are not sorted, so no search is
    // possible.
    if (m_layout.direction == CollectionLayout::Direction::horizontal) return {0, count};
    // Lines run down the section: the cells whose tops lie between `from`
    // less the tallest cell and `to` are the only ones that can reach in.
    const auto first = std::lower_bound(section.items.begin(), section.items.end(), from - section.tallest,
                                        [](const QRectF& rect, double y) { return rect.top() < y; });
    const auto last = std::upper_bound(first, section.items.end(), to,
                                       [](double y, const QRectF& rect) { return y < rect.top(); });
    return {int(first - section.items.begin()), int(last - section.items.begin())};
}

// Takes content coordinates. Headers, insets and the gaps between cells give no path, which
// mousePressEvent treats as empty space.
std::optional<IndexPath> IconCollectionView::indexPathAt(const QPointF& point) const {
    layoutIfNeeded();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const auto& items = m_sections[size_t(s)].items;
        const auto [first, end] = candidates(s, point.y(), point.y());
        for (int i = first; i < end; ++i)
            if (items[size_t(i)].contains(point)) return IndexPath{s, i};
    }
    return std::nullopt;
}

QList<IndexPath> IconCollectionView::pathsIn(const QRectF& rect) const {
    layoutIfNeeded();
    QList<IndexPath> paths;
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const auto& items = m_sections[size_t(s)].items;
        const auto [first, end] = candidates(s, rect.top(), rect.bottom());
        for (int i = first; i < end; ++i)
            if (items[size_t(i)].intersects(rect)) paths.append({s, i});
    }
    return paths;
}

QList<IndexPath> IconCollectionView::visibleIndexPaths() const {
    return pathsIn(QRectF(contentPoint({0, 0}), QSizeF(viewport()->size())));
}

QSizeF IconCollectionView::contentSize() const {
    layoutIfNeeded();
    return m_contentSize;
}

QList<IndexPath> IconCollectionView::selectionIndexPaths() const {
    QList<IndexPath> paths(m_selection.begin(), m_selection.end());
    // A QSet has no stable order, so the paths are sorted to give callers and drags a predictable
    // sequence.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Replaces the selection without emitting selectionChanged, leaving out paths that do not exist.
// An empty list clears the selection but keeps the current cell and the anchor.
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

// Emits nothing; the Ctrl+A branch of keyPressEvent calls emitSelectionChanged itself. The current
// cell and the anchor stay where they were.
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

// Scrolls the bounding rectangle of all given cells into view. In a horizontal layout each
// position other than `nearest` centres it.
void IconCollectionView::scrollToItems(const QList<IndexPath>& paths, ScrollPosition position) {
    if (paths.isEmpty()) return;
    QRectF rect;
    for (const IndexPath& path : paths)
        rect = rect.united(itemRect(path));
    if (rect.isNull()) return;
    // The ranges must be current first, because QScrollBar clamps setValue to them.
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
        // Moves only if the rectangle sticks out, and leaves half a line gap beside it. With a
        // viewport of 400 at offset 0, line spacing 10 and a cell ending at 450, the new offset is
        // 450 - 400 + 5 = 55.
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

// Finds the cell an arrow key leads to, or none at the edge. Left and Right follow reading order;
// Up and Down do the same in a horizontal layout but search by geometry in a vertical one.
std::optional<IndexPath> IconCollectionView::cellInDirection(const IndexPath& from, Qt::Key key) const {
    layoutIfNeeded();
    const QRectF origin = itemRect(from);
    if (origin.isNull()) return std::nullopt;
    const bool horizontal = m_layout.direction == CollectionLayout::Direction::horizontal;
    auto step = [this](const IndexPath& path, int delta) -> std::optional<IndexPath> {
        IndexPath next = path;
        // Leaving a section continues at the near end of the neighbouring one: with four cells in
        // section 0, Left from {1, 0} gives {0, 3}.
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
    // Holds the top of the target row. Going up from a row at 220, with rows of height 100 at 0
    // and 110, both end above 220 and the larger top, 110, wins. All sections are searched, so the
    // move can cross a header.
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
            // Half a pixel of tolerance again, as the tops are fractional.
            if (std::abs(rect.top() - *rowEdge) > 0.5) continue;
            const double distance = std::abs(rect.center().x() - origin.center().x());
            // The strict comparison keeps the earlier cell when two are equally far away.
            if (!best || distance < bestDistance) {
                best = IndexPath{s, i};
                bestDistance = distance;
            }
        }
    return best;
}

// --- Drawing ---

void IconCollectionView::paintEvent(QPaintEvent* event) {
    // Only what intersects the exposed rectangle is painted. The painter is translated by the
    // scroll offset, so the source and the rubber band both draw in content coordinates.
    if (!m_source) return;
    layoutIfNeeded();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF offset = contentPoint({0, 0});
    const QRectF visible = QRectF(event->rect()).translated(offset);
    painter.translate(-offset);
    const bool focused = hasFocus();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const Section& section = m_sections[size_t(s)];
        if (section.header.height() > 0 && section.header.intersects(visible)) {
            // Saved and restored around each call, so pens, clips or transforms set by the source
            // do not leak into the next cell.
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
            painter.save();
            m_source->paintItem(painter, rect, path, state);
            painter.restore();
        }
    }
    if (m_band) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.18);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(fill);
        painter.drawRect(m_band->normalized());
    }
}

// Schedules repaints for single cells, which keeps hover and drop target changes cheap. Paths
// without a rectangle or outside the viewport are skipped.
void IconCollectionView::updateItems(const QList<IndexPath>& paths) {
    const QRect port = viewport()->rect();
    for (const IndexPath& path : paths) {
        const QRectF rect = itemRect(path);
        if (rect.isNull()) continue;
        // viewportPoint rounds the corner to whole pixels, so the area is widened by two pixels on
        // each side to cover the whole cell.
        const QRect shown = QRectF(QPointF(viewportPoint(rect.topLeft())), rect.size())
                                .toAlignedRect()
                                .adjusted(-2, -2, 2, 2);
        if (shown.intersects(port)) viewport()->update(shown);
    }
}

void IconCollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Line breaks depend on the width and centring on the height, so no cached rectangle can be
    // kept.
    m_layoutValid = false;
    updateScrollBars();
    viewport()->update();
}

void IconCollectionView::scrollContentsBy(int, int) {
    viewport()->update();
}

// --- Mouse ---

void IconCollectionView::emitSelectionChanged() {
    // The one way user actions report a new selection; set the selection, current cell and anchor
    // before calling it.
    viewport()->update();
    ViewAccessibility::selectionChanged(this);
    if (hasFocus() && m_current) {
        // Accessibility gets a flat index: with five cells in section 0, {1, 2} becomes 5 + 2 = 7.
        // It is computed before the signal, because a connected slot may reload the view.
        int index = m_current->item;
        for (int section = 0; section < m_current->section && section < int(m_sections.size()); ++section)
            index += int(m_sections[size_t(section)].items.size());
        ViewAccessibility::focusMoved(this, index);
    }
    Q_EMIT selectionChanged();
}

// Decides what the press may become: a click, a drag of the selection, or a rubber band. The
// choice is kept in m_mayDrag, m_pressSelectedOnRelease and m_band for the move and release
// handlers.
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
        // Without a press point mouseMoveEvent starts neither a drag nor a band.
        m_pressPoint.reset();
        return; // the menu provider decides about the selection
    }
    if (event->button() != Qt::LeftButton) return;
    if (path) {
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
        // A Ctrl+click that removes the last selected cell leaves nothing to drag.
        m_mayDrag = !m_selection.isEmpty();
        return;
    }
    const bool extend = m_multiple && (modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
    // The band adds to this set and never to the live selection, so a cell is released again once
    // the band no longer covers it.
    m_selectionBeforeBand = extend ? m_selection : QSet<IndexPath>{};
    if (!extend && !m_selection.isEmpty()) {
        m_selection.clear();
        emitSelectionChanged();
    }
    if (m_multiple) m_band = QRectF(point, point);
}

void IconCollectionView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = contentPoint(event->position().toPoint());
    // No left button means plain hovering; hover is left unchanged during a drag or a band.
    if (!(event->buttons() & Qt::LeftButton)) {
        setHovered(indexPathAt(point));
        return;
    }
    if (!m_pressPoint) return;
    if (m_mayDrag) {
        if ((point - *m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            // The press state is cleared first because startDrag blocks in QDrag::exec, and later
            // events must not act on a finished press.
            m_mayDrag = false;
            m_pressSelectedOnRelease = false;
            m_pressPoint.reset();
            startDrag();
        }
        return;
    }
    if (!m_band) return;
    // The band is kept in content coordinates, so its starting corner stays with the cells while
    // the view scrolls.
    m_band->setBottomRight(point);
    QSet<IndexPath> selection = m_selectionBeforeBand;
    for (const IndexPath& path : pathsIn(m_band->normalized()))
        selection.insert(path);
    // Follow the pointer near the edges.
    const QPoint local = event->position().toPoint();
    // The scroll step equals the distance past the edge: 20 pixels below the viewport scrolls 20
    // per move event. The band's corner catches up on the next move.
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
    // Completes the press on an already selected cell: without a drag in between, the multiple
    // selection shrinks to that cell. A started drag has cleared the flag.
    if (m_pressSelectedOnRelease && event->button() == Qt::LeftButton && m_current) {
        m_selection = {*m_current};
        emitSelectionChanged();
    }
    m_pressSelectedOnRelease = false;
    m_mayDrag = false;
    m_pressPoint.reset();
    // The selection was already updated during the moves, so only the rectangle has to go.
    if (m_band) {
        m_band.reset();
        viewport()->update();
    }
}

void IconCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto path = indexPathAt(contentPoint(event->position().toPoint()));
    if (!path) return;
    // onDoubleClick receives no path, so the cell has to be part of the selection before it runs.
    // An existing multiple selection containing it is kept.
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

// Does nothing while the pointer stays on the same cell, so hoverChanged fires once per change
// rather than on each mouse move.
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
    // The provider is given content coordinates and hands over ownership: the menu must be
    // allocated with new, as it is deleted here after exec returns.
    QMenu* menu = menuProvider(contentPoint(local));
    if (!menu) return;
    // The provider may have changed the selection, which should be visible while the menu is open.
    viewport()->update();
    menu->exec(event->globalPos());
    delete menu;
}

bool IconCollectionView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && m_source) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto path = indexPathAt(contentPoint(help->pos()));
        const QString tip = path ? m_source->toolTip(*path) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- Keys ---

void IconCollectionView::moveSelection(const IndexPath& to, Qt::KeyboardModifiers modifiers) {
    // Shift extends from the anchor, which stays put so that repeated moves pivot around it. With
    // anchor {0, 4}, target {1, 1} and six cells in section 0, the selection is {0, 4}, {0, 5},
    // {1, 0} and {1, 1}.
    if (m_multiple && (modifiers & Qt::ShiftModifier) && m_anchor) {
        // Everything between the anchor and the new cell, in reading order.
        const IndexPath low = std::min(*m_anchor, to);
        const IndexPath high = std::max(*m_anchor, to);
        m_selection.clear();
        for (int s = low.section; s <= high.section; ++s) {
            const int count = numberOfItems(s);
            const int first = s == low.section ? low.item : 0;
            const int last = s == high.section ? high.item : count - 1;
            for (int i = first; i <= last && i < count; ++i)
                m_selection.insert({s, i});
        }
    } else {
        m_selection = {to};
        m_anchor = to;
    }
    m_current = to;
    // Scrolls before emitting, so slots see the final scroll position.
    scrollToItems({to});
    emitSelectionChanged();
}

void IconCollectionView::keyPressEvent(QKeyEvent* event) {
    // The handler gets each key first, even without a source or with selection turned off.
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
        // Arrows start from the current cell, else from the first selected one; with neither, the
        // first cell of the collection is chosen.
        std::optional<IndexPath> from = m_current;
        if (!from && !m_selection.isEmpty()) from = selectionIndexPaths().first();
        target = from ? cellInDirection(*from, key) : firstCell();
        if (!target && from) {
            // Accepted although nothing moves, since the base class would otherwise scroll the
            // view.
            event->accept();
            return; // at the edge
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
    // Reached for keys not handled here, and for Home, End or an arrow in an empty collection.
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
    // Blocks in exec until the drag ends. A source that returns no mime data refuses the drag.
    if (!m_source || m_selection.isEmpty()) return;
    QMimeData* data = m_source->mimeData(selectionIndexPaths());
    if (!data) return;
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the mime data.
    drag->setMimeData(data);
    const Qt::DropActions actions = m_source->dragActions();
    // Move is the default if the source offers it, otherwise Copy.
    drag->exec(actions, actions & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
}

// Repaints only the old and the new target; passing no path removes the highlight.
void IconCollectionView::setDropTarget(const std::optional<IndexPath>& path) {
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
    // Runs the same check as a move, whose verdict replaces the acceptance given just above.
    dragMoveEvent(event);
}

void IconCollectionView::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_source) {
        event->ignore();
        return;
    }
    // No path here means the pointer is over empty space; the source is still asked, so it can
    // accept a drop onto the collection as a whole.
    std::optional<IndexPath> on = indexPathAt(contentPoint(event->position().toPoint()));
    const Qt::DropAction operation =
        m_source->validateDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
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
    // Cleared first, so the highlight disappears whichever way the drop ends.
    setDropTarget(std::nullopt);
    if (!m_source) {
        event->ignore();
        return;
    }
    std::optional<IndexPath> on = indexPathAt(contentPoint(event->position().toPoint()));
    const Qt::DropAction operation =
        m_source->validateDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
    // acceptDrop runs only if validation, repeated for the final position and modifiers, allows an
    // action.
    const bool taken =
        operation != Qt::IgnoreAction &&
        m_source->acceptDrop(event->mimeData(), event->possibleActions(), event->modifiers(), on);
    // Called for refused drops too, just as on leaving, so the source can end its drag state in
    // either case.
    m_source->dragEnded();
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(operation);
    event->accept();
}

} // namespace kestrove
